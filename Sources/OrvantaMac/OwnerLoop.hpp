#pragma once

// The task loop of the thread that owns the station's model. Any thread posts a task; the owner's thread
// runs the tasks one at a time, in the order they were posted. The headless station runs one on its main
// thread; the desktop application's event loop plays the same part later, and tests drive a model with one.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace ov {

class OwnerLoop {
public:
    using Task = std::function<void()>;

    OwnerLoop() = default;
    // Tasks still queued are dropped without running.
    ~OwnerLoop();
    OwnerLoop(const OwnerLoop&) = delete;
    OwnerLoop& operator=(const OwnerLoop&) = delete;

    // Any thread. Queues `task` behind those already posted.
    void post(Task task);
    // A function that posts to this loop, to hand to the model. The loop must outlive whoever holds it.
    std::function<void(Task)> poster();

    // Runs tasks, waiting for more when there are none, until quit() is asked; a quit asked before the call
    // ends it at once. The quit is used up by the return.
    void run();
    // Any thread. Ends run() after the task under way.
    void quit();

    // Runs tasks until `done()` holds (checked first and after every task) or until `timeout` has passed;
    // whether it holds. A quit does not end it.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
    // Runs the tasks queued now and those they post, until the queue is empty; never waits.
    void runPending();

private:
    // The next task, waiting until `deadline` (never, when it is empty) or a quit; empty when none came.
    Task next(std::chrono::steady_clock::time_point deadline, bool wait, bool stopOnQuit);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    bool quit_ = false;
};

} // namespace ov
