#include "OVFoundation/Text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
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

bool isDirectionControl(UChar32 c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What one code point adds to a run of non-starters, read in its compatibility decomposition: the
// non-starters before its first starter, whether it has a starter at all, and the non-starters after its
// last one.
struct NonStarters {
    std::size_t leading = 0;
    bool starter = true;
    std::size_t trailing = 0;
};

const UNormalizer2& nfkd() {
    static const UNormalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* made = unorm2_getNFKDInstance(&status);
        checkIcu(status, "ICU: no NFKD data");
        return made;
    }();
    return *instance;
}

NonStarters nonStartersOf(UChar32 c) {
    // Below U+00A0 nothing decomposes and nothing combines.
    if (c < 0xA0) return {};
    // The longest decomposition (U+FDFA) has 18 code units.
    std::array<UChar, 64> decomposition{};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unorm2_getDecomposition(&nfkd(), c, decomposition.data(),
                                             static_cast<int32_t>(decomposition.size()), &status);
    checkIcu(status, "ICU: cannot decompose");
    if (length < 0) {
        // No decomposition: the code point stands for itself.
        length = 0;
        U16_APPEND_UNSAFE(decomposition.data(), length, c);
    }
    NonStarters counted;
    counted.starter = false;
    for (int32_t i = 0; i < length;) {
        UChar32 part;
        U16_NEXT(decomposition.data(), i, length, part);
        if (u_getCombiningClass(part) != 0) {
            if (counted.starter)
                ++counted.trailing;
            else
                ++counted.leading;
        } else {
            counted.starter = true;
            counted.trailing = 0;
        }
    }
    return counted;
}

// Walks the code points of the text with the length of the run of non-starters that each one would
// continue; `visit(run after it, its bytes)` returns false to leave the code point out (the run is then as
// before it). Bytes that are not UTF-8 count as a starter.
template <class Visit>
void forEachRun(std::string_view utf8, Visit visit) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto len = static_cast<int32_t>(utf8.size());
    std::size_t run = 0;
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        const NonStarters n = c < 0 ? NonStarters{} : nonStartersOf(c);
        // The marks before its own starter lengthen the run in progress; a starter ends it.
        const std::size_t reached = run + n.leading;
        const std::string_view bytes =
            utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        if (!visit(reached, bytes)) continue;
        run = n.starter ? n.trailing : reached;
    }
}

// The first `count` code points of the text (a byte that is not UTF-8 counts as one).
std::string_view headOfCodePoints(std::string_view utf8, std::size_t count) {
    // A code point holds at least one byte.
    if (utf8.size() <= count) return utf8;
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto len = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    for (std::size_t n = 0; n < count && i < len; ++n) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
    }
    return utf8.substr(0, static_cast<std::size_t>(i));
}

// Walks the user-perceived characters of the text; `visit(character)` returns false to stop.
template <class Visit>
void forEachCharacter(std::string_view utf8, Visit visit) {
    std::size_t from = 0;
    forEachBoundary(utf8, [&](std::size_t to) {
        const std::string_view character = utf8.substr(from, to - from);
        from = to;
        return visit(character);
    });
}

bool charactersWithinCap(std::string_view utf8) {
    if (utf8.size() <= maxClusterCodePoints) return true;
    bool within = true;
    forEachCharacter(utf8, [&](std::string_view character) {
        within = headOfCodePoints(character, maxClusterCodePoints).size() == character.size();
        return within;
    });
    return within;
}

std::string charactersCutToCap(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    forEachCharacter(utf8, [&](std::string_view character) {
        out += headOfCodePoints(character, maxClusterCodePoints);
        return true;
    });
    return out;
}

// The longest head of the text that ends at a code point boundary and holds at most `bytes` bytes.
std::string_view headAtCodePoint(std::string_view utf8, std::size_t bytes) {
    if (utf8.size() <= bytes) return utf8;
    std::size_t cut = bytes;
    // A UTF-8 sequence has at most three continuation bytes.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return utf8.substr(0, cut);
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

std::string withoutControls(std::string_view utf8, LineBreaks lineBreaks) {
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto len = static_cast<int32_t>(utf8.size());
    std::string out;
    out.reserve(utf8.size());
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c == '\t') {
            out += ' ';
            continue;
        }
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            // CR LF is one line break.
            if (c == '\r' && i < len && p[i] == '\n') ++i;
            if (lineBreaks == LineBreaks::asSpaces)
                out += ' ';
            else
                out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        if (c >= 0 && (u_charType(c) == U_CONTROL_CHAR || isDirectionControl(c))) continue;
        out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

bool isStreamSafe(std::string_view utf8) {
    bool safe = true;
    forEachRun(utf8, [&](std::size_t run, std::string_view) {
        if (run > maxNonStarterRun) safe = false;
        return true;
    });
    return safe;
}

std::string streamSafe(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    forEachRun(utf8, [&](std::size_t run, std::string_view bytes) {
        if (run > maxNonStarterRun) return false;
        out += bytes;
        return true;
    });
    return out;
}

bool withinCharacterBounds(std::string_view utf8) {
    return isStreamSafe(utf8) && charactersWithinCap(utf8);
}

std::string boundedCharacters(std::string_view utf8) {
    std::string out = charactersCutToCap(streamSafe(utf8));
    // Cutting a character's tail can, rarely, let the next one join it (an emoji left ending in a joiner
    // takes the emoji after it): cut again until it holds. Each pass leaves out at least one code point.
    while (!withinCharacterBounds(out))
        out = charactersCutToCap(streamSafe(out));
    return out;
}

std::string excerpt(std::string_view utf8, std::size_t graphemes) {
    // Room for `graphemes` of the longest characters the bounds let through (four bytes a code point); a
    // longer character is cut, and the text beyond is never read.
    const std::string_view head = headAtCodePoint(utf8, graphemes * maxClusterCodePoints * 4);
    std::string quoted = boundedCharacters(prefixGraphemes(head, graphemes));
    if (quoted.size() < utf8.size()) quoted += "\u2026";
    return quoted;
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
