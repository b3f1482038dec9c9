// Messages of a joined device: heartbeats and state reports, layouts and the configuration epoch, quick
// messages and acknowledgements, silence mode, and what a joined device may no longer send.

#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {
namespace {

// Three crew roles; quick buttons of role a: to b (priority 0), to everyone (priority 2), to group bc.
ShowConfig alertShow() {
    // Only the id, roles, groups and buttons of the demo show are replaced. Everything else it
    // carries stays, so the tests can use it beside these four roles.
    ShowConfig show = ShowDefaults::demoShow();
    show.id = "alerts";
    show.roles = {Role{"a", "A", "#111111", {}, {}}, Role{"b", "B", "#222222", {}, {}},
                  Role{"c", "C", "#333333", {}, {}}, Role{"d", "D", "#444444", {}, {}}};
    // The group also holds a, the role that sends to it. A quick message from a to bc is still
    // targeted at b and c only, because the sender's role is left out of the targets.
    show.groups = {Group{"bc", "BC", {"a", "b", "c"}}};
    // The last two buttons are refused when a sends them as quick messages: talk-b is a direct
    // talk button, and q-from-b belongs to role b.
    show.buttons = {
        PttButton{"q-b", "a", "Ready?", PttButtonKind::quick, "b", 0, 0},
        PttButton{"q-all", "a", "Go!", PttButtonKind::quick, "__all__", 2, 1},
        PttButton{"q-bc", "a", "Places", PttButtonKind::quick, "bc", 1, 2},
        PttButton{"talk-b", "a", "Talk", PttButtonKind::direct, "b", 0, 3},
        PttButton{"q-from-b", "b", "Other", PttButtonKind::quick, "a", 0, 0},
    };
    // Must run after the roles are replaced, because it adds the production role to the list it
    // finds. Applied earlier, production would be overwritten and q-all would reach only b, c and
    // d.
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

EngineHarness::Setup alertSetup() {
    EngineHarness::Setup setup;
    setup.show = alertShow();
    return setup;
}

// State reports are merged into the device's record, and heartbeats are answered from that record.
// The test goes from an empty record to a full report and then a partial one, and clears the
// join's frames first so that only the answers count.
TEST(ShowEngineJoined, HeartbeatAnswersWithTheLastReportedRoundTrip) {
    EngineHarness h;
    auto conn = h.join("d1", "foh");
    conn->clear();
    h.send(*conn, ClientMessage{HeartbeatPayload{1, 1}});
    // No report has arrived yet, so the answer is a default payload with no round trip in it.
    EXPECT_EQ(conn->last<NetworkStatePayload>(), NetworkStatePayload{});

    DeviceStatePayload full;
    full.rttMs = 42.5;
    full.audioQuality = AudioQuality::fair;
    full.concealedPct = 3.25;
    h.send(*conn, ClientMessage{full});
    h.send(*conn, ClientMessage{HeartbeatPayload{2, 2}});
    // Of the three reported values only the round trip comes back to the device; the second field
    // of the answer stays empty. The audio quality and the concealed share are visible in the
    // device status below.
    EXPECT_EQ(conn->last<NetworkStatePayload>(), (NetworkStatePayload{42.5, std::nullopt}));

    // A report of one field leaves the others.
    DeviceStatePayload mic;
    mic.micStatus = MicrophoneStatus::blocked;
    h.send(*conn, ClientMessage{mic});
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].micStatus, MicrophoneStatus::blocked);
    EXPECT_EQ(statuses[0].rttMs, 42.5);
    EXPECT_EQ(statuses[0].audioQuality, AudioQuality::fair);
    EXPECT_EQ(statuses[0].concealedPct, 3.25);
    EXPECT_TRUE(statuses[0].connected);
    // A connected device has no last-seen time; the field is filled when it goes away.
    EXPECT_FALSE(statuses[0].lastSeen);

    // Heartbeats keep the device's age fresh on the engine clock.
    h.advance(std::chrono::seconds(30));
    h.send(*conn, ClientMessage{HeartbeatPayload{3, 3}});
    // The engine's clock now runs 30 seconds ahead of EngineClock. The heartbeat was stamped with
    // that lead, so it must lie at least 29 seconds ahead of the present; the missing second
    // allows for the real time that passes between the heartbeat and this check.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        EXPECT_GE(core.devices.at("d1").lastHeartbeat, EngineClock::now() + std::chrono::seconds(29));
    });
}

// A layout belongs to the role of the device that saves it. Each save replaces that role's layout
// in the running show, writes the show to the store, raises the configuration epoch by one and
// answers the saving device alone.
TEST(ShowEngineJoined, LayoutSavesRaiseAndStoreTheEpoch) {
    EngineHarness h;
    auto conn = h.join("d1", "foh");
    auto other = h.join("d2", "monitors");
    other->clear();
    conn->clear();

    SaveLayoutPayload first;
    first.layout["t1"] = TileLayout{0, 0, 2, 1, std::nullopt, std::nullopt};
    SaveLayoutPayload second;
    second.layout["t2"] = TileLayout{1, 1, 1, 1, 1.5, 2};
    h.send(*conn, ClientMessage{first});
    h.send(*conn, ClientMessage{second});

    const auto saved = conn->payloads<LayoutSavedPayload>();
    // The epoch starts at 1, so the first save answers 2 and the second 3.
    EXPECT_EQ(saved, (std::vector<LayoutSavedPayload>{{2}, {3}}));
    EXPECT_TRUE(other->frames().empty());
    const auto show = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
    // The second save replaces the first instead of being merged into it: tile t1 is gone and only
    // t2 is left.
    EXPECT_EQ(show.layouts->at("foh"), second.layout);
    EXPECT_EQ(h.store->loadShow(show.id)->layouts->at("foh"), second.layout);
    // The epoch is kept in the store too, and matches the number sent with the last answer.
    EXPECT_EQ(readConfigEpoch(*h.store), 3);
    EXPECT_EQ(h.logTypes().back(), "DEVICE_CONNECTED"); // layouts are not logged
}

// The button's priority decides the kind of message. Priority 0 arrives as a quick message,
// priority 2 as an urgent alert; the group button with priority 1, used in later tests, arrives as
// an urgent alert as well.
TEST(ShowEngineJoined, QuickMessagesReachTheSenderRoleAndTheTargets) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    auto b = h.join("db", "b");
    auto c = h.join("dc", "c");
    auto d = h.join("dd", "d");
    for (auto* conn : {a.get(), b.get(), c.get(), d.get()})
        conn->clear();

    h.send(*a, ClientMessage{QuickMessagePayload{"q-b"}});
    const auto quick = a->last<QuickMessageReceivedPayload>();
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->fromRoleId, "a");
    // The sending device gets the message too, but its role is not listed as a target, so no
    // acknowledgement is expected from it.
    EXPECT_EQ(quick->targetRoleIds, std::vector<std::string>{"b"});
    EXPECT_EQ(quick->label, "Ready?");
    EXPECT_EQ(quick->status, AlertStatus::open);
    EXPECT_TRUE(quick->acknowledgedByRoleIds.empty());
    // Sender and target get the same payload, including the alert id that b needs in order to
    // acknowledge.
    EXPECT_EQ(b->last<QuickMessageReceivedPayload>(), quick);
    EXPECT_TRUE(c->frames().empty());
    EXPECT_TRUE(d->frames().empty());
    EXPECT_EQ(h.logs().back().payloadJson, R"({"from":"a","label":"Ready?","targets":"b"})");

    h.send(*a, ClientMessage{QuickMessagePayload{"q-all"}});
    const auto urgent = d->last<UrgentAlertPayload>();
    ASSERT_TRUE(urgent);
    // The engine makes up the alert id, so it is taken from the received message and the other
    // fields are compared with fixed values. Production is a target although no production device
    // has joined: targets are roles of the show, not connected devices.
    EXPECT_EQ(*urgent, (UrgentAlertPayload{urgent->alertId,
                                           "a",
                                           {"b", "c", "d", "production"},
                                           "Go!",
                                           std::nullopt,
                                           2,
                                           std::nullopt,
                                           std::nullopt,
                                           std::nullopt,
                                           std::nullopt}));
    EXPECT_NE(urgent->alertId, quick->alertId);
    // Each recipient once, even the sender's own role.
    EXPECT_EQ(a->payloads<UrgentAlertPayload>().size(), 1u);
}

TEST(ShowEngineJoined, QuickMessageRefusalsCreateNoAlert) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    const auto logged = h.logs().size();
    // One button of the wrong kind, one of another role and one that the show does not have. All
    // three get the same denial code, so the device cannot tell the cases apart.
    for (const char* buttonId : {"talk-b", "q-from-b", "missing"}) {
        a->clear();
        h.send(*a, ClientMessage{QuickMessagePayload{buttonId}});
        EXPECT_EQ(a->types(), std::vector<std::string>{"PTT_DENIED"}) << buttonId;
        EXPECT_EQ(a->last<PttDeniedPayload>()->code, PttDenialCode::buttonNotAllowed) << buttonId;
    }
    // A refusal leaves no trace: no log row here and no alert in the core's table below.
    EXPECT_EQ(h.logs().size(), logged);
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { EXPECT_TRUE(core.alerts.empty()); });
}

// The operator's desktop follows every quick message and announcement, also those between two crew roles,
// with what the devices were sent and the moment the event log keeps; the log rows after the answer are
// those of the messages it is told of. Refusals and stage cues are no crew messages.
TEST(ShowEngineJoined, TheCrewMessageObserverHearsOfEveryRoutedMessageAsTheLogKeepsIt) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    auto b = h.join("db", "b");
    auto c = h.join("dc", "c");
    // Kept as a row id and not as a count, so that the rows of this test can be picked out of the
    // log later by comparing ids.
    const std::int64_t newestBefore = h.logs().back().id;

    // The observer appends under this lock and the checks read under it, so the test does not
    // depend on the thread that calls the observer.
    std::mutex lock;
    std::vector<ShowEngine::CrewMessage> told;
    const auto newest = h.get<std::optional<std::int64_t>>([&](auto done) {
        h.engine->onCrewMessage(
            [&](const ShowEngine::CrewMessage& message) {
                std::lock_guard guard(lock);
                told.push_back(message);
            },
            done);
    });
    // Registering answers with the id of the newest log row at that moment. Rows with a higher id
    // belong to what happens afterwards, so a listener can join the stored log and the live
    // messages without a gap or a repeat.
    EXPECT_EQ(newest, newestBefore);
    for (auto* conn : {a.get(), b.get(), c.get()})
        conn->clear();

    h.send(*a, ClientMessage{QuickMessagePayload{"q-b"}});    // a to b, priority 0
    h.send(*a, ClientMessage{QuickMessagePayload{"q-bc"}});   // a to b and c, priority 1
    h.send(*a, ClientMessage{QuickMessagePayload{"talk-b"}}); // refused
    // Without a list of targets the announcement goes to all four crew roles, also to d, which has
    // no device here. Its sender is production, which is not among the targets.
    const std::string announced = h.get<std::string>(
        [&](auto d) { h.engine->announce("Doors open", std::nullopt, 2, std::nullopt, d); });
    ASSERT_TRUE(h.get<std::optional<std::string>>(
        [&](auto d) { h.engine->sendCue("cue-lights", CueKind::go, std::nullopt, d); }));

    const auto quick = b->last<QuickMessageReceivedPayload>();
    const auto urgent = c->payloads<UrgentAlertPayload>();
    ASSERT_TRUE(quick);
    ASSERT_EQ(urgent.size(), 3u); // the quick message to b and c, the announcement, the cue
    std::vector<ShowStore::LogEntry> rows;
    for (auto& row : h.logs())
        if (row.id > newestBefore) rows.push_back(row);
    // Two quick messages, the announcement and the cue. The refused talk-b button wrote no row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].type, "STAGE_CUE");

    std::lock_guard guard(lock);
    // Has to hold before the next lines, which read told[0] to told[2].
    ASSERT_EQ(told.size(), 3u);
    // The times cannot be known in advance, so each message's own time is put into the expected
    // value. The loop below then checks those times against the log.
    const std::vector<ShowEngine::CrewMessage> expected = {
        {quick->alertId, "a", {"b"}, "Ready?", 0, told[0].at},
        {urgent[0].alertId, "a", {"b", "c"}, "Places", 1, told[1].at},
        {announced, "production", {"a", "b", "c", "d"}, "Doors open", 2, told[2].at},
    };
    EXPECT_EQ(told, expected);
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].type, i < 2 ? "QUICK_MESSAGE" : "ADMIN_ANNOUNCEMENT");
        // The log keeps whole seconds while the observer gets a finer time, so the latter is
        // rounded down first: a message told at 12:00:05.9 has a row at 12:00:05.
        EXPECT_EQ(iso8601::parse(rows[i].at),
                  SystemTime(std::chrono::floor<std::chrono::seconds>(told[i].at)));
    }
}

TEST(ShowEngineJoined, AcknowledgementsGrowUntilEveryTargetAnswered) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    auto b = h.join("db", "b");
    auto c = h.join("dc", "c");
    auto d = h.join("dd", "d");
    h.send(*a, ClientMessage{QuickMessagePayload{"q-bc"}}); // targets b and c
    const std::string alertId = b->last<UrgentAlertPayload>()->alertId;
    for (auto* conn : {a.get(), b.get(), c.get(), d.get()})
        conn->clear();

    h.send(*b, ClientMessage{AckAlertPayload{alertId}});
    // The answer names the role that has just acknowledged, then the status and all roles that
    // have done so until now. With c still to answer, the status is acknowledged and not yet done.
    EXPECT_EQ(a->last<AlertAcknowledgedPayload>(),
              (AlertAcknowledgedPayload{alertId, "b", AlertStatus::acknowledged, {"b"}}));
    EXPECT_EQ(c->payloads<AlertAcknowledgedPayload>().size(), 1u);
    // Role d neither sent the alert nor is a target of it, so it hears nothing of the
    // acknowledgements.
    EXPECT_TRUE(d->frames().empty());
    EXPECT_EQ(h.logs().back().payloadJson, R"({"label":"Places","role":"b"})");

    // The sender hears of every acknowledgement that counts, so an unchanged frame count shows
    // that the next three were dropped: a repeat, a role that is not a target, and an unknown
    // alert.
    const auto before = a->frames().size();
    h.send(*b, ClientMessage{AckAlertPayload{alertId}}); // again
    h.send(*d, ClientMessage{AckAlertPayload{alertId}}); // not targeted
    h.send(*a, ClientMessage{AckAlertPayload{"unknown"}});
    EXPECT_EQ(a->frames().size(), before);

    // The operator acknowledges for c, as c's device would.
    h.run([&](auto done) { h.engine->panelAcknowledge(alertId, "c", done); });
    // With c the list covers both targets, and the status moves to done.
    EXPECT_EQ(b->last<AlertAcknowledgedPayload>(),
              (AlertAcknowledgedPayload{alertId, "c", AlertStatus::done, {"b", "c"}}));
}

TEST(ShowEngineJoined, AlertTableIsBounded) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    h.join("db", "b");
    std::string firstId;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Twenty more than the table holds. With a limit of 1000 the ids run from alert-0 to
        // alert-1019; the oldest make room for the newest even though nobody has acknowledged
        // them.
        for (std::size_t i = 0; i < ShowEngine::Core::maxOpenAlerts + 20; ++i) {
            ShowEngine::Alert alert;
            alert.id = "alert-" + std::to_string(i);
            alert.targetRoleIds = {"b"};
            core.addAlert(alert);
        }
        EXPECT_EQ(core.alerts.size(), ShowEngine::Core::maxOpenAlerts);
        EXPECT_FALSE(core.alerts.contains("alert-0"));
        EXPECT_TRUE(core.alerts.contains("alert-1019"));
    });

    // A settled alert goes ten minutes after it settled; an open one stays.
    h.send(*a, ClientMessage{QuickMessagePayload{"q-b"}});
    std::string settled;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // The order table is sorted from oldest to newest, so its last entry is the quick message
        // sent just before. Role b is its only target, so a single acknowledgement settles it.
        settled = core.alertOrder.rbegin()->second;
        core.acknowledgeAlert(settled, "b");
    });
    h.advance(std::chrono::minutes(10) + std::chrono::seconds(1));
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Pruning is given the engine's own time, which includes the ten minutes and one second
        // added above. Unlike the size limit, it spares open alerts however old they are.
        core.pruneAlerts(core.monoNow());
        EXPECT_FALSE(core.alerts.contains(settled));
        EXPECT_TRUE(core.alerts.contains("alert-1019"));
    });
}

TEST(ShowEngineJoined, MessagesThatDoNotBelongToAJoinedDevice) {
    EngineHarness h;
    auto conn = h.join("d1", "foh");
    // Both manager messages share one text and the other refused messages share another. The
    // connection stays open after each of them, as the check after the loop shows.
    const ErrorPayload managerOnly{ErrorCode::malformedMessage, "כניסת מנהל אפשרית רק לפני הצטרפות", false};
    const ErrorPayload unexpected{ErrorCode::malformedMessage, "הודעה לא צפויה אחרי הצטרפות", false};
    // An empty second member means that the message is accepted in silence, as the speaker test
    // is.
    const std::vector<std::pair<ClientMessage, std::optional<ErrorPayload>>> cases{
        {ClientMessage{ManagerLoginPayload{"u", "p"}}, managerOnly},
        {ClientMessage{ManagerActionPayload{ManagerActionKind::setSilence, {}, {}, {}, {}, true}},
         managerOnly},
        {ClientMessage{HelloPayload{"b", 2, 2, {}}}, unexpected},
        {ClientMessage{EngineHarness::joinPayload("d1", "foh")}, unexpected},
        {ClientMessage{HandoverRequestPayload{"foh", "x"}}, unexpected},
        {ClientMessage::speakerTest(), std::nullopt},
    };
    for (const auto& [message, reply] : cases) {
        conn->clear();
        h.send(*conn, message);
        if (reply) {
            EXPECT_EQ(conn->messages().size(), 1u) << message.type();
            EXPECT_EQ(conn->last<ErrorPayload>(), reply) << message.type();
        } else {
            EXPECT_TRUE(conn->frames().empty()) << message.type();
        }
    }
    EXPECT_TRUE(conn->closeCodes().empty());
    conn->clear();
    // Asking for the pairing details is still allowed after joining and is answered normally.
    h.send(*conn, ClientMessage::pairingInfo());
    EXPECT_EQ(conn->types(), std::vector<std::string>{"PAIRING_INFO"});
}

TEST(ShowEngineJoined, DeviceWhoseRecordIsGoneIsOnlyAnsweredItsHeartbeat) {
    EngineHarness h(alertSetup());
    auto a = h.join("da", "a");
    auto b = h.join("db", "b");
    // The alert is open and waits for b, so an acknowledgement from b would count if its record
    // were still there. The reported round trip of 42 serves the same end for the heartbeat below.
    h.send(*a, ClientMessage{QuickMessagePayload{"q-b"}});
    const auto quick = b->last<QuickMessageReceivedPayload>();
    ASSERT_TRUE(quick);
    const std::string alertId = quick->alertId;
    DeviceStatePayload rtt;
    rtt.rttMs = 42;
    h.send(*b, ClientMessage{rtt});
    // Unpaired while its connection stays joined.
    ShowEngineTestAccess::onCore(*h.engine, [](ShowEngine::Core& core) { core.devices.erase("db"); });
    const auto show = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
    const auto logged = h.logs().size();
    a->clear();
    b->clear();

    SaveLayoutPayload layout;
    layout.layout["t1"] = TileLayout{0, 0, 1, 1, std::nullopt, std::nullopt};
    DeviceStatePayload state;
    state.micStatus = MicrophoneStatus::blocked;
    // Each of these would leave a visible mark for a device with a record: an acknowledged alert,
    // a new microphone status, a higher epoch, a moved setlist or a second alert. The checks below
    // look for those marks.
    for (const auto& message :
         {ClientMessage{AckAlertPayload{alertId}}, ClientMessage{state}, ClientMessage{layout},
          ClientMessage{SetlistControlPayload{SetlistAction::advance, std::nullopt, std::nullopt}},
          ClientMessage{QuickMessagePayload{"q-from-b"}}}) {
        h.send(*b, message);
        EXPECT_TRUE(b->frames().empty()) << message.type();
        EXPECT_TRUE(a->frames().empty()) << message.type();
    }
    EXPECT_EQ(h.get<ShowConfig>([&](auto d) { h.engine->show(d); }), show);
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), 1);
    EXPECT_EQ(h.logs().size(), logged);
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // The state report must not create the record anew, or an unpaired device would come back
        // by itself.
        EXPECT_FALSE(core.devices.contains("db"));
        EXPECT_TRUE(core.alerts.at(alertId).acknowledgedBy.empty());
        EXPECT_EQ(core.alerts.size(), 1u);
    });

    // The heartbeat is answered, without the round trip the vanished record held.
    h.send(*b, ClientMessage{HeartbeatPayload{1, 1}});
    EXPECT_EQ(b->types(), std::vector<std::string>{"NETWORK_STATE"});
    EXPECT_EQ(b->last<NetworkStatePayload>(), NetworkStatePayload{});
    EXPECT_TRUE(b->closeCodes().empty());
}

TEST(ShowEngineJoined, SilenceEndsEveryTalkAndIsBroadcast) {
    EngineHarness h;
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    auto stage = h.join("d-stage", "stage");
    h.join("d-prod", "production");
    h.send(*foh, ClientMessage{PttStartPayload{"b-foh-monitors", {}, {}}});
    h.send(*stage, ClientMessage{PttStartPayload{"btn-stage-production", {}, {}}});
    const auto sessions = h.get<std::vector<ActiveSession>>([&](auto d) { h.engine->activeSessions(d); });
    ASSERT_EQ(sessions.size(), 2u);
    for (auto* conn : {foh.get(), mon.get(), stage.get()})
        conn->clear();

    h.run([&](auto done) { h.engine->setSilence(true, done); });
    EXPECT_EQ(foh->payloads<ForceMutePayload>(),
              std::vector<ForceMutePayload>{{ForceMuteReason::silenceMode}});
    EXPECT_EQ(stage->payloads<ForceMutePayload>(),
              std::vector<ForceMutePayload>{{ForceMuteReason::silenceMode}});
    // The monitors device hears both talks end, also the one from stage to production that was not
    // meant for it, and only then learns of the silence.
    EXPECT_EQ(mon->types(), (std::vector<std::string>{"SPEAKER_ACTIVE", "SPEAKER_ACTIVE", "SILENCE_MODE"}));
    for (const auto& s : mon->payloads<SpeakerActivePayload>())
        EXPECT_FALSE(s.active);
    EXPECT_TRUE(mon->last<SilenceModePayload>()->active);
    EXPECT_TRUE(h.get<std::vector<ActiveSession>>([&](auto d) { h.engine->activeSessions(d); }).empty());
    // The reason is stored with each ended talk, so the history tells a talk cut by silence from
    // one that ended otherwise.
    for (const auto& row : h.store->recentPttSessions(10))
        EXPECT_EQ(row.endReason, std::optional<std::string>("silence"));

    const auto logged = h.logs().size();
    mon->clear();
    // Switching on a silence that is already on changes nothing, so nothing is sent or logged.
    h.run([&](auto done) { h.engine->setSilence(true, done); });
    EXPECT_TRUE(mon->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);

    h.send(*foh, ClientMessage{PttStartPayload{"b-foh-monitors", {}, {}}});
    EXPECT_EQ(foh->last<PttDeniedPayload>()->code, PttDenialCode::silenceMode);

    h.run([&](auto done) { h.engine->setSilence(false, done); });
    // Lifting the silence sends only the new mode. The talks it cut off do not resume.
    EXPECT_EQ(mon->types(), std::vector<std::string>{"SILENCE_MODE"});
    EXPECT_FALSE(mon->last<SilenceModePayload>()->active);
    EXPECT_EQ(h.logTypes().back(), "SILENCE_MODE_OFF");
}

} // namespace
} // namespace ov::test
