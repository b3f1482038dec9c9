#pragma once

// The station's own IPv4 addresses: the one that goes into the pairing link devices scan, and the list
// shown in the network settings and the pre-show check. Stateless; every call reads the system afresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct LocalAddress {
    std::string interface; // e.g. "eth0"
    std::string address;   // dotted decimal
    bool operator==(const LocalAddress&) const = default;
};

// One IPv4 address of the system's interface list, with the interface's flags (IFF_UP, IFF_LOOPBACK, ...).
struct InterfaceAddress {
    std::string interface;
    std::string address;
    unsigned flags = 0;
    bool operator==(const InterfaceAddress&) const = default;
};

namespace LocalNetwork {

// Every usable IPv4 address (interface up, not loopback), in the order the system reports them.
std::vector<LocalAddress> collectIPv4();
// `collectIPv4()` without the link-local addresses (169.254.0.0/16).
std::vector<LocalAddress> allIPv4();
// The address devices should reach the station at; none when there is no usable IPv4 address.
std::optional<std::string> primaryIPv4();

// The same rules over given inputs, so that they can be checked without touching the machine.
std::vector<LocalAddress> collectIPv4(const std::vector<InterfaceAddress>& interfaces);
std::vector<LocalAddress> allIPv4(const std::vector<InterfaceAddress>& interfaces);
// First match wins: the first routable address of the default route's interface; the first address of
// "en0", whatever it is; the first routable address; the first address; none.
std::optional<std::string> primaryIPv4(const std::vector<InterfaceAddress>& interfaces,
                                       const std::optional<std::string>& defaultRouteInterface);

// The system's IPv4 interface addresses (getifaddrs), unfiltered; empty when the list cannot be read.
std::vector<InterfaceAddress> interfaceAddresses();
// The interface of the IPv4 default route with the lowest metric, from /proc/net/route; none without one.
std::optional<std::string> defaultRouteInterface();
// The same over the text of /proc/net/route.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

} // namespace LocalNetwork
} // namespace ov
