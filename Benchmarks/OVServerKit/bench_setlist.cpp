// Setlist control with a 300-item show and 256 joined devices: what one action costs the engine's strand
// (the show written to the store, "SETLIST_SYNC" encoded once and sent to everyone), its two big parts on
// their own, and how late the auto-go step reaches the strand at the end of an alert's countdown. A real
// store in a temporary directory and a real media engine; connections keep what the engine hands them.

#include "EngineBench.hpp"

#include <functional>
#include <map>
#include <optional>

namespace {

using namespace ov;
using namespace ov::bench;
using Clock = std::chrono::steady_clock;
using Core = ShowEngine::Core;

// Keeps what the engine hands it, as the control server's connection does: the shared prepared message,
// whose frame the connection builds on its own executor (`framesOnStrand` false), or the finished frame
// built on the engine's strand (the default of DeviceConnection). Only the last few are kept: 256 queues of
// 36 KB frames would otherwise measure page faults rather than the engine.
class QueueConnection : public DeviceConnection {
public:
    explicit QueueConnection(std::string address) : address_(std::move(address)) {}
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string frame) override {
        std::lock_guard guard(lock_);
        lastBytes = frame.size();
        if (frames_.size() >= 4) frames_.clear();
        frames_.push_back(std::move(frame));
    }
    void sendPrepared(const PreparedMessage& message) override {
        if (framesOnStrand) return DeviceConnection::sendPrepared(message);
        std::lock_guard guard(lock_);
        if (prepared_.size() >= 4) prepared_.clear();
        prepared_.push_back(message);
    }
    void close(CloseCode) override {}
    // The size of the last frame sent, or made from the last prepared message.
    std::size_t preparedBytes() {
        std::lock_guard guard(lock_);
        return framesOnStrand || prepared_.empty() ? lastBytes : prepared_.back().withFreshId().size();
    }
    std::size_t lastBytes = 0;
    bool framesOnStrand = false;

private:
    const Uuid id_ = Uuid::random();
    const std::string address_;
    std::mutex lock_;
    std::vector<std::string> frames_;
    std::vector<PreparedMessage> prepared_;
};

// One role per device, a setlist of `items` songs with a divider every 20 rows and two custom columns.
ShowConfig setlistShow(int roles, int items) {
    ShowConfig show;
    show.id = "bench-setlist";
    show.name = "Bench";
    for (int i = 0; i < roles; ++i)
        show.roles.push_back(Role{numbered("r", i), numbered("Role ", i), "#123456", {}, {}});
    std::vector<SetlistItem> list;
    for (int i = 0; i < items; ++i) {
        const bool divider = i % 20 == 19;
        list.push_back(SetlistItem{numbered("s", i), numbered(divider ? "Part " : "Song ", i),
                                   divider ? std::optional<double>() : std::optional<double>(180.0 + i % 90),
                                   std::map<std::string, std::string>{
                                       {"key", "A minor"}, {"notes", "full lights, then dim to blue"}},
                                   divider ? std::optional<bool>(true) : std::nullopt, std::nullopt});
    }
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}, {"notes", "Notes"}};
    show.setlist = std::move(list);
    show.setlistLive = SetlistLiveState{"s0", {}, {}, {}, 0};
    return show;
}

struct Station : EngineStation<QueueConnection> {
    Station(ShowConfig show, int devices) {
        start(std::move(show), EngineTiming{});
        for (int i = 0; i < devices; ++i) {
            auto conn = std::make_shared<QueueConnection>(deviceAddress(i));
            joinDevice(*engine, conn, i);
            connections.push_back(conn);
        }
        ShowEngineTestAccess::onCore(*engine, [](Core& core) { core.flushLog(); });
    }
};

// 0: one whole action from the panel (advance, reset at the end of the list): live state, saveShow,
// "SETLIST_SYNC" to 256 devices, the log entry queued. 1: saveShow alone. 2: the broadcast alone.
// 3: the broadcast with every device's frame built on the strand.
void BM_SetlistAction(benchmark::State& state) {
    Station station(setlistShow(256, 300), 256);
    const int part = int(state.range(0));
    for (auto& c : station.connections)
        c->framesOnStrand = part == 3;
    std::vector<double> micros;
    ShowEngineTestAccess::onCore(*station.engine, [&](Core& core) {
        for (auto _ : state) {
            const bool atEnd = core.show.setlistLive && !core.show.setlistLive->currentItemId;
            const auto t0 = Clock::now();
            if (part == 0)
                core.setlistAction(atEnd ? SetlistAction::reset : SetlistAction::advance, std::nullopt,
                                   std::nullopt, std::nullopt);
            else if (part == 1)
                core.persistShow();
            else
                core.broadcastSetlist();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        core.flushLog();
    });
    reportPercentiles(state, micros);
    state.counters["frame_bytes"] = double(station.connections.front()->preparedBytes());
    const char* labels[] = {"whole action", "saveShow of the 300-item show", "SETLIST_SYNC to 256 devices",
                            "SETLIST_SYNC to 256 devices, frames built on the strand"};
    state.SetLabel(labels[part]);
}
BENCHMARK(BM_SetlistAction)->DenseRange(0, 3)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The engine's own timers and strand, with every countdown shortened to a fifth: an alert of 1 s ends
// after 0.2 s. Notes when each countdown was asked for and when its step reached the strand.
class ShortenedTimers : public Core::TaskPort {
public:
    explicit ShortenedTimers(Core::TaskPort& real) : real_(real) {}
    void offload(Pool pool, std::function<void()> work) override { real_.offload(pool, std::move(work)); }
    void reenter(std::function<void(Core&)> step) override { real_.reenter(std::move(step)); }
    std::function<void()> after(std::chrono::nanoseconds delay, std::function<void(Core&)> step) override {
        const auto due = Clock::now() + delay / 5;
        return real_.after(delay / 5, [this, due, step = std::move(step)](Core& core) {
            const auto entered = Clock::now();
            step(core);
            const auto finished = Clock::now();
            lateUs.push_back(std::chrono::duration<double, std::micro>(entered - due).count());
            doneUs.push_back(std::chrono::duration<double, std::micro>(finished - due).count());
            if (fired) fired->set_value();
        });
    }

    // Touched on the strand only, and read once the last countdown has been waited for.
    std::vector<double> lateUs;
    std::vector<double> doneUs;
    std::promise<void>* fired = nullptr;

private:
    Core::TaskPort& real_;
};

// Lateness of the auto-go step behind the countdown's end (0.2 s alerts), and of the end of the auto-go
// itself. The media engine and the sweep stay off (the devices send no heartbeats). Arg: joined devices.
void BM_CountdownLateness(benchmark::State& state) {
    Station station(setlistShow(256, 300), int(state.range(0)));
    std::unique_ptr<ShortenedTimers> timers;
    Core::TaskPort* real = nullptr;
    ShowEngineTestAccess::onCore(*station.engine, [&](Core& core) {
        real = core.tasks;
        timers = std::make_unique<ShortenedTimers>(*core.tasks);
        core.tasks = timers.get();
    });
    int n = 0;
    for (auto _ : state) {
        std::promise<void> fired;
        auto future = fired.get_future();
        const std::string target = numbered("s", 10 + n++ % 200);
        ShowEngineTestAccess::onCore(*station.engine, [&](Core& core) {
            timers->fired = &fired;
            core.setlistAction(SetlistAction::alert, target, 1, std::nullopt);
        });
        future.get();
        state.SetIterationTime(0.2);
    }
    std::vector<double> late, done;
    ShowEngineTestAccess::onCore(*station.engine, [&](Core& core) {
        core.tasks = real;
        late = timers->lateUs;
        done = timers->doneUs;
    });
    reportPercentiles(state, late, "step_late_");
    reportPercentiles(state, done, "autogo_done_");
    state.SetLabel(std::to_string(station.connections.size()) + " devices");
}
BENCHMARK(BM_CountdownLateness)
    ->Arg(8)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
