#pragma once

// The monotonic clock in nanoseconds and an absolute sleep on it: the 10 ms tick threads wake at fixed
// deadlines, so a late wake-up never shifts the ticks after it.
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace ov {

inline std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sleeps until the monotonic clock reads `deadlineNs`; a signal does not cut the sleep short.
inline void sleepUntilMonotonicNs(std::int64_t deadlineNs) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    at.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace ov
