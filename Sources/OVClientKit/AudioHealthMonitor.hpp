#pragma once

#include "OVAudioCore/JitterBuffer.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace ov {

// How well voice arrived through a jitter buffer over one interval, with the numbers behind the verdict.
struct AudioHealth {
    enum class Grade { good, fair, poor };

    Grade grade = Grade::good;
    double concealedPct = 0;             // concealed frames as a percentage of the frames played
    std::uint64_t starvations = 0;       // starvations in the interval
    std::uint64_t lateDropped = 0;       // late frames dropped in the interval
    std::uint32_t acquisitionFrames = 0; // the buffer's current target depth, not a difference
    std::uint64_t playedFrames = 0;      // live plus concealed frames in the interval

    bool hasSignal() const { return playedFrames != 0; }
    // Nothing measured yet: good, with the jitter buffer's starting depth.
    static AudioHealth idle() { return {Grade::good, 0, 0, 0, 2, 0}; }

    bool operator==(const AudioHealth&) const = default;
};

// "good", "fair", "poor".
std::string_view rawValue(AudioHealth::Grade grade);
// Only the three raw values read.
std::optional<AudioHealth::Grade> audioHealthGradeFromRaw(std::string_view text);

// Grades a jitter buffer's intervals: each sample is compared with the previous one. May be sampled and
// reset from different threads.
class AudioHealthMonitor {
public:
    AudioHealthMonitor() = default;

    // Grades the interval since the previous sample and keeps `stats` for the next one. The first sample
    // (after construction or reset) is good with nothing counted.
    AudioHealth sample(const JitterStats& stats);
    // Forgets the previous sample.
    void reset();

private:
    std::mutex lock_;
    std::optional<JitterStats> previous_;
};

} // namespace ov
