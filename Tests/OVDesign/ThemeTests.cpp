// The per-window theme: which widgets see it, the palette it gives stock widgets, and switching schemes.

#include "OVDesign/Theme.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ov {
namespace {

// A widget takes the theme of the nearest window above it that has one. The field is two levels
// below the themed window, and the button sits in a dialog that is a separate window but has the
// themed one as its parent, so the lookup must go on past a window's edge.
TEST(Theme, WidgetsFindTheThemeOfTheirWindow) {
    QWidget window;
    auto* theme = new Theme(&window, false);
    auto* page = new QWidget(&window);
    auto* field = new QLineEdit(page);
    auto* dialog = new QDialog(&window); // a window of its own, parented to the themed one
    auto* inDialog = new QPushButton(dialog);
    QWidget stranger;

    // The casts give every element the same type, because a braced list of mixed pointer types has
    // no common type for the loop to deduce.
    for (const QWidget* w : {static_cast<const QWidget*>(&window), static_cast<const QWidget*>(page),
                             static_cast<const QWidget*>(field), static_cast<const QWidget*>(inDialog)}) {
        EXPECT_EQ(Theme::of(w), theme);
        EXPECT_FALSE(Theme::isDark(w));
    }
    // No theme gives a null pointer, so callers of of() must check it. isDark() needs no such
    // check: it answers dark for an unthemed widget and for a null one.
    EXPECT_EQ(Theme::of(&stranger), nullptr);
    EXPECT_TRUE(Theme::isDark(&stranger)); // the station's default scheme
    EXPECT_TRUE(Theme::isDark(nullptr));

    // A window with a theme of its own keeps it, inside a window with another.
    auto* dialogTheme = new Theme(dialog, true);
    EXPECT_EQ(Theme::of(inDialog), dialogTheme);
    EXPECT_EQ(Theme::of(field), theme);

    // The inner theme goes first, to show that the dialog falls back to the outer one instead of
    // ending up with none. Once the outer theme is gone too, the lookup gives null.
    delete dialogTheme;
    EXPECT_EQ(Theme::of(inDialog), theme);
    delete theme;
    EXPECT_EQ(Theme::of(field), nullptr);
}

TEST(Theme, ADeletedWindowLeavesNoThemeBehind) {
    auto window = std::make_unique<QWidget>();
    new Theme(window.get(), false);
    // Taken before the reset, since get() gives null afterwards. It is only compared from then on,
    // never dereferenced, because the widget it points to is gone.
    const QWidget* address = window.get();
    window.reset();
    // Whatever is made next, possibly at the same address, has no theme.
    for (int i = 0; i < 8; ++i) {
        QWidget fresh;
        EXPECT_EQ(Theme::of(&fresh), nullptr) << (&fresh == address);
    }
}

TEST(Theme, ColoursFollowTheScheme) {
    // Not every token has a simple dark and light pair. Selection becomes the accent in the light
    // scheme, danger and production are the same in both, and receiving keeps the dark accent even
    // on light.
    const struct {
        Token token;
        QColor dark;
        QColor light;
    } cases[] = {
        {Token::bg, OV::bg(true), OV::bg(false)},
        {Token::surface, OV::surface(true), OV::surface(false)},
        {Token::sunken, OV::sunken(true), OV::sunken(false)},
        {Token::selection, OV::selection(true), OV::accent(false)},
        {Token::muted, OV::muted(true), OV::muted(false)},
        {Token::danger, OV::danger(), OV::danger()},
        {Token::receiving, OV::accent(true), OV::accent(true)},
        {Token::production, OV::production(), OV::production()},
    };
    // A theme can be made without a window and still give colours. It is built dark, so the member
    // color(), which takes no scheme, has to agree with the dark column for each token.
    Theme theme(nullptr, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.token));
        EXPECT_EQ(Theme::color(c.token, true), c.dark);
        EXPECT_EQ(Theme::color(c.token, false), c.light);
        EXPECT_EQ(theme.color(c.token), c.dark);
    }
}

TEST(Theme, PaletteMatchesTheTokens) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        const QPalette p = Theme::palette(dark);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), OV::bg(dark));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), OV::surface(dark));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Text), OV::text(dark));
        // The inactive group is checked as well, so that text keeps its full colour when the
        // window loses focus.
        EXPECT_EQ(p.color(QPalette::Inactive, QPalette::WindowText), OV::text(dark));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Button), OV::raised(dark));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), OV::selection(dark));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::PlaceholderText), OV::muted(dark));
        // Disabled text is dimmed, never the same as enabled text.
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Active, QPalette::Text));
    }
}

TEST(Theme, SwitchingRecoloursStockWidgetsWithoutRelayout) {
    Theme::useHouseStyle();
    QWidget window;
    auto* theme = new Theme(&window, true);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("Stage left"));
    // The combo box and the scroll bar are made without a parent. Adding them to a layout already
    // installed on the window makes them its children, so the window deletes them and its theme
    // applies to them.
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
    auto* bar = new QScrollBar(Qt::Horizontal);
    layout->addWidget(field);
    layout->addWidget(combo);
    layout->addWidget(bar);
    window.resize(320, 200);
    // Showing the window activates its layout. The geometries saved below are then the real ones
    // and not the defaults of widgets that were never laid out.
    window.show();
    const QImage before = window.grab().toImage();
    const QRect fieldBefore = field->geometry();
    const QRect comboBefore = combo->geometry();
    const QRect barBefore = bar->geometry();

    // The spy starts after the theme is built, so it counts only what setDark() emits. The
    // validity check is fatal because a spy that never connected would also report 0, and the next
    // expectation would pass for the wrong reason.
    QSignalSpy changed(theme, &Theme::changed);
    ASSERT_TRUE(changed.isValid());
    theme->setDark(true); // no change: nothing happens
    EXPECT_EQ(changed.count(), 0);
    theme->setDark(false);
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(field->palette().color(QPalette::Base), OV::surface(false));
    EXPECT_EQ(combo->palette().color(QPalette::Button), OV::raised(false));
    EXPECT_EQ(window.palette().color(QPalette::Window), OV::bg(false));
    // Rendered again before the geometries are compared, so a change of size or position brought
    // on by the new palette would show up in them.
    const QImage after = window.grab().toImage();
    EXPECT_EQ(field->geometry(), fieldBefore);
    EXPECT_EQ(combo->geometry(), comboBefore);
    EXPECT_EQ(bar->geometry(), barBefore);
    EXPECT_EQ(after.size(), before.size());
    // The window's background and the field's base show the new scheme.
    EXPECT_EQ(after.pixelColor(2, 2), OV::bg(false));
    // Pixel (2, 2) is in the corner of the window, inside the layout's margin, where no child
    // covers the background.
    EXPECT_EQ(before.pixelColor(2, 2), OV::bg(true));
    // A point 8 pixels in from the right edge, clear of both the frame and the short text, so it
    // shows the plain Base colour. For a field at x 10 and 300 wide, the centre is 159, and adding
    // 150 - 8 gives 301, where the right edge is 309.
    const QPoint inField = field->geometry().center() + QPoint(field->width() / 2 - 8, 0);
    EXPECT_EQ(before.pixelColor(inField), OV::surface(true));
    EXPECT_EQ(after.pixelColor(inField), OV::surface(false));
}

TEST(Theme, DialogsOfTheWindowFollowItsScheme) {
    QWidget window;
    auto* theme = new Theme(&window, true);
    // One dialog exists before the switch and the other is made after it. Neither is ever shown,
    // so the palette has to arrive without waiting for a show.
    auto* before = new QDialog(&window);
    auto* field = new QLineEdit(before);
    EXPECT_EQ(before->palette().color(QPalette::Window), OV::bg(true));
    theme->setDark(false);
    auto* after = new QDialog(&window);
    for (QWidget* w :
         {static_cast<QWidget*>(before), static_cast<QWidget*>(field), static_cast<QWidget*>(after)}) {
        // A field's Window colour is the one its frame is darkened from.
        const QColor window = w == field ? Theme::outlineWindow(false) : OV::bg(false);
        EXPECT_EQ(w->palette().color(QPalette::Window), window) << w->metaObject()->className();
        EXPECT_EQ(w->palette().color(QPalette::Base), OV::surface(false)) << w->metaObject()->className();
    }
    // A dialog with a theme of its own keeps its own scheme.
    auto* own = new QDialog(&window);
    new Theme(own, true);
    // The outer theme is already light here, and setting the same scheme again does nothing. Going
    // to dark and back makes two real switches, and ends with the outer scheme differing from the
    // dialog's own, so a leak would be seen.
    theme->setDark(true);
    theme->setDark(false);
    EXPECT_EQ(own->palette().color(QPalette::Window), OV::bg(true));
}

TEST(Theme, WindowsOpenedFromInsideTheWindowTakeItsScheme) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        auto* theme = new Theme(&window, dark);
        auto* page = new QWidget(&window);
        auto* inner = new QWidget(page);
        window.show();
        // Parented to widgets inside the window, not to the window itself.
        auto* dialog = new QDialog(inner);
        auto* menu = new QMenu(page);
        menu->addAction(QStringLiteral("Rename"));
        dialog->show();
        // popup() returns at once, where exec() would block the test until the menu closed.
        menu->popup(QPoint(10, 10));
        for (QWidget* w : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(menu)}) {
            EXPECT_EQ(w->palette().color(QPalette::Window), OV::bg(dark)) << w->metaObject()->className();
            EXPECT_EQ(w->palette().color(QPalette::WindowText), OV::text(dark))
                << w->metaObject()->className();
        }
        // Later switches reach them too, open or closed.
        menu->hide();
        // The dialog is still open and the menu is hidden, so one switch covers both cases.
        theme->setDark(!dark);
        for (QWidget* w : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(menu)})
            EXPECT_EQ(w->palette().color(QPalette::Window), OV::bg(!dark)) << w->metaObject()->className();
        // A window opened from inside a window without a theme is left as Qt made it.
        QWidget plain;
        // The themed window is still alive and shown at this point. A palette equal to the
        // application's default for this widget shows that the theme did not spill over to
        // unrelated windows.
        auto* plainDialog = new QDialog(new QWidget(&plain));
        plainDialog->show();
        EXPECT_EQ(plainDialog->palette(), QApplication::palette(plainDialog));
    }
}

} // namespace
} // namespace ov
