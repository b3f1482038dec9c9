/*
 * Checks how progressOf turns a list of items and a live state into the current, cued and next
 * items, the song count and the time forecast, and how each item gets its status. The cases are
 * mostly tables of a list, a state and the expected result, compared by item id. One table sets
 * the progress's next item beside SetlistLogic::nextItem to pin down where the two differ. The
 * clock times depend on the process's local time zone, so those tests fix the zone before they
 * compute anything.
 */
#include "OVDomain/SetlistLogic.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ov;
using namespace ov::setlisttest;
using Mode = SetlistAdvanceMode;

namespace {

// Reduces an item to its id and keeps "no item" as an empty optional, so one comparison covers
// both outcomes.
std::optional<std::string> idOf(const std::optional<SetlistItem>& item) {
    return item ? std::optional(item->id) : std::nullopt;
}

TEST(SetlistItemStatus, CurrentBeatsDoneBeatsSkippedAndCueIsApart) {
    // The lists overlap on purpose: b is both current and done, a is both done and skipped, and c
    // is both cued and skipped. Each overlap forces one step of the precedence, and d, named
    // nowhere, stays pending.
    const SetlistLiveState state = live("b", "c", {"a", "b"}, {"c", "a"});
    const std::vector<SetlistItem> items = {song("a"), song("b"), song("c"), song("d")};
    const SetlistItemStatus expected[] = {SetlistItemStatus::done, SetlistItemStatus::current,
                                          SetlistItemStatus::skipped, SetlistItemStatus::pending};
    // The progress answers the same by its own lookups.
    const auto progress = progressOf(items, state);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(setlistItemStatus(items[i], state), expected[i]) << items[i].id;
        EXPECT_EQ(progress.status(items[i]), expected[i]) << items[i].id;
        // The cue is asked for separately because it does not alter the status: c is cued and
        // still reports skipped.
        EXPECT_EQ(isCuedItem(items[i], state), items[i].id == "c") << items[i].id;
        EXPECT_EQ(progress.isCued(items[i]), items[i].id == "c") << items[i].id;
    }
    // Exact comparisons: no prefix or case folding.
    for (const char* other : {"B", "bb", "", "b "}) {
        EXPECT_EQ(setlistItemStatus(song(other), state), SetlistItemStatus::pending) << other;
        EXPECT_EQ(progress.status(song(other)), SetlistItemStatus::pending) << other;
    }
}

TEST(SetlistProgress, CurrentCuedAndSongCount) {
    const std::vector<SetlistItem> items = {divider("d", std::nullopt, "Act I"), song("x", "first"),
                                            divider("p", true), song("x", "second"), song("y")};
    // Two items share the id "x", so looking up the current item has to choose between them.
    const auto progress = progressOf(items, live("x", "d"));
    ASSERT_TRUE(progress.current);
    EXPECT_EQ(progress.current->title, "first"); // a duplicated id counts at its first position
    EXPECT_EQ(idOf(progress.cued), "d");         // any kind can be cued
    EXPECT_EQ(progress.songCount, 3);            // the playable divider is not a song
    EXPECT_EQ(progress.items, items);

    // Ids that match nothing give empty results, the same as when none were set.
    const auto none = progressOf(items, live("gone", "gone too"));
    EXPECT_FALSE(none.current);
    EXPECT_FALSE(none.cued);
}

// One row of the next-item table; an empty next means that no open playable item is left besides
// the current one.
struct NextCase {
    const char* name;
    std::vector<SetlistItem> items;
    SetlistLiveState state;
    Mode mode;
    std::optional<std::string> next;
};

TEST(SetlistProgress, NextSkipsClosedItemsAndWrapsInSequentialMode) {
    const auto four = songs(4);
    const std::vector<SetlistItem> withDividers = {song("s1"), divider("d"), divider("p", true), song("s2")};
    // With s2 current and s3 and s4 done, the search runs off the end and comes back to s1. The
    // current item itself is never the answer, even unmarked, as the lone item shows. A silent
    // divider as current gives no starting place: with nothing closed the result is s1, not the
    // "p" that follows it. In the duplicate case b is done and the second "dup" shares the current
    // id, which leaves c.
    const NextCase cases[] = {
        {"after the current", four, live("s2", std::nullopt, {"s3"}), Mode::sequential, "s4"},
        {"wraps to the top", four, live("s2", std::nullopt, {"s3", "s4"}), Mode::sequential, "s1"},
        {"nothing left", four, live("s2", std::nullopt, {"s1", "s3", "s4"}), Mode::sequential, std::nullopt},
        {"skipped is closed too", four, live("s2", std::nullopt, {}, {"s3"}), Mode::sequential, "s4"},
        {"first unplayed goes back", four, live("s2", std::nullopt, {"s3"}), Mode::firstUnplayed, "s1"},
        {"first unplayed skips the current", four, live("s1"), Mode::firstUnplayed, "s2"},
        {"no current starts at the top", four, live(std::nullopt, std::nullopt, {"s1"}), Mode::sequential,
         "s2"},
        {"the cue plays no part", four, live("s1", "s4"), Mode::sequential, "s2"},
        {"a current id naming nothing starts at the top", four, live("gone", std::nullopt, {"s1"}),
         Mode::sequential, "s2"},
        {"a plain divider is never next", withDividers, live("s1"), Mode::sequential, "p"},
        {"a playable divider is a candidate", withDividers, live(std::nullopt, std::nullopt, {"s1"}),
         Mode::sequential, "p"},
        {"a silent divider as current falls back to the top", withDividers, live("d", std::nullopt, {"s1"}),
         Mode::sequential, "p"},
        {"a silent divider as current, nothing closed", withDividers, live("d"), Mode::sequential, "s1"},
        {"the last item wraps past the current", four, live("s4"), Mode::sequential, "s1"},
        {"a duplicated current id counts at its first place",
         {song("a"), song("dup"), song("b"), song("dup"), song("c")},
         live("dup", std::nullopt, {"b"}),
         Mode::sequential,
         "c"},
        {"a lone current item", {song("a")}, live("a"), Mode::sequential, std::nullopt},
        {"an empty list", {}, live(std::nullopt), Mode::sequential, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idOf(progressOf(c.items, c.state, c.mode).next), c.next) << c.name;
}

// The views' next and the engine's next follow different rules on purpose; these are the places where they
// part, and where they agree.
TEST(SetlistProgress, NextDiffersFromTheEnginesAdvance) {
    struct Case {
        const char* name;
        std::vector<SetlistItem> items;
        SetlistLiveState state;
        Mode mode;
        std::optional<std::string> views;
        std::optional<std::string> engine;
    };
    const auto five = songs(5);
    // With s2 current and s3 done, progress names s4 while the engine would play s3. From s5
    // progress wraps to s2 and the engine finds nothing. A playable cue moves the engine to s4 but
    // leaves the progress at s2. goPlan has to bridge these gaps with its cue step.
    const Case cases[] = {
        {"a done item after the current", five, live("s2", std::nullopt, {"s3"}), Mode::sequential, "s4",
         "s3"},
        {"the current is the last", five, live("s5", std::nullopt, {"s1", "s3", "s4"}), Mode::sequential,
         "s2", std::nullopt},
        {"a playable cue", five, live("s1", "s4"), Mode::sequential, "s2", "s4"},
        {"a cue in first-unplayed mode", five, live("s1", "s4"), Mode::firstUnplayed, "s2", "s4"},
        {"a plain run agrees", five, live("s2", std::nullopt, {"s1"}), Mode::sequential, "s3", "s3"},
        {"first-unplayed agrees", five, live("s4", std::nullopt, {"s1", "s3"}), Mode::firstUnplayed, "s2",
         "s2"},
        {"nothing current agrees", five, live(std::nullopt), Mode::sequential, "s1", "s1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idOf(progressOf(c.items, c.state, c.mode).next), c.views) << c.name;
        EXPECT_EQ(idOf(SetlistLogic::nextItem(c.items, c.state, c.mode)), c.engine) << c.name;
    }
}

TEST(SetlistProgress, ForecastSumsEveryDurationAndCountsTheOpenItems) {
    // The expected times are right only while the local zone is UTC, so this object has to live
    // until the loop has finished.
    UtcZone utc;
    struct Case {
        const char* name;
        std::vector<SetlistItem> items;
        SetlistLiveState state;
        std::optional<SetlistForecast> forecast;
    };
    // Each forecast lists the total, the seconds still open and the end time. In the first case
    // 180 + 240 = 420 in total, and with a done 240 remain, which is four minutes after 12:00. The
    // divider case leaves 30 + 240 = 270 seconds, and its half minute is dropped to give 12:04. A
    // list whose durations are missing or add up to zero has no forecast at all.
    const Case cases[] = {
        {"first done",
         {song("a", "A", 180), song("b", "B", 240), song("c")},
         live(std::nullopt, {}, {"a"}),
         SetlistForecast{420, 240, "12:04"}},
        {"three and four minutes, nothing closed",
         {song("a", "A", 180), song("b", "B", 240)},
         live(std::nullopt),
         SetlistForecast{420, 420, "12:07"}},
        {"the current item counts whole, dividers with a duration too",
         {song("a", "A", 180), timed(divider("d"), 30), song("b", "B", 240)},
         live("b", std::nullopt, {"a"}),
         SetlistForecast{450, 270, "12:04"}},
        {"a skipped item is closed",
         {song("a", "A", 60), song("b", "B", 60)},
         live(std::nullopt, {}, {}, {"a"}),
         SetlistForecast{120, 60, "12:01"}},
        {"all closed", {song("a", "A", 60)}, live(std::nullopt, {}, {"a"}), SetlistForecast{60, 0, "12:00"}},
        {"no durations", {song("a"), song("b")}, live(std::nullopt), std::nullopt},
        {"only zero durations", {song("a", "A", 0), song("b", "B", 0)}, live(std::nullopt), std::nullopt},
        {"empty list", {}, live(std::nullopt), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressOf(c.items, c.state).forecast, c.forecast) << c.name;
}

TEST(SetlistProgress, EtaIsLocalTwentyFourHourTimeAcrossMidnight) {
    UtcZone utc;
    // The start is 23:58, and only the 240 seconds of the open song count because b is done, so
    // the end falls at 00:02 on the next day.
    const SystemTime lateEvening = noonUtc() + std::chrono::hours(11) + std::chrono::minutes(58);
    const auto progress = progressOf({song("a", "A", 240), song("b", "B", 59)}, live(std::nullopt, {}, {"b"}),
                                     Mode::sequential, lateEvening);
    ASSERT_TRUE(progress.forecast);
    EXPECT_EQ(progress.forecast->eta, "00:02");
    // 15:00:59 still reads 15:00: seconds are cut off, not rounded up.
    EXPECT_EQ(setlistEtaText(noonUtc() + std::chrono::hours(3) + std::chrono::seconds(59)), "15:00");
}

TEST(SetlistProgress, EtaFollowsTheLocalZone) {
    // Without the zone data the name could not be resolved to its real offset, and the comparison
    // would fail for a reason unrelated to the code under test.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Jerusalem")) GTEST_SKIP() << "no time zone data";
    const char* saved = std::getenv("TZ");
    // The value is copied before setenv runs, because the pointer from getenv may no longer hold
    // the old text afterwards.
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "Asia/Jerusalem", 1);
    tzset();
    // Computed while the changed zone is in force but compared only after it has been put back.
    const std::string eta = setlistEtaText(noonUtc());
    // A variable that was not set before is removed again, so later tests in the same process see
    // the environment they would have had.
    if (restore)
        setenv("TZ", restore->c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps its own record of the zone, which has to be refreshed after the variable
    // is restored.
    tzset();
    EXPECT_EQ(eta, "14:00"); // winter time, UTC+2
}

TEST(SetlistProgress, AnOutlandishDividerDurationLeavesTheEtaEmpty) {
    UtcZone utc;
    auto big = divider("d");
    // So many seconds lie far beyond what a clock time can hold, which makes adding them to the
    // start time the edge case here.
    big.durationSec = 1e300;
    const auto progress = progressOf({song("a", "A", 60), big}, live(std::nullopt));
    ASSERT_TRUE(progress.forecast);
    // Only the end time is left blank; the forecast itself still exists and keeps its sums.
    EXPECT_EQ(progress.forecast->eta, "");
    // At this size 60 is far below the precision of a double, so the sum equals 1e300 and the
    // exact comparison holds.
    EXPECT_EQ(progress.forecast->total, 1e300 + 60);
}

} // namespace
