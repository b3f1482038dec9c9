// The station's reading of single server messages: the model's own link to a scripted TLS server on
// 127.0.0.1 that sends exactly the messages a case needs, including ones the real engine never sends
// (an alert already acknowledged, a refusal code this station does not know), and records what the
// station answers.

#include "OVClientKit/Support/ScriptedWsServer.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVLocale/L10n.hpp"
#include "OVProtocol/Messages.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;
using test::ScriptedWsServer;

// The model, unbooted, with its station link joined to a scripted server.
class StationMessages : public ::testing::Test {
protected:
    void SetUp() override { connectStation(BootOptions{}, true); }

    // Connects the station; with `admit` the server answers its join as it answers a device it takes in.
    void connectStation(BootOptions options_, bool admit) {
        ScriptedWsServer::Options options;
        options.tls = test::makeTestTlsMaterial();
        server = std::make_unique<ScriptedWsServer>(options);
        model = std::make_unique<AppModel>(std::move(options_));
        // Without a key pin of its own (no boot made one) the link takes the server's key as it comes.
        model->connectStation(server->port());
        ASSERT_TRUE(server->waitUpgraded(1, kDeadline));
        ASSERT_TRUE(next(ClientMessage::Case::hello));
        send(ServerMessage{HelloPayload{"scripted", 2, 2, {}}});
        const auto join = next(ClientMessage::Case::joinDevice);
        ASSERT_TRUE(join);
        EXPECT_EQ(join->as<JoinPayload>()->deviceId, "mac-station");
        EXPECT_EQ(join->as<JoinPayload>()->roleId, "production");
        ASSERT_TRUE(test::runUntil([&] { return model->stationState() == ControlLinkState::connected(); },
                                   kDeadline));
        if (admit) admitStation();
    }

    // The server takes the station in: its configuration after the join, in a show of the production role,
    // "foh" and "monitors".
    void admitStation() {
        send(ServerMessage{showConfig({"foh", "monitors"})});
        ASSERT_TRUE(
            test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::joined; }, kDeadline));
    }

    // The station's configuration in a show of the production role and the `crew` roles, each named by its
    // id in upper case.
    static ClientConfig showConfig(const std::vector<std::string>& crew) {
        ClientConfig config;
        config.deviceId = "mac-station";
        config.role.id = "production";
        config.role.name = "Production";
        config.roles = {config.role};
        for (const std::string& id : crew) {
            Role role;
            role.id = id;
            role.name = id;
            std::transform(role.name.begin(), role.name.end(), role.name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            role.color = "#3478F6";
            config.roles.push_back(std::move(role));
        }
        return config;
    }

    void TearDown() override {
        if (model) model->shutdown();
    }

    void send(const ServerMessage& message) {
        server->sendText(0, WireCodec::encode(message, newUuidString()));
    }

    // The next message of that kind from the station, the model's loop turning meanwhile; `skipped`
    // collects the others. Heartbeats are answered, so that the link never thinks the server gone.
    std::optional<ClientMessage> next(ClientMessage::Case kind,
                                      std::vector<ClientMessage>* skipped = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            test::runPending();
            const auto frame = server->receive(0, 20ms);
            if (!frame) continue;
            ClientMessage message = WireCodec::decodeClient(frame->data).message;
            if (message.kind() == kind) return message;
            if (message.kind() == ClientMessage::Case::heartbeat)
                send(ServerMessage{NetworkStatePayload{}});
            else if (skipped)
                skipped->push_back(std::move(message));
        }
        return std::nullopt;
    }

    // Returns once the station has handled everything sent before: it handles messages in order, and
    // an error's text shows at once.
    void settle() {
        const std::string fence = "fence " + std::to_string(++fences_);
        send(ServerMessage{ErrorPayload{ErrorCode::internalError, fence, false}});
        ASSERT_TRUE(test::runUntil([&] { return model->statusMessage() == fence; }, kDeadline));
    }

    // The alert ids the station acknowledged since the last call: what it sent before a quick message of
    // its own that it sends now (the link keeps the order of sends).
    std::vector<std::string> acknowledged() {
        const std::string marker = "marker " + std::to_string(++fences_);
        model->sendStationQuick(marker);
        std::vector<ClientMessage> before;
        for (;;) {
            const auto quick = next(ClientMessage::Case::quickMessage, &before);
            EXPECT_TRUE(quick) << "the station's own quick message never came";
            if (!quick || quick->as<QuickMessagePayload>()->buttonId == marker) break;
        }
        std::vector<std::string> ids;
        for (const auto& message : before) {
            EXPECT_EQ(message.kind(), ClientMessage::Case::ackAlert) << message.type();
            if (const auto* ack = message.as<AckAlertPayload>()) ids.push_back(ack->alertId);
        }
        return ids;
    }

    std::unique_ptr<ScriptedWsServer> server;
    std::unique_ptr<AppModel> model;

private:
    int fences_ = 0;
};

QuickMessageReceivedPayload quick(std::string id, std::string from, std::vector<std::string> targets,
                                  AlertStatus status = AlertStatus::open) {
    QuickMessageReceivedPayload p;
    p.alertId = std::move(id);
    p.fromRoleId = std::move(from);
    p.targetRoleIds = std::move(targets);
    p.label = "Need you";
    p.priority = 1;
    p.status = status;
    return p;
}

// The station acknowledges a quick message from another role addressed to its own role while it is
// open; every such copy, also a repeat of one it knows. Nothing else is acknowledged, and every quick
// message and announcement still lands in the feed once.
TEST_F(StationMessages, AcknowledgesOpenQuickMessagesToProductionFromOthersOnly) {
    UrgentAlertPayload announcement;
    announcement.alertId = "a-announce";
    announcement.fromRoleId = "foh";
    announcement.targetRoleIds = {"production"};
    announcement.label = "Doors open";
    announcement.requiresAck = true;
    struct Case {
        const char* name;
        ServerMessage message;
        int copies;
        int acks;
    };
    const Case cases[] = {
        {"from FOH to production", ServerMessage{quick("q-1", "foh", {"production"})}, 1, 1},
        {"to production among others", ServerMessage{quick("q-2", "foh", {"monitors", "production"})}, 1, 1},
        {"the same alert twice", ServerMessage{quick("q-3", "foh", {"production"})}, 2, 2},
        {"from production itself", ServerMessage{quick("q-4", "production", {"production", "foh"})}, 1, 0},
        {"not to production", ServerMessage{quick("q-5", "foh", {"monitors"})}, 1, 0},
        {"no targets", ServerMessage{quick("q-6", "foh", {})}, 1, 0},
        {"already acknowledged",
         ServerMessage{quick("q-7", "foh", {"production"}, AlertStatus::acknowledged)}, 1, 0},
        {"done", ServerMessage{quick("q-8", "foh", {"production"}, AlertStatus::done)}, 1, 0},
        {"an announcement asking for acknowledgement", ServerMessage{announcement}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = model->quickFeed().size();
        for (int i = 0; i < c.copies; ++i)
            send(c.message);
        settle();
        const std::string id = c.message.kind() == ServerMessage::Case::urgentAlert
                                   ? c.message.as<UrgentAlertPayload>()->alertId
                                   : c.message.as<QuickMessageReceivedPayload>()->alertId;
        EXPECT_EQ(acknowledged(), std::vector<std::string>(std::size_t(c.acks), id));
        ASSERT_EQ(model->quickFeed().size(), before + 1);
        EXPECT_EQ(model->quickFeed().back().id, id);
    }
}

TranscriptPayload transcript(int n, std::string text = {}) {
    TranscriptPayload t;
    t.id = "t-" + std::to_string(n);
    t.sessionId = "s-" + std::to_string(n);
    t.fromRoleId = "foh";
    t.targetRoleIds = {"production"};
    t.text = text.empty() ? "line " + std::to_string(n) : std::move(text);
    t.status = TranscriptStatus::final;
    return t;
}

// The live transcript list keeps the newest 30, oldest first; a transcript it holds is replaced where it
// stands.
TEST_F(StationMessages, TheTranscriptListKeepsTheNewestThirty) {
    struct Case {
        const char* name;
        // Transcript numbers in sending order; a negative number re-sends that transcript with new text.
        std::vector<int> sent;
        // The ids left, in order, and the text of the first.
        int firstKept;
        int lastKept;
        std::string firstText;
    };
    const auto range = [](int from, int to) {
        std::vector<int> numbers;
        for (int n = from; n <= to; ++n)
            numbers.push_back(n);
        return numbers;
    };
    std::vector<int> resent = range(1, 30);
    resent.push_back(-1);
    std::vector<int> resentThenMore = resent;
    resentThenMore.push_back(31);
    const Case cases[] = {
        {"thirty fit", range(1, 30), 1, 30, "line 1"},
        {"the thirty-first drops the oldest", range(1, 31), 2, 31, "line 2"},
        {"many more keep the newest thirty", range(1, 75), 46, 75, "line 46"},
        {"a known one is replaced in place", resent, 1, 30, "again 1"},
        {"the replaced one is still the oldest", resentThenMore, 2, 31, "line 2"},
    };
    ASSERT_EQ(AppModel::transcriptLimit, 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setTranscripts({});
        for (const int n : c.sent)
            send(ServerMessage{n < 0 ? transcript(-n, "again " + std::to_string(-n)) : transcript(n)});
        settle();
        const auto& list = model->transcripts();
        std::vector<std::string> ids;
        for (const auto& t : list)
            ids.push_back(t.id);
        std::vector<std::string> expected;
        for (int n = c.firstKept; n <= c.lastKept; ++n)
            expected.push_back("t-" + std::to_string(n));
        EXPECT_EQ(ids, expected);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().text, c.firstText);
    }
}

// Each refusal the server can send shows its own text; the talk stays pressed and nothing talks. A code
// this station does not know cannot be read: the request then ends as one that got no answer.
// The panel language for one test, the previous one back afterwards.
class PanelLanguage {
public:
    explicit PanelLanguage(AppLocale locale) : previous_(L10n::current()) { L10n::setCurrent(locale); }
    ~PanelLanguage() { L10n::setCurrent(previous_); }

private:
    AppLocale previous_;
};

TEST_F(StationMessages, EachRefusalCodeShowsItsText) {
    const PanelLanguage english(AppLocale::en);
    struct Case {
        const char* name;
        // The code as it goes over the wire.
        const char* wire;
        // English text, or none: no refusal is read.
        const char* text;
    };
    const Case cases[] = {
        {"target busy", "TARGET_BUSY", "Target is busy in another conversation"},
        {"already transmitting", "ALREADY_TRANSMITTING", "A transmission is already active"},
        {"no recipients", "NO_RECIPIENTS", "No target device is connected"},
        {"silence", "SILENCE_MODE", "Silence mode is active"},
        {"button not allowed", "BUTTON_NOT_ALLOWED", "Action not allowed"},
        {"free target not allowed", "FREE_TARGET_NOT_ALLOWED",
         "Free targeting is reserved for the production station"},
        {"unknown code", "RATE_LIMITED", nullptr},
        {"a known code in lower case", "target_busy", nullptr},
    };
    // A refusal sent for a code the station knows, with the code text swapped in.
    const std::string template_ =
        WireCodec::encode(ServerMessage{PttDeniedPayload{PttDenialCode::targetBusy}}, newUuidString());
    const auto at = template_.find("\"TARGET_BUSY\"");
    ASSERT_NE(at, std::string::npos) << template_;
    model->setTalkTargets({"foh"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->stopTalk();
        model->setStatusMessage(std::nullopt);
        model->startTalk();
        ASSERT_TRUE(next(ClientMessage::Case::pttStart));
        ASSERT_TRUE(model->talkPressed());
        std::string frame = template_;
        frame.replace(at, 13, "\"" + std::string(c.wire) + "\"");
        server->sendText(0, frame);
        if (c.text) {
            ASSERT_TRUE(test::runUntil([&] { return model->statusMessage().has_value(); }, kDeadline));
            EXPECT_EQ(model->statusMessage(), c.text);
            EXPECT_TRUE(model->talkPressed());
        } else {
            // Unreadable: no text of its own; the grant watchdog ends the request.
            ASSERT_TRUE(test::runUntil([&] { return !model->talkPressed(); }, kDeadline));
            EXPECT_EQ(model->statusMessage(), L10n::t("p.station.noReply"));
        }
        EXPECT_FALSE(model->talking());
        EXPECT_FALSE(model->currentSessionId());
    }
}

// The talk targets follow the running show: "Everyone" chosen stays everyone as roles come and go, a choice
// that names none of the show's roles starts again from everyone, any other choice is kept as it is. A talk
// goes only to roles the show has; with none of them chosen it says so, and nothing goes out.
TEST_F(StationMessages, TalkTargetsFollowTheRunningShowAndATalkGoesOnlyToItsRoles) {
    const PanelLanguage english(AppLocale::en);
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        // The crew roles of the show the choice is made in, and of the show that follows.
        Ids before;
        Ids after;
        // The choice; none is "Everyone".
        std::optional<AppModel::RoleIdSet> chosen;
        AppModel::RoleIdSet kept;
        // What a talk then goes to; nothing at all when empty.
        Ids sent;
    };
    const Case cases[] = {
        {"everyone, a role added",
         {"foh", "monitors"},
         {"foh", "monitors", "stage"},
         std::nullopt,
         {"foh", "monitors", "stage"},
         {"foh", "monitors", "stage"}},
        {"everyone, a role removed", {"foh", "monitors"}, {"foh"}, std::nullopt, {"foh"}, {"foh"}},
        {"a new show's roles in place of the chosen ones",
         {"foh", "monitors"},
         {"role-a", "role-b"},
         AppModel::RoleIdSet{"foh"},
         {"role-a", "role-b"},
         {"role-a", "role-b"}},
        {"a new show of the production role alone",
         {"foh", "monitors"},
         {},
         AppModel::RoleIdSet{"foh"},
         {},
         {}},
        {"a chosen role removed is kept, never sent",
         {"foh", "monitors", "stage"},
         {"foh", "monitors"},
         AppModel::RoleIdSet{"foh", "stage"},
         {"foh", "stage"},
         {"foh"}},
        {"a role added leaves a choice as it is",
         {"foh", "monitors"},
         {"foh", "monitors", "stage"},
         AppModel::RoleIdSet{"foh"},
         {"foh"},
         {"foh"}},
        {"a group's production role stays chosen",
         {"foh", "monitors"},
         {"foh", "monitors", "stage"},
         AppModel::RoleIdSet{"production"},
         {"production"},
         {"production"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send(ServerMessage{showConfig(c.before)});
        settle();
        AppModel::RoleIdSet everyone(c.before.begin(), c.before.end());
        model->setTalkTargets(c.chosen.value_or(everyone));
        send(ServerMessage{showConfig(c.after)});
        settle();
        EXPECT_EQ(model->talkTargets(), c.kept);
        // What the talk bar counts and lights.
        EXPECT_EQ(model->talkTargetsInShow(), AppModel::RoleIdSet(c.sent.begin(), c.sent.end()));
        model->startTalk();
        if (c.sent.empty()) {
            EXPECT_EQ(model->statusMessage(), L10n::t("p.station.noTargetsChosen"));
            EXPECT_FALSE(model->talkPressed());
            continue;
        }
        const auto start = next(ClientMessage::Case::pttStart);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->as<PttStartPayload>()->targetRoleIds, c.sent);
        model->stopTalk();
    }

    // Chosen, roles the show does not have (a group's member it lacks, a choice kept from before): the press
    // says that no target is chosen and sends nothing; the next talk is the first to go out.
    model->setTalkTargets({"gone", "role-a"});
    model->startTalk();
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.noTargetsChosen"));
    EXPECT_FALSE(model->talkPressed());
    model->setTalkTargets({"foh"});
    model->startTalk();
    const auto start = next(ClientMessage::Case::pttStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->as<PttStartPayload>()->targetRoleIds, Ids{"foh"});
    model->stopTalk();
}

// Who talks to whom names a role the show no longer has in the panel's words, never by its id.
TEST_F(StationMessages, TheSpeakerTextNamesARemovedRoleInThePanelsWords) {
    const PanelLanguage english(AppLocale::en);
    send(ServerMessage{SpeakerActivePayload{"s-1", "role-A57F754F", {"foh", "role-B3"}, true}});
    ASSERT_TRUE(test::runUntil([&] { return model->speakerInfo().has_value(); }, kDeadline));
    const std::string removed = L10n::t("p.devices.roleRemoved");
    EXPECT_EQ(model->speakerInfo()->roleName, removed);
    EXPECT_EQ(model->speakerInfo()->targets, L10n::isolated("FOH") + ", " + L10n::isolated(removed));
}

} // namespace
} // namespace ov

namespace ov {
namespace {

ServerMessage refusal(ErrorCode code, const std::string& text) {
    return ServerMessage{ErrorPayload{code, text, false}};
}

// The server's own words for a taken role and for a message before the join: never shown as they are.
constexpr const char* kOccupied = "התפקיד תפוס — אפשר לבקש העברה";
constexpr const char* kNotJoined = "המכשיר עוד לא הצטרף למופע";

// A station whose join the server answers "the role is taken": it waits beside the holder.
class StationLobby : public StationMessages {
protected:
    void SetUp() override {}

    // `retry`: how often the waiting station joins again.
    void enterLobby(std::chrono::milliseconds retry) {
        BootOptions options;
        options.stationLobbyRetry = retry;
        ASSERT_NO_FATAL_FAILURE(connectStation(std::move(options), false));
        send(refusal(ErrorCode::roleOccupied, kOccupied));
        ASSERT_TRUE(test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::waiting; },
                                   kDeadline));
    }
};

// Waiting, the station joins again by itself (as a device in the lobby may), says why it waits in the
// panel's words, talks and sends nothing, and counts as joined only once the server admits it.
TEST_F(StationLobby, WaitsInThePanelsWordsJoinsAgainByItselfAndSendsNothingElse) {
    ASSERT_NO_FATAL_FAILURE(enterLobby(200ms));
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.roleHeld"));
    std::vector<ClientMessage> sent;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto join = next(ClientMessage::Case::joinDevice, &sent);
        ASSERT_TRUE(join) << "the station did not join again from the lobby";
        EXPECT_EQ(join->as<JoinPayload>()->deviceId, "mac-station");
        EXPECT_EQ(join->as<JoinPayload>()->roleId, "production");
        EXPECT_FALSE(join->as<JoinPayload>()->takeover.value_or(false));
        send(refusal(ErrorCode::roleOccupied, kOccupied));
    }
    EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::waiting);
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.roleHeld"));

    // Talk and the production role's quick messages are refused here with the reason, and nothing goes.
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"talk", [&] { model->startTalk(); }},
        {"a quick message", [&] { EXPECT_FALSE(model->sendStationQuick("q-standby")); }},
        // Something that reached the server before the join anyway: its refusal in the panel's words.
        {"the server's refusal", [&] { send(refusal(ErrorCode::notJoined, kNotJoined)); }},
    };
    model->setTalkTargets({"foh"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setStatusMessage(std::nullopt);
        c.act();
        ASSERT_TRUE(test::runUntil([&] { return model->statusMessage().has_value(); }, kDeadline));
        EXPECT_EQ(model->statusMessage(), L10n::t("p.station.talkHeld"));
        EXPECT_FALSE(model->talkPressed());
    }
    // What went out meanwhile, up to the lobby's next join: no talk, no message.
    ASSERT_TRUE(next(ClientMessage::Case::joinDevice, &sent));
    for (const auto& message : sent)
        EXPECT_EQ(message.kind(), ClientMessage::Case::heartbeat) << message.type();
    // Still the reason, and it stays: no press waits for a grant, so none can time out into "no reply".
    EXPECT_FALSE(model->awaitingGrant());
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.talkHeld"));

    // Admitted: joined, the wait's text gone, and talk goes out.
    ASSERT_NO_FATAL_FAILURE(admitStation());
    EXPECT_FALSE(model->statusMessage()) << *model->statusMessage();
    model->startTalk();
    EXPECT_TRUE(model->talkPressed());
    EXPECT_TRUE(next(ClientMessage::Case::pttStart));
}

// The station asks the holder for the role as a crew device would; each answer of the holder is followed
// as such a device follows it.
TEST_F(StationLobby, AsksTheHolderForTheRoleAndFollowsEachAnswer) {
    // Joins of the lobby's own would stand among the ones looked for: none comes while the test runs.
    ASSERT_NO_FATAL_FAILURE(enterLobby(std::chrono::minutes(10)));
    // Without an engine no device list names a holder: the role looks free, and the station joins at once.
    ASSERT_TRUE(next(ClientMessage::Case::joinDevice));
    send(refusal(ErrorCode::roleOccupied, kOccupied));
    struct Case {
        const char* name;
        HandoverResultPayload answer;
        AppModel::StationAsk ask;
        // The text after the answer; none: the station joins at once.
        const char* text;
        // The station may take the role over: it does, with the take-over flag.
        bool takeOver;
    };
    const Case cases[] = {
        {"declined",
         {false, ErrorCode::handoverDeclined},
         AppModel::StationAsk::declined,
         "p.station.handoverDeclined",
         false},
        {"not answered",
         {false, ErrorCode::handoverNoResponse},
         AppModel::StationAsk::unanswered,
         "p.station.handoverUnanswered",
         true},
        {"approved", {true, std::nullopt}, AppModel::StationAsk::none, nullptr, false},
    };
    // What the station sent besides what a step waited for: no second ask, no join nobody asked for.
    const auto nothingElse = [](const std::vector<ClientMessage>& sent) {
        for (const auto& message : sent)
            EXPECT_EQ(message.kind(), ClientMessage::Case::heartbeat) << message.type();
    };
    std::vector<ClientMessage> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->askForProductionRole();
        const auto request = next(ClientMessage::Case::handoverRequest, &sent);
        ASSERT_TRUE(request) << "no hand-over request went out";
        nothingElse(sent);
        sent.clear();
        EXPECT_EQ(request->as<HandoverRequestPayload>()->roleId, "production");
        EXPECT_EQ(request->as<HandoverRequestPayload>()->deviceName, L10n::t("p.station.deviceName"));
        EXPECT_EQ(model->stationAsk(), AppModel::StationAsk::asked);
        EXPECT_EQ(model->statusMessage(), L10n::t("p.station.handoverAsked"));
        // Asked once: a second press while the question is open sends nothing more, and a take-over is not
        // the station's to make yet.
        model->askForProductionRole();
        model->takeOverProductionRole();

        send(ServerMessage{c.answer});
        ASSERT_TRUE(
            test::runUntil([&] { return model->stationAsk() != AppModel::StationAsk::asked; }, kDeadline));
        EXPECT_EQ(model->stationAsk(), c.ask);
        if (c.text) {
            EXPECT_EQ(model->statusMessage(), L10n::t(c.text));
        }
        if (c.takeOver) model->takeOverProductionRole();
        if (c.takeOver || !c.text) {
            const auto join = next(ClientMessage::Case::joinDevice, &sent);
            ASSERT_TRUE(join) << "the station did not join after the answer";
            nothingElse(sent);
            sent.clear();
            EXPECT_EQ(join->as<JoinPayload>()->takeover.value_or(false), c.takeOver);
            // Refused once more: it waits on.
            send(refusal(ErrorCode::roleOccupied, kOccupied));
        }
        EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::waiting);
    }
    ASSERT_NO_FATAL_FAILURE(admitStation());
    EXPECT_EQ(model->stationAsk(), AppModel::StationAsk::none);
    // An answer that comes after the station joined changes nothing.
    send(ServerMessage{HandoverResultPayload{false, ErrorCode::handoverDeclined}});
    settle();
    EXPECT_EQ(model->stationAsk(), AppModel::StationAsk::none);
}

} // namespace
} // namespace ov
