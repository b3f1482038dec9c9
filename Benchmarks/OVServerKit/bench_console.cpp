// Console outputs: one JACK process cycle of a console output (called directly on a port table of our
// own), and the console manager's part of a push-to-talk grant (listening, updateActiveSpeakers with its
// sink push) against a JACK dummy server that this program starts for itself.
#include "../Support/DummyJack.hpp"
#include "OVAudioCore/JackClient.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Media/ConsoleOutput.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPeriod = 480;

// ---- Render cycle -------------------------------------------------------------------------------------

struct RenderBench {
    explicit RenderBench(int channels) : context(channels), out(static_cast<size_t>(channels)) {
        for (int g = 0; g < channels; ++g) {
            rings.push_back(ov::SpscRing::create(ov::ConsoleOutput::ringCapacitySamples));
            context.channelRings[g].store(rings.back()->raw);
            out[static_cast<size_t>(g)].assign(kPeriod, 0.0f);
            buffers.push_back(out[static_cast<size_t>(g)].data());
        }
    }
    ov::ConsoleRenderContext context;
    std::vector<std::shared_ptr<ov::SpscRing>> rings;
    std::vector<std::vector<float>> out;
    std::vector<float*> buffers;
};

// One JACK process cycle in the steady state: the mix has written one frame per channel and the cycle plays
// it. Only the callback is timed (each iteration alone, so the clock reads add some 40 ns); the ring writes
// are the mix thread's share and are measured apart in BM_ConsoleRingFeed.
void BM_ConsoleRenderCycle(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int channels = static_cast<int>(state.range(0));
    RenderBench bench(channels);
    std::vector<std::int16_t> frame(kPeriod, 1234);
    std::vector<std::int64_t> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        for (auto& ring : bench.rings)
            ac_ring_write(ring->raw, frame.data(), kPeriod);
        const auto start = Clock::now();
        ov::consoleRenderCallback(bench.context, bench.buffers.data(), kPeriod);
        benchmark::ClobberMemory();
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        if (ns.size() < ns.capacity()) ns.push_back(took);
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_ns"] = static_cast<double>(ns[ns.size() / 2]);
        state.counters["p99_ns"] = static_cast<double>(ns[ns.size() * 99 / 100]);
    }
    state.SetItemsProcessed(state.iterations()); // cycles
}
BENCHMARK(BM_ConsoleRenderCycle)->Arg(8)->Arg(64)->UseManualTime();

void BM_ConsoleRingFeed(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    RenderBench bench(channels);
    std::vector<std::int16_t> frame(kPeriod, 1234);
    std::vector<std::int16_t> sink(kPeriod);
    for (auto _ : state) {
        for (auto& ring : bench.rings)
            ac_ring_write(ring->raw, frame.data(), kPeriod);
        for (auto& ring : bench.rings)
            ac_ring_skip(ring->raw, kPeriod);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleRingFeed)->Arg(8)->Arg(64);

// Nothing written: every channel plays silence (a bus with no talker).
void BM_ConsoleRenderCycleStarved(benchmark::State& state) {
    RenderBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ov::consoleRenderCallback(bench.context, bench.buffers.data(), kPeriod);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleRenderCycleStarved)->Arg(8)->Arg(64);

// ---- Console manager on a JACK dummy server ------------------------------------------------------------

ov::bench::DummyJack& dummyServer() {
    static ov::bench::DummyJack server;
    return server;
}

// Eight buses on the dummy card's eight channels, two roles each.
std::unique_ptr<ov::ConsoleManager> makeManager(const std::shared_ptr<ov::MediaEngine>& media) {
    auto manager = std::make_unique<ov::ConsoleManager>(media, nullptr);
    std::vector<ov::ConsoleBus> buses;
    for (int c = 1; c <= 8; ++c)
        buses.push_back({"bus-" + std::to_string(c),
                         "Bus",
                         "system",
                         c,
                         {"role-" + std::to_string(2 * c), "role-" + std::to_string(2 * c + 1)},
                         -6,
                         true});
    manager->setBuses(buses);
    return manager;
}

// Talking device -> two target roles each; `shift` moves the targets so that every call changes the sinks.
std::map<std::string, std::set<std::string>> speakers(int talkers, int shift) {
    std::map<std::string, std::set<std::string>> map;
    for (int t = 0; t < talkers; ++t)
        map["device-" + std::to_string(t)] = {"role-" + std::to_string((2 * t + shift) % 18),
                                              "role-" + std::to_string((2 * t + shift + 5) % 18)};
    return map;
}

void BM_UpdateActiveSpeakersAndPush(benchmark::State& state) {
    if (!dummyServer().ready()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    auto media = std::make_shared<ov::MediaEngine>(false);
    auto manager = makeManager(media);
    if (!manager->busStatus().front().deviceFound) {
        state.SkipWithError("no console output on the dummy card");
        return;
    }
    const int talkers = static_cast<int>(state.range(0));
    const auto a = speakers(talkers, 0);
    const auto b = speakers(talkers, 1);
    bool flip = false;
    for (auto _ : state) {
        manager->updateActiveSpeakers(flip ? a : b);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateActiveSpeakersAndPush)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_Listening(benchmark::State& state) {
    if (!dummyServer().ready()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    auto media = std::make_shared<ov::MediaEngine>(false);
    auto manager = makeManager(media);
    const std::vector<std::string> roles{"role-40", "role-41", "role-17"};
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->listening(roles));
}
BENCHMARK(BM_Listening);

} // namespace

BENCHMARK_MAIN();
