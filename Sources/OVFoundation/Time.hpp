#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

using SystemTime = std::chrono::system_clock::time_point;

// Wall clock in whole milliseconds since the Unix epoch (truncated toward zero).
std::int64_t nowMs();
std::int64_t toEpochMs(SystemTime t);
SystemTime fromEpochMs(std::int64_t ms);

namespace iso8601 {

// "2024-05-01T18:30:00Z": UTC, whole seconds (fractions truncated), suffix Z.
std::string format(SystemTime t);
std::string formatMs(std::int64_t epochMs);
std::string now();

// Reads "yyyy-MM-ddTHH:mm:ss" with an optional fraction and "Z" or a "+HH:MM"/"-HH:MM" offset.
std::optional<SystemTime> parse(std::string_view text);

} // namespace iso8601
} // namespace ov
