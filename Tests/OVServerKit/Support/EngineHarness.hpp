#pragma once

// A real show engine over a real store in a fresh directory and a real media engine on port 0, with
// helpers to drive connections through it and wait for its strand. Every call that queues work is
// followed by `sync()` in the helpers, so a test reads the engine's state after its step has run.

#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Media/ConsoleSinkPort.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/FakeConnection.hpp"
#include "OVServerKit/Support/ManualTimers.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ov::test {

// A console manager stand-in: answers `listening` from a fixed set of roles and records every speaker map.
class RecordingConsole : public ConsoleSinkPort {
public:
    explicit RecordingConsole(std::set<std::string> busRoles = {}) : busRoles_(std::move(busRoles)) {}

    bool listening(const std::vector<std::string>& toRoles) override;
    void updateActiveSpeakers(const std::map<std::string, std::set<std::string>>& speakers) override;

    std::vector<std::map<std::string, std::set<std::string>>> pushes() const;

private:
    const std::set<std::string> busRoles_;
    mutable std::mutex lock_;
    std::vector<std::map<std::string, std::set<std::string>>> pushes_;
};

// A temporary directory that removes itself.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

class EngineHarness {
public:
    static constexpr const char* kCode = "482913";

    // The application's timing, except that presence broadcasts go out at once, so that a test sees them in
    // order with what caused them; their coalescing has tests of its own.
    static EngineTiming testTiming() {
        EngineTiming timing;
        timing.presenceIntervalMs = 0;
        timing.presenceBytesPerSecond = 0;
        return timing;
    }

    struct Setup {
        EngineTiming timing = testTiming();
        std::optional<ShowConfig> show; // the demo show when absent
        std::string pairingCode = kCode;
        bool withStore = true;
        // Called with the fresh store before the engine reads it.
        std::function<void(ShowStore&)> prepareStore;
        // The engine clock stands still and moves only by advance(), so a deadline can be met exactly.
        bool manualClock = false;
        // The engine's waits end only when advance() reaches their end (ManualTimers).
        bool manualTimers = false;
        // ShowEngineOptions::backupKey and ::adoptRestoredPairingCode.
        std::string backupKey = std::string(TOVXContainer::builtInKey);
        bool adoptRestoredPairingCode = false;
    };

    EngineHarness();
    explicit EngineHarness(Setup setup);
    ~EngineHarness();

    // Waits until everything queued on the engine so far has run.
    void sync();
    // Runs a callback-form operation and returns its result.
    template <class R, class Op>
    R get(Op op) {
        std::promise<R> promise;
        auto future = promise.get_future();
        op([&promise](R value) { promise.set_value(std::move(value)); });
        return future.get();
    }
    template <class Op>
    void run(Op op) {
        std::promise<void> promise;
        auto future = promise.get_future();
        op([&promise] { promise.set_value(); });
        future.get();
    }

    // Moves the engine's clock of deadlines and ages forward. With manual timers their time moves with it,
    // and the steps of the waits that end have run when this returns.
    void advance(std::chrono::milliseconds by);
    // With manual timers: waits until no work handed to the engine's pools is under way and what it handed
    // back has run (an answer of the speech server, a sign-in checked), instead of for a fixed time.
    void settle();
    // The manual timers (Setup::manualTimers); the test fails at once without them.
    ManualTimers& timers();
    // Runs one sweep on the engine's strand now, as the sweep task would.
    void sweep();

    // A new connection attached to the engine; its closes are reported back as the transport would.
    std::shared_ptr<FakeConnection> connect(std::string address = "192.168.1.50");
    void send(FakeConnection& connection, const ClientMessage& message);
    void sendRaw(FakeConnection& connection, std::string frame);
    // Hands the frame over and returns once the engine's step for it has run, without waiting for the
    // frame's handling to end (a join held for its code check); the future is ready when it has.
    std::shared_future<void> sendUnfinished(FakeConnection& connection, const ClientMessage& message);
    // attach + HELLO, messages cleared.
    std::shared_ptr<FakeConnection> greeted(std::string address = "192.168.1.50");
    // attach + HELLO + JOIN_DEVICE; the join's messages stay recorded.
    std::shared_ptr<FakeConnection> join(const std::string& deviceId, const std::string& roleId,
                                         std::string deviceName = {}, std::string address = "192.168.1.50",
                                         std::optional<std::string> code = std::nullopt,
                                         std::optional<bool> chooseRole = std::nullopt,
                                         std::optional<bool> takeover = std::nullopt);
    static JoinPayload joinPayload(const std::string& deviceId, const std::string& roleId,
                                   std::string deviceName = {}, std::string code = kCode);

    // Event-log rows, oldest first, including everything the engine logged before the call.
    std::vector<ShowStore::LogEntry> logs();
    std::vector<std::string> logTypes();

    TempDir dir;
    std::shared_ptr<ShowStore> store;
    std::shared_ptr<MediaEngine> media;
    std::unique_ptr<ShowEngine> engine;

private:
    std::atomic<std::int64_t> offsetNs_{0};
    // Outlives the engine: its pools' work holds the port.
    std::unique_ptr<ManualTimers> timers_;
};

} // namespace ov::test
