// The built-in Hebrew texts of the demo show and of the production role in the panel's language: looked up
// once when the translator is made, matched on the whole text only.

#include "ModelTestOptions.hpp"
#include "OVLocale/L10n.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace ov {
namespace {

using namespace std::chrono_literals;

struct LocaleScope {
    explicit LocaleScope(AppLocale locale) : saved(L10n::current()) { L10n::setCurrent(locale); }
    ~LocaleScope() { L10n::setCurrent(saved); }
    AppLocale saved;
};

TEST(SeedTranslator, TurnsEachSeedTextIntoThePanelLanguageOfItsMaking) {
    struct Row {
        AppLocale locale;
        const char* seed;
        const char* expected;
    };
    const Row rows[] = {
        {AppLocale::en, "מופע דמו", "Demo Show"},
        {AppLocale::en, "הפקה", "Production"},
        {AppLocale::en, "דבר עם FOH", "Talk to FOH"},
        {AppLocale::en, "מוכנים לסאונדצ'ק", "Ready for soundcheck"},
        {AppLocale::en, "תאורה חמה", "Warm lighting"},
        {AppLocale::he, "מופע דמו", "מופע דמו"},
    };
    for (const auto& row : rows) {
        LocaleScope scope(row.locale);
        EXPECT_EQ(AppModel::seedTranslator()(row.seed), row.expected) << row.seed;
    }
    // Every seed in every language is the catalog's text for it, never empty.
    for (const auto locale : {AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::ru}) {
        LocaleScope scope(locale);
        const auto translate = AppModel::seedTranslator();
        EXPECT_EQ(translate("במה"), L10n::t("p.seed.stage"));
        EXPECT_EQ(translate("אנקור"), L10n::t("p.seed.songEncore"));
        EXPECT_FALSE(translate("הפסקה").empty());
    }
}

TEST(SeedTranslator, LeavesEveryOtherTextAsItIs) {
    LocaleScope scope(AppLocale::en);
    const auto translate = AppModel::seedTranslator();
    for (const std::string text : {"", "מופע דמו ", " הפקה", "Demo Show", "p.seed.showName", "הפקה!", "FOH"})
        EXPECT_EQ(translate(text), text) << text;
}

TEST(SeedTranslator, KeepsTheLanguageItWasMadeIn) {
    LocaleScope scope(AppLocale::fr);
    const auto translate = AppModel::seedTranslator();
    const std::string french = translate("צוות");
    L10n::setCurrent(AppLocale::en);
    EXPECT_EQ(translate("צוות"), french);
    EXPECT_NE(french, "Crew");
}

// The boot installs it before the demo show is built: a station started in English on an empty store runs a
// show in English, the production role and its talk buttons included.
TEST(SeedTranslator, TheBootBuildsTheDemoShowInThePanelLanguage) {
    LocaleScope scope(AppLocale::en);
    test::TempDir home;
    AppModel model(test::quietBootOptions(home.path));
    bool finished = false;
    model.boot([&] { finished = true; });
    ASSERT_TRUE(test::runUntil([&] { return finished; }, 120s));
    ASSERT_TRUE(model.serverRunning());
    bool pulled = false;
    model.refreshShow([&] { pulled = true; });
    ASSERT_TRUE(test::runUntil([&] { return pulled; }, 120s));
    ASSERT_TRUE(model.show());
    EXPECT_EQ(model.show()->name, "Demo Show");
    const auto& roles = model.show()->roles;
    const auto production = std::find_if(roles.begin(), roles.end(), [](const Role& role) {
        return role.id == ShowDefaults::productionRoleId;
    });
    ASSERT_NE(production, roles.end());
    EXPECT_EQ(production->name, "Production");
    model.shutdown();
}

} // namespace
} // namespace ov
