/*
 * Keeps a list of stations found through DNS-SD (Avahi) that also accept a TCP connection, and
 * tells an observer when it changes. start() and stop() merely record a wish and write to an
 * eventfd; the event-loop thread reads the wish and creates or frees the Avahi objects. From there
 * a browser collects service names, a hand-over prunes the list and resolves each result, and a
 * resolved address is probed before it is entered. A session number, raised by start() and stop(),
 * lets the loop discard what an earlier browser found. Lock order is notifyMutex first, then
 * stateMutex.
 */
#include "OVClientKit/ServerDiscovery.hpp"

#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"
#include "OVProtocol/DnsSdTxt.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

namespace {

// Folds A to Z alone, whatever the locale; other bytes must match exactly. The four-iterator
// std::equal makes strings of different length unequal, so "sho" does not match "show".
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A TXT value as a client may use it: UTF-8, and no longer than one TXT string ("key=value") can carry.
std::optional<std::string> txtValue(std::string_view key, std::string_view value) {
    if (!text::isValidUtf8(value)) return std::nullopt;
    // The entry is built as "key=value" and its head cut off again: for the key "show" that is 5
    // characters, the 4 of the key and the equals sign.
    return dns_sd::txtEntry(key, value).substr(key.size() + 1);
}

// The TXT strings as the resolver hands them over: in the record's order.
std::vector<std::string> txtStrings(AvahiStringList* list) {
    std::vector<std::string> strings;
    // The stored size is used, not a terminator, because a TXT string may contain zero bytes. A
    // null list gives an empty vector.
    for (AvahiStringList* at = list; at != nullptr; at = avahi_string_list_get_next(at))
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(at)),
                             avahi_string_list_get_size(at));
    return strings;
}

// One entry of the browser's results: the same instance name can come from several interfaces.
struct ResultKey {
    // Interface and protocol are part of the identity, so a station seen on two interfaces makes
    // two entries, and losing one leaves the other in place.
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    std::string name;
    std::string type;
    std::string domain;

    // Compares the same five fields as ==, so the set treats two keys as one exactly when they are
    // equal.
    bool operator<(const ResultKey& other) const {
        return std::tie(interface, protocol, name, type, domain) <
               std::tie(other.interface, other.protocol, other.name, other.type, other.domain);
    }
    bool operator==(const ResultKey&) const = default;
};

} // namespace

// Passes the text through inet_pton and inet_ntop so that one address has one spelling:
// "FE80:0::1%eth0" loses its zone and becomes "fe80::1".
std::string ServerDiscovery::cleanHost(std::string_view host) {
    const std::string address(host.substr(0, host.find('%')));
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1 && ::inet_ntop(AF_INET, &v4, text, sizeof text))
        return text;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && ::inet_ntop(AF_INET6, &v6, text, sizeof text))
        return text;
    // Not an address of either family: the input goes back untouched, including whatever follows a
    // '%'.
    return std::string(host);
}

// The first entry with a key decides, even if it has no usable value, because the seen flag is set
// before the value is looked at. With "show" followed by "show=A" the show name stays empty.
ServerDiscovery::TxtFields ServerDiscovery::txtFields(const std::vector<std::string>& entries) {
    TxtFields fields;
    bool showSeen = false;
    bool pinSeen = false;
    for (const std::string& entry : entries) {
        // Only the first '=' separates, so "show=A=B" has the value "A=B". An entry without one is
        // all key and has no value, which differs from "show=" with its empty value.
        const std::size_t equals = entry.find('=');
        const std::string_view key = std::string_view(entry).substr(0, equals);
        const std::optional<std::string_view> value =
            equals == std::string::npos ? std::nullopt
                                        : std::optional(std::string_view(entry).substr(equals + 1));
        if (!showSeen && asciiEqualIgnoringCase(key, "show")) {
            showSeen = true;
            if (value) fields.showName = txtValue(key, *value);
        } else if (!pinSeen && asciiEqualIgnoringCase(key, "fp")) {
            pinSeen = true;
            if (value) fields.pin = txtValue(key, *value);
        }
    }
    return fields;
}

// Everything from `poll` down belongs to the event-loop thread once it runs: the daemon's callbacks come on
// it with the loop's lock held, and the owner reaches it only through the state below and the wake-up
// descriptor.
struct ServerDiscovery::Impl {
    Impl(DeploymentIdentity identity, Observer observer, Options options)
        : identity(std::move(identity)), observer(std::move(observer)), options(options),
          log(ov::log::control()) {}

    // One service being resolved and then reached over TCP.
    struct Resolution {
        // Avahi hands a callback one context pointer, here the Resolution itself, so it carries
        // the way back to its owner. Its address must stay the same until finish() destroys it.
        Impl* impl = nullptr;
        // The key in `resolutions`, by which finish() erases it.
        std::uint64_t id = 0;
        ResultKey key;
        AvahiServiceResolver* resolver = nullptr;
        // Negative means no socket yet; finish() closes the descriptor otherwise.
        int fd = -1;
        AvahiWatch* watch = nullptr;
        AvahiTimeout* deadline = nullptr;
        DiscoveredServer server;
    };

    const DeploymentIdentity identity;
    const Observer observer;
    const Options options;
    std::shared_ptr<spdlog::logger> log;

    // Held across a change and its notification, so that observers see the changes one at a time and in
    // order; recursive, so that an observer may call start() or stop().
    std::recursive_mutex notifyMutex;
    // Guards the list, the wish and the session. It is not recursive and is released before an
    // observer is called, since the observer may call servers() or isBrowsing(), which lock it.
    mutable std::mutex stateMutex;
    // One entry per station name. Neither stop() nor a lost daemon empties it; names that have
    // gone are removed at the next hand-over.
    std::vector<DiscoveredServer> servers;
    bool isBrowsing = false;
    std::uint64_t session = 0; // grows with every start() and stop(): what an older browser found is void
    int wakeFd = -1;

    AvahiThreadedPoll* poll = nullptr;
    const AvahiPoll* api = nullptr;
    AvahiWatch* wakeWatch = nullptr;
    // Both timers exist as long as the loop does and are disarmed by an update with a null time,
    // not freed.
    AvahiTimeout* retryTimer = nullptr;
    AvahiTimeout* handOverTimer = nullptr;
    AvahiClient* client = nullptr;
    bool clientConnected = false;
    bool clientFailed = false;    // freed and replaced from the timer, never inside its own callback
    bool insideClientNew = false; // the client's first callbacks come before avahi_client_new returns
    bool absenceLogged = false;   // one line per absence of the daemon
    bool browseFailureLogged = false;
    AvahiServiceBrowser* browser = nullptr;
    bool browserFailed = false;
    // Compared with `session` before the list is changed: when they differ, or this is empty, the
    // loop's findings belong to a wish that has been withdrawn.
    std::optional<std::uint64_t> serving; // the session the loop browses for
    bool allForNow = false;               // the browser has reported what it knows at first
    std::set<ResultKey> results;
    std::map<std::uint64_t, std::unique_ptr<Resolution>> resolutions;
    std::uint64_t nextResolution = 0;

    void startLoop();
    void stopLoop();
    void wake();
    void notifyServers(const std::vector<DiscoveredServer>& list);
    void notifyBrowsing(bool browsing);

    static void onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self);
    static void onRetry(AvahiTimeout*, void* self);
    static void onHandOver(AvahiTimeout*, void* self);
    static void onClientState(AvahiClient* c, AvahiClientState state, void* self);
    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* self);
    static void onResolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                          const char* name, const char*, const char*, const char*,
                          const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                          AvahiLookupResultFlags, void* context);
    static void onProbeWritable(AvahiWatch*, int fd, AvahiWatchEvent, void* context);
    static void onProbeDeadline(AvahiTimeout*, void* context);

    void followWish();
    void connect();
    void freeClient();
    void ensureBrowser();
    void dropBrowser();
    void arm(AvahiTimeout* timer, std::chrono::milliseconds delay);
    void logAbsence(const std::string& why);
    void handOver();
    void resolve(const ResultKey& key);
    void probe(Resolution& resolution, const AvahiAddress& address);
    void probeFinished(Resolution& resolution, int error);
    void enter(const DiscoveredServer& server);
    void finish(Resolution& resolution);
    void dropResolutionsOf(const ResultKey& key);
};

// On failure `poll` is null, which wake() and stopLoop() test; start() and stop() then still
// record the wish but nothing is looked for.
void ServerDiscovery::Impl::startLoop() {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        log->error("Station discovery unavailable: eventfd failed (errno {})", errno);
        return;
    }
    poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        log->error("Station discovery unavailable: cannot create the event loop");
        return;
    }
    api = avahi_threaded_poll_get(poll);
    // The watch and timers are made before the thread starts, so this needs no loop lock. The null
    // times leave both timers disarmed.
    wakeWatch = api->watch_new(api, wakeFd, AVAHI_WATCH_IN, &Impl::onWake, this);
    retryTimer = api->timeout_new(api, nullptr, &Impl::onRetry, this);
    handOverTimer = api->timeout_new(api, nullptr, &Impl::onHandOver, this);
    if (wakeWatch == nullptr || retryTimer == nullptr || handOverTimer == nullptr ||
        avahi_threaded_poll_start(poll) < 0) {
        log->error("Station discovery unavailable: cannot start the event loop");
        avahi_threaded_poll_free(poll); // frees the watch and the timers with it
        poll = nullptr;
        api = nullptr;
        wakeWatch = nullptr;
        retryTimer = nullptr;
        handOverTimer = nullptr;
    }
}

// Takes things down in the reverse order of their dependence: browser and resolutions, then the
// client, then the poll object that carries their watches and timers.
void ServerDiscovery::Impl::stopLoop() {
    if (poll != nullptr) {
        // Because this waits for the loop's thread, it must not run on that thread: an observer
        // must not destroy the ServerDiscovery from within a notification that the loop delivers.
        avahi_threaded_poll_stop(poll); // joins the loop's thread: from here on everything is ours
        dropBrowser();
        freeClient();
        avahi_threaded_poll_free(poll);
        poll = nullptr;
    }
    // Closed after the poll object is gone, so no watch is left on a closed descriptor.
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
}

// Several wake-ups before the loop looks add up in the counter (1 + 1 is read as 2) and cause one
// callback, which suffices because followWish() reads the latest state and not a queue of
// commands.
void ServerDiscovery::Impl::wake() {
    if (wakeFd < 0 || poll == nullptr) return;
    const std::uint64_t one = 1;
    // Never blocks: an eventfd only refuses at its counter's limit, when a wake-up is pending anyway.
    (void)!::write(wakeFd, &one, sizeof one);
}

// Callers hold notifyMutex but not stateMutex.
void ServerDiscovery::Impl::notifyServers(const std::vector<DiscoveredServer>& list) {
    if (observer.serversChanged) observer.serversChanged(list);
}

void ServerDiscovery::Impl::notifyBrowsing(bool browsing) {
    if (observer.browsingChanged) observer.browsingChanged(browsing);
}

void ServerDiscovery::Impl::onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    // Reading sets the counter back to zero; left unread, the descriptor would stay readable and
    // the loop would call this over and over.
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    static_cast<Impl*>(self)->followWish();
}

// Brings the Avahi objects into line with the wish. Calling it with nothing changed does nothing.
void ServerDiscovery::Impl::followWish() {
    bool wanted = false;
    std::uint64_t wantedSession = 0;
    {
        // The wish is copied so that stateMutex is not held during the Avahi calls below, whose
        // callbacks may run at once.
        std::lock_guard lock(stateMutex);
        wanted = isBrowsing;
        wantedSession = session;
    }
    if (!wanted) {
        if (!serving) return;
        serving.reset();
        dropBrowser();
        freeClient();
        // A retry still pending would have nothing left to retry.
        api->timeout_update(retryTimer, nullptr);
        return;
    }
    // An empty `serving` equals no session, so a first start passes. If start, stop and start
    // (sessions 1, 2, 3) happen while the loop serves 1, it sees 1 against 3 and renews the
    // browser but keeps the client.
    if (serving == wantedSession) return;
    // A stop() and start() since the last look: a new browser for the new session.
    dropBrowser();
    serving = wantedSession;
    if (client == nullptr)
        connect();
    else
        ensureBrowser();
}

void ServerDiscovery::Impl::connect() {
    int error = 0;
    insideClientNew = true;
    // NO_FAIL: with the bus up but the daemon not (yet) on it, the client waits for the daemon to appear.
    AvahiClient* created = avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &Impl::onClientState, this, &error);
    // Cleared before ensureBrowser() below, which refuses to work while it is set. A connection
    // reported during avahi_client_new therefore gets its browser here.
    insideClientNew = false;
    if (created == nullptr) {
        // The callback may have seen the client that avahi_client_new has freed again.
        client = nullptr;
        clientConnected = false;
        clientFailed = false;
        logAbsence(avahi_strerror(error));
        arm(retryTimer, options.retryInterval);
        return;
    }
    client = created;
    ensureBrowser();
}

// The browser and resolvers must be dropped first: avahi_client_free also frees the objects that
// belong to the client, and the pointers kept here would dangle.
void ServerDiscovery::Impl::freeClient() {
    if (client != nullptr) avahi_client_free(client);
    client = nullptr;
    clientConnected = false;
    clientFailed = false;
    // A later start() reports problems afresh.
    absenceLogged = false;
    browseFailureLogged = false;
}

// Sets the timer to now plus the delay, replacing an earlier deadline. A delay of 0 means soon,
// from the loop, after the current callback has returned.
void ServerDiscovery::Impl::arm(AvahiTimeout* timer, std::chrono::milliseconds delay) {
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
    api->timeout_update(timer, &when);
}

void ServerDiscovery::Impl::logAbsence(const std::string& why) {
    if (absenceLogged) return;
    absenceLogged = true;
    log->warn("DNS-SD daemon not reachable ({}); looking for stations once it is", why);
}

// Does the replacing that is not allowed inside a failing object's own callback, then goes on from
// whichever stage is missing, client or browser.
void ServerDiscovery::Impl::onRetry(AvahiTimeout* timeout, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->api->timeout_update(timeout, nullptr);
    if (impl->browserFailed) impl->dropBrowser();
    if (impl->clientFailed) {
        impl->dropBrowser();
        // Not freeClient(), which would reset absenceLogged and so log the same absence again with
        // each new client.
        avahi_client_free(impl->client);
        impl->client = nullptr;
        impl->clientConnected = false;
        impl->clientFailed = false;
    }
    if (!impl->serving) return;
    if (impl->client == nullptr)
        impl->connect();
    else
        impl->ensureBrowser();
}

void ServerDiscovery::Impl::onClientState(AvahiClient* c, AvahiClientState state, void* self) {
    auto* impl = static_cast<Impl*>(self);
    // The first call can come before avahi_client_new has returned its pointer to connect().
    impl->client = c;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // Browsing does not depend on the daemon's own host name, only on the connection.
        impl->clientConnected = true;
        if (impl->absenceLogged) impl->log->info("DNS-SD daemon reachable; looking for stations");
        impl->absenceLogged = false;
        impl->ensureBrowser();
        break;
    case AVAHI_CLIENT_CONNECTING:
        // The daemon is gone (or not there yet); the client waits for it, and what it browsed is void.
        impl->clientConnected = false;
        // Drops running resolutions too. The station list itself stays as it is until a new
        // browser has reported.
        impl->dropBrowser();
        impl->logAbsence(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        break;
    case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(c);
        impl->clientConnected = false;
        impl->clientFailed = true;
        impl->dropBrowser();
        if (!impl->absenceLogged)
            impl->log->warn("DNS-SD daemon connection lost ({}); looking for stations again once it is back",
                            avahi_strerror(error));
        // Set in either case, so that the return of the daemon is logged as well.
        impl->absenceLogged = true;
        // A lost connection (daemon restarted) is replaced at once: the new client waits for the daemon.
        impl->arm(impl->retryTimer, error == AVAHI_ERR_DISCONNECTED ? std::chrono::milliseconds(0)
                                                                    : impl->options.retryInterval);
        break;
    }
    }
}

// Called wherever one of its conditions may have become true; the call that finds them all met
// creates the browser, and the others do nothing.
void ServerDiscovery::Impl::ensureBrowser() {
    if (!serving || browser != nullptr || client == nullptr || !clientConnected || clientFailed ||
        insideClientNew)
        return;
    // IPv4 only, like the stations' advertisements: the same service over IPv6 would only be a duplicate.
    browser =
        avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, identity.bonjourService.c_str(),
                                  nullptr, static_cast<AvahiLookupFlags>(0), &Impl::onBrowse, this);
    if (browser == nullptr) {
        if (!browseFailureLogged)
            log->warn("Cannot look for stations of type {} ({}); trying again every {} ms",
                      identity.bonjourService, avahi_strerror(avahi_client_errno(client)),
                      options.retryInterval.count());
        browseFailureLogged = true;
        arm(retryTimer, options.retryInterval);
        return;
    }
    browseFailureLogged = false;
    allForNow = false;
    // The new browser reports everything again from the start, so nothing may be left over from an
    // earlier one.
    results.clear();
}

// May be called in any state, also without a browser.
void ServerDiscovery::Impl::dropBrowser() {
    // finish() erases the entry it is given, so the first one is fetched anew on each turn until
    // none is left.
    while (!resolutions.empty())
        finish(*resolutions.begin()->second);
    if (browser != nullptr) avahi_service_browser_free(browser);
    browser = nullptr;
    browserFailed = false;
    results.clear();
    allForNow = false;
    // A hand-over still pending would run with the results just emptied and could take every
    // station off the list.
    if (api != nullptr) api->timeout_update(handOverTimer, nullptr);
}

void ServerDiscovery::Impl::onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                     AvahiBrowserEvent event, const char* name, const char* type,
                                     const char* domain, AvahiLookupResultFlags, void* self) {
    auto* impl = static_cast<Impl*>(self);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // The key copies the strings, and the set absorbs a repeated report.
        impl->results.insert(ResultKey{interface, protocol, name, type, domain});
        break;
    case AVAHI_BROWSER_REMOVE: {
        const ResultKey key{interface, protocol, name, type, domain};
        impl->results.erase(key);
        // What is still being resolved for a service that has gone would only list a ghost.
        impl->dropResolutionsOf(key);
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Hand the results over only once the browser has reported what it finds at first, so that a
        // new browser does not take the stations it has not reported yet off the list.
        impl->allForNow = true;
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        // Says nothing about which services exist, so no hand-over follows.
        return;
    case AVAHI_BROWSER_FAILURE:
        impl->log->warn("Looking for stations failed ({}); trying again in {} ms",
                        avahi_strerror(avahi_client_errno(impl->client)),
                        impl->options.retryInterval.count());
        // Replaced from the timer, not inside its own callback.
        impl->browserFailed = true;
        impl->arm(impl->retryTimer, impl->options.retryInterval);
        return;
    }
    // Changes that come together (a burst of services) are handed over as one.
    if (impl->allForNow) impl->arm(impl->handOverTimer, std::chrono::milliseconds(0));
}

void ServerDiscovery::Impl::onHandOver(AvahiTimeout* timeout, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->api->timeout_update(timeout, nullptr);
    impl->handOver();
}

// Removes stations here, but adds them only through enter(), once their probe has succeeded. With
// A and B listed and results for B on two interfaces and C on one, the names are B and C: A is
// removed, observers see B alone, and C follows when it answers.
void ServerDiscovery::Impl::handOver() {
    // Every change resolves every service of the set again.
    std::set<std::string> names;
    for (const ResultKey& key : results) {
        names.insert(key.name);
        // May fail and finish at once, which changes `resolutions` but not the set being walked.
        resolve(key);
    }

    std::lock_guard notify(notifyMutex);
    std::vector<DiscoveredServer> snapshot;
    {
        std::lock_guard lock(stateMutex);
        // Checked under the lock that start() and stop() take to raise the session, so results of
        // an older session cannot alter the list.
        if (serving != session) return;
        if (std::erase_if(servers, [&](const DiscoveredServer& s) { return !names.contains(s.name); }) == 0)
            return;
        snapshot = servers;
    }
    notifyServers(snapshot);
}

// Several resolutions of one key may run side by side, since an earlier one is not cancelled.
void ServerDiscovery::Impl::resolve(const ResultKey& key) {
    auto resolution = std::make_unique<Resolution>();
    resolution->impl = this;
    resolution->id = ++nextResolution;
    resolution->key = key;
    Resolution* context = resolution.get();
    // Entered before the resolver is created, so that finish() can clean up when creation fails.
    resolutions.emplace(context->id, std::move(resolution));
    context->resolver = avahi_service_resolver_new(
        client, key.interface, key.protocol, key.name.c_str(), key.type.c_str(), key.domain.c_str(),
        AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &Impl::onResolve, context);
    if (context->resolver == nullptr) {
        log->debug("Cannot resolve station \"{}\" ({})", key.name,
                   avahi_strerror(avahi_client_errno(client)));
        finish(*context);
    }
}

void ServerDiscovery::Impl::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                      AvahiResolverEvent event, const char* name, const char*, const char*,
                                      const char*, const AvahiAddress* address, uint16_t port,
                                      AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto& resolution = *static_cast<Resolution*>(context);
    Impl* impl = resolution.impl;
    // One answer is enough; later changes are picked up by the resolutions of the next hand-over.
    // The pointer is cleared so that finish() does not free it twice.
    avahi_service_resolver_free(resolver);
    resolution.resolver = nullptr;
    // probe() reads the address as IPv4, so anything else ends here.
    if (event != AVAHI_RESOLVER_FOUND || address == nullptr || address->proto != AVAHI_PROTO_INET) {
        impl->log->debug("Station \"{}\" not resolved ({})", resolution.key.name,
                         avahi_strerror(avahi_client_errno(impl->client)));
        impl->finish(resolution);
        return;
    }
    const TxtFields fields = txtFields(txtStrings(txt));
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    resolution.server = DiscoveredServer{name, fields.showName, cleanHost(text), port, fields.pin};
    impl->probe(resolution, *address);
}

// Starts a non-blocking connect, as the loop's thread must not wait. Each outcome leads to
// probeFinished(), which destroys the resolution, so callers must not touch it afterwards.
void ServerDiscovery::Impl::probe(Resolution& resolution, const AvahiAddress& address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(resolution.server.port);
    target.sin_addr.s_addr = address.data.ipv4.address; // already in network order
    resolution.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (resolution.fd < 0) {
        probeFinished(resolution, errno);
        return;
    }
    if (::connect(resolution.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        probeFinished(resolution, 0);
        return;
    }
    if (errno != EINPROGRESS) {
        probeFinished(resolution, errno);
        return;
    }
    resolution.watch =
        api->watch_new(api, resolution.fd, AVAHI_WATCH_OUT, &Impl::onProbeWritable, &resolution);
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(options.probeTimeout.count()), 0);
    resolution.deadline = api->timeout_new(api, &when, &Impl::onProbeDeadline, &resolution);
    // One of the two may exist; finish() frees whichever does.
    if (resolution.watch == nullptr || resolution.deadline == nullptr) probeFinished(resolution, ENOMEM);
}

void ServerDiscovery::Impl::onProbeWritable(AvahiWatch*, int fd, AvahiWatchEvent, void* context) {
    auto& resolution = *static_cast<Resolution*>(context);
    // Writable means only that the attempt is over, not that it worked. SO_ERROR tells which: 0
    // for connected, otherwise the reason, such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    resolution.impl->probeFinished(resolution, error);
}

// Whichever of this and onProbeWritable comes first wins, because finish() frees the other's watch
// or timer.
void ServerDiscovery::Impl::onProbeDeadline(AvahiTimeout*, void* context) {
    auto& resolution = *static_cast<Resolution*>(context);
    resolution.impl->probeFinished(resolution, ETIMEDOUT);
}

// A failed probe does not remove a station that is already listed; that takes its name vanishing
// from the results.
void ServerDiscovery::Impl::probeFinished(Resolution& resolution, int error) {
    if (error == 0) {
        enter(resolution.server);
    } else {
        log->debug("Station \"{}\" at {}:{} does not answer ({}); not listed", resolution.server.name,
                   resolution.server.host, resolution.server.port, std::strerror(error));
    }
    finish(resolution); // the connection only proved that the address answers
}

// Stations are matched by name, so if one answers at two addresses, the later answer replaces the
// earlier. An identical entry causes no notification.
void ServerDiscovery::Impl::enter(const DiscoveredServer& server) {
    // Held from the session check through the notification: once stop() has returned to another
    // thread, no list from the old session is delivered.
    std::lock_guard notify(notifyMutex);
    std::vector<DiscoveredServer> snapshot;
    {
        std::lock_guard lock(stateMutex);
        if (serving != session) return; // stopped (or started anew) since this browser found it
        auto it = std::find_if(servers.begin(), servers.end(),
                               [&](const DiscoveredServer& s) { return s.name == server.name; });
        if (it == servers.end()) {
            servers.push_back(server);
        } else if (*it != server) {
            *it = server;
        } else {
            return;
        }
        snapshot = servers;
    }
    notifyServers(snapshot);
}

// Works at whatever stage the resolution has reached, since unused members hold null or -1. The
// watch goes before its descriptor is closed, so the loop never polls a number that may have been
// reused.
void ServerDiscovery::Impl::finish(Resolution& resolution) {
    if (resolution.resolver != nullptr) avahi_service_resolver_free(resolution.resolver);
    if (resolution.watch != nullptr) api->watch_free(resolution.watch);
    if (resolution.deadline != nullptr) api->timeout_free(resolution.deadline);
    if (resolution.fd >= 0) ::close(resolution.fd);
    resolutions.erase(resolution.id); // destroys `resolution`
}

void ServerDiscovery::Impl::dropResolutionsOf(const ResultKey& key) {
    for (auto it = resolutions.begin(); it != resolutions.end();) {
        Resolution& resolution = *it->second;
        // Advanced first, because finish() erases the element and invalidates iterators to it.
        ++it;
        if (resolution.key == key) finish(resolution);
    }
}

ServerDiscovery::ServerDiscovery(DeploymentIdentity identity)
    : ServerDiscovery(std::move(identity), Observer{}, Options{}) {}

ServerDiscovery::ServerDiscovery(DeploymentIdentity identity, Observer observer)
    : ServerDiscovery(std::move(identity), std::move(observer), Options{}) {}

ServerDiscovery::ServerDiscovery(DeploymentIdentity identity, Observer observer, Options options)
    : impl_(std::make_unique<Impl>(std::move(identity), std::move(observer), options)) {
    // Starts the thread only; nothing is looked for until start().
    impl_->startLoop();
}

ServerDiscovery::~ServerDiscovery() {
    impl_->stopLoop();
}

// Reports browsing as soon as the wish is recorded, whether or not the daemon can be reached. A
// second call without a stop() between does nothing and notifies nobody.
void ServerDiscovery::start() {
    std::lock_guard notify(impl_->notifyMutex);
    {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->isBrowsing) return;
        impl_->isBrowsing = true;
        ++impl_->session;
    }
    impl_->wake();
    impl_->notifyBrowsing(true);
}

// Returns without waiting for the loop to free its browser; the raised session already makes late
// results void. The stations found so far remain readable through servers().
void ServerDiscovery::stop() {
    std::lock_guard notify(impl_->notifyMutex);
    {
        std::lock_guard lock(impl_->stateMutex);
        if (!impl_->isBrowsing) return;
        impl_->isBrowsing = false;
        ++impl_->session;
    }
    impl_->wake();
    impl_->notifyBrowsing(false);
}

std::vector<DiscoveredServer> ServerDiscovery::servers() const {
    // Returns a copy, which later changes by the loop do not touch.
    std::lock_guard lock(impl_->stateMutex);
    return impl_->servers;
}

bool ServerDiscovery::isBrowsing() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->isBrowsing;
}

const DeploymentIdentity& ServerDiscovery::identity() const {
    // Needs no lock: it is const and set before the loop starts.
    return impl_->identity;
}

} // namespace ov
