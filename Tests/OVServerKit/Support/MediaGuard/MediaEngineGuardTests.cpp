// The media engine's own threads under the allocation guard: "media-rx" and "media-mix" mark themselves
// real-time, so every allocation or free on them is counted. Once a show is running (devices talking with
// noise suppression, console buses with equaliser, feedback suppressor and a test tone, captures open),
// neither thread allocates, also while the routing, the sinks and the registry change under them, a
// calibration run starts and ends, and stray datagrams arrive. Built without sanitizers, with the guard's
// interposer.
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/SpscRing.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::MediaTestDevice;

// Devices that send one datagram every 10 ms from a thread of their own, as crew devices do.
class PacedDevices {
public:
    explicit PacedDevices(MediaEngine& engine, int count) {
        for (int i = 0; i < count; ++i) {
            ids.push_back("dev-" + std::to_string(i));
            devices.push_back(std::make_unique<MediaTestDevice>(engine.grantToken(ids.back())));
        }
        sender = std::thread([this] { run(); });
    }
    ~PacedDevices() {
        stopping = true;
        sender.join();
    }

    std::vector<std::string> ids;
    std::vector<std::unique_ptr<MediaTestDevice>> devices;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> received{0};

private:
    void run() {
        std::vector<std::int16_t> frame(480);
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t seq = 1; !stopping; ++seq) {
            for (std::size_t d = 0; d < devices.size(); ++d) {
                for (std::size_t i = 0; i < frame.size(); ++i)
                    frame[i] = static_cast<std::int16_t>(
                        6000 * std::sin(0.02 * static_cast<double>((seq * 480 + i) * (d + 1))));
                if (d % 4 == 3)
                    devices[d]->sendSilence(seq);
                else
                    devices[d]->sendVoice(seq, frame);
                received += devices[d]->drain().size();
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    std::thread sender;
};

TEST(MediaEngineGuard, MediaThreadsDoNotAllocateInSteadyState) {
    ac_rtguard_install(); // before start, so that the engine's threads can mark themselves
    MediaEngine engine(true);
    engine.start(0);
    PacedDevices crew(engine, 12);
    const auto& ids = crew.ids;

    auto busA = SpscRing::create(1 << 16);
    auto busB = SpscRing::create(1 << 16);
    ac_fbk* feedback = ac_fbk_create(48000);
    ASSERT_TRUE(busA && busB && feedback);
    // Draining the bus rings as an output would, so that they never fill.
    std::atomic<bool> outputsRunning{true};
    std::thread outputs([&] {
        while (outputsRunning) {
            (void)busA->read(1 << 16);
            (void)busB->read(1 << 16);
            std::this_thread::sleep_for(5ms);
        }
    });

    engine.updateVoiceEq({true, 120, 4, 3000});
    engine.setEchoReferenceDevice(ids[11]);
    engine.updateRouting(
        {{ids[0], {ids[1], ids[2], ids[3]}}, {ids[4], {ids[1], ids[5]}}, {ids[6], {ids[6]}}});
    engine.updateConsoleSinks({{"bus-a", busA->raw, {ids[0], ids[4]}, 20000, feedback},
                               {"bus-b", busB->raw, {ids[7]}, 32767, nullptr},
                               {"bus-b2", busB->raw, {ids[8]}, 16000, nullptr}});
    engine.beginCapture("s0", ids[0]);
    engine.beginCapture("s4", ids[4]);
    engine.startTestTone("bus-b");

    // Warm-up: every talker's suppressor and equaliser exist and every buffer is flowing, fifty ticks on.
    const std::uint64_t warm = engine.completedTicks();
    ASSERT_TRUE(eventually([&] { return engine.completedTicks() >= warm + 50; }));
    std::uint64_t ticksBefore = engine.completedTicks();
    std::uint64_t violationsBefore = ac_rtguard_violations();

    // Steady state, with everything a show does to the engine meanwhile.
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(150ms); // the pace of the show's changes, not a wait for anything
        engine.updateRouting({{ids[round % 3], {ids[9], ids[10], ids[11]}}, {ids[4], {ids[1], ids[5]}}});
        (void)engine.snapshotCapture("s0");
        (void)engine.consoleBusPeaks();
        engine.startTestTone(round % 2 ? "bus-a" : "bus-b");
        if (round == 1) engine.startEchoCalibration("bus-a", {ids[2], ids[3]}, 1, 99);
        if (round == 2) engine.grantToken("late-comer");
        if (round == 3) engine.revoke("late-comer");
        if (round == 4)
            engine.updateConsoleSinks({{"bus-a", busA->raw, {ids[0], ids[4], ids[2]}, 32767, feedback},
                                       {"bus-b", busB->raw, {}, 32767, nullptr}});
        crew.devices[0]->sendRaw(std::vector<std::uint8_t>(40, 0x4F)); // malformed
    }
    // The calibration run (100 ticks) ends in here.
    eventually([&] { return !engine.echoCalibrationActive(); }, 5s);
    // And ten ticks after it.
    const std::uint64_t ended = engine.completedTicks();
    eventually([&] { return engine.completedTicks() >= ended + 10; });

    std::uint64_t violations = ac_rtguard_violations() - violationsBefore;
    std::uint64_t ticks = engine.completedTicks() - ticksBefore;
    MediaStats stats = engine.snapshotStats();
    EXPECT_EQ(violations, 0u) << "the media threads allocated in steady state";
    EXPECT_GT(ticks, 80u);
    EXPECT_GT(stats.accepted, 1000u);
    EXPECT_GT(stats.downlinkSent, 500u);
    EXPECT_GT(crew.received.load(), 500u);
    EXPECT_FALSE(engine.echoCalibrationActive());
    EXPECT_GT(engine.snapshotCapture("s4")->size(), 48'000u);

    engine.stop();
    outputsRunning = false;
    outputs.join();
    engine.updateConsoleSinks({});
    ac_fbk_destroy(feedback);
}

} // namespace
} // namespace ov
