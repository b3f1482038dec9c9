#pragma once

// Lets tests and benchmarks drive the mix tick themselves: the engine runs its socket and receive thread,
// and the caller stands in for "media-mix", one tick per call. Also the few hooks tests use to provoke
// what the station cannot provoke on purpose (a failed plan build, a stalled tick, a slow sink push). Not
// for the station itself.
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Media/MediaEngineState.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

    // The console sinks the engine was last handed (the ones its plan feeds).
    static std::vector<MediaEngine::ConsoleSink> appliedSinks(MediaEngine& engine) {
        std::lock_guard guard(engine.impl_->planLock);
        return engine.impl_->sinks;
    }
    // The ids of the registered devices, ascending.
    static std::vector<std::string> registeredDevices(MediaEngine& engine) {
        std::lock_guard guard(engine.impl_->planLock);
        std::vector<std::string> ids;
        for (const auto& entry : engine.impl_->devicesById)
            ids.push_back(entry.first);
        return ids;
    }
    // The published plan: its serial (every plan built takes the next) and the ids of its devices.
    static std::uint64_t publishedPlanSerial(MediaEngine& engine) {
        std::lock_guard guard(engine.impl_->registry);
        return engine.impl_->plan->serial;
    }
    static std::vector<std::string> plannedDevices(MediaEngine& engine) {
        std::lock_guard guard(engine.impl_->registry);
        std::vector<std::string> ids;
        for (const auto& device : engine.impl_->plan->devices)
            ids.push_back(device->deviceId);
        return ids;
    }
    // Runs at the start of every `updateConsoleSinks`, on the caller's thread, before any lock of the
    // engine is taken; nullptr removes it.
    static void setBeforeSinkUpdate(MediaEngine& engine, std::function<void()> hook) {
        auto& hooks = engine.impl_->testHooks;
        std::lock_guard guard(hooks.sinkHookLock);
        hooks.sinkHookSet.store(hook != nullptr, std::memory_order_release);
        hooks.beforeSinkUpdate = std::move(hook);
    }
    // The next `count` plan builds throw std::bad_alloc once they have done all their work.
    static void failPlanBuilds(MediaEngine& engine, int count) {
        engine.impl_->testHooks.failingPlanBuilds.store(count);
    }
    // The mix thread sleeps this long in its next tick, before the tick's work.
    static void stallNextTick(MediaEngine& engine, std::chrono::nanoseconds stall) {
        engine.impl_->testHooks.stallNextTickNs.store(stall.count());
    }
};

} // namespace ov
