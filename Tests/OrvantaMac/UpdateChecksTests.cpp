// The model's update checks: it runs off the main thread, answers on it, and only the newest check asked for
// is answered (an older one not yet begun is not even sent).

#include "ModelTestOptions.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/UpdateChecks.hpp"
#include "QtEventLoop.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;

// Answers each request with the next version of its list, each only once it is let go.
class ScriptedServer {
public:
    UpdateCheck::Transport transport() {
        return [this](const std::string& url) {
            std::unique_lock lock(mutex_);
            urls_.push_back(url);
            threads_.push_back(std::this_thread::get_id());
            const std::size_t call = urls_.size();
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ >= call; });
            return UpdateCheck::Response{R"({"latest":")" + std::to_string(call) + R"(.0.0"})", 200};
        };
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        released_ = 1000;
        changed_.notify_all();
    }
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return urls_.size() >= count; });
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    std::vector<std::thread::id> threads_;
    std::size_t released_ = 0;
};

TEST(UpdateChecks, OnlyTheNewestCheckIsAnsweredAndNoneRunsOnTheMainThread) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    AppModel model(test::quietBootOptions(home.path().toStdString()));
    ScriptedServer server;
    const UpdateCheck::Endpoint endpoint{"updates.example.test", "example.test", {}};
    UpdateChecks::of(model).setSource(endpoint, server.transport());

    std::vector<std::string> answered;
    const auto record = [&](const char* which) {
        return [&answered, which](UpdateCheck::Status status) {
            answered.push_back(std::string(which) + ":" + status.latestVersion.value_or("none"));
        };
    };
    UpdateChecks::of(model).check(record("first"));
    ASSERT_TRUE(server.waitForCalls(1));
    // Asked while the first one waits for its answer: the second is overtaken before it begins.
    UpdateChecks::of(model).check(record("second"));
    UpdateChecks::of(model).check(record("third"));
    EXPECT_EQ(UpdateChecks::of(model).pending(), 3);
    server.releaseAll();
    ASSERT_TRUE(test::runUntil([&] { return UpdateChecks::of(model).pending() == 0; }, kDeadline));

    EXPECT_EQ(answered, (std::vector<std::string>{"third:2.0.0"}));
    EXPECT_EQ(server.urls(), (std::vector<std::string>(2, UpdateCheck::manifestURL(endpoint))));
    for (const auto id : server.threads())
        EXPECT_NE(id, std::this_thread::get_id());

    // After the stop nothing is asked or answered.
    model.shutdown();
    UpdateChecks::of(model).check(record("late"));
    test::runPending();
    EXPECT_EQ(server.urls().size(), 2u);
    EXPECT_EQ(answered.size(), 1u);
}

} // namespace
} // namespace ov
