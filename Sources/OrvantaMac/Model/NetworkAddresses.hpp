#pragma once

// The computer's IPv4 addresses as the network settings list them: the station's own list (interfaces up,
// no loopback, no link-local address), each with whether its interface is a wireless one, which the list
// shows with a wifi symbol.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ov {

struct NetworkAddress {
    std::string interface;
    std::string address;
    bool wireless = false;

    bool operator==(const NetworkAddress&) const = default;
};

namespace NetworkAddresses {

// Where the kernel lists the network interfaces.
inline const std::filesystem::path sysClassNet = "/sys/class/net";

// True when `interface` is a wireless interface: the kernel gives those a "wireless" entry (a Wi-Fi card
// driven through cfg80211 or the older wireless extensions). False for any name that is not one entry of
// `root` (empty, ".", "..", or holding a "/").
bool isWireless(const std::string& interface, const std::filesystem::path& root = sysClassNet);

// The system's addresses now, in its interface order. Reads the interface list and a few entries of
// `root`; quick enough for the main thread.
std::vector<NetworkAddress> read(const std::filesystem::path& root = sysClassNet);

// What the settings window lists: the source's addresses when one was set, else read(). Main thread.
using Source = std::function<std::vector<NetworkAddress>()>;
std::vector<NetworkAddress> list();
// Replaces where list() reads (tests give the networks of their cases); an empty source restores the
// system's. Main thread.
void setSource(Source source);

} // namespace NetworkAddresses
} // namespace ov
