#include "OVServerKit/Media/ConsoleOutput.hpp"

#include "OVAudioCore/JackClient.hpp"

#include "OVFoundation/MonotonicClock.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace ov {

using namespace std::chrono_literals;

namespace {

constexpr auto kRenderingWindow = 250ms;

// The monotonic clock as the render context keeps it. CLOCK_MONOTONIC through the vDSO: no system call on the
// real-time thread.
std::uint64_t renderClockNs() {
    return static_cast<std::uint64_t>(monotonicNs());
}

} // namespace

// ---- Render --------------------------------------------------------------------------------------------

ConsoleRenderContext::ConsoleRenderContext(std::int32_t count)
    : channelCount(std::max<std::int32_t>(count, 0)),
      channelRings(std::make_unique<std::atomic<ac_ring*>[]>(static_cast<size_t>(channelCount))),
      scratch(std::make_unique<std::int16_t[]>(scratchSamples)) {
    for (std::int32_t g = 0; g < channelCount; ++g)
        channelRings[g].store(nullptr, std::memory_order_relaxed);
}

void consoleRenderCallback(ConsoleRenderContext& context, float* const* buffers,
                           std::uint32_t frames) noexcept {
    context.lastRenderNs.store(renderClockNs(), std::memory_order_release);
    const size_t wanted = std::min(frames, ConsoleRenderContext::scratchSamples);
    const size_t trimAbove = consoleTrimAbove(frames);
    const size_t trimTo = consoleTrimTo(frames);
    std::int16_t* scratch = context.scratch.get();

    for (std::int32_t g = 0; g < context.channelCount; ++g) {
        float* out = buffers[g];
        if (!out) continue;
        size_t got = 0;
        if (ac_ring* ring = context.channelRings[g].load(std::memory_order_acquire)) {
            // The writer runs on another clock: a backlog beyond the threshold is dropped at once, so
            // the console never hears us more than about 40 ms late.
            size_t readable = ac_ring_readable(ring);
            if (readable > trimAbove) ac_ring_skip(ring, readable - trimTo);
            got = ac_ring_read(ring, scratch, wanted);
        }
        for (size_t j = 0; j < got; ++j)
            out[j] = static_cast<float>(scratch[j]) * (1.0f / 32768.0f);
        std::fill(out + got, out + frames, 0.0f);
    }
}

// ---- JACK side -----------------------------------------------------------------------------------------

// The client with its ports. The process callback's argument points into this object, which lives until
// the client is closed.
struct ConsoleOutput::Jack {
    struct Process {
        ConsoleRenderContext* context = nullptr;
        jack_port_t* const* ports = nullptr;
        float** buffers = nullptr;
        bool markedRealTime = false; // touched by the process thread only
    };

    std::unique_ptr<JackClient> client;
    std::vector<jack_port_t*> ports;
    std::vector<std::string> devicePorts;
    std::unique_ptr<float*[]> buffers;
    Process process;

    // Closing the client first: it joins the process thread, which uses the fields above.
    ~Jack() { client.reset(); }

    static int onProcess(jack_nframes_t frames, void* arg) {
        auto* p = static_cast<Process*>(arg);
        if (!p->markedRealTime) {
            // Lets the allocation guard watch this thread when a test installed it; nothing otherwise.
            ac_rtguard_enter_rt();
            p->markedRealTime = true;
        }
        for (std::int32_t g = 0; g < p->context->channelCount; ++g)
            p->buffers[g] = static_cast<float*>(jack_port_get_buffer(p->ports[g], frames));
        consoleRenderCallback(*p->context, p->buffers, frames);
        return 0;
    }
};

void ConsoleOutput::onClientShutdown(void* arg) {
    // Runs like a signal handler on a thread of JACK's: flags and nothing more.
    auto* self = static_cast<ConsoleOutput*>(arg);
    self->shutDown_.store(true, std::memory_order_release);
    if (self->ownerHook_) self->ownerHook_(self->ownerHookArg_);
}

ConsoleOutput::ConsoleOutput(const AudioOutputDevice& device)
    : device_(device), context_(device.outputChannels) {}

std::unique_ptr<ConsoleOutput> ConsoleOutput::create(const AudioOutputDevice& device) {
    return create(device, nullptr, nullptr);
}

std::unique_ptr<ConsoleOutput> ConsoleOutput::create(const AudioOutputDevice& device,
                                                     void (*onShutdown)(void*), void* arg) {
    if (device.uid.empty() || device.outputChannels < 1) return nullptr;
    std::unique_ptr<ConsoleOutput> output(new ConsoleOutput(device));
    output->ownerHook_ = onShutdown;
    output->ownerHookArg_ = arg;
    // Declared after `output`, so a failure closes the client before the context it points into goes.
    auto jack = std::make_unique<Jack>();
    jack->client = JackClient::open("orvanta-" + device.uid);
    if (!jack->client) return nullptr;
    JackClient& client = *jack->client;
    // JACK does not resample: at another rate our 48 kHz voice would play at the wrong pitch.
    if (client.sampleRate() != JackClient::requiredSampleRate) return nullptr;

    jack->devicePorts = AudioDevices::playbackPorts(client, device.uid);
    const auto channels = static_cast<size_t>(device.outputChannels);
    if (jack->devicePorts.size() != channels) return nullptr;

    for (size_t g = 0; g < channels; ++g) {
        jack_port_t* port =
            client.registerPort("out_" + std::to_string(g + 1), JackPortIsOutput | JackPortIsTerminal);
        if (!port) return nullptr;
        jack->ports.push_back(port);
    }
    jack->buffers = std::make_unique<float*[]>(channels);
    jack->process = {&output->context_, jack->ports.data(), jack->buffers.get(), false};
    if (!client.setProcessCallback(&Jack::onProcess, &jack->process)) return nullptr;
    client.setShutdownHook(&ConsoleOutput::onClientShutdown, output.get());
    if (!client.activate()) return nullptr;

    for (size_t g = 0; g < channels; ++g)
        if (!client.connect(client.portName(jack->ports[g]), jack->devicePorts[g])) return nullptr;
    output->clientName_ = jack->client->name();
    output->jack_ = std::move(jack);
    return output;
}

ConsoleOutput::~ConsoleOutput() {
    stop();
}

void ConsoleOutput::stop() {
    std::unique_ptr<Jack> jack;
    {
        std::lock_guard guard(jackLock_);
        jack = std::move(jack_);
    }
    jack.reset();
}

std::shared_ptr<SpscRing> ConsoleOutput::ring(std::int32_t channel) {
    const std::int32_t index = channel - 1;
    if (index < 0 || index >= context_.channelCount) return nullptr;
    std::lock_guard guard(ringLock_);
    if (auto it = rings_.find(index); it != rings_.end()) return it->second;
    auto ring = SpscRing::create(ringCapacitySamples);
    if (!ring) return nullptr;
    rings_.emplace(index, ring);
    // One pointer-sized store into a slot the render thread reads whole.
    context_.channelRings[index].store(ring->raw, std::memory_order_release);
    return ring;
}

bool ConsoleOutput::isRendering() const {
    const std::uint64_t last = context_.lastRenderNs.load(std::memory_order_acquire);
    if (last == 0) return false;
    const std::uint64_t now = renderClockNs();
    const auto window = static_cast<std::uint64_t>(std::chrono::nanoseconds(kRenderingWindow).count());
    // A cycle may have begun after we read the clock: that is as fresh as it gets.
    if (now > last && now - last >= window) return false;
    return isConnected();
}

bool ConsoleOutput::isShutDown() const {
    std::lock_guard guard(jackLock_);
    return shutDownLocked();
}

bool ConsoleOutput::shutDownLocked() const {
    return shutDown_.load(std::memory_order_acquire) || (jack_ && jack_->client->isShutDown());
}

bool ConsoleOutput::isConnected() const {
    std::lock_guard guard(jackLock_);
    return connectedLocked();
}

bool ConsoleOutput::connectedLocked() const {
    if (!jack_ || shutDownLocked()) return false;
    for (size_t g = 0; g < jack_->ports.size(); ++g)
        if (!jack_->client->isConnected(jack_->ports[g], jack_->devicePorts[g])) return false;
    return true;
}

bool ConsoleOutput::reconnect() {
    std::lock_guard guard(jackLock_);
    if (!jack_ || shutDownLocked()) return false;
    JackClient& client = *jack_->client;
    auto devicePorts = AudioDevices::playbackPorts(client, device_.uid);
    if (devicePorts.size() != jack_->ports.size()) return false;
    jack_->devicePorts = std::move(devicePorts);
    bool all = true;
    for (size_t g = 0; g < jack_->ports.size(); ++g) {
        if (client.isConnected(jack_->ports[g], jack_->devicePorts[g])) continue;
        if (!client.connect(client.portName(jack_->ports[g]), jack_->devicePorts[g])) all = false;
    }
    return all;
}

} // namespace ov
