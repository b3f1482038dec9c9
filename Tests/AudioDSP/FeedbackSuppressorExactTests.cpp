// The feedback suppressor against the algorithm as written, bit for bit. Runs on the build's own copy of
// the kernels and, in programs of their own, on the copies compiled as the release build compiles them.
#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/FeedbackSuppressorReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace ov::testing::fbk;

TEST(FeedbackSuppressor, MatchesTheAlgorithmAsWrittenBitForBit) {
    // A scene that creates, deepens, exhausts and ages notches, ducks and recovers: tones come and go over
    // noise, with silent stretches handled by idle calls, in uneven chunk sizes.
    FbkPtr fbk = makeFbk();
    ReferenceFbk reference(48000);
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::uniform_int_distribution<size_t> chunk(1, 1500);
    const std::vector<double> many = binTones(13, 12);
    size_t t = 0;
    auto run = [&](const std::vector<double>& freqs, size_t count, double amplitude) {
        std::vector<int16_t> in = tones(freqs, amplitude, count, t);
        for (int16_t& s : in)
            s = int16_t(std::clamp(double(s) + noise(rng), -32768.0, 32767.0));
        t += count;
        for (size_t at = 0; at < count;) {
            const size_t n = std::min(chunk(rng), count - at);
            std::vector<int16_t> mine(in.begin() + long(at), in.begin() + long(at + n));
            std::vector<int16_t> theirs = mine;
            ac_fbk_process(fbk.get(), mine.data(), n);
            reference.process(theirs.data(), n);
            ASSERT_EQ(mine, theirs) << "at sample " << t - count + at;
            ASSERT_EQ(notches(fbk.get()), reference.frequencies());
            ASSERT_EQ(ac_fbk_duck_db(fbk.get()), float(reference.publishedDuck()) / 100.0f);
            at += n;
        }
    };
    run({1000.0, 2500.0}, 48000, 6000);
    run(many, 48000, 2000);
    for (int i = 0; i < 60; ++i) {
        ac_fbk_idle(fbk.get());
        reference.idle();
    }
    run({}, 24000, 0);
    run({3000.0}, 96000, 12000);
    for (int i = 0; i < 160; ++i) {
        ac_fbk_idle(fbk.get());
        reference.idle();
    }
    ASSERT_EQ(notches(fbk.get()), reference.frequencies());
    run({700.0}, 24000, 30000);
}

} // namespace
