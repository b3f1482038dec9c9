// Device join and pairing: the first messages of a joined device, the refusals with their codes, texts and
// close codes, failure counting per address, known devices, take-over and the station's own device id.

#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Time.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <set>

#include <gtest/gtest.h>

namespace ov::test {
namespace {

using Kind = ShowEngine::Phase::Kind;

// Reads the phase on the core and returns it by value. For a connection the core doesn't hold, the
// test is marked failed and the initial awaitingHello comes back, so the result means something
// only if no failure was reported.
ShowEngine::Phase::Kind phaseKind(EngineHarness& h, const FakeConnection& c) {
    ShowEngine::Phase::Kind kind = Kind::awaitingHello;
    bool found = false;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        auto it = core.connections.find(c.id());
        found = it != core.connections.end();
        if (found) kind = it->second.phase.kind;
    });
    EXPECT_TRUE(found);
    return kind;
}

// True once the core has dropped the connection from its table, which goes further than the close
// code seen on the fake connection.
bool isForgotten(EngineHarness& h, const FakeConnection& c) {
    bool gone = false;
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { gone = !core.connections.contains(c.id()); });
    return gone;
}

// Writes the timer straight into the core instead of going through an engine call. endsAtMs is on
// the scale of nowMs(), not of the core's monotonic clock, and may lie in the past; the label and
// the 10 are what the join test expects back in SHOW_TIMER.
void setTimer(EngineHarness& h, std::int64_t endsAtMs) {
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.activeShowTimer = ShowEngine::ActiveShowTimer{"Doors", endsAtMs, 10};
    });
}

// Silence and a running timer are set up first, because SILENCE_MODE and SHOW_TIMER are sent only
// when there is something to tell.
TEST(ShowEngineJoin, JoinedDeviceReceivesEverythingItNeedsInOrder) {
    EngineHarness h;
    // start returns the port in use, and the grant must name that one rather than the 0 asked for.
    const std::uint16_t port = h.engine->start(0);
    auto watcher = h.join("d-mon", "monitors");
    h.run([&](auto done) { h.engine->setSilence(true, done); });
    setTimer(h, nowMs() + 60'000);
    // Drops what the watcher got from its own join and the silence switch, so that what it holds
    // later was caused by the second join.
    watcher->clear();

    auto conn = h.join("d-foh", "foh", "FOH desk");
    EXPECT_EQ(conn->types(), (std::vector<std::string>{"MEDIA_GRANT", "CONFIG_SYNC", "SILENCE_MODE",
                                                       "SETLIST_SYNC", "SHOW_TIMER", "USER_STATE"}));
    // The indexes below rely on the order just checked: 0 is the grant, 1 the config, 2 silence, 3
    // the setlist, 4 the timer.
    const auto messages = conn->messages();

    const auto& grant = *messages[0].as<MediaGrantPayload>();
    EXPECT_EQ(grant.port, port);
    EXPECT_EQ(grant.sampleRate, 48000);
    EXPECT_EQ(grant.frameSamples, 480);
    // value_or turns a token that doesn't decode into zero bytes, so it fails the size check
    // instead of reading an empty optional.
    EXPECT_EQ(base64::decode(grant.token).value_or(Bytes{}).size(), 16u);

    const auto& config = *messages[1].as<ClientConfig>();
    EXPECT_EQ(config.reason, ConfigSyncReason::join);
    // The silence switched on before the join has not raised the epoch.
    EXPECT_EQ(config.configEpoch, 1);
    EXPECT_EQ(config.deviceId, "d-foh");
    EXPECT_EQ(config.role.id, "foh");
    EXPECT_EQ(config.roles.size(), 4u);
    std::vector<std::string> buttonIds;
    for (const auto& b : config.buttons)
        buttonIds.push_back(b.id);
    EXPECT_EQ(buttonIds, (std::vector<std::string>{"b-foh-monitors", "b-foh-quick-5", "btn-foh-production"}));
    EXPECT_FALSE(config.layout);
    EXPECT_TRUE(config.setlist && config.cues && config.setlistLive && config.setlistFields);
    // Lists all four roles of the show, with the joining device's own role already true: presence
    // is worked out after the device has taken its place.
    EXPECT_EQ(config.presence,
              (std::map<std::string, bool>{
                  {"foh", true}, {"monitors", true}, {"production", false}, {"stage", false}}));

    EXPECT_TRUE(messages[2].as<SilenceModePayload>()->active);
    const auto& setlist = *messages[3].as<SetlistSyncPayload>();
    EXPECT_EQ(setlist.items.size(), 5u);
    EXPECT_EQ(setlist.fields.size(), 1u);
    EXPECT_EQ(setlist.state.currentItemId, std::optional<std::string>("s-open"));
    const auto& timer = *messages[4].as<ShowTimerPayload>();
    EXPECT_EQ(timer.label, "Doors");
    EXPECT_EQ(timer.blinkAtSec, 10);
    EXPECT_FALSE(timer.cancel);
    // The two clock readings are taken at different moments, hence the tolerance of five seconds.
    EXPECT_NEAR(double(timer.serverNowMs), double(nowMs()), 5000);

    // The broadcast reaches the devices already there too.
    EXPECT_EQ(watcher->types(), std::vector<std::string>{"USER_STATE"});

    // Stored, logged with the role's name.
    const auto known = h.store->knownDevices();
    // Searched for, not compared as a whole list, since the watcher's device is stored as well.
    EXPECT_NE(std::find(known.begin(), known.end(), ShowStore::KnownDevice{"d-foh", "FOH desk", "foh"}),
              known.end());
    const auto logs = h.logs();
    EXPECT_EQ(logs.back().type, "DEVICE_CONNECTED");
    EXPECT_EQ(logs.back().payloadJson, R"({"device":"FOH desk","role":"FOH"})");
}

TEST(ShowEngineJoin, OptionalMessagesFollowTheirConditions) {
    struct Case {
        const char* name;
        // Milliseconds from now to the end of the timer; negative means it has already run out.
        std::int64_t timerOffsetMs; // 0: no timer
        bool emptySetlist;
        std::vector<std::string> expected;
    };
    // A timer that has run out is still sent for a short while. The first two cases lie on either
    // side of the three-second mark: ended 2 s ago it is sent, ended 4 s ago it is left out.
    const std::vector<Case> cases{
        {"TimerEndedTwoSecondsAgo",
         -2000,
         false,
         {"MEDIA_GRANT", "CONFIG_SYNC", "SETLIST_SYNC", "SHOW_TIMER", "USER_STATE"}},
        {"TimerEndedFourSecondsAgo",
         -4000,
         false,
         {"MEDIA_GRANT", "CONFIG_SYNC", "SETLIST_SYNC", "USER_STATE"}},
        {"EmptySetlist", 0, true, {"MEDIA_GRANT", "CONFIG_SYNC", "USER_STATE"}},
    };
    for (const auto& c : cases) {
        EngineHarness::Setup setup;
        if (c.emptySetlist) {
            ShowConfig show = ShowDefaults::demoShow();
            // A list that is present but empty, which sends no SETLIST_SYNC at all.
            show.setlist = std::vector<SetlistItem>{};
            setup.show = show;
        }
        EngineHarness h(setup);
        // The time passing before the join only makes the timer older. The case at 2 s has about a
        // second to spare before it would cross the 3 s mark; the one at 4 s can't cross back.
        if (c.timerOffsetMs) setTimer(h, nowMs() + c.timerOffsetMs);
        auto conn = h.join("d1", "foh");
        EXPECT_EQ(conn->types(), c.expected) << c.name;
        bool timerKept = false;
        ShowEngineTestAccess::onCore(
            *h.engine, [&](ShowEngine::Core& core) { timerKept = core.activeShowTimer.has_value(); });
        if (c.timerOffsetMs) {
            // The join also clears a timer that is too old: -2000 > -3000 keeps it, -4000 does
            // not. The case without a timer has nothing to keep.
            EXPECT_EQ(timerKept, c.timerOffsetMs > -3000) << c.name;
        }
    }
}

TEST(ShowEngineJoin, SetlistWithoutALiveStateSyncsAFreshOne) {
    ShowConfig show = ShowDefaults::demoShow();
    // The show keeps its items but has neither a live state nor fields, so the sync has to be
    // filled with defaults.
    show.setlistLive.reset();
    show.setlistFields.reset();
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    const auto sync = h.join("d1", "foh")->last<SetlistSyncPayload>();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->items, *show.setlist);
    EXPECT_TRUE(sync->fields.empty());
    // The fresh state points to no item, holds nothing and starts at 0; unlike the demo show's own
    // state it does not start on its first song.
    EXPECT_EQ(sync->state, (SetlistLiveState{std::nullopt, std::nullopt, {}, {}, 0}));
}

// ---- Refusals
// ------------------------------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(EngineHarness&)> before; // may be empty
    JoinPayload payload;
    // Compared as a whole, so a change to the operator-facing text breaks the case as surely as a
    // changed code.
    ErrorPayload reply;
    // Empty if the connection stays open and goes on waiting in the lobby.
    std::optional<CloseCode> close;
    // Types of the log rows the refused join adds, in order; rows written by `before` are not
    // among them.
    std::vector<std::string> logged;
    // Whether the refusal counts toward blocking the address.
    bool countsAsFailure;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class JoinRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JoinRefusalTest, RefusesWithTheCodeTextAndCloseOfTheTable) {
    const auto& c = GetParam();
    EngineHarness h;
    if (c.before) c.before(h);
    // Taken after `before`, because the holder's join writes log rows of its own.
    const auto logsBefore = h.logs().size();
    // The address must be the one looked up in pairingFailures at the end.
    auto conn = h.greeted("10.1.1.1");
    h.send(*conn, ClientMessage{c.payload});

    EXPECT_EQ(conn->messages().size(), 1u);
    EXPECT_EQ(conn->last<ErrorPayload>(), c.reply);
    if (c.close) {
        EXPECT_EQ(conn->closeCodes(), std::vector{*c.close});
        // A refusal that closes also removes the connection from the core; one that doesn't leaves
        // it in the lobby, where the device can still ask for the handover its reply mentions.
        EXPECT_TRUE(isForgotten(h, *conn));
    } else {
        EXPECT_TRUE(conn->closeCodes().empty());
        EXPECT_EQ(phaseKind(h, *conn), Kind::lobby);
    }
    std::vector<std::string> logged;
    const auto logs = h.logs();
    for (auto i = logsBefore; i < logs.size(); ++i)
        logged.push_back(logs[i].type);
    EXPECT_EQ(logged, c.logged);

    // An address without an entry counts as 0, so a refusal that records nothing and one that
    // never touched the table look alike.
    std::int64_t count = 0;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        auto it = core.pairingFailures.find("10.1.1.1");
        if (it != core.pairingFailures.end()) count = it->second.count;
    });
    EXPECT_EQ(count, c.countsAsFailure ? 1 : 0);
}

// A join that would succeed unless the caller spoils one part of it: the name and the right code
// are filled in by default.
JoinPayload payload(std::string deviceId, std::string roleId, std::string name = "Dev",
                    std::string code = EngineHarness::kCode) {
    return EngineHarness::joinPayload(deviceId, roleId, std::move(name), std::move(code));
}

// The reply shared by the three blank-field cases; it doesn't tell the device which field was
// blank.
const ErrorPayload kMissing{ErrorCode::malformedMessage, "פרטי הצטרפות חסרים", false};

INSTANTIATE_TEST_SUITE_P(
    ShowEngineJoin, JoinRefusalTest,
    ::testing::Values(
        RefusalCase{
            "BlankDeviceId", {}, payload(" \t", "foh"), kMissing, CloseCode::pairingRejected, {}, true},
        RefusalCase{"BlankDeviceName",
                    {},
                    payload("d1", "foh", "\n "),
                    kMissing,
                    CloseCode::pairingRejected,
                    {},
                    true},
        RefusalCase{
            "BlankRoleId", {}, payload("d1", "\u00a0"), kMissing, CloseCode::pairingRejected, {}, true},
        RefusalCase{"WrongCode",
                    {},
                    payload("d1", "foh", "Dev", "111111"),
                    {ErrorCode::pairingCodeInvalid, "קוד השיוך שגוי", false},
                    CloseCode::pairingRejected,
                    {"PAIRING_REJECTED"},
                    true},
        RefusalCase{"CodeIsNotTrimmed",
                    {},
                    payload("d1", "foh", "Dev", std::string(EngineHarness::kCode) + " "),
                    {ErrorCode::pairingCodeInvalid, "קוד השיוך שגוי", false},
                    CloseCode::pairingRejected,
                    {"PAIRING_REJECTED"},
                    true},
        RefusalCase{"UnknownRole",
                    {},
                    payload("d1", "drums"),
                    {ErrorCode::permissionDenied, "התפקיד המבוקש אינו קיים במופע", false},
                    CloseCode::pairingRejected,
                    {},
                    false},
        RefusalCase{"RoleHeldByAnotherConnectedDevice",
                    [](EngineHarness& h) { h.join("holder", "foh"); },
                    payload("d1", "foh"),
                    {ErrorCode::roleOccupied, "התפקיד תפוס — אפשר לבקש העברה", false},
                    std::nullopt,
                    {},
                    false},
        RefusalCase{"TakeoverWithoutAnUnansweredAsk",
                    [](EngineHarness& h) { h.join("holder", "foh"); },
                    [] {
                        // payload() takes no take-over flag, so it is set on a copy. The flag
                        // alone earns nothing: the reply is the same as without it.
                        auto p = payload("d1", "foh");
                        p.takeover = true;
                        return p;
                    }(),
                    {ErrorCode::roleOccupied, "התפקיד תפוס — אפשר לבקש העברה", false},
                    std::nullopt,
                    {},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineJoin, EighthFailureBlocksTheAddressForTheBlockTime) {
    EngineHarness h;
    // Each try needs a connection of its own, since a refused code closes the one it came on.
    auto attempt = [&](const std::string& code, const std::string& address = "10.2.2.2") {
        auto conn = h.greeted(address);
        h.send(*conn, ClientMessage{payload("new", "foh", "Dev", code)});
        return conn;
    };
    // The eighth try still gets the answer for a wrong code; the block it sets off shows from the
    // ninth on.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(attempt("000000")->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid) << i;

    // Blocked, even with the right code; the refusal is neither logged nor counted, nor does it extend the
    // block.
    const auto logged = h.logs().size();
    // One second short of the block's 300.
    h.advance(std::chrono::seconds(299));
    auto blocked = attempt(EngineHarness::kCode);
    EXPECT_EQ(
        blocked->last<ErrorPayload>(),
        (ErrorPayload{ErrorCode::pairingRateLimited, "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות", false}));
    EXPECT_EQ(blocked->closeCodes(), std::vector{CloseCode::pairingRejected});
    // Unchanged since before the blocked try, so a blocked address can't fill the log.
    EXPECT_EQ(h.logs().size(), logged);
    // Other addresses are not concerned.
    EXPECT_EQ(attempt("000000", "10.2.2.3")->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid);

    // After the block: eight fresh tries.
    h.advance(std::chrono::seconds(2));
    // Now 301 s after the eighth failure, but only 2 s after the blocked try: had that try
    // extended the block, these would still be answered with the rate limit. Seven failures stay
    // one below the limit, so the right code is let in next.
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(attempt("000000")->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid) << i;
    EXPECT_EQ(attempt(EngineHarness::kCode)->types().front(), "MEDIA_GRANT");
}

TEST(ShowEngineJoin, SuccessfulJoinClearsTheAddressCount) {
    EngineHarness h;
    auto fail = [&] {
        auto conn = h.greeted("10.3.3.3");
        h.send(*conn, ClientMessage{payload("x", "foh", "Dev", "000000")});
    };
    // Seven failures, one short of a block.
    for (int i = 0; i < 7; ++i)
        fail();
    // Joins from the same address. Without the reset, the first failure after it would be the
    // eighth and block the address.
    h.join("d1", "foh", "Dev", "10.3.3.3");
    for (int i = 0; i < 7; ++i)
        fail();
    auto conn = h.greeted("10.3.3.3");
    // A new device in a free role, so neither a stored record nor an occupied role can decide the
    // outcome: it gets in only if the address isn't blocked.
    h.send(*conn, ClientMessage{payload("d2", "monitors")});
    EXPECT_EQ(conn->types().front(), "MEDIA_GRANT");
}

TEST(ShowEngineJoin, FailureTableStaysBoundedAndForgetsNoAddressThatStillCounts) {
    EngineHarness h;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // One time for all the calls, so no entry can grow old during the test and make room for
        // another.
        const auto now = core.monoNow();
        auto address = [](const char* prefix, std::size_t i) {
            return prefix + std::to_string(i / 250) + "." + std::to_string(i % 250);
        };
        std::size_t recorded = 0;
        // Fifty addresses more than the table holds. recordPairingFailure returns whether it
        // recorded the failure, so the last fifty add nothing to the sum.
        for (std::size_t i = 0; i < ShowEngine::Core::maxPairingFailureAddresses + 50; ++i)
            recorded += core.recordPairingFailure(address("10.9.", i), now) ? 1 : 0;
        EXPECT_EQ(recorded, ShowEngine::Core::maxPairingFailureAddresses);
        EXPECT_EQ(core.pairingFailures.size(), ShowEngine::Core::maxPairingFailureAddresses);
        // An address in the table goes on counting up to its block; new ones find no room.
        for (int i = 1; i < 8; ++i)
            EXPECT_TRUE(core.recordPairingFailure("10.9.0.0", now));
        // A whole table's worth of other addresses is turned away; none may push out an entry that
        // still counts.
        for (std::size_t i = 0; i < ShowEngine::Core::maxPairingFailureAddresses; ++i)
            EXPECT_FALSE(core.recordPairingFailure(address("10.7.", i), now));
        // One failure from the filling loop and seven more make eight, the number that blocks.
        EXPECT_TRUE(core.isBlocked("10.9.0.0", now));
        // Still there with its single failure, untouched by the addresses that found no room.
        EXPECT_EQ(core.pairingFailures.at("10.9.0.1").count, 1);
    });
}

// ---- Known devices
// -----------------------------------------------------------------------------------------------------

// Connections that have not joined are bounded in all: a newcomer from a host with fewer takes the place of
// the longest-silent one of the host with the most; one from a host that holds about as many is closed at
// once; a join frees a place.
TEST(ShowEngineJoin, PreJoinConnectionsAreBoundedInAllAndAQuietHostKeepsItsChance) {
    EngineHarness::Setup setup;
    // Lowered so that a handful of connections fills it.
    setup.timing.maxPreJoinTotal = 4;
    EngineHarness h(setup);
    std::vector<std::shared_ptr<FakeConnection>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(h.connect("10.1.0.1"));
        // Spaces the three connections a second apart, at 0, 1 and 2 s, so that the order of their
        // silence is clear.
        h.advance(std::chrono::seconds(1));
    }
    // The newest of the crowd speaks; the oldest stays silent longest.
    h.send(*crowd[0], ClientMessage{HelloPayload{"test", 2, 2, {}}});
    // The fourth connection: three from one host and one from another fill the limit without
    // anyone being closed. A greeted connection still counts, as it has not joined.
    auto member = h.greeted("10.1.0.2");
    h.sync();
    for (const auto& c : crowd)
        EXPECT_FALSE(c->closeCode());

    auto quiet = h.connect("10.1.0.3");
    h.sync();
    EXPECT_FALSE(quiet->closeCode());
    EXPECT_FALSE(crowd[0]->closeCode());
    EXPECT_EQ(crowd[1]->closeCodes(), std::vector{CloseCode::timeout});
    EXPECT_FALSE(crowd[2]->closeCode());

    // The crowded host holds two, the newcomer's would hold two as well: there is no room for it.
    auto again = h.connect("10.1.0.1");
    h.sync();
    EXPECT_EQ(again->closeCodes(), std::vector{CloseCode::timeout});

    // A device that joins no longer counts.
    h.send(*member, ClientMessage{payload("new", "foh", "Dev", EngineHarness::kCode)});
    ASSERT_EQ(member->types().front(), "MEDIA_GRANT");
    auto next = h.connect("10.1.0.1");
    h.sync();
    EXPECT_FALSE(next->closeCode());
}

TEST(ShowEngineJoin, KnownDeviceReturnsWithoutTheCodeToItsOwnRoleUnlessItChooses) {
    EngineHarness h;
    // The join stores the device with role foh; closing the link leaves that record behind.
    h.join("d1", "foh")->close(CloseCode::timeout);
    // Lets the engine take in the disconnect first; otherwise the next join could meet a device
    // that still counts as connected.
    h.sync();

    // Wrong code, another role asked: let in, back in its stored role.
    auto back = h.join("d1", "stage", "Dev", "10.0.0.9", "999999");
    ASSERT_EQ(back->types().front(), "MEDIA_GRANT");
    // The stored role wins over the "stage" asked for, since this join doesn't mark its role as
    // chosen.
    EXPECT_EQ(back->payloads<ClientConfig>().at(0).role.id, "foh");
    back->close(CloseCode::timeout);
    h.sync();

    // The last argument marks the role as the device's own choice, which makes the engine follow
    // the request.
    auto chosen = h.join("d1", "stage", "Dev", "10.0.0.9", "", true);
    EXPECT_EQ(chosen->payloads<ClientConfig>().at(0).role.id, "stage");
    const auto known = h.store->knownDevices();
    // The choice replaces the role in the one record of the device instead of adding a second.
    EXPECT_EQ(known, (std::vector<ShowStore::KnownDevice>{{"d1", "Dev", "stage"}}));
}

TEST(ShowEngineJoin, RoleWhoseOnlyHolderIsDisconnectedIsFree) {
    EngineHarness h;
    // The old device stays known with role foh, but only connected holders keep a role occupied.
    h.join("old", "foh")->close(CloseCode::timeout);
    h.sync();
    EXPECT_EQ(h.join("new", "foh")->types().front(), "MEDIA_GRANT");
}

TEST(ShowEngineJoin, RejoinOnANewConnectionReplacesTheOldOne) {
    EngineHarness h;
    auto first = h.join("d1", "foh", "Desk");
    // The same device id in the same role: this replaces the link and is no take-over, so the
    // first connection hears openedElsewhere and not roleTaken.
    auto second = h.join("d1", "foh", "Desk");
    EXPECT_EQ(first->closeCodes(), std::vector{CloseCode::openedElsewhere});
    EXPECT_EQ(second->types().front(), "MEDIA_GRANT");
    const auto types = h.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "DEVICE_CONNECTION_REPLACED"), 1);
    // The device never went away, so the log shows the replacement only.
    EXPECT_EQ(std::count(types.begin(), types.end(), "DEVICE_DISCONNECTED"), 0);
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    // Both connections belong to one device, which keeps a single status entry.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].connected);
}

// ---- Take-over
// ---------------------------------------------------------------------------------------------------------

TEST(ShowEngineJoin, GrantOrEarnedEligibilityTakesTheRoleOver) {
    struct Case {
        const char* name;
        bool grant;
        std::int64_t grantAgeSec; // how long ago the grant ran out (negative: still running)
        // Whether "asker|foh" is in takeoverEligible, the mark that makes the take-over flag
        // count.
        bool eligible;
        std::optional<bool> takeover;
        bool takesOver;
    };
    // A running grant is enough by itself. Eligibility works only together with the take-over
    // flag, and an expired grant is worth nothing.
    const std::vector<Case> cases{
        {"RunningGrantWithoutTakeoverFlag", true, -10, false, std::nullopt, true},
        {"ExpiredGrant", true, 1, false, std::nullopt, false},
        {"EligibleWithTakeover", false, 0, true, true, true},
        {"EligibleWithoutTakeover", false, 0, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EngineHarness h;
        auto holder = h.join("holder", "foh", "Holder");
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            const auto now = core.monoNow();
            // The grant's end is now minus the age: -10 puts it ten seconds ahead, 1 puts it one
            // second back. The role is the key, so a role has one grant at a time, held by the
            // device named in it.
            if (c.grant) core.handoverGrants["foh"] = {"asker", now - std::chrono::seconds(c.grantAgeSec)};
            if (c.eligible) core.takeoverEligible.insert("asker|foh");
        });
        auto asker = h.join("asker", "foh", "Asker", "10.4.4.4", std::nullopt, std::nullopt, c.takeover);
        // A refused asker leaves the holder's connection alone, and nothing further is to be
        // checked for the case.
        if (!c.takesOver) {
            EXPECT_EQ(asker->last<ErrorPayload>()->code, ErrorCode::roleOccupied) << c.name;
            EXPECT_TRUE(holder->closeCodes().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(holder->closeCodes(), std::vector{CloseCode::roleTaken}) << c.name;
        EXPECT_EQ(asker->types().front(), "MEDIA_GRANT") << c.name;
        // The last three rows belong to the take-over: first the take-over itself, then the holder
        // going, then the asker coming in.
        const auto logs = h.logs();
        std::vector<std::string> tail;
        for (auto i = logs.size() - 3; i < logs.size(); ++i)
            tail.push_back(logs[i].type);
        EXPECT_EQ(tail,
                  (std::vector<std::string>{"ROLE_TAKEN_OVER", "DEVICE_DISCONNECTED", "DEVICE_CONNECTED"}))
            << c.name;
        // The take-over row names the device that took the role, not the one that lost it.
        EXPECT_EQ(logs[logs.size() - 3].payloadJson, R"({"device":"Asker","role":"FOH"})");
        // A take-over uses up both the grant and the eligibility, so neither can serve a second
        // time. The holder stays in the device table, only without a connection.
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            EXPECT_FALSE(core.handoverGrants.contains("foh")) << c.name;
            EXPECT_FALSE(core.takeoverEligible.contains("asker|foh")) << c.name;
            EXPECT_FALSE(core.devices.at("holder").connectionId) << c.name;
        });
    }
}

// ---- The station's own device id
// ---------------------------------------------------------------------------------------------

TEST(ShowEngineJoin, StationDeviceIdJoinsOnlyFromThisComputer) {
    EngineHarness h;
    const ErrorPayload wrongCode{ErrorCode::pairingCodeInvalid, "קוד השיוך שגוי", false};
    // Running total over all addresses, raised once in each call of refused.
    int wrongCodes = 0;
    // Each refusal from an address is logged; within a minute of its row, the repeats are folded into the
    // next one.
    std::set<std::string> addressesLogged;
    // Expects the reply a wrong code gets, whatever code was sent, so that a claimed station id
    // can't be told from a mistyped code.
    auto refused = [&](const std::string& address, const std::string& code) {
        const auto logged = h.logs().size();
        auto conn = h.join("mac-station", "production", "Station", address, code, true);
        EXPECT_EQ(conn->messages().size(), 1u) << address << " '" << code << "'";
        EXPECT_EQ(conn->last<ErrorPayload>(), wrongCode) << address << " '" << code << "'";
        EXPECT_EQ(conn->closeCodes(), std::vector{CloseCode::pairingRejected});
        const auto logs = h.logs();
        // True only for the first refusal from an address; the repeats must leave the log's size
        // unchanged.
        const bool first = addressesLogged.insert(address).second;
        // ASSERT leaves only this lambda, not the test, so the calls after it still run.
        ASSERT_EQ(logs.size(), logged + (first ? 1 : 0));
        if (first) {
            EXPECT_EQ(logs.back().type, "PAIRING_REJECTED");
        }
        const auto notice = h.get<ShowEngine::PairingNotice>([&](auto d) { h.engine->pairingNotice(d); });
        // The notice counts each refusal, including those that get no log row.
        EXPECT_EQ(notice.wrongCodes, std::int64_t(++wrongCodes));
    };

    // Not even the first pairing, with the right code, from the network.
    refused("192.168.1.77", EngineHarness::kCode);

    // The station joins from loopback; afterwards it has a record, and a network host that claims its id
    // is refused like a wrong code whatever code it sends, leaving the station's own link alone.
    auto station = h.join("mac-station", "production", "Station", "127.0.0.1", std::nullopt, true);
    // The refusals below need the station connected, to show that its link survives them.
    ASSERT_EQ(station->types().front(), "MEDIA_GRANT");
    refused("192.168.1.77", "");
    refused("192.168.1.77", "000000");
    refused("192.168.1.77", EngineHarness::kCode);
    refused("::ffff:10.0.0.5", EngineHarness::kCode);
    EXPECT_TRUE(station->closeCodes().empty());
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_EQ(core.pairingFailures.at("192.168.1.77").count, 4);
        EXPECT_EQ(*core.devices.at("mac-station").connectionId, station->id());
    });

    // From this computer a known station returns without the code, in any loopback spelling.
    station->close(CloseCode::timeout);
    h.sync();
    for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "127.0.0.2"}) {
        auto conn = h.join("mac-station", "production", "Station", address, "", true);
        EXPECT_EQ(conn->types().front(), "MEDIA_GRANT") << address;
        // Ends the link so that the next spelling is tried by a station that is known but
        // disconnected.
        conn->close(CloseCode::timeout);
        h.sync();
    }
}

// The device gets the reply of a wrong code, not an error of its own.
TEST(ShowEngineJoin, EngineWithoutAPairingCodeAdmitsNoNewDevice) {
    EngineHarness::Setup setup;
    setup.pairingCode = "";
    EngineHarness h(setup);
    auto conn = h.join("d1", "foh", "Dev", "10.0.0.1", "");
    EXPECT_EQ(conn->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid);
}

TEST(ShowEngineJoin, LongPeerNamesAreBoundedInTheLog) {
    struct Case {
        const char* code;
        const char* type;
        // How many letters of the name the log row must hold, exactly.
        std::size_t kept;
    };
    // A name given with a wrong code is anybody's: it is kept shorter.
    for (const auto& c :
         {Case{"000000", "PAIRING_REJECTED", ShowEngine::Core::maxRejectedNameGraphemes},
          Case{EngineHarness::kCode, "DEVICE_CONNECTED", ShowEngine::Core::maxLoggedNameGraphemes}}) {
        // A new engine for each case, so the device of one is not already known in the next.
        EngineHarness h;
        // Plain one-byte letters, so the limit in graphemes is also the number of characters to
        // look for.
        const std::string longName(5000, 'n');
        auto conn = h.join("d1", "foh", longName, "10.0.0.1", c.code);
        std::optional<ShowStore::LogEntry> row;
        // Keeps the last row of the wanted type; none at all stops the test at the ASSERT below.
        for (const auto& entry : h.logs())
            if (entry.type == c.type) row = entry;
        ASSERT_TRUE(row) << c.type;
        EXPECT_LT(row->payloadJson.size(), 400u) << c.type;
        // A run of `kept` letters is there and one of kept + 1 is not, which pins the cut to
        // exactly that length.
        EXPECT_NE(row->payloadJson.find(std::string(c.kept, 'n')), std::string::npos) << c.type;
        EXPECT_EQ(row->payloadJson.find(std::string(c.kept + 1, 'n')), std::string::npos) << c.type;
    }
}

} // namespace
} // namespace ov::test
