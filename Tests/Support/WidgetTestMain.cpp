// The entry point of the widget test suites: one QApplication on the offscreen platform (no display is
// needed or used), then every test on the main thread, which owns the widgets.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

std::terminate_handler previousTerminate = nullptr;

// A suite that ends in std::terminate (a thread left joinable, a cancellation through a frame that cannot
// unwind) says on which thread and from where before the usual message, so that an abort seen once on a
// loaded machine points at its cause.
[[noreturn]] void terminateNamingTheThread() {
    char name[32] = "?";
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::fprintf(stderr, "std::terminate on the thread \"%s\"\n", name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_print_stack_trace();
#endif
    if (previousTerminate) previousTerminate();
    std::abort();
}

} // namespace

int main(int argc, char** argv) {
    previousTerminate = std::set_terminate(terminateNamingTheThread);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Pictures must not depend on the machine's scaling.
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
