// The pre-show check's rows from plain inputs: each finding's severity and texts, which rows appear only when
// there is something to say, their order, the verdict, the buses a test tone goes to, and which network
// interfaces count as networks the computer is on.

#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Model/PreshowChecks.hpp"

#include <gtest/gtest.h>

#include <net/if.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ov {
namespace {

using Severity = PreshowCheck::Severity;

// 2^30 bytes, held in 64 bits because the disk figures below exceed 32 bits: 120 * GiB is
// 128849018880.
constexpr std::int64_t GiB = 1073741824;

// A name as a joined list holds it: isolated, so that it keeps its place whatever its direction.
std::string iso(const std::string& name) {
    // U+2068 opens a first-strong isolate and U+2069 closes it. Neither character is visible, so
    // an expected text written without them looks the same in a failure message and still does not
    // compare equal.
    return "\u2068" + name + "\u2069";
}

// The expected texts are English literals while the current locale is shared by the whole process,
// so the fixture sets the locale for each test and puts the earlier one back. The tests start from
// `fine()`, change the inputs they are about and compare the rows that `preshow::checks` returns.
class PreshowChecks : public ::testing::Test {
protected:
    void SetUp() override { L10n::setCurrent(AppLocale::en); }
    // GoogleTest runs this after a failed ASSERT too, so a test that switches the language does
    // not leave it switched for the tests that follow.
    void TearDown() override { L10n::setCurrent(saved_); }

    // A station where everything is fine: the server runs, its one crew role is connected, no device, no
    // console bus, one network, the address unchanged and no health snapshot.
    static PreshowInputs fine() {
        // `health` is not set here, and without it there is no health row. A test that wants that
        // row has to assign a snapshot itself.
        PreshowInputs in;
        in.serverRunning = true;
        in.publicationState = PublicationState::published;
        // The production role has no entry in `presence` below, and the station still counts as
        // fully connected, because that role is exempt from the presence rule.
        in.roles = {role("production", "Production"), role("foh", "FOH")};
        in.presence = {{"foh", true}};
        in.networks = {{"eth0", "10.0.0.2"}};
        // Equal to `primaryAddress`, so no changed-address row appears. A test that alters one of
        // the two gets that row unless it alters the other to match.
        in.addressAtStart = "10.0.0.2";
        in.primaryAddress = "10.0.0.2";
        return in;
    }

    static Role role(std::string id, std::string name) {
        Role r;
        r.id = std::move(id);
        r.name = std::move(name);
        r.color = "#3B82F6";
        return r;
    }

    static ShowEngine::DeviceStatus device(std::string name, bool connected, MicrophoneStatus mic,
                                           std::optional<double> rttMs = std::nullopt) {
        ShowEngine::DeviceStatus d;
        // Built before `name` is moved from on the next line; with the two lines swapped, the id
        // would be made from a moved-from string.
        d.deviceId = "dev-" + name;
        d.name = std::move(name);
        d.connected = connected;
        d.micStatus = mic;
        d.rttMs = rttMs;
        return d;
    }

    // `enabled` belongs to the bus's configuration and `found` to its present state. They are set
    // apart so that a test can have an enabled bus whose device is missing, or a disabled one
    // whose device is there.
    static AppModel::ConsoleBusStatus bus(std::string id, std::string name, bool enabled, bool found) {
        AppModel::ConsoleBusStatus status;
        status.bus.id = std::move(id);
        status.bus.name = std::move(name);
        status.bus.enabled = enabled;
        status.deviceFound = found;
        return status;
    }

    // The row titled `title`; fails the test when there is none or more than one.
    static std::optional<PreshowCheck> only(const std::vector<PreshowCheck>& rows, const std::string& title) {
        std::optional<PreshowCheck> found;
        for (const PreshowCheck& row : rows) {
            if (row.title != title) continue;
            EXPECT_FALSE(found) << "two rows titled " << title;
            found = row;
        }
        EXPECT_TRUE(found) << "no row titled " << title;
        return found;
    }

    // Comparing the whole list of titles checks the order, the absence of extra rows and the
    // absence of duplicates in one expectation.
    static std::vector<std::string> titles(const std::vector<PreshowCheck>& rows) {
        std::vector<std::string> out;
        for (const PreshowCheck& row : rows)
            out.push_back(row.title);
        return out;
    }

    // Initialised when the fixture is constructed, which is before `SetUp` switches to English, so
    // it holds the locale that was current before the test.
    AppLocale saved_ = L10n::current();
};

TEST_F(PreshowChecks, AFineStationHasTheFourAlwaysRowsAllOkAndTheReadyVerdict) {
    const auto rows = preshow::checks(fine());
    // These four positions are what the other tests index by: 0 server, 1 roles, 2 microphones, 3
    // console outputs. The network and health rows follow from 4, and a slow-link row pushes the
    // console row from 3 to 4.
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Show server", "All roles connected", "Microphones",
                                                      "Console outputs"}));
    for (const PreshowCheck& row : rows)
        EXPECT_EQ(row.severity, Severity::ok) << row.title;
    EXPECT_EQ(rows[0].detail, "Live and published on the network — devices can find it");
    EXPECT_EQ(rows[1].detail, "Every role has an active device");
    EXPECT_EQ(rows[2].detail, "No device reports a blocked microphone");
    EXPECT_EQ(rows[3].detail, "No buses configured — skipped");
    EXPECT_EQ(preshow::verdict(rows), Severity::ok);
}

TEST_F(PreshowChecks, EveryRowOfEveryRunHasAnIdOfItsOwn) {
    PreshowInputs in = fine();
    // A snapshot brings in the health row as well, so its id is compared along with those of the
    // four constant rows.
    in.health = HealthSnapshot{};
    std::set<std::string> ids;
    std::size_t count = 0;
    // The set is kept across the three runs. An id made from a row's title or position would be
    // unique within one run but would come back in the second and fail the test.
    for (int run = 0; run < 3; ++run) {
        for (const PreshowCheck& row : preshow::checks(in)) {
            EXPECT_FALSE(row.id.empty());
            ids.insert(row.id);
            ++count;
        }
    }
    // A repeated id leaves the set smaller than the count: four rows in each of three runs need
    // twelve different ids, and more with the health row.
    EXPECT_EQ(ids.size(), count);
}

TEST_F(PreshowChecks, TheVerdictIsTheHeaviestSeverity) {
    // The rows differ in nothing but severity, so the verdict can rest on nothing else here.
    const auto rowOf = [](Severity severity) { return PreshowCheck{"x", severity, "t", ""}; };
    struct Case {
        const char* what;
        std::vector<Severity> severities;
        Severity verdict;
    };
    // The fault stands once between warnings and once at the front, so a verdict that took just
    // the first or the last row would fail one of the cases. An empty list gives ok.
    const std::vector<Case> cases{
        {"no rows", {}, Severity::ok},
        {"all ok", {Severity::ok, Severity::ok}, Severity::ok},
        {"one warning", {Severity::ok, Severity::warn, Severity::ok}, Severity::warn},
        {"a fault among warnings", {Severity::warn, Severity::fail, Severity::warn}, Severity::fail},
        {"a fault first", {Severity::fail, Severity::ok}, Severity::fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PreshowCheck> rows;
        for (Severity severity : c.severities)
            rows.push_back(rowOf(severity));
        EXPECT_EQ(preshow::verdict(rows), c.verdict);
    }
}

TEST_F(PreshowChecks, TheServerRowSaysWhyTheServerIsOffOrUnpublished) {
    const std::string published = "Live and published on the network — devices can find it";
    const std::string unpublished =
        "The server is live but not published on the network — type the address or scan the QR";
    // `running` decides first: when it is false the row is a fault whatever the publication state.
    // `error` shows only while the server is off, and `overdue` matters only for `notPublished`.
    struct Case {
        const char* what;
        bool running;
        PublicationState state;
        bool overdue;
        std::optional<std::string> error;
        Severity severity;
        std::string detail;
    };
    // The same `notPublished` state is ok with the published text while `overdue` is false, and a
    // warning once it is true. `noDaemon` and `notAdvertising` warn with `overdue` false, since
    // there is no registration to wait for.
    const std::vector<Case> cases{
        {"running and published", true, PublicationState::published, false, std::nullopt, Severity::ok,
         published},
        {"published, an old error", true, PublicationState::published, false, "port taken", Severity::ok,
         published},
        {"published, a stale overdue flag", true, PublicationState::published, true, std::nullopt,
         Severity::ok, published},
        {"registering within the wait", true, PublicationState::notPublished, false, std::nullopt,
         Severity::ok, published},
        {"registering past the wait", true, PublicationState::notPublished, true, std::nullopt,
         Severity::warn, unpublished},
        {"no daemon: at once", true, PublicationState::noDaemon, false, std::nullopt, Severity::warn,
         unpublished},
        {"not advertising: at once", true, PublicationState::notAdvertising, false, std::nullopt,
         Severity::warn, unpublished},
        {"off with the start-up error", false, PublicationState::notPublished, true, "port taken",
         Severity::fail, "port taken"},
        {"off without an error", false, PublicationState::notAdvertising, false, std::nullopt, Severity::fail,
         "The server is off"},
        {"off, the entry still published", false, PublicationState::published, false, std::nullopt,
         Severity::fail, "The server is off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        in.serverRunning = c.running;
        in.publicationState = c.state;
        in.registrationOverdue = c.overdue;
        in.startupError = c.error;
        const auto rows = preshow::checks(in);
        // Stops the test here when there are no rows, because `rows[0]` on an empty vector would
        // be undefined behaviour.
        ASSERT_FALSE(rows.empty());
        // The title is the same for a running and a stopped server; the severity and the detail
        // carry the finding.
        EXPECT_EQ(rows[0].title, "Show server");
        EXPECT_EQ(rows[0].severity, c.severity);
        EXPECT_EQ(rows[0].detail, c.detail);
    }
}

TEST_F(PreshowChecks, RolesWithoutATruePresenceAreNamedExceptTheProductionRole) {
    struct Case {
        const char* what;
        std::vector<Role> roles;
        // Keyed by role id. A role that has no entry is treated like one whose entry is false.
        AppModel::RolePresence presence;
        std::optional<std::pair<std::string, std::string>> missing; // title and detail; none: all connected
    };
    // In the four-role case production is exempt, foh is false, stage is true and lx has no entry,
    // so foh and lx are missing: the count is 2 and the names follow the order of `roles`. In the
    // last case the entry for "other" does nothing for foh, as roles are matched by id.
    const std::vector<Case> cases{
        {"only the production role, absent", {role("production", "Production")}, {}, std::nullopt},
        {"only the production role, present false",
         {role("production", "Production")},
         {{"production", false}},
         std::nullopt},
        {"no roles at all", {}, {}, std::nullopt},
        {"false and missing entries both count, in the show's order",
         {role("production", "Production"), role("foh", "FOH"), role("stage", "Stage"), role("lx", "Lights")},
         {{"foh", false}, {"stage", true}},
         std::pair<std::string, std::string>{"Roles without a device: 2",
                                             iso("FOH") + " · " + iso("Lights")}},
        {"one missing",
         {role("foh", "FOH")},
         {{"other", true}},
         std::pair<std::string, std::string>{"Roles without a device: 1", iso("FOH")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        // Replaces the roles of `fine()` rather than adding to them, so the expected count covers
        // the case's own roles alone.
        in.roles = c.roles;
        in.presence = c.presence;
        const auto rows = preshow::checks(in);
        ASSERT_GE(rows.size(), 2u);
        if (c.missing) {
            EXPECT_EQ(rows[1].severity, Severity::warn);
            EXPECT_EQ(rows[1].title, c.missing->first);
            EXPECT_EQ(rows[1].detail, c.missing->second);
            // The rest of the station is fine, so this single warning is what lifts the verdict
            // from ok.
            EXPECT_EQ(preshow::verdict(rows), Severity::warn);
        } else {
            EXPECT_EQ(rows[1].severity, Severity::ok);
            EXPECT_EQ(rows[1].title, "All roles connected");
        }
    }
}

TEST_F(PreshowChecks, OnlyConnectedDevicesCountForBlockedMicrophonesAndSlowLinks) {
    struct Case {
        const char* what;
        std::vector<ShowEngine::DeviceStatus> devices;
        // Also tells the loop below which outcome to expect: the plain title means an ok row, and
        // another title means a fault with the advice on where to allow the microphone.
        std::string micsTitle; // "Microphones" when fine
        std::optional<std::string> slowTitle;
    };
    // The limit is strict: 120 gives no row, while 120.5 and 121 do, so the round trip must not be
    // cut to a whole number before it is compared. In the last case B is left out because it is
    // disconnected despite its 300 ms, and C, blocked and at 120.5 ms, is named in both rows.
    const std::vector<Case> cases{
        {"a disconnected device with a blocked microphone and a slow link",
         {device("Old phone", false, MicrophoneStatus::blocked, 500)},
         "Microphones",
         std::nullopt},
        {"blocked microphones named in list order",
         {device("Stage", true, MicrophoneStatus::blocked), device("FOH", true, MicrophoneStatus::ready),
          device("Lights", true, MicrophoneStatus::blocked)},
         "Microphone blocked: " + iso("Stage") + " · " + iso("Lights"),
         std::nullopt},
        {"an unknown microphone is not blocked",
         {device("Stage", true, MicrophoneStatus::unknown)},
         "Microphones",
         std::nullopt},
        {"121 ms is slow",
         {device("Stage", true, MicrophoneStatus::ready, 121)},
         "Microphones",
         "Slow link: " + iso("Stage")},
        {"120 ms is not", {device("Stage", true, MicrophoneStatus::ready, 120)}, "Microphones", std::nullopt},
        {"an unknown round trip is not slow",
         {device("Stage", true, MicrophoneStatus::ready)},
         "Microphones",
         std::nullopt},
        {"slow links named in list order",
         {device("A", true, MicrophoneStatus::ready, 300), device("B", false, MicrophoneStatus::ready, 300),
          device("C", true, MicrophoneStatus::blocked, 120.5)},
         "Microphone blocked: " + iso("C"),
         "Slow link: " + iso("A") + " · " + iso("C")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        in.deviceStatuses = c.devices;
        const auto rows = preshow::checks(in);
        // Four rows are there even without a slow link, so the indexes 2 and 3 used below are
        // valid in both branches.
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows[2].title, c.micsTitle);
        if (c.micsTitle == "Microphones") {
            EXPECT_EQ(rows[2].severity, Severity::ok);
        } else {
            EXPECT_EQ(rows[2].severity, Severity::fail);
            EXPECT_EQ(rows[2].detail, "On the device: Settings → Privacy → Microphone → Orvanta");
        }
        if (c.slowTitle) {
            // The slow-link row is inserted between the microphones and the console outputs, so it
            // takes index 3 when it is due.
            EXPECT_EQ(rows[3].title, *c.slowTitle);
            EXPECT_EQ(rows[3].severity, Severity::warn);
            EXPECT_EQ(rows[3].detail, "Latency above 120ms — worth checking the Wi-Fi before the show");
        } else {
            // With no slow link the console row moves up to index 3, so finding its title there
            // shows that nothing was inserted before it.
            EXPECT_EQ(rows[3].title, "Console outputs") << "a slow-link row where none is due";
        }
    }
}

TEST_F(PreshowChecks, TheConsoleRowFailsOnlyForEnabledBusesWithoutTheirDevice) {
    struct Case {
        const char* what;
        std::vector<AppModel::ConsoleBusStatus> buses;
        Severity severity;
        std::string title;
        std::string detail;
    };
    // A bus is reported when it is enabled and its device is not found. In the last case a and c
    // meet both conditions, while b is disabled and so is left out of the names, though its device
    // is missing too.
    const std::vector<Case> cases{
        {"no buses", {}, Severity::ok, "Console outputs", "No buses configured — skipped"},
        {"every device found",
         {bus("a", "FOH", true, true), bus("b", "Monitors", true, true)},
         Severity::ok,
         "Console outputs",
         "All configured audio devices were found"},
        {"a disabled bus without its device",
         {bus("a", "FOH", true, true), bus("b", "Spare", false, false)},
         Severity::ok,
         "Console outputs",
         "All configured audio devices were found"},
        {"missing devices named in list order",
         {bus("a", "FOH", true, false), bus("b", "Spare", false, false), bus("c", "Monitors", true, false)},
         Severity::fail,
         "Audio device missing: " + iso("FOH") + " · " + iso("Monitors"),
         "The bus is configured but the device isn't connected to the computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        in.consoleStatus = c.buses;
        const auto rows = preshow::checks(in);
        // Exactly four: the console row is present whether or not there are buses, and a missing
        // device changes that row instead of adding one.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[3].severity, c.severity);
        EXPECT_EQ(rows[3].title, c.title);
        EXPECT_EQ(rows[3].detail, c.detail);
    }
}

TEST_F(PreshowChecks, SeveralNetworksAndAChangedAddressAreWarnings) {
    struct Case {
        const char* what;
        // An entry whose fourth field is true, such as docker0 or virbr0, is neither counted nor
        // listed. The third field, set for wlan0 in one case, does not keep an entry out of the
        // count.
        std::vector<NetworkAddress> networks;
        std::optional<std::string> atStart;
        std::optional<std::string> now;
        std::vector<std::pair<std::string, std::string>> rows; // after the four always rows
    };
    const std::string changed = "The network changed since startup";
    // Networks are counted by card, so eth0 and its alias eth0:1 make one and give no row. The
    // changed-address row needs both addresses to be present and different; when either is missing
    // there is nothing to compare. The isolates go round each "interface: address" pair, and the
    // closing advice stays outside them.
    const std::vector<Case> cases{
        {"one address, unchanged", {{"eth0", "10.0.0.2"}}, "10.0.0.2", "10.0.0.2", {}},
        {"no address at all", {}, std::nullopt, std::nullopt, {}},
        {"two interfaces",
         {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}},
         "10.0.0.2",
         "10.0.0.2",
         {{"The computer is connected to 2 networks",
           iso("eth0: 10.0.0.2") + " · " + iso("wlan0: 192.168.1.5") +
               " — disconnect the network that isn't the production's"}}},
        // A bridge with containers on it runs, but is no network the computer is on; a second address of
        // the same card is the same network.
        {"a card, a running bridge and an alias",
         {{"eth0", "10.0.0.2"}, {"docker0", "172.17.0.1", false, true}, {"eth0:1", "10.0.1.2"}},
         "10.0.0.2",
         "10.0.0.2",
         {}},
        {"two cards and a bridge: the bridge is not counted or listed",
         {{"eth0", "10.0.0.2"}, {"virbr0", "192.168.122.1", false, true}, {"wlan0", "192.168.1.5", true}},
         "10.0.0.2",
         "10.0.0.2",
         {{"The computer is connected to 2 networks",
           iso("eth0: 10.0.0.2") + " · " + iso("wlan0: 192.168.1.5") +
               " — disconnect the network that isn't the production's"}}},
        {"a changed address",
         {{"wlan0", "192.168.1.5"}},
         "10.0.0.2",
         "192.168.1.5",
         {{changed, "At startup: 10.0.0.2 · now: 192.168.1.5. Devices that already joined keep working; new "
                    "pairing will use the new address."}}},
        {"no address now", {}, "10.0.0.2", std::nullopt, {}},
        {"no address at the start", {{"eth0", "10.0.0.2"}}, std::nullopt, "10.0.0.2", {}},
        {"three networks and a change, in that order",
         {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}, {"eth1", "172.16.0.9"}},
         "10.0.0.9",
         "10.0.0.2",
         {{"The computer is connected to 3 networks",
           iso("eth0: 10.0.0.2") + " · " + iso("wlan0: 192.168.1.5") + " · " + iso("eth1: 172.16.0.9") +
               " — disconnect the network that isn't the production's"},
          {changed,
           "At startup: 10.0.0.9 · now: 10.0.0.2. Devices that already joined keep working; new pairing "
           "will use the new address."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        in.networks = c.networks;
        in.addressAtStart = c.atStart;
        in.primaryAddress = c.now;
        const auto rows = preshow::checks(in);
        // Checked exactly and before the loop, so a row that is not expected fails the case and
        // the indexes from 4 on are valid.
        ASSERT_EQ(rows.size(), 4 + c.rows.size());
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(rows[4 + k].severity, Severity::warn);
            EXPECT_EQ(rows[4 + k].title, c.rows[k].first);
            EXPECT_EQ(rows[4 + k].detail, c.rows[k].second);
        }
    }
}

TEST_F(PreshowChecks, TheHealthRowShowsBatteryAndFreeDiskOrOneRowPerWarning) {
    // `unreadable` is separate from `diskFree` because a figure of 0 alone would read as a full
    // disk.
    const auto snapshot = [](std::optional<int> battery, bool charging, std::int64_t diskFree,
                             bool unreadable = false) {
        HealthSnapshot s;
        s.batteryPercent = battery;
        s.charging = charging;
        s.diskFree = diskFree;
        s.diskFreeUnreadable = unreadable;
        return s;
    };
    struct Case {
        const char* what;
        HealthSnapshot health;
        std::vector<std::pair<Severity, std::string>> rows;
    };
    // 3 GiB + GiB / 2 is 3758096384 bytes and shows as 3GB, the fraction being dropped. Without a
    // battery the charging flag adds no text. When the disk figure is unreadable the temperature
    // goes from the detail along with it, leaving the battery alone or an empty detail. The
    // warning texts come from `criticalWarnings()` itself, and `at()` throws if a snapshot yields
    // fewer warnings than the case needs.
    const std::vector<Case> cases{
        {"no battery, 3.5 GiB free (rounded down)",
         snapshot(std::nullopt, true, 3 * GiB + GiB / 2),
         {{Severity::ok, "Temperature normal · 3GB free"}}},
        {"charging at 80 % with 120 GiB free",
         snapshot(80, true, 120 * GiB),
         {{Severity::ok, "Battery 80% (charging) · Temperature normal · 120GB free"}}},
        {"on battery at 55 %",
         snapshot(55, false, 40 * GiB),
         {{Severity::ok, "Battery 55% · Temperature normal · 40GB free"}}},
        {"an unreadable disk figure is left out: the battery alone",
         snapshot(55, false, 0, true),
         {{Severity::ok, "Battery 55%"}}},
        {"an unreadable disk figure, charging",
         snapshot(80, true, 0, true),
         {{Severity::ok, "Battery 80% (charging)"}}},
        {"an unreadable disk figure and no battery: no detail",
         snapshot(std::nullopt, true, 0, true),
         {{Severity::ok, ""}}},
        {"1.5 GiB free: the low-disk warning replaces the row",
         snapshot(std::nullopt, true, GiB + GiB / 2),
         {{Severity::warn, snapshot(std::nullopt, true, GiB + GiB / 2).criticalWarnings().at(0)}}},
        {"two warnings, two rows",
         snapshot(10, false, GiB),
         {{Severity::warn, snapshot(10, false, GiB).criticalWarnings().at(0)},
          {Severity::warn, snapshot(10, false, GiB).criticalWarnings().at(1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreshowInputs in = fine();
        in.health = c.health;
        // The warnings are an input of their own beside the snapshot, so both are set from the
        // same `HealthSnapshot`. With warnings there is one row for each and no ok row; with none
        // there is a single ok row.
        in.criticalWarnings = c.health.criticalWarnings();
        const auto rows = preshow::checks(in);
        ASSERT_EQ(rows.size(), 4 + c.rows.size());
        for (std::size_t k = 0; k < c.rows.size(); ++k) {
            EXPECT_EQ(rows[4 + k].title, "Computer health");
            EXPECT_EQ(rows[4 + k].severity, c.rows[k].first);
            EXPECT_EQ(rows[4 + k].detail, c.rows[k].second);
        }
    }
    // No snapshot yet: no health row, whatever warnings there are.
    PreshowInputs none = fine();
    none.criticalWarnings = {"stale"};
    EXPECT_EQ(preshow::checks(none).size(), 4u);
}

TEST_F(PreshowChecks, EveryRowInItsPlaceAndTheFaultWinsTheVerdict) {
    PreshowInputs in = fine();
    in.serverRunning = false;
    // Leaves foh without an entry, which makes one missing role; production, also without an
    // entry, is not counted.
    in.presence = {};
    // One device that is both blocked and over 120 ms yields two rows, a fault and a warning.
    in.deviceStatuses = {device("Stage", true, MicrophoneStatus::blocked, 200)};
    in.consoleStatus = {bus("a", "FOH", true, false)};
    in.networks = {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}};
    in.primaryAddress = "192.168.1.5";
    in.health = HealthSnapshot{};
    // `criticalWarnings` stays empty, so the health row is a single one.
    in.health->diskFree = 50 * GiB;
    const auto rows = preshow::checks(in);
    EXPECT_EQ(titles(rows),
              (std::vector<std::string>{"Show server", "Roles without a device: 1",
                                        "Microphone blocked: " + iso("Stage"), "Slow link: " + iso("Stage"),
                                        "Audio device missing: " + iso("FOH"),
                                        "The computer is connected to 2 networks",
                                        "The network changed since startup", "Computer health"}));
    // Warnings stand among the faults here, and the faults from the server, microphone and console
    // rows outweigh them.
    EXPECT_EQ(preshow::verdict(rows), Severity::fail);

    // The texts follow the panel language.
    L10n::setCurrent(AppLocale::he);
    // The checks are run again because rows hold finished strings: those made before the switch
    // stay in English.
    const auto hebrew = preshow::checks(in);
    ASSERT_EQ(hebrew.size(), rows.size());
    EXPECT_EQ(hebrew[0].title, L10n::t("p.preshow.serverTitle"));
    // Compared with a literal too, since the line above looks the text up by the same key and
    // would still agree if the lookup gave the wrong text.
    EXPECT_EQ(hebrew[0].title, "שרת המופע");
    // Only the wording is translated; the device's name stays as entered, inside its isolates.
    EXPECT_EQ(hebrew[2].title, "מיקרופון חסום: " + iso("Stage"));
}

TEST_F(PreshowChecks, ATestToneGoesToEveryEnabledBusInOrder) {
    EXPECT_TRUE(preshow::toneBuses({}).empty());
    // Only `enabled` decides. Bus c is included although its device was not found, and b is left
    // out although its device is there. The result holds bus ids, not names.
    EXPECT_EQ(preshow::toneBuses({bus("a", "FOH", true, true), bus("b", "Spare", false, true),
                                  bus("c", "Monitors", true, false)}),
              (std::vector<std::string>{"a", "c"}));
}

TEST_F(PreshowChecks, OnlyRunningInterfacesPutTheComputerOnANetwork) {
    constexpr unsigned up = IFF_UP;
    constexpr unsigned running = IFF_UP | IFF_RUNNING;
    // An interface needs both flags: docker0 and virbr0 are up without running, and tun0 is
    // running without being up. The other two are dropped although they have both flags, lo as
    // loopback and wlan0 for its link-local address. That leaves eth0 and wlan1.
    const std::vector<InterfaceAddress> interfaces{
        {"lo", "127.0.0.1", running | IFF_LOOPBACK},
        {"eth0", "10.0.0.2", running},
        {"docker0", "172.17.0.1", up},     // a bridge with nothing on it
        {"virbr0", "192.168.122.1", up},   // the same for virtual machines
        {"wlan0", "169.254.3.4", running}, // link-local only
        {"tun0", "10.8.0.5", IFF_RUNNING}, // down
        {"wlan1", "192.168.1.5", running},
    };
    // The addresses are expected in the order of the input list, and the vector comparison depends
    // on it.
    EXPECT_EQ(preshow::runningIPv4(interfaces),
              (std::vector<LocalAddress>{{"eth0", "10.0.0.2"}, {"wlan1", "192.168.1.5"}}));
    // The same station without the second card has one network: no row.
    PreshowInputs in = fine();
    // The first six entries end with tun0, so wlan1 at index 6 is cut off and eth0 is the one
    // network left. A new entry placed before wlan1 would shift this cut.
    const auto onNetworks = preshow::runningIPv4({interfaces.begin(), interfaces.begin() + 6});
    ASSERT_EQ(onNetworks.size(), 1u);
    // Feeds the filter's result into the checks, which ties the two together: the five interfaces
    // dropped above cannot cause a several-networks row.
    in.networks = {{onNetworks[0].interface, onNetworks[0].address}};
    EXPECT_EQ(preshow::checks(in).size(), 4u);
}

} // namespace
} // namespace ov
