// The show engine's hot paths with 256 joined devices: a talk request until its grant leaves the strand,
// the fan-out of "SPEAKER_ACTIVE" and "USER_STATE" to everyone, "CONFIG_SYNC" of a large show for one
// device, one periodic sweep over full tables, and an event-log entry as the strand pays for it. A real store
// in a temporary directory and a real media engine; connections only keep what the engine hands them, as the
// control server's queue would.

#include "EngineBench.hpp"

#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <map>
#include <optional>

namespace {

using namespace ov;
using namespace ov::bench;
using Clock = std::chrono::steady_clock;

// roles r0..r(n-1), each with a direct button to the next role, plus groups of 8, buttons and a setlist.
ShowConfig bigShow(int roles, int buttons, int setlistItems) {
    ShowConfig show;
    show.id = "bench";
    show.name = "Bench";
    for (int i = 0; i < roles; ++i)
        show.roles.push_back(Role{"r" + std::to_string(i), "Role " + std::to_string(i), "#123456", {}, {}});
    for (int g = 0; g < roles / 8; ++g) {
        Group group{"g" + std::to_string(g), "Group " + std::to_string(g), {}};
        for (int i = 0; i < 8; ++i)
            group.memberRoleIds.push_back("r" + std::to_string(g * 8 + i));
        show.groups.push_back(group);
    }
    for (int b = 0; b < buttons; ++b) {
        const int from = b % roles;
        show.buttons.push_back(PttButton{"b" + std::to_string(b), "r" + std::to_string(from),
                                         "Talk " + std::to_string(b), PttButtonKind::direct,
                                         "r" + std::to_string((from + 1 + b / roles) % roles), 1, b / roles});
    }
    std::vector<SetlistItem> items;
    for (int i = 0; i < setlistItems; ++i)
        items.push_back(SetlistItem{"s" + std::to_string(i),
                                    "Song " + std::to_string(i),
                                    200.0 + i,
                                    std::map<std::string, std::string>{{"notes", "full lights, then dim"}},
                                    {},
                                    {}});
    show.setlistFields = std::vector<SetlistField>{{"notes", "Notes"}};
    show.setlist = items;
    show.setlistLive = SetlistLiveState{"s0", {}, {}, {}, 0};
    return show;
}

struct Station : EngineStation<> {
    explicit Station(ShowConfig show, int devices, EngineTiming timing = {}) {
        start(std::move(show), timing);
        for (int i = 0; i < devices; ++i) {
            auto conn = std::make_shared<RecordingConnection>(deviceAddress(i));
            joinDevice(*engine, conn, i);
            connections.push_back(conn);
        }
        wait();
    }
};

// "PTT_START" handed to the engine until "PTT_GRANTED" is handed to the connection; each talk is released
// again (not timed) so that every request is a fresh grant with a log entry and a store row.
void BM_PttStartToGranted(benchmark::State& state) {
    Station station(bigShow(256, 256, 0), 256);
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        const int from = n++ % 256;
        auto& conn = *station.connections[std::size_t(from)];
        const std::string start = WireCodec::encode(
            ClientMessage{PttStartPayload{"b" + std::to_string(from), std::nullopt, std::nullopt}}, "p");
        const double us = microsToGrant(*station.engine, conn, start);
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);

        state.PauseTiming();
        releaseTalks(*station.engine);
        state.ResumeTiming();
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_PttStartToGranted)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// One broadcast on the strand: a single encoding and one envelope per joined device.
void BM_FanOut(benchmark::State& state) {
    Station station(bigShow(256, 256, 0), 256);
    const bool presence = state.range(0) == 1;
    const bool deferred = state.range(1) == 1;
    for (auto& c : station.connections)
        c->deferred = deferred;
    std::vector<double> micros;
    ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
        for (auto _ : state) {
            const auto t0 = Clock::now();
            if (presence)
                core.sendPresence();
            else
                core.broadcast(ServerMessage{SpeakerActivePayload{
                    "6F1C3E9A-1C2B-4D5E-8F90-A1B2C3D4E5F6", "r1", {"r2", "r3", "r4"}, true}});
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    });
    reportPercentiles(state, micros);
    state.SetLabel(std::string(presence ? "USER_STATE, 256 roles" : "SPEAKER_ACTIVE") +
                   (deferred ? ", frames built by the connection" : ", frames built on the strand"));
}
BENCHMARK(BM_FanOut)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// "CONFIG_SYNC" of a large show for one device: built and encoded.
void BM_ConfigSync(benchmark::State& state) {
    Station station(bigShow(64, 256, 300), 64);
    std::size_t bytes = 0;
    ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
        const Role role = core.show.roles[5];
        for (auto _ : state) {
            auto config = core.buildConfig("dev5", role, ConfigSyncReason::join);
            const std::string frame = WireCodec::encode(ServerMessage{std::move(config)}, newUuidString());
            bytes = frame.size();
            benchmark::DoNotOptimize(frame.data());
        }
    });
    state.counters["frame_bytes"] = double(bytes);
}
BENCHMARK(BM_ConfigSync)->Unit(benchmark::kMicrosecond);

// A joined device coming back on a fresh connection, as after a Wi-Fi outage: from its "JOIN" handed to
// the engine until the strand has passed it (grant, configuration, presence, the older connection closed).
// Every device of the station rejoins this way after a drop; the strand takes them one at a time.
void BM_Rejoin(benchmark::State& state) {
    const int devices = int(state.range(0));
    Station station(bigShow(devices, devices, 0), devices);
    for (auto& c : station.connections)
        c->deferred = true;
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int i = n++ % devices;
        auto conn = std::make_shared<RecordingConnection>(deviceAddress(i));
        conn->deferred = true;
        station.engine->attach(conn);
        station.engine->handle(
            conn->id(), WireCodec::encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}}, newUuidString()));
        const JoinPayload join{"123456", numbered("dev", i), numbered("Device ", i), numbered("r", i), {},
                               {}};
        std::string frame = WireCodec::encode(ClientMessage{join}, newUuidString());
        station.wait();
        state.ResumeTiming();

        std::promise<void> handled;
        const auto t0 = Clock::now();
        station.engine->handle(conn->id(), std::move(frame), [&] { handled.set_value(); });
        handled.get_future().get();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        station.connections[std::size_t(i)] = std::move(conn);
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_Rejoin)->Arg(256)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// One sweep with nothing to expire (the steady state, once a second): 256 joined devices and their
// connections, 1000 open alerts, and one talk running.
void BM_Sweep(benchmark::State& state) {
    EngineTiming timing;
    timing.heartbeatTimeoutMs = 3'600'000; // nobody times out however long the run takes
    Station station(bigShow(256, 256, 0), 256, timing);
    std::vector<double> micros;
    ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
        for (int i = 0; i < 1000; ++i) {
            ShowEngine::Alert alert;
            alert.id = newUuidString();
            alert.fromRoleId = "r" + std::to_string(i % 256);
            alert.targetRoleIds = {"r" + std::to_string((i + 1) % 256)};
            alert.label = "Alert";
            core.addAlert(std::move(alert));
        }
        core.handlePttStart(*station.connections[0], "dev0",
                            PttStartPayload{"b0", std::nullopt, std::nullopt}, core.moment());
        for (auto _ : state) {
            const auto t0 = Clock::now();
            core.sweep();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        state.counters["devices"] = double(core.devices.size());
        state.counters["connections"] = double(core.connections.size());
        state.counters["alerts"] = double(core.alerts.size());
        state.counters["talks"] = double(core.coordinator.list().size());
    });
    reportPercentiles(state, micros);
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kMicrosecond);

// What one event-log entry costs the strand: queued for the writer's thread (0), or committed in place
// as the engine once did (1).
void BM_LogEntry(benchmark::State& state) {
    Station station(bigShow(8, 8, 0), 0);
    const bool direct = state.range(0) == 1;
    ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
        const std::map<std::string, std::string> payload{{"role", "r1"}, {"targets", "r2 r3"}};
        for (auto _ : state) {
            if (direct)
                core.store->log("PTT_START", payload, iso8601::now());
            else
                core.log("PTT_START", payload);
        }
        core.flushLog();
    });
    state.SetLabel(direct ? "committed on the strand" : "queued for the writer");
}
BENCHMARK(BM_LogEntry)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
