// The sample ring: one frame written and read back on one thread, and a producer thread feeding a
// consumer thread.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFrame = 480;

void BM_RingWriteRead(benchmark::State& state) {
    ac_ring* ring = ac_ring_create(16384);
    std::vector<int16_t> in(kFrame, 7);
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ac_ring_write(ring, in.data(), kFrame));
        benchmark::DoNotOptimize(ac_ring_read(ring, out.data(), kFrame));
        benchmark::ClobberMemory();
    }
    ac_ring_destroy(ring);
    state.SetItemsProcessed(state.iterations()); // frames
}
BENCHMARK(BM_RingWriteRead);

// The console pattern: the mix writes 480-sample frames, the render callback reads 256-sample buffers.
void BM_RingFrameInBlocksOut(benchmark::State& state) {
    ac_ring* ring = ac_ring_create(16384);
    std::vector<int16_t> in(kFrame, 7);
    std::vector<int16_t> out(256);
    for (auto _ : state) {
        ac_ring_write(ring, in.data(), kFrame);
        while (ac_ring_readable(ring) >= out.size())
            ac_ring_read(ring, out.data(), out.size());
        benchmark::ClobberMemory();
    }
    ac_ring_destroy(ring);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingFrameInBlocksOut);

// Throughput between two threads: the timed thread consumes, a second thread produces.
void BM_RingTwoThreads(benchmark::State& state) {
    ac_ring* ring = ac_ring_create(16384);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<int16_t> in(kFrame, 7);
        while (!stop.load(std::memory_order_relaxed)) {
            if (ac_ring_write(ring, in.data(), kFrame) == 0) std::this_thread::yield();
        }
    });
    std::vector<int16_t> out(kFrame);
    uint64_t samples = 0;
    for (auto _ : state) {
        size_t got;
        while ((got = ac_ring_read(ring, out.data(), kFrame)) == 0) {
        }
        samples += got;
    }
    stop = true;
    producer.join();
    ac_ring_destroy(ring);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["samples_per_read"] =
        static_cast<double>(samples) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RingTwoThreads)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
