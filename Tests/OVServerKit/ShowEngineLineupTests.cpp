// A built lineup put in place of the running show's roles, groups, talk buttons and setlist columns: on the
// show as it runs when the lineup lands (a setlist move made after the lineup was chosen stays), only onto
// the show it was chosen for, as another document (the generation moves on, layouts go), with the setlist
// sent when its columns changed, and not at all when the result fails validation.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVDomain/ShowTemplates.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ov::test {
namespace {

using Ids = std::vector<std::string>;
using Running = ShowEngine::RunningShow;
using Result = ShowEngine::ShowEditResult;
using FailureKind = ShowEngine::ShowEditFailure::Kind;
using Lineup = ShowTemplates::BuildResult;

// The sound engineer may move the setlist; a cue aimed at the crew group; two columns, s1 current, a device
// layout saved for foh.
ShowConfig lineupShow() {
    ShowConfig show;
    show.id = "gig";
    show.name = "Gig";
    show.roles = {
        Role{"foh",
             "FOH",
             "#111111",
             std::vector{RolePermission::setlist, RolePermission::setlistAlert, RolePermission::setlistJump},
             {}},
        Role{"b", "Bravo", "#222222", {}, {}}};
    show.groups = {Group{"crew", "Crew", {"foh", "b"}}};
    show.cues =
        std::vector<StageCue>{StageCue{"c1", "Places", std::nullopt, "group:crew", "#F97316", true, 0}};
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}, {"bpm", "BPM"}};
    show.setlist = std::vector<SetlistItem>{
        SetlistItem{
            "s1", "Song 1", 200, std::map<std::string, std::string>{{"key", "A"}, {"bpm", "120"}}, {}, {}},
        SetlistItem{"s2", "Song 2", 180, {}, {}, {}},
        SetlistItem{"s3", "Song 3", 240, {}, {}, {}},
    };
    show.setlistLive = SetlistLiveState{"s1", std::nullopt, {}, {}, 0};
    show.layouts = std::map<std::string, RoleLayout>{{"foh", RoleLayout{}}};
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

EngineHarness::Setup lineupSetup() {
    EngineHarness::Setup setup;
    setup.show = lineupShow();
    return setup;
}

// Two guitars, the sound engineer and the stage manager: a crew group for the cue, new columns.
Lineup guitarsAndCrew() {
    return ShowTemplates::build({{{"guitar", 2}}, {"foh", "stage"}, {}, {}});
}

Result applyLineup(EngineHarness& h, const Running& read, const Lineup& lineup) {
    return h.get<Result>([&](auto d) { h.engine->applyLineup(read.show.id, read.generation, lineup, d); });
}

TEST(ShowEngineLineup, ASetlistMoveMadeAfterTheLineupWasChosenStays) {
    EngineHarness h(lineupSetup());
    auto foh = h.join("d-foh", "foh");
    auto manager = h.greeted();
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.connections.at(manager->id()).phase = ShowEngine::Phase::manager();
        core.managers[manager->id()] = ShowEngine::ManagerConn{"acc", {}, {}, core.monoNow()};
    });
    const Running read = running(h);
    // The device moves the show on after the operator's view read it.
    h.send(*foh, ClientMessage{SetlistControlPayload{SetlistAction::advance, {}, {}}});
    const Running moved = running(h);
    ASSERT_EQ(moved.show.setlistLive->currentItemId, std::optional<std::string>("s2"));
    foh->clear();
    manager->clear();

    const Lineup lineup = guitarsAndCrew();
    ASSERT_FALSE(applyLineup(h, read, lineup));

    ShowConfig expected = ShowTemplates::apply(lineup, moved.show);
    ShowDefaults::applyBuiltinDefaults(expected);
    const Running after = running(h);
    EXPECT_EQ(after.show, expected);
    EXPECT_EQ(after.show.setlistLive, moved.show.setlistLive);
    EXPECT_EQ(after.show.layouts, std::nullopt);
    // Only the kept column's cell stays.
    EXPECT_EQ(after.show.setlist->at(0).values, (std::map<std::string, std::string>{{"key", "A"}}));
    EXPECT_EQ(after.generation, read.generation + 1);
    EXPECT_EQ(h.store->loadShow("gig"), expected);

    // The device, whose role the lineup keeps, runs the new roles at the position it moved to; the columns
    // changed, so it and the manager get the setlist too.
    EXPECT_EQ(foh->types(), (Ids{"CONFIG_SYNC", "USER_STATE", "SETLIST_SYNC"}));
    const auto config = foh->last<ClientConfig>();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->roles, expected.roles);
    EXPECT_EQ(config->setlistLive, moved.show.setlistLive);
    EXPECT_EQ(manager->last<SetlistSyncPayload>(),
              (SetlistSyncPayload{*expected.setlistFields, *expected.setlist, *expected.setlistLive}));

    // The same lineup again, chosen on the new show: the columns stay, so no setlist goes out.
    foh->clear();
    const Running again = running(h);
    ASSERT_FALSE(applyLineup(h, again, lineup));
    EXPECT_EQ(running(h).generation, again.generation + 1);
    EXPECT_EQ(foh->types(), (Ids{"CONFIG_SYNC", "USER_STATE"}));
}

TEST(ShowEngineLineup, ALineupForAShowThatNoLongerRunsOrThatFailsValidationChangesNothing) {
    struct Case {
        const char* name;
        // Changes the engine after the read; may change the read.
        std::function<void(EngineHarness&, Running&)> meanwhile;
        Lineup lineup;
        FailureKind kind;
    };
    const std::vector<Case> cases{
        {"WholeShowReplaced",
         [](EngineHarness& h, Running&) {
             ASSERT_FALSE(h.get<Result>([&](auto d) { h.engine->updateShow(running(h).show, d); }));
         },
         guitarsAndCrew(), FailureKind::showChanged},
        // A lineup already put in from the same read: the second is made from the show before it.
        {"LineupAlreadyApplied",
         [](EngineHarness& h, Running& read) { ASSERT_FALSE(applyLineup(h, read, guitarsAndCrew())); },
         guitarsAndCrew(), FailureKind::showChanged},
        {"OtherShowsId", [](EngineHarness&, Running& read) { read.show.id = "other"; }, guitarsAndCrew(),
         FailureKind::showChanged},
        // No crew group any more, while the kept cue is aimed at it.
        {"CueTargetGone", [](EngineHarness&, Running&) {},
         ShowTemplates::build({{{"guitar", 2}}, {"foh"}, {}, {}}), FailureKind::validationFault},
    };
    for (const auto& c : cases) {
        EngineHarness h(lineupSetup());
        auto foh = h.join("d-foh", "foh");
        Running read = running(h);
        c.meanwhile(h, read);
        if (::testing::Test::HasFatalFailure()) return;
        foh->clear();
        const Running before = running(h);

        const Result result = applyLineup(h, read, c.lineup);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->kind, c.kind) << c.name;
        if (c.kind == FailureKind::showChanged) {
            EXPECT_EQ(result->message, kShowChanged) << c.name;
        }
        EXPECT_EQ(running(h), before) << c.name;
        EXPECT_EQ(h.store->loadShow("gig"), before.show) << c.name;
        EXPECT_TRUE(foh->frames().empty()) << c.name;
    }
}

} // namespace
} // namespace ov::test
