#pragma once

#include "OVFoundation/Time.hpp"
#include "OVPersistence/ShowStore.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov {

// Writes event-log entries into the store from a worker thread of its own, so that whoever logs never
// waits for an SQLite commit. append() only queues; the worker commits everything queued as one
// transaction as soon as it wakes, so batches grow by themselves under load. Entries land in the order
// of the append() calls.
//
// What can be lost: entries still queued when the process dies (normally one batch, a few milliseconds
// of events); a batch whose commit fails several times in a row (reported on the "engine" logger and
// counted in droppedCount()); appends refused while the queue is full (counted in refusedCount(), one
// line per overflow episode).
class EventLogWriter {
public:
    struct Options {
        // Entries in one transaction at most; bounds the time the store's lock is held by one commit.
        std::size_t maxBatch = 1024;
        // Entries accepted but not yet committed (or dropped) at most; past it appends are refused.
        std::size_t maxPending = 100000;
        // Commit attempts for one batch before it is dropped.
        int maxAttempts = 4;
        // Wait before the first retry; doubles for each further one.
        std::chrono::milliseconds retryDelay{50};
    };

    // `store` must not be null; the writer keeps it alive until its worker has finished.
    explicit EventLogWriter(std::shared_ptr<ShowStore> store);
    EventLogWriter(std::shared_ptr<ShowStore> store, Options options);
    // Commits what is still queued (flush), then joins the worker.
    ~EventLogWriter();
    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    // Queues one entry; `payloadJson` is stored as given (ShowStore::logPayloadJson makes it from a map),
    // `at` is the moment of the event, stored as ISO 8601 text in whole seconds. Never touches SQLite.
    // Returns false when the queue is full and the entry was refused.
    bool append(std::string type, std::string payloadJson, SystemTime at);
    // The same with the payload as a map, encoded here with the store's encoder so that a payload that
    // cannot be stored fails at its caller (json::EncodeError), as ShowStore::log() does.
    bool append(std::string type, const std::map<std::string, std::string>& payload, SystemTime at);

    // Blocks until every entry accepted before the call is committed or dropped. Readers of the log call
    // it first so that they see what was logged before them.
    void flush();

    // Entries dropped after their batch failed to commit maxAttempts times, since construction.
    std::uint64_t droppedCount() const;
    // Appends refused because the queue was full, since construction.
    std::uint64_t refusedCount() const;

private:
    struct Entry {
        std::string type;
        std::string payloadJson;
        SystemTime at;
    };

    void run();
    // Commits one batch with its retries; returns false when it was dropped.
    bool commit(std::vector<ShowStore::NewLogEntry>& batch);
    void reportOverflowEnd(std::uint64_t refused);

    const std::shared_ptr<ShowStore> store_;
    const Options options_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;      // the worker: entries queued or stopping
    std::condition_variable committed_; // flush(): the done count moved
    std::deque<Entry> queue_;
    std::uint64_t accepted_ = 0; // entries accepted since construction
    std::uint64_t done_ = 0;     // of those, committed or dropped
    std::uint64_t dropped_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t refusedThisEpisode_ = 0;
    bool stopping_ = false;

    // Worker-only state.
    bool failing_ = false; // the last batch was dropped and nothing has committed since

    std::thread worker_;
};

} // namespace ov
