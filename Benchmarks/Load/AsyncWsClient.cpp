#include "AsyncWsClient.hpp"

#include "OVServerKit/Support/TestWsClient.hpp"

#include <deque>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>

namespace ov::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

class Connection final : public AsyncWsClient, public std::enable_shared_from_this<Connection> {
    // The strand's own type all the way down: no type-erased executor on the hot path.
    using Tcp = beast::basic_stream<tcp, Strand>;
    using Ws = websocket::stream<asio::ssl::stream<Tcp>, true>;

public:
    Connection(Strand strand, asio::ssl::context& tls, Options options, WsListener& listener)
        : options_(std::move(options)), listener_(&listener), ws_(std::move(strand), tls) {}

    // Posted, so a failure at once never reaches the owner inside its own call to connect().
    void start() {
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->open(); });
    }

    void send(std::string text) override {
        if (finished_ || closeCode_) return;
        queue_.push_back(std::move(text));
        if (connected_ && !writing_) writeNext();
    }

    void close(int code) override {
        if (finished_ || closeCode_) return;
        if (!connected_) {
            drop();
            return;
        }
        closeCode_ = code;
        if (!writing_) writeNext();
    }

    void drop() override {
        listener_ = nullptr;
        if (finished_) return;
        finished_ = true;
        discardQueue();
        beast::get_lowest_layer(ws_).close();
    }

private:
    void open() {
        if (finished_) return;
        auto& lowest = beast::get_lowest_layer(ws_);
        error_code ec;
        lowest.socket().open(tcp::v4(), ec);
        if (!ec && !options_.sourceAddress.empty()) {
            const tcp::endpoint local(asio::ip::make_address_v4(options_.sourceAddress, ec), 0);
            if (!ec) lowest.socket().bind(local, ec);
        }
        if (ec) return fail("socket: " + ec.message());
        lowest.expires_after(options_.timeout);
        const tcp::endpoint server(asio::ip::address_v4::loopback(), options_.port);
        lowest.async_connect(
            server, [self = shared_from_this()](error_code connected) { self->tcpConnected(connected); });
    }

    void tcpConnected(error_code ec) {
        if (finished_) return;
        if (ec) return fail("connect: " + ec.message());
        // As a device's control link: a short message leaves at once, not behind an unacknowledged one.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);

        auto& tls = ws_.next_layer();
        tls.set_verify_mode(asio::ssl::verify_peer);
        // The certificate is self-signed: what counts is its key, compared by pin.
        // Runs within the handshake, on this strand; the connection outlives it.
        tls.set_verify_callback([this](bool, asio::ssl::verify_context& context) {
            const bool accepted = test::checkPin(context.native_handle(), options_.pin).accepted;
            if (!accepted) keyRefused_ = true;
            return accepted;
        });
        tls.async_handshake(asio::ssl::stream_base::client,
                            [self = shared_from_this()](error_code shaken) { self->tlsDone(shaken); });
    }

    void tlsDone(error_code ec) {
        if (finished_) return;
        if (ec) return fail("TLS handshake: " + ec.message(), keyRefused_);
        beast::get_lowest_layer(ws_).expires_never();

        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = options_.timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(options_.readMessageMax);
        ws_.auto_fragment(false);
        ws_.text(true);
        ws_.async_handshake("127.0.0.1:" + std::to_string(options_.port), "/ws",
                            [self = shared_from_this()](error_code upgraded) { self->upgraded(upgraded); });
    }

    void upgraded(error_code ec) {
        if (finished_) return;
        if (ec) return fail("WebSocket upgrade: " + ec.message());
        connected_ = true;
        listener_->wsConnected(*this, Clock::now());
        if (finished_) return;
        readNext();
        if (!writing_) writeNext();
    }

    void readNext() {
        ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->read(ec); });
    }

    void read(error_code ec) {
        const auto at = Clock::now();
        if (finished_) return;
        if (ec) {
            finished_ = true;
            discardQueue();
            beast::get_lowest_layer(ws_).close();
            const int code = ws_.reason().code;
            WsListener* listener = std::exchange(listener_, nullptr);
            listener->wsEnded(*this, code != 0 ? std::optional<int>(code) : std::nullopt);
            return;
        }
        const auto data = buffer_.cdata();
        listener_->wsMessage(*this, std::string_view(static_cast<const char*>(data.data()), data.size()), at);
        buffer_.consume(buffer_.size());
        // A rare large message (a show's CONFIG_SYNC) would otherwise stay allocated for good, on each
        // device.
        if (buffer_.capacity() > kBufferKept) buffer_.shrink_to_fit();
        if (!finished_) readNext();
    }

    void writeNext() {
        if (finished_) return;
        if (!queue_.empty()) {
            writing_ = true;
            ws_.async_write(asio::buffer(queue_.front()),
                            [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec); });
        } else if (closeCode_ && !closeSent_) {
            closeSent_ = true;
            writing_ = true;
            const websocket::close_reason reason(static_cast<std::uint16_t>(*closeCode_));
            // The reader sees the end either way.
            ws_.async_close(reason, [self = shared_from_this()](error_code) { self->writing_ = false; });
        }
    }

    void written(error_code ec) {
        writing_ = false;
        queue_.pop_front();
        if (finished_) {
            queue_.clear();
        } else if (ec) {
            // A failed write ends the connection at once: the socket closes, and the reader, woken by
            // that, reports the end.
            queue_.clear();
            beast::get_lowest_layer(ws_).close();
        } else {
            writeNext();
        }
    }

    // All but the message a write in progress still reads from.
    void discardQueue() {
        while (queue_.size() > (writing_ ? 1u : 0u))
            queue_.pop_back();
    }

    void fail(const std::string& why, bool keyRefused = false) {
        finished_ = true;
        discardQueue();
        beast::get_lowest_layer(ws_).close();
        if (WsListener* listener = std::exchange(listener_, nullptr))
            listener->wsFailed(*this, why, keyRefused);
    }

    static constexpr std::size_t kBufferKept = std::size_t(64) << 10;

    const Options options_;
    WsListener* listener_;
    Ws ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::optional<int> closeCode_;
    bool connected_ = false, writing_ = false, closeSent_ = false, finished_ = false, keyRefused_ = false;
};

} // namespace

asio::ssl::context AsyncWsClient::makeTlsContext() {
    asio::ssl::context tls(asio::ssl::context::tlsv13_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
    return tls;
}

std::shared_ptr<AsyncWsClient> AsyncWsClient::connect(Strand strand, asio::ssl::context& tls, Options options,
                                                      WsListener& listener) {
    auto client = std::make_shared<Connection>(std::move(strand), tls, std::move(options), listener);
    client->start();
    return client;
}

} // namespace ov::load
