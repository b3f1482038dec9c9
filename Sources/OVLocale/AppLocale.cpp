/*
 * Maps language codes to locales and back through one constant table. Matching reduces each
 * preferred identifier to its lower-cased first subtag, then looks that up by exact code.
 */
#include "OVLocale/AppLocale.hpp"

namespace ov {

namespace {

struct LocaleInfo {
    std::string_view rawValue;
    std::string_view nativeName;
};

// Indexed by the case.
constexpr std::array<LocaleInfo, 6> kInfo{{
    {"en", "English"},
    {"he", "עברית"},
    {"es", "Español"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"ru", "Русский"},
}};

// ASCII only, so the result does not depend on the C locale.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first non-empty piece between "-" and "_" separators, lower-cased; empty when there is none.
std::string primarySubtag(std::string_view identifier) {
    // Leading separators are skipped: "_de-AT" gives "de", and "--" gives an empty string.
    const std::size_t begin = identifier.find_first_not_of("-_");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = identifier.find_first_of("-_", begin);
    std::string piece(identifier.substr(begin, end == std::string_view::npos ? end : end - begin));
    for (char& c : piece)
        c = asciiLower(c);
    return piece;
}

} // namespace

std::optional<AppLocale> AppLocale::fromRawValue(std::string_view code) {
    for (const AppLocale locale : allCases)
        if (locale.rawValue() == code) return locale;
    return std::nullopt;
}

// The caller's order decides, not the table's: {"pt-BR", "de_AT", "fr"} gives German, since "pt"
// has no entry and the search stops at "de".
AppLocale AppLocale::match(const std::vector<std::string>& preferredLanguages) {
    for (const std::string& identifier : preferredLanguages) {
        const std::string primary = primarySubtag(identifier);
        if (primary.empty()) continue;
        if (auto locale = fromRawValue(primary)) return *locale;
    }
    return fallback;
}

std::string_view AppLocale::rawValue() const noexcept {
    // The case number is the row, so the table must keep the order of the enum.
    return kInfo[index()].rawValue;
}

std::string_view AppLocale::nativeName() const noexcept {
    return kInfo[index()].nativeName;
}

} // namespace ov
