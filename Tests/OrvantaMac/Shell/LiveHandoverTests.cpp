// The hand-over question over the main view: a crew device asks the running server for the station's
// production role, the question appears over the window with its countdown, the operator answers by key or
// click and the asking device hears the answer; an unanswered question goes at expiry; during its first
// second on screen no key or click answers it; the keyboard focus moves into the question and comes back;
// names from the device are plain, bounded text; the main window is brought forward for a new question; and
// pictures in English/dark and Hebrew/light.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/CrewDevice.hpp"
#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/KeyHold.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ov::test {
namespace {

using namespace std::chrono_literals;

// A stand-in for a page with an announcement field and its send button: Return in the field "sends", and so
// does the button (by a click, or by Return or space while it has the focus); typing fills the field.
struct HandoverWindow {
    QWidget window;
    QWidget* page = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* send = nullptr;
    int sent = 0;

    HandoverWindow() {
        auto* layout = new QVBoxLayout(&window);
        page = new QWidget(&window);
        page->setObjectName(QStringLiteral("page"));
        auto* pageLayout = new QVBoxLayout(page);
        field = new QLineEdit(page);
        field->setObjectName(QStringLiteral("announcement"));
        pageLayout->addWidget(field);
        send = new QPushButton(QStringLiteral("Send"), page);
        send->setObjectName(QStringLiteral("send"));
        send->setAutoDefault(true);
        pageLayout->addWidget(send);
        layout->addWidget(page);
        QObject::connect(field, &QLineEdit::returnPressed, [this] { ++sent; });
        QObject::connect(send, &QPushButton::clicked, [this] { ++sent; });
        window.resize(MainView::minimumContent);
    }
    void showWithFocusOn(QWidget* widget) {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        widget->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return widget->hasFocus(); }, kWaitMs));
    }
    void showWithFocusInField() { showWithFocusOn(field); }
};

// A monotonic clock the test sets, for the question's first second.
struct HandoverClock {
    std::int64_t nowMs = 0;
    HandoverDialog::Clock clock() {
        return [this] { return nowMs; };
    }
};

// Moves `clock` past the question's first second and waits until the question takes answers.
::testing::AssertionResult passFirstSecond(HandoverClock& clock, HandoverDialog* dialog) {
    clock.nowMs += HandoverDialog::answerDelayMs + 200;
    if (!QTest::qWaitFor([&] { return dialog->answerable(); }, kWaitMs))
        return ::testing::AssertionFailure() << "the question never took answers";
    if (!dialog->approveButton()->isEnabled() || !dialog->denyButton()->isEnabled())
        return ::testing::AssertionFailure() << "the buttons stayed inactive";
    return ::testing::AssertionSuccess();
}

bool insideOf(const QWidget* container, const QWidget* widget) {
    return widget && (widget == container || container->isAncestorOf(widget));
}

// ---- With a running server and a crew device asking
// --------------------------------------------------------------------------------------------

class LiveHandover : public ShellFixture {
protected:
    static void SetUpTestSuite() {
        // No JACK server: the station joins, its audio does not start.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    // Boots with the computer's station joined; the server gives an ask `lifetime` seconds.
    void boot(std::int64_t lifetime) {
        options_.station = true;
        options_.meterLoop = false;
        options_.engineTiming->handoverAskTimeoutSec = lifetime;
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kWaitMs));
        ASSERT_TRUE(model.serverRunning());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return model.stationState() == ControlLinkState::connected() && !model.roles().empty() &&
                       model.show();
            },
            kWaitMs))
            << "the station never joined its own server";
    }

    // A tablet that wants the production role: it is held by the station, so the tablet waits in the lobby
    // and asks for it under `name`.
    std::unique_ptr<CrewDevice> askAs(const std::string& name, const std::string& deviceId = "tablet") {
        auto tablet = std::make_unique<CrewDevice>(model_->controlPort(), *model_->serverPin(),
                                                   [] { QCoreApplication::processEvents(); });
        tablet->hello();
        tablet->send(ClientMessage{
            JoinPayload{model_->pairingCode(), deviceId, name, "production", std::nullopt, std::nullopt}});
        EXPECT_TRUE(tablet->next(ServerMessage::Case::error)) << "the join was not refused";
        tablet->send(ClientMessage{HandoverRequestPayload{"production", name}});
        return tablet;
    }
};

enum class Answer { keyReturn, keyEnter, keyEscape, clickApprove, clickDeny, keyReturnOnDeny };

struct AnswerCase {
    const char* name;
    Answer answer;
    bool approved;
};

class LiveHandoverAnswers : public LiveHandover, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LiveHandoverAnswers, TheAskAppearsOverThePageAndTheEngineHearsTheAnswer) {
    const AnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot(20));
    QtWarnings warnings;
    HandoverWindow host;
    HandoverClock clock;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock.clock());
    EXPECT_FALSE(dialog->isVisible());
    host.showWithFocusInField();

    auto tablet = askAs("Tablet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, kWaitMs));
    const std::string requestId = model_->handoverAsk()->requestId;
    EXPECT_EQ(dialog->requestId(), requestId);
    EXPECT_EQ(dialog->geometry(), host.window.rect()) << "the overlay does not cover its host";
    const std::string role = model_->handoverAsk()->roleName;
    EXPECT_FALSE(role.empty());
    EXPECT_EQ(dialog->bodyLabel()->text(),
              QString::fromStdString(L10n::t("p.handover.body", {{"device", L10n::isolated("Tablet")},
                                                                 {"role", L10n::isolated(role)}})));
    EXPECT_GE(dialog->remaining(), 1);
    EXPECT_LE(dialog->remaining(), 20);
    EXPECT_EQ(dialog->countdownLabel()->text(), QString::number(dialog->remaining()));

    // The focus left the field: typing and Return do not reach the page under the scrim.
    EXPECT_TRUE(insideOf(dialog, QApplication::focusWidget()));
    EXPECT_FALSE(host.page->isEnabled());
    for (const char key : {'a', 'b', 'c'})
        QTest::keyClick(host.window.windowHandle(), key);
    EXPECT_TRUE(host.field->text().isEmpty()) << "typing reached the hidden field";

    // Its first second on screen, the question takes no answer: the Return meant for the field is lost.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(model_->handoverAsk()) << "answered in its first second";
    EXPECT_EQ(model_->handoverAsk()->requestId, requestId);
    ASSERT_TRUE(passFirstSecond(clock, dialog));

    switch (c.answer) {
    case Answer::keyReturn:
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
        break;
    case Answer::keyEnter:
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Enter);
        break;
    case Answer::keyEscape:
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Escape);
        break;
    case Answer::clickApprove:
        click(dialog->approveButton());
        break;
    case Answer::clickDeny:
        click(dialog->denyButton());
        break;
    case Answer::keyReturnOnDeny:
        // Return presses the button the keyboard put the focus on.
        for (int i = 0; i < 4 && QApplication::focusWidget() != dialog->denyButton(); ++i)
            QTest::keyClick(host.window.windowHandle(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), dialog->denyButton());
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
        break;
    }
    // Gone at once, before any network answer.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_EQ(host.sent, 0) << "the key went to the field instead of the question";

    const auto result = tablet->next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->as<HandoverResultPayload>()->approved, c.approved);

    // The page is back in reach and the focus where it was.
    EXPECT_TRUE(host.page->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), host.field);
    QTest::keyClicks(host.field, "ok");
    EXPECT_EQ(host.field->text(), QStringLiteral("ok"));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveHandoverAnswers,
                         ::testing::Values(AnswerCase{"Return", Answer::keyReturn, true},
                                           AnswerCase{"Enter", Answer::keyEnter, true},
                                           AnswerCase{"Escape", Answer::keyEscape, false},
                                           AnswerCase{"ClickApprove", Answer::clickApprove, true},
                                           AnswerCase{"ClickDeny", Answer::clickDeny, false},
                                           AnswerCase{"ReturnOnDeny", Answer::keyReturnOnDeny, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveHandover, AnUnansweredAskCountsDownToZeroAndGoesAtTheModelsExpiry) {
    ASSERT_NO_FATAL_FAILURE(boot(3));
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window);
    host.showWithFocusInField();
    std::vector<int> shown;
    QObject::connect(dialog, &HandoverDialog::remainingChanged, dialog,
                     [&](int value) { shown.push_back(value); });
    bool buttonsAtZero = false;
    QObject::connect(dialog, &HandoverDialog::remainingChanged, dialog, [&](int value) {
        if (value == 0)
            buttonsAtZero = dialog->isVisible() && dialog->approveButton()->isEnabled() &&
                            dialog->denyButton()->isEnabled();
    });

    auto tablet = askAs("Tablet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, kWaitMs));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    // Each second one less, from the ask's lifetime to 0, and the question stays at 0 until the model drops
    // it.
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_TRUE(buttonsAtZero) << "the buttons did not stay active at zero";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_EQ(dialog->remaining(), 0);
    EXPECT_TRUE(host.page->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), host.field);
}

// ---- Several asks, each in its turn

struct QueueCase {
    const char* name;
    int asks;
    // The ask the operator approves, counted from 0; none: each is denied as it shows.
    std::optional<int> approved;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveHandoverQueue : public LiveHandover, public ::testing::WithParamInterface<QueueCase> {};

// Lobby devices ask for the role moments apart, each asking while the one before is on screen. The station
// shows the asks one after the other, oldest first, each with a first second of its own, and the operator's
// answer goes to the ask on screen. Denied one after the other, none of them ends up with the role; one
// approved, only that one gets it: the asks still waiting are told no, so none can take the role over from
// it once its question would have run out.
TEST_P(LiveHandoverQueue, EachAskIsShownInItsTurnAndTheAnswerGoesToTheOneOnScreen) {
    const QueueCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot(20));
    QtWarnings warnings;
    HandoverWindow host;
    HandoverClock clock;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock.clock());
    QSignalSpy shown(dialog, &HandoverDialog::askShown);
    host.showWithFocusInField();

    std::vector<std::unique_ptr<CrewDevice>> tablets;
    std::vector<std::string> names;
    const auto deviceId = [](int i) { return "tablet-" + std::to_string(i + 1); };
    for (int i = 0; i < c.asks; ++i) {
        names.push_back("Tablet " + std::to_string(i + 1));
        tablets.push_back(askAs(names.back(), deviceId(i)));
        // The next asks once the station holds this one.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model_->handoverAsk() && model_->handoverQueue().size() == std::size_t(i); },
            kWaitMs))
            << names.back() << "'s ask never reached the station";
    }
    EXPECT_EQ(shown.count(), 1) << "a later ask took the place of the first";
    EXPECT_TRUE(dialog->bodyLabel()->text().contains(QString::fromStdString(names.front())));

    for (int i = 0; i < c.asks; ++i) {
        SCOPED_TRACE(names[i]);
        const QString name = QString::fromStdString(names[i]);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dialog->isVisible() && dialog->bodyLabel()->text().contains(name); }, kWaitMs))
            << "not shown in its turn";
        EXPECT_EQ(shown.count(), i + 1);
        EXPECT_EQ(model_->handoverQueue().size(), std::size_t(c.asks - i - 1));
        // Its own first second: the click that answered the one before answers nothing here.
        EXPECT_FALSE(dialog->answerable());
        ASSERT_TRUE(passFirstSecond(clock, dialog));
        const bool approve = c.approved == i;
        click(approve ? dialog->approveButton() : dialog->denyButton());
        if (approve) break;
    }
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_TRUE(model_->handoverQueue().empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(host.page->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), host.field);
    EXPECT_EQ(host.sent, 0);

    // Each device hears the answer to its own ask.
    for (int i = 0; i < c.asks; ++i) {
        const auto result = tablets[std::size_t(i)]->next(ServerMessage::Case::handoverResult);
        ASSERT_TRUE(result) << names[std::size_t(i)] << " heard no answer";
        EXPECT_EQ(result->as<HandoverResultPayload>()->approved, c.approved == i) << names[std::size_t(i)];
    }
    // Joining (the approved one first, on its grant; the others then asking to take the role over), only
    // the approved device gets the role; the others wait in the lobby.
    std::vector<int> joining;
    if (c.approved) joining.push_back(*c.approved);
    for (int i = 0; i < c.asks; ++i)
        if (c.approved != i) joining.push_back(i);
    for (const int i : joining) {
        const bool approved = c.approved == i;
        JoinPayload join{model_->pairingCode(),
                         deviceId(i),
                         names[std::size_t(i)],
                         "production",
                         approved ? std::nullopt : std::optional<bool>(true),
                         std::nullopt};
        tablets[std::size_t(i)]->send(ClientMessage{join});
        if (approved) {
            EXPECT_TRUE(tablets[std::size_t(i)]->next(ServerMessage::Case::configSync))
                << names[std::size_t(i)] << " did not get the role it was given";
        } else {
            const auto refused = tablets[std::size_t(i)]->next(ServerMessage::Case::error);
            ASSERT_TRUE(refused) << names[std::size_t(i)] << " was not refused";
            EXPECT_EQ(refused->as<ErrorPayload>()->code, ErrorCode::roleOccupied) << names[std::size_t(i)];
        }
    }
    if (!c.approved) {
        // The station keeps its role.
        EXPECT_EQ(model_->stationSeat(), AppModel::StationSeat::joined);
        EXPECT_EQ(model_->stationState(), ControlLinkState::connected());
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveHandoverQueue,
                         ::testing::Values(QueueCase{"TwoDenied", 2, std::nullopt},
                                           QueueCase{"ThreeDenied", 3, std::nullopt},
                                           QueueCase{"TwoTheSecondApproved", 2, 1},
                                           QueueCase{"ThreeTheSecondApproved", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An ask that waited behind another comes on screen with the time it has left, not the whole lifetime the
// server gave it; left unanswered there, it runs out, and the status line says so.
TEST_F(LiveHandover, AnAskThatWaitedShowsTheTimeItHasLeftAndIsSaidWhenItRunsOut) {
    constexpr std::int64_t lifetime = 8;
    ASSERT_NO_FATAL_FAILURE(boot(lifetime));
    HandoverWindow host;
    HandoverClock clock;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock.clock());
    host.showWithFocusInField();

    auto tablet = askAs("Tablet", "tablet-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->handoverAsk().has_value(); }, kWaitMs));
    auto phone = askAs("Phone", "tablet-2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->handoverQueue().size() == 1; }, kWaitMs));
    EXPECT_EQ(model_->handoverQueue().front().expiresInSec, lifetime);
    // The first is on screen for two more seconds of its countdown, counted from the second's arrival (which
    // on a busy machine may come well after the first was shown), then denied.
    const int before = dialog->remaining();
    ASSERT_GE(before, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->remaining() <= before - 2; }, kWaitMs));
    ASSERT_TRUE(passFirstSecond(clock, dialog));
    click(dialog->denyButton());

    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->bodyLabel()->text().contains(QStringLiteral("Phone")));
    EXPECT_LE(dialog->remaining(), lifetime - 2) << "the second ask counts down from the whole lifetime";
    EXPECT_EQ(dialog->remaining(), model_->handoverAsk()->expiresInSec);
    EXPECT_FALSE(dialog->answerable());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->handoverAsk(); }, kWaitMs));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(model_->statusMessage(), L10n::t("p.handover.ranOut", {{"device", L10n::isolated("Phone")}}));
    const auto denied = tablet->next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(denied);
    EXPECT_FALSE(denied->as<HandoverResultPayload>()->approved);
    const auto ranOut = phone->next(ServerMessage::Case::handoverResult);
    ASSERT_TRUE(ranOut);
    EXPECT_EQ(ranOut->as<HandoverResultPayload>()->reasonCode, ErrorCode::handoverNoResponse);
}

// Asks that run out while they wait behind the one on screen are said in the status line, each of them, as
// is the one on screen when it runs out: none goes unsaid.
TEST_F(LiveHandover, AsksThatRunOutWhileWaitingAreEachSaid) {
    ASSERT_NO_FATAL_FAILURE(boot(2));
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window);
    host.showWithFocusInField();
    std::vector<std::unique_ptr<CrewDevice>> tablets;
    const std::vector<std::string> names{"Tablet", "Phone", "Laptop"};
    // Each ask as it reaches the station, on screen or waiting: on a busy machine an earlier one may already
    // have run out by the time the next arrives.
    std::set<std::string> arrived;
    const auto noteArrivals = [&] {
        if (const auto& ask = model_->handoverAsk()) arrived.insert(ask->requestId);
        for (const auto& ask : model_->handoverQueue())
            arrived.insert(ask.requestId);
    };
    QObject::connect(model_.get(), &AppModel::handoverAskChanged, &host.window, noteArrivals);
    QObject::connect(model_.get(), &AppModel::handoverQueueChanged, &host.window, noteArrivals);
    for (std::size_t i = 0; i < names.size(); ++i) {
        tablets.push_back(askAs(names[i], "tablet-" + std::to_string(i + 1)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived.size() == i + 1; }, kWaitMs));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !model_->handoverAsk() && model_->handoverQueue().empty(); }, kWaitMs));
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(model_->statusMessage());
    for (const std::string& name : names)
        EXPECT_NE(
            model_->statusMessage()->find(L10n::t("p.handover.ranOut", {{"device", L10n::isolated(name)}})),
            std::string::npos)
            << name << " is not said in: " << *model_->statusMessage();
}

// ---- The view alone: the model's ask set directly, no server
// -----------------------------------------------------------------------------------

class HandoverView : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        makeModel();
    }
    static HandoverAskedPayload ask(std::string id, std::string device, std::string role,
                                    std::int64_t expires) {
        return HandoverAskedPayload{std::move(id), std::move(device), std::move(role), expires};
    }

    HandoverClock clock_;
};

// ---- The first second: nothing the operator was already doing answers the question

enum class HandoverInput { keyReturn, keyEnter, keyEscape, clickApprove, clickDeny };
enum class HandoverFocus { field, button };

struct FirstSecondCase {
    std::string name;
    HandoverInput input;
    HandoverFocus focus;
    // Milliseconds after the question appeared.
    std::int64_t atMs;
    bool answers;
};

class HandoverFirstSecond : public HandoverView, public ::testing::WithParamInterface<FirstSecondCase> {};

TEST_P(HandoverFirstSecond, TakesNoKeyOrClickAndKeepsTheFieldsText) {
    const FirstSecondCase& c = GetParam();
    QtWarnings warnings;
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock_.clock());
    host.field->setText(QStringLiteral("Doors in five"));
    host.showWithFocusOn(c.focus == HandoverFocus::field ? static_cast<QWidget*>(host.field) : host.send);
    QWidget* focusBefore = QApplication::focusWidget();

    clock_.nowMs = 50'000;
    model_->setHandoverAsk(ask("r1", "Tablet", "Production", 20));
    ASSERT_TRUE(dialog->isVisible());
    // Not yet active, and shown so: greyed out, and read as unavailable.
    EXPECT_FALSE(dialog->answerable());
    for (HandoverButton* button : {dialog->approveButton(), dialog->denyButton()}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(readsUnavailable(button)) << button->text().toStdString();
    }

    clock_.nowMs += c.atMs;
    if (c.answers) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->answerable(); }, kWaitMs));
        for (HandoverButton* button : {dialog->approveButton(), dialog->denyButton()}) {
            EXPECT_TRUE(button->isEnabled());
            EXPECT_FALSE(readsUnavailable(button)) << button->text().toStdString();
        }
    } else {
        // However long the machine takes, the clock says the first second has not passed.
        ASSERT_TRUE(holdLooked(*dialog));
        EXPECT_FALSE(dialog->answerable());
    }

    QWindow* window = host.window.windowHandle();
    switch (c.input) {
    case HandoverInput::keyReturn:
        QTest::keyClick(window, Qt::Key_Return);
        break;
    case HandoverInput::keyEnter:
        QTest::keyClick(window, Qt::Key_Enter);
        break;
    case HandoverInput::keyEscape:
        QTest::keyClick(window, Qt::Key_Escape);
        break;
    case HandoverInput::clickApprove:
        QTest::mouseClick(
            window, Qt::LeftButton, {},
            dialog->approveButton()->mapTo(&host.window, dialog->approveButton()->rect().center()));
        break;
    case HandoverInput::clickDeny:
        QTest::mouseClick(window, Qt::LeftButton, {},
                          dialog->denyButton()->mapTo(&host.window, dialog->denyButton()->rect().center()));
        break;
    }
    QApplication::processEvents();
    QElapsedTimer sinceInput;
    sinceInput.start();

    EXPECT_EQ(!model_->handoverAsk(), c.answers) << (c.answers ? "not answered" : "answered too early");
    EXPECT_EQ(dialog->isVisible(), !c.answers);
    // Nothing reached the page under the question: the field keeps its text and nothing was sent.
    EXPECT_EQ(host.field->text(), QStringLiteral("Doors in five"));
    EXPECT_EQ(host.sent, 0) << "the key or click went to the page";
    if (c.answers) {
        // The page is back, with the focus where it was.
        EXPECT_TRUE(host.page->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), focusBefore);
    } else {
        EXPECT_TRUE(insideOf(dialog, QApplication::focusWidget()));
        // Once its first second has passed, the question answers as always. The Return is a press of its own,
        // not the repeat of a key still held: the key events carry the real time, and the grace after the
        // release before it has run out.
        ASSERT_TRUE(passFirstSecond(clock_, dialog));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return sinceInput.elapsed() > live::KeyHold::releaseGraceMs; }, kWaitMs));
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_FALSE(model_->handoverAsk());
        EXPECT_EQ(QApplication::focusWidget(), focusBefore);
        EXPECT_EQ(host.field->text(), QStringLiteral("Doors in five"));
        EXPECT_EQ(host.sent, 0);
    }
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

std::vector<FirstSecondCase> firstSecondCases() {
    struct InputCase {
        const char* name;
        HandoverInput input;
    };
    const InputCase inputs[] = {{"Return", HandoverInput::keyReturn},
                                {"Enter", HandoverInput::keyEnter},
                                {"Escape", HandoverInput::keyEscape},
                                {"ClickApprove", HandoverInput::clickApprove},
                                {"ClickDeny", HandoverInput::clickDeny}};
    struct FocusCase {
        const char* name;
        HandoverFocus focus;
    };
    const FocusCase focuses[] = {{"FocusInField", HandoverFocus::field},
                                 {"FocusOnButton", HandoverFocus::button}};
    struct TimeCase {
        const char* name;
        std::int64_t atMs;
        bool answers;
    };
    const TimeCase times[] = {
        {"At0s", 0, false}, {"At0_5s", 500, false}, {"At0_999s", 999, false}, {"At1_2s", 1200, true}};
    std::vector<FirstSecondCase> cases;
    for (const InputCase& input : inputs)
        for (const FocusCase& focus : focuses)
            for (const TimeCase& time : times)
                cases.push_back({std::string(input.name) + "_" + focus.name + "_" + time.name, input.input,
                                 focus.focus, time.atMs, time.answers});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandoverFirstSecond, ::testing::ValuesIn(firstSecondCases()),
                         [](const auto& info) { return info.param.name; });

// The model puts the next ask on screen in the place of the one answered or run out, without the overlay
// going in between (set directly here, as the view sees it).
TEST_F(HandoverView, ASecondAskTakesThePlaceOfTheFirstAndRestartsTheCountdown) {
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock_.clock());
    QSignalSpy shownSpy(dialog, &HandoverDialog::askShown);
    host.showWithFocusInField();

    model_->setHandoverAsk(ask("r1", "Tablet", "Production", 20));
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->remaining(), 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->remaining() <= 19; }, kWaitMs));
    ASSERT_TRUE(passFirstSecond(clock_, dialog));

    // The first goes as the operator is about to click it, and the second takes its place: the second has a
    // first second of its own, so the click meant for the first answers nothing.
    model_->setHandoverAsk(ask("r2", "Phone", "Stage left", 7));
    EXPECT_FALSE(dialog->answerable());
    EXPECT_FALSE(dialog->approveButton()->isEnabled());
    click(dialog->approveButton());
    ASSERT_TRUE(model_->handoverAsk()) << "a click meant for the first answered the second";
    EXPECT_EQ(model_->handoverAsk()->requestId, "r2");
    EXPECT_EQ(dialog->requestId(), std::string("r2"));
    EXPECT_EQ(dialog->remaining(), 7);
    EXPECT_TRUE(dialog->bodyLabel()->text().contains(QStringLiteral("Phone")));
    EXPECT_TRUE(dialog->bodyLabel()->text().contains(QStringLiteral("Stage left")));
    EXPECT_EQ(shownSpy.count(), 2);
    // The same request written again (its lifetime changed) keeps its countdown and is not a new ask.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->remaining() <= 6; }, kWaitMs));
    const int before = dialog->remaining();
    model_->setHandoverAsk(ask("r2", "Phone", "Stage left", 30));
    EXPECT_LE(dialog->remaining(), before);
    EXPECT_EQ(shownSpy.count(), 2);
    ASSERT_TRUE(passFirstSecond(clock_, dialog));
    // ...and keeps its first second: the same request written again does not start it over.
    model_->setHandoverAsk(ask("r2", "Phone", "Stage left", 29));
    EXPECT_TRUE(dialog->answerable());

    // A page built while the question is up goes under it, out of reach, and comes back afterwards.
    auto* latePage = new QLineEdit(&host.window);
    latePage->show();
    EXPECT_FALSE(latePage->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return insideOf(dialog, host.window.childAt(latePage->geometry().center())); }, kWaitMs))
        << "the new page lies above the overlay";

    // A click answers the shown (second) question; the first is never answered.
    click(dialog->denyButton());
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(latePage->isEnabled());
    EXPECT_TRUE(host.page->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), host.field);
}

struct LifetimeCase {
    const char* name;
    std::int64_t expiresInSec;
    int shown;
    bool counting;
};

class HandoverLifetimes : public HandoverView, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(HandoverLifetimes, TheCountdownStartsFromTheAsksLifetime) {
    const LifetimeCase& c = GetParam();
    QWidget host;
    host.resize(MainView::minimumContent);
    auto* dialog = new HandoverDialog(*model_, &host, clock_.clock());
    host.show();
    model_->setHandoverAsk(ask("r", "Tablet", "Production", c.expiresInSec));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->remaining(), c.shown);
    EXPECT_EQ(dialog->countdownLabel()->text(), QString::number(c.shown));
    if (!c.counting) {
        // Nothing to count: 0 stays until the model drops the ask a second later. Its first second is the
        // whole of its life, so nothing the operator was doing can answer it: the server decides.
        EXPECT_FALSE(dialog->answerable());
        EXPECT_FALSE(dialog->approveButton()->isEnabled());
        EXPECT_FALSE(dialog->denyButton()->isEnabled());
        EXPECT_EQ(dialog->remaining(), 0);
    }
    // The countdown never changes the card's size: a tick repaints, it does not lay out again.
    EXPECT_EQ(dialog->countdownLabel()->minimumSize(), dialog->countdownLabel()->maximumSize());
}

INSTANTIATE_TEST_SUITE_P(Cases, HandoverLifetimes,
                         ::testing::Values(LifetimeCase{"Twenty", 20, 20, true},
                                           LifetimeCase{"Zero", 0, 0, false},
                                           LifetimeCase{"Negative", -5, 0, false},
                                           LifetimeCase{"BeyondADay", 10'000'000'000LL,
                                                        int(HandoverDialog::longestCountdown), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name as a device may send it: a long stretch of "FOH tablet " words with line breaks among them.
std::string longBrokenName(std::size_t length) {
    std::string name;
    for (int i = 0; name.size() < length; ++i)
        name += i % 3 == 2 ? "FOH tablet\n" : "FOH tablet ";
    return name.substr(0, length);
}

struct NameCase {
    const char* name;
    std::string device;
    std::string role;
    // The role fits the question's lines whole (a role of many thousand characters cannot).
    bool roleWhole = true;
};

const NameCase kNameCases[] = {
    {"Bold", "<b>x</b>", "Production"},
    {"Image", "<img src=\"file:///etc/hosts\">", "<table><tr><td>r</td></tr></table>"},
    {"Override",
     "\u202E"
     "FOH tablet",
     "Production"},
    {"OverrideInTheRole", "FOH tablet",
     "\u202E"
     "Production"},
    {"Isolates",
     "\u2066"
     "FOH\u2069 \u2067tablet\u2068 left",
     "Production"},
    {"LineBreaks", "FOH\ntablet\r\nleft\u2028side\u2029rear\tdesk", "Production"},
    {"LongWithLineBreaks", "\u202E" + longBrokenName(300), "Production"},
    {"Huge", std::string(1 << 20, 'W'), "Production"},
    {"HugeRole", "Tablet", std::string(200'000, 'R'), false},
};

// Line breaks and direction controls: none may reach what the question shows but its own isolates.
bool hasBreakOrDirectionControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == u'\t' || u == 0x2028 || u == 0x2029 ||
               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    });
}

class HandoverNames : public HandoverView,
                      public ::testing::WithParamInterface<std::tuple<NameCase, AppLocale::Case>> {};

// Names come from another device: whatever they hold they are shown as the characters they are, on one line,
// in isolates of their own that nothing in them can turn around, and bounded. However long the device's
// name, the role it asks for is named whole in the lines the question shows: the name is cut instead.
TEST_P(HandoverNames, AreShownPlainIsolatedAndNeverPushTheRoleOut) {
    const auto& [c, localeCase] = GetParam();
    const AppLocale locale(localeCase);
    LocaleSwitch::shared().setCurrent(locale);
    QWidget host;
    host.setLayoutDirection(locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    host.resize(MainView::minimumContent);
    auto* dialog = new HandoverDialog(*model_, &host);
    host.show();
    model_->setHandoverAsk(ask("r", c.device, c.role, 20));
    ASSERT_TRUE(dialog->isVisible());
    settleLayouts();

    // Asked once, then answered and asked again: the card comes up at the size it had, and the question is
    // fitted all the same.
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        if (round == 2) {
            model_->setHandoverAsk(std::nullopt);
            model_->setHandoverAsk(ask("r2", c.device, c.role, 20));
            ASSERT_TRUE(dialog->isVisible());
            settleLayouts();
        }
        OVLabel* label = dialog->bodyLabel();
        const QString body = label->text();
        const QString device = cleanedRun(QString::fromStdString(c.device));
        const QString role = cleanedRun(QString::fromStdString(c.role));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog->titleLabel()->textFormat(), Qt::PlainText);

        // Each name stands in one isolate of its own, and nothing else turns the text around or breaks it.
        const QChar fsi(0x2068), pdi(0x2069);
        EXPECT_EQ(body.count(fsi), 2) << body.toStdString();
        EXPECT_EQ(body.count(pdi), 2) << body.toStdString();
        QString outside = body;
        outside.remove(fsi).remove(pdi);
        EXPECT_FALSE(hasBreakOrDirectionControl(outside)) << body.toStdString();
        // The role whole (to its bound), the device's name from its start: cut at its end if at all.
        const QString shownRole = role.size() < HandoverDialog::longestName
                                      ? role
                                      : role.left(HandoverDialog::longestName - 1) + QChar(0x2026);
        EXPECT_TRUE(body.contains(fsi + shownRole + pdi)) << "the role was changed or cut";
        const qsizetype deviceStart = body.indexOf(fsi) + 1;
        const QString shownDevice = body.mid(deviceStart, body.indexOf(pdi, deviceStart) - deviceStart);
        if (shownDevice == device) {
            EXPECT_LE(device.size(), HandoverDialog::longestName);
        } else {
            ASSERT_TRUE(shownDevice.endsWith(QChar(0x2026))) << shownDevice.toStdString();
            EXPECT_TRUE(device.startsWith(shownDevice.chopped(1))) << shownDevice.toStdString();
            if (c.roleWhole) {
                EXPECT_GE(shownDevice.size(), 4) << "the name was cut to nothing while the role had room";
            }
            // Cut to fit (shorter than its bound), its whole (to the bound) is at hand in the tool tip.
            if (shownDevice.size() < HandoverDialog::longestName && !label->isElided()) {
                EXPECT_TRUE(
                    label->toolTip().contains(device.left(HandoverDialog::longestName - 1).toHtmlEscaped()))
                    << label->toolTip().toStdString();
            }
        }

        // What the label shows: the question in its lines, none elided, the role among them whole.
        const QString lines = static_cast<const QLabel*>(label)->text();
        EXPECT_LE(lines.count(QLatin1Char('\n')) + 1, HandoverDialog::bodyLines);
        // Compared without the breaks between the lines (a line may end at a space or inside a long word).
        const auto squashed = [&](QString text) {
            for (const QChar gone : {QChar(u'\n'), QChar(u' '), fsi, pdi})
                text.remove(gone);
            return text;
        };
        if (c.roleWhole) {
            EXPECT_FALSE(label->isElided()) << lines.toStdString();
            EXPECT_TRUE(squashed(lines).contains(squashed(shownRole)))
                << "the role is not whole in the lines shown: " << lines.toStdString();
        } else {
            EXPECT_TRUE(squashed(lines).contains(squashed(role.left(20)))) << "the role was pushed out";
        }

        EXPECT_LE(dialog->card()->width(), host.width() - 2 * HandoverDialog::sideMargin);
        EXPECT_GE(dialog->card()->x(), HandoverDialog::sideMargin);
        EXPECT_LE(label->height(), QFontMetrics(label->font()).lineSpacing() * HandoverDialog::bodyLines + 8);
        // The buttons stay on the card, whole.
        EXPECT_TRUE(dialog->card()->rect().contains(dialog->denyButton()->geometry()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandoverNames,
                         ::testing::Combine(::testing::ValuesIn(kNameCases),
                                            ::testing::Values(AppLocale::Case::en, AppLocale::Case::he)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == AppLocale::Case::he ? "_he" : "_en");
                         });

// Every language's texts fit the card at the window's smallest size: no button label is cut, and an
// ordinary question is shown whole.
TEST_F(HandoverView, EveryLanguageFitsTheSmallestWindow) {
    for (const AppLocale locale : AppLocale::allCases) {
        LocaleSwitch::shared().setCurrent(locale);
        QWidget host;
        host.setLayoutDirection(locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        host.resize(MainView::minimumContent);
        auto* dialog = new HandoverDialog(*model_, &host);
        host.show();
        model_->setHandoverAsk(ask("r", "Stage manager's tablet", "Production", 20));
        ASSERT_TRUE(dialog->isVisible());
        QApplication::processEvents();
        const std::string name(locale.rawValue());
        for (HandoverButton* button : {dialog->approveButton(), dialog->denyButton()}) {
            EXPECT_EQ(button->shownLabel(), button->text()) << name;
            EXPECT_GE(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()) +
                                           2 * HandoverButton::paddingH)
                << name;
            EXPECT_TRUE(dialog->card()->rect().contains(button->geometry())) << name;
        }
        EXPECT_GE(dialog->titleLabel()->width(), dialog->titleLabel()->sizeHint().width()) << name;
        EXPECT_FALSE(dialog->bodyLabel()->isElided()) << name;
        EXPECT_GE(dialog->countdownLabel()->width(),
                  QFontMetrics(dialog->countdownLabel()->font()).horizontalAdvance(QStringLiteral("20")))
            << name;
        EXPECT_LE(dialog->card()->width(), host.width() - 2 * HandoverDialog::sideMargin) << name;
        model_->setHandoverAsk(std::nullopt);
    }
}

TEST_F(HandoverView, EveryControlHasANameAndTabStaysOnTheCard) {
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock_.clock());
    host.showWithFocusInField();
    model_->setHandoverAsk(ask("r", "Tablet", "Production", 20));
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->approveButton()->accessibleName(), catalog("p.handover.approve"));
    EXPECT_EQ(dialog->denyButton()->accessibleName(), catalog("p.handover.deny"));
    EXPECT_EQ(dialog->accessibleName(), catalog("p.handover.title"));
    EXPECT_EQ(dialog->countdownLabel()->accessibleName(), QStringLiteral("20"));
    ASSERT_TRUE(passFirstSecond(clock_, dialog));
    // Tab walks the overlay's controls and never the disabled page.
    std::vector<QWidget*> visited;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(insideOf(dialog, QApplication::focusWidget())) << "Tab " << i;
        visited.push_back(QApplication::focusWidget());
    }
    for (QWidget* button : std::initializer_list<QWidget*>{dialog->approveButton(), dialog->denyButton()})
        EXPECT_NE(std::find(visited.begin(), visited.end(), button), visited.end())
            << button->objectName().toStdString();
    model_->setHandoverAsk(std::nullopt);
    EXPECT_EQ(QApplication::focusWidget(), host.field);
}

// The window may be closed (hidden) while an ask comes and goes: the page under it must not stay locked.
TEST_F(HandoverView, AnAskThatComesAndGoesWhileTheWindowIsClosedLeavesThePageUsable) {
    HandoverWindow host;
    auto* dialog = new HandoverDialog(*model_, &host.window, clock_.clock());
    model_->setHandoverAsk(ask("r1", "Tablet", "Production", 20));
    EXPECT_FALSE(host.page->isEnabled());
    model_->setHandoverAsk(ask("r2", "Phone", "Production", 20));
    model_->setHandoverAsk(std::nullopt);
    EXPECT_TRUE(host.page->isEnabled()) << "the page stayed locked after the ask went";
    EXPECT_TRUE(dialog->isHidden());

    // Asked while closed, then the window opens a while later: the question is over the page with the focus
    // in it, and its first second starts when it comes on screen (a Return meant for another window
    // answers nothing).
    model_->setHandoverAsk(ask("r3", "Tablet", "Production", 20));
    clock_.nowMs += 5000;
    ASSERT_TRUE(holdLooked(*dialog));
    EXPECT_FALSE(dialog->answerable());
    host.window.show();
    host.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->geometry(), host.window.rect());
    EXPECT_FALSE(dialog->answerable());
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
    click(dialog->approveButton());
    EXPECT_TRUE(model_->handoverAsk()) << "answered as the window came on screen";
    ASSERT_TRUE(passFirstSecond(clock_, dialog));
    click(dialog->approveButton());
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_TRUE(host.page->isEnabled());
}

TEST_F(HandoverView, ANewAskBringsTheMainWindowForward) {
    HandoverAttention attention(*model_);
    QWidget window;
    window.resize(400, 300);
    int asked = 0;
    QObject::connect(&attention, &HandoverAttention::bringForwardRequested, &window, [&] {
        ++asked;
        HandoverAttention::bringForward(&window);
    });

    // Closed (hidden, as the station keeps running in the tray).
    model_->setHandoverAsk(ask("r1", "Tablet", "Production", 20));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    // Minimised, then the same ask again: nothing new.
    window.showMinimized();
    model_->setHandoverAsk(ask("r1", "Tablet", "Production", 19));
    EXPECT_EQ(asked, 1);
    // Another ask while minimised: restored.
    model_->setHandoverAsk(ask("r2", "Phone", "Production", 20));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    // Answered, then the same device asks again with a new request: forward again.
    model_->setHandoverAsk(std::nullopt);
    model_->setHandoverAsk(ask("r3", "Phone", "Production", 20));
    EXPECT_EQ(asked, 3);
}

// ---- Pictures over the real main window
// ------------------------------------------------------------------------------------------------

struct LiveHandoverPictureCase {
    const char* name;
    AppLocale::Case locale;
    const char* theme;
    QColor background;
};

class HandoverPictures : public ShellFixture,
                         public ::testing::WithParamInterface<LiveHandoverPictureCase> {};

TEST_P(HandoverPictures, OverTheMainWindow) {
    const LiveHandoverPictureCase& c = GetParam();
    // The first second ends when the test says, not when a loaded machine gets to the first picture.
    QuestionClock clock;
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    model_->setPanelTheme(c.theme);
    MainWindow& window = *shell.mainWindow();
    window.resize(MainView::minimumContent);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The main window's content carries its own overlay.
    auto* dialog = window.view()->findChild<HandoverDialog*>();
    ASSERT_NE(dialog, nullptr);
    // A hostile name: an override, markup, line breaks and 300 characters; the role is still named whole.
    const std::string role = AppLocale(c.locale).isRTL() ? "הפקה" : "Production";
    model_->setHandoverAsk(HandoverAskedPayload{"r", "\u202E<b>x</b> " + longBrokenName(300), role, 20});
    ASSERT_TRUE(dialog->isVisible());
    settleLayouts();

    // The sidebar is out of reach under the scrim.
    for (auto* tile : window.view()->findChildren<SidebarButton*>())
        EXPECT_FALSE(tile->isEnabled());

    const QString name =
        QStringLiteral("handover-") + QString::fromLatin1(c.name).replace(QLatin1Char('_'), QLatin1Char('-'));
    // In its first second, with its buttons not yet active; then as it takes answers.
    EXPECT_FALSE(dialog->approveButton()->isEnabled());
    ASSERT_FALSE(
        picture(window, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-first-second")).isEmpty());
    // Moved at each look: a first second started again (the window came to the front late) ends too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.passFirstSecond();
            return dialog->answerable();
        },
        kWaitMs));
    const QString file = picture(window, QStringLiteral(OV_PICTURE_DIR), name);
    ASSERT_FALSE(file.isEmpty());
    const QImage image = window.grab().toImage();
    const QRect card = dialog->card()->geometry().translated(dialog->mapTo(&window, QPoint(0, 0)));
    // The card's own fill, the same in both schemes, between its padding and the title.
    EXPECT_EQ(image.pixelColor(card.left() + 10, card.center().y()), HandoverDialog::cardColor())
        << file.toStdString();
    // The page darkened by the scrim: 72 % black over the page's background.
    const QColor scrimmed = image.pixelColor(card.center().x(), 10);
    const auto over = [](int channel) { return int(channel * (1.0 - HandoverDialog::scrimOpacity) + 0.5); };
    EXPECT_NEAR(scrimmed.red(), over(c.background.red()), 2) << file.toStdString();
    EXPECT_NEAR(scrimmed.blue(), over(c.background.blue()), 2) << file.toStdString();
    // The approve button comes first in reading order.
    const bool rtl = AppLocale(c.locale).isRTL();
    EXPECT_EQ(dialog->approveButton()->x() < dialog->denyButton()->x(), !rtl);
    EXPECT_TRUE(dialog->bodyLabel()->text().contains(QStringLiteral("<b>x</b> FOH tablet")));
    EXPECT_FALSE(dialog->bodyLabel()->isElided());
    EXPECT_TRUE(static_cast<const QLabel*>(dialog->bodyLabel())
                    ->text()
                    .contains(QChar(0x2068) + QString::fromStdString(role) + QChar(0x2069)));

    // Asks that ran out unanswered, as the live page's status line says them.
    model_->setHandoverAsk(std::nullopt);
    const auto ranOut = [](const std::string& device) {
        return L10n::t("p.handover.ranOut", {{"device", L10n::isolated(device)}});
    };
    model_->setStatusMessage(ranOut("Stage manager's tablet") + " · " + ranOut("FOH phone"));
    settleLayouts();
    ASSERT_FALSE(dialog->isVisible());
    ASSERT_FALSE(
        picture(window, QStringLiteral(OV_PICTURE_DIR), name + QStringLiteral("-ran-out")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandoverPictures,
    ::testing::Values(LiveHandoverPictureCase{"en_dark", AppLocale::Case::en, "dark", QColor(0x0B0E13)},
                      LiveHandoverPictureCase{"he_light", AppLocale::Case::he, "light", QColor(0xEEF1F5)}),
    [](const auto& info) { return std::string(info.param.name); });

class HandoverReading : public HandoverPictures {};

// The question over the main window has the focus, and a screen reader reads it from there as a modal dialog:
// its title as its name; the question, who asks for which role, as its description (plain: a name's markup is
// read as the characters it is); the seconds left as its value, which follows the countdown. A new ask is
// read anew. The buttons keep their names and read unavailable in the question's first second; Return
// approves after it.
TEST_P(HandoverReading, TheFocusedQuestionSaysWhoAsksForWhichRoleAndTheSecondsLeft) {
    const LiveHandoverPictureCase& c = GetParam();
    QuestionClock clock;
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    model_->setPanelTheme(c.theme);
    MainWindow& window = *shell.mainWindow();
    window.resize(MainView::minimumContent);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* dialog = window.view()->findChild<HandoverDialog*>();
    ASSERT_NE(dialog, nullptr);

    const bool rtl = AppLocale(c.locale).isRTL();
    const auto said = [](const std::string& device, const std::string& role) {
        return catalog("p.handover.body",
                       {{"device", L10n::isolated(device)}, {"role", L10n::isolated(role)}});
    };
    const std::string role = rtl ? "הפקה" : "Production";
    model_->setHandoverAsk(HandoverAskedPayload{"r1", "<b>FOH</b> tablet", role, 20});
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), dialog);
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->role(), QAccessible::Dialog);
    EXPECT_TRUE(focused->state().modal);
    EXPECT_TRUE(focused->state().focused);
    EXPECT_EQ(focused->text(QAccessible::Name), catalog("p.handover.title"));
    EXPECT_EQ(focused->text(QAccessible::Description), said("<b>FOH</b> tablet", role));
    EXPECT_TRUE(focused->text(QAccessible::Description).contains(QStringLiteral("<b>FOH</b> tablet")));
    QAccessibleValueInterface* value = focused->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), dialog->remaining());
    EXPECT_EQ(value->maximumValue().toInt(), 20);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(focused->text(QAccessible::Value), QString::number(dialog->remaining()));

    // Its first second: the buttons keep their names and read unavailable; then they take answers.
    for (HandoverButton* button : {dialog->approveButton(), dialog->denyButton()}) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), button->text());
        EXPECT_TRUE(readsUnavailable(button));
    }
    EXPECT_EQ(dialog->approveButton()->text(), catalog("p.handover.approve"));
    EXPECT_EQ(dialog->denyButton()->text(), catalog("p.handover.deny"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.passFirstSecond();
            return dialog->answerable();
        },
        kWaitMs));
    EXPECT_FALSE(readsUnavailable(dialog->approveButton()));

    // The value follows the countdown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->remaining() < 20; }, kWaitMs));
    EXPECT_EQ(value->currentValue().toInt(), dialog->remaining());
    EXPECT_EQ(focused->text(QAccessible::Value), QString::number(dialog->remaining()));

    // Another ask takes its place: it is read with its own device, role and time.
    const std::string stage = rtl ? "במה" : "Stage left";
    model_->setHandoverAsk(HandoverAskedPayload{"r2", "Phone", stage, 7});
    ASSERT_EQ(QApplication::focusWidget(), dialog);
    focused = QAccessible::queryAccessibleInterface(dialog);
    EXPECT_EQ(focused->text(QAccessible::Description), said("Phone", stage));
    EXPECT_EQ(focused->valueInterface()->currentValue().toInt(), 7);
    EXPECT_EQ(focused->valueInterface()->maximumValue().toInt(), 7);
    EXPECT_EQ(focused->text(QAccessible::Value), QStringLiteral("7"));

    // Return, once the new question takes answers, approves it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.passFirstSecond();
            return dialog->answerable();
        },
        kWaitMs));
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_FALSE(dialog->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandoverReading,
    ::testing::Values(LiveHandoverPictureCase{"en_dark", AppLocale::Case::en, "dark", QColor(0x0B0E13)},
                      LiveHandoverPictureCase{"he_light", AppLocale::Case::he, "light", QColor(0xEEF1F5)}),
    [](const auto& info) { return std::string(info.param.name); });

// The main window's own overlay over the live page, while the operator types an announcement: it comes up
// inactive and takes the keys, so nothing typed reaches the field; once active, Return approves, and the
// field comes back with its text and the focus.
TEST_F(ShellFixture, TheQuestionOverTheLivePageLeavesTheAnnouncementAsTyped) {
    // The keys come in the question's first second however long a loaded machine takes.
    QuestionClock clock;
    makeModel();
    AppShell& shell = makeShell();
    MainWindow& window = *shell.mainWindow();
    window.resize(MainView::minimumContent);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    QLineEdit* field = page->announceCard()->field();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kWaitMs));
    QTest::keyClicks(field, QStringLiteral("Doors in five"));
    ASSERT_EQ(field->text(), QStringLiteral("Doors in five"));

    auto* dialog = window.view()->findChild<HandoverDialog*>();
    ASSERT_NE(dialog, nullptr);
    model_->setHandoverAsk(HandoverAskedPayload{"r1", "Tablet", "Production", 20});
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->approveButton()->isEnabled());
    EXPECT_FALSE(dialog->denyButton()->isEnabled());
    EXPECT_TRUE(insideOf(dialog, QApplication::focusWidget()));
    EXPECT_FALSE(field->isEnabled());
    for (const char key : {'x', 'y', 'z'})
        QTest::keyClick(window.windowHandle(), key);
    EXPECT_EQ(field->text(), QStringLiteral("Doors in five"))
        << "typing reached the field under the question";
    EXPECT_FALSE(dialog->answerable());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock.passFirstSecond();
            return dialog->answerable();
        },
        kWaitMs));
    EXPECT_TRUE(insideOf(dialog, QApplication::focusWidget()));
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    EXPECT_FALSE(model_->handoverAsk());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->text(), QStringLiteral("Doors in five"));
}

// The application as it runs: an ask that arrives while the main window is hidden brings the window forward
// with the question over its content, and a language switch's rebuild keeps exactly one overlay.
TEST_F(ShellFixture, AnAskBringsTheHiddenMainWindowForwardWithItsQuestion) {
    makeModel();
    AppShell& shell = makeShell();
    MainWindow& window = *shell.mainWindow();
    ASSERT_FALSE(window.isVisible());
    model_->setHandoverAsk(HandoverAskedPayload{"r1", "Tablet", "Production", 20});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 60000));
    const auto overlays = window.view()->findChildren<HandoverDialog*>();
    ASSERT_EQ(overlays.size(), 1);
    EXPECT_TRUE(overlays.front()->isVisible());

    shell.applyLanguage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = window.view()->findChildren<HandoverDialog*>();
            return now.size() == 1 && now.front()->isVisible();
        },
        60000));
    model_->setHandoverAsk(std::nullopt);
    EXPECT_FALSE(window.view()->findChild<HandoverDialog*>()->isVisible());
}

} // namespace
} // namespace ov::test
