// The media engine over real UDP on 127.0.0.1 with scripted devices. Most cases drive the mix tick
// themselves (the engine runs its socket and receive thread, the test stands in for "media-mix"), so that
// what each tick sends is exact; the last cases run the engine's own mix thread.
#include "OVFoundation/Json.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "Support/AudioFrames.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/SpscRing.hpp"
#include "OVFoundation/Base64.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::levelFrame;
using testing::MediaTestDevice;
using Samples = std::vector<std::int16_t>;

using test::eventually;
using test::kFrame;

// The names of the threads this process runs now.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

// The one value all samples of a voice datagram hold; fails the test when they differ.
std::int16_t levelOf(const MediaDatagram& d) {
    EXPECT_EQ(d.kind, MediaKind::voice);
    EXPECT_EQ(d.samples.size(), kFrame);
    if (d.samples.empty()) return 0;
    EXPECT_TRUE(std::all_of(d.samples.begin(), d.samples.end(), [&](auto s) { return s == d.samples[0]; }))
        << "samples differ within one frame";
    return d.samples[0];
}

// Levels of the voice datagrams, 0 for silence datagrams.
std::vector<int> levelsOf(const std::vector<MediaDatagram>& datagrams) {
    std::vector<int> out;
    for (const auto& d : datagrams)
        out.push_back(d.kind == MediaKind::silence ? 0 : levelOf(d));
    return out;
}

// Calibration noise as it must sound: Knuth's MMIX generator, upper 32 bits as a signed value, 0.35 of
// full scale, truncated. `state` moves on as the engine's does.
Samples calibrationNoise(std::uint64_t& state, std::size_t samples) {
    Samples out(samples);
    for (auto& s : out) {
        state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
        auto upper = static_cast<std::int32_t>(static_cast<std::uint32_t>(state >> 32));
        s = static_cast<std::int16_t>(std::clamp(upper / 2147483647.0 * 0.35 * 32767.0, -32768.0, 32767.0));
    }
    return out;
}

bool contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// ---- Fixture: engine with the test as its mix thread ------------------------------------------------------

class MediaEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        sentBefore_ = MediaTestDevice::totalSent();
        port = MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    }

    // A device with a token that has sent its first (silence) datagram, so the engine knows its address.
    std::unique_ptr<MediaTestDevice> join(const std::string& id) {
        auto device = std::make_unique<MediaTestDevice>(engine.grantToken(id));
        device->sendSilence(0);
        waitReceived();
        return device;
    }

    std::uint64_t received() const { return MediaEngineTestAccess::datagramsHandled(engine); }

    // Waits until the receive thread has taken every datagram the test devices sent.
    void waitReceived() {
        const std::uint64_t expected = MediaTestDevice::totalSent() - sentBefore_;
        eventually([&] { return received() >= expected; });
        ASSERT_EQ(received(), expected) << "the receive thread did not take every datagram";
    }

    void tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            MediaEngineTestAccess::runTick(engine);
    }

    // Sends `frames` voice frames of one level, numbered on from `seq`.
    void send(MediaTestDevice& talker, std::uint32_t& seq, std::int16_t level, int frames = 1) {
        for (int i = 0; i < frames; ++i)
            talker.sendLevel(seq++, level);
        waitReceived();
    }

    // Puts the routing in and runs the tick that opens the talks (their buffers start empty).
    void route(std::vector<MediaRoute> routes) {
        engine.updateRouting(std::move(routes));
        tick();
    }

    MediaEngine engine{false}; // content checks need the voice as sent
    std::uint16_t port = 0;

private:
    std::uint64_t sentBefore_ = 0;
};

// ---- Start, stop, ports
// ------------------------------------------------------------------------------------

TEST_F(MediaEngineTest, StartBindsAPortAndRefusesASecondStart) {
    EXPECT_NE(port, 0);
    EXPECT_EQ(engine.port(), port);
    EXPECT_TRUE(engine.isRunning());
    try {
        engine.start(0);
        FAIL() << "a running engine started again";
    } catch (const MediaEngineError& e) {
        EXPECT_EQ(e, MediaEngineError::alreadyRunning());
    }
    EXPECT_EQ(engine.port(), port);
}

TEST_F(MediaEngineTest, BusyPortFailsWithTheBindErrorAndAFreePortStillWorks) {
    MediaEngine second(false);
    try {
        second.start(port);
        FAIL() << "bound a port that is in use";
    } catch (const MediaEngineError& e) {
        EXPECT_EQ(e, MediaEngineError::bindFailed(EADDRINUSE));
    }
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(second.port(), 0);
    std::uint16_t other = second.start(0);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, port);
}

TEST(MediaEngineLifecycle, StopJoinsKeepsThePortAndTheEngineStartsAgain) {
    MediaEngine engine(false);
    EXPECT_EQ(engine.port(), 0);
    std::uint16_t first = engine.start(0);
    const auto runs = [](const char* thread) {
        const auto names = threadNames();
        return std::find(names.begin(), names.end(), thread) != names.end();
    };
    EXPECT_TRUE(eventually([&] { return runs("media-mix") && runs("media-rx"); }));
    engine.stop();
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.port(), first);
    // Joined: the mix thread is gone, so no tick can come after stop().
    EXPECT_FALSE(runs("media-mix"));
    EXPECT_FALSE(runs("media-rx"));

    // The old port is free again once stop() has returned: the socket is closed, not merely shut down.
    EXPECT_EQ(engine.start(first), first);
    MediaTestDevice device(engine.grantToken("d1"));
    device.sendSilence(1);
    eventually([&] { return engine.snapshotStats().accepted != 0 && engine.completedTicks() != 0; });
    EXPECT_EQ(engine.snapshotStats().accepted, 1u);
    EXPECT_GT(engine.completedTicks(), 0u) << "the restarted engine ticks";
}

// ---- Tokens
// ------------------------------------------------------------------------------------------------

TEST_F(MediaEngineTest, GrantsCarryPortFormatAndDistinctTokens) {
    MediaGrantPayload a = engine.grantToken("a");
    MediaGrantPayload b = engine.grantToken("b");
    for (const auto& grant : {a, b}) {
        EXPECT_EQ(grant.port, port);
        EXPECT_EQ(grant.sampleRate, 48000);
        EXPECT_EQ(grant.frameSamples, 480);
        EXPECT_EQ(grant.token.size(), 24u);
        auto raw = base64::decode(grant.token);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), 16u);
    }
    EXPECT_NE(a.token, b.token);
}

TEST_F(MediaEngineTest, RegrantRetiresTheOldTokenDropsOldAudioAndContinuesTheSequence) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    std::uint32_t seq = 1;
    send(*a, seq, 1000, 3);
    tick(2);
    auto before = b->drain();
    ASSERT_EQ(before.size(), 3u); // the opening tick's silence, then two frames
    std::uint32_t lastSeq = before.back().sequence;

    // Old frames still buffered for a, then a new grant for b (the listener) and for a (the talker).
    send(*a, seq, 2000, 4);
    MediaGrantPayload renewed = engine.grantToken("b");
    MediaStats was = engine.snapshotStats();
    b->sendSilence(99); // still with the old token
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().unknownToken, was.unknownToken + 1);
    b->setGrant(renewed);

    a->setGrant(engine.grantToken("a")); // drops a's four buffered frames
    tick();
    auto after = b->drain();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, MediaKind::silence) << "frames from before the new grant were played";
    EXPECT_EQ(after[0].sequence, lastSeq + 1);
    EXPECT_EQ(after[0].timestamp, (lastSeq + 1) * 480u);
    EXPECT_EQ(toString(after[0].token), toString(b->token()));
}

TEST_F(MediaEngineTest, RevokedDeviceIsUnknownAndAFreshGrantStartsOver) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    tick(2);
    EXPECT_EQ(b->drain().size(), 3u);
    engine.revoke("b");
    engine.revoke("nobody");
    MediaStats was = engine.snapshotStats();
    b->sendSilence(5);
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().unknownToken, was.unknownToken + 1);
    tick(3);
    EXPECT_TRUE(b->drain().empty());

    b->setGrant(engine.grantToken("b"));
    b->sendSilence(6);
    waitReceived();
    tick();
    auto again = b->drain();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].sequence, 1u) << "a revoked device comes back as a new one";
}

// A change whose plan cannot be built (memory short) fails as a whole: the engine goes on exactly as it was.
TEST_F(MediaEngineTest, FailedChangesLeaveTheEngineAsItWas) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    (void)b->drain();
    auto ring = SpscRing::create(1 << 16);
    engine.updateConsoleSinks({{"bus", ring->raw, {"a"}, 32767, nullptr}});
    const auto sinks = MediaEngineTestAccess::appliedSinks(engine);

    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.updateRouting({}), std::bad_alloc);
    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.updateConsoleSinks({}), std::bad_alloc);
    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.grantToken("a"), std::bad_alloc);
    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.grantToken("newcomer"), std::bad_alloc);
    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.revoke("b"), std::bad_alloc);
    MediaEngineTestAccess::failPlanBuilds(engine, 1);
    EXPECT_THROW(engine.setEchoReferenceDevice("a"), std::bad_alloc);

    EXPECT_EQ(MediaEngineTestAccess::appliedSinks(engine), sinks);
    EXPECT_EQ(MediaEngineTestAccess::registeredDevices(engine), (std::vector<std::string>{"a", "b"}));
    // A later change publishes the inputs as they stand: the routing is still a's talk to b, and a's token
    // is still the one it had.
    engine.setEchoReferenceDevice(std::nullopt);
    std::uint32_t seq = 1;
    send(*a, seq, 1234, 2);
    tick(2);
    EXPECT_EQ(levelsOf(b->drain()), (std::vector<int>{1234, 1234}));
    EXPECT_EQ(ring->readableSamples(), static_cast<std::int64_t>(2 * kFrame));

    // Revoked, a has no token left behind that would still be taken.
    engine.revoke("a");
    MediaStats was = engine.snapshotStats();
    a->sendSilence(seq++);
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().unknownToken, was.unknownToken + 1);
    EXPECT_EQ(engine.snapshotStats().accepted, was.accepted);
}

// ---- Receive path
// ------------------------------------------------------------------------------------------

TEST_F(MediaEngineTest, MalformedDatagramsAreCountedAndDropped) {
    auto a = join("a");
    Bytes good(28, 0);
    good[0] = 0x4F;
    good[1] = 0x21; // version 2, silence
    std::copy(a->token().begin(), a->token().end(), good.begin() + 4);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    auto with = [&](std::size_t index, std::uint8_t value) {
        Bytes b = good;
        b[index] = value;
        return b;
    };
    Bytes tooLong = good;
    tooLong[1] = 0x20;
    tooLong.resize(28 + 962);
    Bytes oddVoice = good;
    oddVoice[1] = 0x20;
    oddVoice.resize(31);
    Bytes silenceWithSamples = good;
    silenceWithSamples.resize(30);
    const std::vector<Case> cases = {
        {"short header", Bytes(good.begin(), good.begin() + 27)},
        {"wrong magic", with(0, 0x4E)},
        {"wrong version", with(1, 0x31)},
        {"unknown kind", with(1, 0x23)},
        {"voice of 481 samples", tooLong},
        {"odd sample bytes", oddVoice},
        {"silence with samples", silenceWithSamples},
    };
    MediaStats was = engine.snapshotStats();
    for (const Case& c : cases)
        a->sendRaw(c.bytes);
    waitReceived();
    MediaStats now = engine.snapshotStats();
    EXPECT_EQ(now.malformed, was.malformed + cases.size());
    EXPECT_EQ(now.accepted, was.accepted);
    EXPECT_EQ(now.unknownToken, was.unknownToken);
    a->sendRaw(good);
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().accepted, was.accepted + 1)
        << "the well-formed 28-byte silence datagram";
}

TEST_F(MediaEngineTest, TestDatagramsArePlayedLikeVoice) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    std::array<std::uint8_t, 988> bytes{};
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        std::size_t size = encodeMediaDatagram(MediaKind::test, a->token(), seq, seq * 480u, false,
                                               Samples(kFrame, 2500), bytes);
        ASSERT_EQ(size, bytes.size());
        a->sendRaw(std::span<const std::uint8_t>(bytes.data(), size));
    }
    waitReceived();
    tick(3);
    EXPECT_EQ(levelsOf(b->drain()), (std::vector<int>{0, 2500, 2500, 2500}));
}

TEST_F(MediaEngineTest, ForgedTokenIsUnknownAndItsSenderGetsNothing) {
    auto a = join("a");
    MediaGrantPayload grantB = engine.grantToken("b");
    // b's token with one byte changed, from a socket of its own: the real b never sent anything.
    Bytes forged = base64::decode(grantB.token).value();
    forged[7] ^= 0x01;
    MediaGrantPayload forgedGrant = grantB;
    forgedGrant.token = base64::encode(forged);
    MediaTestDevice forger(forgedGrant);
    MediaStats was = engine.snapshotStats();
    forger.sendLevel(1, 5000);
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().unknownToken, was.unknownToken + 1);
    EXPECT_EQ(engine.snapshotStats().accepted, was.accepted);

    route({{"a", {"b"}}});
    tick(3);
    EXPECT_TRUE(forger.drain().empty()) << "a forged token took over b's downlink";
    EXPECT_EQ(engine.snapshotStats().downlinkSent, 0u) << "b never sent, so it has no address";
}

TEST_F(MediaEngineTest, DownlinkFollowsTheNewestSenderAddress) {
    auto a = join("a");
    MediaGrantPayload grantB = engine.grantToken("b");
    MediaTestDevice firstHome(grantB);
    MediaTestDevice secondHome(grantB);
    firstHome.sendSilence(1);
    waitReceived();
    route({{"a", {"b"}}});
    EXPECT_TRUE(firstHome.receive(5000ms).has_value());
    EXPECT_TRUE(firstHome.drain().empty());
    secondHome.sendSilence(2);
    waitReceived();
    tick();
    EXPECT_TRUE(secondHome.receive(5000ms).has_value());
    EXPECT_TRUE(secondHome.drain().empty());
    EXPECT_TRUE(firstHome.drain().empty());
}

// Someone who resends a copy of a datagram a device sent earlier, from an address of their own, must not
// take the device's downlink; a device that really moves sends on with newer sequences and is followed.
// From another address a datagram counts only up to 1500 ahead of the token's newest: a forged sequence far
// ahead moves nothing and must not make the device's own next datagrams look old. From the address the
// downlink goes to, any newer sequence is the newest. The sequence wraps at 2^32, so 0 follows 0xFFFFFFFF.
TEST_F(MediaEngineTest, DownlinkMovesOnlyForADatagramNewerThanTheTokensNewest) {
    enum From { home, other }; // 127.0.0.2, 127.0.0.3
    struct Step {
        From from;
        std::uint32_t sequence;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // sent in this order, each taken before the next
        From downlink;           // where the next tick's datagram must go
    };
    const Case cases[] = {
        {"exact replay of the last datagram", {{home, 10}, {other, 10}}, home},
        {"replay of an earlier datagram", {{home, 10}, {other, 9}}, home},
        {"replay from long ago", {{home, 100000}, {other, 1}}, home},
        {"the next datagram", {{home, 10}, {other, 11}}, other},
        {"newer after a gap of lost datagrams", {{home, 10}, {other, 500}}, other},
        {"furthest ahead within the window", {{home, 10}, {other, 1510}}, other},
        {"one past the window", {{home, 10}, {other, 1511}}, home},
        {"next across the wrap", {{home, 0xFFFFFFFFu}, {other, 0}}, other},
        {"newer across the wrap", {{home, 0xFFFFFFF0u}, {other, 5}}, other},
        {"furthest within the window across the wrap", {{home, 0xFFFFFF9Cu}, {other, 1400}}, other},
        {"past the window across the wrap", {{home, 0xFFFFFF9Cu}, {other, 1401}}, home},
        {"older across the wrap", {{home, 5}, {other, 0xFFFFFFF0u}}, home},
        {"far-ahead forgery", {{home, 0}, {other, 0x7FFFFFFFu}}, home},
        {"half the circle away is not newer", {{home, 0}, {other, 0x80000000u}}, home},
        {"after a far-ahead forgery the device's next datagram keeps the downlink",
         {{home, 10}, {other, 10 + 0x7FFFFFFFu}, {home, 11}},
         home},
        {"a far-ahead forgery leaves the newest alone, so a real move is still followed",
         {{home, 10}, {other, 0x7FFFFFF0u}, {other, 11}},
         other},
        {"the device's own datagrams count however far they jump",
         {{home, 10}, {home, 100000}, {other, 99999}},
         home},
        {"the window counts from the device's own newest",
         {{home, 10}, {home, 100000}, {other, 100001}},
         other},
        {"a move within the window is followed, then a late datagram from the old address moves nothing",
         {{home, 10}, {other, 20}, {home, 15}},
         other},
        {"a device that moves back is followed again", {{home, 10}, {other, 20}, {home, 21}}, home},
        {"after a move, the new address advances the newest beyond the window",
         {{home, 10}, {other, 20}, {other, 5000}, {home, 4000}},
         other},
    };
    auto a = join("a");
    std::vector<std::unique_ptr<MediaTestDevice>> kept; // earlier cases' sockets still get their tails
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "b" + std::to_string(index++);
        MediaGrantPayload grant = engine.grantToken(id);
        std::unique_ptr<MediaTestDevice> sockets[] = {std::make_unique<MediaTestDevice>(grant, "127.0.0.2"),
                                                      std::make_unique<MediaTestDevice>(grant, "127.0.0.3")};
        for (const Step& step : c.steps) {
            sockets[step.from]->sendSilence(step.sequence);
            waitReceived();
        }
        route({{"a", {id}}});
        MediaTestDevice& receiver = *sockets[c.downlink];
        MediaTestDevice& bystander = *sockets[c.downlink == home ? other : home];
        EXPECT_TRUE(receiver.receive(5000ms).has_value()) << "the downlink did not arrive where expected";
        EXPECT_TRUE(receiver.drain().empty());
        EXPECT_TRUE(bystander.drain().empty()) << "the downlink went to the other address";
        for (auto& socket : sockets)
            kept.push_back(std::move(socket));
    }
}

// A device that reconnects gets a new token and a new link that counts from 1 again, usually from a new
// address: it is followed however far its old link had counted, and nobody can move it back with the old
// token or with a replay under the new one.
TEST_F(MediaEngineTest, AFreshTokenAfterAReconnectFollowsTheDevice) {
    auto a = join("a");
    MediaGrantPayload first = engine.grantToken("b");
    MediaTestDevice before(first, "127.0.0.2");
    before.sendSilence(90000);
    waitReceived();
    route({{"a", {"b"}}});
    ASSERT_TRUE(before.receive(5000ms).has_value());
    ASSERT_TRUE(before.drain().empty());

    MediaGrantPayload second = engine.grantToken("b");
    MediaTestDevice after(second, "127.0.0.3");
    after.sendSilence(1);
    after.sendSilence(2);
    waitReceived();
    tick();
    EXPECT_TRUE(after.receive(5000ms).has_value()) << "the reconnected device was not followed";
    EXPECT_TRUE(after.drain().empty());
    EXPECT_TRUE(before.drain().empty());

    MediaStats was = engine.snapshotStats();
    before.sendSilence(90001); // the old token, newer than anything it sent
    MediaTestDevice replayer(second, "127.0.0.4");
    replayer.sendSilence(1); // the new link's first datagram again
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().unknownToken, was.unknownToken + 1);
    tick();
    EXPECT_TRUE(after.receive(5000ms).has_value());
    EXPECT_TRUE(after.drain().empty());
    EXPECT_TRUE(before.drain().empty());
    EXPECT_TRUE(replayer.drain().empty()) << "a replay under the new token took the downlink";
}

// ---- Routing, mixing, downlink
// -----------------------------------------------------------------------------

TEST_F(MediaEngineTest, TalkerReachesItsListenersAndNeverHearsItself) {
    auto a = join("a");
    auto b = join("b");
    auto c = join("c");
    route({{"a", {"a", "b", "c"}}});
    std::uint32_t seq = 1;
    send(*a, seq, 1234, 3);
    tick(3);
    for (MediaTestDevice* listener : {b.get(), c.get()})
        EXPECT_EQ(levelsOf(listener->drain()), (std::vector<int>{0, 1234, 1234, 1234}));
    EXPECT_TRUE(a->drain().empty());
}

// Devices joining one after another leave their plan for later: the new token is taken at once, the mix
// reaches its device from the published plan on, and a change made at once publishes what waited too.
TEST_F(MediaEngineTest, ChangesLeftForLaterReachTheMixWithTheNextPlan) {
    auto a = join("a");
    MediaTestDevice b(engine.grantToken("b", MediaEngine::PlanUpdate::later));
    MediaStats was = engine.snapshotStats();
    b.sendSilence(0);
    waitReceived();
    EXPECT_EQ(engine.snapshotStats().accepted, was.accepted + 1) << "the new token waits for no plan";

    engine.updateRouting({{"a", {"b"}}}, MediaEngine::PlanUpdate::later);
    tick();
    std::uint32_t seq = 1;
    send(*a, seq, 1234, 2);
    tick(2);
    EXPECT_TRUE(b.drain().empty()) << "a plan nobody published reached the mix";

    engine.publishPlan();
    tick(); // opens the talk
    send(*a, seq, 2345, 2);
    tick(2);
    EXPECT_EQ(levelsOf(b.drain()), (std::vector<int>{0, 2345, 2345}));

    // c waits for a plan; a route change made at once brings it along.
    MediaTestDevice c(engine.grantToken("c", MediaEngine::PlanUpdate::later));
    c.sendSilence(0);
    waitReceived();
    route({{"a", {"b", "c"}}});
    send(*a, seq, 3456, 3);
    tick(3);
    EXPECT_TRUE(contains(levelsOf(c.drain()), 3456));
    const std::uint64_t serial = MediaEngineTestAccess::publishedPlanSerial(engine);
    engine.publishPlan(); // nothing waits: no new plan
    EXPECT_EQ(MediaEngineTestAccess::publishedPlanSerial(engine), serial);
}

// What may follow a grant left for later before its plan is published: the registry and the next plan
// always agree on the newest token, and a revoked device stays out.
TEST_F(MediaEngineTest, AGrantLeftForLaterMeetsARevokeARegrantAndAStop) {
    using Update = MediaEngine::PlanUpdate;
    enum class Then { revoke, regrantLater, regrantNow, stop };
    for (const Then then : {Then::revoke, Then::regrantLater, Then::regrantNow, Then::stop}) {
        SCOPED_TRACE(static_cast<int>(then));
        const std::string id = "late-" + std::to_string(static_cast<int>(then));
        const MediaGrantPayload first = engine.grantToken(id, Update::later);
        std::optional<MediaGrantPayload> second;
        switch (then) {
        case Then::revoke:
            engine.revoke(id);
            break;
        case Then::regrantLater:
            second = engine.grantToken(id, Update::later);
            break;
        case Then::regrantNow:
            second = engine.grantToken(id, Update::now);
            break;
        case Then::stop:
            engine.stop();
            break;
        }
        engine.publishPlan();
        const auto planned = MediaEngineTestAccess::plannedDevices(engine);
        const bool inPlan = std::find(planned.begin(), planned.end(), id) != planned.end();
        EXPECT_EQ(inPlan, then != Then::revoke);
        if (then == Then::stop) {
            port = MediaEngineTestAccess::startWithoutMixThread(engine, 0);
            continue;
        }
        // The first token is only good while nothing replaced it.
        const auto accepted = [&](const MediaGrantPayload& grant) {
            MediaTestDevice device(grant);
            const MediaStats was = engine.snapshotStats();
            device.sendSilence(0);
            waitReceived();
            return engine.snapshotStats().accepted == was.accepted + 1;
        };
        EXPECT_FALSE(accepted(first));
        if (second) {
            EXPECT_TRUE(accepted(*second));
        }
    }
}

TEST_F(MediaEngineTest, ListenersWithTheSameSpeakersShareOneMixClampedOnce) {
    auto a = join("a");
    auto b = join("b");
    auto c = join("c");
    auto d = join("d");
    auto e = join("e");
    // b and d hear a, c and e (routes listed in different orders); e hears a and c.
    route({{"a", {"b", "d", "e"}}, {"c", {"d", "b", "e"}}, {"e", {"b", "d"}}});
    std::uint32_t sa = 1, sc = 1, se = 1;
    send(*a, sa, 30000, 2);
    send(*c, sc, 10000, 2);
    send(*e, se, -10000, 2);
    tick();
    auto forB = b->drain();
    auto forD = d->drain();
    auto forE = e->drain();
    ASSERT_EQ(forB.size(), 2u);
    ASSERT_EQ(forD.size(), 2u);
    ASSERT_EQ(forE.size(), 2u);
    // 30000 + 10000 - 10000: one clamp at the end keeps 30000; clamping after each addition would not.
    EXPECT_EQ(levelOf(forB[1]), 30000);
    EXPECT_EQ(forB[1].samples, forD[1].samples);
    EXPECT_EQ(levelOf(forE[1]), 32767);
}

TEST_F(MediaEngineTest, SilentSpeakersGiveSilenceDatagramsAndSequenceAndTimestampAdvance) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    std::uint32_t seq = 1;
    send(*a, seq, 0, 2);
    tick(2);
    auto got = b->drain();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, MediaKind::silence);
        EXPECT_TRUE(got[i].samples.empty());
        EXPECT_EQ(got[i].sequence, i + 1);
        EXPECT_EQ(got[i].timestamp, (i + 1) * 480);
        EXPECT_EQ(got[i].encoded()->size(), 28u);
    }
}

// A send that fails (here: the socket is gone) still uses up its sequence number and timestamp.
TEST_F(MediaEngineTest, FailedSendsStillAdvanceSequenceAndTimestamp) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    ASSERT_EQ(b->drain().size(), 1u);
    engine.stop();
    tick(3);
    EXPECT_EQ(engine.snapshotStats().downlinkUnreachable, 3u);
    EXPECT_EQ(engine.snapshotStats().downlinkSent, 1u);
    MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    tick();
    auto got = b->drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sequence, 5u);
    EXPECT_EQ(got[0].timestamp, 5u * 480u);
}

TEST_F(MediaEngineTest, ListenerNeverHeardFromGetsNoDatagramAndNoTail) {
    auto a = join("a");
    engine.grantToken("quiet");
    route({{"a", {"quiet"}}});
    tick(2);
    engine.updateRouting({});
    tick(40);
    EXPECT_EQ(engine.snapshotStats().downlinkSent, 0u);
    EXPECT_EQ(engine.snapshotStats().downlinkUnreachable, 0u);
}

TEST_F(MediaEngineTest, MissingFramesAreConcealedThenLiveAgain) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    for (std::uint32_t seq = 1; seq <= 12; ++seq)
        if (seq != 7) a->sendLevel(seq, static_cast<std::int16_t>(1000 * seq));
    waitReceived();
    tick(11);
    auto levels = levelsOf(b->drain());
    // The opening tick waits; frames 1 to 6 play; 7 is the last frame at about -3 dB; 8 on play.
    std::vector<int> expected = {0,    1000, 2000,  3000, 4000, 5000, 6000, (6000 * 23197) >> 15,
                                 8000, 9000, 10000, 11000};
    EXPECT_EQ(levels, expected);
}

TEST_F(MediaEngineTest, SilenceTailIsThirtyFiveDatagramsAndANewMixRestartsIt) {
    auto a = join("a");
    auto b = join("b");
    route({{"a", {"b"}}});
    tick(2);
    engine.updateRouting({});
    tick(10);
    route({{"a", {"b"}}}); // a new mix in the middle of the tail
    engine.updateRouting({});
    tick(50);
    auto got = b->drain();
    // 3 ticks with a mix, 10 of the first tail, 1 more mix, then exactly 35 of the restarted tail.
    ASSERT_EQ(got.size(), 3u + 10u + 1u + 35u);
    for (const auto& d : got)
        EXPECT_EQ(d.kind, MediaKind::silence);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].sequence, i + 1);
    EXPECT_TRUE(a->drain().empty()) << "a talker without listeners of its own gets no tail";
}

// The next talk opens with what the device says now, never with what its buffer kept from before.
TEST_F(MediaEngineTest, NewTalkNeverOpensWithOldAudio) {
    auto a = join("a");
    auto b = join("b");
    std::uint32_t seq = 1;
    send(*a, seq, 111, 8); // sent while a was not talking (before its grant, or after it was cut off)
    route({{"a", {"b"}}});
    send(*a, seq, 222, 6);
    tick(6);
    auto first = levelsOf(b->drain());
    EXPECT_FALSE(contains(first, 111)) << "old audio at the start of a talk";
    EXPECT_TRUE(contains(first, 222));

    // A talk that ends while frames are still buffered, and voice sent after the cut.
    send(*a, seq, 333, 4);
    tick();
    engine.updateRouting({});
    tick();
    send(*a, seq, 444, 10);
    tick(3);
    (void)b->drain();
    route({{"a", {"b"}}});
    send(*a, seq, 555, 5);
    tick(5);
    auto second = levelsOf(b->drain());
    EXPECT_FALSE(contains(second, 333));
    EXPECT_FALSE(contains(second, 444));
    EXPECT_TRUE(contains(second, 555));
}

TEST(MediaEngineSuppression, StationaryNoiseIsSuppressedOnTheWayThrough) {
    MediaEngine engine(true);
    std::uint64_t sentBefore = MediaTestDevice::totalSent();
    MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    MediaTestDevice a(engine.grantToken("a"));
    MediaTestDevice b(engine.grantToken("b"));
    b.sendSilence(0);
    engine.updateRouting({{"a", {"b"}}});
    MediaEngineTestAccess::runTick(engine);
    std::uint32_t state = 12345;
    double inEnergy = 0;
    double outEnergy = 0;
    for (std::uint32_t seq = 1; seq <= 150; ++seq) {
        Samples frame(kFrame);
        for (auto& s : frame) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<std::int16_t>(static_cast<int>(state >> 22) - 512);
        }
        a.sendVoice(seq, frame);
        const std::uint64_t sent = MediaTestDevice::totalSent() - sentBefore;
        eventually([&] { return MediaEngineTestAccess::datagramsHandled(engine) >= sent; });
        MediaEngineTestAccess::runTick(engine);
        auto out = b.drain();
        if (seq <= 100) continue;
        for (auto s : frame)
            inEnergy += double(s) * s;
        for (const auto& d : out)
            for (auto s : d.samples)
                outEnergy += double(s) * s;
    }
    EXPECT_GT(inEnergy, 0);
    EXPECT_LT(outEnergy, inEnergy * 0.5) << "steady noise should have been suppressed";
}

// ---- Captures
// ----------------------------------------------------------------------------------------------

TEST_F(MediaEngineTest, CaptureCollectsEveryFrameTakenFromItsDevice) {
    auto a = join("a");
    auto b = join("b");
    EXPECT_FALSE(engine.endCapture("nope"));
    EXPECT_FALSE(engine.snapshotCapture("nope"));
    engine.beginCapture("s1", "a");
    engine.beginCapture("s2", "b"); // b does not talk: nothing is taken from it
    route({{"a", {"a"}}});          // a talks to nobody but itself: taken and captured, not sent
    std::uint32_t seq = 1;
    send(*a, seq, 700, 3);
    tick(3);
    EXPECT_TRUE(a->drain().empty());
    Samples expected(kFrame, 0);
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), kFrame, 700);
    EXPECT_EQ(engine.snapshotCapture("s1"), expected);
    EXPECT_EQ(engine.snapshotCapture("s2"), Samples{});
    EXPECT_EQ(engine.endCapture("s1"), expected);
    EXPECT_FALSE(engine.snapshotCapture("s1"));

    engine.beginCapture("s2", "a");
    tick();
    engine.beginCapture("s2", "a"); // restarts empty
    EXPECT_EQ(engine.endCapture("s2"), Samples{});
}

TEST_F(MediaEngineTest, CaptureStopsAtThreeHundredSeconds) {
    auto a = join("a");
    engine.beginCapture("long", "a");
    route({{"a", {"a"}}});
    tick(30'005);
    auto held = engine.endCapture("long");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), static_cast<std::size_t>(MediaEngine::captureCapSamples));
}

// ---- Console buses
// -----------------------------------------------------------------------------------------

class MediaConsoleTest : public MediaEngineTest {
protected:
    std::shared_ptr<SpscRing> makeRing() {
        auto ring = SpscRing::create(1 << 16);
        EXPECT_TRUE(ring);
        return ring;
    }
};

TEST_F(MediaConsoleTest, GainLeavesUnityBitExactAndHalvesTowardsMinusInfinity) {
    auto a = join("a");
    Samples probe(kFrame, 0);
    const Samples head = {-32768, -1, 1, 32767, 12345, -12345, 3};
    std::copy(head.begin(), head.end(), probe.begin());
    struct Case {
        std::int32_t gain;
        Samples expectedHead;
    };
    const std::vector<Case> cases = {
        {32767, head},
        {16384, {-16384, -1, 0, 16383, 6172, -6173, 1}},
        {0, {0, 0, 0, 0, 0, 0, 0}},
    };
    std::uint32_t seq = 1;
    for (const Case& c : cases) {
        auto ring = makeRing();
        engine.updateConsoleSinks({{"bus", ring->raw, {"a"}, c.gain, nullptr}});
        engine.updateRouting({});
        tick(); // a's talk on the bus opens
        a->sendVoice(seq++, probe);
        a->sendVoice(seq++, probe);
        waitReceived();
        (void)ring->read(1 << 16);
        tick();
        Samples written = ring->read(1 << 16);
        ASSERT_EQ(written.size(), kFrame) << "gain " << c.gain;
        EXPECT_EQ(Samples(written.begin(), written.begin() + 7), c.expectedHead) << "gain " << c.gain;
        float peak = engine.consoleBusPeaks().at("bus");
        float expectedPeak = c.gain == 0 ? 0.0f : c.gain == 32767 ? 1.0f : 16384.0f / 32767.0f;
        EXPECT_FLOAT_EQ(peak, expectedPeak);
        engine.updateConsoleSinks({});
        tick(2); // the talk ends, so the next case opens a new one
        (void)a->drain();
    }
}

TEST_F(MediaConsoleTest, IdleBusWritesNothingAndATestTonePlaysOneSecond) {
    auto ring = makeRing();
    engine.updateConsoleSinks({{"bus", ring->raw, {}, 32767, nullptr}});
    tick(3);
    EXPECT_EQ(ring->readableSamples(), 0);
    EXPECT_EQ(engine.consoleBusPeaks().at("bus"), 0.0f);

    engine.startTestTone("bus");
    tick(40);
    engine.startTestTone("bus"); // restarts the 100 ticks and the phase
    Samples early = ring->read(1 << 16);
    ASSERT_EQ(early.size(), 40 * kFrame);
    tick(120);
    Samples tone = ring->read(1 << 16);
    ASSERT_EQ(tone.size(), 100 * kFrame);
    EXPECT_EQ(Samples(tone.begin(), tone.begin() + 100), Samples(early.begin(), early.begin() + 100));
    EXPECT_EQ(tone[0], 0);
    EXPECT_EQ(tone[1], static_cast<std::int16_t>(std::sin(0.05759586531581288) * 9000));
    EXPECT_GE(*std::max_element(tone.begin(), tone.end()), 8990);
    EXPECT_LE(*std::max_element(tone.begin(), tone.end()), 9000);
    EXPECT_EQ(engine.consoleBusPeaks().at("bus"), 0.0f) << "the bus fell idle after the tone";
}

// The operator may give two buses one id; the tone of that id still lasts 100 ticks on each of them,
// whether they have a channel each or share one.
TEST_F(MediaConsoleTest, ATestToneOnTwoSinksOfOneBusIdLastsOneSecond) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "one channel" : "a channel each");
        auto one = makeRing();
        auto two = shared ? one : makeRing();
        engine.updateConsoleSinks(
            {{"bus", one->raw, {}, 32767, nullptr}, {"bus", two->raw, {}, 16384, nullptr}});
        engine.startTestTone("bus");
        tick(120);
        Samples first = one->read(1 << 16);
        ASSERT_EQ(first.size(), 100 * kFrame) << "one write per ring and tick, for 100 ticks";
        const std::size_t probe = 100 * kFrame - 7; // deep into the last tick: the phase ran on evenly
        double phase = 0;
        for (std::size_t i = 0; i < probe; ++i)
            phase += 0.05759586531581288;
        const auto full = static_cast<std::int16_t>(std::sin(phase) * 9000);
        const auto half = static_cast<std::int16_t>((full * 16384) >> 15);
        if (shared) {
            EXPECT_EQ(first[probe], full + half);
        } else {
            EXPECT_EQ(first[probe], full);
            Samples second = two->read(1 << 16);
            ASSERT_EQ(second.size(), 100 * kFrame);
            EXPECT_EQ(second[probe], half);
        }
        EXPECT_EQ(engine.consoleBusPeaks().at("bus"), 0.0f) << "the bus fell idle after the tone";
    }
}

TEST_F(MediaConsoleTest, BusesOnOneChannelAreSummedIntoOneWritePerTick) {
    auto a = join("a");
    auto b = join("b");
    auto shared = makeRing();
    engine.updateConsoleSinks(
        {{"one", shared->raw, {"a"}, 32767, nullptr}, {"two", shared->raw, {"b"}, 16384, nullptr}});
    tick();
    std::uint32_t sa = 1, sb = 1;
    send(*a, sa, 20000, 3);
    send(*b, sb, 30000, 3);
    tick(3);
    Samples written = shared->read(1 << 16);
    ASSERT_EQ(written.size(), 4 * kFrame) << "one frame per tick for a shared channel";
    // The opening tick's buses are silent but active; then 20000 + 15000 saturates once.
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(written[kFrame], 32767);
    EXPECT_EQ(written.back(), 32767);
    auto peaks = engine.consoleBusPeaks();
    EXPECT_FLOAT_EQ(peaks.at("one"), 20000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(peaks.at("two"), 15000.0f / 32767.0f);
}

TEST_F(MediaConsoleTest, TalkerHeardOnlyOnABusReachesItAndIsCaptured) {
    auto a = join("a");
    auto ring = makeRing();
    engine.beginCapture("s", "a");
    engine.updateRouting({{"a", {}}}); // the talk's only target is a role the bus carries
    engine.updateConsoleSinks({{"bus", ring->raw, {"a"}, 32767, nullptr}});
    tick();
    std::uint32_t seq = 1;
    send(*a, seq, 4321, 2);
    tick(2);
    Samples written = ring->read(1 << 16);
    ASSERT_EQ(written.size(), 3 * kFrame);
    EXPECT_EQ(written.back(), 4321);
    EXPECT_EQ(engine.snapshotCapture("s")->size(), 3 * kFrame);
}

TEST_F(MediaConsoleTest, EqualiserFiltersContinuouslyAcrossTicks) {
    auto a = join("a");
    auto ring = makeRing();
    MediaEngine::VoiceEqSettings eq{true, 150, 6, 2500};
    engine.updateVoiceEq(eq);
    EXPECT_EQ(engine.currentVoiceEq(), eq);
    engine.updateConsoleSinks({{"bus", ring->raw, {"a"}, 32767, nullptr}});
    tick();
    (void)ring->read(1 << 16);

    // A 200 Hz tone with a DC offset, frame after frame: a filter cleared every tick would show it.
    constexpr int kFrames = 12;
    Samples signal(kFrames * kFrame);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<std::int16_t>(
            4000 + 8000 * std::sin(2 * M_PI * 200 * static_cast<double>(i) / 48000));
    std::uint32_t seq = 1;
    for (int f = 0; f < kFrames; ++f)
        a->sendVoice(seq++, std::span<const std::int16_t>(signal.data() + f * kFrame, kFrame));
    waitReceived();
    engine.updateVoiceEq(eq); // the same settings again change nothing
    tick(kFrames - 1);
    Samples written = ring->read(1 << 16);
    ASSERT_EQ(written.size(), (kFrames - 1) * kFrame);

    ac_veq* reference = ac_veq_create(48000);
    ac_veq_configure(reference, 1, 150, 6, 2500);
    Samples expected(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(written.size()));
    ac_veq_process(reference, expected.data(), expected.size());
    ac_veq_destroy(reference);
    EXPECT_EQ(written, expected);
}

TEST(MediaVoiceEqSettings, JsonHasFourRequiredKeys) {
    MediaEngine::VoiceEqSettings defaults;
    EXPECT_EQ(json::dump(defaults.toJson()),
              R"({"enabled":false,"highPassHz":100.0,"presenceDb":3.0,"presenceHz":3000.0})");
    EXPECT_EQ(MediaEngine::VoiceEqSettings::fromJson(defaults.toJson()), defaults);
    auto text = R"({"enabled":true,"highPassHz":80,"presenceDb":4.5,"presenceHz":2800})";
    EXPECT_EQ(json::decodeText<MediaEngine::VoiceEqSettings>(text),
              (MediaEngine::VoiceEqSettings{true, 80, 4.5, 2800}));
    for (const char* bad : {R"({"enabled":true,"highPassHz":80,"presenceDb":4.5})",
                            R"({"enabled":1,"highPassHz":80,"presenceDb":4.5,"presenceHz":2800})",
                            R"({"enabled":true,"highPassHz":"80","presenceDb":4.5,"presenceHz":2800})", "[]"})
        EXPECT_THROW(json::decodeText<MediaEngine::VoiceEqSettings>(bad), json::DecodeError) << bad;
}

// ---- Echo calibration
// --------------------------------------------------------------------------------------

TEST_F(MediaConsoleTest, ConsoleCalibrationPlaysNoiseAndReportsListedDevicesThatDeliveredFrames) {
    auto mic = join("mic");
    auto talker = join("talker");
    join("silent");
    auto ring = makeRing();
    engine.updateConsoleSinks({{"bus", ring->raw, {"talker"}, 32767, nullptr}});
    engine.startEchoCalibration("bus", {"mic", "talker", "silent", "unknown"}, 3, 42);
    EXPECT_TRUE(engine.echoCalibrationActive());
    EXPECT_TRUE(engine.echoCalibrationResults().empty());

    // The microphone hears the bus at half level, 40 ms later (output buffering, air, the device's own
    // capture), as a device in the room would.
    std::uint32_t micSeq = 1, talkSeq = 1;
    std::deque<Samples> inTheAir;
    for (int t = 0; t < 300; ++t) {
        talker->sendLevel(talkSeq++, 0);
        if (inTheAir.size() == 4) {
            mic->sendVoice(micSeq++, inTheAir.front());
            inTheAir.pop_front();
        }
        waitReceived();
        tick();
        Samples bus = ring->read(1 << 16);
        ASSERT_EQ(bus.size(), kFrame) << "tick " << t;
        EXPECT_NE(bus, Samples(kFrame, 0)) << "no noise in tick " << t;
        for (auto& s : bus)
            s = static_cast<std::int16_t>(s / 2);
        inTheAir.push_back(std::move(bus));
    }
    EXPECT_FALSE(engine.echoCalibrationActive());
    auto results = engine.echoCalibrationResults();
    ASSERT_EQ(results.size(), 1u) << "only the listed device that delivered frames while not talking";
    EXPECT_GT(results.at("mic"), 3.0);

    engine.startEchoCalibration("bus", {"mic"}, 1, 7);
    EXPECT_TRUE(engine.echoCalibrationResults().empty()) << "a new run empties the results at once";
}

TEST_F(MediaConsoleTest, CalibrationNoiseFollowsItsGeneratorAcrossTicksOnTheRunsBusOnly) {
    auto ring = makeRing();
    auto other = makeRing();
    engine.updateConsoleSinks(
        {{"bus", ring->raw, {}, 32767, nullptr}, {"other", other->raw, {}, 32767, nullptr}});
    engine.startEchoCalibration("bus", {}, 1, 42);
    tick(100);
    EXPECT_FALSE(engine.echoCalibrationActive());
    std::uint64_t state = 42;
    Samples expected = calibrationNoise(state, 100 * kFrame);
    EXPECT_EQ(ring->read(1 << 16), expected);
    EXPECT_LE(*std::max_element(expected.begin(), expected.end()), 11468);
    EXPECT_GE(*std::max_element(expected.begin(), expected.end()), 11000);
    EXPECT_EQ(other->readableSamples(), 0);
    tick();
    EXPECT_EQ(ring->readableSamples(), 0) << "the bus falls idle once the run is over";
}

// Once calibrated, a device's canceller cleans its talk one frame late; a new talk must not open with the
// held-back last frame of the previous one.
TEST_F(MediaConsoleTest, CalibratedCancellerStartsEachTalkAfresh) {
    auto mic = join("mic");
    auto b = join("b");
    auto ring = makeRing();
    engine.updateConsoleSinks({{"bus", ring->raw, {"player"}, 32767, nullptr}});
    engine.startEchoCalibration("bus", {"mic"}, 1, 5);
    std::uint32_t seq = 1;
    for (int t = 0; t < 100; ++t) {
        Samples heard = ring->read(1 << 16);
        heard.resize(kFrame);
        for (auto& s : heard)
            s = static_cast<std::int16_t>(s / 2);
        mic->sendVoice(seq++, heard);
        waitReceived();
        tick();
    }
    ASSERT_EQ(engine.echoCalibrationResults().count("mic"), 1u) << "the canceller was not made";

    route({{"mic", {"b"}}});
    send(*mic, seq, 1000, 4);
    tick(4);
    engine.updateRouting({});
    tick();
    auto firstTalk = b->drain();
    route({{"mic", {"b"}}});
    send(*mic, seq, -3000, 3);
    tick(3);
    auto secondTalk = b->drain();
    // The first live frame of a talk passes the (unprimed) canceller as it is.
    auto firstVoice = [](const std::vector<MediaDatagram>& talk) -> const MediaDatagram* {
        auto it = std::find_if(talk.begin(), talk.end(), [](auto& d) { return d.kind == MediaKind::voice; });
        return it == talk.end() ? nullptr : &*it;
    };
    ASSERT_TRUE(firstVoice(firstTalk));
    EXPECT_EQ(firstVoice(firstTalk)->samples, Samples(kFrame, 1000));
    ASSERT_TRUE(firstVoice(secondTalk));
    EXPECT_EQ(firstVoice(secondTalk)->samples, Samples(kFrame, -3000)) << "the talk opened with old audio";
}

// A run replaced before its end must not leave the cancellers it was teaching switched to learning: they
// would stand idle for good, and the device's talk would no longer be cleaned on that bus.
TEST_F(MediaConsoleTest, ACalibrationReplacedBeforeItsEndFreezesItsCancellersAgain) {
    auto mic = join("mic");
    auto b = join("b");
    auto ring = makeRing();
    auto other = makeRing();
    engine.updateConsoleSinks(
        {{"bus", ring->raw, {"player"}, 32767, nullptr}, {"other", other->raw, {}, 32767, nullptr}});
    std::uint32_t seq = 1;
    // The microphone hears the bus at half level, as a device in the room would.
    auto echoTicks = [&](int count) {
        for (int t = 0; t < count; ++t) {
            Samples heard = ring->read(1 << 16);
            heard.resize(kFrame);
            for (auto& s : heard)
                s = static_cast<std::int16_t>(s / 2);
            mic->sendVoice(seq++, heard);
            waitReceived();
            tick();
        }
    };
    engine.startEchoCalibration("bus", {"mic"}, 1, 5);
    echoTicks(100);
    ASSERT_EQ(engine.echoCalibrationResults().count("mic"), 1u);
    engine.startEchoCalibration("bus", {"mic"}, 3, 6); // learning again ...
    echoTicks(20);
    engine.startEchoCalibration("other", {}, 1, 7); // ... until a run elsewhere replaces this one
    echoTicks(100);
    ASSERT_FALSE(engine.echoCalibrationActive());

    // A cleaning canceller hands out each frame one frame late: the talk's second datagram carries the
    // (cleaned) first frame, not the loud second one.
    route({{"mic", {"b"}}});
    (void)b->drain();
    mic->sendLevel(seq++, 1000);
    mic->sendLevel(seq++, 8000);
    waitReceived();
    tick(2);
    auto talk = b->drain();
    ASSERT_EQ(talk.size(), 2u);
    ASSERT_EQ(talk[0].kind, MediaKind::voice);
    EXPECT_EQ(talk[0].samples, Samples(kFrame, 1000)) << "the first frame passes the unprimed canceller";
    ASSERT_EQ(talk[1].kind, MediaKind::voice);
    double energy = 0;
    for (auto s : talk[1].samples)
        energy += static_cast<double>(s) * s;
    EXPECT_LT(std::sqrt(energy / kFrame), 4000.0) << "the talk bypassed its canceller";
}

TEST_F(MediaEngineTest, StationCalibrationSendsNoiseToTheEchoReferenceEveryTick) {
    auto station = join("station");
    auto a = join("a");
    engine.setEchoReferenceDevice("station");
    route({{"a", {"station"}}});
    tick();
    (void)station->drain();
    engine.updateRouting({});
    engine.startEchoCalibration(MediaEngine::stationEchoBusId, {"a"}, 1, 9);
    tick();
    // Right after its mix ended: the noise and the first datagram of its silence tail.
    auto first = station->drain();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, MediaKind::voice);
    EXPECT_EQ(first[1].kind, MediaKind::silence);
    std::uint64_t state = 9;
    EXPECT_EQ(first[0].samples, calibrationNoise(state, kFrame));
    tick(99);
    auto rest = station->drain();
    Samples noise;
    for (const auto& d : rest)
        if (d.kind == MediaKind::voice) noise.insert(noise.end(), d.samples.begin(), d.samples.end());
    EXPECT_EQ(noise.size(), 99 * kFrame) << "noise every tick of the 1 s run, the ending tick included";
    EXPECT_EQ(noise, calibrationNoise(state, 99 * kFrame));
    EXPECT_FALSE(engine.echoCalibrationActive());
    tick(40);
    for (const auto& d : station->drain())
        EXPECT_EQ(d.kind, MediaKind::silence);
}

// ---- The engine's own threads
// ------------------------------------------------------------------------------

TEST(MediaMixSchedule, LateTicksCatchUpWithinTwoIntervalsAndJumpBeyond) {
    constexpr std::int64_t ms = 1'000'000;
    constexpr std::int64_t start = 7'000 * ms;
    struct Step {
        std::int64_t now;      // after start
        std::int64_t deadline; // after start
        std::uint64_t skipped;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"on time, every tick waits for its slot", {{1 * ms, 10 * ms, 0}, {10 * ms + 300, 20 * ms, 0}}},
        {"25 ms late runs at once and the next two follow at once",
         {{35 * ms, 10 * ms, 0},
          {35 * ms + 200, 20 * ms, 0},
          {35 * ms + 400, 30 * ms, 0},
          {36 * ms, 40 * ms, 0}}},
        {"100 ms late passes over 10 slots, then the grid goes on",
         {{110 * ms, 110 * ms, 10}, {110 * ms + 500, 120 * ms, 0}}},
        {"just under three intervals late still catches up", {{40 * ms - 1, 10 * ms, 0}}},
        {"three intervals late jumps", {{40 * ms, 40 * ms, 3}, {41 * ms, 50 * ms, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        media::TickGrid grid(start);
        for (const Step& step : c.steps) {
            auto next = grid.advance(start + step.now);
            EXPECT_EQ(next.deadlineNs - start, step.deadline) << "at " << step.now;
            EXPECT_EQ(next.skipped, step.skipped) << "at " << step.now;
        }
    }
}

TEST(MediaEngineThreads, AStalledTickCountsTheSlotsItPassesOver) {
    MediaEngine engine(false);
    engine.start(0);
    auto ticked = [&](std::uint64_t count) {
        return eventually([&] { return engine.completedTicks() >= count; });
    };
    ASSERT_TRUE(ticked(3));
    const std::uint64_t skippedBefore = engine.snapshotStats().skippedTicks;
    const std::uint64_t ticksBefore = engine.completedTicks();
    const auto stalledAt = std::chrono::steady_clock::now();
    MediaEngineTestAccess::stallNextTick(engine, 300ms);
    ASSERT_TRUE(ticked(ticksBefore + 4));
    const auto elapsed = std::chrono::steady_clock::now() - stalledAt;
    const std::uint64_t skipped = engine.snapshotStats().skippedTicks - skippedBefore;
    // The tick after the stall starts at least 290 ms late, so at least 29 slots are passed over; a busy
    // machine can only add more, never more than the slots that went by.
    EXPECT_GE(skipped, 29u);
    EXPECT_LE(skipped, static_cast<std::uint64_t>(elapsed / 10ms));
}

TEST(MediaEngineThreads, MixThreadPacesDownlinkAndEndsWithTheTail) {
    MediaEngine engine(false);
    engine.start(0);
    MediaTestDevice a(engine.grantToken("a"));
    MediaTestDevice b(engine.grantToken("b"));
    a.sendSilence(0);
    b.sendSilence(0);
    eventually([&] { return engine.snapshotStats().accepted >= 2; });
    engine.updateRouting({{"a", {"b"}}});

    // a talks for 0.5 s at the device's own 10 ms pace.
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t seq = 1; seq <= 50; ++seq) {
        a.sendLevel(seq, 3000);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    engine.updateRouting({});
    std::vector<MediaDatagram> got;
    while (auto d = b.receive(500ms))
        got.push_back(std::move(*d));
    std::size_t voice =
        std::count_if(got.begin(), got.end(), [](auto& d) { return d.kind == MediaKind::voice; });
    // A loaded machine may make the mix pass over slots (counted as skipped); each can cost one voice frame.
    const std::uint64_t skipped = engine.snapshotStats().skippedTicks;
    EXPECT_GE(voice + skipped, 40u) << skipped << " ticks skipped";
    // After the last voice datagram and the mix's own last datagrams, the tail: exactly 35 silences.
    std::size_t trailing = 0;
    for (auto it = got.rbegin(); it != got.rend() && it->kind == MediaKind::silence; ++it)
        ++trailing;
    EXPECT_GE(trailing, 35u);
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i].sequence, got[i - 1].sequence + 1);
    EXPECT_TRUE(a.drain().empty());
    std::uint64_t completed = engine.completedTicks();
    MediaStats stats = engine.snapshotStats();
    EXPECT_EQ(stats.downlinkSent, got.size());
    EXPECT_GE(stats.ticks, completed);
    EXPECT_LE(stats.ticks, engine.completedTicks() + 1);
    EXPECT_GT(completed, 60u);
}

} // namespace
} // namespace ov
