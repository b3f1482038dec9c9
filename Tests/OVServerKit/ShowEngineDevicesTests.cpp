// Paired devices from the operator's panel: another role, unpairing (with what the device may no longer
// hear, send or claim), and echo calibration runs with their results.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>

namespace ov::test {
namespace {

using ov::testing::MediaTestDevice;
using Ids = std::vector<std::string>;
using Refusal = std::optional<std::string>;

// Roles a, b, c (ASCII names, so log payloads read plainly) plus production; a may talk to b.
ShowConfig deviceShow() {
    ShowConfig show;
    show.id = "devices";
    show.name = "Devices";
    show.roles = {Role{"a", "Alpha", "#111111", {}, {}}, Role{"b", "Bravo", "#222222", {}, {}},
                  Role{"c", "Charlie", "#333333", {}, {}}};
    show.buttons = {PttButton{"talk-a-b", "a", "To B", PttButtonKind::direct, "b", 0, 0}};
    // The tests also join devices as production, a role not in the list above, so they depend on
    // this call adding it to the show.
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

EngineHarness::Setup deviceSetup() {
    EngineHarness::Setup setup;
    setup.show = deviceShow();
    return setup;
}

// Tests compare whole lists taken before and after an operation to prove that nothing changed, and
// read d-a with at(0), so they rely on the order of the entries as well as on their content.
std::vector<ShowEngine::DeviceListEntry> deviceList(EngineHarness& h) {
    return h.get<std::vector<ShowEngine::DeviceListEntry>>([&](auto d) { h.engine->deviceList(d); });
}

// Starts a talk on the one button of the show, so the talker must hold role a. EXPECT is used
// since a fatal gtest assertion cannot stand in a function that returns a value; without a grant
// the session id comes back empty and the caller goes on.
std::string talk(EngineHarness& h, FakeConnection& talker) {
    h.send(talker, ClientMessage{PttStartPayload{"talk-a-b", std::nullopt, std::nullopt}});
    const auto granted = talker.last<PttGrantedPayload>();
    EXPECT_TRUE(granted);
    return granted ? granted->sessionId : std::string();
}

// The close is reported to the engine by hand, and the sync after it lets the engine deal with it
// before the test looks at lists or frames. The FakeConnection itself stays readable, so a test
// can still check that nothing more was sent to it.
void disconnect(EngineHarness& h, FakeConnection& connection) {
    h.engine->connectionClosed(connection.id());
    h.sync();
}

// Runs a callback-form operation; false when its `done` was not called in time (never, in practice).
template <class Op>
bool finishes(Op op) {
    // Shared, because `done` may still run after the wait below has timed out and this function
    // has returned; a promise on the stack would be gone by then. It also keeps the callback
    // copyable, which a captured std::promise would not be.
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    // Takes whatever arguments the operation reports and drops them, so callers learn that it
    // ended but not with which result. A second call of `done` would throw from set_value.
    op([promise](auto&&...) { promise->set_value(); });
    return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Reads the phase inside the core. A connection the core does not hold gives a default-made Phase
// rather than a failure, so callers check the kind and the device id before relying on it.
ShowEngine::Phase waitingPhase(EngineHarness& h, const FakeConnection& c) {
    ShowEngine::Phase phase;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        auto it = core.connections.find(c.id());
        if (it != core.connections.end()) phase = it->second.phase;
    });
    return phase;
}

// ---- Role assignment
// -----------------------------------------------------------------------------------------------

TEST(ShowEngineDevices, AssigningATalkingDeviceEndsItsTalkThenSendsItsNewRoleAndPresence) {
    EngineHarness h(deviceSetup());
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b");
    const std::string session = talk(h, *a);
    a->clear();
    b->clear();

    // An empty Refusal means the operation was accepted; a text would be the reason for the panel.
    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->assignDevice("d-a", "c", d); }));
    // Compared as an ordered list: the end of the talk must come before the new configuration, and
    // presence last. A changed order fails here even if all three messages are sent.
    EXPECT_EQ(a->types(), (Ids{"SPEAKER_ACTIVE", "CONFIG_SYNC", "USER_STATE"}));
    EXPECT_EQ(a->last<SpeakerActivePayload>(), (SpeakerActivePayload{session, "a", {"b"}, false}));
    const auto config = a->last<ClientConfig>();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->reason, ConfigSyncReason::roleChange);
    EXPECT_EQ(config->deviceId, "d-a");
    EXPECT_EQ(config->role.id, "c");
    // The talk-a-b button went with role a; the one button left belongs to role c.
    ASSERT_EQ(config->buttons.size(), 1u);
    EXPECT_EQ(config->buttons[0].roleId, "c");
    // No CONFIG_SYNC for b, as its own role did not change. It hears that the talk to it ended and
    // who is present now.
    EXPECT_EQ(b->types(), (Ids{"SPEAKER_ACTIVE", "USER_STATE"}));
    const auto presence = b->last<UserStatePayload>()->presence;
    // d-a was the only holder of role a, so moving it empties a and fills c in the same message.
    EXPECT_FALSE(presence.at("a"));
    EXPECT_TRUE(presence.at("c"));

    EXPECT_EQ(deviceList(h).at(0), (ShowEngine::DeviceListEntry{"d-a", "Desk A", "c", true}));
    EXPECT_EQ(h.store->knownDevices().at(0), (ShowStore::KnownDevice{"d-a", "Desk A", "c"}));
    EXPECT_EQ(h.logs().back().type, "DEVICE_ROLE_ASSIGNED");
    // The log carries the device name and the name of the role, not the ids d-a and c.
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":"Desk A","role":"Charlie"})");
    EXPECT_EQ(h.store->recentPttSessions(1).at(0).endReason, std::optional<std::string>("reassigned"));
    // Ending the talk must also reach the media engine, which has no capture left for this
    // session.
    EXPECT_FALSE(h.media->snapshotCapture(session));
}

TEST(ShowEngineDevices, AssigningADisconnectedDeviceChangesItsRecordAndRowOnly) {
    EngineHarness h(deviceSetup());
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b");
    disconnect(h, *a);
    a->clear();
    b->clear();

    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->assignDevice("d-a", "c", d); }));
    // A closed connection would still record frames here, so an empty list shows that the engine
    // sent it nothing.
    EXPECT_TRUE(a->frames().empty());
    EXPECT_EQ(b->types(), Ids{"USER_STATE"});
    // Holding a role in the records is not presence: d-a now belongs to c but is not connected, so
    // c stays absent.
    EXPECT_FALSE(b->last<UserStatePayload>()->presence.at("c"));
    EXPECT_EQ(deviceList(h).at(0), (ShowEngine::DeviceListEntry{"d-a", "Desk A", "c", false}));
    EXPECT_EQ(h.store->knownDevices().at(0).roleId, "c");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":"Desk A","role":"Charlie"})");
}

TEST(ShowEngineDevices, AssigningToAnUnknownRoleOrAnUnknownDeviceDoesNothing) {
    // Either half of the pair can be the unknown one, and an empty role id counts as unknown too.
    // Each pair gets its own harness, so one case cannot leave traces for the next.
    for (const auto& [device, role] :
         std::vector<std::pair<std::string, std::string>>{{"d-a", "ghost"}, {"nobody", "c"}, {"d-a", ""}}) {
        EngineHarness h(deviceSetup());
        auto a = h.join("d-a", "a");
        auto b = h.join("d-b", "b");
        talk(h, *a);
        a->clear();
        b->clear();
        const auto logged = h.logs().size();
        const auto listed = deviceList(h);
        const auto rows = h.store->knownDevices();

        // Unknown ids are passed over in silence: no refusal text comes back, unlike for the
        // station's own device.
        EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->assignDevice(device, role, d); }));
        EXPECT_TRUE(a->frames().empty()) << device << " " << role;
        EXPECT_TRUE(b->frames().empty()) << device << " " << role;
        EXPECT_EQ(h.logs().size(), logged);
        EXPECT_EQ(deviceList(h), listed);
        EXPECT_EQ(h.store->knownDevices(), rows);
        // The running talk is the most sensitive sign: an assignment that ended the talk before
        // checking its arguments would leave no session here.
        EXPECT_EQ(h.get<std::vector<ActiveSession>>([&](auto d) { h.engine->activeSessions(d); }).size(), 1u);
    }
}

// ---- Unpairing
// -----------------------------------------------------------------------------------------------------

TEST(ShowEngineDevices, UnpairingAConnectedDeviceClosesItForgetsItEverywhereAndKeepsTheEchoReference) {
    EngineHarness h(deviceSetup());
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b");
    h.run([&](auto d) { h.engine->setEchoReferenceDevice("d-a", d); });
    const std::string session = talk(h, *a);
    // What the device earned towards roles, next to the same for another device.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // A minute ahead, so that an entry missing later was removed by the unpairing and did not
        // simply expire.
        const auto later = core.monoNow() + std::chrono::minutes(1);
        core.handoverAsks["ask-a"] = ShowEngine::HandoverAsk{"ask-a", Uuid::random(), "d-a", "b", later};
        core.handoverAsks["ask-x"] = ShowEngine::HandoverAsk{"ask-x", Uuid::random(), "d-x", "b", later};
        core.handoverGrants["b"] = ShowEngine::HandoverGrant{"d-a", later};
        core.handoverGrants["c"] = ShowEngine::HandoverGrant{"d-x", later};
        // The keys join a device id and a role. d-ab starts with the same letters as d-a, so
        // clearing by the bare id as a prefix would wrongly take its right as well; d-x is the
        // plain unrelated device.
        core.takeoverEligible = {
            engine_detail::takeoverKey("d-a", "b"), engine_detail::takeoverKey("d-a", "c"),
            engine_detail::takeoverKey("d-x", "b"), engine_detail::takeoverKey("d-ab", "c")};
    });
    a->clear();
    b->clear();

    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->unpairDevice("d-a", d); }));
    EXPECT_EQ(a->closeCodes(), std::vector{CloseCode::pairingRejected});
    // The device hears that its talk ended but gets no USER_STATE: by the time presence goes out
    // it is no longer among the receivers.
    EXPECT_EQ(a->types(), Ids{"SPEAKER_ACTIVE"});
    EXPECT_EQ(b->types(), (Ids{"SPEAKER_ACTIVE", "USER_STATE"}));
    EXPECT_FALSE(b->last<UserStatePayload>()->presence.at("a"));
    // Unpairing ends a talk as "forced", while a role change ends it as "reassigned".
    EXPECT_EQ(h.store->recentPttSessions(1).at(0).endReason, std::optional<std::string>("forced"));

    const auto listed = deviceList(h);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].deviceId, "d-b");
    const auto rows = h.store->knownDevices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "d-b");
    EXPECT_EQ(h.logs().back().type, "DEVICE_UNPAIRED");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":"Desk A"})");
    // The media engine keeps its own registration per device, which has to go too, or the device
    // could still send and receive sound.
    EXPECT_EQ(MediaEngineTestAccess::registeredDevices(*h.media), Ids{"d-b"});

    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_FALSE(core.connections.contains(a->id()));
        Ids asks;
        for (const auto& [id, ask] : core.handoverAsks)
            asks.push_back(id);
        // Only what belongs to d-a goes: ask-x concerns the same role b but comes from d-x. The
        // grants and take-over rights below follow the same rule.
        EXPECT_EQ(asks, Ids{"ask-x"});
        EXPECT_EQ(core.handoverGrants.size(), 1u);
        EXPECT_TRUE(core.handoverGrants.contains("c"));
        EXPECT_EQ(core.takeoverEligible, (std::set<std::string>{engine_detail::takeoverKey("d-x", "b"),
                                                                engine_detail::takeoverKey("d-ab", "c")}));
        // The echo reference is a chosen id and not a right of the device, so it stays set while
        // no device is paired under it.
        EXPECT_EQ(core.echoReferenceDeviceId, std::optional<std::string>("d-a"));
    });

    // Back again, it is a stranger that needs the code, and cannot lean on an old take-over right.
    auto again = h.join("d-a", "a", "Desk A", "192.168.1.50", "000000");
    EXPECT_EQ(again->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_EQ(again->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid);
}

TEST(ShowEngineDevices, UnpairingAnUnknownIdStillForgetsItsRowAndTellsPresence) {
    EngineHarness h(deviceSetup());
    auto b = h.join("d-b", "b");
    // Written straight to the store, so the engine's own device list never held this id.
    h.store->upsertDevice("ghost", "Old phone", "a"); // known to the store only
    b->clear();

    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->unpairDevice("ghost", d); }));
    const auto rows = h.store->knownDevices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "d-b");
    // Presence goes out even though no role gained or lost a device.
    EXPECT_EQ(b->types(), Ids{"USER_STATE"});
    EXPECT_EQ(h.logs().back().type, "DEVICE_UNPAIRED");
    // The id stands in for the name here. The store row did say "Old phone", so the logged name
    // does not come from that row.
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":"ghost"})");
    EXPECT_EQ(deviceList(h).size(), 1u);
}

TEST(ShowEngineDevices, UnpairingClosesTheConnectionsWaitingInTheLobbyUnderItsIdOnly) {
    EngineHarness h(deviceSetup());
    auto holder = h.join("d-a", "a", "Desk A");
    auto waiting = h.join("d-x", "a", "Other"); // role a is held: both wait in the lobby
    auto other = h.join("d-y", "a", "Third");
    // Fatal checks on purpose: if the device were not in the lobby under its own id, the rest of
    // the test would pass or fail for the wrong reason.
    ASSERT_EQ(waitingPhase(h, *waiting).kind, ShowEngine::Phase::Kind::lobby);
    ASSERT_EQ(waitingPhase(h, *waiting).deviceId, "d-x");
    ASSERT_EQ(waitingPhase(h, *other).kind, ShowEngine::Phase::Kind::lobby);

    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->unpairDevice("d-x", d); }));
    EXPECT_EQ(waiting->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_TRUE(other->closeCodes().empty());
    EXPECT_TRUE(holder->closeCodes().empty());
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Being told to close is not enough: the core must drop the connection at once, so that
        // messages still arriving from it find no sender.
        EXPECT_FALSE(core.connections.contains(waiting->id()));
        EXPECT_TRUE(core.connections.contains(other->id()));
    });
    // Closed, it cannot ask for the role any more.
    waiting->clear();
    holder->clear();
    // Sent over the closed connection, as a late message would be. It must give no answer to the
    // sender, no question to the holder and no entry in handoverAsks.
    h.send(*waiting, ClientMessage{HandoverRequestPayload{"a", "Other"}});
    EXPECT_TRUE(waiting->frames().empty());
    EXPECT_TRUE(holder->payloads<HandoverAskedPayload>().empty());
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { EXPECT_TRUE(core.handoverAsks.empty()); });
}

// ---- The station's own device
// ------------------------------------------------------------------------------------

// The operator talks through it: unpaired it would be closed until the station restarts, moved it would
// speak as another role. Both are refused with a text for the panel, whether it is connected or not.
TEST(ShowEngineDevices, TheStationsOwnDeviceIsNeitherUnpairedNorMoved) {
    // Both texts are compared word for word with what the engine returns, so a new wording there
    // has to be repeated here.
    constexpr const char* kNotUnpaired = "לא ניתן לבטל את הצימוד של עמדת התחנה";
    constexpr const char* kRoleFixed = "לא ניתן לשנות את התפקיד של עמדת התחנה";
    const std::string station(ShowEngine::stationDeviceId);
    struct Case {
        const char* name;
        bool connected;
        std::function<Refusal(EngineHarness&)> act;
        const char* refusal;
    };
    auto unpair = [&](EngineHarness& h) {
        return h.get<Refusal>([&](auto d) { h.engine->unpairDevice(station, d); });
    };
    auto assignTo = [&](std::string role) {
        // The role is copied because the parameter is gone once assignTo returns. The station id
        // can be a reference, as it is declared before the cases and outlives them.
        return [&station, role](EngineHarness& h) {
            return h.get<Refusal>([&](auto d) { h.engine->assignDevice(station, role, d); });
        };
    };
    // The last case assigns production, which the station already holds. It is refused all the
    // same, so the check may not be skipped when the role would stay as it is.
    const std::vector<Case> cases{
        {"UnpairConnected", true, unpair, kNotUnpaired},
        {"UnpairDisconnected", false, unpair, kNotUnpaired},
        {"MoveConnected", true, assignTo("a"), kRoleFixed},
        {"MoveDisconnected", false, assignTo("b"), kRoleFixed},
        {"AssignItsOwnRole", true, assignTo("production"), kRoleFixed},
    };
    for (const auto& c : cases) {
        EngineHarness h(deviceSetup());
        auto own = h.join(station, "production", "Station", "127.0.0.1");
        auto b = h.join("d-b", "b");
        if (!c.connected) disconnect(h, *own);
        own->clear();
        b->clear();
        // Snapshots from just before the act; a refusal has to leave the list, the rows and the
        // log exactly as they were.
        const auto listed = deviceList(h);
        const auto rows = h.store->knownDevices();
        const auto logged = h.logs().size();

        EXPECT_EQ(c.act(h), std::optional<std::string>(c.refusal)) << c.name;
        EXPECT_TRUE(own->closeCodes().empty()) << c.name;
        EXPECT_TRUE(own->frames().empty()) << c.name;
        EXPECT_TRUE(b->frames().empty()) << c.name;
        EXPECT_EQ(deviceList(h), listed) << c.name;
        EXPECT_EQ(h.store->knownDevices(), rows) << c.name;
        EXPECT_EQ(h.logs().size(), logged) << c.name;
        // The registration survives the refusal in the disconnected cases too, since a mere
        // disconnect does not remove it.
        EXPECT_EQ(MediaEngineTestAccess::registeredDevices(*h.media), (Ids{"d-b", station})) << c.name;
    }
}

// ---- A media engine that cannot take the change
// ---------------------------------------------------------------

// The media engine keeps its previous state and throws; the change still reaches the devices, the panel
// and the log, and the operation ends.
TEST(ShowEngineDevices, AssigningWhileTheMediaEngineFailsStillSendsEverythingAndLogs) {
    EngineHarness h(deviceSetup());
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b");
    talk(h, *a);
    a->clear();
    b->clear();
    // Far more failures than one assignment uses up, so every plan build in it throws. The count
    // is set back to 0 afterwards, as unused failures would otherwise stay armed.
    MediaEngineTestAccess::failPlanBuilds(*h.media, 100);

    // Waits with a limit, so an exception that swallowed `done` shows as a failed assertion and
    // not as a test that hangs.
    ASSERT_TRUE(finishes([&](auto d) { h.engine->assignDevice("d-a", "c", d); }));
    MediaEngineTestAccess::failPlanBuilds(*h.media, 0);
    // The same messages in the same order as when the media engine works.
    EXPECT_EQ(a->types(), (Ids{"SPEAKER_ACTIVE", "CONFIG_SYNC", "USER_STATE"}));
    EXPECT_EQ(a->last<ClientConfig>()->role.id, "c");
    EXPECT_EQ(b->types(), (Ids{"SPEAKER_ACTIVE", "USER_STATE"}));
    EXPECT_EQ(h.logs().back().type, "DEVICE_ROLE_ASSIGNED");
    EXPECT_EQ(h.store->knownDevices().at(0).roleId, "c");
    EXPECT_EQ(h.store->recentPttSessions(1).at(0).endReason, std::optional<std::string>("reassigned"));
}

struct FailingUnpair {
    const char* name;
    int failedBuilds; // plan builds that throw from the unpairing on
    bool talking;
    // True where every attempt to revoke throws, so that the media engine still lists d-a
    // afterwards.
    bool tokenKept;
};

// Found by gtest through the namespace of the type, so it must stay beside it. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const FailingUnpair& c, std::ostream* os) {
    *os << c.name;
}

class FailingUnpairTest : public ::testing::TestWithParam<FailingUnpair> {};

TEST_P(FailingUnpairTest, TheDeviceIsStillForgottenAndTheRevokeIsTriedOnceMore) {
    const auto& c = GetParam();
    EngineHarness h(deviceSetup());
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b");
    if (c.talking) talk(h, *a);
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        const auto later = core.monoNow() + std::chrono::minutes(1);
        // A right held by d-a, to show that the core forgets it even while the media engine is
        // throwing.
        core.handoverGrants["b"] = ShowEngine::HandoverGrant{"d-a", later};
    });
    a->clear();
    b->clear();
    MediaEngineTestAccess::failPlanBuilds(*h.media, c.failedBuilds);

    ASSERT_TRUE(finishes([&](auto d) { h.engine->unpairDevice("d-a", d); }));
    MediaEngineTestAccess::failPlanBuilds(*h.media, 0);
    EXPECT_EQ(a->closeCodes(), std::vector{CloseCode::pairingRejected});
    // Without a talk there is no end to announce, so b gets presence alone.
    EXPECT_EQ(b->types(), c.talking ? (Ids{"SPEAKER_ACTIVE", "USER_STATE"}) : Ids{"USER_STATE"});
    EXPECT_FALSE(b->last<UserStatePayload>()->presence.at("a"));
    EXPECT_EQ(h.logs().back().type, "DEVICE_UNPAIRED");
    EXPECT_EQ(h.store->knownDevices().size(), 1u);
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { EXPECT_TRUE(core.handoverGrants.empty()); });
    // The one result that depends on the failures. The connection, the row and the grants are gone
    // in every case, but the token goes only if one of the two revokes got through.
    EXPECT_EQ(MediaEngineTestAccess::registeredDevices(*h.media),
              c.tokenKept ? (Ids{"d-a", "d-b"}) : Ids{"d-b"});
}

// Without a talk the builds run as revoke, routing push, second revoke. Two failures use up the
// first two, so the second revoke works; three take that one as well and the token stays. With a
// talk one more push comes first, so two failures hit that push and the first revoke, and the
// retry succeeds.
INSTANTIATE_TEST_SUITE_P(ShowEngineDevices, FailingUnpairTest,
                         ::testing::Values(
                             // The revoke, then the routing push after it.
                             FailingUnpair{"RevokeFailsOnce", 1, false, false},
                             FailingUnpair{"RevokeAndRoutingFail", 2, false, false},
                             FailingUnpair{"EveryRevokeFails", 3, false, true},
                             // The routing push that ends the talk comes first.
                             FailingUnpair{"TalkingRoutingAndRevokeFail", 2, true, false},
                             FailingUnpair{"TalkingEverythingFails", 100, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Privacy: a device taken out of a role hears the talk no more
// -------------------------------------------------------------

struct PrivacyCase {
    const char* name;
    std::function<void(EngineHarness&)> remove; // takes d-b out of role b
    // An unpaired device must also lose its own voice, which a merely reassigned one keeps; this
    // switches on the last part of the test.
    bool unpaired;
};

void PrintTo(const PrivacyCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivacyTest : public ::testing::TestWithParam<PrivacyCase> {};

// Counts only voice datagrams with at least one non-zero sample. A stream that goes on with pure
// silence is therefore not heard, and other kinds of media are ignored.
bool heardVoice(const std::vector<MediaDatagram>& got) {
    return std::any_of(got.begin(), got.end(), [](const MediaDatagram& d) {
        return d.kind == MediaKind::voice &&
               std::any_of(d.samples.begin(), d.samples.end(), [](std::int16_t s) { return s != 0; });
    });
}

// Waits (bounded) until the receive thread has taken every datagram sent since `sentBefore` (the count is
// per process).
void waitAllReceived(MediaEngine& media, std::uint64_t sentBefore) {
    // Take `sentBefore` before the first datagram of the test, as the handled count belongs to
    // this engine alone. If 10 were sent earlier and the total is now 13, the engine has to reach
    // 3.
    const std::uint64_t sent = MediaTestDevice::totalSent() - sentBefore;
    eventually([&] { return MediaEngineTestAccess::datagramsHandled(media) >= sent; });
    // Shows both counts when the wait ran out, and fails too if more was handled than sent. The
    // fatal assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(MediaEngineTestAccess::datagramsHandled(media), sent);
}

TEST_P(PrivacyTest, FromTheNextTickTheDeviceReceivesNoVoice) {
    const auto& c = GetParam();
    EngineHarness h(deviceSetup());
    // The count is per process; we wait for our own datagrams only.
    const std::uint64_t sentBefore = MediaTestDevice::totalSent();
    // With no mix thread, sound is mixed only when the test calls runTick, so "the next tick" is
    // an exact moment and not a matter of timing.
    MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
    auto waitReceived = [&] { waitAllReceived(*h.media, sentBefore); };
    auto tick = [&](int count) {
        for (int i = 0; i < count; ++i)
            MediaEngineTestAccess::runTick(*h.media);
    };

    auto a = h.join("d-a", "a");
    auto b = h.join("d-b", "b");
    MediaTestDevice talker(a->payloads<MediaGrantPayload>().at(0));
    MediaTestDevice listener(b->payloads<MediaGrantPayload>().at(0));
    talker.sendSilence(0);
    listener.sendSilence(0);
    waitReceived();
    talk(h, *a);
    tick(1);
    std::uint32_t seq = 1;
    // Sends all frames, waits until the engine has them, then runs one tick per frame. Ticking
    // before the wait could mix without the voice and let the check for silence pass by accident.
    auto speak = [&](int frames) {
        for (int i = 0; i < frames; ++i)
            talker.sendLevel(seq++, 1200);
        waitReceived();
        tick(frames);
    };
    // First proves that the listener does hear the talk; otherwise silence after the removal would
    // mean nothing. The drain also empties its queue, so the later check sees only newer
    // datagrams.
    speak(4);
    ASSERT_TRUE(heardVoice(listener.drain())) << "the listener did not hear the talk to begin with";

    // No tick runs between the removal and the next speech, so the first of the six ticks below is
    // already the one that must leave the listener out.
    c.remove(h);
    speak(6);
    EXPECT_FALSE(heardVoice(listener.drain()));

    if (c.unpaired) {
        // Its own voice is refused: its token is gone.
        const auto before = h.media->snapshotStats();
        listener.sendLevel(1, 800);
        waitReceived();
        const auto after = h.media->snapshotStats();
        EXPECT_EQ(after.unknownToken, before.unknownToken + 1);
        EXPECT_EQ(after.accepted, before.accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(ShowEngineDevices, PrivacyTest,
                         ::testing::Values(PrivacyCase{"Reassigned",
                                                       [](EngineHarness& h) {
                                                           EXPECT_FALSE(h.get<Refusal>([&](auto d) {
                                                               h.engine->assignDevice("d-b", "c", d);
                                                           }));
                                                       },
                                                       false},
                                           PrivacyCase{"Unpaired",
                                                       [](EngineHarness& h) {
                                                           EXPECT_FALSE(h.get<Refusal>([&](auto d) {
                                                               h.engine->unpairDevice("d-b", d);
                                                           }));
                                                       },
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Echo calibration
// ----------------------------------------------------------------------------------------------

using Start = ShowEngine::EchoCalibrationStart;

// In the returned Start the first value is the number of devices being calibrated and the second
// is true when the length was refused.
Start consoleRun(EngineHarness& h, const std::string& bus, std::int64_t seconds) {
    return h.get<Start>([&](auto d) { h.engine->startConsoleEchoCalibration(bus, seconds, d); });
}

Start stationRun(EngineHarness& h, std::int64_t seconds) {
    return h.get<Start>([&](auto d) { h.engine->startStationEchoCalibration(seconds, d); });
}

// Asks through the console call, but it is true during a station run as well, so the tests use it
// for both.
bool calibrating(EngineHarness& h) {
    return h.get<bool>([&](auto d) { h.engine->consoleEchoCalibrationActive(d); });
}

TEST(ShowEngineDevices, ConsoleRunCalibratesTheConnectedDevicesForItsLength) {
    EngineHarness h(deviceSetup());
    MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
    auto a = h.join("d-a", "a");
    auto b = h.join("d-b", "b");
    auto c = h.join("d-c", "c");
    auto gone = h.join("d-p", "production");
    disconnect(h, *gone);
    // Role c is already held by d-c, so this one waits in the lobby, where it is neither counted
    // nor told.
    auto lobby = h.join("d-c2", "c");
    auto manager = h.greeted();
    makeManager(h, *manager);
    for (auto* conn : {a.get(), b.get(), c.get(), lobby.get(), manager.get()})
        conn->clear();

    // Three are a, b and c. The disconnected production device and the lobby do not count, and the
    // manager is told of the run without being calibrated.
    EXPECT_EQ(consoleRun(h, "bus-1", 5), (Start{3, false}));
    for (auto* conn : {a.get(), b.get(), c.get(), manager.get()})
        EXPECT_EQ(conn->payloads<CalibrateMicPayload>(), std::vector{CalibrateMicPayload{5000}});
    EXPECT_TRUE(lobby->frames().empty());
    EXPECT_TRUE(calibrating(h));
    // 5 s of 10 ms ticks.
    for (int i = 0; i < 499; ++i)
        MediaEngineTestAccess::runTick(*h.media);
    // 499 ticks are 4.99 s, so the run is still on; the 500th tick completes the 5 s and ends it.
    EXPECT_TRUE(calibrating(h));
    MediaEngineTestAccess::runTick(*h.media);
    EXPECT_FALSE(calibrating(h));
}

TEST(ShowEngineDevices, CalibrationWithoutDevicesStartsNothing) {
    EngineHarness h(deviceSetup());
    auto gone = h.join("d-a", "a");
    disconnect(h, *gone);
    auto manager = h.greeted();
    makeManager(h, *manager);
    manager->clear();
    // Nothing to calibrate is not a refusal: the length is valid, so the count is 0 and the flag
    // stays false. The manager is not told of a run that did not start.
    EXPECT_EQ(consoleRun(h, "bus-1", 5), (Start{0, false}));
    EXPECT_EQ(stationRun(h, 5), (Start{0, false}));
    EXPECT_TRUE(manager->frames().empty());
    EXPECT_FALSE(calibrating(h));
}

TEST(ShowEngineDevices, StationRunLeavesTheEchoReferenceOut) {
    EngineHarness h(deviceSetup());
    auto station = h.join("d-station", "production");
    h.run([&](auto d) { h.engine->setEchoReferenceDevice("d-station", d); });
    station->clear();
    // The reference is the only connected device, and leaving it out leaves none, so no run starts
    // and it gets no message either.
    EXPECT_EQ(stationRun(h, 3), (Start{0, false}));
    EXPECT_TRUE(station->frames().empty());
    EXPECT_FALSE(calibrating(h));

    auto a = h.join("d-a", "a");
    auto b = h.join("d-b", "b");
    a->clear();
    // Counts a and b. The length goes out in milliseconds, 3 s as 3000.
    EXPECT_EQ(stationRun(h, 3), (Start{2, false}));
    EXPECT_EQ(a->payloads<CalibrateMicPayload>(), std::vector{CalibrateMicPayload{3000}});
    // Told like everyone, though not calibrated.
    EXPECT_EQ(station->payloads<CalibrateMicPayload>(), std::vector{CalibrateMicPayload{3000}});
    EXPECT_TRUE(calibrating(h));
    // A console run counts the reference device like any other.
    EXPECT_EQ(consoleRun(h, "bus-1", 3), (Start{3, false}));
}

TEST(ShowEngineDevices, CalibrationLengthsOutsideOneToSixtySecondsAreRefused) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t seconds;
        bool accepted;
    };
    // The large values catch careless arithmetic. 2^32 + 5 cut to 32 bits is 5, which would look
    // valid, and the largest value times 1000 overflows, so the range must be checked on the full
    // 64-bit number before any conversion. 1 and 60 are the accepted ends.
    for (const auto& c :
         {Case{0, false}, Case{-1, false}, Case{61, false}, Case{kMax, false}, Case{kMin, false},
          Case{(std::int64_t{1} << 32) + 5, false}, Case{1, true}, Case{60, true}}) {
        for (const bool station : {false, true}) {
            // A new engine for each length and kind of run, so that an accepted run cannot make
            // `calibrating` true for a later refused one.
            EngineHarness h(deviceSetup());
            auto a = h.join("d-a", "a");
            a->clear();
            const Start started = station ? stationRun(h, c.seconds) : consoleRun(h, "bus-1", c.seconds);
            const auto label = std::to_string(c.seconds) + (station ? " station" : " console");
            EXPECT_EQ(started, (Start{c.accepted ? 1 : 0, !c.accepted})) << label;
            EXPECT_EQ(calibrating(h), c.accepted) << label;
            if (c.accepted)
                EXPECT_EQ(a->payloads<CalibrateMicPayload>(),
                          std::vector{CalibrateMicPayload{c.seconds * 1000}})
                    << label;
            else
                EXPECT_TRUE(a->frames().empty()) << label;
        }
    }
}

TEST(ShowEngineDevices, ResultsComeByDeviceNameInByteOrderWithoutUnpairedDevices) {
    EngineHarness h(deviceSetup());
    const std::uint64_t sentBefore = MediaTestDevice::totalSent();
    MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
    auto waitReceived = [&] { waitAllReceived(*h.media, sentBefore); };

    // Ids in another order than the names, so that the sort by name shows.
    struct Member {
        std::string id, role, name;
    };
    // In byte order capitals come before small letters: A is 65, B is 66 and a is 97, giving
    // Alpha, Bravo, alpha. Sorting by id would give alpha, Bravo, Alpha, and ignoring case would
    // put the two alphas side by side.
    const std::vector<Member> crew{{"d-1", "a", "alpha"}, {"d-2", "b", "Bravo"}, {"d-3", "c", "Alpha"}};
    std::vector<std::shared_ptr<FakeConnection>> connections;
    std::vector<std::unique_ptr<MediaTestDevice>> mics;
    for (const auto& [id, role, name] : crew) {
        connections.push_back(h.join(id, role, name));
        mics.push_back(
            std::make_unique<MediaTestDevice>(connections.back()->payloads<MediaGrantPayload>().at(0)));
    }
    auto station = h.join("d-station", "production", "Station");
    MediaTestDevice speakers(station->payloads<MediaGrantPayload>().at(0));
    speakers.sendSilence(0);
    for (auto& mic : mics)
        mic->sendSilence(0);
    waitReceived();
    h.run([&](auto d) { h.engine->setEchoReferenceDevice("d-station", d); });

    // The three crew microphones; the station is the reference and is left out of the count.
    ASSERT_EQ(stationRun(h, 1), (Start{3, false}));
    // Results appear only when the run is over, so there are none right after the start.
    EXPECT_TRUE(h.get<std::vector<ShowEngine::EchoCalibrationResult>>([&](auto d) {
                     h.engine->consoleEchoCalibrationResults(d);
                 }).empty());
    std::uint32_t seq = 1;
    // 100 ticks of 10 ms fill the run of 1 s exactly. The level climbs from 100 to 199, so the
    // microphones do not deliver one constant signal.
    for (int t = 0; t < 100; ++t) {
        for (auto& mic : mics)
            mic->sendLevel(seq, static_cast<std::int16_t>(100 + t));
        ++seq;
        // Each tick must find the frame of every microphone, so all datagrams are waited for
        // before it runs.
        waitReceived();
        MediaEngineTestAccess::runTick(*h.media);
    }
    ASSERT_FALSE(calibrating(h));
    // The station's speakers played the noise: the media engine has the reference device.
    EXPECT_TRUE(heardVoice(speakers.drain()));

    auto names = [&] {
        Ids out;
        for (const auto& r : h.get<std::vector<ShowEngine::EchoCalibrationResult>>(
                 [&](auto d) { h.engine->consoleEchoCalibrationResults(d); }))
            out.push_back(r.deviceName);
        return out;
    };
    EXPECT_EQ(names(), (Ids{"Alpha", "Bravo", "alpha"}));
    // Unpaired after the run has ended, so Bravo has to vanish from results that already exist,
    // while the others keep their order.
    EXPECT_FALSE(h.get<Refusal>([&](auto d) { h.engine->unpairDevice("d-2", d); }));
    EXPECT_EQ(names(), (Ids{"Alpha", "alpha"}));
}

} // namespace
} // namespace ov::test
