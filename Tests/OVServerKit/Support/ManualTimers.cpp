#include "OVServerKit/Support/ManualTimers.hpp"

#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ov::test {

// Shared with the cancel functions the engine keeps, which may outlive the port.
struct ManualTimers::State {
    // Held by a piece of work handed to a pool, and by every step it hands back to the strand: the work is
    // under way until the last of them has gone (run, or dropped unrun).
    struct Work {
        explicit Work(std::shared_ptr<State> s) : state(std::move(s)) {}
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        ~Work() { state->working.fetch_sub(1); }
        const std::shared_ptr<State> state;
    };

    mutable std::mutex lock;
    std::chrono::nanoseconds now{0};
    std::uint64_t nextSerial = 0;
    // By end, then by the order they were asked for.
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void(ShowEngine::Core&)>>
        waits;
    std::atomic<std::size_t> working{0};
};

namespace {

// The work of a pool that runs on this thread now, if any: what it hands back to the strand holds it.
thread_local std::shared_ptr<void> handingBack;

} // namespace

ManualTimers::ManualTimers(ShowEngine& engine) : state_(std::make_shared<State>()) {
    ShowEngineTestAccess::onCore(engine, [&](ShowEngine::Core& core) {
        runtime_ = core.tasks;
        core.tasks = this;
    });
}

void ManualTimers::offload(Pool pool, std::function<void()> work) {
    state_->working.fetch_add(1);
    // Counted down once the work is over and what it handed back has run, also when it throws (the
    // runtime logs that) or is dropped unrun.
    runtime_->offload(pool, [held = std::make_shared<State::Work>(state_), work = std::move(work)] {
        struct Handing {
            explicit Handing(std::shared_ptr<void> work)
                : previous(std::exchange(handingBack, std::move(work))) {}
            Handing(const Handing&) = delete;
            Handing& operator=(const Handing&) = delete;
            ~Handing() { handingBack = std::move(previous); }
            std::shared_ptr<void> previous;
        } handing(held);
        work();
    });
}

void ManualTimers::reenter(std::function<void(ShowEngine::Core&)> step) {
    if (!handingBack) {
        runtime_->reenter(std::move(step));
        return;
    }
    runtime_->reenter([held = handingBack, step = std::move(step)](ShowEngine::Core& core) { step(core); });
}

std::function<void()> ManualTimers::after(std::chrono::nanoseconds delay,
                                          std::function<void(ShowEngine::Core&)> step) {
    std::lock_guard guard(state_->lock);
    const auto key = std::make_pair(state_->now + delay, state_->nextSerial++);
    state_->waits.emplace(key, std::move(step));
    return [weak = std::weak_ptr<State>(state_), key] {
        if (auto state = weak.lock()) {
            std::lock_guard held(state->lock);
            state->waits.erase(key);
        }
    };
}

void ManualTimers::advance(std::chrono::nanoseconds by) {
    std::vector<std::function<void(ShowEngine::Core&)>> ended;
    {
        std::lock_guard guard(state_->lock);
        state_->now += by;
        auto end = state_->waits.upper_bound({state_->now, UINT64_MAX});
        for (auto it = state_->waits.begin(); it != end; ++it)
            ended.push_back(std::move(it->second));
        state_->waits.erase(state_->waits.begin(), end);
    }
    // As the runtime's timers do: an ended wait's step is queued, and a cancel can no longer recall it.
    for (auto& step : ended)
        runtime_->reenter(std::move(step));
}

bool ManualTimers::idle() const {
    return underWay() == 0;
}

std::size_t ManualTimers::underWay() const {
    return state_->working.load();
}

} // namespace ov::test
