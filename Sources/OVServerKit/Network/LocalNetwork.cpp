/*
 * Finds the station's IPv4 addresses and picks the one to hand to devices. Each public question
 * comes in two forms: an overload without arguments reads the system, then passes what it read to
 * an overload that decides from its inputs alone. Interface entries flow from
 * `interfaceAddresses()` through the up and loopback filter, and the default route's interface
 * steers the final choice. Nothing is kept between calls.
 */
#include "OVServerKit/Network/LocalNetwork.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ov::LocalNetwork {

namespace {

// The /16 ends on an octet boundary, so a prefix test on the dotted text is exact.
bool isLinkLocal(const std::string& address) {
    return address.starts_with("169.254.");
}

// The whole field has to be digits: "0003" gives 3, while "12G", an empty field or a value over 32
// bits is refused.
bool parseHex(std::string_view text, std::uint32_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

bool parseDecimal(std::string_view text, std::uint32_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return error == std::errc{} && end == text.data() + text.size();
}

} // namespace

std::vector<LocalAddress> collectIPv4(const std::vector<InterfaceAddress>& interfaces) {
    std::vector<LocalAddress> out;
    for (const auto& entry : interfaces) {
        if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0) continue;
        out.push_back({entry.interface, entry.address});
    }
    return out;
}

std::vector<LocalAddress> allIPv4(const std::vector<InterfaceAddress>& interfaces) {
    std::vector<LocalAddress> out;
    for (auto& entry : collectIPv4(interfaces))
        if (!isLinkLocal(entry.address)) out.push_back(std::move(entry));
    return out;
}

std::optional<std::string> primaryIPv4(const std::vector<InterfaceAddress>& interfaces,
                                       const std::optional<std::string>& defaultRouteInterface) {
    // Link-local addresses are still in this list, so each rule below has to decide about them
    // itself.
    const auto usable = collectIPv4(interfaces);
    if (usable.empty()) return std::nullopt;
    // Devices reach us through the network the default route leads to; a container or VM bridge that
    // happens to come first in the list would give them a link they cannot open.
    if (defaultRouteInterface)
        for (const auto& entry : usable)
            if (entry.interface == *defaultRouteInterface && !isLinkLocal(entry.address))
                return entry.address;
    for (const auto& entry : usable)
        if (entry.interface == "en0") return entry.address;
    for (const auto& entry : usable)
        if (!isLinkLocal(entry.address)) return entry.address;
    return usable.front().address;
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null `ifa_addr`, so that test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST yields the dotted text without a name lookup that could block.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        // The name is copied into a string here, because `ifa_name` dies with the list.
        out.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", host, entry->ifa_flags});
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    std::optional<std::string> best;
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        std::uint32_t destinationValue = 0, maskValue = 0, flagsValue = 0, metricValue = 0;
        if (!parseHex(destination, destinationValue) || !parseHex(mask, maskValue) ||
            !parseHex(flags, flagsValue) || !parseDecimal(metric, metricValue))
            continue;
        if (destinationValue != 0 || maskValue != 0) continue;
        if ((flagsValue & RTF_UP) == 0 || (flagsValue & RTF_REJECT) != 0) continue;
        // The kernel takes the lowest metric; among equals, the first listed.
        if (!best || metricValue < bestMetric) {
            // With metrics 600, 100, 100 the second route wins: 100 beats 600, and the third is
            // not strictly lower.
            best = iface;
            bestMetric = metricValue;
        }
    }
    return best;
}

std::optional<std::string> defaultRouteInterface() {
    std::ifstream in("/proc/net/route");
    // Without this file there is no route hint, and `primaryIPv4` goes on to its "en0" rule.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return defaultRouteInterface(text.str());
}

std::vector<LocalAddress> collectIPv4() {
    return collectIPv4(interfaceAddresses());
}

std::vector<LocalAddress> allIPv4() {
    return allIPv4(interfaceAddresses());
}

std::optional<std::string> primaryIPv4() {
    // Interfaces and route are read separately; if the route's interface is missing from the list,
    // the later rules still find an address.
    return primaryIPv4(interfaceAddresses(), defaultRouteInterface());
}

} // namespace ov::LocalNetwork
