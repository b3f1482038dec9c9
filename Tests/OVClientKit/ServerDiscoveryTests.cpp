// Station discovery against a real avahi-daemon of the test's own (loopback only, in a network namespace),
// with stations published by the server's own advertiser and TCP listeners on 127.0.0.1 behind them.
#include "OVClientKit/ServerDiscovery.hpp"
#include "OVFoundation/Log.hpp"
#include "OVServerKit/Network/AvahiServiceAdvertiser.hpp"
#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Support/AvahiDaemon.hpp"
#include "OVServerKit/Support/LogCapture.hpp"
#include "Support/Eventually.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

// Readable failures; found by argument-dependent lookup.
[[maybe_unused]] static void PrintTo(const DiscoveredServer& s, std::ostream* out) {
    *out << "{" << s.name << ", show " << s.showName.value_or("(none)") << ", " << s.host << ":" << s.port
         << ", pin " << s.pin.value_or("(none)") << "}";
}

namespace {

using namespace std::chrono_literals;
using testing::AvahiDaemon;

constexpr auto kLookup = 20s;
const DeploymentIdentity& kIdentity = DeploymentIdentity::dev;

using ov::test::eventually;
using ov::test::repeated;

TEST(ServerDiscoveryCleanHost, DropsTheInterfaceScopeOfAddressesOnly) {
    struct Case {
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"192.168.1.20%eth0", "192.168.1.20"},
        {"169.254.10.2%2", "169.254.10.2"},
        {"fe80::1%eth0", "fe80::1"},
        {"FE80:0:0:0:0:0:0:1%en0", "fe80::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"studio-mac.local", "studio-mac.local"},
        {"studio%mac.local", "studio%mac.local"}, // a name, not an address: as it is
        {"192.168.1", "192.168.1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ServerDiscovery::cleanHost(c.host), c.expected);
    }
}

TEST(ServerDiscoveryTxt, ReadsShowAndPinLikeDnsSd) {
    using Fields = ServerDiscovery::TxtFields;
    const std::string alef = "\xD7\x90"; // 2 bytes
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        Fields expected;
    };
    const std::vector<Case> cases{
        {"the server's record", {"show=Demo", "media=48801", "v=2", "fp=pin+/="}, {"Demo", "pin+/="}},
        {"no pin", {"show=Demo", "media=48801", "v=2"}, {"Demo", std::nullopt}},
        {"no show", {"media=48801", "fp=abc"}, {std::nullopt, "abc"}},
        {"empty record", {}, {}},
        {"empty value is a value", {"show=", "fp="}, {"", ""}},
        {"key without value", {"show", "fp"}, {}},
        {"keys ignore case", {"SHOW=Demo", "Fp=abc"}, {"Demo", "abc"}},
        {"first of a repeated key counts",
         {"show=First", "fp=one", "show=Second", "fp=two"},
         {"First", "one"}},
        {"a valueless first counts too", {"show", "show=Late"}, {}},
        {"only whole keys", {"shows=x", "fpx=y", "=z"}, {}},
        {"value keeps its own '='", {"fp=ab==", "show=a=b"}, {"a=b", "ab=="}},
        {"Hebrew show name", {"show=" + repeated(alef, 4)}, {repeated(alef, 4), std::nullopt}},
        {"not UTF-8 is ignored", {"show=Demo\xFF", "fp=\xC3("}, {}},
        {"invalid value does not hide a valid key", {"show=\xED\xA0\x80", "fp=abc"}, {std::nullopt, "abc"}},
        {"cut to one TXT string", {"show=" + std::string(300, 'a')}, {std::string(250, 'a'), std::nullopt}},
        {"cut between letters", {"show=x" + repeated(alef, 130)}, {"x" + repeated(alef, 124), std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fields fields = ServerDiscovery::txtFields(c.entries);
        EXPECT_EQ(fields.showName, c.expected.showName);
        EXPECT_EQ(fields.pin, c.expected.pin);
    }
}

// What the observers were told, in order.
class Recorder {
public:
    ServerDiscovery::Observer observer() {
        return {[this](const std::vector<DiscoveredServer>& list) {
                    std::lock_guard lock(mutex_);
                    lists_.push_back(list);
                    changed_.notify_all();
                },
                [this](bool browsing) {
                    std::lock_guard lock(mutex_);
                    browsing_.push_back(browsing);
                    changed_.notify_all();
                }};
    }

    // Waits until the last list told satisfies `test` (the empty list before the first).
    template <class Test>
    bool waitFor(Test test, std::chrono::seconds timeout = kLookup) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return test(lists_.empty() ? empty_ : lists_.back()); });
    }

    std::vector<std::vector<DiscoveredServer>> lists() {
        std::lock_guard lock(mutex_);
        return lists_;
    }
    std::vector<bool> browsing() {
        std::lock_guard lock(mutex_);
        return browsing_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<DiscoveredServer>> lists_;
    std::vector<bool> browsing_;
    const std::vector<DiscoveredServer> empty_;
};

std::optional<DiscoveredServer> named(const std::vector<DiscoveredServer>& list, const std::string& name) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const DiscoveredServer& s) { return s.name == name; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

auto listing(const std::string& name) {
    return [name](const std::vector<DiscoveredServer>& list) { return named(list, name).has_value(); };
}

auto notListing(const std::string& name) {
    return [name](const std::vector<DiscoveredServer>& list) { return !named(list, name).has_value(); };
}

std::vector<std::string> names(const std::vector<DiscoveredServer>& list) {
    std::vector<std::string> out;
    for (const auto& server : list)
        out.push_back(server.name);
    return out;
}

// A TCP socket on 127.0.0.1 with a port of its own: listening with the given backlog, or only bound (then
// every connection to it is refused).
class TcpPort {
public:
    explicit TcpPort(std::optional<int> backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (backlog && ::listen(fd_, *backlog) != 0))
            throw std::runtime_error("cannot set up a TCP port on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TcpPort() {
        for (int fd : clients_)
            ::close(fd);
        ::close(fd_);
    }
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    std::uint16_t port() const { return port_; }

    // A connection of our own that waits in the accept queue: with backlog 0 the queue is then full, and
    // the kernel drops further SYNs, so other connections hang until it is emptied.
    void fillAcceptQueue() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to our own listener");
        clients_.push_back(fd);
    }

    // Empties the accept queue and makes room, so that hanging connections go through at their next SYN.
    void openAcceptQueue() {
        ::listen(fd_, 64);
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) clients_.push_back(accepted);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> clients_;
};

// Whether this machine has a TCP connection to 127.0.0.1:port still waiting for its SYN to be answered.
bool connectionHangsTowards(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "02") return true; // SYN_SENT
    }
    return false;
}

using test::LogCapture;

// The record the control server publishes for a listener on `port`, under a name of the test's own.
ServiceAdvertisement station(std::string name, std::uint16_t port, std::optional<std::string> pin,
                             std::string show = "Demo") {
    auto record = ControlServer::serviceAdvertisement({kIdentity, std::move(show), 48801}, port, pin);
    record.name = std::move(name);
    return record;
}

class ServerDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = AvahiDaemon::unavailableReason();
        if (reason.empty()) return;
        if (std::getenv("CI") != nullptr) FAIL() << "avahi-daemon cannot run: " << reason;
        GTEST_SKIP() << "avahi-daemon cannot run: " << reason;
    }

    static constexpr ServerDiscovery::Options kQuickRetry{.retryInterval = 200ms};
    static constexpr AvahiServiceAdvertiser::Options kQuickRepublish{.retryInterval = 200ms};
};

TEST_F(ServerDiscoveryTest, ListsReachableStationsWithTheirTxtAndDropsThemWhenWithdrawn) {
    LogCapture log;
    AvahiDaemon daemon;
    daemon.start();
    TcpPort pinned(64), unpinned(64), repeated(64), closed(std::nullopt);
    const std::string hebrewShow = "\xD7\x94\xD7\xA6\xD7\x92\xD7\x94"; // "הצגה"
    AvahiServiceAdvertiser first, second, third, dead;
    first.publish(station("Pinned Station", pinned.port(), "pin+/=", hebrewShow));
    second.publish(station("Unpinned Station", unpinned.port(), std::nullopt));
    // Repeated keys: the first in the record counts.
    third.publish({"Repeated Station",
                   kIdentity.bonjourService,
                   repeated.port(),
                   {{"show", "First"}, {"fp", "one"}, {"show", "Second"}, {"fp", "two"}}});
    dead.publish(station("Dead Station", closed.port(), "dead"));

    Recorder recorder;
    ServerDiscovery discovery(kIdentity, recorder.observer());
    EXPECT_FALSE(discovery.isBrowsing());
    discovery.start();
    EXPECT_TRUE(discovery.isBrowsing());
    EXPECT_EQ(recorder.browsing(), std::vector<bool>{true});

    ASSERT_TRUE(recorder.waitFor([](const auto& list) {
        return named(list, "Pinned Station") && named(list, "Unpinned Station") &&
               named(list, "Repeated Station");
    })) << daemon.avahiOutput();
    const auto servers = discovery.servers();
    EXPECT_EQ(named(servers, "Pinned Station"),
              (DiscoveredServer{"Pinned Station", hebrewShow, "127.0.0.1", pinned.port(), "pin+/="}));
    EXPECT_EQ(named(servers, "Unpinned Station"),
              (DiscoveredServer{"Unpinned Station", "Demo", "127.0.0.1", unpinned.port(), std::nullopt}));
    EXPECT_EQ(named(servers, "Repeated Station"),
              (DiscoveredServer{"Repeated Station", "First", "127.0.0.1", repeated.port(), "one"}));

    // The dead station was resolved too, but its address refused the connection.
    ASSERT_TRUE(eventually([&] { return log.count("\"Dead Station\" at 127.0.0.1") > 0; }, kLookup));
    EXPECT_FALSE(named(discovery.servers(), "Dead Station"));

    const auto before = names(discovery.servers());
    first.withdraw();
    ASSERT_TRUE(recorder.waitFor(notListing("Pinned Station")));
    auto remaining = before;
    std::erase(remaining, "Pinned Station");
    EXPECT_EQ(names(discovery.servers()), remaining);
    EXPECT_TRUE(discovery.isBrowsing());

    // Every list told differs from the one before it, and none ever held the dead station.
    const auto lists = recorder.lists();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(named(lists[i], "Dead Station"));
        if (i > 0) {
            EXPECT_NE(lists[i], lists[i - 1]);
        }
    }
}

TEST_F(ServerDiscoveryTest, StopKeepsTheListUntilTheNextResultsAfterStartingAgain) {
    AvahiDaemon daemon;
    daemon.start();
    TcpPort listener(64);
    AvahiServiceAdvertiser advertiser;
    advertiser.publish(station("Kept Station", listener.port(), "pin"));

    Recorder recorder;
    ServerDiscovery discovery(kIdentity, recorder.observer());
    discovery.start();
    discovery.start(); // one browser: told once
    ASSERT_TRUE(recorder.waitFor(listing("Kept Station"))) << daemon.avahiOutput();
    const auto listed = discovery.servers();

    discovery.stop();
    EXPECT_FALSE(discovery.isBrowsing());
    EXPECT_EQ(recorder.browsing(), (std::vector<bool>{true, false}));
    EXPECT_EQ(discovery.servers(), listed);
    const std::size_t toldBeforeStop = recorder.lists().size();

    // Another discovery sees the station go; the stopped one keeps it.
    Recorder witnessRecorder;
    ServerDiscovery witness(kIdentity, witnessRecorder.observer());
    witness.start();
    ASSERT_TRUE(witnessRecorder.waitFor(listing("Kept Station")));
    advertiser.withdraw();
    ASSERT_TRUE(witnessRecorder.waitFor(notListing("Kept Station")));
    EXPECT_EQ(discovery.servers(), listed);
    EXPECT_EQ(recorder.lists().size(), toldBeforeStop);

    // Started again, a new browser finds the station gone.
    discovery.start();
    EXPECT_EQ(recorder.browsing(), (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(recorder.waitFor(notListing("Kept Station")));
    EXPECT_TRUE(discovery.servers().empty());
}

TEST_F(ServerDiscoveryTest, AResolutionUnderWayWhenStoppedListsNothing) {
    AvahiDaemon daemon;
    daemon.start();
    // The station's connection hangs in SYN_SENT until its accept queue is opened.
    TcpPort slow(0);
    slow.fillAcceptQueue();
    AvahiServiceAdvertiser advertiser;
    advertiser.publish(station("Slow Station", slow.port(), "pin"));

    Recorder recorder;
    ServerDiscovery discovery(kIdentity, recorder.observer());
    discovery.start();
    ASSERT_TRUE(eventually([&] { return connectionHangsTowards(slow.port()); }, kLookup))
        << daemon.avahiOutput();
    discovery.stop();

    // Had the connection been left to finish, its next SYN would go through now.
    slow.openAcceptQueue();
    ASSERT_TRUE(eventually([&] { return !connectionHangsTowards(slow.port()); }, kLookup));
    Recorder witnessRecorder;
    ServerDiscovery witness(kIdentity, witnessRecorder.observer());
    witness.start();
    ASSERT_TRUE(witnessRecorder.waitFor(listing("Slow Station")));

    EXPECT_TRUE(discovery.servers().empty());
    EXPECT_TRUE(recorder.lists().empty());
}

TEST_F(ServerDiscoveryTest, AConnectionAttemptIsAbandonedWhenTheStationGoesOrTakesTooLong) {
    struct Case {
        const char* what;
        std::chrono::milliseconds probeTimeout;
        bool withdraw;
    };
    // With the accept queue full, the attempt hangs for minutes unless the discovery drops it.
    for (const Case& c : {Case{"withdrawn while tried", 10min, true}, Case{"too slow", 5s, false}}) {
        SCOPED_TRACE(c.what);
        AvahiDaemon daemon;
        daemon.start();
        TcpPort slow(0);
        slow.fillAcceptQueue();
        AvahiServiceAdvertiser advertiser;
        advertiser.publish(station("Unanswering Station", slow.port(), "pin"));

        Recorder recorder;
        ServerDiscovery discovery(kIdentity, recorder.observer(), {.probeTimeout = c.probeTimeout});
        discovery.start();
        ASSERT_TRUE(eventually([&] { return connectionHangsTowards(slow.port()); }, kLookup))
            << daemon.avahiOutput();
        if (c.withdraw) advertiser.withdraw();
        ASSERT_TRUE(eventually([&] { return !connectionHangsTowards(slow.port()); }, kLookup));
        EXPECT_TRUE(discovery.isBrowsing());
        EXPECT_TRUE(discovery.servers().empty());
        EXPECT_TRUE(recorder.lists().empty());
    }
}

TEST_F(ServerDiscoveryTest, WithoutDaemonKeepsTryingAndFindsStationsOnceItRuns) {
    struct Case {
        const char* what;
        bool busUp;
    };
    for (const Case& c : {Case{"no system bus", false}, Case{"bus without avahi", true}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        AvahiDaemon daemon;
        if (c.busUp) daemon.startBus();
        TcpPort listener(64);
        {
            Recorder recorder;
            ServerDiscovery discovery(kIdentity, recorder.observer(), kQuickRetry);
            discovery.start();
            EXPECT_TRUE(discovery.isBrowsing());
            ASSERT_TRUE(eventually([&] { return log.count("daemon not reachable") > 0; }, 5s));
            // Several retries go by without a word more. They run on the discovery's own thread against the
            // real bus and leave nothing to count them by.
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(log.count("daemon not reachable"), 1);
            EXPECT_TRUE(discovery.isBrowsing());

            daemon.start();
            AvahiServiceAdvertiser advertiser;
            advertiser.publish(station("Late Station", listener.port(), "pin"));
            ASSERT_TRUE(recorder.waitFor(listing("Late Station"))) << daemon.avahiOutput();
            EXPECT_EQ(named(discovery.servers(), "Late Station")->port, listener.port());
        }
        EXPECT_EQ(log.count("daemon not reachable"), 1);
    }
}

TEST_F(ServerDiscoveryTest, FindsStationsAgainAfterTheDaemonRestarts) {
    AvahiDaemon daemon;
    daemon.start();
    TcpPort before(64), after(64);
    AvahiServiceAdvertiser early(kQuickRepublish);
    early.publish(station("Early Station", before.port(), "pin"));

    Recorder recorder;
    ServerDiscovery discovery(kIdentity, recorder.observer(), kQuickRetry);
    discovery.start();
    ASSERT_TRUE(recorder.waitFor(listing("Early Station"))) << daemon.avahiOutput();

    daemon.stopAvahi();
    daemon.startAvahi();
    AvahiServiceAdvertiser late;
    late.publish(station("Late Station", after.port(), "pin"));

    ASSERT_TRUE(recorder.waitFor([](const auto& list) {
        return named(list, "Early Station") && named(list, "Late Station");
    })) << daemon.avahiOutput();
    EXPECT_TRUE(discovery.isBrowsing());
}

TEST_F(ServerDiscoveryTest, CallersDoNotWaitForAHungDaemon) {
    AvahiDaemon daemon;
    daemon.start();
    TcpPort first(64), second(64);
    AvahiServiceAdvertiser advertiser;
    advertiser.publish(station("Hung Station", first.port(), "pin"));
    Recorder recorder;
    ServerDiscovery discovery(kIdentity, recorder.observer());
    discovery.start();
    ASSERT_TRUE(recorder.waitFor(listing("Hung Station"))) << daemon.avahiOutput();

    // The daemon takes calls and answers none: the discovery's own thread waits for the bus's time-out
    // (25 s) while it replaces its browser, the callers must not.
    daemon.freezeAvahi();
    const auto begin = std::chrono::steady_clock::now();
    discovery.stop();
    discovery.start();
    std::this_thread::sleep_for(100ms); // lets the discovery's thread get stuck in its call
    discovery.stop();
    discovery.start();
    EXPECT_TRUE(named(discovery.servers(), "Hung Station"));
    const auto callersTook = std::chrono::steady_clock::now() - begin - 100ms;
    daemon.thawAvahi();
    // Far below the bus's time-out that a caller waiting for the daemon would sit through.
    EXPECT_LT(callersTook, 10s);

    // Once the daemon answers, the browser of the last start finds what is published.
    AvahiServiceAdvertiser later;
    later.publish(station("Thawed Station", second.port(), "pin"));
    ASSERT_TRUE(recorder.waitFor(listing("Thawed Station"))) << daemon.avahiOutput();
    EXPECT_TRUE(discovery.isBrowsing());
}

} // namespace
} // namespace ov
