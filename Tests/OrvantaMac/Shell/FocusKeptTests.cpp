// The keyboard's focus stays where the operator is, in the main window the station shows, on a small screen
// (1024 x 600), left to right in the night scheme and right to left in the day scheme. A control that another
// takes the place of hands the focus to it: the timer's Start to its Cancel and back once the server's timer
// comes and goes, a column's rename field back to the column's name on Return and on Escape, and each sibling
// (the pairing code's rotation and its question, a column's "xmark" and its question, a show's rename field
// and its Rename button, the talk bar's role requests, the next-song alert and its cancel, the speech model's
// download and stop). A device row that goes leaves the focus with the devices page (never on another row's
// controls, nor on the sidebar); arming and moving the unpair question never moves it. Ctrl+1..Ctrl+5 and the
// model's requests put the focus on the chosen section's tile, which a screen reader reads as checked, as a
// tile pressed from the keyboard keeps it. Every page, also one shown later, follows the sidebar in Tab
// order, before the hand-over question.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Setlist/SetlistAlertGroup.hpp"
#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"
#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Settings/TranscriptionCard.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::test::kept {
namespace {

using live::LiveButton;

// A 1024 x 600 screen less its top bar and dock.
const QRect kLaptopScreen(QPoint(0, 32), QSize(1024, 530));

using KeptCase = LookCase;

std::string describe(const QWidget* widget) {
    if (!widget) return "nothing";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString() + " \"" +
           (accessible ? accessible->text(QAccessible::Name).toStdString() : std::string()) + "\"";
}

// Whether the keyboard's focus is on `expected`; says where it is when it is not.
::testing::AssertionResult focusIsOn(const QWidget* expected) {
    const QWidget* focus = QApplication::focusWidget();
    if (expected && focus == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the focus is on " << describe(focus) << ", not on " << describe(expected);
}

// A key pressed and let go where the keyboard's focus is, as X delivers it to the window (Return and Space
// carry X's time, so that two presses never pass for one held key).
void pressKey(Qt::Key key) {
    XKey x(key);
    x.press();
    x.release();
    settleLayouts();
}

// A shortcut key (Ctrl+digit, Escape), where the keyboard's focus is.
void pressShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
    settleLayouts();
}

bool tabStop(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled();
}

// Brings the focus to `control` with the Tab key, from the stop before it: the window then knows that the
// keyboard moves the focus, as it does for an operator who got there so (the style's controls ring then).
void tabTo(QWidget* control) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible()) << describe(control);
    QWidget* before = control->previousInFocusChain();
    while (before != control && !tabStop(before))
        before = before->previousInFocusChain();
    if (before != control) {
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
    }
    if (!control->hasFocus()) control->setFocus(Qt::TabFocusReason);
    settleLayouts();
    ASSERT_TRUE(focusIsOn(control));
}

// The first control inside `container` that Tab stops at, in its window's chain.
QWidget* firstStopIn(QWidget& container) {
    QWidget* window = container.window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (container.isAncestorOf(w) && tabStop(w)) return w;
    return nullptr;
}

// Every widget the focus was given to while it lives, in order.
class FocusPath {
public:
    FocusPath() {
        watch_ = QObject::connect(qApp, &QApplication::focusChanged,
                                  [this](QWidget*, QWidget* now) { path.push_back(now); });
    }
    ~FocusPath() { QObject::disconnect(watch_); }
    FocusPath(const FocusPath&) = delete;
    FocusPath& operator=(const FocusPath&) = delete;
    std::vector<QWidget*> path;

private:
    QMetaObject::Connection watch_;
};

class FocusKept : public JoinedStation, public ::testing::WithParamInterface<KeptCase> {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        Theme::useHouseStyle();
        standWindowsOn(kLaptopScreen);
    }
    void TearDown() override {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        JoinedStation::TearDown();
    }

    // The station joined in the case's language and scheme, with the shell around it, its main window shown
    // at the small screen's size and active.
    MainWindow& showMainWindow() {
        const KeptCase& c = GetParam();
        AppModel& model = bootJoined();
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        model.setPanelTheme(c.dark ? "dark" : "light");
        MainWindow& window = *makeShell().mainWindow();
        window.show();
        window.resize(kLaptopScreen.size());
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        settleLayouts();
        return window;
    }

    SidebarButton* tile(MainWindow& window, PanelSection section) const {
        return window.findChild<SidebarButton*>(QStringLiteral("section_") +
                                                QLatin1String(sectionInfo(section).rawValue));
    }

    // Adds a column through the page's own field and waits for its chip.
    setlist::FieldChip* addColumn(setlist::SetlistEditorPage& page, const QString& label) {
        page.newFieldEdit()->setText(label);
        page.addField();
        setlist::FieldChip* added = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (auto* chip : page.findChildren<setlist::FieldChip*>())
                    if (chip->label() == label && chip->isVisible()) added = chip;
                return added != nullptr;
            },
            kWaitMs))
            << label.toStdString();
        settleLayouts();
        return added;
    }

    QString pictures() const { return QStringLiteral(OV_PICTURE_DIR "/focus-kept"); }
    QString pictureName(const char* what) const {
        return QLatin1String(what) + QLatin1Char('-') + QLatin1String(GetParam().name);
    }
};

TEST_P(FocusKept, StartAndCancelOfTheTimerLeaveTheFocusOnTheButtonThatTakesTheirPlace) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    auto* timer = window.findChild<live::TimerCard*>();
    ASSERT_NE(timer, nullptr);
    LiveButton* start = timer->startButton();
    LiveButton* cancel = timer->cancelButton();
    tabTo(start);
    {
        // Return on Start: once the server's timer is back, Cancel stands there with the focus, which went
        // to it straight, through no other control (a screen reader would read that one out).
        FocusPath focus;
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isVisible(); }, kWaitMs));
        settleLayouts();
        EXPECT_FALSE(start->isVisible());
        EXPECT_TRUE(focusIsOn(cancel));
        EXPECT_EQ(focus.path, std::vector<QWidget*>{cancel});
    }
    EXPECT_FALSE(picture(window, pictures(), pictureName("timer-cancel")).isEmpty());
    // The timer cancelled (a press on Cancel right now would be the rest of the press on Start: the cards'
    // own tests press it with a clock of theirs): Start stands there again with the focus.
    {
        FocusPath focus;
        model.cancelTimer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.timerEndsAt() && start->isVisible(); }, kWaitMs));
        settleLayouts();
        EXPECT_TRUE(focusIsOn(start));
        EXPECT_EQ(focus.path, std::vector<QWidget*>{start});
    }
    // A timer that another device starts while Start has the focus swaps the faces alike.
    model.startTimer(600, "Doors");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->isVisible(); }, kWaitMs));
    settleLayouts();
    EXPECT_TRUE(focusIsOn(cancel));
    // A face that changes while the focus is elsewhere takes nothing.
    QWidget* label = timer->labelField();
    tabTo(label);
    model.cancelTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->isVisible(); }, kWaitMs));
    settleLayouts();
    EXPECT_TRUE(focusIsOn(label));
}

TEST_P(FocusKept, ADeviceRowThatGoesLeavesTheFocusWithTheDevicesPageNeverOnAnotherRow) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    auto foh = device("foh");
    auto monitors = device("monitors");
    auto stage = device("stage");
    tabTo(tile(window, PanelSection::live));
    pressShortcut(Qt::Key_4, Qt::ControlModifier);
    auto* page = qobject_cast<devices::DevicesView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    // The crew's rows, top to bottom (the station's own has no controls).
    std::vector<devices::DeviceRowView*> crew;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            crew.clear();
            for (const std::string& id : page->rowOrder())
                if (page->row(id)->unpairButton()) crew.push_back(page->row(id));
            return crew.size() == 3;
        },
        kWaitMs));
    settleLayouts();
    const auto unpair = [&](devices::DeviceRowView* row) {
        const std::string id = row->deviceId();
        bool done = false;
        model.unpairDevice(id, [&](std::optional<std::string>) { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done && !page->row(id); }, kWaitMs));
        settleLayouts();
    };

    // Arming the question, and the question moving to another row, leave the focus on the button.
    editor::TwoStepButton* second = crew[1]->unpairButton();
    tabTo(second);
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(second->isArmed());
    EXPECT_TRUE(focusIsOn(second));
    click(crew[2]->unpairButton());
    settleLayouts();
    EXPECT_FALSE(second->isArmed());
    EXPECT_TRUE(crew[2]->unpairButton()->isArmed());
    EXPECT_TRUE(focusIsOn(second));

    // A row goes with the keyboard in it: the page keeps the focus, never a row that stays (an arrow key on
    // its role picker would give that device another role, a Return on its armed Unpair would unpair it), nor
    // the sidebar.
    struct Gone {
        const char* name;
        devices::DeviceRowView* row;
        QWidget* focused;
    };
    const Gone gone[] = {{"the first row, from its role picker", crew[0], crew[0]->rolePicker()},
                         {"the middle row, from its Unpair", crew[1], second},
                         {"the last row left", crew[2], crew[2]->unpairButton()}};
    for (const Gone& g : gone) {
        SCOPED_TRACE(g.name);
        tabTo(g.focused);
        unpair(g.row);
        EXPECT_TRUE(focusIsOn(page));
        EXPECT_EQ(qobject_cast<SidebarTile*>(QApplication::focusWidget()), nullptr);
        if (g.row == crew[1]) {
            EXPECT_TRUE(crew[2]->unpairButton()->isArmed());
            EXPECT_FALSE(picture(window, pictures(), pictureName("devices-after-unpair")).isEmpty());
        }
    }
}

TEST_P(FocusKept, CtrlDigitsAndTheModelsRequestsPutTheFocusOnTheChosenSectionsTile) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    tabTo(tile(window, PanelSection::live));
    // From the Live tile, forwards and back: the chosen tile has the focus and reads as checked.
    for (const int digit : {2, 3, 4, 5, 1, 4}) {
        const PanelSection section = panelSections[std::size_t(digit - 1)].section;
        SCOPED_TRACE("Ctrl+" + std::to_string(digit));
        pressShortcut(Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        ASSERT_EQ(window.view()->section(), section);
        SidebarButton* chosen = tile(window, section);
        EXPECT_TRUE(focusIsOn(chosen));
        EXPECT_EQ(readsCheckState(QAccessible::queryAccessibleInterface(QApplication::focusWidget())),
                  "checked");
    }
    EXPECT_FALSE(picture(window, pictures(), pictureName("devices-tile")).isEmpty());

    // From inside the page, which goes with its controls: by a shortcut, and by the model's request (a role
    // tile of the live page asks for the show editor).
    struct FromPage {
        const char* name;
        PanelSection shown;
        std::function<void()> choose;
        PanelSection chosen;
    };
    const FromPage cases[] = {
        {"Ctrl+3 from the history page", PanelSection::history,
         [] { pressShortcut(Qt::Key_3, Qt::ControlModifier); }, PanelSection::showEditor},
        {"the model asks for the show editor from the live page", PanelSection::live,
         [&] { model.setPanelSectionRequest(PanelSection::showEditor); }, PanelSection::showEditor},
        {"the model asks for the setlist from the show editor", PanelSection::showEditor,
         [&] { model.setPanelSectionRequest(PanelSection::setlist); }, PanelSection::setlist},
    };
    for (const FromPage& c : cases) {
        SCOPED_TRACE(c.name);
        window.view()->choose(c.shown);
        settleLayouts();
        tabTo(firstStopIn(*window.view()->page()));
        c.choose();
        settleLayouts();
        ASSERT_EQ(window.view()->section(), c.chosen);
        EXPECT_TRUE(focusIsOn(tile(window, c.chosen)));
        EXPECT_TRUE(readsChecked(QApplication::focusWidget()));
    }
}

// Each page, the first and those shown later, stands between the sidebar and the hand-over question in the
// window's Tab order: the question's controls never come between the sidebar and the page, nor the page's
// controls after them.
TEST_P(FocusKept, EveryPageFollowsTheSidebarInTabOrderAndTheHandOverQuestionComesAfterIt) {
    MainWindow& window = showMainWindow();
    MainView& view = *window.view();
    auto* question = view.findChild<HandoverDialog*>();
    ASSERT_NE(question, nullptr);
    for (const PanelSection section : {PanelSection::live, PanelSection::setlist, PanelSection::showEditor,
                                       PanelSection::devices, PanelSection::history, PanelSection::live}) {
        SCOPED_TRACE(sectionInfo(section).rawValue);
        view.choose(section);
        settleLayouts();
        QWidget* page = view.page();
        // 0: the sidebar, 1: the page, 2: the question; each stop of them in the window's chain.
        std::vector<int> parts;
        std::string walked;
        for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            const int part = view.findChild<QWidget*>(QStringLiteral("sidebar"))->isAncestorOf(w) ? 0
                             : page->isAncestorOf(w)                                              ? 1
                             : question == w || question->isAncestorOf(w)                         ? 2
                                                                                                  : -1;
            if (part < 0) continue;
            parts.push_back(part);
            walked += std::to_string(part) + " " + describe(w) + "\n";
        }
        EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end())) << walked;
        // The devices page has no stops before the station's devices are listed.
        if (section != PanelSection::devices) {
            EXPECT_NE(std::find(parts.begin(), parts.end(), 1), parts.end()) << walked;
        }
    }
}

TEST_P(FocusKept, ReturnAndEscapeInAColumnsRenameGiveTheFocusBackToTheColumnsName) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    tabTo(tile(window, PanelSection::live));
    pressShortcut(Qt::Key_2, Qt::ControlModifier);
    auto* page = qobject_cast<setlist::SetlistEditorPage*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    setlist::FieldChip* chip = addColumn(*page, QStringLiteral("Artist"));
    ASSERT_NE(chip, nullptr);
    const std::string fieldId = chip->fieldId();
    // The column's label as the running show stores it.
    const auto stored = [&] {
        if (model.show() && model.show()->setlistFields)
            for (const SetlistField& field : *model.show()->setlistFields)
                if (field.id == fieldId) return QString::fromStdString(field.label);
        return QString();
    };

    // Return on the name opens the field with the focus in it; Return there renames and gives the focus
    // straight back to the name, not to the column's delete button beside it.
    tabTo(chip->nameButton());
    {
        FocusPath focus;
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(chip->isRenaming());
        ASSERT_TRUE(focusIsOn(chip->renameEdit()));
        EXPECT_EQ(focus.path, std::vector<QWidget*>{chip->renameEdit()});
    }
    chip->renameEdit()->selectAll();
    QTest::keyClicks(chip->renameEdit(), QStringLiteral("Singer"));
    {
        FocusPath focus;
        pressKey(Qt::Key_Return);
        EXPECT_FALSE(chip->isRenaming());
        EXPECT_TRUE(focusIsOn(chip->nameButton()));
        EXPECT_EQ(focus.path, std::vector<QWidget*>{chip->nameButton()});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() == QStringLiteral("Singer"); }, kWaitMs));
    settleLayouts();
    EXPECT_EQ(chip->label(), QStringLiteral("Singer"));
    EXPECT_TRUE(focusIsOn(chip->nameButton())) << "the renamed column came back from the engine";
    EXPECT_FALSE(picture(window, pictures(), pictureName("column-renamed")).isEmpty());

    // Escape leaves the rename: the focus is back on the name, which keeps its label, and nothing is saved.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(chip->isRenaming());
    ASSERT_TRUE(focusIsOn(chip->renameEdit()));
    QTest::keyClicks(chip->renameEdit(), QStringLiteral("Drummer"));
    {
        FocusPath focus;
        pressShortcut(Qt::Key_Escape);
        EXPECT_FALSE(chip->isRenaming());
        EXPECT_TRUE(focusIsOn(chip->nameButton()));
        EXPECT_EQ(focus.path, std::vector<QWidget*>{chip->nameButton()});
    }
    bool pulled = false;
    model.refreshShow([&] { pulled = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pulled; }, kWaitMs));
    settleLayouts();
    EXPECT_EQ(stored(), QStringLiteral("Singer"));
    EXPECT_EQ(chip->label(), QStringLiteral("Singer"));
    // The next rename starts from the label again.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(chip->isRenaming());
    EXPECT_EQ(chip->renameEdit()->text(), QStringLiteral("Singer"));
}

// A control that another takes the place of, its first control given the focus as Tab does, then each step
// and the control that must have the focus after it.
struct Step {
    const char* what;
    std::function<void()> act;
    std::function<QWidget*()> focused;
};

struct SiblingCase {
    const char* name;
    std::function<QWidget*()> open;
    std::vector<Step> steps;
    std::function<void()> close;
};

TEST_P(FocusKept, EveryControlThatTakesAnothersPlaceTakesItsFocus) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    MainView& view = *window.view();
    const auto shown = [&](PanelSection section) {
        view.choose(section);
        settleLayouts();
        return view.page();
    };
    const auto card = [&]() { return window.findChild<live::ServerCard*>(QStringLiteral("serverCard")); };
    const auto bar = [&]() { return window.findChild<TalkBar*>(QStringLiteral("talkBar")); };
    const auto setlistPage = [&]() { return qobject_cast<setlist::SetlistEditorPage*>(view.page()); };
    setlist::FieldChip* first = nullptr;
    setlist::FieldChip* second = nullptr;
    QWidget* showRow = nullptr;
    const auto inShowRow = [&](const char* name) {
        return showRow->findChild<QWidget*>(QLatin1String(name));
    };
    const auto storedShowName = [&] {
        for (const ShowEngine::ShowSummary& summary : model.showSummaries())
            if (model.show() && summary.id == model.show()->id) return QString::fromStdString(summary.name);
        return QString();
    };
    SettingsWindow& settings = *shell_->settingsWindow();
    const auto inSettings = [&](const char* name) {
        auto* transcription = settings.findChild<settings::TranscriptionCard*>();
        return transcription ? transcription->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    };
    using Install = ModelInstallState;

    const SiblingCase cases[] = {
        {"the pairing code's rotation and its question",
         [&]() -> QWidget* {
             shown(PanelSection::live);
             return card()->rotateButton();
         },
         {{"Return arms", [] { pressKey(Qt::Key_Return); }, [&] { return card()->confirmButton(); }},
          {"the question is dropped", [&] { card()->disarmRotation(); },
           [&] { return card()->rotateButton(); }}},
         {}},
        {"the talk bar's role request and take-over",
         [&]() -> QWidget* {
             shown(PanelSection::live);
             model.setStationSeat(AppModel::StationSeat::waiting);
             model.setStationAsk(AppModel::StationAsk::none);
             settleLayouts();
             return bar()->requestRoleButton();
         },
         {{"the holder let the question run out",
           [&] { model.setStationAsk(AppModel::StationAsk::unanswered); },
           [&] { return bar()->takeOverButton(); }},
          {"the holder said no", [&] { model.setStationAsk(AppModel::StationAsk::declined); },
           [&] { return bar()->requestRoleButton(); }},
          {"asked, no answer yet: none shows", [&] { model.setStationAsk(AppModel::StationAsk::asked); },
           [&]() -> QWidget* { return bar(); }}},
         [&] {
             model.setStationAsk(AppModel::StationAsk::none);
             model.setStationSeat(AppModel::StationSeat::joined);
         }},
        {"a column's \"xmark\" and its question",
         [&]() -> QWidget* {
             shown(PanelSection::setlist);
             first = addColumn(*setlistPage(), QStringLiteral("Key"));
             second = addColumn(*setlistPage(), QStringLiteral("Who opens"));
             return first && second ? first->removeButton() : nullptr;
         },
         {{"Return asks", [] { pressKey(Qt::Key_Return); }, [&] { return first->confirmButton(); }},
          {"the question moves to the other column",
           [&] { setlistPage()->askRemoveField(second->fieldId()); }, [&] { return first->removeButton(); }}},
         {}},
        {"the next-song alert and its cancel",
         [&]() -> QWidget* {
             shown(PanelSection::setlist);
             model.setSetlistAlertRemaining(0);
             settleLayouts();
             return setlistPage()->alertGroup()->sendButton();
         },
         {{"the alert counts down", [&] { model.setSetlistAlertRemaining(30); },
           [&] { return setlistPage()->alertGroup()->cancelButton(); }},
          {"the alert is over", [&] { model.setSetlistAlertRemaining(0); },
           [&] { return setlistPage()->alertGroup()->sendButton(); }}},
         [&] { model.setSetlistAlertRemaining(0); }},
        {"a show's Rename, its rename field and Save",
         [&]() -> QWidget* {
             QWidget* page = shown(PanelSection::showEditor);
             auto* shows = page->findChild<editor::ShowsManagerCard*>();
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return shows->showRow(model.show()->id) != nullptr; }, kWaitMs));
             settleLayouts();
             showRow = shows->showRow(model.show()->id);
             return showRow ? inShowRow("rename") : nullptr;
         },
         {{"Return opens the field", [] { pressKey(Qt::Key_Return); },
           [&] { return inShowRow("renameField"); }},
          {"Escape leaves it", [] { pressShortcut(Qt::Key_Escape); }, [&] { return inShowRow("rename"); }},
          {"Return opens it again", [] { pressKey(Qt::Key_Return); },
           [&] { return inShowRow("renameField"); }},
          {"Return in it renames",
           [&] {
               auto* field = static_cast<QLineEdit*>(inShowRow("renameField"));
               field->selectAll();
               QTest::keyClicks(field, QStringLiteral("Evening show"));
               pressKey(Qt::Key_Return);
           },
           [&] { return inShowRow("rename"); }},
          {"the rename lands",
           [&] {
               ASSERT_TRUE(QTest::qWaitFor([&] { return storedShowName() == QStringLiteral("Evening show"); },
                                           kWaitMs));
               settleLayouts();
           },
           [&] { return inShowRow("rename"); }},
          {"Return opens it, Save renames",
           [&] {
               pressKey(Qt::Key_Return);
               inShowRow("save")->setFocus(Qt::TabFocusReason);
               pressKey(Qt::Key_Return);
           },
           [&] { return inShowRow("rename"); }}},
         {}},
        {"the speech model's download, its stop and retry",
         [&]() -> QWidget* {
             settings.show();
             settings.fitScreen(kLaptopScreen);
             settings.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&settings));
             settings.choosePane(settings::SettingsPane::transcription);
             model.setTranscriptionInstallState(Install::notInstalled());
             settleLayouts();
             return inSettings("download");
         },
         {{"the download runs", [&] { model.setTranscriptionInstallState(Install::downloading(0.2)); },
           [&] { return inSettings("stop"); }},
          {"it was stopped", [&] { model.setTranscriptionInstallState(Install::notInstalled()); },
           [&] { return inSettings("download"); }},
          {"it runs again", [&] { model.setTranscriptionInstallState(Install::downloading(0.4)); },
           [&] { return inSettings("stop"); }},
          {"it failed", [&] { model.setTranscriptionInstallState(Install::failed("no room")); },
           [&] { return inSettings("retry"); }},
          {"it was retried", [&] { model.setTranscriptionInstallState(Install::downloading(0.1)); },
           [&] { return inSettings("stop"); }}},
         [&] {
             model.setTranscriptionInstallState(Install::notInstalled());
             settings.hide();
             window.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
         }},
    };
    for (const SiblingCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.open();
        if (HasFatalFailure()) return;
        tabTo(control);
        if (HasFatalFailure()) return;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.what);
            step.act();
            if (HasFatalFailure()) return;
            settleLayouts();
            EXPECT_TRUE(focusIsOn(step.focused()));
        }
        if (c.close) c.close();
        settleLayouts();
    }
}

// The shared piece on its own, in a window of the test's: a card holding a field, two faces of one place and
// a button after them (the next stop of the chain, where Qt would pass the focus).
TEST(FocusHandOver, TheFocusGoesToTheFaceThatShowsOrStaysInTheCardUntilOneDoes) {
    struct Place {
        QWidget window;
        QWidget* card;
        QLineEdit* field;
        QPushButton* start;
        QPushButton* cancel;
        QPushButton* after;
        Place() {
            auto* outer = new QVBoxLayout(&window);
            card = new QWidget(&window);
            auto* row = new QHBoxLayout(card);
            field = new QLineEdit(card);
            start = new QPushButton(QStringLiteral("Start"), card);
            cancel = new QPushButton(QStringLiteral("Cancel"), card);
            for (QWidget* w :
                 {static_cast<QWidget*>(field), static_cast<QWidget*>(start), static_cast<QWidget*>(cancel)})
                row->addWidget(w);
            cancel->hide();
            outer->addWidget(card);
            after = new QPushButton(QStringLiteral("After"), &window);
            outer->addWidget(after);
            FocusHandOver::link(*start, *cancel);
            FocusHandOver::link(*cancel, *start);
            window.show();
            window.activateWindow();
        }
    };
    enum class Swap { showFirst, hideFirst, hideOnly, inAnotherTurn };
    struct Case {
        const char* name;
        Swap swap;
        // Where the focus is when the faces change: on Start, else in the field.
        bool onStart;
        // Whom the focus ends on: 0 the field, 1 Cancel, 2 the card.
        int endsOn;
    };
    const Case cases[] = {
        {"Cancel shows, then Start hides", Swap::showFirst, true, 1},
        {"Start hides, then Cancel shows in the same turn", Swap::hideFirst, true, 1},
        {"Start hides and nothing takes its place", Swap::hideOnly, true, 2},
        {"Cancel shows only in a later turn", Swap::inAnotherTurn, true, 2},
        {"the focus is in the field meanwhile", Swap::hideFirst, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place place;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&place.window));
        (c.onStart ? static_cast<QWidget*>(place.start) : place.field)->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }, kWaitMs));
        switch (c.swap) {
        case Swap::showFirst:
            place.cancel->show();
            place.start->hide();
            break;
        case Swap::hideFirst:
            place.start->hide();
            place.cancel->show();
            break;
        case Swap::hideOnly:
            place.start->hide();
            break;
        case Swap::inAnotherTurn:
            place.start->hide();
            settleLayouts();
            place.cancel->show();
            break;
        }
        settleLayouts();
        QWidget* const ends[] = {place.field, place.cancel, place.card};
        EXPECT_TRUE(focusIsOn(ends[c.endsOn]));
        EXPECT_FALSE(place.after->hasFocus());
    }
    // A card that hides as a whole hands nothing over: the control inside keeps Qt's way, and Cancel, hidden
    // with it, gets nothing.
    Place place;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&place.window));
    place.start->setFocus(Qt::TabFocusReason);
    place.cancel->show();
    place.card->hide();
    settleLayouts();
    EXPECT_FALSE(place.cancel->hasFocus());
    EXPECT_FALSE(place.card->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(SmallScreen, FocusKept,
                         ::testing::Values(KeptCase{"en_night", AppLocale::Case::en, true},
                                           KeptCase{"he_day", AppLocale::Case::he, false}),
                         lookCaseName);

} // namespace
} // namespace ov::test::kept
