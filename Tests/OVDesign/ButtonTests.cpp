// The button tiers and the icon-only button: sizes, colours, opacity, hit area, plain labels and names.

#include "OVDesign/OVButton.hpp"
#include "OVDesign/OVIconButton.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

#include <gtest/gtest.h>

#include <optional>

namespace ov {
namespace {

using Tier = OVButtonStyle::Tier;
using test::describe;
using test::shot;

// A themed window, 300 wide, with the button alone in a row.
struct ButtonFixture {
    // The row has no margins and no stretch, so a button that expands gets the full 300 while one
    // with a fixed width keeps its hint. Showing the window settles the layout, so a test can read
    // the geometry at once. A change made afterwards, such as a new symbol, needs another layout
    // pass.
    ButtonFixture(OVButtonStyle style, bool dark, const QString& text = QStringLiteral("Send")) {
        // No pointer is kept. A test that wants to switch the scheme gets the theme back with
        // Theme::of(button).
        new Theme(&window, dark);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        button = new OVButton(text, style);
        layout->addWidget(button);
        window.resize(300, 60);
        window.show();
    }
    QWidget window;
    // Belongs to the window once it is in the layout, so the fixture never deletes it.
    OVButton* button;
};

// The name an assistive tool would read out. A widget without an accessible interface gives an
// empty string, so a comparison with a real name fails instead of crashing.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Checks each row twice over: the numbers and colours the style reports, then the pixels that were
// painted. A style that reports the right label colour but draws another one still fails.
TEST(OVButton, TiersHaveTheirHeightWidthAndColours) {
    const std::optional<QColor> noFill;
    const struct {
        OVButtonStyle style;
        bool dark;
        int height;
        bool fillsRow;
        std::optional<QColor> fill; // empty: the window shows through
        QColor label;
    } cases[] = {
        {OVButtonStyle(Tier::primary), true, 50, true, OV::accentStrong(true), Qt::white},
        {OVButtonStyle(Tier::primary), false, 50, true, OV::accentStrong(false), Qt::white},
        {OVButtonStyle(Tier::primary, true), false, 50, true, OV::dangerStrong(), Qt::white},
        {OVButtonStyle(Tier::secondary), true, 44, true, OV::raised(true), OV::text(true)},
        {OVButtonStyle(Tier::secondary, true), false, 44, true, OV::raised(false), OV::dangerInk(false)},
        {OVButtonStyle(Tier::quiet), true, 44, false, noFill, OV::accent(true)},
        {OVButtonStyle(Tier::quiet), false, 44, false, noFill, OV::accent(false)},
        {OVButtonStyle(Tier::quiet, true), true, 44, false, noFill, OV::dangerInk(true)},
    };
    // Every row builds a window of its own, so no state carries over from one style or scheme to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.style.tier) << (c.style.destructive ? " destructive" : "")
                     << (c.dark ? " dark" : " light"));
        ButtonFixture f(c.style, c.dark);
        EXPECT_EQ(f.button->height(), c.height);
        // The quiet tier is compared with its own hint because its width depends on the label and
        // the font. The other tiers must take the whole 300 whatever their label.
        EXPECT_EQ(f.button->width(), c.fillsRow ? 300 : f.button->sizeHint().width());
        EXPECT_EQ(c.style.labelColor(c.dark), c.label);
        const QImage image = shot(*f.button);
        // Inside the rounded corner, away from the label.
        const QColor fill = image.pixelColor(14, 6);
        EXPECT_EQ(fill, c.fill.value_or(OV::bg(c.dark))) << describe(fill);
        // The label's ink: the pixel that differs most from the fill is the label colour.
        const QColor under = c.fill.value_or(OV::bg(c.dark));
        QColor strongest = under;
        // Starting below zero lets the first pixel win even when its distance is 0, so a button
        // with nothing drawn on it yields the fill colour and fails the comparison with the label.
        int most = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // The distance is the sum of the three channel differences: black against white is
                // 3 * 255 = 765, equal colours are 0. Half-covered edge pixels score lower than
                // fully inked ones, so the maximum lands in the core of a letter.
                const int d = std::abs(p.red() - under.red()) + std::abs(p.green() - under.green()) +
                              std::abs(p.blue() - under.blue());
                if (d > most) most = d, strongest = p;
            }
        // The allowance is wide because thin antialiased strokes may never reach the full label
        // colour.
        EXPECT_TRUE(test::near(strongest, c.label, 24)) << describe(strongest) << " vs " << describe(c.label);
    }
}

TEST(OVButton, SecondaryBorderIsTheLineOrHalfDanger) {
    for (const bool destructive : {false, true}) {
        ButtonFixture f(OVButtonStyle(Tier::secondary, destructive), true);
        const QImage image = shot(*f.button);
        // Column 150 is the middle of the 300 wide button, clear of the rounded corners, and row 0
        // is its top edge, where the border runs.
        const QColor border = image.pixelColor(150, 0);
        // The destructive border is half danger and half page, so it is mixed with the window's
        // background and not with the raised fill inside it.
        const QColor expected = destructive ? test::blend(OV::bg(true), OV::danger(), 0.5) : OV::line(true);
        EXPECT_TRUE(test::near(border, expected, 8)) << describe(border) << " vs " << describe(expected);
    }
}

// The two states do not multiply: a disabled button that is also pressed stays at 0.4 and does not
// drop to 0.4 * 0.75 = 0.3.
TEST(OVButton, OpacityWhenDisabledOrPressed) {
    const struct {
        bool enabled;
        bool pressed;
        qreal opacity;
    } cases[] = {
        {true, false, 1.0},
        {true, true, 0.75},
        {false, false, 0.4},
        {false, true, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " pressed " << c.pressed);
        ButtonFixture f(OVButtonStyle(Tier::primary), true);
        // The order matters, because Qt releases a button when it becomes disabled. Pressing first
        // would lose the pressed state, and the last row would test the same thing as the third.
        f.button->setEnabled(c.enabled);
        f.button->setDown(c.pressed);
        const QColor fill = shot(*f.button).pixelColor(14, 6);
        // The opacity is the share of the button's fill over the page: 1.0 gives the plain accent,
        // 0.4 gives four parts accent to six parts background.
        const QColor expected = test::blend(OV::bg(true), OV::accentStrong(true), c.opacity);
        EXPECT_TRUE(test::near(fill, expected, 2)) << describe(fill) << " vs " << describe(expected);
    }
}

TEST(OVButton, AQuietButtonReactsAnywhereInItsRow) {
    ButtonFixture f(OVButtonStyle(Tier::quiet), true);
    QSignalSpy clicked(f.button, &QAbstractButton::clicked);
    ASSERT_TRUE(clicked.isValid());
    const QRect r = f.button->rect();
    // QRect's right() and bottom() are the last column and row inside the rectangle, so all four
    // corners are points of the button itself. A hit area that followed the label or a rounded
    // shape would miss them.
    for (const QPoint at : {r.topLeft(), r.bottomRight(), QPoint(r.right(), 0), QPoint(0, r.bottom())})
        QTest::mouseClick(f.button, Qt::LeftButton, {}, at);
    EXPECT_EQ(clicked.count(), 4);
    EXPECT_EQ(f.button->height(), OV::minHit);
}

// The pixel of `image` that differs most from `under`.
QColor strongestInk(const QImage& image, const QColor& under) {
    QColor strongest = under;
    // With nothing drawn on a plain fill the result equals `under`, so a missing symbol shows up
    // as a colour mismatch in the caller.
    int most = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const int d = std::abs(p.red() - under.red()) + std::abs(p.green() - under.green()) +
                          std::abs(p.blue() - under.blue());
            if (d > most) most = d, strongest = p;
        }
    return strongest;
}

// The exact width is required, with no minimum applied: a symbol without a label is 24 + 17 = 41
// wide, less than the button's height of 44.
TEST(OVButton, AQuietButtonIsItsLabelAndPaddingWide) {
    const struct {
        QString label;
        QString symbol;
    } cases[] = {
        {QStringLiteral("OK"), {}},
        {QStringLiteral("i"), {}},
        {QStringLiteral("Remove all"), {}},
        {QStringLiteral("OK"), QStringLiteral("gearshape.fill")},
        {QString(), QStringLiteral("gearshape.fill")},
        {QStringLiteral("OK"), QStringLiteral("no.such.symbol")}, // draws nothing, takes no room
    };
    // Must be the font the button draws its label with, or the expected widths below mean nothing.
    const QFontMetricsF metrics(OV::label());
    for (const auto& c : cases) {
        SCOPED_TRACE((c.label + QLatin1Char('/') + c.symbol).toStdString());
        ButtonFixture f(OVButtonStyle(Tier::quiet), true, c.label);
        f.button->setSymbol(c.symbol);
        // The symbol is set after the window was shown, so the layout still holds the old width.
        // Activating it applies the new hint now, without running the event loop.
        f.window.layout()->activate();
        // The text advance is rounded up before 12 of padding is added on both sides: an advance
        // of 20.3 gives 21 + 24 = 45.
        int expected = qCeil(metrics.horizontalAdvance(c.label)) + 2 * 12;
        // A symbol adds 17 for itself and a gap of 6 when there is a label to separate it from, so
        // the 45 above becomes 68. The unknown name adds neither, which is why the test looks at
        // the name and not at whether one was set.
        if (c.symbol == QStringLiteral("gearshape.fill")) expected += 17 + (c.label.isEmpty() ? 0 : 6);
        EXPECT_EQ(f.button->sizeHint().width(), expected);
        EXPECT_EQ(f.button->width(), expected);
        EXPECT_EQ(f.button->height(), 44);
    }
}

TEST(OVButton, ASymbolIconIsDrawnInTheLabelColour) {
    const std::optional<QColor> noFill;
    const struct {
        OVButtonStyle style;
        bool dark;
        std::optional<QColor> fill;
    } cases[] = {
        {OVButtonStyle(Tier::quiet), true, noFill},
        {OVButtonStyle(Tier::quiet), false, noFill},
        {OVButtonStyle(Tier::quiet, true), false, noFill},
        {OVButtonStyle(Tier::secondary), false, OV::raised(false)},
        {OVButtonStyle(Tier::secondary, true), true, OV::raised(true)},
        {OVButtonStyle(Tier::primary), true, OV::accentStrong(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.style.tier) << (c.style.destructive ? " destructive" : "")
                     << (c.dark ? " dark" : " light"));
        // The label is empty so that any ink found can come from the symbol alone.
        ButtonFixture f(c.style, c.dark, QString());
        f.button->setSymbol(QStringLiteral("gearshape.fill"));
        const QImage image = shot(*f.button);
        const QColor under = c.fill.value_or(OV::bg(c.dark));
        const QColor ink = strongestInk(image, under);
        const QColor expected = c.style.labelColor(c.dark);
        EXPECT_TRUE(test::near(ink, expected, 24)) << describe(ink) << " vs " << describe(expected);
    }
    // A scheme switch recolours the symbol with the label.
    ButtonFixture f(OVButtonStyle(Tier::quiet), true, QString());
    f.button->setSymbol(QStringLiteral("gearshape.fill"));
    // The fixture started dark. A symbol image kept from before the switch would still carry the
    // dark scheme's accent and fail below.
    Theme::of(f.button)->setDark(false);
    const QColor ink = strongestInk(shot(*f.button), OV::bg(false));
    EXPECT_TRUE(test::near(ink, OV::accent(false), 24)) << describe(ink);
}

TEST(OVButton, LabelIsPlainTextWithoutMnemonic) {
    // Holds a leading "&" that Qt would read as a shortcut, tags it could take for rich text, and
    // a lone "&" between spaces.
    const QString label = QStringLiteral("&Send <b>now</b> & Co");
    ButtonFixture f(OVButtonStyle(Tier::secondary), true, label);
    // This is the label as the caller gave it. The qualified QPushButton::text() call further down
    // reads the string that Qt itself holds, which may differ.
    EXPECT_EQ(f.button->text(), label);
    EXPECT_EQ(accessibleName(f.button), label);
    // Qt takes a keyboard shortcut from a single "&" in a button's text; none is taken from a label.
    EXPECT_TRUE(QKeySequence::mnemonic(f.button->QPushButton::text()).isEmpty());
    EXPECT_FALSE(QKeySequence::mnemonic(QStringLiteral("&Send")).isEmpty()); // what would have happened
    // The "&" is drawn: the label is wider than the same label without it.
    ButtonFixture without(OVButtonStyle(Tier::quiet), true, QStringLiteral("Send"));
    ButtonFixture with(OVButtonStyle(Tier::quiet), true, QStringLiteral("&Send"));
    // Had the "&" been swallowed as a shortcut mark, both labels would measure the same.
    EXPECT_GT(with.button->sizeHint().width(), without.button->sizeHint().width());
}

TEST(OVButton, AHugeLabelIsBoundedAndElided) {
    // 1 << 20 is 1,048,576 characters. Laid out in full they would ask for a width far beyond the
    // 300 of the row.
    ButtonFixture f(OVButtonStyle(Tier::primary), true, QString(1 << 20, QLatin1Char('x')));
    EXPECT_LE(f.button->text().size(), 2001);
    EXPECT_EQ(f.button->width(), 300); // still fits its row
}

TEST(OVButton, ToolTipTextIsShownAsTyped) {
    ButtonFixture f(OVButtonStyle(Tier::secondary), true);
    const QString tips[] = {QStringLiteral("Talk to <i>all</i> & more"), QStringLiteral("two\n  lines")};
    for (const QString& tip : tips) {
        f.button->setToolTipText(tip);
        // Plays the part of Qt's rich text tool tip: parsed as HTML, unescaped tags would vanish
        // and the line break and double space of the second tip would collapse. Getting the typed
        // text back shows that all of it was escaped.
        QTextDocument rendered;
        rendered.setHtml(f.button->toolTip());
        EXPECT_EQ(rendered.toPlainText(), tip);
    }
    f.button->setToolTipText(QString());
    EXPECT_TRUE(f.button->toolTip().isEmpty());
    EXPECT_EQ(accessibleName(f.button), QStringLiteral("Send")); // the tip never renames the button
}

// Unlike OVButton, this button has no visible label, so its tool tip text doubles as its
// accessible name and changing one changes the other.
TEST(OVIconButton, ToolTipIsItsNameAndShownLiterally) {
    QWidget window;
    new Theme(&window, true);
    auto* layout = new QHBoxLayout(&window);
    auto* button = new OVIconButton(QStringLiteral("speaker.slash.fill"), QStringLiteral("Mute <i>all</i>"));
    layout->addWidget(button);
    window.show();
    EXPECT_EQ(accessibleName(button), QStringLiteral("Mute <i>all</i>"));
    QTextDocument rendered;
    rendered.setHtml(button->toolTip());
    EXPECT_EQ(rendered.toPlainText(), QStringLiteral("Mute <i>all</i>"));
    EXPECT_TRUE(Qt::mightBeRichText(button->toolTip())); // so Qt takes it as the escaped text it is

    button->setToolTipText(QStringLiteral("Unmute"));
    EXPECT_EQ(accessibleName(button), QStringLiteral("Unmute"));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // The symbol is drawn: something other than the background in the middle of the button.
    const QImage image = shot(*button);
    // Both loops stop at the first pixel that differs from the page. The symbol's colour is not
    // checked here, just that something was drawn.
    bool inked = false;
    for (int y = 0; y < image.height() && !inked; ++y)
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = image.pixelColor(x, y) != OV::bg(true);
    EXPECT_TRUE(inked);
}

} // namespace
} // namespace ov
