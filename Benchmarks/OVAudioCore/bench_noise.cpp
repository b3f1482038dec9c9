// Noise suppression of one 480-sample frame through NoiseSuppressor (the media engine's per-talker cost).
#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/NoiseSuppressor.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Times process on a noisy tone with one overtone. All 100 input frames are made before the timed
// loop and replayed in turn, so generating them costs nothing in the result.
void BM_NoiseSuppressFrame(benchmark::State& state) {
    auto ns = ov::NoiseSuppressor::create();
    if (!ns) {
        state.SkipWithError("no noise suppressor");
        return;
    }
    const auto frameSamples = static_cast<size_t>(ov::AudioFormat::frameSamples);
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0.0, 300.0);
    std::vector<std::vector<int16_t>> input(100, std::vector<int16_t>(frameSamples));
    double phase = 0;
    for (auto& f : input) {
        for (auto& s : f) {
            // The phase carries over between frames. Each holds 1.5 periods of 150 Hz, so 100 hold
            // 150 whole ones and the tone also continues smoothly when replay wraps.
            phase += 2.0 * M_PI * 150.0 / 48000.0;
            s = static_cast<int16_t>(gauss(rng) + 4000.0 * std::sin(phase) + 2000.0 * std::sin(3 * phase));
        }
    }
    std::vector<int16_t> frame(frameSamples);
    size_t i = 0;
    for (auto _ : state) {
        frame = input[i++ % input.size()];
        benchmark::DoNotOptimize(ns->process(frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseSuppressFrame);

} // namespace

BENCHMARK_MAIN();
