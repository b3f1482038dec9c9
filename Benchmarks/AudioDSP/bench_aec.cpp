// Echo canceller per 256-sample block, and the reduction it reaches, against SpeexDSP's echo canceller on the
// same synthetic room echo.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr size_t kBlock = 256;
constexpr int kRate = 48000;
constexpr size_t kSceneSeconds = 10;
// 20 partitions leave 18 active ones, 4608 taps; SpeexDSP gets the same filter length.
constexpr uint32_t kPartitions = 20;
constexpr int kSpeexTaps = 4608;

// White-noise reference at -20 dBFS; the microphone hears it after 15 ms through a 40 ms decaying room
// response at -6 dB, plus noise 44 dB below the echo.
struct Scene {
    std::vector<float> reference, mic;
    std::vector<int16_t> reference16, mic16;
};

// Scenes by seed (room response, reference and noise), built on first use.
const Scene& scene(uint32_t seed = 2) {
    static std::map<uint32_t, Scene> scenes;
    auto found = scenes.find(seed);
    if (found != scenes.end()) return found->second;
    Scene& s = scenes[seed];
    {
        std::mt19937 rng(seed);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const size_t delay = 720, tail = 1920, n = kSceneSeconds * kRate / kBlock * kBlock;
        std::vector<double> ir(tail);
        double energy = 0;
        for (size_t t = 0; t < tail; ++t) {
            ir[t] = gauss(rng) * std::exp(-6.9 * double(t) / double(tail));
            energy += ir[t] * ir[t];
        }
        for (double& v : ir)
            v *= std::sqrt(0.25 / energy);
        s.reference.resize(n);
        s.mic.resize(n);
        for (float& v : s.reference)
            v = float(0.1 * gauss(rng));
        for (size_t i = 0; i < n; ++i) {
            double acc = 0;
            for (size_t t = 0; t < tail && t + delay <= i; ++t)
                acc += ir[t] * s.reference[i - delay - t];
            s.mic[i] = float(acc + 0.0003 * gauss(rng));
        }
        auto to16 = [](float v) {
            return int16_t(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
        };
        std::transform(s.reference.begin(), s.reference.end(), std::back_inserter(s.reference16), to16);
        std::transform(s.mic.begin(), s.mic.end(), std::back_inserter(s.mic16), to16);
    }
    return s;
}

size_t sceneBlocks() {
    return scene().reference.size() / kBlock;
}

void BM_AecBlock(benchmark::State& state) {
    const Scene& s = scene();
    ac_aec* aec = ac_aec_create(uint32_t(state.range(0)));
    ac_aec_set_learning(aec, state.range(1) != 0);
    float mic[kBlock];
    size_t block = 0;
    for (auto _ : state) {
        std::copy_n(s.mic.data() + block * kBlock, kBlock, mic);
        ac_aec_process(aec, mic, s.reference.data() + block * kBlock);
        benchmark::DoNotOptimize(mic);
        block = (block + 1) % sceneBlocks();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBlock));
    ac_aec_destroy(aec);
}
BENCHMARK(BM_AecBlock)
    ->ArgNames({"partitions", "learning"})
    ->Args({3, 1})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Args({64, 1});

// The device's canceller on each code path of its hot loops (the one above is the processor's choice).
void BM_AecBlockPath(benchmark::State& state) {
    const int32_t path = int32_t(state.range(0));
    if (!ac_aec_test_force_path(path)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    ac_aec* aec = ac_aec_create(kPartitions);
    ac_aec_test_force_path(AC_AEC_PATH_AUTO);
    const Scene& s = scene();
    float mic[kBlock];
    size_t block = 0;
    for (auto _ : state) {
        std::copy_n(s.mic.data() + block * kBlock, kBlock, mic);
        ac_aec_process(aec, mic, s.reference.data() + block * kBlock);
        benchmark::DoNotOptimize(mic);
        block = (block + 1) % sceneBlocks();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBlock));
    ac_aec_destroy(aec);
}
BENCHMARK(BM_AecBlockPath)->ArgName("path")->Arg(AC_AEC_PATH_DEFAULT)->Arg(AC_AEC_PATH_AVX2);

void BM_SpeexEchoBlock(benchmark::State& state) {
    const Scene& s = scene();
    SpeexEchoState* echo = speex_echo_state_init(int(kBlock), int(state.range(0)));
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int16_t out[kBlock];
    size_t block = 0;
    for (auto _ : state) {
        speex_echo_cancellation(echo, s.mic16.data() + block * kBlock, s.reference16.data() + block * kBlock,
                                out);
        benchmark::DoNotOptimize(out);
        block = (block + 1) % sceneBlocks();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBlock));
    speex_echo_state_destroy(echo);
}
BENCHMARK(BM_SpeexEchoBlock)->ArgName("taps")->Arg(kSpeexTaps);

// Echo return loss enhancement over the 0.5 s ending at t seconds, from the microphone and output energies.
template <typename Sample>
double erleAt(const std::vector<Sample>& mic, const std::vector<Sample>& out, double seconds) {
    const size_t end = size_t(seconds * kRate), begin = end - kRate / 2;
    double ein = 0, eout = 0;
    for (size_t i = begin; i < end; ++i) {
        ein += double(mic[i]) * double(mic[i]);
        eout += double(out[i]) * double(out[i]);
    }
    return 10 * std::log10(ein / eout);
}

template <typename Sample>
void reportErle(benchmark::State& state, const std::vector<Sample>& mic, const std::vector<Sample>& out) {
    for (double t : {1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 10.0}) {
        char name[32];
        std::snprintf(name, sizeof name, "erle_dB_at_%02.0fs", t);
        state.counters[name] = erleAt(mic, out, t);
    }
}

// One pass over the whole scene per iteration; the counters are the reduction reached along the way. The
// argument is the scene's seed.
void BM_AecErleOnRoomEcho(benchmark::State& state) {
    const Scene& s = scene(uint32_t(state.range(0)));
    std::vector<float> out;
    double readOut = 0;
    for (auto _ : state) {
        ac_aec* aec = ac_aec_create(kPartitions);
        out = s.mic;
        for (size_t b = 0; b < sceneBlocks(); ++b)
            ac_aec_process(aec, out.data() + b * kBlock, s.reference.data() + b * kBlock);
        readOut = ac_aec_reduction_db(aec);
        ac_aec_destroy(aec);
    }
    reportErle(state, s.mic, out);
    state.counters["readout_dB_at_end"] = readOut;
}
BENCHMARK(BM_AecErleOnRoomEcho)
    ->ArgName("seed")
    ->DenseRange(1, 6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SpeexErleOnRoomEcho(benchmark::State& state) {
    const Scene& s = scene(uint32_t(state.range(0)));
    std::vector<int16_t> out(s.mic16.size());
    for (auto _ : state) {
        SpeexEchoState* echo = speex_echo_state_init(int(kBlock), kSpeexTaps);
        int rate = kRate;
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        for (size_t b = 0; b < sceneBlocks(); ++b)
            speex_echo_cancellation(echo, s.mic16.data() + b * kBlock, s.reference16.data() + b * kBlock,
                                    out.data() + b * kBlock);
        speex_echo_state_destroy(echo);
    }
    reportErle(state, s.mic16, out);
}
BENCHMARK(BM_SpeexErleOnRoomEcho)
    ->ArgName("seed")
    ->DenseRange(1, 6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
