/*
 * Calls three small editing helpers directly and checks their answers: the palette step with its
 * indexed lookup, the number that follows the highest position, and the generator of element ids.
 * The tests share no state, so they run in any order.
 */
#include "OrvantaMac/Model/EditBasics.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <set>

namespace ov::edit {
namespace {

TEST(EditBasics, SwatchStepsThroughThePalette) {
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"#F5A524", "#3B82F6"}, // not in the palette
        {"#0EA5E9", "#3B82F6"}, // the last wraps round
        {"#3b82f6", "#3B82F6"}, // case counts
        {"#3B82F6", "#22C55E"}, {"", "#3B82F6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextPaletteColor(c.from), c.to) << c.from;
    EXPECT_EQ(paletteColor(0), "#3B82F6");
    // Indexes past the end come round again: 11 gives the same colour that the step above finds
    // after entry 0.
    EXPECT_EQ(paletteColor(11), "#22C55E");
}

TEST(EditBasics, PositionAfterTheHighestSaturates) {
    EXPECT_EQ(positionAfter(-1), 0);
    EXPECT_EQ(positionAfter(7), 8);
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    // One more than the largest 64-bit value would overflow a signed integer, so the top stays
    // where it is.
    EXPECT_EQ(positionAfter(top), top);
    EXPECT_EQ(positionAfter(top - 1), top);
}

TEST(EditBasics, NewIdsAreShortUpperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = newElementId("cue-");
        ASSERT_EQ(id.size(), 12U) << id;
        ASSERT_EQ(id.rfind("cue-", 0), 0U) << id;
        for (char c : id.substr(4))
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200U);
}

} // namespace
} // namespace ov::edit
