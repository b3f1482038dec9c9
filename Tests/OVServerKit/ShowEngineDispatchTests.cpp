// Control message dispatch: the handshake, what each phase accepts and refuses, broken frames, and the
// order in which one connection's frames are handled.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ov::test {
namespace {

using Kind = ShowEngine::Phase::Kind;

// Builds a greeting whose only varying part is the protocol range the device offers. The cases
// below treat the range as inclusive: 1 to 3 contains version 2 and is accepted, while 3 to 4 and
// 1 to 1 miss it and are refused.
ClientMessage hello(std::int64_t minV, std::int64_t maxV) {
    return ClientMessage{HelloPayload{"device", minV, maxV, {"x"}}};
}

// Joins the JSON by hand rather than through WireCodec, so a test can send an unknown type, a
// payload of the wrong shape or another version. The payload is pasted in unescaped and must
// itself be JSON text: envelope("SING", "{}") yields {"id":"A","p":{},"t":"SING","v":2}.
std::string envelope(std::string_view type, std::string_view payload, int version = 2) {
    return std::string(R"({"id":"A","p":)") + std::string(payload) + R"(,"t":")" + std::string(type) +
           R"(","v":)" + std::to_string(version) + "}";
}

// ---- The first frame
// ---------------------------------------------------------------------------------------------

struct FirstFrameCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters and digits.
    const char* name;
    std::string frame;
    // Absent: the greeting is accepted.
    std::optional<ErrorPayload> refusal;
    // Read only when a refusal is set; an accepted greeting returns from the test before reaching
    // it.
    bool closes = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the short case name where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const FirstFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstFrameTest : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FirstFrameTest, AnswersTheGreetingAsThePhaseSays) {
    const auto& c = GetParam();
    EngineHarness h;
    auto conn = h.connect();
    h.sendRaw(*conn, c.frame);

    const auto messages = conn->messages();
    // Fatal on purpose: the lines below index messages[0], which must exist.
    ASSERT_EQ(messages.size(), 1u);
    if (!c.refusal) {
        // The engine answers with its own range, 2 to 2, whatever the device offered; the 1 to 3
        // case gets the same reply.
        EXPECT_EQ(*messages[0].as<HelloPayload>(), (HelloPayload{"orvanta2-dev", 2, 2, {}}));
        EXPECT_EQ(phaseOf(h, *conn)->kind, Kind::awaitingJoin);
        return;
    }
    EXPECT_EQ(*messages[0].as<ErrorPayload>(), *c.refusal);
    if (c.closes) {
        EXPECT_EQ(conn->closeCodes(), std::vector{CloseCode::protocolMismatch});
        // A closing refusal also removes the connection's phase, so phaseOf comes back empty
        // instead of reporting some closed state.
        EXPECT_FALSE(phaseOf(h, *conn));
        // Forgotten: a later frame is not answered at all.
        h.send(*conn, hello(2, 2));
        // The single frame still recorded is the refusal itself.
        EXPECT_EQ(conn->frames().size(), 1u);
    } else {
        EXPECT_TRUE(conn->closeCodes().empty());
        // A frame that could not be decoded costs the device nothing but an error: the phase stays
        // where it was, so a proper greeting on the same connection still succeeds.
        EXPECT_EQ(phaseOf(h, *conn)->kind, Kind::awaitingHello);
        h.send(*conn, hello(2, 2));
        EXPECT_EQ(conn->types().back(), "HELLO");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShowEngineDispatch, FirstFrameTest,
    ::testing::Values(
        FirstFrameCase{"RangeAroundTwo", WireCodec::encode(hello(1, 3), "A"), std::nullopt},
        FirstFrameCase{"RangeAboveTwo", WireCodec::encode(hello(3, 4), "A"),
                       ErrorPayload{ErrorCode::protocolMismatch, "אין גרסת פרוטוקול משותפת", true}, true},
        FirstFrameCase{"RangeBelowTwo", WireCodec::encode(hello(1, 1), "A"),
                       ErrorPayload{ErrorCode::protocolMismatch, "אין גרסת פרוטוקול משותפת", true}, true},
        FirstFrameCase{"HeartbeatFirst", envelope("HEARTBEAT", R"({"sentAtMs":1,"sequence":1})"),
                       ErrorPayload{ErrorCode::malformedMessage, "ההודעה הראשונה חייבת להיות HELLO", true},
                       true},
        FirstFrameCase{
            "EnvelopeVersionThree", envelope("HELLO", R"({"build":"b","features":[],"maxV":3,"minV":3})", 3),
            ErrorPayload{ErrorCode::protocolMismatch, "גרסת התוכנה של המכשיר אינה תואמת (v3)", true}, true},
        FirstFrameCase{"NotJson", "{not json",
                       ErrorPayload{ErrorCode::malformedMessage, "הודעה לא תקינה", false}, false},
        FirstFrameCase{"UnknownType", envelope("SING", "{}"),
                       ErrorPayload{ErrorCode::malformedMessage, "הודעה לא תקינה", false}, false},
        FirstFrameCase{"PayloadOfTheWrongShape", envelope("HELLO", R"({"build":1})"),
                       ErrorPayload{ErrorCode::malformedMessage, "הודעה לא תקינה", false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Before joining
// -------------------------------------------------------------------------------------------------

TEST(ShowEngineDispatch, BeforeJoiningOnlyTheLobbyMessagesAreAnswered) {
    EngineHarness h;
    auto conn = h.greeted();
    const ErrorPayload notJoined{ErrorCode::notJoined, "המכשיר עוד לא הצטרף למופע", false};
    // The second HELLO is here because a greeting counts only once: after it the connection awaits
    // a join, and a repeat is refused like any other message that needs a joined device.
    for (const auto& message :
         {hello(2, 2), ClientMessage::speakerTest(), ClientMessage{PttStartPayload{"b", {}, {}}},
          ClientMessage{AckAlertPayload{"x"}}}) {
        // Emptied on each pass so that the count of one below covers this message alone.
        conn->clear();
        h.send(*conn, message);
        ASSERT_EQ(conn->messages().size(), 1u) << message.type();
        EXPECT_EQ(*conn->messages()[0].as<ErrorPayload>(), notJoined) << message.type();
    }
    EXPECT_EQ(phaseOf(h, *conn)->kind, Kind::awaitingJoin);

    // A heartbeat is answered with a network state that carries no field at all.
    conn->clear();
    h.send(*conn, ClientMessage{HeartbeatPayload{1, 2}});
    ASSERT_EQ(conn->frames().size(), 1u);
    // Searches the raw text because the point is the encoded form. The match depends on the
    // encoder writing "p" directly before "t" with no spaces.
    EXPECT_NE(conn->frames()[0].find(R"("p":{},"t":"NETWORK_STATE")"), std::string::npos)
        << conn->frames()[0];

    // Pairing information names the show and tells which roles are held.
    h.join("d1", "foh");
    conn->clear();
    h.send(*conn, ClientMessage::pairingInfo());
    const auto info = conn->last<PairingInfoPayload>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->showName, "מופע דמו");
    // The map sorts by role id, so this comparison ignores the order of the reply; the order is
    // checked separately through front().
    std::map<std::string, bool> occupied;
    for (const auto& r : info->roles)
        occupied[r.role.id] = r.occupied;
    EXPECT_EQ(occupied, (std::map<std::string, bool>{
                            {"foh", true}, {"monitors", false}, {"production", false}, {"stage", false}}));
    EXPECT_EQ(info->roles.front().role.id, "foh"); // show order
}

// ---- Managers
// -------------------------------------------------------------------------------------------------------

TEST(ShowEngineDispatch, SignedInManagerGetsItsOwnTable) {
    EngineHarness h;
    auto conn = h.greeted();
    // Writes the phase and the manager record straight into the core, skipping sign-in. Each call
    // replaces the whole record, so the earlier permissions and heartbeat time do not carry over.
    auto setManager = [&](std::set<std::string> permissions) {
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            core.connections.at(conn->id()).phase = ShowEngine::Phase::manager();
            core.managers[conn->id()] = ShowEngine::ManagerConn{"acc", permissions, {}, {}};
        });
    };
    setManager({"mute"});

    // An alert acknowledgement from a manager is dropped silently, whereas the same message in the
    // lobby earns a notJoined error.
    h.send(*conn, ClientMessage{AckAlertPayload{"x"}});
    EXPECT_TRUE(conn->frames().empty());

    h.send(*conn, ClientMessage{PttStartPayload{"b", {}, {}}});
    EXPECT_EQ(conn->last<ErrorPayload>(),
              (ErrorPayload{ErrorCode::malformedMessage, "פעולה לא זמינה במצב-מנהל", false}));

    // Setlist control is known in this phase, so the refusal is about permission: "mute" does not
    // cover it. The same message is repeated below with "configuration" and goes through.
    h.send(*conn, ClientMessage{SetlistControlPayload{SetlistAction::advance, {}, {}}});
    EXPECT_EQ(conn->last<ErrorPayload>(),
              (ErrorPayload{ErrorCode::permissionDenied, "אין לחשבון הרשאת סט-ליסט", false}));

    // Moves the harness clock ahead of EngineClock::now(), which the heartbeat check below relies
    // on.
    h.advance(std::chrono::seconds(5));
    conn->clear();
    h.send(*conn, ClientMessage{HeartbeatPayload{1, 1}});
    EXPECT_EQ(conn->types(), std::vector<std::string>{"NETWORK_STATE"});
    EngineClock::time_point beat{};
    ShowEngineTestAccess::onCore(
        *h.engine, [&](ShowEngine::Core& core) { beat = core.managers.at(conn->id()).lastHeartbeat; });
    // The stamp can lie in the future of EngineClock::now() only if the engine took it from the
    // advanced harness clock. A stamp from the real clock, or the untouched default, would fail
    // here.
    EXPECT_GT(beat, EngineClock::now());

    setManager({"configuration"});
    conn->clear();
    h.send(*conn, ClientMessage{SetlistControlPayload{SetlistAction::advance, {}, {}}});
    // Admitted: the manager hears the moved setlist like everyone else.
    EXPECT_EQ(conn->types(), std::vector<std::string>{"SETLIST_SYNC"});
}

// ---- Protocol mismatch of a joined device
// ---------------------------------------------------------------------------------

TEST(ShowEngineDispatch, JoinedDeviceOfAnotherVersionIsDisconnectedAtOnce) {
    EngineHarness h;
    auto foh = h.join("d-foh", "foh");
    auto other = h.join("d-mon", "monitors");
    // Drops what the joins produced, so the presence read later can only come from the
    // disconnection.
    other->clear();

    // The heartbeat is well formed and only the envelope's version is wrong, which shows that the
    // version is checked on later frames too, not just on the greeting.
    h.sendRaw(*foh, envelope("HEARTBEAT", R"({"sentAtMs":1,"sequence":1})", 1));
    EXPECT_EQ(foh->last<ErrorPayload>(),
              (ErrorPayload{ErrorCode::protocolMismatch, "גרסת התוכנה של המכשיר אינה תואמת (v1)", true}));
    EXPECT_EQ(foh->closeCodes(), std::vector{CloseCode::protocolMismatch});

    // Presence drops at once rather than after the heartbeat timeout.
    EXPECT_EQ(h.logTypes().back(), "DEVICE_DISCONNECTED");
    const auto presence = other->last<UserStatePayload>();
    ASSERT_TRUE(presence);
    EXPECT_FALSE(presence->presence.at("foh"));
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    for (const auto& s : statuses) {
        if (s.deviceId == "d-foh") {
            EXPECT_FALSE(s.connected);
        }
    }
}

TEST(ShowEngineDispatch, FramesOfUnknownConnectionsAreDropped) {
    EngineHarness h;
    // Never attached, so the engine has no connection under this id.
    auto stray = std::make_shared<FakeConnection>();
    h.engine->handle(stray->id(), WireCodec::encode(hello(2, 2), "A"));
    // Frames are handled from a queue; without waiting for it, the check below could pass before
    // the frame was even looked at.
    h.sync();
    EXPECT_TRUE(stray->frames().empty());
}

// ---- Order
// --------------------------------------------------------------------------------------------------------------

// Several devices send state/heartbeat pairs from threads of their own while the operator keeps calling in:
// every device must see its own round-trip values come back in exactly the order it sent them.
TEST(ShowEngineDispatch, EachConnectionsFramesAreHandledInArrivalOrder) {
    EngineHarness h;
    // Six devices share four roles through d % 4: devices 0 and 4 compete for foh, 1 and 5 for
    // monitors, while 2 and 3 have stage and production to themselves.
    constexpr int kDevices = 6;
    constexpr int kPairs = 150;
    const std::vector<std::string> roles{"foh", "monitors", "stage", "production"};
    std::vector<std::shared_ptr<FakeConnection>> conns;
    // The vector is filled before any thread starts, so the senders only read it and none can see
    // it reallocate.
    for (int d = 0; d < kDevices; ++d) {
        auto conn = std::make_shared<FakeConnection>("10.0.0." + std::to_string(d + 1));
        conns.push_back(conn);
    }

    std::vector<std::thread> senders;
    for (int d = 0; d < kDevices; ++d) {
        // d is captured by value because the loop goes on changing it; the rest is captured by
        // reference and stays alive until the threads are joined below.
        senders.emplace_back([&, d] {
            auto& conn = conns[std::size_t(d)];
            // Attach is queued like any frame: nothing below may overtake it.
            h.engine->attach(conn);
            h.engine->handle(conn->id(), WireCodec::encode(hello(2, 2), "h"));
            // Two devices ask for a role another one holds: whichever comes second waits in the lobby,
            // where heartbeats are answered without a round trip.
            JoinPayload join =
                EngineHarness::joinPayload("dev" + std::to_string(d), roles[std::size_t(d % 4)]);
            h.engine->handle(conn->id(), WireCodec::encode(ClientMessage{join}, "j"));
            for (int i = 0; i < kPairs; ++i) {
                DeviceStatePayload state;
                // The pair number doubles as the reported round trip, and the heartbeat that
                // follows gets it back. If state 8 overtook heartbeat 7, reply 7 would carry 8 and
                // give the reordering away.
                state.rttMs = double(i);
                h.engine->handle(conn->id(), WireCodec::encode(ClientMessage{state}, "s"));
                h.engine->handle(conn->id(), WireCodec::encode(ClientMessage{HeartbeatPayload{i, 0}}, "b"));
            }
        });
    }
    std::thread operatorCalls([&] {
        for (int i = 0; i < 100; ++i) {
            h.engine->setSilence(i % 2 == 0);
            h.engine->deviceStatuses([](auto) {});
            h.engine->panelAcknowledge("none", "foh");
        }
        h.engine->setSilence(false);
    });
    for (auto& t : senders)
        t.join();
    operatorCalls.join();
    // Comes after the joins, when every frame is already queued, so that all replies are in before
    // they are counted.
    h.sync();

    int joinedCount = 0;
    for (int d = 0; d < kDevices; ++d) {
        const auto states = conns[std::size_t(d)]->payloads<NetworkStatePayload>();
        // Each heartbeat yields one network state, joined or not, so 150 are due per device; being
        // fatal, the check also guards the indexing below.
        ASSERT_EQ(states.size(), std::size_t(kPairs)) << d;
        // A media grant serves as the sign that the join succeeded, since which of two rivals wins
        // depends on thread timing.
        const bool joined = !conns[std::size_t(d)]->payloads<MediaGrantPayload>().empty();
        joinedCount += joined ? 1 : 0;
        for (int i = 0; i < kPairs; ++i) {
            if (joined)
                EXPECT_EQ(states[std::size_t(i)].rttMs, std::optional<double>(i))
                    << "device " << d << " pair " << i;
            else
                EXPECT_FALSE(states[std::size_t(i)].rttMs) << "device " << d;
        }
    }
    // One winner per role, whichever rival came first; the other two devices stay in the lobby.
    EXPECT_EQ(joinedCount, 4);
}

} // namespace
} // namespace ov::test
