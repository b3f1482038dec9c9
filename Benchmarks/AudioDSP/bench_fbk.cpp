// Feedback suppressor per 480-sample frame (one 10 ms mixing tick), quiet and with every notch in use.
// SpeexDSP has no feedback suppressor; its preprocessor (noise suppression only) on the same frames is the
// nearest well-known per-frame spectral kernel and is shown for scale.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr size_t kFrame = 480;
constexpr int kRate = 48000;

// One second of audio: speech-band noise, or noise with thirteen steady tones (more than there are notches).
std::vector<int16_t> signal(bool howling) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::vector<int16_t> out(kRate);
    for (size_t n = 0; n < out.size(); ++n) {
        double v = noise(rng);
        if (howling)
            for (int k = 0; k < 13; ++k)
                v += 1500.0 * std::sin(2 * M_PI * (20 + 15 * k) * (48000.0 / 2048.0) * double(n) / kRate);
        out[n] = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return out;
}

void BM_FbkFrame(benchmark::State& state) {
    const bool howling = state.range(0) != 0;
    const std::vector<int16_t> input = signal(howling);
    ac_fbk* fbk = ac_fbk_create(kRate);
    std::vector<int16_t> frame(kFrame);
    size_t at = 0;
    // Warm up so that the howling case runs with its twelve notches and full duck.
    for (int i = 0; i < 100; ++i) {
        std::copy_n(input.begin() + long(at), kFrame, frame.begin());
        ac_fbk_process(fbk, frame.data(), kFrame);
        at = (at + kFrame) % input.size();
    }
    float notches[12];
    for (auto _ : state) {
        std::copy_n(input.begin() + long(at), kFrame, frame.begin());
        ac_fbk_process(fbk, frame.data(), kFrame);
        benchmark::DoNotOptimize(frame.data());
        at = (at + kFrame) % input.size();
    }
    state.counters["notches"] = ac_fbk_active_notches(fbk, notches, 12);
    state.counters["duck_dB"] = ac_fbk_duck_db(fbk);
    state.SetItemsProcessed(int64_t(state.iterations() * kFrame));
    ac_fbk_destroy(fbk);
}
BENCHMARK(BM_FbkFrame)->ArgName("howling")->Arg(0)->Arg(1);

void BM_FbkIdle(benchmark::State& state) {
    ac_fbk* fbk = ac_fbk_create(kRate);
    for (auto _ : state)
        ac_fbk_idle(fbk);
    ac_fbk_destroy(fbk);
}
BENCHMARK(BM_FbkIdle);

void BM_SpeexPreprocessDenoiseFrame(benchmark::State& state) {
    const std::vector<int16_t> input = signal(state.range(0) != 0);
    SpeexPreprocessState* pre = speex_preprocess_state_init(int(kFrame), kRate);
    int on = 1;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<int16_t> frame(kFrame);
    size_t at = 0;
    for (auto _ : state) {
        std::copy_n(input.begin() + long(at), kFrame, frame.begin());
        speex_preprocess_run(pre, frame.data());
        benchmark::DoNotOptimize(frame.data());
        at = (at + kFrame) % input.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kFrame));
    speex_preprocess_state_destroy(pre);
}
BENCHMARK(BM_SpeexPreprocessDenoiseFrame)->ArgName("howling")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
