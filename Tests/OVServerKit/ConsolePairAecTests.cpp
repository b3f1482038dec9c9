#include "OVServerKit/Media/ConsolePairAec.hpp"
#include "Support/AudioFrames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace ov {
namespace {

using Samples = std::vector<std::int16_t>;
using test::kFrame;

Samples noiseFrame(std::uint32_t& state, int amplitude) {
    Samples frame(kFrame);
    for (auto& s : frame) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<int>(state >> 16) % (2 * amplitude + 1) - amplitude);
    }
    return frame;
}

double energy(const Samples& frame) {
    double sum = 0;
    for (auto s : frame)
        sum += double(s) * s;
    return sum;
}

TEST(ConsolePairAec, RefusesPartitionCountsTheKernelRefuses) {
    for (std::int32_t partitions : {-1, 0, 2, 65})
        EXPECT_EQ(ConsolePairAec::create(partitions), nullptr) << partitions;
    for (std::int32_t partitions : {3, 20, 64}) {
        auto aec = ConsolePairAec::create(partitions);
        ASSERT_NE(aec, nullptr) << partitions;
        EXPECT_FALSE(aec->learning());
        EXPECT_FALSE(aec->primed());
    }
}

// With 480-sample frames the output is the cleaned previous frame: the first frame passes raw, and from
// the second call on exactly one frame is held between carry and queue.
TEST(ConsolePairAec, ReblocksFramesOneFrameLate) {
    auto aec = ConsolePairAec::create(20);
    ASSERT_NE(aec, nullptr);
    std::uint32_t state = 1;
    Samples first = noiseFrame(state, 8000);
    // Full-scale extremes survive the conversion to floats and back.
    first[0] = -32768;
    first[1] = 32767;
    Samples second = noiseFrame(state, 8000);
    Samples silence(kFrame, 0);

    EXPECT_EQ(aec->process(first, silence), first);
    EXPECT_EQ(aec->processedBlocks(), 1u);
    EXPECT_FALSE(aec->primed());

    // Zero weights and a silent reference: "cleaned" is the microphone itself, one frame late.
    EXPECT_EQ(aec->process(second, silence), first);
    EXPECT_EQ(aec->processedBlocks(), 3u);
    EXPECT_TRUE(aec->primed());
    EXPECT_EQ(aec->queuedSamples(), 288u);
    EXPECT_EQ(aec->micCarrySamples(), 192u);
    EXPECT_EQ(aec->referenceCarrySamples(), 192u);

    Samples third = noiseFrame(state, 8000);
    Samples out(kFrame);
    aec->process(third, silence, out);
    EXPECT_EQ(out, second);
    EXPECT_EQ(aec->micCarrySamples() + aec->queuedSamples(), kFrame);

    // In place, as the mix tick uses it.
    Samples inPlace = noiseFrame(state, 8000);
    aec->process(inPlace, silence, inPlace);
    EXPECT_EQ(inPlace, third);
}

TEST(ConsolePairAec, ResetStreamDropsTheHeldFrameAndKeepsWhatItLearned) {
    auto aec = ConsolePairAec::create(20);
    ASSERT_NE(aec, nullptr);
    aec->setLearning(true);
    EXPECT_TRUE(aec->learning());

    // The microphone hears the reference at half level, 1200 samples later.
    std::uint32_t state = 7;
    std::deque<std::int16_t> air(1200, 0);
    auto echoOf = [&](const Samples& reference) {
        Samples mic(kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) {
            air.push_back(static_cast<std::int16_t>(reference[i] / 2));
            mic[i] = air.front();
            air.pop_front();
        }
        return mic;
    };
    for (int i = 0; i < 400; ++i) {
        Samples reference = noiseFrame(state, 10000);
        aec->process(echoOf(reference), reference);
    }
    aec->setLearning(false);
    double learned = aec->reductionDb();
    EXPECT_GT(learned, 10.0);

    // A new talk: the old frame is not handed out again, the output starts raw, and the frozen filter
    // still cancels once primed.
    aec->resetStream();
    EXPECT_FALSE(aec->primed());
    EXPECT_EQ(aec->queuedSamples() + aec->micCarrySamples() + aec->referenceCarrySamples(), 0u);
    Samples reference = noiseFrame(state, 10000);
    Samples mic = echoOf(reference);
    EXPECT_EQ(aec->process(mic, reference), mic);
    double in = 0;
    double out = 0;
    for (int i = 0; i < 20; ++i) {
        reference = noiseFrame(state, 10000);
        mic = echoOf(reference);
        in += energy(mic);
        out += energy(aec->process(mic, reference));
    }
    EXPECT_LT(out, in / 10) << "the learned filter no longer cancels after a reset";
}

} // namespace
} // namespace ov
