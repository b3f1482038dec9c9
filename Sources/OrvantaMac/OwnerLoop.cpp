/*
 * Keeps closures in a mutex-guarded queue that threads fill through post and one thread drains.
 * run, runUntil and runPending take their work from next, which pops under the lock and returns
 * the task, so tasks run with the lock released and may themselves post or quit.
 */
#include "OrvantaMac/OwnerLoop.hpp"

#include <utility>

namespace ov {

OwnerLoop::~OwnerLoop() {
    // Destroyed outside the lock: a task's captures may post while they go.
    std::deque<Task> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(tasks_);
    }
}

void OwnerLoop::post(Task task) {
    if (!task) return;
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
}

std::function<void(OwnerLoop::Task)> OwnerLoop::poster() {
    return [this](Task task) { post(std::move(task)); };
}

void OwnerLoop::quit() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    changed_.notify_one();
}

OwnerLoop::Task OwnerLoop::next(std::chrono::steady_clock::time_point deadline, bool wait, bool stopOnQuit) {
    std::unique_lock guard(lock_);
    const auto ready = [&] { return !tasks_.empty() || (stopOnQuit && quit_); };
    if (wait) {
        // A deadline at the end of the clock's range can overflow inside a timed wait, so it takes
        // the untimed one.
        if (deadline == std::chrono::steady_clock::time_point::max())
            changed_.wait(guard, ready);
        else
            changed_.wait_until(guard, deadline, ready);
    }
    // Quit goes before queued work: with three tasks left, run stops and the three stay queued.
    if (stopOnQuit && quit_) return {};
    if (tasks_.empty()) return {};
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

void OwnerLoop::run() {
    for (;;) {
        Task task = next(std::chrono::steady_clock::time_point::max(), true, true);
        if (!task) break;
        task();
    }
    std::lock_guard guard(lock_);
    quit_ = false;
}

bool OwnerLoop::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Tested between tasks only, so a long task can overrun the timeout.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (Task task = next(deadline, true, false)) task();
    }
    return true;
}

void OwnerLoop::runPending() {
    while (Task task = next({}, false, false))
        task();
}

} // namespace ov
