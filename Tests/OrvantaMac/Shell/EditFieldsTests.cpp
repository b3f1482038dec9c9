// The editor's row controls: filling them from the working copy never writes, and fills stay cheap and leave
// the operator's typing alone.

#include "OrvantaMac/Widgets/EditFields.hpp"
#include "ShellTestSupport.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::editor {
namespace {

using Options = std::vector<IdPicker::Option>;

TEST(EditFields, PickerWritesOnlyWhatTheOperatorPicks) {
    IdPicker picker(140, QStringLiteral("Target"));
    QSignalSpy picked(&picker, &IdPicker::picked);
    picker.setOptions({{"a", "Alpha"}, {"b", "Beta"}});
    picker.setCurrentId("b");
    EXPECT_EQ(picker.currentId(), "b");
    // An id that is not offered leaves the face empty, and nothing is written.
    picker.setCurrentId("gone");
    EXPECT_EQ(picker.currentIndex(), -1);
    EXPECT_FALSE(picker.currentId());
    EXPECT_EQ(picked.count(), 0);

    picker.setCurrentId("a");
    emit picker.activated(1);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).value<std::string>(), "b");
}

TEST(EditFields, PickerRefillsOnlyWhenItsChoicesChange) {
    IdPicker picker(0, QStringLiteral("Target"));
    picker.setOptions({{"a", "Alpha"}, {"b", "Beta"}});
    picker.setCurrentId("b");
    const int filled = picker.refills();

    // A renamed choice: its text changes in place, the list is not filled again, the choice stays.
    picker.setOptions({{"a", "Alpha"}, {"b", "Bravo"}});
    EXPECT_EQ(picker.refills(), filled);
    EXPECT_EQ(picker.itemText(1), QStringLiteral("Bravo"));
    EXPECT_EQ(picker.currentId(), "b");

    // A new choice refills, keeping the shown one; a removed shown choice leaves the face empty.
    picker.setOptions({{"c", "Charlie"}, {"a", "Alpha"}, {"b", "Bravo"}});
    EXPECT_EQ(picker.refills(), filled + 1);
    EXPECT_EQ(picker.currentId(), "b");
    picker.setOptions({{"c", "Charlie"}});
    EXPECT_FALSE(picker.currentId());
}

// Many pickers show one list: a renamed choice changes one item's text in each, only a change of the ids
// fills them anew, and each keeps the id it was set to (or the operator picked) through that.
TEST(EditFields, PickersSharingAListFollowItsRenamesAndRefills) {
    ChoiceList list;
    list.setChoices({{"a", "Alpha"}, {"b", "Beta"}, {"c", "Charlie"}});
    IdPicker first(140, QStringLiteral("Target"));
    IdPicker second(140, QStringLiteral("Target"));
    first.setChoiceList(&list);
    second.setChoiceList(&list);
    EXPECT_EQ(first.choiceList(), &list);
    first.setCurrentId("b");
    second.setCurrentId("c");
    const int filledFirst = first.refills();
    const int filledSecond = second.refills();
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy pickedFirst(&first, &IdPicker::picked);
    QSignalSpy pickedSecond(&second, &IdPicker::picked);

    // A rename: one row changed in the list, both pickers show it, neither is filled again.
    list.setChoices({{"a", "Alpha"}, {"b", "Bravo"}, {"c", "Charlie"}});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(first.currentText(), QStringLiteral("Bravo"));
    EXPECT_EQ(second.itemText(1), QStringLiteral("Bravo"));
    EXPECT_TRUE(list.rename("c", QStringLiteral("Cobra")));
    EXPECT_FALSE(list.rename("gone", QStringLiteral("Nobody")));
    EXPECT_EQ(second.currentText(), QStringLiteral("Cobra"));
    EXPECT_EQ(first.refills(), filledFirst);
    EXPECT_EQ(second.refills(), filledSecond);

    // The operator picks in the first; new ids fill both anew, each keeping its own id.
    emit first.activated(0);
    ASSERT_EQ(pickedFirst.count(), 1);
    EXPECT_EQ(pickedFirst.at(0).at(0).value<std::string>(), "a");
    list.setChoices({{"d", "Delta"}, {"c", "Cobra"}, {"a", "Alpha"}});
    EXPECT_EQ(first.refills(), filledFirst + 1);
    EXPECT_EQ(second.refills(), filledSecond + 1);
    EXPECT_EQ(first.currentId(), "a");
    EXPECT_EQ(second.currentId(), "c");

    // A choice gone leaves its picker empty; back again, the picker shows it again.
    list.setChoices({{"d", "Delta"}});
    EXPECT_FALSE(second.currentId());
    EXPECT_EQ(second.currentIndex(), -1);
    list.setChoices({{"d", "Delta"}, {"c", "Cobra"}});
    EXPECT_EQ(second.currentId(), "c");
    // Filling never writes.
    EXPECT_EQ(pickedFirst.count(), 1);
    EXPECT_EQ(pickedSecond.count(), 0);
}

// A picker can leave a shared list for choices of its own, and outlives a list that goes.
TEST(EditFields, APickerLeavesOrOutlivesASharedList) {
    IdPicker picker(140, QStringLiteral("Target"));
    {
        ChoiceList list;
        list.setChoices({{"a", "Alpha"}, {"b", "Beta"}});
        picker.setChoiceList(&list);
        picker.setCurrentId("b");
        ASSERT_EQ(picker.currentId(), "b");

        // Its own choices: the shared list is not changed by them.
        picker.setOptions({{"b", "Own B"}, {"z", "Own Z"}});
        EXPECT_EQ(picker.choiceList(), nullptr);
        EXPECT_EQ(picker.currentId(), "b");
        EXPECT_EQ(picker.currentText(), QStringLiteral("Own B"));
        EXPECT_EQ(list.choices()[1].text, QStringLiteral("Beta"));

        picker.setChoiceList(&list);
        EXPECT_EQ(picker.currentText(), QStringLiteral("Beta"));
    }
    // The list went while the picker showed it: it shows nothing and picks nothing.
    QSignalSpy picked(&picker, &IdPicker::picked);
    EXPECT_FALSE(picker.currentId());
    EXPECT_TRUE(picker.choices().empty());
    emit picker.activated(0);
    EXPECT_EQ(picked.count(), 0);
    picker.setOptions({{"a", "Alpha"}});
    picker.setCurrentId("a");
    EXPECT_EQ(picker.currentText(), QStringLiteral("Alpha"));
}

// A picker of a fixed width asks for that width and the height of a combo box of its font, whatever the
// length of its choices; one without a width is as wide as its longest choice.
TEST(EditFields, AFixedWidthPickerAsksForItsWidthAndALinesHeight) {
    QComboBox plain;
    const int lineHeight = plain.sizeHint().height();
    IdPicker fixed(140, QStringLiteral("Target"));
    fixed.setOptions({{"a", QString(200, QLatin1Char('W'))}});
    EXPECT_EQ(fixed.sizeHint(), QSize(140, lineHeight));
    EXPECT_EQ(fixed.minimumSizeHint(), QSize(140, lineHeight));
    IdPicker free(0, QStringLiteral("Target"));
    free.setOptions({{"a", QStringLiteral("A")}});
    const int narrow = free.sizeHint().width();
    free.setOptions({{"a", QStringLiteral("A")}, {"b", QString(40, QLatin1Char('W'))}});
    EXPECT_GT(free.sizeHint().width(), narrow);
}

TEST(EditFields, FieldReportsTypingOnlyAndKeepsTheCursor) {
    QWidget window;
    auto* field = new BoundLineEdit(QStringLiteral("Role name"), 150, &window);
    window.show();
    field->setFocus();
    QSignalSpy edited(field, &BoundLineEdit::edited);
    field->setTextIfChanged(QStringLiteral("Sound"));
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Role name"));

    field->setCursorPosition(2);
    QTest::keyClicks(field, QStringLiteral("x"));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("Soxund"));
    // The copy echoes what was typed: the cursor stays after the typed letter.
    field->setTextIfChanged(QStringLiteral("Soxund"));
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(edited.count(), 1);

    // A field the operator is not in shows a long text from its start.
    auto* other = new BoundLineEdit(QStringLiteral("Caption"), 80, &window);
    other->show();
    other->setTextIfChanged(QStringLiteral("Ready for the soundcheck on the main stage"));
    EXPECT_EQ(other->cursorPosition(), 0);
    EXPECT_EQ(edited.count(), 1);
}

// Another card changed the text of the field the operator is in: the new text shows and the cursor stays
// where it was, or at the end of a text now shorter than that.
TEST(EditFields, AFocusedFieldTakesAnotherTextKeepingTheCursorInside) {
    QWidget window;
    auto* field = new BoundLineEdit(QStringLiteral("Title"), 150, &window);
    window.show();
    field->setFocus();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(field->hasFocus());
    QSignalSpy edited(field, &BoundLineEdit::edited);
    field->setTextIfChanged(QStringLiteral("Soundcheck"));
    field->setCursorPosition(8);

    field->setTextIfChanged(QStringLiteral("Sound"));
    EXPECT_EQ(field->text(), QStringLiteral("Sound"));
    EXPECT_EQ(field->cursorPosition(), 5);
    field->setCursorPosition(3);
    field->setTextIfChanged(QStringLiteral("Sound desk"));
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(edited.count(), 0);
}

// A bounded field asks for its bound, so a row with a stretch after it gives it its width.
TEST(EditFields, ABoundedFieldAsksForItsWidth) {
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    auto* bounded = new BoundLineEdit(QStringLiteral("Caption"), 160);
    auto* free = new BoundLineEdit(QStringLiteral("Name"), 0);
    line->addWidget(bounded);
    line->addWidget(free);
    line->addStretch(1);
    row.resize(900, 40);
    row.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(bounded->sizeHint().width(), 160);
    EXPECT_EQ(bounded->width(), 160);
    EXPECT_EQ(free->sizeHint(), QLineEdit().sizeHint());
}

// The face is 22 x 22 with two pixels around it for the focus ring, drawn only for keyboard focus.
TEST(EditFields, TheSwatchPaintsA22PixelFaceInsideItsRing) {
    QWidget window;
    auto* swatch = new ColorSwatchButton(QStringLiteral("Change color"), QString(), &window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    swatch->setColor("#22C55E");
    window.resize(100, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(swatch->size(), QSize(26, 26));
    const QColor face(0x22, 0xC5, 0x5E);
    const auto pixel = [&](int x, int y) { return swatch->grab().toImage().pixelColor(x, y); };
    // Inside the face, on each edge's inner pixel, away from the rounded corners.
    for (const QPoint at : {QPoint(2, 13), QPoint(23, 13), QPoint(13, 2), QPoint(13, 23)})
        EXPECT_EQ(pixel(at.x(), at.y()), face) << at.x() << "," << at.y();
    EXPECT_NE(pixel(1, 13), face);
    EXPECT_NE(pixel(24, 13), face);
    other->setFocus(Qt::MouseFocusReason);
    const QColor unfocused = pixel(0, 13);
    swatch->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(swatch->hasFocus());
    EXPECT_NE(pixel(0, 13), unfocused);
}

TEST(EditFields, SwatchAndTrashAreNamedForScreenReaders) {
    ColorSwatchButton swatch(QStringLiteral("Change color"), QString());
    swatch.setColor("#22C55E");
    EXPECT_EQ(swatch.color(), QColor(0x22, 0xC5, 0x5E));
    EXPECT_EQ(swatch.accessibleName(), QStringLiteral("Change color"));
    EXPECT_TRUE(swatch.toolTip().isEmpty());
    EXPECT_EQ(swatch.focusPolicy(), Qt::StrongFocus);

    TrashButton plain(10, QString());
    EXPECT_FALSE(plain.accessibleName().isEmpty());
    TrashButton explained(11, QStringLiteral("Delete the role"));
    EXPECT_EQ(explained.accessibleName(), QStringLiteral("Delete the role"));
}

// A screen reader reads a picker as a combo box named by what it picks, whatever it shows, with the choice
// shown as its value; it can open the list, and move the focus to the picker, as to any other control.
TEST(EditFields, APickerReadsWhatItPicksAsItsNameAndTheChoiceAsItsValue) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* microphone = new IdPicker(200, QStringLiteral("Station microphone"), &window);
    auto* speaker = new IdPicker(200, QStringLiteral("Station speaker"), &window);
    for (IdPicker* picker : {microphone, speaker}) {
        picker->setOptions({{"", "Automatic — system default"}, {"usb", "USB headset"}});
        picker->setCurrentId("");
        layout->addWidget(picker);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* mic = QAccessible::queryAccessibleInterface(microphone);
    QAccessibleInterface* out = QAccessible::queryAccessibleInterface(speaker);
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(mic->role(), QAccessible::ComboBox);
    // Both show the same choice; each is told by what it picks.
    EXPECT_EQ(mic->text(QAccessible::Name), QStringLiteral("Station microphone"));
    EXPECT_EQ(out->text(QAccessible::Name), QStringLiteral("Station speaker"));
    EXPECT_EQ(mic->text(QAccessible::Value), QStringLiteral("Automatic — system default"));
    EXPECT_EQ(out->text(QAccessible::Value), QStringLiteral("Automatic — system default"));
    // The value follows the choice; the name stays, also for a choice filled in anew.
    microphone->setCurrentId("usb");
    EXPECT_EQ(mic->text(QAccessible::Value), QStringLiteral("USB headset"));
    EXPECT_EQ(mic->text(QAccessible::Name), QStringLiteral("Station microphone"));
    microphone->setOptions({{"", "Automatic — system default"}, {"usb", "USB headset"}, {"hdmi", "HDMI"}});
    EXPECT_EQ(mic->text(QAccessible::Name), QStringLiteral("Station microphone"));
    EXPECT_EQ(mic->text(QAccessible::Value), QStringLiteral("USB headset"));

    // The list of choices is its child.
    ASSERT_EQ(mic->childCount(), 1);
    ASSERT_NE(mic->child(0), nullptr);
    EXPECT_EQ(mic->child(0)->object(), static_cast<QObject*>(microphone->view()));
    EXPECT_EQ(mic->indexOfChild(mic->child(0)), 0);

    // Its actions: the focus, and opening the list (and closing it again).
    QAccessibleActionInterface* actions = mic->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return microphone->hasFocus(); }, test::kWaitMs));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return microphone->popupOpen(); }, test::kWaitMs));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !microphone->popupOpen(); }, test::kWaitMs));

    // A picker its caller named with nothing reads its choice, as a combo box does.
    IdPicker unnamed(0, QString());
    unnamed.setOptions({{"a", "Alpha"}});
    unnamed.setCurrentId("a");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&unnamed)->text(QAccessible::Name),
              QStringLiteral("Alpha"));
}

} // namespace
} // namespace ov::editor

namespace ov::editor {
namespace {

TEST(EditFields, KeyedRowsKeepTheRowsOfKeysThatStay) {
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    auto* header = new QWidget(&box);
    layout->addWidget(header);
    KeyedRows<QLineEdit> rows;
    int made = 0;
    const auto make = [&](const std::string& key) {
        ++made;
        auto* field = new QLineEdit(QString::fromStdString(key));
        return field;
    };
    const auto order = [&] {
        std::vector<std::string> keys;
        for (int i = 1; i < layout->count(); ++i)
            keys.push_back(static_cast<QLineEdit*>(layout->itemAt(i)->widget())->text().toStdString());
        return keys;
    };

    EXPECT_TRUE(rows.sync(*layout, 1, {"a", "b", "c"}, make));
    QLineEdit* b = rows.find("b");
    EXPECT_EQ(made, 3);
    EXPECT_FALSE(rows.sync(*layout, 1, {"a", "b", "c"}, make));

    // A key gone and one added: only the new row is made, "b" is the same widget, the header stays first.
    EXPECT_TRUE(rows.sync(*layout, 1, {"c", "b", "d"}, make));
    EXPECT_EQ(made, 4);
    EXPECT_EQ(rows.find("b"), b);
    EXPECT_EQ(layout->itemAt(0)->widget(), header);
    EXPECT_EQ(order(), (std::vector<std::string>{"c", "b", "d"}));
    EXPECT_EQ(rows.find("a"), nullptr);

    EXPECT_EQ(KeyedRows<QLineEdit>::keysOf({"x", "y", "x", "x"}),
              (std::vector<std::string>{"x", "y", "x#2", "x#3"}));
}

} // namespace
} // namespace ov::editor
