#pragma once

// When each device of a load run talks. Turns follow each other every hold + gap; in turn n the K talkers
// are devices n + s * (N / K) (mod N) for s < K: spread over the set, so their targets never coincide.
// Together, a turn's talkers all start at the turn's start; spread, talker s starts s / K of the hold
// later, as crews who do not talk on a cue.

#include <chrono>
#include <optional>

namespace ov::load {

enum class TalkStart { together, spread };

struct TalkSchedule {
    int devices = 1;
    int talkers = 0; // 0: nobody talks
    std::chrono::milliseconds hold{500}, gap{250};
    TalkStart start = TalkStart::together;

    std::chrono::nanoseconds period() const { return hold + gap; }
    // How much later than its turn talker `slot` (0 .. talkers - 1) starts.
    std::chrono::nanoseconds offset(int slot) const;
    // The start of the first talk of `device` at or after `from`, both counted from the first turn's start;
    // none when nobody talks.
    std::optional<std::chrono::nanoseconds> next(int device, std::chrono::nanoseconds from) const;
};

} // namespace ov::load
