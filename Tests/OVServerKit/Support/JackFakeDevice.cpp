#include "OVServerKit/Support/JackFakeDevice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace ov::testing {

using namespace std::chrono_literals;

namespace {

// Five seconds of every channel: more than any test waits between takes.
constexpr size_t kRecordSamples = 1 << 18;
constexpr size_t kMaxCycle = 8192;

// The two ways the fake device touches the port buffers JACK hands it in a cycle: a playback port was written
// earlier in the cycle by the client that feeds it, a capture port is read later by the client it feeds. JACK
// orders the clients' process threads with futexes in shared memory, which ThreadSanitizer cannot see, so
// these two functions are left out of its checks; besides the port buffer they touch only what the process
// thread alone uses. Not by a suppression: a suppressed report is still put together first, on the process
// thread in the middle of its cycle.
[[gnu::noinline, gnu::no_sanitize("thread")]] void readJackPortBuffer(const float* buffer, size_t n,
                                                                      std::int16_t* out) {
    for (size_t j = 0; j < n; ++j) {
        float x = std::clamp(buffer[j] * 32768.0f, -32768.0f, 32767.0f);
        out[j] = static_cast<std::int16_t>(std::lrint(x));
    }
}

[[gnu::noinline, gnu::no_sanitize("thread")]] double
writeJackPortBuffer(float* buffer, jack_nframes_t frames, float peak, double phase, double step) {
    for (jack_nframes_t j = 0; j < frames; ++j, phase += step)
        buffer[j] = peak * static_cast<float>(std::sin(phase));
    return phase;
}

} // namespace

JackFakeDevice::JackFakeDevice(const std::string& serverName, const std::string& name, int channels,
                               bool playback)
    : name_(name), playback_(playback), scratch_(kMaxCycle) {
    client_ = JackClient::open(name, {.serverName = serverName, .exactName = true});
    if (!client_) throw std::runtime_error("cannot open the JACK client " + name);
    // Read here, not in the process callback: the client's calls take the process-wide JACK lock, which
    // another client's open holds while a synchronous server waits for this very callback.
    toneStep_ = 2.0 * 3.14159265358979323846 * 1000.0 / static_cast<double>(client_->sampleRate());
    const unsigned long direction = playback ? JackPortIsInput : JackPortIsOutput;
    for (int c = 1; c <= channels; ++c) {
        std::string portName = (playback ? "playback_" : "capture_") + std::to_string(c);
        jack_port_t* port =
            client_->registerPort(portName, direction | JackPortIsPhysical | JackPortIsTerminal);
        ac_ring* ring = ac_ring_create(kRecordSamples);
        if (ring) recorded_.push_back(ring);
        if (!port || !ring) {
            release();
            throw std::runtime_error("cannot register the ports of " + name);
        }
        ports_.push_back(port);
    }
    if (!client_->setProcessCallback(&JackFakeDevice::onProcess, this) || !client_->activate()) {
        release();
        throw std::runtime_error("cannot activate " + name);
    }
}

JackFakeDevice::~JackFakeDevice() {
    release();
}

void JackFakeDevice::release() {
    client_.reset(); // closed first: its process thread uses the rings
    for (ac_ring* r : recorded_)
        ac_ring_destroy(r);
    recorded_.clear();
}

int JackFakeDevice::onProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackFakeDevice*>(arg);
    const size_t n = std::min<size_t>(frames, kMaxCycle);
    const float peak = self->tonePeak_.load(std::memory_order_acquire);
    const double startPhase = self->tonePhase_;
    const double step = self->toneStep_;
    for (size_t c = 0; c < self->ports_.size(); ++c) {
        auto* buffer = static_cast<float*>(jack_port_get_buffer(self->ports_[c], frames));
        if (!self->playback_) {
            const double phase = writeJackPortBuffer(buffer, frames, peak, startPhase, step);
            self->tonePhase_ = std::fmod(phase, 2.0 * 3.14159265358979323846);
            continue;
        }
        readJackPortBuffer(buffer, n, self->scratch_.data());
        ac_ring_write(self->recorded_[c], self->scratch_.data(), n);
    }
    self->cycles_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

std::vector<std::int16_t> JackFakeDevice::take(int channel) {
    ac_ring* ring = recorded_.at(static_cast<size_t>(channel - 1));
    std::vector<std::int16_t> out(ac_ring_readable(ring));
    out.resize(ac_ring_read(ring, out.data(), out.size()));
    return out;
}

std::vector<std::int16_t> JackFakeDevice::takeAtLeast(int channel, size_t count,
                                                      std::chrono::milliseconds timeout) {
    std::vector<std::int16_t> all;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto more = take(channel);
        all.insert(all.end(), more.begin(), more.end());
        if (all.size() >= count || std::chrono::steady_clock::now() >= deadline) return all;
        std::this_thread::sleep_for(2ms);
    }
}

void JackFakeDevice::clear() {
    for (size_t c = 1; c <= recorded_.size(); ++c)
        take(static_cast<int>(c));
}

double rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const auto s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace ov::testing
