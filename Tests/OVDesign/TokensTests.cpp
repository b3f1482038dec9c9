// The design tokens: scheme and state colours, the colour of a role from its text, fonts and geometry.

#include "OVDesign/OV.hpp"

#include <QFontInfo>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ov {
namespace {

// QColor::rgb() packs the colour as 0xAARRGGBB, and the mask drops the alpha: 0xFF0B0E13 becomes
// 0x0B0E13. Opacity is therefore lost here and has to be checked separately with alpha().
std::uint32_t rgbOf(const QColor& colour) {
    return colour.rgb() & 0xFFFFFF;
}

struct SchemeCase {
    const char* name;
    // Takes the scheme as a flag, true for dark. A plain function pointer is enough because the
    // tokens are called without an object.
    QColor (*token)(bool);
    std::uint32_t dark;
    std::uint32_t light;
};

TEST(OVTokens, SchemeColoursHaveTheirValuesInBothSchemes) {
    const SchemeCase cases[] = {
        {"bg", &OV::bg, 0x0B0E13, 0xEEF1F5},
        {"surface", &OV::surface, 0x141924, 0xFFFFFF},
        {"raised", &OV::raised, 0x1C2330, 0xF6F8FA},
        {"sunken", &OV::sunken, 0x070A0F, 0xE4E9EF},
        {"line", &OV::line, 0x2C3542, 0xD4DBE4},
        {"lineStrong", &OV::lineStrong, 0x39445A, 0xB3BECC},
        {"text", &OV::text, 0xDFE6F0, 0x17202B},
        {"muted", &OV::muted, 0x8B98AB, 0x5B6B7F},
        {"accent", &OV::accent, 0x5C78FF, 0x2B45E0},
        {"selection", &OV::selection, 0x4B67F5, 0x2B45E0},
        {"accentStrong", &OV::accentStrong, 0x2F4FFF, 0x2036C8},
    };
    for (const SchemeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgbOf(c.token(true)), c.dark);
        EXPECT_EQ(rgbOf(c.token(false)), c.light);
        EXPECT_EQ(c.token(true).alpha(), 255);
        EXPECT_EQ(c.token(false).alpha(), 255);
    }
    // Highlighted items and accents share one colour in the light scheme only; in the dark one
    // they are 0x4B67F5 and 0x5C78FF.
    EXPECT_EQ(OV::selection(false), OV::accent(false));
}

TEST(OVTokens, StateColoursAreFixedAndShared) {
    const struct {
        const char* name;
        // A reference, since these functions hand out shared objects and take no scheme: a state
        // looks the same on dark and on light.
        const QColor& colour;
        std::uint32_t rgb;
    } cases[] = {
        {"ok", OV::ok(), 0x34D399},
        {"warn", OV::warn(), 0xF5A524},
        {"danger", OV::danger(), 0xEF4444},
        {"okStrong", OV::okStrong(), 0x0E7C5A},
        {"warnStrong", OV::warnStrong(), 0x9A5B00},
        {"dangerStrong", OV::dangerStrong(), 0xC62828},
        {"speaking", OV::speaking(), 0x34D399},
        {"receiving", OV::receiving(), 0x5C78FF},
        {"production", OV::production(), 0x8B5CF6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rgbOf(c.colour), c.rgb);
        EXPECT_EQ(c.colour.alpha(), 255);
    }
    // Compared with each other as well as with the numbers above, so changing one of a pair alone
    // fails here. Receiving follows the dark accent, whatever scheme is in use.
    EXPECT_EQ(OV::speaking(), OV::ok());
    EXPECT_EQ(OV::receiving(), OV::accent(true));
    // Made once: every call hands out the same object.
    EXPECT_EQ(&OV::warn(), &OV::warn());
}

// The top byte is not an alpha value. 0x12000000 gives opaque black and 0x00FF8800 gives opaque
// orange, so a plain 24-bit number can be passed without setting the top byte.
TEST(OVTokens, HexIgnoresTheTopByte) {
    const struct {
        std::uint32_t value;
        std::uint32_t rgb;
    } cases[] = {
        {0xFF0000FF, 0x0000FF}, {0x00FF8800, 0xFF8800}, {0xFFFFFFFF, 0xFFFFFF},
        {0x12000000, 0x000000}, {0x00010203, 0x010203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QColor colour = OV::hex(c.value);
        EXPECT_EQ(rgbOf(colour), c.rgb);
        EXPECT_EQ(colour.alpha(), 255);
        // QColor's == also compares the spec, so a colour stored in another form could look the
        // same and still compare unequal.
        EXPECT_EQ(colour.spec(), QColor::Rgb);
    }
}

// One leading "#" is dropped, then white space and a "0x" are skipped, and hex digits are read up
// to the first other character. The low 24 bits of the number are the colour. When no digit is
// found, the production colour is the answer, so bad text never fails with an error.
TEST(OVTokens, RoleColourFromText) {
    // Left without a value on purpose; the name only makes the table below easier to read.
    const std::optional<std::uint32_t> production;
    // The texts are UTF-8. Two of them are split into adjacent literals because a hex escape takes
    // in every hex digit that follows, so "\xA0" written directly before "12" would be read as a
    // single, far too large character. The long "1000...12" row tells saturation from wrapping:
    // wrapped, its low bits would give 0x000012, but saturated they give white.
    const struct {
        const char* text;
        std::optional<std::uint32_t> rgb; // empty: the production colour
    } cases[] = {
        {"#FF8800", 0xFF8800},
        {"FF8800", 0xFF8800},
        {"#ff8800", 0xFF8800},
        {"#12", 0x000012},       // read as a number, not padded on the right
        {"#12345678", 0x345678}, // only the low 24 bits count
        {"#0x00FF00", 0x00FF00}, // a "0x" prefix is accepted
        {"0X0000ff", 0x0000FF},
        {"  #", production},         // white space before the "#" keeps it
        {"#  \t\nABCDEF", 0xABCDEF}, // white space after it is skipped
        {"# 12 34", 0x000012},       // digits end at the first other character
        {"#1G", 0x000001},
        {"#0x", 0x000000}, // "0x" with no digit after it: the "0" is the number
        {"#0xG", 0x000000},
        {"#FFFFFFFFFFFFFFFFFF", 0xFFFFFF}, // beyond 64 bits the value saturates
        {"#1000000000000000000000012", 0xFFFFFF},
        {"#GG0000", production},
        {"", production},
        {"#", production},
        {"##FF8800", production}, // only one "#" is dropped
        {"#-1", production},      // no sign: a sign would wrap to white
        {"#+12", production},
        {"#-0x12", production},
        {"#x12", production},
        {"#\xC2\xA0"
         "12",
         0x000012}, // a no-break space is white space too
        {"#\xE3\x80\x80"
         "A",
         0x00000A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QColor colour = OV::roleColor(std::string(c.text));
        // Tests whether a value is there, not whether it is non-zero. "#0x" expects 0x000000,
        // which is real black and must not be taken for the production colour.
        if (c.rgb) {
            EXPECT_EQ(rgbOf(colour), *c.rgb);
        } else {
            EXPECT_EQ(colour, OV::production());
        }
        // The QString overload must agree with the std::string one. The no-break and ideographic
        // spaces are several bytes in one and a single character in the other, so both forms have
        // to recognise them.
        EXPECT_EQ(OV::roleColor(QString::fromUtf8(c.text)), colour);
    }
}

// Sixteen F digits are exactly the largest 64-bit value, and one more digit of any kind would
// overflow, so the result stays at that maximum. Length alone does not decide it: 24 digits that
// are mostly leading zeros still give 1. Text with no digit to read gives no value, which differs
// from "0".
TEST(OVTokens, HexScannerSaturatesAndStopsAtTheFirstOtherCharacter) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"FFFFFFFFFFFFFFFF", max},
        {"FFFFFFFFFFFFFFFF0", max},
        {"10000000000000000", max},
        {"0FFFFFFFFFFFFFFF", 0x0FFFFFFFFFFFFFFFull},
        {"000000000000000000000001", 1}, // leading zeros never overflow
        {"7fffffffffffffffz", 0x7FFFFFFFFFFFFFFFull},
        {"\v\f\r 0x1", 1},
        {"0", 0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OV::scanHex(c.text), c.value);
    }
}

TEST(OVTokens, TypeScaleSizesAndWeights) {
    const struct {
        const char* name;
        QFont font;
        int pixels;
        bool bold;
    } cases[] = {
        {"caption", OV::caption(), 12, true},
        {"label", OV::label(), 13, true},
        {"body", OV::body(), 15, false},
        {"headline", OV::headline(), 17, true},
        {"title", OV::title(), 22, true},
        {"displayS", OV::displayS(), 28, true},
        {"displayM", OV::displayM(), 40, true},
        {"displayL", OV::displayL(), 64, true},
        {"mono", OV::mono(20, QFont::Bold), 20, true},
        {"stage", OV::stage(48), 48, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.pixelSize(), c.pixels);
        // Semi-bold counts as bold in this table, so the column says only whether a token is
        // heavy, not which weight it has.
        EXPECT_EQ(c.font.weight() >= QFont::DemiBold, c.bold);
        EXPECT_FALSE(c.font.italic());
        // The face actually chosen is a bold one exactly when the token asks for weight.
        EXPECT_EQ(QFontInfo(c.font).bold(), c.bold);
    }
    // The table cannot tell semi-bold from bold, so the exact weight is checked for one token of
    // each.
    EXPECT_EQ(OV::label().weight(), QFont::DemiBold);
    EXPECT_EQ(OV::title().weight(), QFont::Bold);
}

TEST(OVTokens, GeometryConstants) {
    // Paired by position with the expected numbers below. Card padding equals space4, 16, but is
    // listed separately so that either can change without the other.
    const int values[] = {OV::radiusS, OV::radiusM,     OV::radiusL, OV::space1,
                          OV::space2,  OV::space3,      OV::space4,  OV::space5,
                          OV::space6,  OV::cardPadding, OV::minHit,  OV::minTouchTarget};
    const int expected[] = {6, 10, 14, 4, 8, 12, 16, 24, 32, 16, 44, 56};
    // The bound comes from the first array only. Both hold 12 entries, and a constant added to one
    // needs its number at the same place in the other, or the loop reads past the end.
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
}

} // namespace
} // namespace ov
