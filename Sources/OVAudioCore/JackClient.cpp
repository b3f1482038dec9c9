#include "OVAudioCore/JackClient.hpp"

#include "OVFoundation/Log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <thread>

namespace ov {

using namespace std::chrono_literals;

namespace {

// Closing a client ends libjack's threads of it with an asynchronous cancel, wherever they are. Cut off
// inside a function of ours that libjack calls, the unwinding ends the process at the first frame it may
// not pass (a noexcept function, as the audio code is throughout, or one with something to clean up,
// struck between two calls, as the logging is), or leaves the function's work half done. So everything of
// ours that libjack calls runs with cancellation held off.
int holdCancellation() {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return previous;
}

// A cancel that came while it was held takes effect in this call and unwinds from here into libjack's
// frames. Hence a call, not a guard object (unwinding may not leave a destructor), and neither this nor the
// functions that call it are noexcept.
void releaseCancellation(int previous) {
    pthread_setcancelstate(previous, nullptr);
}

// libjack prints its complaints to standard error by default ("Cannot connect to server socket" on every
// attempt while no server runs). They go to our log instead, below the default level. libjack's threads
// complain too (the notification thread when the server goes away, just as a close may cancel it).
void jackError(const char* message) {
    const int cancellation = holdCancellation();
    log::console()->debug("jack: {}", message);
    releaseCancellation(cancellation);
}

void jackInfo(const char* message) {
    const int cancellation = holdCancellation();
    log::console()->trace("jack: {}", message);
    releaseCancellation(cancellation);
}

// Whether the missing server has been reported; cleared when a client opens again, so that each outage
// is said once.
std::atomic<bool> serverMissingReported{false};

// Which life of the server the process is in: the first shutdown notice of a life ends it, and every
// client opened in an earlier life is a husk.
std::atomic<std::uint64_t> serverEpoch{0};

// Calls take it shared; opens and closes take it alone (see the class comment). It also guards `clients`.
std::shared_mutex& callLock() {
    static std::shared_mutex lock;
    return lock;
}
std::vector<const JackClient*>& clients() {
    static std::vector<const JackClient*> list;
    return list;
}

// How long a husk's close waits for its own shutdown notice, and then how long after it.
constexpr auto kNoticeWait = 2s;
constexpr auto kNoticeSettle = 250ms;

// Room for the "-01" JACK appends to a taken name.
constexpr size_t kClientNameRoom = 40;

std::string clientName(const std::string& wanted) {
    std::string name = wanted.substr(0, std::min(wanted.size(), kClientNameRoom));
    std::replace(name.begin(), name.end(), ':', '-');
    return name.empty() ? std::string("orvanta") : name;
}

} // namespace

// ---- Open and close ------------------------------------------------------------------------------------

std::unique_ptr<JackClient> JackClient::open(const std::string& name) {
    return open(name, OpenOptions{});
}

std::unique_ptr<JackClient> JackClient::open(const std::string& name, const OpenOptions& options) {
    static std::once_flag quieted;
    std::call_once(quieted, [] {
        jack_set_error_function(jackError);
        jack_set_info_function(jackInfo);
    });

    std::unique_lock guard(callLock());
    // The server is gone anyway while a husk is open; once its owner has closed it we open again.
    if (std::any_of(clients().begin(), clients().end(), [](const JackClient* c) { return c->isShutDown(); }))
        return nullptr;
    int flags = JackNoStartServer;
    if (!options.serverName.empty()) flags |= JackServerName;
    if (options.exactName) flags |= JackUseExactName;
    jack_status_t status{};
    const std::uint64_t epoch = serverEpoch.load();
    jack_client_t* client = jack_client_open(clientName(name).c_str(), static_cast<jack_options_t>(flags),
                                             &status, options.serverName.c_str());
    if (!client) {
        if (!serverMissingReported.exchange(true)) {
            if (status & JackServerFailed)
                log::console()->info(
                    "No JACK server is running: there are no audio devices until one starts");
            else
                log::console()->warn("Cannot open a JACK client (status {:#x}): there are no audio devices",
                                     static_cast<unsigned>(status));
        }
        return nullptr;
    }
    if (serverMissingReported.exchange(false)) log::console()->info("JACK server found");
    std::unique_ptr<JackClient> owned(new JackClient(client, epoch));
    jack_on_shutdown(client, &JackClient::onShutdown, owned.get());
    clients().push_back(owned.get());
    return owned;
}

JackClient::~JackClient() {
    if (isShutDown()) awaitNoticeSettled();
    std::unique_lock guard(callLock());
    jack_client_close(client_);
    std::erase(clients(), this);
}

// libjack delivers the notice on its notification thread, from inside the path that handles the lost
// server; closing the client cancels that thread. Give it time to leave that path first: our own notice
// (which may come later than another client's) and a short while after it.
void JackClient::awaitNoticeSettled() const {
    const auto giveUp = std::chrono::steady_clock::now() + kNoticeWait;
    while (noticeNs_.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    const std::int64_t notice = noticeNs_.load();
    if (notice == 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t elapsed = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - notice;
    const std::int64_t settle = std::chrono::nanoseconds(kNoticeSettle).count();
    if (elapsed < settle) std::this_thread::sleep_for(std::chrono::nanoseconds(settle - elapsed));
}

void JackClient::onShutdown(void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    const int cancellation = holdCancellation();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    self->noticeNs_.store(static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    self->shutDown_.store(true);
    // The first notice of a life ends it for every client of that life.
    std::uint64_t life = self->epoch_;
    serverEpoch.compare_exchange_strong(life, life + 1);
    if (ShutdownHook hook = self->hook_.load()) hook(self->hookArg_.load());
    releaseCancellation(cancellation);
}

int JackClient::onProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    const int cancellation = holdCancellation();
    const int result = self->process_.load()(frames, self->processArg_.load());
    releaseCancellation(cancellation);
    return result;
}

void JackClient::onPortRegistration(jack_port_id_t port, int registered, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    const int cancellation = holdCancellation();
    if (auto callback = self->portRegistration_.load())
        callback(port, registered, self->registrationArg_.load());
    releaseCancellation(cancellation);
}

void JackClient::onClientRegistration(const char* name, int registered, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    const int cancellation = holdCancellation();
    if (auto callback = self->clientRegistration_.load())
        callback(name, registered, self->registrationArg_.load());
    releaseCancellation(cancellation);
}

bool JackClient::isShutDown() const {
    return shutDown_.load() || epoch_ != serverEpoch.load();
}

void JackClient::setShutdownHook(ShutdownHook hook, void* arg) {
    hookArg_.store(arg);
    hook_.store(hook);
}

// ---- Calls ---------------------------------------------------------------------------------------------

std::string JackClient::name() const {
    std::shared_lock guard(callLock());
    if (isShutDown()) return {};
    const char* name = jack_get_client_name(client_);
    return name ? std::string(name) : std::string();
}

std::uint32_t JackClient::sampleRate() const {
    std::shared_lock guard(callLock());
    return isShutDown() ? 0 : jack_get_sample_rate(client_);
}

std::vector<std::string> JackClient::physicalPlaybackPorts() const {
    // Physical inputs of the graph are the ports that play to hardware.
    return physicalPorts(JackPortIsInput);
}

std::vector<std::string> JackClient::physicalCapturePorts() const {
    // And its physical outputs are the ones that bring sound in from it.
    return physicalPorts(JackPortIsOutput);
}

std::vector<std::string> JackClient::physicalPorts(unsigned long direction) const {
    std::shared_lock guard(callLock());
    std::vector<std::string> names;
    if (isShutDown()) return names;
    const char** ports =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p)
        names.emplace_back(*p);
    jack_free(ports);
    return names;
}

jack_port_t* JackClient::registerPort(const std::string& shortName, unsigned long flags) {
    std::shared_lock guard(callLock());
    if (isShutDown()) return nullptr;
    return jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

std::string JackClient::portName(const jack_port_t* port) const {
    std::shared_lock guard(callLock());
    if (isShutDown() || !port) return {};
    const char* name = jack_port_name(port);
    return name ? std::string(name) : std::string();
}

bool JackClient::setProcessCallback(JackProcessCallback callback, void* arg) {
    std::shared_lock guard(callLock());
    if (isShutDown()) return false;
    processArg_.store(arg);
    process_.store(callback);
    return jack_set_process_callback(client_, callback ? &JackClient::onProcess : nullptr, this) == 0;
}

bool JackClient::setRegistrationCallbacks(JackPortRegistrationCallback ports,
                                          JackClientRegistrationCallback clients, void* arg) {
    std::shared_lock guard(callLock());
    if (isShutDown()) return false;
    registrationArg_.store(arg);
    portRegistration_.store(ports);
    clientRegistration_.store(clients);
    return jack_set_port_registration_callback(client_, ports ? &JackClient::onPortRegistration : nullptr,
                                               this) == 0 &&
           jack_set_client_registration_callback(
               client_, clients ? &JackClient::onClientRegistration : nullptr, this) == 0;
}

bool JackClient::activate() {
    std::shared_lock guard(callLock());
    return !isShutDown() && jack_activate(client_) == 0;
}

bool JackClient::connect(const std::string& source, const std::string& destination) {
    std::shared_lock guard(callLock());
    if (isShutDown()) return false;
    int rc = jack_connect(client_, source.c_str(), destination.c_str());
    return rc == 0 || rc == EEXIST;
}

bool JackClient::isConnected(const jack_port_t* port, const std::string& otherPort) const {
    std::shared_lock guard(callLock());
    return !isShutDown() && port && jack_port_connected_to(port, otherPort.c_str()) > 0;
}

std::string jackPortPrefix(const std::string& portName) {
    return portName.substr(0, portName.find(':'));
}

} // namespace ov
