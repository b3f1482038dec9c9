/*
 * Turns the station's IPv4 list into labelled entries by testing for files under the kernel's
 * interface folder. list() calls the source set by setSource() or falls back to read(), which
 * passes the addresses through describe(); networkCount() works on the finished entries alone,
 * without touching the disk. The replaceable source is shared and has no lock, so setSource() and
 * list() belong on one thread.
 */
#include "OrvantaMac/Model/NetworkAddresses.hpp"

#include "OVServerKit/Network/LocalNetwork.hpp"

#include <algorithm>
#include <system_error>

namespace ov::NetworkAddresses {

namespace {

Source& source() {
    static Source current;
    return current;
}

// Interface names come from the kernel; still, a name is only ever one entry of the folder.
bool isEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::string baseInterface(const std::string& interface) {
    // Without a colon find() gives npos, and substr() then keeps the whole name.
    return interface.substr(0, interface.find(':'));
}

bool isWireless(const std::string& interface, const std::filesystem::path& root) {
    const std::string name = baseInterface(interface);
    if (!isEntryName(name)) return false;
    std::error_code error;
    return std::filesystem::exists(root / name / "wireless", error);
}

bool isVirtual(const std::string& interface, const std::filesystem::path& root) {
    const std::string name = baseInterface(interface);
    if (!isEntryName(name)) return true;
    std::error_code error;
    // A failed lookup also counts as absent, so an unreadable entry reads as virtual and
    // networkCount() leaves it out.
    return !std::filesystem::exists(root / name / "device", error);
}

std::vector<NetworkAddress> describe(std::vector<LocalAddress> addresses, const std::filesystem::path& root) {
    std::vector<NetworkAddress> out;
    out.reserve(addresses.size());
    for (LocalAddress& entry : addresses) {
        const bool wireless = isWireless(entry.interface, root);
        const bool virtualOne = isVirtual(entry.interface, root);
        // Both flags are worked out first, since the name is moved away here.
        out.push_back({std::move(entry.interface), std::move(entry.address), wireless, virtualOne});
    }
    return out;
}

std::vector<NetworkAddress> read(const std::filesystem::path& root) {
    return describe(LocalNetwork::allIPv4(), root);
}

std::size_t networkCount(const std::vector<NetworkAddress>& addresses) {
    std::vector<std::string> seen;
    for (const NetworkAddress& entry : addresses) {
        if (entry.isVirtual) continue;
        std::string name = baseInterface(entry.interface);
        // Entries for eth0, eth0:1 and wlan0, none virtual, give 2.
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(std::move(name));
    }
    return seen.size();
}

std::vector<NetworkAddress> list() {
    return source() ? source()() : read();
}

void setSource(Source replacement) {
    source() = std::move(replacement);
}

} // namespace ov::NetworkAddresses
