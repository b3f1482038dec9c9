// The station's own IPv4 addresses: the rules over given interface lists, and the real machine.
#include "OVServerKit/Network/LocalNetwork.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>

namespace ov {
namespace {

// An ordinary interface in use. The rows vary only names, addresses and these flag sets, so a
// changed outcome has one cause.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;
// The same without IFF_UP and IFF_RUNNING.
constexpr unsigned kDown = IFF_BROADCAST | IFF_MULTICAST;
// Loopback is up and running as well, so IFF_LOOPBACK is the only flag that can keep it out of the
// lists.
constexpr unsigned kLoopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;

// Runs both rules over the same interface lists, because they differ on purpose: the list drops
// link-local addresses (169.254.x.x), while the primary address may be one when nothing better is
// found.
TEST(LocalNetworkRules, ListsAndPrimaryAddress) {
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        std::optional<std::string> defaultRoute;
        // Compared as a vector, so the order counts as well as the content.
        std::vector<LocalAddress> all;
        std::optional<std::string> primary;
    };
    const InterfaceAddress lo{"lo", "127.0.0.1", kLoopback};
    const std::vector<Case> cases{
        {"nothing at all", {}, std::nullopt, {}, std::nullopt},
        {"only loopback", {lo}, "lo", {}, std::nullopt},
        {"an interface that is down is never listed",
         {lo, {"eth0", "192.168.1.5", kDown}},
         "eth0",
         {},
         std::nullopt},
        {"a bridge listed first loses to the default route's interface",
         {lo, {"docker0", "172.17.0.1", kUp}, {"enp3s0", "192.168.1.20", kUp}},
         "enp3s0",
         {{"docker0", "172.17.0.1"}, {"enp3s0", "192.168.1.20"}},
         "192.168.1.20"},
        {"the default route's interface wins over en0",
         {{"en0", "10.0.0.2", kUp}, {"wlp2s0", "192.168.7.3", kUp}},
         "wlp2s0",
         {{"en0", "10.0.0.2"}, {"wlp2s0", "192.168.7.3"}},
         "192.168.7.3"},
        {"the default route's interface: its first routable address",
         {{"eth0", "169.254.9.9", kUp}, {"eth0", "192.168.1.5", kUp}, {"eth0", "192.168.1.6", kUp}},
         "eth0",
         {{"eth0", "192.168.1.5"}, {"eth0", "192.168.1.6"}},
         "192.168.1.5"},
        {"a default route through an interface that is down or has no IPv4 falls back",
         {{"docker0", "172.17.0.1", kUp}, {"wlan0", "192.168.1.9", kDown}},
         "wlan0",
         {{"docker0", "172.17.0.1"}},
         "172.17.0.1"},
        {"a default route's interface with a link-local address only falls back",
         {{"usb0", "169.254.3.3", kUp}, {"eth1", "10.1.1.1", kUp}},
         "usb0",
         {{"eth1", "10.1.1.1"}},
         "10.1.1.1"},
        {"without a default route en0 wins whatever its address",
         {{"eth1", "10.1.1.1", kUp}, {"en0", "169.254.1.2", kUp}},
         std::nullopt,
         {{"eth1", "10.1.1.1"}},
         "169.254.1.2"},
        {"link-local addresses are skipped for a routable one",
         {lo, {"eth1", "169.254.20.1", kUp}, {"eth2", "10.0.0.7", kUp}},
         std::nullopt,
         {{"eth2", "10.0.0.7"}},
         "10.0.0.7"},
        {"only link-local: the first one",
         {{"eth1", "169.254.20.1", kUp}, {"eth2", "169.254.30.1", kUp}},
         std::nullopt,
         {},
         "169.254.20.1"},
        {"two addresses on one interface keep the system's order",
         {{"eth0", "192.168.1.9", kUp}, {"eth0", "192.168.1.2", kUp}},
         std::nullopt,
         {{"eth0", "192.168.1.9"}, {"eth0", "192.168.1.2"}},
         "192.168.1.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LocalNetwork::allIPv4(c.interfaces), c.all);
        // The route is passed in, so the result does not depend on the machine that runs the test.
        EXPECT_EQ(LocalNetwork::primaryIPv4(c.interfaces, c.defaultRoute), c.primary);
    }
}

// Feeds route table text straight to the parser; the answer is the interface of the best usable
// default route, or nothing.
TEST(LocalNetworkRules, DefaultRouteInterfaceFromTheRouteTable) {
    // Put in front of every case's rows, so the "empty table" case is a header with no routes
    // below it rather than an empty text.
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* what;
        std::string rows;
        std::optional<std::string> expected;
    };
    // A default route has zeros for both destination and mask; the metric is the seventh column.
    // In the skipping case the eth0 and lo rows carry metric 0 and would beat eth1's 50 if they
    // counted, so the answer eth1 shows that the flags are judged before the metrics.
    const std::vector<Case> cases{
        {"one default route",
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         "eth0"},
        {"the lowest metric wins, not the first listed",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"equal metrics: the first listed",
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a default route without a gateway (point-to-point) counts",
         "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "wg0"},
        {"no default route", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {"routes that are not up or that reject are skipped",
         "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "lo\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
         "eth1"},
        {"malformed rows are skipped",
         "eth0\tzz\t0101A8C0\t0003\t0\t0\t0\t00000000\n"
         "short row\n",
         std::nullopt},
        {"empty table", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LocalNetwork::defaultRouteInterface(header + c.rows), c.expected);
    }
}

// The real machine: whatever it has, the lists hold dotted IPv4 addresses of interfaces that are up, and the
// primary address is one of them, on the default route's interface when that has a routable address.
TEST(LocalNetworkMachine, AddressesComeFromInterfacesThatAreUp) {
    // The raw list, loopback included; the filtered results further down are held against it.
    const auto interfaces = LocalNetwork::interfaceAddresses();
    bool sawLoopback = false;
    for (const auto& entry : interfaces) {
        in_addr parsed{};
        // inet_pton returns 1 only for a well-formed dotted address; the parsed value itself is
        // not used.
        EXPECT_EQ(inet_pton(AF_INET, entry.address.c_str(), &parsed), 1) << entry.address;
        sawLoopback = sawLoopback || (entry.flags & IFF_LOOPBACK) != 0;
    }
    EXPECT_TRUE(sawLoopback) << "every Linux machine has lo with 127.0.0.1";

    // Unlike allIPv4 below, this list may hold link-local addresses, and the primary address is
    // looked for in it for that reason.
    const auto collected = LocalNetwork::collectIPv4();
    for (const auto& entry : collected) {
        bool listed = false;
        // Interface and address must match on the same entry, since one interface can carry
        // several addresses, and that entry must be up and not loopback.
        for (const auto& raw : interfaces)
            if (raw.interface == entry.interface && raw.address == entry.address)
                listed = listed || ((raw.flags & IFF_UP) != 0 && (raw.flags & IFF_LOOPBACK) == 0);
        EXPECT_TRUE(listed) << entry.interface << " " << entry.address;
    }
    for (const auto& entry : LocalNetwork::allIPv4())
        EXPECT_FALSE(entry.address.starts_with("169.254.")) << entry.address;

    const auto primary = LocalNetwork::primaryIPv4();
    // Any collected address is enough for a primary one, even a link-local one; with none
    // collected there must be none.
    EXPECT_EQ(primary.has_value(), !collected.empty());
    // A machine with nothing but loopback is done here; what follows dereferences the address.
    if (!primary) return;
    bool among = false;
    for (const auto& entry : collected)
        among = among || entry.address == *primary;
    EXPECT_TRUE(among) << *primary;
    // Holds only when the route's interface has a routable address; otherwise the loop finds no
    // match and demands nothing, as the choice then falls back to other interfaces.
    if (auto route = LocalNetwork::defaultRouteInterface())
        for (const auto& entry : collected)
            if (entry.interface == *route && !entry.address.starts_with("169.254.")) {
                EXPECT_EQ(*primary, entry.address) << "default route through " << *route;
                break;
            }
}

} // namespace
} // namespace ov
