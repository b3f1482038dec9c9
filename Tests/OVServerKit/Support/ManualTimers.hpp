#pragma once

// The show engine's waits on a time the test moves. Takes the place of the engine's task port: work for the
// pools and steps back onto the strand still go to the engine's own runtime, but a wait (a setlist
// countdown, the next look of a rolling transcription, a held code check, a presence broadcast) ends only
// when advance() reaches its end. A test then sees a countdown end, or not end, at the moment it names, at
// once and however slow the machine. The work handed to the pools is counted until what it handed back to
// the strand has run, so that a test can also wait until none is under way instead of sleeping "long
// enough" for it.
//
// Made by the harness (EngineHarness::Setup::manualTimers) before the engine takes any work, and kept until
// the engine is gone: work on the pools holds the port it was handed out by.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace ov::test {

class ManualTimers final : public ShowEngine::Core::TaskPort {
public:
    explicit ManualTimers(ShowEngine& engine);
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    void offload(Pool pool, std::function<void()> work) override;
    void reenter(std::function<void(ShowEngine::Core&)> step) override;
    std::function<void()> after(std::chrono::nanoseconds delay,
                                std::function<void(ShowEngine::Core&)> step) override;

    // Moves the time on by `by` and queues the step of every wait that has come to its end onto the strand,
    // in the order of their ends (asked first, first at the same end). A wait that such a step asks for
    // counts from the new time. Returns at once: the steps have run after the engine's next sync.
    void advance(std::chrono::nanoseconds by);
    // No work handed to the pools is under way, and none of the steps it handed back to the strand waits
    // there still.
    bool idle() const;
    // How many pieces of work handed to the pools are under way: running, or with a step they handed back
    // still to run.
    std::size_t underWay() const;

private:
    struct State;
    ShowEngine::Core::TaskPort* runtime_ = nullptr;
    std::shared_ptr<State> state_;
};

} // namespace ov::test
