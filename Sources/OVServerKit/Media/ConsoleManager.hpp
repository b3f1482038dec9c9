#pragma once

#include "OVAudioCore/AudioDevices.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OVServerKit/Media/ConsoleSinkPort.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ov {

class ConsoleOutput;
class JackClient;
class ShowStore;
class SpscRing;

// Carries talk to the output channels of audio interfaces that feed a mixing console. It owns one console
// output per device in use, the ring of every used channel and a feedback suppressor per enabled bus, and
// hands the media engine the sinks its mix tick feeds. Buses persist in the setting "console_buses" and
// the voice equaliser in "voice_eq".
//
// Any thread may call every operation. A worker thread of its own follows the JACK server: device changes
// (reported by a monitor client) rebuild the outputs and push sinks, a lost server is looked for again
// every few seconds, and retired rings, outputs and suppressors are released once the media engine has
// finished a tick without them. JACK clients are opened, connected and closed outside the lock that
// `listening` and `updateActiveSpeakers` take, so a slow server never stalls talk. No operation throws
// because the media engine refused a sink list: the engine then keeps feeding the sinks it had, what they
// name stays allocated, and the worker offers the current list again until the engine takes it.
class ConsoleManager : public ConsoleSinkPort {
public:
    struct Options {
        // Retired rings, outputs and suppressors are kept at least this long, and in any case until the
        // media engine has completed a tick after the sinks that named them were replaced.
        std::chrono::milliseconds releaseDelay{2000};
        // How often we look for a JACK server while none runs.
        std::chrono::milliseconds serverRetryInterval{3000};
        // Device-change notices come in bursts (a card registers one port per channel): we rebuild once
        // the burst has been quiet this long.
        std::chrono::milliseconds settleDelay{50};
    };

    struct BusStatus {
        ConsoleBus bus;
        bool deviceFound = false; // an output exists for its device
        bool rendering = false;   // and that output plays to the device right now
        bool operator==(const BusStatus&) const = default;
    };

    struct FeedbackStatus {
        std::vector<float> notchesHz; // at most 12, in the suppressor's order
        float duckDb = 0;
        bool operator==(const FeedbackStatus&) const = default;
    };

    // Reads the buses and the equaliser from the store (unreadable values count as absent), opens the
    // outputs the enabled buses need and starts following the JACK server. Pushes no sinks: the first
    // push comes with the first `updateActiveSpeakers`. `media` must not be null; `store` may be.
    ConsoleManager(std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store);
    ConsoleManager(std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store, Options options);
    // Empties the media engine's sinks first, closes every JACK client and frees the rings and
    // suppressors only once no tick can use them any more (never, if the engine keeps refusing the empty
    // list: they are then left allocated).
    ~ConsoleManager() override;
    ConsoleManager(const ConsoleManager&) = delete;
    ConsoleManager& operator=(const ConsoleManager&) = delete;

    // The output devices the JACK server offers now; none without a server.
    std::vector<AudioOutputDevice> availableDevices() const;
    // Whether a JACK server runs now, and at which rate (console outputs play only at theirs). Asks the
    // server and may wait on it: never call it on the main thread.
    JackServerState jackServer() const;
    std::vector<ConsoleBus> buses() const;
    // Called on the manager's worker thread after the device list changed and the outputs were rebuilt;
    // its owner moves to its own thread.
    void setOnDevicesChanged(std::function<void()> callback);

    // Takes the list as it is (duplicates, channel ranges and unknown devices included), persists it,
    // rebuilds the outputs and pushes sinks. Blocks while JACK clients open.
    void setBuses(std::vector<ConsoleBus> buses);
    // The first bus with the id gets the gain limited to -60 ... +12 dB; persisted and pushed. An unknown
    // id or a gain that is not a number changes nothing.
    void setBusGain(const std::string& busId, double gainDb);
    // Any id, in memory only; pushes sinks.
    void setBusMuted(const std::string& busId, bool muted);
    bool isBusMuted(const std::string& busId) const;
    std::map<std::string, float> busPeaks() const;
    void setVoiceEq(const MediaEngine::VoiceEqSettings& settings);
    MediaEngine::VoiceEqSettings voiceEq() const;
    // True when an enabled bus carries one of the roles, whether or not its device is there.
    bool listening(const std::vector<std::string>& toRoles) override;
    // Every bus in order, enabled or not, with its device's status.
    std::vector<BusStatus> busStatus() const;
    // Talking device id to its target role ids; replaces the map and pushes sinks.
    void updateActiveSpeakers(const std::map<std::string, std::set<std::string>>& speakers) override;
    // None for a bus without suppressor (unknown or disabled).
    std::optional<FeedbackStatus> feedbackStatus(const std::string& busId) const;
    // A 1 s 440 Hz tone on the bus; the id is not checked.
    void playTestTone(const std::string& busId);
    // Stops all console audio: closes the outputs and empties the sinks. Buses, mutes and speakers stay; a
    // later `setBuses` or device change builds everything again.
    void shutdown();

    // Batches of retired rings, outputs and suppressors not yet released (for diagnostics and tests).
    std::size_t pendingReleaseCount() const;

    // Q15 gain of a bus: 10^(gainDb/20) x 32767 truncated, 32767 at or above unity (NaN too), 0 below 0.
    static std::int32_t gainQ15(double gainDb);

private:
    friend struct ConsoleManagerTestAccess;
    struct FeedbackSuppressor;
    struct Retired;
    struct MonitorEvents;

    void rebuildOutputs(bool push);
    std::vector<AudioOutputDevice> rebuildTables(std::vector<std::shared_ptr<void>>& retiredItems);
    std::vector<MediaEngine::ConsoleSink> buildSinksLocked() const;
    bool pushSinks(std::vector<std::shared_ptr<void>> retiring = {});
    void persistBuses();
    void retire(std::vector<std::shared_ptr<void>>&& items, std::uint64_t tickMark, bool afterDelay);
    bool releasable(const Retired& batch, std::chrono::steady_clock::time_point now, bool ignoreDelay) const;
    void releaseDue(bool ignoreDelay);
    std::optional<std::chrono::steady_clock::time_point> nextReleaseCheck() const;
    void drainReleases();

    // JACK server following, on the worker thread.
    void workerLoop();
    bool openMonitor();
    void closeMonitor();
    void closeHusks();
    void wakeWorker();
    struct DeviceScan {
        JackServerState server;
        std::vector<AudioOutputDevice> devices;
    };
    DeviceScan scanDevices() const;

    const std::shared_ptr<MediaEngine> media_;
    const std::shared_ptr<ShowStore> store_;
    const Options options_;

    // Lock order: rebuildLock_ -> pushLock_ -> lock_ or retiredLock_; persistLock_ -> lock_. The media
    // engine's lock is never taken under lock_.
    std::mutex rebuildLock_; // one rebuild at a time; held across its JACK work
    std::mutex pushLock_;    // one sink list built and applied at a time, so none overtakes another
    std::mutex persistLock_; // store writes in the order of the changes they carry

    // Under pushLock_: what left the tables while a refused push left the engine feeding sinks that name
    // it. The next push the engine takes hands it to the delayed release.
    std::vector<std::shared_ptr<void>> held_;
    // Set while the engine's sinks lag behind ours (written under pushLock_); the worker offers them again.
    std::atomic<bool> pushFailed_{false};

    mutable std::mutex lock_; // guards the fields below
    std::map<std::string, std::shared_ptr<ConsoleOutput>> outputs_;
    std::map<std::string, std::shared_ptr<SpscRing>> busRings_;
    std::map<std::string, std::shared_ptr<FeedbackSuppressor>> feedbackKillers_;
    std::vector<ConsoleBus> buses_;
    std::set<std::string> mutedBusIds_;
    std::map<std::string, std::set<std::string>> activeSpeakers_;

    mutable std::mutex callbackLock_; // guards the field below
    std::function<void()> onDevicesChanged_;

    // Rebuild state, under rebuildLock_.
    std::uint32_t reportedRate_ = 0;
    std::optional<std::vector<AudioOutputDevice>> lastDevices_;
    // Set by a rebuild that saw the device list change; the worker announces it.
    std::atomic<bool> devicesChangedPending_{false};

    mutable std::mutex retiredLock_; // guards the field below
    std::vector<Retired> retired_;

    // Declared before the monitor: its callbacks use it until the monitor is closed.
    const std::unique_ptr<MonitorEvents> events_;
    mutable std::mutex monitorLock_; // guards the field below
    std::unique_ptr<JackClient> monitor_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

} // namespace ov
