#pragma once

// One thread of the model's own for work that waits (files, key generation, sockets, JACK, the speech
// server): jobs run there one after another, in the order given, and never on the model's (main) thread. The
// thread starts with the first job and is joined by stop(), finish() or the destructor; nothing is ever
// detached.

#include <condition_variable>
#include <deque>
#include <functional>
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

private:
    void loop();
    void end(bool drain);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // The queued jobs still run before the thread ends (finish()).
    bool draining_ = false;
    std::thread thread_;
};

} // namespace ov
