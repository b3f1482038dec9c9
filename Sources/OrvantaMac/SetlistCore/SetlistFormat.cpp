#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVLocale/L10n.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace ov {

namespace {

// Beyond this a double no longer holds every whole second, and the text would be a made-up number.
constexpr double kMaxDurationText = 9007199254740992.0; // 2^53

// The patterns of the pasted-list parser, compiled once. They run on UTF-16 with ICU's Unicode classes:
// \d is any decimal digit (Nd) and \s any White_Space character, which std::regex cannot do on UTF-8.
struct PastePatterns {
    std::unique_ptr<icu::RegexPattern> divider;
    std::unique_ptr<icu::RegexPattern> leadingNumber;

    static const PastePatterns& get() {
        static const PastePatterns patterns;
        return patterns;
    }

private:
    PastePatterns() : divider(compile(u"^-{2,}\\s*")), leadingNumber(compile(u"^\\d+[.)]\\s*")) {}

    static std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(pattern), parseError, status));
        if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
        if (U_FAILURE(status) || !compiled) throw std::logic_error("setlist pattern does not compile");
        return compiled;
    }
};

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern,
                                              const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status) || !matcher) throw std::runtime_error("ICU: cannot match a setlist pattern");
    return matcher;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The classes ICU's regular expressions give \s and \d.
bool isWhiteSpace(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}
bool isDecimalDigit(UChar32 c) {
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Where a trailing duration starts in a line: the offset of the first of the white space before
// "\d{1,3}:[0-5]\d" followed only by white space up to the end, as a search for
// "\s+(\d{1,3}):([0-5]\d)\s*$" finds it; none without one. Scanned once from the end: a regular expression
// engine tries the pattern from every white space character and runs each long blank run again from each
// of them, which takes seconds on one long line.
std::optional<int32_t> trailingDurationStart(const icu::UnicodeString& line) {
    const char16_t* text = line.getBuffer();
    int32_t at = line.length();
    // The code point before `at`, stepping `at` back over it, when `accept` takes it.
    auto takeBack = [&](auto accept) {
        if (at == 0) return false;
        int32_t before = at;
        UChar32 c = 0;
        U16_PREV(text, 0, before, c);
        if (!accept(c)) return false;
        at = before;
        return true;
    };
    while (takeBack(isWhiteSpace)) {
    }
    if (!takeBack(isDecimalDigit)) return std::nullopt;
    if (!takeBack([](UChar32 c) { return c >= u'0' && c <= u'5'; })) return std::nullopt;
    if (!takeBack([](UChar32 c) { return c == u':'; })) return std::nullopt;
    int minuteDigits = 0;
    while (takeBack(isDecimalDigit))
        ++minuteDigits;
    if (minuteDigits < 1 || minuteDigits > 3) return std::nullopt;
    if (!takeBack(isWhiteSpace)) return std::nullopt;
    while (takeBack(isWhiteSpace)) {
    }
    return at;
}

} // namespace

std::optional<std::int64_t> SetlistFormat::parseInteger(std::string_view text) {
    const std::size_t signLength = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == signLength) return std::nullopt;
    for (std::size_t k = signLength; k < text.size(); ++k)
        if (!isAsciiDigit(text[k])) return std::nullopt;
    // from_chars takes a '-' but no '+'.
    const std::string_view number = text[0] == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

namespace {

// "[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?" over the whole text. Checked before converting, since
// the library conversions also take "inf", "nan", hexadecimal and leading white space.
bool isDecimalNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intDigits = 0;
    while (i < s.size() && isAsciiDigit(s[i])) {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isAsciiDigit(s[i])) {
            ++i;
            ++fracDigits;
        }
    }
    if (intDigits == 0 && fracDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isAsciiDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

std::optional<double> minutesAndSeconds(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) colon = text.size();
        if (colon > start) pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    auto minutes = SetlistFormat::parseInteger(pieces[0]);
    auto seconds = SetlistFormat::parseInteger(pieces[1]);
    if (!minutes || !seconds || *seconds > 59) return std::nullopt;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(*minutes, std::int64_t{60}, &total)) return std::nullopt;
    if (__builtin_add_overflow(total, *seconds, &total)) return std::nullopt;
    return static_cast<double>(total);
}

} // namespace

std::string SetlistFormat::duration(std::optional<double> seconds) {
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return {};
    const double rounded = std::round(*seconds);
    if (rounded > kMaxDurationText) return {};
    const auto s = static_cast<std::int64_t>(rounded);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return buffer;
}

std::optional<double> SetlistFormat::parseDuration(std::string_view text) {
    const std::string trimmed = text::trimSpaces(text);
    if (trimmed.empty()) return std::nullopt;

    if (trimmed.find(':') != std::string::npos) {
        if (auto seconds = minutesAndSeconds(trimmed)) return seconds;
    }

    std::string decimal = trimmed;
    for (char& c : decimal)
        if (c == ',') c = '.';
    if (!isDecimalNumber(decimal)) return std::nullopt;
    // from_chars reads the C locale's syntax whatever the process locale is, but takes no '+'.
    const char* begin = decimal.data();
    const char* end = decimal.data() + decimal.size();
    if (*begin == '+') ++begin;
    double minutes = 0;
    auto [stop, ec] = std::from_chars(begin, end, minutes);
    if (ec != std::errc() || stop != end) return std::nullopt;
    if (!std::isfinite(minutes) || !(minutes > 0)) return std::nullopt;
    const double seconds = std::round(minutes * 60);
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::string SetlistFormat::details(const SetlistItem& item, std::span<const SetlistField> fields) {
    std::string out;
    if (!item.values) return out;
    for (const auto& field : fields) {
        auto it = item.values->find(field.id);
        if (it == item.values->end() || it->second.empty()) continue;
        if (!out.empty()) out += " \u00B7 ";
        // Each value in an isolate of its own: values of either direction keep their places in the row.
        out += L10n::isolated(it->second);
    }
    return out;
}

std::vector<SetlistItem> SetlistFormat::parsePastedList(std::string_view text,
                                                        std::span<const SetlistItem> alongside,
                                                        std::size_t most) {
    return parsePastedLines(text, alongside, most).items;
}

SetlistFormat::PastedLines SetlistFormat::parsePastedLines(std::string_view text,
                                                           std::span<const SetlistItem> alongside,
                                                           std::size_t most) {
    const PastePatterns& patterns = PastePatterns::get();
    PastedLines parsed;
    std::vector<SetlistItem>& items = parsed.items;
    std::size_t lineNumber = 0;
    // Every id in use, so that each new one is checked in constant time however long the list is.
    std::unordered_set<std::string> takenIds;
    for (const auto& item : alongside)
        takenIds.insert(item.id);
    auto taken = [&](const std::string& id) { return takenIds.contains(id); };

    std::size_t start = 0;
    while (start <= text.size() && items.size() < most) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        std::string_view raw = text.substr(start, lf - start);
        start = lf + 1;
        ++lineNumber;
        // A carriage return that ends a line belongs to its line break.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string line = text::trimSpaces(raw);
        if (line.empty()) continue;

        const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(line);
        auto dividerMatch = matcherFor(*patterns.divider, wide);
        UErrorCode status = U_ZERO_ERROR;
        if (dividerMatch->lookingAt(status) && U_SUCCESS(status)) {
            const int32_t end = dividerMatch->end(status);
            std::string rest = toUtf8(icu::UnicodeString(wide, end));
            while (!rest.empty() && rest.back() == '-')
                rest.pop_back();
            SetlistItem divider;
            divider.id = newId("div-", taken);
            takenIds.insert(divider.id);
            divider.title = text::trimSpaces(rest);
            divider.divider = true;
            items.push_back(std::move(divider));
            parsed.lines.push_back(lineNumber);
            continue;
        }

        icu::UnicodeString body = wide;
        std::optional<double> duration;
        if (auto from = trailingDurationStart(wide)) {
            duration = parseDuration(text::trimSpaces(toUtf8(icu::UnicodeString(wide, *from))));
            body.truncate(*from);
        }

        auto numberMatch = matcherFor(*patterns.leadingNumber, body);
        status = U_ZERO_ERROR;
        if (numberMatch->lookingAt(status) && U_SUCCESS(status)) {
            const int32_t end = numberMatch->end(status);
            numberMatch.reset(); // it reads `body`
            body.remove(0, end);
        }

        std::string title = text::trimSpaces(toUtf8(body));
        // A title the station takes for blank once its text rules have cleaned it (nothing but control and
        // direction characters, line separators and the like) would have the untitled song refused with the
        // rest of the list: no song, as for a blank title.
        if (text::isBlank(ShowTexts::cleaned(title))) continue;
        SetlistItem song;
        song.id = newId("song-", taken);
        takenIds.insert(song.id);
        song.title = std::move(title);
        song.durationSec = duration;
        items.push_back(std::move(song));
        parsed.lines.push_back(lineNumber);
    }
    return parsed;
}

std::optional<std::map<std::string, std::string>>
SetlistFormat::cleanValues(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> kept;
    for (const auto& [id, value] : values)
        if (!text::trimSpaces(value).empty()) kept.emplace(id, value);
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string SetlistFormat::freshId(std::string_view prefix) {
    std::string id(prefix);
    id += newUuidString().substr(0, 8);
    return id;
}

} // namespace ov
