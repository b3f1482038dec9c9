#pragma once

// Finds the show servers that advertise themselves on the local network (DNS-SD, through the local Avahi
// daemon) and keeps the list of those a client can reach: each service is resolved to an IPv4 address and
// port, and listed only once a TCP connection to that address has succeeded (the connection is closed at
// once; it only proves the address answers).
//
// The discovery owns an event-loop thread that does all the talking to the daemon; start() and stop()
// hand the wish over to it and return at once, from any thread, even while the daemon hangs. Without a
// daemon it logs that once and keeps trying; when the daemon comes back it browses again.
//
// Observers: `serversChanged` is called on the discovery's own thread, `browsingChanged` on the thread
// that called start() or stop(); one call at a time, each after its change and only when the value
// changed. Hand the value over to your own thread and return; an observer may call start(), stop() and
// the getters, but must not destroy the discovery.

#include "OVDomain/DeploymentIdentity.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct DiscoveredServer {
    std::string name;                    // the DNS-SD instance name; the key of the list
    std::optional<std::string> showName; // TXT "show"
    std::string host;                    // the address that answered, as text without an interface suffix
    std::uint16_t port = 0;
    std::optional<std::string> pin; // TXT "fp": the server's key pin

    bool operator==(const DiscoveredServer&) const = default;
};

class ServerDiscovery {
public:
    struct Observer {
        std::function<void(const std::vector<DiscoveredServer>&)> serversChanged;
        std::function<void(bool isBrowsing)> browsingChanged;
    };

    struct Options {
        // How often to try again while no daemon (or no system bus) can be reached.
        std::chrono::milliseconds retryInterval{3000};
        // A station that takes longer than this to accept a TCP connection is not listed.
        std::chrono::milliseconds probeTimeout{10000};
    };

    // What a client reads from a service's TXT record.
    struct TxtFields {
        std::optional<std::string> showName;
        std::optional<std::string> pin;

        bool operator==(const TxtFields&) const = default;
    };

    // Only the identity's service type is used. Nothing is browsed until start().
    explicit ServerDiscovery(DeploymentIdentity identity);
    ServerDiscovery(DeploymentIdentity identity, Observer observer);
    ServerDiscovery(DeploymentIdentity identity, Observer observer, Options options);
    // Stops the event loop; no observer is called once it returns.
    ~ServerDiscovery();
    ServerDiscovery(const ServerDiscovery&) = delete;
    ServerDiscovery& operator=(const ServerDiscovery&) = delete;

    // Starts browsing, unless it already does.
    void start();
    // Stops browsing. The list is kept as it is, and nothing changes it until the next start().
    void stop();

    std::vector<DiscoveredServer> servers() const;
    bool isBrowsing() const;
    const DeploymentIdentity& identity() const;

    // The address text to list: an IPv4 or IPv6 address in its usual form without the interface scope
    // ("%eth0"); anything else, a host name included, as it is.
    static std::string cleanHost(std::string_view host);

    // TXT entries ("key=value", in the record's order) read the way DNS-SD says: keys without regard to
    // case, the first of a repeated key counts, a key without "=" has no value. Values that are not UTF-8
    // are ignored, and none is longer than one TXT string can carry.
    static TxtFields txtFields(const std::vector<std::string>& entries);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ov
