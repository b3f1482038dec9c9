#include "OVFoundation/Text.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace ov::text;

TEST(Text, CountsGraphemeClustersNotBytes) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"שלום", 4},
        {"e\xCC\x81", 1},                                    // e + combining acute
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1}, // woman technologist (ZWJ sequence)
        {"\xF0\x9F\x87\xAE\xF0\x9F\x87\xB1", 1},             // flag: two regional indicators
        {"\r\n", 1},
    };
    for (auto [s, n] : cases) {
        EXPECT_EQ(graphemeCount(s), n) << s;
        EXPECT_FALSE(exceedsGraphemes(s, n)) << s;
        if (n > 0) {
            EXPECT_TRUE(exceedsGraphemes(s, n - 1)) << s;
        }
    }
}

TEST(Text, PrefixCutsAtClusterBoundaries) {
    EXPECT_EQ(prefixGraphemes("שלום", 2), "של");
    EXPECT_EQ(prefixGraphemes("e\xCC\x81x", 1), "e\xCC\x81");
    EXPECT_EQ(prefixGraphemes("ab", 5), "ab");
    EXPECT_EQ(prefixGraphemes("ab", 0), "");
}

TEST(Text, TrimsByUnicodeWhiteSpace) {
    EXPECT_EQ(trimWhitespaceAndNewlines(" \t\n\xC2\xA0 a b\xE2\x80\x83\r\n"), "a b");
    EXPECT_EQ(trimSpaces(" \t a\n \xE3\x80\x80"), "a\n");
    EXPECT_TRUE(isBlank("   "));
    EXPECT_TRUE(isBlank("\n\xE2\x80\xA8"));
    EXPECT_FALSE(isBlank(" x "));
    EXPECT_EQ(trimWhitespaceAndNewlines("\xE2\x80\x8B"
                                        "a"),
              "\xE2\x80\x8B"
              "a"); // zero-width space is not White_Space
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(isValidUtf8("שלום"));
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));     // overlong
}

TEST(Text, FixedDecimalsAsPrintfInTheCLocale) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {{3.0, 1, "3.0"},
                          {4.26, 1, "4.3"},
                          {4.25, 1, "4.2"},
                          {4.35, 1, "4.3"},
                          {-0.04, 1, "-0.0"},
                          {0.0, 0, "0"},
                          {2.5, 0, "2"},
                          {99.7, 2, "99.70"},
                          {-12.34, 1, "-12.3"},
                          {1e20, 1, "100000000000000000000.0"},
                          {std::numeric_limits<double>::infinity(), 1, "inf"},
                          {-std::numeric_limits<double>::infinity(), 1, "-inf"},
                          {std::numeric_limits<double>::quiet_NaN(), 1, "nan"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ov::text::fixed(c.value, c.decimals), c.text) << c.value;
        // The same as printf in the C locale.
        if (std::isfinite(c.value)) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
            EXPECT_EQ(ov::text::fixed(c.value, c.decimals), expected) << c.value;
        }
    }
    // The largest value fits.
    EXPECT_EQ(ov::text::fixed(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

TEST(Text, TruncatedTowardZeroOrNone) {
    EXPECT_EQ(ov::text::truncated(99.7), 99);
    EXPECT_EQ(ov::text::truncated(-99.7), -99);
    EXPECT_EQ(ov::text::truncated(2999.9), 2999);
    EXPECT_EQ(ov::text::truncated(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 9223372036854775808.0, -1e19})
        EXPECT_FALSE(ov::text::truncated(bad)) << bad;
}

namespace {

using ov::test::marks;
using ov::test::repeated;

} // namespace

TEST(Text, ControlAndDirectionCharactersAreLeftOut) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"Nul\0Song"s, "NulSong"},
        {"Bell\x07", "Bell"},
        {"\x1b[31mRed", "[31mRed"},
        {"Tab\there\t", "Tab here "},
        {"del\x7F", "del"},
        {"\xC2\x9Bnext", "next"}, // a C1 control
        {"\xE2\x80\xAE"
         "RTL override",
         "RTL override"}, // U+202E
        {"\xE2\x80\xAA"
         "LRE"
         "\xE2\x80\xAC",
         "LRE"}, // U+202A ... U+202C
        {"\xE2\x80\xAB\xE2\x80\xAD"
         "x",
         "x"}, // U+202B, U+202D
        {"\xE2\x81\xA6"
         "a"
         "\xE2\x81\xA7"
         "b"
         "\xE2\x81\xA8"
         "c"
         "\xE2\x81\xA9",
         "abc"}, // isolates
        // What stays: letters, marks that only set direction at one point, joiners, bytes that are not
        // UTF-8.
        {"\xE2\x80\x8F"
         "שלום"
         "\xE2\x80\x8E",
         "\xE2\x80\x8F"
         "שלום"
         "\xE2\x80\x8E"},
        {"e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
         "e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"a\xFF"
         "b",
         "a\xFF"
         "b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(withoutControls(in), out) << in;
        EXPECT_EQ(withoutControls(in, LineBreaks::kept), out) << in;
        EXPECT_EQ(withoutControls(out), out) << "cleaning twice changes nothing more: " << out;
    }
}

// A line break (CR LF as one) becomes a space, so that the words on either side stay apart, or stays as it
// came; nothing is trimmed.
TEST(Text, LineBreaksBecomeSpacesOrStay) {
    const struct {
        std::string text;
        std::string asSpaces;
        std::string kept;
    } cases[] = {
        {"Intro\nOutro", "Intro Outro", "Intro\nOutro"},
        {"Intro\r\nOutro", "Intro Outro", "Intro\r\nOutro"},
        {"a\rb\x0B"
         "c\x0C"
         "d\xC2\x85"
         "e",
         "a b c d e",
         "a\rb\x0B"
         "c\x0C"
         "d\xC2\x85"
         "e"},
        {"\n\r\n\x07\r\r\n", "    ", "\n\r\n\r\r\n"}, // LF, CR LF, CR, CR LF
        {"Song \x1b\n", "Song  ", "Song \n"},
        // The line and paragraph separators break lines as the others do (a text shown on one line would be
        // broken in two by them).
        {"Intro\u2028Outro", "Intro Outro", "Intro\u2028Outro"},
        {"Act\u2029II", "Act II", "Act\u2029II"},
        {"\u2028a\u2029\u2029b\r\n\u2028", " a  b  ", "\u2028a\u2029\u2029b\r\n\u2028"},
        // Not to be taken for them: the narrow no-break space and the word joiner around them.
        {"a\u2027\u202F\u2060b", "a\u2027\u202F\u2060b", "a\u2027\u202F\u2060b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutControls(c.text), c.asSpaces) << c.text;
        EXPECT_EQ(withoutControls(c.text, LineBreaks::kept), c.kept) << c.text;
    }
}

// UAX #15: at most 30 non-starters in a row, counted in the compatibility decomposition.
TEST(Text, StreamSafeBoundOnRunsOfCombiningMarks) {
    const struct {
        std::string text;
        bool safe;
        std::string cut; // streamSafe's result
    } cases[] = {
        {"a" + marks(30), true, "a" + marks(30)},
        {"a" + marks(31), false, "a" + marks(30)},
        {marks(31), false, marks(30)}, // no letter to carry them
        {"a" + marks(300000), false, "a" + marks(30)},
        {"a" + marks(20) + "b" + marks(20), true, "a" + marks(20) + "b" + marks(20)},
        {"a" + marks(31) + "b" + marks(2), false, "a" + marks(30) + "b" + marks(2)},
        // U+0344 decomposes into two marks: fifteen of them are 30, one accent more is 31.
        {"a" + repeated("\xCD\x84", 15), true, "a" + repeated("\xCD\x84", 15)},
        {"a" + repeated("\xCD\x84", 15) + marks(1), false, "a" + repeated("\xCD\x84", 15)},
        {"\xD7\xA9\xD7\x81\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D", true,
         "\xD7\xA9\xD7\x81\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D"}, // שׁ with niqqud
        {"Plain title", true, "Plain title"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStreamSafe(c.text), c.safe) << c.text.size() << " bytes";
        EXPECT_EQ(streamSafe(c.text), c.cut) << c.text.size() << " bytes";
        EXPECT_TRUE(isStreamSafe(streamSafe(c.text)));
    }
    // The fault the bound closes: 600 KB that a grapheme count takes for one character.
    EXPECT_EQ(graphemeCount("a" + marks(300000)), 1u);
}

// Extenders of combining class 0 continue a character without counting against the stream-safe bound;
// the cap on code points per character bounds it all the same.
TEST(Text, CharacterBoundCapsTheCodePointsOfOneCharacter) {
    const std::string fe0f = "\xEF\xB8\x8F"; // variation selector 16
    const std::string zwj = "\xE2\x80\x8D";
    const std::string woman = "\xF0\x9F\x91\xA9";
    const std::string cgj = "\xCD\x8F"; // combining grapheme joiner, class 0
    const struct {
        const char* name;
        std::string text;
        std::string cut; // boundedCharacters' result; the text itself when it is within the bounds
    } cases[] = {
        {"31 variation selectors", "a" + repeated(fe0f, 31), "a" + repeated(fe0f, 31)},
        {"32 variation selectors", "a" + repeated(fe0f, 32), "a" + repeated(fe0f, 31)},
        {"200,000 variation selectors", "a" + repeated(fe0f, 200000), "a" + repeated(fe0f, 31)},
        {"ZWNJ", "a" + repeated("\xE2\x80\x8C", 40), "a" + repeated("\xE2\x80\x8C", 31)},
        {"tags", "\xF0\x9F\x8F\xB4" + repeated("\xF3\xA0\x81\xA1", 100),
         "\xF0\x9F\x8F\xB4" + repeated("\xF3\xA0\x81\xA1", 31)},
        {"Hangul jamo", "\xE1\x84\x80" + repeated("\xE1\x85\xA1", 40),
         "\xE1\x84\x80" + repeated("\xE1\x85\xA1", 31)},
        // Runs of 30 marks parted by joiners pass the stream-safe bound, however many there are.
        {"marks parted by joiners", "a" + repeated(marks(30) + cgj, 1000), "a" + marks(30) + cgj},
        // Cut after its 32nd code point, the first emoji ends in a joiner and takes the second: cut again.
        {"a cut that joins the next", woman + repeated(fe0f, 30) + zwj + repeated(fe0f, 5) + woman + "x",
         woman + repeated(fe0f, 30) + zwj + "x"},
        // Real characters: the stream-safe maximum with a selector, a family, a subdivision flag, a kiss
        // with skin tones, a letter with its points; and text of many characters.
        {"30 marks and a selector", "a" + marks(30) + fe0f, "a" + marks(30) + fe0f},
        {"family",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
         "\xE2\x80\x8D\xF0\x9F\x91\xA6",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
         "\xF0\x9F\x91\xA6"},
        {"Scotland",
         "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
         "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF",
         "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0"
         "\x81\xB4\xF3\xA0\x81\xBF"},
        {"kiss with skin tones",
         woman + "\xF0\x9F\x8F\xBB" + zwj + "\xE2\x9D\xA4" + fe0f + zwj + "\xF0\x9F\x92\x8B" + zwj +
             "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBC",
         woman + "\xF0\x9F\x8F\xBB" + zwj + "\xE2\x9D\xA4" + fe0f + zwj + "\xF0\x9F\x92\x8B" + zwj +
             "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBC"},
        {"pointed letter", "\xD7\xA9\xD7\x81\xD6\xB8", "\xD7\xA9\xD7\x81\xD6\xB8"},
        {"many characters", repeated("ab", 5000), repeated("ab", 5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withinCharacterBounds(c.text), c.cut == c.text);
        EXPECT_EQ(boundedCharacters(c.text), c.cut);
        EXPECT_TRUE(withinCharacterBounds(c.cut));
    }
    // The fault the cap closes: 600 KB that the stream-safe bound takes for sound and a grapheme count for
    // one character.
    const std::string huge = "a" + repeated(fe0f, 200000);
    EXPECT_TRUE(isStreamSafe(huge));
    EXPECT_EQ(graphemeCount(huge), 1u);
    // Both bounds hold together: marks past the run are cut as before.
    EXPECT_FALSE(withinCharacterBounds("a" + marks(31)));
    EXPECT_EQ(boundedCharacters("a" + marks(300000)), "a" + marks(30));
}

TEST(Text, ExcerptQuotesTheHeadOfAText) {
    const std::string hebrew40 = repeated("\xD7\x90", 40);
    EXPECT_EQ(excerpt("short"), "short");
    EXPECT_EQ(excerpt(hebrew40), hebrew40);
    EXPECT_EQ(excerpt(hebrew40 + "\xD7\x91"), hebrew40 + "\xE2\x80\xA6");
    EXPECT_EQ(excerpt("abcdef", 3), "abc\xE2\x80\xA6");
    // Characters are never split: the accent goes with its letter.
    EXPECT_EQ(excerpt("e\xCC\x81x", 1), "e\xCC\x81\xE2\x80\xA6");

    // One character of 600 KB is quoted as the character the bounds allow, so the reason after it is read.
    EXPECT_EQ(excerpt("a" + marks(300000)), "a" + marks(30) + "\xE2\x80\xA6");
    EXPECT_EQ(excerpt("a" + repeated("\xEF\xB8\x8F", 200000)),
              "a" + repeated("\xEF\xB8\x8F", 31) + "\xE2\x80\xA6");
    // Forty such characters: each is quoted as far as the bounds allow.
    const std::string fortyOne = repeated("b" + marks(40), 41);
    EXPECT_EQ(excerpt(fortyOne), repeated("b" + marks(30), 40) + "\xE2\x80\xA6");
}
