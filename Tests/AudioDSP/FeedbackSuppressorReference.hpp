#pragma once

// The feedback suppressor as the algorithm reads, and the signals the tests feed it. Shared by the suite
// that runs on the build's own copy of the kernels and by the programs that run the bit-for-bit comparison
// on the optimised copies.
#include "AudioDSP/AudioDSP.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace ov::testing::fbk {

constexpr float kPi = 3.14159265358979323846f;
constexpr double kBinHz = 48000.0 / 2048.0; // 23.4375

struct FbkDeleter {
    void operator()(ac_fbk* fbk) const { ac_fbk_destroy(fbk); }
};
using FbkPtr = std::unique_ptr<ac_fbk, FbkDeleter>;

inline FbkPtr makeFbk(int32_t rate = 48000) {
    return FbkPtr(ac_fbk_create(rate));
}

inline std::vector<float> notches(const ac_fbk* fbk) {
    std::vector<float> out(12);
    out.resize(size_t(ac_fbk_active_notches(fbk, out.data(), 12)));
    return out;
}

// Sum of sines at the given frequencies, each at the given amplitude (in 16-bit units), over a faint hiss
// (3 LSB rms). Without it the rounding error of a pure digital tone is periodic, and its harmonics are
// steady spectral peaks that earn notches of their own.
inline std::vector<int16_t> tones(const std::vector<double>& frequencies, double amplitude, size_t count,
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
inline std::vector<double> binTones(size_t count, size_t firstBin = 20) {
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(double(firstBin + 15 * i) * kBinHz);
    return out;
}

} // namespace ov::testing::fbk
