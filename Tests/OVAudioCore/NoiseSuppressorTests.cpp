#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/NoiseSuppressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ov {
namespace {

constexpr size_t kFrame = static_cast<size_t>(AudioFormat::frameSamples);

double energyDb(const std::vector<std::int16_t>& f) {
    double sum = 0;
    for (auto s : f)
        sum += static_cast<double>(s) * s;
    return 10.0 * std::log10(sum / static_cast<double>(f.size()) + 1e-9);
}

class NoiseSuppressorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns = NoiseSuppressor::create();
        ASSERT_NE(ns, nullptr);
    }

    // Gaussian noise, and a voiced sound (harmonics of a gliding 140 Hz pitch) over that noise.
    std::vector<std::int16_t> noiseFrame() {
        std::vector<std::int16_t> f(kFrame);
        for (auto& s : f)
            s = static_cast<std::int16_t>(std::lround(300.0 * gauss(rng)));
        return f;
    }
    std::vector<std::int16_t> voiceFrame(int index) {
        std::vector<std::int16_t> f = noiseFrame();
        for (auto& s : f) {
            double f0 = 140.0 + 20.0 * std::sin(index * 0.05);
            phase += 2.0 * M_PI * f0 / 48000.0;
            double v = 0;
            for (int h = 1; h < 25; ++h)
                v += 3000.0 / h * std::sin(h * phase) * (h > 3 && h < 7 ? 3.0 : 1.0);
            s = static_cast<std::int16_t>(std::clamp(s + v, -32768.0, 32767.0));
        }
        return f;
    }

    std::shared_ptr<NoiseSuppressor> ns;
    std::mt19937 rng{3};
    std::normal_distribution<double> gauss{0.0, 1.0};
    double phase = 0;
};

TEST_F(NoiseSuppressorTest, SilenceStaysSilentWithLowVoiceProbability) {
    for (int i = 0; i < 50; ++i) {
        std::vector<std::int16_t> f(kFrame, 0);
        float p = ns->process(f);
        ASSERT_EQ(f, std::vector<std::int16_t>(kFrame, 0));
        ASSERT_LT(p, 0.2f);
    }
}

TEST_F(NoiseSuppressorTest, SteadyNoiseIsReducedAndVoiceRatesHigher) {
    double inDb = 0;
    double outDb = 0;
    float noiseProbability = 0;
    for (int i = 0; i < 200; ++i) { // 2 s of noise: the estimate settles, the last second is measured
        std::vector<std::int16_t> f = noiseFrame();
        if (i >= 100) inDb += energyDb(f) / 100;
        float p = ns->process(f);
        if (i >= 100) {
            outDb += energyDb(f) / 100;
            noiseProbability += p / 100;
        }
    }
    EXPECT_LT(outDb, inDb - 6.0) << "noise in " << inDb << " dB, out " << outDb << " dB";

    float voiceProbability = 0;
    double voiceInDb = 0;
    double voiceOutDb = 0;
    for (int i = 0; i < 100; ++i) {
        std::vector<std::int16_t> f = voiceFrame(i);
        voiceInDb += energyDb(f) / 100;
        voiceProbability += ns->process(f) / 100;
        voiceOutDb += energyDb(f) / 100;
    }
    EXPECT_GT(voiceProbability, noiseProbability + 0.3f);
    EXPECT_GT(voiceProbability, 0.5f);
    EXPECT_NEAR(voiceOutDb, voiceInDb, 3.0) << "voice keeps its level";
}

TEST_F(NoiseSuppressorTest, FullScaleFrameStaysInRange) {
    for (int i = 0; i < 20; ++i) {
        std::vector<std::int16_t> f(kFrame);
        for (size_t k = 0; k < kFrame; ++k)
            f[k] = (k / 24) % 2 ? std::int16_t{32767} : std::int16_t{-32768};
        float p = ns->process(f);
        ASSERT_GE(p, 0.0f);
        ASSERT_LE(p, 1.0f);
    }
}

using NoiseSuppressorDeathTest = NoiseSuppressorTest;

TEST_F(NoiseSuppressorDeathTest, AnythingButOneFrameStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::int16_t> shortFrame(kFrame - 1, 0);
    EXPECT_DEATH(ns->process(shortFrame), "exactly one frame");
}

} // namespace
} // namespace ov
