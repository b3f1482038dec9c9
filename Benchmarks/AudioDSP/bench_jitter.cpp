// The jitter buffer against SpeexDSP's on one arrival sequence: 60 s of 10 ms frames over a network with
// delay jitter, bursts, loss, duplicates and reordering. One iteration is one 10 ms tick: the frames that
// arrive in it are pushed, then one frame is taken out.
#include "AudioDSP/AudioDSP.h"

#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kFrame = 480;
constexpr int kTicks = 6000;

struct Arrival {
    uint32_t sequence;
    int tick;
    uint32_t order;
};

// Per tick, the sequence numbers that arrive in it, in arrival order.
const std::vector<std::vector<uint32_t>>& arrivalSequence() {
    static const std::vector<std::vector<uint32_t>> ticks = [] {
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<Arrival> arrivals;
        int burstUntil = -1;
        for (int sent = 0; sent < kTicks; ++sent) {
            if (unit(rng) < 0.002) burstUntil = sent + 8; // a wifi stall: everything lands at once later
            if (unit(rng) < 0.02) continue;               // lost
            double delay = 2.0 + std::min(6.0, std::exponential_distribution<double>(0.8)(rng));
            int tick = sent + static_cast<int>(delay);
            if (sent < burstUntil) tick = burstUntil + 2;
            uint32_t order = static_cast<uint32_t>(rng());
            arrivals.push_back({static_cast<uint32_t>(sent), tick, order});
            if (unit(rng) < 0.01)
                arrivals.push_back({static_cast<uint32_t>(sent), tick + 1, order}); // duplicate
        }
        std::vector<std::vector<uint32_t>> perTick(kTicks + 32);
        std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; // same tick: any order
        });
        for (const Arrival& a : arrivals)
            perTick[static_cast<size_t>(a.tick)].push_back(a.sequence);
        perTick.resize(kTicks);
        return perTick;
    }();
    return ticks;
}

std::vector<int16_t> frameFor(uint32_t sequence) {
    std::vector<int16_t> f(kFrame);
    for (int k = 0; k < kFrame; ++k)
        f[static_cast<size_t>(k)] = static_cast<int16_t>((sequence * 37 + k) & 0x3FFF);
    return f;
}

void BM_AcJitter(benchmark::State& state) {
    const auto& ticks = arrivalSequence();
    std::vector<int16_t> payload = frameFor(1);
    std::vector<int16_t> out(kFrame);
    ac_jitter* jb = ac_jitter_create();
    size_t t = 0;
    for (auto _ : state) {
        for (uint32_t s : ticks[t])
            ac_jitter_push(jb, s, payload.data(), kFrame, false);
        benchmark::DoNotOptimize(ac_jitter_pop(jb, out.data()));
        benchmark::ClobberMemory();
        if (++t == ticks.size()) {
            // Next pass of the same sequence: a fresh start with sequence numbers that continue.
            state.PauseTiming();
            ac_jitter_destroy(jb);
            jb = ac_jitter_create();
            t = 0;
            state.ResumeTiming();
        }
    }
    ac_jitter_destroy(jb);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AcJitter);

void BM_SpeexJitter(benchmark::State& state) {
    const auto& ticks = arrivalSequence();
    std::vector<int16_t> payload = frameFor(1);
    std::vector<int16_t> out(kFrame);
    JitterBuffer* jb = jitter_buffer_init(kFrame);
    size_t t = 0;
    for (auto _ : state) {
        for (uint32_t s : ticks[t]) {
            JitterBufferPacket packet{};
            packet.data = reinterpret_cast<char*>(payload.data());
            packet.len = kFrame * sizeof(int16_t);
            packet.timestamp = s * kFrame;
            packet.span = kFrame;
            packet.sequence = static_cast<uint16_t>(s);
            jitter_buffer_put(jb, &packet);
        }
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(out.data());
        packet.len = kFrame * sizeof(int16_t);
        spx_int32_t offset = 0;
        if (jitter_buffer_get(jb, &packet, kFrame, &offset) != JITTER_BUFFER_OK) {
            std::memset(out.data(), 0, out.size() * sizeof(int16_t)); // what a caller plays for a gap
        }
        jitter_buffer_tick(jb);
        benchmark::ClobberMemory();
        if (++t == ticks.size()) {
            state.PauseTiming();
            jitter_buffer_destroy(jb);
            jb = jitter_buffer_init(kFrame);
            t = 0;
            state.ResumeTiming();
        }
    }
    jitter_buffer_destroy(jb);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpeexJitter);

// What each buffer makes of the sequence (one pass, not timed): shares of ticks played, concealed or
// silent, as counters.
void BM_PlayoutQuality(benchmark::State& state) {
    const auto& ticks = arrivalSequence();
    std::vector<int16_t> payload = frameFor(1);
    std::vector<int16_t> out(kFrame);
    for (auto _ : state) {
        ac_jitter* ac = ac_jitter_create();
        JitterBuffer* sp = jitter_buffer_init(kFrame);
        double acLive = 0, acConcealed = 0, spLive = 0;
        for (const auto& tick : ticks) {
            for (uint32_t s : tick) {
                ac_jitter_push(ac, s, payload.data(), kFrame, false);
                JitterBufferPacket packet{};
                packet.data = reinterpret_cast<char*>(payload.data());
                packet.len = kFrame * sizeof(int16_t);
                packet.timestamp = s * kFrame;
                packet.span = kFrame;
                packet.sequence = static_cast<uint16_t>(s);
                jitter_buffer_put(sp, &packet);
            }
            int32_t r = ac_jitter_pop(ac, out.data());
            acLive += r == AC_JITTER_LIVE;
            acConcealed += r == AC_JITTER_CONCEALED;
            JitterBufferPacket packet{};
            packet.data = reinterpret_cast<char*>(out.data());
            packet.len = kFrame * sizeof(int16_t);
            spx_int32_t offset = 0;
            spLive += jitter_buffer_get(sp, &packet, kFrame, &offset) == JITTER_BUFFER_OK;
            jitter_buffer_tick(sp);
        }
        ac_jitter_stats stats;
        ac_jitter_stats_read(ac, &stats);
        state.counters["ac_live_pct"] = 100.0 * acLive / kTicks;
        state.counters["ac_concealed_pct"] = 100.0 * acConcealed / kTicks;
        state.counters["ac_depth"] = stats.acquisitionFrames;
        state.counters["speex_live_pct"] = 100.0 * spLive / kTicks;
        ac_jitter_destroy(ac);
        jitter_buffer_destroy(sp);
    }
}
BENCHMARK(BM_PlayoutQuality)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
