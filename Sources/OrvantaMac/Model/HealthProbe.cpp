#include "OrvantaMac/Model/HealthProbe.hpp"

#include "OVClientKit/JackAudioBackend.hpp"
#include "OVLocale/L10n.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ov {

namespace {

namespace fs = std::filesystem;

// ---- sysfs reading ----------------------------------------------------------------------------------------

// The first line of a sysfs attribute without trailing blanks; none when the file is empty or cannot be
// read (absent, or the driver refuses the read, as some thermal zones do while their sensor sleeps).
std::optional<std::string> readAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// A whole decimal number filling the attribute; none for anything else.
std::optional<std::int64_t> readInteger(const fs::path& file) {
    const auto text = readAttribute(file);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// The entries of a sysfs class folder in name order, so that "the first battery" means the same one on
// every read; empty when the folder is missing.
std::vector<fs::path> classEntries(const fs::path& folder, std::string_view prefix = {}) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// ---- Power supplies ---------------------------------------------------------------------------------------

struct Charge {
    std::int64_t now = 0;
    std::int64_t full = 0;
};

// The battery's charge as a pair of like figures: energy (µWh), else charge (µAh), else the driver's own
// percentage over 100. Pairs with a full figure below 1 or a negative level do not count.
std::optional<Charge> batteryCharge(const fs::path& supply) {
    for (const auto& [nowName, fullName] :
         {std::pair{"energy_now", "energy_full"}, {"charge_now", "charge_full"}}) {
        const auto now = readInteger(supply / nowName);
        const auto full = readInteger(supply / fullName);
        if (now && full && *full >= 1 && *now >= 0) return Charge{*now, *full};
    }
    if (const auto capacity = readInteger(supply / "capacity"); capacity && *capacity >= 0)
        return Charge{*capacity, 100};
    return std::nullopt;
}

// Mains power: any supply of type "Mains" that is online.
bool onMains(const std::vector<fs::path>& supplies) {
    return std::any_of(supplies.begin(), supplies.end(), [](const fs::path& supply) {
        return readAttribute(supply / "type") == "Mains" && readInteger(supply / "online") == 1;
    });
}

// ---- Thermal zones ----------------------------------------------------------------------------------------

// Below a zone's lowest trip point by less than this (millidegrees), the zone runs warm: fair.
constexpr std::int64_t kFairMargin = 10000;

// One zone's state from its temperature against its own trip points: at or past "critical" or "hot",
// critical; at or past "passive" (the kernel starts throttling there), serious; within the margin below
// the lowest of them, fair. A zone without such trip points, or whose temperature cannot be read, is nominal:
// we know of no threshold it could be measured against.
ThermalState zoneState(const fs::path& zone) {
    const auto temp = readInteger(zone / "temp");
    if (!temp) return ThermalState::nominal;
    std::optional<std::int64_t> lowest;
    ThermalState state = ThermalState::nominal;
    for (int index = 0;; ++index) {
        const std::string prefix = "trip_point_" + std::to_string(index);
        const auto type = readAttribute(zone / (prefix + "_type"));
        if (!type) break;
        const auto trip = readInteger(zone / (prefix + "_temp"));
        // Drivers mark unused trip points with 0 or a negative temperature.
        if (!trip || *trip <= 0) continue;
        ThermalState reached;
        if (*type == "critical" || *type == "hot")
            reached = ThermalState::critical;
        else if (*type == "passive")
            reached = ThermalState::serious;
        else
            continue;
        lowest = std::min(lowest.value_or(*trip), *trip);
        if (*temp >= *trip) state = std::max(state, reached);
    }
    if (state == ThermalState::nominal && lowest && *temp >= *lowest - kFairMargin)
        state = ThermalState::fair;
    return state;
}

} // namespace

// ---- Warnings ---------------------------------------------------------------------------------------------

std::vector<std::string> HealthSnapshot::criticalWarnings() const {
    std::vector<std::string> warnings;
    if (batteryPercent && *batteryPercent <= kBatteryWarningPercent && !charging) {
        const std::string percent = std::to_string(*batteryPercent);
        warnings.push_back(L10n::t("p.health.batteryLow", {{"percent", percent}}));
    }
    if (thermal == ThermalState::serious || thermal == ThermalState::critical)
        warnings.push_back(L10n::t("p.health.thermal"));
    // An unknown figure is no reason to alarm the operator: the disk may well be empty.
    if (!diskFreeUnreadable && diskFree < kDiskWarningBytes) {
        const std::string gb = std::to_string(diskFree / kDiskFigureUnit);
        warnings.push_back(L10n::t("p.health.diskLow", {{"gb", gb}}));
    }
    if (micPermission == MicPermission::denied) warnings.push_back(L10n::t("p.health.micDenied"));
    return warnings;
}

// ---- Probes -----------------------------------------------------------------------------------------------

LinuxHealth::LinuxHealth() : LinuxHealth(Sources{}) {}

LinuxHealth::LinuxHealth(Sources sources) : sources_(std::move(sources)) {}

HealthSnapshot LinuxHealth::snapshot() const {
    HealthSnapshot snapshot;
    if (const auto found = battery()) {
        snapshot.batteryPercent = found->percent;
        snapshot.charging = found->charging;
    }
    snapshot.thermal = thermal();
    snapshot.loadAverage = load();
    if (const auto free = diskFree())
        snapshot.diskFree = *free;
    else
        snapshot.diskFreeUnreadable = true;
    snapshot.micPermission = sources_.microphone ? sources_.microphone() : MicPermission::authorized;
    return snapshot;
}

std::optional<LinuxHealth::Battery> LinuxHealth::battery() const {
    const auto supplies = classEntries(sources_.sysRoot / "class" / "power_supply");
    for (const auto& supply : supplies) {
        if (readAttribute(supply / "type") != "Battery") continue;
        // Batteries of mice, keyboards and headsets sit beside the computer's own, marked as a device's.
        if (readAttribute(supply / "scope") == "Device") continue;
        // An empty battery bay.
        if (readInteger(supply / "present") == 0) continue;
        const auto charge = batteryCharge(supply);
        if (!charge) continue;
        // Worn batteries report more than their full figure now and then; we never show above 100 %.
        const std::int64_t percent = std::min<std::int64_t>(charge->now * 100 / charge->full, 100);
        const bool charging = readAttribute(supply / "status") == "Charging" || onMains(supplies);
        return Battery{static_cast<int>(percent), charging};
    }
    return std::nullopt;
}

ThermalState LinuxHealth::thermal() const {
    ThermalState state = ThermalState::nominal;
    for (const auto& zone : classEntries(sources_.sysRoot / "class" / "thermal", "thermal_zone"))
        state = std::max(state, zoneState(zone));
    return state;
}

double LinuxHealth::load() const {
    double averages[3] = {0, 0, 0};
    const int filled = sources_.loadAverages ? sources_.loadAverages(averages, 3) : ::getloadavg(averages, 3);
    return filled >= 1 ? averages[0] : 0;
}

std::optional<std::int64_t> LinuxHealth::diskFree() const {
    if (sources_.diskFree) return sources_.diskFree();
    const fs::path home = homeFolder();
    if (home.empty()) return std::nullopt;
    struct statvfs volume {};
    if (::statvfs(home.c_str(), &volume) != 0) return std::nullopt;
    const unsigned long long blockSize = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    const unsigned long long limit = std::numeric_limits<std::int64_t>::max();
    const unsigned long long blocks = volume.f_bavail;
    if (blockSize != 0 && blocks > limit / blockSize) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

fs::path LinuxHealth::homeFolder() const {
    if (!sources_.home.empty()) return sources_.home;
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// A JACK client of its own for each call, under the library's process-wide lock: a worker thread's
// work, never the model's.
MicPermission LinuxHealth::microphoneFromCapturePorts() {
    return JackAudioBackend::inputDevices().empty() ? MicPermission::denied : MicPermission::authorized;
}

} // namespace ov
