#include "OVClientKit/MediaLink.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/AudioFormat.hpp"
#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Log.hpp"
#include "OVProtocol/MediaDatagram.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

namespace {

constexpr auto kFrameSamples = static_cast<std::uint32_t>(AudioFormat::frameSamples);
constexpr int kFirstBackOffMs = 10;
constexpr int kLongestBackOffMs = 1000;

} // namespace

std::shared_ptr<MediaLink> MediaLink::create(std::string_view host, std::int64_t port,
                                             std::string_view tokenBase64) {
    if (port < 1 || port > 65535) return nullptr;
    // A host that does not parse must not fall back to 0.0.0.0, which Linux delivers to this machine.
    if (host.find('\0') != std::string_view::npos) return nullptr;
    in_addr address{};
    if (inet_pton(AF_INET, std::string(host).c_str(), &address) != 1) return nullptr;
    auto decoded = base64::decode(tokenBase64);
    if (!decoded || decoded->size() != MediaWire::tokenSize) return nullptr;
    Token token;
    std::copy(decoded->begin(), decoded->end(), token.begin());
    auto downlink = JitterBuffer::create();
    if (!downlink) return nullptr;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::shared_ptr<MediaLink> link;
    try {
        link.reset(new MediaLink(fd, address.s_addr, htons(static_cast<std::uint16_t>(port)), token,
                                 std::move(downlink)));
    } catch (...) {
        close(fd);
        return nullptr;
    }
    try {
        // The thread never outlives the link: stop(), also run by the destructor, joins it.
        link->rxThread_ = std::thread([raw = link.get()] { raw->receiveLoop(); });
    } catch (...) {
        return nullptr; // the link's destructor closes the socket
    }
    // Named from here, so the name is in place once the link exists.
    pthread_setname_np(link->rxThread_.native_handle(), "media-link-rx");
    // The server learns where to send this device's mix from its first datagram.
    link->sendSilence();
    return link;
}

MediaLink::MediaLink(int fd, std::uint32_t serverAddress, std::uint16_t serverPort, const Token& token,
                     std::shared_ptr<JitterBuffer> downlink)
    : fd_(fd), serverAddress_(serverAddress), serverPort_(serverPort), token_(token),
      downlink_(std::move(downlink)) {}

MediaLink::~MediaLink() {
    stop();
}

void MediaLink::sendFrame(std::span<const std::int16_t> samples) {
    send(true, samples);
}

void MediaLink::sendSilence() {
    send(false, {});
}

void MediaLink::send(bool voice, std::span<const std::int16_t> samples) {
    std::array<std::uint8_t, MediaWire::maxDatagramSize> bytes;
    std::lock_guard guard(uplinkLock_);
    if (!uplinkOpen_) return;
    // Wrapping at 2^32 is the format's rule.
    uplinkSequence_ += 1;
    uplinkTimestamp_ += kFrameSamples;
    std::size_t size = encodeMediaDatagram(voice ? MediaKind::voice : MediaKind::silence, token_,
                                           uplinkSequence_, uplinkTimestamp_, false, samples, bytes);
    if (size == 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = serverPort_;
    to.sin_addr.s_addr = serverAddress_;
    // Voice is best effort: a lost datagram is concealed by the far end's jitter buffer.
    (void)sendto(fd_, bytes.data(), size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

JitterPopResult MediaLink::popPlaybackFrame(std::span<std::int16_t> into) {
    std::lock_guard guard(downlinkLock_);
    return downlink_->pop(into);
}

JitterStats MediaLink::downlinkStats() const {
    std::lock_guard guard(downlinkLock_);
    return downlink_->stats();
}

void MediaLink::stop() {
    std::lock_guard lifecycle(lifecycleLock_);
    if (!running_.exchange(false)) return;
    // On an unconnected UDP socket Linux answers ENOTCONN, yet a blocked receive returns all the same, and
    // every later one returns at once.
    shutdown(fd_, SHUT_RDWR);
    {
        std::lock_guard guard(uplinkLock_);
        uplinkOpen_ = false;
    }
    {
        std::lock_guard guard(backOffLock_);
        backOffWake_.notify_all();
    }
    if (rxThread_.joinable()) rxThread_.join();
    // Only now: no thread of ours can reach the descriptor any more, so a recycled number is never hit.
    close(fd_);
}

void MediaLink::backOff(int& delayMs) {
    delayMs = delayMs == 0 ? kFirstBackOffMs : std::min(delayMs * 2, kLongestBackOffMs);
    std::unique_lock lock(backOffLock_);
    backOffWake_.wait_for(lock, std::chrono::milliseconds(delayMs),
                          [this] { return !running_.load(std::memory_order_acquire); });
}

void MediaLink::receiveLoop() {
    // Everything the loop needs is here before it starts; a datagram costs no allocation.
    std::array<std::uint8_t, 1500> buffer{};
    FixedMediaDatagram datagram;
    int delayMs = 0;
    ac_rtguard_enter_rt();
    while (running_.load(std::memory_order_acquire)) {
        ssize_t received = recv(fd_, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            int error = errno;
            if (error == EINTR) continue;
            if (delayMs == 0) {
                ac_rtguard_exit_rt();
                log::engine()->warn("media link receive failed: {}", std::strerror(error));
                ac_rtguard_enter_rt();
            }
            backOff(delayMs);
            continue;
        }
        delayMs = 0;
        if (!parseMediaDatagram(ByteView(buffer.data(), static_cast<std::size_t>(received)), datagram))
            continue;
        if (datagram.token != token_) continue;
        {
            std::lock_guard guard(downlinkLock_);
            // A test datagram plays as audio.
            downlink_->push(datagram.sequence, datagram.samples(), datagram.kind == MediaKind::silence);
        }
        if (datagram.kind == MediaKind::voice) {
            int peak = 0;
            for (std::int16_t s : datagram.samples())
                peak = std::max(peak, std::abs(static_cast<int>(s)));
            downlinkLevelBits_.storeFloat(static_cast<float>(peak) / 32767.0f);
        }
    }
    ac_rtguard_exit_rt();
}

} // namespace ov
