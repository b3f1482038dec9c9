#pragma once

// A value queued for the console outputs whose job has not run yet: values given meanwhile replace it
// there, so that a slider drag queues one job and not one per step, and the newest value lands.
//
// A newer value joins the waiting job only while that job is the last console operation queued (joining an
// earlier job would move the value before the operations queued since) and only while the job is for the
// console outputs the model holds now: the job of outputs that were replaced would carry the value to
// outputs that are gone. Main thread, except take(), which the console worker calls.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace ov {

template <class Value>
class PendingConsoleValue {
public:
    // `outputs` names the console outputs the job was queued for; it is only compared, never used.
    PendingConsoleValue(Value value, const void* outputs) : value_(std::move(value)), outputs_(outputs) {}

    // Records the number of the job that carries the value, once it is queued.
    void queuedAs(std::uint64_t job) { job_ = job; }

    // Replaces the waiting value; false when it cannot: the worker took it already, an operation was queued
    // after its job (`lastJob` is the number of the last one queued), or the outputs are not those of its
    // job (`outputs`, the model's current ones).
    bool replace(const Value& value, std::uint64_t lastJob, const void* outputs) {
        if (job_ != lastJob || outputs_ != outputs) return false;
        std::lock_guard guard(lock_);
        if (taken_) return false;
        value_ = value;
        return true;
    }

    // The value while it still waits for `outputs`; none once taken, or for other outputs.
    std::optional<Value> waiting(const void* outputs) const {
        if (outputs_ != outputs) return std::nullopt;
        std::lock_guard guard(lock_);
        if (taken_) return std::nullopt;
        return value_;
    }

    // The console worker: the newest value. A value given after this needs a job of its own.
    Value take() {
        std::lock_guard guard(lock_);
        taken_ = true;
        return value_;
    }

private:
    mutable std::mutex lock_;
    Value value_;
    bool taken_ = false;
    const void* outputs_;
    std::uint64_t job_ = 0;
};

} // namespace ov
