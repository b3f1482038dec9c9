#pragma once

// A JACK client that the graph takes for an audio card: physical playback ports "<name>:playback_<n>".
// Whatever reaches them is recorded per channel and read back as 16-bit samples (x * 32768, exact for the
// samples our outputs play).
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/JackClient.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ov::testing {

class JackFakeDevice {
public:
    // Opens the client under exactly `name` on the server `serverName`; throws std::runtime_error on
    // failure. With `playback` false the ports are physical capture ports instead (a microphone-only card).
    JackFakeDevice(const std::string& serverName, const std::string& name, int channels,
                   bool playback = true);
    ~JackFakeDevice();
    JackFakeDevice(const JackFakeDevice&) = delete;
    JackFakeDevice& operator=(const JackFakeDevice&) = delete;

    const std::string& name() const { return name_; }
    // Everything recorded on channel 1 ... channels since the last take.
    std::vector<std::int16_t> take(int channel);
    // Takes from the channel until `count` samples are in hand or `timeout` passed.
    std::vector<std::int16_t> takeAtLeast(int channel, size_t count, std::chrono::milliseconds timeout);
    // Drops what was recorded so far on every channel.
    void clear();
    std::uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
    // A microphone-only card plays a 1 kHz sine of this peak (0...1) into its capture ports; 0, the
    // default, is silence.
    void setCaptureTone(float peak) { tonePeak_.store(peak, std::memory_order_release); }

private:
    static int onProcess(jack_nframes_t frames, void* arg);
    void release();

    std::string name_;
    bool playback_;
    std::unique_ptr<JackClient> client_;
    std::vector<jack_port_t*> ports_;
    std::vector<ac_ring*> recorded_;
    std::vector<std::int16_t> scratch_;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<float> tonePeak_{0.0f};
    double tonePhase_ = 0.0;
    double toneStep_ = 0.0; // radians per sample of the 1 kHz tone
};

// The root mean square of recorded samples; 0 for none.
double rms(const std::vector<std::int16_t>& samples);

} // namespace ov::testing
