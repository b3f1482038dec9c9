// Limits at accept time: connections that have not finished TLS and the WebSocket upgrade are bounded per
// address and in total, an idle one is dropped after a short wait for its first bytes, and the listener
// survives running out of descriptors. Real servers on 127.0.0.1 with clients from several 127.0.0.x
// addresses; the gate's decisions on their own first.

#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Network/HandshakeGate.hpp"
#include "Support/Eventually.hpp"

#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/ClientFrames.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/ServedEngine.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::TestWsClient;
using Clock = std::chrono::steady_clock;
using Verdict = HandshakeGate::Verdict;

// ---- The gate on its own ----------------------------------------------------------------------------------

struct RecordingPending : HandshakeGate::Pending {
    void abortHandshake() override { ++aborts; }
    std::atomic<int> aborts{0};
};

// Each case admits `before` in order (all must get in), then one newcomer: the verdict, which earlier
// handshake (if any) gave its place up, and how many remain pending.
TEST(HandshakeGate, AdmitsRefusesAndMakesRoomForQuieterAddresses) {
    struct Case {
        const char* name;
        HandshakeGate::Limits limits;
        std::vector<std::string> before;
        std::string newcomer;
        Verdict verdict;
        std::optional<std::size_t> victim; // index into `before`
    };
    const std::vector<Case> cases{
        {"room on both counts", {2, 4}, {"a", "b"}, "a", Verdict::admitted, std::nullopt},
        {"the address is full", {2, 4}, {"a", "a"}, "a", Verdict::addressFull, std::nullopt},
        {"full, a new address takes the busiest's oldest",
         {3, 4},
         {"a", "b", "b", "c"},
         "d",
         Verdict::admitted,
         1},
        {"full, equally busy: the oldest of all goes",
         {3, 4},
         {"a", "b", "b", "a"},
         "c",
         Verdict::admitted,
         0},
        {"full, one below the busiest still gets in",
         {3, 4},
         {"a", "a", "a", "b"},
         "b",
         Verdict::admitted,
         0},
        {"full, as busy as the busiest is refused",
         {3, 4},
         {"a", "a", "b", "b"},
         "a",
         Verdict::serverFull,
         std::nullopt},
        {"full of single handshakes, one more from them",
         {3, 3},
         {"a", "b", "c"},
         "b",
         Verdict::serverFull,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = HandshakeGate::create(c.limits);
        std::vector<std::shared_ptr<RecordingPending>> pendings;
        std::vector<HandshakeGate::Ticket> tickets;
        for (const auto& address : c.before) {
            auto admission = gate->admit(address);
            ASSERT_EQ(admission.verdict, Verdict::admitted);
            pendings.push_back(std::make_shared<RecordingPending>());
            ASSERT_TRUE(gate->track(admission.ticket, pendings.back()));
            tickets.push_back(std::move(admission.ticket));
        }
        const auto admission = gate->admit(c.newcomer);
        EXPECT_EQ(admission.verdict, c.verdict);
        EXPECT_EQ(bool(admission.ticket), c.verdict == Verdict::admitted);
        EXPECT_EQ(admission.tookPlace, c.victim.has_value());
        for (std::size_t i = 0; i < pendings.size(); ++i)
            EXPECT_EQ(pendings[i]->aborts, c.victim == i ? 1 : 0) << "handshake " << i;
        const HandshakeGate::Counts counts = gate->counts();
        EXPECT_LE(counts.pending, c.limits.total);
        EXPECT_EQ(counts.pending,
                  c.before.size() + (c.verdict == Verdict::admitted ? 1 : 0) - (c.victim ? 1 : 0));
        EXPECT_EQ(counts.refused, c.verdict == Verdict::admitted ? 0u : 1u);
        EXPECT_EQ(counts.evicted, c.victim ? 1u : 0u);
        // What the notice about a crowded gate tells: the newcomer's address and the total, after the
        // decision.
        const auto fromNewcomer = std::size_t(std::count(c.before.begin(), c.before.end(), c.newcomer));
        EXPECT_EQ(admission.fromAddress, fromNewcomer + (c.verdict == Verdict::admitted ? 1 : 0));
        EXPECT_EQ(admission.total, counts.pending);
    }
}

// Places come back when handshakes end, exactly once, and a handshake whose place went to another learns
// it when it reports in.
TEST(HandshakeGate, PlacesComeBackOnceAndATakenPlaceIsNotTrackedAgain) {
    auto gate = HandshakeGate::create({.perAddress = 2, .total = 2});
    auto first = gate->admit("a");
    auto second = gate->admit("a");
    EXPECT_EQ(gate->admit("a").verdict, Verdict::addressFull);
    EXPECT_EQ(gate->pendingFrom("a"), 2u);

    // Moving a ticket moves its place; releasing twice gives it back once.
    HandshakeGate::Ticket moved = std::move(first.ticket);
    EXPECT_FALSE(first.ticket);
    moved.release();
    moved.release();
    EXPECT_EQ(gate->pendingFrom("a"), 1u);
    auto third = gate->admit("a");
    EXPECT_EQ(third.verdict, Verdict::admitted);

    // "b" takes the place of "a"'s oldest, which has not reported in yet: it is told when it does.
    auto fromB = gate->admit("b");
    EXPECT_EQ(fromB.verdict, Verdict::admitted);
    auto pending = std::make_shared<RecordingPending>();
    EXPECT_FALSE(gate->track(second.ticket, pending));
    EXPECT_TRUE(gate->track(third.ticket, pending));
    second.ticket.release(); // harmless: its place is gone already
    EXPECT_EQ(gate->counts(), (HandshakeGate::Counts{2, 1, 1}));

    { HandshakeGate::Ticket dropped = std::move(fromB.ticket); }
    third.ticket.release();
    EXPECT_EQ(gate->counts().pending, 0u);
    EXPECT_EQ(gate->pendingFrom("a"), 0u);
    EXPECT_EQ(pending->aborts, 0);
}

// ---- The server -------------------------------------------------------------------------------------------

using test::eventually;

// A TCP peer from a chosen loopback address that connects and then says nothing (or what it is told to).
class IdlePeer {
public:
    // The socket is made and bound now; connect() may come later (it needs no new descriptor).
    explicit IdlePeer(const std::string& source) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("idle peer cannot bind " + source + ": " + std::strerror(errno));
    }
    IdlePeer(std::uint16_t port, const std::string& source) : IdlePeer(source) { connect(port); }
    ~IdlePeer() { ::close(fd_); }
    IdlePeer(const IdlePeer&) = delete;
    IdlePeer& operator=(const IdlePeer&) = delete;

    void connect(std::uint16_t port) {
        sockaddr_in station{};
        station.sin_family = AF_INET;
        station.sin_port = htons(port);
        station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&station), sizeof station) != 0)
            throw std::runtime_error(std::string("idle peer cannot connect: ") + std::strerror(errno));
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // True when the server ended the connection within the time.
    bool droppedWithin(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    bool open() { return !droppedWithin(0ms); }

private:
    int fd_;
};

using test::encoded;

bool receivedType(TestWsClient& client, std::string_view type) {
    while (auto frame = client.receive(20s))
        if (frame->text && WireCodec::decodeServer(frame->data).message.type() == type) return true;
    return false;
}

class ControlServerAcceptTest : public ::testing::Test, protected test::ServedEngine {
protected:
    std::uint16_t listen(ControlServer::Options options, bool tls = true) {
        server = std::make_unique<ControlServer>(engine, nullptr, options);
        return server->start(0, true, std::nullopt,
                             tls ? std::optional(test::sharedTlsMaterial()) : std::nullopt);
    }

    // Narrow limits, and idle peers that stay until a test lets them go.
    static ControlServer::Options narrow(std::size_t perAddress, std::size_t total) {
        ControlServer::Options options;
        options.maxHandshakesPerAddress = perAddress;
        options.maxHandshakes = total;
        options.firstBytesTimeout = 600s;
        options.handshakeTimeout = 600s;
        return options;
    }

    // A device through TLS, the upgrade and its join to `role` with the pairing code.
    std::unique_ptr<TestWsClient> joined(std::uint16_t port, const std::string& source,
                                         const std::string& role) {
        TestWsClient::Options options;
        options.sourceAddress = source;
        options.pin = test::sharedTlsMaterial().spkiPinBase64;
        auto client = std::make_unique<TestWsClient>(port, options);
        client->sendText(encoded(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
        client->sendText(encoded(ClientMessage{test::EngineHarness::joinPayload("dev-" + role, role)}));
        EXPECT_TRUE(receivedType(*client, "CONFIG_SYNC")) << role << " from " << source;
        return client;
    }

    ControlServer::Stats stats() const { return server->stats(); }

    // The body of the out-of-descriptors test, run in a child process: 0 when all went well.
    int runOutOfDescriptors();

    std::unique_ptr<ControlServer> server;
};

// One address holds its cap of idle connections: every further one from it is closed at once, the idle
// ones stay, a device from another address joins, and the same address's device joins once they are gone.
TEST_F(ControlServerAcceptTest, AnAddressBeyondItsCapIsClosedAtOnceAndDevicesStillJoin) {
    const std::uint16_t port = listen(narrow(4, 64));
    std::vector<std::unique_ptr<IdlePeer>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<IdlePeer>(port, "127.0.5.1"));
    ASSERT_TRUE(eventually([&] { return stats().handshakes == 4; }));

    for (int i = 0; i < 6; ++i) {
        IdlePeer extra(port, "127.0.5.1");
        EXPECT_TRUE(extra.droppedWithin(10s)) << "extra connection " << i;
    }
    EXPECT_TRUE(eventually([&] { return stats().refusedAtAccept == 6; }));
    for (auto& peer : idle)
        EXPECT_TRUE(peer->open());
    EXPECT_EQ(stats().handshakes, 4u);

    auto other = joined(port, "127.0.5.2", "foh");
    idle.clear();
    ASSERT_TRUE(eventually([&] { return stats().handshakes == 0; }));
    auto same = joined(port, "127.0.5.1", "monitors");
    EXPECT_EQ(stats().refusedAtAccept, 6u);
    EXPECT_EQ(stats().handshakesAborted, 0u);
}

// Many addresses together never hold more than the total; a newcomer from an address quieter than the
// busiest takes the busiest's oldest place, so a device from a fresh address still joins; one from an
// address as busy as the busiest is closed at once.
TEST_F(ControlServerAcceptTest, TheTotalCapHoldsAcrossAddressesAndMakesRoomForADevice) {
    const std::uint16_t port = listen(narrow(3, 8));
    std::map<std::string, std::vector<std::unique_ptr<IdlePeer>>> idle;
    for (int round = 0; round < 3; ++round)
        for (int a = 1; a <= 6; ++a) {
            const std::string address = "127.0.6." + std::to_string(a);
            idle[address].push_back(std::make_unique<IdlePeer>(port, address));
            ASSERT_LE(stats().handshakes, 8u);
        }
    // 18 connections over 6 addresses, 8 places: 10 of them are gone, by refusal or by giving way.
    ASSERT_TRUE(eventually([&] { return stats().refusedAtAccept + stats().handshakesAborted == 10; }));
    EXPECT_EQ(stats().handshakes, 8u);
    auto openFrom = [&](const std::string& address) {
        std::size_t count = 0;
        for (auto& peer : idle[address])
            if (peer->open()) ++count;
        return count;
    };
    auto openInAll = [&] {
        std::size_t count = 0;
        for (auto& entry : idle)
            count += openFrom(entry.first);
        return count;
    };
    EXPECT_TRUE(eventually([&] { return openInAll() == 8; }));

    const auto abortedBefore = stats().handshakesAborted;
    auto device = joined(port, "127.0.6.200", "foh");
    EXPECT_EQ(stats().handshakesAborted, abortedBefore + 1);
    EXPECT_TRUE(eventually([&] { return stats().handshakes == 7 && openInAll() == 7; }));

    // Full again; then one more from the busiest address is closed at once, since it is no quieter.
    idle["127.0.6.100"].push_back(std::make_unique<IdlePeer>(port, "127.0.6.100"));
    ASSERT_TRUE(eventually([&] { return stats().handshakes == 8; }));
    std::string busiest;
    for (auto& entry : idle)
        if (busiest.empty() || openFrom(entry.first) > openFrom(busiest)) busiest = entry.first;
    const auto refusedBefore = stats().refusedAtAccept;
    IdlePeer late(port, busiest);
    EXPECT_TRUE(late.droppedWithin(10s));
    EXPECT_TRUE(eventually([&] { return stats().refusedAtAccept == refusedBefore + 1; }));
    EXPECT_EQ(stats().handshakesAborted, abortedBefore + 1);
    EXPECT_EQ(openInAll(), 8u);
}

// A peer that says nothing goes after the first-bytes deadline, well before the handshake's; one that
// starts and stalls goes after the handshake's. A peer within both deadlines stays.
TEST_F(ControlServerAcceptTest, IdleAndStalledPeersAreDroppedByTheirDeadlines) {
    struct Case {
        const char* name;
        bool tls;
        std::string firstBytes; // sent at once; empty: nothing at all
        std::chrono::milliseconds firstBytesTimeout, handshakeTimeout;
        bool dropped;
    };
    const std::string clientHelloStart{"\x16\x03\x01\x00", 4};
    const std::vector<Case> cases{
        {"TLS, silent", true, "", 300ms, 600s, true},
        {"TLS, hello started and stalled", true, clientHelloStart, 600s, 300ms, true},
        // The bytes go out right after the connect; a first-bytes deadline of a second leaves a stalled test
        // thread its time.
        {"TLS, hello started, within the handshake time", true, clientHelloStart, 1s, 600s, false},
        {"plain, silent", false, "", 300ms, 600s, true},
        {"plain, request started and stalled", false, "GET /ws HTTP/1.1\r\n", 600s, 300ms, true},
        {"plain, silent, within the first-bytes time", false, "", 600s, 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlServer::Options options;
        options.firstBytesTimeout = c.firstBytesTimeout;
        options.handshakeTimeout = c.handshakeTimeout;
        const std::uint16_t port = listen(options, c.tls);
        IdlePeer peer(port, "127.0.7.1");
        if (!c.firstBytes.empty()) peer.send(c.firstBytes);
        if (c.dropped) {
            // A stalled thread may see the connection only after its deadline has ended it already.
            EXPECT_TRUE(eventually([&] { return stats().connections == 1 || !peer.open(); }));
            EXPECT_TRUE(peer.droppedWithin(20s));
            EXPECT_TRUE(eventually([&] { return stats().connections == 0 && stats().handshakes == 0; }));
            // Accepted and then dropped by the deadline, not closed at once or for another's place.
            EXPECT_EQ(stats().refusedAtAccept, 0u);
            EXPECT_EQ(stats().handshakesAborted, 0u);
        } else {
            ASSERT_TRUE(eventually([&] { return stats().connections == 1; }));
            // Several times the deadline that does not apply.
            EXPECT_FALSE(peer.droppedWithin(4s));
            EXPECT_EQ(stats().handshakes, 1u);
        }
        server.reset();
    }
}

// With no descriptor left the accept fails; the listener keeps trying and serves once descriptors are
// free again: the waiting connections and a device after them. The descriptor limit is lowered in a
// process of its own (the test binary run again for this test alone), so that no other thread of the test
// process runs into it; the child's findings come back as its exit status and its error output.
TEST_F(ControlServerAcceptTest, TheListenerSurvivesRunningOutOfDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The undefined-behaviour checker reads an object's type through a pipe of its own whenever its small
    // type cache misses; with no descriptor left it cannot, and it reports a live object as a dead one. Which
    // types miss depends on what else shared the cache, so warming it up cannot make that sure: the child
    // that runs out of descriptors on purpose leaves the dynamic-type check out. Every other test keeps it.
    const char* before = std::getenv("UBSAN_OPTIONS");
    const std::string saved = before ? before : "";
    const std::string suppressions = ::testing::TempDir() + "accept-test-ubsan.supp";
    if (std::FILE* file = std::fopen(suppressions.c_str(), "w")) {
        std::fputs("vptr_check:*\n", file);
        std::fclose(file);
    }
    ::setenv("UBSAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "suppressions=" + suppressions).c_str(),
             1);
    EXPECT_EXIT(::_exit(runOutOfDescriptors()), ::testing::ExitedWithCode(0), "");
    if (before)
        ::setenv("UBSAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("UBSAN_OPTIONS");
}

int ControlServerAcceptTest::runOutOfDescriptors() {
    int problems = 0;
    auto problem = [&](const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        ++problems;
    };
    try {
        const std::uint16_t port = listen(narrow(16, 64));
        // Made before the limit drops: connecting needs no new descriptor.
        std::vector<std::unique_ptr<IdlePeer>> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.push_back(std::make_unique<IdlePeer>("127.0.8.1"));

        // The undefined-behaviour checker tells a live object from a dangling one through a pipe of its own,
        // which it cannot open while descriptors are out: a virtual call made for the first time then would
        // be reported as one on a dead object. The engine's first sweep (it starts the history's pruning)
        // runs now, so that the periodic ones while descriptors are out only repeat calls already checked.
        ShowEngineTestAccess::onCore(*engine, [](ShowEngine::Core& core) { core.sweep(); });

        rlimit saved{};
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return 1;
        // The lowest free descriptor number: with the soft limit there, no new descriptor can be made.
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return 1;
        ::close(lowest);
        rlimit low = saved;
        low.rlim_cur = rlim_t(lowest);
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return 1;
        const auto failuresBefore = stats().acceptFailures;
        for (auto& peer : waiting)
            peer->connect(port);
        const bool failedAndRetried =
            eventually([&] { return stats().acceptFailures >= failuresBefore + 3; });
        ::setrlimit(RLIMIT_NOFILE, &saved);
        if (!failedAndRetried) problem("the accepts did not fail and get retried while descriptors were out");

        if (!eventually([&] { return stats().handshakes == 3; }))
            problem("the waiting connections were not accepted once descriptors were free");
        for (auto& peer : waiting)
            if (!peer->open()) problem("a waiting connection was closed");

        TestWsClient::Options options;
        options.sourceAddress = "127.0.8.2";
        options.pin = test::sharedTlsMaterial().spkiPinBase64;
        TestWsClient device(port, options);
        device.sendText(encoded(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
        device.sendText(encoded(ClientMessage{test::EngineHarness::joinPayload("dev-foh", "foh")}));
        if (!receivedType(device, "CONFIG_SYNC")) problem("a device could not join afterwards");
    } catch (const std::exception& error) {
        problem(std::string("failed: ") + error.what());
    }
    return problems == 0 ? 0 : 1;
}

} // namespace
} // namespace ov
