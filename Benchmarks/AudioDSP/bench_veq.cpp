// Voice equaliser per 480-sample frame (one 10 ms mixing tick) with the station's default settings and with
// each stage alone. No well-known voice equaliser is on the machine; the figures are set against the 10 ms
// budget of a frame.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr size_t kFrame = 480;

void BM_VeqFrame(benchmark::State& state) {
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0.0, 4000.0);
    std::vector<int16_t> input(48000);
    for (int16_t& s : input)
        s = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, noise(rng)))));
    ac_veq* veq = ac_veq_create(48000);
    ac_veq_configure(veq, 1, float(state.range(0)), float(state.range(1)), 3000.0f);
    std::vector<int16_t> frame(kFrame);
    size_t at = 0;
    for (auto _ : state) {
        std::copy_n(input.begin() + long(at), kFrame, frame.begin());
        ac_veq_process(veq, frame.data(), kFrame);
        benchmark::DoNotOptimize(frame.data());
        at = (at + kFrame) % input.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrame));
    ac_veq_destroy(veq);
}
BENCHMARK(BM_VeqFrame)
    ->ArgNames({"high_pass_hz", "presence_db"})
    ->Args({100, 3})
    ->Args({100, 0})
    ->Args({0, 3});

} // namespace

BENCHMARK_MAIN();
