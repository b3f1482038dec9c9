#pragma once

// An asynchronous TLS 1.3 WebSocket client for the load tools, so that a thousand devices share a few I/O
// threads instead of owning one each. TCP from a chosen local address with TCP_NODELAY, TLS 1.3 only with
// the station's certificate key checked against the pairing pin (any key without a pin), then the upgrade
// on "/ws". It lives on the strand of its owner: every call must come from that strand, and every event
// reaches the owner's listener there. The arrival time of a message is taken as soon as its read completes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

namespace ov::load {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class AsyncWsClient;

// What a client tells its owner, on the owner's strand. After `failed` or `ended` nothing more comes, nor
// after the owner called `drop`.
class WsListener {
public:
    // Every handshake is done; sends go out from now on.
    virtual void wsConnected(AsyncWsClient& client, std::chrono::steady_clock::time_point at) = 0;
    // A handshake failed; `why` names the step ("connect: ...", "TLS handshake: ..."). `keyRefused` when the
    // server's certificate key did not give the pin: trying again cannot help.
    virtual void wsFailed(AsyncWsClient& client, const std::string& why, bool keyRefused) = 0;
    // One whole message; `data` is valid during the call only.
    virtual void wsMessage(AsyncWsClient& client, std::string_view data,
                           std::chrono::steady_clock::time_point at) = 0;
    // The connection ended; the code of the server's close frame when one came.
    virtual void wsEnded(AsyncWsClient& client, std::optional<int> closeCode) = 0;

protected:
    ~WsListener() = default;
};

class AsyncWsClient {
public:
    struct Options {
        std::uint16_t port = 0; // on 127.0.0.1
        // Refuse a server whose certificate key gives another pin; any key when absent.
        std::optional<std::string> pin;
        // Connect from this local address (any of 127.0.0.0/8 works on loopback); any when empty.
        std::string sourceAddress;
        // For the TCP connect and the TLS handshake together, and again for the upgrade.
        std::chrono::milliseconds timeout{10'000};
        std::size_t readMessageMax = std::size_t(64) << 20;
    };

    // A client context for TLS 1.3 only; one serves every client.
    static boost::asio::ssl::context makeTlsContext();

    // Starts connecting; events follow on `strand`. `tls` must outlive the client's last handler (the I/O
    // context's run).
    static std::shared_ptr<AsyncWsClient> connect(Strand strand, boost::asio::ssl::context& tls,
                                                  Options options, WsListener& listener);

    virtual ~AsyncWsClient() = default;

    // One text message, queued behind earlier ones; sent once connected. Dropped after close or drop.
    virtual void send(std::string text) = 0;
    // Our close handshake with this code, behind the queued sends; the end follows as `ended`. Before the
    // connection is up, the same as drop().
    virtual void close(int code) = 0;
    // Closes the TCP connection without a close frame and tells the listener nothing more.
    virtual void drop() = 0;
};

} // namespace ov::load
