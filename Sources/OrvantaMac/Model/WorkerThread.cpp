#include "OrvantaMac/Model/WorkerThread.hpp"

#include <utility>

namespace ov {

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::run(Job job) {
    if (!job) return;
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    }
    changed_.notify_one();
}

void WorkerThread::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        dropped.swap(jobs_);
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
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace ov
