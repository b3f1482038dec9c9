/*
 * Checks SetlistFormat's conversions both ways: seconds to text and back, item values to a details
 * row, pasted text to setlist items, plus the ids and integers that go with them. Most tests are
 * tables of input and expected result, where an empty optional means the input was refused or
 * carried nothing. Pasted text goes through parsed(), which checks the fields a paste must leave
 * unset and reduces each item to a comparable Parsed. The trailing duration is also compared with
 * an ICU regular expression over random lines, and ids, being generated, are tested for shape and
 * distinctness instead of exact value.
 */
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

#include "OVFoundation/Text.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

using namespace ov;
using namespace ov::setlisttest;

namespace {

struct DurationCase {
    std::optional<double> seconds;
    const char* text;
};

class SetlistDurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(SetlistDurationText, FormatsWholeSecondsAsMinutesAndSeconds) {
    EXPECT_EQ(SetlistFormat::duration(GetParam().seconds), GetParam().text);
}

// Zero, negative and non-finite input gives empty text, but 0.4 is above zero and so shows as
// "0:00" after rounding. Rounding comes before the split into minutes: 59.5 becomes 60 and then
// "1:00", not "0:60". Minutes never roll over into hours, so 7265 = 121 * 60 + 5 reads "121:05".
// 2^53 seconds still formats, while 2^54 gives empty text.
INSTANTIATE_TEST_SUITE_P(Cases, SetlistDurationText,
                         ::testing::Values(DurationCase{std::nullopt, ""}, DurationCase{0.0, ""},
                                           DurationCase{-5.0, ""}, DurationCase{225.0, "3:45"},
                                           DurationCase{5.0, "0:05"}, DurationCase{59.5, "1:00"},
                                           DurationCase{0.4, "0:00"}, DurationCase{89.5, "1:30"},
                                           DurationCase{3600.0, "60:00"}, DurationCase{7265.0, "121:05"},
                                           DurationCase{21600.0, "360:00"}, DurationCase{std::nan(""), ""},
                                           DurationCase{std::numeric_limits<double>::infinity(), ""},
                                           DurationCase{9007199254740992.0, "150119987579016:32"},
                                           DurationCase{18014398509481984.0, ""}, DurationCase{1e300, ""}));

struct ParseCase {
    const char* text;
    std::optional<double> seconds;
};

// googletest finds this by argument-dependent lookup and names a failing case by its input text
// instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SetlistDurationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SetlistDurationParse, ReadsMinutesAndSecondsOrDecimalMinutes) {
    // Compares optionals, so a parsed zero and a refusal stay distinct: "0:00" gives 0, "0" gives
    // nothing.
    EXPECT_EQ(SetlistFormat::parseDuration(GetParam().text), GetParam().seconds);
}

// With a colon, the result is minutes * 60 + seconds with signed parts: "-1:30" is -60 + 30 = -30,
// and "2:-5" is 115. Empty parts are skipped, so "1::30" is 90. Without a colon the text is
// decimal minutes with a comma or a point: "3,25" is 3.25 * 60 = 195, and "0.01" is 0.6, rounded
// to 1. The sum must fit 64 bits: 153722867280912930 * 60 + 7 is exactly the largest value, and
// one second more is refused. Outer spaces and tabs are trimmed, line breaks are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetlistDurationParse,
    ::testing::Values(
        ParseCase{"3:45", 225}, ParseCase{" \t3:45  ", 225}, ParseCase{"\u00A03:45\u00A0", 225},
        ParseCase{"\u20033:45", 225}, ParseCase{"03:07", 187}, ParseCase{"3:5", 185},
        ParseCase{"3:60", std::nullopt}, ParseCase{"0:00", 0}, ParseCase{"-1:30", -30},
        ParseCase{"-0:30", 30}, ParseCase{"2:-5", 115}, ParseCase{"+2:+5", 125}, ParseCase{"1::30", 90},
        ParseCase{":1:30", 90}, ParseCase{"1:30:", 90}, ParseCase{"1:75", std::nullopt},
        ParseCase{"1:02:03", std::nullopt}, ParseCase{"1 :30", std::nullopt},
        ParseCase{"１:30", std::nullopt}, ParseCase{"9223372036854775807:00", std::nullopt},
        ParseCase{"153722867280912930:07", 9223372036854775807.0},
        ParseCase{"153722867280912930:08", std::nullopt}, ParseCase{"153722867280912931:00", std::nullopt},
        ParseCase{"-153722867280912931:00", std::nullopt}, ParseCase{"99999999999999999999:00", std::nullopt},
        ParseCase{"3,25", 195}, ParseCase{"3,5", 210}, ParseCase{"3.75", 225}, ParseCase{"0.01", 1},
        ParseCase{"0.005", 0}, ParseCase{"90", 5400}, ParseCase{"+2", 120}, ParseCase{"3.", 180},
        ParseCase{".5", 30}, ParseCase{"1e1", 600}, ParseCase{"2.5E-1", 15}, ParseCase{"0", std::nullopt},
        ParseCase{"-2", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{" \t ", std::nullopt},
        ParseCase{"abc", std::nullopt}, ParseCase{"inf", std::nullopt}, ParseCase{"nan", std::nullopt},
        ParseCase{"0x1p4", std::nullopt}, ParseCase{"1e999", std::nullopt}, ParseCase{"1e308", std::nullopt},
        ParseCase{"1e", std::nullopt}, ParseCase{".", std::nullopt}, ParseCase{"3,,5", std::nullopt},
        ParseCase{"3 min", std::nullopt}, ParseCase{"\n3:45", std::nullopt},
        ParseCase{"3:45\n", std::nullopt}, ParseCase{"٣:٤٥", std::nullopt}));

TEST(SetlistDetails, ShowsValuesOfKnownColumnsInColumnOrder) {
    const std::vector<SetlistField> ab = {{"A", "Key"}, {"B", "Notes"}};
    struct Case {
        const char* name;
        SetlistItem item;
        std::vector<SetlistField> fields;
        std::string expected;
    };
    // Each shown value is wrapped in U+2068 and U+2069, which isolate its text direction so that a
    // right-to-left value can't reorder its neighbours. The fields decide both which values appear
    // and their order: columns B, A turn the map's A=1, B=2 into 2, then 1. An empty value drops
    // out together with its separator, while one made of blanks keeps its place.
    const Case cases[] = {
        {"empty value dropped, unknown column hidden",
         withValues(song("s"), {{"B", "x"}, {"A", ""}, {"C", "z"}}), ab, "\u2068x\u2069"},
        {"column order, not map order",
         withValues(song("s"), {{"A", "1"}, {"B", "2"}}),
         {{"B", "Notes"}, {"A", "Key"}},
         "\u20682\u2069 \u00B7 \u20681\u2069"},
        {"blank value stays", withValues(song("s"), {{"A", "  "}, {"B", "y"}}), ab,
         "\u2068  \u2069 \u00B7 \u2068y\u2069"},
        {"a value that would turn the row around or break it",
         withValues(song("s"), {{"A", "\u202E"
                                      "Dm\nslow"},
                                {"B", "\u05D0"}}),
         ab, "\u2068Dm slow\u2069 \u00B7 \u2068\u05D0\u2069"},
        {"no values", song("s"), ab, ""},
        {"no columns", withValues(song("s"), {{"A", "1"}}), {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetlistFormat::details(c.item, c.fields), c.expected) << c.name;
}

TEST(SetlistCleanValues, KeepsNonBlankValuesAsTypedOrNone) {
    using Map = std::map<std::string, std::string>;
    // Trimming only decides whether a value is blank; the kept value retains its outer spaces. The
    // expected map needs its own parentheses, since the macro would otherwise split it at the
    // comma inside the braces.
    EXPECT_EQ(SetlistFormat::cleanValues(Map{{"a", " x "}, {"b", " \t\u00A0"}, {"c", ""}}),
              (Map{{"a", " x "}}));
    // A line break is not trimmed: the value is kept.
    EXPECT_EQ(SetlistFormat::cleanValues(Map{{"a", "\n"}}), (Map{{"a", "\n"}}));
    // When nothing survives the result is no map at all, not an empty one, and the same holds for
    // an empty input.
    EXPECT_EQ(SetlistFormat::cleanValues(Map{{"a", " "}, {"b", "\t"}}), std::nullopt);
    EXPECT_EQ(SetlistFormat::cleanValues(Map{}), std::nullopt);
}

// ---- Pasted lists ------------------------------------------------------------------------------------

struct Parsed {
    std::string kind; // "song" or "div"
    std::optional<std::string> title;
    std::optional<double> seconds;

    // Lets whole vectors of results be compared, with a missing title different from an empty one.
    bool operator==(const Parsed&) const = default;
};

void PrintTo(const Parsed& p, std::ostream* os) {
    *os << p.kind << " \"" << p.title.value_or("<none>") << "\" "
        << (p.seconds ? std::to_string(*p.seconds) : "-");
}

// Parses the text and keeps only what the tables compare. The checks inside are non-fatal, so one
// bad item still leaves the full list to be printed by the caller's comparison. Ids are left out
// because they differ from run to run.
std::vector<Parsed> parsed(std::string_view text) {
    std::vector<Parsed> out;
    for (const auto& item : SetlistFormat::parsePastedList(text)) {
        EXPECT_FALSE(item.values.has_value());
        EXPECT_FALSE(item.playable.has_value());
        out.push_back({item.isDivider() ? "div" : "song", item.title, item.durationSec});
        if (item.isDivider()) {
            EXPECT_EQ(item.divider, true);
            EXPECT_FALSE(item.durationSec.has_value());
        } else {
            // A song leaves the divider flag unset; an explicit false would fail here.
            EXPECT_FALSE(item.divider.has_value());
        }
    }
    return out;
}

// Expected song; with no seconds given, the line must yield no duration.
Parsed S(std::string title, std::optional<double> seconds = std::nullopt) {
    return {"song", std::move(title), seconds};
}
Parsed D(std::string title) {
    return {"div", std::move(title), std::nullopt};
}

TEST(SetlistPastedList, ReadsDividersSongsNumbersAndDurations) {
    struct Case {
        const char* text;
        std::vector<Parsed> items;
    };
    // Shared by the first two cases: the same paste with LF and with CRLF line ends must give the
    // same items.
    const std::vector<Parsed> five = {D("Act II"), S("Intro", 90), S("Ballad", 245), S("Encore")};
    // Two or more leading hyphens make a divider; a single one stays in the title. A leading
    // number goes only with its "." or ")", so "1 Song" is kept whole. A duration needs a blank
    // before it: "3:45" alone is a title, while "1. 3:45" loses both number and duration and makes
    // no item. Only the last duration is cut. Minutes take one to three digits, hence 400:00 gives
    // 24000 but 1000:00 stays text. "Song ٣:45" is cut but has no seconds, as parseDuration reads
    // ASCII digits only; "٣:٤٥" isn't cut, because the tens of seconds must be ASCII 0 to 5.
    const Case cases[] = {
        {"---- Act II ----\n1. Intro 1:30\n\n  2) Ballad   4:05  \nEncore", five},
        {"---- Act II ----\r\n1. Intro 1:30\r\n\r\n  2) Ballad   4:05  \r\nEncore\r\n", five},
        {"1. Opening 3:45", {S("Opening", 225)}},
        {"12) Closer", {S("Closer")}},
        {"Take 5 4:10", {S("Take 5", 250)}},
        {"Song 400:00", {S("Song", 24000)}},
        {"Song 4:10 ", {S("Song", 250)}},
        {"Song\u00A04:10", {S("Song", 250)}},
        {"Song 4:60", {S("Song 4:60")}},
        {"Song 1000:00", {S("Song 1000:00")}},
        {"Song ٣:45", {S("Song")}},
        {"Song ٣:٤٥", {S("Song ٣:٤٥")}},
        {"1. 3:45", {}},
        {"3:45", {S("3:45")}},
        {"- Song", {S("- Song")}},
        {"--", {D("")}},
        {"----", {D("")}},
        {"---- Intermission ----", {D("Intermission")}},
        {"---- A - ----", {D("A -")}},
        {"--\tBreak", {D("Break")}},
        {"1.Song", {S("Song")}},
        {"1 Song", {S("1 Song")}},
        {"\u0661. Song", {S("Song")}},
        {"  \n\t\n \u00A0 \n", {}},
        {"", {}},
        {"a\rb", {S("a\rb")}},
        {"One\nTwo\r", {S("One"), S("Two")}},
        {"Song\t 3:45", {S("Song", 225)}},
        {"Song 1234:56", {S("Song 1234:56")}},
        {"Song 3:456", {S("Song 3:456")}},
        {"Song :45", {S("Song :45")}},
        {"Song3:45", {S("Song3:45")}},
        {"Song 1:2", {S("Song 1:2")}},
        {"Song 3:45 x", {S("Song 3:45 x")}},
        {"Song 1:00 2:00", {S("Song 1:00", 120)}},
        // Blanks other than spaces and tabs are part of the match but not trimmed from it: the line is cut,
        // the duration unreadable.
        {"Song\v3:45", {S("Song")}},
        {"Song 3:45\u2028", {S("Song")}},
        {"Song 3:45\v", {S("Song")}},
        // Digits outside the Basic Multilingual Plane count as digits.
        {"Song \U0001D7D1:45", {S("Song")}},
        {"Song \U0001D7D1\U0001D7D1\U0001D7D1\U0001D7D1:45",
         {S("Song \U0001D7D1\U0001D7D1\U0001D7D1\U0001D7D1:45")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.items) << '"' << c.text << '"';
}

// The trailing duration is found by a scan from the line's end; it must cut exactly where a search for the
// pattern "\s+(\d{1,3}):([0-5]\d)\s*$" would. Random lines over the characters that matter, the search as
// the reference.
TEST(SetlistPastedList, TrailingDurationCutsWhereThePatternMatches) {
    // Mixes one-byte and multi-byte blanks and digits, so a scan that steps over bytes instead of
    // whole characters would cut in the wrong place.
    const char* const pieces[] = {" ", "\t", "\v",     "\u00A0",     "\u2028", "1",
                                  "4", "7",  "\u0663", "\U0001D7D1", ":",      "x"};
    const char* const blanks[] = {" ", "\t", "\v", "\u00A0", "\u2028", "x"};
    const char* const digits[] = {"0", "4", "5", "7", "\u0663", "\U0001D7D1"};
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // ICU's \s and \d follow Unicode, so U+00A0 and U+0663 match, whereas [0-5] admits ASCII
    // alone.
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(u"\\s+(\\d{1,3}):([0-5]\\d)\\s*$"), parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // With a fixed seed and plain remainders instead of library distributions, the same lines come
    // up on every run and platform.
    std::mt19937 random(20261215);
    int withDuration = 0;
    for (int n = 0; n < 4000; ++n) {
        // A leading letter keeps the line from being a divider or a numbered line.
        std::string line = "x";
        const auto length = random() % 12;
        for (std::size_t k = 0; k < length; ++k)
            line += pieces[random() % std::size(pieces)];
        // Half the lines get a near-duration tail, since purely random pieces would seldom form
        // one.
        if (random() % 2) {
            // Something close to " m:ss" at the end.
            line += blanks[random() % std::size(blanks)];
            // Zero to four digits, one step beyond the pattern's one to three on either side.
            for (auto d = random() % 5; d > 0; --d)
                line += digits[random() % std::size(digits)];
            line += random() % 8 ? ":" : "";
            // Two digits two times out of three, otherwise zero to three, so that wrong lengths
            // occur too.
            for (auto d = random() % 3 ? 2 : random() % 4; d > 0; --d)
                line += digits[random() % std::size(digits)];
            for (auto b = random() % 3; b > 0; --b)
                line += blanks[random() % std::size(blanks)];
        }

        const std::string trimmed = text::trimSpaces(line);
        const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(trimmed);
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(wide, status));
        ASSERT_TRUE(U_SUCCESS(status));
        std::string title = trimmed;
        std::optional<double> seconds;
        if (matcher->find(0, status)) {
            // The offset counts UTF-16 units, so both cuts are made on the wide string; applied to
            // the UTF-8 text it would be off after any non-ASCII character.
            const int32_t from = matcher->start(status);
            std::string match;
            icu::UnicodeString(wide, from).toUTF8String(match);
            // May stay empty although the pattern matched, for instance with a \v inside or a
            // non-ASCII digit; the title is cut all the same.
            seconds = SetlistFormat::parseDuration(text::trimSpaces(match));
            // toUTF8String appends, so the full line must be cleared first.
            title.clear();
            icu::UnicodeString(wide, 0, from).toUTF8String(title);
            title = text::trimSpaces(title);
            ++withDuration;
        }
        EXPECT_EQ(parsed(line), std::vector<Parsed>{S(title, seconds)}) << '"' << line << '"';
    }
    // Without enough matches the comparison would pass while testing only lines that have no
    // duration.
    EXPECT_GT(withDuration, 100) << "the random lines should exercise the match";
}

TEST(SetlistPastedList, ReadsLongLinesAndLongLists) {
    // A long run of blanks inside a line, with and without a duration after it.
    const std::string blanks(32000, ' ');
    // A search retrying the pattern at each blank would take about 32000 * 32000 / 2, or 512
    // million, steps on this line.
    EXPECT_EQ(parsed("a" + blanks + "b"), std::vector<Parsed>{S("a" + blanks + "b")});
    EXPECT_EQ(parsed("a" + blanks + "b" + blanks + "3:45"), std::vector<Parsed>{S("a" + blanks + "b", 225)});
    // The trailing "x" breaks the match at the very end, so the whole line remains the title.
    EXPECT_EQ(parsed("a" + std::string(32000, '\v') + "3:45 x"),
              std::vector<Parsed>{S("a" + std::string(32000, '\v') + "3:45 x")});

    // A paste of 100,000 lines: every id distinct.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += i % 10 == 0 ? "-- Part\n" : "Song 3:45\n";
    const auto items = SetlistFormat::parsePastedList(text);
    ASSERT_EQ(items.size(), 100000u);
    std::unordered_set<std::string> ids;
    for (const auto& item : items)
        ids.insert(item.id);
    // Eight hex digits allow 2^32 ids. Among 90,000 random song ids about one clash is expected
    // (90,000² / 2 / 2^32 ≈ 0.94), so distinctness depends on checking ids already given within
    // the same paste.
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(items[1].durationSec, 225);
    EXPECT_TRUE(items[99990].isDivider());
}

TEST(SetlistPastedList, StopsOnceItHasAsManyItemsAsAsked) {
    const std::string text = "One\n\n---- Break\nTwo 3:00\nThree\n";
    EXPECT_EQ(SetlistFormat::parsePastedList(text).size(), 4u);
    // The limit counts items, not lines: the blank line uses none of it, the divider does.
    const auto two = SetlistFormat::parsePastedList(text, {}, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].title, std::optional<std::string>("One"));
    EXPECT_TRUE(two[1].isDivider());
    // Zero means no items, not "no limit".
    EXPECT_TRUE(SetlistFormat::parsePastedList(text, {}, 0).empty());
    EXPECT_EQ(SetlistFormat::parsePastedList(text, {}, 10).size(), 4u);
}

TEST(SetlistPastedList, GivesFreshDistinctIdsApartFromTheList) {
    const std::vector<SetlistItem> existing = {song("song-AAAAAAAA"), divider("div-BBBBBBBB")};
    const auto items = SetlistFormat::parsePastedList("-- Part\nOne\nTwo\n-- End", existing);
    ASSERT_EQ(items.size(), 4u);
    // The prefix follows the item's kind, and the hex digits are upper case.
    const std::regex songId("^song-[0-9A-F]{8}$");
    const std::regex dividerId("^div-[0-9A-F]{8}$");
    std::set<std::string> ids;
    for (const auto& item : items) {
        EXPECT_TRUE(std::regex_match(item.id, item.isDivider() ? dividerId : songId)) << item.id;
        ids.insert(item.id);
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST(SetlistNewId, DrawsAgainWhileTheIdIsTaken) {
    int asked = 0;
    // The callback answers "taken" for the first two draws and "free" for the third, so exactly
    // three calls show that drawing stops at the first free id.
    const std::string id = SetlistFormat::newId("field-", [&](const std::string&) { return ++asked < 3; });
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(std::regex_match(id, std::regex("^field-[0-9A-F]{8}$"))) << id;
}

TEST(SetlistInteger, AcceptsOnlySignedAsciiDigitsWithin64Bits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Unlike parseDuration, this refuses outer blanks. A leading zero doesn't mean octal: "045" is
    // 45. The range is uneven, as 9223372036854775808 fits only with a minus sign.
    const Case cases[] = {{"45", 45},
                          {"+45", 45},
                          {"045", 45},
                          {"-5", -5},
                          {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", std::nullopt},
                          {"99999999999999999999", std::nullopt},
                          {"", std::nullopt},
                          {"+", std::nullopt},
                          {" 45", std::nullopt},
                          {"45 ", std::nullopt},
                          {"4.5", std::nullopt},
                          {"٤٥", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(SetlistFormat::parseInteger(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
