/*
 * Converts between system clock time points, epoch milliseconds and ISO 8601 text in UTC. Each
 * formatting function ends in format(SystemTime), which splits the time into a calendar date and a
 * time of day; parse goes the other way, checking characters at fixed positions before it builds a
 * date.
 */
#include "OVFoundation/Time.hpp"

#include <cstdio>

namespace ov {

std::int64_t toEpochMs(SystemTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime fromEpochMs(std::int64_t ms) {
    return SystemTime{std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(ms))};
}

std::int64_t nowMs() {
    return toEpochMs(std::chrono::system_clock::now());
}

namespace iso8601 {

std::string format(SystemTime t) {
    using namespace std::chrono;
    // Floor, not a cast toward zero: half a second before the epoch becomes second -1, shown as
    // 1969-12-31T23:59:59Z, and the time of day is never negative.
    auto secs = floor<seconds>(t);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

std::string formatMs(std::int64_t epochMs) {
    return format(fromEpochMs(epochMs));
}

std::string now() {
    return format(std::chrono::system_clock::now());
}

namespace {
// Reads exactly `n` ASCII digits, with no sign or space; `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
} // namespace

std::optional<SystemTime> parse(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, se;
    // Twenty characters are the 19 of date and time plus at least a zone letter, so the fixed
    // indexes below stay in range.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // Refuses dates such as February 30. Second 60 passes for leap seconds and rolls over into the
    // next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::size_t pos = 19;
    nanoseconds frac{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        // ".25" adds 200,000,000 and 50,000,000 ns. After nine digits the scale is 0, so further
        // digits are consumed but add nothing.
        std::int64_t scale = 100'000'000, ns = 0;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            ns += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
        frac = nanoseconds{ns};
    }
    minutes offset{0};
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om))
            return std::nullopt;
        offset = minutes{oh * 60 + om} * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // The text holds local time, so the offset is subtracted: 20:30:00+02:00 is 18:30:00Z.
    auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + frac - offset;
    return time_point_cast<SystemTime::duration>(tp);
}

} // namespace iso8601
} // namespace ov
