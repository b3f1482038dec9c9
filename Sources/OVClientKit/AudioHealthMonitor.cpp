#include "OVClientKit/AudioHealthMonitor.hpp"

#include "OVFoundation/Json.hpp"

template <>
struct ov::json::EnumTraits<ov::AudioHealth::Grade> {
    static constexpr std::array table{
        std::pair{ov::AudioHealth::Grade::good, std::string_view("good")},
        std::pair{ov::AudioHealth::Grade::fair, std::string_view("fair")},
        std::pair{ov::AudioHealth::Grade::poor, std::string_view("poor")},
    };
};

namespace ov {

namespace {

// A counter that went down belongs to a new jitter buffer: no change rather than a negative one.
std::uint64_t growth(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

constexpr double kPoorConcealedPct = 5;
constexpr double kFairConcealedPct = 1;

} // namespace

std::string_view rawValue(AudioHealth::Grade grade) {
    return json::enumString(grade);
}

std::optional<AudioHealth::Grade> audioHealthGradeFromRaw(std::string_view text) {
    return json::enumFromString<AudioHealth::Grade>(text);
}

AudioHealth AudioHealthMonitor::sample(const JitterStats& stats) {
    std::lock_guard guard(lock_);
    AudioHealth health;
    health.acquisitionFrames = stats.acquisitionFrames;
    if (!previous_) {
        previous_ = stats;
        return health;
    }
    const JitterStats before = *previous_;
    previous_ = stats;

    std::uint64_t concealed = growth(stats.poppedConcealed, before.poppedConcealed);
    std::uint64_t played = growth(stats.poppedLive, before.poppedLive) + concealed;
    std::uint64_t starved = growth(stats.starvations, before.starvations);
    health.lateDropped = growth(stats.lateDropped, before.lateDropped);
    // Starvations without a frame played say nothing about the audio heard.
    if (played == 0) return health;

    // Multiplied first: one rounding instead of two, so 7 of 100 gives 7 and not 7.000000000000001.
    health.concealedPct = static_cast<double>(concealed) * 100 / static_cast<double>(played);
    health.starvations = starved;
    health.playedFrames = played;
    if (health.concealedPct >= kPoorConcealedPct || starved > 0)
        health.grade = AudioHealth::Grade::poor;
    else if (health.concealedPct >= kFairConcealedPct)
        health.grade = AudioHealth::Grade::fair;
    return health;
}

void AudioHealthMonitor::reset() {
    std::lock_guard guard(lock_);
    previous_.reset();
}

} // namespace ov
