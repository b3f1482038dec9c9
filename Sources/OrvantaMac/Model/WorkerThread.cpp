#include "OrvantaMac/Model/WorkerThread.hpp"

#include "OrvantaMac/Model/AbandonedParts.hpp"

#include <utility>

namespace ov {

WorkerThread::~WorkerThread() {
    stop();
}

bool WorkerThread::run(Job job) {
    if (!job) return false;
    {
        std::lock_guard guard(state_->lock);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([state = state_] { loop(state); });
    }
    state_->changed.notify_all();
    return true;
}

void WorkerThread::stop() {
    std::deque<Job> dropped;
    beginEnd(false);
    {
        std::lock_guard guard(state_->lock);
        if (!state_->draining) dropped.swap(state_->jobs);
    }
    if (thread_.joinable()) thread_.join();
    // The dropped jobs' captures go on the stopping thread, after the worker has ended.
}

void WorkerThread::finish() {
    beginEnd(true);
    if (thread_.joinable()) thread_.join();
}

bool WorkerThread::finish(std::chrono::milliseconds deadline) {
    beginEnd(true);
    if (!thread_.joinable()) return true;
    bool ended = false;
    std::deque<Job> dropped;
    {
        std::unique_lock guard(state_->lock);
        ended = state_->changed.wait_for(guard, deadline, [&] { return state_->ended; });
        if (!ended) {
            // The jobs after the stuck one never run: the stop goes on without them.
            state_->draining = false;
            dropped.swap(state_->jobs);
        }
    }
    if (ended) {
        thread_.join();
        return true;
    }
    AbandonedParts::keepThread(std::move(thread_));
    return false;
}

void WorkerThread::beginEnd(bool drain) {
    {
        std::lock_guard guard(state_->lock);
        // A stop under way that drains keeps draining; one that drops has already taken the queue.
        if (!state_->stopping) state_->draining = drain;
        state_->stopping = true;
    }
    state_->changed.notify_all();
}

void WorkerThread::loop(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(state->lock);
            state->changed.wait(guard, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty() || (state->stopping && !state->draining)) {
                state->ended = true;
                state->changed.notify_all();
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

} // namespace ov
