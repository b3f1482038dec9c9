// The control server against real clients: TLS 1.3 WebSocket connections on 127.0.0.1 to a real show
// engine over a real store, with its media engine on port 0.

#include "OVServerKit/Network/ControlServer.hpp"
#include "Support/Eventually.hpp"

#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/EngineExecutor.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/ClientFrames.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/PublicationNotices.hpp"
#include "OVServerKit/Support/ServedEngine.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::TestWsClient;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = std::size_t(1) << 20;

class RecordingAdvertiser : public ServiceAdvertiser {
public:
    void publish(ServiceAdvertisement advertisement) override {
        std::lock_guard guard(lock_);
        events_.push_back("publish");
        published_.push_back(std::move(advertisement));
    }
    void withdraw() override {
        std::lock_guard guard(lock_);
        events_.push_back("withdraw");
    }
    std::vector<std::string> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<ServiceAdvertisement> published() const {
        std::lock_guard guard(lock_);
        return published_;
    }
    // A state change seen by the advertiser, told from a thread of its own as a real one does; returns
    // that thread's id.
    std::thread::id report(PublicationState state) {
        std::thread::id reporter;
        std::thread([this, state, &reporter] {
            reporter = std::this_thread::get_id();
            reportState(state);
        }).join();
        return reporter;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<ServiceAdvertisement> published_;
};

using test::eventually;

using test::encoded;

std::string helloFrame() {
    return encoded(ClientMessage{HelloPayload{"test", 2, 2, {}}});
}

struct Received {
    std::string id;
    ServerMessage message;
};

// The next server message of the wire type, skipping others (kept in `skipped` when given).
std::optional<Received> nextOfType(TestWsClient& client, std::string_view type,
                                   std::vector<std::string>* skipped = nullptr) {
    while (auto frame = client.receive(20s)) {
        if (!frame->text) continue;
        auto decoded = WireCodec::decodeServer(frame->data);
        if (decoded.message.type() == type) return Received{decoded.id, std::move(decoded.message)};
        if (skipped) skipped->emplace_back(decoded.message.type());
    }
    return std::nullopt;
}

// A TCP peer that connects and then says nothing at all.
class SilentPeer {
public:
    explicit SilentPeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("silent peer cannot connect");
    }
    ~SilentPeer() { ::close(fd_); }
    // True when the server ended the connection within the time.
    bool droppedWithin(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_;
};

class ControlServerTest : public ::testing::Test, protected test::ServedEngine {
protected:
    ControlServer& server(ControlServer::Options options = {}) {
        servers.push_back(std::make_unique<ControlServer>(engine, advertiser, options));
        return *servers.back();
    }

    std::uint16_t listen(ControlServer& s, bool tls = true) {
        return s.start(0, true, std::nullopt, tls ? std::optional(test::sharedTlsMaterial()) : std::nullopt);
    }

    static TestWsClient::Options from(std::string source, bool tls = true) {
        TestWsClient::Options options;
        options.tls = tls;
        options.sourceAddress = std::move(source);
        if (tls) options.pin = test::sharedTlsMaterial().spkiPinBase64;
        return options;
    }

    std::size_t engineConnections() {
        std::size_t count = 0;
        ShowEngineTestAccess::onCore(*engine,
                                     [&](ShowEngine::Core& core) { count = core.connections.size(); });
        return count;
    }

    void onEveryConnection(const std::function<void(DeviceConnection&)>& fn) {
        ShowEngineTestAccess::onCore(*engine, [&](ShowEngine::Core& core) {
            for (auto& [id, state] : core.connections)
                fn(*state.connection);
        });
    }

    // Parks the client's reader for good: the read already waiting takes one more message first.
    void stopReading(TestWsClient& client) {
        client.pauseReading();
        onEveryConnection([](DeviceConnection& c) { c.sendText("{}"); });
        ASSERT_TRUE(client.receive());
    }

    // Greeted: attached to the engine, its HELLO answered.
    std::unique_ptr<TestWsClient> greeted(std::uint16_t port, std::string source = "127.0.0.1") {
        auto client = std::make_unique<TestWsClient>(port, from(std::move(source)));
        client->sendText(helloFrame());
        EXPECT_TRUE(nextOfType(*client, "HELLO"));
        return client;
    }

    // Joined as a device of the role: every message of its join has arrived.
    std::unique_ptr<TestWsClient> joined(std::uint16_t port, const std::string& role,
                                         std::string source = "127.0.0.1", bool tls = true) {
        auto client = std::make_unique<TestWsClient>(port, from(std::move(source), tls));
        client->sendText(helloFrame());
        client->sendText(encoded(ClientMessage{test::EngineHarness::joinPayload("dev-" + role, role)}));
        EXPECT_TRUE(nextOfType(*client, "USER_STATE"));
        return client;
    }

    std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
    std::vector<std::unique_ptr<ControlServer>> servers;
};

// ---- Handshakes -------------------------------------------------------------------------------------------

TEST_F(ControlServerTest, AnswersHelloOverTls13AndOverPlainTcp) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ControlServer& s = server();
        const std::uint16_t port = listen(s, tls);
        ASSERT_NE(port, 0);
        EXPECT_EQ(s.port(), port);

        TestWsClient client(port, from("127.0.0.23", tls));
        if (tls) {
            EXPECT_EQ(client.servedPin(), test::sharedTlsMaterial().spkiPinBase64);
            EXPECT_EQ(client.tlsVersion(), "TLSv1.3");
        }
        client.sendText(helloFrame());
        const auto reply = nextOfType(client, "HELLO");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id.size(), 36u);

        std::vector<std::string> addresses;
        onEveryConnection([&](DeviceConnection& c) { addresses.push_back(c.remoteAddress()); });
        EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.23"});
        client.close();
        EXPECT_TRUE(client.waitEnded());
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));
        s.stop();
    }
}

TEST_F(ControlServerTest, RefusesTls12AndWrongKeysBeforeTheEngineSeesThem) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);

    TestWsClient::Options old = from("127.0.0.1");
    old.tls12Only = true;
    EXPECT_THROW((TestWsClient{port, old}), std::runtime_error);

    // Our client checks the pin; a server with another key never gets past it.
    TestWsClient::Options pinned = from("127.0.0.1");
    pinned.pin = test::makeTestTlsMaterial().spkiPinBase64;
    EXPECT_THROW((TestWsClient{port, pinned}), std::runtime_error);

    EXPECT_TRUE(eventually([&] { return s.stats().connections == 0; }));
    EXPECT_EQ(engineConnections(), 0u);
    // The listener goes on serving.
    greeted(port);
}

TEST_F(ControlServerTest, DropsPeersThatNeverFinishTheHandshake) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "no ClientHello" : "no upgrade request");
        ControlServer::Options options;
        options.handshakeTimeout = 300ms;
        ControlServer& s = server(options);
        const std::uint16_t port = listen(s, tls);

        SilentPeer peer(port);
        EXPECT_TRUE(eventually([&] { return s.stats().connections == 1; }));
        EXPECT_TRUE(peer.droppedWithin(10s));
        EXPECT_TRUE(eventually([&] { return s.stats().connections == 0; }));
        EXPECT_EQ(engineConnections(), 0u);
        s.stop();
    }
}

// ---- Frames -----------------------------------------------------------------------------------------------

// Each device reports a round-trip time and then sends a heartbeat, many times over without waiting; the
// engine answers each heartbeat with the last time reported. A frame handled out of order, before the
// join, or a binary frame taken for text would show in the answers.
TEST_F(ControlServerTest, FramesReachTheEngineInArrivalOrder) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);
    constexpr int kRounds = 40;
    const std::vector<std::string> roles{"foh", "monitors", "stage"};

    std::vector<std::unique_ptr<TestWsClient>> clients;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        auto client = std::make_unique<TestWsClient>(port, from("127.0.1." + std::to_string(i + 1)));
        client->sendText(helloFrame());
        client->sendText(
            encoded(ClientMessage{test::EngineHarness::joinPayload("dev-" + roles[i], roles[i])}));
        for (int round = 1; round <= kRounds; ++round) {
            DeviceStatePayload state;
            state.rttMs = round;
            client->sendText(encoded(ClientMessage{state}));
            if (round == kRounds / 2) client->sendBinary(R"({"t":"PTT_START"})");
            client->sendText(encoded(ClientMessage{HeartbeatPayload{round, 0}}));
        }
        clients.push_back(std::move(client));
    }

    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(roles[i]);
        std::vector<std::string> skipped;
        for (int round = 1; round <= kRounds; ++round) {
            const auto state = nextOfType(*clients[i], "NETWORK_STATE", &skipped);
            ASSERT_TRUE(state) << "round " << round;
            EXPECT_EQ(state->message.as<NetworkStatePayload>()->rttMs, std::optional<double>(round));
        }
        EXPECT_EQ(std::count(skipped.begin(), skipped.end(), "ERROR"), 0);
    }
}

// The last frames before a close are handled before the engine hears of the end.
TEST_F(ControlServerTest, TheEndReachesTheEngineAfterTheLastFrame) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);
    {
        TestWsClient client(port, from("127.0.0.1"));
        client.sendText(helloFrame());
        client.sendText(encoded(ClientMessage{test::EngineHarness::joinPayload("dev-foh", "foh")}));
        for (int round = 1; round <= 30; ++round) {
            DeviceStatePayload state;
            state.rttMs = round;
            client.sendText(encoded(ClientMessage{state}));
        }
        client.close();
        EXPECT_TRUE(client.waitEnded());
    }
    ASSERT_TRUE(eventually([&] { return engineConnections() == 0; }));
    std::promise<std::vector<ShowEngine::DeviceStatus>> statuses;
    engine->deviceStatuses([&](auto list) { statuses.set_value(std::move(list)); });
    const auto list = statuses.get_future().get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rttMs, std::optional<double>(30));
    EXPECT_FALSE(list[0].connected);
}

// The server tells at the first byte too many, while the peer is still sending the message: it must take
// the rest without resetting the connection, or the peer may never read the close frame. A joined device
// may send up to 1 MiB.
TEST_F(ControlServerTest, MessagesAboveOneMebibyteCloseWith1009) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ControlServer::Options generous;
        // Room for a slow (sanitised, loaded) peer to send all of its message before it answers the close.
        generous.handshakeTimeout = 60s;
        ControlServer& s = server(generous);
        const std::uint16_t port = listen(s, tls);
        auto client = joined(port, "foh", "127.0.0.1", tls);

        // Exactly at the limit still reaches the engine (which finds no JSON in it).
        client->sendText(std::string(kMiB, 'x'));
        EXPECT_TRUE(nextOfType(*client, "ERROR"));
        EXPECT_FALSE(client->ended());

        // Larger than any socket buffer on the way, so the peer is still sending when the server refuses.
        client->sendText(std::string(8 * kMiB, 'x'));
        EXPECT_TRUE(client->waitEnded(60s));
        EXPECT_EQ(client->closeCode(), 1009) << client->endReason();
        EXPECT_EQ(client->writeError(), "");
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));

        // Just over the limit, and just one byte more than fits.
        auto next = joined(port, "foh", "127.0.0.1", tls);
        next->sendText(std::string(kMiB + 1, 'x'));
        EXPECT_TRUE(next->waitEnded(60s));
        EXPECT_EQ(next->closeCode(), 1009) << next->endReason();
        EXPECT_EQ(next->writeError(), "");
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));
        s.stop();
    }
}

// A peer that never answers the close does not keep the server discarding its data: the connection ends
// with the handshake time, even though the peer itself reads nothing.
TEST_F(ControlServerTest, DiscardingAfterA1009EndsWithTheHandshakeTime) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ControlServer::Options options;
        options.handshakeTimeout = 300ms;
        ControlServer& s = server(options);
        const std::uint16_t port = listen(s, tls);
        TestWsClient client(port, from("127.0.0.1", tls));
        client.sendText(helloFrame());
        ASSERT_TRUE(nextOfType(client, "HELLO"));
        stopReading(client);
        client.sendText(std::string(kMiB + 1, 'x'));
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));
        s.stop();
    }
}

// ---- Strangers: peers that have not joined -------------------------------------------------------------

// Until its join a peer may send 64 KiB; one byte more closes it with 1009 as the joined limit does. The
// same message from a joined device is handled.
TEST_F(ControlServerTest, BeforeJoinMessagesAreLimitedTo64KiB) {
    ControlServer::Options options;
    options.handshakeTimeout = 60s; // room for a slow peer to send the rest before it answers the close
    ControlServer& s = server(options);
    const std::uint16_t port = listen(s);
    const std::size_t limit = options.preJoinMessageSizeLimit;
    ASSERT_EQ(limit, std::size_t(64) << 10);

    struct Case {
        const char* what;
        bool join;
        std::size_t size;
        std::optional<int> closeCode; // none: answered and kept
    };
    const Case cases[] = {
        {"stranger at the limit", false, limit, std::nullopt},
        {"stranger one byte over", false, limit + 1, 1009},
        {"stranger far over", false, 4 * kMiB, 1009},
        {"joined, over a stranger's limit", true, limit + 1, std::nullopt},
        {"joined, at its own limit", true, kMiB, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = c.join ? joined(port, "foh") : greeted(port);
        client->sendText(std::string(c.size, 'x'));
        if (c.closeCode) {
            EXPECT_TRUE(client->waitEnded(60s));
            EXPECT_EQ(client->closeCode(), c.closeCode) << client->endReason();
            EXPECT_EQ(client->writeError(), "");
        } else {
            // The engine found no JSON in it, and says so.
            const auto error = nextOfType(*client, "ERROR");
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message.as<ErrorPayload>()->code, ErrorCode::malformedMessage);
            EXPECT_FALSE(client->ended());
        }
        client.reset();
        ASSERT_TRUE(eventually([&] { return engineConnections() == 0; }));
    }
}

// Nesting is refused before the engine reads the message: a join whose payload carries 65 levels under a
// key nobody reads is malformed, and the same join with 64 levels goes through.
TEST_F(ControlServerTest, DeepNestingIsRefusedBeforeTheJoinIsRead) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);
    auto joinWithDepth = [](std::size_t depth) {
        // The envelope and the payload are the first two levels.
        const std::string deep = std::string(depth - 2, '[') + std::string(depth - 2, ']');
        std::string frame = encoded(ClientMessage{test::EngineHarness::joinPayload("dev-foh", "foh")});
        const std::string key = R"("p":{)";
        frame.insert(frame.find(key) + key.size(), R"("extra":)" + deep + ",");
        return frame;
    };

    auto client = greeted(port);
    client->sendText(joinWithDepth(WireCodec::maxNesting + 1));
    std::vector<std::string> before;
    const auto error = nextOfType(*client, "ERROR", &before);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message.as<ErrorPayload>()->code, ErrorCode::malformedMessage);
    EXPECT_FALSE(error->message.as<ErrorPayload>()->fatal);
    EXPECT_TRUE(before.empty());

    // Still a stranger on the same connection, which may now join.
    client->sendText(joinWithDepth(WireCodec::maxNesting));
    std::vector<std::string> skipped;
    EXPECT_TRUE(nextOfType(*client, "MEDIA_GRANT", &skipped));
    EXPECT_TRUE(skipped.empty());
}

// A stranger is closed with 4000 when its time is up, however busy it keeps; a device that joined in that
// time stays.
TEST_F(ControlServerTest, AStrangerIsClosedWhenItsStayEndsAndAJoinedDeviceIsNot) {
    ControlServer::Options options;
    // Long enough for the member to finish TLS, hello and join on a loaded machine.
    options.preJoinLifetime = 5s;
    ControlServer& s = server(options);
    const std::uint16_t port = listen(s);

    // The member connects first: its stay would end first if a join did not lift it.
    auto member = joined(port, "foh", "127.0.4.1");
    const auto strangerSince = Clock::now();
    auto stranger = greeted(port, "127.0.4.2");

    std::int64_t sequence = 0;
    auto heartbeat = [&](TestWsClient& client) {
        client.sendText(encoded(ClientMessage{HeartbeatPayload{++sequence, 0}}));
    };
    const auto giveUpAt = Clock::now() + 60s;
    while (!stranger->ended() && Clock::now() < giveUpAt) {
        heartbeat(*stranger);
        std::this_thread::sleep_for(100ms); // the pace of a chatty peer, nothing waits on it
    }
    ASSERT_TRUE(stranger->waitEnded());
    EXPECT_GE(Clock::now() - strangerSince, options.preJoinLifetime);
    EXPECT_EQ(stranger->closeCode(), 4000);
    EXPECT_EQ(s.stats().preJoinLifetimeCloses, 1u);

    // The member is past its own stay too, and still served: this is the first answer it gets since its
    // join.
    heartbeat(*member);
    EXPECT_TRUE(nextOfType(*member, "NETWORK_STATE"));
    EXPECT_FALSE(member->ended());
    EXPECT_TRUE(eventually([&] { return engineConnections() == 1; }));
}

// A peer that stops reading while we keep sending: its queue stops at the bound of its kind (a stranger's
// far below a joined device's), it is closed with 4000 and the engine hears of the end.
TEST_F(ControlServerTest, ASlowReaderIsClosedWith4000AndItsQueueStaysBounded) {
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "joined" : "stranger");
        ControlServer::Options options;
        // Long enough for the resumed reader to drain the kernel's buffers and see the close frame.
        options.closeGrace = 30s;
        ControlServer& s = server(options);
        const std::uint16_t port = listen(s);
        auto client = join ? joined(port, "foh") : greeted(port);
        stopReading(*client);

        const std::string chunk(64 << 10, 'x');
        for (int sent = 0; sent < 4096 && s.stats().overflowCloses == 0; ++sent)
            onEveryConnection([&](DeviceConnection& c) { c.sendText(chunk); });
        ASSERT_TRUE(eventually([&] { return s.stats().overflowCloses == 1; }));
        const std::size_t bound = join ? options.sendQueueLimit : options.preJoinSendQueueLimit;
        EXPECT_LE(s.stats().peakQueuedBytes, bound);
        if (join) {
            EXPECT_GT(s.stats().peakQueuedBytes, options.preJoinSendQueueLimit);
        }

        client->resumeReading();
        EXPECT_TRUE(client->waitEnded(30s));
        EXPECT_EQ(client->closeCode(), 4000);
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));
        EXPECT_EQ(s.stats().queuedBytes, 0u);
        s.stop();
    }
}

// ---- Sending and closing ----------------------------------------------------------------------------------

// A newcomer's join sequence crosses the wire in the engine's order, whichever way each message is handed to
// the connection (encoded by the connection, a broadcast's shared text, finished text).
TEST_F(ControlServerTest, AJoinSequenceArrivesInTheEnginesOrder) {
    test::EngineHarness reference;
    const std::vector<std::string> expected = reference.join("dev-foh", "foh")->types();
    ASSERT_GE(expected.size(), 3u);

    ControlServer& s = server();
    auto client = std::make_unique<TestWsClient>(listen(s), from("127.0.0.1"));
    client->sendText(helloFrame());
    ASSERT_TRUE(nextOfType(*client, "HELLO"));
    client->sendText(encoded(ClientMessage{test::EngineHarness::joinPayload("dev-foh", "foh")}));
    std::vector<std::string> types;
    ASSERT_TRUE(nextOfType(*client, "USER_STATE", &types));
    types.emplace_back("USER_STATE");
    EXPECT_EQ(types, expected);
}

TEST_F(ControlServerTest, BroadcastGivesEachRecipientItsOwnEnvelope) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);
    const std::vector<std::string> roles{"foh", "monitors", "stage"};
    std::vector<std::unique_ptr<TestWsClient>> clients;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        auto client = std::make_unique<TestWsClient>(port, from("127.0.2." + std::to_string(i + 1)));
        client->sendText(helloFrame());
        client->sendText(
            encoded(ClientMessage{test::EngineHarness::joinPayload("dev-" + roles[i], roles[i])}));
        ASSERT_TRUE(nextOfType(*client, "CONFIG_SYNC"));
        clients.push_back(std::move(client));
    }

    ShowEngineTestAccess::onCore(
        *engine, [](ShowEngine::Core& core) { core.broadcast(ServerMessage{SilenceModePayload{true}}); });
    std::set<std::string> ids;
    for (auto& client : clients) {
        const auto silence = nextOfType(*client, "SILENCE_MODE");
        ASSERT_TRUE(silence);
        EXPECT_TRUE(silence->message.as<SilenceModePayload>()->active);
        ids.insert(silence->id);
    }
    EXPECT_EQ(ids.size(), clients.size());
}

// The close frame carries the engine's code, and the socket is gone within about a second whether or
// not the peer answers it.
TEST_F(ControlServerTest, CloseSendsTheCodeAndEndsTheSocketWithinTheGrace) {
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "peer answers" : "peer silent");
        ControlServer& s = server();
        const std::uint16_t port = listen(s);
        auto client = greeted(port);
        if (!answering) stopReading(*client);

        const auto closedAt = Clock::now();
        onEveryConnection([](DeviceConnection& c) { c.close(CloseCode::roleTaken); });
        ASSERT_TRUE(eventually([&] { return s.stats().connections == 0; }));
        // Well below the 10 s that the WebSocket's own closing handshake would allow.
        EXPECT_LT(Clock::now() - closedAt, 5s);
        EXPECT_TRUE(eventually([&] { return engineConnections() == 0; }));

        client->resumeReading();
        EXPECT_TRUE(client->waitEnded());
        EXPECT_EQ(client->closeCode(), 4005);
        s.stop();
    }
}

TEST_F(ControlServerTest, EngineShutdownClosesEveryClientWith4006) {
    ControlServer& s = server();
    const std::uint16_t port = listen(s);
    std::vector<std::unique_ptr<TestWsClient>> clients;
    for (int i = 1; i <= 3; ++i)
        clients.push_back(greeted(port, "127.0.3." + std::to_string(i)));

    std::promise<void> done;
    engine->shutdown([&] { done.set_value(); });
    done.get_future().wait();
    for (auto& client : clients) {
        EXPECT_TRUE(client->waitEnded());
        EXPECT_EQ(client->closeCode(), 4006);
    }
    EXPECT_TRUE(eventually([&] { return s.stats().connections == 0; }));
}

// ---- Start and stop ---------------------------------------------------------------------------------------

TEST_F(ControlServerTest, AFailedStartLeavesNothingBoundAndTheServerUsable) {
    ControlServer& first = server();
    const std::uint16_t taken = listen(first);

    ControlServer& second = server();
    try {
        second.start(taken, true, std::nullopt, test::sharedTlsMaterial());
        FAIL() << "a port in use must not be taken";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    EXPECT_EQ(second.port(), 0);

    TlsMaterial broken = test::sharedTlsMaterial();
    broken.privateKeyDer = test::makeTestTlsMaterial().privateKeyDer; // a key that does not match
    try {
        second.start(0, true, std::nullopt, broken);
        FAIL() << "a key that does not match the certificate must be refused";
    } catch (const ControlServerError& e) {
        EXPECT_EQ(e.kind(), ControlServerError::Case::tlsIdentityFailed);
    }
    broken.certificateDer.resize(10);
    EXPECT_THROW(second.start(0, true, std::nullopt, broken), ControlServerError);

    // The first listener is untouched and the second starts elsewhere. A stopped port is free again, and
    // the connections accepted on it go on.
    auto survivor = greeted(taken);
    const std::uint16_t other = listen(second);
    EXPECT_NE(other, taken);
    EXPECT_THROW(listen(second), std::logic_error);
    first.stop();
    survivor->sendText(encoded(ClientMessage{HeartbeatPayload{1, 0}}));
    EXPECT_TRUE(nextOfType(*survivor, "NETWORK_STATE"));
    ControlServer& third = server();
    EXPECT_EQ(third.start(taken, true, std::nullopt, test::sharedTlsMaterial()), taken);
    greeted(taken);
}

// With every thread of the engine's own I/O context busy the listener cannot start serving: the start gives
// up after 5 s and leaves the port free.
TEST_F(ControlServerTest, AStartThatTimesOutLeavesThePortFree) {
    ControlServer& probe = server();
    const std::uint16_t port = listen(probe);
    probe.stop();

    const int threads = kEngineThreads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < threads; ++i)
        asio::post(engineIoContext(*engine), [&blocked, released] {
            ++blocked;
            released.wait();
        });
    ASSERT_TRUE(eventually([&] { return blocked == threads; }));
    ControlServer& stalled = server();
    try {
        stalled.start(port, true, std::nullopt, test::sharedTlsMaterial());
        ADD_FAILURE() << "no I/O thread was free to serve";
    } catch (const ControlServerError& e) {
        EXPECT_EQ(e.kind(), ControlServerError::Case::startTimeout);
    }
    release.set_value();
    EXPECT_EQ(stalled.port(), 0);

    ControlServer& next = server();
    EXPECT_EQ(next.start(port, true, std::nullopt, test::sharedTlsMaterial()), port);
    greeted(port);
}

TEST_F(ControlServerTest, PublishesOnceListeningAndWithdrawsOnStop) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        advertiser = std::make_shared<RecordingAdvertiser>();
        ControlServer& s = server();
        const ControlServer::Advertise advertise{DeploymentIdentity::dev, "Evening show", 48801};
        const std::uint16_t port =
            s.start(0, true, advertise, tls ? std::optional(test::sharedTlsMaterial()) : std::nullopt);

        ASSERT_EQ(advertiser->published().size(), 1u);
        const ServiceAdvertisement published = advertiser->published()[0];
        EXPECT_EQ(published.name, "Tessavane Orvanta");
        EXPECT_EQ(published.type, "_orvanta2-dev._tcp");
        EXPECT_EQ(published.port, port);
        std::vector<std::pair<std::string, std::string>> txt{
            {"show", "Evening show"}, {"media", "48801"}, {"v", "2"}};
        if (tls) txt.emplace_back("fp", test::sharedTlsMaterial().spkiPinBase64);
        EXPECT_EQ(published.txt, txt);

        s.stop();
        EXPECT_EQ(advertiser->events(), (std::vector<std::string>{"publish", "withdraw"}));
    }
}

// The owner reads the advertiser's state through the server and hears of each change, on the advertiser's
// thread; a server without an advertiser says it does not advertise.
TEST_F(ControlServerTest, PassesTheAdvertisersPublicationStateOn) {
    test::PublicationNotices notices;
    ControlServer& s = server();
    EXPECT_EQ(s.publicationState(), PublicationState::notPublished);
    s.setPublicationObserver(notices.observer());
    s.start(0, true, ControlServer::Advertise{DeploymentIdentity::dev, "Evening show", 48801},
            test::sharedTlsMaterial());

    const std::thread::id first = advertiser->report(PublicationState::published);
    EXPECT_EQ(s.publicationState(), PublicationState::published);
    const std::thread::id second = advertiser->report(PublicationState::noDaemon);
    advertiser->report(PublicationState::noDaemon); // no change, no notice
    EXPECT_EQ(s.publicationState(), PublicationState::noDaemon);
    EXPECT_EQ(notices.notices(),
              (std::vector<PublicationState>{PublicationState::published, PublicationState::noDaemon}));
    // Each notice is told on the advertiser's thread, before its report returns.
    EXPECT_EQ(notices.threads(), (std::vector<std::thread::id>{first, second}));

    // An observer taken away hears nothing more; the state still reads true.
    s.setPublicationObserver({});
    advertiser->report(PublicationState::published);
    EXPECT_EQ(s.publicationState(), PublicationState::published);
    EXPECT_EQ(notices.count(), 2u);

    // The advertiser outlives the server: a server that is gone is told nothing (nor its owner).
    test::PublicationNotices late;
    s.setPublicationObserver(late.observer());
    servers.clear();
    advertiser->report(PublicationState::notPublished);
    EXPECT_EQ(late.count(), 0u);

    ControlServer bare(engine);
    test::PublicationNotices none;
    bare.setPublicationObserver(none.observer());
    bare.start(0, true, ControlServer::Advertise{DeploymentIdentity::dev, "Evening show", 48801},
               test::sharedTlsMaterial());
    EXPECT_EQ(bare.publicationState(), PublicationState::notAdvertising);
    bare.stop();
    EXPECT_EQ(bare.publicationState(), PublicationState::notAdvertising);
    EXPECT_EQ(none.count(), 0u);
}

TEST(ControlServerAdvertisement, ShowNameIsCutToFitATxtStringAtACharacterBoundary) {
    const std::string hebrew = "א"; // two bytes
    const std::string emoji = "🎤";  // four bytes
    auto repeat = [](const std::string& unit, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += unit;
        return out;
    };
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Main stage", "Main stage"},
        {std::string(250, 'a'), std::string(250, 'a')},
        {std::string(251, 'a'), std::string(250, 'a')},
        {repeat(hebrew, 200), repeat(hebrew, 125)},
        {"x" + repeat(hebrew, 200), "x" + repeat(hebrew, 124)},
        {"abc" + repeat(emoji, 80), "abc" + repeat(emoji, 61)},
    };
    for (const auto& c : cases) {
        const auto service = ControlServer::serviceAdvertisement(
            ControlServer::Advertise{DeploymentIdentity::release, c.name, 47801}, 47800, std::nullopt);
        ASSERT_FALSE(service.txt.empty());
        EXPECT_EQ(service.txt[0].first, "show");
        EXPECT_EQ(service.txt[0].second, c.expected) << c.name.size() << " bytes";
        EXPECT_EQ(service.type, "_orvanta2._tcp");
    }
}

} // namespace
} // namespace ov
