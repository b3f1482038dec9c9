// The talk bar over a real model: engine, store, control server and the station's own link on free ports
// on 127.0.0.1, under a QApplication on the offscreen platform. Starts and stops are counted where they
// land: the talk sessions the engine recorded.

#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/SpaceTalk.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"

#include "../CrewDevice.hpp"
#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"
#include "Support/Pictures.hpp"

#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kWaitMs;

Role role(const std::string& id, const std::string& name, const std::string& color = "#3478F6") {
    Role r;
    r.id = id;
    r.name = name;
    r.color = color;
    return r;
}

Group group(const std::string& id, const std::string& name, std::vector<std::string> members) {
    Group g;
    g.id = id;
    g.name = name;
    g.memberRoleIds = std::move(members);
    return g;
}

// A quick message of the role "production".
PttButton quickMessage(const std::string& id, const std::string& label) {
    PttButton quick;
    quick.id = id;
    quick.roleId = "production";
    quick.kind = PttButtonKind::quick;
    quick.label = label;
    return quick;
}

// A window with a theme, a text field and the bar.
struct BarWindow {
    explicit BarWindow(AppModel& model, bool dark = true) : theme(&window, dark) {
        auto* column = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        field->setObjectName(QStringLiteral("announcement"));
        column->addWidget(field);
        bar = new TalkBar(model, &window);
        column->addWidget(bar);
        window.resize(1060, 320);
    }
    void show() {
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
        settle();
    }
    // Lets the layouts follow the sizes they learnt from the first one (the chip areas' heights).
    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QWidget window;
    Theme theme;
    QLineEdit* field = nullptr;
    TalkBar* bar = nullptr;
};

void sendSpace(QWidget* to, QEvent::Type type, bool autoRepeat) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(to, &event);
}

// A bar over a model whose station joined its own server.
class TalkBarLive : public test::ShellFixture {
protected:
    void SetUp() override {
        test::ShellFixture::SetUp();
        options_.station = true;
        options_.meterLoop = false;
    }

    // `language`: the panel language from the start of the boot on (the model takes the stored one when
    // it is made).
    AppModel& joinedModel(std::optional<AppLocale> language = std::nullopt) {
        AppModel& model = makeModel();
        if (language) LocaleSwitch::shared().setCurrent(*language);
        bool booted = false;
        model.boot([&] { booted = true; });
        test::requireBooted(QTest::qWaitFor([&] { return booted; }, kWaitMs), "the boot never finished");
        test::requireBooted(QTest::qWaitFor(
                                [&] {
                                    return model.stationState() == ControlLinkState::connected() &&
                                           !model.roles().empty() && model.show().has_value() &&
                                           !model.talkTargets().empty();
                                },
                                kWaitMs),
                            "the station never joined its own server");
        // A crew device in the target role, so that the engine grants the station's talks.
        crew_ = std::make_unique<test::CrewDevice>(model.controlPort(), *model.serverPin(),
                                                   [] { QCoreApplication::processEvents(); });
        crew_->join(model.pairingCode(), "foh-tablet", "foh");
        model.setTalkTargets({"foh"});
        return model;
    }

    void TearDown() override {
        crew_.reset();
        test::ShellFixture::TearDown();
    }

    std::unique_ptr<test::CrewDevice> crew_;

    // The station's talk sessions as the engine recorded them.
    std::vector<ShowStore::StoredPttSession> stationSessions() {
        auto promise = std::make_shared<std::promise<std::vector<ShowStore::StoredPttSession>>>();
        auto future = promise->get_future();
        model_->engine()->recentPttHistory(1000,
                                           [promise](std::vector<ShowStore::StoredPttSession> sessions) {
                                               promise->set_value(std::move(sessions));
                                           });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, kWaitMs));
        std::vector<ShowStore::StoredPttSession> station;
        for (auto& session : future.get())
            if (session.fromRoleId == "production") station.push_back(std::move(session));
        return station;
    }

    // Waits until the engine holds `started` station sessions, every one of them ended.
    bool sessionsSettle(std::size_t started) {
        return QTest::qWaitFor(
            [&] {
                const auto sessions = stationSessions();
                if (sessions.size() != started) return false;
                for (const auto& session : sessions)
                    if (!session.endedAt) return false;
                return true;
            },
            kWaitMs);
    }
};

TEST_F(TalkBarLive, AHeldSpaceBarGivesOneTalkWhateverTheKeyboardSends) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    ui.show();
    ASSERT_NE(TalkBar::spaceMonitor(), nullptr);

    struct Case {
        const char* name;
        // The pairs a held key sends between its press and its release.
        int pairs;
        bool repeatFlag;
        // Focus moves into the text field after the press.
        bool focusIntoField;
        // The event loop runs between the release and the press of a pair.
        bool splitPairs;
    };
    const Case cases[] = {
        {"plain press and release", 0, false, false, false},
        {"release arrives while a text field has focus", 0, false, true, false},
        {"auto-repeat pairs flagged as repeats", 22, true, false, false},
        {"auto-repeat pairs reported as real key events", 22, false, false, false},
        {"unflagged pairs, focus moves into the field midway", 18, false, true, false},
        {"flagged pairs whose halves the loop separates", 20, true, false, true},
        {"unflagged pairs whose halves the loop separates", 20, false, true, true},
    };
    // Long enough that no turn of the loop on a loaded machine outlasts it.
    TalkBar::spaceMonitor()->setReleaseGrace(1500);
    std::size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.bar->setFocus();
        ASSERT_FALSE(SpaceTalk::textInputHasFocus());
        sendSpace(ui.bar, QEvent::KeyPress, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs)) << "the talk was not granted";
        for (int i = 0; i < c.pairs; ++i) {
            if (c.focusIntoField && i == c.pairs / 2) ui.field->setFocus();
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : ui.bar;
            // X11 delivers both halves of a pair together, but under load the loop may run between them.
            sendSpace(target, QEvent::KeyRelease, c.repeatFlag);
            if (c.splitPairs) QCoreApplication::processEvents();
            sendSpace(target, QEvent::KeyPress, c.repeatFlag);
            QCoreApplication::processEvents();
        }
        if (c.focusIntoField) ui.field->setFocus();
        EXPECT_TRUE(model.talking()) << "the hold ended before the key was released";
        EXPECT_TRUE(ui.field->text().isEmpty()) << "the held talk key typed into the field";
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : ui.bar;
        sendSpace(target, QEvent::KeyRelease, false);
        ++started;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talking() && !model.talkPressed(); }, kWaitMs))
            << "the microphone stayed open after the release";
        ASSERT_TRUE(sessionsSettle(started)) << "the engine saw " << stationSessions().size()
                                             << " station sessions (or one still open), expected " << started;
    }

    // Space typed in the text field is text, not talk.
    ui.field->setFocus();
    ui.field->clear();
    QTest::keyClick(ui.field, Qt::Key_Space);
    EXPECT_EQ(ui.field->text(), QStringLiteral(" "));
    EXPECT_FALSE(model.talkPressed());
    EXPECT_EQ(stationSessions().size(), started);
}

// The hand-over question over the page greys the bar out: a held space is the question's, Tab and space
// press "Deny" like any button, and no talk ever starts behind it. Once the question goes, space talks again.
TEST_F(TalkBarLive, SpaceBehindTheHandoverQuestionPressesTheFocusedButtonAndNeverTalks) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    auto* question = new HandoverDialog(model, &ui.window);
    ui.show();
    ASSERT_NE(TalkBar::spaceMonitor(), nullptr);
    TalkBar::spaceMonitor()->setReleaseGrace(1500);
    QSignalSpy presses(&model, &AppModel::talkPressedChanged);

    // A tablet wants the production role the station holds: the server asks the station.
    test::CrewDevice tablet(model.controlPort(), *model.serverPin(),
                            [] { QCoreApplication::processEvents(); });
    ASSERT_NO_FATAL_FAILURE(tablet.hello());
    tablet.send(ClientMessage{
        JoinPayload{model.pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt}});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::error)) << "the join was not refused";
    tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return question->isVisible(); }, kWaitMs));
    ASSERT_FALSE(ui.bar->isEnabled()) << "the bar under the question is not greyed out";
    QWindow* window = ui.window.windowHandle();

    // Held with the focus on the question itself: repeats, release, nothing talks.
    QTest::keyPress(window, Qt::Key_Space);
    for (int i = 0; i < 5; ++i) {
        sendSpace(QApplication::focusWidget(), QEvent::KeyRelease, true);
        sendSpace(QApplication::focusWidget(), QEvent::KeyPress, true);
    }
    QTest::keyRelease(window, Qt::Key_Space);
    ASSERT_TRUE(model.handoverAsk()) << "a space answered the question without a button";

    // Tab to "Deny" once the question takes answers; space goes down on it, is held, and its release
    // presses it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return question->answerable(); }, kWaitMs));
    for (int i = 0; i < 6 && QApplication::focusWidget() != question->denyButton(); ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), question->denyButton());
    QTest::keyPress(window, Qt::Key_Space);
    EXPECT_TRUE(question->denyButton()->isDown()) << "the space never reached the focused button";
    for (int i = 0; i < 5; ++i) {
        sendSpace(question->denyButton(), QEvent::KeyRelease, true);
        sendSpace(question->denyButton(), QEvent::KeyPress, true);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(model.talkPressed()) << "the held space talks behind the question";
    QTest::keyRelease(window, Qt::Key_Space);
    EXPECT_FALSE(model.handoverAsk()) << "the release did not press the button";
    const auto result = tablet.next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->as<HandoverResultPayload>()->approved);
    EXPECT_EQ(presses.count(), 0) << "a talk was asked for while the question was up";
    EXPECT_TRUE(stationSessions().empty());

    // The question is gone, and so is the key that answered it: space talks again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TalkBar::spaceMonitor()->heldForQuestion(); }, kWaitMs));
    ASSERT_TRUE(ui.bar->isEnabled());
    ui.bar->setFocus();
    sendSpace(ui.bar, QEvent::KeyPress, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs)) << "the talk key stayed away";
    sendSpace(ui.bar, QEvent::KeyRelease, false);
    EXPECT_TRUE(sessionsSettle(1));
}

TEST_F(TalkBarLive, TheTalkButtonTalksOnceAndAnyEndOfThePressReArmsIt) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    ui.show();
    TalkButton* button = ui.bar->talkButton();
    QWidget other;
    other.resize(200, 100);

    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"released outside the button",
         [&] {
             QTest::mouseMove(button, QPoint(-40, -40));
             QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-40, -40));
         }},
        {"the window loses activation",
         [&] {
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(button, &deactivate);
         }},
        {"the pointer grab is lost",
         [&] {
             QEvent ungrab(QEvent::UngrabMouse);
             QApplication::sendEvent(button, &ungrab);
         }},
        {"the bar is hidden",
         [&] {
             ui.bar->hide();
             ui.bar->show();
         }},
    };
    std::size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        // Moving while held starts nothing more.
        QTest::mouseMove(button, button->rect().center() + QPoint(30, 5));
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs));
        EXPECT_EQ(button->label(), test::catalog("p.live.transmittingEllipsis"));
        c.end();
        EXPECT_FALSE(button->pressing());
        ++started;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talking(); }, kWaitMs));
        EXPECT_EQ(button->label(), test::catalog("p.live.holdToTalk"));
        ASSERT_TRUE(sessionsSettle(started));
    }
    // After all of them the button still talks.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs)) << "the button stayed dead";
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(sessionsSettle(started + 1));
}

TEST_F(TalkBarLive, ButtonAndSpaceOverlappingStartOnceAndTheFirstReleaseStops) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    ui.show();
    TalkButton* button = ui.bar->talkButton();
    ui.bar->setFocus();
    // Both go down before the grant can have arrived: still one start.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    sendSpace(ui.bar, QEvent::KeyPress, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs));
    sendSpace(ui.bar, QEvent::KeyRelease, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talking(); }, kWaitMs));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(sessionsSettle(1));
}

TEST_F(TalkBarLive, TheWarningAndStateLinesFollowTheModel) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    ui.show();
    OVLabel* warning = ui.bar->warningLabel();
    model.setStatusMessage(std::nullopt);
    EXPECT_FALSE(warning->isVisibleTo(ui.bar));
    EXPECT_EQ(ui.bar->stateLabel()->text(), test::catalog("p.live.stationConnected"));

    // Nothing chosen: the press is refused with its text in the target row.
    const auto targets = model.talkTargets();
    model.setTalkTargets({});
    TalkButton* button = ui.bar->talkButton();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(warning->isVisibleTo(ui.bar));
    EXPECT_EQ(warning->text(), test::catalog("p.station.noTargetsChosen"));

    // A press that goes through clears the stale warning.
    model.setTalkTargets(targets);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_FALSE(warning->isVisibleTo(ui.bar)) << warning->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs))
        << model.statusMessage().value_or("");
    EXPECT_EQ(
        ui.bar->stateLabel()->text(),
        QString::fromStdString(L10n::t("p.live.transmittingToN", {{"n", std::to_string(targets.size())}})));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talking(); }, kWaitMs));

    // A longer message takes the room the row leaves it, on two lines if need be, whole.
    model.setStatusMessage("The crew device did not answer in time; check its network and try again.");
    ui.settle();
    EXPECT_FALSE(warning->isElided()) << warning->width() << "x" << warning->height();
    EXPECT_LE(warning->geometry().right(), ui.bar->width());

    // A message from the model is plain text, and goes when the model clears it.
    model.setStatusMessage("<b>Denied</b>");
    EXPECT_EQ(warning->text(), QStringLiteral("<b>Denied</b>"));
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    model.setStatusMessage(std::nullopt);
    EXPECT_FALSE(warning->isVisibleTo(ui.bar));
}

// The ids of `roles`, in their order.
std::vector<std::string> idsOf(const std::vector<Role>& roles) {
    std::vector<std::string> ids;
    for (const Role& r : roles)
        ids.push_back(r.id);
    return ids;
}

// Changes the running show's roles by the editor's rules and waits until the station has the show's new
// roles.
template <class Change>
void editRoles(AppModel& model, Change change) {
    auto base = model.showEditBase();
    ASSERT_TRUE(base);
    change(*base);
    const std::vector<std::string> ids = idsOf(base->roles);
    std::optional<std::optional<std::string>> outcome;
    model.applyShowEdit(*base, [&](std::optional<std::string> failure) { outcome = std::move(failure); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    ASSERT_FALSE(*outcome) << **outcome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return idsOf(model.roles()) == ids; }, kWaitMs));
}

// What the bar shows and what a talk goes to are only roles of the running show: "Everyone" stays everyone as
// roles are added, a chosen role deleted is kept but neither lit, counted nor sent, a choice of nothing else
// says so at the first press, and a new show starts from everyone again.
TEST_F(TalkBarLive, OnlyTheRunningShowsRolesAreShownCountedAndSent) {
    AppModel& model = joinedModel();
    BarWindow ui(model);
    ui.show();
    TalkBar& bar = *ui.bar;

    // "Everyone", and a role added while live: still everyone, the new role among them.
    QTest::mouseClick(bar.everyoneChip(), Qt::LeftButton);
    std::string extra;
    editRoles(model, [&](ShowEngine::ShowEdit& edit) { extra = edit::addRole(edit, "Extra"); });
    EXPECT_EQ(model.talkTargets(), TalkBar::everyoneSet(model.roles()));
    EXPECT_TRUE(model.talkTargets().contains(extra));
    EXPECT_TRUE(bar.everyoneChip()->isOn());
    ASSERT_FALSE(bar.roleChips().empty());
    EXPECT_TRUE(bar.roleChips().back()->isOn()) << "the added role's chip";

    // FOH and the new role chosen, the new role deleted: the choice is kept, only FOH is lit and counted,
    // and the talk goes to FOH alone.
    model.setTalkTargets({"foh", extra});
    editRoles(model, [&](ShowEngine::ShowEdit& edit) { edit::deleteRole(edit, extra); });
    EXPECT_EQ(model.talkTargets(), (AppModel::RoleIdSet{"foh", extra}));
    EXPECT_FALSE(bar.everyoneChip()->isOn());
    std::size_t lit = 0;
    for (TalkChip* chip : bar.roleChips())
        lit += chip->isOn() ? 1 : 0;
    EXPECT_EQ(lit, 1u);
    TalkButton* button = bar.talkButton();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs))
        << model.statusMessage().value_or("");
    EXPECT_EQ(bar.stateLabel()->text(),
              QString::fromStdString(L10n::t("p.live.transmittingToN", {{"n", "1"}})));
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(sessionsSettle(1));
    EXPECT_EQ(stationSessions().front().targetRoleIds, std::vector<std::string>{"foh"});

    // Only the deleted role chosen: no chip is on, and Space says that no target is chosen; nothing goes out.
    model.setTalkTargets({extra});
    for (TalkChip* chip : bar.roleChips())
        EXPECT_FALSE(chip->isOn());
    bar.setFocus();
    sendSpace(&bar, QEvent::KeyPress, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.warningLabel()->isVisibleTo(&bar); }, kWaitMs));
    EXPECT_EQ(bar.warningLabel()->text(), test::catalog("p.station.noTargetsChosen"));
    sendSpace(&bar, QEvent::KeyRelease, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talkPressed(); }, kWaitMs));
    EXPECT_EQ(stationSessions().size(), 1u);

    // A new show has none of the chosen roles: the choice starts again from everyone, and the roles the
    // operator then adds are chosen with them.
    model.setTalkTargets({"foh"});
    std::optional<std::optional<std::string>> created;
    model.createShow("Conference", [&](std::optional<std::string> failure) { created = std::move(failure); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, kWaitMs));
    ASSERT_FALSE(*created) << **created;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return idsOf(model.roles()) == std::vector<std::string>{"production"} && model.show() &&
                   idsOf(model.show()->roles) == std::vector<std::string>{"production"};
        },
        kWaitMs));
    EXPECT_TRUE(model.talkTargetsInShow().empty());
    editRoles(model, [&](ShowEngine::ShowEdit& edit) {
        edit::addRole(edit, "Stage left");
        edit::addRole(edit, "Stage right");
    });
    ASSERT_EQ(bar.roleChips().size(), 2u);
    EXPECT_EQ(model.talkTargets(), TalkBar::everyoneSet(model.roles()));
    EXPECT_TRUE(bar.everyoneChip()->isOn());
    for (TalkChip* chip : bar.roleChips())
        EXPECT_TRUE(chip->isOn());
}

// ---- While another device holds the production role ----------------------------------------------------

struct WaitBarCase {
    const char* name;
    AppLocale locale;
    bool dark;
};

void PrintTo(const WaitBarCase& c, std::ostream* os) {
    *os << c.name;
}

class TalkBarWaiting : public TalkBarLive, public ::testing::WithParamInterface<WaitBarCase> {};

// The operator gave the role to a tablet and reconnects: the bar says who holds the role and offers to
// request it; the space bar says why the station cannot talk (never the server's words, never "no reply").
// The tablet approves the request: the station is the production role's device again and talks.
TEST_P(TalkBarWaiting, SaysWhoHoldsTheRoleOffersTheRequestAndTalksOnceItIsBack) {
    const WaitBarCase& c = GetParam();
    AppModel& model = joinedModel(c.locale);
    BarWindow ui(model, c.dark);
    ui.window.setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
    ui.show();
    ASSERT_NE(TalkBar::spaceMonitor(), nullptr);
    TalkBar::spaceMonitor()->setReleaseGrace(1500);

    // The tablet asks and the operator hands the role over: the station's link ends for good.
    test::CrewDevice tablet(model.controlPort(), *model.serverPin(),
                            [] { QCoreApplication::processEvents(); });
    ASSERT_NO_FATAL_FAILURE(tablet.hello());
    const JoinPayload join{model.pairingCode(), "tablet", "Tablet", "production", std::nullopt, std::nullopt};
    tablet.send(ClientMessage{join});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::error));
    tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.handoverAsk().has_value(); }, kWaitMs));
    model.answerHandover(true);
    ASSERT_TRUE(tablet.next(ServerMessage::Case::handoverResult));
    tablet.send(ClientMessage{join});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::configSync));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.bar->reconnectButton()->isVisible(); }, kWaitMs));
    EXPECT_EQ(ui.bar->warningLabel()->text(), test::catalog("p.station.roleTaken"));

    // Reconnected beside the tablet.
    QTest::mouseClick(ui.bar->reconnectButton(), Qt::LeftButton);
    const QString heldBy = test::catalog("p.station.roleHeldBy", {{"device", L10n::isolated("Tablet")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.bar->warningLabel()->text() == heldBy; }, kWaitMs))
        << ui.bar->warningLabel()->text().toStdString();
    EXPECT_EQ(ui.bar->stateLabel()->text(), test::catalog("p.live.waitingForRole"));
    EXPECT_TRUE(ui.bar->requestRoleButton()->isVisible());
    EXPECT_FALSE(ui.bar->takeOverButton()->isVisible());
    EXPECT_FALSE(ui.bar->reconnectButton()->isVisible());
    ui.settle();
    EXPECT_FALSE(ui.bar->requestRoleButton()->geometry().isEmpty());
    EXPECT_FALSE(static_cast<live::LiveButton*>(ui.bar->requestRoleButton())->isElided());
    EXPECT_FALSE(test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                               QStringLiteral("talk-bar-waiting-") + QLatin1String(c.name))
                     .isEmpty());

    // The space bar: the reason, and it stays: no press waits for a grant, so none can time out over it.
    ui.bar->setFocus();
    sendSpace(ui.bar, QEvent::KeyPress, false);
    const QString cannotTalk = test::catalog("p.station.talkHeldBy", {{"device", L10n::isolated("Tablet")}});
    EXPECT_EQ(ui.bar->warningLabel()->text(), cannotTalk);
    EXPECT_FALSE(model.awaitingGrant());
    sendSpace(ui.bar, QEvent::KeyRelease, false);
    EXPECT_EQ(ui.bar->warningLabel()->text(), cannotTalk);
    EXPECT_FALSE(model.talkPressed());
    EXPECT_TRUE(stationSessions().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TalkBar::spaceMonitor()->held(); }, kWaitMs));

    // Requested: the tablet is asked, and approves.
    QTest::mouseClick(ui.bar->requestRoleButton(), Qt::LeftButton);
    EXPECT_EQ(ui.bar->warningLabel()->text(), test::catalog("p.station.handoverAsked"));
    EXPECT_FALSE(ui.bar->requestRoleButton()->isVisible());
    const auto asked = tablet.next(ServerMessage::Case::handoverAsked);
    ASSERT_TRUE(asked);
    tablet.send(ClientMessage{HandoverResponsePayload{asked->as<HandoverAskedPayload>()->requestId, true}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui.bar->stateLabel()->text() == test::catalog("p.live.stationConnected"); }, kWaitMs))
        << ui.bar->stateLabel()->text().toStdString();
    for (const QString& gone : {heldBy, cannotTalk, test::catalog("p.station.handoverAsked")})
        EXPECT_NE(ui.bar->warningLabel()->text(), gone);
    EXPECT_FALSE(ui.bar->requestRoleButton()->isVisible());

    // Space talks again.
    sendSpace(ui.bar, QEvent::KeyPress, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.talking(); }, kWaitMs))
        << model.statusMessage().value_or("");
    sendSpace(ui.bar, QEvent::KeyRelease, false);
    EXPECT_TRUE(sessionsSettle(1));
}

INSTANTIATE_TEST_SUITE_P(Languages, TalkBarWaiting,
                         ::testing::Values(WaitBarCase{"en-dark", AppLocale::en, true},
                                           WaitBarCase{"he-light", AppLocale::he, false}),
                         [](const ::testing::TestParamInfo<WaitBarCase>& info) {
                             return info.param.locale == AppLocale::en ? std::string("English")
                                                                       : std::string("Hebrew");
                         });

// ---- Without a running station -------------------------------------------------------------------------

// Without an audio server the station's microphone cannot start: the bar says so in the panel's own words,
// never with the audio system's English reason put into them.
struct MicCase {
    const char* name;
    AppLocale locale;
    bool dark;
};

class TalkBarWithoutAudio : public TalkBarLive, public ::testing::WithParamInterface<MicCase> {
protected:
    static void SetUpTestSuite() {
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }
};

TEST_P(TalkBarWithoutAudio, AMicrophoneThatCannotStartIsSaidInThePanelsWordsAlone) {
    const MicCase& c = GetParam();
    AppModel& model = joinedModel(c.locale);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.statusMessage().has_value(); }, kWaitMs));
    ASSERT_FALSE(model.audio()->isCapturing());
    BarWindow ui(model, c.dark);
    ui.window.setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
    ui.show();
    OVLabel* warning = ui.bar->warningLabel();
    EXPECT_TRUE(warning->isVisibleTo(ui.bar));
    EXPECT_EQ(warning->text(), test::catalog("p.station.micUnavailable"));
    EXPECT_FALSE(warning->isElided());
    EXPECT_FALSE(test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                               QStringLiteral("talk-bar-mic-") + QLatin1String(c.name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Languages, TalkBarWithoutAudio,
                         ::testing::Values(MicCase{"en-dark", AppLocale::en, true},
                                           MicCase{"he-light", AppLocale::he, false}),
                         [](const ::testing::TestParamInfo<MicCase>& info) {
                             return std::string(info.param.name) == "en-dark" ? std::string("English")
                                                                              : std::string("Hebrew");
                         });

class TalkBarView : public test::ShellFixture {};

TEST_F(TalkBarView, ChipsFollowAndEditTheTargets) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production", "#FF9500"), role("foh", "FOH"), role("cam1", "Camera 1"),
                    role("cam2", "Camera 2")});
    ShowConfig show;
    show.groups = {group("cams", "Cameras", {"cam1", "cam2"}), group("none", "Nobody", {}),
                   group("prod", "Prod and FOH", {"production", "foh"})};
    model.setShow(show);
    model.setTalkTargets(TalkBar::everyoneSet(model.roles()));
    BarWindow ui(model);
    ui.show();
    TalkBar& bar = *ui.bar;
    ASSERT_EQ(bar.groupChips().size(), 3u);
    ASSERT_EQ(bar.roleChips().size(), 3u) << "the production role has no chip";

    // What a screen reader reads of each chip: upper case checked, lower case unchecked, "?" not checkable.
    auto states = [&] {
        const auto read = [](QWidget* chip, char on) {
            const std::string state = test::readsCheckState(QAccessible::queryAccessibleInterface(chip));
            return state == "checked" ? on : state == "unchecked" ? char(std::tolower(on)) : '?';
        };
        std::string s(1, read(bar.everyoneChip(), 'E'));
        for (auto* chip : bar.groupChips())
            s += read(chip, 'G');
        for (auto* chip : bar.roleChips())
            s += read(chip, 'R');
        return s;
    };
    struct Step {
        const char* name;
        QAbstractButton* chip;
        AppModel::RoleIdSet targets;
        std::string chips; // everyone, groups (cams, none, prod), roles (foh, cam1, cam2)
    };
    const Step steps[] = {
        {"a role off takes everyone and its group off", bar.roleChips()[1], {"foh", "cam2"}, "egggRrR"},
        {"an empty group changes nothing", bar.groupChips()[1], {"foh", "cam2"}, "egggRrR"},
        {"a group off adds all its members", bar.groupChips()[0], {"foh", "cam1", "cam2"}, "EGggRRR"},
        {"a group on removes all its members", bar.groupChips()[0], {"foh"}, "egggRrr"},
        {"a group may add the production role", bar.groupChips()[2], {"foh", "production"}, "eggGRrr"},
        {"everyone sets every role but production", bar.everyoneChip(), {"foh", "cam1", "cam2"}, "EGggRRR"},
        {"everyone while on changes nothing", bar.everyoneChip(), {"foh", "cam1", "cam2"}, "EGggRRR"},
        {"a role on comes off", bar.roleChips()[0], {"cam1", "cam2"}, "eGggrRR"},
    };
    // A click, and a screen reader's toggle, which sends no click, choose alike.
    const struct {
        const char* name;
        void (*press)(QAbstractButton*);
    } inputs[] = {{"a click", [](QAbstractButton* chip) { QTest::mouseClick(chip, Qt::LeftButton); }},
                  {"a screen reader's toggle", [](QAbstractButton* chip) { test::toggleAccessibly(chip); }}};
    int writes = 0;
    QObject::connect(&model, &AppModel::talkTargetsChanged, &bar, [&] { ++writes; });
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        // Set by the model, the chips read checked as they show.
        model.setTalkTargets(TalkBar::everyoneSet(model.roles()));
        EXPECT_EQ(states(), "EGggRRR");
        model.setTalkTargets({"foh", "production"});
        EXPECT_EQ(states(), "eggGRrr");
        model.setTalkTargets(TalkBar::everyoneSet(model.roles()));
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const int before = writes;
            input.press(step.chip);
            EXPECT_EQ(model.talkTargets(), step.targets);
            EXPECT_LE(writes - before, 1) << "one tap wrote the targets more than once";
            EXPECT_EQ(states(), step.chips);
        }
    }
    // Clicking a chip never takes focus out of the text field.
    ui.field->setFocus();
    QTest::mouseClick(bar.roleChips()[2], Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), ui.field);

    // The override toggle is bound both ways.
    QTest::mouseClick(bar.overrideToggle(), Qt::LeftButton);
    EXPECT_TRUE(model.talkOverride());
    model.setTalkOverride(false);
    EXPECT_FALSE(bar.overrideToggle()->isChecked());
}

TEST_F(TalkBarView, OnlyTheProductionRoleLeavesEveryoneOffAndItsTapEmptiesTheTargets) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production")});
    model.setTalkTargets({"production"});
    BarWindow ui(model);
    ui.show();
    EXPECT_FALSE(ui.bar->everyoneChip()->isOn());
    EXPECT_TRUE(ui.bar->groupChips().empty()) << "no show, no group chips";
    QTest::mouseClick(ui.bar->everyoneChip(), Qt::LeftButton);
    EXPECT_TRUE(model.talkTargets().empty());
    EXPECT_FALSE(ui.bar->everyoneChip()->isOn());
}

// The state line, and the buttons under it, for every link state and seat of the station: "connected" only
// once the station joined; while another device holds its role, the wait and what a crew device would do.
TEST_F(TalkBarView, StateLineForEveryLinkStateAndSeat) {
    AppModel& model = makeModel();
    model.setRoles({role("a", "A"), role("b", "B"), role("c", "C")});
    model.setTalkTargets({"a", "b", "c"});
    using Seat = AppModel::StationSeat;
    using Ask = AppModel::StationAsk;
    enum Shown : unsigned { none = 0, reconnect = 1, request = 2, takeOver = 4 };
    struct Case {
        ControlLinkState state;
        Seat seat;
        Ask ask;
        bool talking;
        QString expected;
        unsigned buttons;
    };
    const QString waiting = test::catalog("p.live.waitingForRole");
    const Case cases[] = {
        {ControlLinkState::reconnecting(3), Seat::out, Ask::none, false,
         QString::fromStdString(L10n::t("p.live.reconnecting", {{"n", "3"}})), none},
        {ControlLinkState::terminal(std::nullopt), Seat::out, Ask::none, false,
         test::catalog("p.live.connectionClosed"), reconnect},
        {ControlLinkState::terminal(CloseCode::roleTaken), Seat::out, Ask::none, false,
         test::catalog("p.live.connectionClosed"), reconnect},
        {ControlLinkState::idle(), Seat::out, Ask::none, false, test::catalog("p.live.notConnected"), none},
        {ControlLinkState::connecting(), Seat::out, Ask::none, false, test::catalog("p.live.connecting"),
         none},
        // Up, but not (yet) the production role's device.
        {ControlLinkState::connected(), Seat::out, Ask::none, false, test::catalog("p.live.connecting"),
         none},
        {ControlLinkState::connected(), Seat::joining, Ask::none, false, test::catalog("p.live.connecting"),
         none},
        {ControlLinkState::connected(), Seat::waiting, Ask::none, false, waiting, request},
        {ControlLinkState::connected(), Seat::waiting, Ask::asked, false, waiting, none},
        {ControlLinkState::connected(), Seat::waiting, Ask::declined, false, waiting, request},
        {ControlLinkState::connected(), Seat::waiting, Ask::unanswered, false, waiting, takeOver},
        {ControlLinkState::connected(), Seat::joined, Ask::none, false,
         test::catalog("p.live.stationConnected"), none},
        {ControlLinkState::connected(), Seat::joined, Ask::none, true,
         QString::fromStdString(L10n::t("p.live.transmittingToN", {{"n", "3"}})), none},
    };
    BarWindow ui(model);
    ui.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.description() + " seat " + std::to_string(int(c.seat)) + " ask " +
                     std::to_string(int(c.ask)));
        model.setStationState(c.state);
        model.setStationSeat(c.seat);
        model.setStationAsk(c.ask);
        model.setTalking(c.talking);
        EXPECT_EQ(ui.bar->stateLabel()->text(), c.expected);
        EXPECT_EQ(ui.bar->reconnectButton()->isVisibleTo(ui.bar), bool(c.buttons & reconnect));
        EXPECT_EQ(ui.bar->requestRoleButton()->isVisibleTo(ui.bar), bool(c.buttons & request));
        EXPECT_EQ(ui.bar->takeOverButton()->isVisibleTo(ui.bar), bool(c.buttons & takeOver));
    }
    model.setTalking(false);

    // The buttons ask the model: without a link nothing goes out, but the ask is the station's now.
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(Seat::waiting);
    model.setStationAsk(Ask::none);
    QTest::mouseClick(ui.bar->requestRoleButton(), Qt::LeftButton);
    EXPECT_EQ(model.stationAsk(), Ask::asked);
    EXPECT_FALSE(ui.bar->requestRoleButton()->isVisibleTo(ui.bar));
    EXPECT_EQ(ui.bar->requestRoleButton()->accessibleName(), test::catalog("p.live.requestRole"));
    EXPECT_EQ(ui.bar->takeOverButton()->accessibleName(), test::catalog("p.live.takeOverRole"));
}

// Before the station joined, the production role's quick buttons send nothing: no tick, and the reason in
// the target row. Joined, they tick.
TEST_F(TalkBarView, AQuickMessageBeforeTheJoinSaysWhyAndDoesNotTick) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH")});
    ShowConfig show;
    show.buttons = {quickMessage("q1", "Standby")};
    model.setShow(show);
    BarWindow ui(model);
    ui.show();
    ASSERT_EQ(ui.bar->quickChips().size(), 1u);
    live::StationQuickButton* button = ui.bar->quickChips().front();
    struct Case {
        AppModel::StationSeat seat;
        const char* reason; // none: it goes out
    };
    const Case cases[] = {
        {AppModel::StationSeat::out, "p.station.talkNotJoined"},
        {AppModel::StationSeat::joining, "p.station.talkNotJoined"},
        {AppModel::StationSeat::waiting, "p.station.talkHeld"},
        {AppModel::StationSeat::joined, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.seat));
        model.setStationState(ControlLinkState::connected());
        model.setStationSeat(c.seat);
        model.setStatusMessage(std::nullopt);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(button->sent(), c.reason == nullptr);
        if (c.reason) {
            EXPECT_EQ(ui.bar->warningLabel()->text(), test::catalog(c.reason));
        } else {
            EXPECT_FALSE(ui.bar->warningLabel()->isVisibleTo(ui.bar));
        }
    }
}

// Tab walks the bar as it reads, in either direction of the layout: the chips in their order, the override
// beside them, the quick messages under them, then the talk button and the button under the state line
// beside it; Shift+Tab walks it back. Also once the chips were made again for a changed show.
class TalkBarTabs : public test::ShellFixture, public ::testing::WithParamInterface<Qt::LayoutDirection> {};

TEST_P(TalkBarTabs, TabWalksTheBarInItsReadingOrderAndShiftTabBack) {
    const Qt::LayoutDirection direction = GetParam();
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH"), role("cam1", "Camera 1")});
    ShowConfig show;
    show.groups = {group("cams", "Cameras", {"cam1"})};
    show.buttons = {quickMessage("q1", "Standby")};
    model.setShow(show);
    // Another device holds the role: "Request the role" stands under the state line.
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::waiting);
    BarWindow ui(model);
    ui.window.setLayoutDirection(direction);
    ui.show();
    TalkBar& bar = *ui.bar;
    ASSERT_TRUE(bar.requestRoleButton()->isVisible());

    const auto expected = [&] {
        std::vector<QWidget*> order{bar.everyoneChip()};
        for (auto* chip : bar.groupChips())
            order.push_back(chip);
        for (auto* chip : bar.roleChips())
            order.push_back(chip);
        order.push_back(bar.overrideToggle());
        for (auto* chip : bar.quickChips())
            order.push_back(chip);
        order.push_back(bar.talkButton());
        order.push_back(bar.requestRoleButton());
        return order;
    };
    const auto name = [](const QWidget* w) {
        return w ? (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()).toStdString()
                 : std::string("(none)");
    };
    // The stops from the field on, one key at a time, until the focus is back in the field.
    const auto walk = [&](Qt::KeyboardModifiers modifiers) {
        // Chips made for a shown bar show on the next turn of the event loop.
        QCoreApplication::processEvents();
        ui.field->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops;
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || focus == ui.field) break;
            stops.push_back(focus);
        }
        return stops;
    };
    // Each stop after the one before it as the bar reads: on the same line further along (to the right left
    // to right, to the left right to left), or on a lower line.
    const auto readsOn = [&](QWidget* before, QWidget* after) {
        const QRect a(before->mapTo(&ui.window, QPoint()), before->size());
        const QRect b(after->mapTo(&ui.window, QPoint()), after->size());
        const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
        if (!sameLine) return b.top() >= a.bottom();
        return direction == Qt::LeftToRight ? b.left() >= a.right() : b.right() <= a.left();
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<QWidget*> order = expected();
        const std::vector<QWidget*> forward = walk(Qt::NoModifier);
        std::vector<std::string> forwardNames, expectedNames;
        for (QWidget* w : forward)
            forwardNames.push_back(name(w));
        for (QWidget* w : order)
            expectedNames.push_back(name(w));
        EXPECT_EQ(forwardNames, expectedNames);
        for (std::size_t i = 1; i < forward.size(); ++i)
            EXPECT_TRUE(readsOn(forward[i - 1], forward[i]))
                << name(forward[i - 1]) << " then " << name(forward[i]);
        std::vector<QWidget*> backward = walk(Qt::ShiftModifier);
        std::reverse(backward.begin(), backward.end());
        std::vector<std::string> backwardNames;
        for (QWidget* w : backward)
            backwardNames.push_back(name(w));
        EXPECT_EQ(backwardNames, expectedNames) << "Shift+Tab";
    };
    check("as built");

    // A role and a group added: the chips are made anew.
    model.setRoles({role("production", "Production"), role("foh", "FOH"), role("cam1", "Camera 1"),
                    role("cam2", "Camera 2")});
    show.groups.push_back(group("all", "All cameras", {"cam1", "cam2"}));
    model.setShow(show);
    ui.settle();
    ASSERT_EQ(bar.roleChips().size(), 3u);
    check("after the chips were made again");
}

INSTANTIATE_TEST_SUITE_P(Directions, TalkBarTabs, ::testing::Values(Qt::LeftToRight, Qt::RightToLeft),
                         [](const ::testing::TestParamInfo<Qt::LayoutDirection>& info) {
                             return std::string(info.param == Qt::LeftToRight ? "LeftToRight"
                                                                              : "RightToLeft");
                         });

// The talk button as a screen reader reads it: a button named by its label, pressed while the station is on
// air and not otherwise, whose description says whom a press talks to as the chips that are on show it
// (everyone alone while everyone is chosen; names from the show each in an isolate of their own), and
// follows the chips.
TEST_F(TalkBarView, TheTalkButtonReadsAsAButtonThatSaysWhomItTalksToAndIsPressedOnAir) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH"), role("cam1", "Camera 1"),
                    role("cam2", "Camera 2"), role("lx", "Lighting")});
    ShowConfig show;
    show.groups = {group("cams", "Cameras", {"cam1", "cam2"})};
    model.setShow(show);
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::joined);
    // "Talking to:" and the names, as the language of the moment says it.
    const auto talkingTo = [](std::initializer_list<QString> names) {
        return test::catalog("p.live.talkingTo") + QLatin1Char(' ') +
               QStringList(names).join(QStringLiteral(", "));
    };
    const auto fromShow = [](const char* name) { return isolatedText(QString::fromUtf8(name)); };
    struct Case {
        const char* name;
        AppLocale locale;
        AppModel::RoleIdSet targets;
        bool talking;
        std::function<QString()> described;
    };
    const Case cases[] = {
        {"everyone, idle", AppLocale::en, TalkBar::everyoneSet(model.roles()), false,
         [&] { return talkingTo({test::catalog("p.live.everyone")}); }},
        {"a group and a role, on air",
         AppLocale::en,
         {"foh", "cam1", "cam2"},
         true,
         [&] {
             return talkingTo(
                 {fromShow("Cameras"), fromShow("FOH"), fromShow("Camera 1"), fromShow("Camera 2")});
         }},
        {"one role, on air, in Hebrew",
         AppLocale::he,
         {"cam1"},
         true,
         [&] { return talkingTo({fromShow("Camera 1")}); }},
        {"nobody", AppLocale::en, {}, false, [] { return test::catalog("p.station.noTargetsChosen"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleSwitch::shared().setCurrent(c.locale);
        model.setTalkTargets(c.targets);
        model.setTalking(false);
        BarWindow ui(model);
        ui.show();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(ui.bar->talkButton());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_FALSE(accessible->state().pressed);
        model.setTalking(c.talking);
        EXPECT_EQ(
            accessible->text(QAccessible::Name).toStdString(),
            test::catalog(c.talking ? "p.live.transmittingEllipsis" : "p.live.holdToTalk").toStdString());
        EXPECT_EQ(accessible->state().pressed, c.talking);
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), c.described().toStdString());
        model.setTalking(false);
        EXPECT_FALSE(accessible->state().pressed);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(),
                  test::catalog("p.live.holdToTalk").toStdString());
    }

    // A chip tapped: the button says so at once.
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    model.setTalkTargets({"foh"});
    BarWindow ui(model);
    ui.show();
    QTest::mouseClick(ui.bar->roleChips()[1], Qt::LeftButton);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.bar->talkButton())
                  ->text(QAccessible::Description)
                  .toStdString(),
              talkingTo({fromShow("FOH"), fromShow("Camera 1")}).toStdString());
}

TEST_F(TalkBarView, OneSpaceMonitorForAllBarsAndNoneOnceHidden) {
    AppModel& model = makeModel();
    BarWindow first(model);
    BarWindow second(model);
    EXPECT_EQ(TalkBar::spaceMonitor(), nullptr);
    first.show();
    SpaceTalk* monitor = TalkBar::spaceMonitor();
    ASSERT_NE(monitor, nullptr);
    second.show();
    EXPECT_EQ(TalkBar::spaceMonitor(), monitor) << "a second monitor was installed";
    first.bar->hide();
    EXPECT_EQ(TalkBar::spaceMonitor(), nullptr);
    second.bar->hide();
    second.bar->show();
    EXPECT_NE(TalkBar::spaceMonitor(), nullptr);
    // A release outside text editing while no talk runs is swallowed and stops (nothing).
    second.bar->setFocus();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(QApplication::sendEvent(second.bar, &release) || release.isAccepted());
}

// While a modal question or sheet is up where the key goes, space is the focused button's, never a talk; a
// hold that began before it came up still ends at its release. Without a question the same key talks (the
// table's first row shows the fixture would catch a talk), and so it does while a window-modal question is
// left open in another window (the settings' sheets): only the window the key reaches counts.
enum class Question { none, windowModalBox, applicationModalBox, sheet, greyedBar };

// Where the question is, and where the key goes.
enum class Place {
    onQuestion,     // the question is on the bar's window, the key on the question's button
    behindQuestion, // the question is on the bar's window, the key on a button of the page under it
    otherWindow,    // the question is on a second window, the key on a button of the bar's (active) window
};

struct ModalSpaceCase {
    const char* name;
    Question question;
    Place place;
    bool talks;
};

void PrintTo(const ModalSpaceCase& c, std::ostream* os) {
    *os << c.name;
}

class TalkBarModalSpace : public test::ShellFixture, public ::testing::WithParamInterface<ModalSpaceCase> {};

TEST_P(TalkBarModalSpace, SpacePressesTheQuestionsButtonAndNeverTalks) {
    const ModalSpaceCase& c = GetParam();
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH")});
    model.setTalkTargets({"foh"});
    // Joined as far as the bar knows: a start would mark the press.
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::joined);
    BarWindow ui(model);
    auto* pageButton = new QPushButton(QStringLiteral("Page button"), &ui.window);
    ui.window.layout()->addWidget(pageButton);
    ui.show();
    SpaceTalk* monitor = TalkBar::spaceMonitor();
    ASSERT_NE(monitor, nullptr);
    monitor->setReleaseGrace(1500);

    // A second top-level window (the settings) for the question that is not on the bar's window. Made
    // before the question so that it outlives it.
    std::unique_ptr<QWidget> other;
    QWidget* questionParent = &ui.window;
    if (c.place == Place::otherWindow) {
        other = std::make_unique<QWidget>();
        other->resize(480, 320);
        other->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get(), kWaitMs));
        questionParent = other.get();
    }

    // The question and the button that holds the focus on it.
    std::unique_ptr<QDialog> dialog;
    QAbstractButton* button = pageButton;
    switch (c.question) {
    case Question::none:
        break;
    case Question::windowModalBox:
    case Question::applicationModalBox: {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessavane Orvanta"),
                                    QStringLiteral("Restore?"), QMessageBox::NoButton, questionParent);
        box->addButton(QMessageBox::Cancel);
        button = box->addButton(QMessageBox::Ok);
        box->setDefaultButton(static_cast<QPushButton*>(button));
        dialog.reset(box);
        break;
    }
    case Question::sheet: {
        dialog = std::make_unique<QDialog>(questionParent);
        auto* column = new QVBoxLayout(dialog.get());
        column->addWidget(new QLineEdit(dialog.get()));
        button = new QPushButton(QStringLiteral("Done"), dialog.get());
        column->addWidget(button);
        QObject::connect(button, &QAbstractButton::clicked, dialog.get(), &QDialog::accept);
        break;
    }
    case Question::greyedBar:
        // An overlay greys the page out and keeps a control of its own in reach.
        ui.bar->setEnabled(false);
        ui.field->setEnabled(false);
        break;
    }
    if (dialog) {
        dialog->setWindowModality(c.question == Question::applicationModalBox ? Qt::ApplicationModal
                                                                              : Qt::WindowModal);
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), kWaitMs));
        ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    }
    if (c.place != Place::onQuestion) {
        // The key goes to the bar's window: it is the active one.
        button = pageButton;
        QApplication::setActiveWindow(&ui.window);
    }
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == button; }, kWaitMs));
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QSignalSpy presses(&model, &AppModel::talkPressedChanged);

    // Held: a press, auto-repeat pairs, the release.
    QTest::keyPress(button, Qt::Key_Space);
    const bool talked = model.talkPressed();
    const bool down = button->isDown();
    for (int i = 0; i < 4; ++i) {
        sendSpace(button, QEvent::KeyRelease, true);
        sendSpace(button, QEvent::KeyPress, true);
    }
    QTest::keyRelease(button, Qt::Key_Space);
    if (c.talks) {
        // Outside text editing the key talks, from any button of the window it reaches.
        EXPECT_TRUE(talked) << (c.question == Question::none ? "the fixture's space bar does not talk"
                                                             : "a question in another window took the key");
        EXPECT_EQ(clicks, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talkPressed(); }, kWaitMs));
        return;
    }
    EXPECT_FALSE(talked) << "space talks behind the question";
    EXPECT_TRUE(down) << "the press never reached the focused button";
    EXPECT_EQ(presses.count(), 0);
    EXPECT_EQ(clicks, 1) << "the release did not press the focused button";
    if (dialog && c.place == Place::onQuestion) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    }
    if (dialog) dialog->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->heldForQuestion(); }, kWaitMs));

    // A hold that began before a question came up is the talk's to the end: its release still stops it.
    if (c.question == Question::greyedBar) ui.bar->setEnabled(true);
    QApplication::setActiveWindow(&ui.window);
    ui.bar->setFocus();
    sendSpace(ui.bar, QEvent::KeyPress, false);
    ASSERT_TRUE(model.talkPressed());
    QMessageBox late(QMessageBox::Question, QStringLiteral("Tessavane Orvanta"), QStringLiteral("Later"),
                     QMessageBox::Ok, &ui.window);
    late.setWindowModality(Qt::WindowModal);
    if (c.question == Question::greyedBar)
        ui.bar->setEnabled(false);
    else
        late.show();
    sendSpace(QApplication::focusWidget() ? QApplication::focusWidget() : ui.bar, QEvent::KeyRelease, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talkPressed(); }, kWaitMs))
        << "the microphone stayed open under the question";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TalkBarModalSpace,
    ::testing::Values(
        ModalSpaceCase{"NoQuestion", Question::none, Place::onQuestion, true},
        ModalSpaceCase{"WindowModalBox", Question::windowModalBox, Place::onQuestion, false},
        ModalSpaceCase{"ApplicationModalBox", Question::applicationModalBox, Place::onQuestion, false},
        ModalSpaceCase{"Sheet", Question::sheet, Place::onQuestion, false},
        ModalSpaceCase{"GreyedBar", Question::greyedBar, Place::onQuestion, false},
        // The window under its own sheet is blocked: a key that reaches it anyway does not talk.
        ModalSpaceCase{"PageUnderItsSheet", Question::sheet, Place::behindQuestion, false},
        ModalSpaceCase{"PageUnderItsBox", Question::windowModalBox, Place::behindQuestion, false},
        // A sheet or box left open in another window leaves this window's key alone...
        ModalSpaceCase{"SheetOnAnotherWindow", Question::sheet, Place::otherWindow, true},
        ModalSpaceCase{"WindowModalBoxOnAnotherWindow", Question::windowModalBox, Place::otherWindow, true},
        // ...but an application-modal one blocks every window.
        ModalSpaceCase{"ApplicationModalBoxOnAnotherWindow", Question::applicationModalBox,
                       Place::otherWindow, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A held space bar is one talk however late the station gets to its events. X's times judge a pair: on a
// busy machine the grace after a release runs out while the pair's press already waits in the queue, and
// that press is let in before the hold is judged over. A new press after the release, by X's times, is a new
// talk even when the station handles it together with the release.
TEST_F(TalkBarView, AHeldSpaceBarOnABusyMachineIsOneTalkAndANewPressIsAnother) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH")});
    model.setTalkTargets({"foh"});
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::joined);
    BarWindow ui(model);
    ui.show();
    SpaceTalk* monitor = TalkBar::spaceMonitor();
    ASSERT_NE(monitor, nullptr);
    QSignalSpy talks(monitor, &SpaceTalk::pressed);
    QSignalSpy stops(monitor, &SpaceTalk::released);
    ui.bar->setFocus();
    test::XKey space(Qt::Key_Space);

    space.press();
    ASSERT_EQ(talks.count(), 1);
    EXPECT_TRUE(model.talkPressed());
    const auto pairs = [&](int count) {
        for (int i = 0; i < count; ++i) {
            space.time += test::XKey::repeatMs;
            space.release();
            space.press();
            QCoreApplication::processEvents();
        }
    };
    pairs(10);

    // The pair's press comes due in the queue (X sent it with its release) just ahead of the grace's end,
    // while the main thread is busy past the grace.
    QTimer queue;
    queue.setSingleShot(true);
    queue.setTimerType(Qt::PreciseTimer);
    bool queued = false;
    QObject::connect(&queue, &QTimer::timeout, &ui.window, [&] {
        space.post(QEvent::KeyPress);
        queued = true;
    });
    space.time += test::XKey::repeatMs;
    queue.start(1);
    space.release();
    test::keepMainThreadBusy(3 * live::KeyHold::releaseGraceMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queued; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(stops.count(), 0) << "the talk stopped in the middle of the hold";
    pairs(10);
    space.time += test::XKey::repeatMs;
    space.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops.count() == 1; }, kWaitMs));
    EXPECT_EQ(talks.count(), 1) << "one hold gave more than one talk";
    EXPECT_FALSE(monitor->held());
    EXPECT_FALSE(model.talkPressed());

    // Pressed, let go and pressed again 200 ms later by X's times, the station handling both at once.
    space.time += 1000;
    space.press();
    space.time += 500;
    space.release();
    space.time += 200;
    space.press();
    EXPECT_EQ(stops.count(), 2) << "the release before the new press did not stop the talk";
    EXPECT_EQ(talks.count(), 3) << "the new press was taken for a pair's";
    space.time += 300;
    space.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stops.count() == 3; }, kWaitMs));
    EXPECT_FALSE(model.talkPressed());
}

// A space that went down on a question's button stays the question's until its release: if the question
// goes while the key is held, the presses that follow (a repeat that lost its flag) start no talk and press
// nothing; the next press after the release talks.
TEST_F(TalkBarView, AHoldOnAQuestionThatGoesStartsNoTalk) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH")});
    model.setTalkTargets({"foh"});
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::joined);
    BarWindow ui(model);
    auto* pageButton = new QPushButton(QStringLiteral("GO"), &ui.window);
    ui.window.layout()->addWidget(pageButton);
    ui.show();
    SpaceTalk* monitor = TalkBar::spaceMonitor();
    ASSERT_NE(monitor, nullptr);
    monitor->setReleaseGrace(1500);
    int goClicks = 0;
    QObject::connect(pageButton, &QAbstractButton::clicked, [&] { ++goClicks; });
    QSignalSpy presses(&model, &AppModel::talkPressedChanged);

    QMessageBox box(QMessageBox::Question, QStringLiteral("Tessavane Orvanta"), QStringLiteral("Restore?"),
                    QMessageBox::Ok | QMessageBox::Cancel, &ui.window);
    box.setWindowModality(Qt::WindowModal);
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, kWaitMs));
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == ok; }, kWaitMs));
    QTest::keyPress(ok, Qt::Key_Space);
    ASSERT_TRUE(ok->isDown()) << "the press never reached the question's button";

    // The question goes (answered elsewhere, or by the station) while the key is still down.
    box.hide();
    QApplication::setActiveWindow(&ui.window);
    pageButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == pageButton; }, kWaitMs));
    for (int i = 0; i < 3; ++i) {
        sendSpace(pageButton, QEvent::KeyRelease, false);
        sendSpace(pageButton, QEvent::KeyPress, false);
        EXPECT_FALSE(model.talkPressed()) << "a repeat of the question's hold started a talk";
        EXPECT_FALSE(pageButton->isDown()) << "a repeat of the question's hold went down on the page";
    }
    sendSpace(pageButton, QEvent::KeyRelease, false);
    EXPECT_EQ(presses.count(), 0);
    EXPECT_EQ(goClicks, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->heldForQuestion(); }, kWaitMs));

    // Released for good: the next press talks.
    sendSpace(pageButton, QEvent::KeyPress, false);
    EXPECT_TRUE(model.talkPressed()) << "the talk key stayed away after the question's hold";
    sendSpace(pageButton, QEvent::KeyRelease, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.talkPressed(); }, kWaitMs));
    EXPECT_EQ(goClicks, 0);
}

TEST_F(TalkBarView, ALargeShowKeepsTheBarsMinimumWidthBounded) {
    AppModel& model = makeModel();
    std::vector<Role> roles{role("production", "Production")};
    for (int i = 0; i < 255; ++i)
        roles.push_back(role("r" + std::to_string(i), "Stage manager position " + std::to_string(i),
                             i % 2 ? "#34C759" : "#FF3B30"));
    model.setRoles(roles);
    ShowConfig show;
    for (int i = 0; i < 8; ++i)
        show.groups.push_back(group("g" + std::to_string(i),
                                    "A group with a rather long name number " + std::to_string(i),
                                    {"r" + std::to_string(i)}));
    for (int i = 0; i < 40; ++i) {
        PttButton quick = quickMessage("q" + std::to_string(i), "Standby for cue " + std::to_string(i));
        quick.position = i;
        show.buttons.push_back(quick);
    }
    model.setShow(show);
    model.setTalkTargets(TalkBar::everyoneSet(roles));

    struct Case {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    const Case cases[] = {{AppLocale::en, true, "talk-bar-256-en-dark"},
                          {AppLocale::he, false, "talk-bar-256-he-light"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleSwitch::shared().setCurrent(c.locale);
        BarWindow ui(model, c.dark);
        ui.window.setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        ui.show();
        EXPECT_EQ(ui.bar->roleChips().size(), 255u);
        EXPECT_EQ(ui.bar->quickChips().size(), 40u);
        EXPECT_LE(ui.bar->minimumSizeHint().width(), 700) << "the chips raise the window's minimum width";
        EXPECT_LE(ui.window.minimumSizeHint().width(), 1060);
        EXPECT_LE(ui.bar->sizeHint().height(), 400) << "the bar grows with the show instead of scrolling";
        // Every chip lies inside its row, however long its label.
        for (TalkChip* chip : ui.bar->roleChips())
            ASSERT_LE(chip->geometry().right(), chip->parentWidget()->width()) << chip->label().toStdString();
        EXPECT_FALSE(
            test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QString::fromLatin1(c.name)).isEmpty());
    }
}

// The station lost the production role to another device: the warning says so whole, on as many lines as it
// needs, at the widths a desktop gives the page and in every language, beside the chips of a show of six crew
// roles without running into them.
TEST_F(TalkBarView, TheTakeOverWarningIsReadWholeAtEveryWidth) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH Sound", "#FF9500"),
                    role("mon", "Monitors", "#34C759"), role("stage", "Stage manager", "#AF52DE"),
                    role("lx", "Lighting", "#FF3B30"), role("cam1", "Camera 1", "#5AC8FA"),
                    role("video", "Video", "#FFCC00")});
    ShowConfig show;
    show.groups = {group("audio", "Audio", {"foh", "mon"})};
    model.setShow(show);
    model.setTalkTargets({"foh", "mon"});
    model.setStationState(ControlLinkState::connected());

    struct Case {
        AppLocale locale;
        int width;
        bool dark;
        const char* picture; // none: no picture
    };
    const Case cases[] = {
        {AppLocale::en, 1600, true, "talk-bar-role-taken-en-dark"},
        {AppLocale::en, 1024, true, nullptr},
        {AppLocale::en, 1920, false, nullptr},
        {AppLocale::he, 1600, false, "talk-bar-role-taken-he-light"},
        {AppLocale::he, 1024, false, nullptr},
        {AppLocale::de, 1600, true, nullptr},
        {AppLocale::fr, 1600, true, nullptr},
        {AppLocale::es, 1600, true, nullptr},
        {AppLocale::ru, 1600, true, nullptr},
        {AppLocale::ru, 1024, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale.rawValue()) + " at " + std::to_string(c.width));
        LocaleSwitch::shared().setCurrent(c.locale);
        model.setStatusMessage(L10n::t("p.station.roleTaken"));
        BarWindow ui(model, c.dark);
        ui.window.setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        ui.window.resize(c.width, 600);
        ui.show();
        ui.settle();
        OVLabel* warning = ui.bar->warningLabel();
        ASSERT_TRUE(warning->isVisibleTo(ui.bar));
        EXPECT_EQ(warning->text(), test::catalog("p.station.roleTaken"));
        EXPECT_FALSE(warning->isElided());
        EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()))
            << warning->width() << "x" << warning->height() << ": the last lines are cut off";
        EXPECT_TRUE(ui.bar->rect().contains(warning->geometry()))
            << warning->width() << "x" << warning->height();
        const QRect chips(ui.bar->targetArea()->mapTo(ui.bar, QPoint(0, 0)), ui.bar->targetArea()->size());
        EXPECT_FALSE(chips.intersects(warning->geometry()));
        if (c.picture) {
            EXPECT_FALSE(
                test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QString::fromLatin1(c.picture))
                    .isEmpty());
        }
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(TalkBarView, PicturesAndNamedControls) {
    AppModel& model = makeModel();
    model.setRoles({role("production", "Production"), role("foh", "FOH", "#FF9500"),
                    role("cam1", "Camera 1", "#34C759"), role("lx", "Lighting", "#AF52DE")});
    ShowConfig show;
    show.groups = {group("cams", "Cameras", {"cam1"})};
    show.buttons = {quickMessage("q1", "Standby")};
    model.setShow(show);
    model.setTalkTargets({"foh", "cam1"});
    model.setStationState(ControlLinkState::connected());
    model.setStationSeat(AppModel::StationSeat::joined);
    model.setStatusMessage(L10n::t("p.station.noReply"));

    struct Case {
        AppLocale locale;
        bool dark;
        const char* name;
    };
    const Case cases[] = {{AppLocale::en, true, "talk-bar-en-dark"},
                          {AppLocale::he, false, "talk-bar-he-light"},
                          {AppLocale::de, true, "talk-bar-de-dark"},
                          {AppLocale::ru, false, "talk-bar-ru-light"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleSwitch::shared().setCurrent(c.locale);
        test::QtWarnings warnings;
        BarWindow ui(model, c.dark);
        ui.window.setLayoutDirection(c.locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        ui.show();
        EXPECT_TRUE(ui.bar->quickRow()->isVisibleTo(ui.bar));
        test::expectNamedControls(*ui.bar);
        // The hold label fits the button at the page's width.
        TalkButton* button = ui.bar->talkButton();
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->label()) + 24, button->width())
            << button->label().toStdString();
        EXPECT_FALSE(
            test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR), QString::fromLatin1(c.name)).isEmpty());
        EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
    }
}

} // namespace
} // namespace ov
