#pragma once

#include "AudioDSP/AudioDSP.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ov {

// Removes from one device's microphone the echo of one loudspeaker feed (a console bus or the station's
// own speakers). Frames of any length go in; the kernel works on 256-sample blocks, so the output is the
// cleaned microphone one frame late (the very first frame passes through raw).
//
// Only the media engine's mix thread uses an instance; no lock inside. After creation nothing allocates
// as long as the microphone and reference frames are at most 480 samples.
class ConsolePairAec {
public:
    static constexpr std::size_t blockSamples = 256;

    // Null when the kernel refuses the partition count (it takes 3 to 64) or memory is short. Adaptation
    // starts switched off, with zero weights.
    static std::unique_ptr<ConsolePairAec> create(std::int32_t partitions);
    ~ConsolePairAec();
    ConsolePairAec(const ConsolePairAec&) = delete;
    ConsolePairAec& operator=(const ConsolePairAec&) = delete;

    // Writes mic.size() samples to `out` (which may be `mic` itself).
    void process(std::span<const std::int16_t> mic, std::span<const std::int16_t> reference,
                 std::span<std::int16_t> out) noexcept;
    // The same, returning the cleaned frame.
    std::vector<std::int16_t> process(std::span<const std::int16_t> mic,
                                      std::span<const std::int16_t> reference);

    // Drops the samples waiting in the carries and the cleaned queue and starts unprimed again; the learned
    // weights stay. For the start of a new talk, so that it never opens with the end of the last one.
    void resetStream() noexcept;

    // Switches the kernel's adaptation; cancelling goes on either way with the current weights.
    void setLearning(bool on) noexcept;
    bool learning() const noexcept { return learning_; }
    // The smoothed echo reduction achieved so far, in dB; 0 or more.
    double reductionDb() const noexcept;

    std::uint64_t processedBlocks() const noexcept { return processedBlocks_; }
    std::size_t micCarrySamples() const noexcept { return micCarry_.size(); }
    std::size_t referenceCarrySamples() const noexcept { return referenceCarry_.size(); }
    std::size_t queuedSamples() const noexcept { return cleanedQueue_.size(); }
    bool primed() const noexcept { return primed_; }

private:
    explicit ConsolePairAec(ac_aec* aec);

    ac_aec* const aec_;
    std::vector<std::int16_t> micCarry_;       // reserved 1024
    std::vector<std::int16_t> referenceCarry_; // reserved 1024
    std::vector<std::int16_t> cleanedQueue_;   // reserved 2048
    std::array<float, blockSamples> micFloat_{};
    std::array<float, blockSamples> referenceFloat_{};
    bool primed_ = false;
    bool learning_ = false;
    std::uint64_t processedBlocks_ = 0;
};

} // namespace ov
