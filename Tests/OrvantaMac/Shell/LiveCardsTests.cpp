// The live page's cue, announcement and timer cards over a real model, engine and control server on free
// loopback ports, with crew devices joined to the show: each card's command reaches the devices, and the card
// shows what came back (acknowledgements, the running timer). Also the countdown chooser's steppers, the
// shared texts, the timer's once-a-second label that lays nothing out again, the buttons of many pending
// roles on the live page of a small screen and a larger one, where the focus of a control of the cue card
// that goes is left, and pictures in English/dark and Hebrew/light.

#include "LiveTestSupport.hpp"
#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/ReturnPress.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::AnnounceCard;
using live::CueCard;
using live::LiveButton;
using live::LiveStepper;
using live::TimerCard;
using namespace std::chrono_literals;

// The page the cards stand on: its own window and theme.
struct CardsPage {
    QWidget window;
    Theme* theme;
    CueCard* cue;
    AnnounceCard* announce;
    TimerCard* timer;

    // `timerClock` tells the timer's presses apart; by default they stand apart as deliberate presses do.
    CardsPage(AppModel& model, bool dark, Qt::LayoutDirection direction = Qt::LeftToRight,
              live::TwoStepGuard::Clock timerClock = apartClock()) {
        window.setLayoutDirection(direction);
        theme = new Theme(&window, dark);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(16, 16, 16, 16);
        stack->setSpacing(16);
        cue = new CueCard(model, &window);
        announce = new AnnounceCard(model, &window);
        timer = new TimerCard(model, &window, std::move(timerClock));
        stack->addWidget(cue);
        stack->addWidget(announce);
        stack->addWidget(timer);
        stack->addStretch(1);
        window.resize(560, 980);
        window.show();
    }

    template <class T>
    T* find(QWidget* within, const QString& name) const {
        return within->findChild<T*>(name);
    }
    LiveButton* button(const QString& name) const { return window.findChild<LiveButton*>(name); }
    LiveButton* cueButton(const std::string& cueId, const char* which) const {
        auto* row = window.findChild<QWidget*>(QStringLiteral("cueRow:") + QString::fromStdString(cueId));
        return row ? row->findChild<LiveButton*>(QLatin1String(which)) : nullptr;
    }
    QString ackHeader() const { return window.findChild<OVLabel*>(QStringLiteral("ackHeader"))->text(); }
    bool ackPanelShown() const { return window.findChild<QWidget*>(QStringLiteral("ackPanel"))->isVisible(); }
};

// Cards over a model whose own station joins its show, as the operator's does.
class LiveCardsEngine : public JoinedStation {
protected:
    static UrgentAlertPayload nextAlert(CrewDevice& crew) {
        auto message = crew.next(ServerMessage::Case::urgentAlert);
        EXPECT_TRUE(message) << "no alert reached the device";
        return message ? *message->as<UrgentAlertPayload>() : UrgentAlertPayload{};
    }
};

StageCue cue(std::string id, std::string label, std::string target, std::int64_t position) {
    return StageCue{std::move(id), std::move(label), std::nullopt, std::move(target), "#7C53FF",
                    false,         position};
}

TEST_F(LiveCardsEngine, CuesReachTheCrewAndThePanelFollowsTheirAcknowledgementsUntilCleared) {
    QtWarnings warnings;
    AppModel& model = bootJoined();
    // Equal positions keep the show's order; a lower one goes first wherever it stands.
    setCues({cue("c-all", "Lights", "__all__", 1), cue("c-crew", "Crew call", "group:crew", 0),
             cue("c-stage", "Curtain", "stage", 1)});
    CardsPage page(model, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.cueButton("c-stage", "go") != nullptr; }, kWaitMs));

    std::vector<std::string> order;
    for (auto* row : page.cue->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^cueRow:"))))
        order.push_back(row->objectName().mid(7).toStdString());
    std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return page.cueButton(a, "go")->mapTo(&page.window, QPoint()).y() <
               page.cueButton(b, "go")->mapTo(&page.window, QPoint()).y();
    });
    EXPECT_EQ(order, (std::vector<std::string>{"c-crew", "c-all", "c-stage"}));

    struct TargetCase {
        const char* cueId;
        QString shown;
    };
    const std::string crewName = [&] {
        for (const auto& group : model.show()->groups)
            if (group.id == "crew") return group.name;
        return std::string();
    }();
    for (const auto& c : {TargetCase{"c-all", catalog("p.cards.everyone")},
                          TargetCase{"c-crew", QString::fromStdString(crewName)},
                          TargetCase{"c-stage", QString::fromStdString(live::roleName(model, "stage"))}}) {
        auto* row = page.window.findChild<QWidget*>(QStringLiteral("cueRow:") + QLatin1String(c.cueId));
        ASSERT_NE(row, nullptr) << c.cueId;
        EXPECT_EQ(row->findChild<OVLabel*>(QStringLiteral("cueTarget"))->text(), c.shown) << c.cueId;
    }

    auto foh = device("foh");
    EXPECT_FALSE(page.ackPanelShown()) << "no alert sent yet";

    // GO to everyone: the device gets it, and the panel counts the three crew roles.
    click(page.cueButton("c-all", "go"));
    const auto go = nextAlert(*foh);
    EXPECT_EQ(go.label, "Lights");
    EXPECT_EQ(go.cue, std::optional<CueKind>(CueKind::go));
    EXPECT_FALSE(go.countdownSec);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.ackPanelShown(); }, kWaitMs));
    EXPECT_EQ(page.ackHeader(), QStringLiteral("0/3 acknowledged"));
    for (const char* role : {"ack:foh", "ack:monitors", "ack:stage"})
        EXPECT_NE(page.button(QLatin1String(role)), nullptr) << role;

    // The device acknowledges by itself, then the operator on behalf of the others.
    foh->send(ClientMessage{AckAlertPayload{go.alertId}});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.ackHeader() == QStringLiteral("1/3 acknowledged"); }, kWaitMs))
        << page.ackHeader().toStdString();
    EXPECT_EQ(page.button(QStringLiteral("ack:foh")), nullptr) << "an acknowledged role leaves the row";
    click(page.button(QStringLiteral("ack:monitors")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.ackHeader() == QStringLiteral("2/3 acknowledged"); }, kWaitMs));
    click(page.button(QStringLiteral("ack:stage")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.ackHeader() == catalog("p.cards.allAcked"); }, kWaitMs));
    EXPECT_EQ(page.window.findChild<OVLabel*>(QStringLiteral("ackHeader"))->tone(), Token::ok);
    EXPECT_FALSE(page.window.findChild<QWidget*>(QStringLiteral("pendingRow"))->isVisible());

    // Clearing takes the cue off the screens and the panel away.
    click(page.button(QStringLiteral("clearScreens")));
    const auto cleared = foh->next(ServerMessage::Case::cueCleared);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->as<CueClearedPayload>()->alertId, go.alertId);
    EXPECT_FALSE(page.ackPanelShown());

    // A standby with the 5:00 preset carries its countdown.
    click(page.button(QStringLiteral("preset:300")));
    EXPECT_EQ(page.cueButton("c-all", "standby")->label(), QStringLiteral("Standby · 5:00"));
    click(page.cueButton("c-all", "standby"));
    const auto standby = nextAlert(*foh);
    EXPECT_EQ(standby.cue, std::optional<CueKind>(CueKind::standby));
    EXPECT_EQ(standby.countdownSec, std::optional<std::int64_t>(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.lastSentAlertId() == standby.alertId; }, kWaitMs));

    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(LiveCardsEngine, AnnouncementsGoOutAtTheirPriorityAndABlankOneOnlyEmptiesTheField) {
    AppModel& model = bootJoined();
    CardsPage page(model, true);
    auto foh = device("foh");

    // Spaces only, sent by Return: the field empties and nothing goes out.
    QTest::keyClicks(page.announce->field(), QStringLiteral("   "));
    QTest::keyClick(page.announce->field(), Qt::Key_Return);
    EXPECT_TRUE(page.announce->field()->text().isEmpty());

    struct SendCase {
        const char* text;
        int button; // -1: Return in the field
        std::int64_t priority;
    };
    for (const auto& c : {SendCase{"Five", 1, 1}, SendCase{"  Places please ", -1, 0},
                          SendCase{"Normal", 0, 0}, SendCase{"Evacuate", 2, 2}}) {
        SCOPED_TRACE(c.text);
        page.announce->field()->setFocus();
        QTest::keyClicks(page.announce->field(), QString::fromUtf8(c.text));
        if (c.button < 0)
            QTest::keyClick(page.announce->field(), Qt::Key_Return);
        else
            click(page.announce->priorityButton(c.button));
        EXPECT_TRUE(page.announce->field()->text().isEmpty());
        const auto alert = nextAlert(*foh);
        EXPECT_EQ(alert.label, c.text) << "sent as typed, and the blank one before it never went out";
        EXPECT_EQ(alert.priority, c.priority);
        // The cue card's panel follows the announcement: every crew role, none acknowledged.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.lastSentAlertId() == alert.alertId; }, kWaitMs));
        EXPECT_TRUE(page.ackPanelShown());
        EXPECT_EQ(page.ackHeader(), QStringLiteral("0/3 acknowledged"));
    }
}

TEST_F(LiveCardsEngine, TheTimerStartsForEveryoneCountsDownWithoutLayoutAndCancels) {
    AppModel& model = bootJoined();
    CardsPage page(model, false);
    auto foh = device("foh");
    TimerCard& timer = *page.timer;
    EXPECT_EQ(timer.labelField()->text(), catalog("p.cards.timerDefaultLabel"));
    EXPECT_EQ(timer.minutesStepper()->text(), QStringLiteral("15 min"));
    EXPECT_EQ(timer.secondsStepper()->text(), QStringLiteral("00 sec"));

    // The steppers stop at their ends; 0:00 cannot start.
    timer.minutesStepper()->setValue(500);
    EXPECT_EQ(timer.minutesStepper()->value(), 180);
    EXPECT_FALSE(timer.minutesStepper()->upButton()->isEnabled());
    click(timer.minutesStepper()->downButton());
    EXPECT_EQ(timer.minutesStepper()->value(), 179);
    click(timer.minutesStepper()->upButton());
    for (int i = 0; i < 13; ++i)
        if (timer.secondsStepper()->upButton()->isEnabled()) click(timer.secondsStepper()->upButton());
    EXPECT_EQ(timer.secondsStepper()->text(), QStringLiteral("55 sec"));
    timer.secondsStepper()->setValue(0);

    // 180 minutes go out as 10800 s, and the running face reads the minutes uncapped.
    click(timer.startButton());
    auto started = foh->next(ServerMessage::Case::showTimer);
    ASSERT_TRUE(started);
    auto payload = *started->as<ShowTimerPayload>();
    EXPECT_EQ(payload.endsAtMs - payload.serverNowMs, 10800 * 1000);
    EXPECT_EQ(payload.label, catalog("p.cards.timerDefaultLabel").toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.cancelButton()->isVisible(); }, kWaitMs));
    EXPECT_FALSE(timer.startButton()->isVisible());
    EXPECT_TRUE(timer.cancelButton()->label() == QStringLiteral("Cancel · 180:00") ||
                timer.cancelButton()->label() == QStringLiteral("Cancel · 179:59"))
        << timer.cancelButton()->label().toStdString();
    click(timer.cancelButton());
    auto cancelled = foh->next(ServerMessage::Case::showTimer);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->as<ShowTimerPayload>()->cancel, std::optional<bool>(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.startButton()->isVisible(); }, kWaitMs));
    EXPECT_FALSE(timer.cancelButton()->isVisible());

    // 0 min 0 sec cannot start; 0 min 5 sec starts a 5 s timer with the title left empty.
    timer.minutesStepper()->setValue(0);
    EXPECT_FALSE(timer.startButton()->isEnabled());
    click(timer.secondsStepper()->upButton());
    EXPECT_TRUE(timer.startButton()->isEnabled());
    timer.labelField()->clear();
    click(timer.startButton());
    started = foh->next(ServerMessage::Case::showTimer);
    ASSERT_TRUE(started);
    payload = *started->as<ShowTimerPayload>();
    EXPECT_EQ(payload.endsAtMs - payload.serverNowMs, 5000);
    EXPECT_EQ(payload.label, "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.cancelButton()->isVisible(); }, kWaitMs));
    EXPECT_TRUE(timer.cancelButton()->label().startsWith(QStringLiteral("Cancel · 0:0")))
        << timer.cancelButton()->label().toStdString();
    EXPECT_EQ(timer.minutesStepper()->value(), 0) << "the fields keep their values";
    EXPECT_EQ(timer.secondsStepper()->value(), 5);

    // Once the face has settled, its ticks lay nothing out again; it stops at 0:00 until cancelled.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    std::vector<QString> seen;
    {
        LayoutRequests requests(&page.window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QString label = timer.cancelButton()->label();
                if (seen.empty() || seen.back() != label) seen.push_back(label);
                return label == QStringLiteral("Cancel · 0:00");
            },
            kWaitMs));
        EXPECT_EQ(requests.count, 0);
    }
    EXPECT_GE(seen.size(), 2u) << "the label counted down";
    EXPECT_TRUE(timer.cancelButton()->isVisible()) << "the face stays until somebody cancels";
    click(timer.cancelButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.timerEndsAt(); }, kWaitMs));
    EXPECT_TRUE(timer.startButton()->isVisible());
}

TEST_F(LiveCardsEngine, ThePressAfterStartOrCancelWithinAMomentIsTheRestOfItAndSendsNothing) {
    AppModel& model = bootJoined();
    std::int64_t nowMs = 0;
    CardsPage page(model, false, Qt::LeftToRight, [&] { return nowMs; });
    auto foh = device("foh");
    TimerCard& timer = *page.timer;
    timer.minutesStepper()->setValue(15);
    // What the device hears next: a start (false) or a cancel (true).
    const auto nextIsCancel = [&]() -> std::optional<bool> {
        auto message = foh->next(ServerMessage::Case::showTimer);
        if (!message) return std::nullopt;
        return message->as<ShowTimerPayload>()->cancel == std::optional<bool>(true);
    };
    struct Press {
        const char* name;
        std::int64_t atMs;
        bool start; // the start button, else the cancel button
        bool sends;
    };
    // Cancel takes Start's place once the server's timer message is back, and Start takes Cancel's: a press
    // 0.1 s after the one that went out is the second click of a double click, one 0.6 s after is a press
    // of its own.
    const Press presses[] = {
        {"start", 0, true, true},
        {"cancel 0.1 s after the start", 100, false, false},
        {"cancel 0.6 s after the start", 600, false, true},
        {"start 0.1 s after the cancel", 700, true, false},
        {"start 0.6 s after the cancel", 1200, true, true},
        {"cancel 0.8 s after the start", 2000, false, true},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.name);
        // The face the press lands on is the one the last press that went out put there.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (press.start ? timer.startButton() : timer.cancelButton())->isVisible(); },
            kWaitMs));
        nowMs = press.atMs;
        click(press.start ? timer.startButton() : timer.cancelButton());
        // A press that sends is heard before the next one; one that sent nothing would show up there.
        if (press.sends) {
            EXPECT_EQ(nextIsCancel(), std::optional<bool>(!press.start));
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.timerEndsAt(); }, kWaitMs));
    EXPECT_TRUE(timer.startButton()->isVisible());
}

// Space on Start (or a click on the Start that has the focus): once the server's timer is back, Cancel has
// the focus where Start had it, and after Cancel, Start again; never the next control of the window.
TEST_F(LiveCardsEngine, TheKeyboardStaysOnTheTimersButtonThatTakesThePressedOnesPlace) {
    AppModel& model = bootJoined();
    CardsPage page(model, true);
    page.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    TimerCard& timer = *page.timer;
    const auto press = [](bool space) {
        if (space) {
            XKey key(Qt::Key_Space);
            key.press();
            key.release();
        } else {
            click(QApplication::focusWidget());
        }
    };
    for (const bool space : {true, false}) {
        SCOPED_TRACE(space ? "Space" : "a click");
        timer.startButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(timer.startButton()->hasFocus());
        press(space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return timer.cancelButton()->isVisible(); }, kWaitMs));
        EXPECT_EQ(QApplication::focusWidget(), timer.cancelButton());
        press(space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.timerEndsAt() && timer.startButton()->isVisible(); },
                                    kWaitMs));
        EXPECT_EQ(QApplication::focusWidget(), timer.startButton());
    }
}

// ---- Without an engine: the chooser, the shared texts and the pictures ---------------------------------

ShowConfig sampleShow() {
    ShowConfig show;
    show.id = "sample";
    show.name = "Sample";
    show.roles = {Role{"production", "Production", "#000000", std::nullopt, std::nullopt},
                  Role{"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
                  Role{"stage", "<b>Stage</b> manager", "#F97316", std::nullopt, std::nullopt}};
    show.groups = {Group{"crew", "Crew", {"foh", "stage"}}};
    show.cues = std::vector<StageCue>{
        cue("c-lights", "Lights up", "__all__", 0), cue("c-crew", "Crew to stage", "group:crew", 1),
        cue("c-stage", "Curtain", "stage", 2), cue("c-ghost", "Ghost", "nobody", 3),
        cue("c-nogroup", "Nowhere", "group:none", 4)};
    return show;
}

struct ChooserCase {
    const char* name;
    // Object names of buttons, in order; "minutes+" etc. for the steppers; "toggle:" before a preset's name
    // turns it as a screen reader does, which sends no click.
    std::vector<QString> clicks;
    int countdown;
    QString standby;
    int tintedPreset; // -1: none
};

class CountdownChooser : public ::testing::TestWithParam<ChooserCase> {
protected:
    void SetUp() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_P(CountdownChooser, PresetsAndSteppersSetTheStandbyCountdown) {
    AppModel model(BootOptions{});
    model.setRoles(sampleShow().roles);
    model.setShow(sampleShow());
    CardsPage page(model, true);
    CueCard& card = *page.cue;
    auto* minutes = card.findChild<LiveStepper*>(QStringLiteral("minutesStepper"));
    auto* seconds = card.findChild<LiveStepper*>(QStringLiteral("secondsStepper"));
    for (const auto& name : GetParam().clicks) {
        if (name == QLatin1String("minutes+"))
            click(minutes->upButton());
        else if (name == QLatin1String("seconds+"))
            click(seconds->upButton());
        else if (name == QLatin1String("seconds-"))
            click(seconds->downButton());
        else if (name == QLatin1String("30:00"))
            card.setCueCountdown(1800);
        else if (name.startsWith(QLatin1String("toggle:")))
            toggleAccessibly(page.button(name.mid(7)));
        else
            click(page.button(name));
    }
    EXPECT_EQ(card.cueCountdown(), GetParam().countdown);
    EXPECT_EQ(page.cueButton("c-lights", "standby")->label(), GetParam().standby);
    EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("countdownSteppers"))->isVisible(),
              GetParam().countdown >= 1);
    for (const auto& preset : CueCard::quickCountdowns()) {
        auto* button = page.button(QStringLiteral("preset:%1").arg(preset.seconds));
        EXPECT_EQ(button->tint().has_value(), preset.seconds == GetParam().tintedPreset) << preset.seconds;
        // A screen reader reads the chosen preset as checked, and only that one.
        EXPECT_EQ(readsCheckState(QAccessible::queryAccessibleInterface(button)),
                  preset.seconds == GetParam().tintedPreset ? "checked" : "unchecked")
            << preset.seconds;
    }
    if (GetParam().countdown >= 1) {
        EXPECT_EQ(minutes->value(), GetParam().countdown / 60);
        EXPECT_EQ(seconds->value(), GetParam().countdown % 60);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountdownChooser,
    ::testing::Values(
        ChooserCase{"none", {}, 0, QStringLiteral("Standby"), 0},
        ChooserCase{
            "fiveMinutes", {QStringLiteral("preset:300")}, 300, QStringLiteral("Standby · 5:00"), 300},
        ChooserCase{"noneAgain",
                    {QStringLiteral("preset:120"), QStringLiteral("preset:0")},
                    0,
                    QStringLiteral("Standby"),
                    0},
        ChooserCase{"thirtyDownSixTimes",
                    {QStringLiteral("preset:30"), QStringLiteral("seconds-"), QStringLiteral("seconds-"),
                     QStringLiteral("seconds-"), QStringLiteral("seconds-"), QStringLiteral("seconds-"),
                     QStringLiteral("seconds-")},
                    0,
                    QStringLiteral("Standby"),
                    0},
        ChooserCase{"fortyFiveIsNoPreset",
                    {QStringLiteral("preset:30"), QStringLiteral("seconds+"), QStringLiteral("seconds+"),
                     QStringLiteral("seconds+")},
                    45,
                    QStringLiteral("Standby · 0:45"),
                    -1},
        ChooserCase{"minutesStopAtThirty",
                    {QStringLiteral("30:00"), QStringLiteral("minutes+")},
                    1800,
                    QStringLiteral("Standby · 30:00"),
                    -1},
        ChooserCase{"secondsStopAtFiftyFive",
                    {QStringLiteral("30:00"), QStringLiteral("seconds+"), QStringLiteral("seconds+"),
                     QStringLiteral("seconds+"), QStringLiteral("seconds+"), QStringLiteral("seconds+"),
                     QStringLiteral("seconds+"), QStringLiteral("seconds+"), QStringLiteral("seconds+"),
                     QStringLiteral("seconds+"), QStringLiteral("seconds+"), QStringLiteral("seconds+"),
                     QStringLiteral("seconds+")},
                    1855,
                    QStringLiteral("Standby · 30:55"),
                    -1},
        ChooserCase{"fiveMinutesToggled",
                    {QStringLiteral("toggle:preset:300")},
                    300,
                    QStringLiteral("Standby · 5:00"),
                    300},
        ChooserCase{"theChosenPresetToggledStaysChosen",
                    {QStringLiteral("preset:120"), QStringLiteral("toggle:preset:120")},
                    120,
                    QStringLiteral("Standby · 2:00"),
                    120},
        ChooserCase{"theChosenPresetClickedStaysChosen",
                    {QStringLiteral("preset:120"), QStringLiteral("preset:120")},
                    120,
                    QStringLiteral("Standby · 2:00"),
                    120},
        ChooserCase{"minutesKeepTheSeconds",
                    {QStringLiteral("preset:30"), QStringLiteral("minutes+"), QStringLiteral("minutes+")},
                    150,
                    QStringLiteral("Standby · 2:30"),
                    -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveCardTexts, MinutesAndSecondsRoleNamesAndTheTimeLeft) {
    struct MinSec {
        std::int64_t seconds;
        const char* shown;
    };
    for (const auto& c : {MinSec{0, "0:00"}, MinSec{5, "0:05"}, MinSec{90, "1:30"}, MinSec{1800, "30:00"},
                          MinSec{5400, "90:00"}, MinSec{6005, "100:05"}, MinSec{-3, "0:00"}})
        EXPECT_EQ(live::formatMinSec(c.seconds), QLatin1String(c.shown)) << c.seconds;

    const SystemTime now{std::chrono::seconds(1'000'000)};
    struct Left {
        SystemTime end;
        std::int64_t seconds;
    };
    for (const auto& c : {Left{now + 10900ms, 10}, Left{now + 999ms, 0}, Left{now - 3s, 0}, Left{now, 0},
                          Left{now + 6005s, 6005}})
        EXPECT_EQ(live::remainingSeconds(c.end, now), c.seconds);
    EXPECT_EQ(TimerCard::cancelText(10), QStringLiteral("Cancel · 0:10"));

    AppModel model(BootOptions{});
    model.setRoles({Role{"foh", "Front", "#000000", std::nullopt, std::nullopt},
                    Role{"foh", "Second", "#000000", std::nullopt, std::nullopt},
                    Role{"Stage", "Upper", "#000000", std::nullopt, std::nullopt}});
    struct NameCase {
        const char* id;
        const char* name;
    };
    for (const auto& c : {NameCase{"foh", "Front"}, NameCase{"monitors", "monitors"},
                          NameCase{"stage", "stage"}, NameCase{"", ""}})
        EXPECT_EQ(live::roleName(model, c.id), c.name) << c.id;
}

TEST(LiveCardTexts, TheCueCardFollowsRolesAndAcknowledgementsAndShowsNamesAsPlainText) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    const ShowConfig show = sampleShow();
    model.setRoles(show.roles);
    model.setShow(show);
    CardsPage page(model, true);
    auto* stageTarget = page.window.findChild<QWidget*>(QStringLiteral("cueRow:c-stage"))
                            ->findChild<OVLabel*>(QStringLiteral("cueTarget"));
    EXPECT_EQ(stageTarget->text(), QStringLiteral("<b>Stage</b> manager"));
    EXPECT_EQ(stageTarget->textFormat(), Qt::PlainText);
    // Targets that are no role or group of the show read as their ids.
    struct TargetCase {
        const char* cueId;
        const char* shown;
    };
    for (const auto& c : {TargetCase{"c-ghost", "nobody"}, TargetCase{"c-nogroup", "none"},
                          TargetCase{"c-crew", "Crew"}, TargetCase{"c-lights", "Everyone"}})
        EXPECT_EQ(page.window.findChild<QWidget*>(QStringLiteral("cueRow:") + QLatin1String(c.cueId))
                      ->findChild<OVLabel*>(QStringLiteral("cueTarget"))
                      ->text(),
                  QLatin1String(c.shown))
            << c.cueId;

    model.setLastSentAlertTargets({"foh", "stage"});
    model.setLastSentAlertId(std::string("a1"));
    model.setAlertAcks({{"a1", {}}});
    EXPECT_EQ(page.ackHeader(), QStringLiteral("0/2 acknowledged"));
    ASSERT_NE(page.button(QStringLiteral("ack:stage")), nullptr);
    EXPECT_EQ(page.button(QStringLiteral("ack:stage"))->label(), QStringLiteral("<b>Stage</b> manager"));
    EXPECT_EQ(page.button(QStringLiteral("ack:stage"))->accessibleName(),
              QStringLiteral("<b>Stage</b> manager"));

    // A role renamed: the target line and the pending button follow.
    auto roles = show.roles;
    roles[2].name = "Deck";
    model.setRoles(roles);
    EXPECT_EQ(stageTarget->text(), QStringLiteral("Deck"));
    EXPECT_EQ(page.button(QStringLiteral("ack:stage"))->label(), QStringLiteral("Deck"));

    // The role deleted while it has not acknowledged: its button says in the panel's words that the role
    // was removed, never shows its id; it comes back with its name.
    model.setRoles({roles[0], roles[1]});
    ASSERT_NE(page.button(QStringLiteral("ack:stage")), nullptr);
    EXPECT_EQ(page.button(QStringLiteral("ack:stage"))->label(), catalog("p.devices.roleRemoved"));
    model.setRoles(roles);
    EXPECT_EQ(page.button(QStringLiteral("ack:stage"))->label(), QStringLiteral("Deck"));

    model.setAlertAcks({{"a1", {"stage"}}});
    EXPECT_EQ(page.ackHeader(), QStringLiteral("1/2 acknowledged"));
    EXPECT_EQ(page.button(QStringLiteral("ack:stage")), nullptr);
    model.setAlertAcks({{"a1", {"stage", "foh"}}});
    EXPECT_EQ(page.ackHeader(), catalog("p.cards.allAcked"));

    // No cues: the hint alone.
    ShowConfig bare = show;
    bare.cues.reset();
    model.setShow(bare);
    EXPECT_TRUE(page.cue->findChild<QWidget*>(QStringLiteral("emptyHint"))->isVisible());
    EXPECT_EQ(page.cue->findChild<QWidget*>(QStringLiteral("cueRow:c-stage")), nullptr);
    EXPECT_FALSE(page.cue->findChild<QWidget*>(QStringLiteral("ackPanel"))->isVisible());
}

// A control of the cue card that goes while it has the focus leaves the focus in the card, never with the
// control that follows it (which may send a cue) nor with nothing: the steppers brought down to no countdown
// leave it with the "None" preset, "Clear from the screens" pressed with Return with the card, a cue's button
// whose rows are made again with the same button of its cue's new row, or of the row now in its place (the
// last one when it stood further down), and a button whose cues are all gone with the card.
TEST(LiveCardFocus, AControlOfTheCueCardThatGoesLeavesTheFocusInTheCard) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    ShowConfig show = sampleShow();
    model.setRoles(show.roles);
    model.setShow(show);
    CardsPage page(model, true);
    // Return presses the focused button, as in the main window.
    new live::ReturnPress(page.window);
    page.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    CueCard& card = *page.cue;
    const auto focused = [] { return QApplication::focusWidget(); };

    click(page.button(QStringLiteral("preset:30")));
    auto* seconds = card.findChild<LiveStepper*>(QStringLiteral("secondsStepper"));
    seconds->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(seconds, Qt::Key_Down);
    EXPECT_EQ(card.cueCountdown(), 0);
    EXPECT_FALSE(seconds->isVisible());
    EXPECT_EQ(focused(), page.button(QStringLiteral("preset:0")));

    model.setLastSentAlertTargets({"foh", "stage"});
    model.setLastSentAlertId(std::string("a1"));
    LiveButton* clear = page.button(QStringLiteral("clearScreens"));
    clear->setFocus(Qt::TabFocusReason);
    QTest::keyClick(clear, Qt::Key_Return);
    EXPECT_FALSE(page.ackPanelShown());
    EXPECT_EQ(focused(), &card);

    struct RowCase {
        const char* name;
        const char* focusedCue;
        const char* button;
        std::function<void(std::vector<StageCue>&)> edit;
        const char* heirCue; // null: the card
    };
    const auto without = [](const char* id) {
        return [id = std::string(id)](std::vector<StageCue>& cues) {
            std::erase_if(cues, [&](const StageCue& c) { return c.id == id; });
        };
    };
    const RowCase rows[] = {{"its cue renamed", "c-stage", "go",
                             [](std::vector<StageCue>& cues) { cues[0].label = "Lights"; }, "c-stage"},
                            {"its cue gone", "c-stage", "go", without("c-stage"), "c-ghost"},
                            {"the last cue gone", "c-nogroup", "standby", without("c-nogroup"), "c-ghost"},
                            {"every cue gone", "c-lights", "standby",
                             [](std::vector<StageCue>& cues) { cues.clear(); }, nullptr}};
    for (const RowCase& row : rows) {
        SCOPED_TRACE(row.name);
        LiveButton* button = page.cueButton(row.focusedCue, row.button);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        row.edit(*show.cues);
        model.setShow(show);
        QWidget* heir = row.heirCue ? page.cueButton(row.heirCue, row.button) : static_cast<QWidget*>(&card);
        ASSERT_NE(heir, nullptr);
        EXPECT_EQ(focused(), heir);
    }
}

TEST(LiveCardTexts, EveryControlHasAnAccessibleName) {
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    AppModel model(BootOptions{});
    model.setRoles(sampleShow().roles);
    model.setShow(sampleShow());
    model.setLastSentAlertTargets({"foh", "stage"});
    model.setLastSentAlertId(std::string("a1"));
    model.setTimerEndsAt(model.now() + 65s);
    CardsPage page(model, true);
    for (auto* button : page.window.findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    for (auto* field : page.window.findChildren<QLineEdit*>())
        EXPECT_FALSE(field->accessibleName().isEmpty());
}

// ---- Every card at the right column's width, in every language ----------------------------------------

// The width the live page's right column gives each card.
constexpr int kCardsColumnWidth = 360;

class LiveCardFit : public PerLanguage {
protected:
    // Cards in a window of the column's width, laid out as the page lays them out.
    struct Column {
        QWidget window;
        Column(std::vector<QWidget*> cards, bool dark, Qt::LayoutDirection direction) {
            window.setLayoutDirection(direction);
            new Theme(&window, dark);
            auto* stack = new QVBoxLayout(&window);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(16);
            for (auto* card : cards) {
                card->setParent(&window);
                stack->addWidget(card);
            }
            stack->addStretch(1);
            window.resize(kCardsColumnWidth, 900);
            window.show();
            QCoreApplication::processEvents();
        }
    };

    // Everything the card shows is whole: it needs no more than the column's width, no button or label is
    // cut (names from the show aside), a label that clips rather than elides has room for its text, no two
    // buttons overlap and nothing reaches out of the card.
    static void expectWhole(QWidget* card, const char* face) {
        SCOPED_TRACE(face);
        QCoreApplication::processEvents();
        EXPECT_LE(card->minimumSizeHint().width(), kCardsColumnWidth);
        EXPECT_EQ(card->width(), kCardsColumnWidth);
        const auto inCard = [&](QWidget* widget) {
            return QRect(widget->mapTo(card, QPoint()), widget->size());
        };
        std::vector<LiveButton*> buttons;
        for (auto* button : card->findChildren<LiveButton*>()) {
            if (!button->isVisibleTo(card)) continue;
            buttons.push_back(button);
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->label().toStdString();
            EXPECT_TRUE(card->rect().contains(inCard(button))) << button->label().toStdString();
        }
        for (std::size_t i = 0; i < buttons.size(); ++i)
            for (std::size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(inCard(buttons[i]).intersects(inCard(buttons[j])))
                    << buttons[i]->label().toStdString() << " / " << buttons[j]->label().toStdString();
        for (auto* label : card->findChildren<OVLabel*>()) {
            if (!label->isVisibleTo(card)) continue;
            // A cue's label and a role's name come from the show and elide when long, with the whole
            // name as their tool tip; the texts of the station itself must show whole.
            if (label->parentWidget()->objectName().startsWith(QLatin1String("cueRow:")) &&
                label->text() != catalog("p.cards.everyone"))
                continue;
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            if (label->elideMode() == Qt::ElideNone && !label->wordWrap()) {
                EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()))
                    << label->text().toStdString();
            }
            EXPECT_TRUE(card->rect().contains(inCard(label))) << label->text().toStdString();
        }
        for (auto* stepper : card->findChildren<LiveStepper*>())
            if (stepper->isVisibleTo(card)) {
                EXPECT_TRUE(card->rect().contains(inCard(stepper))) << stepper->text().toStdString();
            }
    }
};

TEST_P(LiveCardFit, EveryTextOfTheCardsShowsWholeAtTheColumnWidth) {
    AppModel model(BootOptions{});
    // After the model, which takes the language of the user settings.
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    ASSERT_EQ(L10n::current(), GetParam().locale);
    model.setRoles(sampleShow().roles);
    model.setShow(sampleShow());
    model.setLastSentAlertTargets({"foh", "stage"});
    model.setLastSentAlertId(std::string("a1"));
    model.setAlertAcks({{"a1", {}}});

    {
        auto* card = new CueCard(model);
        Column column({card}, GetParam().dark, GetParam().direction);
        expectWhole(card, "cue, no countdown, two pending");
        // The widest standby label and both steppers at their widest values.
        card->setCueCountdown(1855);
        expectWhole(card, "cue, 30:55");
        model.setAlertAcks({{"a1", {"foh", "stage"}}});
        expectWhole(card, "cue, all acknowledged");
    }
    {
        auto* card = new AnnounceCard(model);
        Column column({card}, GetParam().dark, GetParam().direction);
        expectWhole(card, "announcement");
        // The priorities keep their order, on one line or more.
        QPoint previous(-1, -1);
        for (int priority = 0; priority < 3; ++priority) {
            const QPoint at = card->priorityButton(priority)->mapTo(card, QPoint());
            const int x = GetParam().direction == Qt::RightToLeft ? -at.x() : at.x();
            EXPECT_TRUE(at.y() > previous.y() || (at.y() == previous.y() && x > previous.x())) << priority;
            previous = QPoint(x, at.y());
        }
    }
    {
        auto* card = new TimerCard(model);
        Column column({card}, GetParam().dark, GetParam().direction);
        expectWhole(card, "timer, idle");
        card->minutesStepper()->setValue(180);
        card->secondsStepper()->setValue(55);
        expectWhole(card, "timer, idle, widest values");
        // The start button stands at the trailing edge, beside the steppers or under them.
        const QRect start(card->startButton()->mapTo(card, QPoint()), card->startButton()->size());
        const QRect seconds(card->secondsStepper()->mapTo(card, QPoint()), card->secondsStepper()->size());
        if (GetParam().direction == Qt::RightToLeft)
            EXPECT_LE(start.left(), seconds.left());
        else
            EXPECT_GE(start.right(), seconds.right());
        model.setTimerEndsAt(model.now() + 6005s);
        expectWhole(card, "timer, running 100 minutes");
        model.setTimerEndsAt(std::nullopt);
    }

    // The column as the operator sees it: a countdown chosen, one role pending, the timer idle.
    model.setAlertAcks({{"a1", {"foh"}}});
    auto* cue = new CueCard(model);
    cue->setCueCountdown(90);
    Column column({cue, new AnnounceCard(model), new TimerCard(model)}, GetParam().dark,
                  GetParam().direction);
    const int height = column.window.heightForWidth(kCardsColumnWidth);
    column.window.resize(kCardsColumnWidth, height > 0 ? height : column.window.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(picture(column.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("live-column-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Languages, LiveCardFit, sixLanguages(), languageCaseName);

class LiveCardPictures : public PerLanguage {};

TEST_P(LiveCardPictures, ShowTheCardsWithAnAlertAndARunningTimer) {
    AppModel model(BootOptions{});
    // After the model, which takes the language of the user settings.
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    ASSERT_EQ(L10n::current(), GetParam().locale);
    model.setRoles(sampleShow().roles);
    model.setShow(sampleShow());
    model.setLastSentAlertTargets({"foh", "stage"});
    model.setLastSentAlertId(std::string("a1"));
    model.setAlertAcks({{"a1", {"foh"}}});
    model.setTimerEndsAt(model.now() + 6005s);
    CardsPage page(model, GetParam().dark, GetParam().direction);
    page.cue->setCueCountdown(90);
    QCoreApplication::processEvents();
    // Every text fits: nothing on a button is cut at this width.
    for (auto* button : page.window.findChildren<LiveButton*>())
        if (button->isVisible()) {
            EXPECT_FALSE(button->isElided()) << button->label().toStdString();
        }
    EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("live-cards-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pictures, LiveCardPictures,
                         ::testing::Values(LanguageCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                                           LanguageCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                                           LanguageCase{"es_dark", AppLocale::es, true, Qt::LeftToRight},
                                           LanguageCase{"fr_dark", AppLocale::fr, true, Qt::LeftToRight},
                                           LanguageCase{"de_light", AppLocale::de, false, Qt::LeftToRight},
                                           LanguageCase{"ru_light", AppLocale::ru, false, Qt::LeftToRight}),
                         languageCaseName);

// ---- Many pending roles on the live page ----------------------------------------------------------------

// A show of the production role and twelve crew roles named as a crew names them, in English or Hebrew, with
// one cue to everyone.
ShowConfig twelveRoleShow(bool hebrew) {
    static const char* const english[] = {"Front of house", "Monitors",       "Stage manager",
                                          "Lighting desk",  "Follow spot 1",  "Follow spot 2",
                                          "Video",          "Backstage left", "Backstage right",
                                          "Pyro",           "Rigging",        "Wardrobe"};
    static const char* const hebrewNames[] = {
        "הגברה", "מוניטורים",          "מנהל במה",           "שולחן תאורה", "פולו 1", "פולו 2",
        "וידאו", "מאחורי הקלעים שמאל", "מאחורי הקלעים ימין", "פירו",        "ריגינג", "מלתחה"};
    static const char* const colors[] = {"#3B82F6", "#22C55E", "#F97316", "#EAB308", "#EC4899", "#14B8A6"};
    ShowConfig show;
    show.id = "crew12";
    show.name = hebrew ? "הופעה" : "Show";
    show.roles = {Role{"production", hebrew ? "הפקה" : "Production", "#000000", std::nullopt, std::nullopt}};
    for (int i = 0; i < 12; ++i)
        show.roles.push_back(Role{"crew-" + std::to_string(i + 1), hebrew ? hebrewNames[i] : english[i],
                                  colors[i % 6], std::nullopt, std::nullopt});
    show.cues = std::vector<StageCue>{cue("c-places", hebrew ? "למקומות" : "Places", "__all__", 0)};
    return show;
}

// Where `widget` is cut: by the first widget between it and `top` (included) that does not hold it whole;
// empty when none does.
std::string cutWithin(const QWidget* widget, const QWidget* top) {
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect inParent(widget->mapTo(parent, QPoint()), widget->size());
        if (!parent->rect().contains(inParent))
            return std::string(parent->metaObject()->className()) + " " + parent->objectName().toStdString();
        if (parent == top) break;
    }
    return {};
}

struct PendingRolesCase {
    const char* name;
    int pending;
    AppLocale::Case locale;
    const char* theme;
    QSize screen;
};

class CuePendingRoles : public ShellFixture, public ::testing::WithParamInterface<PendingRolesCase> {
protected:
    void TearDown() override {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        ShellFixture::TearDown();
    }
};

// A cue to many roles leaves a button per role to acknowledge on its behalf: each is whole and readable on
// the page (its label not cut, its height not squeezed, no two on top of each other), in reading order, and
// scrolls whole into the page's view; the page never scrolls sideways for them.
TEST_P(CuePendingRoles, EachButtonIsWholeAndReadableOnThePage) {
    const PendingRolesCase& c = GetParam();
    const AppLocale locale(c.locale);
    AppModel& model = makeModel();
    LocaleSwitch::shared().setCurrent(locale);
    const bool rtl = locale.isRTL();
    QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    model.setPanelTheme(c.theme);
    const ShowConfig show = twelveRoleShow(rtl);
    model.setRoles(show.roles);
    model.setShow(show);
    std::vector<std::string> targets;
    for (int i = 0; i < c.pending; ++i)
        targets.push_back(show.roles[std::size_t(i) + 1].id);
    model.setLastSentAlertTargets(targets);
    model.setLastSentAlertId(std::string("a1"));
    model.setAlertAcks({{"a1", {}}});

    // A screen of this size less a top bar and a dock, the window filling it.
    const QRect area(QPoint(0, 32), c.screen - QSize(0, 70));
    standWindowsOn(area);
    MainWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    window.resize(area.size() - (window.frameGeometry().size() - window.geometry().size()));
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    CueCard* card = page->cueCard();
    ASSERT_NE(card, nullptr);
    auto* row = card->findChild<QWidget*>(QStringLiteral("pendingRow"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisibleTo(&window));
    QScrollArea* scroll = page->scrollArea();
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page scrolls sideways";

    std::vector<LiveButton*> buttons;
    for (int i = 0; i < c.pending; ++i) {
        auto* button =
            row->findChild<LiveButton*>(QStringLiteral("ack:") + QString::fromStdString(targets[i]));
        ASSERT_NE(button, nullptr) << targets[i];
        buttons.push_back(button);
    }
    for (LiveButton* button : buttons) {
        const std::string label = button->label().toStdString();
        EXPECT_TRUE(button->isVisibleTo(&window)) << label;
        EXPECT_FALSE(button->isElided()) << label;
        EXPECT_GE(button->width(), button->sizeHint().width()) << label;
        EXPECT_GE(button->height(), button->sizeHint().height()) << label;
        EXPECT_EQ(cutWithin(button, scroll->widget()), "") << label;
        // Scrolled to, it lies whole in the page's view.
        scroll->ensureWidgetVisible(button, 0, 0);
        QApplication::processEvents();
        const QRect inView(button->mapTo(scroll->viewport(), QPoint()), button->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << label << " at " << inView.x() << "," << inView.y() << " " << inView.width() << "x"
            << inView.height() << " of " << scroll->viewport()->width() << "x"
            << scroll->viewport()->height();
    }
    // In reading order, row by row; never on top of each other.
    const auto at = [&](const LiveButton* button) {
        return QRect(button->mapTo(card, QPoint()), button->size());
    };
    for (std::size_t i = 1; i < buttons.size(); ++i) {
        const QRect before = at(buttons[i - 1]);
        const QRect here = at(buttons[i]);
        const bool sameRow = here.top() == before.top();
        EXPECT_TRUE(here.top() > before.bottom() ||
                    (sameRow && (rtl ? here.right() < before.left() : here.left() > before.right())))
            << buttons[i]->label().toStdString() << " after " << buttons[i - 1]->label().toStdString();
    }

    scroll->ensureWidgetVisible(card, 0, 0);
    QApplication::processEvents();
    const QString name = QStringLiteral("cue-pending-") + QLatin1String(c.name);
    EXPECT_FALSE(picture(*card, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
    EXPECT_FALSE(picture(window, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-window")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CuePendingRoles,
    ::testing::Values(PendingRolesCase{"1-en-dark-1024x600", 1, AppLocale::Case::en, "dark", {1024, 600}},
                      PendingRolesCase{"3-en-dark-1024x600", 3, AppLocale::Case::en, "dark", {1024, 600}},
                      PendingRolesCase{"12-en-dark-1024x600", 12, AppLocale::Case::en, "dark", {1024, 600}},
                      PendingRolesCase{"1-he-light-1024x600", 1, AppLocale::Case::he, "light", {1024, 600}},
                      PendingRolesCase{"3-he-light-1024x600", 3, AppLocale::Case::he, "light", {1024, 600}},
                      PendingRolesCase{"12-he-light-1024x600", 12, AppLocale::Case::he, "light", {1024, 600}},
                      PendingRolesCase{"1-en-dark-1600x1000", 1, AppLocale::Case::en, "dark", {1600, 1000}},
                      PendingRolesCase{"3-en-dark-1600x1000", 3, AppLocale::Case::en, "dark", {1600, 1000}},
                      PendingRolesCase{"12-en-dark-1600x1000", 12, AppLocale::Case::en, "dark", {1600, 1000}},
                      PendingRolesCase{"1-he-light-1600x1000", 1, AppLocale::Case::he, "light", {1600, 1000}},
                      PendingRolesCase{"3-he-light-1600x1000", 3, AppLocale::Case::he, "light", {1600, 1000}},
                      PendingRolesCase{
                          "12-he-light-1600x1000", 12, AppLocale::Case::he, "light", {1600, 1000}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

} // namespace
} // namespace ov::test
