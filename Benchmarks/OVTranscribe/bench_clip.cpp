// The clip path of a talk session: 48 kHz capture to a 16 kHz WAV file, as the rolling transcription does
// every 1.5 s with the whole recording so far.
#include "OVTranscribe/TranscriptionAudio.hpp"

#include <cmath>

#include <benchmark/benchmark.h>

namespace {

std::vector<std::int16_t> capture(std::size_t seconds) {
    std::vector<std::int16_t> samples(seconds * 48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.031));
    return samples;
}

void BM_Downsample(benchmark::State& state) {
    auto samples = capture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ov::TranscriptionAudio::downsample48to16(samples));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}

void BM_Wav(benchmark::State& state) {
    auto samples =
        ov::TranscriptionAudio::downsample48to16(capture(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(ov::TranscriptionAudio::wav(samples, 16000));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(samples.size() * 2));
}

void BM_ClipOfRecording(benchmark::State& state) {
    auto samples = capture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ov::TranscriptionAudio::wav(ov::TranscriptionAudio::downsample48to16(samples), 16000));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}

} // namespace

// 2 s is a typical call, 120 s the longest talk session, 300 s the capture limit.
BENCHMARK(BM_Downsample)->Arg(2)->Arg(120)->Arg(300);
BENCHMARK(BM_Wav)->Arg(2)->Arg(120)->Arg(300);
BENCHMARK(BM_ClipOfRecording)->Arg(2)->Arg(120)->Arg(300);
BENCHMARK_MAIN();
