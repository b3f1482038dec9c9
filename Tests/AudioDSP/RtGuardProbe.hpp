#pragma once

// Shared by the programs that run under the allocation guard's interposer.
#include "AudioDSP/AudioDSP.h"

#include <cstdint>
#include <functional>
#include <thread>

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

} // namespace ov::testing
