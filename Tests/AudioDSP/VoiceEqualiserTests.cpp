#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

struct VeqDeleter {
    void operator()(ac_veq* veq) const { ac_veq_destroy(veq); }
};
using VeqPtr = std::unique_ptr<ac_veq, VeqDeleter>;

VeqPtr makeVeq() {
    return VeqPtr(ac_veq_create(48000));
}

struct Settings {
    int32_t enabled;
    float highPassHz;
    float presenceDb;
    float presenceHz;
};

VeqPtr makeConfigured(const Settings& s) {
    VeqPtr veq = makeVeq();
    ac_veq_configure(veq.get(), s.enabled, s.highPassHz, s.presenceDb, s.presenceHz);
    return veq;
}

std::vector<int16_t> sine(double hz, double amplitude, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(n) / 48000.0)));
    return out;
}

std::vector<int16_t> voiceLike(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4000.0);
    std::vector<int16_t> out(count);
    for (int16_t& s : out)
        s = int16_t(std::lround(std::clamp(noise(rng), -32768.0, 32767.0)));
    return out;
}

std::vector<int16_t> processed(ac_veq* veq, std::vector<int16_t> samples) {
    for (size_t at = 0; at < samples.size(); at += 480)
        ac_veq_process(veq, samples.data() + at, std::min<size_t>(480, samples.size() - at));
    return samples;
}

// Level change in dB of the second half (past the filters' start-up) of a processed signal.
double gainDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    double ein = 0, eout = 0;
    for (size_t i = in.size() / 2; i < in.size(); ++i) {
        ein += double(in[i]) * in[i];
        eout += double(out[i]) * out[i];
    }
    return 10 * std::log10(eout / ein);
}

TEST(VoiceEqualiser, EveryOperationAcceptsNull) {
    int16_t samples[3] = {1, 2, 3};
    ac_veq_configure(nullptr, 1, 100, 3, 3000);
    ac_veq_reset(nullptr);
    ac_veq_process(nullptr, samples, 3);
    ac_veq_destroy(nullptr);
    EXPECT_EQ(samples[2], 3);
}

TEST(VoiceEqualiser, CreateRefusesARateThatIsNotPositive) {
    // Every coefficient divides by the rate: without a positive one the filters would produce NaN.
    for (int32_t rate : {0, -48000}) {
        ac_veq* veq = ac_veq_create(rate);
        EXPECT_EQ(veq, nullptr) << rate;
        ac_veq_destroy(veq);
    }
}

TEST(VoiceEqualiser, PassesSamplesThroughUntouchedWhenNoStageRuns) {
    const std::vector<int16_t> input = voiceLike(4800, 1);
    EXPECT_EQ(processed(makeVeq().get(), input), input) << "new equaliser";
    for (const Settings& s : {Settings{0, 100, 3, 3000}, Settings{0, 300, 9, 6000}, Settings{1, 0, 0, 3000},
                              Settings{1, -50, -3, 3000},
                              Settings{1, std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::quiet_NaN(), 3000}}) {
        EXPECT_EQ(processed(makeConfigured(s).get(), input), input)
            << s.enabled << " " << s.highPassHz << " " << s.presenceDb;
    }
}

TEST(VoiceEqualiser, SettingsOutsideTheirRangesActAsTheNearestEnd) {
    const std::vector<int16_t> input = voiceLike(9600, 2);
    struct Case {
        Settings given, same;
    };
    for (const Case& c : {Case{{1, 500, 0, 3000}, {1, 300, 0, 3000}},    // corner above 300 Hz
                          Case{{1, 0, 12, 3000}, {1, 0, 9, 3000}},       // gain above 9 dB
                          Case{{1, 0, 6, 500}, {1, 0, 6, 1000}},         // centre below 1 kHz
                          Case{{1, 0, 6, 8000}, {1, 0, 6, 6000}},        // centre above 6 kHz
                          Case{{1, 80, 6, -1}, {1, 80, 6, 1000}},        // negative centre
                          Case{{5, 120, 4, 2500}, {1, 120, 4, 2500}}}) { // any non-zero switch is on
        const std::vector<int16_t> got = processed(makeConfigured(c.given).get(), input);
        EXPECT_EQ(got, processed(makeConfigured(c.same).get(), input))
            << c.given.highPassHz << " " << c.given.presenceDb << " " << c.given.presenceHz;
        EXPECT_NE(got, input);
    }
}

TEST(VoiceEqualiser, HighPassRemovesConstantLevelAndRumble) {
    VeqPtr veq = makeConfigured({1, 100, 0, 3000});
    const std::vector<int16_t> dc = processed(veq.get(), std::vector<int16_t>(9600, 10000));
    EXPECT_EQ(dc.back(), 0);
    EXPECT_EQ(*std::max_element(dc.end() - 480, dc.end()), 0);

    struct Case {
        double hz, expectDb, tolerance;
    };
    // Second-order Butterworth at 100 Hz: -3 dB at the corner, about -28 dB two octaves and a bit below.
    for (const Case c : {Case{100, -3.01, 0.1}, Case{20, -27.96, 0.5}, Case{1000, 0.0, 0.05}}) {
        const std::vector<int16_t> in = sine(c.hz, 10000, 48000);
        EXPECT_NEAR(gainDb(in, processed(makeConfigured({1, 100, 0, 3000}).get(), in)), c.expectDb,
                    c.tolerance)
            << c.hz;
    }
}

TEST(VoiceEqualiser, PresenceLiftsItsCentreAndLeavesLowFrequenciesAlone) {
    struct Case {
        double hz, expectDb, tolerance;
    };
    for (const Case c : {Case{3000, 9.0, 0.05}, Case{100, 0.0, 0.2}}) {
        const std::vector<int16_t> in = sine(c.hz, 3000, 48000);
        EXPECT_NEAR(gainDb(in, processed(makeConfigured({1, 0, 9, 3000}).get(), in)), c.expectDb, c.tolerance)
            << c.hz;
    }
}

TEST(VoiceEqualiser, OutputIsClampedToTheSixteenBitRange) {
    const std::vector<int16_t> in = sine(3000, 30000, 4800);
    const std::vector<int16_t> out = processed(makeConfigured({1, 0, 9, 3000}).get(), in);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

TEST(VoiceEqualiser, ConfigureAndResetRestartTheFiltersFromSilence) {
    const Settings settings{1, 150, 6, 2500};
    const std::vector<int16_t> before = voiceLike(4800, 3), after = voiceLike(4800, 4);
    const std::vector<int16_t> fresh = processed(makeConfigured(settings).get(), after);

    VeqPtr reconfigured = makeConfigured(settings);
    processed(reconfigured.get(), before);
    ac_veq_configure(reconfigured.get(), settings.enabled, settings.highPassHz, settings.presenceDb,
                     settings.presenceHz);
    EXPECT_EQ(processed(reconfigured.get(), after), fresh);

    VeqPtr reset = makeConfigured(settings);
    processed(reset.get(), before);
    ac_veq_reset(reset.get());
    EXPECT_EQ(processed(reset.get(), after), fresh);

    // Without a restart the memory carries over and the first samples differ.
    VeqPtr carried = makeConfigured(settings);
    processed(carried.get(), before);
    EXPECT_NE(processed(carried.get(), after), fresh);
}

} // namespace
