// The views' single-shot timer on a time the test moves: each interval ends where it would on the real
// timer, so a test that moves the time in one step sees what the running page would.

#include "OrvantaMac/Widgets/SingleShot.hpp"

#include <gtest/gtest.h>

#include <QObject>

namespace ov::test {
namespace {

using editor::SingleShot;

TEST(SingleShot, OnManualTimeEveryIntervalEndsWhereItEnds) {
    QObject owner;
    auto* timer = new SingleShot(100, Qt::PreciseTimer, &owner);
    int timeouts = 0;
    // A repeating highlight: each timeout starts the next interval, three in all.
    QObject::connect(timer, &SingleShot::timeout, &owner, [&] {
        if (++timeouts < 3) timer->start();
    });
    timer->useManualTime();
    timer->start();

    timer->advance(250); // ends at 100 and 200
    EXPECT_EQ(timeouts, 2);
    EXPECT_TRUE(timer->isActive());
    timer->advance(49);
    EXPECT_EQ(timeouts, 2);
    timer->advance(1); // the third ends at 300
    EXPECT_EQ(timeouts, 3);
    EXPECT_FALSE(timer->isActive());

    // A start while it runs counts the whole interval from then.
    timer->start();
    timer->advance(60);
    timer->start();
    timer->advance(99);
    EXPECT_EQ(timeouts, 3);
    timer->advance(1);
    EXPECT_EQ(timeouts, 4);
}

TEST(SingleShot, TakenOverWhileItRunsItKeepsWhatWasLeft) {
    QObject owner;
    auto* timer = new SingleShot(60'000, Qt::PreciseTimer, &owner);
    int timeouts = 0;
    QObject::connect(timer, &SingleShot::timeout, &owner, [&] { ++timeouts; });
    timer->start();
    timer->useManualTime();
    EXPECT_TRUE(timer->isActive());
    timer->advance(30'000); // well within what was left, however long the take-over took
    EXPECT_EQ(timeouts, 0);
    timer->advance(30'000);
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(timer->isActive());
}

} // namespace
} // namespace ov::test
