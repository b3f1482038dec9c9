// The JACK client against a real server: closing it while a callback of ours runs on one of libjack's
// threads, which the close ends with an asynchronous cancel.
#include "OVAudioCore/JackClient.hpp"
#include "OVFoundation/Log.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::JackServer;
using Clock = std::chrono::steady_clock;

// An opaque call, as the audio code makes into its rings: the compiler cannot tell it never throws, so the
// noexcept frame that makes it terminates the process should anything unwind through it.
void spinOnce() {
    static volatile int turns = 0;
    turns = turns + 1;
}
void (*volatile spin)() = &spinOnce;

// A callback that, once armed, stays in noexcept code until a second after the test began to close the
// client: a callback still running when the close cancels its thread, as on a starved machine.
class LongCallback {
public:
    void arm() { armed_.store(true); }
    bool started() const { return started_.load(); }
    bool finished() const { return finished_.load(); }
    void closing() { closingSince_.store(Clock::now().time_since_epoch().count()); }

    void run() noexcept {
        if (!armed_.exchange(false)) return;
        started_.store(true);
        const auto giveUp = Clock::now() + 20s; // should the close never come
        for (;;) {
            spin();
            const auto since = closingSince_.load();
            const auto now = Clock::now();
            if (now >= giveUp || (since != 0 && now - Clock::time_point(Clock::duration(since)) >= 1s)) break;
        }
        finished_.store(true);
    }

    static int process(jack_nframes_t, void* arg) {
        static_cast<LongCallback*>(arg)->run();
        return 0;
    }
    static void portRegistered(jack_port_id_t, int, void* arg) { static_cast<LongCallback*>(arg)->run(); }

private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<Clock::rep> closingSince_{0};
};

// Spins in the callback on the first line that libjack hands our log once the callback is armed.
class SpinningLogSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit SpinningLogSink(LongCallback& callback) : callback_(callback) {}

private:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.payload.data(), message.payload.size()).starts_with("jack: "))
            callback_.run();
    }
    void flush_() override {}

    LongCallback& callback_;
};

// The console log with the sink added and its debug lines (where libjack's complaints go) let through,
// while it lives.
class LogSpin {
public:
    explicit LogSpin(LongCallback& callback) : sink_(std::make_shared<SpinningLogSink>(callback)) {
        auto logger = log::console();
        previousLevel_ = logger->level();
        logger->set_level(spdlog::level::debug);
        logger->sinks().push_back(sink_);
    }
    ~LogSpin() {
        auto logger = log::console();
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger->set_level(previousLevel_);
    }
    LogSpin(const LogSpin&) = delete;
    LogSpin& operator=(const LogSpin&) = delete;

private:
    std::shared_ptr<spdlog::sinks::sink> sink_;
    spdlog::level::level_enum previousLevel_ = spdlog::level::info;
};

// Closing waits for whatever of ours libjack's threads are running rather than cutting it off: the process
// thread's cycle (lagging behind the server), the notification thread's notice of a device's ports, its
// complaint that the server went away.
TEST(JackClientClosing, LetsACallbackInProgressEnd) {
    struct Case {
        const char* name;
        // Hands the callback to libjack, activates the client, arms the callback and makes libjack call it;
        // returns what must live until the client is closed.
        std::function<std::shared_ptr<void>(JackServer&, JackClient&, LongCallback&)> start;
    };
    const Case cases[] = {
        {"process cycle",
         [](JackServer&, JackClient& client, LongCallback& callback) -> std::shared_ptr<void> {
             EXPECT_TRUE(client.setProcessCallback(&LongCallback::process, &callback) && client.activate());
             callback.arm();
             return nullptr;
         }},
        {"port registration notice",
         [](JackServer&, JackClient& client, LongCallback& callback) -> std::shared_ptr<void> {
             EXPECT_TRUE(client.setRegistrationCallbacks(&LongCallback::portRegistered, nullptr, &callback) &&
                         client.activate());
             callback.arm();
             // A port is announced once its client is active.
             std::shared_ptr<JackClient> other = JackClient::open("other");
             EXPECT_TRUE(other && other->registerPort("out_1", JackPortIsOutput) && other->activate());
             return other;
         }},
        // Last: the server stays down.
        {"complaint about the lost server",
         [](JackServer& server, JackClient& client, LongCallback& callback) -> std::shared_ptr<void> {
             EXPECT_TRUE(client.activate());
             auto spin = std::make_shared<LogSpin>(callback);
             callback.arm();
             server.stop();
             return spin;
         }},
    };
    JackServer server;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        LongCallback callback; // outlives the client
        auto client = JackClient::open("closing");
        ASSERT_TRUE(client);
        const auto keep = test.start(server, *client, callback);
        ASSERT_TRUE(eventually([&] { return callback.started(); }));
        callback.closing();
        client.reset();
        EXPECT_TRUE(callback.finished());
    }
}

} // namespace
} // namespace ov
