// Role hand-over: asks from the lobby, the holder's answers, asks that run out, grants and the take-over
// they allow, and every request or answer that must be refused or ignored.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Kind = ShowEngine::Phase::Kind;

// The payload object of the last frame of `type`, exactly as it went on the wire.
std::string wirePayload(const FakeConnection& c, std::string_view type) {
    // Matches the message type as an envelope field that follows the payload. For
    // {"id":"1","p":{"approved":true},"t":"HANDOVER_RESULT" the marker begins at the comma before
    // "t", which is exactly where the payload ends.
    const std::string marker = std::string(R"(,"t":")") + std::string(type) + "\"";
    const auto frames = c.frames();
    for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
        // Searches from the back, so the same text inside a payload cannot be taken for the
        // envelope's own type. The payload key is searched from the front, because the envelope's
        // opens before anything nested in it.
        const auto t = f->rfind(marker);
        const auto p = f->find(R"("p":)");
        // The 4 skips the characters of "p": and is taken off the length again, so the result runs
        // from the payload's opening brace to its closing one. The text is not parsed, so key
        // order and spacing count in the comparisons.
        if (t != std::string::npos && p != std::string::npos) return f->substr(p + 4, t - p - 4);
    }
    // Not valid JSON, so it can equal no expected payload, and a failed comparison shows which
    // type was missing.
    return "<no " + std::string(type) + ">";
}

// 36 characters, hyphens at 8, 13, 18 and 23, upper-case hexadecimal elsewhere.
bool isUpperCaseUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // A hyphen position accepts only a hyphen and the others only 0-9 or A-F, so a lower-case
        // id fails even though it is a valid UUID.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The default name is the one HandoverStage's asker joins with. Tests pass another to tell the
// name in the request from the name in a stored record.
ClientMessage request(std::string roleId, std::string deviceName = "Asker Phone") {
    return ClientMessage{HandoverRequestPayload{std::move(roleId), std::move(deviceName)}};
}

ClientMessage answer(std::string requestId, bool approved) {
    return ClientMessage{HandoverResponsePayload{std::move(requestId), approved}};
}

// The starting point of most tests here: "holder" has joined as foh, and "asker" was refused the
// same role and waits in the lobby. The helpers read the engine's hand-over state through onCore
// and return copies, so a test can keep a value and compare it after the engine has moved on.
struct HandoverStage {
    explicit HandoverStage(EngineHarness::Setup setup = {}) : h(std::move(setup)) {
        holder = h.join("holder", "foh", "Holder Desk");
        // The order matters: the holder has to be in the role first, or this join would succeed
        // and there would be no lobby device to ask from. The roleOccupied error confirms that the
        // refusal happened.
        asker = h.join("asker", "foh", "Asker Phone", "10.0.0.9");
        EXPECT_EQ(asker->last<ErrorPayload>()->code, ErrorCode::roleOccupied);
        // Drops the frames of the joins, so that later checks for exact or empty frame lists see
        // only what the hand-over caused.
        holder->clear();
        asker->clear();
    }

    // Asks and returns the request id the holder was given.
    std::string ask() {
        // Needs a live holder. Without one the engine asks nobody and grants at once, so the
        // expectation below fails.
        h.send(*asker, request("foh"));
        auto asked = holder->last<HandoverAskedPayload>();
        EXPECT_TRUE(asked);
        // EXPECT_TRUE does not end the function, so the missing case still needs a value: an empty
        // id rather than a dereferenced empty optional.
        return asked ? asked->requestId : std::string();
    }

    // Open asks keyed by request id; several may be open for one asker and role.
    std::map<std::string, ShowEngine::HandoverAsk> asks() {
        std::map<std::string, ShowEngine::HandoverAsk> out;
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) { out = core.handoverAsks; });
        return out;
    }
    std::optional<ShowEngine::HandoverGrant> grant(const std::string& roleId) {
        std::optional<ShowEngine::HandoverGrant> out;
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            // Looked up with find, because operator[] would add an empty grant to the engine's own
            // state just by asking.
            auto it = core.handoverGrants.find(roleId);
            if (it != core.handoverGrants.end()) out = it->second;
        });
        return out;
    }
    // The key is the device id and the role id joined by a bar, such as "asker|foh".
    bool eligible(const std::string& key) {
        bool out = false;
        ShowEngineTestAccess::onCore(
            *h.engine, [&](ShowEngine::Core& core) { out = core.takeoverEligible.contains(key); });
        return out;
    }
    // The engine's own clock, by which deadlines and grants are set. Under a manual clock two
    // readings with no advance between them are equal, which lets tests compare deadlines exactly.
    EngineClock::time_point now() {
        EngineClock::time_point out;
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) { out = core.monoNow(); });
        return out;
    }

    EngineHarness h;
    std::shared_ptr<FakeConnection> holder;
    std::shared_ptr<FakeConnection> asker;
};

// A clock that moves only when told to; heartbeats never run out here, so time can pass freely.
EngineHarness::Setup handoverClock() {
    EngineHarness::Setup setup;
    setup.manualClock = true;
    // An hour, far beyond the 30 seconds or so that any test here advances.
    setup.timing.heartbeatTimeoutMs = 3'600'000;
    return setup;
}

// ---- Asking
// ----------------------------------------------------------------------------------------------------------

TEST(ShowEngineHandover, LobbyRequestAsksTheLiveHolderEveryTime) {
    HandoverStage s(handoverClock());
    // Read before asking; the clock stands still, so the ask's deadline must be exactly 20 seconds
    // after this, matching the expiresInSec the holder is told.
    const auto askedAt = s.now();
    const std::string first = s.ask();

    // The holder hears the asker's own name for itself, the role's display name and the ask's lifetime.
    EXPECT_EQ(wirePayload(*s.holder, "HANDOVER_ASKED"),
              R"({"deviceName":"Asker Phone","expiresInSec":20,"requestId":")" + first +
                  R"(","roleName":"FOH"})");
    // The comparison above was built from this same id, so it says nothing about the id's form;
    // that is checked here.
    EXPECT_TRUE(isUpperCaseUuid(first)) << first;
    EXPECT_TRUE(s.asker->frames().empty());
    // A device seen for the first time is logged under its id.
    EXPECT_EQ(s.h.logs().back().type, "ROLE_HANDOVER_REQUESTED");
    EXPECT_EQ(s.h.logs().back().payloadJson, R"({"device":"asker","role":"FOH"})");

    const auto asks = s.asks();
    ASSERT_EQ(asks.size(), 1u);
    const auto& ask = asks.at(first);
    EXPECT_EQ(ask.requestId, first);
    EXPECT_EQ(ask.requesterConnectionId, s.asker->id());
    EXPECT_EQ(ask.requesterDeviceId, "asker");
    EXPECT_EQ(ask.roleId, "foh");
    EXPECT_EQ(ask.deadline, askedAt + 20s);

    // A second request is a second question with an id of its own.
    const std::string second = s.ask();
    EXPECT_NE(second, first);
    EXPECT_EQ(s.holder->payloads<HandoverAskedPayload>().size(), 2u);
    // The second ask does not replace the first: both stay open and each can be answered by its
    // id.
    EXPECT_EQ(s.asks().size(), 2u);
    EXPECT_EQ(phaseOf(s.h, *s.asker)->kind, Kind::lobby);
}

TEST(ShowEngineHandover, KnownAskerIsLoggedUnderItsRecordName) {
    EngineHarness::Setup setup;
    // Three names are in play: the stored one, the one given at the join and the one in the
    // request. Only the stored one may reach the log, which also shows that the refused join did
    // not rename the record.
    setup.prepareStore = [](ShowStore& store) { store.upsertDevice("asker", "Stored Name", "stage"); };
    EngineHarness h(setup);
    h.join("holder", "foh");
    auto asker = h.join("asker", "foh", "New Name", "10.0.0.9", std::nullopt, true);
    ASSERT_EQ(asker->last<ErrorPayload>()->code, ErrorCode::roleOccupied);
    h.send(*asker, request("foh", "Claimed Name"));
    EXPECT_EQ(h.logs().back().payloadJson, R"({"device":"Stored Name","role":"FOH"})");
}

TEST(ShowEngineHandover, RoleWithoutALiveHolderIsGrantedAtOnce) {
    HandoverStage s(handoverClock());
    s.h.engine->connectionClosed(s.holder->id());
    s.h.sync();
    // Counted once the close has been handled, so the later comparison covers the request alone: a
    // grant without a question adds no log entry.
    const auto logged = s.h.logs().size();
    s.asker->clear();

    s.h.send(*s.asker, request("foh"));
    EXPECT_EQ(s.asker->types(), std::vector<std::string>{"HANDOVER_RESULT"});
    EXPECT_EQ(wirePayload(*s.asker, "HANDOVER_RESULT"), R"({"approved":true})");
    EXPECT_TRUE(s.holder->payloads<HandoverAskedPayload>().empty());
    EXPECT_EQ(s.h.logs().size(), logged);
    EXPECT_TRUE(s.asks().empty());
    const auto grant = s.grant("foh");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->deviceId, "asker");
    // With nobody to ask, the grant is the same kind an approval gives, and its 30 seconds start
    // at the request.
    EXPECT_EQ(grant->until, s.now() + 30s);
}

// A lobby device may ask only for the role its join was refused for. Asking for another gets the
// same error as asking before any join, and in both cases the connection stays open in its phase.
TEST(ShowEngineHandover, RequestsOutsideTheLobbyAreRefusedAndChangeNothing) {
    const ErrorPayload refusal{ErrorCode::malformedMessage, "בקשת העברה אפשרית רק מהלובי", false};
    HandoverStage s;
    auto waiting = s.h.greeted("10.0.0.7"); // awaiting its join
    struct Case {
        const char* name;
        FakeConnection* connection;
        Kind phase;
        ClientMessage message;
    };
    // The cases hold raw pointers; waiting and the stage own the connections and outlive the list.
    const std::vector<Case> cases{
        {"AwaitingJoin", waiting.get(), Kind::awaitingJoin, request("foh")},
        {"LobbyAskingForAnotherRole", s.asker.get(), Kind::lobby, request("monitors")},
    };
    for (const auto& c : cases) {
        c.connection->clear();
        s.h.send(*c.connection, c.message);
        // Must stop the test on failure, since the next line reads the first message.
        ASSERT_EQ(c.connection->messages().size(), 1u) << c.name;
        EXPECT_EQ(*c.connection->messages()[0].as<ErrorPayload>(), refusal) << c.name;
        EXPECT_FALSE(c.connection->closeCode()) << c.name;
        EXPECT_EQ(phaseOf(s.h, *c.connection)->kind, c.phase) << c.name;
    }
    EXPECT_TRUE(s.asks().empty());
    EXPECT_FALSE(s.grant("foh"));
    EXPECT_TRUE(s.holder->frames().empty());
}

// ---- Answering
// -------------------------------------------------------------------------------------------------------

TEST(ShowEngineHandover, ApprovalClosesTheHolderAndLetsTheAskerTakeTheRole) {
    HandoverStage s(handoverClock());
    const std::string id = s.ask();
    s.h.send(*s.holder, answer(id, true));

    EXPECT_EQ(s.asker->types(), std::vector<std::string>{"HANDOVER_RESULT"});
    EXPECT_EQ(wirePayload(*s.asker, "HANDOVER_RESULT"), R"({"approved":true})");
    EXPECT_EQ(s.holder->closeCodes(), std::vector{CloseCode::roleTaken});
    // The engine has dropped the connection, but the device's record remains below as
    // disconnected, with the approval counted as one disconnect.
    EXPECT_FALSE(phaseOf(s.h, *s.holder));
    const auto statuses =
        s.h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { s.h.engine->deviceStatuses(d); });
    const auto holder = std::find_if(statuses.begin(), statuses.end(),
                                     [](const auto& st) { return st.deviceId == "holder"; });
    ASSERT_NE(holder, statuses.end());
    EXPECT_FALSE(holder->connected);
    EXPECT_EQ(holder->disconnectCount, 1);
    const auto logs = s.h.logs();
    // Guards the size minus two index below, which would wrap round on a shorter log. The approval
    // is logged before the disconnect it causes.
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2].type, "ROLE_HANDOVER_APPROVED");
    EXPECT_EQ(logs[logs.size() - 2].payloadJson, R"({"role":"FOH"})");
    EXPECT_EQ(logs.back().type, "DEVICE_DISCONNECTED");
    EXPECT_TRUE(s.asks().empty());
    EXPECT_EQ(s.grant("foh")->deviceId, "asker");

    // Another device slips into the free role; within the grant window the asker still takes it over.
    auto other = s.h.join("other", "foh", "Other", "10.0.0.8");
    // The grant does not reserve the role: anyone may join while it is free, and the asker's later
    // join puts them out.
    ASSERT_FALSE(other->payloads<MediaGrantPayload>().empty());
    // One second inside the 30-second window. The join that follows carries no takeover flag, so
    // the grant alone lets it through.
    s.h.advance(29s);
    s.h.send(*s.asker, ClientMessage{EngineHarness::joinPayload("asker", "foh", "Asker Phone")});
    EXPECT_FALSE(s.asker->payloads<MediaGrantPayload>().empty());
    EXPECT_EQ(other->closeCodes(), std::vector{CloseCode::roleTaken});
    EXPECT_EQ(phaseOf(s.h, *s.asker)->kind, Kind::joined);
    // Taking the role uses the grant up, so it cannot serve a second take-over.
    EXPECT_FALSE(s.grant("foh"));
}

TEST(ShowEngineHandover, DeclineKeepsEveryoneWhereTheyAre) {
    HandoverStage s;
    const std::string id = s.ask();
    s.h.send(*s.holder, answer(id, false));

    EXPECT_EQ(wirePayload(*s.asker, "HANDOVER_RESULT"),
              R"({"approved":false,"reasonCode":"HANDOVER_DECLINED"})");
    EXPECT_EQ(s.h.logs().back().type, "ROLE_HANDOVER_DECLINED");
    EXPECT_EQ(s.h.logs().back().payloadJson, R"({"role":"FOH"})");
    EXPECT_FALSE(s.holder->closeCode());
    EXPECT_EQ(phaseOf(s.h, *s.asker)->kind, Kind::lobby);
    EXPECT_FALSE(s.grant("foh"));

    // The same answer again, now approving: the question is gone, so nothing happens.
    s.asker->clear();
    const auto logged = s.h.logs().size();
    // Approving is the telling replay: had the ask survived the decline, this would close the
    // holder and send the asker a result.
    s.h.send(*s.holder, answer(id, true));
    EXPECT_TRUE(s.asker->frames().empty());
    EXPECT_FALSE(s.holder->closeCode());
    EXPECT_EQ(s.h.logs().size(), logged);

    // A decline earns no take-over.
    JoinPayload again = EngineHarness::joinPayload("asker", "foh", "Asker Phone");
    // The flag is only a wish; without a grant or an ask that ran out, the join is refused as
    // before.
    again.takeover = true;
    s.h.send(*s.asker, ClientMessage{again});
    EXPECT_EQ(s.asker->last<ErrorPayload>()->code, ErrorCode::roleOccupied);
    EXPECT_FALSE(s.holder->closeCode());
}

TEST(ShowEngineHandover, AnswersThatMustBeIgnored) {
    struct Case {
        const char* name;
        bool fromOtherRole;  // the answer comes from a device holding another role
        bool unknownRequest; // the answer names no open ask
        bool askerLeft;      // the asker's connection ended before the answer
    };
    const std::vector<Case> cases{
        {"UnknownRequestId", false, true, false},
        {"DeviceNotHoldingTheRole", true, false, false},
        {"AskerAlreadyGone", false, false, true},
    };
    for (const auto& c : cases) {
        // A fresh stage for each case, so an ask left open by one cannot change the count in the
        // next.
        HandoverStage s;
        auto bystander = s.h.join("bystander", "monitors", "Mon", "10.0.0.3");
        const std::string id = s.ask();
        if (c.askerLeft) {
            s.h.engine->connectionClosed(s.asker->id());
            s.h.sync();
        }
        s.asker->clear();
        bystander->clear();
        s.holder->clear();
        const auto logged = s.h.logs().size();

        // The answer always approves, because a wrongly accepted approval would show itself in a
        // closed holder, a grant, a log entry or a frame.
        s.h.send(c.fromOtherRole ? *bystander : *s.holder,
                 answer(c.unknownRequest ? "0C9A8D3E-0000-4000-8000-000000000000" : id, true));
        EXPECT_TRUE(s.asker->frames().empty()) << c.name;
        EXPECT_TRUE(s.holder->frames().empty()) << c.name;
        EXPECT_TRUE(bystander->frames().empty()) << c.name;
        EXPECT_FALSE(s.holder->closeCode()) << c.name;
        EXPECT_FALSE(bystander->closeCode()) << c.name;
        EXPECT_EQ(s.h.logs().size(), logged) << c.name;
        EXPECT_FALSE(s.grant("foh")) << c.name;
        // A real ask is used up by any answer that names it.
        EXPECT_EQ(s.asks().size(), c.unknownRequest ? 1u : 0u) << c.name;
    }
}

// ---- Asks that run out
// ---------------------------------------------------------------------------------------------

TEST(ShowEngineHandover, UnansweredAskMakesTheAskerEligibleToTakeOver) {
    HandoverStage s(handoverClock());
    const std::string answered = s.ask();
    s.ask(); // left unanswered
    // Declining one ask leaves the other running. With the leaver's, two remain to expire, and the
    // asker's still earns eligibility despite the decline.
    s.h.send(*s.holder, answer(answered, false));
    // A second lobby device asks too and leaves before anyone answers.
    auto leaver = s.h.join("leaver", "foh", "Leaver", "10.0.0.5");
    s.h.send(*leaver, request("foh"));
    s.h.engine->connectionClosed(leaver->id());
    s.h.sync();
    s.asker->clear();
    s.holder->clear();
    leaver->clear();

    // The deadline itself is not yet past.
    s.h.advance(20s);
    s.h.sweep();
    EXPECT_TRUE(s.asker->frames().empty());
    EXPECT_EQ(s.asks().size(), 2u);

    s.h.advance(1ms);
    s.h.sweep();
    EXPECT_EQ(s.asker->types(), std::vector<std::string>{"HANDOVER_RESULT"});
    EXPECT_EQ(wirePayload(*s.asker, "HANDOVER_RESULT"),
              R"({"approved":false,"reasonCode":"HANDOVER_NO_RESPONSE"})");
    EXPECT_TRUE(s.holder->frames().empty()); // the holder is not told
    EXPECT_TRUE(leaver->frames().empty());
    EXPECT_TRUE(s.asks().empty());
    EXPECT_TRUE(s.eligible("asker|foh"));
    EXPECT_TRUE(s.eligible("leaver|foh")); // eligible even though it had gone

    // Without the flag the asker waits again; with it the role is taken over.
    s.h.send(*s.asker, ClientMessage{EngineHarness::joinPayload("asker", "foh", "Asker Phone")});
    EXPECT_EQ(s.asker->last<ErrorPayload>()->code, ErrorCode::roleOccupied);
    JoinPayload takeover = EngineHarness::joinPayload("asker", "foh", "Asker Phone");
    takeover.takeover = true;
    s.h.send(*s.asker, ClientMessage{takeover});
    EXPECT_FALSE(s.asker->payloads<MediaGrantPayload>().empty());
    EXPECT_EQ(s.holder->closeCodes(), std::vector{CloseCode::roleTaken});
    // Eligibility is good for one take-over.
    EXPECT_FALSE(s.eligible("asker|foh"));
    const auto types = s.h.logTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), "ROLE_TAKEN_OVER"), types.end());
}

// The boundary is the reverse of an ask's: at 29.999 seconds the grant stands and at exactly 30 it
// is gone, while an ask still stands at exactly its deadline.
TEST(ShowEngineHandover, GrantIsForgottenWhenItsWindowCloses) {
    HandoverStage s(handoverClock());
    s.h.engine->connectionClosed(s.holder->id());
    s.h.sync();
    s.h.send(*s.asker, request("foh"));
    ASSERT_TRUE(s.grant("foh"));

    s.h.advance(30s - 1ms);
    s.h.sweep();
    EXPECT_TRUE(s.grant("foh"));
    // A grant whose end equals the sweep's time is already spent.
    s.h.advance(1ms);
    s.h.sweep();
    EXPECT_FALSE(s.grant("foh"));
}

} // namespace
} // namespace ov::test
