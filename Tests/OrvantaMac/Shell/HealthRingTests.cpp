// The tray panel's status ring: its motion as a function of the clock, its colours per state and its
// still pose while the server is down, checked on offscreen pictures.

#include "OrvantaMac/Shell/HealthRing.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace ov {
namespace {

using State = HealthRing::RingState;

const QString ringPictureDir = QStringLiteral(OV_PICTURE_DIR "/ring");

const char* nameOf(State state) {
    switch (state) {
    case State::live:
        return "live";
    case State::silent:
        return "silent";
    case State::down:
        break;
    }
    return "down";
}

// The pixel of the ring's picture at `degrees` clockwise from the rightmost point, `radius` from the centre.
QColor pixelAt(const QImage& image, double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    return image.pixelColor(QPoint(static_cast<int>(std::floor(centre.x() + radius * std::cos(a))),
                                   static_cast<int>(std::floor(centre.y() + radius * std::sin(a)))));
}

QColor mix(const QColor& a, const QColor& b, double f) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
}

::testing::AssertionResult near(const QColor& seen, const QColor& wanted, int tolerance = 14) {
    const int d = std::max({std::abs(seen.red() - wanted.red()), std::abs(seen.green() - wanted.green()),
                            std::abs(seen.blue() - wanted.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "saw " << seen.name().toStdString() << ", wanted " << wanted.name().toStdString();
}

struct Frozen {
    HealthRing ring;
    explicit Frozen(State state, double t = 0) {
        ring.setState(state);
        ring.setValue(QStringLiteral("3"));
        ring.setClock([t] { return t; });
    }
    QImage picture(const std::string& name) {
        const QString path = test::picture(ring, ringPictureDir, QString::fromStdString(name));
        EXPECT_FALSE(path.isEmpty());
        return ring.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

// ---- Motion ---------------------------------------------------------------------------------------

struct PoseCase {
    const char* name;
    double t;
    State state;
    double glowScale;
    double glowOpacity;
    double orbit;
    double main;
    double inner;
    double trim;
};

void PrintTo(const PoseCase& c, std::ostream* os) {
    *os << c.name;
}

class HealthRingPose : public ::testing::TestWithParam<PoseCase> {};

TEST_P(HealthRingPose, FollowsTheClock) {
    const PoseCase& c = GetParam();
    const HealthRing::Pose p = HealthRing::pose(c.t, c.state != State::down, c.state);
    EXPECT_NEAR(p.glowScale, c.glowScale, 1e-9);
    EXPECT_NEAR(p.glowOpacity, c.glowOpacity, 1e-9);
    EXPECT_NEAR(p.orbitAngle, c.orbit, 1e-6);
    EXPECT_NEAR(p.mainAngle, c.main, 1e-6);
    EXPECT_NEAR(p.innerAngle, c.inner, 1e-6);
    EXPECT_DOUBLE_EQ(p.mainTrim, c.trim);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthRingPose,
    ::testing::Values(
        // At the start of the clock everything is unrotated and the pulse is at its middle.
        PoseCase{"start", 0, State::live, 1.0, 0.775, 0, 0, 0, 0.568},
        // The pulse peaks a quarter period in and bottoms out three quarters in.
        PoseCase{"pulseTop", 3.4 / 4, State::live, 1.06, 1.0, 0.85 / 11 * 360, 0.85 / 3.1 * 360,
                 -0.85 / 4.7 * 360, 0.568},
        PoseCase{"pulseBottom", 3.4 * 3 / 4, State::silent, 0.94, 0.55, 2.55 / 11 * 360,
                 std::fmod(2.55 / 3.1, 1) * 360, -2.55 / 4.7 * 360, 0.568},
        // Half turns: the orbit in 5.5 s, the main arc in 1.55 s (clockwise), the inner arc in 2.35 s the
        // other way.
        PoseCase{"orbitHalf", 5.5, State::live,
                 0.94 + 0.12 * (std::sin(2 * std::numbers::pi * 5.5 / 3.4) + 1) / 2,
                 0.55 + 0.45 * (std::sin(2 * std::numbers::pi * 5.5 / 3.4) + 1) / 2, 180,
                 std::fmod(5.5 / 3.1, 1) * 360, -std::fmod(5.5 / 4.7, 1) * 360, 0.568},
        PoseCase{"mainHalf", 1.55, State::live,
                 0.94 + 0.12 * (std::sin(2 * std::numbers::pi * 1.55 / 3.4) + 1) / 2,
                 0.55 + 0.45 * (std::sin(2 * std::numbers::pi * 1.55 / 3.4) + 1) / 2, 1.55 / 11 * 360, 180,
                 -1.55 / 4.7 * 360, 0.568},
        PoseCase{"innerHalf", 2.35, State::live,
                 0.94 + 0.12 * (std::sin(2 * std::numbers::pi * 2.35 / 3.4) + 1) / 2,
                 0.55 + 0.45 * (std::sin(2 * std::numbers::pi * 2.35 / 3.4) + 1) / 2, 2.35 / 11 * 360,
                 std::fmod(2.35 / 3.1, 1) * 360, -180, 0.568},
        // Down ignores the clock: the still pose, a three-quarter arc.
        PoseCase{"downStill", 812345.6, State::down, 1.0, 0.775, 0, 0, 0, 0.75}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pictures -------------------------------------------------------------------------------------

TEST(HealthRing, DownStandsStillWithAThreeQuarterArcFromTheRightClockwise) {
    Frozen early(State::down, 100.0);
    Frozen late(State::down, 101.7);
    const QImage a = early.picture("down");
    const QImage b = late.ring.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(a, b) << "the still pose moved with the clock";
    EXPECT_FALSE(early.ring.animating());

    // The arc runs from 3 o'clock clockwise through 6, 9 and 12; the quarter from 12 to 3 shows the track.
    for (const double degrees : {20.0, 90.0, 180.0, 250.0})
        EXPECT_GT(pixelAt(a, degrees, 31).red(), 200) << "no arc at " << degrees << " degrees";
    EXPECT_TRUE(near(pixelAt(a, 315, 31), HealthRing::trackColor, 4)) << "the gap is not the bare track";
}

class HealthRingColours : public ::testing::TestWithParam<State> {};

TEST_P(HealthRingColours, ArcUsesTheStateGradientOverTheSameTrack) {
    test::QtWarnings warnings;
    Frozen frozen(GetParam(), 0.0);
    const QImage image = frozen.picture(std::string("colours-") + nameOf(GetParam()));
    const HealthRing::Colors c = HealthRing::colors(GetParam());
    // At 6 o'clock the arc's gradient (top-leading to bottom-trailing) is three quarters along: halfway
    // between its second and third stops.
    EXPECT_TRUE(near(pixelAt(image, 90, 31), mix(c.stops[1], c.stops[2], 0.5)));
    // At 9 o'clock it is a quarter along: halfway between its first and second stops.
    EXPECT_TRUE(near(pixelAt(image, 180, 31), mix(c.stops[0], c.stops[1], 0.5)));
    // Just before 12 o'clock no arc of any state reaches at t = 0: the track shows, in one colour for all.
    EXPECT_TRUE(near(pixelAt(image, 300, 31), HealthRing::trackColor, 4));
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

INSTANTIATE_TEST_SUITE_P(States, HealthRingColours,
                         ::testing::Values(State::live, State::silent, State::down),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST(HealthRing, TicksOnlyWhileShownAndMoving) {
    HealthRing ring;
    ring.setState(State::live);
    EXPECT_FALSE(ring.animating()) << "a hidden ring ticks";
    ring.show();
    EXPECT_TRUE(ring.animating());
    ring.setState(State::down);
    EXPECT_FALSE(ring.animating()) << "a down ring ticks";
    ring.setState(State::silent);
    EXPECT_TRUE(ring.animating());
    ring.hide();
    EXPECT_FALSE(ring.animating());
}

TEST(HealthRing, MovingRingChangesBetweenMoments) {
    Frozen a(State::live, 10.0);
    Frozen b(State::live, 10.8);
    EXPECT_NE(a.picture("live-10.0"), b.picture("live-10.8"));
}

} // namespace
} // namespace ov
