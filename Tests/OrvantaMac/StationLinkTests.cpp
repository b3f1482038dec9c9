// The computer's own talk station inside the model: a real engine, store, control server and media engine on
// free ports in a temporary data directory, scripted crew devices over TLS and UDP on 127.0.0.1, and the
// model under a QCoreApplication with no display.

#include "CrewDevice.hpp"
#include "ModelTestOptions.hpp"
#include "OVLocale/L10n.hpp"
#include "OVProtocol/Messages.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/HeadlessPrinter.hpp"
#include "OrvantaMac/Model/StationEventQueue.hpp"
#include "QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;

// ---- The event queue
// ---------------------------------------------------------------------------------------

TEST(StationEventQueue, HandsOverTheNextEventOnlyOnceThePreviousOneIsDone) {
    StationEventQueue<int> queue;
    std::vector<int> started;
    std::vector<std::function<void()>> pending;
    queue.setHandler([&](const int& event, std::function<void()> done) {
        started.push_back(event);
        // Odd events finish inside the handler, even ones later (an awaited call).
        if (event % 2 == 1)
            done();
        else
            pending.push_back(std::move(done));
    });

    queue.push(2);
    queue.push(3);
    queue.push(5);
    EXPECT_EQ(started, std::vector<int>{2}) << "an event was handled while the one before was under way";
    EXPECT_EQ(queue.pending(), 3u);

    pending.front()();
    // 3 and 5 finish inside their handlers: both run now, in order, without waiting for a new push.
    EXPECT_EQ(started, (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(queue.pending(), 0u);
    // A second call of a spent `done` changes nothing.
    pending.front()();
    queue.push(4);
    queue.push(7);
    EXPECT_EQ(started, (std::vector<int>{2, 3, 5, 4}));
    EXPECT_EQ(queue.pending(), 2u);

    // Clearing drops what waits; the old `done` no longer releases anything.
    queue.clear();
    pending.back()();
    EXPECT_EQ(started, (std::vector<int>{2, 3, 5, 4}));
    queue.push(9);
    EXPECT_EQ(started, (std::vector<int>{2, 3, 5, 4, 9}));
}

TEST(StationEventQueue, ALongRunOfEventsFinishedInlineDoesNotNest) {
    StationEventQueue<int> queue;
    int depth = 0;
    int deepest = 0;
    int handled = 0;
    std::vector<std::function<void()>> first;
    queue.setHandler([&](const int& event, std::function<void()> done) {
        ++depth;
        deepest = std::max(deepest, depth);
        ++handled;
        if (event == 0)
            first.push_back(std::move(done));
        else
            done();
        --depth;
    });
    queue.push(0);
    for (int i = 1; i <= 10000; ++i)
        queue.push(i);
    first.front()();
    EXPECT_EQ(handled, 10001);
    EXPECT_EQ(deepest, 1);
}

// ---- A grant the station cannot use
// --------------------------------------------------------------------------

TEST(StationMedia, AGrantItCannotUseShowsTheMediaFailureAndOpensNothing) {
    struct Case {
        const char* name;
        std::int64_t port;
        const char* token;
    };
    const std::string goodToken = "AAECAwQFBgcICQoLDA0ODw=="; // 16 bytes
    const Case cases[] = {
        {"port 0", 0, goodToken.c_str()},
        {"port above 65535", 65536 + 47801, goodToken.c_str()},
        {"negative port", -1, goodToken.c_str()},
        {"token of 15 bytes", 47801, "AAECAwQFBgcICQoLDA0O"},
        {"token not base64", 47801, "not a token!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel model(BootOptions{});
        model.setupMedia(MediaGrantPayload{c.port, c.token, 48000, 480});
        EXPECT_EQ(model.statusMessage(), L10n::t("p.station.mediaFailed"));
        EXPECT_FALSE(model.mediaLink());
    }
}

// ---- Crew devices
// --------------------------------------------------------------------------------------------

using Crew = test::CrewDevice;

// ---- The booted station
// --------------------------------------------------------------------------------------

class StationLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No JACK server unless a test starts one: the station joins, its audio does not start.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    BootOptions options() const {
        BootOptions o = test::quietBootOptions(home.path);
        o.station = true;
        o.meterLoop = false;
        return o;
    }

    // Boots and waits until the station has joined: connected, its roles and its media link in hand.
    std::unique_ptr<AppModel> joined(BootOptions o) {
        auto model = std::make_unique<AppModel>(std::move(o));
        printer.follow(*model);
        bool finished = false;
        model->boot([&] { finished = true; });
        test::requireBooted(test::runUntil([&] { return finished; }, kDeadline), "the boot never finished");
        test::requireBooted(model->serverRunning(), "the server is not running");
        test::requireBooted(waitJoined(*model), "the station never joined its own server");
        return model;
    }

    // Crew devices named `names`, each refused the station's role as it joins and then asking for it, each
    // ask sent once the one before has reached the station.
    void askInTurn(AppModel& model, const std::vector<std::string>& names,
                   std::vector<std::unique_ptr<Crew>>& tablets) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto tablet =
                std::make_unique<Crew>(model.controlPort(), *model.serverPin(), [] { test::runPending(); });
            tablet->hello();
            tablet->send(ClientMessage{JoinPayload{model.pairingCode(), "tablet-" + std::to_string(i + 1),
                                                   names[i], "production", std::nullopt, std::nullopt}});
            ASSERT_TRUE(tablet->next(ServerMessage::Case::error)) << names[i];
            tablet->send(ClientMessage{HandoverRequestPayload{"production", names[i]}});
            // Printed as it reaches the station, on screen or waiting: on a busy machine an earlier one may
            // already have run out by then.
            ASSERT_TRUE(test::runUntil(
                [&] { return out.str().find("hand-over: " + names[i] + " asks") != std::string::npos; },
                kDeadline))
                << names[i];
            tablets.push_back(std::move(tablet));
        }
    }

    static bool waitJoined(AppModel& model) {
        return test::runUntil(
            [&] {
                return model.stationState() == ControlLinkState::connected() && !model.roles().empty() &&
                       model.mediaLink() && model.show();
            },
            kDeadline);
    }

    // Connected and joined: the engine lists the station as a connected device.
    static bool waitStationJoined(AppModel& model) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!test::runUntil([&] { return model.stationState() == ControlLinkState::connected(); },
                                kDeadline))
                return false;
            const auto status = stationStatus(model);
            if (status && status->connected) return true;
            test::runUntil([] { return false; }, 20ms);
        }
        return false;
    }

    // The engine's answer, with the model's event loop turning meanwhile.
    template <class T, class Call>
    static T engineAnswer(Call call) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        call([promise](T value) { promise->set_value(std::move(value)); });
        EXPECT_TRUE(
            test::runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, kDeadline));
        return future.get();
    }
    template <class Call>
    static void engineDone(Call call) {
        engineAnswer<bool>([&](std::function<void(bool)> answer) { call([answer] { answer(true); }); });
    }

    static std::optional<ShowEngine::DeviceStatus> deviceStatus(AppModel& model, const std::string& id) {
        const auto statuses = engineAnswer<std::vector<ShowEngine::DeviceStatus>>(
            [&](auto answer) { model.engine()->deviceStatuses(std::move(answer)); });
        for (const auto& status : statuses)
            if (status.deviceId == id) return status;
        return std::nullopt;
    }
    static std::optional<ShowEngine::DeviceStatus> stationStatus(AppModel& model) {
        return deviceStatus(model, "mac-station");
    }

    static std::optional<ActiveSession> session(AppModel& model, const std::string& id) {
        const auto sessions = engineAnswer<std::vector<ActiveSession>>(
            [&](auto answer) { model.engine()->activeSessions(std::move(answer)); });
        for (const auto& s : sessions)
            if (s.id == id) return s;
        return std::nullopt;
    }

    Crew crew(AppModel& model) {
        return Crew(model.controlPort(), *model.serverPin(), [] { test::runPending(); });
    }

    // A tablet asks for the production role and the operator hands it over: the tablet holds the role and
    // the engine has ended the station's link with 4005.
    static std::unique_ptr<Crew> tabletTakesProduction(AppModel& model) {
        auto tablet =
            std::make_unique<Crew>(model.controlPort(), *model.serverPin(), [] { test::runPending(); });
        tablet->hello();
        tablet->send(ClientMessage{
            JoinPayload{model.pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
        EXPECT_TRUE(tablet->next(ServerMessage::Case::error));
        tablet->send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
        EXPECT_TRUE(test::runUntil([&] { return model.handoverAsk().has_value(); }, kDeadline));
        model.answerHandover(true);
        const auto result = tablet->next(ServerMessage::Case::handoverResult);
        EXPECT_TRUE(result && result->as<HandoverResultPayload>()->approved);
        tablet->send(ClientMessage{
            JoinPayload{model.pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
        EXPECT_TRUE(tablet->next(ServerMessage::Case::configSync)) << "the tablet did not get the role";
        EXPECT_TRUE(test::runUntil(
            [&] { return model.stationState() == ControlLinkState::terminal(CloseCode::roleTaken); },
            kDeadline));
        return tablet;
    }

    test::TempDir home;
    std::ostringstream out;
    std::ostringstream err;
    HeadlessPrinter printer{out, err};
};

TEST_F(StationLink, JoinsAsTheProductionStationWithoutJackAndPrintsWhatHappens) {
    auto model = joined(options());
    const auto status = stationStatus(*model);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->connected);
    EXPECT_EQ(status->roleId, "production");
    EXPECT_EQ(status->name, L10n::t("p.station.deviceName"));

    // Every role but its own is a talk target of the station.
    AppModel::RoleIdSet expected;
    for (const auto& role : model->roles())
        if (role.id != "production") expected.insert(role.id);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(model->talkTargets(), expected);
    EXPECT_EQ(model->presence().at("production"), true);
    EXPECT_EQ(model->connectedCount(), 1);

    // Without a JACK server the audio cannot start: said in the panel's words alone (the audio system's
    // own go to the log), and printed.
    const std::string unavailable = L10n::t("p.station.micUnavailable");
    ASSERT_TRUE(test::runUntil([&] { return model->statusMessage().has_value(); }, kDeadline));
    EXPECT_EQ(model->statusMessage(), unavailable);
    EXPECT_FALSE(model->audio()->isCapturing());
    const std::string printed = out.str();
    EXPECT_NE(printed.find("station: connecting\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("station: connected\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("status: " + unavailable + "\n"), std::string::npos) << printed;

    // The ordered stop closes the station's link before the engine says goodbye to the devices.
    model->shutdown();
    EXPECT_EQ(model->stationLink()->currentState(), ControlLinkState::idle());
}

TEST_F(StationLink, AStationAudioThatFailedToStartIsTriedAgainAtTheNextGrant) {
    auto model = joined(options());
    ASSERT_TRUE(test::runUntil([&] { return model->statusMessage().has_value(); }, kDeadline));
    ASSERT_FALSE(model->audio()->isCapturing());
    const auto firstLink = model->mediaLink();

    // JACK comes up; a dropped connection (not a final one) brings a new hello, join and grant.
    testing::JackServer jack;
    engineDone([&](auto done) { model->engine()->disconnectAllDevices(CloseCode::timeout, done); });
    ASSERT_TRUE(test::runUntil([&] { return model->audio()->isCapturing(); }, kDeadline))
        << "the audio was not started again with the new grant";
    EXPECT_NE(model->mediaLink(), firstLink);
    EXPECT_EQ(model->stationState(), ControlLinkState::connected());
    model->shutdown();
    EXPECT_FALSE(model->audio()->isCapturing());
}

// A show change closes every device for good; the station comes back on its own.
struct ShowChange {
    const char* name;
    std::function<void(const std::shared_ptr<ShowEngine>&, std::function<void()>)> run;
};

std::ostream& operator<<(std::ostream& out, const ShowChange& c) {
    return out << c.name;
}

class StationRejoins : public StationLink, public ::testing::WithParamInterface<ShowChange> {};

TEST_P(StationRejoins, AfterTheShowChanged) {
    auto model = joined(options());
    const std::string before = model->show()->id;
    std::vector<ControlLinkState> states;
    QObject::connect(model.get(), &AppModel::stationStateChanged, model.get(),
                     [&] { states.push_back(model->stationState()); });

    engineDone([&](std::function<void()> done) { GetParam().run(model->engine(), std::move(done)); });
    ASSERT_TRUE(test::runUntil(
        [&] {
            return std::find(states.begin(), states.end(),
                             ControlLinkState::terminal(CloseCode::showChanged)) != states.end() &&
                   model->stationState() == ControlLinkState::connected();
        },
        kDeadline))
        << "the station did not come back after the show changed";
    ASSERT_TRUE(waitStationJoined(*model));
    const auto status = stationStatus(*model);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->connected);
    EXPECT_EQ(status->roleId, "production");
    if (std::string(GetParam().name) == "created") {
        EXPECT_TRUE(test::runUntil([&] { return model->show() && model->show()->id != before; }, kDeadline));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShowChanges, StationRejoins,
    ::testing::Values(ShowChange{"created",
                                 [](const std::shared_ptr<ShowEngine>& engine, std::function<void()> done) {
                                     engine->createShow("Second show", [done](auto) { done(); });
                                 }},
                      ShowChange{"restored",
                                 [](const std::shared_ptr<ShowEngine>& engine, std::function<void()> done) {
                                     engine->exportSystemArchive(
                                         "test", [engine, done](ShowEngine::ArchiveExport file) {
                                             ASSERT_TRUE(std::holds_alternative<Bytes>(file));
                                             engine->restoreSystemArchive(
                                                 std::get<Bytes>(file), [done](auto refused) {
                                                     EXPECT_FALSE(refused) << *refused;
                                                     done();
                                                 });
                                         });
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationLink, ARefusalOrALostRoleIsShownAndTheOperatorReconnects) {
    auto model = joined(options());
    struct Case {
        CloseCode code;
        const char* key;
    };
    for (const Case c : {Case{CloseCode::roleTaken, "p.station.roleTaken"},
                         Case{CloseCode::pairingRejected, "p.station.pairingRefused"}}) {
        SCOPED_TRACE(c.key);
        engineDone([&](std::function<void()> done) { model->engine()->disconnectAllDevices(c.code, done); });
        ASSERT_TRUE(test::runUntil(
            [&] { return model->stationState() == ControlLinkState::terminal(c.code); }, kDeadline));
        EXPECT_EQ(model->statusMessage(), L10n::t(c.key));
        // With a window it stays down until the operator asks: no try of its own is planned. The link's own
        // tries would run on real time, which no test clock moves: half a second lets one that came show.
        test::runUntil([] { return false; }, 500ms);
        EXPECT_EQ(model->stationState(), ControlLinkState::terminal(c.code));
        EXPECT_FALSE(model->stationRetryMs());
        model->reconnectStation();
        ASSERT_TRUE(waitStationJoined(*model));
        // Coming back clears the text.
        EXPECT_FALSE(model->statusMessage() && *model->statusMessage() == L10n::t(c.key));
    }
    EXPECT_EQ(out.str().find("reconnecting in"), std::string::npos) << out.str();
}

// Without a window nobody can ask for the reconnect: the station tries again on its own.
TEST_F(StationLink, HeadlessComesBackOnItsOwnAfterARefusalOrALostRole) {
    BootOptions o = options();
    o.headless = true;
    o.stationRetryFirst = 1s;
    auto model = joined(std::move(o));
    struct Case {
        CloseCode code;
        const char* key;
    };
    std::vector<std::int64_t> waits;
    QObject::connect(model.get(), &AppModel::stationRetryMsChanged, model.get(), [&] {
        if (model->stationRetryMs()) waits.push_back(*model->stationRetryMs());
    });
    for (const Case c : {Case{CloseCode::roleTaken, "p.station.roleTakenRetry"},
                         Case{CloseCode::pairingRejected, "p.station.pairingRefusedRetry"}}) {
        SCOPED_TRACE(c.key);
        waits.clear();
        const std::size_t printedBefore = out.str().size();
        engineDone([&](std::function<void()> done) { model->engine()->disconnectAllDevices(c.code, done); });
        ASSERT_TRUE(test::runUntil([&] { return !waits.empty(); }, kDeadline));
        // The join before went through, so each refusal waits the shortest time again.
        EXPECT_EQ(waits, std::vector<std::int64_t>{1000});
        // Back without anyone asking, joined to the engine, the refusal's text gone.
        ASSERT_TRUE(waitStationJoined(*model)) << out.str();
        ASSERT_TRUE(
            test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::joined; }, kDeadline));
        EXPECT_FALSE(model->stationRetryMs());
        EXPECT_EQ(waits.size(), 1u);
        const std::string said = L10n::t(c.key, {{"n", "1"}});
        EXPECT_FALSE(model->statusMessage() && *model->statusMessage() == said);
        // One line says the refusal and the station's own next try, after the link's state and before the
        // new connection; nothing says the station stays off.
        const std::string printed = out.str().substr(printedBefore);
        const std::string terminal = "station: terminal " + std::to_string(rawValue(c.code)) + "\n";
        const auto refused = printed.find(terminal);
        const std::string plannedLine = "status: " + said + "\n";
        const auto planned = printed.find(plannedLine);
        ASSERT_NE(refused, std::string::npos) << printed;
        ASSERT_NE(planned, std::string::npos) << printed;
        EXPECT_LT(refused, planned) << printed;
        EXPECT_EQ(printed.find(plannedLine, planned + plannedLine.size()), std::string::npos) << printed;
        EXPECT_EQ(printed.find("reconnecting in"), std::string::npos) << printed;
        for (const char* gui : {"p.station.roleTaken", "p.station.pairingRefused"})
            EXPECT_EQ(printed.find(L10n::t(gui)), std::string::npos) << printed;
        EXPECT_NE(printed.find("station: connected\n", planned), std::string::npos) << printed;
    }
    model->shutdown();
}

// A station that keeps being refused waits twice as long each time, up to the longest wait; a join that
// goes through starts it from the shortest again. Here a tablet holds the production role: each try of the
// station waits in the lobby until the engine turns it away (after 1 s here) with 4003.
TEST_F(StationLink, HeadlessWaitsLongerAfterEachRefusalUntilAJoinGoesThrough) {
    BootOptions o = options();
    o.headless = true;
    // The waits are minutes, so that no planned try ever fires on its own while the test runs: the test
    // makes each try itself, and every wait seen is the one planned.
    o.stationRetryFirst = 2min;
    o.stationRetryLongest = 5min;
    o.engineTiming->lobbyTimeoutSec = 1;
    // Nor does the station join again from the lobby: each try waits there until the engine turns it away.
    o.stationLobbyRetry = 10min;
    auto model = joined(std::move(o));
    std::vector<std::int64_t> waits;
    QObject::connect(model.get(), &AppModel::stationRetryMsChanged, model.get(), [&] {
        if (model->stationRetryMs()) waits.push_back(*model->stationRetryMs());
    });

    // The station hands its role to the tablet: the engine ends the station's link with 4005.
    auto tablet =
        std::make_unique<Crew>(model->controlPort(), *model->serverPin(), [] { test::runPending(); });
    tablet->hello();
    tablet->send(ClientMessage{
        JoinPayload{model->pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet->next(ServerMessage::Case::error));
    tablet->send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    ASSERT_TRUE(test::runUntil([&] { return model->handoverAsk().has_value(); }, kDeadline));
    model->answerHandover(true);
    const auto result = tablet->next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(result && result->as<HandoverResultPayload>()->approved);
    tablet->send(ClientMessage{
        JoinPayload{model->pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet->next(ServerMessage::Case::configSync)) << "the tablet did not get the role";
    ASSERT_TRUE(test::runUntil([&] { return waits.size() == 1; }, kDeadline));
    EXPECT_EQ(model->stationState(), ControlLinkState::terminal(CloseCode::roleTaken));

    // Each try ends in the lobby and is turned away: 2 min, 4 min, then 5 min at most.
    for (const std::int64_t next : {240000, 300000, 300000}) {
        SCOPED_TRACE(next);
        const std::size_t before = waits.size();
        model->reconnectStation();
        ASSERT_TRUE(test::runUntil([&] { return waits.size() == before + 1; }, kDeadline)) << out.str();
        EXPECT_EQ(model->stationState(), ControlLinkState::terminal(CloseCode::pairingRejected));
        EXPECT_EQ(waits.back(), next);
    }
    EXPECT_EQ(waits.front(), 120000);

    // The tablet leaves; the next try joins, and a refusal after it waits the shortest time again.
    tablet.reset();
    ASSERT_TRUE(test::runUntil(
        [&] {
            const auto status = deviceStatus(*model, "tablet");
            return status && !status->connected;
        },
        kDeadline));
    model->reconnectStation();
    ASSERT_TRUE(waitStationJoined(*model)) << out.str();
    engineDone([&](std::function<void()> done) {
        model->engine()->disconnectAllDevices(CloseCode::roleTaken, done);
    });
    ASSERT_TRUE(test::runUntil([&] { return waits.size() == 5; }, kDeadline));
    EXPECT_EQ(waits.back(), 120000);
    model->shutdown();
}

// Another device holds the production role and the station comes back (the operator's reconnect, or the
// headless station's own try): it waits beside the holder, says who holds the role, cannot talk and says
// why, and takes the role by itself once the holder leaves or is unpaired. Each step's text and printed
// line, with a window and without.
struct WaitCase {
    const char* name;
    bool headless;
    bool unpair;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c) {
    return out << c.name;
}

class StationWaitsForItsRole : public StationLink, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(StationWaitsForItsRole, AndTakesItOnceTheHolderGoes) {
    const WaitCase& c = GetParam();
    BootOptions o = options();
    o.headless = c.headless;
    o.stationRetryFirst = 1s;
    // A few of the lobby's own joins pass while the test looks.
    constexpr auto kLobbyRetry = 500ms;
    o.stationLobbyRetry = kLobbyRetry;
    auto model = joined(std::move(o));
    Crew foh = crew(*model);
    foh.join(model->pairingCode(), "foh-tablet", "foh");
    const std::size_t since = out.str().size();
    auto tablet = tabletTakesProduction(*model);
    ASSERT_TRUE(tablet);
    const auto printedSince = [&] { return out.str().substr(since); };

    if (c.headless) {
        // One line: the role went, and the station tries again by itself.
        EXPECT_EQ(model->statusMessage(), L10n::t("p.station.roleTakenRetry", {{"n", "1"}}));
    } else {
        EXPECT_EQ(model->statusMessage(), L10n::t("p.station.roleTaken"));
        model->reconnectStation();
    }

    // Beside the tablet: the link is up, the station has not joined, and it says who holds the role.
    const std::string heldBy = L10n::t("p.station.roleHeldBy", {{"device", L10n::isolated("Tablet")}});
    ASSERT_TRUE(test::runUntil([&] { return model->statusMessage() == heldBy; }, kDeadline))
        << model->statusMessage().value_or("") << "\n"
        << printedSince();
    EXPECT_EQ(model->stationState(), ControlLinkState::connected());
    EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::waiting);
    EXPECT_EQ(model->productionHolder(), "Tablet");
    EXPECT_EQ(model->stationAsk(), AppModel::StationAsk::none);
    const auto waiting = stationStatus(*model);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->connected);
    // The role is held, by the tablet.
    EXPECT_EQ(model->presence().at("production"), true);

    // Talk: the reason, never the server's words nor "no reply", and nothing reaches the engine.
    model->setTalkTargets({"foh"});
    model->startTalk();
    const std::string cannotTalk = L10n::t("p.station.talkHeldBy", {{"device", L10n::isolated("Tablet")}});
    EXPECT_EQ(model->statusMessage(), cannotTalk);
    EXPECT_FALSE(model->talkPressed());
    // No press waits for a grant, so none can time out into "no reply".
    EXPECT_FALSE(model->awaitingGrant());
    // Past a few of the lobby's own joins, all still stands. They come on the model's own timer, which no
    // test clock moves, and nothing counts them: the test lets a few of its turns pass.
    test::runUntil([] { return false; }, 4 * kLobbyRetry);
    EXPECT_EQ(model->statusMessage(), cannotTalk);
    EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::waiting);
    EXPECT_FALSE(model->talking());
    {
        const std::string printed = printedSince();
        EXPECT_NE(printed.find("status: " + heldBy + "\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("station: connected"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("reconnecting in"), std::string::npos) << printed;
        if (c.headless) {
            const std::string retry = "status: " + L10n::t("p.station.roleTakenRetry", {{"n", "1"}}) + "\n";
            EXPECT_NE(printed.find(retry), std::string::npos) << printed;
            EXPECT_LT(printed.find(retry), printed.find(heldBy)) << printed;
            EXPECT_EQ(printed.find(L10n::t("p.station.roleTaken")), std::string::npos) << printed;
        }
    }

    // The holder goes.
    const std::size_t beforeLeaving = out.str().size();
    if (c.unpair) {
        engineAnswer<std::optional<std::string>>(
            [&](auto answer) { model->engine()->unpairDevice("tablet", std::move(answer)); });
    } else {
        tablet.reset();
    }

    // The station takes the role by itself, talks, and says it is connected.
    ASSERT_TRUE(
        test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::joined; }, kDeadline))
        << out.str().substr(beforeLeaving);
    ASSERT_TRUE(waitStationJoined(*model));
    const auto status = stationStatus(*model);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->roleId, "production");
    for (const std::string& gone : {heldBy, cannotTalk})
        EXPECT_FALSE(model->statusMessage() && *model->statusMessage() == gone) << gone;
    EXPECT_FALSE(model->productionHolder());
    EXPECT_EQ(model->presence().at("production"), true);
    model->startTalk();
    ASSERT_TRUE(test::runUntil([&] { return model->talking(); }, kDeadline))
        << model->statusMessage().value_or("");
    model->stopTalk();
    const std::string after = out.str().substr(beforeLeaving);
    EXPECT_NE(after.find("station: connected\n"), std::string::npos) << after;
    model->shutdown();
}

INSTANTIATE_TEST_SUITE_P(HolderGoes, StationWaitsForItsRole,
                         ::testing::Values(WaitCase{"WindowHolderLeaves", false, false},
                                           WaitCase{"WindowHolderUnpaired", false, true},
                                           WaitCase{"HeadlessHolderLeaves", true, false},
                                           WaitCase{"HeadlessHolderUnpaired", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A station that has not come back (no reconnect asked yet) hears no presence from the server: the roles it
// shows follow the engine's device list, so that a role nobody holds any more is not shown connected.
TEST_F(StationLink, WhileOutItsRolesFollowTheEngine) {
    auto model = joined(options());
    auto tablet = tabletTakesProduction(*model);
    ASSERT_TRUE(tablet);
    EXPECT_EQ(model->presence().at("production"), true);
    const std::int64_t held = model->connectedCount();
    tablet.reset();
    ASSERT_TRUE(test::runUntil([&] { return !model->presence().at("production"); }, kDeadline))
        << "the production role still shows connected with nobody on it";
    EXPECT_EQ(model->connectedCount(), held - 1);
    EXPECT_EQ(model->stationState(), ControlLinkState::terminal(CloseCode::roleTaken));
    EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::out);
    // Reconnected, the role is the station's again.
    model->reconnectStation();
    ASSERT_TRUE(
        test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::joined; }, kDeadline));
    EXPECT_EQ(model->presence().at("production"), true);
}

// The station asks the tablet that holds its role to hand it over, as a crew device would; the tablet
// approves, or lets the question run out and the operator takes the role over.
struct AskCase {
    const char* name;
    bool approve;
};

std::ostream& operator<<(std::ostream& out, const AskCase& c) {
    return out << c.name;
}

class StationAsksForItsRole : public StationLink, public ::testing::WithParamInterface<AskCase> {};

TEST_P(StationAsksForItsRole, AndGetsIt) {
    BootOptions o = options();
    // The question lives 2 s instead of 20, so that an unanswered one runs out soon.
    o.engineTiming->handoverAskTimeoutSec = 2;
    auto model = joined(std::move(o));
    auto tablet = tabletTakesProduction(*model);
    ASSERT_TRUE(tablet);
    model->reconnectStation();
    ASSERT_TRUE(
        test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::waiting; }, kDeadline));

    model->askForProductionRole();
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.handoverAsked"));
    const auto asked = tablet->next(ServerMessage::Case::handoverAsked);
    ASSERT_TRUE(asked) << "the tablet was not asked";
    EXPECT_EQ(asked->as<HandoverAskedPayload>()->deviceName, L10n::t("p.station.deviceName"));
    if (GetParam().approve) {
        tablet->send(
            ClientMessage{HandoverResponsePayload{asked->as<HandoverAskedPayload>()->requestId, true}});
    } else {
        ASSERT_TRUE(test::runUntil([&] { return model->stationAsk() == AppModel::StationAsk::unanswered; },
                                   kDeadline));
        EXPECT_EQ(model->statusMessage(), L10n::t("p.station.handoverUnanswered"));
        model->takeOverProductionRole();
    }
    ASSERT_TRUE(
        test::runUntil([&] { return model->stationSeat() == AppModel::StationSeat::joined; }, kDeadline));
    ASSERT_TRUE(waitStationJoined(*model));
    const auto tabletStatus = deviceStatus(*model, "tablet");
    ASSERT_TRUE(tabletStatus);
    EXPECT_FALSE(tabletStatus->connected) << "the tablet kept the role";
}

INSTANTIATE_TEST_SUITE_P(Answers, StationAsksForItsRole,
                         ::testing::Values(AskCase{"Approved", true}, AskCase{"Unanswered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationLink, CrewQuickMessagesAnnouncementsAndTheTimerReachTheModel) {
    auto model = joined(options());
    // FOH gets a quick button to the production role.
    ShowConfig show = *model->show();
    show.buttons.push_back(
        PttButton{"b-foh-quick-prod", "foh", "Need you", PttButtonKind::quick, "production", 0, 9});
    engineAnswer<bool>(
        [&](auto answer) { model->engine()->updateShow(show, [answer](const auto&) { answer(true); }); });
    ASSERT_TRUE(waitStationJoined(*model));

    Crew foh = crew(*model);
    foh.join(model->pairingCode(), "foh-tablet", "foh");
    foh.send(ClientMessage{QuickMessagePayload{"b-foh-quick-prod"}});
    const auto acked = foh.next(ServerMessage::Case::alertAcknowledged);
    ASSERT_TRUE(acked) << "the station did not acknowledge the quick message";
    const auto& ack = *acked->as<AlertAcknowledgedPayload>();
    EXPECT_EQ(ack.acknowledgedByRoleIds, std::vector<std::string>{"production"});
    ASSERT_TRUE(test::runUntil([&] { return !model->quickFeed().empty(); }, kDeadline));
    const auto& entry = model->quickFeed().back();
    EXPECT_EQ(entry.id, ack.alertId);
    EXPECT_EQ(entry.fromRoleId, "foh");
    EXPECT_EQ(entry.targetRoleIds, std::vector<std::string>{"production"});
    EXPECT_EQ(entry.label, "Need you");
    ASSERT_TRUE(test::runUntil([&] { return model->alertAcks().contains(ack.alertId); }, kDeadline));
    EXPECT_EQ(model->alertAcks().at(ack.alertId), std::vector<std::string>{"production"});
    EXPECT_NE(out.str().find("quick feed: foh to production: Need you"), std::string::npos) << out.str();

    // An announcement goes into the feed too; the station acknowledges only quick messages to it.
    const std::string announced = engineAnswer<std::string>([&](auto answer) {
        model->engine()->announce("Doors open", std::nullopt, 1,
                                  std::vector<std::string>{"production", "foh"}, answer);
    });
    ASSERT_TRUE(test::runUntil(
        [&] {
            return std::any_of(model->quickFeed().begin(), model->quickFeed().end(),
                               [&](const auto& e) { return e.id == announced && e.label == "Doors open"; });
        },
        kDeadline));

    // The show timer ends the time the server said after the local receive.
    const SystemTime before = model->now();
    engineDone([&](auto done) { model->engine()->startShowTimer("Intermission", 90, 10, done); });
    ASSERT_TRUE(test::runUntil([&] { return model->timerEndsAt().has_value(); }, kDeadline));
    EXPECT_EQ(model->timerLabel(), "Intermission");
    EXPECT_GE(*model->timerEndsAt(), before + 85s);
    EXPECT_LE(*model->timerEndsAt(), model->now() + 91s);
    engineDone([&](auto done) { model->engine()->cancelShowTimer(done); });
    ASSERT_TRUE(test::runUntil([&] { return !model->timerEndsAt(); }, kDeadline));
    EXPECT_FALSE(model->timerLabel());
}

// The operator's announcement reaches the crew, the feed and the history as a manager's does: without control
// or direction characters, its lines kept; one of nothing else sends nothing.
TEST_F(StationLink, TheOperatorsAnnouncementIsCleanedOnItsWayToTheCrewAndTheHistory) {
    auto model = joined(options());
    Crew foh = crew(*model);
    foh.join(model->pairingCode(), "foh-tablet", "foh");

    const struct {
        std::string typed;
        std::optional<std::string> announced; // none: nothing is sent
    } cases[] = {
        {"Doors open\x07", "Doors open"},
        {"\u202EPlaces\u202C please", "Places please"},
        {" \tStage\tleft \x1b", "  Stage left "}, // untrimmed, as typed
        {"Act one\u2028Act two", "Act one\u2028Act two"},
        {"Line one\nLine two\u2029", "Line one\nLine two\u2029"},
        {"\u200Fשלום\u200E", "\u200Fשלום\u200E"},
        {"\x07\u202E\x1b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<std::optional<std::string>> sent;
        model->announce(c.typed, 1, [&](std::optional<std::string> id) { sent = std::move(id); });
        ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }, kDeadline));
        if (!c.announced) {
            EXPECT_FALSE(*sent);
            continue;
        }
        ASSERT_TRUE(*sent);
        const auto alert = foh.next(ServerMessage::Case::urgentAlert);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->as<UrgentAlertPayload>()->alertId, **sent);
        EXPECT_EQ(alert->as<UrgentAlertPayload>()->label, *c.announced);
        ASSERT_TRUE(test::runUntil(
            [&] {
                const auto& feed = model->quickFeed();
                return !feed.empty() && feed.back().id == **sent;
            },
            kDeadline));
        EXPECT_EQ(model->quickFeed().back().label, *c.announced);

        const std::string logged = ShowStore::logPayloadJson({{"label", *c.announced}, {"priority", "1"}});
        bool inHistory = false;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!inHistory && std::chrono::steady_clock::now() < deadline) {
            const auto entries = engineAnswer<std::vector<ShowStore::LogEntry>>(
                [&](auto answer) { model->engine()->recentLogEntries(5, std::move(answer)); });
            inHistory = std::any_of(entries.begin(), entries.end(), [&](const ShowStore::LogEntry& e) {
                return e.type == "ADMIN_ANNOUNCEMENT" && e.payloadJson == logged;
            });
            if (!inHistory) test::runUntil([] { return false; }, 20ms);
        }
        EXPECT_TRUE(inHistory) << logged;
    }
}

// The feed follows what the server routes, not only what reaches the station's own device: quick messages
// between two crew roles and the operator's announcement to the crew appear as they happen, each once,
// also one that the station's device receives as well; a restart rebuilds the same quick messages.
TEST_F(StationLink, TheFeedShowsEveryRoutedMessageOnceAsARestartWouldRebuildIt) {
    auto model = joined(options());
    ShowConfig show = *model->show();
    show.buttons.push_back(
        PttButton{"b-foh-quick-prod", "foh", "Need you", PttButtonKind::quick, "production", 0, 9});
    engineAnswer<bool>(
        [&](auto answer) { model->engine()->updateShow(show, [answer](const auto&) { answer(true); }); });
    ASSERT_TRUE(waitStationJoined(*model));
    const auto toMonitors = std::find_if(show.buttons.begin(), show.buttons.end(),
                                         [](const PttButton& b) { return b.id == "b-foh-quick-5"; });
    ASSERT_NE(toMonitors, show.buttons.end());

    Crew foh = crew(*model);
    foh.join(model->pairingCode(), "foh-tablet", "foh");
    Crew monitors = crew(*model);
    monitors.join(model->pairingCode(), "monitors-tablet", "monitors");

    // Two quick messages from FOH to Monitors: the station's own device receives neither.
    std::vector<std::string> sent;
    for (int i = 0; i < 2; ++i) {
        foh.send(ClientMessage{QuickMessagePayload{"b-foh-quick-5"}});
        const auto received = monitors.next(ServerMessage::Case::quickMessageReceived);
        ASSERT_TRUE(received);
        sent.push_back(received->as<QuickMessageReceivedPayload>()->alertId);
    }
    // One to the production role, which the station's device receives too (and acknowledges, after it
    // went into the feed).
    foh.send(ClientMessage{QuickMessagePayload{"b-foh-quick-prod"}});
    const auto acked = foh.next(ServerMessage::Case::alertAcknowledged);
    ASSERT_TRUE(acked);
    sent.push_back(acked->as<AlertAcknowledgedPayload>()->alertId);
    // The operator's announcement goes to the crew roles, not to the production role.
    sent.push_back(engineAnswer<std::string>([&](auto answer) {
        model->engine()->announce("Doors open", std::nullopt, 1, std::nullopt, answer);
    }));
    ASSERT_TRUE(monitors.next(ServerMessage::Case::urgentAlert));

    ASSERT_TRUE(test::runUntil([&] { return model->quickFeed().size() >= sent.size(); }, kDeadline))
        << model->quickFeed().size() << " entries in the feed";
    // What the engine told of before it answered once more has arrived by then.
    engineAnswer<bool>([&](auto answer) { model->engine()->silenceActive(answer); });
    test::runPending();
    const auto feedIds = [](const std::vector<AppModel::QuickFeedEntry>& feed) {
        std::vector<std::string> ids;
        for (const auto& entry : feed)
            ids.push_back(entry.id);
        return ids;
    };
    const std::vector<AppModel::QuickFeedEntry> live = model->quickFeed();
    ASSERT_EQ(feedIds(live), sent);
    const std::vector<std::string> toMonitorsTargets{"monitors"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(live[i].fromRoleId, "foh");
        EXPECT_EQ(live[i].targetRoleIds, toMonitorsTargets);
        EXPECT_EQ(live[i].label, toMonitors->label);
    }
    EXPECT_EQ(live[2].targetRoleIds, std::vector<std::string>{"production"});
    EXPECT_EQ(live[3].fromRoleId, "production");
    EXPECT_EQ(live[3].targetRoleIds, (std::vector<std::string>{"foh", "monitors", "stage"}));
    EXPECT_EQ(live[3].label, "Doors open");
    EXPECT_EQ(live[3].priority, 1);
    EXPECT_NE(out.str().find("quick feed: foh to monitors: " + toMonitors->label), std::string::npos)
        << out.str();

    // A rebuild from the log now, as a late one at the start would be, adds no copies.
    bool seeded = false;
    model->seedQuickFeedFromLog([&] { seeded = true; });
    ASSERT_TRUE(test::runUntil([&] { return seeded; }, kDeadline));
    EXPECT_EQ(feedIds(model->quickFeed()), sent);
    EXPECT_TRUE(model->quickFeed() == live);

    // After a restart the log gives back the same quick messages (announcements are not rebuilt).
    model->shutdown();
    model.reset();
    auto restarted = joined(options());
    ASSERT_TRUE(test::runUntil([&] { return restarted->quickFeed().size() == 3; }, kDeadline));
    const std::vector<AppModel::QuickFeedEntry> rebuilt = restarted->quickFeed();
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rebuilt[i].fromRoleId, live[i].fromRoleId);
        EXPECT_EQ(rebuilt[i].targetRoleIds, live[i].targetRoleIds);
        EXPECT_EQ(rebuilt[i].label, live[i].label);
        EXPECT_LE(rebuilt[i].at, live[i].at);
    }
    // The two only the server saw carry the moment it logged.
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(rebuilt[i].at, SystemTime(std::chrono::floor<std::chrono::seconds>(live[i].at)));
    restarted->shutdown();
}

TEST_F(StationLink, TheSetlistAlertCountsDownByTheSecondAndACancelClearsIt) {
    auto model = joined(options());
    std::vector<std::int64_t> seen;
    QObject::connect(model.get(), &AppModel::setlistAlertRemainingChanged, model.get(),
                     [&] { seen.push_back(model->setlistAlertRemaining()); });
    engineDone([&](auto done) {
        model->engine()->setlistAction(SetlistAction::alert, std::nullopt, 3, std::move(done));
    });
    ASSERT_TRUE(test::runUntil([&] { return model->setlistAlertTitle().has_value(); }, kDeadline));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::runUntil([&] { return !model->setlistAlertTitle(); }, kDeadline));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 2, 1, 0}));
    EXPECT_EQ(model->setlistAlertRemaining(), 0);

    // A long alert, then its cancel: cleared at once.
    engineDone([&](auto done) {
        model->engine()->setlistAction(SetlistAction::alert, std::nullopt, 600, std::move(done));
    });
    ASSERT_TRUE(test::runUntil([&] { return model->setlistAlertRemaining() == 600; }, kDeadline));
    engineDone([&](auto done) {
        model->engine()->setlistAction(SetlistAction::alertCancel, std::nullopt, std::nullopt,
                                       std::move(done));
    });
    ASSERT_TRUE(test::runUntil([&] { return model->setlistAlertRemaining() == 0; }, kDeadline));
    EXPECT_FALSE(model->setlistAlertTitle());
}

TEST_F(StationLink, AHandOverQuestionIsAnsweredOnceOrExpires) {
    // The engine asks with a lifetime of 4 s instead of 20, so the expiry below comes soon.
    BootOptions o = options();
    o.engineTiming->handoverAskTimeoutSec = 4;
    auto model = joined(std::move(o));
    Crew tablet = crew(*model);
    tablet.hello();
    // The production role is held by the station: the tablet waits in the lobby and asks for it.
    tablet.send(ClientMessage{
        JoinPayload{model->pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::error));
    tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    ASSERT_TRUE(test::runUntil([&] { return model->handoverAsk().has_value(); }, kDeadline));
    EXPECT_EQ(model->handoverAsk()->deviceName, "Tablet");
    EXPECT_EQ(model->handoverAsk()->expiresInSec, 4);
    EXPECT_NE(out.str().find("hand-over: Tablet asks for the role"), std::string::npos) << out.str();

    model->answerHandover(false);
    EXPECT_FALSE(model->handoverAsk());
    model->answerHandover(true); // nothing pending: nothing sent
    const auto result = tablet.next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->as<HandoverResultPayload>()->approved);
    EXPECT_EQ(model->stationState(), ControlLinkState::connected())
        << "a declined hand-over moved the station";

    // Asked again and left unanswered: the question goes after its lifetime and a second of grace.
    tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    ASSERT_TRUE(test::runUntil([&] { return model->handoverAsk().has_value(); }, kDeadline));
    const auto asked = std::chrono::steady_clock::now();
    const std::int64_t lifetime = model->handoverAsk()->expiresInSec;
    ASSERT_TRUE(
        test::runUntil([&] { return !model->handoverAsk(); }, kDeadline + std::chrono::seconds(lifetime)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(lifetime));
}

// Several devices ask, each while the one before waits for its answer: none takes the place of another. The
// oldest is the one on screen, the others wait in their order and come on screen in their turn with the time
// they have left; each is printed as it comes. Approving one answers the others still waiting "no", before
// the approval closes the station's link, so that none of them can take the role from the new holder when
// its question would have run out.
TEST_F(StationLink, HandOverAsksWaitTheirTurnAndApprovingOneDeclinesTheOthers) {
    auto model = joined(options());
    const std::int64_t lifetime = EngineTiming{}.handoverAskTimeoutSec;
    const std::vector<std::string> names{"Tablet 1", "Tablet 2", "Tablet 3"};
    std::vector<std::unique_ptr<Crew>> tablets;
    ASSERT_NO_FATAL_FAILURE(askInTurn(*model, names, tablets));
    const auto waiting = [&] {
        std::vector<std::string> shown;
        for (const auto& ask : model->handoverQueue())
            shown.push_back(ask.deviceName);
        return shown;
    };
    EXPECT_EQ(model->handoverAsk()->deviceName, names[0]);
    EXPECT_EQ(model->handoverAsk()->expiresInSec, lifetime);
    EXPECT_EQ(waiting(), (std::vector<std::string>{names[1], names[2]}));
    for (const std::string& name : names)
        EXPECT_NE(out.str().find("hand-over: " + name + " asks for the role"), std::string::npos)
            << out.str();

    model->answerHandover(false);
    ASSERT_TRUE(model->handoverAsk());
    EXPECT_EQ(model->handoverAsk()->deviceName, names[1]);
    EXPECT_LE(model->handoverAsk()->expiresInSec, lifetime);
    EXPECT_EQ(waiting(), std::vector<std::string>{names[2]});

    model->answerHandover(true);
    EXPECT_FALSE(model->handoverAsk());
    EXPECT_TRUE(model->handoverQueue().empty());
    const bool approved[] = {false, true, false};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto result = tablets[i]->next(ServerMessage::Case::handoverResult);
        ASSERT_TRUE(result) << names[i];
        EXPECT_EQ(result->as<HandoverResultPayload>()->approved, approved[i]) << names[i];
        if (!approved[i]) {
            EXPECT_EQ(result->as<HandoverResultPayload>()->reasonCode, ErrorCode::handoverDeclined)
                << names[i];
        }
    }
    EXPECT_TRUE(test::runUntil(
        [&] { return model->stationState() == ControlLinkState::terminal(CloseCode::roleTaken); },
        kDeadline));
    // Each ask was printed once, as it came, and not again in its turn.
    const std::string printed = out.str();
    const std::string second = "hand-over: " + names[1] + " asks";
    EXPECT_EQ(printed.find(second), printed.rfind(second)) << printed;
}

// An ask that runs out unanswered, on screen or while it waits, is said in the status line (and so printed
// headless), each of them.
TEST_F(StationLink, HandOverAsksThatRunOutAreSaid) {
    BootOptions o = options();
    o.engineTiming->handoverAskTimeoutSec = 2;
    auto model = joined(std::move(o));
    const std::vector<std::string> names{"Tablet", "Phone"};
    std::vector<std::unique_ptr<Crew>> tablets;
    ASSERT_NO_FATAL_FAILURE(askInTurn(*model, names, tablets));
    ASSERT_TRUE(
        test::runUntil([&] { return !model->handoverAsk() && model->handoverQueue().empty(); }, kDeadline));
    ASSERT_TRUE(model->statusMessage());
    for (const std::string& name : names) {
        const std::string said = L10n::t("p.handover.ranOut", {{"device", L10n::isolated(name)}});
        EXPECT_NE(model->statusMessage()->find(said), std::string::npos) << *model->statusMessage();
        EXPECT_NE(out.str().find(said), std::string::npos) << out.str();
    }
}

// A device in the lobby may ask over and over, and the server asks the station each time: the asks waiting
// behind the one on screen stay few, and each one more is answered "no" at once rather than left to run out
// (which would let its device take the role over).
TEST_F(StationLink, HandOverAsksBeyondTheWaitingBoundAreDeclinedAtOnce) {
    auto model = joined(options());
    Crew tablet(model->controlPort(), *model->serverPin(), [] { test::runPending(); });
    tablet.hello();
    tablet.send(ClientMessage{
        JoinPayload{model->pairingCode(), "tablet-1", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::error));
    constexpr std::size_t bound = 16;
    constexpr std::size_t beyond = 3;
    for (std::size_t i = 0; i < 1 + bound + beyond; ++i)
        tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet " + std::to_string(i + 1)}});
    for (std::size_t i = 0; i < beyond; ++i) {
        const auto result = tablet.next(ServerMessage::Case::handoverResult);
        ASSERT_TRUE(result) << "ask " << i + 1 << " beyond the bound was not answered";
        EXPECT_FALSE(result->as<HandoverResultPayload>()->approved);
        EXPECT_EQ(result->as<HandoverResultPayload>()->reasonCode, ErrorCode::handoverDeclined);
    }
    ASSERT_TRUE(model->handoverAsk());
    EXPECT_EQ(model->handoverAsk()->deviceName, "Tablet 1");
    ASSERT_EQ(model->handoverQueue().size(), bound);
    EXPECT_EQ(model->handoverQueue().back().deviceName, "Tablet " + std::to_string(1 + bound));
    EXPECT_EQ(model->stationSeat(), AppModel::StationSeat::joined);
}

TEST_F(StationLink, TheGrantWatchdogGivesUpAndALateGrantIsStoppedAtOnce) {
    auto model = joined(options());
    // Nothing chosen: refused locally with its text.
    const auto targets = model->talkTargets();
    model->setTalkTargets({});
    model->startTalk();
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.noTargetsChosen"));
    EXPECT_FALSE(model->talkPressed());
    model->setTalkTargets(targets);

    // The engine's strand is held, so the request finds no answer in time.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    model->engine()->deviceList([released, &holding](auto) {
        holding = true;
        released.wait();
    });
    ASSERT_TRUE(test::runUntil([&] { return holding.load(); }, kDeadline));
    model->startTalk();
    EXPECT_TRUE(model->talkPressed());
    ASSERT_TRUE(test::runUntil([&] { return !model->talkPressed(); }, kDeadline));
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.noReply"));
    EXPECT_FALSE(model->talking());

    // The grant that finally comes is ended by the station: no session stays on the server.
    release.set_value();
    ASSERT_TRUE(test::runUntil(
        [&] {
            const auto sessions = engineAnswer<std::vector<ActiveSession>>(
                [&](auto answer) { model->engine()->activeSessions(answer); });
            return sessions.empty() && model->activeSpeakers().empty();
        },
        kDeadline));
    EXPECT_FALSE(model->talking());
    EXPECT_FALSE(model->currentSessionId());
}

// ---- Talk with audio
// -------------------------------------------------------------------------------------------

TEST_F(StationLink, TalkReachesACrewDeviceAndSilenceOrAMuteEndsIt) {
    testing::JackServer jack;
    // The station's microphone: a card that plays a tone into its capture ports.
    testing::JackFakeDevice microphone(jack.name(), "fakemic", 1, false);
    microphone.setCaptureTone(0.5f);
    auto model = std::make_unique<AppModel>(options());
    model->audio()->setPreferredInputUID("fakemic");
    bool finished = false;
    model->boot([&] { finished = true; });
    ASSERT_TRUE(test::runUntil([&] { return finished; }, kDeadline));
    ASSERT_TRUE(waitJoined(*model));
    ASSERT_TRUE(test::runUntil([&] { return model->audio()->isCapturing(); }, kDeadline))
        << "the station audio did not start: " << model->statusMessage().value_or("");

    Crew foh = crew(*model);
    foh.join(model->pairingCode(), "foh-tablet", "foh");
    testing::MediaTestDevice fohAudio(*foh.grant);
    for (std::uint32_t i = 0; i < 5; ++i)
        fohAudio.sendSilence(i);

    model->setTalkTargets({"foh"});
    model->startTalk();
    ASSERT_TRUE(test::runUntil([&] { return model->talking(); }, kDeadline));
    ASSERT_TRUE(model->currentSessionId());
    const auto talk = session(*model, *model->currentSessionId());
    ASSERT_TRUE(talk);
    EXPECT_EQ(talk->fromRoleId, "production");
    EXPECT_EQ(talk->targetRoleIds, std::vector<std::string>{"foh"});
    EXPECT_EQ(talk->priority, 1);
    EXPECT_TRUE(model->audio()->isTransmitting());
    // The station's voice reaches the crew device's media socket.
    bool voice = false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!voice && std::chrono::steady_clock::now() < deadline) {
        test::runPending();
        if (auto datagram = fohAudio.receive(100ms)) voice = datagram->kind == MediaKind::voice;
    }
    EXPECT_TRUE(voice) << "no voice from the station reached the crew device";
    ASSERT_TRUE(test::runUntil([&] { return model->speakerInfo().has_value(); }, kDeadline));
    EXPECT_EQ(model->speakerInfo()->targets, L10n::isolated("FOH"));
    // The grant stopped the watchdog: the talk goes on past its time.
    EXPECT_FALSE(model->awaitingGrant());
    EXPECT_TRUE(model->talkPressed());
    EXPECT_TRUE(model->talking());

    // Silence ends the talk with its text; no talk starts while it lasts.
    model->toggleSilence();
    ASSERT_TRUE(test::runUntil([&] { return model->silenceActive() && !model->talking(); }, kDeadline));
    EXPECT_EQ(model->statusMessage(), L10n::t("p.mute.silence"));
    EXPECT_FALSE(model->currentSessionId());
    EXPECT_FALSE(model->talkPressed());
    EXPECT_FALSE(model->audio()->isTransmitting());
    model->startTalk();
    EXPECT_FALSE(model->talkPressed());
    model->toggleSilence();
    ASSERT_TRUE(test::runUntil([&] { return !model->silenceActive(); }, kDeadline));

    // The manager's mute, on a talk that asked for the override priority.
    model->setTalkOverride(true);
    model->startTalk();
    ASSERT_TRUE(test::runUntil([&] { return model->talking(); }, kDeadline));
    const auto overriding = session(*model, *model->currentSessionId());
    ASSERT_TRUE(overriding);
    EXPECT_EQ(overriding->priority, 2);
    engineDone([&](auto done) { model->engine()->forceMute("mac-station", done); });
    ASSERT_TRUE(test::runUntil([&] { return !model->talking(); }, kDeadline));
    EXPECT_EQ(model->statusMessage(), L10n::t("p.mute.admin"));
    EXPECT_FALSE(model->currentSessionId());
    // Releasing afterwards sends nothing and leaves the station idle.
    model->stopTalk();
    EXPECT_FALSE(model->talkPressed());
    model->shutdown();
}

} // namespace
} // namespace ov
