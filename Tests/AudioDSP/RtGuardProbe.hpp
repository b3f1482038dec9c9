#pragma once

// Shared by the programs that run under the allocation guard's interposer.
#include "AudioDSP/AudioDSP.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ov::testing {

// Runs `work` on a new thread marked real-time for exactly the duration of `work`; returns the number of
// violations the guard counted meanwhile.
inline std::uint64_t violationsOnRealTimeThread(const std::function<void()>& work) {
    ac_rtguard_install();
    std::uint64_t counted = 0;
    std::thread rt([&] {
        ac_rtguard_enter_rt();
        std::uint64_t before = ac_rtguard_violations();
        work();
        std::uint64_t after = ac_rtguard_violations();
        ac_rtguard_exit_rt();
        counted = after - before;
    });
    rt.join();
    return counted;
}

// Install is once per process, so each round runs in a child of its own: `threads` threads released
// together call install, and each marks itself right after its own call returns and runs `markedWork`,
// which makes `eventsPerThread` allocation events. Every event must be counted: a thread that got back
// from install before the guard was live marks nothing. Returns the number of rounds that lost events.
inline int roundsLosingEventsToConcurrentInstall(int rounds, int threads,
                                                 const std::function<void()>& markedWork,
                                                 std::uint64_t eventsPerThread) {
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        if (child < 0) return rounds;
        if (child == 0) {
            std::atomic<int> arrived{0};
            std::vector<std::thread> installers;
            for (int t = 0; t < threads; ++t) {
                installers.emplace_back([&] {
                    // Spin rather than block, so that the calls start as close together as they can;
                    // yield meanwhile, so that the threads still to come get a processor.
                    arrived.fetch_add(1);
                    while (arrived.load() < threads)
                        std::this_thread::yield();
                    ac_rtguard_install();
                    ac_rtguard_enter_rt();
                    markedWork();
                    ac_rtguard_exit_rt();
                });
            }
            for (std::thread& t : installers)
                t.join();
            std::_Exit(ac_rtguard_violations() == eventsPerThread * std::uint64_t(threads) ? 0 : 1);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

} // namespace ov::testing
