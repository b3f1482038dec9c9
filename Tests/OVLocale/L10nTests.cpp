// Text lookup: the current language, fallback to English and then to the key, placeholder filling, the
// system's preferred languages and the lazy default of the current language.

#include "OVLocale/L10n.hpp"

#include "OVFoundation/ChildProcess.hpp"

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

extern char** environ;

namespace ov {
namespace {

using namespace std::chrono_literals;

// Every test leaves the process-wide language as it found it.
class L10nTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = L10n::current(); }
    void TearDown() override { L10n::setCurrent(saved_); }

private:
    AppLocale saved_ = AppLocale::en;
};

TEST_F(L10nTest, LooksUpTheCurrentLanguageThenEnglishThenTheKey) {
    L10n::setCurrent(AppLocale::en);
    EXPECT_EQ(L10n::t("p.transcribe.lang.pt"), "Portuguese");
    EXPECT_EQ(L10n::t("p.tray.pairingCode"), "Pairing code: {code}");
    // The language code of a composed key that has no entry shows the key itself.
    EXPECT_EQ(L10n::t("p.transcribe.lang.xx"), "p.transcribe.lang.xx");
    // Exact on the key: no case folding, no trimming.
    EXPECT_EQ(L10n::t("P.tray.pairingCode"), "P.tray.pairingCode");
    EXPECT_EQ(L10n::t(" p.tray.pairingCode"), " p.tray.pairingCode");
    EXPECT_EQ(L10n::t(""), "");

    L10n::setCurrent(AppLocale::he);
    const std::string hebrew = L10n::t("p.tray.pairingCode");
    EXPECT_EQ(hebrew, CatalogHE::strings().at("p.tray.pairingCode"));
    EXPECT_NE(hebrew, "Pairing code: {code}");
    EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");

    // Each lookup reads the language afresh; nothing is cached per key.
    L10n::setCurrent(AppLocale::en);
    EXPECT_EQ(L10n::t("p.tray.pairingCode"), "Pairing code: {code}");
}

TEST(L10nResolve, FallsBackToEnglishOnlyForKeysTheCurrentCatalogLacks) {
    const CatalogDictionary hebrew{{"p.nav.live", "חי"}};
    const CatalogDictionary english{{"p.nav.live", "Live"}, {"p.nav.show", "Show"}};
    EXPECT_EQ(L10n::resolve(hebrew, english, "p.nav.live"), "חי");
    EXPECT_EQ(L10n::resolve(hebrew, english, "p.nav.show"), "Show");
    EXPECT_EQ(L10n::resolve(hebrew, english, "p.nav.devices"), "p.nav.devices");
}

TEST_F(L10nTest, FillsTheCatalogsPlaceholders) {
    L10n::setCurrent(AppLocale::en);
    EXPECT_EQ(L10n::t("p.tray.pairingCode", {{"code", "482913"}}), "Pairing code: 482913");
    EXPECT_EQ(L10n::t("p.tray.pairingCode", {}), "Pairing code: {code}");
    EXPECT_EQ(L10n::t("p.cards.ackedCount", {{"done", "2"}, {"total", "5"}}), "2/5 acknowledged");
    EXPECT_EQ(L10n::t("p.cards.ackedCount", {{"done", "2"}, {"total", "5"}, {"code", "9"}}),
              "2/5 acknowledged");
    // Arguments built at run time go through the span overload.
    const std::vector<L10n::Arg> args{{"total", "5"}, {"done", "2"}};
    EXPECT_EQ(L10n::t("p.cards.ackedCount", args), "2/5 acknowledged");
    // A missing key is filled like any text.
    EXPECT_EQ(L10n::t("x.{n}", {{"n", "1"}}), "x.1");
}

TEST_F(L10nTest, HebrewSavedLineKeepsALatinFileNameLeftToRight) {
    L10n::setCurrent(AppLocale::he);
    const std::string line = L10n::t("p.shows.saved", {{"name", "Show 2024.tovx"}});
    const std::string tail = ": \u2066Show 2024.tovx\u2069";
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // The word before the colon is Hebrew (U+05D0..U+05EA are D7 90..D7 AA in UTF-8).
    const std::string word = line.substr(0, line.size() - tail.size());
    EXPECT_EQ(static_cast<unsigned char>(word[0]), 0xD7) << word;
    for (unsigned char c : word)
        EXPECT_GE(c, 0x80) << word;
}

TEST(L10nFill, OnePassLeftToRightNeverRescansInsertedValues) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<L10n::Arg> args;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"simple", "{n} tiles", {{"n", "3"}}, "3 tiles"},
        {"value holds another placeholder", "{show} — {n}", {{"show", "{n}"}, {"n", "5"}}, "{n} — 5"},
        {"same with the other argument order", "{show} — {n}", {{"n", "5"}, {"show", "{n}"}}, "{n} — 5"},
        {"value names itself", "Saved: {name}", {{"name", "{name}"}}, "Saved: {name}"},
        {"value completes a brace of the text", "{a}}", {{"a", "{b"}, {"b", "Z"}}, "{b}"},
        {"used twice", "{n}/{n}", {{"n", "7"}}, "7/7"},
        {"unknown placeholder stays", "{x} and {n}", {{"n", "1"}}, "{x} and 1"},
        {"no arguments", "Pairing code: {code}", {}, "Pairing code: {code}"},
        {"unused argument", "Ready", {{"n", "1"}}, "Ready"},
        {"doubled brace", "{{n}}", {{"n", "1"}}, "{1}"},
        {"brace inside unknown", "{a {n}", {{"n", "1"}}, "{a 1"},
        {"unterminated", "{n", {{"n", "1"}}, "{n"},
        {"lone closing brace", "n} {n}", {{"n", "1"}}, "n} 1"},
        {"case-sensitive", "{N} {n}", {{"n", "1"}}, "{N} 1"},
        {"empty value", "[{n}]", {{"n", ""}}, "[]"},
        {"first of two equal names", "{n}", {{"n", "1"}, {"n", "2"}}, "1"},
        {"UTF-8 around and inside",
         "נשמר: \u2066{name}\u2069",
         {{"name", "גיבוי"}},
         "נשמר: \u2066גיבוי\u2069"},
        {"adjacent", "{a}{b}{c}", {{"c", "3"}, {"a", "1"}, {"b", "2"}}, "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(L10n::fill(c.text, c.args), c.expected);
    }
}

// An outside value put into a sentence stands in an isolate of its own, with nothing in it that could turn
// the sentence around or break it into lines.
TEST(L10nIsolated, CleansBoundsAndIsolatesAnOutsideValue) {
    struct Case {
        const char* name;
        std::string value;
        std::string inner; // what stands between the isolate's two characters
    };
    const std::vector<Case> cases{
        {"plain", "FOH tablet", "FOH tablet"},
        {"override", "\u202EFOH tablet", "FOH tablet"},
        {"embeddings and a pop", "\u202Aa\u202Bb\u202C", "ab"},
        {"isolates of its own", "x\u2069\u2067y\u2068z\u2066", "xyz"},
        {"line breaks and a tab", "one\r\ntwo\nthree\tfour\u2029five\u2028six\u0085seven",
         "one two three four five six seven"},
        {"markup stays text", "<b>Mic</b>", "<b>Mic</b>"},
        {"marks stay", "a\u200Fb\u200Ec", "a\u200Fb\u200Ec"},
        {"Hebrew", "הופעה קטנה", "הופעה קטנה"},
        {"a byte of no character is kept as it is",
         "a\xFF"
         "b\xE2\x80",
         "a\xFF"
         "b\xE2\x80"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(L10n::isolated(c.value), "\u2068" + c.inner + "\u2069");
    }
    // Cut after cleaning, counted in characters: controls never count and never stay, a character is never
    // split, and the isolate is always closed.
    EXPECT_EQ(L10n::isolated("xxxxxxxxxx", 4), "\u2068xxxx\u2026\u2069");
    std::string overridden;
    for (int i = 0; i < 10; ++i)
        overridden += "\u202E";
    EXPECT_EQ(L10n::isolated(overridden + "אבגד" + "\u202C", 4), "\u2068אבגד\u2069");
    EXPECT_EQ(L10n::isolated(overridden + "אבגדה", 4), "\u2068אבגד\u2026\u2069");
    EXPECT_EQ(L10n::isolated(std::string(1 << 20, 'W')).size(),
              L10n::longestValue + std::string("\u2068\u2026\u2069").size());
}

TEST_F(L10nTest, LookupsOnOtherThreadsSeeAWholeTextOfOneLanguageDuringSwitches) {
    L10n::setCurrent(AppLocale::en);
    const std::string english = std::string(CatalogEN::strings().at("p.tray.pairingCode"));
    const std::string hebrew = std::string(CatalogHE::strings().at("p.tray.pairingCode"));
    ASSERT_NE(english, hebrew);

    constexpr int kReaders = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // All readers make their first lookup together: the catalogs' one-time build must hold up to that.
    std::barrier start(kReaders + 1);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            start.arrive_and_wait();
            do {
                const std::string text = L10n::t("p.tray.pairingCode");
                if (text != english && text != hebrew) bad.fetch_add(1);
            } while (!stop.load());
        });
    start.arrive_and_wait();
    for (int i = 0; i < 2000; ++i)
        L10n::setCurrent(i % 2 ? AppLocale::en : AppLocale::he);
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

// Sets or unsets environment variables for one scope.
class ScopedEnvironment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            apply(it->first.c_str(), it->second);
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Env = std::optional<std::string>;

struct SystemCase {
    const char* name;
    Env language, lcAll, lcMessages, lang;
    std::vector<std::string> expected;
    AppLocale matched;
};

const std::vector<SystemCase>& systemCases() {
    static const std::vector<SystemCase> cases{
        {"nothing set", {}, {}, {}, {}, {}, AppLocale::en},
        {"LANG only", {}, {}, {}, "de_DE.UTF-8", {"de_DE"}, AppLocale::de},
        {"modifier stripped", {}, {}, {}, "ru_RU.UTF-8@cyrillic", {"ru_RU"}, AppLocale::ru},
        {"modifier without codeset", {}, {}, {}, "fr_FR@euro", {"fr_FR"}, AppLocale::fr},
        {"LANGUAGE list first",
         "pt_BR:fr:en_US",
         {},
         {},
         "de_DE.UTF-8",
         {"pt_BR", "fr", "en_US", "de_DE"},
         AppLocale::fr},
        {"empty LANGUAGE entries skipped", "::he_IL:", {}, {}, "C.UTF-8", {"he_IL"}, AppLocale::he},
        {"LC_ALL over LC_MESSAGES and LANG", {}, "es_ES.UTF-8", "fr_FR", "de_DE", {"es_ES"}, AppLocale::es},
        {"LC_MESSAGES over LANG", {}, "", "fr_FR.UTF-8", "de_DE", {"fr_FR"}, AppLocale::fr},
        {"C names no language", {}, "C", "fr_FR", "de_DE", {}, AppLocale::en},
        {"POSIX names no language", {}, {}, {}, "POSIX", {}, AppLocale::en},
        {"C.UTF-8 names no language", "", {}, {}, "C.UTF-8", {}, AppLocale::en},
        {"no known language", "zh_CN:ja", {}, {}, "pt_PT.UTF-8", {"zh_CN", "ja", "pt_PT"}, AppLocale::en},
        {"legacy Hebrew code", {}, {}, {}, "iw_IL.UTF-8", {"iw_IL"}, AppLocale::en},
    };
    return cases;
}

void applyCase(ScopedEnvironment& env, const SystemCase& c) {
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lcAll);
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
}

TEST(L10nSystem, PreferredLanguagesComeFromLanguageThenTheMessageLocale) {
    for (const SystemCase& c : systemCases()) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env;
        applyCase(env, c);
        const auto languages = L10n::systemPreferredLanguages();
        EXPECT_EQ(languages, c.expected);
        EXPECT_EQ(AppLocale::match(languages), c.matched);
    }
}

constexpr int kChildPassed = 42;

// Runs only as a child of the test below, in a process where nothing has read the language yet.
TEST(L10nDefaultChild, ReportsTheFirstAccessedLanguage) {
    const char* expected = std::getenv("OV_TEST_EXPECTED_LOCALE");
    if (!expected) GTEST_SKIP() << "runs as a child process only";
    if (const char* written = std::getenv("OV_TEST_WRITE_FIRST"))
        L10n::setCurrent(*AppLocale::fromRawValue(written));
    EXPECT_EQ(L10n::current().rawValue(), expected);
    // Later changes of the environment do not move it: the default is computed once.
    ::setenv("LANGUAGE", "ru", 1);
    EXPECT_EQ(L10n::current().rawValue(), expected);
    EXPECT_EQ(L10n::t("no.such.key"), "no.such.key");
    // A distinct exit code: a filter that matched nothing would also exit with 0.
    std::exit(::testing::Test::HasFailure() ? 1 : kChildPassed);
}

TEST(L10nDefault, FirstAccessMatchesTheSystemLanguagesUnlessWrittenBefore) {
    struct Case {
        const char* name;
        std::vector<std::string> variables;
        const char* writeFirst;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"LANG", {"LANG=de_DE.UTF-8"}, nullptr, "de"},
        {"LANGUAGE first", {"LANGUAGE=pt_BR:he", "LANG=fr_FR.UTF-8"}, nullptr, "he"},
        {"C locale", {"LC_ALL=C", "LANG=de_DE"}, nullptr, "en"},
        {"a write before the first read wins", {"LANG=ru_RU.UTF-8"}, "es", "es"},
    };
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Launch launch;
        launch.program = self;
        launch.arguments = {"--gtest_filter=L10nDefaultChild.*"};
        launch.stopWithParent = false;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG")
                launch.environment.push_back(entry);
        }
        for (const auto& v : c.variables)
            launch.environment.push_back(v);
        launch.environment.push_back(std::string("OV_TEST_EXPECTED_LOCALE=") + c.expected);
        if (c.writeFirst) launch.environment.push_back(std::string("OV_TEST_WRITE_FIRST=") + c.writeFirst);

        ChildProcess child(std::move(launch));
        ASSERT_TRUE(child.waitForExit(120s));
        ASSERT_TRUE(child.waitStatus());
        EXPECT_TRUE(WIFEXITED(*child.waitStatus()) && WEXITSTATUS(*child.waitStatus()) == kChildPassed)
            << "wait status " << *child.waitStatus() << "\n"
            << child.errorOutput();
    }
}

} // namespace
} // namespace ov
