// The media link's two paths. Downlink: a datagram sent by a server socket on loopback until its frame is
// popped for playback (socket, receive thread, parse, jitter push, pop). Uplink: a frame handed to
// sendFrame until the server socket has the datagram, and the sender's own cost. Beside them, the
// receive thread's work per datagram without the socket, against the same work with SpeexDSP's jitter
// buffer.
#include "OVClientKit/MediaLink.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"

#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using ov::Bytes;
using ov::MediaKind;

constexpr std::size_t kFrame = 480;
const Bytes kToken(16, 0x5A);

// The server end: a UDP socket on 127.0.0.1 that answers the address the link's datagrams come from.
class ServerPeer {
public:
    ServerPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("no UDP socket on loopback");
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ServerPeer() { close(fd_); }

    std::uint16_t port() const { return port_; }

    // Blocks for the next datagram; its size, 0 when none came within a second.
    std::size_t receive() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return 0;
        socklen_t length = sizeof link_;
        ssize_t n =
            recvfrom(fd_, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&link_), &length);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    void drain() {
        while (recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT) > 0) {
        }
    }

    void send(const std::uint8_t* bytes, std::size_t size) {
        sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&link_), sizeof link_);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in link_{};
    std::array<std::uint8_t, 2048> buffer_{};
};

std::shared_ptr<ov::MediaLink> openLink(ServerPeer& peer, benchmark::State& state) {
    auto link = ov::MediaLink::create("127.0.0.1", peer.port(), ov::base64::encode(kToken));
    if (!link || peer.receive() == 0) state.SkipWithError("no media link on loopback");
    return link;
}

std::size_t encodeVoice(std::uint32_t sequence, std::int16_t value, std::span<std::uint8_t> out) {
    std::array<std::int16_t, kFrame> samples;
    samples.fill(value);
    return ov::encodeMediaDatagram(MediaKind::voice, kToken, sequence, sequence * kFrame, false, samples,
                                   out);
}

bool waitForLevel(const ov::MediaLink& link, float expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (link.lastDownlinkLevel() != expected)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// One iteration: the server sends one voice frame; it counts as arrived when the link's level shows its
// peak (the level is stored after the push), then one frame is popped as playback would.
void BM_DatagramToPlayback(benchmark::State& state) {
    ServerPeer peer;
    auto link = openLink(peer, state);
    if (!link) return;
    // Two peaks in turn, so each datagram's arrival is visible in the level.
    std::array<std::array<std::uint8_t, ov::MediaWire::maxDatagramSize>, 2> datagrams;
    const std::array<std::int16_t, 2> peaks{12000, 13000};
    std::array<std::int16_t, kFrame> played;
    std::uint32_t sequence = 1;
    std::size_t size = 0;
    for (auto _ : state) {
        std::size_t which = sequence & 1;
        size = encodeVoice(sequence, peaks[which], datagrams[which]); // about 0.1 us of the total
        peer.send(datagrams[which].data(), size);
        const float expected = static_cast<float>(peaks[which]) / 32767.0f;
        if (!waitForLevel(*link, expected)) {
            state.SkipWithError("datagram lost on loopback");
            break;
        }
        benchmark::DoNotOptimize(link->popPlaybackFrame(played));
        ++sequence;
    }
    auto stats = link->downlinkStats();
    state.counters["live"] = static_cast<double>(stats.poppedLive);
    state.counters["waiting"] = static_cast<double>(stats.poppedWaiting);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramToPlayback)->UseRealTime();

// The caller's cost of sendFrame: counters, encoding and the send call.
void BM_SendFrame(benchmark::State& state) {
    ServerPeer peer;
    auto link = openLink(peer, state);
    if (!link) return;
    std::vector<std::int16_t> frame(kFrame, 9000);
    std::int64_t sent = 0;
    for (auto _ : state) {
        link->sendFrame(frame);
        if (++sent % 64 == 0) {
            state.PauseTiming();
            peer.drain(); // keep the receiver's buffer from overflowing
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(ov::MediaWire::maxDatagramSize));
}
BENCHMARK(BM_SendFrame);

// A frame handed to sendFrame until the server's socket has read the datagram.
void BM_FrameToDatagram(benchmark::State& state) {
    ServerPeer peer;
    auto link = openLink(peer, state);
    if (!link) return;
    std::vector<std::int16_t> frame(kFrame, 9000);
    for (auto _ : state) {
        link->sendFrame(frame);
        if (peer.receive() != ov::MediaWire::maxDatagramSize) {
            state.SkipWithError("datagram lost on loopback");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToDatagram)->UseRealTime();

// ---- The receive thread's work per datagram, without the socket -------------------------------------------

// 64 consecutive voice datagrams, replayed with rising sequence numbers.
struct DatagramSet {
    std::array<std::array<std::uint8_t, ov::MediaWire::maxDatagramSize>, 64> bytes{};
    std::size_t size = 0;
    DatagramSet() {
        for (std::uint32_t i = 0; i < bytes.size(); ++i)
            size = encodeVoice(i + 1, static_cast<std::int16_t>(1000 + i), bytes[i]);
    }
};

// As the link does it: parse into fixed storage, check the token, push under the lock; then the playback
// side pops under the same lock.
void BM_ReceiveWork_OvJitter(benchmark::State& state) {
    DatagramSet set;
    auto jitter = ov::JitterBuffer::create();
    std::mutex lock;
    ov::FixedMediaDatagram datagram;
    std::array<std::int16_t, kFrame> played;
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        auto& bytes = set.bytes[sequence % set.bytes.size()];
        if (!ov::parseMediaDatagram({bytes.data(), set.size}, datagram)) {
            state.SkipWithError("parse");
            break;
        }
        if (!std::equal(datagram.token.begin(), datagram.token.end(), kToken.begin())) continue;
        {
            std::lock_guard guard(lock);
            // The stored sequence repeats every 64; the running one keeps the buffer playing.
            jitter->push(sequence, datagram.samples(), datagram.kind == MediaKind::silence);
        }
        std::lock_guard guard(lock);
        benchmark::DoNotOptimize(jitter->pop(played));
        ++sequence;
    }
    state.counters["live"] = static_cast<double>(jitter->stats().poppedLive);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveWork_OvJitter);

// The same with SpeexDSP's jitter buffer in place of ours.
void BM_ReceiveWork_SpeexJitter(benchmark::State& state) {
    DatagramSet set;
    ::JitterBuffer* jitter = jitter_buffer_init(static_cast<int>(kFrame));
    std::mutex lock;
    ov::FixedMediaDatagram datagram;
    std::array<std::int16_t, kFrame> played;
    std::uint32_t sequence = 0;
    std::uint64_t live = 0;
    for (auto _ : state) {
        auto& bytes = set.bytes[sequence % set.bytes.size()];
        if (!ov::parseMediaDatagram({bytes.data(), set.size}, datagram)) {
            state.SkipWithError("parse");
            break;
        }
        if (!std::equal(datagram.token.begin(), datagram.token.end(), kToken.begin())) continue;
        {
            std::lock_guard guard(lock);
            JitterBufferPacket packet{};
            packet.data = reinterpret_cast<char*>(datagram.sampleStorage.data());
            packet.len = static_cast<spx_uint32_t>(datagram.sampleCount * sizeof(std::int16_t));
            packet.timestamp = sequence * kFrame;
            packet.span = kFrame;
            packet.sequence = static_cast<spx_uint16_t>(sequence);
            jitter_buffer_put(jitter, &packet);
        }
        std::lock_guard guard(lock);
        JitterBufferPacket out{};
        out.data = reinterpret_cast<char*>(played.data());
        out.len = sizeof played;
        spx_int32_t offset = 0;
        if (jitter_buffer_get(jitter, &out, kFrame, &offset) == JITTER_BUFFER_OK)
            ++live;
        else
            played.fill(0);
        jitter_buffer_tick(jitter);
        benchmark::ClobberMemory();
        ++sequence;
    }
    jitter_buffer_destroy(jitter);
    state.counters["live"] = static_cast<double>(live);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveWork_SpeexJitter);

} // namespace

BENCHMARK_MAIN();
