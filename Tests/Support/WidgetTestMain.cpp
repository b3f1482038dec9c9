// The entry point of the widget test suites: one QApplication on the offscreen platform (no display is
// needed or used), then every test on the main thread, which owns the widgets.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Pictures must not depend on the machine's scaling.
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
