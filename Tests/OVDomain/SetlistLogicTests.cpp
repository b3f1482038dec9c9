/*
 * Checks the pure functions of SetlistLogic: numbering songs, choosing the next item, forecasting
 * the remaining time and dropping ids of removed rows. Most tests share the five-row list from
 * items() and a SetlistLiveState built by state(), which holds the current, cued, done and skipped
 * ids. The list mixes songs with a silent and a playable divider, because numbering, advancing and
 * timing treat those three differently. No state is kept between calls, so each row of a table
 * stands alone.
 */
#include "OVDomain/SetlistLogic.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ov;
using namespace ov::testing;

namespace {

// Song A, divider D (does not play), song B, playable divider P, song C.
std::vector<SetlistItem> items() {
    // Tests change rows by position: index 1 is the silent divider and index 3 the playable one.
    // The songs add up to 200 + 180 + 240.5 = 620.5 seconds, the base of the duration tests.
    return {song("A", "א", 200), divider("D"), song("B", "ב", 180), divider("P", true, "הפסקה"),
            song("C", "ג", 240.5)};
}

// The trailing 0 is updatedAtMs, fixed so that states built here compare equal by their ids alone.
SetlistLiveState state(std::optional<std::string> current, std::optional<std::string> cued = std::nullopt,
                       std::vector<std::string> done = {}, std::vector<std::string> skipped = {}) {
    return {std::move(current), std::move(cued), std::move(done), std::move(skipped), 0};
}

// Reduces the chosen item to its id, so a failure prints a short text and "no next item" stays
// distinct as nullopt.
std::optional<std::string> nextId(const SetlistLiveState& st, SetlistAdvanceMode mode) {
    auto next = SetlistLogic::nextItem(items(), st, mode);
    return next ? std::optional(next->id) : std::nullopt;
}

TEST(SetlistLogic, SongNumbersSkipDividers) {
    const auto list = items();
    EXPECT_EQ(SetlistLogic::songNumber(list, "A"), 1);
    EXPECT_EQ(SetlistLogic::songNumber(list, "D"), std::nullopt);
    EXPECT_EQ(SetlistLogic::songNumber(list, "B"), 2);
    EXPECT_EQ(SetlistLogic::songNumber(list, "P"), std::nullopt);
    EXPECT_EQ(SetlistLogic::songNumber(list, "C"), 3);
    EXPECT_EQ(SetlistLogic::songNumber(list, "missing"), std::nullopt);
    // Of two rows sharing an id, the first one's number.
    EXPECT_EQ(SetlistLogic::songNumber({song("X"), song("Y"), song("X")}, "X"), 1);
}

TEST(SetlistLogic, PlayableAndNumbered) {
    // The playable flag matters for dividers alone: a song marked false still plays and still gets
    // a number.
    SetlistItem songMarkedFalse = song("s");
    songMarkedFalse.playable = false;
    struct Row {
        SetlistItem item;
        bool playable, numbered;
    };
    const Row rows[] = {{divider("d"), false, false},
                        {divider("d", false), false, false},
                        {divider("p", true), true, false},
                        {songMarkedFalse, true, true}};
    for (const auto& r : rows) {
        EXPECT_EQ(SetlistLogic::isPlayable(r.item), r.playable) << r.item.id;
        EXPECT_EQ(SetlistLogic::isNumbered(r.item), r.numbered) << r.item.id;
    }
}

struct NextCase {
    const char* name;
    SetlistLiveState state;
    SetlistAdvanceMode mode;
    std::optional<std::string> expected;
};

// A cue that names a playable row wins in both modes, even if that row is current or done; a cue
// on a silent divider or a missing row is passed over. Sequential mode walks on from the current
// row and ignores marks. First-unplayed searches from the top, past done, skipped and current
// rows: with A done, B skipped and P current it gives C. A current id that is silent or unknown
// makes sequential start again at A.
TEST(SetlistLogic, NextItem) {
    using M = SetlistAdvanceMode;
    const NextCase cases[] = {
        {"sequential from nothing", state(std::nullopt), M::sequential, "A"},
        {"sequential after A", state("A"), M::sequential, "B"},
        {"sequential after B reaches playable divider", state("B"), M::sequential, "P"},
        {"sequential after the last", state("C"), M::sequential, std::nullopt},
        {"sequential from a silent divider restarts", state("D"), M::sequential, "A"},
        {"sequential from an unknown current restarts", state("gone"), M::sequential, "A"},
        {"sequential ignores done", state("A", std::nullopt, {"B"}), M::sequential, "B"},
        {"first-unplayed", state("P", std::nullopt, {"A"}, {"B"}), M::firstUnplayed, "C"},
        {"first-unplayed all played", state("P", std::nullopt, {"A", "B", "C"}), M::firstUnplayed,
         std::nullopt},
        {"first-unplayed skips current", state("A"), M::firstUnplayed, "B"},
        {"cued wins sequential even when current", state("C", "C"), M::sequential, "C"},
        {"cued wins first-unplayed even when done", state(std::nullopt, "A", {"A"}), M::firstUnplayed, "A"},
        {"cued silent divider passed over", state("A", "D"), M::sequential, "B"},
        {"unknown cue passed over", state("A", "gone"), M::firstUnplayed, "B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextId(c.state, c.mode), c.expected) << c.name;
    // A list with nothing playable and an empty list both end without a next item.
    EXPECT_EQ(SetlistLogic::nextItem({divider("d")}, state(std::nullopt), M::sequential), std::nullopt);
    EXPECT_EQ(SetlistLogic::nextItem({}, state(std::nullopt), M::firstUnplayed), std::nullopt);
}

TEST(SetlistLogic, RemainingDuration) {
    // A is done, so it no longer counts although it is current: 180 + 240.5 = 420.5.
    EXPECT_DOUBLE_EQ(SetlistLogic::remainingDurationSec(items(), state("A", std::nullopt, {"A"})), 420.5);
    // The current song counts in full until it is marked done. A is done and C is skipped, which
    // leaves B's 180.
    EXPECT_DOUBLE_EQ(SetlistLogic::remainingDurationSec(items(), state("B", std::nullopt, {"A"}, {"C"})),
                     180);
    EXPECT_DOUBLE_EQ(SetlistLogic::remainingDurationSec({}, state(std::nullopt)), 0);

    // A silent divider never counts; a playable divider does.
    auto list = items();
    list[1].durationSec = 1000;
    list[3].durationSec = 60;
    // The silent divider's 1000 is ignored and the playable one's 60 is added: 620.5 + 60 = 680.5.
    EXPECT_DOUBLE_EQ(SetlistLogic::remainingDurationSec(list, state(std::nullopt)), 680.5);
}

TEST(SetlistLogic, BrokenDividerDurationDoesNotSpoilTheForecast) {
    // Validation bounds only songs' lengths; a playable divider may carry anything.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -300.0}) {
        auto list = items();
        // A length that is not finite or is negative must count as 0. Summed as it stands, NaN or
        // infinity would swallow the whole total, and -300 would turn 620.5 into 320.5.
        list[3].durationSec = bad;
        EXPECT_DOUBLE_EQ(SetlistLogic::remainingDurationSec(list, state(std::nullopt)), 620.5) << bad;
    }
}

TEST(SetlistLogic, WithoutMissingItemsDropsOnlyIdsOfRowsThatAreGone) {
    struct Case {
        const char* name;
        std::vector<SetlistItem> items;
        SetlistLiveState state, expected;
    };
    // In the second case rows A and C remain. Current B and cue P become absent, done A, D shrinks
    // to A, and skipped B, C shrinks to C; surviving ids keep their order.
    const Case cases[] = {
        {"every id still there", items(), state("B", "C", {"A"}, {"P"}), state("B", "C", {"A"}, {"P"})},
        {"current, cue and marks of removed rows",
         {song("A"), song("C")},
         state("B", "P", {"A", "D"}, {"B", "C"}),
         state(std::nullopt, std::nullopt, {"A"}, {"C"})},
        // A divider is a row like any other; repeats stay as they were.
        {"dividers and repeats",
         {divider("D"), song("C")},
         state("D", "C", {"C", "A", "C"}, {"D"}),
         state("D", "C", {"C", "C"}, {"D"})},
        {"no rows left", {}, state("A", "B", {"C"}, {"P"}), state(std::nullopt)},
    };
    for (const auto& c : cases) {
        SetlistLiveState given = c.state;
        // Both sides get the same non-zero stamp. With the 0 that state() sets, a function that
        // reset the time would go unnoticed.
        given.updatedAtMs = 1234;
        SetlistLiveState expected = c.expected;
        expected.updatedAtMs = 1234;
        EXPECT_EQ(SetlistLogic::withoutMissingItems(given, c.items), expected) << c.name;
    }
}

} // namespace
