// The echo canceller against the algorithm as written, bit for bit. Runs on the build's own copy of the
// kernels and, in programs of their own, on the copies compiled as the release build compiles them.
#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/EchoCancellerReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ov::testing::aec;

TEST(EchoCancellerTransform, MatchesTheTransformAsWrittenBitForBit) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (size_t n : {1, 2, 4, 8, 64, 512, 4096}) {
        for (bool inverse : {false, true}) {
            std::vector<double> re(n), im(n);
            for (size_t i = 0; i < n; ++i) {
                re[i] = uni(rng);
                im[i] = uni(rng);
            }
            std::vector<double> expectRe = re, expectIm = im;
            referenceFft(expectRe.data(), expectIm.data(), n, inverse);
            ac_aec_test_fft(re.data(), im.data(), n, inverse);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<uint64_t>(re[i]), std::bit_cast<uint64_t>(expectRe[i]))
                    << n << " " << i;
                ASSERT_EQ(std::bit_cast<uint64_t>(im[i]), std::bit_cast<uint64_t>(expectIm[i]))
                    << n << " " << i;
            }
        }
    }
}

// Every code path of the hot loops, not only the one this processor would pick.
class EchoCancellerPath : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!ac_aec_test_force_path(GetParam())) GTEST_SKIP() << "this processor cannot run the path";
    }
    void TearDown() override { ac_aec_test_force_path(AC_AEC_PATH_AUTO); }
};

TEST_P(EchoCancellerPath, MatchesTheAlgorithmAsWrittenBitForBit) {
    // Learning, frozen and learning again, a non-finite block and a silent stretch, for the smallest filter
    // and the device's 20 partitions.
    struct Case {
        uint32_t partitions;
        size_t blocks;
    };
    for (const Case c : {Case{3, 160}, Case{20, 96}}) {
        const EchoScene scene = makeEchoScene(c.blocks, 600, 400, 11);
        AecPtr aec = makeAec(c.partitions);
        ASSERT_EQ(ac_aec_test_path(aec.get()), GetParam()) << "the canceller must run the forced path";
        ReferenceAec reference(c.partitions);
        double bestReduction = 0;
        for (size_t b = 0; b < c.blocks; ++b) {
            if (b == c.blocks / 2) {
                ac_aec_set_learning(aec.get(), false);
                reference.setLearning(false);
            }
            if (b == c.blocks * 3 / 4) {
                ac_aec_set_learning(aec.get(), true);
                reference.setLearning(true);
            }
            std::vector<float> ref(scene.reference.begin() + b * kBlock,
                                   scene.reference.begin() + (b + 1) * kBlock);
            std::vector<float> mine(scene.mic.begin() + b * kBlock, scene.mic.begin() + (b + 1) * kBlock);
            if (b >= c.blocks - 8) std::fill(ref.begin(), ref.end(), 0.0f);
            if (b == c.blocks - 3) mine[5] = std::numeric_limits<float>::quiet_NaN();
            std::vector<float> theirs = mine;
            ac_aec_process(aec.get(), mine.data(), ref.data());
            reference.process(theirs.data(), ref.data());
            for (size_t n = 0; n < kBlock; ++n)
                ASSERT_EQ(bitsOf(mine[n]), bitsOf(theirs[n]))
                    << "partitions " << c.partitions << " block " << b;
            ASSERT_EQ(std::bit_cast<uint64_t>(ac_aec_reduction_db(aec.get())),
                      std::bit_cast<uint64_t>(reference.reductionDb()));
            ASSERT_EQ(ac_aec_bypassed_blocks(aec.get()), reference.bypassed());
            bestReduction = std::max(bestReduction, ac_aec_reduction_db(aec.get()));
        }
        EXPECT_GT(bestReduction, 3.0) << "the scene should have exercised the filter";
        EXPECT_GT(ac_aec_bypassed_blocks(aec.get()), 0u) << "and the pass-through";
    }
}

INSTANTIATE_TEST_SUITE_P(EchoCanceller, EchoCancellerPath,
                         ::testing::Values(int32_t{AC_AEC_PATH_DEFAULT}, int32_t{AC_AEC_PATH_AVX2}),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param == AC_AEC_PATH_AVX2 ? "Avx2" : "Default");
                         });

} // namespace
