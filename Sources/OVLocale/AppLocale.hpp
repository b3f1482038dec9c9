#pragma once

// The six languages of the operator's texts. The order of the cases is the order of every language picker
// and of the catalogs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

class AppLocale {
public:
    enum class Case : std::uint8_t { en, he, es, fr, de, ru };

    static const AppLocale en;
    static const AppLocale he;
    static const AppLocale es;
    static const AppLocale fr;
    static const AppLocale de;
    static const AppLocale ru;

    // The catalog consulted when the current one lacks a key.
    static const AppLocale fallback;
    static const std::array<AppLocale, 6> allCases;

    constexpr AppLocale(Case c) noexcept : case_(c) {}

    // Exactly one of the six lower-case codes, case-sensitive; none for anything else.
    static std::optional<AppLocale> fromRawValue(std::string_view code);

    // The first identifier (most preferred first) whose primary subtag is one of the six codes; English
    // when none is. Region and script subtags are ignored, and so are legacy codes (iw is not Hebrew).
    static AppLocale match(const std::vector<std::string>& preferredLanguages);

    constexpr Case value() const noexcept { return case_; }
    // Position in `allCases`.
    constexpr std::size_t index() const noexcept { return static_cast<std::size_t>(case_); }

    std::string_view rawValue() const noexcept;
    std::string_view nativeName() const noexcept;
    constexpr bool isRTL() const noexcept { return case_ == Case::he; }

    constexpr bool operator==(const AppLocale&) const noexcept = default;

private:
    Case case_;
};

inline constexpr AppLocale AppLocale::en{Case::en};
inline constexpr AppLocale AppLocale::he{Case::he};
inline constexpr AppLocale AppLocale::es{Case::es};
inline constexpr AppLocale AppLocale::fr{Case::fr};
inline constexpr AppLocale AppLocale::de{Case::de};
inline constexpr AppLocale AppLocale::ru{Case::ru};
inline constexpr AppLocale AppLocale::fallback{Case::en};
inline constexpr std::array<AppLocale, 6> AppLocale::allCases{AppLocale::en, AppLocale::he, AppLocale::es,
                                                              AppLocale::fr, AppLocale::de, AppLocale::ru};

} // namespace ov

template <>
struct std::hash<ov::AppLocale> {
    std::size_t operator()(const ov::AppLocale& locale) const noexcept {
        return std::hash<std::string_view>{}(locale.rawValue());
    }
};
