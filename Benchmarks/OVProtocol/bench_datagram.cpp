/*
 * Compares two ways of encoding and parsing a media datagram: through calls that return their
 * result, and into a buffer or record that the caller keeps across iterations. Each runs on a
 * voice frame with samples and on a silence frame without, so the difference between the two shows
 * what the sample payload costs.
 */
#include "OVProtocol/MediaDatagram.hpp"

#include <benchmark/benchmark.h>

#include <numeric>

using namespace ov;

namespace {

MediaDatagram voiceFrame() {
    MediaDatagram d{MediaKind::voice,
                    Bytes(MediaWire::tokenSize, 0x5A),
                    1,
                    480,
                    false,
                    std::vector<std::int16_t>(MediaWire::frameSamples)};
    // A ramp from -240, rising by one per sample, so the payload is not one repeated value.
    std::iota(d.samples.begin(), d.samples.end(), std::int16_t{-240});
    return d;
}

MediaDatagram silenceFrame() {
    return {MediaKind::silence, Bytes(MediaWire::tokenSize, 0x5A), 1, 480, false, {}};
}

// Taken by value because the loop advances the sequence number, which gives each iteration a
// different header to write.
void encodeAllocating(benchmark::State& state, MediaDatagram d) {
    for (auto _ : state) {
        auto bytes = d.encoded();
        benchmark::DoNotOptimize(bytes);
        ++d.sequence;
    }
    state.SetItemsProcessed(state.iterations());
}

void encodeIntoBuffer(benchmark::State& state, MediaDatagram d) {
    std::array<std::uint8_t, MediaWire::maxDatagramSize> buffer{};
    for (auto _ : state) {
        auto size = encodeMediaDatagram(d.kind, d.token, d.sequence++, d.timestamp, false, d.samples, buffer);
        benchmark::DoNotOptimize(size);
        // Makes the compiler treat the buffer's contents as observed, so the writes cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void parseAllocating(benchmark::State& state, const MediaDatagram& d) {
    const auto wire = *d.encoded();
    for (auto _ : state) {
        auto parsed = MediaDatagram::parse(wire);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

void parseIntoFixed(benchmark::State& state, const MediaDatagram& d) {
    const auto wire = *d.encoded();
    // One record serves all iterations; each parse overwrites the last.
    FixedMediaDatagram out;
    for (auto _ : state) {
        bool ok = parseMediaDatagram(wire, out);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The frame expression is evaluated inside each run, so a run starts again from sequence 1.
BENCHMARK_CAPTURE(encodeAllocating, voice480, voiceFrame());
BENCHMARK_CAPTURE(encodeAllocating, silence, silenceFrame());
BENCHMARK_CAPTURE(encodeIntoBuffer, voice480, voiceFrame());
BENCHMARK_CAPTURE(encodeIntoBuffer, silence, silenceFrame());
BENCHMARK_CAPTURE(parseAllocating, voice480, voiceFrame());
BENCHMARK_CAPTURE(parseAllocating, silence, silenceFrame());
BENCHMARK_CAPTURE(parseIntoFixed, voice480, voiceFrame());
BENCHMARK_CAPTURE(parseIntoFixed, silence, silenceFrame());

BENCHMARK_MAIN();
