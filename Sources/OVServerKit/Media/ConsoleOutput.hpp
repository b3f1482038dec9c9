#pragma once

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/AudioDevices.hpp"
#include "OVAudioCore/SpscRing.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

class JackClient;

// What the real-time render works on: one ring slot per device channel, a scratch buffer and the time of
// the latest cycle. Made with the output and kept for its whole life; the slot table never moves.
struct ConsoleRenderContext {
    // The most samples read from a ring per cycle; a longer cycle plays silence past it.
    static constexpr std::uint32_t scratchSamples = 4096;
    // Backlog rule at small periods: more than 40 ms waiting is cut back to 30 ms. Larger periods raise
    // both by the period so that one cycle never starves the next.
    static constexpr std::uint32_t trimAboveSamples = 1920;
    static constexpr std::uint32_t trimToSamples = 1440;

    explicit ConsoleRenderContext(std::int32_t channelCount);
    ConsoleRenderContext(const ConsoleRenderContext&) = delete;
    ConsoleRenderContext& operator=(const ConsoleRenderContext&) = delete;

    const std::int32_t channelCount;
    // Set once per channel, from none to a ring, by `ConsoleOutput::ring`.
    const std::unique_ptr<std::atomic<ac_ring*>[]> channelRings;
    const std::unique_ptr<std::int16_t[]> scratch;
    // CLOCK_MONOTONIC nanoseconds at the start of the latest cycle; 0 before the first.
    std::atomic<std::uint64_t> lastRenderNs{0};
};

// Backlog thresholds for a cycle of `frames` samples.
constexpr std::uint32_t consoleTrimAbove(std::uint32_t frames) {
    return frames + 960 > ConsoleRenderContext::trimAboveSamples ? frames + 960
                                                                 : ConsoleRenderContext::trimAboveSamples;
}
constexpr std::uint32_t consoleTrimTo(std::uint32_t frames) {
    return frames + 480 > ConsoleRenderContext::trimToSamples ? frames + 480
                                                              : ConsoleRenderContext::trimToSamples;
}

// One render cycle on the real-time thread: `buffers` holds `channelCount` channel buffers of `frames`
// floats each. Each channel plays its ring's samples / 32768, silence where the ring has none or the
// channel has no ring. No lock, no allocation, no system call other than reading the clock.
void consoleRenderCallback(ConsoleRenderContext& context, float* const* buffers,
                           std::uint32_t frames) noexcept;

// One JACK client playing to one output device: a port per device channel, each connected to the
// device's port of the same channel and fed from a lock-free ring. The manager's threads call it; the
// JACK process thread only sees the render context.
class ConsoleOutput {
public:
    // Rings ask for 200 ms at 48 kHz (rounded up to 16384 samples).
    static constexpr std::int64_t ringCapacitySamples = 9600;

    // A running output, or none when the device has no ports, the server does not run at 48 kHz, or any
    // JACK step fails. Opens, activates and connects: a blocking round trip to the server.
    static std::unique_ptr<ConsoleOutput> create(const AudioOutputDevice& device);
    // The same, and `onShutdown(arg)` runs when the server goes away under the output (like a signal
    // handler, on a thread of JACK's: set flags, write to a pipe). The owner then stops the output soon:
    // no JACK client of the process opens while this one is not closed.
    static std::unique_ptr<ConsoleOutput> create(const AudioOutputDevice& device, void (*onShutdown)(void*),
                                                 void* arg);

    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    const AudioOutputDevice& device() const { return device_; }
    std::int32_t channelCount() const { return context_.channelCount; }
    // Our JACK client name, the prefix of our ports "<name>:out_<channel>".
    const std::string& clientName() const { return clientName_; }

    // The ring of channel 1 ... channelCount, made on first use and the same ring afterwards; none
    // outside that range or when it cannot be made.
    std::shared_ptr<SpscRing> ring(std::int32_t channel);

    // Cycles ran within the last 250 ms, and every channel is still connected to its device port (the
    // graph keeps running when a device other than the server's own card leaves).
    bool isRendering() const;
    // JACK still runs our client and every channel is connected to its device port.
    bool isConnected() const;
    // Connects every channel whose connection was lost (the device came back under the same name);
    // true when all are connected afterwards. False when the device now has another channel count or
    // the server dropped us: such an output must be made anew.
    bool reconnect();
    // The server shut down under us; nothing revives this client.
    bool isShutDown() const;

    // Deactivates and closes the client (which joins JACK's process thread). Idempotent; rings stay.
    void stop();

private:
    struct Jack;
    explicit ConsoleOutput(const AudioOutputDevice& device);
    bool connectedLocked() const;
    bool shutDownLocked() const;
    static void onClientShutdown(void* arg);

    const AudioOutputDevice device_;
    ConsoleRenderContext context_;
    // Set by JACK's shutdown notice, on a thread of JACK's, before the owner's hook runs.
    std::atomic<bool> shutDown_{false};
    void (*ownerHook_)(void*) = nullptr;
    void* ownerHookArg_ = nullptr;
    std::string clientName_;

    mutable std::mutex jackLock_; // guards the field below
    std::unique_ptr<Jack> jack_;

    mutable std::mutex ringLock_; // guards the field below
    std::map<std::int32_t, std::shared_ptr<SpscRing>> rings_;
};

} // namespace ov
