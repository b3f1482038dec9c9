// The card: its padding and title row, its painted surface and shadow, and a scheme switch that changes
// colours only.

#include "OVDesign/OVButton.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/OVTechText.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace ov {
namespace {

using test::describe;
using test::shot;

// A themed window, 360 wide with margins of 20, which leaves 320 for the card. The content label
// comes first in the card, and the widgets passed in `more` follow in order. Tests create those
// before the fixture, and adding them to the layout hands them to the card, so they go when the
// window does.
struct CardFixture {
    CardFixture(const QString& title, bool dark, std::initializer_list<QWidget*> more = {}) {
        theme = new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        card = new OVCard(title);
        content = new OVLabel(QStringLiteral("Stage left"));
        card->contentLayout()->addWidget(content);
        for (QWidget* w : more)
            card->contentLayout()->addWidget(w);
        layout->addWidget(card);
        // Takes up the spare height, so the card keeps its natural height at the top instead of
        // being stretched down the window.
        layout->addStretch();
        window.resize(360, 240);
        window.show();
    }
    QWidget window;
    Theme* theme;
    OVCard* card;
    OVLabel* content;
};

TEST(OVCard, ContentStartsSixteenBelowTheTopOrAfterTheTitle) {
    {
        CardFixture f(QString(), true);
        EXPECT_FALSE(f.card->titleLabel()->isVisible());
        // Geometry is relative to the parent widget, so these are distances from the card's own
        // edges and not from the window's.
        EXPECT_EQ(f.content->geometry().top(), OV::cardPadding);
        EXPECT_EQ(f.content->geometry().left(), OV::cardPadding);
        EXPECT_EQ(f.card->width(), 320); // spans the width it is offered
    }
    {
        CardFixture f(QStringLiteral("Roles"), true);
        const QRect title = f.card->titleLabel()->geometry();
        EXPECT_TRUE(f.card->titleLabel()->isVisible());
        EXPECT_EQ(title.top(), OV::cardPadding);
        EXPECT_EQ(title.width(), 320 - 2 * OV::cardPadding); // stretched across the card
        // QRect's bottom() is the last row inside the title, hence the + 1: a title at 16 that is
        // 18 high ends at row 33, and the spacing is counted from 34.
        EXPECT_EQ(f.content->geometry().top(), title.bottom() + 1 + OV::space3);
        EXPECT_EQ(f.card->titleLabel()->font().pixelSize(), 13);
        EXPECT_EQ(f.card->titleLabel()->palette().color(QPalette::WindowText), OV::muted(true));

        // Removing the title removes its row and spacing.
        f.card->setTitle(QString());
        // Two layouts are out of date after the title goes: the window's, which sizes the card,
        // and the card's own, which places the content. Activating the outer one first gives the
        // inner one its final size, without waiting for events.
        f.window.layout()->activate();
        f.card->layout()->activate();
        EXPECT_EQ(f.content->geometry().top(), OV::cardPadding);
    }
}

TEST(OVCard, SurfaceBorderAndShadowInEachScheme) {
    // Over the scheme's own page, and over white, where a shadow of 35 % tells itself apart from one of
    // 20 % (over the dark page the two differ by less than a rounding).
    const struct {
        bool dark;
        std::optional<QColor> page; // empty: the scheme's page colour
    } cases[] = {{true, {}}, {false, {}}, {true, QColor(Qt::white)}, {false, QColor(Qt::white)}};
    for (const auto& c : cases) {
        const bool dark = c.dark;
        SCOPED_TRACE(testing::Message() << (dark ? "dark" : "light") << (c.page ? " over white" : ""));
        CardFixture f(QStringLiteral("Roles"), dark);
        const QColor page = c.page.value_or(OV::bg(dark));
        if (c.page) {
            // The override goes on the window after the theme has set its own colours. The card
            // must go on painting its own surface over the white page.
            QPalette palette = f.window.palette();
            palette.setColor(QPalette::Window, page);
            f.window.setPalette(palette);
        }
        // The whole window is captured, because the shadow and the page around the card have to be
        // read as well.
        const QImage image = shot(f.window);
        const QRect card = f.card->geometry();
        const int x = card.center().x();
        // cardRect() is the painted shape in the card's own coordinates. Moving it by the card's
        // position makes it usable on the window's image.
        const QRect shape = f.card->cardRect().toRect().translated(card.topLeft());
        // Eight rows down is past the border but still inside the padding above the title, so no
        // text can be hit.
        EXPECT_EQ(image.pixelColor(x, shape.top() + 8), OV::surface(dark))
            << describe(image.pixelColor(x, 30));
        EXPECT_TRUE(test::near(image.pixelColor(x, shape.top()), OV::line(dark), 4))
            << describe(image.pixelColor(x, shape.top()));
        // The row just under the card: the shadow, black at 35 % (dark) or 8 % (light) over the page.
        const QColor shadow = image.pixelColor(x, shape.bottom() + 1);
        // Over white, 35 % black leaves about 166 per channel where 20 % would leave 204, and the
        // light scheme's 8 % leaves about 235. Those gaps are far wider than the tolerance below.
        const QColor expected = test::blend(page, Qt::black, dark ? 0.35 : 0.08);
        EXPECT_TRUE(test::near(shadow, expected, dark ? 4 : 3))
            << describe(shadow) << " vs " << describe(expected);
        // Beyond the shadow the page shows.
        EXPECT_EQ(image.pixelColor(x, card.bottom() + 2), page);
    }
}

TEST(OVCard, SchemeSwitchChangesColoursOnly) {
    auto* dot = new OVStatusDot(OVStatusDot::Kind::offline);
    auto* meter = new OVLevelMeter;
    // Half full, so the right end of the meter shows the bare track, which is sampled further
    // down.
    meter->setLevel(0.5f);
    auto* button = new OVButton(QStringLiteral("Send"), OVButtonStyle(OVButtonStyle::Tier::secondary));
    auto* tech = new OVTechText(QStringLiteral("10.0.0.5:47800"));
    auto* field = new QLineEdit(QStringLiteral("Front of house"));
    CardFixture f(QStringLiteral("Server"), true, {dot, meter, button, tech, field});
    // Five more widgets need more height than the fixture's 240. The events are then run so that
    // the geometry recorded next is final.
    f.window.resize(360, 420);
    QApplication::processEvents();

    std::map<QWidget*, QRect> before;
    for (QWidget* w : f.window.findChildren<QWidget*>())
        before[w] = w->geometry();
    const QImage dark = shot(f.window);

    f.theme->setDark(false);
    QApplication::processEvents(); // any relayout the switch might have asked for happens now
    // A widget that appeared during the switch has no entry, so before[w] yields an empty
    // rectangle and the comparison fails for it too.
    for (QWidget* w : f.window.findChildren<QWidget*>())
        EXPECT_EQ(w->geometry(), before[w]) << w->metaObject()->className();
    const QImage light = shot(f.window);
    // Stops the test here on a mismatch, since the points below are read from both images and must
    // mean the same place in each.
    ASSERT_EQ(light.size(), dark.size());

    const QPoint fill = f.card->geometry().topLeft() + QPoint(f.card->width() / 2, 8);
    EXPECT_EQ(dark.pixelColor(fill), OV::surface(true));
    EXPECT_EQ(light.pixelColor(fill), OV::surface(false));
    // Five in from the right end, clear of the half that is filled. mapTo turns the meter's
    // coordinates into those of the window's image.
    const QPoint track = meter->mapTo(&f.window, QPoint(meter->width() - 5, 3));
    EXPECT_EQ(dark.pixelColor(track), OV::sunken(true));
    EXPECT_EQ(light.pixelColor(track), OV::sunken(false));
    const QPoint raised = button->mapTo(&f.window, QPoint(14, 6));
    EXPECT_EQ(dark.pixelColor(raised), OV::raised(true));
    EXPECT_EQ(light.pixelColor(raised), OV::raised(false));
    const QPoint offline = dot->mapTo(&f.window, QPoint(8, 4));
    // Just a difference is required of the dot, not a given colour in either scheme.
    EXPECT_NE(dark.pixelColor(offline), light.pixelColor(offline));
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // The base class returns false, so the event still reaches the widget and counting does
        // not suppress the painting.
        return QObject::eventFilter(watched, event);
    }
};

// Qt repaints what lies beneath a child that does not declare itself opaque. The meter must
// therefore fill its own corners, and to do so it has to know the colour behind it.
TEST(OVCard, AMovingMeterRepaintsItselfOnlyOverItsBackdrop) {
    auto* meter = new OVLevelMeter;
    CardFixture f(QStringLiteral("Levels"), true, {meter});
    QApplication::processEvents();
    // Installed after the events have run, so the first paint of the window is not counted.
    const PaintCounter card(f.card);
    const PaintCounter meterPaints(meter);
    for (int i = 0; i < 100; ++i) {
        // Alternating between 0.1 and 0.9 makes each step a real change. Running the events inside
        // the loop delivers its repaint before the next step, and the last step, i = 99, leaves
        // the level at 0.9.
        meter->setLevel(i % 2 ? 0.9f : 0.1f);
        QApplication::processEvents();
    }
    EXPECT_GT(meterPaints.count, 0); // the level changes were drawn
    EXPECT_EQ(card.count, 0);

    // Around the track's rounded ends the meter shows its backdrop: the card surface, or what it is told.
    for (const Token backdrop : {Token::surface, Token::raised, Token::bg}) {
        SCOPED_TRACE(static_cast<int>(backdrop));
        // The first round sets nothing, so it checks that the surface is the default backdrop.
        if (backdrop != Token::surface) meter->setBackdrop(backdrop);
        EXPECT_EQ(meter->backdrop(), backdrop);
        // The reference is built by hand: a plain image in the backdrop colour with the meter's
        // static paint() on top, at the same size and level.
        QImage expected(meter->size(), QImage::Format_RGB32);
        expected.fill(Theme::color(backdrop, true));
        QPainter painter(&expected);
        OVLevelMeter::paint(painter, QRectF(meter->rect()), meter->level(), true, Qt::LeftToRight);
        painter.end();
        // Cut out of the window's image instead of capturing the meter alone, so it shows the
        // meter as it appears on the card. The match must be exact, rounded ends included.
        const QImage drawn = shot(f.window).copy(QRect(meter->mapTo(&f.window, QPoint(0, 0)), meter->size()));
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(drawn.pixelColor(0, 0), expected.pixelColor(0, 0)) << describe(drawn.pixelColor(0, 0));
    }
}

} // namespace
} // namespace ov
