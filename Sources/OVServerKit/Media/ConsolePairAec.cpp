/*
 * Bridges frames of varying length to an echo kernel that works on fixed blocks. Microphone and
 * reference samples wait in two carries; whenever both hold a full block, the pair goes through
 * the kernel and the result joins a queue of cleaned samples. Output is drawn from that queue once
 * it can cover a whole frame.
 */
#include "OVServerKit/Media/ConsolePairAec.hpp"

#include <algorithm>
#include <cmath>

namespace ov {

namespace {

// With both frames at 480 samples a carry peaks at 255 + 480 = 735, so it never reallocates.
constexpr std::size_t kCarryReserve = 1024;
constexpr std::size_t kQueueReserve = 2048;

std::int16_t toSample(float value) noexcept {
    float scaled = value * 32768.0f;
    // NaN fails both range checks below, and casting it to an integer is undefined.
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(scaled); // truncates toward zero
}

// Needs count <= size; erasing keeps the capacity, so later appends reuse it.
void dropFront(std::vector<std::int16_t>& samples, std::size_t count) noexcept {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace

std::unique_ptr<ConsolePairAec> ConsolePairAec::create(std::int32_t partitions) {
    // A negative count would wrap to a huge unsigned one.
    if (partitions < 0) return nullptr;
    ac_aec* aec = ac_aec_create(static_cast<std::uint32_t>(partitions));
    if (!aec) return nullptr;
    // The kernel starts learning; ours starts frozen until a calibration run switches it on.
    ac_aec_set_learning(aec, false);
    return std::unique_ptr<ConsolePairAec>(new ConsolePairAec(aec));
}

ConsolePairAec::ConsolePairAec(ac_aec* aec) : aec_(aec) {
    micCarry_.reserve(kCarryReserve);
    referenceCarry_.reserve(kCarryReserve);
    cleanedQueue_.reserve(kQueueReserve);
}

ConsolePairAec::~ConsolePairAec() {
    ac_aec_destroy(aec_);
}

void ConsolePairAec::process(std::span<const std::int16_t> mic, std::span<const std::int16_t> reference,
                             std::span<std::int16_t> out) noexcept {
    const std::size_t n = std::min(mic.size(), out.size());
    // Copied before anything is written to `out`, which may be the same memory.
    micCarry_.insert(micCarry_.end(), mic.begin(), mic.end());
    referenceCarry_.insert(referenceCarry_.end(), reference.begin(), reference.end());

    // Blocks are consumed in pairs, so a short reference holds the microphone back too.
    while (micCarry_.size() >= blockSamples && referenceCarry_.size() >= blockSamples) {
        for (std::size_t i = 0; i < blockSamples; ++i) {
            micFloat_[i] = static_cast<float>(micCarry_[i]) / 32768.0f;
            referenceFloat_[i] = static_cast<float>(referenceCarry_[i]) / 32768.0f;
        }
        ac_aec_process(aec_, micFloat_.data(), referenceFloat_.data());
        processedBlocks_ += 1;
        for (float v : micFloat_)
            cleanedQueue_.push_back(toSample(v));
        dropFront(micCarry_, blockSamples);
        dropFront(referenceCarry_, blockSamples);
    }

    // With 480-sample frames, the first call queues 256 and passes raw; the second queues 768,
    // plays 480 and keeps 288.
    if (!primed_) {
        if (cleanedQueue_.size() < n) {
            if (out.data() != mic.data()) std::copy_n(mic.begin(), n, out.begin());
            return;
        }
        primed_ = true;
    }
    // Once primed, a shortfall becomes silence, not raw microphone.
    const std::size_t take = std::min(n, cleanedQueue_.size());
    std::copy_n(cleanedQueue_.begin(), take, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(take), out.begin() + static_cast<std::ptrdiff_t>(n),
              0);
    dropFront(cleanedQueue_, take);
}

std::vector<std::int16_t> ConsolePairAec::process(std::span<const std::int16_t> mic,
                                                  std::span<const std::int16_t> reference) {
    std::vector<std::int16_t> out(mic.size());
    process(mic, reference, out);
    return out;
}

void ConsolePairAec::resetStream() noexcept {
    micCarry_.clear();
    referenceCarry_.clear();
    cleanedQueue_.clear();
    primed_ = false;
}

void ConsolePairAec::setLearning(bool on) noexcept {
    learning_ = on;
    ac_aec_set_learning(aec_, on);
}

double ConsolePairAec::reductionDb() const noexcept {
    double db = ac_aec_reduction_db(aec_);
    // NaN also compares false and yields 0.
    return db > 0 ? db : 0;
}

} // namespace ov
