// The start-up card on its own: the closing sequence runs once and waits for the card's minimum time, a
// failure without a card only stores its text, and the main window is placed once and shown at the right
// moment.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/Shell/LoadingBar.hpp"
#include "OrvantaMac/Shell/SplashController.hpp"
#include "OrvantaMac/Shell/SplashPanel.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace ov::test {
namespace {

using std::chrono::milliseconds;

SplashTiming waitingTiming(milliseconds minimum) {
    SplashTiming timing = quickSplash();
    timing.minimumShown = minimum;
    return timing;
}

TEST(SplashController, FinishWaitsForTheMinimumTimeAndRunsOnce) {
    SplashController splash(waitingTiming(milliseconds(60000)));
    splash.begin();
    SplashPanel* panel = splash.panel();
    ASSERT_NE(panel, nullptr);
    // A second begin() keeps the card that is up.
    splash.begin();
    EXPECT_EQ(splash.panel(), panel);
    QSignalSpy closed(&splash, &SplashController::closed);
    splash.finish();
    splash.finish();
    EXPECT_TRUE(splash.finishing());
    QTest::qWait(0);
    QApplication::processEvents();
    // A minute to go: the card stays.
    EXPECT_EQ(splash.panel(), panel);
    EXPECT_EQ(closed.count(), 0);
}

TEST(SplashController, ClosesOnceAndOpensTheTrayPanelOnce) {
    SplashController splash(quickSplash());
    int panelOpenings = 0;
    splash.setOpenTrayPanel([&] { ++panelOpenings; });
    QSignalSpy closed(&splash, &SplashController::closed);
    splash.begin();
    splash.finish();
    splash.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelOpenings > 0; }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(splash.panel(), nullptr);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(panelOpenings, 1);
    // Never again in this run.
    splash.finish();
    QApplication::processEvents();
    EXPECT_EQ(closed.count(), 1);
}

TEST(SplashController, WithoutACardFailStoresTheTextAndNothingCloses) {
    SplashTiming timing = quickSplash();
    timing.failureShown = milliseconds(0);
    SplashController splash(timing);
    QSignalSpy closed(&splash, &SplashController::closed);
    splash.fail(QStringLiteral("Server startup failed"));
    EXPECT_EQ(splash.stage(), QStringLiteral("Server startup failed"));
    EXPECT_TRUE(splash.failed());
    // The failure's own delay passes; finish() without a card does nothing.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_FALSE(splash.finishing());
}

TEST(SplashController, MainWindowWaitsBehindTheCardAndIsPlacedOnce) {
    SplashController splash(waitingTiming(milliseconds(60000)));
    splash.begin();
    QWidget window;
    window.setMinimumSize(400, 300);
    splash.registerMainWindow(&window);
    EXPECT_FALSE(window.isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.width(), std::min(area.width(), std::max(400, qRound(area.width() * 0.92))));
    EXPECT_EQ(window.height(), std::min(area.height(), std::max(300, qRound(area.height() * 0.92))));
    // The same window again is neither placed nor shown again.
    window.resize(123, 321);
    splash.registerMainWindow(&window);
    EXPECT_EQ(window.size(), QSize(400, 321));
    EXPECT_FALSE(window.isVisible());
}

TEST(SplashController, AWindowLargerThanTheScreenGetsTheUsableArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setMinimumSize(area.width() + 500, 10);
    SplashController::moveWindowToPrimary(window);
    EXPECT_EQ(window.width(), area.width());
}

TEST(SplashController, AMainWindowRegisteredWithoutACardShowsAtOnce) {
    SplashController splash(quickSplash());
    QWidget window;
    splash.registerMainWindow(&window);
    EXPECT_TRUE(window.isVisible());
}

struct PhaseCase {
    qint64 msecs;
    double phase;
};

class LoadingBarPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(LoadingBarPhase, RisesLinearlyAndWrapsEveryCycle) {
    EXPECT_DOUBLE_EQ(LoadingBar::phaseAt(GetParam().msecs), GetParam().phase);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadingBarPhase,
                         ::testing::Values(PhaseCase{0, 0.0}, PhaseCase{400, 0.25},
                                           PhaseCase{1599, 1599.0 / 1600}, PhaseCase{1600, 0.0},
                                           PhaseCase{1600 * 1000000LL + 800, 0.5}),
                         [](const ::testing::TestParamInfo<PhaseCase>& info) {
                             return "At" + std::to_string(info.param.msecs) + "ms";
                         });

TEST(LoadingBar, AnimatesOnlyWhileShown) {
    QWidget holder;
    auto* bar = new LoadingBar(&holder);
    EXPECT_FALSE(bar->animating());
    holder.show();
    EXPECT_TRUE(bar->animating());
    bar->hide();
    EXPECT_FALSE(bar->animating());
}

} // namespace
} // namespace ov::test
