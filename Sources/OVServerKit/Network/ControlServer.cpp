// The control listener and its WebSocket connections, on the engine's I/O threads. The only server file
// that includes Beast and SSL.

#include "OVServerKit/Network/ControlServer.hpp"

#include "OVFoundation/Log.hpp"
#include "OVProtocol/WebSocketEnds.hpp"
#include "OVServerKit/Engine/EngineExecutor.hpp"
#include "OVServerKit/Network/CoalescingStream.hpp"
#include "OVServerKit/Network/HandshakeGate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ov {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kListenerFailed = "שרת הבקרה נפל: {}";
// Only a backstop for dead TCP peers: the engine's heartbeats decide who is alive.
constexpr auto kIdleTimeout = 60s;
constexpr auto kAcceptBackoff = 100ms;
// Connections closed at accept are told in one warning per this much time, with their number.
constexpr auto kRefusalNoticeEvery = 10s;
constexpr auto kStopWait = 2s;
constexpr auto kStartWait = 5s;
constexpr std::size_t kTxtStringMax = 255;
// A read buffer that grew for one large message is given back rather than kept for the connection's life.
constexpr std::size_t kReadBufferKeep = 64 << 10;
// The close code for a message over the size limit ("message too big").
constexpr int kMessageTooBig = 1009;

void logTaskEnd(std::exception_ptr failure) {
    websocket_ends::logFailure("control task", failure);
}

bool ordinaryEnd(const error_code& ec) {
    return websocket_ends::isOrdinary(ec);
}

std::string addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// The listener itself no longer works; anything else (descriptors or memory running out, a peer that
// left before we took it) passes.
bool listenerBroken(const error_code& ec) {
    return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
           ec == asio::error::not_socket || ec == asio::error::operation_not_supported;
}

std::string fitTxtValue(std::string_view key, const std::string& value) {
    const std::size_t room = kTxtStringMax - key.size() - 1; // "key=value"
    if (value.size() <= room) return value;
    std::size_t cut = room;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return value.substr(0, cut);
}

std::shared_ptr<asio::ssl::context> makeTlsContext(const TlsMaterial& material) {
    std::shared_ptr<asio::ssl::context> context;
    try {
        context = std::make_shared<asio::ssl::context>(asio::ssl::context::tlsv13_server);
    } catch (const std::exception& e) {
        log::control()->error("no TLS context: {}", e.what());
        throw ControlServerError::tlsIdentityFailed();
    }
    SSL_CTX* raw = context->native_handle();

    std::unique_ptr<X509, decltype(&X509_free)> cert(nullptr, X509_free);
    if (!material.certificateDer.empty()) {
        const unsigned char* p = material.certificateDer.data();
        cert.reset(d2i_X509(nullptr, &p, long(material.certificateDer.size())));
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, EVP_PKEY_free);
    if (!material.privateKeyDer.empty()) {
        const unsigned char* p = material.privateKeyDer.data();
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(material.privateKeyDer.size())),
            PKCS8_PRIV_KEY_INFO_free);
        if (info) key.reset(EVP_PKCS82PKEY(info.get()));
    }
    const bool ok = cert && key && SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) == 1 &&
                    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) == 1 &&
                    SSL_CTX_use_certificate(raw, cert.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(raw, key.get()) == 1 && SSL_CTX_check_private_key(raw) == 1;
    if (!ok) {
        const unsigned long code = ERR_get_error();
        char reason[256] = "certificate or key unreadable";
        if (code) ERR_error_string_n(code, reason, sizeof reason);
        ERR_clear_error();
        log::control()->error("TLS identity refused: {}", reason);
        throw ControlServerError::tlsIdentityFailed();
    }
    // Control traffic is sparse: an idle connection gives its record buffers back.
    SSL_CTX_set_mode(raw, SSL_MODE_RELEASE_BUFFERS);
    return context;
}

// What the listener and all its connections share.
struct Counters {
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> queuedBytes{0};
    std::atomic<std::size_t> peakQueuedBytes{0};
    std::atomic<std::uint64_t> overflowCloses{0};
    std::atomic<std::uint64_t> acceptFailures{0};
    std::atomic<std::uint64_t> preJoinLifetimeCloses{0};

    void notePeak(std::size_t bytes) {
        std::size_t seen = peakQueuedBytes.load(std::memory_order_relaxed);
        while (bytes > seen &&
               !peakQueuedBytes.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
        }
    }
};

struct ServerShared {
    ShowEngine& engine; // outlives every connection: they run on its I/O threads
    ControlServerOptions options;
    std::shared_ptr<asio::ssl::context> tls; // none: plain TCP
    std::shared_ptr<Counters> counters;
    std::shared_ptr<HandshakeGate> gate;
};

// Closes with a reset: a refused peer leaves nothing behind in TIME_WAIT on our side.
void closeAtOnce(tcp::socket& socket) {
    error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

} // namespace

// ---- Connections ------------------------------------------------------------------------------------------

namespace {

// One accepted peer: TLS handshake, WebSocket upgrade, then a reader that hands each text frame to the
// engine and awaits it before reading on, and a writer that sends one queued message at a time. Both
// loops hold the connection; the engine holds it from attach to connectionClosed. Everything of the
// connection runs on its own strand.
template <bool Tls>
class WsDeviceConnection final : public DeviceConnection,
                                 public HandshakeGate::Pending,
                                 public std::enable_shared_from_this<WsDeviceConnection<Tls>> {
    using Socket = std::conditional_t<Tls, asio::ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    // A burst of messages goes down in one write (and, through TLS, in as few records as fit).
    using Transport = CoalescingStream<Socket>;
    using Ws = websocket::stream<Transport, false>;

    // One message to send: its text is `head` followed by `tail`, when there is one.
    struct OutFrame {
        std::string head;
        std::shared_ptr<const std::string> tail;
        std::size_t size() const { return head.size() + (tail ? tail->size() : 0); }
    };

public:
    WsDeviceConnection(std::shared_ptr<const ServerShared> shared, tcp::socket socket, std::string remote,
                       HandshakeGate::Ticket ticket)
        : shared_(std::move(shared)), remote_(std::move(remote)), executor_(socket.get_executor()),
          ticket_(std::move(ticket)), ws_(makeStream(std::move(socket), *shared_)),
          wake_(executor_, asio::steady_timer::time_point::max()), closeDeadline_(executor_),
          writerEnded_(executor_, asio::steady_timer::time_point::max()), lifetime_(executor_) {
        shared_->counters->connections.fetch_add(1, std::memory_order_relaxed);
    }

    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return remote_; }

    void sendText(std::string frame) override {
        asio::post(executor_, [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
            self->enqueue(OutFrame{std::move(frame), nullptr});
        });
    }

    // The envelope's opening with a fresh id is made here, on our strand, and the rest of the message is
    // written from the one copy every recipient shares: a broadcast costs the engine one post per recipient,
    // and a map of a thousand roles queued for a thousand devices is held once.
    void sendPrepared(const PreparedMessage& message) override {
        asio::post(executor_, [self = this->shared_from_this(), message] {
            self->enqueue(OutFrame{message.head(newMessageId()), message.tail()});
        });
    }

    // Encoded on our strand: the engine only hands the message over.
    void sendMessage(ServerMessage message) override {
        asio::post(executor_, [self = this->shared_from_this(), message = std::move(message)] {
            if (!self->takesMessages()) return;
            if (auto text = encodeWithFreshId(message)) self->enqueue(OutFrame{std::move(*text), nullptr});
        });
    }

    void close(CloseCode code) override {
        asio::post(executor_, [self = this->shared_from_this(), code] { self->beginClose(rawValue(code)); });
    }

    // Only while the handshake runs: a connection through it is the engine's to close.
    void abortHandshake() override {
        asio::post(executor_, [self = this->shared_from_this()] {
            if (!self->handshakeDone_) self->closeSocket();
        });
    }

    // From here on the peer gets the bounds of a crew member and may stay. Posted, so it takes effect
    // before the messages the engine sends it next, and before we read its next message.
    void admitted() override {
        asio::post(executor_, [self = this->shared_from_this()] {
            self->admitted_ = true;
            self->lifetime_.cancel();
        });
    }

    const asio::any_io_executor& executor() const { return executor_; }

    asio::awaitable<void> run() {
        const auto self = this->shared_from_this();
        ws_.next_layer().keepAlive(this->weak_from_this());
        const bool ready = co_await handshake();
        // Through or not, our place among the unfinished handshakes is free again.
        handshakeDone_ = true;
        ticket_.release();
        if (ready) {
            auto writer = [self] { return self->writeLoop(); };
            asio::co_spawn(executor_, std::move(writer), logTaskEnd);

            armLifetime();
            std::shared_ptr<DeviceConnection> connection = self;
            auto attach = attachConnection(shared_->engine, std::move(connection));
            co_await std::move(attach);
            co_await readLoop();

            finished_ = true;
            closeSocket();
            wake_.cancel();
            lifetime_.cancel();
            // Every frame of ours has been handled: the end is the last thing the engine hears of us.
            auto report = reportClosed(shared_->engine, id_);
            co_await std::move(report);
        } else {
            finished_ = true;
            closeSocket();
        }
        shared_->counters->connections.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    static Ws makeStream(tcp::socket socket, const ServerShared& shared) {
        if constexpr (Tls)
            return Ws(std::move(socket), *shared.tls);
        else
            return Ws(std::move(socket));
    }

    asio::awaitable<bool> handshake() {
        const auto& options = shared_->options;
        if (!shared_->gate->track(ticket_, this->weak_from_this())) co_return false; // place taken already
        if (!co_await firstBytes()) co_return false;
        if constexpr (Tls) {
            beast::get_lowest_layer(ws_).expires_after(options.handshakeTimeout);
            auto [ec] = co_await ws_.next_layer().next_layer().async_handshake(asio::ssl::stream_base::server,
                                                                               kTuple);
            beast::get_lowest_layer(ws_).expires_never();
            if (ec) {
                log::control()->debug("TLS handshake with {} failed: {}", remote_, ec.message());
                co_return false;
            }
        }
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = options.handshakeTimeout;
        timeouts.idle_timeout = kIdleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // The size limit is kept by readLoop, not by the stream: the stream's own limit fails the read and
        // tears the connection down at once, which resets a peer still sending (see closeOversized).
        ws_.read_message_max(0);
        // One message, one frame.
        ws_.auto_fragment(false);
        auto [ec] = co_await ws_.async_accept(kTuple);
        if (ec) {
            log::control()->debug("WebSocket upgrade from {} failed: {}", remote_, ec.message());
            co_return false;
        }
        ws_.text(true);
        co_return true;
    }

    // A peer that connects says something at once (its TLS hello, or the upgrade request); one that
    // says nothing only holds a place among the unfinished handshakes, so it gets a short deadline.
    asio::awaitable<bool> firstBytes() {
        asio::steady_timer deadline(executor_);
        deadline.expires_after(shared_->options.firstBytesTimeout);
        awaitingFirstBytes_ = true;
        deadline.async_wait([self = this->shared_from_this()](const error_code& ec) {
            if (!ec && self->awaitingFirstBytes_) self->closeSocket();
        });
        auto& socket = beast::get_lowest_layer(ws_).socket();
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
        awaitingFirstBytes_ = false;
        deadline.cancel();
        if (ec || !socket.is_open()) {
            log::control()->debug("connection from {} ended before its first bytes ({} ms allowed)", remote_,
                                  shared_->options.firstBytesTimeout.count());
            co_return false;
        }
        co_return true;
    }

    // A stranger may stay until `preJoinLifetime` after its acceptance, whatever it sends; its join (or a
    // manager's sign-in) lifts the deadline.
    void armLifetime() {
        if (admitted_) return;
        lifetime_.expires_at(accepted_ + shared_->options.preJoinLifetime);
        lifetime_.async_wait([self = this->shared_from_this()](const error_code& ec) {
            if (ec || self->admitted_ || self->finished_ || self->closeCode_) return;
            log::control()->info(
                "{} has not joined {} s after connecting; closed", self->remote_,
                std::chrono::duration_cast<std::chrono::seconds>(self->shared_->options.preJoinLifetime)
                    .count());
            self->shared_->counters->preJoinLifetimeCloses.fetch_add(1, std::memory_order_relaxed);
            self->beginClose(rawValue(CloseCode::timeout));
        });
    }

    std::size_t messageLimit() const {
        return admitted_ ? shared_->options.messageSizeLimit : shared_->options.preJoinMessageSizeLimit;
    }

    std::size_t queueLimit() const {
        return admitted_ ? shared_->options.sendQueueLimit : shared_->options.preJoinSendQueueLimit;
    }

    asio::awaitable<void> readLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            // One whole message, in parts of at most one byte over the limit: a larger message is never
            // held, and is recognised at its first byte too many. The limit is a stranger's until the
            // engine admits the peer, which happens while one of its messages is handled, between reads.
            do {
                const std::size_t limit = messageLimit();
                auto [ec, n] = co_await ws_.async_read_some(buffer, limit - buffer.size() + 1, kTuple);
                if (ec) {
                    // Whatever ends a connection comes from its peer or the network: worth a trace, no alarm.
                    if (!ordinaryEnd(ec))
                        log::control()->debug("connection from {} ended: {}", remote_, ec.message());
                    co_return;
                }
                if (buffer.size() > limit) {
                    buffer = beast::flat_buffer();
                    co_await closeOversized(limit);
                    co_return;
                }
            } while (!ws_.is_message_done());
            if (!ws_.got_text()) {
                buffer.consume(buffer.size());
                continue;
            }
            std::string data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (buffer.capacity() > kReadBufferKeep) buffer.shrink_to_fit();
            auto deliver = deliverFrame(shared_->engine, id_, std::move(data));
            co_await std::move(deliver);
        }
    }

    asio::awaitable<void> writeLoop() {
        while (!finished_) {
            if (!queue_.empty()) {
                // Messages queued behind this one go down together with it, in one write.
                if (queue_.size() > 1) ws_.next_layer().hold(true);
                writing_ = true;
                const OutFrame& frame = queue_.front();
                const std::array<asio::const_buffer, 2> parts{
                    asio::buffer(frame.head), frame.tail ? asio::buffer(*frame.tail) : asio::const_buffer()};
                auto [ec, n] = co_await ws_.async_write(parts, kTuple);
                writing_ = false;
                release(queue_.front().size());
                queue_.pop_front();
                if (queue_.empty()) ws_.next_layer().hold(false);
                if (ec) {
                    closeSocket();
                    break;
                }
                continue;
            }
            if (closeCode_) {
                const websocket::close_reason reason(static_cast<std::uint16_t>(*closeCode_));
                auto [ec] = co_await ws_.async_close(reason, kTuple);
                if (ec && !ordinaryEnd(ec))
                    log::control()->debug("closing {} failed: {}", remote_, ec.message());
                closeSocket();
                break;
            }
            co_await wake_.async_wait(kTuple);
        }
        writerDone_ = true;
        dropQueue();
        writerEnded_.cancel();
    }

    // Closes with 1009 through the ordinary close handshake. The peer may still be sending the rest of its
    // message; closing the socket under it would reset the connection, and a peer whose send fails with a
    // reset may never read the close frame that is already waiting for it. So the rest of the message is
    // read and thrown away until the peer's close frame, for as long as the handshake time allows.
    asio::awaitable<void> closeOversized(std::size_t limit) {
        log::control()->info("{} sent a message over {} bytes; closing it with {}", remote_, limit,
                             kMessageTooBig);
        // Nothing reads the peer's data while queued messages are written: a peer that is itself stuck
        // sending would not take them, and its close frame would wait behind them until the deadline.
        dropQueue();
        beginClose(kMessageTooBig, shared_->options.handshakeTimeout);
        // The writer sends the close frame right behind the message already on its way, then waits for the
        // peer's answer.
        while (!writerDone_)
            co_await writerEnded_.async_wait(kTuple);
    }

    // Nothing more goes out once the connection ends, its writer stopped or its close began.
    bool takesMessages() const { return !finished_ && !writerDone_ && !closeCode_; }

    void enqueue(OutFrame frame) {
        if (!takesMessages()) return;
        const std::size_t limit = queueLimit();
        if (frame.size() > limit || queuedBytes_ > limit - frame.size()) {
            // The peer does not read: keep nothing more for it and tell it why, right behind the message
            // already on its way.
            log::control()->warn("{} does not keep up with its messages ({} bytes waiting); closed", remote_,
                                 queuedBytes_);
            shared_->counters->overflowCloses.fetch_add(1, std::memory_order_relaxed);
            dropQueue();
            beginClose(rawValue(CloseCode::timeout));
            return;
        }
        queuedBytes_ += frame.size();
        shared_->counters->queuedBytes.fetch_add(frame.size(), std::memory_order_relaxed);
        shared_->counters->notePeak(queuedBytes_);
        queue_.push_back(std::move(frame));
        wake_.cancel();
    }

    // The socket is closed `grace` later whatever the peer does.
    void beginClose(int code) { beginClose(code, shared_->options.closeGrace); }
    void beginClose(int code, std::chrono::milliseconds grace) {
        if (finished_ || closeCode_) return;
        closeCode_ = code;
        closeDeadline_.expires_after(grace);
        closeDeadline_.async_wait([self = this->shared_from_this()](const error_code& ec) {
            if (!ec) self->closeSocket();
        });
        wake_.cancel();
    }

    // Keeps only the message being written, if any: its buffer is in use until the write completes.
    void dropQueue() {
        while (queue_.size() > (writing_ ? 1u : 0u)) {
            release(queue_.back().size());
            queue_.pop_back();
        }
    }

    void release(std::size_t bytes) {
        queuedBytes_ -= bytes;
        shared_->counters->queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }

    // Cancels whatever is pending on the socket; both loops then end.
    void closeSocket() {
        beast::get_lowest_layer(ws_).close();
        closeDeadline_.cancel();
    }

    const std::shared_ptr<const ServerShared> shared_;
    const Uuid id_ = Uuid::random();
    const asio::steady_timer::time_point accepted_ = asio::steady_timer::clock_type::now();
    const std::string remote_;
    const asio::any_io_executor executor_;
    HandshakeGate::Ticket ticket_; // our place among the unfinished handshakes, until ours ends
    Ws ws_;
    // The fields below belong to the strand.
    asio::steady_timer wake_; // the writer sleeps on it; enqueue() and close() cancel it
    asio::steady_timer closeDeadline_;
    asio::steady_timer writerEnded_; // cancelled when the writer has ended
    asio::steady_timer lifetime_;    // a stranger's stay
    std::deque<OutFrame> queue_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool writerDone_ = false;
    bool finished_ = false;
    bool handshakeDone_ = false;
    bool awaitingFirstBytes_ = false;
    bool admitted_ = false; // joined or signed in: the bounds of a crew member apply
    std::optional<int> closeCode_;
};

template <bool Tls>
void spawnConnection(const std::shared_ptr<const ServerShared>& shared, tcp::socket socket,
                     std::string remote, HandshakeGate::Ticket ticket) {
    auto connection = std::make_shared<WsDeviceConnection<Tls>>(shared, std::move(socket), std::move(remote),
                                                                std::move(ticket));
    const asio::any_io_executor executor = connection->executor();
    asio::co_spawn(
        executor, [connection] { return connection->run(); }, logTaskEnd);
}

} // namespace

// ---- Listener ---------------------------------------------------------------------------------------------

namespace {

struct Listener {
    Listener(asio::io_context& context, std::shared_ptr<const ServerShared> sharedState)
        : ioc(context), shared(std::move(sharedState)), strand(asio::make_strand(context)), acceptor(strand),
          backoff(strand) {}

    asio::io_context& ioc;
    const std::shared_ptr<const ServerShared> shared;
    const asio::any_io_executor strand;
    // On the strand, once the loop runs.
    tcp::acceptor acceptor;
    asio::steady_timer backoff;
    bool stopping = false;
    // Connections closed at accept, and handshakes ended to make room, since the last warning about them,
    // and when the next may be given.
    std::uint64_t refusedUntold = 0;
    std::uint64_t placesTakenUntold = 0;
    std::chrono::steady_clock::time_point nextRefusalNotice{};

    std::mutex lock; // guards the fields below
    std::condition_variable changed;
    bool serving = false;   // the loop has taken over the acceptor
    bool abandoned = false; // start() gave up before that and closed the acceptor itself
    bool finished = false;

    void finish() {
        std::lock_guard guard(lock);
        finished = true;
        changed.notify_all();
    }
};

// Crowding is told at most once per kRefusalNoticeEvery, with what happened since the last notice.
void noteCrowding(Listener& listener, const std::string& remote, const HandshakeGate::Admission& admission) {
    if (admission.ticket)
        ++listener.placesTakenUntold;
    else
        ++listener.refusedUntold;
    const auto now = std::chrono::steady_clock::now();
    if (now < listener.nextRefusalNotice) return;
    log::control()->warn(
        "too many unfinished handshakes: {} connection(s) closed at accept and {} ended to "
        "make room for quieter addresses; the latest from {} ({} from that address, {} in all)",
        listener.refusedUntold, listener.placesTakenUntold, remote, admission.fromAddress, admission.total);
    listener.refusedUntold = 0;
    listener.placesTakenUntold = 0;
    listener.nextRefusalNotice = now + kRefusalNoticeEvery;
}

void acceptConnection(Listener& listener, tcp::socket socket) {
    const std::shared_ptr<const ServerShared>& shared = listener.shared;
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return; // gone before we looked
    std::string remote = addressText(peer.address());
    HandshakeGate::Admission admission = shared->gate->admit(remote);
    if (!admission.ticket || admission.tookPlace) noteCrowding(listener, remote, admission);
    if (!admission.ticket) {
        closeAtOnce(socket);
        return;
    }
    // Control messages are small and a grant must not wait for the next one.
    socket.set_option(tcp::no_delay(true), ec);
    if (shared->tls)
        spawnConnection<true>(shared, std::move(socket), std::move(remote), std::move(admission.ticket));
    else
        spawnConnection<false>(shared, std::move(socket), std::move(remote), std::move(admission.ticket));
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Listener> listener) {
    {
        std::lock_guard guard(listener->lock);
        if (listener->abandoned) {
            listener->finished = true;
            listener->changed.notify_all();
            co_return;
        }
        listener->serving = true;
        listener->changed.notify_all();
    }
    bool failing = false;
    for (;;) {
        const asio::any_io_executor connectionStrand =
            asio::make_strand(connectionIoContext(listener->shared->engine));
        auto [ec, socket] = co_await listener->acceptor.async_accept(connectionStrand, kTuple);
        if (listener->stopping || ec == asio::error::operation_aborted) break;
        if (ec && (listenerBroken(ec) || !listener->acceptor.is_open())) {
            log::control()->error(kListenerFailed, ec.message());
            break;
        }
        if (ec) {
            // Out of descriptors or memory, or a peer that gave up in the backlog: the station must not go
            // deaf for it. Pause a little so a lasting shortage does not spin.
            if (!failing) log::control()->warn("accepting a connection failed: {}; retrying", ec.message());
            failing = true;
            listener->shared->counters->acceptFailures.fetch_add(1, std::memory_order_relaxed);
            if (ec == asio::error::connection_aborted) continue;
            listener->backoff.expires_after(kAcceptBackoff);
            co_await listener->backoff.async_wait(kTuple);
            if (listener->stopping) break;
            continue;
        }
        failing = false;
        try {
            acceptConnection(*listener, std::move(socket));
        } catch (const std::exception& e) {
            // A connection we could not set up (memory, TLS state) costs that connection, not the listener.
            log::control()->warn("a connection could not be set up: {}", e.what());
        }
    }
    error_code ignored;
    listener->acceptor.close(ignored);
    listener->finish();
}

} // namespace

// ---- Errors -----------------------------------------------------------------------------------------------

ControlServerError::ControlServerError(Case kind, const std::string& what)
    : std::runtime_error(what), kind_(kind) {}

ControlServerError ControlServerError::startTimeout() {
    return {Case::startTimeout, "control listener did not start in time"};
}

ControlServerError ControlServerError::tlsIdentityFailed() {
    return {Case::tlsIdentityFailed, "the server identity cannot serve TLS"};
}

// ---- Server -----------------------------------------------------------------------------------------------

struct ControlServer::Impl {
    std::shared_ptr<ShowEngine> engine;
    std::shared_ptr<ServiceAdvertiser> advertiser;
    Options options;
    const std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    std::shared_ptr<HandshakeGate> gate;
    std::atomic<std::uint16_t> port{0};

    std::mutex lock; // guards the fields below; held across start and stop
    std::shared_ptr<Listener> listener;
    bool published = false;

    // The owner's observer, called from the advertiser's thread; recursive so that the observer may
    // replace itself.
    std::recursive_mutex observerLock;
    PublicationObserver observer;
    ServiceAdvertiser::ObserverId advertiserObserver = 0;

    void forward(PublicationState state) {
        std::lock_guard guard(observerLock);
        if (observer) {
            // A copy: the observer may replace itself while it runs.
            const PublicationObserver current = observer;
            current(state);
        }
    }
};

ControlServer::ControlServer(std::shared_ptr<ShowEngine> engine,
                             std::shared_ptr<ServiceAdvertiser> advertiser, Options options)
    : impl_(std::make_unique<Impl>()) {
    if (!engine) throw std::invalid_argument("ControlServer needs an engine");
    impl_->engine = std::move(engine);
    impl_->advertiser = std::move(advertiser);
    impl_->options = options;
    impl_->gate = HandshakeGate::create(
        HandshakeGate::Limits{.perAddress = options.maxHandshakesPerAddress, .total = options.maxHandshakes});
    if (impl_->advertiser)
        impl_->advertiserObserver = impl_->advertiser->addStateObserver(
            [impl = impl_.get()](PublicationState state) { impl->forward(state); });
}

ControlServer::~ControlServer() {
    // Waits for a notice in progress: none reaches the owner once the server is gone.
    if (impl_->advertiser) impl_->advertiser->removeStateObserver(impl_->advertiserObserver);
    stop();
}

std::uint16_t ControlServer::start(std::uint16_t port, bool loopbackOnly, std::optional<Advertise> advertise,
                                   std::optional<TlsMaterial> tls) {
    std::lock_guard guard(impl_->lock);
    if (impl_->listener) throw std::logic_error("the control server is already listening");

    std::shared_ptr<asio::ssl::context> tlsContext;
    if (tls) tlsContext = makeTlsContext(*tls);
    auto shared = std::make_shared<const ServerShared>(
        ServerShared{*impl_->engine, impl_->options, std::move(tlsContext), impl_->counters, impl_->gate});
    auto listener = std::make_shared<Listener>(engineIoContext(*impl_->engine), std::move(shared));

    // IPv4 only: the per-address limits of pairing and pre-join connections count IPv4 hosts.
    const tcp::endpoint endpoint(
        loopbackOnly ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(), port);
    tcp::acceptor& acceptor = listener->acceptor;
    error_code ec;
    tcp::endpoint local;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) local = acceptor.local_endpoint(ec);
    if (ec) {
        log::control()->error(kListenerFailed, ec.message());
        error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(ec.value(), std::system_category(),
                                "control listener on port " + std::to_string(port));
    }

    asio::co_spawn(
        listener->strand, [listener] { return acceptLoop(listener); }, logTaskEnd);
    {
        std::unique_lock wait(listener->lock);
        if (!listener->changed.wait_for(wait, kStartWait, [&] { return listener->serving; })) {
            // The loop has not touched the acceptor and never will: close it here, so that the port is free.
            listener->abandoned = true;
            error_code ignored;
            acceptor.close(ignored);
            log::control()->error(kListenerFailed, "not serving after 5 s");
            throw ControlServerError::startTimeout();
        }
    }

    impl_->listener = std::move(listener);
    impl_->port.store(local.port());
    log::control()->info("control server listening on {}:{}{}", endpoint.address().to_string(), local.port(),
                         tls ? " (TLS)" : "");
    if (advertise && impl_->advertiser) {
        std::optional<std::string> pin;
        if (tls) pin = tls->spkiPinBase64;
        impl_->advertiser->publish(serviceAdvertisement(*advertise, local.port(), pin));
        impl_->published = true;
    }
    return local.port();
}

void ControlServer::stop() {
    std::lock_guard guard(impl_->lock);
    if (impl_->published) {
        impl_->published = false;
        if (impl_->advertiser) impl_->advertiser->withdraw();
    }
    std::shared_ptr<Listener> listener = std::move(impl_->listener);
    if (!listener) return;
    asio::post(listener->strand, [listener] {
        listener->stopping = true;
        error_code ignored;
        listener->acceptor.close(ignored);
        listener->backoff.cancel();
    });
    std::unique_lock wait(listener->lock);
    listener->changed.wait_for(wait, kStopWait, [&] { return listener->finished; });
}

std::uint16_t ControlServer::port() const noexcept {
    return impl_->port.load();
}

ControlServer::Stats ControlServer::stats() const noexcept {
    const Counters& c = *impl_->counters;
    const HandshakeGate::Counts gate = impl_->gate->counts();
    return Stats{c.connections.load(),
                 c.queuedBytes.load(),
                 c.peakQueuedBytes.load(),
                 c.overflowCloses.load(),
                 gate.pending,
                 gate.refused,
                 gate.evicted,
                 c.acceptFailures.load(),
                 c.preJoinLifetimeCloses.load()};
}

PublicationState ControlServer::publicationState() const {
    return impl_->advertiser ? impl_->advertiser->publicationState() : PublicationState::notAdvertising;
}

void ControlServer::setPublicationObserver(PublicationObserver observer) {
    {
        std::lock_guard guard(impl_->observerLock);
        std::swap(impl_->observer, observer);
    }
    // The previous observer is destroyed here, outside the lock: whatever it holds may take locks of its
    // own on the way out.
}

ServiceAdvertisement ControlServer::serviceAdvertisement(const Advertise& advertise, std::uint16_t port,
                                                         const std::optional<std::string>& pin) {
    ServiceAdvertisement service;
    service.name = serviceName;
    service.type = advertise.identity.bonjourService;
    service.port = port;
    service.txt.emplace_back("show", fitTxtValue("show", advertise.showName));
    service.txt.emplace_back("media", std::to_string(advertise.mediaPort));
    service.txt.emplace_back("v", protocolVersionText);
    if (pin) service.txt.emplace_back("fp", *pin);
    return service;
}

} // namespace ov
