// The history at scale: retention prunes (a store grown long before retention, and the hourly prune of a
// store at its limit) with the wait they cause a concurrent writer, a log write and the history reads with a
// million rows present, and the CSV export of the newest 20000 entries through the show engine.

#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ov;

namespace {

struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

constexpr std::int64_t kMillion = 1000000;
constexpr std::int64_t kKeep = ShowEngine::Core::historyRetention;

// `rows` event-log entries and talk sessions shaped like the station's own: UUID-like session ids (spread
// over their index as real ones are), a three-key payload, a start time per row.
void fill(ShowStore& store, std::int64_t rows) {
    const std::string numbers = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                std::to_string(rows) + ") ";
    store.database().exec(numbers + "INSERT INTO event_logs(type, at, payload_json) SELECT 'PTT_START', "
                                    "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + x, 'unixepoch'), "
                                    "'{\"deviceId\":\"' || hex(randomblob(16)) || "
                                    "'\",\"role\":\"role-' || (x % 64) || '\",\"targets\":\"foh monitors\"}' "
                                    "FROM n");
    store.database().exec(numbers + "INSERT INTO ptt_sessions(session_id, from_role_id, from_device_id, "
                                    "target_roles_json, started_at, ended_at, end_reason) SELECT "
                                    "hex(randomblob(16)), 'role-' || (x % 64), hex(randomblob(16)), "
                                    "'[\"foh\",\"monitors\"]', "
                                    "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + x, 'unixepoch'), "
                                    "strftime('%Y-%m-%dT%H:%M:%SZ', 1700000005 + x, 'unixepoch'), 'released' "
                                    "FROM n");
}

void reportPercentiles(benchmark::State& state, std::vector<double> micros, const std::string& prefix) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))];
    };
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "max_us"] = micros.back();
}

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Both prunes of a store holding `range(0)` rows in each table (newest kKeep kept), while another thread
// writes one event-log entry every millisecond as the station's own writer would: writer_* is how long
// one of those writes waited, that is how long the prune held the database up at a time.
void BM_PruneHistory(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    std::vector<double> waits;
    std::int64_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.clearLogs();
        fill(store, state.range(0));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done.load()) {
                const auto start = std::chrono::steady_clock::now();
                store.log("PTT_STOP", {{"role", "foh"}}, "2024-05-01T10:00:00Z");
                waits.push_back(microsSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        deleted = store.pruneLogs(kKeep) + store.prunePttSessions(kKeep);
        state.PauseTiming();
        done = true;
        writer.join();
        state.ResumeTiming();
    }
    state.counters["rows_deleted"] = double(deleted);
    reportPercentiles(state, waits, "writer_");
}
// The hourly prune of a store at its limit, and the one-off prune of a store that grew for years.
BENCHMARK(BM_PruneHistory)->Arg(kKeep + 5000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PruneHistory)->Arg(kMillion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One committed entry (ShowStore::log) with `range(0)` rows already in the log.
void BM_StoreLogWithRows(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    fill(store, state.range(0));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.log("PTT_START", {{"role", "foh"}, {"targets", "monitors stage"}}, "2024-05-01T10:00:00Z");
        micros.push_back(microsSince(start));
    }
    reportPercentiles(state, micros, "");
}
BENCHMARK(BM_StoreLogWithRows)->Arg(0)->Arg(kMillion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecentLogsAtMillion(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    fill(store, kMillion);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.recentLogs(state.range(0)));
}
BENCHMARK(BM_RecentLogsAtMillion)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// The engine over a store with a million entries: what one log() costs the strand (it only queues for the
// log writer), and the CSV export, which runs on the strand from start to end.
struct Engine {
    Engine() : store(std::make_shared<ShowStore>(dir.path)) {
        fill(*store, kMillion);
        engine =
            std::make_unique<ShowEngine>(ShowDefaults::demoShow(), "123456", EngineTiming{}, media, store);
    }
    ~Engine() {
        std::promise<void> stopped;
        engine->shutdown([&] { stopped.set_value(); });
        stopped.get_future().wait();
    }
    TempDir dir;
    std::shared_ptr<ShowStore> store;
    std::shared_ptr<MediaEngine> media = std::make_shared<MediaEngine>(false);
    std::unique_ptr<ShowEngine> engine;
};

void BM_EngineLogAtMillion(benchmark::State& state) {
    Engine e;
    std::vector<double> micros;
    micros.reserve(100000);
    for (auto _ : state) {
        ShowEngineTestAccess::onCore(*e.engine, [&](ShowEngine::Core& core) {
            for (int i = 0; i < 100; ++i) {
                const auto start = std::chrono::steady_clock::now();
                core.log("PTT_START", {{"role", "foh"}, {"targets", "monitors stage"}});
                micros.push_back(microsSince(start));
            }
            // The writer keeps up as it would between two steps of the engine.
            core.flushLog();
        });
    }
    state.SetItemsProcessed(state.iterations() * 100);
    reportPercentiles(state, micros, "");
}
BENCHMARK(BM_EngineLogAtMillion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExportCsvAtMillion(benchmark::State& state) {
    Engine e;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::promise<std::string> csv;
        e.engine->exportLogsCSV([&](std::string text) { csv.set_value(std::move(text)); });
        bytes = csv.get_future().get().size();
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_ExportCsvAtMillion)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
