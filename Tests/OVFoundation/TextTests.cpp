#include "OVFoundation/Text.hpp"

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
