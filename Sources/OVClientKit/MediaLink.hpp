#pragma once

#include "OVAudioCore/JitterBuffer.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace ov {

// One 32-bit word that several threads read and write whole, without a lock and without read-modify-write.
// A float travels as its bit pattern.
class AtomicWord {
public:
    explicit AtomicWord(std::uint32_t initial = 0) noexcept : word_(initial) {}
    static AtomicWord holdingFloat(float value) noexcept {
        return AtomicWord(std::bit_cast<std::uint32_t>(value));
    }
    AtomicWord(const AtomicWord&) = delete;
    AtomicWord& operator=(const AtomicWord&) = delete;

    std::uint32_t load() const noexcept { return word_.load(std::memory_order_acquire); }
    void store(std::uint32_t value) noexcept { word_.store(value, std::memory_order_release); }
    float loadFloat() const noexcept { return std::bit_cast<float>(load()); }
    void storeFloat(float value) noexcept { store(std::bit_cast<std::uint32_t>(value)); }

private:
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
    std::atomic<std::uint32_t> word_;
};

// The client end of the voice path: one IPv4 UDP socket that sends this device's 10 ms frames to the show
// server's media port, tagged with the device's media token, and receives the server's mix for this device
// into a jitter buffer that playback pulls from. The receive thread "media-link-rx" lives from creation
// until stop(); it allocates nothing per datagram.
//
// Every operation may be called from any thread. There is no restart: a new grant gets a new link.
class MediaLink {
public:
    // Creates the socket (unbound: the system picks the local port at the first send), starts the receive
    // thread and sends one silence datagram. Null when the host is not a dotted-decimal IPv4 address (names
    // are not resolved), the port is not 1 to 65535, the token is not base64 of exactly 16 bytes, or the
    // jitter buffer, the socket or the thread cannot be made.
    static std::shared_ptr<MediaLink> create(std::string_view host, std::int64_t port,
                                             std::string_view tokenBase64);
    // Stops the link.
    ~MediaLink();
    MediaLink(const MediaLink&) = delete;
    MediaLink& operator=(const MediaLink&) = delete;

    // One voice datagram of the samples (the station passes one 480-sample frame). Every send advances the
    // sequence by 1 and the timestamp by 480, even one that cannot be encoded (no samples or more than 480)
    // and is therefore skipped. Send errors are ignored; after stop() nothing is sent.
    void sendFrame(std::span<const std::int16_t> samples);
    // One silence datagram (no samples).
    void sendSilence();

    // Pops the next frame (live, concealed, or silence while waiting) into `into`, which must hold exactly
    // 480 samples. Still answers after stop(): the buffer drains into concealment and waiting.
    JitterPopResult popPlaybackFrame(std::span<std::int16_t> into);
    // The jitter buffer's counters.
    JitterStats downlinkStats() const;
    // Peak of the last received voice datagram: the largest absolute sample over 32767, so 0 to a little
    // above 1. Silence datagrams leave it as it was.
    float lastDownlinkLevel() const noexcept { return downlinkLevelBits_.loadFloat(); }

    // Ends the link: no send goes out once it has begun, the receive thread is joined, then the socket is
    // closed. Idempotent; a second caller returns once the first has finished.
    void stop();

private:
    using Token = std::array<std::uint8_t, 16>;

    MediaLink(int fd, std::uint32_t serverAddress, std::uint16_t serverPort, const Token& token,
              std::shared_ptr<JitterBuffer> downlink);
    void send(bool voice, std::span<const std::int16_t> samples);
    void receiveLoop();
    // Waits after a receive error that may persist, so the thread cannot spin; stop() cuts it short.
    void backOff(int& delayMs);

    const int fd_;
    // Both in network byte order.
    const std::uint32_t serverAddress_;
    const std::uint16_t serverPort_;
    const Token token_;
    std::atomic<bool> running_{true};
    std::thread rxThread_;

    // Senders hold it across the send, so once stop() has closed the uplink no send can reach the
    // descriptor, which is closed only after that. It also keeps the two counters in step.
    std::mutex uplinkLock_;
    bool uplinkOpen_ = true;
    std::uint32_t uplinkSequence_ = 0;
    std::uint32_t uplinkTimestamp_ = 0;

    mutable std::mutex downlinkLock_;
    const std::shared_ptr<JitterBuffer> downlink_;
    AtomicWord downlinkLevelBits_;

    std::mutex lifecycleLock_;
    std::mutex backOffLock_;
    std::condition_variable backOffWake_;
};

} // namespace ov
