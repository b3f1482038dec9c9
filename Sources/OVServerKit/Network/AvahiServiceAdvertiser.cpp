#include "OVServerKit/Network/AvahiServiceAdvertiser.hpp"

#include "OVFoundation/Log.hpp"
#include "OVProtocol/DnsSdTxt.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ov {

namespace {

// Far more than any network holds; stops a daemon that keeps saying "collision" from spinning us.
constexpr int kMaxAlternativeNames = 100;

std::string avahiErrorText(int error) {
    return avahi_strerror(error);
}

// Errors of the daemon's state or of the way to it, which pass; the rest refuse what we asked for and
// would refuse it again.
bool isTransient(int error) {
    switch (error) {
    case AVAHI_ERR_FAILURE:
    case AVAHI_ERR_BAD_STATE:
    case AVAHI_ERR_NO_NETWORK:
    case AVAHI_ERR_TIMEOUT:
    case AVAHI_ERR_TOO_MANY_CLIENTS:
    case AVAHI_ERR_TOO_MANY_OBJECTS:
    case AVAHI_ERR_TOO_MANY_ENTRIES:
    case AVAHI_ERR_OS:
    case AVAHI_ERR_DBUS_ERROR:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_NO_MEMORY:
    case AVAHI_ERR_NO_DAEMON:
        return true;
    default:
        return false;
    }
}

} // namespace

// Everything below `wish` belongs to the event-loop thread once it runs: the daemon's callbacks come on it
// with the loop's lock held, and the callers reach it only through `wish` and the wake-up descriptor.
struct AvahiServiceAdvertiser::Impl {
    Impl(Options options, std::function<void(PublicationState)> report)
        : options(options), log(ov::log::control()), report(std::move(report)) {}

    Options options;
    std::shared_ptr<spdlog::logger> log;
    // The owner's reportState: called on the event loop after every event that may change the state.
    const std::function<void(PublicationState)> report;

    std::mutex wishMutex;
    std::optional<ServiceAdvertisement> wish;
    int wakeFd = -1;

    AvahiThreadedPoll* poll = nullptr;
    const AvahiPoll* api = nullptr;
    AvahiWatch* wakeWatch = nullptr;
    AvahiTimeout* retryTimer = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool clientRunning = false;
    bool clientFailed = false; // freed and replaced from the timer, never inside its own callback
    bool absenceLogged = false;
    bool failureLogged = false; // one line per run of failed attempts
    bool daemonAbsent = false;  // the last attempt to reach the daemon failed, or the daemon went away
    bool established = false;   // the daemon reported the entry group established
    bool stopping = false;      // being torn down: nobody is told anything more

    std::optional<ServiceAdvertisement> current;
    std::optional<ServiceAdvertisement> committed; // what the entry group holds, as asked for
    std::string requestedName;
    std::string name; // the name in use: the requested one or an alternative after a collision

    void start();
    void stop();
    void wake();

    static void onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self);
    static void onTimer(AvahiTimeout*, void* self);
    static void onClientState(AvahiClient* c, AvahiClientState state, void* self);
    static void onGroupState(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self);

    void takeWish();
    void connect();
    void armTimer(std::chrono::milliseconds delay);
    void registerService();
    void resetGroup();
    void takeAlternativeName();
    void logAbsence(const std::string& why);
    void registrationFailed(int error);
    PublicationState state() const;
    void updateState();
};

void AvahiServiceAdvertiser::Impl::start() {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        log->error("DNS-SD advertising unavailable: eventfd failed (errno {})", errno);
        return;
    }
    poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        log->error("DNS-SD advertising unavailable: cannot create the event loop");
        return;
    }
    api = avahi_threaded_poll_get(poll);
    wakeWatch = api->watch_new(api, wakeFd, AVAHI_WATCH_IN, &Impl::onWake, this);
    retryTimer = api->timeout_new(api, nullptr, &Impl::onTimer, this);
    if (wakeWatch == nullptr || retryTimer == nullptr || avahi_threaded_poll_start(poll) < 0) {
        log->error("DNS-SD advertising unavailable: cannot start the event loop");
        avahi_threaded_poll_free(poll); // frees the watch and the timer with it
        poll = nullptr;
        wakeWatch = nullptr;
        retryTimer = nullptr;
    }
}

void AvahiServiceAdvertiser::Impl::stop() {
    if (poll != nullptr) {
        avahi_threaded_poll_stop(poll); // joins the loop's thread: from here on everything is ours
        stopping = true;
        // Freeing the client frees its entry group, which takes the service off the network.
        if (client != nullptr) avahi_client_free(client);
        client = nullptr;
        group = nullptr;
        avahi_threaded_poll_free(poll);
        poll = nullptr;
    }
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
}

void AvahiServiceAdvertiser::Impl::wake() {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    // Never blocks: an eventfd only refuses at its counter's limit, when a wake-up is pending anyway.
    (void)!::write(wakeFd, &one, sizeof one);
}

void AvahiServiceAdvertiser::Impl::onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    auto* impl = static_cast<Impl*>(self);
    impl->takeWish();
    impl->updateState();
}

void AvahiServiceAdvertiser::Impl::takeWish() {
    {
        std::lock_guard lock(wishMutex);
        current = wish;
    }
    if (!current) {
        resetGroup();
        return;
    }
    // The same advertisement again (a repeated publish) would only make the service blink.
    if (current == committed && group != nullptr && !clientFailed) {
        const auto state = avahi_entry_group_get_state(group);
        if (state == AVAHI_ENTRY_GROUP_REGISTERING || state == AVAHI_ENTRY_GROUP_ESTABLISHED) return;
    }
    if (current->name != requestedName) {
        requestedName = current->name;
        name = requestedName;
    }
    if (client == nullptr) {
        connect();
    } else if (clientRunning && !clientFailed) {
        registerService();
    }
    // Otherwise the client's next change of state (running, or failed and replaced) publishes it.
}

void AvahiServiceAdvertiser::Impl::connect() {
    int error = 0;
    // NO_FAIL: with the bus up but the daemon not (yet) on it, the client waits for the daemon to appear.
    AvahiClient* created = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &Impl::onClientState, this, &error);
    if (created == nullptr) {
        // The callback may have seen the client that avahi_client_new has freed again.
        client = nullptr;
        clientRunning = false;
        daemonAbsent = true;
        logAbsence(avahiErrorText(error));
        armTimer(options.retryInterval);
        return;
    }
    client = created;
}

void AvahiServiceAdvertiser::Impl::armTimer(std::chrono::milliseconds delay) {
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
    api->timeout_update(retryTimer, &when);
}

void AvahiServiceAdvertiser::Impl::onTimer(AvahiTimeout* timeout, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->api->timeout_update(timeout, nullptr);
    if (impl->clientFailed) {
        if (impl->client != nullptr) avahi_client_free(impl->client);
        impl->client = nullptr;
        impl->group = nullptr;
        impl->established = false;
        impl->clientRunning = false;
        impl->clientFailed = false;
    }
    if (impl->current) {
        if (impl->client == nullptr) {
            impl->connect();
        } else if (impl->clientRunning) {
            impl->registerService();
        }
    }
    impl->updateState();
}

void AvahiServiceAdvertiser::Impl::onClientState(AvahiClient* c, AvahiClientState state, void* self) {
    auto* impl = static_cast<Impl*>(self);
    // The first calls can come from inside avahi_client_new, before it has returned the client.
    impl->client = c;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        impl->clientRunning = true;
        impl->daemonAbsent = false;
        if (impl->absenceLogged) impl->log->info("DNS-SD daemon reachable");
        impl->absenceLogged = false;
        if (impl->current) impl->registerService();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)establishing its host name; our entries go back in once it runs again.
        impl->clientRunning = false;
        impl->daemonAbsent = false;
        impl->resetGroup();
        break;
    case AVAHI_CLIENT_CONNECTING:
        impl->clientRunning = false;
        impl->daemonAbsent = true;
        impl->established = false;
        impl->logAbsence(avahiErrorText(AVAHI_ERR_NO_DAEMON));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(c);
        impl->clientRunning = false;
        impl->clientFailed = true;
        impl->daemonAbsent = true;
        impl->established = false;
        if (!impl->absenceLogged)
            impl->log->warn("DNS-SD daemon connection lost ({}); advertising again once it is back",
                            avahiErrorText(error));
        impl->absenceLogged = true;
        // A lost connection (daemon restarted) is replaced at once: the new client waits for the daemon.
        impl->armTimer(error == AVAHI_ERR_DISCONNECTED ? std::chrono::milliseconds(0)
                                                       : impl->options.retryInterval);
        break;
    }
    }
    impl->updateState();
}

void AvahiServiceAdvertiser::Impl::logAbsence(const std::string& why) {
    if (absenceLogged) return;
    absenceLogged = true;
    log->warn("DNS-SD daemon not reachable ({}); the station is not advertised until it is", why);
}

void AvahiServiceAdvertiser::Impl::resetGroup() {
    committed.reset();
    established = false;
    if (group != nullptr && !clientFailed) avahi_entry_group_reset(group);
}

void AvahiServiceAdvertiser::Impl::takeAlternativeName() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    if (alternative == nullptr) return;
    name = alternative;
    avahi_free(alternative);
}

void AvahiServiceAdvertiser::Impl::registerService() {
    if (!current || client == nullptr || clientFailed) return;
    api->timeout_update(retryTimer, nullptr); // this attempt supersedes a pending retry
    // Every registration gets an entry group of its own. A reset group that is committed again can still
    // receive the daemon's queued "established" of its earlier commit, which would report the new
    // registration published before the daemon has probed it; a fresh group hears only its own commit.
    committed.reset();
    established = false;
    if (group != nullptr) avahi_entry_group_free(group); // takes its entries off the network
    group = nullptr;
    group = avahi_entry_group_new(client, &Impl::onGroupState, this);
    if (group == nullptr) {
        registrationFailed(avahi_client_errno(client));
        return;
    }

    // The list is kept last entry first and serialised in reverse, so adding in order keeps the order.
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : current->txt)
        txt = avahi_string_list_add(txt, dns_sd::txtEntry(key, value).c_str());

    int result = AVAHI_ERR_COLLISION;
    for (int attempt = 0; attempt < kMaxAlternativeNames && result == AVAHI_ERR_COLLISION; ++attempt) {
        // IPv4 only: the station listens on IPv4, so an IPv6 answer would only lead devices astray.
        result = avahi_entry_group_add_service_strlst(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0), name.c_str(),
            current->type.c_str(), nullptr, nullptr, current->port, txt);
        if (result == AVAHI_ERR_COLLISION) {
            const std::string taken = name;
            takeAlternativeName();
            log->info("DNS-SD name \"{}\" is taken; trying \"{}\"", taken, name);
        }
    }
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group);
    if (result < 0) {
        registrationFailed(result);
        return;
    }
    committed = current;
}

void AvahiServiceAdvertiser::Impl::registrationFailed(int error) {
    // A lost daemon is the client's business: it is replaced and publishes again.
    if (clientFailed) return;
    resetGroup();
    if (!isTransient(error)) {
        // A bad name or type fails the same way every time: wait for the next publish.
        log->error("DNS-SD advertising of \"{}\" ({}) refused: {}", name, current->type,
                   avahiErrorText(error));
        return;
    }
    // A daemon that does not answer in time (the bus gives up after 25 s) or is short of something.
    if (!failureLogged)
        log->warn("DNS-SD advertising of \"{}\" failed ({}); trying again every {} ms", name,
                  avahiErrorText(error), options.retryInterval.count());
    failureLogged = true;
    armTimer(options.retryInterval);
}

void AvahiServiceAdvertiser::Impl::onGroupState(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->group = g;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        impl->established = true;
        impl->failureLogged = false;
        if (impl->current)
            impl->log->info("Advertising \"{}\" ({}) on port {}", impl->name, impl->current->type,
                            impl->current->port);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host answered for the name while we probed it.
        impl->established = false;
        const std::string taken = impl->name;
        impl->takeAlternativeName();
        impl->log->info("DNS-SD name \"{}\" is taken on the network; trying \"{}\"", taken, impl->name);
        impl->registerService();
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        impl->established = false;
        if (impl->current) impl->registrationFailed(avahi_client_errno(avahi_entry_group_get_client(g)));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        // A reset or a new commit (ours, or the daemon's after a change of host name) is under way.
        impl->established = false;
        break;
    }
    impl->updateState();
}

PublicationState AvahiServiceAdvertiser::Impl::state() const {
    if (!current) return PublicationState::notPublished;
    if (daemonAbsent) return PublicationState::noDaemon;
    // Established for what is asked now: once the wish changes, the group's "established" belongs to an
    // earlier advertisement until the new one is registered in a fresh group and the daemon confirms it.
    if (established && committed == current) return PublicationState::published;
    return PublicationState::notPublished;
}

void AvahiServiceAdvertiser::Impl::updateState() {
    if (!stopping) report(state());
}

AvahiServiceAdvertiser::AvahiServiceAdvertiser() : AvahiServiceAdvertiser(Options{}) {}

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Options options)
    : impl_(std::make_unique<Impl>(options, [this](PublicationState state) { reportState(state); })) {
    impl_->start();
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    impl_->stop();
}

void AvahiServiceAdvertiser::publish(ServiceAdvertisement advertisement) {
    {
        std::lock_guard lock(impl_->wishMutex);
        impl_->wish = std::move(advertisement);
    }
    impl_->wake();
}

void AvahiServiceAdvertiser::withdraw() {
    {
        std::lock_guard lock(impl_->wishMutex);
        impl_->wish.reset();
    }
    impl_->wake();
}

} // namespace ov
