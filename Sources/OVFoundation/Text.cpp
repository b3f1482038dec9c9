#include "OVFoundation/Text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace ov::text {

namespace {

struct BreakIterDeleter {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct UTextDeleter {
    void operator()(UText* t) const { utext_close(t); }
};

// ICU reports running out of memory as a status like any other; it stays out of memory here, so that
// callers that tell it apart from bad input (the wire codec) still can.
void checkIcu(UErrorCode status, const char* what) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status)) throw std::runtime_error(what);
}

// Walks the grapheme boundaries of the text; `visit(boundaryOffset)` returns false to stop.
template <class Visit>
void forEachBoundary(std::string_view utf8, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextDeleter> ut(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
    checkIcu(status, "ICU: cannot open text");
    std::unique_ptr<UBreakIterator, BreakIterDeleter> bi(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    checkIcu(status, "ICU: cannot open break iterator");
    ubrk_setUText(bi.get(), ut.get(), &status);
    checkIcu(status, "ICU: cannot set text");
    ubrk_first(bi.get());
    for (int32_t b = ubrk_next(bi.get()); b != UBRK_DONE; b = ubrk_next(bi.get()))
        if (!visit(static_cast<std::size_t>(b))) return;
}

template <class Pred>
std::string trimBy(std::string_view s, Pred isTrimmed) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < len) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(p, next, len, c);
        if (c < 0 || !isTrimmed(c)) break;
        start = next;
    }
    int32_t end = len;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, start, prev, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = prev;
    }
    return std::string(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

} // namespace

std::size_t graphemeCount(std::string_view utf8) {
    std::size_t n = 0;
    if (utf8.empty()) return 0;
    forEachBoundary(utf8, [&](std::size_t) {
        ++n;
        return true;
    });
    return n;
}

bool exceedsGraphemes(std::string_view utf8, std::size_t limit) {
    // A cluster holds at least one byte, so a short text cannot exceed the limit.
    if (utf8.size() <= limit) return false;
    std::size_t n = 0;
    forEachBoundary(utf8, [&](std::size_t) { return ++n <= limit; });
    return n > limit;
}

std::string prefixGraphemes(std::string_view utf8, std::size_t count) {
    if (count == 0) return {};
    std::size_t n = 0, cut = utf8.size();
    forEachBoundary(utf8, [&](std::size_t boundary) {
        if (++n == count) {
            cut = boundary;
            return false;
        }
        return true;
    });
    return std::string(utf8.substr(0, cut));
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    return trimBy(utf8, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; });
}

std::string trimSpaces(std::string_view utf8) {
    return trimBy(utf8, [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; });
}

bool isBlank(std::string_view utf8) {
    return trimWhitespaceAndNewlines(utf8).empty();
}

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto len = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
    }
    return true;
}

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point; the precision is bounded to what a caller shows.
    std::array<char, 400> buffer{};
    const int precision = decimals < 0 ? 0 : (decimals > 60 ? 60 : decimals);
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, precision);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // 2^63 is exact as a double; everything at or above it does not fit.
    if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

} // namespace ov::text
