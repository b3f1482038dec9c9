#include "OVServerKit/Support/TestWsClient.hpp"

#include "OVProtocol/TrustPin.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Completion errors come back as values in a tuple instead of exceptions, so each step can name
// its own failure.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
    std::string data;
    bool text = true;
};

class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void start(std::uint16_t port) = 0;
    virtual void send(Outgoing message) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void close(int code) = 0;
    virtual void drop() = 0;
};

} // namespace

struct TestWsClient::Impl {
    // What the test thread reads; the session writes it from the I/O thread.
    std::mutex lock; // guards the fields below
    std::condition_variable changed;
    std::deque<Message> messages;
    bool connected = false;
    bool ended = false;
    bool ioDone = false;
    std::optional<std::string> failure;
    std::optional<int> closeCode;
    std::string endReason;
    std::string writeError;
    std::string servedPin;
    std::string tlsVersion;

    // Declaration order: the TLS context outlives the I/O context whose handlers own the streams.
    std::unique_ptr<asio::ssl::context> tls;
    asio::io_context ioc;
    std::shared_ptr<SessionBase> session;
    std::thread thread;

    // Dropping the session makes its pending operations finish, so `run()` can return by itself;
    // after five seconds `stop()` forces it. The wait's scope ends before the join because the I/O
    // thread needs the same mutex to finish.
    ~Impl() {
        if (session) session->drop();
        {
            std::unique_lock wait(lock);
            changed.wait_for(wait, std::chrono::seconds(5), [&] { return ioDone; });
        }
        ioc.stop();
        if (thread.joinable()) thread.join();
    }

    // `change` runs with the mutex held, so it must not call update again or take `lock` itself.
    template <class F>
    void update(F&& change) {
        std::lock_guard guard(lock);
        change();
        changed.notify_all();
    }
};

namespace {

// The queue, flags and timers are touched on the strand, so they need no lock. Coroutines and
// posted handlers hold a shared_ptr to the session, while `state_` is a plain reference that ~Impl
// keeps valid by joining the thread first.
template <bool Tls>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Tls>> {
    using Transport = std::conditional_t<Tls, asio::ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    using Ws = websocket::stream<Transport, true>;

public:
    // Both timers are set never to expire and serve as signals: a coroutine waits on one and
    // `cancel()` wakes it.
    Session(TestWsClient::Impl& state, TestWsClient::Options options)
        : state_(state), options_(std::move(options)), executor_(asio::make_strand(state.ioc)),
          ws_(makeStream()), wake_(executor_, asio::steady_timer::time_point::max()),
          resume_(executor_, asio::steady_timer::time_point::max()) {}

    void start(std::uint16_t port) override {
        asio::co_spawn(
            executor_, [self = this->shared_from_this(), port] { return self->run(port); }, asio::detached);
    }

    void send(Outgoing message) override {
        asio::post(executor_, [self = this->shared_from_this(), message = std::move(message)]() mutable {
            // Messages sent after a close request or the end of the session are discarded
            // silently.
            if (self->finished_ || self->closeCode_) return;
            self->queue_.push_back(std::move(message));
            self->wake_.cancel();
        });
    }

    void setPaused(bool paused) override {
        asio::post(executor_, [self = this->shared_from_this(), paused] {
            self->paused_ = paused;
            // The reader checks `paused_` again after waking, so cancelling on a pause as well
            // does not release it.
            self->resume_.cancel();
        });
    }

    void close(int code) override {
        asio::post(executor_, [self = this->shared_from_this(), code] {
            if (!self->closeCode_) self->closeCode_ = code;
            self->wake_.cancel();
        });
    }

    void drop() override {
        asio::post(executor_, [self = this->shared_from_this()] {
            // Set before the socket closes, so the coroutines see the end when their aborted
            // operations resume them.
            self->finished_ = true;
            beast::get_lowest_layer(self->ws_).close();
            self->wake_.cancel();
            self->resume_.cancel();
        });
    }

private:
    Ws makeStream() {
        if constexpr (Tls)
            return Ws(executor_, *state_.tls);
        else
            return Ws(executor_);
    }

    asio::awaitable<void> run(std::uint16_t port) {
        std::string failure = co_await connect(port);
        if (!failure.empty()) {
            finished_ = true;
            beast::get_lowest_layer(ws_).close();
            state_.update([&] {
                state_.failure = failure;
                state_.ended = true;
            });
            co_return;
        }
        state_.update([&] { state_.connected = true; });
        auto writer = [self = this->shared_from_this()] { return self->writeLoop(); };
        asio::co_spawn(executor_, std::move(writer), asio::detached);
        const error_code ended = co_await readLoop();
        finished_ = true;
        beast::get_lowest_layer(ws_).close();
        // Wakes an idle writer so that it sees `finished_` and ends; otherwise its wait would keep
        // `run()` from returning.
        wake_.cancel();
        // Zero means no code was received from the server, so `closeCode` stays absent.
        const int code = ws_.reason().code;
        state_.update([&] {
            if (code != 0) state_.closeCode = code;
            state_.endReason = ended ? ended.message() : "stopped";
            state_.ended = true;
        });
    }

    asio::awaitable<std::string> connect(std::uint16_t port) {
        auto& lowest = beast::get_lowest_layer(ws_);
        error_code ec;
        // Opened by hand because a source address has to be bound before connecting; its port 0
        // leaves the choice to the kernel.
        lowest.socket().open(tcp::v4(), ec);
        if (!ec && !options_.sourceAddress.empty()) {
            const tcp::endpoint local(asio::ip::make_address_v4(options_.sourceAddress, ec), 0);
            if (!ec) lowest.socket().bind(local, ec);
        }
        if (ec) co_return "socket: " + ec.message();
        // One deadline spans the TCP connect and the TLS handshake; the upgrade gets its own
        // below, also of `options_.timeout`.
        lowest.expires_after(options_.timeout);
        const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
        if (auto [connected] = co_await lowest.async_connect(server, kTuple); connected)
            co_return "connect: " + connected.message();
        // As a device's control link: a short message leaves at once, not behind an unacknowledged one.
        lowest.socket().set_option(tcp::no_delay(true), ec);

        if constexpr (Tls) {
            auto& tls = ws_.next_layer();
            tls.set_verify_mode(asio::ssl::verify_peer);
            // The certificate is self-signed: what counts is its key, compared by pin.
            tls.set_verify_callback([this](bool, asio::ssl::verify_context& context) {
                const PinCheck check = checkPin(context.native_handle(), options_.pin);
                if (check.serverCertificate)
                    state_.update([&] { state_.servedPin = check.servedPin.value_or(""); });
                return check.accepted;
            });
            if (auto [shaken] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple); shaken)
                co_return "TLS handshake: " + shaken.message();
            const std::string version = SSL_get_version(tls.native_handle());
            state_.update([&] { state_.tlsVersion = version; });
        }
        // The WebSocket stream has its own timers, and a TCP deadline left running would cut off
        // the open connection.
        lowest.expires_never();

        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = options_.timeout;
        // With no idle limit and no pings, a paused or quiet connection is not ended from this
        // side.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(options_.readMessageMax);
        ws_.auto_fragment(false);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (auto [upgraded] = co_await ws_.async_handshake(host, options_.target, kTuple); upgraded)
            co_return "WebSocket upgrade: " + upgraded.message();
        co_return std::string();
    }

    // Returns what ended the reading.
    asio::awaitable<error_code> readLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            // Checked before each read, so a pause takes effect between messages; drop sets
            // `finished_` and also wakes this wait.
            while (paused_ && !finished_)
                co_await resume_.async_wait(kTuple);
            if (finished_) co_return error_code();
            auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
            if (ec) co_return ec;
            TestWsClient::Message message{beast::buffers_to_string(buffer.data()), ws_.got_text()};
            // async_read appends to the buffer, so without this the next message would start with
            // the bytes of this one.
            buffer.consume(buffer.size());
            state_.update([&] { state_.messages.push_back(std::move(message)); });
        }
    }

    asio::awaitable<void> writeLoop() {
        // Each pass prefers the queue, then a requested close, then sleep, so queued messages go
        // out ahead of the close frame. State is checked again after each wake, and no wake-up is
        // lost because nothing else runs on the strand between the check and the wait.
        while (!finished_) {
            if (!queue_.empty()) {
                ws_.text(queue_.front().text);
                // The message stays in the queue during the write because the buffer only refers
                // to it; push_back on a deque leaves it in place.
                auto [ec, n] = co_await ws_.async_write(asio::buffer(queue_.front().data), kTuple);
                queue_.pop_front();
                if (ec) {
                    state_.update([&] { state_.writeError = ec.message(); });
                    co_return;
                }
                continue;
            }
            if (closeCode_) {
                const websocket::close_reason reason(static_cast<std::uint16_t>(*closeCode_));
                auto [ec] = co_await ws_.async_close(reason, kTuple);
                (void)ec; // the reader sees the end either way
                co_return;
            }
            co_await wake_.async_wait(kTuple);
        }
    }

    TestWsClient::Impl& state_;
    const TestWsClient::Options options_;
    const asio::any_io_executor executor_;
    // Declared after `state_` and `executor_`, which makeStream uses while `ws_` is being built.
    Ws ws_;
    // The fields below belong to the strand.
    asio::steady_timer wake_;
    asio::steady_timer resume_;
    std::deque<Outgoing> queue_;
    std::optional<int> closeCode_;
    bool paused_ = false;
    bool finished_ = false;
};

} // namespace

// At depth 0 with no expected pin, a certificate passes even when its pin cannot be read; with
// one, an unreadable pin compares unequal and is refused. An empty certificate is refused in both
// cases. Other depths pass unexamined.
PinCheck checkPin(int depth, ByteView derCertificate, const std::optional<std::string>& expectedPin) {
    PinCheck check;
    if (depth != 0) {
        check.accepted = true;
        return check;
    }
    check.serverCertificate = true;
    if (derCertificate.empty()) return check;
    check.servedPin = TrustPin::pinFromCertificate(derCertificate);
    check.accepted = !expectedPin || check.servedPin == expectedPin;
    return check;
}

PinCheck checkPin(X509_STORE_CTX* store, const std::optional<std::string>& expectedPin) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    std::vector<std::uint8_t> der;
    if (depth == 0) {
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        const int size = cert ? i2d_X509(cert, nullptr) : 0;
        if (size > 0) {
            der.resize(static_cast<std::size_t>(size));
            unsigned char* p = der.data();
            i2d_X509(cert, &p);
        }
    }
    return checkPin(depth, der, expectedPin);
}

TestWsClient::TestWsClient(std::uint16_t port) : TestWsClient(port, Options{}) {}

TestWsClient::TestWsClient(std::uint16_t port, Options options) : impl_(std::make_shared<Impl>()) {
    // Copied because `options` is moved into the session before the wait below.
    const auto timeout = options.timeout;
    if (options.tls) {
        impl_->tls = std::make_unique<asio::ssl::context>(
            options.tls12Only ? asio::ssl::context::tlsv12_client : asio::ssl::context::tlsv13_client);
        const int version = options.tls12Only ? TLS1_2_VERSION : TLS1_3_VERSION;
        SSL_CTX_set_min_proto_version(impl_->tls->native_handle(), version);
        SSL_CTX_set_max_proto_version(impl_->tls->native_handle(), version);
        // The TLS context has to exist by now, since the session's constructor dereferences it to
        // build the stream.
        impl_->session = std::make_shared<Session<true>>(*impl_, std::move(options));
    } else {
        impl_->session = std::make_shared<Session<false>>(*impl_, std::move(options));
    }
    // Started before the thread so that `run()` has work; with none it would return at once.
    impl_->session->start(port);
    // Takes a raw pointer: an owning one could make the I/O thread run ~Impl and join itself.
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->ioc.run();
        impl->update([&] { impl->ioDone = true; });
    });

    std::unique_lock wait(impl_->lock);
    // Five seconds of slack let a connect or TLS handshake that timed out report its own failure,
    // which names the step.
    const bool settled = impl_->changed.wait_for(wait, timeout + std::chrono::seconds(5),
                                                 [&] { return impl_->connected || impl_->failure; });
    // Throwing unlocks `wait` first and then destroys `impl_`, whose destructor ends the session
    // and joins the thread.
    if (!settled) throw std::runtime_error("WebSocket client: no connection in time");
    if (impl_->failure) throw std::runtime_error("WebSocket client: " + *impl_->failure);
}

TestWsClient::~TestWsClient() = default;

void TestWsClient::sendText(std::string text) {
    impl_->session->send(Outgoing{std::move(text), true});
}

void TestWsClient::sendBinary(std::string bytes) {
    impl_->session->send(Outgoing{std::move(bytes), false});
}

std::optional<TestWsClient::Message> TestWsClient::receive(std::chrono::milliseconds timeout) {
    std::unique_lock wait(impl_->lock);
    // The end of the connection also wakes the wait; messages that came before it are still handed
    // out, one per call.
    impl_->changed.wait_for(wait, timeout, [&] { return !impl_->messages.empty() || impl_->ended; });
    if (impl_->messages.empty()) return std::nullopt;
    Message message = std::move(impl_->messages.front());
    impl_->messages.pop_front();
    return message;
}

void TestWsClient::pauseReading() {
    impl_->session->setPaused(true);
}

void TestWsClient::resumeReading() {
    impl_->session->setPaused(false);
}

void TestWsClient::close(int code) {
    impl_->session->close(code);
}

void TestWsClient::drop() {
    impl_->session->drop();
}

bool TestWsClient::waitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock wait(impl_->lock);
    return impl_->changed.wait_for(wait, timeout, [&] { return impl_->ended; });
}

bool TestWsClient::ended() const {
    // This and the accessors below return copies taken under the lock, since the I/O thread may
    // still be writing these fields.
    std::lock_guard guard(impl_->lock);
    return impl_->ended;
}

std::optional<int> TestWsClient::closeCode() const {
    std::lock_guard guard(impl_->lock);
    return impl_->closeCode;
}

std::string TestWsClient::endReason() const {
    std::lock_guard guard(impl_->lock);
    return impl_->endReason;
}

std::string TestWsClient::writeError() const {
    std::lock_guard guard(impl_->lock);
    return impl_->writeError;
}

std::string TestWsClient::servedPin() const {
    std::lock_guard guard(impl_->lock);
    return impl_->servedPin;
}

std::string TestWsClient::tlsVersion() const {
    std::lock_guard guard(impl_->lock);
    return impl_->tlsVersion;
}

} // namespace ov::test
