// The allocation guard's bookkeeping, driven by calling its hook directly. This suite runs under
// AddressSanitizer, whose allocator cannot share the process with the guard's interposer; real allocations
// are counted in AudioDSPGuardTests (rtguard_alloc_tests.cpp), which is built without sanitizers.
#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

void allocationEvent() {
    ac_guard_logger(AC_ALLOC_EVENT_ALLOCATE, 0, 64, 0, 0x1000, 0);
}

TEST(RtGuardLogic, EnterBeforeInstallMarksNothing) {
    // Install is once per process: run in a freshly started copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ac_rtguard_enter_rt();
            ac_rtguard_install();
            allocationEvent();
            int failures = ac_rtguard_violations() == 0 ? 0 : 1;
            ac_rtguard_enter_rt();
            allocationEvent();
            failures |= ac_rtguard_violations() == 1 ? 0 : 2;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RtGuardLogic, WithoutAThreadKeyNothingIsMarkedAndNoOtherKeyIsTouched) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Use up every thread key, each holding a value of its owner's; the guard gets none.
            static int owned = 0;
            std::vector<pthread_key_t> keys;
            pthread_key_t key;
            while (pthread_key_create(&key, nullptr) == 0) {
                pthread_setspecific(key, &owned);
                keys.push_back(key);
            }
            ac_rtguard_install();
            ac_rtguard_enter_rt();
            allocationEvent();
            int failures = ac_rtguard_violations() == 0 ? 0 : 1;
            ac_rtguard_exit_rt();
            for (pthread_key_t k : keys)
                if (pthread_getspecific(k) != &owned) failures |= 2;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RtGuardLogic, CountsOnlyOnMarkedThreadsWhileMarked) {
    ac_rtguard_install();
    ac_rtguard_install();
    uint64_t start = ac_rtguard_violations();

    allocationEvent(); // this thread is not marked
    EXPECT_EQ(ac_rtguard_violations(), start);

    uint64_t whileMarked = 0;
    uint64_t afterExit = 0;
    std::thread rt([&] {
        ac_rtguard_enter_rt();
        allocationEvent();
        ac_guard_logger(AC_ALLOC_EVENT_DEALLOCATE, 0, 0x1000, 0, 0, 0);
        ac_guard_logger(AC_ALLOC_EVENT_ALLOCATE | AC_ALLOC_EVENT_DEALLOCATE, 0, 0x1000, 128, 0x2000, 0);
        whileMarked = ac_rtguard_violations();
        ac_rtguard_exit_rt();
        allocationEvent();
        afterExit = ac_rtguard_violations();
    });
    rt.join();
    EXPECT_EQ(whileMarked, start + 3) << "every kind of event counts";
    EXPECT_EQ(afterExit, start + 3);

    allocationEvent(); // the mark belonged to the other thread only
    EXPECT_EQ(ac_rtguard_violations(), start + 3);
}

TEST(RtGuardLogic, CountsEveryEventFromManyThreads) {
    ac_rtguard_install();
    uint64_t start = ac_rtguard_violations();
    constexpr int kThreads = 8;
    constexpr int kEvents = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            ac_rtguard_enter_rt();
            for (int i = 0; i < kEvents; ++i)
                allocationEvent();
            ac_rtguard_exit_rt();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ac_rtguard_violations(), start + uint64_t{kThreads} * kEvents);
}

TEST(RtGuardLogic, AbortFlagStopsAtTheFirstViolation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ac_rtguard_install();
            ac_rtguard_set_abort(true);
            allocationEvent(); // unmarked: goes on
            ac_rtguard_enter_rt();
            allocationEvent();
        },
        "^DodovEdevE RT-GUARD: allocation on the real-time thread\n$");
}

} // namespace
