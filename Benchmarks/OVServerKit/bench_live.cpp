// The show engine during a live show, 256 joined devices:
// - Announce: one urgent alert to every role, reaching the 256 devices and 16 signed-in managers. Timed on
//   the engine's strand (the call itself) and from the caller until its answer (the queue hop included).
//   Connections either build their frame on the engine's strand, or take the shared message and build it
//   on their own strand of an I/O context with two threads, as the control server's connections do.
// - AnnounceEncoding: what that message costs to encode once, and what each recipient's copy costs.
// - PttUnderTranscription: "PTT_START" handed to the engine until "PTT_GRANTED" is handed to the
//   connection, one request every 10 ms for 12 s, the talk released again after each grant. Loads: none;
//   4 talks held on the engine with recordings of 120 s; the same talks plus a rolling pass over each
//   recording every 1.5 s on the engine's own transcription pool (the copy of the recording, the reduction
//   to 16 kHz and the WAV clip; no speech server answers). The media engine's mix thread runs throughout.
// A real store in a temporary directory and a real media engine.

#include "EngineBench.hpp"

#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVTranscribe/TranscriptionAudio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <optional>
#include <thread>

namespace {

using namespace ov;
using namespace ov::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr int kDevices = 256;
constexpr int kManagers = 16;

// The control server's I/O threads, for connections that build their frames there.
struct IoThreads {
    IoThreads() {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { context.run(); });
    }
    ~IoThreads() {
        guard.reset();
        for (auto& t : threads)
            t.join();
    }
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> threads;
};

// Keeps the last frames as the control server's write queue would; notes when a grant went out. With an
// executor, a shared message becomes its frame on the connection's own strand.
class QueueConnection : public DeviceConnection {
public:
    QueueConnection(std::string address, asio::io_context* io) : address_(std::move(address)) {
        if (io) strand_.emplace(asio::make_strand(*io));
    }
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string frame) override {
        if (frame.find(R"("t":"PTT_GRANTED")") != std::string::npos)
            grantedAt.store(Clock::now().time_since_epoch().count());
        if (!strand_) return keep(std::move(frame));
        asio::post(*strand_, [this, frame = std::move(frame)]() mutable { keep(std::move(frame)); });
    }
    void sendPrepared(const PreparedMessage& message) override {
        if (!strand_) return DeviceConnection::sendPrepared(message);
        asio::post(*strand_, [this, message] { keep(message.withFreshId()); });
    }
    void close(CloseCode) override {}
    std::atomic<Clock::rep> grantedAt{0};
    std::atomic<std::int64_t> frames{0};

private:
    void keep(std::string frame) {
        frames.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard guard(lock_);
        if (queue_.size() > 64) queue_.clear();
        queue_.push_back(std::move(frame));
    }

    const Uuid id_ = Uuid::random();
    const std::string address_;
    std::optional<asio::strand<asio::io_context::executor_type>> strand_;
    std::mutex lock_;
    std::vector<std::string> queue_;
};

// Roles r0..r(n-1), each with a direct button to the next role, and groups of 8.
ShowConfig liveShow(int roles) {
    ShowConfig show;
    show.id = "bench";
    show.name = "Bench";
    for (int i = 0; i < roles; ++i)
        show.roles.push_back(Role{numbered("r", i), numbered("Role ", i), "#123456", {}, {}});
    for (int g = 0; g < roles / 8; ++g) {
        Group group{numbered("g", g), numbered("Group ", g), {}};
        for (int i = 0; i < 8; ++i)
            group.memberRoleIds.push_back(numbered("r", g * 8 + i));
        show.groups.push_back(group);
    }
    for (int b = 0; b < roles; ++b)
        show.buttons.push_back(PttButton{numbered("b", b), numbered("r", b), numbered("Talk ", b),
                                         PttButtonKind::direct, numbered("r", (b + 1) % roles), 1, 0});
    return show;
}

// Connections live as long as the station; the I/O threads outlive the engine (stopped first).
struct Station : EngineStation<QueueConnection> {
    Station(int devices, int managers, bool ioConnections) {
        if (ioConnections) io = std::make_unique<IoThreads>();
        asio::io_context* context = io ? &io->context : nullptr;
        EngineTiming timing;
        timing.heartbeatTimeoutMs = 3'600'000;
        start(liveShow(kDevices), timing);
        for (int i = 0; i < devices; ++i) {
            auto conn = std::make_shared<QueueConnection>(deviceAddress(i, 1), context);
            joinDevice(*engine, conn, i);
            connections.push_back(conn);
        }
        // Signed-in managers, put in place directly: their sign-in is not what is measured here.
        for (int i = 0; i < managers; ++i) {
            auto conn = std::make_shared<QueueConnection>(numbered("10.9.0.", i + 1), context);
            engine->attach(conn);
            managerConnections.push_back(conn);
        }
        ShowEngineTestAccess::onCore(*engine, [&](ShowEngine::Core& core) {
            for (int i = 0; i < managers; ++i) {
                const Uuid id = managerConnections[std::size_t(i)]->id();
                core.connections.at(id).phase = ShowEngine::Phase::manager();
                core.managers[id] = ShowEngine::ManagerConn{numbered("m", i), {"mute"}, {}, core.clock()};
            }
        });
        wait();
    }
    ~Station() {
        stop();
        io.reset();
    }
    std::int64_t framesKept() const {
        std::int64_t n = 0;
        for (const auto& c : connections)
            n += c->frames.load();
        for (const auto& c : managerConnections)
            n += c->frames.load();
        return n;
    }

    std::unique_ptr<IoThreads> io;
    std::vector<std::shared_ptr<QueueConnection>> managerConnections;
};

// ---- Announce
// ---------------------------------------------------------------------------------------------------

// Arg 0: frames built on the engine's strand; 1: on each connection's strand of the I/O threads.
void Announce(benchmark::State& state) {
    const bool io = state.range(0) == 1;
    Station station(kDevices, kManagers, io);
    constexpr int kRuns = 200;
    std::vector<double> strandUs;
    std::vector<double> answerUs;
    std::vector<double> fanOutUs;
    const std::int64_t framesBefore = station.framesKept();
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
                const auto t0 = Clock::now();
                benchmark::DoNotOptimize(
                    core.announce("Hold the show", std::string("Medical, row 12"), 2, std::nullopt));
                strandUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            });
            std::this_thread::sleep_for(2ms); // the I/O threads drain as they would between alerts
        }
        for (int run = 0; run < kRuns; ++run) {
            std::promise<void> answered;
            const auto t0 = Clock::now();
            station.engine->announce("Hold the show", std::string("Medical, row 12"), 2, std::nullopt,
                                     [&](std::string) { answered.set_value(); });
            answered.get_future().get();
            answerUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            std::this_thread::sleep_for(2ms);
        }
        // The fan-out alone, without the alert's bookkeeping and log entry.
        ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
            UrgentAlertPayload urgent;
            urgent.alertId = newUuidString();
            urgent.fromRoleId = "production";
            for (const auto& role : core.show.roles)
                urgent.targetRoleIds.push_back(role.id);
            urgent.label = "Hold the show";
            urgent.priority = 2;
            const ServerMessage message{urgent};
            for (int run = 0; run < kRuns; ++run) {
                const auto t0 = Clock::now();
                core.sendToRoles(urgent.targetRoleIds, message);
                fanOutUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    std::this_thread::sleep_for(100ms);
    reportPercentiles(state, fanOutUs, "fanout_");
    reportPercentiles(state, strandUs, "strand_");
    reportPercentiles(state, answerUs, "call_");
    state.counters["frames_per_alert"] = double(station.framesKept() - framesBefore) /
                                         double(strandUs.size() + answerUs.size() + fanOutUs.size());
    state.SetLabel(io ? "frames built on the connections' strands" : "frames built on the engine's strand");
}
BENCHMARK(Announce)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One encoding of the alert and one copy per recipient under a fresh id.
void AnnounceEncoding(benchmark::State& state) {
    std::vector<std::string> targets;
    for (int i = 0; i < kDevices; ++i)
        targets.push_back(numbered("r", i));
    UrgentAlertPayload urgent;
    urgent.alertId = newUuidString();
    urgent.fromRoleId = "production";
    urgent.targetRoleIds = targets;
    urgent.label = "Hold the show";
    urgent.sublabel = "Medical, row 12";
    urgent.priority = 2;
    const ServerMessage message{urgent};
    const bool perRecipient = state.range(0) == 1;
    std::size_t bytes = 0;
    if (perRecipient) {
        const DeviceConnection::PreparedMessage prepared(message);
        for (auto _ : state) {
            std::string frame = prepared.withFreshId();
            bytes = frame.size();
            benchmark::DoNotOptimize(frame.data());
        }
    } else {
        for (auto _ : state) {
            DeviceConnection::PreparedMessage prepared(message);
            benchmark::DoNotOptimize(prepared);
        }
        bytes = DeviceConnection::PreparedMessage(message).withFreshId().size();
    }
    state.counters["frame_bytes"] = double(bytes);
    state.SetLabel(perRecipient ? "per recipient (fresh id + copy)" : "once per alert (encode)");
}
BENCHMARK(AnnounceEncoding)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Talk while transcribing
// ------------------------------------------------------------------------------------

// What the pool's rolling pass does before it would ask the speech server.
std::size_t rollingPass(MediaEngine& media, const std::string& sessionId) {
    auto recording = media.snapshotCapture(sessionId);
    if (!recording) return 0;
    return TranscriptionAudio::wav(TranscriptionAudio::downsample48to16(*recording), 16000).size();
}

// Arg: 0 no load; 1 four talks held with 120 s recordings; 2 the same plus rolling passes every 1.5 s.
void PttUnderTranscription(benchmark::State& state) {
    constexpr int kTalks = 4;
    constexpr int kRecordedSeconds = 120;
    constexpr auto kWindow = 12s;
    constexpr auto kPace = 10ms;
    const int load = int(state.range(0));
    for (auto _ : state) {
        Station station(kDevices, 0, true);
        const std::uint16_t port = MediaEngineTestAccess::startWithoutMixThread(*station.media, 0);

        // The held talks: the last four devices, granted by the engine itself (it opens their recordings).
        std::vector<std::string> heldSessions;
        if (load >= 1) {
            for (int i = kDevices - kTalks; i < kDevices; ++i) {
                auto& conn = *station.connections[std::size_t(i)];
                std::promise<void> handled;
                station.engine->handle(conn.id(),
                                       WireCodec::encode(ClientMessage{PttStartPayload{
                                                             numbered("b", i), std::nullopt, std::nullopt}},
                                                         newUuidString()),
                                       [&] { handled.set_value(); });
                handled.get_future().get();
            }
            ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
                for (const auto& s : core.coordinator.list())
                    heldSessions.push_back(s.id);
            });
            for (int t = 0; t < kRecordedSeconds * 100; ++t)
                MediaEngineTestAccess::runTick(*station.media);
            const auto recorded = station.media->snapshotCapture(heldSessions.front());
            if (heldSessions.size() != std::size_t(kTalks) || !recorded ||
                recorded->size() < std::size_t(kRecordedSeconds) * 48000) {
                state.SkipWithError("the held talks did not record");
                return;
            }
        }
        // From here on the media engine's own mix thread runs, as in the station.
        station.media->stop();
        station.media->start(port);

        std::atomic<bool> done{false};
        std::atomic<std::int64_t> scheduled{0};
        std::atomic<std::int64_t> passes{0};
        std::atomic<std::int64_t> passNs{0};
        std::thread scheduler;
        if (load >= 2) {
            // Each held talk gets a pass every 1.5 s on the engine's transcription pool, queued from the
            // strand as the rolling task queues it.
            scheduler = std::thread([&] {
                auto next = Clock::now() + 1500ms;
                while (!done.load()) {
                    std::this_thread::sleep_until(next);
                    next += 1500ms;
                    if (done.load()) break;
                    ShowEngineTestAccess::onCore(*station.engine, [&, media = station.media](
                                                                      ShowEngine::Core& core) {
                        for (const auto& session : heldSessions) {
                            scheduled += 1;
                            core.tasks->offload(ShowEngine::Core::TaskPort::Pool::transcription, [&, media,
                                                                                                  session] {
                                const auto t0 = Clock::now();
                                benchmark::DoNotOptimize(rollingPass(*media, session));
                                passNs +=
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0)
                                        .count();
                                passes += 1;
                            });
                        }
                    });
                }
            });
        }

        std::vector<double> micros;
        const auto start = Clock::now();
        for (int n = 0; Clock::now() - start < kWindow; ++n) {
            const int from = n % (kDevices - kTalks);
            auto& conn = *station.connections[std::size_t(from)];
            const std::string frame = WireCodec::encode(
                ClientMessage{PttStartPayload{numbered("b", from), std::nullopt, std::nullopt}},
                newUuidString());
            const auto t0 = Clock::now();
            const double us = microsToGrant(*station.engine, conn, frame);
            if (conn.grantedAt.load() != 0) micros.push_back(us);
            // Released again, off the clock, so that every request is a fresh grant.
            const std::string device = numbered("dev", from);
            ShowEngineTestAccess::onCore(*station.engine, [device](ShowEngine::Core& core) {
                for (const auto& s : core.coordinator.list())
                    if (s.fromDeviceId == device) core.handlePttStop(s.fromDeviceId, s.id);
            });
            std::this_thread::sleep_until(t0 + kPace);
        }
        done = true;
        if (scheduler.joinable()) scheduler.join();
        // Passes still queued finish before the station goes.
        ShowEngineTestAccess::onCore(*station.engine, [](ShowEngine::Core&) {});
        while (passes.load() < scheduled.load())
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);

        reportPercentiles(state, micros);
        state.counters["requests"] = double(micros.size());
        state.counters["passes"] = double(passes.load());
        state.counters["pass_ms"] = passes.load() ? double(passNs.load()) / 1e6 / double(passes.load()) : 0;
        station.media->stop();
    }
    static const char* const labels[] = {"no load", "4 talks held, 120 s recorded",
                                         "4 talks held, 120 s recorded, passes every 1.5 s"};
    state.SetLabel(labels[load]);
}
BENCHMARK(PttUnderTranscription)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
