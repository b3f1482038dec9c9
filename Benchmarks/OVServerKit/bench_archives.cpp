// System archives of a store whose event log holds 10,000 or 100,000 rows:
// - Export: the whole export, from the call to the sealed file, and the part of it that holds the engine's
//   strand (the dump), seen as the wait of an operator query queued right behind the export.
// - Restore: the file unpacked, decoded, written over the tables and the engine reloaded.
// Both report the peak resident memory the operation added (VmHWM, reset before each run through
// /proc/self/clear_refs) and the size of the file.
#include "EngineBench.hpp"

#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <fstream>

namespace {

using namespace ov;
using namespace ov::bench;
using Clock = std::chrono::steady_clock;

// PTT_START entries as the engine writes them.
void fillLog(ShowStore& store, std::int64_t rows) {
    store.database().transaction([&](Database::Transaction& tx) {
        auto insert = tx.prepare("INSERT INTO event_logs (type, at, payload_json) VALUES (?, ?, ?)");
        for (std::int64_t i = 0; i < rows; ++i)
            insert.run(
                {"PTT_START", "2024-05-01T18:30:00Z",
                 numbered(R"({"from":"Front of house","session":"3F2504E0-4F89-11D3-9A0C-)", 100000 + i) +
                     R"(","to":"monitors stage"})"});
    });
}

// Resident-set figures of this process in KiB, from /proc/self/status.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Sets the peak (VmHWM) back to the current resident size; false when the kernel does not allow it.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void reportPeak(benchmark::State& state, const std::vector<long>& peaksKiB, bool resettable) {
    if (!resettable || peaksKiB.empty()) return;
    state.counters["peak_added_MiB"] = double(*std::max_element(peaksKiB.begin(), peaksKiB.end())) / 1024.0;
}

ShowEngine::ArchiveExport exportOnce(ShowEngine& engine, double* strandMs, double* totalMs) {
    std::promise<ShowEngine::ArchiveExport> done;
    std::promise<Clock::time_point> queried;
    const auto t0 = Clock::now();
    engine.exportSystemArchive("bench", [&](ShowEngine::ArchiveExport result) {
        const auto t = Clock::now();
        if (totalMs) *totalMs = millis(t - t0);
        done.set_value(std::move(result));
    });
    engine.configEpoch([&](std::int64_t) { queried.set_value(Clock::now()); });
    const auto t1 = queried.get_future().get();
    if (strandMs) *strandMs = millis(t1 - t0);
    return done.get_future().get();
}

void BM_SystemExport(benchmark::State& state) {
    EngineStation<> station;
    station.start(ShowDefaults::demoShow(), EngineTiming{});
    fillLog(*station.store, state.range(0));
    station.wait();
    std::vector<double> strand, total;
    std::vector<long> peaks;
    bool resettable = true;
    std::size_t fileBytes = 0;
    for (auto _ : state) {
        resettable = resetPeak() && resettable;
        const long before = statusKiB("VmRSS");
        double strandMs = 0, totalMs = 0;
        auto result = exportOnce(*station.engine, &strandMs, &totalMs);
        peaks.push_back(statusKiB("VmHWM") - before);
        if (!std::holds_alternative<Bytes>(result)) {
            state.SkipWithError(std::get<ShowEngine::ArchiveError>(result).message.c_str());
            return;
        }
        fileBytes = std::get<Bytes>(result).size();
        strand.push_back(strandMs);
        total.push_back(totalMs);
        state.SetIterationTime(totalMs / 1000.0);
    }
    std::sort(strand.begin(), strand.end());
    std::sort(total.begin(), total.end());
    state.counters["strand_ms_p50"] = strand[strand.size() / 2];
    state.counters["strand_ms_max"] = strand.back();
    state.counters["total_ms_p50"] = total[total.size() / 2];
    state.counters["file_KiB"] = double(fileBytes) / 1024.0;
    reportPeak(state, peaks, resettable);
}

void BM_SystemRestore(benchmark::State& state) {
    EngineStation<> station;
    station.start(ShowDefaults::demoShow(), EngineTiming{});
    fillLog(*station.store, state.range(0));
    station.wait();
    auto exported = exportOnce(*station.engine, nullptr, nullptr);
    if (!std::holds_alternative<Bytes>(exported)) {
        state.SkipWithError("export failed");
        return;
    }
    const Bytes file = std::get<Bytes>(exported);
    std::vector<long> peaks;
    bool resettable = true;
    for (auto _ : state) {
        resettable = resetPeak() && resettable;
        const long before = statusKiB("VmRSS");
        std::promise<std::optional<std::string>> done;
        const auto t0 = Clock::now();
        station.engine->restoreSystemArchive(
            file, [&](std::optional<std::string> outcome) { done.set_value(std::move(outcome)); });
        auto outcome = done.get_future().get();
        const auto t1 = Clock::now();
        peaks.push_back(statusKiB("VmHWM") - before);
        if (outcome) {
            state.SkipWithError(outcome->c_str());
            return;
        }
        state.SetIterationTime(millis(t1 - t0) / 1000.0);
    }
    state.counters["file_KiB"] = double(file.size()) / 1024.0;
    reportPeak(state, peaks, resettable);
}

BENCHMARK(BM_SystemExport)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SystemRestore)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
