/*
 * Exercises the rules a live setlist screen relies on: row numbers, the collapsed window of rows,
 * the done count, the target and commands of a GO press, and the seconds typed or saved for an
 * alert. Most cases build items and a live state, combine them with progressOf, and pass the
 * result to doneCount, goPlan or GoHold. The GO plans are also run through engineRuns, a small
 * model of the engine, so that a plan is judged by the item it puts on stage and not only by its
 * list of steps. Two tests do this for each state of a six-item list, the second with two presses
 * in a row.
 */
#include "OVDomain/SetlistLogic.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ov;
using namespace ov::setlisttest;
using Mode = SetlistAdvanceMode;
using Kind = GoStep::Kind;

namespace {

TEST(SetlistNumbering, SongsCountAndDividersDoNot) {
    // The playable divider "p" is here to show that being playable does not earn a number: the
    // songs read 1, 2, 3 straight across both dividers.
    const auto rows = numberedItems({song("a"), divider("d"), song("b"), divider("p", true), song("c")});
    std::vector<std::optional<int>> numbers;
    for (const auto& row : rows)
        numbers.push_back(row.number);
    EXPECT_EQ(numbers, (std::vector<std::optional<int>>{1, std::nullopt, 2, std::nullopt, 3}));
    // Rows stay in list order with dividers kept, so index 3 is still the fourth item handed in.
    EXPECT_EQ(rows[3].item.id, "p");
    EXPECT_TRUE(numberedItems({}).empty());
}

std::vector<SetlistItem> numbered(int n) {
    return songs(n);
}

// Both ends are included: idRange(14, 20) gives the seven ids s14 to s20. The ids match the
// one-based ones that songs(n) hands out.
std::vector<std::string> idRange(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i)
        ids.push_back("s" + std::to_string(i));
    return ids;
}

// The anchor is the cued item, or the current one when nothing is cued. The window starts five
// rows above it, clamped to the top, and holds at most eleven rows; a list of up to twelve is
// shown whole.
TEST(SetlistListWindow, ShowsElevenRowsFromFiveAboveTheAnchor) {
    struct Case {
        const char* name;
        int count;
        SetlistLiveState state;
        bool expanded;
        std::vector<std::string> ids;
        std::size_t above, below;
    };
    // With 20 items and s7 as anchor (index 6) the start is 6 - 5 = 1, so s2 to s12 show, with 1
    // row hidden above and 8 below. With s19 (index 18) the start is 13 and only seven rows
    // remain: the window is not pulled up to fill eleven.
    const Case cases[] = {
        {"twelve items show whole", 12, live("s12"), false, idRange(1, 12), 0, 0},
        {"thirteen items, no anchor", 13, live(std::nullopt), false, idRange(1, 11), 0, 2},
        {"the cue wins over the current", 20, live("s8", "s3"), false, idRange(1, 11), 0, 9},
        {"near the end the window shrinks", 20, live("s19"), false, idRange(14, 20), 13, 0},
        {"anchor sixth row starts at the top", 20, live("s6"), false, idRange(1, 11), 0, 9},
        {"anchor seventh row starts one down", 20, live("s7"), false, idRange(2, 12), 1, 8},
        {"ids naming nothing put it at the top", 20, live("x", "y"), false, idRange(1, 11), 0, 9},
        {"a cue naming nothing does not fall back to the current", 20, live("s15", "gone"), false,
         idRange(1, 11), 0, 9},
        {"expanded shows every row", 20, live("s19"), true, idRange(1, 20), 0, 0},
        {"expanded short list", 3, live(std::nullopt), true, idRange(1, 3), 0, 0},
        {"empty list", 0, live(std::nullopt), false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto window = listWindow(numbered(c.count), c.state, c.expanded);
        // In each case the rows shown and the two hidden counts add up to the item count, for
        // example 13 + 7 + 0 = 20 near the end of the list.
        EXPECT_EQ(window.ids, c.ids) << c.name;
        EXPECT_EQ(window.hiddenAbove, c.above) << c.name;
        EXPECT_EQ(window.hiddenBelow, c.below) << c.name;
    }
}

TEST(SetlistDoneCount, CountsOnlyTheListsSongs) {
    // Three songs and one playable divider, so the song count the results are held against is 3,
    // not 4.
    const std::vector<SetlistItem> items = {song("s1"), divider("p", true), song("s2"), song("s3")};
    struct Case {
        const char* name;
        std::vector<std::string> done;
        int count;
    };
    // The count goes by the list's songs and not by the length of the stored ids: {"s1", "old-1",
    // "old-2", "old-3"} holds four ids but only s1 is a song here, giving 1.
    const Case cases[] = {
        {"none", {}, 0},
        {"two songs", {"s1", "s3"}, 2},
        {"a played playable divider is no song", {"s1", "p", "s2", "s3"}, 3},
        {"ids of items no longer in the list", {"s1", "old-1", "old-2", "old-3"}, 1},
        {"an id stored twice counts once", {"s2", "s2"}, 1},
    };
    for (const auto& c : cases) {
        const auto progress = progressOf(items, live(std::nullopt, std::nullopt, c.done));
        EXPECT_EQ(doneCount(progress), c.count) << c.name;
        // The done count may not exceed the song count even when more ids are stored than there
        // are songs, as in the case with "p".
        EXPECT_LE(doneCount(progress), progress.songCount) << c.name;
    }
}

// One row of the GO table. An empty target means GO is disabled and must come with no steps;
// otherwise the steps are listed in the order they are sent.
struct GoCase {
    const char* name;
    std::vector<SetlistItem> items;
    SetlistLiveState state;
    Mode mode;
    std::optional<std::string> target;
    std::vector<GoStep> steps;
};

TEST(SetlistGoPlan, NamesTheTargetAndSendsWhatMakesTheEnginePlayIt) {
    const auto five = songs(5);
    const std::vector<SetlistItem> withSilentDivider = {song("s1"), divider("d"), song("s2")};
    // An advance carries no item id, because the engine picks the item itself. When its pick would
    // differ from the target, a cue has to go out first.
    const GoStep advance{Kind::advance, std::nullopt};
    // Take s2 on stage with s3 done: a bare sequential advance would play s3, so the plan cues s4
    // and then advances. From s5, the last song, the engine has no next at all, so s2 is cued
    // first. A cue on the song already on stage becomes a jump, since an advance would mark that
    // song done before playing it again.
    const GoCase cases[] = {
        {"a done song after the current",
         five,
         live("s2", std::nullopt, {"s3"}),
         Mode::sequential,
         "s4",
         {{Kind::cue, "s4"}, advance}},
        {"a plain sequential run", five, live("s2", std::nullopt, {"s1"}), Mode::sequential, "s3", {advance}},
        {"the last song with an earlier one unplayed",
         five,
         live("s5", std::nullopt, {"s1", "s3", "s4"}),
         Mode::sequential,
         "s2",
         {{Kind::cue, "s2"}, advance}},
        {"a playable cue advances so the song on stage is marked done",
         five,
         live("s1", "s4"),
         Mode::sequential,
         "s4",
         {advance}},
        {"a cued done song", five, live("s1", "s3", {"s3"}), Mode::firstUnplayed, "s3", {advance}},
        {"the cue is the song on stage: restart it",
         five,
         live("s2", "s2"),
         Mode::sequential,
         "s2",
         {{Kind::jump, "s2"}}},
        {"first unplayed agrees with the engine",
         five,
         live("s4", std::nullopt, {"s1", "s3"}),
         Mode::firstUnplayed,
         "s2",
         {advance}},
        {"nothing on stage yet", five, live(std::nullopt), Mode::sequential, "s1", {advance}},
        {"a cue that cannot play is not the target",
         withSilentDivider,
         live("s1", "d"),
         Mode::sequential,
         "s2",
         {advance}},
        {"nothing left and nothing cued",
         five,
         live("s5", std::nullopt, {"s1", "s2", "s3", "s4"}),
         Mode::sequential,
         std::nullopt,
         {}},
        {"an empty list", {}, live(std::nullopt), Mode::sequential, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto progress = progressOf(c.items, c.state, c.mode);
        const GoPlan plan = goPlan(progress);
        // Targets are compared by id, with an absent target mapped to an empty optional so that
        // the disabled cases go through the same check.
        EXPECT_EQ(plan.target ? std::optional(plan.target->id) : std::nullopt, c.target) << c.name;
        EXPECT_EQ(plan.enabled(), c.target.has_value()) << c.name;
        EXPECT_EQ(plan.steps, c.steps) << c.name;
        // The alert has to name the same item as GO, and name none when GO has none.
        EXPECT_EQ(alertTarget(progress), c.target) << c.name;
    }
}

// The dash and the title appear only when there is a title to show. An empty title, a missing
// title and a missing target each leave the bare word.
TEST(SetlistGoPlan, LabelNamesTheTargetsTitle) {
    EXPECT_EQ(goPlan(progressOf({song("a", "Opening")}, live(std::nullopt))).label(), "GO \u2014 Opening");
    EXPECT_EQ(goPlan(progressOf({song("a", "")}, live(std::nullopt))).label(), "GO");
    SetlistItem untitled = song("a");
    // A title that was never set is a separate state from an empty one, so it is cleared by hand
    // here instead of passing "" again.
    untitled.title.reset();
    EXPECT_EQ(goPlan(progressOf({untitled}, live(std::nullopt))).label(), "GO");
    EXPECT_EQ(goPlan(progressOf({}, live(std::nullopt))).label(), "GO");
}

// The engine's side of GO, as it handles the commands: a cue sets the cue; advance marks the song on stage
// done and moves to SetlistLogic::nextItem (a playable cue first), clearing the cue; jump makes a playable
// item current and clears the cue.
SetlistLiveState engineRuns(const std::vector<SetlistItem>& items, SetlistLiveState state, Mode mode,
                            const std::vector<GoStep>& steps) {
    // The state was taken by value, so the caller's copy stays as it was and can be compared with
    // the result.
    for (const auto& step : steps) {
        switch (step.kind) {
        case Kind::cue:
            // A cue is stored without checking that the item exists or can play; that is left to
            // the advance that follows.
            state.cuedItemId = step.itemId;
            break;
        case Kind::advance: {
            // The id is added only if it is not there yet, so advancing from a song already marked
            // done leaves the list of done ids unchanged.
            if (state.currentItemId && std::find(state.doneItemIds.begin(), state.doneItemIds.end(),
                                                 *state.currentItemId) == state.doneItemIds.end())
                state.doneItemIds.push_back(*state.currentItemId);
            // This must run while currentItemId still names the old song, because the sequential
            // search continues from that place. The cue must still be set as well, since a
            // playable one takes precedence.
            auto next = SetlistLogic::nextItem(items, state, mode);
            // With no next item the stage becomes empty; the old song does not stay current.
            state.currentItemId = next ? std::optional(next->id) : std::nullopt;
            // The cue is dropped even when nextItem passed over it, as it does for a silent
            // divider.
            state.cuedItemId.reset();
            break;
        }
        case Kind::jump: {
            // A jump without an id, to an id not in the list or to a silent divider counts as not
            // playable. It then leaves the whole state alone, cue included. Unlike an advance, a
            // jump never marks the song it leaves as done.
            const bool playable = std::any_of(items.begin(), items.end(), [&](const SetlistItem& item) {
                return step.itemId && item.id == *step.itemId && item.isPlayable();
            });
            if (!playable) break;
            state.currentItemId = step.itemId;
            state.cuedItemId.reset();
            break;
        }
        }
    }
    return state;
}

// Over every mark of a small list with a silent and a playable divider, in both modes: GO lands on the item
// it names, and the song it leaves is marked done unless GO restarts it.
TEST(SetlistGoPlan, TheEnginePlaysWhatGoNamesInEveryState) {
    const std::vector<SetlistItem> items = {song("s1"),         divider("d"), song("s2"),
                                            divider("p", true), song("s3"),   song("s4")};
    // The empty entry stands for no current item or no cue, giving 7 choices for each. With two
    // modes and 729 markings that makes 2 * 7 * 7 * 729 = 71442 states.
    std::vector<std::optional<std::string>> ids = {std::nullopt};
    for (const auto& item : items)
        ids.push_back(item.id);
    int checked = 0;
    for (Mode mode : {Mode::sequential, Mode::firstUnplayed}) {
        for (const auto& current : ids) {
            for (const auto& cued : ids) {
                for (int marks = 0; marks < 729; ++marks) { // each item open, done or skipped
                    SetlistLiveState state = live(current, cued);
                    // marks is read as a six-digit base-3 number, lowest digit first, which is why
                    // the limit is 3^6 = 729. For marks = 5 the digits are 2, 1, 0, 0, 0, 0: s1 is
                    // skipped, d is done and the rest are open.
                    for (int i = 0, m = marks; i < 6; ++i, m /= 3) {
                        if (m % 3 == 1) state.doneItemIds.push_back(items[i].id);
                        if (m % 3 == 2) state.skippedItemIds.push_back(items[i].id);
                    }
                    const auto progress = progressOf(items, state, mode);
                    const GoPlan plan = goPlan(progress);
                    // A disabled GO must not carry steps, since sending them would move the engine
                    // with no target named. Such states are not counted as checked.
                    if (!plan.enabled()) {
                        ASSERT_TRUE(plan.steps.empty());
                        continue;
                    }
                    const auto after = engineRuns(items, state, mode, plan.steps);
                    // An ASSERT ends the test at the first bad state, and the message gives the
                    // three values needed to rebuild it.
                    ASSERT_EQ(after.currentItemId, plan.target->id)
                        << "current " << current.value_or("-") << " cued " << cued.value_or("-") << " marks "
                        << marks;
                    // When the target is the current item GO restarts it, so nothing is left
                    // behind and no done mark is required.
                    if (current && *current != plan.target->id) {
                        ASSERT_NE(std::find(after.doneItemIds.begin(), after.doneItemIds.end(), *current),
                                  after.doneItemIds.end())
                            << "the song left behind is not done: " << *current;
                    }
                    // A plan that ended on a cue would leave it set here; the last step has to be
                    // an advance or a jump, which clear it.
                    ASSERT_FALSE(after.cuedItemId.has_value());
                    ++checked;
                }
            }
        }
    }
    // If goPlan were disabled in each state, the loop would skip them all and pass without testing
    // anything; this catches that.
    EXPECT_GT(checked, 0);
}

// Returns the added ids in the order they were marked and keeps repeats, so comparing with a
// one-element list also proves that nothing else was marked.
std::vector<std::string> newlyDone(const SetlistLiveState& before, const SetlistLiveState& after) {
    std::vector<std::string> added;
    for (const auto& id : after.doneItemIds)
        if (std::find(before.doneItemIds.begin(), before.doneItemIds.end(), id) == before.doneItemIds.end())
            added.push_back(id);
    return added;
}

// Two GO presses before the station answered, in every state of the small list: the second press sees the
// state as it was, or with the first press's cue already read back; either way the two presses' commands,
// run in order, put the item the first one named on stage and mark exactly the song it leaves done.
TEST(SetlistGoHold, TwoPressesBeforeTheAnswerPlayOneSong) {
    const std::vector<SetlistItem> items = {song("s1"),         divider("d"), song("s2"),
                                            divider("p", true), song("s3"),   song("s4")};
    std::vector<std::optional<std::string>> ids = {std::nullopt};
    for (const auto& item : items)
        ids.push_back(item.id);
    int checked = 0;
    for (Mode mode : {Mode::sequential, Mode::firstUnplayed}) {
        for (const auto& current : ids) {
            for (const auto& cued : ids) {
                for (int marks = 0; marks < 729; ++marks) { // each item open, done or skipped
                    SetlistLiveState state = live(current, cued);
                    for (int i = 0, m = marks; i < 6; ++i, m /= 3) {
                        if (m % 3 == 1) state.doneItemIds.push_back(items[i].id);
                        if (m % 3 == 2) state.skippedItemIds.push_back(items[i].id);
                    }
                    for (const bool cueReadBack : {false, true}) {
                        // Each variant starts with a fresh hold, because a target held from the
                        // previous state would decide the first press.
                        GoHold hold;
                        const GoPlan first = hold.press(progressOf(items, state, mode));
                        if (!first.enabled()) {
                            ASSERT_TRUE(first.steps.empty());
                            ASSERT_FALSE(hold.held());
                            continue;
                        }
                        // The hold takes the target on as soon as the press returns, before any
                        // command is answered.
                        ASSERT_EQ(hold.held(), first.target->id);
                        SetlistLiveState seen = state;
                        // Only the first step is applied, and only if it is a cue. When the plan
                        // starts with an advance or a jump, both variants show the second press
                        // the same state.
                        if (cueReadBack && first.steps.front().kind == Kind::cue)
                            seen = engineRuns(items, state, mode, {first.steps.front()});
                        const GoPlan second = hold.press(progressOf(items, seen, mode));
                        // The second press sees a state where the first song is not on stage yet,
                        // so planning from that state alone could repeat the advance. The hold has
                        // to give the same target again.
                        ASSERT_TRUE(second.target);
                        ASSERT_EQ(second.target->id, first.target->id);

                        std::vector<GoStep> sent = first.steps;
                        sent.insert(sent.end(), second.steps.begin(), second.steps.end());
                        // The run starts from state and not from seen, because sent already
                        // contains the cue that seen has applied.
                        const auto after = engineRuns(items, state, mode, sent);
                        const auto where = [&] {
                            return "current " + current.value_or("-") + " cued " + cued.value_or("-") +
                                   " marks " + std::to_string(marks) + (cueReadBack ? " cue read back" : "");
                        };
                        ASSERT_EQ(after.currentItemId, first.target->id) << where();
                        const auto done = newlyDone(state, after);
                        // With s1 on stage, unmarked, and s2 as the target, the new marks must be
                        // exactly {s1}. A second advance would also mark s2 and move past it. No
                        // mark may be added when nothing was on stage, when the song was restarted
                        // or when it was done before.
                        if (current && *current != first.target->id &&
                            std::find(state.doneItemIds.begin(), state.doneItemIds.end(), *current) ==
                                state.doneItemIds.end())
                            ASSERT_EQ(done, std::vector<std::string>{*current}) << where();
                        else
                            ASSERT_TRUE(done.empty()) << where();
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(SetlistGoHold, LetsGoOnceEveryCommandIsAnsweredOrTheSongIsOnStage) {
    const auto five = songs(5);
    // s2 on stage, s3 done: GO names s4 and cues it first (two commands).
    const SetlistLiveState before = live("s2", std::nullopt, {"s3"});
    {
        SCOPED_TRACE("every command answered");
        GoHold hold;
        // The two commands are the cue for s4 and the advance, so the hold now waits for two
        // answers.
        ASSERT_EQ(hold.press(progressOf(five, before)).steps.size(), 2u);
        hold.answered();
        EXPECT_EQ(hold.held(), std::optional<std::string>("s4")) << "one command is still out";
        // A press during the hold sends a jump to the held song, which does no harm if the song is
        // already playing next. It adds one command: 2 sent, 1 answered, 1 more sent leaves 2 to
        // answer below.
        EXPECT_EQ(hold.press(progressOf(five, before)).steps, (std::vector<GoStep>{{Kind::jump, "s4"}}));
        hold.answered();
        hold.answered();
        EXPECT_FALSE(hold.held());
        // What the station then holds: s4 on stage, so GO goes on to s5.
        const GoPlan next = hold.press(progressOf(five, live("s4", std::nullopt, {"s2", "s3"})));
        EXPECT_EQ(next.target->id, "s5");
        EXPECT_EQ(next.steps, (std::vector<GoStep>{{Kind::advance, std::nullopt}}));
        EXPECT_EQ(hold.held(), std::optional<std::string>("s5"));
    }
    {
        SCOPED_TRACE("seen on stage before the answers");
        GoHold hold;
        hold.press(progressOf(five, before));
        // The state now shows s4 on stage, which ends its hold although neither command has been
        // answered. The press therefore plans afresh and holds s5.
        const GoPlan next = hold.press(progressOf(five, live("s4", std::nullopt, {"s2", "s3"})));
        EXPECT_EQ(next.target->id, "s5");
        EXPECT_EQ(hold.held(), std::optional<std::string>("s5"));
        // The three commands out (two of the first press, one of the second) are all answered first.
        for (int i = 0; i < 2; ++i)
            hold.answered();
        // Answers still owed to the first press count too, so two of the three do not release s5.
        EXPECT_TRUE(hold.held());
        hold.answered();
        EXPECT_FALSE(hold.held());
        hold.answered(); // an answer more than was asked for changes nothing
        EXPECT_FALSE(hold.held());
    }
    {
        SCOPED_TRACE("nothing to go to");
        GoHold hold;
        // The other four songs are done and s5 is on stage, so there is no target; a press like
        // this must not start a hold.
        const GoPlan none = hold.press(progressOf(five, live("s5", std::nullopt, {"s1", "s2", "s3", "s4"})));
        EXPECT_FALSE(none.enabled());
        EXPECT_TRUE(none.steps.empty());
        EXPECT_FALSE(hold.held());
    }
    {
        SCOPED_TRACE("the held song gone from the list");
        GoHold hold;
        hold.press(progressOf(five, before));
        // The shortened list ends at s3, yet the hold still gives s4. The repeated press relies on
        // the target it kept and not on finding it in the new list.
        const GoPlan again = hold.press(progressOf(songs(3), before));
        ASSERT_TRUE(again.target);
        EXPECT_EQ(again.target->id, "s4");
        EXPECT_EQ(again.steps, (std::vector<GoStep>{{Kind::jump, "s4"}}));
    }
}

TEST(SetlistAlertSeconds, OnlyAWholeNumberFromOneTo600IsSentAndNothingElseInItsPlace) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> sent;
    };
    // The whole text has to be a number: one leading plus sign and leading zeros are accepted,
    // while spaces, units, separators and digits outside ASCII are refused. A number too large for
    // 64 bits is refused as well and not cut down to 600.
    const Case cases[] = {
        {"45", 45},
        {"+45", 45},
        {"045", 45},
        {"1", 1},
        {"600", 600},
        {"120", 120},
        // Minutes in any form are not seconds: none of them becomes 30, or any other number.
        {"2 min", std::nullopt},
        {"2:00", std::nullopt},
        {"1:30", std::nullopt},
        {"2m", std::nullopt},
        {"30s", std::nullopt},
        {"45 שניות", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {" 45", std::nullopt},
        {"45 ", std::nullopt},
        {"4.5", std::nullopt},
        {"4,5", std::nullopt},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"601", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"٤٥", std::nullopt},
        {"４５", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alertSecondsFromText(c.text), c.sent) << '"' << c.text << '"';
}

// A saved value out of range is replaced by 30 and not moved to the nearest limit: 601 gives 30,
// not 600. Both limits, 1 and 600, are themselves valid.
TEST(SetlistAlertSeconds, SavedValueOutsideTheRangeIsThirty) {
    EXPECT_EQ(savedAlertSeconds(std::nullopt), 30);
    EXPECT_EQ(savedAlertSeconds(0), 30);
    EXPECT_EQ(savedAlertSeconds(900), 30);
    EXPECT_EQ(savedAlertSeconds(601), 30);
    EXPECT_EQ(savedAlertSeconds(1), 1);
    EXPECT_EQ(savedAlertSeconds(600), 600);
}

} // namespace
