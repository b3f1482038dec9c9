#include "OrvantaMac/Model/WorkerThread.hpp"

#include <utility>

namespace ov {

WorkerThread::~WorkerThread() {
    stop();
}

bool WorkerThread::run(Job job) {
    if (!job) return false;
    {
        std::lock_guard guard(lock_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    changed_.notify_one();
    return true;
}

void WorkerThread::stop() {
    end(false);
}

void WorkerThread::finish() {
    end(true);
}

void WorkerThread::end(bool drain) {
    std::deque<Job> dropped;
    {
        std::lock_guard guard(lock_);
        // A stop under way that drains keeps draining; one that drops has already taken the queue.
        if (!stopping_) draining_ = drain;
        stopping_ = true;
        if (!draining_) dropped.swap(jobs_);
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    // The dropped jobs' captures go on the stopping thread, after the worker has ended.
}

void WorkerThread::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty() || (stopping_ && !draining_)) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace ov
