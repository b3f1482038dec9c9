#pragma once

// A WebSocket server for client tests, scripted from the test thread: TLS 1.3 with a given identity (or
// plain TCP) on 127.0.0.1, on a port of its own choosing. It keeps every connection in accept order with
// what the client sent on it and how it ended, and sends, closes or drops on request. Its answer to the
// upgrade can be held back, to see what a client writes before its handshake is done. It runs on an I/O
// thread of its own; every call that waits has a deadline. No Boost here.

#include "OVServerKit/Network/TlsMaterial.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ov::test {

class ScriptedWsServer {
public:
    struct Options {
        // TLS 1.3 with this identity; plain TCP when absent.
        std::optional<TlsMaterial> tls;
        // Each connection waits after reading the client's upgrade request, until releaseUpgrade().
        bool holdUpgrade = false;
    };

    struct Message {
        std::string data;
        bool text = true;
    };

    explicit ScriptedWsServer(Options options);
    // Drops every connection without a close handshake.
    ~ScriptedWsServer();
    ScriptedWsServer(const ScriptedWsServer&) = delete;
    ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

    std::uint16_t port() const;

    // TCP connections accepted, TLS handshakes that failed, and upgrades completed, so far.
    std::size_t accepted() const;
    std::size_t tlsFailures() const;
    std::size_t upgraded() const;
    // True once the count has reached `count` within the time.
    bool waitAccepted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitTlsFailures(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitUpgraded(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Connection `index` counts from 0 in accept order. Actions on a connection that has ended, or that
    // does not exist yet, do nothing.

    // True once the client's upgrade request has been read, within the time.
    bool waitUpgradeRequested(std::size_t index,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void releaseUpgrade(std::size_t index);
    // What the client wrote after its upgrade request and before our answer (held upgrades only).
    std::size_t bytesBeforeUpgrade(std::size_t index) const;

    // The next message the client sent, or none when none arrived in time or the connection has ended and
    // all were taken.
    std::optional<Message> receive(std::size_t index,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Queued behind earlier sends; each is one message in one frame.
    void sendText(std::size_t index, std::string text);
    void sendBinary(std::size_t index, std::string bytes);
    // Our close handshake with this code, behind the queued sends.
    void close(std::size_t index, int code);
    // Ends the TCP connection without any close frame.
    void drop(std::size_t index);

    bool waitEnded(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool ended(std::size_t index) const;
    // The code of the client's close frame, once one arrived (none when the connection simply ended).
    std::optional<int> clientCloseCode(std::size_t index) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace ov::test
