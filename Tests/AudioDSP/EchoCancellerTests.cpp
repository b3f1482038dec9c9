#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr size_t kBlock = 256;
constexpr size_t kFft = 512;
constexpr double kPi = 3.14159265358979323846;

struct AecDeleter {
    void operator()(ac_aec* aec) const { ac_aec_destroy(aec); }
};
using AecPtr = std::unique_ptr<ac_aec, AecDeleter>;

AecPtr makeAec(uint32_t partitions) {
    return AecPtr(ac_aec_create(partitions));
}

// The transform exactly as written down: twiddles from sine and cosine at every butterfly.
void referenceFft(double* re, double* im, size_t n, bool inverse) {
    if (n >= 2) {
        size_t bits = 0;
        while ((size_t{1} << bits) < n)
            ++bits;
        for (size_t i = 0; i < n; ++i) {
            size_t r = 0;
            for (size_t b = 0; b < bits; ++b)
                if (i & (size_t{1} << b)) r |= size_t{1} << (bits - 1 - b);
            if (i < r) {
                std::swap(re[i], re[r]);
                std::swap(im[i], im[r]);
            }
        }
        for (size_t len = 2; len <= n; len *= 2) {
            for (size_t i = 0; i < n; i += len) {
                for (size_t j = 0; j < len / 2; ++j) {
                    const double theta = (inverse ? 2.0 * kPi : -2.0 * kPi) * double(j) / double(len);
                    const double wr = std::cos(theta), wi = std::sin(theta);
                    const size_t a = i + j, b = i + j + len / 2;
                    const double tr = wr * re[b] - wi * im[b];
                    const double ti = wr * im[b] + wi * re[b];
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] = re[a] + tr;
                    im[a] = im[a] + ti;
                }
            }
        }
    }
    if (inverse) {
        for (size_t i = 0; i < n; ++i) {
            re[i] /= double(n);
            im[i] /= double(n);
        }
    }
}

// The canceller step by step as the algorithm reads, with none of the kernel's shortcuts (transform tables,
// vector loops), to prove those change no bit of the output.
class ReferenceAec {
public:
    explicit ReferenceAec(uint32_t partitions)
        : p_(partitions), wr_(p_, std::vector<double>(kFft)), wi_(wr_), xr_(wr_), xi_(wr_), prev_(kBlock) {}

    void setLearning(bool learning) { frozen_ = !learning; }
    uint64_t bypassed() const { return bypassed_; }
    double reductionDb() const {
        if (!(micPower_ > 0) || !(outputPower_ > 0)) return 0;
        return std::max(0.0, 10 * std::log10(micPower_ / outputPower_));
    }

    void process(float* mic, const float* reference) {
        std::vector<double> re(kFft), im(kFft);
        for (size_t n = 0; n < kBlock; ++n) {
            re[n] = prev_[n];
            re[kBlock + n] = reference[n];
        }
        std::copy(reference, reference + kBlock, prev_.begin());
        referenceFft(re.data(), im.data(), kFft, false);
        xr_[head_] = re;
        xi_[head_] = im;

        std::vector<double> yr(kFft, 0.0), yi(kFft, 0.0);
        for (size_t b = 0; b < kFft; ++b) {
            for (uint32_t k = 2; k < p_; ++k) {
                const uint32_t h = (head_ + p_ - k) % p_;
                yr[b] += xr_[h][b] * wr_[k][b] - xi_[h][b] * wi_[k][b];
                yi[b] += xr_[h][b] * wi_[k][b] + xi_[h][b] * wr_[k][b];
            }
        }
        referenceFft(yr.data(), yi.data(), kFft, true);

        std::vector<double> e(kBlock);
        double emic = 0, eerr = 0;
        for (size_t n = 0; n < kBlock; ++n) {
            const double estimate = yr[kBlock + n];
            e[n] = std::isfinite(estimate) ? double(mic[n]) - estimate : double(mic[n]);
            emic += double(mic[n]) * double(mic[n]);
            eerr += e[n] * e[n];
        }
        const bool passError = eerr <= emic;
        if (!passError) ++bypassed_;
        for (size_t n = 0; n < kBlock; ++n) {
            const double o = passError ? e[n] : double(mic[n]);
            outputPower_ = 0.999 * outputPower_ + 0.001 * (o * o);
            micPower_ = 0.999 * micPower_ + 0.001 * (double(mic[n]) * double(mic[n]));
        }
        if (passError)
            for (size_t n = 0; n < kBlock; ++n)
                mic[n] = float(e[n]);

        if (!frozen_) {
            std::vector<double> er(kFft, 0.0), ei(kFft, 0.0);
            std::copy(e.begin(), e.end(), er.begin() + kBlock);
            referenceFft(er.data(), ei.data(), kFft, false);
            double px = 0;
            for (uint32_t k = 2; k < p_; ++k) {
                const uint32_t h = (head_ + p_ - k) % p_;
                for (size_t b = 0; b < kFft; ++b)
                    px += xr_[h][b] * xr_[h][b] + xi_[h][b] * xi_[h][b];
            }
            const double mu = 0.15 / (px / 512 + 0.000001);
            for (uint32_t k = 2; k < p_; ++k) {
                const uint32_t h = (head_ + p_ - k) % p_;
                for (size_t b = 0; b < kFft; ++b) {
                    const double xr = xr_[h][b], xi = xi_[h][b];
                    double r = 0.9999 * wr_[k][b] + mu * (xr * er[b] + xi * ei[b]);
                    double i = 0.9999 * wi_[k][b] + mu * (xr * ei[b] - xi * er[b]);
                    wr_[k][b] = std::isfinite(r) ? std::clamp(r, -8.0, 8.0) : 0.0;
                    wi_[k][b] = std::isfinite(i) ? std::clamp(i, -8.0, 8.0) : 0.0;
                }
                referenceFft(wr_[k].data(), wi_[k].data(), kFft, true);
                std::fill(wr_[k].begin() + kBlock, wr_[k].end(), 0.0);
                std::fill(wi_[k].begin() + kBlock, wi_[k].end(), 0.0);
                referenceFft(wr_[k].data(), wi_[k].data(), kFft, false);
            }
        }
        head_ = (head_ + 1) % p_;
    }

private:
    uint32_t p_;
    std::vector<std::vector<double>> wr_, wi_, xr_, xi_;
    std::vector<float> prev_;
    uint32_t head_ = 0;
    double outputPower_ = 0, micPower_ = 0;
    uint64_t bypassed_ = 0;
    bool frozen_ = false;
};

// A room: the reference reaches the microphone after a bulk delay (converters and the air path) through a
// decaying impulse response, plus a little microphone noise 44 dB below the echo.
struct EchoScene {
    std::vector<float> reference;
    std::vector<float> mic;
};

// Linear convolution by overlap-add, so that building seconds of echo stays quick in sanitizer builds.
std::vector<double> convolve(const std::vector<float>& x, const std::vector<double>& h) {
    constexpr size_t kSize = 8192;
    const size_t segment = kSize - h.size() + 1;
    std::vector<double> hr(kSize, 0.0), hi(kSize, 0.0);
    std::copy(h.begin(), h.end(), hr.begin());
    referenceFft(hr.data(), hi.data(), kSize, false);
    std::vector<double> y(x.size() + kSize, 0.0);
    for (size_t start = 0; start < x.size(); start += segment) {
        std::vector<double> re(kSize, 0.0), im(kSize, 0.0);
        for (size_t i = 0; i < segment && start + i < x.size(); ++i)
            re[i] = x[start + i];
        referenceFft(re.data(), im.data(), kSize, false);
        for (size_t b = 0; b < kSize; ++b) {
            const double r = re[b] * hr[b] - im[b] * hi[b];
            im[b] = re[b] * hi[b] + im[b] * hr[b];
            re[b] = r;
        }
        referenceFft(re.data(), im.data(), kSize, true);
        for (size_t i = 0; i < kSize; ++i)
            y[start + i] += re[i];
    }
    y.resize(x.size());
    return y;
}

EchoScene makeEchoScene(size_t blocks, size_t delaySamples, size_t tailSamples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> ir(delaySamples + tailSamples, 0.0);
    double energy = 0;
    for (size_t t = 0; t < tailSamples; ++t) {
        const double tap = gauss(rng) * std::exp(-6.9 * double(t) / double(tailSamples)); // -60 dB at the end
        ir[delaySamples + t] = tap;
        energy += tap * tap;
    }
    for (double& v : ir)
        v *= std::sqrt(0.25 / energy); // echo path gain -6 dB

    EchoScene scene;
    scene.reference.resize(blocks * kBlock);
    for (float& v : scene.reference)
        v = float(0.1 * gauss(rng));
    const std::vector<double> echo = convolve(scene.reference, ir);
    scene.mic.resize(scene.reference.size());
    for (size_t i = 0; i < scene.mic.size(); ++i)
        scene.mic[i] = float(echo[i] + 0.0003 * gauss(rng));
    return scene;
}

// A pure delayed copy of white noise, for the span of the filter.
EchoScene makeDelayScene(size_t blocks, size_t delaySamples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    EchoScene scene;
    scene.reference.resize(blocks * kBlock);
    scene.mic.assign(blocks * kBlock, 0.0f);
    for (float& v : scene.reference)
        v = float(0.1 * gauss(rng));
    for (size_t i = delaySamples; i < scene.mic.size(); ++i)
        scene.mic[i] = 0.5f * scene.reference[i - delaySamples];
    return scene;
}

// Measured reduction over a range of blocks: energy in over energy out.
double measuredErleDb(const std::vector<float>& in, const std::vector<float>& out, size_t firstBlock,
                      size_t endBlock) {
    double ein = 0, eout = 0;
    for (size_t i = firstBlock * kBlock; i < endBlock * kBlock; ++i) {
        ein += double(in[i]) * in[i];
        eout += double(out[i]) * out[i];
    }
    return 10 * std::log10(ein / eout);
}

std::vector<float> runCanceller(ac_aec* aec, const EchoScene& scene) {
    std::vector<float> out = scene.mic;
    for (size_t b = 0; b < out.size() / kBlock; ++b)
        ac_aec_process(aec, out.data() + b * kBlock, scene.reference.data() + b * kBlock);
    return out;
}

uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}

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

TEST(EchoCanceller, MatchesTheAlgorithmAsWrittenBitForBit) {
    // Learning, frozen and learning again, a non-finite block and a silent stretch, for the smallest filter
    // and the device's 20 partitions.
    struct Case {
        uint32_t partitions;
        size_t blocks;
    };
    for (const Case c : {Case{3, 160}, Case{20, 96}}) {
        const EchoScene scene = makeEchoScene(c.blocks, 600, 400, 11);
        AecPtr aec = makeAec(c.partitions);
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
