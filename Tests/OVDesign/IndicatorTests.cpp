// The level meter and the status dot, checked by their pixels.

#include "OVDesign/OVLevelMeter.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"

#include "PaintCheck.hpp"
#include "Support/Pictures.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace ov {
namespace {

using test::describe;
using test::shot;

// Puts a level meter or a status dot in a small themed window, grabs the widget as an image and
// compares single pixels with the theme's colours. The two fixtures show a window whose layout
// gives known sizes, so probe positions can be plain numbers. The tests then change the level or
// the kind through the setters and read back the picture, the geometry, the accessibility
// interface or the change signal. NaN, the infinities and levels outside 0 to 1 are ordinary
// inputs here, each with a defined result.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A themed window holding one meter 200 wide.
struct MeterFixture {
    // The theme and the meter end up as children of the window, which deletes them, so the fixture
    // holds plain pointers. The meter gets its parent when the layout takes it.
    explicit MeterFixture(bool dark, Qt::LayoutDirection direction) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(10, 10, 10, 10);
        meter = new OVLevelMeter;
        layout->addWidget(meter);
        // The margins take 10 from each side: 220 - 20 leaves 200 across and 26 - 20 leaves 6
        // down. The probe columns in the tests rest on these two numbers.
        window.resize(220, 26);
        window.show();
    }
    QWidget window;
    OVLevelMeter* meter;
};

// The rows pin the limits from both sides: 0.7 is still ok, 0.8 and 0.9 are warn, 0.95 is danger.
// Two probes tell how far the fill reaches, one near the leading edge and one near the trailing
// edge.
TEST(OVLevelMeter, FillColourAndSideFollowTheLevel) {
    const std::optional<QColor> none;
    const struct {
        float level;
        std::optional<QColor> fill; // empty: no fill anywhere
        bool full;
    } cases[] = {
        {0.95f, OV::danger(), false}, {0.9f, OV::warn(), false}, {0.8f, OV::warn(), false},
        {0.7f, OV::ok(), false},      {0.3f, OV::ok(), false},   {1.5f, OV::danger(), true},
        {1.0f, OV::danger(), true},   {0.0f, none, false},       {-0.5f, none, false},
        {nan, none, false},           {inf, OV::danger(), true}, {-inf, none, false},
    };
    for (const bool dark : {true, false}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            MeterFixture f(dark, direction);
            const int w = f.meter->width();
            ASSERT_EQ(w, 200);
            ASSERT_EQ(f.meter->height(), OVLevelMeter::barHeight);
            const bool rtl = direction == Qt::RightToLeft;
            // Left to right, a level of 0.3 fills 60 pixels, which covers column 5, and 0.95 fills
            // 190, which stops short of column 194. Only a full bar reaches the trailing probe.
            // Right to left the two columns swap.
            const int leading = rtl ? w - 6 : 5;
            const int trailing = rtl ? 5 : w - 6;
            const int y = OVLevelMeter::barHeight / 2;
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << "level " << c.level << (dark ? " dark" : " light")
                                                << (rtl ? " rtl" : " ltr"));
                f.meter->setLevel(0.5f); // something drawn before, so that clearing it is seen
                f.meter->setLevel(c.level);
                const QImage image = shot(*f.meter);
                const QColor track = OV::sunken(dark);
                EXPECT_EQ(image.pixelColor(leading, y), c.fill.value_or(track))
                    << describe(image.pixelColor(leading, y));
                // The colour is read out of the optional only for full rows, so a row marked full
                // must also name a fill.
                EXPECT_EQ(image.pixelColor(trailing, y), c.full ? *c.fill : track)
                    << describe(image.pixelColor(trailing, y));
                if (!c.fill) {
                    // A finite level is reported as it was set even where nothing is filled, so
                    // -0.5 reads back as -0.5. NaN and negative infinity read back as 0.
                    EXPECT_EQ(f.meter->level(), std::isfinite(c.level) ? c.level : 0.0f);
                }
                // NaN compares unequal to everything, so this branch is entered for positive
                // infinity alone.
                if (c.level == inf) {
                    EXPECT_EQ(f.meter->level(), 1.0f);
                }
            }
        }
    }
}

TEST(OVLevelMeter, FillWidthIsTheLevelOfTheWidthFromTheLeadingEdge) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "rtl" : "ltr");
        MeterFixture f(true, direction);
        f.meter->setLevel(0.5f);
        const QImage image = shot(*f.meter);
        const bool rtl = direction == Qt::RightToLeft;
        // 100 of 200 pixels filled: 95 is inside the fill, 105 outside (mirrored right to left).
        const auto at = [&](int x) { return image.pixelColor(rtl ? 199 - x : x, 3); };
        EXPECT_EQ(at(95), OV::ok());
        EXPECT_EQ(at(105), OV::sunken(true));
        // The geometry function is also asked directly: half of 200 is 100 wide, starting at 0
        // left to right and at 100 right to left.
        EXPECT_EQ(OVLevelMeter::fillRect(QRectF(0, 0, 200, 6), 0.5f, direction),
                  QRectF(rtl ? 100 : 0, 0, 100, 6));
        if (rtl) test::picture(f.window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("meter-rtl-half"));
    }
}

TEST(OVLevelMeter, DrawsInLogicalPixelsAtTwiceTheDensity) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        MeterFixture f(false, direction);
        f.meter->setLevel(0.95f);
        QImage image(f.meter->size() * 2, QImage::Format_RGB32);
        // The image has 400 x 12 device pixels. With the ratio set before rendering, the painter
        // scales the 200 x 6 logical meter up to fill it; without it the meter would cover only
        // the top left quarter.
        image.setDevicePixelRatio(2.0);
        image.fill(OV::bg(false));
        f.meter->render(&image);
        const bool rtl = direction == Qt::RightToLeft;
        // 190 of 200 logical pixels filled: device pixels 370 and 390 lie on either side of the end.
        const auto at = [&](int x) { return image.pixelColor(rtl ? 399 - x : x, 6); };
        // The fill ends at device column 380, twice 190. Right to left the probes become columns
        // 29 and 9, on either side of the fill's start at 20.
        EXPECT_EQ(at(370), OV::danger());
        EXPECT_EQ(at(390), OV::sunken(false));
    }
}

TEST(OVLevelMeter, ALevelChangeNeverChangesTheSize) {
    MeterFixture f(true, Qt::LeftToRight);
    const QSize hint = f.meter->sizeHint();
    const QRect geometry = f.meter->geometry();
    // Besides ordinary levels the list holds one above the range, one below it and NaN, so that
    // clamping cannot move the layout either.
    for (const float level : {0.0f, 0.5f, 2.0f, nan, -1.0f}) {
        f.meter->setLevel(level);
        EXPECT_EQ(f.meter->sizeHint(), hint);
        EXPECT_EQ(f.meter->geometry(), geometry);
    }
}

TEST(OVLevelMeter, TellsAssistiveTechnologyItsLevel) {
    MeterFixture f(true, Qt::LeftToRight);
    f.meter->setAccessibleName(QStringLiteral("Station microphone"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.meter);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Station microphone"));
    QAccessibleValueInterface* value = iface->valueInterface();
    // Stops here when there is no value interface, since the pointer is used in the loop below.
    ASSERT_NE(value, nullptr);
    const struct {
        float level;
        double shown;
    } cases[] = {{0.5f, 0.5}, {1.5f, 1.0}, {-2.0f, 0.0}, {nan, 0.0}, {inf, 1.0}, {-inf, 0.0}};
    // The same interface is asked after every change, so it has to read the meter's present level.
    // Unlike level(), the announced value is held within 0 to 1: -2 is told as 0. The expected
    // values are exact in both float and double, which lets them be compared without a tolerance
    // of their own.
    for (const auto& c : cases) {
        f.meter->setLevel(c.level);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.shown) << c.level;
    }
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 1.0);
}

// A themed window holding one dot.
struct DotFixture {
    // The label stands right after the dot in the row, so a dot that changed its width would push
    // it along. The window owns the theme, the dot and the label.
    DotFixture(bool dark, OVStatusDot::Kind kind) {
        new Theme(&window, dark);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        dot = new OVStatusDot(kind);
        layout->addWidget(dot);
        label = new QLabel(QStringLiteral("Stage"));
        layout->addWidget(label);
        window.show();
    }
    QWidget window;
    OVStatusDot* dot;
    QLabel* label;
};

// layoutSize() gives the nominal size of a kind, 8 or 10 across, while the widget itself has one
// box size for the kinds. That is why the centre stays at (8, 8) in every row.
TEST(OVStatusDot, EachKindDrawsItsColourAroundTheCentre) {
    using Kind = OVStatusDot::Kind;
    const std::optional<QColor> background;
    const struct {
        Kind kind;
        bool dark;
        std::optional<QColor> centre; // empty: the window background shows through
        QSize layout;
    } cases[] = {
        {Kind::connected, true, OV::ok(), {8, 8}},         {Kind::speaking, true, OV::speaking(), {10, 10}},
        {Kind::receiving, false, OV::receiving(), {8, 8}}, {Kind::offline, true, background, {8, 8}},
        {Kind::offline, false, background, {8, 8}},        {Kind::warning, false, OV::warn(), {10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << (c.dark ? " dark" : " light"));
        DotFixture f(c.dark, c.kind);
        EXPECT_EQ(OVStatusDot::layoutSize(c.kind), c.layout);
        const QImage image = shot(*f.dot);
        const QColor bg = OV::bg(c.dark);
        const QPoint centre(8, 8);
        // The warning triangle's mark is cut out of its middle: look just below it.
        const QPoint probe = c.kind == Kind::warning ? QPoint(5, 11) : centre;
        // Offline has no colour in its row, so the window background is expected: the kind is
        // drawn as a ring with an open middle.
        EXPECT_EQ(image.pixelColor(probe), c.centre.value_or(bg)) << describe(image.pixelColor(probe));
    }
}

TEST(OVStatusDot, OfflineRingIsMutedAtSeventyPercentInEachScheme) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        DotFixture f(dark, OVStatusDot::Kind::offline);
        const QImage image = shot(*f.dot);
        // The 1.5-wide border lies inside the 8 x 8 circle: 3.25 from the centre is on it.
        const QColor expected = test::blend(OV::bg(dark), OV::muted(dark), 0.7);
        // The pixel spans 3 to 4 above the centre, and the border runs from radius 2.5 to 4. Its
        // outer corners lie slightly beyond radius 4, so antialiasing mixes in some background and
        // the comparison needs a wide tolerance.
        const QColor ring = image.pixelColor(8, 4); // top of the circle, 3.5 above the centre line
        EXPECT_TRUE(test::near(ring, expected, 40)) << describe(ring) << " vs " << describe(expected);
        // With a tolerance of 40 the bare background might pass as the ring on its own, so it is
        // ruled out separately.
        EXPECT_NE(ring, OV::bg(dark));
    }
}

TEST(OVStatusDot, SpeakingRingReachesThreeBeyondTheDot) {
    DotFixture speaking(true, OVStatusDot::Kind::speaking);
    DotFixture connected(true, OVStatusDot::Kind::connected);
    const QImage withRing = shot(*speaking.dot);
    const QImage without = shot(*connected.dot);
    const QColor bg = OV::bg(true);
    // 6.5 from the centre lies in the ring (from 5 to 8) and outside any dot.
    const QColor ring = test::blend(bg, OV::speaking(), 0.35);
    // Column 14 has its middle at 14.5, which is 6.5 right of the centre. The whole pixel lies
    // between radius 6 and about 7.1, well inside the ring, so a tolerance of 6 is enough.
    const QColor seen = withRing.pixelColor(8 + 6, 8);
    EXPECT_TRUE(test::near(seen, ring, 6)) << describe(seen) << " vs " << describe(ring);
    // The connected dot is the counter-check: with a radius of 4 it leaves the same pixel to the
    // background.
    EXPECT_EQ(without.pixelColor(8 + 6, 8), bg);
    // Nothing is drawn outside the box: the ring fits exactly.
    EXPECT_EQ(speaking.dot->size(), QSize(OVStatusDot::boxSize, OVStatusDot::boxSize));
}

TEST(OVStatusDot, AChangeOfKindKeepsTheRowInPlace) {
    DotFixture f(true, OVStatusDot::Kind::connected);
    const QRect label = f.label->geometry();
    for (const auto kind : {OVStatusDot::Kind::speaking, OVStatusDot::Kind::warning,
                            OVStatusDot::Kind::offline, OVStatusDot::Kind::receiving}) {
        f.dot->setKind(kind);
        // Runs the layout now instead of waiting for a posted event. Otherwise the label's old
        // geometry would be compared and a changed size hint could go unnoticed.
        f.window.layout()->activate();
        EXPECT_EQ(f.label->geometry(), label) << static_cast<int>(kind);
    }
}

TEST(OVStatusDot, IsANamedIndicatorThatAnnouncesAChangeOfKind) {
    DotFixture f(true, OVStatusDot::Kind::connected);
    f.dot->setAccessibleName(QStringLiteral("Stage left, connected"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.dot);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Indicator);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Stage left, connected"));

    // The offscreen platform has no accessibility bridge to observe, so the announcement is seen through
    // kindChanged(), which is sent together with it.
    QSignalSpy changed(f.dot, &OVStatusDot::kindChanged);
    using Kind = OVStatusDot::Kind;
    // The fixture starts as connected, so the first step is a real change. Setting the same kind
    // again must stay silent, and the last step shows that going back to the first kind is
    // announced like any other change.
    const struct {
        Kind kind;
        bool announced;
    } steps[] = {
        {Kind::speaking, true}, {Kind::speaking, false}, {Kind::offline, true},
        {Kind::offline, false}, {Kind::connected, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.kind));
        // Emptied before each step, so the count covers that one call and does not add up over the
        // steps.
        changed.clear();
        f.dot->setKind(step.kind);
        EXPECT_EQ(changed.count(), step.announced ? 1 : 0);
        EXPECT_EQ(f.dot->kind(), step.kind);
    }
}

} // namespace
} // namespace ov
