/*
 * Groups the physical playback ports JACK lists into devices by the text before the first colon,
 * and finds a device's ports again by that same prefix, which serves as its uid.
 */
#include "OVAudioCore/AudioDevices.hpp"

#include "OVAudioCore/JackClient.hpp"

#include <algorithm>

namespace ov {

std::uint32_t JackServerState::outputRate() {
    return JackClient::requiredSampleRate;
}

} // namespace ov

namespace ov::AudioDevices {

std::vector<AudioOutputDevice> outputDevices() {
    auto client = JackClient::open("orvanta-devices");
    if (!client) return {};
    return outputDevices(*client);
}

std::vector<AudioOutputDevice> outputDevices(const JackClient& client) {
    std::vector<AudioOutputDevice> devices;
    for (const auto& port : client.physicalPlaybackPorts()) {
        std::string uid = jackPortPrefix(port);
        // Searching the list built so far keeps devices in first-seen order: system:playback_1
        // adds system with one channel, then system:playback_2 raises it to 2.
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const AudioOutputDevice& d) { return d.uid == uid; });
        if (it == devices.end())
            devices.push_back({uid, uid, 1});
        else
            ++it->outputChannels;
    }
    return devices;
}

std::vector<std::string> playbackPorts(const JackClient& client, const std::string& uid) {
    std::vector<std::string> ports;
    // The loop variable is a non-const reference so that the move can take each string.
    for (auto& port : client.physicalPlaybackPorts())
        if (jackPortPrefix(port) == uid) ports.push_back(std::move(port));
    return ports;
}

} // namespace ov::AudioDevices
