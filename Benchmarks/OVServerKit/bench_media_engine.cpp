// The media engine's hot paths over real UDP on 127.0.0.1:
// - MixTick: one tick with 256 registered devices and 32 talkers on an all-call (every device hears every
//   talker but itself), with 0 or 2 console buses (equaliser, gain, feedback suppressor) and with noise
//   suppression off or on. The benchmark stands in for the mix thread; each iteration is one tick, timed
//   alone; p50, p99 and max per tick are reported in microseconds.
// - Latency: the engine's own threads; a device talks at its 10 ms pace, another listens. Reported: the time
//   from an uplink datagram's send (its arrival, on loopback) to the first downlink datagram carrying it.
// - Receive: 256 devices × 100 datagrams/s for 10 s against the running engine (32 of them talking to all);
//   reports what was sent, what the engine accepted and what it lost.
#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/SpscRing.hpp"
#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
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

// One device: its own socket on 127.0.0.1 and its token.
class Device {
public:
    Device(const ov::MediaGrantPayload& grant, std::uint16_t enginePort) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("device socket");
        engine_.sin_family = AF_INET;
        engine_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        engine_.sin_port = htons(enginePort);
        auto token = ov::base64::decode(grant.token).value();
        std::copy(token.begin(), token.end(), token_.begin());
    }
    ~Device() { close(fd_); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void send(std::uint32_t seq, const std::int16_t* samples) {
        std::array<std::uint8_t, ov::MediaWire::maxDatagramSize> out{};
        std::size_t size =
            samples ? ov::encodeMediaDatagram(ov::MediaKind::voice, token_, seq, seq * 480, false,
                                              std::span<const std::int16_t>(samples, kFrame), out)
                    : ov::encodeMediaDatagram(ov::MediaKind::silence, token_, seq, seq * 480, false, {}, out);
        (void)sendto(fd_, out.data(), size, 0, reinterpret_cast<sockaddr*>(&engine_), sizeof engine_);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    sockaddr_in engine_{};
    std::array<std::uint8_t, 16> token_{};
};

std::string idOf(int i) {
    return "device-" + std::to_string(i);
}

// 32 talkers on an all-call: every registered device hears every talker but itself.
std::vector<ov::MediaRoute> allCall(int devices, int talkers) {
    std::vector<ov::MediaRoute> routes;
    for (int t = 0; t < talkers; ++t) {
        ov::MediaRoute route{idOf(t), {}};
        for (int d = 0; d < devices; ++d)
            if (d != t) route.listenerDeviceIds.push_back(idOf(d));
        routes.push_back(std::move(route));
    }
    return routes;
}

void waitHandled(const ov::MediaEngine& engine, std::uint64_t count) {
    auto deadline = Clock::now() + 5s;
    while (ov::MediaEngineTestAccess::datagramsHandled(engine) < count && Clock::now() < deadline) {
    }
}

// Speech-like test frames: a few partials with a slow envelope, different per talker.
std::vector<std::int16_t> voiceFrame(int talker, std::uint32_t seq) {
    std::vector<std::int16_t> frame(kFrame);
    double envelope = 0.5 + 0.5 * std::sin(0.05 * seq + talker);
    for (std::size_t i = 0; i < kFrame; ++i) {
        double t = (static_cast<double>(seq) * kFrame + static_cast<double>(i)) / 48000.0;
        double v = std::sin(2 * M_PI * (140 + 7 * talker) * t) + 0.5 * std::sin(2 * M_PI * 720 * t) +
                   0.25 * std::sin(2 * M_PI * 2400 * t);
        frame[i] = static_cast<std::int16_t>(4000 * envelope * v);
    }
    return frame;
}

std::int64_t percentile(std::vector<std::int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// ---- Mix tick ---------------------------------------------------------------------------------------------

void MixTick(benchmark::State& state) {
    const int devices = 256;
    const int talkers = 32;
    const int buses = static_cast<int>(state.range(0));
    const bool suppression = state.range(1) != 0;

    ov::MediaEngine engine(suppression);
    std::uint16_t port = ov::MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    std::vector<std::unique_ptr<Device>> fleet;
    for (int i = 0; i < devices; ++i) {
        fleet.push_back(std::make_unique<Device>(engine.grantToken(idOf(i)), port));
        fleet.back()->send(0, nullptr);
    }
    std::uint64_t sent = devices;
    waitHandled(engine, sent);

    std::vector<std::shared_ptr<ov::SpscRing>> rings;
    std::vector<ac_fbk*> suppressors;
    std::vector<ov::MediaEngine::ConsoleSink> sinks;
    for (int b = 0; b < buses; ++b) {
        rings.push_back(ov::SpscRing::create(1 << 20));
        suppressors.push_back(ac_fbk_create(48000));
        ov::MediaEngine::ConsoleSink sink{
            "bus-" + std::to_string(b), rings.back()->raw, {}, 20000, suppressors.back()};
        for (int t = b * talkers / 2; t < (b + 1) * talkers / 2; ++t)
            sink.speakerDeviceIds.push_back(idOf(t));
        sinks.push_back(std::move(sink));
    }
    engine.updateConsoleSinks(sinks);
    if (buses > 0) engine.updateVoiceEq({true, 120, 4, 3000});
    engine.updateRouting(allCall(devices, talkers));

    std::vector<std::vector<std::int16_t>> frames;
    for (int t = 0; t < talkers; ++t)
        frames.push_back(voiceFrame(t, 1));
    std::uint32_t seq = 1;
    auto feed = [&] {
        for (int t = 0; t < talkers; ++t)
            fleet[static_cast<std::size_t>(t)]->send(seq, frames[static_cast<std::size_t>(t)].data());
        sent += talkers;
        seq += 1;
        waitHandled(engine, sent);
    };
    for (int warm = 0; warm < 50; ++warm) {
        feed();
        ov::MediaEngineTestAccess::runTick(engine);
    }

    // The benchmark stands in for "media-mix", at its scheduling class.
    ov::media::prepareMediaThread("bench-mix");
    std::vector<std::int64_t> ns;
    for (auto _ : state) {
        feed();
        auto start = Clock::now();
        ov::MediaEngineTestAccess::runTick(engine);
        auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        state.SetIterationTime(static_cast<double>(took) / 1e9);
        ns.push_back(took);
        for (auto& ring : rings)
            (void)ac_ring_skip(ring->raw, ac_ring_readable(ring->raw));
    }
    state.counters["p50_us"] = static_cast<double>(percentile(ns, 0.50)) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(percentile(ns, 0.99)) / 1000.0;
    state.counters["max_us"] = static_cast<double>(percentile(ns, 1.0)) / 1000.0;
    state.counters["over_3ms"] = static_cast<double>(
        std::count_if(ns.begin(), ns.end(), [](std::int64_t t) { return t > 3'000'000; }));
    ov::MediaStats stats = engine.snapshotStats();
    state.counters["sent_per_tick"] =
        static_cast<double>(stats.downlinkSent) / static_cast<double>(stats.ticks);
    engine.stop();
    engine.updateConsoleSinks({});
    for (ac_fbk* s : suppressors)
        ac_fbk_destroy(s);
}
BENCHMARK(MixTick)
    ->ArgNames({"buses", "suppression"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Latency through the sockets
// ---------------------------------------------------------------------------

void Latency(benchmark::State& state) {
    constexpr int kFrames = 1000; // 10 s
    for (auto _ : state) {
        ov::MediaEngine engine(false);
        std::uint16_t port = engine.start(0);
        Device talker(engine.grantToken("talker"), port);
        Device listener(engine.grantToken("listener"), port);
        talker.send(0, nullptr);
        listener.send(0, nullptr);
        std::this_thread::sleep_for(50ms);
        engine.updateRouting({{"talker", {"listener"}}});
        std::this_thread::sleep_for(30ms);

        // Frame k carries the value k in every sample, so each downlink names the uplink it carries.
        std::vector<Clock::time_point> sentAt(kFrames + 1);
        std::vector<std::int64_t> latency(kFrames + 1, -1);
        std::atomic<bool> done{false};
        std::thread receiver([&] {
            std::array<std::uint8_t, 2048> buffer{};
            ov::FixedMediaDatagram d;
            while (!done) {
                pollfd p{listener.fd(), POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                ssize_t got = recv(listener.fd(), buffer.data(), buffer.size(), 0);
                auto now = Clock::now();
                if (got <= 0 ||
                    !ov::parseMediaDatagram(ov::ByteView(buffer.data(), static_cast<std::size_t>(got)), d))
                    continue;
                if (d.kind != ov::MediaKind::voice || d.sampleCount != kFrame) continue;
                int k = d.sampleStorage[0];
                if (k < 1 || k > kFrames || latency[static_cast<std::size_t>(k)] >= 0) continue;
                latency[static_cast<std::size_t>(k)] = std::chrono::duration_cast<std::chrono::microseconds>(
                                                           now - sentAt[static_cast<std::size_t>(k)])
                                                           .count();
            }
        });
        std::vector<std::int16_t> frame(kFrame);
        auto next = Clock::now();
        for (int k = 1; k <= kFrames; ++k) {
            std::fill(frame.begin(), frame.end(), static_cast<std::int16_t>(k));
            sentAt[static_cast<std::size_t>(k)] = Clock::now();
            talker.send(static_cast<std::uint32_t>(k), frame.data());
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(200ms);
        done = true;
        receiver.join();
        engine.stop();

        std::vector<std::int64_t> measured;
        for (int k = 1; k <= kFrames; ++k)
            if (latency[static_cast<std::size_t>(k)] >= 0)
                measured.push_back(latency[static_cast<std::size_t>(k)]);
        state.counters["p50_ms"] = static_cast<double>(percentile(measured, 0.50)) / 1000.0;
        state.counters["p99_ms"] = static_cast<double>(percentile(measured, 0.99)) / 1000.0;
        state.counters["max_ms"] = static_cast<double>(percentile(measured, 1.0)) / 1000.0;
        state.counters["carried"] = static_cast<double>(measured.size());
        state.counters["frames"] = kFrames;
    }
}
BENCHMARK(Latency)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Receive path
// ------------------------------------------------------------------------------------------

void Receive(benchmark::State& state) {
    constexpr int kDevices = 256;
    constexpr int kSeconds = 10;
    for (auto _ : state) {
        ov::MediaEngine engine(true);
        std::uint16_t port = engine.start(0);
        std::vector<std::unique_ptr<Device>> fleet;
        for (int i = 0; i < kDevices; ++i)
            fleet.push_back(std::make_unique<Device>(engine.grantToken(idOf(i)), port));
        engine.updateRouting(allCall(kDevices, 32));

        std::vector<std::vector<std::int16_t>> frames;
        for (int i = 0; i < kDevices; ++i)
            frames.push_back(voiceFrame(i % 32, 1));
        std::uint64_t sent = 0;
        auto next = Clock::now();
        for (std::uint32_t seq = 1; seq <= kSeconds * 100; ++seq) {
            for (int i = 0; i < kDevices; ++i) {
                // Talkers send voice, the others the silence datagrams of an idle device.
                fleet[static_cast<std::size_t>(i)]->send(
                    seq, i < 32 ? frames[static_cast<std::size_t>(i)].data() : nullptr);
                sent += 1;
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(200ms);
        ov::MediaStats stats = engine.snapshotStats();
        engine.stop();
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["accepted"] = static_cast<double>(stats.accepted);
        state.counters["lost"] =
            static_cast<double>(sent - stats.accepted - stats.malformed - stats.unknownToken);
        state.counters["skipped_ticks"] = static_cast<double>(stats.skippedTicks);
        state.counters["downlink_sent"] = static_cast<double>(stats.downlinkSent);
        state.counters["downlink_failed"] = static_cast<double>(stats.downlinkUnreachable);
    }
}
BENCHMARK(Receive)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// ---- Grants --------------------------------------------------------------------------------------------

// A device joining a station that already holds `devices` (a crowd rejoining after a network outage): its
// token grant rebuilds the mix plan on the engine's strand, so the whole crowd costs devices x this.
void Grant(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    ov::MediaEngine engine(false);
    ov::MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    for (int i = 0; i < devices; ++i)
        engine.grantToken(idOf(i));
    engine.updateRouting(allCall(devices, 8));
    int next = 0;
    for (auto _ : state) {
        // A device known before gets a fresh token, as a rejoin does.
        benchmark::DoNotOptimize(engine.grantToken(idOf(next)));
        next = (next + 1) % devices;
    }
    engine.stop();
}
BENCHMARK(Grant)->ArgName("devices")->Arg(256)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
