/*
 * Plays a media client over one IPv4 UDP socket on loopback, for tests of an engine's media port.
 * The constructor binds the socket and takes the token and engine port from a grant; setGrant can
 * replace both later while the socket stays. Voice and silence sends encode a datagram with that
 * token and pass it to sendRaw, which also feeds a process-wide counter. receive waits for one
 * datagram and parses it, and drain repeats that without waiting.
 */
#include "OVServerKit/Support/MediaTestDevice.hpp"

#include "OVFoundation/Base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::testing {

namespace {
// Shared by the whole process and not reset between tests, so one test's share is the difference
// of two readings.
std::atomic<std::uint64_t> sentByAll{0};
} // namespace

std::uint64_t MediaTestDevice::totalSent() {
    return sentByAll.load();
}

MediaTestDevice::MediaTestDevice(const MediaGrantPayload& grant, const char* localAddress) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("test device socket");
    // Closed by the destructor only once the constructor has finished.
    struct CloseOnThrow {
        int& fd;
        bool armed = true;
        ~CloseOnThrow() {
            if (armed) close(fd);
        }
    } guard{fd_};
    int bytes = 4 << 20;
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, localAddress, &local.sin_addr) != 1 || (ntohl(local.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("test device address must be IPv4 loopback");
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("test device bind");
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    localPort_ = ntohs(local.sin_port);
    setGrant(grant);
    // Disarmed last, since setGrant throws on a bad token and the socket must then still be closed
    // here.
    guard.armed = false;
}

MediaTestDevice::~MediaTestDevice() {
    close(fd_);
}

void MediaTestDevice::setGrant(const MediaGrantPayload& grant) {
    auto decoded = base64::decode(grant.token);
    if (!decoded || decoded->size() != MediaWire::tokenSize) throw std::runtime_error("grant token");
    token_ = *decoded;
    enginePort_ = static_cast<std::uint16_t>(grant.port);
}

void MediaTestDevice::sendRaw(std::span<const std::uint8_t> bytes) {
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine.sin_port = htons(enginePort_);
    ssize_t sent =
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&engine), sizeof engine);
    // A failed ASSERT returns from sendRaw, so the counter takes in only datagrams the kernel
    // accepted whole.
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size())) << "errno " << errno;
    sentByAll.fetch_add(1);
}

void MediaTestDevice::sendVoice(std::uint32_t sequence, std::span<const std::int16_t> samples) {
    std::array<std::uint8_t, MediaWire::maxDatagramSize> out{};
    // The value after the sequence number advances by 480 per datagram, whatever the length of
    // `samples`: sequence 3 gives 1440. Being unsigned, it wraps at 2^32.
    std::size_t size =
        encodeMediaDatagram(MediaKind::voice, token_, sequence, sequence * 480u, false, samples, out);
    ASSERT_GT(size, 0u);
    sendRaw({out.data(), size});
}

void MediaTestDevice::sendLevel(std::uint32_t sequence, std::int16_t value) {
    sendVoice(sequence, levelFrame(value));
}

void MediaTestDevice::sendSilence(std::uint32_t sequence) {
    std::array<std::uint8_t, MediaWire::maxDatagramSize> out{};
    std::size_t size =
        encodeMediaDatagram(MediaKind::silence, token_, sequence, sequence * 480u, false, {}, out);
    ASSERT_GT(size, 0u);
    sendRaw({out.data(), size});
}

std::optional<MediaDatagram> MediaTestDevice::receive(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::array<std::uint8_t, 2048> buffer{};
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    auto parsed = MediaDatagram::parse(ByteView(buffer.data(), static_cast<std::size_t>(got)));
    // EXPECT marks the failure without returning, so the caller then gets an empty result, which
    // also ends a drain.
    EXPECT_TRUE(parsed.has_value()) << "the engine sent " << got << " bytes that do not parse";
    return parsed;
}

std::vector<MediaDatagram> MediaTestDevice::drain() {
    std::vector<MediaDatagram> out;
    while (auto next = receive(std::chrono::milliseconds(0)))
        out.push_back(std::move(*next));
    return out;
}

std::vector<std::int16_t> levelFrame(std::int16_t value) {
    return std::vector<std::int16_t>(480, value);
}

} // namespace ov::testing
