// The engine's runtime and public face: its I/O context and strand, the sweep loop, and every operation
// queued onto the strand. The only engine file that includes Asio.

#include "OVServerKit/ShowEngine.hpp"

#include "OVFoundation/Log.hpp"
#include "OVServerKit/EngineExecutor.hpp"
#include "OVServerKit/MediaEngine.hpp"
#include "OVServerKit/ShowEngineCore.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>

namespace ov {

namespace {

// Whatever escapes one step of the engine is logged; the engine goes on with the next step.
template <class F>
void guarded(F&& step) noexcept {
    try {
        step();
    } catch (const std::exception& e) {
        log::engine()->error("engine step failed: {}", e.what());
    } catch (...) {
        log::engine()->error("engine step failed");
    }
}

void logTaskEnd(std::exception_ptr failure) {
    if (!failure) return;
    guarded([&] { std::rethrow_exception(failure); });
}

} // namespace

struct ShowEngine::Runtime {
    explicit Runtime(int threadCount) : strand(asio::make_strand(ioc)), work(ioc.get_executor()) {
        const int n = threadCount < 1 ? 1 : threadCount;
        threads.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                for (;;) {
                    try {
                        ioc.run();
                        return;
                    } catch (const std::exception& e) {
                        log::engine()->error("engine I/O thread: {}", e.what());
                    }
                }
            });
    }

    ~Runtime() { stop(); }

    void stop() {
        work.reset();
        ioc.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }

    // Declaration order matters: the strand goes before the context it belongs to.
    asio::io_context ioc;
    EngineStrand strand;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
};

struct ShowEngineAccess {
    static ShowEngine::Runtime& runtime(ShowEngine& engine) { return *engine.runtime_; }
    static const std::shared_ptr<ShowEngine::Core>& core(ShowEngine& engine) { return engine.core_; }
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Waits the interval on the engine clock after the end of each sweep; the wait holds the engine only
// weakly, and shutdown() cuts it short (that cycle's sweep still runs and finds the engine stopped).
asio::awaitable<void> sweepLoop(std::weak_ptr<ShowEngine::Core> weak, std::int64_t intervalMs) {
    const auto executor = co_await asio::this_coro::executor;
    asio::basic_waitable_timer<EngineClock> timer(executor);
    for (;;) {
        {
            auto core = weak.lock();
            if (!core || core->stopped) co_return;
            core->cancelSweepWait = [&timer] { timer.cancel(); };
        }
        timer.expires_after(std::chrono::milliseconds(intervalMs));
        co_await timer.async_wait(kTuple);
        auto core = weak.lock();
        if (!core) co_return;
        core->cancelSweepWait = nullptr;
        guarded([&] { core->sweep(); });
        if (core->stopped) co_return;
    }
}

} // namespace

// ---- Construction and lifecycle
// ------------------------------------------------------------------------------------

ShowEngine::ShowEngine(ShowConfig show, std::string pairingCode, EngineTiming timing,
                       std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store, Options options)
    : media_(std::move(media)) {
    if (!media_) throw std::invalid_argument("ShowEngine needs a media engine");
    core_ = std::make_shared<Core>(std::move(show), std::move(pairingCode), timing, media_, std::move(store),
                                   std::move(options.clock));
    runtime_ = std::make_unique<Runtime>(options.ioThreads);
}

ShowEngine::~ShowEngine() {
    runtime_->stop();
    // No thread runs engine work any more: the tables may be emptied from here. Connections go before the
    // context their sockets may belong to.
    core_->dropConnections();
    core_->cancelSweepWait = nullptr;
    runtime_.reset();
}

std::uint16_t ShowEngine::start(std::uint16_t preferredMediaPort) {
    if (runtime_->strand.running_in_this_thread())
        throw std::logic_error("ShowEngine::start must not run on the engine's strand");
    const std::uint16_t port = media_->start(preferredMediaPort);
    asio::co_spawn(runtime_->strand, sweepLoop(core_, core_->timing.sweepIntervalMs), logTaskEnd);
    return port;
}

void ShowEngine::post(std::function<void(Core&)> work) {
    asio::post(runtime_->strand, [core = core_, work = std::move(work)]() { guarded([&] { work(*core); }); });
}

void ShowEngine::shutdown(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.shutdown();
        if (done) done();
    });
}

// ---- Connections
// ------------------------------------------------------------------------------------------------------

void ShowEngine::attach(std::shared_ptr<DeviceConnection> connection, Done<> done) {
    post([connection = std::move(connection), done = std::move(done)](Core& core) mutable {
        core.attach(std::move(connection));
        if (done) done();
    });
}

void ShowEngine::handle(Uuid connectionId, std::string data, Done<> done) {
    post([connectionId, data = std::move(data), done = std::move(done)](Core& core) {
        core.handle(connectionId, data);
        if (done) done();
    });
}

void ShowEngine::connectionClosed(Uuid connectionId, Done<> done) {
    post([connectionId, done = std::move(done)](Core& core) {
        core.connectionClosed(connectionId);
        if (done) done();
    });
}

void ShowEngine::markDisconnected(std::string deviceId, Done<> done) {
    post([deviceId = std::move(deviceId), done = std::move(done)](Core& core) {
        core.markDisconnected(deviceId);
        if (done) done();
    });
}

// ---- Operator
// ----------------------------------------------------------------------------------------------------------

void ShowEngine::deviceStatuses(Done<std::vector<DeviceStatus>> done) {
    query(std::move(done), [](Core& core) { return core.deviceStatuses(); });
}

void ShowEngine::deviceList(Done<std::vector<DeviceListEntry>> done) {
    query(std::move(done), [](Core& core) {
        std::vector<DeviceListEntry> list;
        list.reserve(core.devices.size());
        for (const auto& [id, r] : core.devices)
            list.push_back(DeviceListEntry{r.deviceId, r.name, r.roleId, r.connectionId.has_value()});
        return list;
    });
}

void ShowEngine::currentPairingCode(Done<std::string> done) {
    query(std::move(done), [](Core& core) { return core.pairingCode; });
}

void ShowEngine::rotatePairingCode(Done<std::string> done) {
    post([done = std::move(done)](Core& core) {
        auto code = core.rotatePairingCode();
        if (done) done(std::move(code));
    });
}

void ShowEngine::persistShow(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.persistShow();
        if (done) done();
    });
}

void ShowEngine::setSilence(bool active, Done<> done) {
    post([active, done = std::move(done)](Core& core) {
        core.setSilence(active);
        if (done) done();
    });
}

void ShowEngine::panelAcknowledge(std::string alertId, std::string roleId, Done<> done) {
    post([alertId = std::move(alertId), roleId = std::move(roleId), done = std::move(done)](Core& core) {
        core.acknowledgeAlert(alertId, roleId);
        if (done) done();
    });
}

void ShowEngine::attachConsole(std::shared_ptr<ConsoleSinkPort> console, Done<> done) {
    post([console = std::move(console), done = std::move(done)](Core& core) mutable {
        core.attachConsole(std::move(console));
        if (done) done();
    });
}

void ShowEngine::consoleManager(Done<std::shared_ptr<ConsoleSinkPort>> done) {
    query(std::move(done), [](Core& core) { return core.console; });
}

void ShowEngine::attachTranscription(std::shared_ptr<TranscriptionService> service, Done<> done) {
    post([service = std::move(service), done = std::move(done)](Core& core) mutable {
        core.transcription = std::move(service);
        if (done) done();
    });
}

void ShowEngine::detachTranscription(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.transcription.reset();
        if (done) done();
    });
}

void ShowEngine::transcriptionStatus(Done<std::optional<TranscriptionState>> done) {
    query(std::move(done), [](Core& core) { return core.transcriptionStatus(); });
}

void ShowEngine::connectedDeviceIdsForCalibration(Done<std::set<std::string>> done) {
    query(std::move(done), [](Core& core) { return core.connectedDeviceIdsForCalibration(); });
}

void ShowEngine::activeSessions(Done<std::vector<ActiveSession>> done) {
    query(std::move(done), [](Core& core) { return core.activeSessions(); });
}

void ShowEngine::connectedDeviceCount(Done<std::int64_t> done) {
    query(std::move(done), [](Core& core) { return core.connectedDeviceCount(); });
}

// ---- Readers
// -----------------------------------------------------------------------------------------------------------

void ShowEngine::show(Done<ShowConfig> done) {
    query(std::move(done), [](Core& core) { return core.show; });
}

void ShowEngine::recentTranscripts(Done<std::vector<TranscriptPayload>> done) {
    query(std::move(done), [](Core& core) {
        return std::vector<TranscriptPayload>(core.recentTranscripts.begin(), core.recentTranscripts.end());
    });
}

void ShowEngine::persistenceWarning(Done<std::optional<std::string>> done) {
    query(std::move(done), [](Core& core) { return core.persistenceWarning; });
}

void ShowEngine::configEpoch(Done<std::int64_t> done) {
    query(std::move(done), [](Core& core) { return core.configEpoch; });
}

void ShowEngine::silenceActive(Done<bool> done) {
    query(std::move(done), [](Core& core) { return core.silenceActive; });
}

// ---- Event log and history
// -----------------------------------------------------------------------------------------------

void ShowEngine::recentLogEntries(std::int64_t limit, Done<std::vector<ShowStore::LogEntry>> done) {
    query(std::move(done), [limit](Core& core) { return core.recentLogEntries(limit); });
}

void ShowEngine::recentPttHistory(std::int64_t limit, Done<std::vector<ShowStore::StoredPttSession>> done) {
    query(std::move(done), [limit](Core& core) { return core.recentPttHistory(limit); });
}

void ShowEngine::storedTranscripts(std::int64_t limit, Done<std::vector<ShowStore::StoredTranscript>> done) {
    query(std::move(done), [limit](Core& core) { return core.storedTranscripts(limit); });
}

void ShowEngine::searchTranscripts(std::string query_, std::int64_t limit,
                                   Done<std::vector<ShowStore::StoredTranscript>> done) {
    query(std::move(done),
          [q = std::move(query_), limit](Core& core) { return core.searchTranscripts(q, limit); });
}

void ShowEngine::clearHistory(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.clearHistory();
        if (done) done();
    });
}

void ShowEngine::exportLogsCSV(Done<std::string> done) {
    query(std::move(done), [](Core& core) { return core.exportLogsCSV(); });
}

// ---- The Asio side
// ---------------------------------------------------------------------------------------------------------

asio::io_context& engineIoContext(ShowEngine& engine) {
    return ShowEngineAccess::runtime(engine).ioc;
}

EngineStrand engineStrand(ShowEngine& engine) {
    return ShowEngineAccess::runtime(engine).strand;
}

// Every argument of a co_await below is a named local: g++ 12 destroys a temporary made inside a co_await
// expression twice (a lambda's captures, a strand's shared state).

asio::awaitable<void> attachConnection(ShowEngine& engine, std::shared_ptr<DeviceConnection> connection) {
    auto step = [core = ShowEngineAccess::core(engine),
                 connection = std::move(connection)]() mutable -> asio::awaitable<void> {
        guarded([&] { core->attach(std::move(connection)); });
        co_return;
    };
    const EngineStrand strand = engineStrand(engine);
    co_await asio::co_spawn(strand, std::move(step), asio::use_awaitable);
}

asio::awaitable<void> deliverFrame(ShowEngine& engine, Uuid connectionId, std::string data) {
    auto step = [core = ShowEngineAccess::core(engine), connectionId,
                 data = std::move(data)]() -> asio::awaitable<void> {
        guarded([&] { core->handle(connectionId, data); });
        co_return;
    };
    const EngineStrand strand = engineStrand(engine);
    co_await asio::co_spawn(strand, std::move(step), asio::use_awaitable);
}

asio::awaitable<void> reportClosed(ShowEngine& engine, Uuid connectionId) {
    auto step = [core = ShowEngineAccess::core(engine), connectionId]() -> asio::awaitable<void> {
        guarded([&] { core->connectionClosed(connectionId); });
        co_return;
    };
    const EngineStrand strand = engineStrand(engine);
    co_await asio::co_spawn(strand, std::move(step), asio::use_awaitable);
}

} // namespace ov
