// The engine's runtime and public face: its I/O context and strand, the sweep loop, and every operation
// queued onto the strand. The only engine file that includes Asio.

#include "OVServerKit/Engine/ShowEngine.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Log.hpp"
#include "OVServerKit/Engine/EngineExecutor.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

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

// Runs `context` on a thread of its own until it is stopped; a handler's escape is logged, not fatal.
std::thread runThread(asio::io_context& context) {
    return std::thread([&context] {
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                log::engine()->error("engine I/O thread: {}", e.what());
            }
        }
    });
}

// An I/O context whose pending work can be dropped before it is destroyed: handlers queued in one context
// hold work of another (a connection's coroutine, the engine's strand), so every context drops its queue
// before any of them is destroyed.
struct IoContext : asio::io_context {
    using asio::io_context::io_context;
    void dropPending() { shutdown(); }
};

// One of the threads that carry connections, with an I/O context of its own: what is posted for its
// connections while it works is queued, not a wake-up of another thread each time.
struct ConnectionThread {
    IoContext context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
};

// Makes `context` take the descriptors it holds for its life (an I/O object's first use does).
void takeDescriptors(asio::io_context& context) {
    asio::ip::tcp::socket socket(context);
}

} // namespace

struct ShowEngine::Runtime final : Core::TaskPort {
    // The engine's strand, its timers and the listener run on `ioc` (two threads, so an accept never waits
    // for a long turn of the strand); connections are spread over `threadCount` threads of their own.
    // Every context is made first and the I/O threads started after: a failure (no descriptors left) throws
    // before any of them runs, or stops those started, and the caller reports it (the workers' pools,
    // already running, are joined as the members go).
    explicit Runtime(int threadCount) : strand(asio::make_strand(ioc)), work(ioc.get_executor()) {
        const int n = threadCount < 1 ? 1 : threadCount;
        connectionThreads.reserve(std::size_t(n));
        threads.reserve(std::size_t(kEngineThreads));
        // Each context's descriptors (its epoll set, its wake-up and timer descriptors) are taken now: taken
        // at their first use, a station out of descriptors would fail at an accept, or start without its
        // sweep.
        takeDescriptors(ioc);
        for (int i = 0; i < n; ++i)
            takeDescriptors(connectionThreads.emplace_back(std::make_unique<ConnectionThread>())->context);
        try {
            for (int i = 0; i < kEngineThreads; ++i)
                threads.push_back(runThread(ioc));
            for (auto& carrier : connectionThreads)
                carrier->thread = runThread(carrier->context);
        } catch (...) {
            stop();
            throw;
        }
    }

    ~Runtime() override { stop(); }

    asio::io_context& nextConnectionContext() {
        const std::size_t at = nextCarrier.fetch_add(1, std::memory_order_relaxed) % connectionThreads.size();
        return connectionThreads[at]->context;
    }

    // The strand first, then the workers: a worker's result queued back meanwhile is dropped with the
    // context. A worker in the middle of a request is waited for.
    void stop() {
        work.reset();
        ioc.stop();
        for (auto& carrier : connectionThreads) {
            carrier->work.reset();
            carrier->context.stop();
        }
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        for (auto& carrier : connectionThreads)
            if (carrier->thread.joinable()) carrier->thread.join();
        signInPool.stop();
        transcriptionPool.stop();
        archivePool.stop();
        maintenancePool.stop();
        signInPool.join();
        transcriptionPool.join();
        archivePool.join();
        maintenancePool.join();
        for (auto& carrier : connectionThreads)
            carrier->context.dropPending();
        ioc.dropPending();
    }

    // ---- Core::TaskPort ----
    void offload(Pool pool, std::function<void()> job) override {
        asio::thread_pool& target = pool == Pool::signIn          ? signInPool
                                    : pool == Pool::transcription ? transcriptionPool
                                    : pool == Pool::archive       ? archivePool
                                                                  : maintenancePool;
        asio::post(target, [job = std::move(job)] { guarded(job); });
    }

    void reenter(std::function<void(Core&)> step) override {
        asio::post(strand, [weak = core, step = std::move(step)] {
            if (auto held = weak.lock()) guarded([&] { step(*held); });
        });
    }

    std::function<void()> after(std::chrono::nanoseconds delay, std::function<void(Core&)> step) override {
        // Created and cancelled on the strand only, and completed there.
        auto timer = std::make_shared<asio::steady_timer>(strand);
        timer->expires_after(delay);
        timer->async_wait([timer, weak = core, step = std::move(step)](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto held = weak.lock()) guarded([&] { step(*held); });
        });
        return [weak = std::weak_ptr<asio::steady_timer>(timer)] {
            if (auto held = weak.lock()) held->cancel();
        };
    }

    // Declaration order matters: the strand goes before the context it belongs to.
    IoContext ioc;
    EngineStrand strand;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    // Declared after `ioc`, so destroyed before it: a connection's pending work may point at the engine's.
    std::vector<std::unique_ptr<ConnectionThread>> connectionThreads;
    std::atomic<std::size_t> nextCarrier{0};
    // Password checks and speech requests: small, so that a flood of either only queues.
    asio::thread_pool signInPool{2};
    asio::thread_pool transcriptionPool{2};
    // Sealing and opening system archives: one at a time, seconds for a large store.
    asio::thread_pool archivePool{1};
    // Pruning the history: a store grown large takes a minute the first time, which must not hold up a
    // backup or an import.
    asio::thread_pool maintenancePool{1};
    std::weak_ptr<Core> core;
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
    runtime_->core = core_;
    core_->tasks = runtime_.get();
    core_->backupKey = std::move(options.backupKey);
    core_->adoptRestoredPairingCode = options.adoptRestoredPairingCode;
}

ShowEngine::~ShowEngine() {
    // Joining the workers must not wait out a long prune.
    core_->pruneStop->store(true);
    runtime_->stop();
    // No thread runs engine work any more: the tables may be emptied from here. Connections go before the
    // context their sockets may belong to.
    core_->dropConnections();
    // A held join's deferral keeps its connection's coroutine: freed here, its frames go to that
    // connection's context, which must still exist.
    core_->waitingChecks.clear();
    core_->pendingFrame.reset();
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
    post([connectionId, data = std::move(data), done = std::move(done)](Core& core) mutable {
        core.pendingFrame.reset();
        // As deliverFrame does: a failing frame still completes, or its caller would wait for ever.
        guarded([&] { core.handle(connectionId, data); });
        if (auto later = std::exchange(core.pendingFrame, nullptr))
            later->onFinish(std::move(done));
        else if (done)
            done();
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
        core.stopTranscriptionTasks();
        core.transcription = std::move(service);
        if (done) done();
    });
}

void ShowEngine::detachTranscription(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.stopTranscriptionTasks();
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

void ShowEngine::pairingNotice(Done<PairingNotice> done) {
    query(std::move(done), [](Core& core) { return core.pairingNoticeState; });
}

void ShowEngine::onPairingNotice(std::function<void(PairingNotice)> observer, Done<> done) {
    post([observer = std::move(observer), done = std::move(done)](Core& core) mutable {
        core.pairingObserver = std::move(observer);
        if (done) done();
    });
}

void ShowEngine::onCrewMessage(std::function<void(const CrewMessage&)> observer,
                               Done<std::optional<std::int64_t>> done) {
    post([observer = std::move(observer), done = std::move(done)](Core& core) mutable {
        core.crewMessageObserver = std::move(observer);
        // Set and read in one step on the strand: no message falls between the two.
        std::optional<std::int64_t> newest = 0;
        if (core.store) {
            core.flushLog();
            try {
                const auto rows = core.store->recentLogs(1);
                if (!rows.empty()) newest = rows.front().id;
            } catch (const std::exception& e) {
                // Said here: without the row, whoever rebuilds from the log cannot leave out what the
                // observer already told.
                log::engine()->warn("the newest event-log row could not be read: {}", e.what());
                newest.reset();
            }
        }
        if (done) done(newest);
    });
}

// ---- Show edits
// -------------------------------------------------------------------------------------------------------

void ShowEngine::updateShow(ShowConfig edited, Done<ShowEditResult> done) {
    post([edited = std::move(edited), done = std::move(done)](Core& core) {
        auto result = core.updateShow(edited);
        if (done) done(std::move(result));
    });
}

void ShowEngine::applyShowEdit(ShowEdit edit, Done<ShowEditResult> done) {
    post([edit = std::move(edit), done = std::move(done)](Core& core) {
        auto result = core.applyShowEdit(edit);
        if (done) done(std::move(result));
    });
}

void ShowEngine::applySetlistEdit(SetlistEdit edit, Done<ShowEditResult> done) {
    post([edit = std::move(edit), done = std::move(done)](Core& core) {
        auto result = core.applySetlistEdit(edit);
        if (done) done(std::move(result));
    });
}

void ShowEngine::applyLineup(std::string showId, std::uint64_t generation, ShowTemplates::BuildResult lineup,
                             Done<ShowEditResult> done) {
    post([showId = std::move(showId), generation, lineup = std::move(lineup),
          done = std::move(done)](Core& core) {
        auto result = core.applyLineup(showId, generation, lineup);
        if (done) done(std::move(result));
    });
}

// ---- Live control, setlist, managers, devices and calibration
// ------------------------------------------------------------------

void ShowEngine::sendCue(std::string cueId, CueKind kind, std::optional<std::int64_t> countdownSec,
                         Done<std::optional<std::string>> done) {
    post([cueId = std::move(cueId), kind, countdownSec, done = std::move(done)](Core& core) {
        auto alertId = core.sendCue(cueId, kind, countdownSec);
        if (done) done(std::move(alertId));
    });
}

void ShowEngine::clearCue(std::string alertId, Done<> done) {
    post([alertId = std::move(alertId), done = std::move(done)](Core& core) {
        core.clearCue(alertId);
        if (done) done();
    });
}

void ShowEngine::announce(std::string label, std::optional<std::string> sublabel, std::int64_t priority,
                          std::optional<std::vector<std::string>> targetRoleIds, Done<std::string> done) {
    // The operator's words reach the crew and the history as a manager's do.
    label = ShowTexts::announcement(label);
    if (sublabel) sublabel = ShowTexts::announcement(*sublabel);
    post([label = std::move(label), sublabel = std::move(sublabel), priority,
          targetRoleIds = std::move(targetRoleIds), done = std::move(done)](Core& core) {
        auto alertId = core.announce(label, sublabel, priority, targetRoleIds);
        if (done) done(std::move(alertId));
    });
}

void ShowEngine::startShowTimer(std::string label, std::int64_t seconds, std::int64_t blinkAtSec,
                                Done<> done) {
    post([label = std::move(label), seconds, blinkAtSec, done = std::move(done)](Core& core) {
        core.startShowTimer(label, seconds, blinkAtSec);
        if (done) done();
    });
}

void ShowEngine::cancelShowTimer(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.cancelShowTimer();
        if (done) done();
    });
}

void ShowEngine::forceMute(std::string deviceId, Done<> done) {
    post([deviceId = std::move(deviceId), done = std::move(done)](Core& core) {
        core.forceMute(deviceId);
        if (done) done();
    });
}

void ShowEngine::setlistAction(SetlistAction action, std::optional<std::string> itemId,
                               std::optional<std::int64_t> seconds, Done<> done) {
    post([action, itemId = std::move(itemId), seconds, done = std::move(done)](Core& core) {
        core.setlistAction(action, itemId, seconds, std::nullopt);
        if (done) done();
    });
}

void ShowEngine::cueSetlistItem(std::optional<std::string> itemId, Done<> done) {
    post([itemId = std::move(itemId), done = std::move(done)](Core& core) {
        core.cueSetlistItem(itemId);
        if (done) done();
    });
}

void ShowEngine::listManagerAccounts(Done<std::vector<ShowStore::ManagerAccount>> done) {
    query(std::move(done), [](Core& core) { return core.listManagerAccounts(); });
}

void ShowEngine::saveManagerAccount(ShowStore::ManagerAccount account, std::optional<std::string> password,
                                    Done<std::optional<AccountRefusal>> done) {
    post([account = std::move(account), password = std::move(password), done = std::move(done)](Core& core) {
        auto error = core.saveManagerAccount(account, password);
        if (done) done(std::move(error));
    });
}

void ShowEngine::deleteManagerAccount(std::string id, Done<> done) {
    post([id = std::move(id), done = std::move(done)](Core& core) {
        core.deleteManagerAccount(id);
        if (done) done();
    });
}

void ShowEngine::assignDevice(std::string deviceId, std::string roleId,
                              Done<std::optional<std::string>> done) {
    post([deviceId = std::move(deviceId), roleId = std::move(roleId), done = std::move(done)](Core& core) {
        auto error = core.assignDevice(deviceId, roleId);
        if (done) done(std::move(error));
    });
}

void ShowEngine::unpairDevice(std::string deviceId, Done<std::optional<std::string>> done) {
    post([deviceId = std::move(deviceId), done = std::move(done)](Core& core) {
        auto error = core.unpairDevice(deviceId);
        if (done) done(std::move(error));
    });
}

void ShowEngine::startConsoleEchoCalibration(std::string busId, std::int64_t seconds,
                                             Done<EchoCalibrationStart> done) {
    query(std::move(done), [busId = std::move(busId), seconds](Core& core) {
        return core.startConsoleEchoCalibration(busId, seconds);
    });
}

void ShowEngine::startStationEchoCalibration(std::int64_t seconds, Done<EchoCalibrationStart> done) {
    query(std::move(done), [seconds](Core& core) { return core.startStationEchoCalibration(seconds); });
}

void ShowEngine::consoleEchoCalibrationActive(Done<bool> done) {
    query(std::move(done), [](Core& core) { return core.consoleEchoCalibrationActive(); });
}

void ShowEngine::consoleEchoCalibrationResults(Done<std::vector<EchoCalibrationResult>> done) {
    query(std::move(done), [](Core& core) { return core.consoleEchoCalibrationResults(); });
}

void ShowEngine::setEchoReferenceDevice(std::string deviceId, Done<> done) {
    post([deviceId = std::move(deviceId), done = std::move(done)](Core& core) {
        core.setEchoReferenceDevice(deviceId);
        if (done) done();
    });
}

// ---- Readers
// -----------------------------------------------------------------------------------------------------------

void ShowEngine::show(Done<ShowConfig> done) {
    query(std::move(done), [](Core& core) { return core.show; });
}

void ShowEngine::runningShow(Done<RunningShow> done) {
    query(std::move(done), [](Core& core) { return RunningShow{core.show, core.showGeneration}; });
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

namespace {

// History reads run against the store on the archive pool: 20,000 rows take tens of milliseconds, which
// talk must not wait for. The answer comes back on the strand; without a store it is empty.
template <class R, class Read>
void readOffStrand(ShowEngine::Core& core, ShowEngine::Done<R> done, Read read) {
    if (!core.store) {
        if (done) done(R{});
        return;
    }
    ShowEngine::Core::TaskPort* port = core.tasks;
    port->offload(ShowEngine::Core::TaskPort::Pool::archive,
                  [port, store = core.store, done = std::move(done), read = std::move(read)]() mutable {
                      port->reenter(
                          [result = read(*store), done = std::move(done)](ShowEngine::Core&) mutable {
                              if (done) done(std::move(result));
                          });
                  });
}

} // namespace

void ShowEngine::recentLogEntries(std::int64_t limit, Done<std::vector<ShowStore::LogEntry>> done) {
    post([limit, done = std::move(done)](Core& core) mutable {
        // Every entry logged so far is in the store before it is read.
        core.flushLog();
        readOffStrand(core, std::move(done),
                      [limit](ShowStore& store) { return Core::readLogs(store, limit); });
    });
}

void ShowEngine::recentPttHistory(std::int64_t limit, Done<std::vector<ShowStore::StoredPttSession>> done) {
    post([limit, done = std::move(done)](Core& core) mutable {
        readOffStrand(core, std::move(done),
                      [limit](ShowStore& store) { return Core::readPttHistory(store, limit); });
    });
}

void ShowEngine::storedTranscripts(std::int64_t limit, Done<std::vector<ShowStore::StoredTranscript>> done) {
    post([limit, done = std::move(done)](Core& core) mutable {
        readOffStrand(core, std::move(done),
                      [limit](ShowStore& store) { return Core::readTranscripts(store, limit); });
    });
}

void ShowEngine::searchTranscripts(std::string query_, std::int64_t limit,
                                   Done<std::vector<ShowStore::StoredTranscript>> done) {
    post([q = std::move(query_), limit, done = std::move(done)](Core& core) mutable {
        readOffStrand(core, std::move(done),
                      [q, limit](ShowStore& store) { return Core::readTranscriptSearch(store, q, limit); });
    });
}

void ShowEngine::clearHistory(Done<> done) {
    post([done = std::move(done)](Core& core) {
        core.clearHistory();
        if (done) done();
    });
}

void ShowEngine::exportLogsCSV(Done<std::string> done) {
    post([done = std::move(done)](Core& core) mutable {
        core.exportLogsCSV([done = std::move(done)](std::string csv) {
            if (done) done(std::move(csv));
        });
    });
}

// ---- Show library and templates
// ------------------------------------------------------------------------------------------

void ShowEngine::listShows(Done<std::vector<ShowSummary>> done) {
    query(std::move(done), [](Core& core) { return core.listShows(); });
}

void ShowEngine::createShow(std::string name, Done<ShowCreation> done) {
    post([name = std::move(name), done = std::move(done)](Core& core) {
        auto made = core.createShow(name);
        if (done) done(std::move(made));
    });
}

void ShowEngine::activateShow(std::string id, Done<std::optional<std::string>> done) {
    post([id = std::move(id), done = std::move(done)](Core& core) {
        auto error = core.activateShow(id);
        if (done) done(std::move(error));
    });
}

void ShowEngine::duplicateShow(std::string id, Done<std::optional<std::string>> done) {
    post([id = std::move(id), done = std::move(done)](Core& core) {
        auto copy = core.duplicateShow(id);
        if (done) done(std::move(copy));
    });
}

void ShowEngine::renameShow(std::string id, std::string name, Done<> done) {
    post([id = std::move(id), name = std::move(name), done = std::move(done)](Core& core) {
        core.renameShow(id, name);
        if (done) done();
    });
}

void ShowEngine::deleteShow(std::string id, Done<bool> done) {
    post([id = std::move(id), done = std::move(done)](Core& core) {
        const bool deleted = core.deleteShow(id);
        if (done) done(deleted);
    });
}

void ShowEngine::disconnectAllDevices(CloseCode code, Done<> done) {
    post([code, done = std::move(done)](Core& core) {
        core.disconnectAllDevices(code);
        if (done) done();
    });
}

void ShowEngine::listUserTemplates(Done<std::vector<ShowStore::UserTemplate>> done) {
    query(std::move(done), [](Core& core) { return core.listUserTemplates(); });
}

void ShowEngine::saveCurrentAsTemplate(std::string name, Done<> done) {
    post([name = std::move(name), done = std::move(done)](Core& core) {
        core.saveCurrentAsTemplate(name);
        if (done) done();
    });
}

void ShowEngine::createShowFromTemplate(std::string templateId, std::string name, Done<ShowCreation> done) {
    post([templateId = std::move(templateId), name = std::move(name), done = std::move(done)](Core& core) {
        auto made = core.createShowFromTemplate(templateId, name);
        if (done) done(std::move(made));
    });
}

void ShowEngine::deleteUserTemplate(std::string id, Done<> done) {
    post([id = std::move(id), done = std::move(done)](Core& core) {
        core.deleteUserTemplate(id);
        if (done) done();
    });
}

// ---- Show and system archives
// ---------------------------------------------------------------------------------------------

void ShowEngine::exportShowArchive(Done<ArchiveExport> done) {
    query(std::move(done), [](Core& core) { return core.exportShowArchive(); });
}

void ShowEngine::importShowArchive(Bytes file, Done<std::optional<std::string>> done) {
    post([file = std::move(file), done = std::move(done)](Core& core) mutable {
        core.importShowArchive(std::move(file), [done = std::move(done)](std::optional<std::string> error) {
            if (done) done(std::move(error));
        });
    });
}

void ShowEngine::exportSystemArchive(std::string appVersion, Done<ArchiveExport> done) {
    post([appVersion = std::move(appVersion), done = std::move(done)](Core& core) mutable {
        core.exportSystemArchive(appVersion, [done = std::move(done)](ArchiveExport result) {
            if (done) done(std::move(result));
        });
    });
}

void ShowEngine::restoreSystemArchive(Bytes file, Done<std::optional<std::string>> done) {
    post([file = std::move(file), done = std::move(done)](Core& core) mutable {
        core.restoreSystemArchive(std::move(file),
                                  [done = std::move(done)](std::optional<std::string> error) {
                                      if (done) done(std::move(error));
                                  });
    });
}

// ---- The Asio side
// ---------------------------------------------------------------------------------------------------------

asio::io_context& engineIoContext(ShowEngine& engine) {
    return ShowEngineAccess::runtime(engine).ioc;
}

asio::io_context& connectionIoContext(ShowEngine& engine) {
    return ShowEngineAccess::runtime(engine).nextConnectionContext();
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
                 data =
                     std::move(data)]() -> asio::awaitable<std::shared_ptr<ShowEngine::Core::FrameDeferral>> {
        core->pendingFrame.reset();
        guarded([&] { core->handle(connectionId, data); });
        co_return std::exchange(core->pendingFrame, nullptr);
    };
    const EngineStrand strand = engineStrand(engine);
    auto later = co_await asio::co_spawn(strand, std::move(step), asio::use_awaitable);
    if (!later) co_return;
    // The frame's handling goes on off the strand: the connection's next frame waits for its end. The
    // deferral keeps this coroutine's continuation until then, so nothing of the coroutine may keep the
    // deferral: the handoff moves it on, and what ends the handling without finishing it (a sign-in job
    // dropped at a stop, a held join at the engine's end) frees the continuation and the connection.
    auto initiation = [strand, later = std::move(later)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::dispatch(strand, [later = std::move(later), shared] {
            later->onFinish([shared] {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared]() mutable { std::move (*shared)(); });
            });
        });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                          asio::use_awaitable);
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
