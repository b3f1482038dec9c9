#pragma once

// One thread of the model's own for work that waits (files, key generation, sockets, JACK, the speech
// server): jobs run there one after another, in the order given, and never on the model's (main) thread. The
// thread starts with the first job and is joined by stop(), finish() or the destructor; nothing is ever
// detached. The one exception is a finish() whose deadline passed: the stuck thread is then handed to the
// process's abandoned parts (AbandonedParts.hpp), because the process is about to end without it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ov {

class WorkerThread {
public:
    using Job = std::function<void()>;

    WorkerThread() = default;
    // Stops as stop() does.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues `job`, which must not throw, and says so. Ignored once stop() or finish() was called: the job
    // is dropped unrun and the answer is false.
    bool run(Job job);
    // Lets the job under way finish, drops the jobs not yet begun and joins the thread. Safe to call more
    // than once; never from a job of this worker.
    void stop();
    // Lets every job queued so far run, in order, and joins the thread: for work that must not be lost at
    // the stop (a setting the operator changed just before). Jobs given afterwards are dropped unrun. Safe
    // to call more than once and after stop(); never from a job of this worker.
    void finish();
    // As finish(), but waits at most `deadline` for the queue to drain. True when it drained and the thread
    // was joined. False when a job is still running at the deadline: the thread is then let go of without a
    // join (it ends on its own once its job returns, running no further job), and this worker is stopped.
    bool finish(std::chrono::milliseconds deadline);

private:
    // What the thread shares with its owner; the thread holds it too, so that a thread let go of by a
    // finish() past its deadline never touches a worker that is gone.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Job> jobs;
        bool stopping = false;
        // The queued jobs still run before the thread ends (finish()).
        bool draining = false;
        // The thread's loop has returned.
        bool ended = false;
    };

    static void loop(const std::shared_ptr<State>& state);
    // Marks the stop; true when the queued jobs are to run first.
    void beginEnd(bool drain);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

} // namespace ov
