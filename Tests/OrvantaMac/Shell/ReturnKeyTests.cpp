// Return, Enter and the keypad's Enter press the focused control, also where the space bar is the talk key:
// on the live page of the main window and in the settings window while the live page is shown. Each of the
// live page's kinds of control and the settings' switches and buttons, pressed from the keyboard, reach the
// model, the console outputs or a crew device as a click does. A text field and a question keep what Return
// does there; a held key presses once, and a question that comes up while it is held takes no answer from
// it; a key held to answer the hand-over question acts on nothing under it until it is let go; a two-step
// control keeps its guard. Also the window's filter on its own, in a window of the test's. Space in the
// settings window works its controls and never talks. A key held on a busy machine, where X sends its
// repeats as plain release/press pairs, acts once on GO, a two-step button, a check box and a dialog, and
// the file dialog its press opened gets none of it; the events' own times tell a pair from a new press.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/ConsoleBusesCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/PreshowCheckView.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Live/SpaceTalk.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Setlist/SetlistGo.hpp"
#include "OrvantaMac/Settings/ConsoleBusCard.hpp"
#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"
#include "OrvantaMac/Settings/PaneList.hpp"
#include "OrvantaMac/Settings/SettingsControls.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Settings/VoiceEqCard.hpp"
#include "OrvantaMac/Shell/DialogProviders.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/KeyHold.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ReturnPress.hpp"
#include "OrvantaMac/Widgets/SpentKey.hpp"

#include "OVDesign/Theme.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using live::LiveButton;

// The three keys that press: Return, Enter and the keypad's Enter.
struct PressKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

constexpr PressKey pressKeys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                                  {"Enter", Qt::Key_Enter, Qt::NoModifier},
                                  {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};

// Gives `control` the focus as Tab does, its window made the active one first.
void focusOn(QWidget* control) {
    ASSERT_NE(control, nullptr);
    QWidget* window = control->window();
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kWaitMs));
    }
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, kWaitMs))
        << control->metaObject()->className() << " " << control->objectName().toStdString();
}

// The key pressed and let go where the keyboard's focus is, as the window passes a real key on.
void pressWhereFocused(const PressKey& key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key.key, key.modifiers);
}

// One control of the table: how to find it, how to make ready for a press (optional), and what a press must
// bring about, checked where it lands.
struct PressCase {
    const char* name;
    std::function<QWidget*()> control;
    std::function<void()> prepare;
    // Presses the control once (through `press`) and checks what the press reached.
    std::function<void(const std::function<void()>& press)> pressAndCheck;
};

void runTable(const std::vector<PressCase>& cases) {
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const PressKey& key : pressKeys) {
            SCOPED_TRACE(key.name);
            if (c.prepare) c.prepare();
            QWidget* control = c.control();
            focusOn(control);
            if (::testing::Test::HasFatalFailure()) return;
            c.pressAndCheck([&] { pressWhereFocused(key); });
            settleLayouts();
        }
    }
}

// A question over `window` as the station asks them: window-modal, "Stay" its default button, and a check
// box. Open once made; it goes when answered.
struct Question {
    QPointer<QMessageBox> box;
    QAbstractButton* stay = nullptr;
    QAbstractButton* answer = nullptr;
    bool checked = false;

    explicit Question(QWidget* window) {
        box = new QMessageBox(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Stay?"),
                              QMessageBox::NoButton, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        stay = box->addButton(QStringLiteral("Stay"), QMessageBox::RejectRole);
        box->addButton(QStringLiteral("Leave"), QMessageBox::AcceptRole);
        box->setDefaultButton(static_cast<QPushButton*>(stay));
        box->setCheckBox(new QCheckBox(QStringLiteral("Do not ask again")));
        box->setWindowModality(Qt::WindowModal);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [this](QAbstractButton* b) { answer = b; });
        QObject::connect(box->checkBox(), &QCheckBox::toggled, box, [this](bool on) { checked = on; });
        box->open();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return QApplication::activeWindow() == box && QApplication::focusWidget() &&
                       QApplication::focusWidget()->window() == box;
            },
            kWaitMs));
    }
    ~Question() {
        if (box) delete box.data();
    }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;
    bool gone() const { return box.isNull() || !box->isVisible(); }
};

// ---- The live page ---------------------------------------------------------------------------------------

class ReturnOnTheLivePage : public JoinedStation {};

TEST_F(ReturnOnTheLivePage, ReturnAndEnterPressEveryKindOfControlAndLeaveFieldsAndQuestionsTheirs) {
    AppModel& model = bootJoined();
    setCues({StageCue{"c-all", "Lights", std::nullopt, "__all__", "#7C53FF", false, 1}});
    auto foh = device("foh");
    MainWindow window(model);
    window.show();
    focusOn(window.view());
    ASSERT_EQ(window.view()->section(), PanelSection::live);
    // The live page is up: the space bar talks, wherever the focus is outside text.
    ASSERT_NE(TalkBar::spaceMonitor(), nullptr);

    auto* bar = window.findChild<TalkBar*>(QStringLiteral("talkBar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->roleChips().empty());
    std::string chipRole;
    for (const Role& role : model.roles())
        if (role.id != "production") {
            chipRole = role.id;
            break;
        }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.findChild<QWidget*>(QStringLiteral("cueRow:c-all")); }, kWaitMs));
    QWidget* cueRow = window.findChild<QWidget*>(QStringLiteral("cueRow:c-all"));
    auto* cueCard = window.findChild<live::CueCard*>();
    auto* server = window.findChild<live::ServerCard*>(QStringLiteral("serverCard"));
    auto* announce = window.findChild<live::AnnounceCard*>();
    ASSERT_NE(cueCard, nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(announce, nullptr);

    const auto nextAlert = [&] {
        auto message = foh->next(ServerMessage::Case::urgentAlert);
        EXPECT_TRUE(message) << "no alert reached the crew device";
        return message ? *message->as<UrgentAlertPayload>() : UrgentAlertPayload{};
    };
    const auto toggles = [&](std::function<bool()> state) {
        return [state](const std::function<void()>& press) {
            const bool before = state();
            press();
            EXPECT_NE(state(), before);
        };
    };

    const std::vector<PressCase> cases{
        {"a talk target chip",
         [&] { return static_cast<QWidget*>(bar->roleChips().front()); },
         {},
         toggles([&] { return model.talkTargets().count(chipRole) > 0; })},
        {"the override", [&] { return static_cast<QWidget*>(bar->overrideToggle()); }, {}, toggles([&] {
             return model.talkOverride();
         })},
        {"a countdown preset", [&] { return window.findChild<QWidget*>(QStringLiteral("preset:300")); },
         [&] { cueCard->setCueCountdown(0); },
         [&](const std::function<void()>& press) {
             press();
             EXPECT_EQ(cueCard->cueCountdown(), 300);
         }},
        {"Standby",
         [&] { return cueRow->findChild<QWidget*>(QStringLiteral("standby")); },
         {},
         [&](const std::function<void()>& press) {
             press();
             const auto alert = nextAlert();
             EXPECT_EQ(alert.cue, std::optional<CueKind>(CueKind::standby));
             EXPECT_EQ(alert.countdownSec, std::optional<std::int64_t>(300)) << "the preset's countdown";
         }},
        {"GO",
         [&] { return cueRow->findChild<QWidget*>(QStringLiteral("go")); },
         {},
         [&](const std::function<void()>& press) {
             press();
             const auto alert = nextAlert();
             EXPECT_EQ(alert.cue, std::optional<CueKind>(CueKind::go));
             EXPECT_EQ(alert.label, "Lights");
         }},
        {"a header button",
         [&] { return window.findChild<QWidget*>(QStringLiteral("themeToggle")); },
         {},
         [&](const std::function<void()>& press) {
             const std::string before = model.panelTheme();
             press();
             EXPECT_NE(model.panelTheme(), before);
         }},
        {"Pre-show check",
         [&] { return static_cast<QWidget*>(server->preshowButton()); },
         {},
         [&](const std::function<void()>& press) {
             press();
             ASSERT_TRUE(server->preshowShown());
             QPointer<QWidget> sheet = server->preshowSheet();
             ASSERT_NE(sheet, nullptr);
             EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
             QTest::keyClick(sheet, Qt::Key_Escape);
             EXPECT_FALSE(server->preshowShown());
             EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, kWaitMs));
         }},
        // A text field keeps its Return: the announcement goes out, at normal priority.
        {"the announcement field", [&] { return static_cast<QWidget*>(announce->field()); },
         [&] { announce->field()->setText(QStringLiteral("Doors")); },
         [&](const std::function<void()>& press) {
             press();
             const auto alert = nextAlert();
             EXPECT_EQ(alert.label, "Doors");
             EXPECT_EQ(alert.priority, 0);
             EXPECT_TRUE(announce->field()->text().isEmpty());
         }},
        // A question over the page takes the key, not the chip that had the focus before it came; in the
        // question, Return is its default button's even while the focus is on its check box.
        {"a question over the page",
         [&] { return static_cast<QWidget*>(bar->roleChips().front()); },
         {},
         [&](const std::function<void()>& press) {
             const AppModel::RoleIdSet targets = model.talkTargets();
             Question question(&window);
             focusOn(question.box->checkBox());
             press();
             EXPECT_EQ(question.answer, question.stay) << "the question's default button did not answer";
             EXPECT_TRUE(QTest::qWaitFor([&] { return question.gone(); }, kWaitMs));
             EXPECT_FALSE(question.checked) << "the question's check box was pressed";
             EXPECT_EQ(model.talkTargets(), targets) << "the chip behind the question was pressed";
         }},
    };
    runTable(cases);
}

// A key as the window system hands it to `window`: a press goes to the window's shortcuts first.
void windowKey(QWindow* window, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers,
               bool autoRepeat) {
    const QString text = key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("\r");
    qt_handleKeyEvent(window, type, key, modifiers, text, autoRepeat);
}

// Counts the copies of one key that reach a widget.
class KeyArrivals final : public QObject {
public:
    explicit KeyArrivals(int key) : key_(key) { qApp->installEventFilter(this); }
    ~KeyArrivals() override { qApp->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(KeyArrivals)
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            watched->isWidgetType() && static_cast<QKeyEvent*>(event)->key() == key_)
            ++count;
        return false;
    }

private:
    int key_;
};

struct HeldAnswerCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // In the field, the key sends the announcement.
    bool sends;
    // The key's release never comes: the next press comes while the key is still taken.
    bool releaseLost;
};

// The hand-over question over the live page, answered by a key held past the repeat delay: the question
// takes the press, and once it has gone, neither the announcement field it gives the focus back to nor
// anything else gets the key's repeats (plain, and X11's release and press pairs with and without the
// repeat flag) or its release. The next press of the key acts as always, also when the release was lost.
TEST_F(ReturnOnTheLivePage, AKeyThatAnsweredTheHandoverQuestionActsOnNothingUntilItIsLetGo) {
    AppModel& model = bootJoined();
    auto foh = device("foh");
    MainWindow window(model);
    window.show();
    focusOn(window.view());
    ASSERT_EQ(window.view()->section(), PanelSection::live);
    auto* announce = window.findChild<live::AnnounceCard*>();
    auto* dialog = window.findChild<HandoverDialog*>();
    ASSERT_NE(announce, nullptr);
    ASSERT_NE(dialog, nullptr);
    QLineEdit* field = announce->field();
    QWindow* handle = window.windowHandle();
    const auto nextAlert = [&] {
        auto message = foh->next(ServerMessage::Case::urgentAlert);
        EXPECT_TRUE(message) << "no alert reached the crew device";
        return message ? message->as<UrgentAlertPayload>()->label : std::string();
    };

    const HeldAnswerCase cases[] = {{"Return", Qt::Key_Return, Qt::NoModifier, true, false},
                                    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true, false},
                                    {"Escape", Qt::Key_Escape, Qt::NoModifier, false, false},
                                    {"Return, its release lost", Qt::Key_Return, Qt::NoModifier, true, true}};
    int asks = 0;
    for (const HeldAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = [&](QEvent::Type type, bool autoRepeat) {
            windowKey(handle, type, c.key, c.modifiers, autoRepeat);
        };
        field->setText(QStringLiteral("Doors"));
        focusOn(field);
        model.setHandoverAsk(
            HandoverAskedPayload{"ask-" + std::to_string(++asks), "Tablet", "Production", 20});
        ASSERT_TRUE(dialog->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->answerable(); }, kWaitMs));

        KeyArrivals arrivals(c.key);
        QSignalSpy askChanges(&model, &AppModel::handoverAskChanged);
        key(QEvent::KeyPress, false);
        ASSERT_FALSE(model.handoverAsk()) << "the press did not answer";
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), field);
        for (int i = 0; i < 3; ++i)
            key(QEvent::KeyPress, true);
        for (int i = 0; i < 3; ++i) {
            key(QEvent::KeyRelease, true);
            key(QEvent::KeyPress, true);
        }
        // Under load, X11 sends the pair without the flag.
        for (int i = 0; i < 2; ++i) {
            key(QEvent::KeyRelease, false);
            key(QEvent::KeyPress, false);
        }
        key(QEvent::KeyPress, true);
        if (!c.releaseLost) key(QEvent::KeyRelease, false);
        EXPECT_EQ(arrivals.count, 0) << "the key reached a widget under the question";
        EXPECT_EQ(field->text().toStdString(), "Doors");
        EXPECT_EQ(askChanges.count(), 1) << "answered more than once";

        // Nothing went out meanwhile: the crew device's next alert is one sent now.
        model.announce("Marker", 0);
        EXPECT_EQ(nextAlert(), "Marker") << "the key's repeats sent the announcement";

        if (!c.releaseLost)
            ASSERT_TRUE(QTest::qWaitFor([] { return live::SpentKey::spentKey() == 0; }, kWaitMs));
        else
            ASSERT_EQ(live::SpentKey::spentKey(), c.key);
        key(QEvent::KeyPress, false);
        key(QEvent::KeyRelease, false);
        EXPECT_GT(arrivals.count, 0) << "a new press reached nothing";
        EXPECT_EQ(live::SpentKey::spentKey(), 0);
        if (c.sends) {
            EXPECT_EQ(nextAlert(), "Doors");
            EXPECT_TRUE(field->text().isEmpty());
        }
    }
}

// A held Return on the setlist's GO, sent as X sends a held key on a busy machine (a release and a press
// without the repeat flag every 30 ms, for five seconds), plays one song, and the crew's devices hear of one;
// the next press after the real release plays the next song.
TEST_F(ReturnOnTheLivePage, AHeldReturnOnGoPlaysOneSongAndTheNextPressTheNext) {
    AppModel& model = bootJoined();
    // GO's guard against a double click would hide a second press among these: every reading stands apart.
    SetlistGo::of(model).setClock(apartClock());
    auto edit = model.setlistEditBase();
    ASSERT_TRUE(edit);
    std::vector<SetlistItem> items;
    for (const char* id : {"s1", "s2", "s3", "s4"})
        items.push_back(SetlistItem{id, std::string("Song ") + id, 180.0, {}, {}, {}});
    edit->setlist = items;
    edit->setlistAdvance = SetlistAdvanceMode::sequential;
    std::optional<std::optional<std::string>> stored;
    model.applySetlistEdit(*edit, [&](std::optional<std::string> failure) { stored = std::move(failure); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.has_value(); }, kWaitMs));
    ASSERT_FALSE(*stored) << **stored;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.show() && model.show()->setlist == items; }, kWaitMs));
    auto foh = device("foh");

    MainWindow window(model);
    window.show();
    focusOn(window.view());
    auto* card = window.findChild<SetlistCard*>();
    ASSERT_NE(card, nullptr);
    LiveButton* go = card->goButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return go->isVisible() && go->isEnabled(); }, kWaitMs));
    QSignalSpy goes(go, &QAbstractButton::clicked);
    const auto onStage = [&] {
        bool pulled = false;
        model.refreshShow([&] { pulled = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulled; }, kWaitMs));
        const auto state = model.setlistState();
        return state && state->currentItemId ? *state->currentItemId : std::string();
    };
    // The next song the crew device hears is on stage, other than `before`.
    const auto nextSongHeard = [&](const std::string& before) {
        while (auto message = foh->next(ServerMessage::Case::setlistSync)) {
            const auto& current = message->as<SetlistSyncPayload>()->state.currentItemId;
            if (current && *current != before) return *current;
        }
        return std::string();
    };

    focusOn(go);
    XKey key(Qt::Key_Return);
    key.hold(5000);
    EXPECT_EQ(goes.count(), 1) << "the held key pressed GO more than once";
    EXPECT_EQ(onStage(), "s1");
    EXPECT_EQ(nextSongHeard(""), "s1");

    key.time += 1000;
    focusOn(go);
    key.press();
    key.release();
    EXPECT_EQ(goes.count(), 2);
    EXPECT_EQ(onStage(), "s2");
    EXPECT_EQ(nextSongHeard("s1"), "s2");
}

// ---- The console and the settings window -----------------------------------------------------------------

class ReturnWithConsoles : public ConsoleStation {
protected:
    void TearDown() override {
        settings_.reset();
        main_.reset();
        ConsoleStation::TearDown();
    }

    // A station with one console bus, the main window on its live page (the space bar talks there) and the
    // settings window beside it on the console pane, the bus loaded in both.
    AppModel& openWindows() {
        AppModel& model = bootConsole({bus("bus-foh", "FOH", 1)});
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.show().has_value(); }, kWaitMs));
        if (!model.show()) return model;
        model.setRoles(model.show()->roles);
        main_ = std::make_unique<MainWindow>(model);
        main_->show();
        EXPECT_EQ(main_->view()->section(), PanelSection::live);
        EXPECT_NE(TalkBar::spaceMonitor(), nullptr);
        settings_ = std::make_unique<SettingsWindow>(model);
        settings_->choosePane(settings::SettingsPane::console);
        settings_->show();
        pane_ = static_cast<settings::ConsoleSettingsView*>(settings_->consoleLayer());
        pane_->appeared();
        EXPECT_TRUE(QTest::qWaitFor([&] { return pane_->loaded() && !pane_->reading(); }, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(pane_->buses().size(), 1u);
        buses_ = main_->findChild<live::ConsoleBusesCard*>();
        EXPECT_NE(buses_, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return buses_ && buses_->row("bus-foh") != nullptr; }, kWaitMs));
        EXPECT_FALSE(pane_->card(0)->chips()->chips().empty());
        return model;
    }

    // Whether the settings' bus carries `roleId`.
    bool carries(const std::string& roleId) const {
        const auto& ids = pane_->buses().front().roleIds;
        return std::find(ids.begin(), ids.end(), roleId) != ids.end();
    }

    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<SettingsWindow> settings_;
    settings::ConsoleSettingsView* pane_ = nullptr;
    live::ConsoleBusesCard* buses_ = nullptr;
};

TEST_F(ReturnWithConsoles, ReturnAndEnterPressTheBusMuteAndTheSettingsSwitchesChipsAndButtons) {
    AppModel& model = openWindows();
    ASSERT_FALSE(HasFailure());
    auto manager = model.consoleManager();
    ASSERT_TRUE(manager);
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    };
    SettingsWindow& settingsWindow = *settings_;
    settings::ConsoleSettingsView* pane = pane_;
    live::ConsoleBusesCard* buses = buses_;

    const std::vector<PressCase> cases{
        {"a bus mute on the live page",
         [&] { return buses->row("bus-foh")->findChild<QWidget*>(QStringLiteral("busMute")); },
         {},
         [&](const std::function<void()>& press) {
             const bool before = model.isBusMuted("bus-foh");
             press();
             ASSERT_TRUE(QTest::qWaitFor([&] { return model.isBusMuted("bus-foh") != before; }, kWaitMs));
             settle();
         }},
        {"the pane list",
         [&] { return static_cast<QWidget*>(settingsWindow.paneList()->row(settings::SettingsPane::audio)); },
         [&] { settingsWindow.choosePane(settings::SettingsPane::general); },
         [&](const std::function<void()>& press) {
             press();
             EXPECT_EQ(settingsWindow.pane(), settings::SettingsPane::audio);
         }},
        {"the voice equaliser's switch",
         [&] {
             auto* card = settingsWindow.findChild<settings::VoiceEqCard*>();
             return card ? static_cast<QWidget*>(card->activeSwitch()) : nullptr;
         },
         [&] {
             settingsWindow.choosePane(settings::SettingsPane::audio);
             QCoreApplication::processEvents();
         },
         [&](const std::function<void()>& press) {
             const bool before = manager->voiceEq().enabled;
             press();
             settle();
             EXPECT_NE(manager->voiceEq().enabled, before);
         }},
        {"a bus's switch", [&] { return static_cast<QWidget*>(pane->card(0)->activeSwitch()); },
         [&] { settingsWindow.choosePane(settings::SettingsPane::console); },
         [&](const std::function<void()>& press) {
             const bool before = pane->buses().front().enabled;
             press();
             EXPECT_NE(pane->buses().front().enabled, before);
         }},
        // A painted line of chips, not a button: the chip that has the line's attention.
        {"a bus's role chip",
         [&] { return static_cast<QWidget*>(pane->card(0)->chips()); },
         {},
         [&](const std::function<void()>& press) {
             editor::ChipLine* chips = pane->card(0)->chips();
             ASSERT_GE(chips->current(), 0);
             const std::string role = chips->chips()[static_cast<std::size_t>(chips->current())].roleId;
             const bool before = carries(role);
             press();
             EXPECT_NE(carries(role), before) << role;
         }},
        {"Add channel",
         [&] { return static_cast<QWidget*>(pane->addButton()); },
         {},
         [&](const std::function<void()>& press) {
             const std::size_t before = pane->buses().size();
             press();
             EXPECT_EQ(pane->buses().size(), before + 1);
         }},
        {"Save & Apply", [&] { return static_cast<QWidget*>(pane->saveButton()); },
         [&] { pane->addButton()->click(); },
         [&](const std::function<void()>& press) {
             press();
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return !pane->saving() && !model.consoleWorkPending(); }, kWaitMs));
             EXPECT_EQ(manager->buses().size(), pane->buses().size()) << "the outputs did not get the list";
         }},
    };
    runTable(cases);
}

// With the live page behind it, Space in the settings window works the focused switch, chip or row as it does
// anywhere else, held or not (a hold acts once), and never opens the microphone: the talk key talks only
// while the main window is the active window, and from it as soon as it is.
TEST_F(ReturnWithConsoles, SpaceInTheSettingsWindowWorksItsControlsAndTalksOnlyFromTheMainWindow) {
    AppModel& model = openWindows();
    ASSERT_FALSE(HasFailure());
    SpaceTalk* monitor = TalkBar::spaceMonitor();
    ASSERT_NE(monitor, nullptr);
    QSignalSpy talks(monitor, &SpaceTalk::pressed);
    const auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consoleWorkPending(); }, kWaitMs));
        QCoreApplication::processEvents();
    };

    struct SpaceCase {
        const char* name;
        std::function<void()> prepare;
        std::function<QWidget*()> control;
    };
    const SpaceCase cases[] = {
        {"a bus's switch", [&] { settings_->choosePane(settings::SettingsPane::console); },
         [&] { return static_cast<QWidget*>(pane_->card(0)->activeSwitch()); }},
        {"a bus's role chip", {}, [&] { return static_cast<QWidget*>(pane_->card(0)->chips()); }},
        {"the voice equaliser's switch", [&] { settings_->choosePane(settings::SettingsPane::audio); },
         [&] {
             auto* card = settings_->findChild<settings::VoiceEqCard*>();
             return card ? static_cast<QWidget*>(card->activeSwitch()) : nullptr;
         }},
        {"a row of the pane list", [&] { settings_->choosePane(settings::SettingsPane::general); },
         [&] { return static_cast<QWidget*>(settings_->paneList()->row(settings::SettingsPane::network)); }},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare();
        QCoreApplication::processEvents();
        QWidget* control = c.control();
        focusOn(control);
        ASSERT_EQ(QApplication::activeWindow(), settings_.get());
        // What the control does, counted: a click of a switch or a row, a toggle of the chip line's chip.
        auto* button = qobject_cast<QAbstractButton*>(control);
        auto* chips = qobject_cast<editor::ChipLine*>(control);
        ASSERT_TRUE(button || chips);
        QSignalSpy acts = button ? QSignalSpy(button, &QAbstractButton::clicked)
                                 : QSignalSpy(chips, &editor::ChipLine::chipToggled);
        XKey space(Qt::Key_Space);
        space.hold(1000);
        EXPECT_EQ(acts.count(), 1) << "Space did not work the focused control once";
        EXPECT_EQ(talks.count(), 0) << "Space in the settings window talked";
        EXPECT_FALSE(monitor->held());
        settle();
    }
    EXPECT_EQ(settings_->pane(), settings::SettingsPane::network);

    // The main window made the active one again: the same key talks, from a control of the live page.
    auto* bar = main_->findChild<TalkBar*>(QStringLiteral("talkBar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_FALSE(bar->roleChips().empty());
    QAbstractButton* chip = bar->roleChips().front();
    focusOn(chip);
    QSignalSpy chipClicks(chip, &QAbstractButton::clicked);
    XKey space(Qt::Key_Space);
    space.press();
    EXPECT_EQ(talks.count(), 1) << "Space in the main window did not talk";
    EXPECT_TRUE(monitor->held());
    space.time += 200;
    space.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !monitor->held(); }, kWaitMs));
    EXPECT_EQ(chipClicks.count(), 0);
}

// ---- The window's filter on its own ----------------------------------------------------------------------

// A window with a field, a button, a check box, a two-step button and a button that opens a file dialog as
// the station's exports do; its filter presses its buttons.
struct KeyWindow {
    QWidget window;
    Theme theme{&window, true};
    QLineEdit* field = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Button"), &window);
    QCheckBox* check = new QCheckBox(QStringLiteral("Check"), &window);
    std::int64_t now = 0;
    editor::TwoStepButton* twoStep = new editor::TwoStepButton(
        QStringLiteral("Clear"), QStringLiteral("Sure?"), Token::danger, &window, [this] { return now; });
    QPushButton* exportButton = new QPushButton(QStringLiteral("Export"), &window);
    DesktopDialogs dialogs;
    int clicks = 0;
    int returns = 0;
    int toggles = 0;
    int firstClicks = 0;
    int confirmed = 0;
    // File dialogs opened by the export, and files chosen in them.
    int exports = 0;
    int chosen = 0;

    KeyWindow() {
        auto* column = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{field, button, check, twoStep, exportButton}) {
            w->setFocusPolicy(Qt::StrongFocus);
            column->addWidget(w);
        }
        new live::ReturnPress(window);
        dialogs.setMainWindow(&window);
        QObject::connect(button, &QPushButton::clicked, &window, [this] { ++clicks; });
        QObject::connect(check, &QCheckBox::toggled, &window, [this] { ++toggles; });
        QObject::connect(exportButton, &QPushButton::clicked, &window, [this] {
            ++exports;
            dialogs.chooseFileToSave({"Export", "ov-held-key.json", {"json"}},
                                     [this](std::optional<std::filesystem::path> file) {
                                         if (file) ++chosen;
                                     });
        });
        QObject::connect(field, &QLineEdit::returnPressed, &window, [this] { ++returns; });
        QObject::connect(twoStep, &editor::TwoStepButton::firstClicked, &window, [this] {
            ++firstClicks;
            twoStep->setArmed(true);
        });
        QObject::connect(twoStep, &editor::TwoStepButton::confirmed, &window, [this] { ++confirmed; });
        window.resize(300, 240);
        window.show();
    }
    ~KeyWindow() {
        // The file dialog goes before the window, unanswered.
        delete dialogs.openFileDialog();
    }
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;
};

// A key as X sends it: to the window of the focus widget, which passes it on.
void sendKey(QEvent::Type type, Qt::Key key, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent event(type, key, modifiers,
                    key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString(),
                    autoRepeat);
    QApplication::sendEvent(focus->window()->windowHandle(), &event);
}

void press(Qt::Key key = Qt::Key_Return, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = {}) {
    sendKey(QEvent::KeyPress, key, autoRepeat, modifiers);
}
void release(Qt::Key key = Qt::Key_Return, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = {}) {
    sendKey(QEvent::KeyRelease, key, autoRepeat, modifiers);
}

struct HoldCase {
    const char* name;
    // Where the focus is when the keys start.
    QWidget* (*start)(KeyWindow&);
    std::function<void(KeyWindow&)> keys;
    int clicks;
    int returns;
};

QWidget* onButton(KeyWindow& w) {
    return w.button;
}
QWidget* onField(KeyWindow& w) {
    return w.field;
}

TEST(ReturnPress, AHeldKeyPressesOnceAndOnlyTheFocusedButtonsOwnPressCounts) {
    const HoldCase cases[] = {
        {"a press and its release click once", onButton,
         [](KeyWindow&) {
             press();
             release();
         },
         1, 0},
        {"a held key's repeats press nothing more", onButton,
         [](KeyWindow&) {
             press();
             for (int i = 0; i < 5; ++i)
                 press(Qt::Key_Return, true);
             release();
         },
         1, 0},
        {"nor do the release and press pairs of a held key (X11)", onButton,
         [](KeyWindow&) {
             press(Qt::Key_Enter, false, Qt::KeypadModifier);
             for (int i = 0; i < 5; ++i) {
                 release(Qt::Key_Enter, true, Qt::KeypadModifier);
                 press(Qt::Key_Enter, true, Qt::KeypadModifier);
             }
             release(Qt::Key_Enter, false, Qt::KeypadModifier);
         },
         1, 0},
        {"with Control it is another key", onButton,
         [](KeyWindow&) {
             press(Qt::Key_Return, false, Qt::ControlModifier);
             release(Qt::Key_Return, false, Qt::ControlModifier);
         },
         0, 0},
        {"the focus gone before the release clicks nothing", onButton,
         [](KeyWindow& w) {
             press();
             w.check->setFocus(Qt::TabFocusReason);
             release();
         },
         0, 0},
        {"a field keeps its Return", onField,
         [](KeyWindow&) {
             press();
             release();
         },
         0, 1},
        {"a key held since the field presses nothing where the focus went", onField,
         [](KeyWindow& w) {
             press();
             w.button->setFocus(Qt::TabFocusReason);
             for (int i = 0; i < 3; ++i)
                 press(Qt::Key_Return, true);
             release();
         },
         0, 1},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyWindow w;
        focusOn(c.start(w));
        c.keys(w);
        EXPECT_EQ(w.clicks, c.clicks);
        EXPECT_EQ(w.returns, c.returns);
        EXPECT_FALSE(w.button->isDown());
    }
}

// A press whose release never came (and the application stayed active) leaves nothing behind: the next
// press, anywhere, acts as always, and the button it was held on is not clicked.
TEST(ReturnPress, ANewPressActsAfreshWhenTheLastReleaseWasLost) {
    struct LostCase {
        const char* name;
        // Where the next press lands, in `w` or in `other`.
        QWidget* (*next)(KeyWindow& w, KeyWindow& other);
        int clicks;
        int otherClicks;
        int returns;
        bool checked;
    };
    const LostCase cases[] = {
        {"a field keeps its Return", [](KeyWindow& w, KeyWindow&) -> QWidget* { return w.field; }, 0, 0, 1,
         false},
        {"a check box toggles", [](KeyWindow& w, KeyWindow&) -> QWidget* { return w.check; }, 0, 0, 0, true},
        {"the same button is clicked once", [](KeyWindow& w, KeyWindow&) -> QWidget* { return w.button; }, 1,
         0, 0, false},
        {"a button of another window is clicked",
         [](KeyWindow&, KeyWindow& other) -> QWidget* { return other.button; }, 0, 1, 0, false},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyWindow w;
        KeyWindow other;
        focusOn(w.button);
        press();
        focusOn(c.next(w, other));
        press();
        release();
        EXPECT_EQ(w.clicks, c.clicks);
        EXPECT_EQ(other.clicks, c.otherClicks);
        EXPECT_EQ(w.returns, c.returns);
        EXPECT_EQ(w.check->isChecked(), c.checked);
        EXPECT_FALSE(w.button->isDown());
    }
}

TEST(ReturnPress, ACheckBoxTogglesAndATwoStepButtonKeepsItsGuard) {
    KeyWindow w;
    focusOn(w.check);
    QTest::keyClick(w.check, Qt::Key_Return);
    EXPECT_TRUE(w.check->isChecked());
    QTest::keyClick(w.check, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(w.check->isChecked());

    // The first press arms; another at once is the rest of a double press, not the answer; one later is.
    focusOn(w.twoStep);
    QTest::keyClick(w.twoStep, Qt::Key_Return);
    EXPECT_EQ(w.firstClicks, 1);
    EXPECT_TRUE(w.twoStep->isArmed());
    QTest::keyClick(w.twoStep, Qt::Key_Return);
    EXPECT_EQ(w.confirmed, 0);
    w.now += 1000;
    QTest::keyClick(w.twoStep, Qt::Key_Return);
    EXPECT_EQ(w.confirmed, 1);
    EXPECT_EQ(w.firstClicks, 1);
}

// A question that comes up while the key is held takes none of its repeats, and its release presses nothing
// behind it; the next press is the question's own, and its default button answers.
TEST(ReturnPress, AQuestionThatComesUpWhileTheKeyIsHeldTakesNoAnswerFromIt) {
    KeyWindow w;
    focusOn(w.button);
    press();
    Question question(&w.window);
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Return, true);
    release();
    QCoreApplication::processEvents();
    EXPECT_EQ(question.answer, nullptr) << "the held key answered the question";
    ASSERT_FALSE(question.gone());
    EXPECT_EQ(w.clicks, 0) << "the button behind the question was pressed";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(question.answer, question.stay);
    EXPECT_EQ(w.clicks, 0);
}

// A held key's repeats stay in the window it went down in: a question that comes up while it is held over a
// field gets none of them, and the field under a question that the key's press answered gets none either.
// In its own window the field keeps its repeats.
TEST(ReturnPress, AHeldKeysRepeatsStayInTheWindowItWentDownIn) {
    {
        SCOPED_TRACE("held in a field, then a question");
        KeyWindow w;
        focusOn(w.field);
        press();
        press(Qt::Key_Return, true);
        EXPECT_EQ(w.returns, 2) << "the field lost its own repeat";
        Question question(&w.window);
        for (int i = 0; i < 3; ++i)
            press(Qt::Key_Return, true);
        release();
        QCoreApplication::processEvents();
        EXPECT_EQ(question.answer, nullptr) << "the held key answered the question";
        EXPECT_FALSE(question.gone());
        EXPECT_EQ(w.returns, 2);
    }
    {
        SCOPED_TRACE("a question answered, then the field under it");
        KeyWindow w;
        focusOn(w.field);
        Question question(&w.window);
        press();
        EXPECT_EQ(question.answer, question.stay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return question.gone(); }, kWaitMs));
        focusOn(w.field);
        for (int i = 0; i < 3; ++i)
            press(Qt::Key_Return, true);
        release();
        EXPECT_EQ(w.returns, 0) << "the question's key reached the field under it";
    }
}

// ---- A key held on a busy machine -------------------------------------------------------------------------

QWidget* onCheck(KeyWindow& w) {
    return w.check;
}
QWidget* onTwoStep(KeyWindow& w) {
    return w.twoStep;
}
QWidget* onExport(KeyWindow& w) {
    return w.exportButton;
}

struct HeldKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* (*control)(KeyWindow&);
    // Checks that the hold acted once; then that the next press, after the real release, acted again.
    void (*once)(KeyWindow&);
    void (*again)(KeyWindow&);
};

// A key held for five seconds on a busy machine, where X sends its repeats as a release and a press
// without the repeat flag every 30 ms: Return, Enter and Space act once on a button, a check box and a
// two-step button (whose guard would take a click after a moment as the answer), and the file dialog that
// the press opened gets none of the held key's presses. A new press after the real release acts again.
TEST(HeldKeys, AKeyHeldFiveSecondsActsOnceWhateverXSendsWhileItIsHeld) {
    const HeldKeyCase cases[] = {
        {"Return on a button", Qt::Key_Return, Qt::NoModifier, onButton,
         [](KeyWindow& w) { EXPECT_EQ(w.clicks, 1); }, [](KeyWindow& w) { EXPECT_EQ(w.clicks, 2); }},
        {"keypad Enter on a check box", Qt::Key_Enter, Qt::KeypadModifier, onCheck,
         [](KeyWindow& w) {
             EXPECT_EQ(w.toggles, 1);
             EXPECT_TRUE(w.check->isChecked());
         },
         [](KeyWindow& w) { EXPECT_EQ(w.toggles, 2); }},
        {"Space on a check box", Qt::Key_Space, Qt::NoModifier, onCheck,
         [](KeyWindow& w) {
             EXPECT_EQ(w.toggles, 1);
             EXPECT_TRUE(w.check->isChecked());
         },
         [](KeyWindow& w) { EXPECT_EQ(w.toggles, 2); }},
        {"Return on a two-step button", Qt::Key_Return, Qt::NoModifier, onTwoStep,
         [](KeyWindow& w) {
             EXPECT_EQ(w.firstClicks, 1);
             EXPECT_EQ(w.confirmed, 0) << "the held key answered its own question";
         },
         [](KeyWindow& w) { EXPECT_EQ(w.confirmed, 1); }},
        {"Space on a two-step button", Qt::Key_Space, Qt::NoModifier, onTwoStep,
         [](KeyWindow& w) {
             EXPECT_EQ(w.firstClicks, 1);
             EXPECT_EQ(w.confirmed, 0) << "the held key answered its own question";
         },
         [](KeyWindow& w) { EXPECT_EQ(w.confirmed, 1); }},
        // The next press is the dialog's own: it takes the name offered.
        {"Return on a button that opens a file dialog", Qt::Key_Return, Qt::NoModifier, onExport,
         [](KeyWindow& w) {
             EXPECT_EQ(w.exports, 1);
             EXPECT_EQ(w.chosen, 0) << "the held key chose a file in the dialog its press opened";
             ASSERT_NE(w.dialogs.openFileDialog(), nullptr);
             EXPECT_TRUE(w.dialogs.openFileDialog()->isVisible());
         },
         [](KeyWindow& w) {
             EXPECT_EQ(w.chosen, 1);
             EXPECT_EQ(w.exports, 1);
         }},
    };
    for (const HeldKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyWindow w;
        focusOn(c.control(w));
        XKey key(c.key, c.modifiers);
        // The two-step button's clock follows X's.
        key.hold(5000, [&] { w.now += XKey::repeatMs; });
        QCoreApplication::processEvents();
        c.once(w);
        EXPECT_FALSE(w.button->isDown());

        key.time += 1000;
        w.now += 1000;
        key.press();
        key.release();
        QCoreApplication::processEvents();
        c.again(w);
    }
}

// The events' own times tell a pair from a new press, however late the station handles them: a pair whose
// press is handled long after its release (the main thread was busy) is still one hold, and a new press
// handled together with the release before it (both waited while the main thread was busy) is a new one, and
// so is a press stamped before the release it follows, which X never sends.
TEST(HeldKeys, TheEventsOwnTimesTellAPairFromANewPressHoweverLateTheyAreHandled) {
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(k == Qt::Key_Return ? "Return" : "Space");
        KeyWindow w;
        focusOn(w.check);
        XKey key(k);
        key.press();
        key.time += 500;
        key.release();
        EXPECT_EQ(w.toggles, 1);
        keepMainThreadBusy(300);
        // The pair's press, stamped 20 ms after its release, handled 300 ms after it.
        key.time += 20;
        key.press();
        key.time += XKey::repeatMs;
        key.release();
        EXPECT_EQ(w.toggles, 1) << "a late pair's press acted as a new press";

        // Let go, and pressed again 200 ms later by X's times, handled at once.
        key.time += 200;
        key.press();
        key.time += 80;
        key.release();
        EXPECT_EQ(w.toggles, 2) << "a new press was taken for a pair's";
        EXPECT_FALSE(w.check->isDown());

        // A press and a release stamped by another clock, well before X's last release (a key event made
        // with a time of its own, an X server started again), handled at once: a new press too.
        const QString text = k == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
        QWindow* window = w.check->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent other(type, k, Qt::NoModifier, text);
            other.setTimestamp(type == QEvent::KeyPress ? 1 : 2);
            QCoreApplication::sendEvent(window, &other);
        }
        EXPECT_EQ(w.toggles, 3) << "a press stamped before the last release was taken for a pair's";
        EXPECT_FALSE(w.check->isDown());
    }
}

// The grace after a release, by X's own times on its 32-bit clock: a press at most 60 ms after the release
// continues the hold, a later one or one stamped before the release is new, across the clock's wrap too.
TEST(HeldKeys, APressContinuesTheHoldWithinTheGraceAfterItsReleaseOnXsWrappingClock) {
    struct Case {
        const char* name;
        std::uint64_t release;
        std::uint64_t press;
        bool continues;
    };
    const Case cases[] = {
        {"at the release", 5000, 5000, true},
        {"at the grace's end", 5000, 5060, true},
        {"past the grace", 5000, 5061, false},
        {"stamped before the release", 5000, 4999, false},
        {"across the wrap, within the grace", 0xFFFFFFF0, 0x2C, true},
        {"across the wrap, past the grace", 0xFFFFFFF0, 0x2D, false},
        {"stamped before the release, across the wrap", 0x10, 0xFFFFFFF0, false},
    };
    const auto key = [](QEvent::Type type, std::uint64_t timestamp) {
        auto event = std::make_unique<QKeyEvent>(type, Qt::Key_Return, Qt::NoModifier);
        event->setTimestamp(timestamp);
        return event;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live::KeyHold hold(live::KeyHold::Ending::atNextPress);
        EXPECT_FALSE(hold.press(*key(QEvent::KeyPress, 1)));
        hold.release(*key(QEvent::KeyRelease, c.release));
        const auto again = key(QEvent::KeyPress, c.press);
        EXPECT_EQ(hold.continues(*again), c.continues);
        EXPECT_EQ(hold.press(*again), c.continues);
        EXPECT_TRUE(hold.held());
    }
}

// A button whose click puts the focus in a field of its window (a rename): a held Return clicks it once, and
// the pairs that follow, on a busy machine, reach neither the field nor anything else; the field's next
// Return, a new press, is its own.
TEST(HeldKeys, AHeldReturnThatMovedTheFocusIntoAFieldLeavesThatFieldAlone) {
    KeyWindow w;
    QObject::connect(w.button, &QPushButton::clicked, w.field, [&w] { w.field->setFocus(); });
    focusOn(w.button);
    XKey key(Qt::Key_Return);
    key.hold(1000);
    EXPECT_EQ(w.clicks, 1);
    EXPECT_EQ(QApplication::focusWidget(), w.field);
    EXPECT_EQ(w.returns, 0) << "the held key pressed Return in the field its click focused";

    key.time += 1000;
    key.press();
    key.release();
    EXPECT_EQ(w.returns, 1);
    EXPECT_EQ(w.clicks, 1);
}

// A dialog of Qt's own takes Return on the press, for its default button, flagged repeats too. Held, the
// key presses that button once, whether X flags its repeats or sends them as pairs; a text of the dialog
// keeps the repeats, a new line each.
TEST(HeldKeys, AHeldReturnPressesADialogsDefaultButtonOnceAndATextKeepsItsRepeats) {
    // As the application does when it starts.
    live::HeldKeys::watch();
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* option = new QCheckBox(QStringLiteral("Option"), &dialog);
    auto* text = new QPlainTextEdit(&dialog);
    auto* apply = new QPushButton(QStringLiteral("Apply"), &dialog);
    column->addWidget(option);
    column->addWidget(text);
    column->addWidget(apply);
    apply->setDefault(true);
    int applied = 0;
    QObject::connect(apply, &QPushButton::clicked, &dialog, [&] { ++applied; });
    dialog.show();

    focusOn(option);
    {
        SCOPED_TRACE("repeats flagged");
        XKey key(Qt::Key_Return);
        key.press();
        EXPECT_EQ(applied, 1) << "the press did not reach the default button";
        for (int i = 0; i < 50; ++i) {
            key.time += XKey::repeatMs;
            key.send(QEvent::KeyPress, true);
        }
        key.release();
        EXPECT_EQ(applied, 1);
    }
    {
        SCOPED_TRACE("release and press pairs");
        XKey key(Qt::Key_Return);
        key.hold(5000);
        EXPECT_EQ(applied, 2);
    }
    EXPECT_FALSE(option->isChecked());

    focusOn(text);
    XKey key(Qt::Key_Return);
    key.press();
    for (int i = 0; i < 3; ++i) {
        key.time += XKey::repeatMs;
        key.send(QEvent::KeyPress, true);
    }
    key.release();
    EXPECT_EQ(text->toPlainText(), QStringLiteral("\n\n\n\n"));
    EXPECT_EQ(applied, 2);
}

} // namespace
} // namespace ov::test
