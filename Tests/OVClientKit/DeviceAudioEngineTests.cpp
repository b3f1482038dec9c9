// The station's audio pipeline on a backend of the test's own: the test plays the real-time thread
// (capture and render calls) and steps the playback pump's clock by hand.
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVClientKit/DeviceAudioEngine.hpp"
#include "Support/AudioFrames.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

using test::kFrame;
// The canceller takes 256-sample blocks, so frames leave only once whole blocks are done; every 8 frames
// (15 blocks) the two meet again and everything captured so far has left.
constexpr std::size_t kWhole = 8;

using test::eventually;

// ---- Test doubles --------------------------------------------------------------------------------------

// What the fake backend shares with the test (the engine owns the backend itself).
struct FakeDevice {
    std::mutex lock;
    std::uint32_t rate = 48000;
    std::optional<DeviceAudioError> openError;
    bool startFails = false;
    int opens = 0;
    int closes = 0;
    bool open = false;
    AudioDeviceChoice lastChoice;
    AudioStreamCallback* callback = nullptr;
    std::atomic<bool> lost{false};

    // The real-time thread's part, played by the test.
    void capture(std::span<const std::int16_t> samples, std::size_t chunk = 512) {
        std::vector<float> floats(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            floats[i] = static_cast<float>(samples[i]) / 32768.0f;
        for (std::size_t at = 0; at < floats.size(); at += chunk) {
            const std::size_t n = std::min(chunk, floats.size() - at);
            running().capture(floats.data() + at, static_cast<std::uint32_t>(n));
        }
    }
    std::vector<float> render(std::size_t frames) {
        std::vector<float> out(frames, 99.0f);
        running().render(out.data(), static_cast<std::uint32_t>(frames));
        return out;
    }
    AudioStreamCallback& running() {
        std::lock_guard guard(lock);
        if (!callback) throw std::logic_error("the stream is not running");
        return *callback;
    }
};

class FakeBackend final : public AudioBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}

    AudioStreamFormat open(const AudioDeviceChoice& choice) override {
        std::lock_guard guard(device_->lock);
        device_->opens += 1;
        device_->open = true;
        device_->lastChoice = choice;
        device_->lost = false;
        if (device_->openError) throw *device_->openError;
        return {device_->rate};
    }
    void start(AudioStreamCallback& callback) override {
        std::lock_guard guard(device_->lock);
        if (device_->startFails) throw std::runtime_error("the device would not start");
        device_->callback = &callback;
    }
    void close() noexcept override {
        std::lock_guard guard(device_->lock);
        if (!device_->open) return;
        device_->open = false;
        device_->closes += 1;
        device_->callback = nullptr;
    }
    bool lost() const noexcept override { return device_->lost.load(); }

private:
    std::shared_ptr<FakeDevice> device_;
};

// The pump's clock, stepped by the test. Time only moves when the test (or a link stand-in) moves it.
class ManualClock final : public PumpClock {
public:
    std::int64_t nowNs() override {
        std::lock_guard guard(lock_);
        return now_;
    }
    void sleepUntil(std::int64_t deadline, const std::atomic<bool>& keepRunning) override {
        std::unique_lock guard(lock_);
        deadlines_.push_back(deadline);
        sleepers_ += 1;
        changed_.notify_all();
        changed_.wait(guard, [&] { return now_ >= deadline || !keepRunning.load(); });
        sleepers_ -= 1;
        changed_.notify_all();
    }
    void wake() override {
        std::lock_guard guard(lock_);
        changed_.notify_all();
    }

    // Moves time to the pump's next deadline and returns once that tick is over (the pump sleeps again).
    void tick() {
        std::unique_lock guard(lock_);
        ASSERT_TRUE(changed_.wait_for(guard, 20s, [&] { return sleepers_ == 1; }))
            << "the pump is not asleep";
        const std::size_t seen = deadlines_.size();
        now_ = std::max(now_, deadlines_.back());
        changed_.notify_all();
        ASSERT_TRUE(changed_.wait_for(guard, 20s, [&] { return deadlines_.size() > seen && sleepers_ == 1; }))
            << "the pump did not finish its tick";
    }
    // Moves time to the pump's next deadline without waiting for the tick to end.
    void release() {
        std::unique_lock guard(lock_);
        ASSERT_TRUE(changed_.wait_for(guard, 20s, [&] { return sleepers_ == 1; }))
            << "the pump is not asleep";
        now_ = std::max(now_, deadlines_.back());
        changed_.notify_all();
    }
    // Time spent inside a tick (a slow link, say).
    void advance(std::int64_t ns) {
        std::lock_guard guard(lock_);
        now_ += ns;
    }
    std::vector<std::int64_t> deadlines() {
        std::lock_guard guard(lock_);
        return deadlines_;
    }
    static constexpr std::int64_t start = 5'000'000'000;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::int64_t now_ = start;
    std::vector<std::int64_t> deadlines_;
    int sleepers_ = 0;
};

// A media link: hands out frames from `source` and counts silence datagrams.
struct FakeLink {
    std::mutex lock;
    std::function<void(std::span<std::int16_t>)> source;
    std::vector<Samples> popped;
    std::atomic<int> silences{0};

    JitterPopResult popPlaybackFrame(std::span<std::int16_t> into) {
        std::function<void(std::span<std::int16_t>)> fill;
        {
            std::lock_guard guard(lock);
            fill = source;
        }
        if (fill)
            fill(into);
        else
            std::fill(into.begin(), into.end(), 0);
        std::lock_guard guard(lock);
        popped.emplace_back(into.begin(), into.end());
        return JitterPopResult::live;
    }
    void sendSilence() { silences += 1; }
    std::vector<Samples> poppedFrames() {
        std::lock_guard guard(lock);
        return popped;
    }
};

// Collects the frames the engine hands over while transmitting.
struct FrameSink {
    std::mutex lock;
    std::vector<Samples> frames;

    DeviceAudioEngine::FrameHandler handler() {
        return [this](std::span<const std::int16_t> frame) {
            std::lock_guard guard(lock);
            frames.emplace_back(frame.begin(), frame.end());
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return frames.size();
    }
    std::vector<Samples> all() {
        std::lock_guard guard(lock);
        return frames;
    }
};

// Holds the pump or the capture worker inside a call until the test opens it.
struct Gate {
    std::atomic<bool> inside{false};
    std::atomic<bool> open{false};
    void pass() {
        inside = true;
        while (!open)
            std::this_thread::sleep_for(1ms);
    }
};

// Opens the gates on every way out of a test, so that the engine's threads can be joined.
struct GateOpener {
    std::shared_ptr<Gate> a, b;
    ~GateOpener() { a->open = b->open = true; }
};

Samples ramp(std::size_t count, std::int32_t from = 0) {
    Samples out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>((from + static_cast<std::int32_t>(i) * 37) % 30001 - 15000);
    return out;
}

// A far end that is noise-like but the same on every run.
Samples farEnd(std::size_t count, std::uint32_t seed) {
    Samples out(count);
    std::uint32_t state = seed;
    for (auto& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) % 8000 - 4000);
    }
    return out;
}

class DeviceAudioEngineTest : public ::testing::Test {
protected:
    DeviceAudioEngineTest()
        : device(std::make_shared<FakeDevice>()), clock(std::make_shared<ManualClock>()),
          link(std::make_shared<FakeLink>()),
          engine(std::make_unique<DeviceAudioEngine>(std::make_unique<FakeBackend>(device), clock)) {}

    void startWithLink() {
        engine->start();
        ASSERT_TRUE(engine->isCapturing());
        engine->setOnCapturedFrame(sink.handler());
        engine->attach(link);
    }

    // Captures `frames` frames (a multiple of kWhole) and waits until the worker has framed them all: only
    // the last frame peaks at `value`, which no earlier step used.
    void captureFrames(std::size_t frames, std::int16_t value) {
        ASSERT_EQ(frames % kWhole, 0u);
        Samples samples(frames * kFrame, 100);
        std::fill(samples.end() - kFrame, samples.end(), value);
        device->capture(samples);
        const float level = static_cast<float>(value) / 32767.0f;
        ASSERT_TRUE(eventually([&] { return engine->captureLevel() == level; }));
    }

    // One pump tick, then the device plays what the pump queued, a cycle at a time.
    std::vector<float> tickAndPlay(std::size_t cycles) {
        clock->tick();
        std::vector<float> played;
        for (std::size_t c = 0; c < cycles; ++c) {
            auto out = device->render(kFrame);
            played.insert(played.end(), out.begin(), out.end());
        }
        return played;
    }

    std::shared_ptr<FakeDevice> device;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<FakeLink> link;
    FrameSink sink;
    std::unique_ptr<DeviceAudioEngine> engine;
};

// ---- Capture -------------------------------------------------------------------------------------------

TEST_F(DeviceAudioEngineTest, CapturedAudioLeavesAsExactFramesWhileTransmitting) {
    startWithLink();
    engine->setTransmitting(true);
    // Device cycles of any length; without a far end the canceller passes the microphone through.
    const Samples mic = ramp(10 * kFrame + 100);
    std::size_t at = 0;
    for (std::size_t chunk : {512u, 100u, 333u, 1u, 2048u, 7u, 1800u}) {
        const std::size_t n = std::min(chunk, mic.size() - at);
        device->capture(std::span(mic).subspan(at, n), n);
        at += n;
    }
    device->capture(std::span(mic).subspan(at));
    ASSERT_TRUE(eventually([&] { return sink.count() == 10; }));

    const auto frames = sink.all();
    for (std::size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(frames[f], Samples(mic.begin() + static_cast<std::ptrdiff_t>(f * kFrame),
                                     mic.begin() + static_cast<std::ptrdiff_t>((f + 1) * kFrame)))
            << "frame " << f;
    EXPECT_EQ(link->silences.load(), 0);
}

TEST_F(DeviceAudioEngineTest, CaptureLevelIsThePeakOfTheLastFrame) {
    startWithLink();
    Samples frames(kWhole * kFrame, 100);
    frames[frames.size() - 17] = -32768;
    device->capture(frames);
    ASSERT_TRUE(eventually([&] { return engine->captureLevel() > 100.0f / 32767.0f; }));
    EXPECT_EQ(engine->captureLevel(), 32768.0f / 32767.0f);
    captureFrames(kWhole, 16383);
    EXPECT_EQ(sink.count(), 0u) << "nothing leaves while not transmitting";
}

// The microphone is converted at the device's rate before it reaches the 48 kHz pipeline.
TEST_F(DeviceAudioEngineTest, CaptureAtAnotherRateIsResampledTo48kHz) {
    device->rate = 44100;
    startWithLink();
    engine->setTransmitting(true);
    Samples tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0));
    // Half a second at a time, as the device would deliver it; the worker keeps up by then.
    device->capture(std::span(tone).first(22050), 441);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 49; }));
    device->capture(std::span(tone).subspan(22050), 441);
    // One second in gives one second out, less the converter's own delay.
    ASSERT_TRUE(eventually([&] { return sink.count() >= 99; }));
    const auto frames = sink.all();
    EXPECT_LE(frames.size(), 100u);
    Samples out;
    for (const auto& f : frames)
        out.insert(out.end(), f.begin(), f.end());
    int crossings = 0;
    for (std::size_t i = 4800; i + 1 < 4800 + 48000 / 2; ++i)
        if ((out[i] < 0) != (out[i + 1] < 0)) ++crossings;
    // Half a second of a 1 kHz tone at 48 kHz: 1000 crossings; played unconverted it would be 1088.
    EXPECT_NEAR(crossings, 1000, 10);
}

// ---- Silence tail --------------------------------------------------------------------------------------

struct TailStep {
    enum Kind { transmit, release, frames, attachLink } kind;
    std::size_t count = 0;
};

struct TailCase {
    const char* name;
    std::vector<TailStep> steps;
    bool linkAtStart;
    std::size_t framesSent;
    int silencesSent;
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class SilenceTailTest : public DeviceAudioEngineTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(SilenceTailTest, ReleaseSendsFortySilenceDatagramsOnePerCapturedFrame) {
    const TailCase& c = GetParam();
    engine->start();
    engine->setOnCapturedFrame(sink.handler());
    if (c.linkAtStart) engine->attach(link);
    std::int16_t marker = 1000;
    for (const TailStep& step : c.steps) {
        switch (step.kind) {
        case TailStep::transmit:
            engine->setTransmitting(true);
            break;
        case TailStep::release:
            engine->setTransmitting(false);
            break;
        case TailStep::frames:
            captureFrames(step.count, marker++);
            break;
        case TailStep::attachLink:
            engine->attach(link);
            break;
        }
    }
    EXPECT_EQ(sink.count(), c.framesSent);
    EXPECT_EQ(link->silences.load(), c.silencesSent);
}

using S = TailStep;
INSTANTIATE_TEST_SUITE_P(
    Cases, SilenceTailTest,
    ::testing::Values(
        TailCase{
            "ReleaseArmsForty", {{S::transmit}, {S::frames, 8}, {S::release}, {S::frames, 48}}, true, 8, 40},
        TailCase{
            "ReleaseWhenNotTransmittingArmsNone", {{S::frames, 8}, {S::release}, {S::frames, 8}}, true, 0, 0},
        TailCase{"TalkingAgainStopsTheTailAndTheNextReleaseArmsFortyAgain",
                 {{S::transmit},
                  {S::frames, 8},
                  {S::release},
                  {S::frames, 16},
                  {S::transmit},
                  {S::frames, 8},
                  {S::release},
                  {S::frames, 48}},
                 true,
                 16,
                 56},
        TailCase{"TheTailCountsDownWithoutALink",
                 {{S::transmit}, {S::release}, {S::frames, 32}, {S::attachLink}, {S::frames, 16}},
                 false,
                 0,
                 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Playback ------------------------------------------------------------------------------------------

TEST_F(DeviceAudioEngineTest, PlaybackGainIsClampedToZeroToOne) {
    struct Case {
        float written;
        float read;
    };
    for (const Case& c :
         {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 1.0f},
          Case{0.25f, 0.25f}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f}}) {
        engine->setPlaybackGain(c.written);
        EXPECT_EQ(engine->playbackGain(), c.read) << c.written;
    }
}

// Frames the pump pulls are played at sample / 32768 x gain, halved toward zero while the station talks.
TEST_F(DeviceAudioEngineTest, PumpedFramesArePlayedWithGainAndHalvedWhileTransmitting) {
    link->source = [](std::span<std::int16_t> frame) {
        const std::int16_t pattern[] = {-3, 3, -32768, 32767, 1, -1, 0, 1001};
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = pattern[i % 8];
    };
    startWithLink();
    struct Case {
        bool transmitting;
        float gain;
        std::int16_t expected[8];
    };
    for (const Case& c : {Case{false, 1.0f, {-3, 3, -32768, 32767, 1, -1, 0, 1001}},
                          Case{true, 1.0f, {-1, 1, -16384, 16383, 0, 0, 0, 500}},
                          Case{true, 0.5f, {-1, 1, -16384, 16383, 0, 0, 0, 500}}}) {
        engine->setTransmitting(c.transmitting);
        engine->setPlaybackGain(c.gain);
        // Whatever earlier steps queued is played first.
        while (device->render(kFrame)[0] != 0.0f) {
        }
        const auto played = tickAndPlay(5);
        ASSERT_EQ(played.size(), 5 * kFrame);
        for (std::size_t i = 0; i < 4 * kFrame; ++i)
            ASSERT_EQ(played[i], static_cast<float>(c.expected[i % 8]) / 32768.0f * c.gain)
                << "sample " << i << (c.transmitting ? " transmitting" : "");
        // The pump queued 40 ms; past it the device plays silence.
        for (std::size_t i = 4 * kFrame; i < played.size(); ++i)
            ASSERT_EQ(played[i], 0.0f);
    }
}

TEST_F(DeviceAudioEngineTest, FeedbackProtectionFiltersEveryPlaybackFrameAfterTheHalving) {
    EXPECT_EQ(engine->playbackFeedbackStatus(), DeviceAudioEngine::FeedbackStatus{});
    const Samples far = farEnd(40 * kFrame, 7);
    std::size_t next = 0;
    link->source = [&](std::span<std::int16_t> frame) {
        std::copy_n(far.begin() + static_cast<std::ptrdiff_t>(next), kFrame, frame.begin());
        next += kFrame;
    };
    engine->enablePlaybackFeedbackProtection();
    startWithLink();
    engine->setTransmitting(true);
    std::vector<float> played;
    for (int t = 0; t < 10; ++t) {
        auto chunk = tickAndPlay(4);
        played.insert(played.end(), chunk.begin(), chunk.end());
    }

    ac_fbk* reference = ac_fbk_create(48000);
    ASSERT_NE(reference, nullptr);
    Samples expected(far.size());
    for (std::size_t i = 0; i < far.size(); ++i)
        expected[i] = static_cast<std::int16_t>(far[i] / 2);
    for (std::size_t at = 0; at < expected.size(); at += kFrame)
        ac_fbk_process(reference, expected.data() + at, kFrame);
    ac_fbk_destroy(reference);
    ASSERT_EQ(played.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(played[i], static_cast<float>(expected[i]) / 32768.0f) << "sample " << i;
    EXPECT_LE(engine->playbackFeedbackStatus().notchesHz.size(), 12u);
}

// The pump keeps 40 ms queued, and its ticks stay on a fixed 10 ms grid however long a tick takes.
TEST_F(DeviceAudioEngineTest, PumpTicksOnAbsoluteTenMillisecondDeadlines) {
    link->source = [this](std::span<std::int16_t> frame) {
        std::fill(frame.begin(), frame.end(), 1);
        clock->advance(3'000'000); // a slow pop
    };
    startWithLink();
    clock->tick();
    EXPECT_EQ(link->poppedFrames().size(), 4u) << "the first tick queues 40 ms";
    for (int t = 0; t < 6; ++t) {
        device->render(kFrame); // one device cycle plays one frame...
        clock->tick();          // ...and the next tick tops the queue up with one
        EXPECT_EQ(link->poppedFrames().size(), 5u + static_cast<std::size_t>(t));
    }
    const auto deadlines = clock->deadlines();
    ASSERT_GE(deadlines.size(), 8u);
    for (std::size_t k = 0; k < deadlines.size(); ++k)
        EXPECT_EQ(deadlines[k], ManualClock::start + static_cast<std::int64_t>(k + 1) * 10'000'000) << k;
}

TEST_F(DeviceAudioEngineTest, WithoutALinkThePumpAddsNothingAndTheDevicePlaysSilence) {
    engine->start();
    clock->tick();
    clock->tick();
    EXPECT_EQ(device->render(kFrame), std::vector<float>(kFrame, 0.0f));
    EXPECT_TRUE(link->poppedFrames().empty());
    engine->attach(link);
    engine->detach();
    clock->tick();
    EXPECT_TRUE(link->poppedFrames().empty());
}

// The engine holds the link it plays from: the owner may drop its own reference at once. What the owner
// replaces ends on the owner's side even while the pump or the worker is using it, never on those threads,
// which a link's destructor would block.
TEST_F(DeviceAudioEngineTest, ReplacedLinksAndHandlersEndOnTheOwnersThread) {
    auto pumpGate = std::make_shared<Gate>();
    auto workerGate = std::make_shared<Gate>();
    const GateOpener opener{pumpGate, workerGate};
    std::atomic<std::thread::id> pumpThread{}, workerThread{}, linkEndedOn{}, handlerEndedOn{};
    engine->start();
    {
        std::shared_ptr<FakeLink> held(new FakeLink, [&](FakeLink* l) {
            linkEndedOn = std::this_thread::get_id();
            delete l;
        });
        held->source = [&, pumpGate](std::span<std::int16_t> frame) {
            std::fill(frame.begin(), frame.end(), 0);
            pumpThread = std::this_thread::get_id();
            pumpGate->pass();
        };
        engine->attach(held);
        std::shared_ptr<int> token(new int(0), [&](int* t) {
            handlerEndedOn = std::this_thread::get_id();
            delete t;
        });
        engine->setOnCapturedFrame([&, token, workerGate](std::span<const std::int16_t>) {
            workerThread = std::this_thread::get_id();
            workerGate->pass();
        });
    }
    engine->setTransmitting(true);
    device->capture(ramp(kWhole * kFrame));
    clock->release();
    ASSERT_TRUE(eventually([&] { return workerGate->inside && pumpGate->inside; }));

    auto detached = std::async(std::launch::async, [&] {
        engine->detach();
        return std::this_thread::get_id();
    });
    auto replaced = std::async(std::launch::async, [&] {
        engine->setOnCapturedFrame(nullptr);
        return std::this_thread::get_id();
    });
    pumpGate->open = true;
    workerGate->open = true;
    EXPECT_EQ(linkEndedOn.load(), detached.get());
    EXPECT_EQ(handlerEndedOn.load(), replaced.get());
    EXPECT_NE(linkEndedOn.load(), pumpThread.load());
    EXPECT_NE(handlerEndedOn.load(), workerThread.load());
}

// ---- Echo cancelling -----------------------------------------------------------------------------------

// Every 256 samples of microphone meet the next 256 samples of what the pump queued for playback, in a
// canceller that learns while the station listens and holds its filter while it talks.
TEST_F(DeviceAudioEngineTest, MicrophoneIsCancelledInBlocksAgainstWhatThePumpQueued) {
    constexpr std::size_t kPhase = 40 * kFrame; // 75 blocks, 40 frames
    constexpr std::size_t kDelay = 600;         // the room's echo path
    const Samples far = farEnd(2 * kPhase, 11);
    std::size_t next = 0;
    link->source = [&](std::span<std::int16_t> frame) {
        std::copy_n(far.begin() + static_cast<std::ptrdiff_t>(next), kFrame, frame.begin());
        next += kFrame;
    };
    startWithLink();

    auto queueReference = [&] {
        for (int t = 0; t < 10; ++t)
            tickAndPlay(4);
    };
    // What was played, and the microphone hearing it half as loud after the echo path.
    Samples reference(2 * kPhase);
    Samples mic(2 * kPhase);
    auto room = [&](std::size_t from) {
        for (std::size_t i = from; i < from + kPhase; ++i)
            mic[i] = i >= kDelay ? static_cast<std::int16_t>(reference[i - kDelay] / 2) : 0;
    };

    // Listening: the canceller learns. The tail armed here tells when the worker has framed everything.
    engine->setTransmitting(true);
    engine->setTransmitting(false);
    queueReference();
    std::copy_n(far.begin(), kPhase, reference.begin());
    room(0);
    device->capture(std::span(mic).first(kPhase));
    ASSERT_TRUE(eventually([&] { return link->silences.load() == 40; }));
    EXPECT_EQ(sink.count(), 0u);

    // Talking: the far end is played 6 dB down and the filter holds.
    engine->setTransmitting(true);
    queueReference();
    for (std::size_t i = kPhase; i < 2 * kPhase; ++i)
        reference[i] = static_cast<std::int16_t>(far[i] / 2);
    room(kPhase);
    device->capture(std::span(mic).subspan(kPhase));
    ASSERT_TRUE(eventually([&] { return sink.count() == 40; }));

    ac_aec* canceller = ac_aec_create(20);
    ASSERT_NE(canceller, nullptr);
    Samples expected;
    std::vector<float> micBlock(256), refBlock(256);
    for (std::size_t block = 0; block < 2 * kPhase / 256; ++block) {
        if (block == kPhase / 256) ac_aec_set_learning(canceller, false);
        for (std::size_t i = 0; i < 256; ++i) {
            micBlock[i] = static_cast<float>(mic[block * 256 + i]) / 32768.0f;
            refBlock[i] = static_cast<float>(reference[block * 256 + i]) / 32768.0f;
        }
        ac_aec_process(canceller, micBlock.data(), refBlock.data());
        for (float v : micBlock)
            expected.push_back(static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
    }
    const double expectedReduction = ac_aec_reduction_db(canceller);
    ac_aec_destroy(canceller);

    const auto frames = sink.all();
    double micEnergy = 0, outEnergy = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::size_t at = kPhase + f * kFrame;
        ASSERT_EQ(frames[f], Samples(expected.begin() + static_cast<std::ptrdiff_t>(at),
                                     expected.begin() + static_cast<std::ptrdiff_t>(at + kFrame)))
            << "frame " << f;
        for (std::size_t i = 0; i < kFrame; ++i) {
            micEnergy += double(mic[at + i]) * mic[at + i];
            outEnergy += double(frames[f][i]) * frames[f][i];
        }
    }
    EXPECT_LT(outEnergy, micEnergy / 2) << "the echo was not reduced";
    EXPECT_DOUBLE_EQ(engine->echoReductionDb(), expectedReduction);
}

// ---- Life cycle ----------------------------------------------------------------------------------------

TEST_F(DeviceAudioEngineTest, StartTwiceOpensOnceAndRestartBeforeStartDoesNothing) {
    engine->restartCapture();
    EXPECT_EQ(device->opens, 0);
    EXPECT_FALSE(engine->isCapturing());
    engine->setPreferredInputUID("mic-a");
    engine->setPreferredOutputUID("speaker-b");
    engine->start();
    engine->start();
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->lastChoice.inputUID, std::optional<std::string>("mic-a"));
    EXPECT_EQ(device->lastChoice.outputUID, std::optional<std::string>("speaker-b"));
    // A new device choice takes effect through a restart.
    engine->setPreferredInputUID(std::nullopt);
    engine->restartCapture();
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(device->lastChoice.inputUID, std::nullopt);
    EXPECT_TRUE(engine->isCapturing());
    engine->stop();
    EXPECT_FALSE(engine->isCapturing());
    EXPECT_EQ(device->closes, 2);
    engine->restartCapture();
    EXPECT_EQ(device->opens, 2) << "a stopped engine stays stopped";
}

struct StartFailure {
    const char* name;
    std::function<void(FakeDevice&)> breakIt;
    std::function<void(FakeDevice&)> mendIt;
    std::optional<DeviceAudioError::Case> error; // none: the backend's own start error
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class FailedStartTest : public DeviceAudioEngineTest, public ::testing::WithParamInterface<StartFailure> {};

// A failed start leaves nothing running and reports it; the next start() or restartCapture() tries again.
TEST_P(FailedStartTest, FailedStartReportsNotCapturingAndCanBeRetried) {
    const StartFailure& c = GetParam();
    auto expectFailure = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DeviceAudioError& e) {
            ASSERT_TRUE(c.error.has_value()) << e.what();
            EXPECT_EQ(e.kind(), *c.error);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.error.has_value()) << e.what();
        }
        EXPECT_FALSE(engine->isCapturing());
        std::lock_guard guard(device->lock);
        EXPECT_EQ(device->opens, device->closes) << "the failed stream was not closed";
    };

    c.breakIt(*device);
    expectFailure([&] { engine->start(); });
    expectFailure([&] { engine->start(); });
    c.mendIt(*device);
    engine->start();
    EXPECT_TRUE(engine->isCapturing());

    // Restarting reports its own failure, and the failed restart can be retried in turn.
    c.breakIt(*device);
    expectFailure([&] { engine->restartCapture(); });
    c.mendIt(*device);
    engine->restartCapture();
    EXPECT_TRUE(engine->isCapturing());

    // After a failed start the pipeline works as ever.
    engine->setOnCapturedFrame(sink.handler());
    engine->setTransmitting(true);
    device->capture(ramp(kWhole * kFrame));
    EXPECT_TRUE(eventually([&] { return sink.count() == kWhole; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(
        StartFailure{
            "NoMicrophone", [](FakeDevice& d) { d.openError = DeviceAudioError::microphoneUnavailable(); },
            [](FakeDevice& d) { d.openError.reset(); }, DeviceAudioError::Case::microphoneUnavailable},
        StartFailure{"NoFormat", [](FakeDevice& d) { d.rate = 0; }, [](FakeDevice& d) { d.rate = 48000; },
                     DeviceAudioError::Case::formatUnavailable},
        StartFailure{"DeviceWouldNotStart", [](FakeDevice& d) { d.startFails = true; },
                     [](FakeDevice& d) { d.startFails = false; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceAudioEngineTest, DevicesThatWentAwayAreReportedAndStartAgain) {
    engine->start();
    device->lost = true;
    EXPECT_FALSE(engine->isCapturing());
    engine->start();
    EXPECT_TRUE(engine->isCapturing());
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(device->closes, 1);
}

// stop() returns while the microphone delivers faster than the capture worker takes it in: the worker, always
// behind, never finds the ring empty.
TEST_F(DeviceAudioEngineTest, StopReturnsWhileTheWorkerFallsBehindTheMicrophone) {
    startWithLink();
    engine->setTransmitting(true);
    std::atomic<int> framed{0};
    // Each frame costs the worker a millisecond; the device below never pauses.
    engine->setOnCapturedFrame([&framed](std::span<const std::int16_t>) {
        framed += 1;
        std::this_thread::sleep_for(1ms);
    });
    std::atomic<bool> producing{true};
    std::thread microphone([&] {
        const Samples chunk = ramp(kWhole * kFrame);
        try {
            while (producing)
                device->capture(chunk);
        } catch (const std::logic_error&) {
            // The stream was closed: the stop went through.
        }
    });
    ASSERT_TRUE(eventually([&] { return framed.load() > 0; }));

    auto stopped = std::async(std::launch::async, [&] { engine->stop(); });
    const bool returned = stopped.wait_for(20s) == std::future_status::ready;
    producing = false;
    microphone.join();
    stopped.wait();
    EXPECT_TRUE(returned) << "stop() waited for the microphone to fall silent";
    EXPECT_FALSE(engine->isCapturing());
}

// stop() returns only once the pump and the capture worker have ended, even when either is busy.
TEST_F(DeviceAudioEngineTest, StopJoinsThePumpAndTheCaptureWorker) {
    auto pumpGate = std::make_shared<Gate>();
    auto workerGate = std::make_shared<Gate>();
    const GateOpener opener{pumpGate, workerGate};

    link->source = [pumpGate](std::span<std::int16_t> frame) {
        std::fill(frame.begin(), frame.end(), 0);
        pumpGate->pass();
    };
    startWithLink();
    engine->setOnCapturedFrame([workerGate](std::span<const std::int16_t>) { workerGate->pass(); });
    engine->setTransmitting(true);
    device->capture(ramp(kWhole * kFrame));
    clock->release();
    ASSERT_TRUE(eventually([&] { return workerGate->inside && pumpGate->inside; }));

    auto stopped = std::async(std::launch::async, [&] { engine->stop(); });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "stop() left busy threads running";
    pumpGate->open = true;
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout)
        << "stop() left the capture worker running";
    workerGate->open = true;
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(engine->isCapturing());

    // Nothing of the old threads runs on into a new start: one pump sleeps, on the new grid.
    const std::size_t before = clock->deadlines().size();
    engine->start();
    clock->tick();
    EXPECT_EQ(clock->deadlines().size(), before + 2);
}

} // namespace
} // namespace ov
