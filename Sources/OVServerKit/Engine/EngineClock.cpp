#include "OVServerKit/Engine/EngineClock.hpp"

#include <time.h>

namespace ov {

EngineClock::time_point EngineClock::now() noexcept {
    timespec ts{};
    // CLOCK_BOOTTIME cannot fail on Linux for a valid pointer.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

} // namespace ov
