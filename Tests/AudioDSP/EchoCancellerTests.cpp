#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/EchoCancellerReference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace ov::testing::aec;

// ---- lifecycle
// ---------------------------------------------------------------------------------------------

TEST(EchoCanceller, CreateAcceptsOnlyThreeToSixtyFourPartitions) {
    struct Case {
        uint32_t partitions;
        bool created;
    };
    for (const Case c : {Case{0, false}, Case{2, false}, Case{3, true}, Case{20, true}, Case{64, true},
                         Case{65, false}, Case{UINT32_MAX, false}}) {
        AecPtr aec = makeAec(c.partitions);
        EXPECT_EQ(aec != nullptr, c.created) << c.partitions;
    }
    ac_aec_destroy(nullptr);
}

TEST(EchoCanceller, NewCancellerReportsNoReductionAndNoBypass) {
    AecPtr aec = makeAec(20);
    ASSERT_TRUE(aec);
    EXPECT_EQ(ac_aec_reduction_db(aec.get()), 0.0);
    EXPECT_EQ(ac_aec_bypassed_blocks(aec.get()), 0u);
}

// ---- transform
// ---------------------------------------------------------------------------------------------

TEST(EchoCancellerTransform, ForwardThenInverseGivesBackTheInput) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::vector<double> re(kFft), im(kFft);
    for (size_t i = 0; i < kFft; ++i) {
        re[i] = uni(rng);
        im[i] = uni(rng);
    }
    const std::vector<double> originalRe = re, originalIm = im;
    ac_aec_test_fft(re.data(), im.data(), kFft, false);
    ac_aec_test_fft(re.data(), im.data(), kFft, true);
    for (size_t i = 0; i < kFft; ++i) {
        EXPECT_NEAR(re[i], originalRe[i], 1e-13);
        EXPECT_NEAR(im[i], originalIm[i], 1e-13);
    }
}

TEST(EchoCancellerTransform, UnitImpulseIsFlatAndComesBack) {
    std::vector<double> re(kFft, 0.0), im(kFft, 0.0);
    re[0] = 1.0;
    ac_aec_test_fft(re.data(), im.data(), kFft, false);
    for (size_t i = 0; i < kFft; ++i) {
        EXPECT_DOUBLE_EQ(re[i], 1.0);
        EXPECT_DOUBLE_EQ(im[i], 0.0);
    }
    ac_aec_test_fft(re.data(), im.data(), kFft, true);
    EXPECT_NEAR(re[0], 1.0, 1e-15);
    for (size_t i = 1; i < kFft; ++i)
        EXPECT_NEAR(re[i], 0.0, 1e-15);
}

TEST(EchoCancellerTransform, SizesBelowTwoAreOnlyScaledAndOtherSizesAreLeftAlone) {
    double re[3] = {3.0, 5.0, 7.0}, im[3] = {-2.0, 4.0, 6.0};
    ac_aec_test_fft(re, im, 1, true);
    EXPECT_EQ(re[0], 3.0);
    EXPECT_EQ(im[0], -2.0);
    ac_aec_test_fft(re, im, 0, true);
    // Not a power of two: the permutation would run past the arrays.
    ac_aec_test_fft(re, im, 3, false);
    EXPECT_EQ(re[1], 5.0);
    EXPECT_EQ(im[2], 6.0);
}

// ---- processing
// --------------------------------------------------------------------------------------------

// Quality: the figures come from measurement (white-noise reference at -20 dBFS, echo path gain -6 dB,
// 15 ms bulk delay, microphone noise 44 dB below the echo, 20 partitions as on the crew device): over
// 18 seeds and tails of 20, 40 and 60 ms, 17.7-18.0 dB after 3 s and 23.7-24.2 dB (read-out) or
// 22.7-23.1 dB (measured over the last 0.5 s) after 4 s, levelling off near 32 dB. Asserted with margin.
TEST(EchoCancellerConvergence, ReachesTwentyDecibelsWithinFourSecondsOnARoomEcho) {
    struct Case {
        size_t tailMs;
        uint32_t seed;
    };
    for (const Case c : {Case{20, 1}, Case{60, 2}}) {
        const size_t blocks = 4 * 48000 / kBlock; // 4 s
        const EchoScene scene = makeEchoScene(blocks, 720, c.tailMs * 48, c.seed);
        AecPtr aec = makeAec(20);
        const std::vector<float> out = runCanceller(aec.get(), scene);
        EXPECT_GE(ac_aec_reduction_db(aec.get()), 20.0) << c.tailMs << " ms";
        EXPECT_GE(measuredErleDb(scene.mic, out, blocks - 94, blocks), 19.0) << c.tailMs << " ms";
        EXPECT_EQ(ac_aec_bypassed_blocks(aec.get()), 0u);
    }
}

TEST(EchoCanceller, FilterSpansDelaysFromTwoBlocksToTheLastPartition) {
    struct Case {
        uint32_t partitions;
        size_t delay;
        bool inside;
    };
    for (const Case c : {Case{4, 511, false}, Case{4, 512, true}, Case{4, 768, true}, Case{4, 1023, true},
                         Case{4, 1024, false}, Case{20, 256, false}, Case{20, 4000, true}}) {
        const size_t blocks = 500;
        const EchoScene scene = makeDelayScene(blocks, c.delay, 5);
        AecPtr aec = makeAec(c.partitions);
        const std::vector<float> out = runCanceller(aec.get(), scene);
        const double erle = measuredErleDb(scene.mic, out, blocks - 50, blocks);
        if (c.inside)
            EXPECT_GT(erle, 10.0) << "P " << c.partitions << " delay " << c.delay;
        else
            EXPECT_LT(erle, 3.0) << "P " << c.partitions << " delay " << c.delay;
    }
}

TEST(EchoCanceller, SilentReferenceLeavesTheMicrophoneUnchanged) {
    AecPtr aec = makeAec(8);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> uni(-0.5f, 0.5f);
    const std::vector<float> silence(kBlock, 0.0f);
    for (int b = 0; b < 200; ++b) {
        std::vector<float> mic(kBlock);
        for (float& v : mic)
            v = uni(rng);
        std::vector<float> out = mic;
        ac_aec_process(aec.get(), out.data(), silence.data());
        ASSERT_EQ(0, std::memcmp(out.data(), mic.data(), kBlock * sizeof(float))) << b;
    }
    EXPECT_NEAR(ac_aec_reduction_db(aec.get()), 0.0, 1e-9);
    EXPECT_EQ(ac_aec_bypassed_blocks(aec.get()), 0u);
}

TEST(EchoCanceller, NonFiniteMicrophoneBlockPassesThroughAndWipesTheFilter) {
    const EchoScene scene = makeDelayScene(400, 700, 6);
    AecPtr aec = makeAec(8);
    std::vector<float> out = scene.mic;
    for (size_t b = 0; b < 300; ++b)
        ac_aec_process(aec.get(), out.data() + b * kBlock, scene.reference.data() + b * kBlock);
    ASSERT_GT(ac_aec_reduction_db(aec.get()), 20.0);

    std::vector<float> poisoned(scene.mic.begin() + 300 * kBlock, scene.mic.begin() + 301 * kBlock);
    poisoned[17] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> before = poisoned;
    ac_aec_process(aec.get(), poisoned.data(), scene.reference.data() + 300 * kBlock);
    EXPECT_EQ(0, std::memcmp(poisoned.data(), before.data(), kBlock * sizeof(float)));
    EXPECT_EQ(ac_aec_bypassed_blocks(aec.get()), 1u);

    // Every active weight is now zero: the echo comes through untouched, and the powers stay unknown.
    std::vector<float> next(scene.mic.begin() + 301 * kBlock, scene.mic.begin() + 302 * kBlock);
    const std::vector<float> echo = next;
    ac_aec_process(aec.get(), next.data(), scene.reference.data() + 301 * kBlock);
    EXPECT_EQ(0, std::memcmp(next.data(), echo.data(), kBlock * sizeof(float)));
    EXPECT_EQ(ac_aec_reduction_db(aec.get()), 0.0);
}

TEST(EchoCanceller, FrozenFilterKeepsItsWeightsWhileFilteringGoesOn) {
    // The output depends on the weights and the last P reference blocks only; replaying the same blocks
    // twice must give the same output exactly when the weights did not move.
    constexpr uint32_t kPartitions = 6;
    const EchoScene scene = makeDelayScene(260, 900, 8);
    for (bool learning : {false, true}) {
        AecPtr aec = makeAec(kPartitions);
        std::vector<float> warmup = scene.mic;
        for (size_t b = 0; b < 200; ++b)
            ac_aec_process(aec.get(), warmup.data() + b * kBlock, scene.reference.data() + b * kBlock);
        ac_aec_set_learning(aec.get(), learning);
        std::vector<std::vector<float>> passes;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<float> out(scene.mic.begin() + 200 * kBlock, scene.mic.begin() + 230 * kBlock);
            for (size_t b = 0; b < 30; ++b)
                ac_aec_process(aec.get(), out.data() + b * kBlock,
                               scene.reference.data() + (200 + b) * kBlock);
            passes.push_back(out);
        }
        const bool same =
            std::memcmp(passes[0].data() + kPartitions * kBlock, passes[1].data() + kPartitions * kBlock,
                        (30 - kPartitions) * kBlock * sizeof(float)) == 0;
        EXPECT_EQ(same, !learning) << "learning " << learning;
        // Frozen, the filter still cancels.
        if (!learning) {
            EXPECT_GT(measuredErleDb(std::vector<float>(scene.mic.begin() + 200 * kBlock,
                                                        scene.mic.begin() + 230 * kBlock),
                                     passes[1], 0, 30),
                      6.0);
        }
    }
}

TEST(EchoCanceller, BlockThatWouldAddEnergyIsPassedThroughAndCounted) {
    // Train on one echo path, then flip its sign: the estimate now doubles the echo, and the frozen
    // filter must leave those blocks alone rather than make them louder.
    const EchoScene scene = makeDelayScene(320, 600, 10);
    AecPtr aec = makeAec(6);
    std::vector<float> out = scene.mic;
    for (size_t b = 0; b < 300; ++b)
        ac_aec_process(aec.get(), out.data() + b * kBlock, scene.reference.data() + b * kBlock);
    ac_aec_set_learning(aec.get(), false);
    const uint64_t before = ac_aec_bypassed_blocks(aec.get());
    for (size_t b = 300; b < 320; ++b) {
        std::vector<float> mic(scene.mic.begin() + b * kBlock, scene.mic.begin() + (b + 1) * kBlock);
        for (float& v : mic)
            v = -v;
        const std::vector<float> original = mic;
        ac_aec_process(aec.get(), mic.data(), scene.reference.data() + b * kBlock);
        EXPECT_EQ(0, std::memcmp(mic.data(), original.data(), kBlock * sizeof(float))) << b;
    }
    EXPECT_EQ(ac_aec_bypassed_blocks(aec.get()), before + 20);
}

} // namespace
