// The station's audio on a real JACK server of the test's own (the dummy driver: real-time pace, exact
// samples), with a microphone-only card and a speaker-only card beside the server's own "system" card.
#include "OVAudioCore/JackClient.hpp"
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVClientKit/JackAudioBackend.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "Support/AudioFrames.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::JackFakeDevice;
using testing::JackServer;
using Samples = std::vector<std::int16_t>;

using test::kFrame;

using test::eventually;

// A test signal that tells a lost, repeated or altered sample: odd values (never 0, so silence around it
// stands out) rising by 14 and wrapping.
std::int16_t rampValue(std::uint64_t k) {
    return static_cast<std::int16_t>(2 * static_cast<std::int64_t>((k * 7) % 10000) - 9999);
}

// How many ramp samples lie between two samples of the ramp, less one (0 when they follow each other),
// up to the ramp's period of 10000.
std::int64_t rampGap(std::int16_t from, std::int16_t to) {
    static const std::int64_t inverseOf7 = [] {
        std::int64_t x = 1;
        while (7 * x % 10000 != 1)
            ++x;
        return x;
    }();
    const std::int64_t steps = (((to - from) / 2 % 10000 + 10000) % 10000) * inverseOf7 % 10000;
    return (steps + 9999) % 10000;
}

// The samples that are not silence, and whether they follow the ramp one after the other. A server that
// gives up waiting for a client (after seconds) makes it miss a whole device cycle of `cycle` samples: such a
// gap is let through a few times, anything else (a lost, repeated or altered sample) is not.
::testing::AssertionResult isContiguousRamp(const Samples& recorded, std::size_t atLeast,
                                            std::int64_t cycle) {
    Samples sound;
    for (std::int16_t s : recorded)
        if (s != 0) sound.push_back(s);
    if (sound.size() < atLeast)
        return ::testing::AssertionFailure() << "only " << sound.size() << " samples of sound";
    int skippedCycles = 0;
    for (std::size_t i = 1; i < sound.size(); ++i) {
        const std::int64_t gap = rampGap(sound[i - 1], sound[i]);
        const bool odd = sound[i] % 2 != 0;
        if (odd && gap == 0) continue;
        if (odd && gap % cycle == 0 && ++skippedCycles <= 5) continue;
        return ::testing::AssertionFailure()
               << "sample " << i << " of the sound: " << sound[i - 1] << " then " << sound[i];
    }
    return ::testing::AssertionSuccess();
}

std::size_t soundIn(const Samples& samples) {
    return static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }));
}

// The share of silence in what was played from the start of its second device cycle on (the pump's first
// fill may cover only part of the first one).
double silenceAfterFirstCycle(const Samples& played, std::size_t cycle) {
    if (played.size() <= cycle) return 1.0;
    const auto rest = std::span(played).subspan(cycle);
    return static_cast<double>(std::count(rest.begin(), rest.end(), std::int16_t{0})) /
           static_cast<double>(rest.size());
}

// What the speaker's channel records from the station's first sound on, until it holds `count` samples of
// sound or `timeout` passed. The silence before that is the station starting, which takes no fixed time: on
// a loaded machine opening, activating and connecting its JACK client alone can take most of a second.
// Silence later on (the pump late for a few ticks) is kept; the ramp has to go on after it all the same.
Samples takeSound(JackFakeDevice& speaker, int channel, std::size_t count,
                  std::chrono::milliseconds timeout) {
    Samples recorded;
    std::size_t sound = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (std::int16_t s : speaker.take(channel)) {
            if (s == 0 && recorded.empty()) continue;
            recorded.push_back(s);
            if (s != 0) ++sound;
        }
        if (sound >= count || std::chrono::steady_clock::now() >= deadline) return recorded;
        std::this_thread::sleep_for(2ms);
    }
}

// The frequency of a tone recorded at `rate`, from the median time between its rising zero crossings (each
// placed between its two samples). A gap the graph filled with silence, as a loaded machine may leave one,
// spans no crossing of its own and is left out, so that it cannot lower the pitch that is read.
double toneFrequency(std::span<const std::int16_t> samples, double rate) {
    std::vector<double> periods;
    double last = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!(samples[i - 1] < 0 && samples[i] >= 0)) continue;
        const double at = static_cast<double>(i - 1) + static_cast<double>(-samples[i - 1]) /
                                                           (static_cast<double>(samples[i]) - samples[i - 1]);
        // Longer than a 100 Hz period: a gap, not a cycle of the tone.
        if (last >= 0 && at - last < rate / 100) periods.push_back(at - last);
        last = at;
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return rate / periods[periods.size() / 2];
}

// A card with physical capture ports only: a microphone playing a test signal into the graph.
class FakeMicrophone {
public:
    enum class Signal { ramp, tone };

    FakeMicrophone(const std::string& serverName, const std::string& name, int channels, Signal signal)
        : signal_(signal) {
        client_ = JackClient::open(name, {.serverName = serverName, .exactName = true});
        if (!client_) throw std::runtime_error("cannot open the JACK client " + name);
        rate_ = client_->sampleRate();
        for (int c = 1; c <= channels; ++c) {
            jack_port_t* port = client_->registerPort(
                "capture_" + std::to_string(c), JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal);
            if (!port) throw std::runtime_error("cannot register the ports of " + name);
            ports_.push_back(port);
        }
        if (!client_->setProcessCallback(&FakeMicrophone::onProcess, this) || !client_->activate())
            throw std::runtime_error("cannot activate " + name);
    }
    ~FakeMicrophone() { client_.reset(); } // joins its process thread before the fields go

    // Silence instead of the signal from the next cycle on, or the signal again.
    void setSpeaking(bool speaking) { speaking_.store(speaking); }

private:
    static int onProcess(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<FakeMicrophone*>(arg);
        const bool speaking = self->speaking_.load();
        for (std::size_t c = 0; c < self->ports_.size(); ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->ports_[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = speaking ? self->sample(self->position_ + i) : 0.0f;
        }
        self->position_ += frames;
        return 0;
    }
    float sample(std::uint64_t k) const {
        if (signal_ == Signal::ramp) return static_cast<float>(rampValue(k)) / 32768.0f;
        return 0.25f *
               static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(k) / rate_));
    }

    Signal signal_;
    std::unique_ptr<JackClient> client_;
    std::vector<jack_port_t*> ports_;
    double rate_ = 48000;
    std::uint64_t position_ = 0;
    std::atomic<bool> speaking_{true};
};

// The media link's part: the downlink plays the ramp (or a 1 kHz tone) frame after frame; frames sent while
// transmitting are kept.
class TestLink {
public:
    explicit TestLink(bool tone = false) : tone_(tone) {}

    JitterPopResult popPlaybackFrame(std::span<std::int16_t> into) {
        for (auto& s : into) {
            s = tone_ ? static_cast<std::int16_t>(
                            8000 * std::sin(2 * std::numbers::pi * 1000.0 * double(next_) / 48000))
                      : rampValue(next_);
            ++next_;
        }
        return JitterPopResult::live;
    }
    void sendSilence() {}

    DeviceAudioEngine::FrameHandler sender() {
        return [this](std::span<const std::int16_t> frame) {
            std::lock_guard guard(lock_);
            sent_.insert(sent_.end(), frame.begin(), frame.end());
        };
    }
    std::size_t sentSamples() {
        std::lock_guard guard(lock_);
        return sent_.size();
    }
    Samples sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }

private:
    bool tone_;
    std::uint64_t next_ = 0; // the pump's thread only
    std::mutex lock_;
    Samples sent_;
};

// An engine on JACK, with its backend kept at hand to ask what it connected.
struct JackStation {
    JackStation() {
        auto owned = std::make_unique<JackAudioBackend>();
        backend = owned.get();
        engine = std::make_unique<DeviceAudioEngine>(std::move(owned));
    }
    JackAudioBackend* backend;
    std::unique_ptr<DeviceAudioEngine> engine;
};

// ---- Devices -------------------------------------------------------------------------------------------

// JACK calls the ports that bring sound in "outputs" and those that play "inputs": a microphone is a
// device with physical output ports.
TEST(JackAudioBackend, InputDevicesCaptureAndOutputDevicesPlay) {
    JackServer server;
    JackFakeDevice speaker(server.name(), "fakecard", 2);
    FakeMicrophone mic(server.name(), "fakemic", 2, FakeMicrophone::Signal::ramp);
    JackStation station; // our own ports are not devices
    station.engine->start();

    const std::vector<AudioDeviceEntry> inputs{{"system", "system"}, {"fakemic", "fakemic"}};
    const std::vector<AudioDeviceEntry> outputs{{"system", "system"}, {"fakecard", "fakecard"}};
    EXPECT_EQ(DeviceAudioEngine::availableInputDevices(), inputs);
    EXPECT_EQ(DeviceAudioEngine::availableOutputDevices(), outputs);
}

TEST(JackAudioBackend, PreferredDevicesAreBoundAndUnknownOnesFallBackToTheDefaults) {
    JackServer server;
    JackFakeDevice speaker(server.name(), "fakecard", 2);
    FakeMicrophone mic(server.name(), "fakemic", 1, FakeMicrophone::Signal::ramp);
    JackStation station;
    const std::vector<std::string> systemSpeakers{"system:playback_1", "system:playback_2"};

    struct Case {
        std::optional<std::string> input, output;
        std::string capturePort;
        std::vector<std::string> playbackPorts;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "system:capture_1", systemSpeakers},
        {"fakemic", "fakecard", "fakemic:capture_1", {"fakecard:playback_1", "fakecard:playback_2"}},
        {"nosuch", "nosuch", "system:capture_1", systemSpeakers},
        {"fakecard", "fakemic", "system:capture_1", systemSpeakers}, // each in the wrong direction
    };
    station.engine->start();
    for (const Case& c : cases) {
        station.engine->setPreferredInputUID(c.input);
        station.engine->setPreferredOutputUID(c.output);
        station.engine->restartCapture();
        EXPECT_TRUE(station.engine->isCapturing());
        EXPECT_EQ(station.backend->capturePortName(), c.capturePort) << c.input.value_or("(default)");
        EXPECT_EQ(station.backend->playbackPortNames(), c.playbackPorts) << c.output.value_or("(default)");
    }
}

// ---- Audio ---------------------------------------------------------------------------------------------

// A server that waits for its clients in every cycle, so that each sample counts, with long device cycles:
// a loaded machine that runs few cycles a second still gets through. 8192 samples are more than the
// station's real-time side handles in one step.
class JackAudioBackendAtPeriod : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(JackAudioBackendAtPeriod, FramesTravelFromTheMicrophoneToTheLinkAndFromTheLinkToTheSpeaker) {
    const std::uint32_t period = GetParam();
    JackServer server(JackServer::Options{.period = period, .synchronous = true});
    JackFakeDevice speaker(server.name(), "fakecard", 2);
    FakeMicrophone mic(server.name(), "fakemic", 1, FakeMicrophone::Signal::ramp);
    // Quiet while the station listens: the echo canceller learns then, and a microphone playing the same
    // ramp as the speaker would teach it to take the ramp for an echo and cancel it.
    mic.setSpeaking(false);
    auto link = std::make_shared<TestLink>(); // outlives the engine's threads
    JackStation station;
    station.engine->setPreferredInputUID("fakemic");
    station.engine->setPreferredOutputUID("fakecard");
    station.engine->setOnCapturedFrame(link->sender());
    station.engine->attach(link);
    station.engine->start();

    // A second each way, sample for sample: first listening...
    constexpr std::size_t kSecond = 100 * kFrame;
    const Samples left = takeSound(speaker, 1, kSecond, 60s);
    const Samples right = takeSound(speaker, 2, kSecond, 60s);
    EXPECT_TRUE(isContiguousRamp(left, kSecond, period));
    EXPECT_TRUE(isContiguousRamp(right, kSecond, period));
    EXPECT_LT(silenceAfterFirstCycle(left, period), 0.25) << "each device cycle is played whole";
    const std::size_t both = std::min(left.size(), right.size());
    EXPECT_TRUE(std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(both), right.begin()))
        << "the mono output plays the same on both speakers";
    EXPECT_EQ(link->sentSamples(), 0u);

    // ...then talking.
    station.engine->setTransmitting(true);
    mic.setSpeaking(true);
    ASSERT_TRUE(eventually([&] { return soundIn(link->sent()) >= kSecond; }, 60s));
    EXPECT_TRUE(isContiguousRamp(link->sent(), kSecond, period));
}

INSTANTIATE_TEST_SUITE_P(Periods, JackAudioBackendAtPeriod, ::testing::Values(4096u, 8192u));

// JACK does not resample: at 44.1 kHz the station converts both ways, so a 1 kHz tone stays 1 kHz.
TEST(JackAudioBackend, AServerAt44100HzIsResampledBothWays) {
    JackServer server(JackServer::Options{.rate = 44100, .period = 441});
    JackFakeDevice speaker(server.name(), "fakecard", 2);
    FakeMicrophone mic(server.name(), "fakemic", 1, FakeMicrophone::Signal::tone);
    auto link = std::make_shared<TestLink>(true);
    JackStation station;
    station.engine->setPreferredInputUID("fakemic");
    station.engine->setPreferredOutputUID("fakecard");
    station.engine->setOnCapturedFrame(link->sender());
    station.engine->attach(link);
    station.engine->setTransmitting(true);
    station.engine->start();

    ASSERT_TRUE(eventually([&] { return link->sentSamples() >= 70 * kFrame; }));
    const Samples sent = link->sent();
    // Unconverted, the tone would reach the link at 1088 Hz and the speaker at 919 Hz.
    EXPECT_NEAR(toneFrequency(std::span(sent).subspan(10 * kFrame, 48000 / 2), 48000), 1000, 20);
    speaker.takeAtLeast(1, 44100 / 10, 20s); // the start, before the pump filled the queue
    const Samples played = speaker.takeAtLeast(1, 44100 / 2, 20s);
    ASSERT_GE(played.size(), 44100u / 2);
    EXPECT_NEAR(toneFrequency(std::span(played).first(44100 / 2), 44100), 1000, 20);
}

// ---- Closing -------------------------------------------------------------------------------------------

// An opaque call, as the engine's callbacks make into their rings: the compiler cannot tell it never throws.
void spinOnce() {
    static volatile int turns = 0;
    turns = turns + 1;
}
void (*volatile spin)() = &spinOnce;

// A stream callback whose next cycle runs long, as a starved machine makes it.
class LongCycle final : public AudioStreamCallback {
public:
    void capture(const float*, std::uint32_t) noexcept override {
        if (!armed_.exchange(false)) return;
        started_.store(true);
        const auto end = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < end)
            spin();
        finished_.store(true);
    }
    void render(float* out, std::uint32_t frames) noexcept override {
        if (out) std::fill(out, out + frames, 0.0f);
    }

    void arm() { armed_.store(true); }
    bool started() const { return started_.load(); }
    bool finished() const { return finished_.load(); }

private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

// libjack stops a client's process thread by cancelling it wherever it is: inside the station's callbacks,
// which may not throw, that terminated the whole process. Closing lets the cycle in progress end first.
TEST(JackAudioBackend, ClosingDuringALongCycleLetsItEnd) {
    JackServer server;
    LongCycle cycle; // outlives the client
    JackAudioBackend backend;
    backend.open({});
    backend.start(cycle);
    cycle.arm();
    ASSERT_TRUE(eventually([&] { return cycle.started(); }));
    backend.close();
    EXPECT_TRUE(cycle.finished());
}

// ---- No server, lost server ----------------------------------------------------------------------------

TEST(JackAudioBackend, WithoutAServerThereAreNoDevicesAndStartFailsUntilOneRuns) {
    JackServer::isolateProcess();
    setenv("JACK_DEFAULT_SERVER", ("ovtest-nobody-" + std::to_string(getpid())).c_str(), 1);
    EXPECT_TRUE(DeviceAudioEngine::availableInputDevices().empty());
    EXPECT_TRUE(DeviceAudioEngine::availableOutputDevices().empty());

    DeviceAudioEngine engine;
    try {
        engine.start();
        ADD_FAILURE() << "started without a server";
    } catch (const DeviceAudioError& e) {
        EXPECT_EQ(e.kind(), DeviceAudioError::Case::microphoneUnavailable);
    }
    EXPECT_FALSE(engine.isCapturing());

    JackServer server;
    engine.start();
    EXPECT_TRUE(engine.isCapturing());
}

TEST(JackAudioBackend, AServerThatGoesAwayStopsCapturingAndTheStationStartsAgainWhenItReturns) {
    JackServer server;
    auto link = std::make_shared<TestLink>(); // outlives the engine's threads
    JackStation station;
    station.engine->setOnCapturedFrame(link->sender());
    station.engine->setTransmitting(true);
    station.engine->start();
    ASSERT_TRUE(eventually([&] { return link->sentSamples() > 0; }));

    server.stop();
    EXPECT_TRUE(eventually([&] { return !station.engine->isCapturing(); }));
    server.start();
    // Our client of the old server is closed by then, so the station can open a new one. A server still
    // coming up may refuse the client's activation or connections: that start is retried as well.
    EXPECT_TRUE(eventually([&] {
        try {
            station.engine->start();
        } catch (const std::runtime_error&) {
        }
        return station.engine->isCapturing();
    }));
    const std::size_t before = link->sentSamples();
    EXPECT_TRUE(eventually([&] { return link->sentSamples() > before + 10 * kFrame; }));
    EXPECT_EQ(DeviceAudioEngine::availableInputDevices().front().uid, "system");
}

} // namespace
} // namespace ov
