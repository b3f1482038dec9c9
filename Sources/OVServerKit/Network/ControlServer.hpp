#pragma once

// The network side of the control channel: a TLS 1.3 listener (plain TCP without an identity) that speaks
// WebSocket, advertises itself on the local network and feeds the show engine. Each accepted connection
// becomes a DeviceConnection of the engine: attached after its WebSocket handshake, then every text frame
// in arrival order, then its end, exactly once. Connections run on the engine's own I/O context, each on a
// strand of its own.
//
// Any thread may call start(), stop() and port(), except the engine's I/O threads (start and stop wait for
// them). No Boost here: this header reaches the application's Qt files.

#include "OVDomain/DeploymentIdentity.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Network/ServiceAdvertiser.hpp"
#include "OVServerKit/Network/TlsMaterial.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ov {

class ControlServerError : public std::runtime_error {
public:
    enum class Case : std::uint8_t { startTimeout, tlsIdentityFailed };

    // The listener did not start serving within 5 s.
    static ControlServerError startTimeout();
    // The certificate or key could not serve TLS.
    static ControlServerError tlsIdentityFailed();

    Case kind() const noexcept { return kind_; }
    bool operator==(const ControlServerError& other) const noexcept { return kind_ == other.kind_; }

private:
    ControlServerError(Case kind, const std::string& what);

    Case kind_;
};

struct ControlServerOptions {
    // Time allowed for the TLS handshake, and again for the WebSocket upgrade; a peer that takes longer is
    // dropped before the engine ever sees it.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // How long a close frame may wait for the peer before the socket is closed regardless.
    std::chrono::milliseconds closeGrace{1'000};
    // Bytes waiting to be sent to one peer; a peer that lets more pile up is closed with 4000.
    std::size_t sendQueueLimit = std::size_t(4) << 20;
    // The largest message a peer may send; a larger one closes the connection with 1009. The rest of that
    // message is read and thrown away until the peer answers the close, for up to `handshakeTimeout`, so
    // that a peer still sending it is not reset before it has read the close frame.
    std::size_t messageSizeLimit = std::size_t(1) << 20;
    // Connections that have not finished TLS and the WebSocket upgrade, counted from the moment they are
    // accepted: from one address, and in all. A further one from a full address is closed at once. Past
    // the total, a connection from an address with fewer unfinished handshakes than the busiest address
    // takes the place of that address's oldest one; otherwise it is closed at once.
    std::size_t maxHandshakesPerAddress = 16;
    // A thousand devices reconnecting at once after a network outage all fit.
    std::size_t maxHandshakes = 1024;
    // Time from accept until the peer's first bytes (its TLS hello, or the upgrade request without TLS);
    // the handshake itself then has `handshakeTimeout`.
    std::chrono::milliseconds firstBytesTimeout{3'000};
    // A peer that has not yet joined (nor signed in as a manager) is a stranger: its messages are limited
    // to this size (a larger one closes as above), its send queue to this many bytes (closed with 4000
    // beyond), and it is closed with 4000 this long after it was accepted, whatever it sends.
    std::size_t preJoinMessageSizeLimit = std::size_t(64) << 10;
    std::size_t preJoinSendQueueLimit = std::size_t(256) << 10;
    std::chrono::milliseconds preJoinLifetime{300'000};
};

class ControlServer {
public:
    static constexpr const char* serviceName = "Tessavane Orvanta";
    static constexpr const char* protocolVersionText = "2";

    struct Advertise {
        DeploymentIdentity identity;
        std::string showName;
        std::uint16_t mediaPort = 0;
    };

    // What the server sees of its connections, for the operator and the benchmarks.
    struct Stats {
        std::size_t connections = 0; // accepted and not yet ended, handshakes included
        // Owed to peers, all connections together; a broadcast's shared text counts once per recipient.
        std::size_t queuedBytes = 0;
        std::size_t peakQueuedBytes = 0; // the most that ever waited for one connection
        std::uint64_t overflowCloses = 0;
        std::size_t handshakes = 0;          // accepted, TLS or the upgrade not finished yet
        std::uint64_t refusedAtAccept = 0;   // closed at once: too many unfinished handshakes
        std::uint64_t handshakesAborted = 0; // gave their place to a connection from a quieter address
        std::uint64_t acceptFailures = 0;    // accepts that failed (out of descriptors, say) and were retried
        std::uint64_t preJoinLifetimeCloses = 0; // strangers closed for staying too long
    };

    using Options = ControlServerOptions;

    explicit ControlServer(std::shared_ptr<ShowEngine> engine,
                           std::shared_ptr<ServiceAdvertiser> advertiser = nullptr, Options options = {});
    // Stops listening; open connections stay with the engine, whose shutdown closes them.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on IPv4 (0.0.0.0, or 127.0.0.1 with `loopbackOnly`) on `port` (0: any free port), publishes
    // the service when `advertise` is given, and returns the listening port. Without `tls` the listener
    // speaks plain TCP. Throws ControlServerError, std::system_error for a failed bind or listen, and
    // std::logic_error when already listening. A failed start leaves nothing bound.
    std::uint16_t start(std::uint16_t port, bool loopbackOnly, std::optional<Advertise> advertise,
                        std::optional<TlsMaterial> tls);
    // Stops accepting and withdraws the advertisement. Connections already accepted go on.
    void stop();
    // The listening port; 0 before the first successful start.
    std::uint16_t port() const noexcept;

    Stats stats() const noexcept;

    // Whether devices on the network can find this station: the advertiser's state as it sees the
    // DNS-SD daemon, or notAdvertising for a server built without an advertiser. From any thread.
    PublicationState publicationState() const;
    // Calls `observer` with the new state each time the advertiser's state changes, on the advertiser's
    // own thread (never the caller of start or stop); replaces the observer set before, and an empty
    // function removes it. Once this returns the previous observer runs no more (unless it is the one
    // calling). Set the observer first and read publicationState() afterwards, so that no change is
    // missed. The observer must be quick and must not wait for a thread that may be calling this or
    // destroying the server, and must not destroy the server or its advertiser itself. A server without an
    // advertiser never calls it.
    using PublicationObserver = std::function<void(PublicationState)>;
    void setPublicationObserver(PublicationObserver observer);

    // The service record for a listener on `port`: TXT entries "show", "media", "v" and, with TLS, "fp", in
    // that order. A "show" entry that would not fit a TXT string (255 bytes) is cut at a UTF-8 boundary.
    static ServiceAdvertisement serviceAdvertisement(const Advertise& advertise, std::uint16_t port,
                                                     const std::optional<std::string>& pin);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ov
