#pragma once

#include "OVClientKit/AudioBackend.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ov {

class JackClient;

// The station's microphone and speaker on JACK: one client with one capture port and one playback port.
// The capture port listens to the first capture port of the chosen input device; the mono playback port
// feeds the first two playback ports of the chosen output device. A device is one JACK client's set of
// physical ports and its UID that client's name (the prefix of its port names); the default device is the
// one of the server's first physical port of that direction. Never starts a JACK server.
//
// When the server goes away under a running stream, the client is closed at once by a thread of this
// backend (no JACK client of the process may open while it stays open) and `lost` turns true.
class JackAudioBackend final : public AudioBackend {
public:
    explicit JackAudioBackend(std::string clientName = "orvanta-station");
    ~JackAudioBackend() override;
    JackAudioBackend(const JackAudioBackend&) = delete;
    JackAudioBackend& operator=(const JackAudioBackend&) = delete;

    // Devices with physical capture ports (JACK calls them output ports: they bring sound into the graph),
    // and devices with physical playback ports (JACK's input ports), in the server's order. Empty when no
    // server runs. Any thread of ours; never a JACK callback.
    static std::vector<AudioDeviceEntry> inputDevices();
    static std::vector<AudioDeviceEntry> outputDevices();
    static std::vector<AudioDeviceEntry> inputDevices(const JackClient& client);
    static std::vector<AudioDeviceEntry> outputDevices(const JackClient& client);

    // No server: microphoneUnavailable, as is a server without any capture port. Ports that cannot be
    // registered: formatUnavailable. The server's own rate is taken as it is.
    AudioStreamFormat open(const AudioDeviceChoice& choice) override;
    // Activates the client and connects it; throws std::runtime_error when that fails (microphoneUnavailable
    // when the microphone's port has gone meanwhile).
    void start(AudioStreamCallback& callback) override;
    void close() noexcept override;
    bool lost() const noexcept override;

    // The full port names the open stream listens to and plays to.
    std::string capturePortName() const;
    std::vector<std::string> playbackPortNames() const;
    // Our own client's name as the server gave it; empty when nothing is open.
    std::string clientName() const;

private:
    struct Stream;

    const std::string requestedName_;
    std::unique_ptr<Stream> stream_;
    std::atomic<bool> lost_{false};
};

} // namespace ov
