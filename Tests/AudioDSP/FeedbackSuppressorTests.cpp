#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr double kBinHz = 48000.0 / 2048.0; // 23.4375

struct FbkDeleter {
    void operator()(ac_fbk* fbk) const { ac_fbk_destroy(fbk); }
};
using FbkPtr = std::unique_ptr<ac_fbk, FbkDeleter>;

FbkPtr makeFbk(int32_t rate = 48000) {
    return FbkPtr(ac_fbk_create(rate));
}

std::vector<float> notches(const ac_fbk* fbk) {
    std::vector<float> out(12);
    out.resize(size_t(ac_fbk_active_notches(fbk, out.data(), 12)));
    return out;
}

// Sum of sines at the given frequencies, each at the given amplitude (in 16-bit units), over a faint hiss
// (3 LSB rms). Without it the rounding error of a pure digital tone is periodic, and its harmonics are
// steady spectral peaks that earn notches of their own.
std::vector<int16_t> tones(const std::vector<double>& frequencies, double amplitude, size_t count,
                           size_t offset = 0) {
    std::mt19937 rng(uint32_t(offset + 1));
    std::normal_distribution<double> hiss(0.0, 3.0);
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n) {
        double v = hiss(rng);
        for (double f : frequencies)
            v += amplitude * std::sin(2 * M_PI * f * double(n + offset) / 48000.0);
        out[n] = int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return out;
}

// The suppressor exactly as the algorithm reads: window and twiddles from cosine and sine at every use, the
// gain target worked out per sample, and the peak tests in their written order.
class ReferenceFbk {
public:
    explicit ReferenceFbk(int32_t rate) : rate_(rate > 0 ? rate : 48000) {}

    void process(int16_t* samples, size_t count) {
        for (size_t n = 0; n < count; ++n) {
            float x = float(samples[n]) / 32768.0f;
            analysis_[size_t(fill_++)] = x;
            for (int i = 0; i < count_; ++i) {
                Notch& q = notch_[size_t(i)];
                const float y = q.b0 * x + q.b1 * q.x1 + q.b2 * q.x2 - q.a1 * q.y1 - q.a2 * q.y2;
                q.x2 = q.x1;
                q.x1 = x;
                q.y2 = q.y1;
                q.y1 = y;
                x = y;
            }
            const float target = std::pow(10.0f, -duck_ / 20.0f);
            if (target < gain_)
                gain_ += (target - gain_) * 0.004f;
            else
                gain_ += (target - gain_) * 0.0005f;
            float v = x * gain_ * 32768.0f;
            v = std::clamp(v, -32768.0f, 32767.0f);
            samples[n] = int16_t(v);
            if (fill_ == 2048) analyse();
        }
    }

    void idle() {
        duck_ = std::max(duck_ - 0.3f, 0.0f);
        for (int i = count_ - 1; i >= 0; --i)
            ageWithoutPeak(i);
        persistence_.fill(0);
        previous_.fill(0.0f);
        howl_ = 0;
    }

    std::vector<float> frequencies() const {
        std::vector<float> out;
        for (int i = 0; i < count_; ++i)
            out.push_back(notch_[size_t(i)].frequency);
        return out;
    }
    int32_t publishedDuck() const { return int32_t(duck_ * 100.0f); }

private:
    struct Notch {
        float frequency = 0;
        int depth = 0, idle = 0;
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    void design(Notch& q, float depthDb) const {
        const float w0 = 2.0f * kPi * q.frequency / float(rate_);
        const float alpha = std::sin(w0) / 60.0f;
        const float a = std::pow(10.0f, -depthDb / 40.0f);
        const float a0 = 1.0f + alpha / a;
        q.b0 = (1.0f + alpha * a) / a0;
        q.b1 = -2.0f * std::cos(w0) / a0;
        q.b2 = (1.0f - alpha * a) / a0;
        q.a1 = -2.0f * std::cos(w0) / a0;
        q.a2 = (1.0f - alpha / a) / a0;
    }

    void ageWithoutPeak(int i) {
        Notch& q = notch_[size_t(i)];
        const int was = q.idle;
        q.idle = was + 1;
        if (was >= 150) {
            --count_;
            q = notch_[size_t(count_)];
        }
    }

    void analyse() {
        static constexpr float kDepths[5] = {6, 12, 18, 24, 30};
        std::vector<float> re(2048), im(2048, 0.0f);
        for (size_t i = 0; i < 2048; ++i)
            re[i] = analysis_[i] * 0.5f * (1.0f - std::cos(2.0f * kPi * float(i) / 2047.0f));
        for (size_t i = 0; i < 2048; ++i) {
            size_t r = 0;
            for (size_t b = 0; b < 11; ++b)
                if (i & (size_t{1} << b)) r |= size_t{1} << (10 - b);
            if (i < r) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        for (size_t len = 2; len <= 2048; len *= 2) {
            for (size_t i = 0; i < 2048; i += len) {
                for (size_t j = 0; j < len / 2; ++j) {
                    const float angle = -2.0f * kPi * float(j) / float(len);
                    const float wr = std::cos(angle), wi = std::sin(angle);
                    const size_t a = i + j, b = i + j + len / 2;
                    const float tr = wr * re[b] - wi * im[b];
                    const float ti = wr * im[b] + wi * re[b];
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] = re[a] + tr;
                    im[a] = im[a] + ti;
                }
            }
        }
        std::array<float, 1024> mag{};
        for (size_t b = 0; b < 1024; ++b)
            mag[b] = std::hypot(re[b], im[b]);

        const float w = float(rate_) / 2048.0f;
        const int lo = std::max(3, int(200.0f / w));
        const int hi = std::min(int(8000.0f / w), 1020);
        std::array<bool, 1024> peak{};
        int peaks = 0;
        for (int m = lo; m <= hi; ++m) {
            const float e = mag[size_t(m)];
            if (e <= 0.000001f) continue;
            float sum = 0;
            int n = 0;
            for (int d = -8; d <= 8; ++d) {
                if (std::abs(d) >= 3 && m + d >= 0 && m + d <= 1023) {
                    sum += mag[size_t(m + d)];
                    ++n;
                }
            }
            const float mean = sum / float(n > 0 ? n : 1);
            if (mean <= 0.000000001f) continue;
            if (20.0f * std::log10(e / mean) < 12.0f) continue;
            if (e < mag[size_t(m - 1)] || e < mag[size_t(m + 1)]) continue;
            peak[size_t(m)] = true;
            ++peaks;
            if (e >= 0.98f * previous_[size_t(m)])
                ++persistence_[size_t(m)];
            else
                persistence_[size_t(m)] = 0;
            previous_[size_t(m)] = e;
            const float f = w * float(m);
            int near = -1;
            for (int i = 0; i < count_ && near < 0; ++i)
                if (std::fabs(notch_[size_t(i)].frequency - f) < 0.03f * f) near = i;
            if (persistence_[size_t(m)] < (near >= 0 ? 2 : 3)) continue;
            if (near >= 0) {
                Notch& q = notch_[size_t(near)];
                if (q.depth <= 3) {
                    ++q.depth;
                    design(q, kDepths[q.depth]);
                }
                q.idle = 0;
            } else if (count_ < 12) {
                Notch& q = notch_[size_t(count_)];
                q = Notch{};
                q.frequency = f;
                design(q, 6.0f);
                ++count_;
            }
            persistence_[size_t(m)] = 0;
        }
        for (size_t b = 0; b < 1024; ++b) {
            if (!peak[b] && persistence_[b] != 0) {
                persistence_[b] = 0;
                previous_[b] = 0;
            }
        }
        howl_ = (peaks >= 3 && count_ > 7) ? howl_ + 1 : 0;
        if ((peaks > 0 && count_ == 12) || howl_ >= 3)
            duck_ = std::min(duck_ + 2.5f, 12.0f);
        else if (peaks == 0)
            duck_ = std::max(duck_ - 0.3f, 0.0f);
        for (int i = count_ - 1; i >= 0; --i) {
            const long b = std::lround(notch_[size_t(i)].frequency / w);
            if (b <= 1023 && peak[size_t(b)])
                notch_[size_t(i)].idle = 0;
            else
                ageWithoutPeak(i);
        }
        std::copy(analysis_.begin() + 1024, analysis_.end(), analysis_.begin());
        fill_ = 1024;
    }

    int32_t rate_;
    std::array<float, 2048> analysis_{};
    int fill_ = 0;
    std::array<uint16_t, 1024> persistence_{};
    std::array<float, 1024> previous_{};
    std::array<Notch, 12> notch_{};
    int count_ = 0;
    float duck_ = 0;
    int howl_ = 0;
    float gain_ = 1.0f;
};

// Tones that each sit on a bin centre, 15 bins apart: well clear of each other's neighbour windows.
std::vector<double> binTones(size_t count, size_t firstBin = 20) {
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(double(firstBin + 15 * i) * kBinHz);
    return out;
}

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
