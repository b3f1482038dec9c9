#pragma once

// DNS-SD advertising through the local Avahi daemon (over the system D-Bus).
//
// The advertiser owns an event-loop thread that does all the talking to the daemon; publish() and
// withdraw() only hand the wish over to it and return at once, from any thread. Without a daemon the
// advertiser logs that once and keeps trying every few seconds; when the daemon restarts it publishes
// again; when another host or client holds the name it takes the next alternative ("Name #2").
//
// Its publication state follows the daemon's view: published once the daemon reports the service's entry
// group established, no daemon while the daemon cannot be reached (or went away) with a service asked
// for, not published otherwise. The state observers run on the event-loop thread.

#include "OVServerKit/Network/ServiceAdvertiser.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace ov {

class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    struct Options {
        // How often to try again while no daemon (or no system bus) can be reached.
        std::chrono::milliseconds retryInterval{3000};
    };

    AvahiServiceAdvertiser();
    explicit AvahiServiceAdvertiser(Options options);
    // Stops the event loop; the daemon drops the service with the connection.
    ~AvahiServiceAdvertiser() override;
    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void publish(ServiceAdvertisement advertisement) override;
    void withdraw() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ov
