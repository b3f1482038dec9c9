#pragma once

// Advertises the control service on the local network (DNS-SD). The control server publishes once its
// listener is ready and withdraws when it stops; the advertiser copes with the local DNS-SD daemon being
// absent, restarting or reporting a name collision on its own, without troubling its caller.

#include <cstdint>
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

class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;
    // Replaces whatever was published before. Never blocks on the daemon and never throws for its absence.
    virtual void publish(ServiceAdvertisement advertisement) = 0;
    // Withdraws the service; nothing is published afterwards until the next publish.
    virtual void withdraw() = 0;
};

} // namespace ov
