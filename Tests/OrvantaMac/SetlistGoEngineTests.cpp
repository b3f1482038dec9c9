// GO and the next-song alert over a real engine: the commands the live card sends for GO, and the item the
// alert names, must make the engine play exactly the item the card shows as next, whatever the engine's own
// advance rule would have picked.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "Support/Eventually.hpp"

#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::test {
namespace {

using Ids = std::vector<std::string>;

// Playable order: s1, s2, s3, d2 (a divider that behaves like a song), s4, s5; d1 is a plain divider.
ShowConfig goShow(SetlistLiveState live, SetlistAdvanceMode mode) {
    ShowConfig show = ShowDefaults::demoShow();
    show.id = "setlist-go";
    show.setlistFields = std::vector<SetlistField>{{"notes", "Notes"}};
    show.setlist = std::vector<SetlistItem>{
        SetlistItem{"s1", "Song 1", 200, {}, {}, {}},       SetlistItem{"d1", "Act one", {}, {}, true, {}},
        SetlistItem{"s2", "Song 2", 180, {}, {}, {}},       SetlistItem{"s3", "Song 3", 240, {}, {}, {}},
        SetlistItem{"d2", "Interlude", 60, {}, true, true}, SetlistItem{"s4", "Song 4", 210, {}, {}, {}},
        SetlistItem{"s5", "Song 5", 190, {}, {}, {}},
    };
    show.setlistLive = std::move(live);
    show.setlistAdvance = mode;
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

ShowConfig currentShow(EngineHarness& h) {
    return h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
}

// What the live card computes from the show the engine holds.
SetlistProgress progressOf(const ShowConfig& show) {
    return SetlistProgress(show.setlist.value_or(std::vector<SetlistItem>{}),
                           show.setlistFields.value_or(std::vector<SetlistField>{}),
                           show.setlistLive.value_or(SetlistLiveState{}), show.advanceMode());
}

// The engine has logged the end of the alert's countdown.
bool autoGoLogged(EngineHarness& h) {
    const auto logs = h.logs();
    return std::any_of(logs.begin(), logs.end(),
                       [](const auto& entry) { return entry.type == "SETLIST_AUTO_GO"; });
}

struct Case {
    const char* name;
    SetlistLiveState live;
    SetlistAdvanceMode mode;
    std::string target; // the item the card names as next
};

const Case kCases[] = {
    {"a song ahead already done", {"s1", std::nullopt, {"s2"}, {}, 0}, SetlistAdvanceMode::sequential, "s3"},
    {"a song ahead skipped", {"s2", std::nullopt, {"s1"}, {"s3"}, 0}, SetlistAdvanceMode::sequential, "d2"},
    {"a cue on a later song", {"s1", "s4", {}, {}, 0}, SetlistAdvanceMode::sequential, "s4"},
    {"a cue on the song on stage", {"s3", "s3", {"s1"}, {}, 0}, SetlistAdvanceMode::sequential, "s3"},
    {"a cue on a plain divider", {"s1", "d1", {}, {}, 0}, SetlistAdvanceMode::sequential, "s2"},
    {"the last song wraps to the first open one",
     {"s5", std::nullopt, {"s2", "s3"}, {}, 0},
     SetlistAdvanceMode::sequential,
     "s1"},
    {"nothing on stage, the first song done",
     {std::nullopt, std::nullopt, {"s1"}, {}, 0},
     SetlistAdvanceMode::sequential,
     "s2"},
    {"first unplayed",
     {"s4", std::nullopt, {"s1", "s3"}, {"d2"}, 0},
     SetlistAdvanceMode::firstUnplayed,
     "s2"},
};

TEST(SetlistGoOverTheEngine, GoStepsPlayTheItemTheCardNames) {
    for (const auto& c : kCases) {
        EngineHarness::Setup setup;
        setup.show = goShow(c.live, c.mode);
        EngineHarness h(std::move(setup));

        const GoPlan plan = goPlan(progressOf(currentShow(h)));
        ASSERT_TRUE(plan.target) << c.name;
        EXPECT_EQ(plan.target->id, c.target) << c.name;
        for (const auto& step : plan.steps) {
            switch (step.kind) {
            case GoStep::Kind::cue:
                h.run([&](auto d) { h.engine->cueSetlistItem(step.itemId, d); });
                break;
            case GoStep::Kind::advance:
                h.run([&](auto d) {
                    h.engine->setlistAction(SetlistAction::advance, std::nullopt, std::nullopt, d);
                });
                break;
            case GoStep::Kind::jump:
                h.run([&](auto d) {
                    h.engine->setlistAction(SetlistAction::jump, step.itemId, std::nullopt, d);
                });
                break;
            }
        }
        h.sync();
        const auto after = currentShow(h).setlistLive;
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->currentItemId, c.target) << c.name;
        EXPECT_EQ(after->cuedItemId, std::nullopt) << c.name;
        // The song that was on stage is played, unless GO restarted it.
        if (c.live.currentItemId && *c.live.currentItemId != c.target) {
            EXPECT_NE(std::find(after->doneItemIds.begin(), after->doneItemIds.end(), *c.live.currentItemId),
                      after->doneItemIds.end())
                << c.name;
        }
    }
}

TEST(SetlistGoOverTheEngine, AnAlertCountedToZeroPlaysTheItemTheCardNames) {
    for (const auto& c : kCases) {
        EngineHarness::Setup setup;
        setup.show = goShow(c.live, c.mode);
        EngineHarness h(std::move(setup));

        const auto target = alertTarget(progressOf(currentShow(h)));
        ASSERT_EQ(target, c.target) << c.name;
        // The shortest countdown: it ends as soon as the engine's timer runs.
        h.run([&](auto d) { h.engine->setlistAction(SetlistAction::alert, target, 0, d); });

        ASSERT_TRUE(eventually([&] { return autoGoLogged(h); })) << c.name;
        h.sync();
        const auto after = currentShow(h).setlistLive;
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->currentItemId, c.target) << c.name;
        EXPECT_EQ(after->cuedItemId, std::nullopt) << c.name;
    }
}

} // namespace
} // namespace ov::test
