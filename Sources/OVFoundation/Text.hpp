#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::text {

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// True when the text has more than `limit` grapheme clusters; stops counting early.
bool exceedsGraphemes(std::string_view utf8, std::size_t limit);

// The first `count` grapheme clusters of the text (the whole text when it is shorter).
std::string prefixGraphemes(std::string_view utf8, std::size_t count);

// Trims code points with the Unicode White_Space property at both ends: spaces, tabs and line breaks.
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// Trims only space separators (general category Zs) and the tab at both ends; line breaks stay.
std::string trimSpaces(std::string_view utf8);

// Empty after trimming white space and line breaks.
bool isBlank(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);

// `value` with `decimals` digits after a point, as printf's "%.Nf" in the C locale: rounded half to even
// on the binary value ("4.25" -> "4.2"), "-0.0" kept, "nan" and "inf" for non-finite values. Never follows
// the user's locale (a panel in German still shows "4.3", not "4,3").
std::string fixed(double value, int decimals);

// `value` truncated toward zero, or none when it is not finite or outside the 64-bit range.
std::optional<std::int64_t> truncated(double value);

} // namespace ov::text
