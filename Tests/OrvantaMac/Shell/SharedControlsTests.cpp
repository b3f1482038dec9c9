// Controls the settings panes share: a picker whose list stays still while the operator has it open,
// wrapped labels whose lines reach the edge they are aligned to, in either direction, and a button that
// waits with a turning spinner. And what every control with a tool tip tells a screen reader, and what a
// screen reader reads and sets of every stepper.

#include "OrvantaMac/Editor/QuickStartWidgets.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/DevicesCard.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Setlist/SetlistItemRow.hpp"
#include "OrvantaMac/Setlist/SetlistRows.hpp"
#include "OrvantaMac/Settings/ConsoleBusCard.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/LiveStepper.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "OrvantaMac/Widgets/Spinner.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVButton.hpp"
#include "OVDesign/OVIconButton.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "ShellTestSupport.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {
namespace {

using editor::IdPicker;

std::vector<IdPicker::Option> options(std::initializer_list<const char*> ids) {
    std::vector<IdPicker::Option> out;
    for (const char* id : ids)
        out.push_back({id, QString::fromLatin1(id).toUpper()});
    return out;
}

class PickerWhileOpen : public ::testing::Test {
protected:
    void SetUp() override {
        window_.setLayout(new QVBoxLayout);
        picker_ = new IdPicker(200, QStringLiteral("Device"), &window_);
        window_.layout()->addWidget(picker_);
        picker_->setOptions(options({"a", "b"}));
        picker_->setCurrentId("a");
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        picker_->setFocus(Qt::TabFocusReason);
    }

    void open() {
        picker_->showPopup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker_->popupOpen(); }, kWaitMs));
    }

    QWidget window_;
    IdPicker* picker_ = nullptr;
};

TEST_F(PickerWhileOpen, ChoicesGivenWhileTheListIsOpenWaitAndThePickIsFromTheListShown) {
    QSignalSpy picks(picker_, &IdPicker::picked);
    const int refills = picker_->refills();
    open();
    // A device plugged in meanwhile would put a new first row under the operator's pointer.
    picker_->setOptions(options({"x", "a", "b"}));
    picker_->setOptions(options({"new", "a", "b"}));
    EXPECT_EQ(picker_->count(), 2);
    EXPECT_EQ(picker_->refills(), refills);
    EXPECT_TRUE(picker_->refillPending());

    // The operator takes the second row of what they see: "b".
    QAbstractItemView* list = picker_->view();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(picks.count(), 1);
    EXPECT_EQ(picks.at(0).at(0).value<std::string>(), "b");

    // Then the last choices given, with the pick still shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_->count() == 3; }, kWaitMs));
    EXPECT_FALSE(picker_->refillPending());
    EXPECT_EQ(picker_->itemText(0), QStringLiteral("NEW"));
    EXPECT_EQ(picker_->currentId(), std::optional<std::string>("b"));
    EXPECT_EQ(picks.count(), 1);
}

TEST_F(PickerWhileOpen, ChoicesWaitingAreShownWhenTheListClosesWithoutAPick) {
    QSignalSpy picks(picker_, &IdPicker::picked);
    open();
    picker_->setOptions(options({"b"}));
    EXPECT_EQ(picker_->count(), 2);
    QTest::keyClick(picker_->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_->count() == 1; }, kWaitMs));
    // "a" is gone: nothing shown, nothing picked.
    EXPECT_EQ(picker_->currentIndex(), -1);
    EXPECT_EQ(picks.count(), 0);

    // Closed, the picker fills at once, and a shared list given meanwhile wins over choices waiting.
    picker_->setOptions(options({"a", "b"}));
    EXPECT_EQ(picker_->count(), 2);
    EXPECT_EQ(picker_->currentId(), std::optional<std::string>("a"));
    editor::ChoiceList shared;
    shared.setChoices({{"s", QStringLiteral("S")}});
    open();
    picker_->setOptions(options({"c"}));
    picker_->setChoiceList(&shared);
    picker_->hidePopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_->popupOpen(); }, kWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(picker_->choiceList(), &shared);
    EXPECT_EQ(picker_->count(), 1);
    EXPECT_EQ(picker_->itemText(0), QStringLiteral("S"));
    picker_->setChoiceList(nullptr);
}

// ---- Wrapped labels --------------------------------------------------------------------------------------

// The leftmost and rightmost columns of the first text line that differ from the background.
std::pair<int, int> firstLineInk(const QImage& image, const QColor& background, int lineHeight) {
    int left = image.width();
    int right = -1;
    for (int y = 0; y < lineHeight && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST(WrappedLabel, EveryLineReachesTheLeadingEdgeInEitherDirection) {
    struct Case {
        const char* name;
        Qt::LayoutDirection direction;
        QString text;
    };
    const Case cases[] = {
        {"hebrew", Qt::RightToLeft,
         QStringLiteral("השפה וכיוון הממשק מתחלפים מיד בכל המסכים. חלונות המערכת מתיישרים בהפעלה הבאה.")},
        {"english", Qt::LeftToRight,
         QStringLiteral("The language and interface direction switch immediately across all screens.")},
        // Latin text in a right-to-left window is aligned like the Hebrew around it.
        {"latin in hebrew", Qt::RightToLeft,
         QStringLiteral("The language and interface direction switch immediately across all screens.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setLayoutDirection(c.direction);
        Theme theme(&window, true);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        OVLabel* label = hintLabel(c.text, &window);
        layout->addWidget(label, 0, Qt::AlignTop);
        window.setFixedWidth(220);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_GE(label->heightForWidth(label->width()), 2 * QFontMetrics(label->font()).lineSpacing())
            << "the text must wrap";
        const QImage image = label->grab().toImage();
        const auto [left, right] =
            firstLineInk(image, OV::bg(true), QFontMetrics(label->font()).lineSpacing());
        ASSERT_LE(left, right);
        // Within a pixel or two of the edge (a glyph's own side bearing), never a blank short of it.
        const int slack = QFontMetrics(label->font()).horizontalAdvance(QLatin1Char(' ')) / 2;
        if (c.direction == Qt::RightToLeft)
            EXPECT_GE(right, label->width() - 1 - slack);
        else
            EXPECT_LE(left, slack);
    }
}

// ---- Waiting buttons -------------------------------------------------------------------------------------

TEST(WaitingButton, KeepsItsPlaceAndTurnsItsSpinnerOnlyWhileShown) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QWidget window;
        window.setLayoutDirection(direction);
        Theme theme(&window, direction == Qt::LeftToRight);
        auto* row = new QHBoxLayout(&window);
        auto* button = new live::LiveButton(QStringLiteral("Calibrate speakers"),
                                            live::LiveButton::Look::prominent, std::nullopt, &window);
        button->setSymbol(QStringLiteral("waveform.and.mic"));
        auto* after = new QLabel(QStringLiteral("next"), &window);
        row->addWidget(button);
        row->addWidget(after);
        row->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QRect place = button->geometry();
        const QRect next = after->geometry();
        const QImage idle = button->grab().toImage();

        // Waiting, and taking no click meanwhile: the same place, the spinner in the middle, turning.
        button->setEnabled(false);
        button->setWaiting(true);
        QApplication::processEvents();
        EXPECT_EQ(button->geometry(), place);
        EXPECT_EQ(after->geometry(), next);
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Calibrate speakers"));
        live::Spinner* spinner = button->spinner();
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_LE((spinner->geometry().center() - button->rect().center()).manhattanLength(), 2);
        EXPECT_TRUE(spinner->isTurning());
        const int step = spinner->step();
        EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->step() != step; }, kWaitMs));
        // Busy, not unavailable: the fill keeps its strength; the label is gone from it.
        const QImage busy = button->grab().toImage();
        const QPoint fill(4, busy.height() / 2);
        EXPECT_EQ(busy.pixelColor(fill), idle.pixelColor(fill));
        EXPECT_NE(busy, idle);

        // Hidden with its window, it stops; shown again, it turns again.
        window.hide();
        EXPECT_FALSE(spinner->isTurning());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(spinner->isTurning());

        // Done: the face it had before, and no timer left running.
        button->setWaiting(false);
        button->setEnabled(true);
        QApplication::processEvents();
        EXPECT_FALSE(spinner->isVisible());
        EXPECT_FALSE(spinner->isTurning());
        EXPECT_EQ(button->geometry(), place);
        EXPECT_EQ(button->grab().toImage(), idle);
    }
}

// A tool tip is rich text, so that it shows its words literally; a screen reader, which Qt would hand the
// tool tip's markup, reads the same words without it as the control's description. A description the
// control was given by other means stays; one that came with a tool tip follows the next. The setlist's rows
// show an item named and noted in markup, as a file can bring it, as those characters.
TEST(PlainDescriptions, EveryControlWithAToolTipDescribesItselfInPlainText) {
    const QString words = QStringLiteral("<b>Stage</b> & \"crew\"\nsecond line");
    const QString name = QStringLiteral("<b>Intro</b> & <i>walk-in</i>");
    const QString note = QStringLiteral("<u>Click</u> &amp; count in");
    QWidget window;
    window.resize(400, 200);
    SetlistItem intro;
    intro.id = "song-1";
    intro.title = name.toStdString();
    intro.values = std::map<std::string, std::string>{{"note", note.toStdString()}};
    const std::vector<SetlistField> columns = {{"note", "<b>Note</b>"}};
    // Rows the table reaches again after they are made.
    setlist::SetlistItemRow* editedRow = nullptr;
    SidebarButton* tile = nullptr;
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        QString tip = {};       // the words the tool tip shows; `words` when empty
        QString described = {}; // what a screen reader reads as the description; the tip's words when empty
    } cases[] = {
        {"a talk chip", [&] { return new TalkChip(TalkChip::Kind::role, words, &window); }},
        {"a pill button",
         [&] {
             auto* pill = new live::PillButton(&window);
             live::PillFace face;
             face.parts = {live::PillPart::text(words, OV::caption(), Token::text)};
             pill->setFace(face);
             return pill;
         }},
        {"an icon button", [&] { return new OVIconButton(QStringLiteral("xmark"), words, &window); }},
        {"a button",
         [&] {
             auto* button = new OVButton(QStringLiteral("Go"), {}, &window);
             button->setToolTipText(words);
             return button;
         }},
        {"a label's own tool tip",
         [&] {
             auto* label = new OVLabel(QStringLiteral("Short"), &window);
             label->setToolTipText(words);
             return label;
         }},
        {"a shortened label",
         [&] {
             auto* label = new OVLabel(words, &window);
             label->setElideMode(Qt::ElideRight);
             label->setFixedWidth(30);
             return label;
         }},
        {"a live button",
         [&] {
             auto* button =
                 new live::LiveButton(QStringLiteral("Go"), live::LiveButton::Look::bordered, {}, &window);
             setPlainToolTip(button, words);
             return button;
         }},
        {"a live setlist row",
         [&] {
             auto* row = new SetlistLiveRow(&window);
             row->setLook({name, note, 1, SetlistItemStatus::pending, false});
             return row;
         },
         name + QStringLiteral(" · ") + note},
        {"a divider's row",
         [&] {
             auto* row = new SetlistDividerRow(&window);
             row->setTitle(name);
             return row;
         },
         name},
        // The move buttons say what they do; their description names the item they move.
        {"a setlist editor row's move",
         [&] {
             auto* row = new setlist::SetlistItemRow(intro, columns, {1}, {}, &window);
             return row->upButton();
         },
         catalog("p.setlist.moveUp"), QStringLiteral("1. ") + name},
        {"a setlist editor row whose item changed under its edits",
         [&] {
             editedRow = new setlist::SetlistItemRow(intro, columns, {1}, {}, &window);
             QTest::keyClicks(editedRow->titleEdit(), QStringLiteral(" typed"));
             SetlistItem changed = intro;
             changed.durationSec = 200.0;
             editedRow->update(changed, columns, {1});
             return editedRow;
         },
         catalog("p.setlist.changedUnderEdits")},
        {"a divider's switch",
         [&] {
             SetlistItem divider = intro;
             divider.divider = true;
             return (new setlist::SetlistItemRow(divider, columns, {}, {}, &window))->playableSwitch();
         },
         catalog("p.setlist.behavesLikeSongHelp")},
        {"a setlist column's name",
         [&] {
             auto* chip = new setlist::FieldChip("note", QStringLiteral("<b>Note</b>"), &window);
             return chip->findChild<QWidget*>(QStringLiteral("chipName"));
         },
         catalog("p.setlist.renameColumnHelp")},
        {"a sidebar tile", [&] { return tile = new SidebarButton(PanelSection::setlist, &window); },
         catalog("p.nav.setlist")},
        {"a role's setlist permission",
         [&] { return (new editor::RoleRow("crew", &window))->setlistToggle(); },
         catalog("p.editor.setlistHelp")},
        {"a role's jump permission", [&] { return (new editor::RoleRow("crew", &window))->jumpToggle(); },
         catalog("p.editor.jumpHelp")},
        // A role without a name leaves its controls their own words, not an empty description.
        {"a nameless role's jump permission",
         [&] {
             auto* row = new editor::RoleRow("crew", &window);
             row->showRole(Role{"crew", "", "blue", {}, {}});
             return row->jumpToggle();
         },
         catalog("p.editor.jumpHelp")},
        {"a device's mute", [&] { return (new live::DeviceRowView("ipad-1", &window))->muteButton(); },
         catalog("p.cards.muteDeviceHelp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.make();
        control->show();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        const QString tip = c.tip.isEmpty() ? words : c.tip;
        ASSERT_FALSE(tip.isEmpty());
        EXPECT_EQ(control->toolTip().toStdString(), plainToolTip(tip).toStdString())
            << "the tool tip shows the words literally";
        QTextDocument shown;
        shown.setHtml(control->toolTip());
        EXPECT_EQ(shown.toPlainText().toStdString(), tip.toStdString());
        const QString described = c.described.isEmpty() ? tip : c.described;
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), described.toStdString());
    }
    // A tile that was chosen and is no longer says its title again, without the tool tip's markup.
    ASSERT_NE(tile, nullptr);
    tile->setSelected(true);
    tile->setSelected(false);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tile)->text(QAccessible::Description).toStdString(),
              catalog("p.nav.setlist").toStdString());
    ASSERT_NE(editedRow, nullptr);
    EXPECT_TRUE(editedRow->showsChangedUnderEdits());

    // A description set elsewhere stays; the one a tool tip gave follows the next, and goes with it.
    auto* own = new QCheckBox(QStringLiteral("Override"), &window);
    own->setAccessibleDescription(QStringLiteral("Own words"));
    setPlainToolTip(own, words);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(own)->text(QAccessible::Description).toStdString(),
              "Own words");
    auto* given = new QCheckBox(QStringLiteral("Mute"), &window);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(given);
    setPlainToolTip(given, words);
    setPlainToolTip(given, QStringLiteral("<i>Unmute</i>"));
    EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), "<i>Unmute</i>");
    setPlainToolTip(given, QString());
    EXPECT_TRUE(given->toolTip().isEmpty());
    EXPECT_TRUE(accessible->text(QAccessible::Description).isEmpty());
}

// ---- Steppers ----------------------------------------------------------------------------------------

// Every stepper of the application, as a screen reader reads it: a spin button named by what it sets, whose
// value is the number (its text what the stepper shows), with the stepper's range and step. A value the
// screen reader sets is the operator's step: whole steps from the present value, within the range, reported
// as the buttons' steps are (the cue card's countdown and the console card's bus take it); a disabled
// stepper takes none, nor a value that is no number.
TEST(Steppers, EachReadsAsANamedSpinButtonAndTakesAScreenReadersValueAsAStep) {
    LanguageScope english(AppLocale::en);
    AppModel model(BootOptions{});
    QWidget window;
    auto* timer = new live::TimerCard(model, &window);
    auto* cue = new live::CueCard(model, &window);
    ConsoleBus bus;
    bus.id = "bus-1";
    bus.name = "FOH";
    bus.channel = 3;
    auto* console = new settings::ConsoleBusCard(model, bus, &window);
    auto* locked = new settings::ConsoleBusCard(model, bus, &window);
    locked->setEditable(false, QStringLiteral("No outputs"));
    auto* count = new editor::CountStepper(0, 12, QStringLiteral("Guitar"), &window);
    const auto cueStepper = [&](const char* name) {
        return cue->findChild<live::Stepper*>(QLatin1String(name));
    };
    const QString minutes = catalog("p.cards.minutes");
    const QString seconds = catalog("p.devices.labelSeconds");
    const QString channel = catalog("p.console.physicalChannel");
    const struct {
        const char* name;
        live::Stepper* stepper;
        QString spoken;
        int value, minimum, maximum, step;
        QString shown;
        int set;
        int reached;                    // the value before the set when the stepper takes none
        std::function<int()> kept = {}; // what the stepper's owner keeps of the value
    } cases[] = {
        {"the timer's minutes, within the range", timer->minutesStepper(), minutes, 15, 0, 180, 1,
         QStringLiteral("15 min"), 42, 42},
        {"the timer's seconds, between two steps", timer->secondsStepper(), seconds, 0, 0, 55, 5,
         QStringLiteral("00 sec"), 33, 35},
        {"the cue's minutes, past the range", cueStepper("minutesStepper"), minutes, 0, 0, 30, 1,
         QStringLiteral("0 min"), 99, 30, [&] { return cue->cueCountdown() / 60; }},
        {"the cue's seconds, nearer the step below", cueStepper("secondsStepper"), seconds, 0, 0, 55, 5,
         QStringLiteral("00 sec"), 12, 10, [&] { return cue->cueCountdown() % 60; }},
        {"the console's channel, below the range", console->channelStepper(), channel, 3, 1, 64, 1,
         catalog("p.console.channelN", {{"n", "3"}}), -5, 1,
         [&] { return static_cast<int>(console->bus().channel); }},
        {"a channel that cannot be edited", locked->channelStepper(), channel, 3, 1, 64, 1,
         catalog("p.console.channelN", {{"n", "3"}}), 10, 3,
         [&] { return static_cast<int>(locked->bus().channel); }},
        {"the quick start's count", count, QStringLiteral("Guitar"), 0, 0, 12, 1, QStringLiteral("0"), 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.stepper, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.stepper);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::SpinBox);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.spoken.toStdString());
        EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), c.shown.toStdString());
        QAccessibleValueInterface* value = accessible->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toInt(), c.value);
        EXPECT_EQ(value->minimumValue().toInt(), c.minimum);
        EXPECT_EQ(value->maximumValue().toInt(), c.maximum);
        EXPECT_EQ(value->minimumStepSize().toInt(), c.step);

        QSignalSpy stepped(c.stepper, &live::Stepper::stepped);
        ASSERT_TRUE(stepped.isValid());
        value->setCurrentValue(QStringLiteral("many"));
        EXPECT_EQ(c.stepper->value(), c.value) << "a value that is no number moved it";
        value->setCurrentValue(c.set);
        EXPECT_EQ(c.stepper->value(), c.reached);
        EXPECT_EQ(value->currentValue().toInt(), c.reached);
        EXPECT_EQ(accessible->text(QAccessible::Value), c.stepper->text());
        EXPECT_EQ(stepped.count(), c.reached == c.value ? 0 : 1);
        if (c.kept) {
            EXPECT_EQ(c.kept(), c.reached);
        }
    }
}

} // namespace
} // namespace ov::test
