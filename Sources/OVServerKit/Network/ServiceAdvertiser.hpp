#pragma once

// Advertises the control service on the local network (DNS-SD). The control server publishes once its
// listener is ready and withdraws when it stops; the advertiser copes with the local DNS-SD daemon being
// absent, restarting or reporting a name collision on its own, without troubling its caller.
//
// It also tells whether the service really is on the network right now (its publication state), so that
// the operator is never told "published" while no device can find the station.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov {

struct ServiceAdvertisement {
    std::string name; // the instance name, e.g. "Tessavane Orvanta"
    std::string type; // e.g. "_orvanta2._tcp"
    std::uint16_t port = 0;
    // TXT entries in the order they are published; each "key=value" fits 255 bytes.
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const ServiceAdvertisement&) const = default;
};

// Whether devices on the network can find the service.
enum class PublicationState : std::uint8_t {
    // Nothing is on the network: nothing was asked, the service was withdrawn, or it is being registered
    // (after a publish, a name collision or a daemon that re-establishes its host name).
    notPublished,
    // The daemon holds the service and answers for it: devices find it.
    published,
    // A service is asked for, but the DNS-SD daemon (or the bus to it) cannot be reached or went away;
    // the advertiser keeps trying and publishes once it is back.
    noDaemon,
    // The control server has no advertiser at all; an advertiser never reports this.
    notAdvertising,
};

// "published", "not published", "no daemon", "not advertising": for logs and tests.
const char* publicationStateName(PublicationState state) noexcept;

class ServiceAdvertiser {
public:
    using StateObserver = std::function<void(PublicationState)>;
    using ObserverId = std::uint64_t;

    virtual ~ServiceAdvertiser() = default;
    // Replaces whatever was published before. Never blocks on the daemon and never throws for its absence.
    virtual void publish(ServiceAdvertisement advertisement) = 0;
    // Withdraws the service; nothing is published afterwards until the next publish.
    virtual void withdraw() = 0;

    // The state as the advertiser last saw it; from any thread.
    PublicationState publicationState() const;

    // Calls `observer` with the new state each time the state changes, on the advertiser's own thread (an
    // implementation's event loop, never the caller of publish or withdraw). Add the observer first and
    // read the state afterwards: a change is then either in the read or in a call. The observer must be
    // quick and must not wait for a thread that may be removing it.
    ObserverId addStateObserver(StateObserver observer);
    // Once this returns the observer runs no more, unless it is the observer itself that removes it (its
    // current call then finishes). Unknown ids are ignored.
    void removeStateObserver(ObserverId id);

protected:
    // Records the state and tells the observers when it changed. Implementations call it from their own
    // thread only, so that the observers see the changes in order.
    void reportState(PublicationState state);

private:
    // Held while the state changes and the observers run, so that removal waits for a call in progress;
    // recursive so that an observer may add or remove observers. Reading the state never takes it.
    std::recursive_mutex observersMutex_;
    std::atomic<PublicationState> state_{PublicationState::notPublished};
    std::uint64_t changes_ = 0;
    ObserverId nextObserverId_ = 1;
    std::map<ObserverId, StateObserver> observers_;
};

} // namespace ov
