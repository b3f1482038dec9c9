#pragma once

// The echo canceller as the algorithm reads, and the rooms the tests put it in. Shared by the suite that
// runs on the build's own copy of the kernels and by the programs that run the bit-for-bit comparisons on
// the optimised copies.
#include "AudioDSP/AudioDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace ov::testing::aec {

constexpr size_t kBlock = 256;
constexpr size_t kFft = 512;
constexpr double kPi = 3.14159265358979323846;

struct AecDeleter {
    void operator()(ac_aec* aec) const { ac_aec_destroy(aec); }
};
using AecPtr = std::unique_ptr<ac_aec, AecDeleter>;

inline AecPtr makeAec(uint32_t partitions) {
    return AecPtr(ac_aec_create(partitions));
}

// The transform exactly as written down: twiddles from sine and cosine at every butterfly.
inline void referenceFft(double* re, double* im, size_t n, bool inverse) {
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
inline std::vector<double> convolve(const std::vector<float>& x, const std::vector<double>& h) {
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

inline EchoScene makeEchoScene(size_t blocks, size_t delaySamples, size_t tailSamples, uint32_t seed) {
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
inline EchoScene makeDelayScene(size_t blocks, size_t delaySamples, uint32_t seed) {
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
inline double measuredErleDb(const std::vector<float>& in, const std::vector<float>& out, size_t firstBlock,
                             size_t endBlock) {
    double ein = 0, eout = 0;
    for (size_t i = firstBlock * kBlock; i < endBlock * kBlock; ++i) {
        ein += double(in[i]) * in[i];
        eout += double(out[i]) * out[i];
    }
    return 10 * std::log10(ein / eout);
}

inline std::vector<float> runCanceller(ac_aec* aec, const EchoScene& scene) {
    std::vector<float> out = scene.mic;
    for (size_t b = 0; b < out.size() / kBlock; ++b)
        ac_aec_process(aec, out.data() + b * kBlock, scene.reference.data() + b * kBlock);
    return out;
}

inline uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}

} // namespace ov::testing::aec
