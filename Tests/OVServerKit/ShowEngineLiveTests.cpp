// Live control: edited shows, stage cues and their targets, announcements, the show timer and forced mute.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::test {
namespace {

using Ids = std::vector<std::string>;

// Crew roles a, b, c (ASCII names, so log payloads read plainly) plus production from the defaults; groups
// with production among the members, with a repeated member and with members the show does not have.
ShowConfig liveShow() {
    ShowConfig show;
    show.id = "live";
    show.name = "Live";
    show.roles = {Role{"a", "Alpha", "#111111", {}, {}}, Role{"b", "Bravo", "#222222", {}, {}},
                  Role{"c", "Charlie", "#333333", {}, {}}};
    // The first group lists its members in another order than the show lists its roles, so a test
    // can tell stored group order from role order. The second shows whether a role named twice is
    // reached twice.
    show.groups = {Group{"with-prod", "With production", {"production", "c", "a"}},
                   Group{"twice", "Twice", {"c", "a", "c", "a"}}, Group{"ghosts", "Ghosts", {"ghost"}}};
    show.buttons = {PttButton{"talk-a-b", "a", "To B", PttButtonKind::direct, "b", 0, 0}};
    // Targets come in three forms: "__all__", "group:" followed by a group id, or a bare role id.
    // The last three cues name an unknown group, an empty group id and an unknown role, so each
    // resolves to nobody.
    show.cues = std::vector<StageCue>{
        StageCue{"c-all", "Lights", std::string("After verse"), "__all__", "#7C53FF", false, 0},
        StageCue{"c-prod", "Places", std::nullopt, "group:with-prod", "#F97316", true, 1},
        StageCue{"c-twice", "Twice", std::nullopt, "group:twice", "#000000", false, 2},
        StageCue{"c-b", "Bravo up", std::nullopt, "b", "#00FF00", true, 3},
        StageCue{"c-nogroup", "Nobody", std::nullopt, "group:none", "#000000", false, 4},
        StageCue{"c-empty-group", "Nobody", std::nullopt, "group:", "#000000", false, 5},
        StageCue{"c-ghost", "Nobody", std::nullopt, "ghost", "#000000", false, 6},
    };
    // Runs after the roles are set and adds the production role they leave out. LiveCrew joins a
    // device to that role, and the with-prod group names it.
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

EngineHarness::Setup liveSetup() {
    EngineHarness::Setup setup;
    setup.show = liveShow();
    return setup;
}

// One connected device per role of the live show, and an unscoped manager; every record cleared.
struct LiveCrew {
    // Joins the four devices and greets the manager connection in the initialiser list, then turns
    // that connection into a manager. The clear comes last, so frames sent while the others were
    // still joining do not count in a test's checks.
    explicit LiveCrew(EngineHarness& h)
        : a(h.join("d-a", "a")), b(h.join("d-b", "b")), c(h.join("d-c", "c")),
          prod(h.join("d-prod", "production")), manager(h.greeted()) {
        makeManager(h, *manager, {});
        clear();
    }
    void clear() {
        for (auto* conn : all())
            conn->clear();
    }
    // The raw pointers stay valid only as long as this LiveCrew holds the connections, so don't
    // keep the list beyond it.
    std::vector<FakeConnection*> all() { return {a.get(), b.get(), c.get(), prod.get(), manager.get()}; }

    // Members are initialised in the order declared here, whatever the constructor's list says, so
    // this line sets the order in which the devices join.
    std::shared_ptr<FakeConnection> a, b, c, prod, manager;
};

// Counts the alerts registered in the core. The result is written through a captured reference, so
// this relies on onCore having run the lambda by the time it returns.
std::size_t alertCount(EngineHarness& h) {
    std::size_t n = 0;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) { n = core.alerts.size(); });
    return n;
}

// Gives the alert id, or nothing when the cue is unknown or its target resolves to no role. The
// harness passes in the completion callback d and hands back what the engine gives it.
std::optional<std::string> sendCue(EngineHarness& h, const std::string& id, CueKind kind,
                                   std::optional<std::int64_t> countdown = std::nullopt) {
    return h.get<std::optional<std::string>>([&](auto d) { h.engine->sendCue(id, kind, countdown, d); });
}

// ---- Cue targets
// -----------------------------------------------------------------------------------------------------

struct CueTargetCase {
    const char* name;
    std::string cueId;
    // Repeats the target that liveShow gives the cue named by cueId, so the resolver can also be
    // called directly. Change both together, or the two halves of the test check different things.
    std::string target;
    // Compared as a list, so the order counts as well as the members.
    Ids expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of CueTargetCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CueTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class CueTargetTest : public ::testing::TestWithParam<CueTargetCase> {};

TEST_P(CueTargetTest, ResolvesAndReachesExactlyThoseRoles) {
    const auto& c = GetParam();
    EngineHarness h(liveSetup());
    // Resolves the target before any device has joined, so the expected list follows from the show
    // alone and not from who is connected.
    ShowEngineTestAccess::onCore(
        *h.engine, [&](ShowEngine::Core& core) { EXPECT_EQ(core.resolveCueTargets(c.target), c.expected); });

    LiveCrew crew(h);
    const auto logged = h.logs().size();
    const auto alert = sendCue(h, c.cueId, CueKind::go);
    // A cue that reaches nobody leaves no trace: no id comes back, and nothing is logged,
    // registered or sent, not even to the manager.
    if (c.expected.empty()) {
        EXPECT_FALSE(alert);
        EXPECT_EQ(h.logs().size(), logged);
        EXPECT_EQ(alertCount(h), 0u);
        for (auto* conn : crew.all())
            EXPECT_TRUE(conn->frames().empty());
        return;
    }
    ASSERT_TRUE(alert);
    // The manager is left out of this map because it holds no role. It gets the alert whichever
    // roles are targeted and is checked on its own below.
    const std::map<std::string, FakeConnection*> byRole{
        {"a", crew.a.get()}, {"b", crew.b.get()}, {"c", crew.c.get()}, {"production", crew.prod.get()}};
    for (const auto& [role, conn] : byRole) {
        const bool targeted = std::find(c.expected.begin(), c.expected.end(), role) != c.expected.end();
        // Comparing the whole list of frame types also catches a second copy: for the group c, a,
        // c, a, the device of c must hold one URGENT_ALERT, not two.
        EXPECT_EQ(conn->types(), targeted ? Ids{"URGENT_ALERT"} : Ids{}) << role;
    }
    EXPECT_EQ(crew.manager->payloads<UrgentAlertPayload>().at(0).targetRoleIds, c.expected);
}

// The case names become the suffixes of the test names, so they have to be unique and made of
// ASCII letters and digits. For the repeated group, c, a, c, a is expected to shrink to c, a: the
// first mention of each role keeps its place.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineLive, CueTargetTest,
    ::testing::Values(CueTargetCase{"AllLeavesOutProduction", "c-all", "__all__", {"a", "b", "c"}},
                      CueTargetCase{"GroupKeepsStoredOrderWithProduction",
                                    "c-prod",
                                    "group:with-prod",
                                    {"production", "c", "a"}},
                      CueTargetCase{"GroupRepeatsReachARoleOnce", "c-twice", "group:twice", {"c", "a"}},
                      CueTargetCase{"Role", "c-b", "b", {"b"}},
                      CueTargetCase{"UnknownGroup", "c-nogroup", "group:none", {}},
                      CueTargetCase{"EmptyGroupId", "c-empty-group", "group:", {}},
                      CueTargetCase{"UnknownRole", "c-ghost", "ghost", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineLive, CueToEveryRoleOfAShowWithOnlyProductionIsNothing) {
    ShowConfig show = liveShow();
    // liveShow has already applied the defaults, so production is there to be kept. Since
    // "__all__" leaves production out, the cue's target list ends up empty although a device is
    // connected.
    std::erase_if(show.roles, [](const Role& r) { return r.id != "production"; });
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    auto prod = h.join("d-prod", "production");
    prod->clear();
    const auto logged = h.logs().size();
    EXPECT_FALSE(sendCue(h, "c-all", CueKind::go));
    EXPECT_TRUE(prod->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);
}

TEST(ShowEngineLive, UnknownCueOrAShowWithoutCuesSendsNothing) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const auto logged = h.logs().size();
    EXPECT_FALSE(sendCue(h, "no-such-cue", CueKind::go));
    // Removes the optional list itself rather than emptying it, so the lookup has to cope with no
    // list at all. Doing it in the core sends no config to the crew, which keeps their records
    // empty for the check below.
    ShowEngineTestAccess::onCore(*h.engine, [](ShowEngine::Core& core) { core.show.cues.reset(); });
    EXPECT_FALSE(sendCue(h, "c-all", CueKind::standby, 5));
    EXPECT_EQ(h.logs().size(), logged);
    for (auto* conn : crew.all())
        EXPECT_TRUE(conn->frames().empty());
}

// ---- Cue alerts
// ------------------------------------------------------------------------------------------------------

TEST(ShowEngineLive, CueAlertComesFromProductionWithTheCuesLookAndCountsAcknowledgements) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const auto id = sendCue(h, "c-prod", CueKind::standby, 10);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);

    UrgentAlertPayload expected;
    expected.alertId = *id;
    expected.fromRoleId = "production";
    // The group's stored order, with production as a target of an alert that it also sends.
    expected.targetRoleIds = {"production", "c", "a"};
    expected.label = "Places";
    expected.priority = 2;
    expected.cue = CueKind::standby;
    expected.color = "#F97316";
    expected.requiresAck = true;
    expected.countdownSec = 10;
    EXPECT_EQ(crew.c->last<UrgentAlertPayload>(), expected);
    // Searches the raw frame because the decoded payload can't tell a field left out from one sent
    // as null. This cue has no note, so the key must not appear at all.
    EXPECT_EQ(crew.c->frames().at(0).find("sublabel"), std::string::npos);
    EXPECT_EQ(h.logs().back().type, "STAGE_CUE");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"kind":"standby","label":"Places"})");

    // The alert kept in the core has to carry the same sender and targets as the one sent, since
    // the acknowledgement below is reported by them.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        const auto& alert = core.alerts.at(*id);
        EXPECT_EQ(alert.fromRoleId, "production");
        EXPECT_EQ(alert.targetRoleIds, (Ids{"production", "c", "a"}));
        EXPECT_EQ(alert.label, "Places");
        EXPECT_EQ(alert.priority, 2);
        EXPECT_TRUE(alert.acknowledgedBy.empty());
    });

    // Registered, so the panel's acknowledgement is counted and reported to sender and targets.
    crew.clear();
    h.run([&](auto d) { h.engine->panelAcknowledge(*id, "c", d); });
    // Role a did not acknowledge anything itself. It hears of c's acknowledgement because it is
    // another target of the alert, while b, which is not a target, hears nothing.
    const auto ack = crew.a->last<AlertAcknowledgedPayload>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->acknowledgedByRoleId, "c");
    EXPECT_EQ(ack->status, AlertStatus::acknowledged);
    EXPECT_TRUE(crew.b->frames().empty());

    // A cue without acknowledgement carries its own colour, flag and sublabel.
    crew.clear();
    ASSERT_TRUE(sendCue(h, "c-all", CueKind::go));
    const auto lights = crew.b->last<UrgentAlertPayload>();
    ASSERT_TRUE(lights);
    EXPECT_EQ(lights->color, "#7C53FF");
    // The flag is sent as false, not left out. An announcement, by contrast, carries no
    // requiresAck key.
    EXPECT_EQ(lights->requiresAck, false);
    EXPECT_EQ(lights->sublabel, "After verse");
    EXPECT_EQ(lights->priority, 2);
    EXPECT_EQ(lights->fromRoleId, "production");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"kind":"go","label":"Lights"})");
}

TEST(ShowEngineLive, OnlyAStandbyCueCarriesTheGivenCountdown) {
    struct Case {
        CueKind kind;
        std::optional<std::int64_t> given;
        std::optional<std::int64_t> sent;
    };
    // A go cue drops the 10 it is given, a standby cue passes 10 on, and a standby cue without a
    // countdown sends none. The -3 goes out as -3: the engine neither clamps nor rejects it.
    for (const auto& c :
         {Case{CueKind::go, 10, std::nullopt}, Case{CueKind::standby, 10, 10},
          Case{CueKind::standby, std::nullopt, std::nullopt}, Case{CueKind::standby, -3, -3}}) {
        EngineHarness h(liveSetup());
        auto b = h.join("d-b", "b");
        b->clear();
        ASSERT_TRUE(sendCue(h, "c-b", c.kind, c.given));
        const auto alert = b->last<UrgentAlertPayload>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->cue, c.kind);
        // In the failure message -1 stands for no countdown given; none of the cases uses -1 as a
        // real value.
        EXPECT_EQ(alert->countdownSec, c.sent) << (c.given ? *c.given : -1);
        // Also checks the raw frame, so that a missing countdown means a missing key and not a
        // null.
        EXPECT_EQ(b->frames().at(0).find("countdownSec") != std::string::npos, c.sent.has_value());
    }
}

TEST(ShowEngineLive, ClearingACueBroadcastsAnyIdAndKeepsTheAlert) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const auto lobby = h.join("d-a2", "a"); // waits in the lobby: no broadcasts
    const auto id = sendCue(h, "c-b", CueKind::go);
    ASSERT_TRUE(id);
    crew.clear();
    lobby->clear();
    const auto logged = h.logs().size();

    // The second id belongs to no alert, yet its clearing is broadcast just like the first. Each
    // round compares the last frame, so a skipped broadcast would show up as the previous id.
    for (const std::string& alertId : {*id, std::string("never-issued")}) {
        h.run([&](auto d) { h.engine->clearCue(alertId, d); });
        for (auto* conn : crew.all())
            EXPECT_EQ(conn->last<CueClearedPayload>(), CueClearedPayload{alertId});
    }
    EXPECT_TRUE(lobby->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);
    // The one alert is from the cue sent above. Clearing did not remove it, and the unknown id did
    // not add another.
    EXPECT_EQ(alertCount(h), 1u);
}

// ---- Announcements
// -----------------------------------------------------------------------------------------------

TEST(ShowEngineLive, AnnouncementTargetsEveryCrewRoleByDefaultAndLogsItsPriority) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const std::string id = h.get<std::string>(
        [&](auto d) { h.engine->announce("Doors open", std::string("In five"), 1, std::nullopt, d); });
    EXPECT_EQ(id.size(), 36u);
    UrgentAlertPayload expected;
    expected.alertId = id;
    expected.fromRoleId = "production";
    expected.targetRoleIds = {"a", "b", "c"};
    expected.label = "Doors open";
    expected.sublabel = "In five";
    expected.priority = 1;
    // The manager is in this list although it holds no role. Production is not, because a missing
    // target list means the crew roles, as "__all__" does for a cue.
    for (auto* conn : {crew.a.get(), crew.b.get(), crew.c.get(), crew.manager.get()})
        EXPECT_EQ(conn->last<UrgentAlertPayload>(), expected);
    EXPECT_TRUE(crew.prod->frames().empty());
    // These fields belong to cues and must be absent from the frame, not null. The word cue is
    // searched with its quotes so that only the key itself matches.
    for (const char* absent : {"\"cue\"", "color", "requiresAck", "countdownSec"})
        EXPECT_EQ(crew.a->frames().at(0).find(absent), std::string::npos) << absent;
    EXPECT_EQ(h.logs().back().type, "ADMIN_ANNOUNCEMENT");
    // The log payload holds the priority as a string, while the alert carries it as a number.
    EXPECT_EQ(h.logs().back().payloadJson, R"({"label":"Doors open","priority":"1"})");
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_EQ(core.alerts.at(id).targetRoleIds, (Ids{"a", "b", "c"}));
        EXPECT_EQ(core.alerts.at(id).priority, 1);
    });

    // The operator's priority is not clamped here.
    h.get<std::string>([&](auto d) { h.engine->announce("Loud", std::nullopt, 7, Ids{"b"}, d); });
    EXPECT_EQ(crew.b->last<UrgentAlertPayload>()->priority, 7);
    EXPECT_EQ(crew.b->last<UrgentAlertPayload>()->sublabel, std::nullopt);
    EXPECT_EQ(h.logs().back().payloadJson, R"({"label":"Loud","priority":"7"})");
}

TEST(ShowEngineLive, AnnouncementToAGivenListReachesEachRoleOnce) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const std::string id = h.get<std::string>([&](auto d) {
        h.engine->announce("Hold", std::nullopt, 2, Ids{"c", "production", "c", "c"}, d);
    });
    EXPECT_EQ(crew.c->types(), Ids{"URGENT_ALERT"});
    EXPECT_EQ(crew.prod->types(), Ids{"URGENT_ALERT"});
    // The list c, production, c, c becomes c, production: repeats go and the first mention sets
    // the order. Production is reached here because the list names it.
    EXPECT_EQ(crew.c->last<UrgentAlertPayload>()->targetRoleIds, (Ids{"c", "production"}));
    EXPECT_TRUE(crew.a->frames().empty());
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_EQ(core.alerts.at(id).targetRoleIds, (Ids{"c", "production"}));
    });
}

TEST(ShowEngineLive, AnnouncementToAnEmptyListReachesOnlyManagersWithoutTeam) {
    EngineHarness h(liveSetup());
    auto a = h.join("d-a", "a");
    a->clear();
    // Without any manager: registered, logged, sent to nobody.
    const std::string first =
        h.get<std::string>([&](auto d) { h.engine->announce("Quiet", std::nullopt, 0, Ids{}, d); });
    EXPECT_TRUE(a->frames().empty());
    EXPECT_EQ(h.logs().back().type, "ADMIN_ANNOUNCEMENT");
    // Unlike a cue without targets, which is dropped, an announcement to an empty list is still
    // registered and logged and still gets an id.
    ShowEngineTestAccess::onCore(
        *h.engine, [&](ShowEngine::Core& core) { EXPECT_TRUE(core.alerts.at(first).targetRoleIds.empty()); });

    auto unscoped = h.greeted();
    auto scoped = h.greeted();
    makeManager(h, *unscoped, {});
    // This manager is limited to one group, and an alert with no target roles touches no group, so
    // it hears nothing. The manager without a limit does.
    makeManager(h, *scoped, {"with-prod"});
    const std::string second =
        h.get<std::string>([&](auto d) { h.engine->announce("Quiet", std::nullopt, 0, Ids{}, d); });
    EXPECT_EQ(unscoped->last<UrgentAlertPayload>()->alertId, second);
    EXPECT_TRUE(scoped->frames().empty());
    EXPECT_TRUE(a->frames().empty());
}

// ---- Show timer
// ------------------------------------------------------------------------------------------------------

std::optional<ShowEngine::ActiveShowTimer> activeTimer(EngineHarness& h) {
    std::optional<ShowEngine::ActiveShowTimer> timer;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) { timer = core.activeShowTimer; });
    return timer;
}

TEST(ShowEngineLive, TimerStartsFromTheWallClockAndCancelsAlsoWhenNoneRuns) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);

    // Cancelling with nothing running still tells everyone.
    std::int64_t before = nowMs();
    // The engine takes the time itself, so the exact value can't be known here. Reading the clock
    // before and after gives the bounds its timestamp must fall between.
    h.run([&](auto d) { h.engine->cancelShowTimer(d); });
    std::int64_t after = nowMs();
    auto cancel = crew.manager->last<ShowTimerPayload>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->label, "");
    EXPECT_EQ(cancel->blinkAtSec, 0);
    EXPECT_EQ(cancel->cancel, true);
    // With no timer to end, the cancel message still needs an end time and uses its own send time.
    EXPECT_EQ(cancel->endsAtMs, cancel->serverNowMs);
    EXPECT_GE(cancel->serverNowMs, before);
    EXPECT_LE(cancel->serverNowMs, after);
    EXPECT_EQ(h.logs().back().type, "SHOW_TIMER_CANCELLED");
    EXPECT_EQ(h.logs().back().payloadJson, "{}");

    crew.clear();
    before = nowMs();
    h.run([&](auto d) { h.engine->startShowTimer("Doors", 300, 30, d); });
    after = nowMs();
    const auto started = crew.a->last<ShowTimerPayload>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->label, "Doors");
    EXPECT_GE(started->serverNowMs, before);
    EXPECT_LE(started->serverNowMs, after);
    // The end is worked out from the time in the same message: 300 seconds are 300,000 ms after
    // serverNowMs. Both values come from one clock reading, so the check can be exact.
    EXPECT_EQ(started->endsAtMs, started->serverNowMs + 300'000);
    EXPECT_EQ(started->blinkAtSec, 30);
    EXPECT_EQ(started->cancel, std::nullopt);
    EXPECT_EQ(crew.a->frames().at(0).find("cancel"), std::string::npos);
    EXPECT_EQ(h.logs().back().type, "SHOW_TIMER_STARTED");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"label":"Doors","seconds":"300"})");
    EXPECT_EQ(activeTimer(h), (ShowEngine::ActiveShowTimer{"Doors", started->endsAtMs, 30}));

    h.run([&](auto d) { h.engine->cancelShowTimer(d); });
    EXPECT_EQ(activeTimer(h), std::nullopt);
    EXPECT_EQ(crew.a->last<ShowTimerPayload>()->cancel, true);
}

TEST(ShowEngineLive, TimerLengthsBeyondTheClockSaturateInsteadOfWrapping) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t seconds;
        std::optional<std::int64_t> endsAt; // none: now + seconds * 1000
    };
    // kMax / 1000 + 1 already overflows when turned into milliseconds. kMax / 1000 - 1 still fits,
    // 1,807 ms below the limit, and overflows once the clock is added. The low case goes
    // 10,000,000,000 seconds under kMin / 1000, so its product lies so far below the minimum that
    // adding the present time doesn't bring it back into range. The -5 simply ends 5,000 ms before
    // now.
    for (const auto& c :
         {Case{kMax, kMax}, Case{kMax / 1000 + 1, kMax}, Case{kMax / 1000 - 1, kMax}, Case{kMin, kMin},
          Case{kMin / 1000 - 10'000'000'000, kMin}, Case{-5, std::nullopt}}) {
        EngineHarness h(liveSetup());
        auto a = h.join("d-a", "a");
        a->clear();
        h.run([&](auto d) { h.engine->startShowTimer("T", c.seconds, 0, d); });
        const auto sent = a->last<ShowTimerPayload>();
        ASSERT_TRUE(sent) << c.seconds;
        // The product is computed here only for -5, as the other cases name their end; for those
        // it would overflow in the test itself.
        const std::int64_t expected = c.endsAt ? *c.endsAt : sent->serverNowMs + c.seconds * 1000;
        EXPECT_EQ(sent->endsAtMs, expected) << c.seconds;
        EXPECT_EQ(activeTimer(h)->endsAtMs, sent->endsAtMs);
        // The log keeps the seconds as they were given, even where the end time was held at the
        // limit.
        EXPECT_EQ(h.logs().back().payloadJson,
                  R"({"label":"T","seconds":")" + std::to_string(c.seconds) + "\"}");
    }
}

// ---- Forced mute
// -----------------------------------------------------------------------------------------------------

TEST(ShowEngineLive, ForcedMuteEndsTheTalkThenTellsTheTalkerThenLogs) {
    EngineHarness h(liveSetup());
    // Longer than the 200 characters that the log entry keeps of a device name, so the check on
    // the payload below proves the cut.
    const std::string longName(250, 'n');
    auto talker = h.join("d-a", "a", longName);
    auto listener = h.join("d-b", "b");
    h.send(*talker, ClientMessage{PttStartPayload{"talk-a-b", std::nullopt, std::nullopt}});
    const auto granted = talker->last<PttGrantedPayload>();
    ASSERT_TRUE(granted);
    // Confirms that recording is running before the mute; otherwise its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(h.media->snapshotCapture(granted->sessionId));
    // Entered by hand, so that the mute has a rolling transcription to release.
    ShowEngineTestAccess::onCore(
        *h.engine, [&](ShowEngine::Core& core) { core.rollingTranscriptions.insert(granted->sessionId); });
    talker->clear();
    listener->clear();

    h.run([&](auto d) { h.engine->forceMute("d-a", d); });
    // The order matters: the talker first sees its talk end, then gets the reason. The listener
    // gets just the first of the two.
    EXPECT_EQ(talker->types(), (Ids{"SPEAKER_ACTIVE", "FORCE_MUTE"}));
    EXPECT_EQ(talker->last<ForceMutePayload>()->reason, ForceMuteReason::adminMute);
    EXPECT_EQ(listener->types(), Ids{"SPEAKER_ACTIVE"});
    // The closing false marks the talk as no longer active for the session that was granted.
    EXPECT_EQ(listener->last<SpeakerActivePayload>(),
              (SpeakerActivePayload{granted->sessionId, "a", {"b"}, false}));
    EXPECT_EQ(h.logs().back().type, "FORCE_MUTE");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":")" + std::string(200, 'n') + "\"}");

    // The one end path: recording and rolling transcription released, the row closed as forced.
    EXPECT_FALSE(h.media->snapshotCapture(granted->sessionId));
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_TRUE(core.coordinator.list().empty());
        EXPECT_TRUE(core.pttDeadlines.empty());
        EXPECT_TRUE(core.rollingTranscriptions.empty());
    });
    EXPECT_EQ(h.store->recentPttSessions(1).at(0).endReason, std::optional<std::string>("forced"));
    const auto types = h.logTypes();
    // A forced end is logged as FORCE_MUTE in place of the usual stop entry, so one talk does not
    // leave two end entries.
    EXPECT_EQ(std::count(types.begin(), types.end(), "PTT_STOP"), 0);
}

TEST(ShowEngineLive, ForcedMuteOfADeviceNotTalkingDoesNothing) {
    EngineHarness h(liveSetup());
    LiveCrew crew(h);
    const auto logged = h.logs().size();
    // One device is connected but silent, the other id is not known to the engine. Both are
    // ignored without a frame or a log entry.
    for (const char* id : {"d-a", "unknown-device"})
        h.run([&](auto d) { h.engine->forceMute(id, d); });
    for (auto* conn : crew.all())
        EXPECT_TRUE(conn->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);
}

// ---- Edited shows
// ----------------------------------------------------------------------------------------------------

TEST(ShowEngineLive, AnEditThatFailsValidationAsGivenChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(ShowConfig&)> edit;
        ValidationFault::Code code;
    };
    const std::vector<Case> cases{
        {"DuplicateRole", [](ShowConfig& s) { s.roles.push_back(s.roles.front()); },
         ValidationFault::Code::duplicateId},
        // The defaults would add the production role; the operator's document is checked without them.
        {"ButtonToProductionWithoutIt",
         [](ShowConfig& s) {
             // liveShow has already been through the defaults, so production has to be taken out
             // again. Buttons aimed at it and the groups, one of which names it, go too, which
             // leaves the added button as the fault to be reported.
             std::erase_if(s.roles, [](const Role& r) { return r.id == "production"; });
             std::erase_if(s.buttons, [](const PttButton& b) { return b.targetId == "production"; });
             s.groups.clear();
             s.buttons.push_back(
                 PttButton{"to-prod", "a", "Prod", PttButtonKind::direct, "production", 0, 5});
         },
         ValidationFault::Code::invalidButton},
    };
    for (const auto& c : cases) {
        EngineHarness h(liveSetup());
        auto a = h.join("d-a", "a");
        a->clear();
        // Show, epoch and log length are read after the join, so that whatever the join changed is
        // not blamed on the rejected edit.
        const auto before = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
        const auto epochBefore = epoch(h);
        const auto logged = h.logs().size();
        ShowConfig edited = liveShow();
        c.edit(edited);
        const auto fault =
            h.get<ShowEngine::ShowEditResult>([&](auto d) { h.engine->updateShow(edited, d); });
        ASSERT_TRUE(fault) << c.name;
        EXPECT_EQ(fault->kind, ShowEngine::ShowEditFailure::Kind::validationFault) << c.name;
        EXPECT_EQ(fault->faultCode, c.code) << c.name;
        EXPECT_EQ(epoch(h), epochBefore) << c.name;
        EXPECT_EQ(h.get<ShowConfig>([&](auto d) { h.engine->show(d); }), before) << c.name;
        EXPECT_EQ(h.logs().size(), logged) << c.name;
        EXPECT_TRUE(a->frames().empty()) << c.name;
    }
}

TEST(ShowEngineLive, AValidEditIsAppliedWithTheBuiltinDefaults) {
    EngineHarness h(liveSetup());
    auto a = h.join("d-a", "a");
    a->clear();
    const auto epochBefore = epoch(h);
    // Keeps the show's id and role a, which the connected device holds, so the device stays in its
    // role and gets the new config. Roles b and c go and d is new.
    ShowConfig edited;
    edited.id = "live";
    edited.name = "Live, edited";
    edited.roles = {Role{"a", "Alpha", "#111111", {}, {}}, Role{"d", "Delta", "#444444", {}, {}}};

    const auto fault = h.get<ShowEngine::ShowEditResult>([&](auto d) { h.engine->updateShow(edited, d); });
    EXPECT_FALSE(fault);
    // Applying the same defaults to the edited document gives the exact show expected, both in the
    // engine and in the store.
    ShowConfig expected = edited;
    ShowDefaults::applyBuiltinDefaults(expected);
    const auto applied = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
    EXPECT_EQ(applied, expected);
    ASSERT_TRUE(applied.role("production"));
    // One edit moves the epoch on by one, while a rejected edit leaves it as it was.
    EXPECT_EQ(epoch(h), epochBefore + 1);
    EXPECT_EQ(h.store->loadShow("live"), expected);
    EXPECT_EQ(a->types(), (Ids{"CONFIG_SYNC", "USER_STATE"}));
    EXPECT_EQ(a->last<ClientConfig>()->reason, ConfigSyncReason::update);
    EXPECT_EQ(h.logTypes().back(), "CONFIG_UPDATED");
}

} // namespace
} // namespace ov::test
