// The control link: its actor on a strand of its own I/O thread, its sockets (TCP, TLS with the pin check,
// WebSocket) and its timers. The only client file that includes Beast and SSL.

#include "OVClientKit/ControlLink.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Time.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/TrustPin.hpp"
#include "OVProtocol/WebSocketEnds.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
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

namespace ov {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kClientBuild = "orvanta2-client";
// A server message is small; anything larger is not one of ours and drops the link.
constexpr std::size_t kMessageMax = std::size_t(1) << 20;
// A read buffer that grew for one large message is given back rather than kept for the socket's life.
constexpr std::size_t kReadBufferKeep = 64 << 10;
// Backstops for the TCP connect with the TLS handshake, and for the upgrade and the closing handshake.
// The watchdog normally gives a stuck socket up first.
constexpr auto kConnectTimeout = 10s;
constexpr auto kHandshakeTimeout = 10s;
// How long our close frame may wait for the server before the socket is dropped regardless.
constexpr auto kCloseGrace = 1s;
constexpr auto kWatchdogTick = 1s;
constexpr std::int64_t kLaterAttemptJitterMs = 1000;

void logTaskEnd(std::exception_ptr failure) {
    websocket_ends::logFailure("control link task", failure);
}

bool ordinaryEnd(const error_code& ec) {
    return websocket_ends::isOrdinary(ec);
}

// A whole number from 0 to `bound` inclusive, uniform: draws that would favour low values are redrawn.
std::int64_t uniformUpTo(std::int64_t bound) {
    if (bound <= 0) return 0;
    const std::uint64_t range = std::uint64_t(bound) + 1;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = max - max % range;
    for (;;) {
        std::uint64_t draw = 0;
        fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&draw), sizeof draw));
        if (draw < limit) return static_cast<std::int64_t>(draw % range);
    }
}

// Where a link dials: an IPv4 address and port, the Host header and the request target.
struct Endpoint {
    bool tls = false;
    tcp::endpoint address;
    std::string host;
    std::string target;
};

Endpoint parseUrl(const std::string& url) {
    const auto refuse = [&](const char* why) {
        return std::invalid_argument("control link URL \"" + url + "\": " + why);
    };
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) throw refuse("no scheme");
    const std::string scheme = url.substr(0, schemeEnd);
    if (scheme != "ws" && scheme != "wss") throw refuse("the scheme must be ws or wss");

    Endpoint endpoint;
    endpoint.tls = scheme == "wss";
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    std::string rest = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
    rest = rest.substr(0, rest.find('#'));
    endpoint.target = rest.empty() || rest.front() != '/' ? "/" + rest : rest;

    std::string hostText = authority;
    std::uint16_t port = endpoint.tls ? 443 : 80;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
        hostText = authority.substr(0, colon);
        const std::string portText = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            throw refuse("bad port");
        port = static_cast<std::uint16_t>(value);
    }
    // Names are not resolved: the station dials addresses it was handed.
    error_code ec;
    const auto address = asio::ip::make_address_v4(hostText, ec);
    if (ec) throw refuse("the host must be an IPv4 address");
    endpoint.address = tcp::endpoint(address, port);
    endpoint.host = address.to_string() + ":" + std::to_string(port);
    return endpoint;
}

// A cancellable sleeper: the heartbeat, watchdog and reconnection loops each own one. Touched only on the
// link's strand.
struct TimerTask {
    explicit TimerTask(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool cancelled = false;

    void cancel() {
        cancelled = true;
        timer.cancel();
    }
};

void cancelTask(const std::shared_ptr<TimerTask>& task) {
    if (task) task->cancel();
}

} // namespace

// ---- State and delegate -----------------------------------------------------------------------------------

std::string ControlLinkState::description() const {
    switch (kind_) {
    case Case::reconnecting:
        return "reconnecting(" + std::to_string(attempt_) + ")";
    case Case::terminal:
        return code_ ? "terminal(" + std::to_string(rawValue(*code_)) + ")" : "terminal";
    case Case::idle:
        return "idle";
    case Case::connecting:
        return "connecting";
    case Case::connected:
        return "connected";
    }
    return "unknown";
}

PinningDelegate::PinningDelegate(std::optional<std::string> expectedPin,
                                 std::function<void(const std::string&)> onPresented,
                                 std::function<void()> onMismatch)
    : expectedPin_(std::move(expectedPin)), onPresented_(std::move(onPresented)),
      onMismatch_(std::move(onMismatch)) {}

bool PinningDelegate::evaluate(const std::optional<std::string>& presentedPin) const {
    if (!presentedPin) return false;
    if (expectedPin_) {
        if (*presentedPin == *expectedPin_) return true;
        if (onMismatch_) onMismatch_();
        return false;
    }
    if (onPresented_) onPresented_(*presentedPin);
    return true;
}

// ---- Sockets ----------------------------------------------------------------------------------------------

namespace {

class LinkSocket;

// What a socket reports to its link, on the link's strand.
class SocketOwner {
public:
    virtual void frameReceived(LinkSocket& socket, std::string_view data) = 0;
    virtual void handleDisconnect(LinkSocket& socket) = 0;

protected:
    ~SocketOwner() = default;
};

// One attempt's connection. It connects, shakes hands (TCP, TLS with the pin check, WebSocket), then reads
// and writes; a failed or closed socket is never reused. Everything of it runs on the link's strand.
class LinkSocket {
public:
    virtual ~LinkSocket() = default;

    virtual void start() = 0;
    // Queued; the writer sends one message at a time, and only once every handshake is done.
    virtual void enqueue(std::string frame) = 0;
    // Our close frame 1000 behind the queue, the TCP connection dropped at the latest after the grace. A
    // socket still in its handshakes cannot carry a close frame: it is dropped at once.
    virtual void closeNormally() = 0;
    // Drops the TCP connection without a close frame; everything pending ends.
    virtual void abort() = 0;
    // Drops the socket unless it is already closing normally, which ends by itself.
    virtual void retire() = 0;

    // Once cancelled, nothing of this socket reaches the link any more.
    void cancelReceive() { receiveCancelled_ = true; }
    bool receiveCancelled() const { return receiveCancelled_; }
    // The code of the server's close frame, once one arrived.
    std::optional<int> serverCloseCode() const { return serverCloseCode_; }

protected:
    bool receiveCancelled_ = false;
    std::optional<int> serverCloseCode_;
};

struct SocketContext {
    SocketOwner& owner;
    const Endpoint& endpoint;
    const PinningDelegate& pinning;
    asio::ssl::context* tls; // null for a plain link
    asio::any_io_executor executor;
};

template <bool Tls>
class Socket final : public LinkSocket, public std::enable_shared_from_this<Socket<Tls>> {
    using Transport = std::conditional_t<Tls, asio::ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    using Ws = websocket::stream<Transport, false>;

public:
    explicit Socket(const SocketContext& context)
        : context_(context), ws_(makeStream(context)),
          wake_(context.executor, asio::steady_timer::time_point::max()), closeDeadline_(context.executor),
          writerEnded_(context.executor, asio::steady_timer::time_point::max()) {}

    void start() override {
        asio::co_spawn(
            context_.executor, [self = this->shared_from_this()] { return self->run(); }, logTaskEnd);
    }

    void enqueue(std::string frame) override {
        if (finished_ || closeRequested_) return;
        queue_.push_back(std::move(frame));
        wake_.cancel();
    }

    void closeNormally() override {
        if (finished_ || closeRequested_) return;
        if (!open_) {
            abort();
            return;
        }
        beginClose(websocket::close_code::normal, kCloseGrace);
    }

    void abort() override {
        if (finished_) return;
        finished_ = true;
        beast::get_lowest_layer(ws_).close();
        wake_.cancel();
        closeDeadline_.cancel();
        dropQueue();
    }

    void retire() override {
        if (closeRequested_) return;
        abort();
    }

private:
    // Our close frame with `code` behind the queue; the TCP connection is dropped `grace` later whatever the
    // server does.
    void beginClose(websocket::close_code code, SteadyClock::duration grace) {
        if (finished_ || closeRequested_) return;
        closeRequested_ = true;
        closeCode_ = code;
        closeDeadline_.expires_after(grace);
        closeDeadline_.async_wait([self = this->shared_from_this()](const error_code& ec) {
            if (!ec) self->abort();
        });
        wake_.cancel();
    }

    static Ws makeStream(const SocketContext& context) {
        if constexpr (Tls)
            return Ws(context.executor, *context.tls);
        else
            return Ws(context.executor);
    }

    asio::awaitable<void> run() {
        const auto self = this->shared_from_this();
        try {
            if (co_await handshake()) {
                open_ = true;
                if (!finished_) {
                    auto writer = [self] { return self->writeLoop(); };
                    asio::co_spawn(context_.executor, std::move(writer), logTaskEnd);
                    co_await receiveLoop();
                }
            }
        } catch (const std::exception& e) {
            log::control()->error("control link socket failed: {}", e.what());
        }
        abort();
        if (!receiveCancelled_) context_.owner.handleDisconnect(*this);
    }

    asio::awaitable<bool> handshake() {
        auto& lowest = beast::get_lowest_layer(ws_);
        const tcp::endpoint server = context_.endpoint.address;
        lowest.expires_after(kConnectTimeout);
        if (auto [ec] = co_await lowest.async_connect(server, kTuple); ec) {
            log::control()->debug("control link: connecting to {} failed: {}", context_.endpoint.host,
                                  ec.message());
            co_return false;
        }
        error_code ignored;
        // Control messages are small and a heartbeat must not wait for the next one.
        lowest.socket().set_option(tcp::no_delay(true), ignored);

        if constexpr (Tls) {
            auto& tls = ws_.next_layer();
            tls.set_verify_mode(asio::ssl::verify_peer);
            tls.set_verify_callback(
                [this](bool, asio::ssl::verify_context& context) { return verifyServer(context); });
            if (auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple); ec) {
                log::control()->debug("control link: TLS handshake with {} failed: {}",
                                      context_.endpoint.host, ec.message());
                co_return false;
            }
            if (!pinAccepted_ && !checkPeerAfterHandshake()) co_return false;
        }
        lowest.expires_never();

        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = kHandshakeTimeout;
        // Silence is the watchdog's to judge, with its own limit.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        // The size limit is kept by receiveLoop, not by the stream: the stream's own limit fails the read and
        // tears the connection down at once, which resets a server still sending (see closeOversized).
        ws_.read_message_max(0);
        ws_.auto_fragment(false);
        if (auto [ec] =
                co_await ws_.async_handshake(context_.endpoint.host, context_.endpoint.target, kTuple);
            ec) {
            log::control()->debug("control link: WebSocket upgrade with {} failed: {}",
                                  context_.endpoint.host, ec.message());
            co_return false;
        }
        ws_.text(true);
        co_return true;
    }

    // OpenSSL asks once or more for each certificate of the chain. The server's certificate is self-signed,
    // so the chain's own verdict is ignored: only the leaf's key counts, judged once per handshake.
    bool verifyServer(asio::ssl::verify_context& context) {
        X509_STORE_CTX* store = context.native_handle();
        if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
        if (!pinVerdict_) judge(X509_STORE_CTX_get_current_cert(store));
        return *pinVerdict_;
    }

    void judge(X509* leaf) {
        std::optional<std::string> pin;
        const int size = leaf ? i2d_X509(leaf, nullptr) : 0;
        if (size > 0) {
            std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
            unsigned char* p = der.data();
            if (i2d_X509(leaf, &p) == size) pin = TrustPin::pinFromCertificate(der);
        }
        // We are inside OpenSSL here: nothing may be thrown through it.
        try {
            pinVerdict_ = context_.pinning.evaluate(pin);
        } catch (const std::exception& e) {
            log::control()->error("control link: the key check failed: {}", e.what());
            pinVerdict_ = false;
        } catch (...) {
            pinVerdict_ = false;
        }
        pinAccepted_ = *pinVerdict_;
    }

    // A handshake in which OpenSSL never showed us the leaf must still pass the pin.
    bool checkPeerAfterHandshake() {
        if (pinVerdict_) return pinAccepted_;
        if constexpr (Tls) {
            X509* leaf = SSL_get1_peer_certificate(ws_.next_layer().native_handle());
            judge(leaf);
            X509_free(leaf);
        }
        return pinAccepted_;
    }

    asio::awaitable<void> receiveLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            // One whole message, in parts of at most one byte over the limit: a larger message is never
            // held, and is recognised at its first byte too many.
            do {
                auto [ec, n] = co_await ws_.async_read_some(buffer, kMessageMax - buffer.size() + 1, kTuple);
                if (ec) {
                    if (ec == websocket::error::closed) {
                        const int code = ws_.reason().code;
                        if (code != 0) serverCloseCode_ = code;
                    } else if (!ordinaryEnd(ec)) {
                        log::control()->debug("control link to {} ended: {}", context_.endpoint.host,
                                              ec.message());
                    }
                    co_return;
                }
                if (finished_ || receiveCancelled_) co_return;
                if (buffer.size() > kMessageMax) {
                    buffer = beast::flat_buffer();
                    co_await closeOversized();
                    co_return;
                }
            } while (!ws_.is_message_done());
            const std::string data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (buffer.capacity() > kReadBufferKeep) buffer.shrink_to_fit();
            context_.owner.frameReceived(*this, data);
            if (finished_ || receiveCancelled_) co_return;
        }
    }

    asio::awaitable<void> writeLoop() {
        while (!finished_) {
            if (!queue_.empty()) {
                writing_ = true;
                auto [ec, n] = co_await ws_.async_write(asio::buffer(queue_.front()), kTuple);
                writing_ = false;
                if (!queue_.empty()) queue_.pop_front();
                if (ec) {
                    // The reader ends with the socket and reports the loss.
                    abort();
                    break;
                }
                continue;
            }
            if (closeRequested_) {
                const websocket::close_reason reason(closeCode_);
                auto [ec] = co_await ws_.async_close(reason, kTuple);
                if (ec && !ordinaryEnd(ec))
                    log::control()->debug("control link: closing failed: {}", ec.message());
                abort();
                break;
            }
            co_await wake_.async_wait(kTuple);
        }
        writerDone_ = true;
        writerEnded_.cancel();
    }

    // Closes with 1009 through the ordinary close handshake. The server may still be sending the rest of its
    // message; closing the socket under it would reset the connection, and a server whose send fails with a
    // reset may never read the close frame that is already waiting for it. So the rest of the message is
    // read and thrown away until the server's close frame, for as long as the handshake time allows.
    asio::awaitable<void> closeOversized() {
        log::control()->info("control link: {} sent a message over {} bytes; dropped", context_.endpoint.host,
                             kMessageMax);
        // Nothing reads the server's data while queued messages are written: a server that is itself stuck
        // sending would not take them, and our close frame would wait behind them until the deadline.
        dropQueue();
        beginClose(websocket::close_code::too_big, kHandshakeTimeout);
        // The writer sends the close frame right behind the message already on its way, then waits for the
        // server's answer; the link then learns of the loss as of any other.
        while (!writerDone_)
            co_await writerEnded_.async_wait(kTuple);
    }

    // Keeps only the message being written, if any: its buffer is in use until the write completes.
    void dropQueue() {
        while (queue_.size() > (writing_ ? 1u : 0u))
            queue_.pop_back();
    }

    const SocketContext context_;
    Ws ws_;
    // The fields below belong to the strand.
    asio::steady_timer wake_; // the writer sleeps on it; enqueue() and closeNormally() cancel it
    asio::steady_timer closeDeadline_;
    asio::steady_timer writerEnded_; // cancelled when the writer has ended
    std::deque<std::string> queue_;
    bool open_ = false; // every handshake done
    bool writing_ = false;
    bool writerDone_ = false;
    bool closeRequested_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
    bool finished_ = false;
    std::optional<bool> pinVerdict_;
    bool pinAccepted_ = false;
};

} // namespace

// ---- The actor --------------------------------------------------------------------------------------------

struct ControlLink::Impl final : SocketOwner {
    using Strand = asio::strand<asio::io_context::executor_type>;

    Impl(Endpoint where, const Timing& pace, PinningDelegate delegate, EventHandler handler,
         ReconnectDelay delay)
        : endpoint(std::move(where)), timing(pace), pinning(std::move(delegate)), onEvent(std::move(handler)),
          delayFor(std::move(delay)), tls(makeTlsContext(endpoint.tls)), strand(asio::make_strand(ioc)),
          work(asio::make_work_guard(ioc)) {}

    static std::unique_ptr<asio::ssl::context> makeTlsContext(bool wanted) {
        if (!wanted) return nullptr;
        auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tlsv13_client);
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
        return context;
    }

    void runIo() {
        pthread_setname_np(pthread_self(), "control-link");
        for (;;) {
            try {
                ioc.run();
                break;
            } catch (const std::exception& e) {
                // An owner's handler that throws must not take the link's thread with it.
                log::control()->error("control link: {}", e.what());
            } catch (...) {
                log::control()->error("control link: unknown failure");
            }
        }
    }

    // Runs `fn` on the strand and waits for it; at once when already there (the event handler).
    template <class F>
    void onStrandAndWait(F fn) {
        if (strand.running_in_this_thread()) {
            fn();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        asio::post(strand, [&] {
            try {
                fn();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        finished.get();
    }

    // ---- Operations, all on the strand ----

    void connect() {
        if (stopping) return;
        const auto kind = state.kind();
        if (kind != ControlLinkState::Case::idle && kind != ControlLinkState::Case::reconnecting) return;
        intentionallyClosed = false;
        // Otherwise the pending retry would open a second socket beside this one.
        cancelTask(reconnectTask);
        openSocket();
    }

    void openSocket() {
        setState(ControlLinkState::connecting());
        std::shared_ptr<LinkSocket> previous = std::move(task);
        task = makeSocket();
        if (previous) {
            // A replaced socket is closed, never left half-joined on the server.
            previous->cancelReceive();
            previous->retire();
            std::erase_if(retiring, [](const std::weak_ptr<LinkSocket>& socket) { return socket.expired(); });
            retiring.push_back(previous);
        }
        lastMessageAt = SteadyClock::now();
        send(ClientMessage{
            HelloPayload{kClientBuild, ProtocolVersion::minimumSupported, ProtocolVersion::current, {}}});
        task->start();
        startHeartbeat();
        startWatchdog();
    }

    std::shared_ptr<LinkSocket> makeSocket() {
        const SocketContext context{*this, endpoint, pinning, tls.get(), asio::any_io_executor(strand)};
        if (endpoint.tls) return std::make_shared<Socket<true>>(context);
        return std::make_shared<Socket<false>>(context);
    }

    void frameReceived(LinkSocket& socket, std::string_view data) override {
        if (socket.receiveCancelled()) return;
        // Any frame is a sign of life, even one we cannot read.
        lastMessageAt = SteadyClock::now();
        std::optional<ServerMessage> message;
        try {
            message = WireCodec::decodeServer(data).message;
        } catch (const WireError&) {
            return;
        }
        if (message->kind() == ServerMessage::Case::hello &&
            state.kind() == ControlLinkState::Case::connecting) {
            attempt = 0;
            setState(ControlLinkState::connected());
        }
        emit(ControlLinkEvent{std::move(*message)});
    }

    void handleDisconnect(LinkSocket& socket) override {
        if (!task || &socket != task.get() || intentionallyClosed) return;
        const std::optional<CloseCode> code = closeCodeFromRaw(socket.serverCloseCode().value_or(0));
        if (isTerminalCloseCode(code)) {
            log::control()->info("control link: the server ended the link with {}", rawValue(*code));
            stopTimers();
            setState(ControlLinkState::terminal(code));
            return;
        }
        scheduleReconnect();
    }

    void scheduleReconnect() {
        stopTimers();
        // The lost socket is closed now rather than when it is replaced.
        if (task) task->retire();
        attempt += 1;
        setState(ControlLinkState::reconnecting(attempt));
        std::chrono::milliseconds delay{};
        try {
            delay = delayFor ? delayFor(attempt) : ControlLink::reconnectDelay(attempt, timing);
        } catch (const std::exception& e) {
            // Without random numbers every link waits the longest time, which is safe for the server.
            log::control()->error("control link: no reconnection delay ({}); waiting the longest", e.what());
            const std::int64_t bound = attempt <= 1 ? timing.firstAttemptJitterMs : kLaterAttemptJitterMs;
            delay = std::chrono::milliseconds(EngineConstants::reconnectDelayMs(attempt) + bound);
        }
        delay = std::max(delay, std::chrono::milliseconds(0));
        log::control()->debug("control link: attempt {} in {} ms", attempt, delay.count());
        auto sleeper = std::make_shared<TimerTask>(asio::any_io_executor(strand));
        reconnectTask = sleeper;
        asio::co_spawn(
            strand,
            [this, sleeper, delay]() -> asio::awaitable<void> {
                sleeper->timer.expires_after(delay);
                co_await sleeper->timer.async_wait(kTuple);
                if (sleeper->cancelled || stopping) co_return;
                openSocket();
            },
            logTaskEnd);
    }

    void startHeartbeat() {
        cancelTask(heartbeatTask);
        auto sleeper = std::make_shared<TimerTask>(asio::any_io_executor(strand));
        heartbeatTask = sleeper;
        const std::chrono::milliseconds interval(timing.heartbeatIntervalMs);
        asio::co_spawn(
            strand,
            [this, sleeper, interval]() -> asio::awaitable<void> {
                while (!sleeper->cancelled) {
                    sleeper->timer.expires_after(interval);
                    co_await sleeper->timer.async_wait(kTuple);
                    if (sleeper->cancelled || stopping) co_return;
                    heartbeatSequence += 1;
                    send(ClientMessage{HeartbeatPayload{heartbeatSequence, nowMs()}});
                }
            },
            logTaskEnd);
    }

    void startWatchdog() {
        cancelTask(watchdogTask);
        auto sleeper = std::make_shared<TimerTask>(asio::any_io_executor(strand));
        watchdogTask = sleeper;
        const std::chrono::milliseconds limit(timing.selfWatchdogMs);
        asio::co_spawn(
            strand,
            [this, sleeper, limit]() -> asio::awaitable<void> {
                while (!sleeper->cancelled) {
                    sleeper->timer.expires_after(kWatchdogTick);
                    co_await sleeper->timer.async_wait(kTuple);
                    if (sleeper->cancelled || stopping) co_return;
                    const auto kind = state.kind();
                    if (kind != ControlLinkState::Case::connecting &&
                        kind != ControlLinkState::Case::connected)
                        continue;
                    // Measured on the steady clock: a step of the wall clock must not drop a healthy link.
                    if (SteadyClock::now() - lastMessageAt > limit) {
                        log::control()->info("control link: nothing from {} for over {} ms; dropped",
                                             endpoint.host, limit.count());
                        // A close frame may not carry 1006: the connection is simply dropped.
                        if (task) task->abort();
                        scheduleReconnect();
                    }
                }
            },
            logTaskEnd);
    }

    void stopTimers() {
        cancelTask(heartbeatTask);
        cancelTask(watchdogTask);
        if (task) task->cancelReceive();
        cancelTask(reconnectTask);
    }

    void send(const ClientMessage& message) {
        if (!task) return;
        std::string frame;
        try {
            frame = WireCodec::encode(message, newUuidString());
        } catch (const std::exception& e) {
            log::control()->debug("control link: {} not sent: {}", message.type(), e.what());
            return;
        }
        task->enqueue(std::move(frame));
    }

    void close() {
        intentionallyClosed = true;
        stopTimers();
        if (task) task->closeNormally();
        setState(ControlLinkState::idle());
    }

    // The destructor's end: no close handshake, nothing left running, so the I/O thread runs out of work.
    void shutdown() {
        stopping = true;
        intentionallyClosed = true;
        stopTimers();
        if (task) task->abort();
        task.reset();
        for (const auto& socket : retiring)
            if (auto alive = socket.lock()) alive->abort();
        retiring.clear();
    }

    void setState(const ControlLinkState& next) {
        if (next == state) return;
        state = next;
        {
            std::lock_guard guard(mirrorLock);
            mirror = next;
        }
        log::control()->debug("control link: {}", next.description());
        emit(ControlLinkEvent{next});
    }

    // Delivered behind whatever the strand is doing now, so that a handler calling back into the link finds
    // it between two operations, never in the middle of one.
    void emit(ControlLinkEvent event) {
        if (!onEvent) return;
        asio::post(strand, [this, event = std::move(event)] {
            if (!muted.load()) onEvent(event);
        });
    }

    const Endpoint endpoint;
    const Timing timing;
    const PinningDelegate pinning;
    const EventHandler onEvent;
    const ReconnectDelay delayFor;
    // Declaration order: the TLS context outlives the I/O context whose handlers own the streams.
    const std::unique_ptr<asio::ssl::context> tls;
    asio::io_context ioc{1};
    const Strand strand;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::atomic<bool> muted{false};

    // The actor's own fields: touched only on the strand.
    std::shared_ptr<LinkSocket> task;
    std::vector<std::weak_ptr<LinkSocket>> retiring; // replaced sockets that may still be closing
    std::shared_ptr<TimerTask> heartbeatTask;
    std::shared_ptr<TimerTask> watchdogTask;
    std::shared_ptr<TimerTask> reconnectTask;
    ControlLinkState state;
    std::int64_t attempt = 0;
    std::int64_t heartbeatSequence = 0;
    SteadyClock::time_point lastMessageAt{};
    bool intentionallyClosed = false;
    bool stopping = false;

    mutable std::mutex mirrorLock; // guards the field below, the state as other threads read it
    ControlLinkState mirror;

    std::thread thread;
};

// ---- The owner's side -------------------------------------------------------------------------------------

ControlLink::ControlLink(const std::string& url, std::optional<std::string> expectedSPKIPin,
                         std::function<void(const std::string&)> onServerPin,
                         std::function<void()> onPinMismatch, Timing timing, EventHandler onEvent,
                         ReconnectDelay reconnectDelay)
    : url_(url), timing_(timing) {
    Endpoint endpoint = parseUrl(url);
    impl_ = std::make_unique<Impl>(
        std::move(endpoint), timing_,
        PinningDelegate(std::move(expectedSPKIPin), std::move(onServerPin), std::move(onPinMismatch)),
        std::move(onEvent), std::move(reconnectDelay));
    impl_->thread = std::thread([impl = impl_.get()] { impl->runIo(); });
}

ControlLink::~ControlLink() {
    impl_->muted.store(true);
    asio::post(impl_->strand, [impl = impl_.get()] { impl->shutdown(); });
    impl_->work.reset();
    impl_->thread.join();
}

void ControlLink::connect() {
    impl_->onStrandAndWait([impl = impl_.get()] { impl->connect(); });
}

void ControlLink::send(ClientMessage message) {
    Impl* impl = impl_.get();
    if (impl->strand.running_in_this_thread()) {
        impl->send(message);
        return;
    }
    asio::post(impl->strand, [impl, message = std::move(message)] { impl->send(message); });
}

void ControlLink::close() {
    impl_->onStrandAndWait([impl = impl_.get()] { impl->close(); });
}

ControlLinkState ControlLink::currentState() const {
    std::lock_guard guard(impl_->mirrorLock);
    return impl_->mirror;
}

std::chrono::milliseconds ControlLink::reconnectDelay(std::int64_t attempt, const Timing& timing) {
    const std::int64_t bound = attempt <= 1 ? timing.firstAttemptJitterMs : kLaterAttemptJitterMs;
    return std::chrono::milliseconds(EngineConstants::reconnectDelayMs(attempt) + uniformUpTo(bound));
}

} // namespace ov
