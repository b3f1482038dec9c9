#pragma once

// A real WebSocket client for tests and load tools: TCP from a chosen local address, TLS 1.3 with a key
// pin (or plain), the upgrade on "/ws", then a reader that keeps every message for the test to take. It
// runs on an I/O thread of its own; every call that waits has a deadline, so a hung server fails a test
// instead of hanging it. No Boost here.

#include "OVFoundation/Bytes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct x509_store_ctx_st; // OpenSSL's X509_STORE_CTX

namespace ov::test {

// How a client judges the station's self-signed certificate, one certificate of the chain at a time: what
// counts is the key of the server's own certificate (depth 0), compared by pin; any key when no pin is
// expected. The tests' client and the load tool's both check this way.
struct PinCheck {
    bool accepted = false;
    // Whether this was the server's own certificate; only then is `servedPin` meaningful.
    bool serverCertificate = false;
    // The pin of that certificate's key; absent when it does not read or its key is not P-256.
    std::optional<std::string> servedPin;
};
// The certificate at `depth` of the chain, as DER (empty when there is none).
PinCheck checkPin(int depth, ByteView derCertificate, const std::optional<std::string>& expectedPin);
// The same for the certificate a TLS verify callback is looking at.
PinCheck checkPin(x509_store_ctx_st* store, const std::optional<std::string>& expectedPin);

class TestWsClient {
public:
    struct Options {
        bool tls = true;
        // Refuse a server whose certificate key gives another pin; any key when absent.
        std::optional<std::string> pin;
        // Offer TLS 1.2 only (a server that insists on 1.3 must refuse us).
        bool tls12Only = false;
        // Connect from this local address (any of 127.0.0.0/8 works on loopback); any when empty.
        std::string sourceAddress;
        std::string target = "/ws";
        // For the TCP connect, the TLS handshake and the upgrade together.
        std::chrono::milliseconds timeout{10'000};
        std::size_t readMessageMax = std::size_t(64) << 20;
    };

    struct Message {
        std::string data;
        bool text = true;
    };

    // Connects to 127.0.0.1:port and completes every handshake; throws std::runtime_error naming the
    // step that failed.
    explicit TestWsClient(std::uint16_t port);
    TestWsClient(std::uint16_t port, Options options);
    // Drops the connection without a close handshake when it is still open.
    ~TestWsClient();
    TestWsClient(const TestWsClient&) = delete;
    TestWsClient& operator=(const TestWsClient&) = delete;

    // Queued behind earlier sends; each is one message.
    void sendText(std::string text);
    void sendBinary(std::string bytes);
    // The next message, or none when none arrived in time or the connection has ended and all were taken.
    std::optional<Message> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Stops reading from the socket (what arrives then stays in the kernel's buffers) and starts again.
    // A read already waiting still takes the next message: the reader stops after it.
    void pauseReading();
    void resumeReading();

    // Our close handshake with this code, behind the queued sends.
    void close(int code = 1000);
    // Closes the TCP connection without any close frame.
    void drop();

    // True once the connection has ended (its reader stopped), within the time given.
    bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool ended() const;
    // The code of the server's close frame, once one arrived.
    std::optional<int> closeCode() const;
    // Why the reader stopped ("stopped" when we stopped it); empty while it reads.
    std::string endReason() const;
    // Why a send of ours failed (the server reset the connection under it, say); empty while none did.
    std::string writeError() const;

    // The pin of the certificate the server presented ("" without TLS) and the protocol version agreed
    // ("TLSv1.3").
    std::string servedPin() const;
    std::string tlsVersion() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace ov::test
