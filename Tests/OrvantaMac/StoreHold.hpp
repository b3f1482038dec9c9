#pragma once

// Holds a store busy from a thread of its own, as a long backup or pull would: one open write transaction
// under the database's lock, until release() or a generous deadline. Anyone else who needs the store
// meanwhile waits; a caller that returns while it is held did not wait for the store.

#include "OVPersistence/ShowStore.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ov::test {

class StoreHold {
public:
    explicit StoreHold(ShowStore& store, std::chrono::milliseconds deadline = std::chrono::seconds(120)) {
        thread_ = std::thread([this, &store, deadline] {
            try {
                store.database().transaction([&](Database::Transaction&) {
                    std::unique_lock lock(mutex_);
                    held_ = true;
                    changed_.notify_all();
                    timedOut_ = !changed_.wait_for(lock, deadline, [&] { return released_; });
                });
            } catch (...) {
                // Never held: release() reports it.
                std::lock_guard lock(mutex_);
                held_ = true;
                timedOut_ = true;
                changed_.notify_all();
            }
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    ~StoreHold() { release(); }
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

    // Ends the transaction and waits for the thread. True when the store was held until now, false when
    // the deadline had let it go before (whoever was to call this was stuck that long).
    bool release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return !timedOut_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    bool timedOut_ = false;
    std::thread thread_;
};

} // namespace ov::test
