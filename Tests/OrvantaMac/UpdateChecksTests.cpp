// The model's update checks: it runs off the main thread, answers on it, and only the newest check asked for
// is answered (an older one not yet begun is not even sent).

#include "ModelTestOptions.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/UpdateChecks.hpp"
#include "QtEventLoop.hpp"
#include "Support/HttpsTestServer.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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

// Quitting during a check does not wait for the update server: the request under way is given up and the
// worker joined, or, for a request that ignores that, let go of at the stop's deadline. Either way nothing
// is answered, and the quit takes far less than the request's own 8-second limit.
TEST(UpdateChecks, QuittingDuringACheckDoesNotWaitForTheServer) {
    // Lets a stuck request go at the end, whatever the test did; shared with the worker that may outlive it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            opened.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->release(); }
    } releaseAtEnd{gate};
    std::atomic<bool> stuckCalled = false;
    const UpdateCheck::Transport stuck = [gate, &stuckCalled](const std::string&) {
        stuckCalled = true;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return UpdateCheck::Response{R"({"latest":"99.0.0"})", 200};
    };
    // Takes the request and never answers it (until the server stops).
    test::HttpsTestServer server(
        [](const test::HttpsTestServer::Request&, test::HttpsTestServer::Exchange& exchange) {
            exchange.pause(std::chrono::minutes(10));
        });

    struct Case {
        const char* what;
        UpdateCheck::Transport transport;
        bool joined;
    };
    const std::vector<Case> cases{
        {"the HTTPS request, given up", nullptr, true},
        {"a transport that ignores the stop, let go of", stuck, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        auto model = std::make_unique<AppModel>(test::quietBootOptions(home.path().toStdString()));
        AppModel::StopDeadlines deadlines;
        // Long enough that a given-up request is joined even on a loaded machine; short for the stuck one.
        deadlines.updateCheck = c.joined ? kDeadline : std::chrono::milliseconds(300);
        model->setStopDeadlines(deadlines);
        UpdateChecks::of(*model).setSource(
            {server.host(), UpdateCheck::deploymentEndpoint().domain, server.caFile()}, c.transport);
        bool answered = false;
        ASSERT_TRUE(UpdateChecks::of(*model).check([&](UpdateCheck::Status) { answered = true; }));
        const std::size_t before = server.targets().size();
        ASSERT_TRUE(test::runUntil(
            [&] { return c.transport ? stuckCalled.load() : server.targets().size() > before; }, kDeadline))
            << "the check never reached the server";

        // The quit: the model's stop, then its destruction with the checks it owns.
        const auto start = std::chrono::steady_clock::now();
        model->shutdown();
        const bool completed = model->stopCompleted();
        model.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(completed, c.joined);
        EXPECT_LT(took, 4s) << "the quit waited for the update server";
        test::runPending();
        EXPECT_FALSE(answered);
    }
}

} // namespace
} // namespace ov
