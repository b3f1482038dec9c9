#pragma once

// The computer's IPv4 addresses as the network settings list them: the station's own list (interfaces up,
// no loopback, no link-local address), each with whether its interface is a wireless one, which the list
// shows with a wifi symbol, and whether it is a virtual one (a container or virtual-machine bridge, a VPN
// tunnel), which the list shows but does not count as a network the computer is connected to.

#include "OVServerKit/Network/LocalNetwork.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ov {

struct NetworkAddress {
    std::string interface;
    std::string address;
    bool wireless = false;
    // No hardware behind it (docker0, virbr0, a tunnel): not a network of its own.
    bool isVirtual = false;

    bool operator==(const NetworkAddress&) const = default;
};

namespace NetworkAddresses {

// Where the kernel lists the network interfaces.
inline const std::filesystem::path sysClassNet = "/sys/class/net";

// The interface an address label belongs to: "wlan0:1" (an alias) is "wlan0"; any other name is itself.
std::string baseInterface(const std::string& interface);

// True when `interface` (or the interface of an alias) is a wireless interface: the kernel gives those a
// "wireless" entry (a Wi-Fi card driven through cfg80211 or the older wireless extensions). False for any
// name that is not one entry of `root` (empty, ".", "..", or holding a "/").
bool isWireless(const std::string& interface, const std::filesystem::path& root = sysClassNet);
// True when `interface` (or the interface of an alias) has no device behind it: the kernel links a
// hardware interface's entry to its "device"; bridges, tunnels and other software interfaces have none.
// Also true for any name that is not one entry of `root`.
bool isVirtual(const std::string& interface, const std::filesystem::path& root = sysClassNet);

// `addresses` with what `root` tells of their interfaces, in their order.
std::vector<NetworkAddress> describe(std::vector<LocalAddress> addresses,
                                     const std::filesystem::path& root = sysClassNet);
// The system's addresses now, in its interface order. Reads the interface list and a few entries of
// `root`; quick enough for the main thread.
std::vector<NetworkAddress> read(const std::filesystem::path& root = sysClassNet);

// How many networks `addresses` stand for: their hardware interfaces, an interface with several addresses
// (aliases included) once, virtual ones not at all.
std::size_t networkCount(const std::vector<NetworkAddress>& addresses);

// What the settings window lists: the source's addresses when one was set, else read(). Main thread.
using Source = std::function<std::vector<NetworkAddress>()>;
std::vector<NetworkAddress> list();
// Replaces where list() reads (tests give the networks of their cases); an empty source restores the
// system's. Main thread.
void setSource(Source source);

} // namespace NetworkAddresses
} // namespace ov
