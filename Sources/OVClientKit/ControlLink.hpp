#pragma once

// The client end of the control channel: one WebSocket (TLS 1.3 with a key pin for "wss", plain for "ws")
// to a show server's control port. The link greets with "HELLO", sends heartbeats, gives the socket up when
// the server falls silent, reconnects with growing, randomly spread delays, and stops for good on the close
// codes that a retry cannot cure. Its owner hears everything through one ordered stream of events.
//
// The link is an actor: all its state lives on one strand, run by an I/O thread that the link owns and
// joins when it is destroyed. Any thread may call connect(), send(), close() and currentState(); the event
// handler and the pin callbacks run on the link's thread. No Boost here: this header reaches Qt files.

#include "OVDomain/EngineConstants.hpp"
#include "OVProtocol/Codes.hpp"
#include "OVProtocol/Messages.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ov {

// Where the link stands. Two states are equal when their cases and payloads are.
class ControlLinkState {
public:
    enum class Case : std::uint8_t { reconnecting, terminal, idle, connecting, connected };

    // The socket was lost; a new one opens after the reconnection delay. `attempt` is 1 for the first retry.
    static ControlLinkState reconnecting(std::int64_t attempt) { return {Case::reconnecting, attempt, {}}; }
    // The server ended the link with a code that stops all retries.
    static ControlLinkState terminal(std::optional<CloseCode> code) { return {Case::terminal, 0, code}; }
    // Not opened yet, or closed by the owner.
    static ControlLinkState idle() { return {}; }
    // A socket is open and our "HELLO" is on its way; the server's has not arrived.
    static ControlLinkState connecting() { return {Case::connecting, 0, {}}; }
    // The server's "HELLO" arrived on the current socket.
    static ControlLinkState connected() { return {Case::connected, 0, {}}; }

    ControlLinkState() = default;

    Case kind() const noexcept { return kind_; }
    // The attempt of a reconnecting state; 0 otherwise.
    std::int64_t attempt() const noexcept { return attempt_; }
    // The code of a terminal state; none otherwise.
    std::optional<CloseCode> closeCode() const noexcept { return code_; }

    // "reconnecting(2)", "terminal(4001)", "terminal", "idle", … for logs.
    std::string description() const;

    bool operator==(const ControlLinkState&) const = default;

private:
    ControlLinkState(Case kind, std::int64_t attempt, std::optional<CloseCode> code)
        : kind_(kind), attempt_(attempt), code_(code) {}

    Case kind_ = Case::idle;
    std::int64_t attempt_ = 0;
    std::optional<CloseCode> code_;
};

// One element of the link's event stream: a change of state, or a message of the server.
struct ControlLinkEvent {
    enum class Case : std::uint8_t { state, message };
    using Payload = std::variant<ControlLinkState, ServerMessage>;

    Payload payload;

    Case kind() const { return static_cast<Case>(payload.index()); }
    const ControlLinkState* state() const { return std::get_if<ControlLinkState>(&payload); }
    const ServerMessage* message() const { return std::get_if<ServerMessage>(&payload); }
};

// The link's pace, in milliseconds; the defaults are the engine's.
struct ControlLinkTiming {
    // Pause between two heartbeats.
    std::int64_t heartbeatIntervalMs = EngineConstants::heartbeatIntervalMs;
    // Longest silence of the server before the link gives the socket up.
    std::int64_t selfWatchdogMs = EngineConstants::clientSelfWatchdogMs;
    // Largest random extra delay before the first reconnection.
    std::int64_t firstAttemptJitterMs = EngineConstants::reconnectFirstAttemptJitterMs;

    bool operator==(const ControlLinkTiming&) const = default;
};

// The check of the server's key during the TLS handshake. The certificate is self-signed: no chain is
// validated, the pin of the leaf's key alone decides. Built once with its three values, never changed.
// The callbacks run on the link's I/O thread, so they must be safe to call from any thread.
class PinningDelegate {
public:
    PinningDelegate(std::optional<std::string> expectedPin,
                    std::function<void(const std::string&)> onPresented, std::function<void()> onMismatch);

    // True when the handshake may go on with a server whose leaf key gives `presentedPin` (none: the leaf
    // has no P-256 key we could read, which is refused). With an expected pin, a different one calls
    // onMismatch and is refused; without one, any pin is reported through onPresented and accepted.
    bool evaluate(const std::optional<std::string>& presentedPin) const;

    const std::optional<std::string>& expectedPin() const noexcept { return expectedPin_; }

private:
    const std::optional<std::string> expectedPin_;
    const std::function<void(const std::string&)> onPresented_;
    const std::function<void()> onMismatch_;
};

class ControlLink {
public:
    using Timing = ControlLinkTiming;
    // Receives every event in order, on the link's thread. It may call connect(), send() and close() (they
    // then act at once), must not wait for another thread that calls into the link, and must never destroy
    // the link. Hand the event over to the owner's own thread and return.
    using EventHandler = std::function<void(const ControlLinkEvent&)>;
    // The wait before reconnection attempt `attempt` (1-based).
    using ReconnectDelay = std::function<std::chrono::milliseconds(std::int64_t attempt)>;

    // `url` is "wss://a.b.c.d[:port][/path]" (TLS 1.3, the server's key checked by the pin) or
    // "ws://a.b.c.d[:port][/path]" (plain: no check, and neither pin callback is ever called). The host
    // must be an IPv4 address in dotted-decimal form; names are not resolved. With "wss" and no expected
    // pin, any key is accepted and its pin reported through onServerPin; with one, a different key calls
    // onPinMismatch and fails the handshake, on every attempt. `reconnectDelay` replaces the standard
    // back-off (reconnectDelay() below) for tests. Opens nothing. Throws std::invalid_argument for a URL
    // of another form.
    ControlLink(const std::string& url, std::optional<std::string> expectedSPKIPin,
                std::function<void(const std::string&)> onServerPin, std::function<void()> onPinMismatch,
                Timing timing, EventHandler onEvent, ReconnectDelay reconnectDelay = {});
    // Stops the timers, drops the socket without a close handshake and joins the link's thread; no event
    // is delivered once it has begun. Never call it from the event handler.
    ~ControlLink();
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    // Opens a socket when idle or reconnecting (a pending reconnection is called off); does nothing when
    // connecting, connected or terminal. The attempt count is kept until the server's next "HELLO".
    // Returns once the link is connecting.
    void connect();
    // Sends the message with a fresh id on the current socket, behind the messages already queued there;
    // a socket sends nothing before its TLS, pin and WebSocket handshakes are done. Dropped silently
    // without a socket, when it cannot be encoded, or when the socket is lost before it goes out: nothing
    // is re-sent after a reconnection. Does not wait.
    void send(ClientMessage message);
    // The owner's end of the link: stops every timer, closes the socket with 1000 (behind what is queued;
    // a socket still in its handshakes is dropped) and goes idle. Later losses of that socket are ignored.
    // Returns once the link is idle.
    void close();
    ControlLinkState currentState() const;

    const std::string& url() const noexcept { return url_; }
    const Timing& timing() const noexcept { return timing_; }

    // The standard wait before attempt `attempt`: the engine's back-off (1200 ms doubling up to 15000 ms)
    // plus a whole number of milliseconds drawn uniformly from 0 to firstAttemptJitterMs (attempt 1) or to
    // 1000 (later attempts), inclusive, from the system's random source. Throws CryptoError when the
    // random source fails.
    static std::chrono::milliseconds reconnectDelay(std::int64_t attempt, const Timing& timing);

    struct Impl;

private:
    const std::string url_;
    const Timing timing_;
    std::unique_ptr<Impl> impl_;
};

} // namespace ov
