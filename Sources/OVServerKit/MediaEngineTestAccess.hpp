#pragma once

// Lets tests and benchmarks drive the mix tick themselves: the engine runs its socket and receive thread,
// and the caller stands in for "media-mix", one tick per call. Not for the station itself.
#include "OVServerKit/MediaEngine.hpp"
#include "OVServerKit/MediaEngineState.hpp"

namespace ov {

struct MediaEngineTestAccess {
    // Like start(), without the mix thread.
    static std::uint16_t startWithoutMixThread(MediaEngine& engine, std::uint16_t preferredPort) {
        return engine.impl_->start(preferredPort, false);
    }
    // Datagrams the receive thread has finished with (counted, and pushed when accepted).
    static std::uint64_t datagramsHandled(const MediaEngine& engine) {
        return engine.impl_->datagramsHandled.load(std::memory_order_acquire);
    }
    // One tick on the calling thread; only while no mix thread runs.
    static void runTick(MediaEngine& engine) {
        engine.impl_->processTick();
        engine.impl_->completedTicks.fetch_add(1);
    }
};

} // namespace ov
