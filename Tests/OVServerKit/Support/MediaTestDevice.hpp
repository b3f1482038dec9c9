#pragma once

// A scripted crew device for media tests: one UDP socket on a loopback address (127.0.0.1 unless told
// otherwise; port 0) that sends uplink datagrams with its granted token to the engine on 127.0.0.1 and
// reads the engine's downlink.
#include "OVProtocol/HandshakePayloads.hpp"
#include "OVProtocol/MediaDatagram.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ov::testing {

class MediaTestDevice {
public:
    // `grant` gives the token (base64) and the engine's media port; the socket is bound to `localAddress`,
    // a dotted IPv4 loopback address.
    explicit MediaTestDevice(const MediaGrantPayload& grant, const char* localAddress = "127.0.0.1");
    ~MediaTestDevice();
    MediaTestDevice(const MediaTestDevice&) = delete;
    MediaTestDevice& operator=(const MediaTestDevice&) = delete;

    void setGrant(const MediaGrantPayload& grant);
    const Bytes& token() const { return token_; }
    std::uint16_t localPort() const { return localPort_; }

    // One voice datagram of the samples (480 unless a test says otherwise).
    void sendVoice(std::uint32_t sequence, std::span<const std::int16_t> samples);
    // A voice datagram whose 480 samples all hold `value`.
    void sendLevel(std::uint32_t sequence, std::int16_t value);
    void sendSilence(std::uint32_t sequence);
    void sendRaw(std::span<const std::uint8_t> bytes);

    // The next downlink datagram, parsed; nothing when none arrives in time. Undecodable bytes fail the test.
    std::optional<MediaDatagram> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    // Everything that is already waiting, without blocking.
    std::vector<MediaDatagram> drain();

    // Datagrams that every test device of this process has sent so far.
    static std::uint64_t totalSent();

private:
    int fd_ = -1;
    std::uint16_t localPort_ = 0;
    std::uint16_t enginePort_ = 0;
    Bytes token_;
};

// A frame of 480 samples all equal to `value`.
std::vector<std::int16_t> levelFrame(std::int16_t value);

} // namespace ov::testing
