// The computer's health: the warnings a snapshot raises, and the probes read from prepared sysfs trees in a
// temporary directory, so every case runs the same on a laptop, a desktop and a container.

#include "OVLocale/L10n.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OrvantaMac/Model/HealthProbe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/statvfs.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The expected English texts are spelled out instead of being fetched from L10n, so a changed
// wording fails the comparisons below.
const std::string kThermal = "The computer is heating up — close heavy apps";
const std::string kMic =
    "Microphone unavailable — check that the JACK (or PipeWire) audio server is running and "
    "the audio device has a capture input";

std::string batteryLow(int percent) {
    return "Battery " + std::to_string(percent) + "% and not charging — plug in before the show";
}
// Takes whole gigabytes, as the warning rounds down: 2147483647 bytes, one short of 2 GiB, is
// expected as 1GB, and anything under 1 GiB as 0GB.
std::string diskLow(int gb) {
    return "Only " + std::to_string(gb) + "GB left on the disk";
}

// Every test reads English texts and leaves the language as it found it.
class EnglishTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::setCurrent(AppLocale::en); }
    // TearDown runs even after a failed ASSERT has left the test body, so a test may switch the
    // language without restoring it.
    void TearDown() override { L10n::setCurrent(saved_); }

private:
    // Initialised when the fixture is constructed, which is before SetUp runs, so it holds the
    // language from before the switch to English.
    AppLocale saved_ = L10n::current();
};

// A snapshot of a healthy computer on mains power with plenty of disk.
HealthSnapshot healthy() {
    HealthSnapshot snapshot;
    // Only the disk figure is set and the other fields keep their defaults. The 64-bit operand
    // matters, as 100 << 30 does not fit a 32-bit int.
    snapshot.diskFree = std::int64_t{100} << 30;
    return snapshot;
}

// ---- Warnings ---------------------------------------------------------------------------------------------

struct WarningCase {
    const char* name;
    // Empty means the computer has no battery, which is different from a battery at 0 %: the
    // latter warns when it is not charging.
    std::optional<int> batteryPercent;
    bool charging;
    ThermalState thermal;
    std::int64_t diskFree;
    // Tells a disk that could not be measured from a full one. Both carry 0 in diskFree, but only
    // the full one may warn.
    bool diskFreeUnreadable;
    MicPermission mic;
    // The order counts, because the whole list is compared: battery, heat, disk, microphone.
    std::vector<std::string> expected;
};

class HealthWarnings : public EnglishTest {};

TEST_F(HealthWarnings, FollowTheThresholdsInOrder) {
    constexpr std::int64_t kPlenty = std::int64_t{100} << 30;
    const auto allowed = MicPermission::authorized;
    const auto cool = ThermalState::nominal;
    // The cases sit on both sides of the limits: 20 % warns and 21 % does not, serious heat warns
    // and fair does not, 2147483648 free bytes are enough and one fewer is not. Charging silences
    // the battery warning at any of the levels tried, and of the microphone states only denied
    // warns.
    const WarningCase cases[] = {
        {"all well", 80, false, cool, kPlenty, false, allowed, {}},
        {"no battery", std::nullopt, true, cool, kPlenty, false, allowed, {}},
        {"20 % on battery", 20, false, cool, kPlenty, false, allowed, {batteryLow(20)}},
        {"21 % on battery", 21, false, cool, kPlenty, false, allowed, {}},
        {"5 % on mains", 5, true, cool, kPlenty, false, allowed, {}},
        {"0 % on battery", 0, false, cool, kPlenty, false, allowed, {batteryLow(0)}},
        {"fair heat", 80, true, ThermalState::fair, kPlenty, false, allowed, {}},
        {"serious heat", 80, true, ThermalState::serious, kPlenty, false, allowed, {kThermal}},
        {"critical heat", 80, true, ThermalState::critical, kPlenty, false, allowed, {kThermal}},
        {"2 GiB free", 80, true, cool, 2147483648, false, allowed, {}},
        {"a byte under 2 GiB", 80, true, cool, 2147483647, false, allowed, {diskLow(1)}},
        {"a byte under 1 GiB", 80, true, cool, 1073741823, false, allowed, {diskLow(0)}},
        {"disk full", 80, true, cool, 0, false, allowed, {diskLow(0)}},
        {"disk unreadable", 80, true, cool, 0, true, allowed, {}},
        {"mic denied", 80, true, cool, kPlenty, false, MicPermission::denied, {kMic}},
        {"mic restricted", 80, true, cool, kPlenty, false, MicPermission::restricted, {}},
        {"mic not determined", 80, true, cool, kPlenty, false, MicPermission::notDetermined, {}},
        {"everything at once",
         7,
         false,
         ThermalState::critical,
         1073741824,
         false,
         MicPermission::denied,
         {batteryLow(7), kThermal, diskLow(1), kMic}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, since all rows fail at the same line.
        SCOPED_TRACE(c.name);
        HealthSnapshot snapshot;
        snapshot.batteryPercent = c.batteryPercent;
        snapshot.charging = c.charging;
        snapshot.thermal = c.thermal;
        snapshot.diskFree = c.diskFree;
        snapshot.diskFreeUnreadable = c.diskFreeUnreadable;
        snapshot.micPermission = c.mic;
        EXPECT_EQ(snapshot.criticalWarnings(), c.expected);
    }
}

TEST_F(HealthWarnings, AreWordedInTheLanguageCurrentWhenRead) {
    HealthSnapshot snapshot = healthy();
    snapshot.batteryPercent = 12;
    snapshot.charging = false;
    snapshot.diskFree = 0;
    EXPECT_EQ(snapshot.criticalWarnings(), (std::vector<std::string>{batteryLow(12), diskLow(0)}));

    // The same snapshot is read again without being rebuilt, so the texts must be made at the call
    // from the stored figures and not kept from the first reading.
    L10n::setCurrent(AppLocale::de);
    EXPECT_EQ(snapshot.criticalWarnings(),
              (std::vector<std::string>{"Akku bei 12 % und lädt nicht — vor der Show ans Netzteil hängen",
                                        "Nur noch 0 GB frei auf dem Laufwerk"}));
}

// ---- Probes over a prepared tree --------------------------------------------------------------------------

// Attribute files by path, with their contents.
using Files = std::map<std::string, std::string>;

// A sysfs root and a home folder of the test's own.
class HealthProbe : public EnglishTest {
protected:
    // Writes each file (path relative to the sysfs root) with its content and a line end, as sysfs does.
    void write(const Files& files) {
        for (const auto& [path, content] : files) {
            const fs::path file = sys() / path;
            // Folders that already exist are no error, so several attributes of one supply or zone
            // can be written in turn.
            fs::create_directories(file.parent_path());
            // Opening truncates, so writing a path again replaces its value. The unnamed stream
            // closes at the end of the statement, which puts the content in the file before a
            // probe reads it.
            std::ofstream(file) << content << '\n';
        }
    }
    // A power supply's attributes.
    void supply(const std::string& name, const Files& attributes) {
        Files files;
        for (const auto& [attribute, content] : attributes)
            files["class/power_supply/" + name + "/" + attribute] = content;
        write(files);
    }
    // A thermal zone with its temperature and trip points (type, temperature), in millidegrees.
    void zone(int index, std::optional<std::string> temp,
              const std::vector<std::pair<std::string, std::string>>& trips) {
        const std::string folder = "class/thermal/thermal_zone" + std::to_string(index) + "/";
        // The zone's own type is the same for all zones here; the cases vary only the temperature
        // and the trip points.
        Files files{{folder + "type", "x86_pkg_temp"}};
        // Without a temperature the file is not created at all, which is how a case makes a zone
        // unreadable.
        if (temp) files[folder + "temp"] = *temp;
        // Trip points are numbered from 0 in the order given, each as a pair of files: the second
        // entry {"hot", "100000"} becomes trip_point_1_type and trip_point_1_temp.
        for (std::size_t i = 0; i < trips.size(); ++i) {
            files[folder + "trip_point_" + std::to_string(i) + "_type"] = trips[i].first;
            files[folder + "trip_point_" + std::to_string(i) + "_temp"] = trips[i].second;
        }
        write(files);
    }

    // The folder is not created here. With nothing written it does not exist, and the probes must
    // cope with that as well.
    fs::path sys() const { return dir_.path / "sys"; }
    LinuxHealth::Sources sources() const {
        // The home folder has to exist before a snapshot, because the free space is measured on
        // its volume and a missing path counts as unreadable.
        fs::create_directories(dir_.path / "home");
        // Fields not set below keep their defaults, so a test replaces only the probe it is about,
        // such as loadAverages or microphone.
        LinuxHealth::Sources from;
        from.sysRoot = sys();
        from.home = dir_.path / "home";
        return from;
    }
    // Makes a new LinuxHealth for each call, so a reading cannot depend on what an earlier one
    // found.
    HealthSnapshot snapshot() const { return LinuxHealth(sources()).snapshot(); }

private:
    // GoogleTest constructs a new fixture for each test, so each starts with a folder of its own.
    TempDir dir_;
};

struct BatteryCase {
    const char* name;
    // Keyed by supply name, so the files are written in name order whatever order a case lists
    // them in.
    std::map<std::string, Files> supplies;
    // Empty when no supply gives a usable figure. Such a computer is expected to count as
    // charging, which keeps the battery warning away.
    std::optional<int> percent;
    bool charging;
};

TEST_F(HealthProbe, ReadsTheFirstUsableBatteryAndMainsPower) {
    const Files mainsOn{{"type", "Mains"}, {"online", "1"}};
    const Files mainsOff{{"type", "Mains"}, {"online", "0"}};
    // The percentage is now × 100 / full, rounded down and held to 100: 4500 of 5000 gives 90, 1
    // of 3 gives 33, and 5100 of 5000 would be 102 but reads 100. A full figure of 0 or a figure
    // that is no number makes the pair unusable, and the next source or battery is tried. Charging
    // is true with the status "Charging", with mains online, or with no usable battery.
    const BatteryCase cases[] = {
        {"no power supplies", {}, std::nullopt, true},
        {"mains only", {{"AC", mainsOn}}, std::nullopt, true},
        {"energy figures",
         {{"BAT0",
           {{"type", "Battery"},
            {"energy_now", "4500"},
            {"energy_full", "5000"},
            {"status", "Discharging"}}}},
         90,
         false},
        {"charge figures, rounded down",
         {{"BAT0",
           {{"type", "Battery"}, {"charge_now", "1"}, {"charge_full", "3"}, {"status", "Discharging"}}}},
         33,
         false},
        // Figures in µWh whose product with 100 does not fit 32 bits.
        {"large energy figures",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "57000000"}, {"energy_full", "60000000"}}}},
         95,
         false},
        {"capacity only", {{"BAT0", {{"type", "Battery"}, {"capacity", "42"}}}}, 42, false},
        {"energy unusable, charge used",
         {{"BAT0",
           {{"type", "Battery"},
            {"energy_now", "10"},
            {"energy_full", "0"},
            {"charge_now", "2"},
            {"charge_full", "4"}}}},
         50,
         false},
        {"more than full",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "5100"}, {"energy_full", "5000"}}}},
         100,
         false},
        {"status charging",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "15"}, {"status", "Charging"}}}, {"AC", mainsOff}},
         15,
         true},
        {"mains online while discharging",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "5"}, {"status", "Not charging"}}}, {"AC", mainsOn}},
         5,
         true},
        {"mains offline", {{"BAT0", {{"type", "Battery"}, {"capacity", "5"}}}, {"AC", mainsOff}}, 5, false},
        {"no usable figures",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "x"}, {"energy_full", "5"}}}},
         std::nullopt,
         true},
        {"first unusable, second used",
         {{"BAT0", {{"type", "Battery"}, {"charge_now", "0"}, {"charge_full", "0"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "64"}}}},
         64,
         false},
        {"first by name",
         {{"BAT1", {{"type", "Battery"}, {"capacity", "10"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "70"}}}},
         70,
         false},
        {"empty bay skipped",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}},
          {"BAT1", {{"type", "Battery"}, {"present", "1"}, {"capacity", "88"}}}},
         88,
         false},
        // A wireless mouse at 10 % must not tell the operator to plug the computer in.
        {"device battery skipped",
         {{"hid-mouse-battery", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "10"}}}},
         std::nullopt,
         true},
        {"USB supply is not a battery",
         {{"usb", {{"type", "USB"}, {"online", "1"}, {"capacity", "3"}}}},
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the supplies of the case before; a BAT0 left over would be found first and decide
        // the result.
        fs::remove_all(sys());
        for (const auto& [name, attributes] : c.supplies)
            supply(name, attributes);
        const HealthSnapshot read = snapshot();
        EXPECT_EQ(read.batteryPercent, c.percent);
        EXPECT_EQ(read.charging, c.charging);
    }
}

TEST_F(HealthProbe, WarnsOfALowBatteryOnlyWhenNotCharging) {
    // 1000 of 5000 is 20 %, the highest level that still warns.
    supply("BAT0",
           {{"type", "Battery"}, {"energy_now", "1000"}, {"energy_full", "5000"}, {"status", "Discharging"}});
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    const auto warnings = snapshot().criticalWarnings();
    // Ends the test on an empty list, since front() on an empty vector is undefined. Only the
    // first warning is compared, because the real volume under the temporary folder may add one
    // about the disk.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(), batteryLow(20));

    // Rewrites only the mains supply. The battery still says "Discharging" at 20 %, so mains power
    // alone has to silence the warning.
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    for (const auto& warning : snapshot().criticalWarnings())
        EXPECT_NE(warning, batteryLow(20));
}

struct ZoneSpec {
    std::optional<std::string> temp;
    std::vector<std::pair<std::string, std::string>> trips;
};

struct ThermalCase {
    const char* name;
    // The place in the list becomes the zone's number, so the first is thermal_zone0.
    std::vector<ZoneSpec> zones;
    ThermalState expected;
};

TEST_F(HealthProbe, JudgesHeatAgainstEachZonesTripPoints) {
    // Shared by most cases, in millidegrees: 90000 is 90 °C. With these trips, fair begins 10000
    // below passive, so 79999 is nominal and 80000 is fair; 90000 is serious and 100000 critical.
    const std::vector<std::pair<std::string, std::string>> laptop{
        {"passive", "90000"}, {"hot", "100000"}, {"critical", "105000"}};
    // A zone without trip points stays nominal however hot it is, as there is nothing to measure
    // it against. Active trips do not count, nor do trips at zero or below, which 30000 would
    // otherwise exceed. Among several zones the worst state wins: 40000, 92000 and 85000 give
    // nominal, serious and fair, so the answer is serious.
    const ThermalCase cases[] = {
        {"no zones", {}, ThermalState::nominal},
        {"no trip points, very hot", {{"120000", {}}}, ThermalState::nominal},
        {"only an active (fan) trip", {{"95000", {{"active", "60000"}}}}, ThermalState::nominal},
        {"cool", {{"50000", laptop}}, ThermalState::nominal},
        {"just outside the margin", {{"79999", laptop}}, ThermalState::nominal},
        {"within the margin below passive", {{"80000", laptop}}, ThermalState::fair},
        {"at passive", {{"90000", laptop}}, ThermalState::serious},
        {"at hot", {{"100000", laptop}}, ThermalState::critical},
        {"past critical", {{"110000", laptop}}, ThermalState::critical},
        {"critical trip only, below", {{"100000", {{"critical", "120000"}}}}, ThermalState::nominal},
        {"critical trip only, reached", {{"120000", {{"critical", "120000"}}}}, ThermalState::critical},
        {"unused trip points ignored",
         {{"30000", {{"passive", "0"}, {"critical", "-273000"}}}},
         ThermalState::nominal},
        {"unreadable temperature", {{std::nullopt, laptop}}, ThermalState::nominal},
        {"garbled temperature", {{"hot", laptop}}, ThermalState::nominal},
        {"hottest zone counts",
         {{"40000", laptop}, {"92000", laptop}, {"85000", laptop}},
         ThermalState::serious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A zone written over an older one would keep trip files it does not replace, and zones
        // with higher numbers would stay, so the tree is removed first.
        fs::remove_all(sys());
        for (std::size_t i = 0; i < c.zones.size(); ++i)
            zone(static_cast<int>(i), c.zones[i].temp, c.zones[i].trips);
        // Cooling devices sit in the same folder and are no zones.
        write({{"class/thermal/cooling_device0/cur_state", "3"}});
        EXPECT_EQ(snapshot().thermal, c.expected);
    }
}

TEST_F(HealthProbe, TakesTheOneMinuteLoadAverage) {
    struct LoadCase {
        const char* name;
        int filled;
        double expected;
    };
    const LoadCase cases[] = {
        {"three values", 3, 1.5}, {"one value", 1, 1.5}, {"none", 0, 0}, {"failure", -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto from = sources();
        // Captures the case by reference, which holds because the function is used only within
        // this turn of the loop.
        from.loadAverages = [&c](double* averages, int count) {
            EXPECT_EQ(count, 3);
            // The slots get different values, so taking the second average would show as 2.5. With
            // a count of 0 or -1 nothing is written, and the load must be 0 and not whatever the
            // array held.
            if (c.filled > 0) averages[0] = 1.5;
            if (c.filled > 1) averages[1] = 2.5;
            return c.filled;
        };
        EXPECT_EQ(LinuxHealth(from).snapshot().loadAverage, c.expected);
    }
    // The system's own figure, whatever it is now, is a load.
    EXPECT_GE(LinuxHealth().snapshot().loadAverage, 0.0);
}

TEST_F(HealthProbe, MeasuresTheHomeVolume) {
    const auto from = sources();
    const HealthSnapshot read = LinuxHealth(from).snapshot();
    // The word struct is needed because a function has the same name.
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(from.home.c_str(), &volume), 0);
    // Counts the blocks open to ordinary users, not those reserved for root, in units of the
    // fragment size in which f_bavail is given.
    const auto expected = static_cast<std::int64_t>(volume.f_bavail * volume.f_frsize);
    EXPECT_FALSE(read.diskFreeUnreadable);
    // Other programs write to the same volume meanwhile: allow them a gigabyte.
    EXPECT_NEAR(static_cast<double>(read.diskFree), static_cast<double>(expected), double(1 << 30));
}

TEST_F(HealthProbe, AnUnreadableDiskIsUnknownAndRaisesNoWarning) {
    auto from = sources();
    // Neither folder exists, so the volume cannot be measured.
    from.home = from.home / "gone" / "away";
    const HealthSnapshot read = LinuxHealth(from).snapshot();
    EXPECT_TRUE(read.diskFreeUnreadable);
    EXPECT_EQ(read.diskFree, 0);
    // A free space of 0 would give the 0GB warning by itself; the unreadable flag is what holds it
    // back.
    EXPECT_EQ(read.criticalWarnings(), std::vector<std::string>{});
    // A readable empty disk is another state, so an observer hears of the change.
    HealthSnapshot full = read;
    // Only the flag differs between the two snapshots, so the comparison must include it.
    full.diskFreeUnreadable = false;
    EXPECT_NE(full, read);
}

TEST_F(HealthProbe, ReportsTheMicrophoneAsItsProbeSays) {
    // No microphone probe is set in these sources, so this is the default's answer.
    EXPECT_EQ(snapshot().micPermission, MicPermission::authorized);
    auto from = sources();
    from.microphone = [] { return MicPermission::denied; };
    EXPECT_EQ(LinuxHealth(from).snapshot().criticalWarnings(), std::vector<std::string>{kMic});
}

TEST_F(HealthProbe, AHealthyComputerGivesNoWarnings) {
    supply("BAT0", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}});
    supply("AC", {{"type", "Mains"}, {"online", "1"}});
    zone(0, "45000", {{"passive", "90000"}, {"critical", "105000"}});
    // One reading serves all the checks below, so they judge the same moment.
    const HealthSnapshot read = snapshot();
    EXPECT_EQ(read.batteryPercent, 100);
    EXPECT_TRUE(read.charging);
    EXPECT_EQ(read.thermal, ThermalState::nominal);
    // The temporary folder sits on whatever volume the machine has; only its warning depends on that.
    if (read.diskFree >= HealthSnapshot::kDiskWarningBytes) {
        EXPECT_TRUE(read.criticalWarnings().empty());
    }
}

// ---- Microphone from the JACK graph -----------------------------------------------------------------------

TEST(HealthMicrophone, IsDeniedWithoutACapturePort) {
    testing::JackServer::isolateProcess();
    // No server has been started in this test yet, and having none counts as denied.
    EXPECT_EQ(LinuxHealth::microphoneFromCapturePorts(), MicPermission::denied);
    {
        // The block ends this server's life before the next one is made, so its capture ports
        // cannot be found by the last check.
        testing::JackServer server;
        EXPECT_EQ(LinuxHealth::microphoneFromCapturePorts(), MicPermission::authorized);
    }
    // A running server is not enough: with no capture channels there is nothing to record from,
    // and the answer is the same as without a server.
    testing::JackServer silent(testing::JackServer::Options{.captureChannels = 0});
    EXPECT_EQ(LinuxHealth::microphoneFromCapturePorts(), MicPermission::denied);
}

} // namespace
} // namespace ov
