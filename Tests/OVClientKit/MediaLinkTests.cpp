/*
 * Drives MediaLink over real UDP on loopback, with a plain socket playing the server: which
 * arguments creation refuses, how datagrams are numbered, what reaches playback and how a link
 * stops. The peer learns the link's address from a datagram it receives, so a test has to receive
 * the link's first silence before it sends anything back. Arriving frames show up asynchronously,
 * hence the waits on statistics and level before frames are popped. Leaked threads and sockets are
 * found through /proc, which covers the whole process. The last test puts a MediaEngine between
 * two links instead.
 */
#include "OVClientKit/MediaLink.hpp"
#include "Support/Eventually.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sixteen bytes, the one length creation accepts: the cases with 15 and 17 bytes are refused.
const Bytes kToken = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
// 16 bytes make 24 base64 characters, the last two of them "==" padding, which the "token without
// padding" case cuts off.
const std::string kTokenText = base64::encode(kToken);

using test::eventually;

// The server end of a link: a UDP socket on 127.0.0.1 that records where the link's datagrams come from and
// answers there.
class ServerPeer {
public:
    ServerPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        int bufferBytes = 1 << 20; // as much as the system allows, for bursts from the link
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        // The port stays 0, so the kernel picks a free one at bind and tests running side by side
        // do not collide; getsockname then tells which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ServerPeer() { close(fd_); }
    // A copy would close the same descriptor a second time, by when the number may belong to
    // another socket.
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    std::uint16_t port() const { return port_; }

    // The next datagram's bytes; none when nothing comes in time.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 10s) {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error; both come back as no datagram.
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        // recvfrom cuts off whatever exceeds the buffer, so this has to stay larger than the
        // longest datagram a test expects.
        Bytes bytes(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        // Each receive overwrites the address, so replies go to whoever sent last. A test that
        // talks to several links through one peer has to keep that in mind.
        link_ = from;
        // A datagram of zero bytes yields an empty buffer, which is distinct from nullopt.
        bytes.resize(static_cast<std::size_t>(n));
        return bytes;
    }

    MediaDatagram receiveDatagram() {
        auto bytes = receive();
        if (!bytes) {
            // ADD_FAILURE rather than ASSERT, since ASSERT can only be used in a function
            // returning void. The caller goes on with a default datagram and usually fails its own
            // comparison too.
            ADD_FAILURE() << "no datagram from the link";
            return {};
        }
        auto parsed = MediaDatagram::parse(*bytes);
        if (!parsed) {
            ADD_FAILURE() << "the link sent a datagram that does not parse";
            return {};
        }
        return *parsed;
    }

    // To the address of the last datagram received.
    void sendBytes(ByteView bytes) {
        // link_ is zeroed until the first receive, so port 0 means there is no address yet. ASSERT
        // leaves just this helper; the calling test runs on.
        ASSERT_NE(link_.sin_port, 0) << "the link has not sent anything yet";
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&link_),
                         sizeof link_),
                  static_cast<ssize_t>(bytes.size()));
    }

    void send(MediaKind kind, std::uint32_t sequence, std::vector<std::int16_t> samples,
              const Bytes& token = kToken) {
        // The timestamp follows from the sequence number at 480 samples a frame, as the link
        // itself counts: sequence 10 carries timestamp 4800.
        MediaDatagram d{kind, token, sequence, sequence * 480, false, std::move(samples)};
        auto bytes = d.encoded();
        ASSERT_TRUE(bytes);
        sendBytes(*bytes);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in link_{};
};

std::vector<std::int16_t> frameOf(std::int16_t value) {
    // 480 samples are 10 ms at 48 kHz. A constant value makes the peak level easy to foresee and
    // tells one frame from another.
    return std::vector<std::int16_t>(480, value);
}

std::shared_ptr<MediaLink> linkTo(const ServerPeer& peer) {
    // Gives null when creation is refused, so callers assert on the result before using it.
    return MediaLink::create("127.0.0.1", peer.port(), kTokenText);
}

// The socket descriptors this process has open now.
std::set<int> openSockets() {
    std::set<int> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can vanish between the listing and this read, the listing's own included;
        // with an error code such an entry is skipped instead of throwing.
        std::error_code error;
        auto target = fs::read_symlink(entry.path(), error);
        // Sockets show up as links reading "socket:[inode]"; files, pipes and the directory being
        // listed do not match.
        if (!error && target.string().starts_with("socket:"))
            sockets.insert(std::stoi(entry.path().filename()));
    }
    return sockets;
}

// Thread ids of this process's threads with that name.
std::vector<int> threadsNamed(const std::string& name) {
    std::vector<int> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        // The kernel keeps at most 15 characters of a thread name, so a longer name passed in
        // would match nothing; "media-link-rx" has 13. A thread that ends during the scan has no
        // readable comm and is passed over.
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.push_back(std::stoi(entry.path().filename()));
    }
    return ids;
}

// Nanoseconds the thread has run on a processor.
std::uint64_t cpuTimeNs(int threadId) {
    // The first number in schedstat is the time spent running. If the file cannot be read the
    // result is 0, so the thread has to be alive at both ends of a measurement.
    std::ifstream schedstat("/proc/self/task/" + std::to_string(threadId) + "/schedstat");
    std::uint64_t ns = 0;
    schedstat >> ns;
    return ns;
}

// ---- Creation ---------------------------------------------------------------------------------------------

struct CreateCase {
    const char* name;
    std::string host;
    std::int64_t port; // -1: the peer's port
    std::string token;
    bool made;
};

TEST(MediaLinkCreate, RefusesWhatCannotReachTheServerWithTheRightToken) {
    ServerPeer peer;
    const std::vector<CreateCase> cases = {
        {"valid", "127.0.0.1", -1, kTokenText, true},
        {"lowest port", "127.0.0.1", 1, kTokenText, true},
        {"highest port", "127.0.0.1", 65535, kTokenText, true},
        {"15-byte token", "127.0.0.1", -1, base64::encode(Bytes(15, 7)), false},
        {"17-byte token", "127.0.0.1", -1, base64::encode(Bytes(17, 7)), false},
        {"empty token", "127.0.0.1", -1, "", false},
        {"token not base64", "127.0.0.1", -1, "not base64 at all!!!", false},
        {"token without padding", "127.0.0.1", -1, kTokenText.substr(0, kTokenText.size() - 2), false},
        {"host name", "localhost", -1, kTokenText, false},
        {"IPv6 host", "::1", -1, kTokenText, false},
        {"empty host", "", -1, kTokenText, false},
        {"short dotted form", "127.1", -1, kTokenText, false},
        {"octet above 255", "127.0.0.256", -1, kTokenText, false},
        {"trailing space", "127.0.0.1 ", -1, kTokenText, false},
        {"embedded NUL", std::string("127.0.0.1\0.5", 12), -1, kTokenText, false},
        {"port 0", "127.0.0.1", 0, kTokenText, false},
        {"negative port", "127.0.0.1", -1000, kTokenText, false},
        {"port above 65535", "127.0.0.1", 65536, kTokenText, false},
    };
    for (const auto& c : cases) {
        // -1 is taken as the placeholder here, which is why the negative port case uses -1000.
        std::int64_t port = c.port == -1 ? peer.port() : c.port;
        // Nothing needs to listen on ports 1 and 65535: UDP has no handshake, so creating a link
        // does not depend on an answer.
        auto link = MediaLink::create(c.host, port, c.token);
        EXPECT_EQ(link != nullptr, c.made) << c.name;
    }
}

// ---- Sending ----------------------------------------------------------------------------------------------

TEST(MediaLinkSend, FirstDatagramIsSilenceThenCountersAdvanceByOneFrame) {
    ServerPeer peer;
    auto link = linkTo(peer);
    ASSERT_TRUE(link);

    auto first = peer.receive();
    ASSERT_TRUE(first);
    // A silence datagram carries no samples, so these 28 bytes are the header alone.
    EXPECT_EQ(first->size(), 28u);
    auto hello = MediaDatagram::parse(*first);
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (MediaDatagram{MediaKind::silence, kToken, 1, 480, false, {}}));

    // The ramp runs from -16000 to 479 * 67 - 16000 = 16093, inside the 16-bit range and without a
    // repeated value, so swapped, shifted or lost samples break the comparison.
    std::vector<std::int16_t> frame(480);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::int16_t>(i * 67 - 16000);
    link->sendFrame(frame);
    EXPECT_EQ(peer.receiveDatagram(), (MediaDatagram{MediaKind::voice, kToken, 2, 960, false, frame}));

    // Frames that cannot be encoded are skipped, yet use up their sequence numbers.
    link->sendFrame({});
    // The empty frame used up 3 and this one, a sample too long, uses up 4. The silence that
    // follows is therefore 5, with timestamp 5 * 480 = 2400.
    link->sendFrame(std::vector<std::int16_t>(481, 1));
    link->sendSilence();
    EXPECT_EQ(peer.receiveDatagram(), (MediaDatagram{MediaKind::silence, kToken, 5, 2400, false, {}}));
}

TEST(MediaLinkSend, SendersOnTwoThreadsNeverShareASequenceNumber) {
    ServerPeer peer;
    auto link = linkTo(peer);
    ASSERT_TRUE(link);
    constexpr int kPerThread = 300;

    // The gate holds both threads until each exists; otherwise the first could be done before the
    // second starts, and the two would hardly overlap.
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    auto sender = [&](bool voice) {
        while (!go.load())
            std::this_thread::yield();
        const auto frame = frameOf(100);
        for (int i = 0; i < kPerThread; ++i)
            voice ? link->sendFrame(frame) : link->sendSilence();
        finished += 1;
    };
    std::thread capture(sender, true);
    std::thread pump(sender, false);
    go = true;

    // Received while they send, so the socket buffer does not overflow; any datagram lost on the way
    // only shortens the list.
    std::set<std::uint32_t> sequences;
    // The opening silence has number 1 and the two threads add 300 each, so the highest number is
    // 601.
    const std::uint32_t last = 1 + 2 * kPerThread;
    bool pairsInStep = true;
    while (!sequences.contains(last)) {
        // While a thread is still sending, a long wait tolerates a slow machine. Once both are
        // done, half a second without a datagram means the rest was lost, and the loop ends
        // without number 601.
        auto bytes = peer.receive(finished.load() == 2 ? 500ms : 10s);
        if (!bytes) break;
        auto d = MediaDatagram::parse(*bytes);
        if (!d) {
            // Not ASSERT: the senders must be joined first.
            ADD_FAILURE() << "the link sent a datagram that does not parse";
            continue;
        }
        pairsInStep = pairsInStep && d->timestamp == d->sequence * 480;
        // insert reports false for a number already in the set, which is how a duplicate shows.
        EXPECT_TRUE(sequences.insert(d->sequence).second) << "sequence " << d->sequence << " sent twice";
    }
    capture.join();
    pump.join();
    EXPECT_TRUE(pairsInStep) << "a timestamp is not 480 samples per sequence number";

    // One more datagram shows where the counter ended up: 602 proves that the 601 sends before it
    // took one number each, even if some datagrams were lost.
    link->sendSilence();
    for (;;) {
        auto d = peer.receiveDatagram();
        if (d.sequence <= last) continue; // left over from the two senders
        EXPECT_EQ(d.sequence, last + 1);
        EXPECT_EQ(d.timestamp, (last + 1) * 480);
        break;
    }
}

// ---- Receiving --------------------------------------------------------------------------------------------

class MediaLinkReceive : public ::testing::Test {
protected:
    void SetUp() override {
        link = linkTo(peer);
        ASSERT_TRUE(link);
        // Besides supplying the address, this takes the opening silence out of the socket's queue.
        ASSERT_TRUE(peer.receive()); // the link's first silence tells the peer where it is
    }

    // Waits until the link has taken `count` frames into its jitter buffer.
    void waitForPushed(std::uint64_t count) {
        ASSERT_TRUE(eventually([&] { return link->downlinkStats().pushed >= count; }))
            << "pushed " << link->downlinkStats().pushed << " of " << count;
        // The wait above accepts more than `count`; this catches a datagram that should have been
        // dropped but was pushed as well.
        EXPECT_EQ(link->downlinkStats().pushed, count);
    }

    // The level is stored after the frame is pushed, so a count seen in the statistics does not yet show it.
    void waitForLevel(float level) {
        // Compared for exact equality, so tests write the expected level as the same float
        // division, peak over 32767.
        ASSERT_TRUE(eventually([&] { return link->lastDownlinkLevel() == level; }))
            << "level " << link->lastDownlinkLevel() << ", expected " << level;
    }

    // Declared before the link, so it is destroyed after it: the peer's socket stays open until
    // the link is gone.
    ServerPeer peer;
    std::shared_ptr<MediaLink> link;
};

TEST_F(MediaLinkReceive, VoiceReachesPlaybackWithItsPeakLevel) {
    EXPECT_EQ(link->lastDownlinkLevel(), 0.0f);
    std::vector<std::int16_t> first = frameOf(1000);
    // The negative peak would give a level of about 0.5. The wait below expects 2000 / 32767,
    // about 0.06, so the level has to follow the latest frame and not hold the highest.
    first[17] = -16384;
    peer.send(MediaKind::voice, 10, first);
    peer.send(MediaKind::voice, 11, frameOf(2000));
    waitForPushed(2);
    waitForLevel(2000.0f / 32767.0f);

    std::vector<std::int16_t> played(480);
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::live);
    EXPECT_EQ(played, first);
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::live);
    EXPECT_EQ(played, frameOf(2000));
}

TEST_F(MediaLinkReceive, FullScaleNegativeSampleGivesALevelJustAboveOne) {
    std::vector<std::int16_t> frame = frameOf(5);
    // The magnitude 32768 does not fit in 16 bits, so a peak taken in std::int16_t would come out
    // wrong. Divided by 32767 it gives about 1.00003.
    frame[479] = -32768;
    peer.send(MediaKind::voice, 1, frame);
    waitForPushed(1);
    waitForLevel(32768.0f / 32767.0f);
    EXPECT_GT(link->lastDownlinkLevel(), 1.0f);
}

TEST_F(MediaLinkReceive, ForeignTokensAndGarbageAreDroppedAndOnlyVoiceSetsTheLevel) {
    peer.send(MediaKind::voice, 1, frameOf(8000));
    waitForPushed(1);
    const float level = 8000.0f / 32767.0f;
    waitForLevel(level);

    Bytes other = kToken;
    // A single flipped bit in the last byte, so a comparison that stops short of the full token
    // would let the frame through. It also uses sequence 2, the number of the genuine silence
    // below, and would be heard in its place.
    other[15] ^= 0x01;
    peer.send(MediaKind::voice, 2, frameOf(30000), other);
    peer.sendBytes(Bytes(100, 0x4F));
    peer.sendBytes(Bytes{});
    // Datagrams from one socket arrive in order on loopback: once these two are in, the ones above were seen.
    peer.send(MediaKind::silence, 2, {});
    peer.send(MediaKind::test, 3, frameOf(-20000));
    // Three are counted: voice 1, silence 2 and test 3. The foreign, garbled and empty datagrams
    // add nothing.
    waitForPushed(3);
    EXPECT_EQ(link->lastDownlinkLevel(), level);

    std::vector<std::int16_t> played(480);
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::live);
    EXPECT_EQ(played, frameOf(8000));
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::live);
    EXPECT_EQ(played, frameOf(0)) << "a silence datagram plays as silence";
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::live);
    EXPECT_EQ(played, frameOf(-20000)) << "a test datagram plays as audio";
}

TEST_F(MediaLinkReceive, PersistentReceiveErrorDoesNotSpin) {
    // The fixture's link has to go first, so that the difference between the two listings is
    // exactly the new link's socket.
    link.reset();
    std::set<int> before = openSockets();
    link = linkTo(peer);
    ASSERT_TRUE(link);
    ASSERT_TRUE(peer.receive());
    std::set<int> after = openSockets();
    std::vector<int> added;
    std::ranges::set_difference(after, before, std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    auto threads = threadsNamed("media-link-rx");
    ASSERT_EQ(threads.size(), 1u);

    // Once a datagram has come through, the thread is back in (or on its way to) a blocking receive.
    peer.send(MediaKind::voice, 1, frameOf(100));
    waitForPushed(1);

    // The descriptor number turns into something that is not a socket. A receive already blocked holds the
    // old socket and still gets the next datagram; every receive after that fails at once.
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    // dup2 closes the old socket and reuses its number in one step, so no other thread can be
    // given that number in between.
    ASSERT_EQ(dup2(devNull, added[0]), added[0]);
    close(devNull);
    peer.send(MediaKind::voice, 2, frameOf(100));
    // Not taken when the thread had not blocked yet; it failed at once then.
    (void)eventually([&] { return link->downlinkStats().pushed == 2; }, 2s);

    // A second of the thread's life, measured: a receive that failed and was tried again at once would spin.
    std::uint64_t start = cpuTimeNs(threads[0]);
    std::this_thread::sleep_for(1s);
    std::uint64_t used = cpuTimeNs(threads[0]) - start;
    // A spinning thread would use close to the full 1000 ms; the limit of 200 ms leaves room for
    // retries with pauses.
    EXPECT_LT(used, 200'000'000u) << "the receive thread ran " << used / 1'000'000 << " ms of one second";

    // Stopping has to end the thread even though the descriptor is no longer a socket.
    link->stop();
    EXPECT_TRUE(threadsNamed("media-link-rx").empty());
}

// ---- Stopping ---------------------------------------------------------------------------------------------

TEST(MediaLinkStop, JoinsTheThreadClosesTheSocketAndSendsNothingMore) {
    ServerPeer peer;
    // Taken after the peer is made, so its socket is in both listings and the link accounts for
    // exactly one more.
    std::set<int> before = openSockets();
    auto link = linkTo(peer);
    ASSERT_TRUE(link);
    ASSERT_TRUE(peer.receive());
    EXPECT_EQ(threadsNamed("media-link-rx").size(), 1u);
    EXPECT_EQ(openSockets().size(), before.size() + 1);

    link->stop();
    EXPECT_TRUE(threadsNamed("media-link-rx").empty());
    EXPECT_EQ(openSockets(), before) << "the socket is closed once stop() returns";
    // A second stop has to return without harm.
    link->stop();

    link->sendFrame(frameOf(1234));
    link->sendSilence();
    EXPECT_FALSE(peer.receive(300ms)) << "a stopped link sent a datagram";

    // Playback still gets frames: silence while waiting.
    std::vector<std::int16_t> played(480, 99);
    EXPECT_EQ(link->popPlaybackFrame(played), JitterPopResult::waiting);
    EXPECT_EQ(played, frameOf(0));
}

TEST(MediaLinkStop, ConcurrentStopsAndSendsEndCleanly) {
    ServerPeer peer;
    // Repeated so that the stops meet the sender at different moments. Sending goes on until both
    // stops have returned, so frames come before, during and after them.
    for (int round = 0; round < 20; ++round) {
        auto link = linkTo(peer);
        ASSERT_TRUE(link);
        std::atomic<bool> done{false};
        std::thread sender([&] {
            const auto frame = frameOf(7);
            while (!done.load())
                link->sendFrame(frame);
        });
        std::thread stopper([&] { link->stop(); });
        link->stop();
        stopper.join();
        // Set and joined before the round ends, because the sender uses `link` and `done` by
        // reference.
        done = true;
        sender.join();
        EXPECT_TRUE(threadsNamed("media-link-rx").empty());
    }
}

TEST(MediaLinkStop, DestroyingTheLinkStopsIt) {
    ServerPeer peer;
    std::set<int> before = openSockets();
    {
        // This is the test's only reference, so leaving the block has to destroy the link; a
        // receive thread that kept its own shared_ptr would keep it alive and fail the checks
        // below.
        auto link = linkTo(peer);
        ASSERT_TRUE(link);
    }
    EXPECT_TRUE(threadsNamed("media-link-rx").empty());
    EXPECT_EQ(openSockets(), before);
}

// ---- With the station's media engine ----------------------------------------------------------------------

TEST(MediaLinkWithEngine, VoiceOfOneLinkReachesTheOtherThroughTheServer) {
    MediaEngine engine(false);
    std::uint16_t port = engine.start(0);
    auto talkerGrant = engine.grantToken("talker");
    auto listenerGrant = engine.grantToken("listener");
    // Routes the talker to the listener only, not the other way round.
    engine.updateRouting({{"talker", {"listener"}}});

    auto talker = MediaLink::create("127.0.0.1", talkerGrant.port, talkerGrant.token);
    auto listener = MediaLink::create("127.0.0.1", listenerGrant.port, listenerGrant.token);
    ASSERT_TRUE(talker);
    ASSERT_TRUE(listener);
    EXPECT_EQ(talkerGrant.port, port);

    // Talk in 10 ms frames until the listener hears it (or give up after a generous while).
    const auto frame = frameOf(6000);
    auto next = std::chrono::steady_clock::now();
    auto until = next + 20s;
    while (listener->lastDownlinkLevel() == 0.0f && std::chrono::steady_clock::now() < until) {
        talker->sendFrame(frame);
        // Adding to the planned time instead of to now keeps the average at one frame per 10 ms:
        // after a late wake-up the next sleeps are shorter.
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    // Only voice sets the level, so a value above 0 means the talker's frames arrived, not mere
    // silence.
    EXPECT_GT(listener->lastDownlinkLevel(), 0.0f);
    EXPECT_GT(listener->downlinkStats().pushed, 0u);
    listener->stop();
    talker->stop();
    engine.stop();
}

} // namespace
} // namespace ov
