// The six languages: their codes and names, and the choice of one from a list of preferred languages.

#include "OVLocale/AppLocale.hpp"

#include <unordered_set>

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(AppLocale, SixCasesInPickerOrderWithCodesNamesAndDirection) {
    struct Row {
        AppLocale locale;
        const char* code;
        const char* nativeName;
        bool rtl;
    };
    const Row rows[] = {
        {AppLocale::en, "en", "English", false}, {AppLocale::he, "he", "עברית", true},
        {AppLocale::es, "es", "Español", false}, {AppLocale::fr, "fr", "Français", false},
        {AppLocale::de, "de", "Deutsch", false}, {AppLocale::ru, "ru", "Русский", false},
    };
    ASSERT_EQ(AppLocale::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].code);
        EXPECT_EQ(AppLocale::allCases[i], rows[i].locale);
        EXPECT_EQ(rows[i].locale.index(), i);
        EXPECT_EQ(rows[i].locale.rawValue(), rows[i].code);
        EXPECT_EQ(rows[i].locale.nativeName(), rows[i].nativeName);
        EXPECT_EQ(rows[i].locale.isRTL(), rows[i].rtl);
        EXPECT_EQ(AppLocale::fromRawValue(rows[i].code), rows[i].locale);
    }
    EXPECT_EQ(AppLocale::fallback, AppLocale::en);

    std::unordered_set<AppLocale> distinct(AppLocale::allCases.begin(), AppLocale::allCases.end());
    EXPECT_EQ(distinct.size(), 6u);
}

TEST(AppLocale, RawValueAcceptsOnlyTheSixExactCodes) {
    for (const char* code : {"EN", "He", "iw", "he-IL", "he_IL", "", " en", "en ", "pt", "eng"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(AppLocale::fromRawValue(code), std::nullopt);
    }
}

TEST(AppLocale, MatchTakesTheFirstPreferredLanguageWhosePrimarySubtagIsKnown) {
    struct Case {
        std::vector<std::string> preferred;
        AppLocale expected;
    };
    const Case cases[] = {
        {{"fr-CA", "en-US"}, AppLocale::fr},
        {{"zh-Hans-CN", "pt-BR"}, AppLocale::en},
        {{}, AppLocale::en},
        {{"RU_ru"}, AppLocale::ru},
        {{"-de"}, AppLocale::de},
        {{"iw"}, AppLocale::en},
        {{"iw-IL", "es-MX"}, AppLocale::es},
        {{"he-IL"}, AppLocale::he},
        {{"HE"}, AppLocale::he},
        {{"he_IL"}, AppLocale::he},
        {{"pt-BR", "es"}, AppLocale::es},
        {{"en-US", "he"}, AppLocale::en},
        // Identifiers without a piece are skipped, not taken as English.
        {{"", "-", "_-_", "de-AT"}, AppLocale::de},
        {{"__ru__"}, AppLocale::ru},
        {{"Hans-fr"}, AppLocale::en},
        {{"heb", "deu", "fr"}, AppLocale::fr},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& p : c.preferred)
            trace += "[" + p + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(AppLocale::match(c.preferred), c.expected);
    }
}

} // namespace
} // namespace ov
