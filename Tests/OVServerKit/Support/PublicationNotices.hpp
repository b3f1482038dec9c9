#pragma once

// What a publication-state observer was told, in order and with the thread of each call, for the tests of
// the advertiser and of the control server; and the state's name in GoogleTest's messages.
#include "OVServerKit/Network/ServiceAdvertiser.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ov {

// Found by GoogleTest through the argument's namespace.
inline void PrintTo(PublicationState state, std::ostream* out) {
    *out << publicationStateName(state);
}

namespace test {

class PublicationNotices {
public:
    PublicationNotices() = default;
    PublicationNotices(const PublicationNotices&) = delete;
    PublicationNotices& operator=(const PublicationNotices&) = delete;

    // The observer to hand to the advertiser or the server; it must not outlive this recorder.
    std::function<void(PublicationState)> observer() {
        return [this](PublicationState state) {
            std::lock_guard lock(mutex_);
            notices_.push_back(state);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }

    // True once the last notice is `state`, given after the first `since` notices, and `reads` (when
    // given) reads the same.
    bool waitFor(PublicationState state, std::chrono::milliseconds timeout, std::size_t since = 0,
                 const std::function<PublicationState()>& reads = {}) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return notices_.size() > since && notices_.back() == state && (!reads || reads() == state);
        });
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return notices_.size();
    }

    std::vector<PublicationState> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

    // The thread each notice came on.
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // Every notice differs from the one before it, and none came on the thread that made the recorder.
    void expectChangesOnlyOffTheCallersThread() {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < notices_.size(); ++i) {
            EXPECT_NE(threads_[i], madeOn_) << "notice " << i;
            if (i > 0) {
                EXPECT_NE(notices_[i - 1], notices_[i]) << "notice " << i;
            }
        }
    }

private:
    const std::thread::id madeOn_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PublicationState> notices_;
    std::vector<std::thread::id> threads_;
};

} // namespace test
} // namespace ov
