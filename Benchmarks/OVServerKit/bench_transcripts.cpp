// Transcription's cost to the station, with the media engine's real captures:
// - RollingPass: one pass of the rolling task over a talk of 10, 60 or 120 s: the copy of the recording
//   (snapshotCapture), the reduction to 16 kHz and the WAV clip. Runs on the transcription pool.
// - EndCapture: taking a recording out of the media engine at release, which the engine does on its strand.
// - MixLateness: the media engine's own mix thread while 4 talks, already 120 s long, keep talking and two
//   workers (the pool's size) take a rolling pass over each of them every 1.5 s; against the same talk
//   without passes. Reported: how late each tick finished against its 10 ms grid, the longest gaps between
//   two finished ticks, and the ticks the engine skipped to catch up.
#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVTranscribe/TranscriptionAudio.hpp"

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
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrame = 480;
constexpr int kTicksPerSecond = 100;

// One talking device: its own socket on 127.0.0.1 and its token.
class Talker {
public:
    Talker(const ov::MediaGrantPayload& grant, std::uint16_t enginePort) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("talker socket");
        engine_.sin_family = AF_INET;
        engine_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        engine_.sin_port = htons(enginePort);
        auto token = ov::base64::decode(grant.token).value();
        std::copy(token.begin(), token.end(), token_.begin());
    }
    ~Talker() { close(fd_); }
    Talker(const Talker&) = delete;
    Talker& operator=(const Talker&) = delete;

    void send(std::uint32_t seq, const std::vector<std::int16_t>& frame) {
        std::array<std::uint8_t, ov::MediaWire::maxDatagramSize> out{};
        std::size_t size = ov::encodeMediaDatagram(ov::MediaKind::voice, token_, seq, seq * 480, false,
                                                   std::span<const std::int16_t>(frame), out);
        (void)sendto(fd_, out.data(), size, 0, reinterpret_cast<sockaddr*>(&engine_), sizeof engine_);
    }

private:
    int fd_ = -1;
    sockaddr_in engine_{};
    std::array<std::uint8_t, 16> token_{};
};

std::vector<std::int16_t> voiceFrame(int talker, std::uint32_t seq) {
    std::vector<std::int16_t> frame(kFrame);
    double envelope = 0.5 + 0.5 * std::sin(0.05 * seq + talker);
    for (std::size_t i = 0; i < kFrame; ++i) {
        double t = (static_cast<double>(seq) * kFrame + static_cast<double>(i)) / 48000.0;
        double v = std::sin(2 * M_PI * (140 + 7 * talker) * t) + 0.5 * std::sin(2 * M_PI * 720 * t);
        frame[i] = static_cast<std::int16_t>(4000 * envelope * v);
    }
    return frame;
}

std::string talkerId(int i) {
    return "talker-" + std::to_string(i);
}
std::string sessionId(int i) {
    return "session-" + std::to_string(i);
}

// `talkers` devices, each talking to one listener, each with an open capture.
std::vector<ov::MediaGrantPayload> openTalks(ov::MediaEngine& engine, int talkers) {
    std::vector<ov::MediaGrantPayload> grants;
    std::vector<ov::MediaRoute> routes;
    engine.grantToken("listener");
    for (int i = 0; i < talkers; ++i) {
        grants.push_back(engine.grantToken(talkerId(i)));
        routes.push_back({talkerId(i), {"listener"}});
        engine.beginCapture(sessionId(i), talkerId(i));
    }
    engine.updateRouting(routes);
    return grants;
}

// Grows every open capture by `seconds` of ticks, standing in for the mix thread.
void fillCaptures(ov::MediaEngine& engine, int seconds) {
    for (int t = 0; t < seconds * kTicksPerSecond; ++t)
        ov::MediaEngineTestAccess::runTick(engine);
}

// One rolling pass as the transcription pool runs it; returns the clip's size.
std::size_t rollingPass(ov::MediaEngine& engine, const std::string& session) {
    auto recording = engine.snapshotCapture(session);
    if (!recording) throw std::runtime_error("no capture");
    auto clip = ov::TranscriptionAudio::wav(ov::TranscriptionAudio::downsample48to16(*recording), 16000);
    return clip.size();
}

std::int64_t percentile(std::vector<std::int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// ---- One rolling pass
// ------------------------------------------------------------------------------------------

void RollingPass(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    ov::MediaEngine engine(false);
    ov::MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    openTalks(engine, 1);
    fillCaptures(engine, seconds);
    if (engine.snapshotCapture(sessionId(0))->size() != std::size_t(seconds) * 48000)
        state.SkipWithError("the capture did not fill");
    std::size_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = rollingPass(engine, sessionId(0)));
    state.counters["clip_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * seconds * 48000 * 2);
    engine.stop();
}
BENCHMARK(RollingPass)->ArgName("seconds")->Arg(10)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);

// ---- The release's share on the strand
// --------------------------------------------------------------------------

void EndCapture(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    ov::MediaEngine engine(false);
    ov::MediaEngineTestAccess::startWithoutMixThread(engine, 0);
    openTalks(engine, 1);
    for (auto _ : state) {
        state.PauseTiming();
        engine.beginCapture(sessionId(0), talkerId(0));
        fillCaptures(engine, seconds);
        state.ResumeTiming();
        auto recording = engine.endCapture(sessionId(0));
        benchmark::DoNotOptimize(recording);
        state.PauseTiming();
        recording.reset(); // freed off the clock, as the pool does
        state.ResumeTiming();
    }
    engine.stop();
}
BENCHMARK(EndCapture)->ArgName("seconds")->Arg(10)->Arg(120)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- Mix ticks while long talks are copied
// ----------------------------------------------------------------------

void MixLateness(benchmark::State& state) {
    constexpr int kTalkers = 4;
    constexpr int kPreviousSeconds = 120;
    constexpr auto kWindow = 15s;
    const bool passes = state.range(0) != 0;
    for (auto _ : state) {
        ov::MediaEngine engine(false);
        const std::uint16_t port = ov::MediaEngineTestAccess::startWithoutMixThread(engine, 0);
        const auto grants = openTalks(engine, kTalkers);
        fillCaptures(engine, kPreviousSeconds);
        // From here on the engine's own mix thread runs, on the same port, with the captures as they are.
        engine.stop();
        engine.start(port);
        std::vector<std::unique_ptr<Talker>> talkers;
        for (const auto& grant : grants)
            talkers.push_back(std::make_unique<Talker>(grant, port));
        std::vector<std::vector<std::int16_t>> frames;
        for (int i = 0; i < kTalkers; ++i)
            frames.push_back(voiceFrame(i, 1));

        std::atomic<bool> done{false};
        const ov::MediaStats before = engine.snapshotStats();
        // Every finished tick, stamped as it is seen.
        std::vector<Clock::time_point> finished;
        finished.reserve(4000);
        std::thread watcher([&] {
            std::uint64_t seen = engine.completedTicks();
            while (!done.load()) {
                const std::uint64_t now = engine.completedTicks();
                const auto at = Clock::now();
                for (; seen < now; ++seen)
                    finished.push_back(at);
                std::this_thread::sleep_for(50us);
            }
        });
        std::vector<std::thread> workers;
        std::atomic<std::int64_t> passCount{0};
        std::atomic<std::int64_t> passNs{0};
        if (passes) {
            for (int w = 0; w < 2; ++w)
                workers.emplace_back([&, w] {
                    auto next = Clock::now() + 1500ms;
                    while (!done.load()) {
                        std::this_thread::sleep_until(next);
                        next += 1500ms;
                        for (int i = w; i < kTalkers && !done.load(); i += 2) {
                            const auto start = Clock::now();
                            benchmark::DoNotOptimize(rollingPass(engine, sessionId(i)));
                            passNs +=
                                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                                    .count();
                            passCount += 1;
                        }
                    }
                });
        }
        const auto talkStart = Clock::now();
        for (std::uint32_t seq = 1; seq <= std::uint32_t(kWindow / 10ms); ++seq) {
            for (int i = 0; i < kTalkers; ++i)
                talkers[static_cast<std::size_t>(i)]->send(seq, frames[static_cast<std::size_t>(i)]);
            std::this_thread::sleep_until(talkStart + seq * 10ms);
        }
        done = true;
        for (auto& w : workers)
            w.join();
        watcher.join();
        const ov::MediaStats after = engine.snapshotStats();
        engine.stop();

        // Lateness of tick k: when it was seen finished, against the first tick's time plus k × 10 ms.
        std::vector<std::int64_t> lateUs;
        for (std::size_t k = 1; k < finished.size(); ++k) {
            auto ideal = finished.front() + std::chrono::milliseconds(10 * k);
            lateUs.push_back(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::microseconds>(finished[k] - ideal).count()));
        }
        std::vector<std::int64_t> gapUs;
        for (std::size_t k = 1; k < finished.size(); ++k)
            gapUs.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(finished[k] - finished[k - 1]).count());
        state.counters["gap_p99_us"] = static_cast<double>(percentile(gapUs, 0.99));
        state.counters["gap_max_us"] = static_cast<double>(percentile(gapUs, 1.0));
        state.counters["late_p50_us"] = static_cast<double>(percentile(lateUs, 0.50));
        state.counters["late_p99_us"] = static_cast<double>(percentile(lateUs, 0.99));
        state.counters["late_max_us"] = static_cast<double>(percentile(lateUs, 1.0));
        state.counters["skipped_ticks"] = static_cast<double>(after.skippedTicks - before.skippedTicks);
        state.counters["ticks"] = static_cast<double>(after.ticks - before.ticks);
        state.counters["passes"] = static_cast<double>(passCount.load());
        state.counters["pass_ms"] = passCount.load() ? static_cast<double>(passNs.load()) / 1e6 /
                                                           static_cast<double>(passCount.load())
                                                     : 0;
    }
}
BENCHMARK(MixLateness)->ArgName("passes")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
