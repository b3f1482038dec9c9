// Only construction allocates: the wrappers' per-frame operations, run on a thread marked real-time under
// the allocation guard, make no allocation. Built without sanitizers, with the guard's interposer.
#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/RtGuardProbe.hpp"
#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVAudioCore/Mixer.hpp"
#include "OVAudioCore/NoiseSuppressor.hpp"
#include "OVAudioCore/SpscRing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ov {
namespace {

constexpr size_t kFrame = static_cast<size_t>(AudioFormat::frameSamples);

using ov::testing::violationsOnRealTimeThread;

std::vector<std::int16_t> testFrame(std::uint32_t seed) {
    std::vector<std::int16_t> f(kFrame);
    for (auto& s : f) {
        seed = seed * 1103515245u + 12345u;
        // The remainder, 0 to 4000, is moved to the range -2000 to 2000. Seed 1 gives 16838 after
        // the shift, remainder 834 and sample -1166.
        s = static_cast<std::int16_t>((seed >> 16) % 4001) - 2000;
    }
    return f;
}

TEST(WrapperHotPaths, PerFrameOperationsDoNotAllocate) {
    auto jitter = JitterBuffer::create();
    auto ring = SpscRing::create(4096);
    ASSERT_NE(jitter, nullptr);
    ASSERT_NE(ring, nullptr);
    std::vector<std::int16_t> in = testFrame(1);
    std::vector<std::int16_t> out(kFrame);
    std::vector<std::int32_t> acc(kFrame, 0);
    JitterStats stats;

    // The objects and lists above are built first, so that only the per-frame calls run inside the
    // counted region.
    EXPECT_EQ(violationsOnRealTimeThread([&] {
                  for (std::uint32_t tick = 0; tick < 1000; ++tick) {
                      // Twenty of the 1000 ticks push nothing, so the pops also meet missing
                      // frames.
                      if (tick % 50 != 7) jitter->push(tick, in, tick % 9 == 0);
                      jitter->pop(out);
                      Mixer::accumulate(acc, out);
                      Mixer::accumulate(acc, in);
                      Mixer::finalize(acc, out);
                      // Nothing reads the ring: eight frames of 480 take 3840 of its 4096 samples,
                      // the ninth fits only 256, and later writes meet a full ring.
                      ring->write(out);
                      (void)ring->readableSamples();
                      (void)ring->writableSamples();
                      if (tick % 100 == 99) jitter->reset();
                  }
                  stats = jitter->stats();
              }),
              0u);
    // Shows that the loop really played frames; with a buffer that only waited, the zero above
    // would say little.
    EXPECT_GT(stats.poppedLive, 0u);
}

TEST(WrapperHotPaths, NoiseSuppressionDoesNotAllocate) {
    auto ns = NoiseSuppressor::create();
    ASSERT_NE(ns, nullptr);
    std::vector<std::vector<std::int16_t>> frames;
    for (std::uint32_t i = 0; i < 50; ++i)
        frames.push_back(testFrame(i));
    std::vector<std::int16_t> frame(kFrame);
    EXPECT_EQ(violationsOnRealTimeThread([&] {
                  for (int i = 0; i < 300; ++i) {
                      // The frames are generated beforehand and copied into a list that already
                      // has its size, so preparing the input allocates nothing here.
                      std::copy(frames[i % 50].begin(), frames[i % 50].end(), frame.begin());
                      (void)ns->process(frame);
                  }
              }),
              0u);
}

} // namespace
} // namespace ov
