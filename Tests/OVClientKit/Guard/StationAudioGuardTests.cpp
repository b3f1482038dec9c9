// The station audio's JACK process callback neither allocates nor locks, and its capture worker and
// playback pump allocate nothing once running: the callback is watched from the inside by the callback
// probe, the two threads (and the callback) mark themselves for the allocation guard. Built without
// sanitizers, with the guard's interposer, against a JACK server of the test's own.
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/JackClient.hpp"
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVClientKit/Guard/CallbackProbe.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::callbackCounts;
using testing::JackServer;

void installGuards() {
    static std::once_flag once;
    std::call_once(once, [] {
        testing::installCallbackProbe(); // before the guard, which chains to it
        ac_rtguard_install();
    });
}

void* (*volatile doMalloc)(size_t) = std::malloc;
void (*volatile doFree)(void*) = std::free;

// A JACK client that misbehaves in its process callback when told: proof that the probe sees inside.
class MisbehavingClient {
public:
    MisbehavingClient() : client_(JackClient::open("misbehaving")) {
        if (!client_) return;
        client_->setProcessCallback(&MisbehavingClient::onProcess, this);
        client_->activate();
    }
    bool opened() const { return client_ != nullptr; }
    void misbehaveOnce() { misbehave_.store(true); }
    bool done() const { return !misbehave_.load(); }

private:
    static int onProcess(jack_nframes_t, void* arg) {
        auto* self = static_cast<MisbehavingClient*>(arg);
        if (self->misbehave_.load()) {
            { std::lock_guard guard(self->lock_); }
            doFree(doMalloc(64));
            self->misbehave_.store(false);
        }
        return 0;
    }

    std::mutex lock_;
    std::unique_ptr<JackClient> client_;
    std::atomic<bool> misbehave_{false};
};

// A media link that plays a tone and counts silence datagrams, without locking or allocating itself.
class ToneLink {
public:
    JitterPopResult popPlaybackFrame(std::span<std::int16_t> into) {
        for (auto& s : into)
            s = static_cast<std::int16_t>(6000 *
                                          std::sin(2 * std::numbers::pi * 700.0 * double(next_++) / 48000));
        return JitterPopResult::live;
    }
    void sendSilence() { silences.fetch_add(1); }
    std::atomic<std::uint64_t> silences{0};

private:
    std::uint64_t next_ = 0;
};

TEST(StationAudioGuard, TheProbeSeesLocksAndAllocationsInsideProcessCallbacks) {
    JackServer server;
    installGuards();
    MisbehavingClient probe;
    ASSERT_TRUE(probe.opened());
    ASSERT_TRUE(eventually([] { return callbackCounts("misbehaving").cycles > 3; }));
    const auto before = callbackCounts("misbehaving");
    probe.misbehaveOnce();
    ASSERT_TRUE(eventually([&] { return probe.done(); }));
    const auto after = callbackCounts("misbehaving");
    EXPECT_GE(after.locks, before.locks + 1);
    EXPECT_GE(after.allocations, before.allocations + 2);
}

class StationAudioGuardAtRate : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StationAudioGuardAtRate, SteadyStateNeitherAllocatesNorLocksOnTheRealTimeThread) {
    JackServer server(JackServer::Options{.rate = GetParam(), .period = GetParam() / 100});
    installGuards();
    auto link = std::make_shared<ToneLink>();
    std::atomic<std::uint64_t> frames{0};
    DeviceAudioEngine engine;
    engine.enablePlaybackFeedbackProtection();
    engine.setOnCapturedFrame([&](std::span<const std::int16_t>) { frames.fetch_add(1); });
    engine.attach(link);
    engine.start();
    ASSERT_TRUE(engine.isCapturing());
    // Past the first cycles and ticks: twenty more cycles of the server, counted.
    const auto warm = callbackCounts("orvanta-station").cycles;
    ASSERT_TRUE(eventually([&] { return callbackCounts("orvanta-station").cycles > warm + 20; }));

    // A hundred of the server's cycles of talking and listening, counted (a loaded machine runs fewer of
    // them in a second), with the owner changing what it may change meanwhile. The deadline only ends a
    // server that stopped cycling.
    const auto before = callbackCounts("orvanta-station");
    const std::uint64_t violations = ac_rtguard_violations();
    const std::uint64_t silences = link->silences.load();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int step = 0; callbackCounts("orvanta-station").cycles - before.cycles < 100 &&
                       std::chrono::steady_clock::now() < deadline;
         ++step) {
        engine.setTransmitting(step % 20 < 10);
        engine.setPlaybackGain(step % 2 ? 0.5f : 1.0f);
        (void)engine.captureLevel();
        (void)engine.echoReductionDb();
        (void)engine.playbackFeedbackStatus();
        std::this_thread::sleep_for(10ms);
    }
    engine.setTransmitting(false);
    const auto after = callbackCounts("orvanta-station");
    EXPECT_EQ(after.locks, before.locks);
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(ac_rtguard_violations(), violations) << "an allocation in the callback, the pump or the worker";
    EXPECT_GE(after.cycles - before.cycles, 100u);
    EXPECT_GT(frames.load(), 0u);
    EXPECT_GT(link->silences.load(), silences);
}

INSTANTIATE_TEST_SUITE_P(Rates, StationAudioGuardAtRate, ::testing::Values(48000u, 44100u));

} // namespace
} // namespace ov
