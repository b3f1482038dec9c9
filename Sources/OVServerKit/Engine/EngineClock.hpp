#pragma once

// The clock of every deadline and age the show engine keeps (heartbeats, talk deadlines, lobby waits,
// hand-over asks and grants, pairing blocks). It is CLOCK_BOOTTIME: monotonic, so a wall-clock step never
// times every device out at once, and counting through suspend, so a sleeping station does not extend its
// deadlines. Wall time is for the texts and milliseconds that go on the wire or into the store only.

#include <chrono>
#include <cstdint>

namespace ov {

struct EngineClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<EngineClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

} // namespace ov
