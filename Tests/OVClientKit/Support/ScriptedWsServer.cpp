/*
 * Runs a WebSocket server on loopback, plain or over TLS 1.3, whose connections a test drives step
 * by step through an index given in order of acceptance. One I/O thread accepts sockets and runs
 * coroutines for each connection, on a strand of its own. The test thread never touches a socket:
 * its commands are posted to the session's strand, and what the session sees comes back through
 * records guarded by one mutex and one condition variable. An upgrade can be held after its
 * request was read, until the test releases it. Destruction drops the sessions, waits briefly for
 * their ends to be recorded, then stops the thread.
 */
#include "OVClientKit/Support/ScriptedWsServer.hpp"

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
#include <boost/asio/executor_work_guard.hpp>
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
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Completions arrive as tuples with the error code first, so a failed or cancelled operation is a
// value to check and does not throw out of the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Outgoing {
    std::string data;
    bool text = true;
};

// What the test thread reads of one connection; the session writes it from the I/O thread.
struct Record {
    // Set once the HTTP request has been read in full, before a held upgrade starts to wait.
    bool upgradeRequested = false;
    bool upgraded = false;
    bool ended = false;
    std::size_t bytesBeforeUpgrade = 0;
    // Whole messages in order of arrival; receive() takes them off the front, so each is handed
    // out once.
    std::deque<ScriptedWsServer::Message> messages;
    // Stays empty when the connection ended without a close frame, or with one that carried no
    // code.
    std::optional<int> clientCloseCode;
};

// Hides whether a session runs over TLS, so that both kinds fit in one list. The calls return
// without waiting for the network and may come from the test thread, because the implementations
// only hand work to the session's strand.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void start() = 0;
    virtual void release() = 0;
    virtual void send(Outgoing message) = 0;
    virtual void close(int code) = 0;
    virtual void drop() = 0;
};

// Builds the server context from a DER certificate and key, and throws if either cannot be parsed
// or used. The context takes its own references to both, so the local owners may free theirs on
// return.
std::unique_ptr<asio::ssl::context> makeTls(const TlsMaterial& material) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tlsv13_server);
    SSL_CTX* raw = context->native_handle();
    // d2i_X509 moves the pointer it is given past what it parsed, hence a copy and not the
    // vector's own pointer.
    const unsigned char* c = material.certificateDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &c, long(material.certificateDer.size())), X509_free);
    const unsigned char* k = material.privateKeyDer.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_AutoPrivateKey(nullptr, &k, long(material.privateKeyDer.size())), EVP_PKEY_free);
    // The certificate goes in before the key: OpenSSL then also rejects a key that does not belong
    // to it.
    if (!cert || !key || SSL_CTX_use_certificate(raw, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(raw, key.get()) != 1 ||
        SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1)
        throw std::runtime_error("scripted server: unusable TLS identity");
    return context;
}

} // namespace

// State shared by the test thread and the I/O thread. Sessions refer back to it by plain
// reference, so it must outlive the handlers that run on its context.
struct ScriptedWsServer::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    // The thread is joined before anything is torn down, so no handler can still be using the
    // sessions or records.
    ~Impl() {
        ioc.stop();
        if (thread.joinable()) thread.join();
        // The sessions' sockets and timers must go before the context they belong to.
        sessions.clear();
    }

    // Applies a change under the lock and wakes the waiters, which may be waiting for different
    // conditions. The change must not call update() or session() itself: the mutex is not
    // recursive and would deadlock.
    template <class F>
    void update(F&& change) {
        std::lock_guard guard(lock);
        change();
        changed.notify_all();
    }

    // Returns at once if the condition already holds, otherwise its value when the timeout runs
    // out. The condition is evaluated with the lock held, so it may read the records directly but
    // must not lock.
    template <class P>
    bool waitFor(P done, std::chrono::milliseconds timeout) {
        std::unique_lock wait(lock);
        return changed.wait_for(wait, timeout, [&] { return done(); });
    }

    // Gives null for an index not accepted yet. The returned pointer shares ownership, so the
    // session stays valid after the lock is released.
    std::shared_ptr<SessionBase> session(std::size_t index) {
        std::lock_guard guard(lock);
        return index < sessions.size() ? sessions[index] : nullptr;
    }

    const Options options;
    std::uint16_t port = 0; // set before the I/O thread starts, then only read

    std::mutex lock; // guards the fields below
    std::condition_variable changed;
    std::vector<Record> records;
    // Runs parallel to the records: sessions[i] and records[i] belong to the same connection.
    std::vector<std::shared_ptr<SessionBase>> sessions;
    std::size_t accepted = 0;
    std::size_t tlsFailures = 0;
    std::size_t upgraded = 0;

    // Declaration order: the TLS context outlives the I/O context whose handlers own the streams.
    std::unique_ptr<asio::ssl::context> tls;
    asio::io_context ioc{1};
    // Keeps run() from returning when nothing is pending; only stop() in the destructor ends it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    tcp::acceptor acceptor{ioc};
    std::thread thread;
};

namespace {

// One connection. Its coroutines and posted handlers run on one strand, so its own fields need no
// lock. The stream is built without compression, and the lambdas hold a shared pointer that keeps
// the session alive while they are pending.
template <bool Tls>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Tls>> {
    using Transport = std::conditional_t<Tls, asio::ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    using Ws = websocket::stream<Transport, false>;

public:
    // The executor is copied before the socket is moved into the stream, which relies on the
    // members' declaration order. Both timers are set to never expire: they serve as signals, and
    // cancelling one wakes whoever waits on it.
    Session(ScriptedWsServer::Impl& server, std::size_t index, tcp::socket socket)
        : server_(server), index_(index), executor_(socket.get_executor()),
          ws_(makeStream(std::move(socket))), wake_(executor_, asio::steady_timer::time_point::max()),
          gate_(executor_, asio::steady_timer::time_point::max()) {}

    void start() override {
        asio::co_spawn(
            executor_, [self = this->shared_from_this()] { return self->run(); }, asio::detached);
    }

    // The flag outlasts the signal, so a release that comes before the request has been read is
    // not lost: the handshake then does not wait at all.
    void release() override {
        asio::post(executor_, [self = this->shared_from_this()] {
            self->released_ = true;
            self->gate_.cancel();
        });
    }

    // Messages sent before the upgrade is done stay queued until the writer starts. Those sent
    // after a close was requested, or after the connection finished, are discarded.
    void send(Outgoing message) override {
        asio::post(executor_, [self = this->shared_from_this(), message = std::move(message)]() mutable {
            if (self->finished_ || self->closeCode_) return;
            self->queue_.push_back(std::move(message));
            self->wake_.cancel();
        });
    }

    // The first code wins. Messages already queued still go out ahead of the close frame, since
    // the writer empties the queue before it looks at the code.
    void close(int code) override {
        asio::post(executor_, [self = this->shared_from_this(), code] {
            if (!self->closeCode_) self->closeCode_ = code;
            self->wake_.cancel();
        });
    }

    // Ends the connection without a WebSocket close frame; the pending operations then complete
    // with an error.
    void drop() override {
        asio::post(executor_, [self = this->shared_from_this()] { self->finish(); });
    }

private:
    Ws makeStream(tcp::socket socket) {
        if constexpr (Tls)
            return Ws(std::move(socket), *server_.tls);
        else
            return Ws(std::move(socket));
    }

    // Looks the record up by index each time: accepting another connection can reallocate the
    // vector, so a kept reference could dangle.
    template <class F>
    void record(F&& change) {
        server_.update([&] { change(server_.records[index_]); });
    }

    // May run twice, as after drop() when run() also reaches its end. The flag is set before the
    // signals so that the coroutines they wake see it and leave.
    void finish() {
        finished_ = true;
        beast::get_lowest_layer(ws_).close();
        wake_.cancel();
        gate_.cancel();
    }

    // The whole life of a connection. Reading happens here and writing in a second coroutine, so
    // the server can send while a read is pending. Failed handshakes also pass through the end, so
    // their records are marked as ended too.
    asio::awaitable<void> run() {
        if (co_await handshake()) {
            auto writer = [self = this->shared_from_this()] { return self->writeLoop(); };
            asio::co_spawn(executor_, std::move(writer), asio::detached);
            co_await readLoop();
        }
        finish();
        // Set once the client's close frame was read, however the connection ended after it.
        const int code = ws_.reason().code;
        // Code and end are set in one update, so whoever sees the end also sees the final code.
        record([&](Record& r) {
            if (code != 0) r.clientCloseCode = code;
            r.ended = true;
        });
    }

    // Gives true only once the WebSocket upgrade has been accepted; the writer is not started
    // otherwise.
    asio::awaitable<bool> handshake() {
        auto& lowest = beast::get_lowest_layer(ws_);
        if constexpr (Tls) {
            lowest.expires_after(10s);
            auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
            // The deadline covers the TLS handshake only. Left in place, it would also run against
            // the request read that follows.
            lowest.expires_never();
            if (ec) {
                server_.update([&] { server_.tlsFailures += 1; });
                co_return false;
            }
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read separately from the accept so that the server can stop between the
        // two and hold its answer.
        if (auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer, request, kTuple); ec)
            co_return false;
        record([](Record& r) { r.upgradeRequested = true; });
        if (server_.options.holdUpgrade) {
            // A client that gives up while it waits for our answer must still end the connection here.
            lowest.socket().async_wait(tcp::socket::wait_read,
                                       [self = this->shared_from_this()](error_code ec) {
                                           if (ec || self->released_ || self->finished_) return;
                                           // Readable with no bytes available means that the
                                           // client closed its side. Available bytes are early
                                           // data, which stays in the socket to be counted below.
                                           if (beast::get_lowest_layer(self->ws_).socket().available(ec) == 0)
                                               self->finish();
                                       });
            // Checked again after each wake-up, because cancelling the timer says only that
            // something changed, not what.
            while (!released_ && !finished_)
                co_await gate_.async_wait(kTuple);
            if (finished_) co_return false;
        }
        // Whatever the client wrote after its request, before it could know that the upgrade succeeded.
        error_code ec;
        // Sums what was read past the end of the request and what the kernel still holds. If a
        // plain client's request and 6 more bytes arrived in a single read, the buffer keeps 6,
        // the socket has 0, and the result is 6. Over TLS the socket's share is still encrypted,
        // so the sum can exceed what the client wrote.
        std::size_t early = buffer.size() + lowest.socket().available(ec);
        if constexpr (Tls) {
            // Decrypted but unread, and records already taken off the socket but not yet decrypted.
            SSL* ssl = ws_.next_layer().native_handle();
            early += std::size_t(SSL_pending(ssl)) + BIO_ctrl_pending(SSL_get_rbio(ssl));
        }
        record([&](Record& r) { r.bytesBeforeUpgrade = early; });

        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = 10s;
        // A silent connection stays open for as long as the test wants, and no pings appear that
        // the test did not ask for.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        // Each message goes out as a single frame, whatever its size.
        ws_.auto_fragment(false);
        // Despite its name, the bound value is the error code, so true means that the upgrade
        // failed.
        if (auto [accepted] = co_await ws_.async_accept(request, kTuple); accepted) co_return false;
        record([](Record& r) { r.upgraded = true; });
        server_.update([&] { server_.upgraded += 1; });
        co_return true;
    }

    // Runs until a read fails, which includes the client's close. The pending read is also what
    // makes Beast answer pings and close frames.
    asio::awaitable<void> readLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
            if (ec) co_return;
            ScriptedWsServer::Message message{beast::buffers_to_string(buffer.data()), ws_.got_text()};
            // Reads append to the buffer, so without this the next message would begin with the
            // previous one.
            buffer.consume(buffer.size());
            record([&](Record& r) { r.messages.push_back(std::move(message)); });
        }
    }

    // The only place that writes messages, one at a time, as a WebSocket stream allows no
    // overlapping writes. After sends of "a" and "b" and a close with 1000, it writes "a", then
    // "b", then the close frame, and ends.
    asio::awaitable<void> writeLoop() {
        while (!finished_) {
            if (!queue_.empty()) {
                ws_.text(queue_.front().text);
                // The message stays at the front until the write completes, since the buffer only
                // points at its data. Appending to a deque meanwhile does not move it.
                auto [ec, n] = co_await ws_.async_write(asio::buffer(queue_.front().data), kTuple);
                queue_.pop_front();
                if (ec) co_return;
                continue;
            }
            if (closeCode_) {
                const websocket::close_reason reason(static_cast<std::uint16_t>(*closeCode_));
                auto [ec] = co_await ws_.async_close(reason, kTuple);
                (void)ec; // the reader sees the end either way
                co_return;
            }
            // No signal can slip in between the checks above and this wait, because the handlers
            // that give it run on the same strand.
            co_await wake_.async_wait(kTuple);
        }
    }

    ScriptedWsServer::Impl& server_;
    const std::size_t index_;
    const asio::any_io_executor executor_;
    Ws ws_;
    // The fields below belong to the session's strand.
    asio::steady_timer wake_;
    asio::steady_timer gate_;
    std::deque<Outgoing> queue_;
    std::optional<int> closeCode_;
    bool released_ = false;
    bool finished_ = false;
};

// Accepts until the acceptor is closed; other errors only skip one attempt. Each socket is created
// on a new strand, which its session then adopts as executor.
asio::awaitable<void> acceptLoop(ScriptedWsServer::Impl& server) {
    for (;;) {
        auto [ec, socket] = co_await server.acceptor.async_accept(asio::make_strand(server.ioc), kTuple);
        if (ec == asio::error::operation_aborted || !server.acceptor.is_open()) co_return;
        if (ec) continue;
        std::shared_ptr<SessionBase> session;
        // Record, session and count appear under one lock, so a test that sees the count can
        // already use the index, which is the count minus one for the newest connection.
        server.update([&] {
            const std::size_t index = server.records.size();
            server.records.emplace_back();
            if (server.tls)
                session = std::make_shared<Session<true>>(server, index, std::move(socket));
            else
                session = std::make_shared<Session<false>>(server, index, std::move(socket));
            server.sessions.push_back(session);
            server.accepted += 1;
        });
        // Started outside the update, because the session takes the same lock to report its
        // progress.
        session->start();
    }
}

} // namespace

// The socket is already listening when this returns, so a client may connect at once. Port 0 lets
// the system choose a free port, which is read back before the thread starts. An unusable TLS
// identity throws before there is a thread to stop.
ScriptedWsServer::ScriptedWsServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
    if (impl_->options.tls) impl_->tls = makeTls(*impl_->options.tls);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->ioc, acceptLoop(*impl_), asio::detached);
    // Captures a plain pointer on purpose: a shared one would keep the state alive from within the
    // very thread that its destructor has to stop.
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

ScriptedWsServer::~ScriptedWsServer() {
    std::vector<std::shared_ptr<SessionBase>> sessions;
    {
        std::lock_guard guard(impl_->lock);
        sessions = impl_->sessions;
    }
    for (auto& session : sessions)
        session->drop();
    // Closed on the I/O thread, since the accept loop uses the acceptor there and it is not safe
    // for concurrent use.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
    });
    // Each drop ends its session; give them a moment to finish before the context goes.
    impl_->waitFor(
        [&] {
            // With no connections this holds at once, so an unused server is destroyed without
            // delay.
            for (const Record& r : impl_->records)
                if (!r.ended) return false;
            return true;
        },
        5s);
}

std::uint16_t ScriptedWsServer::port() const {
    return impl_->port;
}

std::size_t ScriptedWsServer::accepted() const {
    std::lock_guard guard(impl_->lock);
    return impl_->accepted;
}

std::size_t ScriptedWsServer::tlsFailures() const {
    std::lock_guard guard(impl_->lock);
    return impl_->tlsFailures;
}

std::size_t ScriptedWsServer::upgraded() const {
    std::lock_guard guard(impl_->lock);
    return impl_->upgraded;
}

// Counts over the server's whole life, not from the call on: if two connections were already
// accepted, waiting for 2 returns immediately. The other counting waits work alike.
bool ScriptedWsServer::waitAccepted(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->waitFor([&] { return impl_->accepted >= count; }, timeout);
}

bool ScriptedWsServer::waitTlsFailures(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->waitFor([&] { return impl_->tlsFailures >= count; }, timeout);
}

bool ScriptedWsServer::waitUpgraded(std::size_t count, std::chrono::milliseconds timeout) {
    return impl_->waitFor([&] { return impl_->upgraded >= count; }, timeout);
}

// An index that has not been accepted yet counts as not requested, so a test may wait before the
// client connects.
bool ScriptedWsServer::waitUpgradeRequested(std::size_t index, std::chrono::milliseconds timeout) {
    return impl_->waitFor(
        [&] { return index < impl_->records.size() && impl_->records[index].upgradeRequested; }, timeout);
}

void ScriptedWsServer::releaseUpgrade(std::size_t index) {
    if (auto session = impl_->session(index)) session->release();
}

// The value is final once the upgrade has succeeded, as it is recorded just before the answer goes
// out. Until then, and for an unknown index, it is 0.
std::size_t ScriptedWsServer::bytesBeforeUpgrade(std::size_t index) const {
    std::lock_guard guard(impl_->lock);
    return index < impl_->records.size() ? impl_->records[index].bytesBeforeUpgrade : 0;
}

// Takes the oldest unread message. Messages that arrived before the connection ended can still be
// fetched afterwards; nothing is returned on timeout, or when the connection has ended with none
// left.
std::optional<ScriptedWsServer::Message> ScriptedWsServer::receive(std::size_t index,
                                                                   std::chrono::milliseconds timeout) {
    std::unique_lock wait(impl_->lock);
    // The end counts as ready too, so that a caller does not sit out the timeout for a message
    // that can no longer come.
    const auto ready = [&] {
        return index < impl_->records.size() &&
               (!impl_->records[index].messages.empty() || impl_->records[index].ended);
    };
    impl_->changed.wait_for(wait, timeout, ready);
    if (!ready() || impl_->records[index].messages.empty()) return std::nullopt;
    Message message = std::move(impl_->records[index].messages.front());
    impl_->records[index].messages.pop_front();
    return message;
}

// Does nothing if no connection with this index has been accepted yet, as do the other
// per-connection commands.
void ScriptedWsServer::sendText(std::size_t index, std::string text) {
    if (auto session = impl_->session(index)) session->send(Outgoing{std::move(text), true});
}

void ScriptedWsServer::sendBinary(std::size_t index, std::string bytes) {
    if (auto session = impl_->session(index)) session->send(Outgoing{std::move(bytes), false});
}

void ScriptedWsServer::close(std::size_t index, int code) {
    if (auto session = impl_->session(index)) session->close(code);
}

void ScriptedWsServer::drop(std::size_t index) {
    if (auto session = impl_->session(index)) session->drop();
}

bool ScriptedWsServer::waitEnded(std::size_t index, std::chrono::milliseconds timeout) {
    return impl_->waitFor([&] { return index < impl_->records.size() && impl_->records[index].ended; },
                          timeout);
}

bool ScriptedWsServer::ended(std::size_t index) const {
    std::lock_guard guard(impl_->lock);
    return index < impl_->records.size() && impl_->records[index].ended;
}

// Read it after waitEnded(): the code is recorded together with the end and is empty before that.
std::optional<int> ScriptedWsServer::clientCloseCode(std::size_t index) const {
    std::lock_guard guard(impl_->lock);
    return index < impl_->records.size() ? impl_->records[index].clientCloseCode : std::nullopt;
}

} // namespace ov::test
