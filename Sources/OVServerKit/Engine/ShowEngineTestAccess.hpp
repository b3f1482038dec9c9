#pragma once

// Lets tests and benchmarks run work on the show engine's strand and wait for it. Not for the station itself.
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <exception>
#include <functional>
#include <future>

namespace ov {

struct ShowEngineTestAccess {
    // Runs `fn` on the engine's strand and waits for it; what `fn` throws is thrown here.
    static void onCore(ShowEngine& engine, std::function<void(ShowEngine::Core&)> fn) {
        std::promise<void> promise;
        auto future = promise.get_future();
        engine.post([&](ShowEngine::Core& core) {
            try {
                fn(core);
                promise.set_value();
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        future.get();
    }
};

} // namespace ov
