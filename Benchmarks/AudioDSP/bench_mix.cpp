// The mix of one 480-sample frame: one accumulate per talker, then finalize.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kFrame = 480;

void BM_MixFrame(benchmark::State& state) {
    const auto talkers = static_cast<size_t>(state.range(0));
    std::vector<std::vector<int16_t>> frames(talkers, std::vector<int16_t>(kFrame));
    for (size_t t = 0; t < talkers; ++t)
        for (size_t k = 0; k < kFrame; ++k)
            frames[t][k] = static_cast<int16_t>((t * 7919 + k * 104729) % 65536 - 32768);
    std::vector<int32_t> acc(kFrame, 0);
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        for (const auto& f : frames)
            ac_mix_accumulate(acc.data(), f.data(), kFrame);
        ac_mix_finalize(acc.data(), out.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations()); // frames
}
BENCHMARK(BM_MixFrame)->Arg(1)->Arg(4)->Arg(16);

void BM_MixAccumulate(benchmark::State& state) {
    std::vector<int16_t> frame(kFrame, 1234);
    std::vector<int32_t> acc(kFrame, 0);
    for (auto _ : state) {
        ac_mix_accumulate(acc.data(), frame.data(), kFrame);
        benchmark::DoNotOptimize(acc.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MixAccumulate);

void BM_MixFinalize(benchmark::State& state) {
    std::vector<int32_t> acc(kFrame, 0);
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        ac_mix_finalize(acc.data(), out.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MixFinalize);

// The plain clamp loop as the compiler makes it, for comparison with the packing finalize above.
void finalizePlain(int32_t* acc, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int32_t v = acc[i];
        out[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        acc[i] = 0;
    }
}

void BM_MixFinalizePlainLoop(benchmark::State& state) {
    std::vector<int32_t> acc(kFrame, 0);
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        finalizePlain(acc.data(), out.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MixFinalizePlainLoop);

} // namespace

BENCHMARK_MAIN();
