// Manager sign-in against talk: a "PTT_START" until its "PTT_GRANTED" leaves the engine, with no sign-in
// and with 50 wrong sign-ins kept in flight the whole time (each one answered, closed and replaced by a
// new one from another address), and what one password check costs. A real store in a temporary directory
// and a real media engine; connections only keep what the engine hands them.

#include "EngineBench.hpp"

#include <optional>
#include <thread>

namespace {

using namespace ov;
using namespace ov::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "a manager's password";

std::string encode(const ClientMessage& message) {
    return WireCodec::encode(message, newUuidString());
}

// Roles r0..r15, each with a direct button to the next role; one device per role.
ShowConfig talkShow() {
    ShowConfig show;
    show.id = "bench";
    show.name = "Bench";
    constexpr int kRoles = 16;
    for (int i = 0; i < kRoles; ++i)
        show.roles.push_back(Role{numbered("r", i), numbered("Role ", i), "#123456", {}, {}});
    for (int i = 0; i < kRoles; ++i)
        show.buttons.push_back(PttButton{numbered("b", i), numbered("r", i), "Talk", PttButtonKind::direct,
                                         numbered("r", (i + 1) % kRoles), 1, 0});
    return show;
}

struct Station : EngineStation<> {
    explicit Station(int devices) {
        store->saveManagerAccount(
            ShowStore::ManagerAccount{"m1", "Manager", "manager", "stage-manager", {"mute"}, {}, true},
            kPassword);
        EngineTiming timing;
        timing.heartbeatTimeoutMs = 3'600'000;
        start(talkShow(), timing);
        for (int i = 0; i < devices; ++i) {
            auto conn = std::make_shared<RecordingConnection>(numbered("10.0.0.", i + 1));
            joinDevice(*engine, conn, i);
            connections.push_back(conn);
        }
        wait();
    }
};

// Keeps `inFlight` wrong sign-ins going: each one that ends is replaced by a fresh connection from an
// address not used before, so none is ever refused as blocked before its password is checked.
class SignInFlood {
public:
    SignInFlood(ShowEngine& engine, int inFlight) : engine_(engine) {
        for (int i = 0; i < inFlight; ++i)
            launch();
    }
    ~SignInFlood() {
        stopping_ = true;
        while (pending_.load() > 0)
            std::this_thread::sleep_for(1ms);
    }
    std::int64_t completed() const { return completed_.load(); }

private:
    // Runs on the caller's thread at first and then on the engine's strand (from a frame's end).
    void launch() {
        const std::uint32_t n = next_++;
        auto conn = std::make_shared<RecordingConnection>(
            numbered(numbered("172.16.", (n >> 8) & 0xFF) + ".", n & 0xFF));
        pending_ += 1;
        engine_.attach(conn);
        engine_.handle(conn->id(), encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}}));
        engine_.handle(conn->id(), encode(ClientMessage{ManagerLoginPayload{"manager", "wrong"}}),
                       [this, conn] {
                           completed_ += 1;
                           if (!stopping_) launch();
                           pending_ -= 1;
                       });
    }

    ShowEngine& engine_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> pending_{0};
    std::atomic<std::int64_t> completed_{0};
    std::atomic<std::uint32_t> next_{1};
};

// "PTT_START" handed to the engine until "PTT_GRANTED" is handed to the connection, with range(0) wrong
// sign-ins in flight; each talk is released again (not timed).
void BM_PttGrantDuringSignIns(benchmark::State& state) {
    Station station(16);
    const int flooding = int(state.range(0));
    std::optional<SignInFlood> flood;
    if (flooding > 0) {
        flood.emplace(*station.engine, flooding);
        std::this_thread::sleep_for(200ms); // the pool is saturated before the first request
    }
    std::vector<double> micros;
    int n = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        const int from = n++ % 16;
        auto& conn = *station.connections[std::size_t(from)];
        const std::string start =
            encode(ClientMessage{PttStartPayload{numbered("b", from), std::nullopt, std::nullopt}});
        const double us = microsToGrant(*station.engine, conn, start);
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);

        state.PauseTiming();
        releaseTalks(*station.engine);
        // A steady pace, as talk comes: the sign-ins run on meanwhile.
        std::this_thread::sleep_for(2ms);
        state.ResumeTiming();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (flood) state.counters["sign_ins_per_s"] = double(flood->completed()) / seconds;
    flood.reset();
    reportPercentiles(state, micros);
}
BENCHMARK(BM_PttGrantDuringSignIns)
    ->Arg(0)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);

// One password check in the store: an existing user with the right or a wrong password, and a user name
// that does not exist (which must cost the same).
void BM_VerifyManagerAccount(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    store.saveManagerAccount(ShowStore::ManagerAccount{"m1", "Manager", "manager", "viewer", {}, {}, true},
                             kPassword);
    const int which = int(state.range(0));
    const std::string user = which == 2 ? "nobody" : "manager";
    const std::string password = which == 0 ? kPassword : "wrong";
    for (auto _ : state)
        benchmark::DoNotOptimize(store.verifyManagerAccount(user, password));
    state.SetLabel(which == 0 ? "right password" : which == 1 ? "wrong password" : "unknown user");
}
BENCHMARK(BM_VerifyManagerAccount)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(40);

// One whole sign-in through the engine: the frame handed over until its handling ended ("MANAGER_STATE"
// sent), the check off the strand included.
void BM_SignIn(benchmark::State& state) {
    Station station(0);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        auto conn = std::make_shared<RecordingConnection>(numbered("192.168.7.", n++ % 250 + 1));
        station.engine->attach(conn);
        station.engine->handle(conn->id(), encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}}));
        const std::string login = encode(ClientMessage{ManagerLoginPayload{"manager", kPassword}});
        std::promise<void> handled;
        const auto t0 = Clock::now();
        station.engine->handle(conn->id(), login, [&] { handled.set_value(); });
        handled.get_future().get();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        state.PauseTiming();
        station.engine->connectionClosed(conn->id());
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_SignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
