#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov {

class JackClient;

// One audio output device: under JACK, the physical playback ports of one client of the graph ("system"
// for the server's own card). The UID is that client's name, the prefix of its port names.
struct AudioOutputDevice {
    std::string uid;
    std::string name;
    std::int32_t outputChannels = 0; // at least 1 for a listed device

    bool operator==(const AudioOutputDevice&) const = default;
};

// What a look at the JACK server found, for the console outputs that play through it.
struct JackServerState {
    bool serverUp = false;
    std::uint32_t sampleRate = 0; // the server's; 0 without one

    // The one rate console outputs take: JACK does not resample.
    static std::uint32_t outputRate();
    // Console outputs can play: a server runs, at their rate.
    bool outputsCanPlay() const { return serverUp && sampleRate == outputRate(); }
    bool operator==(const JackServerState&) const = default;
};

// Which output devices the JACK server offers. No server, no devices. Any thread of ours may call these;
// never one of JACK's callbacks.
namespace AudioDevices {

// The devices in the order the server lists their ports; opens a short-lived client of its own.
std::vector<AudioOutputDevice> outputDevices();
// The same through a client we already have.
std::vector<AudioOutputDevice> outputDevices(const JackClient& client);
// The full port names of one device's channels, in channel order; empty when it has none.
std::vector<std::string> playbackPorts(const JackClient& client, const std::string& uid);

} // namespace AudioDevices

} // namespace ov
