// The server identity at start-up: the first start (key generation, three files written and flushed, the
// certificate signed) and every later start (tag, key and certificate read, the key probed). Both sit on the
// path to a listening server; the figures include the file system's flushes of the temporary directory.

#include "OVServerKit/Network/ServerIdentity.hpp"

#include "EngineBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace ov;

namespace {

using bench::TempDir;

void BM_IdentityFirstStart(benchmark::State& state) {
    TempDir root;
    const auto dir = root.path / "identity";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
        ServerIdentity identity(dir);
        benchmark::DoNotOptimize(identity.certificateDer().data());
    }
}
BENCHMARK(BM_IdentityFirstStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IdentityLaterStart(benchmark::State& state) {
    TempDir root;
    const auto dir = root.path / "identity";
    { ServerIdentity first(dir); }
    for (auto _ : state) {
        ServerIdentity identity(dir);
        benchmark::DoNotOptimize(identity.certificateDer().data());
    }
}
BENCHMARK(BM_IdentityLaterStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
