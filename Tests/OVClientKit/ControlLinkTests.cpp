// The control link against real WebSocket servers on 127.0.0.1: a scripted one (TLS 1.3 or plain) that
// greets, closes with a given code, falls silent, sends odd frames or holds its handshake back, and the
// station's own control server with a real show engine.

#include "OVClientKit/ControlLink.hpp"

#include "OVClientKit/Support/ScriptedWsServer.hpp"
#include "OVFoundation/Time.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/ServedEngine.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ov {

// GoogleTest finds this through argument-dependent lookup, which searches the namespace of
// ControlLinkState. Inside the unnamed namespace below it would not be found, and a failed
// comparison would print raw bytes instead of the description.
void PrintTo(const ControlLinkState& state, std::ostream* os) {
    *os << state.description();
}

namespace {

using namespace std::chrono_literals;
using test::ScriptedWsServer;
using Clock = std::chrono::steady_clock;
using State = ControlLinkState;

// Made on the first call and kept for the whole run, so the server's certificate and the pin a
// test expects come from the same key.
const TlsMaterial& material() {
    static const TlsMaterial made = test::makeTestTlsMaterial();
    return made;
}

// A separate static with its own generated key. Tests rely on its pin differing from that of
// material(), to stand for a server with the wrong key.
const TlsMaterial& otherMaterial() {
    static const TlsMaterial made = test::makeTestTlsMaterial();
    return made;
}

// Every event the link delivered, in order, for the test thread to wait on.
class Events {
public:
    // The returned function keeps a pointer to this object, so an Events must outlive the link
    // that calls it. Tests therefore declare it before the link.
    ControlLink::EventHandler handler() {
        return [this](const ControlLinkEvent& event) {
            std::lock_guard guard(lock_);
            // An event holds either a state or a message, so when state() is null the message
            // pointer can be dereferenced. The typed list and the log are updated under one lock,
            // which keeps the order across both kinds of event visible in log_.
            if (const State* state = event.state()) {
                states_.push_back(*state);
                log_.push_back("state " + state->description());
            } else {
                messages_.push_back(*event.message());
                log_.push_back("message " + std::string(event.message()->type()));
            }
            changed_.notify_all();
        };
    }

    // True once `state` has been delivered `times` times, within the time.
    bool waitState(const State& state, std::size_t times = 1, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock wait(lock_);
        // Counts over the whole history and not just the latest state, so a state that came and
        // went before the test looked still satisfies the wait. To wait for a second visit to the
        // same state, pass times = 2.
        return changed_.wait_for(wait, timeout,
                                 [&] { return std::size_t(std::ranges::count(states_, state)) >= times; });
    }
    bool waitMessages(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock wait(lock_);
        return changed_.wait_for(wait, timeout, [&] { return messages_.size() >= count; });
    }
    // True once a message of that wire type has been delivered, within the time.
    bool waitMessage(std::string_view type, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock wait(lock_);
        return changed_.wait_for(wait, timeout, [&] {
            return std::ranges::any_of(messages_, [&](const ServerMessage& m) { return m.type() == type; });
        });
    }

    // The accessors return copies made under the lock, because the link's thread may append while
    // the test examines the result.
    std::vector<State> states() const {
        std::lock_guard guard(lock_);
        return states_;
    }
    std::vector<ServerMessage> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }
    std::vector<std::string> log() const {
        std::lock_guard guard(lock_);
        return log_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<ServerMessage> messages_;
    std::vector<std::string> log_;
};

// The pin callbacks, which run on the link's thread.
class PinCalls {
public:
    std::function<void(const std::string&)> onServerPin() {
        // As with Events, the callback points back to this object, which has to live longer than
        // the link.
        return [this](const std::string& pin) {
            std::lock_guard guard(lock_);
            presented_.push_back(pin);
            changed_.notify_all();
        };
    }
    std::function<void()> onMismatch() {
        return [this] {
            std::lock_guard guard(lock_);
            mismatches_ += 1;
            changed_.notify_all();
        };
    }
    bool waitMismatches(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock wait(lock_);
        return changed_.wait_for(wait, timeout, [&] { return mismatches_ >= count; });
    }
    std::vector<std::string> presented() const {
        std::lock_guard guard(lock_);
        return presented_;
    }
    std::size_t mismatches() const {
        std::lock_guard guard(lock_);
        return mismatches_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> presented_;
    std::size_t mismatches_ = 0;
};

// A reconnection delay of a fixed length that remembers the attempts it was asked for.
class Delays {
public:
    explicit Delays(std::chrono::milliseconds wait) : wait_(wait) {}
    ControlLink::ReconnectDelay function() {
        return [this](std::int64_t attempt) {
            std::lock_guard guard(lock_);
            // Recorded when the link asks for a delay, so a wait that is later called off is still
            // in the list. The tests use this to tell how many waits were started.
            attempts_.push_back(attempt);
            return wait_;
        };
    }
    std::vector<std::int64_t> attempts() const {
        std::lock_guard guard(lock_);
        return attempts_;
    }

private:
    const std::chrono::milliseconds wait_;
    mutable std::mutex lock_;
    std::vector<std::int64_t> attempts_;
};

// No heartbeat and no watchdog within a test's life unless a test asks for them.
constexpr ControlLink::Timing kQuiet{600'000, 600'000, 0};

std::string url(bool tls, std::uint16_t port) {
    // The address is a literal because the link refuses host names, as the URL test below shows.
    return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/ws";
}

std::string serverFrame(const ServerMessage& message) {
    // Each frame gets a fresh message id. The size limit test measures one frame and builds
    // another from that, so it depends on the ids having the same length.
    return WireCodec::encode(message, newUuidString());
}

std::string serverHello() {
    return serverFrame(ServerMessage{HelloPayload{"test-server", 2, 2, {}}});
}

ServerMessage errorMessage(std::string text) {
    return ServerMessage{ErrorPayload{ErrorCode::internalError, std::move(text), false}};
}

// The next message the link sent on connection `index`, decoded.
std::optional<Decoded<ClientMessage>> nextFromLink(ScriptedWsServer& server, std::size_t index,
                                                   std::chrono::milliseconds timeout = 20s) {
    // Takes the frame off the server's queue for that connection. A timeout gives an empty result
    // for the caller to check, while a binary frame is reported as a failure but still decoded.
    auto frame = server.receive(index, timeout);
    if (!frame) return std::nullopt;
    EXPECT_TRUE(frame->text);
    return WireCodec::decodeClient(frame->data);
}

// Takes the link's "HELLO" on connection `index` and answers it.
void greet(ScriptedWsServer& server, std::size_t index) {
    // index counts connections from zero and waitUpgraded takes a total, hence the + 1. An ASSERT
    // in this helper leaves only the helper: the calling test goes on and fails at its own next
    // wait.
    ASSERT_TRUE(server.waitUpgraded(index + 1));
    const auto hello = nextFromLink(server, index);
    ASSERT_TRUE(hello);
    // Reading the "HELLO" here also takes it out of the way, so the next nextFromLink() on this
    // connection sees what the link sent after it.
    ASSERT_EQ(hello->message.kind(), ClientMessage::Case::hello);
    server.sendText(index, serverHello());
}

ScriptedWsServer::Options serverOptions(bool tls, bool holdUpgrade = false) {
    ScriptedWsServer::Options options;
    // Without TLS material the server speaks plain ws.
    if (tls) options.tls = material();
    options.holdUpgrade = holdUpgrade;
    return options;
}

class ControlLinkTest : public ::testing::Test {
protected:
    std::unique_ptr<ControlLink> makeLink(const std::string& address, std::optional<std::string> pin = {},
                                          ControlLink::Timing timing = kQuiet,
                                          ControlLink::ReconnectDelay delay = {}) {
        // Without a delay of its own a link gets the fixture's 20 ms, so that reconnections don't
        // take the seconds that ControlLink::reconnectDelay() would give.
        if (!delay) delay = delays.function();
        return std::make_unique<ControlLink>(address, std::move(pin), pins.onServerPin(), pins.onMismatch(),
                                             timing, events.handler(), std::move(delay));
    }

    // A link to the server, connected and greeted on connection `index`.
    std::unique_ptr<ControlLink> connectedLink(ScriptedWsServer& server, bool tls,
                                               ControlLink::Timing timing = kQuiet) {
        // The expected pin goes with TLS only. On return the link is connected and its "HELLO" has
        // been consumed, though the server's "HELLO" may not yet have been delivered as a message:
        // the state change comes first.
        auto link = makeLink(url(tls, server.port()),
                             tls ? std::optional(material().spkiPinBase64) : std::nullopt, timing);
        link->connect();
        greet(server, 0);
        EXPECT_TRUE(events.waitState(State::connected()));
        return link;
    }

    // The link's callbacks point into these three members. Links are locals of the test bodies, so
    // they are destroyed, and their threads joined, before the fixture goes.
    Events events;
    PinCalls pins;
    Delays delays{20ms};
};

// ---- Values and rules -------------------------------------------------------------------------------------

TEST(ControlLinkState, EqualByCaseAndPayload) {
    EXPECT_EQ(State::reconnecting(2), State::reconnecting(2));
    EXPECT_NE(State::reconnecting(1), State::reconnecting(2));
    EXPECT_EQ(State::terminal(std::nullopt), State::terminal(std::nullopt));
    EXPECT_EQ(State::terminal(CloseCode::showChanged), State::terminal(CloseCode::showChanged));
    // A terminal state without a close code is a value of its own and not a wildcard that matches
    // a coded one.
    EXPECT_NE(State::terminal(CloseCode::showChanged), State::terminal(std::nullopt));
    EXPECT_NE(State::terminal(CloseCode::showChanged), State::terminal(CloseCode::roleTaken));
    EXPECT_NE(State::idle(), State::connecting());
    EXPECT_EQ(State(), State::idle());
}

TEST(PinningDelegate, TheLeafPinAloneDecides) {
    struct Case {
        const char* name;
        std::optional<std::string> expected;
        std::optional<std::string> presented;
        bool accepted;
        std::vector<std::string> reported;
        int mismatches;
    };
    // The pin is reported only when none was expected, and a mismatch only when a different pin
    // was presented. A missing key is refused without either callback, even if no pin was
    // expected.
    const std::vector<Case> cases = {
        {"no pin expected: any key, reported", std::nullopt, "AAAA", true, {"AAAA"}, 0},
        {"the expected pin", "AAAA", "AAAA", true, {}, 0},
        {"another pin", "AAAA", "BBBB", false, {}, 1},
        {"no P-256 key", "AAAA", std::nullopt, false, {}, 0},
        {"no P-256 key, none expected", std::nullopt, std::nullopt, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reported;
        int mismatches = 0;
        const PinningDelegate delegate(
            c.expected, [&](const std::string& pin) { reported.push_back(pin); }, [&] { mismatches += 1; });
        EXPECT_EQ(delegate.evaluate(c.presented), c.accepted);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(mismatches, c.mismatches);
    }
}

TEST(ControlLinkDelay, BackOffPlusUniformSpreadFromTheRandomSource) {
    struct Case {
        std::int64_t attempt;
        std::int64_t base;
        std::int64_t spread;
    };
    const ControlLink::Timing timing; // the product's: 3000 ms of spread before the first attempt
    // The base doubles from 1200 ms: 2400, 4800, 9600. The fifth step would be 19200 and is held
    // at 15000, as is the twelfth. The spread is 3000 ms for the first attempt and 1000 ms for the
    // others.
    for (const Case c : {Case{1, 1200, 3000}, Case{2, 2400, 1000}, Case{3, 4800, 1000}, Case{4, 9600, 1000},
                         Case{5, 15000, 1000}, Case{12, 15000, 1000}}) {
        SCOPED_TRACE("attempt " + std::to_string(c.attempt));
        std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = 0;
        for (int i = 0; i < 2000; ++i) {
            // The result is random, so each draw is checked against the hard limits, and the
            // extremes are kept to show that the spread is really used.
            const std::int64_t ms = ControlLink::reconnectDelay(c.attempt, timing).count();
            ASSERT_GE(ms, c.base);
            ASSERT_LE(ms, c.base + c.spread);
            low = std::min(low, ms);
            high = std::max(high, ms);
        }
        // 2000 uniform draws reach both outer quarters of the range except with negligible chance.
        EXPECT_LT(low, c.base + c.spread / 4);
        // For attempt 1 the range is 1200 to 4200 ms, so the lowest draw must be under 1950 and
        // the highest over 3450.
        EXPECT_GT(high, c.base + 3 * c.spread / 4);
    }
    // The third timing value is the spread of the first attempt. With zero the delay is exactly
    // the base, which is why tests can switch the randomness off.
    EXPECT_EQ(ControlLink::reconnectDelay(1, ControlLink::Timing{3000, 8000, 0}), 1200ms);
}

TEST(ControlLinkUrl, OnlyWsOrWssToAnIpv4AddressIsDialled) {
    Events events;
    // These fail in different ways: a wrong, missing or upper-case scheme, a host name, an IPv6
    // address, a port that is zero, too large or empty, user information, and an address with
    // fewer than four parts.
    for (const char* bad :
         {"http://127.0.0.1:80/ws", "wss://localhost:47800/ws", "wss://[::1]:47800/ws",
          "wss://127.0.0.1:0/ws", "wss://127.0.0.1:70000/ws", "wss://127.0.0.1:/ws", "127.0.0.1:47800",
          "wss://user@127.0.0.1/ws", "WSS://127.0.0.1/ws", "wss://127.1/ws"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ControlLink(bad, std::nullopt, {}, {}, kQuiet, events.handler()), std::invalid_argument);
    }
    // Port and path may both be left out, and a query may follow the address directly.
    for (const char* good : {"wss://127.0.0.1:47800/ws", "ws://10.0.0.1", "wss://192.168.1.20?x=1"}) {
        SCOPED_TRACE(good);
        ControlLink link(good, std::nullopt, {}, {}, kQuiet, events.handler());
        EXPECT_EQ(link.currentState(), State::idle()); // construction opens nothing
    }
    // The links above were also destroyed by now, so neither building nor destroying an
    // unconnected link delivers an event.
    EXPECT_TRUE(events.log().empty());
}

// ---- Handshakes and the key pin ---------------------------------------------------------------------------

TEST_F(ControlLinkTest, HelloGoesFirstAndNothingIsWrittenBeforeTheHandshakeIsDone) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        // The second argument makes the server hold back its answer to the upgrade, which keeps
        // the link in its handshake until releaseUpgrade().
        ScriptedWsServer server(serverOptions(tls, true));
        auto link = makeLink(url(tls, server.port()), material().spkiPinBase64);
        link->connect();
        EXPECT_EQ(link->currentState(), State::connecting());
        // Waits until the upgrade request has arrived, so that the two sends below surely fall
        // into the handshake.
        ASSERT_TRUE(server.waitUpgradeRequested(0));

        link->send(ClientMessage{
            JoinPayload{"482913", "mac-station", "Production Station", "production", {}, true}});
        link->send(ClientMessage{PttStopPayload{"session-1"}});
        // connect() while connecting changes nothing; it returns once the link's strand has also taken the
        // two sends, so a link that wrote early would have done so by now.
        link->connect();
        server.releaseUpgrade(0);
        ASSERT_TRUE(server.waitUpgraded(1));
        EXPECT_EQ(server.bytesBeforeUpgrade(0), 0u);

        std::vector<Decoded<ClientMessage>> sent;
        // The link's own "HELLO" must come first although both messages were queued before it
        // could be written, and those two must keep their order.
        for (int i = 0; i < 3; ++i) {
            auto next = nextFromLink(server, 0);
            ASSERT_TRUE(next);
            sent.push_back(std::move(*next));
        }
        const auto* hello = sent[0].message.as<HelloPayload>();
        ASSERT_NE(hello, nullptr);
        EXPECT_EQ(*hello, (HelloPayload{"orvanta2-client", 2, 2, {}}));
        EXPECT_EQ(sent[1].message.kind(), ClientMessage::Case::joinDevice);
        EXPECT_EQ(sent[2].message, ClientMessage{PttStopPayload{"session-1"}});
        std::set<std::string> ids;
        for (const auto& message : sent) {
            EXPECT_TRUE(Uuid::parse(message.id)) << message.id;
            ids.insert(message.id);
        }
        EXPECT_EQ(ids.size(), 3u);
        // Still one socket: the second connect() opened no other.
        EXPECT_EQ(server.accepted(), 1u);
    }
}

TEST_F(ControlLinkTest, AcceptedKeysConnectAndThePinIsReportedOnlyWhenNoneWasExpected) {
    struct Case {
        const char* name;
        bool tls;
        std::optional<std::string> expected;
        std::vector<std::string> reported;
    };
    // The last row expects a pin the server could never present, yet the link connects, because
    // plain ws has no key to compare. Only the row without an expected pin reports one.
    const std::vector<Case> cases = {
        {"wss, no pin expected", true, std::nullopt, {material().spkiPinBase64}},
        {"wss, the server's pin", true, material().spkiPinBase64, {}},
        {"ws: no check at all", false, otherMaterial().spkiPinBase64, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh recorders for each row, so counts start from zero, declared before the link so
        // that they outlive it.
        Events seen;
        PinCalls calls;
        ScriptedWsServer server(serverOptions(c.tls));
        ControlLink link(url(c.tls, server.port()), c.expected, calls.onServerPin(), calls.onMismatch(),
                         kQuiet, seen.handler());
        link.connect();
        greet(server, 0);
        ASSERT_TRUE(seen.waitMessages(1));
        EXPECT_EQ(link.currentState(), State::connected());
        // The change to connected comes just before the "HELLO" that caused it.
        EXPECT_EQ(seen.log(),
                  (std::vector<std::string>{"state connecting", "state connected", "message HELLO"}));
        EXPECT_EQ(calls.presented(), c.reported);
        EXPECT_EQ(calls.mismatches(), 0u);

        // Another "HELLO" is only a message.
        server.sendText(0, serverHello());
        ASSERT_TRUE(seen.waitMessages(2));
        // Still just connecting and connected: a repeated greeting delivers its message without
        // another state change.
        EXPECT_EQ(seen.states().size(), 2u);
    }
}

TEST_F(ControlLinkTest, AnotherKeyFailsTheHandshakeOnEveryAttemptAndIsNotTerminal) {
    ScriptedWsServer server(serverOptions(true));
    auto link = makeLink(url(true, server.port()), otherMaterial().spkiPinBase64);
    link->connect();
    // A refused key is handled like any other failed attempt: the mismatch is reported, the link
    // waits 20 ms and tries again, and the attempt number goes up.
    ASSERT_TRUE(pins.waitMismatches(3));
    ASSERT_TRUE(events.waitState(State::reconnecting(3)));
    EXPECT_TRUE(server.waitTlsFailures(3));
    EXPECT_EQ(server.upgraded(), 0u); // not even an upgrade request reached a server with another key
    EXPECT_TRUE(pins.presented().empty());
    for (const State& state : events.states())
        EXPECT_NE(state.kind(), State::Case::terminal);
    // The link keeps retrying while the test runs, so there may be more than three attempts by
    // now, and only the first three are compared.
    const auto attempts = delays.attempts();
    ASSERT_GE(attempts.size(), 3u);
    EXPECT_EQ(std::vector<std::int64_t>(attempts.begin(), attempts.begin() + 3),
              (std::vector<std::int64_t>{1, 2, 3}));
}

// ---- Losses, close codes and reconnection -----------------------------------------------------------------

TEST_F(ControlLinkTest, FourCloseCodesStopForGoodUntilCloseAndConnect) {
    for (const CloseCode code : {CloseCode::showChanged, CloseCode::protocolMismatch,
                                 CloseCode::pairingRejected, CloseCode::roleTaken}) {
        SCOPED_TRACE(rawValue(code));
        Events seen;
        ScriptedWsServer server(serverOptions(true));
        // The four links share the fixture's delays, which lets the check after the loop show that
        // none of them ever asked for a reconnection delay.
        ControlLink link(url(true, server.port()), material().spkiPinBase64, {}, {}, kQuiet, seen.handler(),
                         delays.function());
        link.connect();
        greet(server, 0);
        ASSERT_TRUE(seen.waitState(State::connected()));

        server.close(0, rawValue(code));
        ASSERT_TRUE(seen.waitState(State::terminal(code)));
        link.connect(); // no effect while terminal
        // currentState() is read straight after connect(), so an attempt that began would show as
        // connecting here.
        EXPECT_EQ(link.currentState(), State::terminal(code));
        // A retry would come after 20 ms; none may come at all.
        EXPECT_FALSE(server.waitAccepted(2, 500ms));

        link.close();
        // close() is the way out of a terminal state: it puts the link back to idle, from where
        // connect() works again.
        EXPECT_EQ(link.currentState(), State::idle());
        link.connect();
        greet(server, 1);
        ASSERT_TRUE(seen.waitState(State::connected(), 2));
        EXPECT_EQ(seen.states(),
                  (std::vector<State>{State::connecting(), State::connected(), State::terminal(code),
                                      State::idle(), State::connecting(), State::connected()}));
    }
    EXPECT_TRUE(delays.attempts().empty());
}

TEST_F(ControlLinkTest, EveryOtherEndingLeadsToAReconnection) {
    // 0: the connection simply ends, without a close frame.
    for (const int code : {4000, 4004, 4006, 4008, 4007, 1000, 1001, 3000, 0}) {
        SCOPED_TRACE(code);
        Events seen;
        ScriptedWsServer server(serverOptions(false));
        ControlLink link(url(false, server.port()), std::nullopt, {}, {}, kQuiet, seen.handler(),
                         delays.function());
        link.connect();
        greet(server, 0);
        ASSERT_TRUE(seen.waitState(State::connected()));

        if (code == 0)
            server.drop(0);
        else
            server.close(0, code);
        // The attempt is number 1 because the server's "HELLO" had cleared the count before the
        // loss.
        ASSERT_TRUE(seen.waitState(State::reconnecting(1)));
        greet(server, 1);
        ASSERT_TRUE(seen.waitState(State::connected(), 2));
    }
}

TEST_F(ControlLinkTest, AttemptsGrowUntilTheServersHelloAndEachGetsItsDelay) {
    ScriptedWsServer server(serverOptions(true));
    auto link = makeLink(url(true, server.port()), material().spkiPinBase64);
    link->connect();
    // Three sockets lost before the server greets, then one that is greeted and lost.
    for (std::size_t i = 0; i < 3; ++i) {
        // Upgraded but never greeted: an open socket alone doesn't reset the count, so the three
        // losses give attempts 1, 2 and 3.
        ASSERT_TRUE(server.waitUpgraded(i + 1));
        server.drop(i);
        ASSERT_TRUE(events.waitState(State::reconnecting(std::int64_t(i) + 1)));
    }
    greet(server, 3);
    ASSERT_TRUE(events.waitState(State::connected()));
    server.drop(3);
    // The greeting on the fourth socket reset the count, so this loss is attempt 1 again, the
    // second time that state is delivered. The connecting state that follows is the fifth, one for
    // each socket so far.
    ASSERT_TRUE(events.waitState(State::reconnecting(1), 2));
    ASSERT_TRUE(events.waitState(State::connecting(), 5));

    // Closing and opening again keeps the count: only the server's "HELLO" resets it.
    ASSERT_TRUE(server.waitUpgraded(5));
    // Closed on the fifth socket before any greeting. The count stands at 1 and survives the
    // close, so losing the sixth socket gives attempt 2 and not 1.
    link->close();
    link->connect();
    ASSERT_TRUE(server.waitUpgraded(6));
    server.drop(5);
    ASSERT_TRUE(events.waitState(State::reconnecting(2), 2));

    EXPECT_EQ(delays.attempts(), (std::vector<std::int64_t>{1, 2, 3, 1, 2}));
    const std::vector<State> expected = {
        State::connecting(),    State::reconnecting(1), State::connecting(), State::reconnecting(2),
        State::connecting(),    State::reconnecting(3), State::connecting(), State::connected(),
        State::reconnecting(1), State::connecting(),    State::idle(),       State::connecting(),
        State::reconnecting(2)};
    // The retry after the last loss may already have begun: only what came before it is fixed.
    auto states = events.states();
    ASSERT_GE(states.size(), expected.size());
    EXPECT_EQ(std::vector<State>(states.begin(), states.begin() + std::ptrdiff_t(expected.size())), expected);
    // What remains after the fixed part can be at most the start of the next attempt. That socket
    // is never greeted or dropped, so nothing further can follow.
    states.erase(states.begin(), states.begin() + std::ptrdiff_t(expected.size()));
    EXPECT_LE(states.size(), 1u);
    for (const State& state : states)
        EXPECT_EQ(state, State::connecting());
}

TEST_F(ControlLinkTest, ConnectOrCloseDuringTheReconnectionWaitCallsTheWaitOff) {
    // Long enough for the calls below to land inside the wait, where the fixture's 20 ms could be
    // over first.
    Delays slow(1s);
    ScriptedWsServer server(serverOptions(true));
    auto link = makeLink(url(true, server.port()), material().spkiPinBase64, kQuiet, slow.function());
    link->connect();
    greet(server, 0);
    ASSERT_TRUE(events.waitState(State::connected()));
    server.drop(0);
    ASSERT_TRUE(events.waitState(State::reconnecting(1)));

    // Sent into the wait: lost with the old socket, and not sent again later.
    link->send(ClientMessage{PttStopPayload{"lost"}});
    // The state is connecting as soon as connect() returns: the new attempt starts at once instead
    // of waiting for the rest of the second.
    link->connect();
    EXPECT_EQ(link->currentState(), State::connecting());
    greet(server, 1);
    ASSERT_TRUE(events.waitState(State::connected(), 2));

    // Well past the called-off wait (on real time: only its length can be set), still the one new
    // connection, and nothing but the greeting on it.
    EXPECT_FALSE(server.waitAccepted(3, 2500ms));
    // If the old wait still ran, its end would open a third socket. That there are two, with a
    // single delay asked for, shows that connect() replaced the wait and didn't add to it.
    EXPECT_EQ(server.accepted(), 2u);
    EXPECT_FALSE(server.receive(1, 100ms));
    EXPECT_EQ(link->currentState(), State::connected());
    EXPECT_EQ(slow.attempts(), std::vector<std::int64_t>{1});

    // The owner's close() during a wait: the link stays closed.
    server.drop(1);
    // Attempt 1 once more, since the second connection was greeted too. The delay is therefore
    // asked for a second time, before close() cancels it.
    ASSERT_TRUE(events.waitState(State::reconnecting(1), 2));
    link->close();
    EXPECT_EQ(link->currentState(), State::idle());
    // Past the end of the wait that was called off.
    EXPECT_FALSE(server.waitAccepted(3, 2s));
    EXPECT_EQ(server.accepted(), 2u);
    EXPECT_EQ(slow.attempts(), (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(events.states().back(), State::idle());
}

// ---- Watchdog and heartbeat -------------------------------------------------------------------------------

TEST_F(ControlLinkTest, ASilentServerIsDroppedWithoutACloseFrame) {
    // The first value is the heartbeat interval, here out of the way, and the second the
    // watchdog's limit of one second.
    const ControlLink::Timing watchful{600'000, 1000, 0};
    for (const bool greeted : {true, false}) {
        SCOPED_TRACE(greeted ? "silent after its HELLO" : "stuck in the upgrade");
        Events seen;
        // When the server isn't to greet it also holds the upgrade, so the watchdog is shown to
        // cover the handshake and not only an open connection.
        ScriptedWsServer server(serverOptions(true, !greeted));
        ControlLink link(url(true, server.port()), material().spkiPinBase64, {}, {}, watchful, seen.handler(),
                         delays.function());
        const auto opened = Clock::now();
        link.connect();
        // The silence is measured from the greeting or, when none is sent, from just before
        // connect(), since no frame arrives to restart the limit.
        auto lastFrame = opened;
        if (greeted) {
            greet(server, 0);
            lastFrame = Clock::now();
            ASSERT_TRUE(seen.waitState(State::connected()));
        }
        ASSERT_TRUE(seen.waitState(State::reconnecting(1)));
        // Never before the limit; how much later depends on the machine.
        EXPECT_GE(Clock::now() - lastFrame, 1000ms);
        ASSERT_TRUE(server.waitEnded(0));
        // No close code means the link cut the connection without a close frame, and the second
        // accepted socket shows that it then retried.
        EXPECT_EQ(server.clientCloseCode(0), std::nullopt);
        EXPECT_TRUE(server.waitAccepted(2));
    }
}

TEST_F(ControlLinkTest, UnreadableFramesAreDroppedButKeepTheWatchdogQuiet) {
    constexpr auto kWatchdog = 2000ms;
    ScriptedWsServer server(serverOptions(true));
    auto link = connectedLink(server, true, ControlLink::Timing{600'000, kWatchdog.count(), 0});
    // Waits for the greeting to be delivered, so that the count of three further down is exactly
    // this one and the two error messages.
    ASSERT_TRUE(events.waitMessages(1));

    // Two seconds of silence would end the link; for twice as long only unreadable frames arrive, one every
    // 200 ms. Counted, not timed: on a loaded machine they take longer, never fewer.
    const std::vector<std::string> junk = {
        "not json",
        R"({"v":1,"t":"HELLO","id":"x","p":{"build":"b","minV":1,"maxV":1,"features":[]}})",
        R"({"v":2,"t":"NO_SUCH_TYPE","id":"x","p":{}})",
        R"({"v":2,"t":"ERROR","p":{}})",
        "",
    };
    // 2 * 2000 / 200 gives 20 frames over at least four seconds.
    constexpr auto kJunkPace = 200ms;
    for (std::size_t i = 0; i < std::size_t(2 * kWatchdog / kJunkPace); ++i) {
        // Five strings alternate between two frame kinds. As 5 and 2 share no factor, the 20
        // frames send each string twice as text and twice as binary.
        if (i % 2)
            server.sendBinary(0, junk[i % junk.size()]);
        else
            server.sendText(0, junk[i % junk.size()]);
        std::this_thread::sleep_for(kJunkPace); // the pace of the frames: the watchdog's time is real
    }
    // The same envelope as a binary and as a text frame gives the same message.
    const std::string error = serverFrame(errorMessage("kein Problem"));
    server.sendBinary(0, error);
    server.sendText(0, error);
    ASSERT_TRUE(events.waitMessages(3));

    const auto messages = events.messages();
    ASSERT_EQ(messages.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        const auto* payload = messages[i].as<ErrorPayload>();
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->message, "kein Problem");
    }
    // No reconnecting state appears: the unreadable frames neither ended the link nor let the
    // watchdog run out.
    EXPECT_EQ(events.states(), (std::vector<State>{State::connecting(), State::connected()}));
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ControlLinkTest, HeartbeatsCountOnAcrossReconnections) {
    ScriptedWsServer server(serverOptions(false));
    // A beat every 50 ms, with the watchdog far off because the scripted server sends nothing
    // after its greeting.
    auto link = connectedLink(server, false, ControlLink::Timing{50, 600'000, 0});

    const auto heartbeats = [&](std::size_t index, std::size_t count) {
        std::vector<std::int64_t> sequences;
        while (sequences.size() < count) {
            const auto next = nextFromLink(server, index);
            // A timeout ends the loop with a short list, so the comparison fails instead of the
            // test hanging. A message of another kind is reported and skipped.
            if (!next) break;
            const auto* beat = next->message.as<HeartbeatPayload>();
            if (!beat) {
                ADD_FAILURE() << "unexpected " << next->message.type();
                continue;
            }
            EXPECT_LE(std::abs(beat->sentAtMs - nowMs()), 60'000); // wall-clock milliseconds
            sequences.push_back(beat->sequence);
        }
        return sequences;
    };
    EXPECT_EQ(heartbeats(0, 3), (std::vector<std::int64_t>{1, 2, 3}));

    server.drop(0);
    greet(server, 1); // the new socket also starts with its "HELLO"
    const auto later = heartbeats(1, 3);
    // Has to be an ASSERT, as the lines below index the list.
    ASSERT_EQ(later.size(), 3u);
    // A beat may have gone to the lost socket before the loss was seen; none restarts the count.
    EXPECT_GE(later[0], 4);
    // Whatever number the new socket starts at, its beats follow one another without gaps.
    EXPECT_EQ(later[1], later[0] + 1);
    EXPECT_EQ(later[2], later[0] + 2);
}

// ---- Size limit, closing, teardown ------------------------------------------------------------------------

TEST_F(ControlLinkTest, AMessageOverOneMebibyteDropsTheLinkWith1009) {
    ScriptedWsServer server(serverOptions(true));
    auto link = connectedLink(server, true);

    // Exactly 1 MiB still passes.
    std::string text(std::size_t(1) << 20, 'x');
    // The size of the envelope around an empty text. Each 'x' takes one byte in the encoding, so a
    // text of 1048576 minus this size makes a frame of exactly 1 MiB.
    const std::size_t overhead = serverFrame(errorMessage("")).size();
    text.resize(text.size() - overhead);
    const std::string largest = serverFrame(errorMessage(text));
    // Checked on the finished frame, because the step to one byte over is only meaningful if this
    // one sits right on the limit.
    ASSERT_EQ(largest.size(), std::size_t(1) << 20);
    server.sendText(0, largest);
    ASSERT_TRUE(events.waitMessages(2));

    // One byte over, and many times over: the server is still sending the rest when the link gives up on
    // the message, and must still get the close frame rather than a reset connection.
    const std::vector<std::string> oversized = {
        largest + " ", serverFrame(errorMessage(std::string(std::size_t(8) << 20, 'x')))};
    for (std::size_t index = 0; index < oversized.size(); ++index) {
        SCOPED_TRACE(oversized[index].size());
        // The first round uses the connection that connectedLink() already greeted. The second has
        // to greet the one opened by the reconnection.
        if (index > 0) {
            greet(server, index);
            ASSERT_TRUE(events.waitState(State::connected(), index + 1));
        }
        server.sendText(index, oversized[index]);
        // Both losses are attempt 1, as each connection had been greeted, so the round number
        // tells how often that state must have been seen.
        ASSERT_TRUE(events.waitState(State::reconnecting(1), index + 1));
        ASSERT_TRUE(server.waitEnded(index));
        EXPECT_EQ(server.clientCloseCode(index), 1009);
    }
    // Only the two greetings and the largest message got through.
    EXPECT_EQ(events.messages().size(), 3u);
}

TEST_F(ControlLinkTest, CloseSendsWhatIsQueuedThen1000AndGoesIdleForGood) {
    ScriptedWsServer server(serverOptions(true));
    auto link = connectedLink(server, true);

    link->send(ClientMessage{PttStopPayload{"last words"}});
    link->close();
    // The state is idle as soon as close() returns, although the queued message and the close
    // frame still have to reach the server.
    EXPECT_EQ(link->currentState(), State::idle());
    const auto last = nextFromLink(server, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->message, ClientMessage{PttStopPayload{"last words"}});
    ASSERT_TRUE(server.waitEnded(0));
    EXPECT_EQ(server.clientCloseCode(0), 1000);
    EXPECT_FALSE(server.waitAccepted(2, 500ms));
    // A closed link never asks for a delay, which backs up the short wait for a second socket just
    // above.
    EXPECT_TRUE(delays.attempts().empty());

    // Closing again changes nothing; connecting opens anew.
    link->close();
    link->connect();
    greet(server, 1);
    ASSERT_TRUE(events.waitState(State::connected(), 2));
    // A single idle state: the second close() found the link already idle and delivered nothing.
    EXPECT_EQ(events.states(), (std::vector<State>{State::connecting(), State::connected(), State::idle(),
                                                   State::connecting(), State::connected()}));
}

TEST_F(ControlLinkTest, TheOwnerMayCallBackIntoTheLinkFromItsHandler) {
    // The station answers "HELLO" with its join from inside the handler, and closes on a fatal error.
    ScriptedWsServer server(serverOptions(true));
    // The handler is written before the link exists, so it reaches it through this pointer. It is
    // set before connect(), and no event is delivered before that.
    ControlLink* self = nullptr;
    ControlLink link(
        url(true, server.port()), material().spkiPinBase64, {}, {}, kQuiet,
        [&](const ControlLinkEvent& event) {
            // Recorded first, so the test's waits see the event even when the handler then calls
            // back into the link.
            events.handler()(event);
            const ServerMessage* message = event.message();
            if (message && message->kind() == ServerMessage::Case::hello)
                self->send(
                    ClientMessage{JoinPayload{"482913", "mac-station", "Station", "production", {}, true}});
            // Both calls run inside the link's own event delivery. If the link held a lock or
            // waited for its own thread there, the test would hang.
            if (message && message->kind() == ServerMessage::Case::error) self->close();
        },
        delays.function());
    self = &link;
    link.connect();
    greet(server, 0);
    const auto join = nextFromLink(server, 0);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->message.kind(), ClientMessage::Case::joinDevice);

    server.sendText(0, serverFrame(errorMessage("fatal")));
    ASSERT_TRUE(events.waitState(State::idle()));
    ASSERT_TRUE(server.waitEnded(0));
    EXPECT_EQ(server.clientCloseCode(0), 1000);
}

TEST_F(ControlLinkTest, DestroyingTheLinkEndsItsSocketInAnyState) {
    enum class Stage { handshaking, connected, waitingToReconnect, closing };
    for (const Stage stage :
         {Stage::handshaking, Stage::connected, Stage::waitingToReconnect, Stage::closing}) {
        SCOPED_TRACE(int(stage));
        // Ten minutes, so no retry comes due while the test runs and the count of accepted sockets
        // at the end must be one.
        Delays forever(600s);
        ScriptedWsServer server(serverOptions(true, stage == Stage::handshaking));
        {
            Events seen;
            // A 50 ms heartbeat may have a beat due or being written when the link is destroyed.
            // Being declared after its recorder, the link goes first, while its handler can still
            // be called.
            ControlLink link(url(true, server.port()), material().spkiPinBase64, {}, {},
                             ControlLink::Timing{50, 600'000, 0}, seen.handler(), forever.function());
            link.connect();
            if (stage == Stage::handshaking) {
                ASSERT_TRUE(server.waitUpgradeRequested(0));
            } else {
                greet(server, 0);
                ASSERT_TRUE(seen.waitState(State::connected()));
            }
            // Here the socket is already gone and only the timer of the wait is pending, so the
            // destructor must cancel that timer and not sit through it.
            if (stage == Stage::waitingToReconnect) {
                server.drop(0);
                ASSERT_TRUE(seen.waitState(State::reconnecting(1)));
            }
            // Destroyed straight after close(), possibly with the close handshake still under way.
            if (stage == Stage::closing) link.close();
        } // joins the link's thread; a hang here fails the test by its timeout
        // The server is declared outside the inner block, so it can still report how the socket
        // ended after the link is gone.
        EXPECT_TRUE(server.waitEnded(0));
        EXPECT_EQ(server.accepted(), 1u);
    }
}

// ---- Against the station's own control server -------------------------------------------------------------

class ControlLinkServerTest : public ControlLinkTest, protected test::ServedEngine {
protected:
    void SetUp() override {
        server = std::make_unique<ControlServer>(engine);
        // Port 0 lets the system pick a free port, and the one actually bound is returned for the
        // tests to dial.
        port = server->start(0, true, std::nullopt, material());
    }

    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
};

TEST_F(ControlLinkServerTest, JoinsAsTheStationAndStopsWhenTheShowChanges) {
    // Beats of 200 ms keep traffic going both before and after the join, and the watchdog's limit
    // of 8 seconds is well above that interval.
    auto link = makeLink(url(true, port), material().spkiPinBase64, ControlLink::Timing{200, 8000, 0});
    link->connect();
    ASSERT_TRUE(events.waitMessage("HELLO"));
    EXPECT_EQ(link->currentState(), State::connected());

    link->send(ClientMessage{JoinPayload{test::EngineHarness::kCode,
                                         "mac-station",
                                         "Production Station",
                                         std::string(ShowDefaults::productionRoleId),
                                         {},
                                         true}});
    // The grant and the configuration are waited for by type and not by count, since the engine
    // may send other messages in between.
    ASSERT_TRUE(events.waitMessage("MEDIA_GRANT"));
    ASSERT_TRUE(events.waitMessage("CONFIG_SYNC"));

    // The engine reports through a callback that it is done, and the promise turns that into a
    // wait, so the state is checked after the disconnection was carried out.
    std::promise<void> disconnected;
    engine->disconnectAllDevices(CloseCode::showChanged, [&] { disconnected.set_value(); });
    disconnected.get_future().wait();
    ASSERT_TRUE(events.waitState(State::terminal(CloseCode::showChanged)));

    // The station's way back after a show change.
    link->close();
    link->connect();
    // The second connected state: close() cleared the terminal one, and the same server and port
    // accept the link again.
    ASSERT_TRUE(events.waitState(State::connected(), 2));

    // The engine's shutdown says 4006: a retry.
    std::promise<void> down;
    engine->shutdown([&] { down.set_value(); });
    down.get_future().wait();
    // Unlike the show change, this ending isn't terminal. It is attempt 1 because the greeting on
    // the second connection had reset the count.
    ASSERT_TRUE(events.waitState(State::reconnecting(1)));
}

} // namespace
} // namespace ov
