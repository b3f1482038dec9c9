#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/FeedbackSuppressorReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace ov::testing::fbk;

double rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

// ---- lifecycle and read-outs
// -------------------------------------------------------------------------------

TEST(FeedbackSuppressor, EveryOperationAcceptsNull) {
    int16_t samples[4] = {1, 2, 3, 4};
    float out[12];
    ac_fbk_process(nullptr, samples, 4);
    ac_fbk_idle(nullptr);
    ac_fbk_destroy(nullptr);
    EXPECT_EQ(ac_fbk_active_notches(nullptr, out, 12), 0);
    EXPECT_EQ(ac_fbk_duck_db(nullptr), 0.0f);

    FbkPtr fbk = makeFbk();
    ac_fbk_process(fbk.get(), nullptr, 4);
    EXPECT_EQ(ac_fbk_active_notches(fbk.get(), nullptr, 12), 0);
}

TEST(FeedbackSuppressor, NewSuppressorHasNoNotchesAndNoDuck) {
    FbkPtr fbk = makeFbk();
    EXPECT_TRUE(notches(fbk.get()).empty());
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);
}

TEST(FeedbackSuppressor, RatesUpToZeroMeanFortyEightKilohertz) {
    const std::vector<int16_t> input = tones({1000.0}, 8000, 48000);
    std::vector<std::vector<int16_t>> outputs;
    std::vector<std::vector<float>> found;
    for (int32_t rate : {48000, 0, -1, 24000}) {
        FbkPtr fbk = makeFbk(rate);
        std::vector<int16_t> out = input;
        ac_fbk_process(fbk.get(), out.data(), out.size());
        outputs.push_back(out);
        found.push_back(notches(fbk.get()));
    }
    ASSERT_EQ(found[0].size(), 1u);
    EXPECT_FLOAT_EQ(found[0][0], float(43 * kBinHz)); // the peak bin nearest 1 kHz
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    EXPECT_EQ(found[1], found[0]);
    EXPECT_EQ(found[2], found[0]);
    // At half the rate the same bin is labelled with half the frequency.
    ASSERT_EQ(found[3].size(), 1u);
    EXPECT_FLOAT_EQ(found[3][0], float(43 * 24000.0 / 2048.0));
}

TEST(FeedbackSuppressor, ReadOutCopiesAtMostTheRoomGiven) {
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> in = tones(binTones(5), 2000, 5 * 1024);
    ac_fbk_process(fbk.get(), in.data(), in.size());
    ASSERT_EQ(notches(fbk.get()).size(), 5u);
    float out[12] = {};
    EXPECT_EQ(ac_fbk_active_notches(fbk.get(), out, 3), 3);
    EXPECT_EQ(ac_fbk_active_notches(fbk.get(), out, 0), 0);
    // A negative room is no room, not a negative count.
    EXPECT_EQ(ac_fbk_active_notches(fbk.get(), out, -1), 0);
}

// ---- exactness
// ---------------------------------------------------------------------------------------------

TEST(FeedbackSuppressor, ChunkSizeDoesNotChangeTheResult) {
    // The analysis runs exactly when the 2048th sample is stored, in the middle of a call if need be.
    const std::vector<int16_t> input = tones({1000.0, 3200.0}, 7000, 40000);
    FbkPtr whole = makeFbk();
    std::vector<int16_t> expected = input;
    ac_fbk_process(whole.get(), expected.data(), expected.size());
    for (size_t size : {size_t{1}, size_t{7}, size_t{480}, size_t{1023}, size_t{3000}}) {
        FbkPtr fbk = makeFbk();
        std::vector<int16_t> out = input;
        for (size_t at = 0; at < out.size(); at += size)
            ac_fbk_process(fbk.get(), out.data() + at, std::min(size, out.size() - at));
        EXPECT_EQ(out, expected) << size;
        EXPECT_EQ(notches(fbk.get()), notches(whole.get())) << size;
    }
}

TEST(FeedbackSuppressor, FullScaleComesBackUnchangedWithoutNotchesOrDuck) {
    std::vector<int16_t> input = {-32768, 32767, 0, -1, 1, 12345, -12345, 32766, -32767};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    while (input.size() < 2000)
        input.push_back(int16_t(any(rng)));
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> out = input;
    ac_fbk_process(fbk.get(), out.data(), out.size());
    EXPECT_EQ(out, input);
}

// ---- behaviour
// ---------------------------------------------------------------------------------------------

TEST(FeedbackSuppressor, SteadyToneGetsANotchAtTheThirdAnalysisThenDeepensToThirtyDecibels) {
    // Analyses happen at samples 2048, 3072, 4096, ...; the tone sits on a bin centre so the attenuation is
    // the notch's full depth.
    const double f = 43 * kBinHz;
    FbkPtr fbk = makeFbk();
    const size_t total = 2048 + 16 * 1024;
    const std::vector<int16_t> input = tones({f}, 8000, total);
    std::vector<int16_t> out = input;
    auto runTo = [&](size_t from, size_t to) { ac_fbk_process(fbk.get(), out.data() + from, to - from); };

    runTo(0, 2048 + 1024); // analyses 1 and 2
    EXPECT_TRUE(notches(fbk.get()).empty());
    runTo(2048 + 1024, 2048 + 2048); // analysis 3
    ASSERT_EQ(notches(fbk.get()).size(), 1u);
    EXPECT_FLOAT_EQ(notches(fbk.get())[0], float(f));

    // Depth after analysis k (3 places it at 6 dB, 5, 7, 9 and 11 deepen it, later ones find it at 30 dB).
    // Measured over the last half of the period before the next analysis, once the notch has settled.
    struct Step {
        size_t analysis;
        double depthDb;
    };
    size_t done = 2048 + 2048;
    for (const Step s :
         {Step{4, 6}, Step{6, 12}, Step{8, 18}, Step{10, 24}, Step{12, 30}, Step{14, 30}, Step{16, 30}}) {
        const size_t end = 2048 + (s.analysis - 1) * 1024 + 1024;
        runTo(done, end);
        done = end;
        const double ratio = rms(out.data() + end - 512, 512) / rms(input.data() + end - 512, 512);
        EXPECT_NEAR(20 * std::log10(ratio), -s.depthDb, 1.0) << "after analysis " << s.analysis;
        EXPECT_EQ(notches(fbk.get()).size(), 1u);
    }
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);
}

TEST(FeedbackSuppressor, TonesOutsideTheSearchBandNeverGetANotch) {
    for (double f : {150.0, 9000.0}) {
        FbkPtr fbk = makeFbk();
        std::vector<int16_t> in = tones({f}, 8000, 48000);
        ac_fbk_process(fbk.get(), in.data(), in.size());
        EXPECT_TRUE(notches(fbk.get()).empty()) << f;
    }
}

TEST(FeedbackSuppressor, PeaksLessThanThreePercentApartShareANotch) {
    // Bins 200 and 205 (4687.5 and 4804.7 Hz, 2.5 % apart): both are peaks, one notch serves both.
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> in = tones({200 * kBinHz, 205 * kBinHz}, 6000, 48000);
    ac_fbk_process(fbk.get(), in.data(), in.size());
    const std::vector<float> found = notches(fbk.get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0], float(200 * kBinHz));
}

TEST(FeedbackSuppressor, ExhaustedNotchesDuckThenIdleRecoversAndRetiresThem) {
    // Thirteen steady tones: twelve notches at the third analysis, the thirteenth finds none free.
    FbkPtr fbk = makeFbk();
    const std::vector<int16_t> input = tones(binTones(13), 1500, 2048 + 10 * 1024);
    std::vector<int16_t> out = input;
    ac_fbk_process(fbk.get(), out.data(), 2048 + 1024);
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);

    const float expectedDuck[] = {2.5f, 5.0f, 7.5f, 10.0f, 12.0f, 12.0f};
    for (size_t k = 0; k < std::size(expectedDuck); ++k) {
        const size_t from = 2048 + (k + 1) * 1024;
        ac_fbk_process(fbk.get(), out.data() + from, 1024);
        EXPECT_EQ(notches(fbk.get()).size(), 12u);
        EXPECT_EQ(ac_fbk_duck_db(fbk.get()), expectedDuck[k]) << "analysis " << k + 3;
    }
    // The thirteenth tone (the highest) has no notch.
    const std::vector<float> found = notches(fbk.get());
    EXPECT_EQ(std::count(found.begin(), found.end(), float((20 + 15 * 12) * kBinHz)), 0);
    // The output is turned down: by the end the gain has settled towards -12 dB.
    const size_t end = 2048 + 7 * 1024;
    EXPECT_LT(rms(out.data() + end - 1024, 1024), rms(input.data() + end - 1024, 1024) * 0.3);

    // Silence: 40 idle calls take the duck from 12 dB to 0; the notches, last seen at the final analysis,
    // stay for 150 idle calls and go at the 151st.
    for (int i = 1; i <= 40; ++i) {
        ac_fbk_idle(fbk.get());
        if (i == 39) {
            EXPECT_GT(ac_fbk_duck_db(fbk.get()), 0.0f);
        }
    }
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);
    for (int i = 41; i <= 150; ++i)
        ac_fbk_idle(fbk.get());
    EXPECT_EQ(notches(fbk.get()).size(), 12u);
    ac_fbk_idle(fbk.get());
    EXPECT_TRUE(notches(fbk.get()).empty());
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);
}

TEST(FeedbackSuppressor, ManyRingingPeaksDuckBeforeTheNotchesRunOut) {
    // Nine steady tones: nine notches (more than seven) and at least three peaks in every analysis; from the
    // third such analysis on the duck rises although notches are still free.
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> in = tones(binTones(9), 2500, 2048 + 6 * 1024);
    ac_fbk_process(fbk.get(), in.data(), 2048 + 4 * 1024); // analyses 1..5; notches at 3; howl run 3 at 5
    EXPECT_EQ(notches(fbk.get()).size(), 9u);
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 2.5f);
    ac_fbk_process(fbk.get(), in.data() + 2048 + 4 * 1024, 1024);
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 5.0f);
}

TEST(FeedbackSuppressor, NotchRetiresAfterItsPeakHasBeenGoneForLong) {
    // After the tone stops, the notch survives 150 analyses of other audio and goes at the 151st.
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> tone = tones({1000.0}, 8000, 4096);
    ac_fbk_process(fbk.get(), tone.data(), tone.size());
    ASSERT_EQ(notches(fbk.get()).size(), 1u);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0.0, 1000.0);
    std::vector<int16_t> hiss(1024);
    // The first window after the tone still holds half of it; from the next one on the peak is gone.
    int analysesWithNotch = 0;
    for (int k = 0; k < 200; ++k) {
        for (int16_t& s : hiss)
            s = int16_t(std::lround(noise(rng)));
        ac_fbk_process(fbk.get(), hiss.data(), hiss.size());
        if (notches(fbk.get()).empty()) {
            break;
        }
        ++analysesWithNotch;
    }
    EXPECT_GE(analysesWithNotch, 150);
    EXPECT_LE(analysesWithNotch, 152);
    EXPECT_TRUE(notches(fbk.get()).empty());
}

TEST(FeedbackSuppressor, PublishedDuckReadsBackInDecibels) {
    FbkPtr fbk = makeFbk();
    std::vector<int16_t> in = tones(binTones(13), 1500, 2048 + 3 * 1024);
    ac_fbk_process(fbk.get(), in.data(), 2048 + 2 * 1024);
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 2.5f);
    // Eight idle calls leave about 0.1 dB (shown truncated to hundredths); the ninth floors it at 0.
    for (int i = 0; i < 8; ++i)
        ac_fbk_idle(fbk.get());
    EXPECT_NEAR(ac_fbk_duck_db(fbk.get()), 0.1f, 0.011f);
    ac_fbk_idle(fbk.get());
    EXPECT_EQ(ac_fbk_duck_db(fbk.get()), 0.0f);
}

} // namespace
