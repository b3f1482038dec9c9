#include "OrvantaMac/Model/NetworkAddresses.hpp"

#include "OVServerKit/Network/LocalNetwork.hpp"

#include <system_error>

namespace ov::NetworkAddresses {

namespace {

Source& source() {
    static Source current;
    return current;
}

} // namespace

bool isWireless(const std::string& interface, const std::filesystem::path& root) {
    // Interface names come from the kernel; still, a name is only ever one entry of the folder.
    if (interface.empty() || interface == "." || interface == ".." ||
        interface.find('/') != std::string::npos || interface.find('\0') != std::string::npos)
        return false;
    std::error_code error;
    return std::filesystem::exists(root / interface / "wireless", error);
}

std::vector<NetworkAddress> read(const std::filesystem::path& root) {
    std::vector<NetworkAddress> out;
    for (LocalAddress& entry : LocalNetwork::allIPv4()) {
        const bool wireless = isWireless(entry.interface, root);
        out.push_back({std::move(entry.interface), std::move(entry.address), wireless});
    }
    return out;
}

std::vector<NetworkAddress> list() {
    return source() ? source()() : read();
}

void setSource(Source replacement) {
    source() = std::move(replacement);
}

} // namespace ov::NetworkAddresses
