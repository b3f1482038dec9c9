#include "TalkSchedule.hpp"

namespace ov::load {

std::chrono::nanoseconds TalkSchedule::offset(int slot) const {
    if (start == TalkStart::together || talkers <= 0) return {};
    return std::chrono::nanoseconds(hold) * slot / talkers;
}

std::optional<std::chrono::nanoseconds> TalkSchedule::next(int device, std::chrono::nanoseconds from) const {
    if (talkers <= 0 || devices <= 0) return std::nullopt;
    const long long n = devices, stride = n / talkers;
    std::optional<std::chrono::nanoseconds> best;
    for (int s = 0; s < talkers; ++s) {
        // The turns in which `device` is talker s: those congruent to r modulo N.
        const long long r = (((device - s * stride) % n) + n) % n;
        const std::chrono::nanoseconds off = offset(s), need = from - off;
        const long long earliest =
            need.count() <= 0 ? 0 : (need + period() - std::chrono::nanoseconds(1)) / period();
        const long long turn = earliest + (((r - earliest) % n) + n) % n;
        const std::chrono::nanoseconds at = turn * period() + off;
        if (!best || at < *best) best = at;
    }
    return best;
}

} // namespace ov::load
