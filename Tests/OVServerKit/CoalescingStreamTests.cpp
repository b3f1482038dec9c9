// The layer under a connection's WebSocket that gathers a burst of messages into few writes: over a
// stream below whose writes the test completes by hand, what goes down when, in what order, and what an
// error or the connection's end does to what waits.

#include "OVServerKit/Network/CoalescingStream.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Runs what is ready; the context stops whenever it runs out of work, so it is restarted first.
void run(asio::io_context& io) {
    io.restart();
    io.poll();
}

// A stream below that keeps each write as it came and completes it when the test says.
struct ManualStream {
    using executor_type = asio::any_io_executor;
    using Completion = std::function<void(error_code, std::size_t)>;

    explicit ManualStream(asio::io_context& io) : io(io) {}

    executor_type get_executor() { return io.get_executor(); }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                writes.push_back(boost::beast::buffers_to_string(buffers));
                auto kept = std::make_shared<decltype(handler)>(std::move(handler));
                waiting = [kept](error_code ec, std::size_t size) { std::move (*kept)(ec, size); };
            },
            token, buffers);
    }

    // Ends the write on its way, whole or with `ec`.
    void finish(error_code ec = {}) {
        ASSERT_TRUE(onTheWay()) << "no write below is on its way";
        const std::size_t size = ec ? 0 : writes.back().size();
        Completion handler = std::exchange(waiting, nullptr);
        handler(ec, size);
        run(io);
    }

    bool onTheWay() const { return static_cast<bool>(waiting); }

    void close() { events.push_back("closed"); }

    asio::io_context& io;
    std::vector<std::string> writes;
    Completion waiting;
    std::vector<std::string> events; // "closed", "teardown after N writes"
};

template <class Handler>
void async_teardown(boost::beast::role_type, ManualStream& stream, Handler&& handler) {
    stream.events.push_back("teardown after " + std::to_string(stream.writes.size()) + " writes");
    asio::post(stream.io, [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code()); });
}

struct CoalescingStreamTest : ::testing::Test {
    asio::io_context io;
    ov::CoalescingStream<ManualStream> stream{io};

    // Writes `text` whole, as a WebSocket message goes down; the outcome shows once the context ran.
    std::shared_ptr<std::optional<error_code>> write(std::string text) {
        auto done = std::make_shared<std::optional<error_code>>();
        auto kept = std::make_shared<std::string>(std::move(text));
        asio::async_write(stream, asio::buffer(*kept),
                          [done, kept](const error_code& ec, std::size_t) { *done = ec; });
        return done;
    }
};

TEST_F(CoalescingStreamTest, WritesThatCameDuringAWriteBelowFollowItAsOne) {
    auto first = write("one;");
    run(io);
    EXPECT_EQ(stream.next_layer().writes, std::vector<std::string>{"one;"})
        << "a lone write goes down at once";
    EXPECT_FALSE(first->has_value()) << "and completes with the write below";

    auto second = write("two;");
    auto third = write("three;");
    run(io);
    EXPECT_TRUE(second->has_value() && third->has_value()) << "accepted writes complete at once";
    EXPECT_EQ(stream.next_layer().writes.size(), 1u);

    stream.next_layer().finish();
    EXPECT_TRUE(first->has_value() && !**first);
    EXPECT_EQ(stream.next_layer().writes, (std::vector<std::string>{"one;", "two;three;"}));
    stream.next_layer().finish();
    EXPECT_FALSE(stream.next_layer().onTheWay()) << "nothing left to send";
}

TEST_F(CoalescingStreamTest, HeldWritesWaitForTheWritersWordAndKeepTheirOrder) {
    stream.hold(true);
    std::vector<std::shared_ptr<std::optional<error_code>>> outcomes;
    for (const char* part : {"a", "bb", "ccc"})
        outcomes.push_back(write(part));
    run(io);
    for (const auto& outcome : outcomes)
        EXPECT_TRUE(outcome->has_value() && !**outcome);
    EXPECT_TRUE(stream.next_layer().writes.empty()) << "held back while the writer has more";

    stream.hold(false);
    run(io);
    EXPECT_EQ(stream.next_layer().writes, std::vector<std::string>{"abbccc"});
}

TEST_F(CoalescingStreamTest, AFullBufferGoesDownHeldOrNotAndAWriteBehindItWaits) {
    using Stream = ov::CoalescingStream<ManualStream>;
    stream.hold(true);
    const std::string big(Stream::kHeld, 'x');
    write(big);
    run(io);
    ASSERT_EQ(stream.next_layer().writes.size(), 1u) << "a full buffer does not wait for the writer";

    // A second full buffer behind the write still on its way: its writer waits, so a peer that reads
    // nothing holds at most about twice the buffer here, the rest in the connection's own bounded queue.
    auto behind = write(big);
    run(io);
    EXPECT_FALSE(behind->has_value());

    stream.next_layer().finish();
    EXPECT_TRUE(behind->has_value() && !**behind);
    EXPECT_EQ(stream.next_layer().writes.size(), 2u);
}

TEST_F(CoalescingStreamTest, AFailedWriteBelowFailsWhatWaitsAndWhatFollows) {
    write("sent;");
    run(io);
    stream.hold(true);
    auto waiting = write("waiting;");
    run(io);
    EXPECT_TRUE(waiting->has_value()) << "accepted before the failure";

    stream.next_layer().finish(asio::error::broken_pipe);
    stream.hold(false);
    auto after = write("after;");
    run(io);
    ASSERT_TRUE(after->has_value());
    EXPECT_EQ(**after, asio::error::broken_pipe);
    EXPECT_EQ(stream.next_layer().writes.size(), 1u) << "nothing goes down after a failure";
    EXPECT_EQ(stream.next_layer().events, std::vector<std::string>{"closed"}) << "the reader ends at once";
}

TEST_F(CoalescingStreamTest, TheEndWaitsForWhatIsOnItsWayAndWhatIsHeld) {
    write("one;");
    run(io);
    stream.hold(true);
    write("close frame;");
    run(io);

    std::optional<error_code> ended;
    async_teardown(boost::beast::role_type::server, stream, [&](const error_code& ec) { ended = ec; });
    run(io);
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(stream.next_layer().events.empty()) << "the stream below ends only after what was written";

    stream.next_layer().finish();
    EXPECT_EQ(stream.next_layer().writes.back(), "close frame;") << "held bytes go down before the end";
    stream.next_layer().finish();
    EXPECT_EQ(stream.next_layer().events, std::vector<std::string>{"teardown after 2 writes"});
    EXPECT_TRUE(ended.has_value() && !*ended);
}

// The peer's close frame is answered by the websocket's read, which then ends the stream; a burst for the
// connection arriving meanwhile must not hold the answer back past the end.
TEST_F(CoalescingStreamTest, AWriterHoldingOnAfterTheEndBeganHoldsNothingBack) {
    write("one;");
    run(io);
    write("close frame;");
    run(io);
    std::optional<error_code> ended;
    async_teardown(boost::beast::role_type::server, stream, [&](const error_code& ec) { ended = ec; });
    run(io);
    stream.hold(true);

    stream.next_layer().finish();
    EXPECT_EQ(stream.next_layer().writes.back(), "close frame;");
    EXPECT_TRUE(stream.next_layer().events.empty());
    stream.next_layer().finish();
    EXPECT_EQ(stream.next_layer().events, std::vector<std::string>{"teardown after 2 writes"});
    EXPECT_TRUE(ended.has_value());
}

TEST_F(CoalescingStreamTest, AWriteBelowOfGatheredBytesHoldsTheLayersOwnerUntilItEnds) {
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    stream.keepAlive(owner);
    stream.hold(true);
    auto gathered = write("gathered;");
    run(io);
    ASSERT_TRUE(gathered->has_value()) << "its writer is done with it";
    stream.hold(false);
    owner.reset();
    EXPECT_EQ(stream.next_layer().writes.size(), 1u);
    EXPECT_FALSE(watch.expired()) << "the owner outlives the write below";
    stream.next_layer().finish();
    EXPECT_TRUE(watch.expired());
}

} // namespace
