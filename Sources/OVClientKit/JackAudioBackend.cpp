#include "OVClientKit/JackAudioBackend.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/AudioDevices.hpp"
#include "OVAudioCore/JackClient.hpp"
#include "OVFoundation/Log.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace ov {

namespace {

// The mono output plays on this many channels of the device, as a stereo pair.
constexpr std::size_t kPlaybackChannels = 2;

void appendDevice(std::vector<AudioDeviceEntry>& devices, const std::string& port) {
    std::string uid = jackPortPrefix(port);
    if (std::none_of(devices.begin(), devices.end(), [&](const AudioDeviceEntry& d) { return d.uid == uid; }))
        devices.push_back({uid, uid});
}

} // namespace

// One open client with its two ports. The process callback's argument points into this object, which
// outlives the client.
struct JackAudioBackend::Stream {
    struct Process {
        AudioStreamCallback* callback = nullptr;
        jack_port_t* in = nullptr;
        jack_port_t* out = nullptr;
    };

    Stream() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (eventFd < 0) throw std::system_error(errno, std::system_category(), "eventfd");
    }

    ~Stream() {
        if (reaper.joinable()) {
            closing.store(true);
            post();
            reaper.join();
        }
        closeClient();
        ::close(eventFd);
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Copies between the ports and the engine's rings; nothing else happens on JACK's real-time thread. A
    // close lets a cycle in progress end (see JackClient).
    static int onProcess(jack_nframes_t frames, void* arg) {
        auto* p = static_cast<Process*>(arg);
        ac_rtguard_enter_rt(); // lets the allocation guard watch this cycle; nothing otherwise
        const auto* in = static_cast<const float*>(jack_port_get_buffer(p->in, frames));
        auto* out = static_cast<float*>(jack_port_get_buffer(p->out, frames));
        p->callback->capture(in, frames);
        p->callback->render(out, frames);
        ac_rtguard_exit_rt();
        return 0;
    }

    // Runs like a signal handler on a thread of JACK's: a flag and an eventfd write, nothing more.
    static void onShutdown(void* arg) {
        auto* self = static_cast<Stream*>(arg);
        self->lost->store(true);
        self->post();
    }

    void post() const {
        const std::uint64_t one = 1;
        ssize_t written = write(eventFd, &one, sizeof one);
        (void)written; // a full counter wakes the reaper all the same
    }

    // Waits for the server's shutdown notice and closes the husk then, or for the stream's close.
    void reap() {
        pthread_setname_np(pthread_self(), "station-jack");
        for (;;) {
            pollfd wait{eventFd, POLLIN, 0};
            if (poll(&wait, 1, -1) < 0 && errno != EINTR) return;
            std::uint64_t count = 0;
            ssize_t got = read(eventFd, &count, sizeof count);
            (void)got;
            if (closing.load()) return;
            if (lost->load()) {
                log::console()->warn("The JACK server went away under the station's audio");
                closeClient();
            }
        }
    }

    void closeClient() {
        std::unique_ptr<JackClient> closed;
        {
            std::lock_guard guard(clientLock);
            closed = std::move(client);
        }
        closed.reset(); // ends JACK's process thread once a cycle in progress is over, outside the lock
    }

    const int eventFd;
    std::atomic<bool>* lost = nullptr;
    std::atomic<bool> closing{false};
    std::thread reaper;

    std::mutex clientLock; // guards the client against the reaper's close
    std::unique_ptr<JackClient> client;
    std::string name;
    std::string capturePort;
    std::vector<std::string> playbackPorts;
    Process process;
};

JackAudioBackend::JackAudioBackend(std::string clientName) : requestedName_(std::move(clientName)) {}

JackAudioBackend::~JackAudioBackend() {
    close();
}

// ---- Devices -------------------------------------------------------------------------------------------

std::vector<AudioDeviceEntry> JackAudioBackend::inputDevices() {
    auto client = JackClient::open("orvanta-devices");
    return client ? inputDevices(*client) : std::vector<AudioDeviceEntry>{};
}

std::vector<AudioDeviceEntry> JackAudioBackend::outputDevices() {
    auto client = JackClient::open("orvanta-devices");
    return client ? outputDevices(*client) : std::vector<AudioDeviceEntry>{};
}

std::vector<AudioDeviceEntry> JackAudioBackend::inputDevices(const JackClient& client) {
    std::vector<AudioDeviceEntry> devices;
    for (const auto& port : client.physicalCapturePorts())
        appendDevice(devices, port);
    return devices;
}

std::vector<AudioDeviceEntry> JackAudioBackend::outputDevices(const JackClient& client) {
    std::vector<AudioDeviceEntry> devices;
    for (const auto& device : AudioDevices::outputDevices(client))
        devices.push_back({device.uid, device.name});
    return devices;
}

// ---- Stream --------------------------------------------------------------------------------------------

AudioStreamFormat JackAudioBackend::open(const AudioDeviceChoice& choice) {
    close();
    lost_.store(false);
    auto stream = std::make_unique<Stream>();
    stream->lost = &lost_;
    stream->client = JackClient::open(requestedName_);
    if (!stream->client) throw DeviceAudioError::microphoneUnavailable();
    JackClient& client = *stream->client;
    stream->client->setShutdownHook(&Stream::onShutdown, stream.get());
    stream->reaper = std::thread([s = stream.get()] { s->reap(); });

    const std::uint32_t rate = client.sampleRate();
    stream->process.in = client.registerPort("in", JackPortIsInput | JackPortIsTerminal);
    stream->process.out = client.registerPort("out", JackPortIsOutput | JackPortIsTerminal);
    if (rate == 0 || !stream->process.in || !stream->process.out) throw DeviceAudioError::formatUnavailable();
    stream->name = client.name();

    // The microphone: the preferred device's first capture port, else the server's first one.
    const auto capturePorts = client.physicalCapturePorts();
    auto capture = capturePorts.begin();
    if (choice.inputUID) {
        auto preferred = std::find_if(capturePorts.begin(), capturePorts.end(), [&](const std::string& p) {
            return jackPortPrefix(p) == *choice.inputUID;
        });
        if (preferred != capturePorts.end()) capture = preferred;
    }
    if (capture == capturePorts.end()) throw DeviceAudioError::microphoneUnavailable();
    stream->capturePort = *capture;

    // The speaker: the preferred device's first two playback ports, else those of the server's first
    // playback device. No speaker at all leaves the output unconnected.
    std::vector<std::string> playback;
    if (choice.outputUID) playback = AudioDevices::playbackPorts(client, *choice.outputUID);
    if (playback.empty()) {
        const auto all = client.physicalPlaybackPorts();
        if (!all.empty()) playback = AudioDevices::playbackPorts(client, jackPortPrefix(all.front()));
    }
    if (playback.size() > kPlaybackChannels) playback.resize(kPlaybackChannels);
    stream->playbackPorts = std::move(playback);

    stream_ = std::move(stream);
    return {rate};
}

void JackAudioBackend::start(AudioStreamCallback& callback) {
    if (!stream_) throw std::logic_error("JackAudioBackend::start without an open stream");
    Stream& s = *stream_;
    std::lock_guard guard(s.clientLock);
    if (!s.client || lost_.load()) throw std::runtime_error("the JACK server went away");
    JackClient& client = *s.client;
    s.process.callback = &callback;
    if (!client.setProcessCallback(&Stream::onProcess, &s.process) || !client.activate())
        throw std::runtime_error("cannot activate the station's JACK client");
    if (!client.connect(s.capturePort, client.portName(s.process.in)))
        throw DeviceAudioError::microphoneUnavailable();
    const std::string out = client.portName(s.process.out);
    for (const auto& port : s.playbackPorts)
        if (!client.connect(out, port))
            throw std::runtime_error("cannot connect the station's output to " + port);
}

void JackAudioBackend::close() noexcept {
    stream_.reset();
}

bool JackAudioBackend::lost() const noexcept {
    return lost_.load();
}

std::string JackAudioBackend::capturePortName() const {
    return stream_ ? stream_->capturePort : std::string();
}

std::vector<std::string> JackAudioBackend::playbackPortNames() const {
    return stream_ ? stream_->playbackPorts : std::vector<std::string>{};
}

std::string JackAudioBackend::clientName() const {
    return stream_ ? stream_->name : std::string();
}

} // namespace ov
