// The start-up card on its own: the closing sequence runs once and waits for the card's minimum time, a
// failure without a card only stores its text, the main window is placed once and shown at the right
// moment, and a question asked behind the card comes up above the window.

#include "ShellTestSupport.hpp"
#include "WindowStack.hpp"

#include "OrvantaMac/Shell/LoadingBar.hpp"
#include "OrvantaMac/Shell/SplashController.hpp"
#include "OrvantaMac/Shell/SplashPanel.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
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

// A question on the main window asked while the card is up (a file handed over at the start): the window
// fades in under it, the question is raised above it again and is what is active, and the tray panel, which
// would open over it, stays closed.
TEST(SplashController, AQuestionAskedBehindTheCardComesUpAboveTheWindowAndKeepsThePanelClosed) {
    WindowStack stack;
    SplashTiming timing = quickSplash();
    // The panel's turn comes straight after the card's, on a later turn of the loop.
    timing.panelOpening = milliseconds(0);
    SplashController splash(timing);
    int panelOpenings = 0;
    splash.setOpenTrayPanel([&] { ++panelOpenings; });
    QSignalSpy closed(&splash, &SplashController::closed);
    splash.begin();
    QWidget window;
    window.setObjectName(QStringLiteral("mainWindow"));
    splash.registerMainWindow(&window);
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessavane Orvanta"),
                                     QStringLiteral("Restore?"), QMessageBox::Cancel, &window);
    question->setObjectName(QStringLiteral("question"));
    question->setWindowModality(Qt::WindowModal);
    question->open();
    ASSERT_FALSE(window.isVisible());

    splash.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
    // The second activation and the panel's turn, each posted for a later turn.
    settleLayouts();
    expectAnswerable(stack, question);
    EXPECT_EQ(panelOpenings, 0);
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
