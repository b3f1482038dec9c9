#include "OVPersistence/EventLogWriter.hpp"

#include "OVFoundation/Log.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace ov {

namespace {

EventLogWriter::Options sane(EventLogWriter::Options options) {
    options.maxBatch = std::max<std::size_t>(options.maxBatch, 1);
    options.maxPending = std::max<std::size_t>(options.maxPending, 1);
    options.maxAttempts = std::max(options.maxAttempts, 1);
    options.retryDelay = std::max(options.retryDelay, std::chrono::milliseconds(0));
    return options;
}

// Entries mostly come many to the second: the text of the last second is reused.
class TimeTexts {
public:
    const std::string& operator()(SystemTime at) {
        const auto second = std::chrono::floor<std::chrono::seconds>(at);
        if (!valid_ || second != second_) {
            text_ = iso8601::format(second);
            second_ = second;
            valid_ = true;
        }
        return text_;
    }

private:
    std::chrono::sys_seconds second_{};
    std::string text_;
    bool valid_ = false;
};

} // namespace

EventLogWriter::EventLogWriter(std::shared_ptr<ShowStore> store)
    : EventLogWriter(std::move(store), Options{}) {}

EventLogWriter::EventLogWriter(std::shared_ptr<ShowStore> store, Options options)
    : store_(std::move(store)), options_(sane(options)) {
    if (!store_) throw std::invalid_argument("EventLogWriter needs a store");
    worker_ = std::thread([this] { run(); });
}

EventLogWriter::~EventLogWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The worker empties the queue before it ends, so this is the last flush.
    worker_.join();
    std::uint64_t refused = 0;
    {
        std::lock_guard lock(mutex_);
        refused = refusedThisEpisode_;
    }
    if (refused > 0) reportOverflowEnd(refused);
}

bool EventLogWriter::append(std::string type, std::string payloadJson, SystemTime at) {
    bool accepted = false;
    bool overflowStarted = false;
    std::uint64_t overflowEnded = 0;
    {
        std::lock_guard lock(mutex_);
        accepted = accepted_ - done_ < options_.maxPending;
        if (accepted) {
            queue_.push_back({std::move(type), std::move(payloadJson), at});
            ++accepted_;
            overflowEnded = std::exchange(refusedThisEpisode_, 0);
        } else {
            // The newest entries give way: what is queued is older and already in order.
            ++refused_;
            overflowStarted = refusedThisEpisode_++ == 0;
        }
    }
    if (!accepted) {
        if (overflowStarted)
            log::engine()->warn("event log: {} entries waiting for the database; refusing new entries",
                                options_.maxPending);
        return false;
    }
    wake_.notify_one();
    if (overflowEnded > 0) reportOverflowEnd(overflowEnded);
    return true;
}

bool EventLogWriter::append(std::string type, const std::map<std::string, std::string>& payload,
                            SystemTime at) {
    return append(std::move(type), ShowStore::logPayloadJson(payload), at);
}

void EventLogWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = accepted_;
    committed_.wait(lock, [&] { return done_ >= target; });
}

std::uint64_t EventLogWriter::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::uint64_t EventLogWriter::refusedCount() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void EventLogWriter::reportOverflowEnd(std::uint64_t refused) {
    log::engine()->error("event log: {} entries refused while the queue was full", refused);
}

void EventLogWriter::run() {
    std::vector<Entry> taken;
    std::vector<ShowStore::NewLogEntry> batch;
    TimeTexts timeText;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping ends the loop only once everything queued is written.
        if (queue_.empty()) break;
        // No deliberate delay: whatever queued up while the last commit ran is the next batch.
        const std::size_t count = std::min(queue_.size(), options_.maxBatch);
        taken.clear();
        std::move(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count),
                  std::back_inserter(taken));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
        lock.unlock();

        batch.clear();
        for (auto& entry : taken)
            batch.push_back({std::move(entry.type), timeText(entry.at), std::move(entry.payloadJson)});
        const bool written = commit(batch);

        lock.lock();
        done_ += count;
        if (!written) dropped_ += count;
        committed_.notify_all();
    }
}

bool EventLogWriter::commit(std::vector<ShowStore::NewLogEntry>& batch) {
    auto delay = options_.retryDelay;
    for (int attempt = 1;; ++attempt) {
        std::string message;
        try {
            store_->logBatch(batch);
            failing_ = false;
            return true;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown error";
        }
        // While the store keeps failing, later batches get one attempt each: retrying every one of them
        // would only hold the queue (and a flush or shutdown) back.
        if (attempt >= options_.maxAttempts || failing_) {
            log::engine()->error("event log: {} entries dropped after {} failed commit attempt(s): {}",
                                 batch.size(), attempt, message);
            // The operator's own line for a failed write, on standard output.
            std::cout << "⚠️ רישום יומן נכשל: " << message << std::endl;
            failing_ = true;
            return false;
        }
        log::engine()->warn("event log: commit of {} entries failed (attempt {} of {}), retrying: {}",
                            batch.size(), attempt, options_.maxAttempts, message);
        // Shutdown does not wait out the pauses; the attempts stay bounded all the same.
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, delay, [&] { return stopping_; });
        delay *= 2;
    }
}

} // namespace ov
