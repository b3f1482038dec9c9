#pragma once

#include "OVClientKit/AudioBackend.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ov {

// The playback pump's time. Production uses CLOCK_MONOTONIC and absolute sleeps; tests step it by hand.
class PumpClock {
public:
    virtual ~PumpClock() = default;
    virtual std::int64_t nowNs() = 0;
    // Returns at `deadlineNs` (monotonic nanoseconds). May return early once `keepRunning` is false and
    // `wake` has been called.
    virtual void sleepUntil(std::int64_t deadlineNs, const std::atomic<bool>& keepRunning) = 0;
    // Called by the engine after it cleared the pump's `keepRunning`.
    virtual void wake() = 0;
};

// The sound of the station's own talk station. It plays the mix the show server sends this station,
// captures the chosen microphone, removes the echo of what is played from it, cuts it into 10 ms frames of
// 48 kHz mono 16-bit audio and hands them to its owner while push-to-talk is held; after a release it sends
// 40 silence datagrams. Playback is 6 dB lower while the station talks and can be protected against
// feedback.
//
// Threads: the backend's real-time thread only copies between the device and lock-free rings; the
// "capture" worker converts, cancels the echo, frames and sends; the "playback-pump" thread pulls frames
// from the attached link every 10 ms. Both are joined by stop(). The other members may be called from
// any thread.
class DeviceAudioEngine {
public:
    using FrameHandler = std::function<void(std::span<const std::int16_t>)>;

    struct FeedbackStatus {
        std::vector<float> notchesHz;
        float duckDb = 0.0f;

        bool operator==(const FeedbackStatus&) const = default;
    };

    // What the engine uses of an attached media link.
    class LinkSlot {
    public:
        virtual ~LinkSlot() = default;
        // Pops the next downlink frame (exactly 480 samples).
        virtual void popPlaybackFrame(std::span<std::int16_t> into) = 0;
        virtual void sendSilence() = 0;
    };

    // The station's default: JACK.
    DeviceAudioEngine();
    // Another backend, and optionally another clock for the pump.
    explicit DeviceAudioEngine(std::unique_ptr<AudioBackend> backend,
                               std::shared_ptr<PumpClock> clock = nullptr);
    // Stops everything.
    ~DeviceAudioEngine();
    DeviceAudioEngine(const DeviceAudioEngine&) = delete;
    DeviceAudioEngine& operator=(const DeviceAudioEngine&) = delete;

    // Starts playback, capture and the pump on the preferred devices. Does nothing while running. Throws
    // DeviceAudioError (or the backend's own start error); a failed start leaves nothing running, and
    // start() or restartCapture() may be called again.
    void start();
    // Stops the audio and joins the pump and the capture worker. Rings and settings stay.
    void stop();
    // Applies a new device choice, or retries a failed start: when started (even if that start failed),
    // stops and starts again, and throws the new start's error. Does nothing when never started or stopped.
    void restartCapture();
    // Audio actually runs: started successfully, not stopped, and the devices have not gone away.
    bool isCapturing() const;

    // The pump plays what it pops from the link, the silence tail goes out through it. Any type with
    // popPlaybackFrame(std::span<std::int16_t>) and sendSilence() will do. The engine holds the link until
    // detach(), the next attach() or its own end (stop() keeps it); these wait for a pump tick or a silence
    // datagram in progress and release the link on the caller's thread: the last reference to a link must
    // never drop on the pump or the capture worker, where its destructor would join a thread and free.
    template <class Link>
    void attach(const std::shared_ptr<Link>& link);
    void detach();
    // Called on the capture worker with each frame while transmitting (the owner sends it on the link),
    // under the engine's lock: it must not call setOnCapturedFrame(), which waits for a call in progress and
    // destroys the replaced handler on its caller's thread, never on the worker, so a handler may hold the
    // link.
    void setOnCapturedFrame(FrameHandler handler);

    // Push-to-talk. Raising it freezes the echo canceller's adaptation; dropping it arms the silence tail.
    void setTransmitting(bool transmitting);
    bool isTransmitting() const;

    // Peak of the last captured frame over 32767 (0 to a little above 1).
    float captureLevel() const;
    // 0...1; values above 1 or not a number give 1, below 0 give 0.
    void setPlaybackGain(float gain);
    float playbackGain() const;

    // Runs every playback frame through a feedback suppressor from now on.
    void enablePlaybackFeedbackProtection();
    // The active notch frequencies and the broadband duck; empty and 0 without protection.
    FeedbackStatus playbackFeedbackStatus() const;
    // The echo canceller's current echo reduction in dB.
    double echoReductionDb() const;

    // Devices by UID; absent means the default. They take effect at the next start.
    void setPreferredInputUID(std::optional<std::string> uid);
    void setPreferredOutputUID(std::optional<std::string> uid);
    std::optional<std::string> preferredInputUID() const;
    std::optional<std::string> preferredOutputUID() const;
    // The devices that can capture, and those that can play, in the system's order. Empty without JACK.
    static std::vector<AudioDeviceEntry> availableInputDevices();
    static std::vector<AudioDeviceEntry> availableOutputDevices();

    // Silence datagrams a release sends, one per captured frame.
    static constexpr std::int32_t silenceTailFrameCount = 40;

private:
    struct Pipeline;

    template <class Link>
    class HeldLink final : public LinkSlot {
    public:
        explicit HeldLink(std::shared_ptr<Link> link) : link_(std::move(link)) {}
        void popPlaybackFrame(std::span<std::int16_t> into) override { link_->popPlaybackFrame(into); }
        void sendSilence() override { link_->sendSilence(); }

    private:
        const std::shared_ptr<Link> link_;
    };

    void attachSlot(std::unique_ptr<LinkSlot> slot);
    void startLocked();
    void teardownLocked() noexcept;

    std::unique_ptr<AudioBackend> backend_;
    std::shared_ptr<PumpClock> clock_;
    const std::unique_ptr<Pipeline> pipeline_;

    // Serialises start, stop and restart; guards the fields below it.
    mutable std::mutex lifecycleLock_;
    bool wanted_ = false; // start() was called and stop() not since
    bool streamOpen_ = false;
    std::thread pumpThread_;
    std::thread captureThread_;
    std::optional<std::string> preferredInputUID_;
    std::optional<std::string> preferredOutputUID_;

    std::atomic<bool> running_{false};
};

template <class Link>
void DeviceAudioEngine::attach(const std::shared_ptr<Link>& link) {
    attachSlot(link ? std::make_unique<HeldLink<Link>>(link) : nullptr);
}

} // namespace ov
