// The station model's main-thread costs: a command's round trip through the engine's strand, the 2 s state
// pull with 256 devices joined and a 300-item setlist, and one meter tick. The model runs as the station
// runs it (real store, engine and listener on free ports) under a QCoreApplication.

#include "BenchModel.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/DeviceConnection.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/PanelMeters.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

std::string numbered(const char* prefix, int n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// A device's control connection that drops what the engine sends.
class SilentConnection final : public DeviceConnection {
public:
    explicit SilentConnection(int i)
        : address_(numbered("10.0.", i / 200) + "." + std::to_string(i % 200 + 1)) {}
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string) override {}
    void sendPrepared(const PreparedMessage&) override {}
    void close(CloseCode) override {}

private:
    const Uuid id_ = Uuid::random();
    const std::string address_;
};

// One role per device and a setlist of `items` songs.
ShowConfig benchShow(const std::string& id, int roles, int items) {
    ShowConfig show;
    show.id = id;
    show.name = "Bench";
    for (int i = 0; i < roles; ++i)
        show.roles.push_back(Role{numbered("r", i), numbered("Role ", i), "#123456", {}, {}});
    std::vector<SetlistItem> list;
    for (int i = 0; i < items; ++i)
        list.push_back(SetlistItem{numbered("s", i), numbered("Song ", i), 180.0 + i % 90,
                                   std::map<std::string, std::string>{{"key", "A minor"}}, std::nullopt,
                                   std::nullopt});
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}};
    show.setlist = std::move(list);
    show.setlistLive = SetlistLiveState{"s0", {}, {}, {}, 0};
    return show;
}

bool runUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// A booted model with 256 devices joined to a show of 256 roles and a 300-item setlist, pulled once.
struct Station {
    Station() {
        home = bench::freshHome("model");
        BootOptions options = bench::benchOptions(home);
        options.meterLoop = false;
        model = std::make_unique<AppModel>(options);
        bool finished = false;
        model->boot([&] { finished = true; });
        if (!runUntil([&] { return finished; }) || !model->serverRunning()) std::abort();
        engine = model->engine();

        std::promise<void> updated;
        engine->updateShow(benchShow(model->show()->id, 256, 300), [&](auto) { updated.set_value(); });
        updated.get_future().get();
        for (int i = 0; i < 256; ++i) {
            auto connection = std::make_shared<SilentConnection>(i);
            engine->attach(connection);
            engine->handle(connection->id(), WireCodec::encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}},
                                                               newUuidString()));
            JoinPayload join{
                model->pairingCode(), numbered("dev", i), numbered("Device ", i), numbered("r", i), {}, {}};
            engine->handle(connection->id(), WireCodec::encode(ClientMessage{join}, newUuidString()));
            connections.push_back(std::move(connection));
        }
        model->refreshShow();
        if (!runUntil([&] { return !model->pullInFlight(); })) std::abort();
        if (model->deviceRows().size() != 256) std::abort();
    }
    ~Station() {
        model.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::filesystem::path home;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<ShowEngine> engine;
    std::vector<std::shared_ptr<SilentConnection>> connections;
};

// Made by the first benchmark that needs it and stopped after the last.
std::unique_ptr<Station> shared;

Station& station() {
    if (!shared) shared = std::make_unique<Station>();
    return *shared;
}

void reportPercentiles(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// Main thread -> engine strand -> main thread, with 256 devices joined: one engine query answered back on
// the main thread.
void BM_CommandRoundTrip(benchmark::State& state) {
    Station& s = station();
    std::vector<double> micros;
    for (auto _ : state) {
        bool back = false;
        const auto t0 = Clock::now();
        callEngine<std::int64_t>(
            s.model.get(), [engine = s.engine](auto done) { engine->connectedDeviceCount(std::move(done)); },
            [&](std::int64_t) { back = true; }, [&](const std::string&) { back = true; });
        while (!back)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    reportPercentiles(state, std::move(micros));
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The 2 s pull with nothing changed: the main thread's own time for the answer (sorting the rows, comparing
// the show and the rows), and the property changes notified (none).
void BM_StatePullMainThread(benchmark::State& state) {
    Station& s = station();
    AppModel& model = *s.model;
    int notified = 0;
    std::vector<QMetaObject::Connection> counters;
    for (auto signal : {&AppModel::showChanged, &AppModel::setlistStateChanged, &AppModel::deviceRowsChanged})
        counters.push_back(QObject::connect(&model, signal, &model, [&] { ++notified; }));
    std::vector<double> mainMicros;
    for (auto _ : state) {
        model.pullTick();
        // Once the strand has passed the pull, its answer waits on the main thread: one turn handles it.
        std::promise<void> passed;
        s.engine->persistenceWarning([&](auto) { passed.set_value(); });
        passed.get_future().wait();
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        mainMicros.push_back(double(turn.nsecsElapsed()) / 1000.0);
        // The loop's own timer may have asked for one more meanwhile: let it end, untimed.
        while (model.pullInFlight())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    for (auto& connection : counters)
        QObject::disconnect(connection);
    reportPercentiles(state, std::move(mainMicros));
    state.counters["notified"] = notified;
}
BENCHMARK(BM_StatePullMainThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From boot() to "Ready" on an empty data directory (the first start: a new database and server key), with
// console outputs and transcription left out; the main thread turns its event loop meanwhile.
void BM_BootToReady(benchmark::State& state) {
    std::vector<double> millis;
    for (auto _ : state) {
        const std::filesystem::path home = bench::freshHome("model");
        const BootOptions options = bench::benchOptions(home);
        {
            const auto t0 = Clock::now();
            AppModel model(options);
            model.boot();
            if (!runUntil([&] { return model.bootFinished(); }) || !model.serverRunning()) std::abort();
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            state.PauseTiming();
        }
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        state.ResumeTiming();
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_BootToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One meter tick: the station's capture level and the console peaks into the panel meters.
void BM_MeterTick(benchmark::State& state) {
    Station& s = station();
    for (auto _ : state)
        s.model->meterTick();
}
BENCHMARK(BM_MeterTick)->Unit(benchmark::kMicrosecond);

// The meters' side of a tick with eight console buses and a view connected to both signals. Argument 0: the
// levels flicker below a step (nothing to redraw); 1: they move a step every tick (two redraws a tick).
void BM_MeterUpdateEightBuses(benchmark::State& state) {
    PanelMeters meters;
    int redraws = 0;
    QObject::connect(&meters, &PanelMeters::busPeaksChanged, &meters, [&] { ++redraws; });
    QObject::connect(&meters, &PanelMeters::captureLevelChanged, &meters, [&] { ++redraws; });
    PanelMeters::BusPeaks peaks;
    for (int bus = 0; bus < 8; ++bus)
        peaks[numbered("bus-", bus)] = 0.5f;
    std::int64_t tick = 0;
    for (auto _ : state) {
        const float wobble = (tick % 2 == 0) ? 0.001f : (state.range(0) == 0 ? 0.003f : 0.02f);
        for (auto& [bus, peak] : peaks)
            peak = 0.5f + wobble;
        meters.update(0.3f + wobble, peaks);
        ++tick;
    }
    state.counters["redraws_per_tick"] = double(redraws) / double(std::max<std::int64_t>(tick, 1));
}
BENCHMARK(BM_MeterUpdateEightBuses)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ov::shared.reset();
    return 0;
}
