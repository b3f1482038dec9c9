// Running another stored show while 256 devices are joined: the new configuration built and sent to each
// device, every device closed and marked gone, the presence sent, the active show stored, and (with the
// argument) 16 signed-in managers told the new show. Timed on the engine's strand, one activation at a
// time, alternating two stored shows of 256 roles; the devices join again (untimed) before each one.
// A real store in a temporary directory; the media engine is not started.

#include "EngineBench.hpp"

#include <optional>
#include <string>

namespace {

using namespace ov;
using namespace ov::bench;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 256;
constexpr int kActivations = 50;

// Keeps the last frames as the control server's write queue would, and counts what it was handed.
class SinkConnection : public DeviceConnection {
public:
    explicit SinkConnection(std::string address) : address_(std::move(address)) {}
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string frame) override {
        bytes += std::int64_t(frame.size());
        if (queue_.size() > 64) queue_.clear();
        queue_.push_back(std::move(frame));
    }
    void close(CloseCode) override { closed = true; }
    std::int64_t bytes = 0; // strand only
    bool closed = false;

private:
    const Uuid id_ = Uuid::random();
    const std::string address_;
    std::vector<std::string> queue_;
};

// Roles r0..r255, each with a direct button to the next role, groups of 8, two cues and a short setlist.
ShowConfig libraryShow(const std::string& id, const std::string& name) {
    ShowConfig show;
    show.id = id;
    show.name = name;
    for (int i = 0; i < kDevices; ++i)
        show.roles.push_back(Role{numbered("r", i), numbered("Role ", i), "#123456", {}, {}});
    for (int g = 0; g < kDevices / 8; ++g) {
        Group group{numbered("g", g), numbered("Group ", g), {}};
        for (int i = 0; i < 8; ++i)
            group.memberRoleIds.push_back(numbered("r", g * 8 + i));
        show.groups.push_back(group);
    }
    for (int b = 0; b < kDevices; ++b)
        show.buttons.push_back(PttButton{numbered("b", b), numbered("r", b), numbered("Talk ", b),
                                         PttButtonKind::direct, numbered("r", (b + 1) % kDevices), 1, 0});
    show.cues = std::vector<StageCue>{StageCue{"c1", "Lights", std::nullopt, "__all__", "#7C53FF", false, 0},
                                      StageCue{"c2", "Encore", std::nullopt, "r0", "#F97316", true, 1}};
    show.setlistFields = std::vector<SetlistField>{{"notes", "Notes"}};
    std::vector<SetlistItem> items;
    for (int s = 0; s < 20; ++s)
        items.push_back(SetlistItem{numbered("s", s), numbered("Song ", s), 200, {}, {}, {}});
    show.setlist = std::move(items);
    show.setlistLive = SetlistLiveState{"s0", std::nullopt, {}, {}, 0};
    return show;
}

void ActivateShow(benchmark::State& state) {
    const int managers = int(state.range(0));
    EngineStation<SinkConnection> station;
    station.store->saveShow(libraryShow("show-b", "Show B"));
    for (int m = 0; m < managers; ++m)
        station.store->saveManagerAccount(ShowStore::ManagerAccount{numbered("m", m),
                                                                    numbered("Manager ", m),
                                                                    numbered("user", m),
                                                                    "stage-manager",
                                                                    {"mute"},
                                                                    {},
                                                                    true},
                                          "bench password");
    EngineTiming timing;
    timing.heartbeatTimeoutMs = 3'600'000;
    station.start(libraryShow("show-a", "Show A"), timing);

    std::vector<std::shared_ptr<SinkConnection>> managerConnections;
    for (int m = 0; m < managers; ++m) {
        auto conn = std::make_shared<SinkConnection>(numbered("10.9.0.", m + 1));
        station.engine->attach(conn);
        managerConnections.push_back(conn);
    }
    // Signed in directly: the sign-in is not what is measured here.
    ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
        for (int m = 0; m < managers; ++m) {
            const Uuid id = managerConnections[std::size_t(m)]->id();
            core.connections.at(id).phase = ShowEngine::Phase::manager();
            core.managers[id] = ShowEngine::ManagerConn{numbered("m", m), {"mute"}, {}, core.clock()};
        }
    });

    std::vector<double> strandUs;
    double bytesSent = 0;
    int run = 0;
    for (auto _ : state) {
        // Every device joins again, as it does after the close of the previous activation.
        station.connections.clear();
        for (int i = 0; i < kDevices; ++i) {
            auto conn = std::make_shared<SinkConnection>(deviceAddress(i, 1));
            joinDevice(*station.engine, conn, i);
            station.connections.push_back(conn);
        }
        station.wait();

        const std::string next = run++ % 2 == 0 ? "show-b" : "show-a";
        bool joined = true;
        bool ran = false;
        double micros = 0;
        ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
            joined = core.connectedDeviceCount() == kDevices;
            std::int64_t bytesBefore = 0;
            for (const auto& c : station.connections)
                bytesBefore += c->bytes;
            for (const auto& c : managerConnections)
                bytesBefore += c->bytes;
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(core.activateShow(next));
            micros = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            ran = core.show.id == next && core.connectedDeviceCount() == 0 &&
                  std::int64_t(core.managers.size()) == managers;
            std::int64_t bytesAfter = 0;
            for (const auto& c : station.connections) {
                bytesAfter += c->bytes;
                ran = ran && c->closed;
            }
            for (const auto& c : managerConnections)
                bytesAfter += c->bytes;
            bytesSent += double(bytesAfter - bytesBefore);
        });
        if (!joined || !ran) {
            state.SkipWithError("devices did not join, or the show did not change");
            break;
        }
        strandUs.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    reportPercentiles(state, strandUs, "strand_");
    if (!strandUs.empty())
        state.counters["kB_sent_per_activation"] = bytesSent / 1000.0 / double(strandUs.size());
    state.SetLabel(numbered("256 devices, managers: ", managers));
}
BENCHMARK(ActivateShow)
    ->Arg(0)
    ->Arg(16)
    ->Iterations(kActivations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
