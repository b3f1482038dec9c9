// The engine as networking code sees it: its entries awaited from a coroutine on another executor, in the
// order the control server uses them, and any callback-form operation as an awaitable.

#include "OVServerKit/Engine/EngineExecutor.hpp"

#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#if !defined(__SANITIZE_THREAD__) // the thread checker has an epoll_create1 of its own

namespace ov::test {
namespace {

// How many more epoll instances this program may make before the next ones fail, as they do when the
// process is out of descriptors; below zero, as many as the system gives.
std::atomic<int> epollsLeft{-1};

} // namespace
} // namespace ov::test

// Every I/O context of this program asks for its epoll instance here.
extern "C" int epoll_create1(int flags) noexcept {
    int left = ov::test::epollsLeft.load();
    while (left > 0 && !ov::test::epollsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_epoll_create1, flags));
}

#endif

namespace ov::test {
namespace {

TEST(ShowEngineExecutor, CoroutinesAwaitTheEngineAndResumeOnTheirOwnExecutor) {
    EngineHarness h;
    asio::io_context io;
    auto conn = std::make_shared<FakeConnection>();
    // Arguments are built before each co_await: g++ 12 may destroy a temporary made inside a co_await
    // expression twice.
    const std::shared_ptr<DeviceConnection> connection = conn;
    const Uuid id = conn->id();
    const std::string hello = WireCodec::encode(ClientMessage{HelloPayload{"c", 2, 2, {}}}, "1");
    const std::string join = WireCodec::encode(ClientMessage{EngineHarness::joinPayload("d1", "foh")}, "2");
    auto task = [&]() -> asio::awaitable<std::int64_t> {
        const auto home = co_await asio::this_coro::executor;
        co_await attachConnection(*h.engine, connection);
        co_await deliverFrame(*h.engine, id, hello);
        co_await deliverFrame(*h.engine, id, join);
        // Back on our own executor after each await.
        const auto current = co_await asio::this_coro::executor;
        EXPECT_TRUE(home == current);
        EXPECT_FALSE(engineStrand(*h.engine).running_in_this_thread());
        auto countDevices = [&](auto done) { h.engine->connectedDeviceCount(done); };
        const auto count = co_await awaitEngine<std::int64_t>(countDevices);
        auto silence = [&](auto done) { h.engine->setSilence(true, done); };
        co_await awaitEngine(silence);
        co_await reportClosed(*h.engine, id);
        co_return count;
    };
    auto result = asio::co_spawn(io, task(), asio::use_future);
    std::thread runner([&] { io.run(); });
    EXPECT_EQ(result.get(), 1);
    runner.join();

    EXPECT_EQ(conn->types(), (std::vector<std::string>{"HELLO", "MEDIA_GRANT", "CONFIG_SYNC", "SETLIST_SYNC",
                                                       "USER_STATE", "SILENCE_MODE"}));
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->connectedDeviceCount(d); }), 0);
    EXPECT_EQ(&engineIoContext(*h.engine), &engineStrand(*h.engine).context());
}

// A join held for its code check keeps the connection's coroutine waiting on the engine. An engine that
// ends meanwhile frees that coroutine, and what it holds, with the connection threads it runs on (on a
// strand of one, as the control server's connections run, or on the thread's context itself): kept in a
// cycle with the hold, it would outlive everything that points at it.
TEST(ShowEngineExecutor, AnEngineThatEndsWithAJoinHeldFreesTheWaitingCoroutine) {
    for (const bool onStrand : {true, false}) {
        SCOPED_TRACE(onStrand ? "on a strand" : "on the context");
        EngineHarness::Setup setup;
        setup.timing.pairingCheckBurst = 1;
        setup.manualClock = true; // no check comes back while the test waits
        EngineHarness h(setup);

        const std::shared_ptr<DeviceConnection> first = std::make_shared<FakeConnection>("10.20.0.1");
        const std::shared_ptr<DeviceConnection> second = std::make_shared<FakeConnection>("10.20.0.2");
        const Uuid firstId = first->id();
        const Uuid secondId = second->id();
        const std::string hello = WireCodec::encode(ClientMessage{HelloPayload{"c", 2, 2, {}}}, "1");
        const std::string wrongCode =
            WireCodec::encode(ClientMessage{EngineHarness::joinPayload("d1", "foh", "Dev", "000000")}, "2");
        std::weak_ptr<int> frameAlive;
        std::atomic<bool> heldJoinSent{false};
        auto task = [&]() -> asio::awaitable<void> {
            const auto alive = std::make_shared<int>(0);
            frameAlive = alive;
            // The first wrong code takes the one check there is; the second connection's join waits for the
            // next.
            co_await attachConnection(*h.engine, first);
            co_await deliverFrame(*h.engine, firstId, hello);
            co_await deliverFrame(*h.engine, firstId, wrongCode);
            co_await attachConnection(*h.engine, second);
            co_await deliverFrame(*h.engine, secondId, hello);
            heldJoinSent = true;
            co_await deliverFrame(*h.engine, secondId, wrongCode);
            ADD_FAILURE() << "the held join went on";
        };
        asio::io_context& carrier = connectionIoContext(*h.engine);
        if (onStrand)
            asio::co_spawn(asio::make_strand(carrier), task(), asio::detached);
        else
            asio::co_spawn(carrier, task(), asio::detached);
        ASSERT_TRUE(eventually([&] { return heldJoinSent.load(); }));
        ASSERT_TRUE(eventually([&] {
            std::size_t waiting = 0;
            ShowEngineTestAccess::onCore(
                *h.engine, [&](ShowEngine::Core& core) { waiting = core.waitingChecks.size(); });
            return waiting == 1;
        }));
        EXPECT_FALSE(frameAlive.expired());

        h.engine.reset();
        EXPECT_TRUE(frameAlive.expired()) << "the waiting coroutine was left behind";
    }
}

TEST(ShowEngineExecutor, MessageIdsAreFreshUpperCaseUuids) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = DeviceConnection::newMessageId();
        ASSERT_EQ(id.size(), 36u);
        const auto parsed = Uuid::parse(id);
        ASSERT_TRUE(parsed) << id;
        EXPECT_EQ(parsed->string(), id); // canonical: upper case
        EXPECT_EQ(id[14], '4');          // version 4
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);

    const DeviceConnection::PreparedMessage prepared(ServerMessage{SilenceModePayload{true}});
    ASSERT_TRUE(prepared.valid());
    const auto frame = prepared.withId("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(frame, WireCodec::encode(ServerMessage{SilenceModePayload{true}},
                                       "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

#if !defined(__SANITIZE_THREAD__)

// How many entries a directory of /proc/self has: the process's threads, its open descriptors.
std::size_t entries(const char* directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++n;
    return n;
}

// An engine that cannot make all its I/O contexts (a station out of descriptors) throws the system's error,
// as its caller reports, rather than ending the process, and leaves no thread and no descriptor behind; then
// an engine starts and serves. A joined thread may stay listed a moment longer while the system ends it.
TEST(ShowEngineExecutor, AStartThatCannotMakeItsIoContextsThrowsAndLeavesNothingRunning) {
    const auto media = std::make_shared<MediaEngine>(false);
    ShowEngineOptions options;
    options.ioThreads = 8;
    auto make = [&] {
        return std::make_unique<ShowEngine>(ShowDefaults::demoShow(), std::string(EngineHarness::kCode),
                                            EngineHarness::testTiming(), media, nullptr, options);
    };
    make().reset();
    const std::size_t threadsBefore = entries("/proc/self/task");
    const std::size_t descriptorsBefore = entries("/proc/self/fd");
    // Nine contexts: the engine's own fails, or a connection thread's part-way, or the last.
    for (const int made : {0, 4, 8}) {
        epollsLeft = made;
        try {
            (void)make();
            ADD_FAILURE() << "started with " << made << " contexts made";
        } catch (const boost::system::system_error& error) {
            EXPECT_EQ(error.code().value(), EMFILE) << made;
        }
        epollsLeft = -1;
        EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") == threadsBefore; })) << made;
        EXPECT_EQ(entries("/proc/self/fd"), descriptorsBefore) << made;
    }

    auto engine = make();
    std::promise<std::int64_t> counted;
    auto answer = counted.get_future();
    engine->connectedDeviceCount([&](std::int64_t n) { counted.set_value(n); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 0);
}

#endif

} // namespace
} // namespace ov::test
