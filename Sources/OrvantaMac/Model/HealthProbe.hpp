#pragma once

// The station computer's health: a snapshot of battery, heat, load, free disk and microphone, the critical
// warnings the operator sees before and during a show, and the probes that read it all from Linux.
//
// A snapshot is a plain value and may be passed anywhere. The probes are short synchronous reads of /sys,
// getloadavg and statvfs, meant to run on the model's thread every 30 seconds. The model derives the
// microphone from its own list of input devices, through a `microphone` source that reads that list;
// microphoneFromCapturePorts() talks to the JACK server and is for a worker thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// How hot the computer runs, coolest first.
enum class ThermalState : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

// Whether the station may capture from its microphone.
enum class MicPermission : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

struct HealthSnapshot {
    // Charge of the first usable battery, rounded down; none without one.
    std::optional<int> batteryPercent;
    // The battery charges or the computer runs on mains power; true without a battery.
    bool charging = true;
    ThermalState thermal = ThermalState::nominal;
    // The system's load average over the last minute; 0 when the system gives none.
    double loadAverage = 0;
    // Free bytes for ordinary users on the volume of the home folder; 0 when it could not be read.
    std::int64_t diskFree = 0;
    // The free disk figure could not be read: it is unknown, and unknown raises no disk warning.
    bool diskFreeUnreadable = false;
    MicPermission micPermission = MicPermission::authorized;

    // Warnings raised below these figures.
    static constexpr int kBatteryWarningPercent = 20;             // at or below, when not charging
    static constexpr std::int64_t kDiskWarningBytes = 2147483648; // below
    static constexpr std::int64_t kDiskFigureUnit = 1073741824;   // the warning counts whole units

    // The critical warnings in the current panel language, looked up now, in this order: battery low and
    // not charging, running hot (serious or critical), disk nearly full, microphone denied. Empty when all
    // is well.
    std::vector<std::string> criticalWarnings() const;

    bool operator==(const HealthSnapshot&) const = default;
};

// The probes behind a snapshot on Linux. Every source can be moved, so that tests read a prepared tree.
class LinuxHealth final {
public:
    struct Sources {
        // Where sysfs is mounted: power supplies under class/power_supply, thermal zones under class/thermal.
        std::filesystem::path sysRoot = "/sys";
        // The folder whose volume is measured; empty: the user's home folder ($HOME, else the password
        // database).
        std::filesystem::path home;
        // The bytes free on that volume, none when unknown; empty: measured with statvfs.
        std::function<std::optional<std::int64_t>()> diskFree;
        // Fills up to `count` load averages, most recent first, and returns how many it filled (getloadavg's
        // contract); empty: getloadavg.
        std::function<int(double* averages, int count)> loadAverages;
        // Whether the station may capture from its microphone; empty: authorised, since Linux knows no
        // per-application microphone permission. Called on the thread that takes the snapshot: on the
        // model's thread it must only read what the model already knows (its list of input devices),
        // never ask the audio server.
        std::function<MicPermission()> microphone;
    };

    LinuxHealth();
    explicit LinuxHealth(Sources sources);

    // The computer's health at this moment.
    HealthSnapshot snapshot() const;

    // Reads the local JACK server: denied when it has no physical capture port (or no server runs),
    // authorised otherwise. Opens and closes a JACK client on every call and takes the process-wide JACK
    // lock meanwhile, so it may block: call it on a worker thread only, never on the model's thread.
    // Never starts a server.
    static MicPermission microphoneFromCapturePorts();

private:
    struct Battery {
        int percent = 0;
        bool charging = false;
    };

    std::optional<Battery> battery() const;
    ThermalState thermal() const;
    double load() const;
    std::optional<std::int64_t> diskFree() const;
    std::filesystem::path homeFolder() const;

    Sources sources_;
};

} // namespace ov
