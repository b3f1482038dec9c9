// What the show engine's benchmarks share: a temporary directory, a store, media engine and show engine in
// it, devices joined over the engine's own protocol, a connection that keeps what the engine hands it, and
// the percentile counters every latency benchmark reports.
#pragma once

#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

namespace ov::bench {

struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// prefix + n; spelled out, as g++ 12 warns falsely about a literal plus std::to_string(n) when optimising.
inline std::string numbered(std::string_view prefix, long long n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// "10.0.<i / 200>.<i % 200 + firstHost>": a distinct address for each of a few hundred devices.
inline std::string deviceAddress(int i, int firstHost = 0) {
    return numbered(numbered("10.0.", i / 200) + ".", i % 200 + firstHost);
}

// p50, p99 and the maximum of `micros` as counters, each name led by `prefix`.
inline void reportPercentiles(benchmark::State& state, std::vector<double> micros,
                              std::string_view prefix = {}) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))];
    };
    const std::string p(prefix);
    state.counters[p + "p50_us"] = at(0.50);
    state.counters[p + "p99_us"] = at(0.99);
    state.counters[p + "max_us"] = micros.back();
}

// Keeps the last frames as the control server's write queue would; notes when a grant went out.
class RecordingConnection : public DeviceConnection {
public:
    explicit RecordingConnection(std::string address) : address_(std::move(address)) {}
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return address_; }
    void sendText(std::string frame) override {
        if (frame.find(R"("t":"PTT_GRANTED")") != std::string::npos)
            grantedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        std::lock_guard guard(lock_);
        if (queue_.size() > 64) queue_.clear();
        queue_.push_back(std::move(frame));
    }
    // Deferred: keep the shared message, as a connection that builds its frames on its own executor does.
    void sendPrepared(const PreparedMessage& message) override {
        if (!deferred) return DeviceConnection::sendPrepared(message);
        std::lock_guard guard(lock_);
        if (prepared_.size() > 64) prepared_.clear();
        prepared_.push_back(message);
    }
    // Deferred: keep the message, as a connection that encodes on its own executor does.
    void sendMessage(ServerMessage message) override {
        if (!deferred) return DeviceConnection::sendMessage(std::move(message));
        std::lock_guard guard(lock_);
        if (messages_.size() > 64) messages_.clear();
        messages_.push_back(std::move(message));
    }
    void close(CloseCode) override {}
    std::atomic<std::chrono::steady_clock::rep> grantedAt{0};
    bool deferred = false;

private:
    const Uuid id_ = Uuid::random();
    const std::string address_;
    std::mutex lock_;
    std::vector<std::string> queue_;
    std::vector<PreparedMessage> prepared_;
    std::vector<ServerMessage> messages_;
};

// A real store in a temporary directory, a media engine that is not started, the show engine once start()
// has made it, and the devices' connections; the engine is shut down before the rest goes.
template <class Connection = RecordingConnection>
struct EngineStation {
    EngineStation() = default;
    ~EngineStation() { stop(); }
    EngineStation(const EngineStation&) = delete;
    EngineStation& operator=(const EngineStation&) = delete;

    void start(ShowConfig show, const EngineTiming& timing) {
        engine = std::make_unique<ShowEngine>(std::move(show), "123456", timing, media, store);
    }
    void stop() {
        if (!engine) return;
        std::promise<void> done;
        engine->shutdown([&] { done.set_value(); });
        done.get_future().get();
        engine.reset();
    }
    // Returns once the engine's strand has passed everything handed to it before.
    void wait() {
        std::promise<void> done;
        engine->persistenceWarning([&](auto) { done.set_value(); });
        done.get_future().get();
    }

    TempDir dir;
    std::shared_ptr<ShowStore> store = std::make_shared<ShowStore>(dir.path);
    std::shared_ptr<MediaEngine> media = std::make_shared<MediaEngine>(false);
    std::unique_ptr<ShowEngine> engine;
    std::vector<std::shared_ptr<Connection>> connections;
};

// Device i: attached, greeted and joined as "dev<i>" on role "r<i>".
inline void joinDevice(ShowEngine& engine, const std::shared_ptr<DeviceConnection>& conn, int i) {
    engine.attach(conn);
    engine.handle(conn->id(),
                  WireCodec::encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}}, newUuidString()));
    JoinPayload join{"123456", numbered("dev", i), numbered("Device ", i), numbered("r", i), {}, {}};
    engine.handle(conn->id(), WireCodec::encode(ClientMessage{join}, newUuidString()));
}

// `frame` (a "PTT_START") handed to the engine until "PTT_GRANTED" was handed to `conn`, in microseconds.
// `conn.grantedAt` stays 0 when no grant went out.
template <class Connection>
double microsToGrant(ShowEngine& engine, Connection& conn, const std::string& frame) {
    using Clock = std::chrono::steady_clock;
    conn.grantedAt.store(0);
    std::promise<void> handled;
    const auto t0 = Clock::now();
    engine.handle(conn.id(), frame, [&] { handled.set_value(); });
    handled.get_future().get();
    const auto t1 = Clock::time_point(Clock::duration(conn.grantedAt.load()));
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// Every running talk released, on the strand.
inline void releaseTalks(ShowEngine& engine) {
    ShowEngineTestAccess::onCore(engine, [](ShowEngine::Core& core) {
        for (const auto& s : core.coordinator.list())
            core.handlePttStop(s.fromDeviceId, s.id);
    });
}

} // namespace ov::bench
