// DNS-SD advertising against a real avahi-daemon of the test's own (loopback only, in a network namespace),
// browsed and resolved through the Avahi client API the way a device on the network would see it.
#include "OVFoundation/Log.hpp"
#include "OVServerKit/Network/AvahiServiceAdvertiser.hpp"
#include "OVServerKit/Support/AvahiDaemon.hpp"
#include "OVServerKit/Support/LogCapture.hpp"
#include "OVServerKit/Support/PublicationNotices.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::AvahiDaemon;

constexpr const char* kType = "_orvanta2-dev._tcp";
constexpr auto kLookup = 10s;

// The strings of a TXT record's wire form (each behind its length byte), in order.
std::vector<std::string> txtStrings(const std::string& record) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t length = static_cast<unsigned char>(record[at]);
        out.push_back(record.substr(at + 1, length));
        at += 1 + length;
    }
    return out;
}

// A browser on its own client and event loop: what a device sees of the services of one type.
class Browser {
public:
    struct Service {
        bool present = false;
        bool resolved = false;
        std::string host;
        std::string address;
        std::uint16_t port = 0;
        std::string txtRecord; // the TXT record's raw data, in the order the daemon sends it
    };

    explicit Browser(const char* type) {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        client_ = avahi_client_new(
            avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
            [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
        if (client_ == nullptr)
            throw std::runtime_error(std::string("browser client: ") + avahi_strerror(error));
        if (avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                      static_cast<AvahiLookupFlags>(0), &Browser::onBrowse, this) == nullptr)
            throw std::runtime_error("service browser refused");
        avahi_threaded_poll_start(poll_);
    }

    ~Browser() {
        avahi_threaded_poll_stop(poll_);
        avahi_client_free(client_); // frees the browsers and resolvers with it
        avahi_threaded_poll_free(poll_);
    }

    // The service once it is resolved and its TXT record read; none when that takes longer than `timeout`.
    std::optional<Service> waitResolved(const std::string& name, std::chrono::seconds timeout = kLookup) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] {
                auto it = services_.find(name);
                return it != services_.end() && it->second.resolved && !it->second.txtRecord.empty();
            }))
            return std::nullopt;
        return services_[name];
    }

    bool waitRemoved(const std::string& name, std::chrono::seconds timeout = kLookup) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            auto it = services_.find(name);
            return it == services_.end() || !it->second.present;
        });
    }

    std::vector<std::string> presentNames() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [name, service] : services_)
            if (service.present) names.push_back(name);
        return names;
    }

private:
    struct RecordContext {
        Browser* browser;
        std::string name;
    };

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* self) {
        auto* browser = static_cast<Browser*>(self);
        if (event == AVAHI_BROWSER_NEW) {
            {
                std::lock_guard lock(browser->mutex_);
                Service fresh;
                fresh.present = true;
                browser->services_[name] = fresh;
            }
            avahi_service_resolver_new(browser->client_, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0),
                                       &Browser::onResolve, browser);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            std::lock_guard lock(browser->mutex_);
            browser->services_[name] = Service{};
        }
        browser->changed_.notify_all();
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                          AvahiLookupResultFlags, void* self) {
        auto* browser = static_cast<Browser*>(self);
        if (event == AVAHI_RESOLVER_FOUND) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            {
                std::lock_guard lock(browser->mutex_);
                auto& service = browser->services_[name];
                service.resolved = true;
                service.host = host;
                service.address = text;
                service.port = port;
            }
            // The resolver hands TXT strings over in a list whose order is its own; the record itself
            // shows the order on the wire.
            char fullName[AVAHI_DOMAIN_NAME_MAX] = {};
            avahi_service_name_join(fullName, sizeof fullName, name, type, domain);
            browser->records_.push_back(std::make_unique<RecordContext>(RecordContext{browser, name}));
            avahi_record_browser_new(browser->client_, interface, protocol, fullName, AVAHI_DNS_CLASS_IN,
                                     AVAHI_DNS_TYPE_TXT, static_cast<AvahiLookupFlags>(0), &Browser::onRecord,
                                     browser->records_.back().get());
        }
        avahi_service_resolver_free(resolver);
        browser->changed_.notify_all();
    }

    static void onRecord(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                         const char*, uint16_t, uint16_t, const void* data, size_t size,
                         AvahiLookupResultFlags, void* context) {
        auto* record = static_cast<RecordContext*>(context);
        if (event != AVAHI_BROWSER_NEW) return;
        {
            std::lock_guard lock(record->browser->mutex_);
            record->browser->services_[record->name].txtRecord.assign(static_cast<const char*>(data), size);
        }
        record->browser->changed_.notify_all();
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    std::vector<std::unique_ptr<RecordContext>> records_; // touched on the event loop only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Service> services_;
};

using test::LogCapture;

// A recorder registered with an advertiser for its lifetime; its waits also check the advertiser's read.
class StateNotices : public test::PublicationNotices {
public:
    explicit StateNotices(ServiceAdvertiser& advertiser)
        : advertiser_(advertiser), id_(advertiser.addStateObserver(observer())) {}
    ~StateNotices() { advertiser_.removeStateObserver(id_); }

    bool waitFor(PublicationState state, std::chrono::seconds timeout = kLookup, std::size_t since = 0) {
        return PublicationNotices::waitFor(state, timeout, since,
                                           [this] { return advertiser_.publicationState(); });
    }

private:
    ServiceAdvertiser& advertiser_;
    const ServiceAdvertiser::ObserverId id_;
};

ServiceAdvertisement advertisement(std::string name, std::uint16_t port) {
    return {std::move(name), kType, port, {{"show", "Demo"}, {"media", "48801"}, {"v", "2"}, {"fp", "abc"}}};
}

class AvahiServiceAdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = AvahiDaemon::unavailableReason();
        if (reason.empty()) return;
        if (std::getenv("CI") != nullptr) FAIL() << "avahi-daemon cannot run: " << reason;
        GTEST_SKIP() << "avahi-daemon cannot run: " << reason;
    }

    static constexpr AvahiServiceAdvertiser::Options kQuickRetry{.retryInterval = 200ms};
};

TEST_F(AvahiServiceAdvertiserTest, PublishesNameTypePortAndTxtInOrder) {
    AvahiDaemon daemon;
    daemon.start();
    Browser browser(kType);
    AvahiServiceAdvertiser advertiser;

    // A show name longer than one TXT string allows: cut inside the Hebrew text, at a letter's boundary.
    std::string longShow = "x";
    for (int i = 0; i < 130; ++i)
        longShow += "\xD7\x90";
    std::string cutShow = "show=x";
    for (int i = 0; i < 124; ++i)
        cutShow += "\xD7\x90";

    ServiceAdvertisement ad{"Tessavane Orvanta",
                            kType,
                            48800,
                            {{"show", longShow}, {"media", "48801"}, {"v", "2"}, {"fp", "pin+/="}}};
    advertiser.publish(ad);

    auto found = browser.waitResolved("Tessavane Orvanta");
    ASSERT_TRUE(found) << daemon.avahiOutput();
    EXPECT_EQ(found->host, "ovtest.local");
    EXPECT_EQ(found->address, "127.0.0.1");
    EXPECT_EQ(found->port, 48800);
    EXPECT_EQ(txtStrings(found->txtRecord),
              (std::vector<std::string>{cutShow, "media=48801", "v=2", "fp=pin+/="}));
    EXPECT_EQ(browser.presentNames(), std::vector<std::string>{"Tessavane Orvanta"});
}

// The state says "published" only once the daemon answers for the service, and goes back at withdraw.
TEST_F(AvahiServiceAdvertiserTest, WithdrawRemovesTheServiceAndPublishBringsItBack) {
    AvahiDaemon daemon;
    daemon.start();
    Browser browser(kType);
    AvahiServiceAdvertiser advertiser;
    StateNotices states(advertiser);
    EXPECT_EQ(advertiser.publicationState(), PublicationState::notPublished);

    advertiser.publish(advertisement("Withdraw Station", 48800));
    ASSERT_TRUE(states.waitFor(PublicationState::published)) << daemon.avahiOutput();
    // Published means found: a device browsing now resolves it.
    ASSERT_TRUE(browser.waitResolved("Withdraw Station"));

    advertiser.withdraw();
    EXPECT_TRUE(states.waitFor(PublicationState::notPublished));
    EXPECT_TRUE(browser.waitRemoved("Withdraw Station"));

    // A new port means a new registration: not published until the daemon has established it again.
    advertiser.publish(advertisement("Withdraw Station", 48810));
    ASSERT_TRUE(states.waitFor(PublicationState::published));
    auto again = browser.waitResolved("Withdraw Station");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, 48810);
    const std::size_t before = states.count();
    advertiser.publish(advertisement("Withdraw Station", 48820));
    ASSERT_TRUE(states.waitFor(PublicationState::published, kLookup, before + 1));

    const auto notices = states.notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), PublicationState::published), 3) << notices.size();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), PublicationState::noDaemon), 0);
    states.expectChangesOnlyOffTheCallersThread();
}

TEST_F(AvahiServiceAdvertiserTest, SecondAdvertiserOfTheSameNameTakesAnAlternative) {
    AvahiDaemon daemon;
    daemon.start();
    Browser browser(kType);
    AvahiServiceAdvertiser first;
    first.publish(advertisement("Tessavane Orvanta", 48800));
    ASSERT_TRUE(browser.waitResolved("Tessavane Orvanta"));

    AvahiServiceAdvertiser second;
    StateNotices secondStates(second);
    second.publish(advertisement("Tessavane Orvanta", 48900));
    // Published under the alternative name.
    EXPECT_TRUE(secondStates.waitFor(PublicationState::published));
    auto renamed = browser.waitResolved("Tessavane Orvanta #2");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->port, 48900);
    auto original = browser.waitResolved("Tessavane Orvanta");
    ASSERT_TRUE(original);
    EXPECT_EQ(original->port, 48800);
}

TEST_F(AvahiServiceAdvertiserTest, WithoutDaemonLogsOnceAndAppearsWhenTheDaemonStarts) {
    struct Case {
        const char* what;
        bool busUp;
    };
    for (const Case& c : {Case{"no system bus", false}, Case{"bus without avahi", true}}) {
        SCOPED_TRACE(c.what);
        AvahiDaemon daemon;
        if (c.busUp) daemon.startBus();
        LogCapture log;
        {
            AvahiServiceAdvertiser advertiser(kQuickRetry);
            StateNotices states(advertiser);
            advertiser.publish(advertisement("Late Station", 48800));
            ASSERT_TRUE(states.waitFor(PublicationState::noDaemon, 5s));

            ASSERT_TRUE(eventually([&] { return log.count("daemon not reachable") > 0; }, 5s));
            ASSERT_EQ(log.count("daemon not reachable"), 1);
            // Several retries go by without a word more, and without a change of state. They run every 200 ms
            // on the advertiser's own thread against the real bus and leave nothing to count them by.
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(states.notices(), std::vector<PublicationState>{PublicationState::noDaemon});

            // Nothing asked, nothing missing: a withdrawn service needs no daemon.
            advertiser.withdraw();
            EXPECT_TRUE(states.waitFor(PublicationState::notPublished));
            advertiser.publish(advertisement("Late Station", 48800));
            EXPECT_TRUE(states.waitFor(PublicationState::noDaemon));

            daemon.start();
            ASSERT_TRUE(states.waitFor(PublicationState::published)) << daemon.avahiOutput();
            Browser browser(kType);
            auto found = browser.waitResolved("Late Station");
            ASSERT_TRUE(found) << daemon.avahiOutput();
            EXPECT_EQ(found->port, 48800);
            states.expectChangesOnlyOffTheCallersThread();
        }
        EXPECT_EQ(log.count("daemon not reachable"), 1);
    }
}

TEST_F(AvahiServiceAdvertiserTest, ServiceComesBackAfterTheDaemonRestarts) {
    AvahiDaemon daemon;
    daemon.start();
    AvahiServiceAdvertiser advertiser(kQuickRetry);
    StateNotices states(advertiser);
    advertiser.publish(advertisement("Restart Station", 48800));
    {
        Browser browser(kType);
        ASSERT_TRUE(browser.waitResolved("Restart Station"));
    }
    ASSERT_TRUE(states.waitFor(PublicationState::published));

    // A daemon gone while the service was published: nobody answers for it any more.
    daemon.stopAvahi();
    EXPECT_TRUE(states.waitFor(PublicationState::noDaemon));
    daemon.startAvahi();
    EXPECT_TRUE(states.waitFor(PublicationState::published)) << daemon.avahiOutput();

    Browser browser(kType);
    auto found = browser.waitResolved("Restart Station");
    ASSERT_TRUE(found) << daemon.avahiOutput();
    EXPECT_EQ(found->port, 48800);

    // The bus going away too is the same to the operator.
    daemon.stopAvahi();
    daemon.stopBus();
    EXPECT_TRUE(states.waitFor(PublicationState::noDaemon));
    states.expectChangesOnlyOffTheCallersThread();
}

TEST_F(AvahiServiceAdvertiserTest, CallersDoNotWaitForAHungDaemon) {
    AvahiDaemon daemon;
    daemon.start();
    Browser browser(kType);
    AvahiServiceAdvertiser advertiser;
    advertiser.publish(advertisement("Hung Station", 48800));
    ASSERT_TRUE(browser.waitResolved("Hung Station"));

    // The daemon takes calls and answers none: the advertiser's own thread waits for the bus's time-out
    // (25 s), the callers must not.
    daemon.freezeAvahi();
    const auto begin = std::chrono::steady_clock::now();
    advertiser.publish(advertisement("Hung Station Two", 48801));
    std::this_thread::sleep_for(100ms); // lets the advertiser's thread get stuck in its call
    advertiser.publish(advertisement("Hung Station Three", 48802));
    const auto callersTook = std::chrono::steady_clock::now() - begin - 100ms;
    daemon.thawAvahi();
    EXPECT_LT(callersTook, 2s);

    // What was asked while the daemon hung is carried out once it answers, up to the last wish.
    auto last = browser.waitResolved("Hung Station Three");
    ASSERT_TRUE(last) << daemon.avahiOutput();
    EXPECT_EQ(last->port, 48802);
    EXPECT_TRUE(browser.waitRemoved("Hung Station"));
}

} // namespace
} // namespace ov
