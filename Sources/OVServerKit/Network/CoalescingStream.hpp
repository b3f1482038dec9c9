#pragma once

// A stream layer that gathers what is written to it and hands it down in as few writes as it can. A
// connection's messages come in bursts (a join's sequence, a speaker change to every device at once);
// through TLS each would otherwise cost a record and a socket write of its own, and the peer a wake-up.
//
// A write that finds nothing on its way goes straight down. Any other is copied into the layer's buffer and
// completes at once. The bytes go down one write at a time, and each write takes everything gathered while
// the one before it was on its way. While the writer says more is coming (`hold(true)`), gathered bytes wait
// for the rest rather than go down on their own; `kHeld` bytes go down whatever the writer says, and a write
// that finds that much waiting behind a write still on its way completes only when the write below takes
// it. So a peer that reads nothing holds up to about twice `kHeld` here, beyond the connection's own queue.
// A failed write below closes the socket: the reader ends at once. Reads pass straight through.
//
// A write below of gathered bytes runs after the write that gave them completed, and the websocket's own
// pings own nothing: `keepAlive` names the owner of the layer, and every operation holds it until it
// completes. Everything runs on the stream's executor (a strand); nothing here is thread-safe.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace ov {

template <class Next>
class CoalescingStream {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;
    using error_code = boost::system::error_code;

    // Bytes that go down without waiting for the writer's word.
    static constexpr std::size_t kHeld = 64 * 1024;

    template <class... Args>
    explicit CoalescingStream(Args&&... args)
        : next_(std::forward<Args>(args)...),
          changed_(next_.get_executor(), boost::asio::steady_timer::time_point::max()) {}

    CoalescingStream(const CoalescingStream&) = delete;
    CoalescingStream& operator=(const CoalescingStream&) = delete;

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() { return next_.get_executor(); }

    void keepAlive(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

    // While held, gathered bytes wait for the writer's next words; letting go sends what waits. Once the
    // stream's end began nothing is held: what waits is the last the peer gets (a close frame among it).
    void hold(bool held) {
        held_ = held && !ending_;
        kick();
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(error_code, std::size_t)>(
            WriteOp<Buffers>{{}, *this, buffers, {}}, token, next_);
    }

    // The websocket's end: what waits goes down first, then the stream below ends its way.
    template <class Handler>
    friend auto async_teardown(boost::beast::role_type role, CoalescingStream& stream, Handler&& handler) {
        return boost::asio::async_compose<Handler, void(error_code)>(TeardownOp{{}, stream, role, {}},
                                                                     handler, stream.next_);
    }

private:
    template <class Buffers>
    struct WriteOp : boost::asio::coroutine {
        CoalescingStream& s;
        Buffers buffers;
        std::shared_ptr<void> owner; // a ping of the websocket's own holds nothing else that keeps `s`
        std::size_t size = 0;
        bool waited = false;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t sent = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                owner = s.owner_.lock();
                if (!s.failed_ && !s.writing_ && !s.held_ && s.pending_.empty()) {
                    // Nothing to gather it with: it goes down as it is, uncopied.
                    s.writing_ = true;
                    BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next_, buffers, std::move(self));
                    s.written(ec);
                    self.complete(ec, sent);
                    return;
                }
                if (!s.failed_) {
                    for (auto it = boost::asio::buffer_sequence_begin(buffers);
                         it != boost::asio::buffer_sequence_end(buffers); ++it) {
                        const boost::asio::const_buffer part(*it);
                        const auto* bytes = static_cast<const unsigned char*>(part.data());
                        s.pending_.insert(s.pending_.end(), bytes, bytes + part.size());
                        size += part.size();
                    }
                    s.kick();
                }
                while (!s.failed_ && s.writing_ && s.pending_.size() >= kHeld) {
                    waited = true;
                    ++s.waiting_;
                    BOOST_ASIO_CORO_YIELD s.changed_.async_wait(std::move(self));
                    --s.waiting_;
                }
                // Never completed from within the call that started it.
                if (!waited) {
                    BOOST_ASIO_CORO_YIELD boost::asio::post(s.next_.get_executor(), std::move(self));
                }
                self.complete(s.failed_, s.failed_ ? 0 : size);
            }
        }
    };

    struct TeardownOp : boost::asio::coroutine {
        CoalescingStream& s;
        boost::beast::role_type role;
        std::shared_ptr<void> owner;

        template <class Self>
        void operator()(Self& self, error_code ec = {}) {
            BOOST_ASIO_CORO_REENTER(*this) {
                owner = s.owner_.lock();
                s.ending_ = true;
                s.hold(false);
                while (s.writing_) {
                    ++s.waiting_;
                    BOOST_ASIO_CORO_YIELD s.changed_.async_wait(std::move(self));
                    --s.waiting_;
                }
                BOOST_ASIO_CORO_YIELD {
                    using boost::beast::websocket::async_teardown;
                    async_teardown(role, s.next_, std::move(self));
                }
                self.complete(ec);
            }
        }
    };

    // Sends what waits, unless a write is on its way or the writer holds it back.
    void kick() {
        if (writing_ || failed_ || pending_.empty() || (held_ && pending_.size() < kHeld)) return;
        pending_.swap(outgoing_);
        writing_ = true;
        boost::asio::async_write(
            next_, boost::asio::buffer(outgoing_),
            [this, owner = owner_.lock()](const error_code& ec, std::size_t) { written(ec); });
    }

    void written(const error_code& ec) {
        writing_ = false;
        // A large burst's buffer is not kept for every connection's lifetime.
        if (outgoing_.capacity() > kKept)
            std::vector<unsigned char>().swap(outgoing_);
        else
            outgoing_.clear();
        if (ec) {
            // Nothing more can go down: the connection's reader learns it at once, not at the next write.
            failed_ = ec;
            std::vector<unsigned char>().swap(pending_);
            boost::beast::get_lowest_layer(next_).close();
        } else {
            kick();
        }
        if (waiting_ > 0) changed_.cancel();
    }

    // What a connection keeps between bursts, in each of its two buffers.
    static constexpr std::size_t kKept = 4 * 1024;

    Next next_;
    // Waiting operations sleep on it; each write below that ends wakes them.
    boost::asio::steady_timer changed_;
    std::vector<unsigned char> pending_;  // accepted, not yet handed down
    std::vector<unsigned char> outgoing_; // the write on its way
    std::weak_ptr<void> owner_;
    error_code failed_;
    std::size_t waiting_ = 0;
    bool writing_ = false;
    bool ending_ = false;
    bool held_ = false;
};

} // namespace ov
