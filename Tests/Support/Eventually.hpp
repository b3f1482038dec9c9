#pragma once

// Waiting for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace ov::test {

// Polls `holds` until it is true or `timeout` has passed; returns whether it held. A test waits for what it
// needs, never for a fixed time, so a loaded machine makes it slower but not wrong: pass a short timeout only
// to check that something does not happen.
template <class Condition>
bool eventually(Condition&& holds, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace ov::test
