// The station's audio pipeline on a device of the benchmark's own, which stands in for JACK's real-time
// thread at its 10 ms pace, and a real media link over UDP on 127.0.0.1:
// - ProcessCallback: what one device cycle (capture, then render) costs on the real-time thread while the
//   capture worker and the pump run beside it; p50, p99 and max per cycle.
// - CaptureWorker: the worker's cost per 10 ms frame (conversion, echo cancelling in 256-sample blocks,
//   framing), for 48 kHz and for a 44.1 kHz device that needs resampling.
// - CaptureToDatagram: from the device cycle that completes a frame to its voice datagram arriving at the
//   server's socket.
// - DatagramToPlayback: from a voice datagram leaving the server's socket to the device cycle that plays
//   it (through the link's jitter buffer, the pump's 40 ms queue and the device).
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVClientKit/MediaLink.hpp"
#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 480;

// The device: hands the engine's real-time side to the benchmark.
class BenchDevice final : public ov::AudioBackend {
public:
    explicit BenchDevice(std::uint32_t rate, ov::AudioStreamCallback** callback)
        : rate_(rate), callback_(callback) {}
    ov::AudioStreamFormat open(const ov::AudioDeviceChoice&) override { return {rate_}; }
    void start(ov::AudioStreamCallback& callback) override { *callback_ = &callback; }
    void close() noexcept override { *callback_ = nullptr; }
    bool lost() const noexcept override { return false; }

private:
    std::uint32_t rate_;
    ov::AudioStreamCallback** callback_;
};

// The far end of the downlink when no server is involved: a tone.
class ToneLink {
public:
    ov::JitterPopResult popPlaybackFrame(std::span<std::int16_t> into) {
        for (auto& s : into)
            s = static_cast<std::int16_t>(6000 *
                                          std::sin(2 * std::numbers::pi * 700.0 * double(next_++) / 48000));
        return ov::JitterPopResult::live;
    }
    void sendSilence() {}

private:
    std::uint64_t next_ = 0;
};

// The show server's media socket on 127.0.0.1.
class ServerSocket {
public:
    ServerSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            throw std::runtime_error("server socket");
        port_ = ntohs(local.sin_port);
    }
    ~ServerSocket() { close(fd_); }
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    std::uint16_t port() const { return port_; }

    // The next datagram within `timeout`; remembers who sent it.
    std::optional<ov::MediaDatagram> receive(std::chrono::milliseconds timeout) {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        std::array<std::uint8_t, 1500> buffer{};
        socklen_t length = sizeof peer_;
        const ssize_t n =
            recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer_), &length);
        if (n <= 0) return std::nullopt;
        return ov::MediaDatagram::parse(ov::ByteView(buffer.data(), static_cast<std::size_t>(n)));
    }
    void sendToPeer(const ov::Bytes& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in peer_{};
};

const ov::Bytes kToken(16, 0x5A);

std::int64_t percentile(std::vector<std::int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void report(benchmark::State& state, const std::vector<std::int64_t>& ns, const char* unit, double scale) {
    state.counters[std::string("p50_") + unit] = static_cast<double>(percentile(ns, 0.50)) / scale;
    state.counters[std::string("p99_") + unit] = static_cast<double>(percentile(ns, 0.99)) / scale;
    state.counters[std::string("max_") + unit] = static_cast<double>(percentile(ns, 1.0)) / scale;
}

std::vector<float> microphone(std::size_t samples, double rate) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    return out;
}

// ---- Real-time side ------------------------------------------------------------------------------------

void ProcessCallback(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::size_t period = rate / 100;
    ov::AudioStreamCallback* callback = nullptr;
    ov::DeviceAudioEngine engine(std::make_unique<BenchDevice>(rate, &callback));
    auto link = std::make_shared<ToneLink>();
    std::atomic<std::uint64_t> frames{0};
    engine.enablePlaybackFeedbackProtection();
    engine.setOnCapturedFrame([&](std::span<const std::int16_t>) { frames.fetch_add(1); });
    engine.attach(link);
    engine.start();
    engine.setTransmitting(true);
    const auto mic = microphone(period * 100, rate);
    std::vector<float> out(period);
    std::vector<std::int64_t> ns;
    std::size_t cycle = 0;
    auto next = Clock::now();
    for (auto _ : state) {
        // At the device's pace, so that the rings hold what they hold in use.
        next += 10ms;
        std::this_thread::sleep_until(next);
        const auto begin = Clock::now();
        callback->capture(mic.data() + (cycle % 100) * period, static_cast<std::uint32_t>(period));
        callback->render(out.data(), static_cast<std::uint32_t>(period));
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        ns.push_back(took);
        ++cycle;
    }
    engine.stop();
    report(state, ns, "us", 1000.0);
    state.counters["frames_out"] = static_cast<double>(frames.load());
}
BENCHMARK(ProcessCallback)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(44100)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Capture worker ------------------------------------------------------------------------------------

void CaptureWorker(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    ov::AudioStreamCallback* callback = nullptr;
    ov::DeviceAudioEngine engine(std::make_unique<BenchDevice>(rate, &callback));
    std::atomic<std::uint64_t> frames{0};
    engine.setOnCapturedFrame([&](std::span<const std::int16_t>) { frames.fetch_add(1); });
    auto link = std::make_shared<ToneLink>();
    engine.attach(link); // the canceller works against a real far end
    engine.start();
    engine.setTransmitting(true);
    // A quarter of a second per round: well inside the capture ring.
    const auto mic = microphone(rate / 4, rate);
    constexpr std::uint64_t kFramesPerRound = 25;
    std::uint64_t expected = frames.load();
    for (auto _ : state) {
        const auto begin = Clock::now();
        callback->capture(mic.data(), static_cast<std::uint32_t>(mic.size()));
        expected += kFramesPerRound;
        // Resampling delays a few samples past the round; they leave with the next one.
        while (frames.load() + 1 < expected)
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    engine.stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFramesPerRound));
    state.counters["us_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerRound),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CaptureWorker)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(44100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Through the media link ----------------------------------------------------------------------------

void CaptureToDatagram(benchmark::State& state) {
    ServerSocket server;
    auto link = ov::MediaLink::create("127.0.0.1", server.port(), ov::base64::encode(kToken));
    if (!link || !server.receive(2s)) { // the link's first silence datagram
        state.SkipWithError("no media link");
        return;
    }
    ov::AudioStreamCallback* callback = nullptr;
    ov::DeviceAudioEngine engine(std::make_unique<BenchDevice>(48000, &callback));
    engine.setOnCapturedFrame([link](std::span<const std::int16_t> frame) { link->sendFrame(frame); });
    engine.attach(link);
    engine.start();
    engine.setTransmitting(true);
    const auto mic = microphone(kFrame * 100, 48000);
    std::size_t captured = 0; // samples handed to the engine
    std::size_t framed = 0;   // frames those complete: whole 256-sample blocks cut into 480-sample frames
    std::vector<std::int64_t> ns;
    auto next = Clock::now();
    for (auto _ : state) {
        Clock::time_point begin;
        do {
            next += 10ms;
            std::this_thread::sleep_until(next);
            begin = Clock::now();
            callback->capture(mic.data() + (captured / kFrame % 100) * kFrame, kFrame);
            captured += kFrame;
        } while ((captured / 256 * 256) / kFrame == framed);
        framed += 1;
        bool arrived = false;
        while (auto datagram = server.receive(1s))
            if (datagram->kind == ov::MediaKind::voice) {
                arrived = true;
                break;
            }
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
        if (!arrived) {
            state.SkipWithError("a frame did not arrive");
            break;
        }
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        ns.push_back(took);
    }
    engine.stop();
    report(state, ns, "ms", 1e6);
}
BENCHMARK(CaptureToDatagram)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void DatagramToPlayback(benchmark::State& state) {
    ServerSocket server;
    auto link = ov::MediaLink::create("127.0.0.1", server.port(), ov::base64::encode(kToken));
    if (!link || !server.receive(2s)) { // learns the link's address from its first datagram
        state.SkipWithError("no media link");
        return;
    }
    ov::AudioStreamCallback* callback = nullptr;
    ov::DeviceAudioEngine engine(std::make_unique<BenchDevice>(48000, &callback));
    engine.attach(link);
    engine.start();
    std::vector<float> out(kFrame);
    static constexpr std::int16_t kMarker = 12000;
    constexpr int kTicksPerMarker = 20;
    std::uint32_t sequence = 0;
    std::vector<std::int64_t> ns;
    auto next = Clock::now();
    // Each 10 ms the server sends a frame and the device plays a cycle; every 20th frame is loud.
    auto tick = [&](bool marker) {
        ++sequence;
        ov::MediaDatagram datagram{
            ov::MediaKind::voice, kToken, sequence,
            sequence * 480,       false,  std::vector<std::int16_t>(kFrame, marker ? kMarker : 1)};
        server.sendToPeer(*datagram.encoded());
        next += 10ms;
        std::this_thread::sleep_until(next);
        callback->render(out.data(), kFrame);
        return std::any_of(out.begin(), out.end(), [](float s) { return s > 0.5f * kMarker / 32768.0f; });
    };
    for (int i = 0; i < 50; ++i) // the jitter buffer settles
        tick(false);
    for (auto _ : state) {
        const auto sent = Clock::now();
        bool heard = tick(true);
        int ticks = 1;
        Clock::time_point at = Clock::now();
        for (; ticks < kTicksPerMarker; ++ticks) {
            if (heard) break;
            heard = tick(false);
            at = Clock::now();
        }
        if (!heard) {
            state.SkipWithError("a marker was never played");
            break;
        }
        for (; ticks < kTicksPerMarker; ++ticks)
            tick(false);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(at - sent).count();
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        ns.push_back(took);
    }
    engine.stop();
    report(state, ns, "ms", 1e6);
}
BENCHMARK(DatagramToPlayback)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
