#pragma once

// The show engine's only view of one control connection. The control server implements it on the
// network; tests implement it with scripted fakes. Every call comes from the engine's strand, must return
// quickly and must not call back into the engine synchronously.

#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/Codes.hpp"
#include "OVProtocol/Messages.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class DeviceConnection {
public:
    // One server message encoded once for many recipients: each recipient gets the same bytes under an
    // envelope id of its own, so a broadcast costs one encoding and one small copy per connection.
    class PreparedMessage {
    public:
        // Never throws for an unencodable message; such a message is simply not sent (`valid()` false).
        explicit PreparedMessage(const ServerMessage& message) noexcept;

        bool valid() const noexcept { return tail_ != nullptr; }
        // The envelope's text with that id. Ids are our own UUID texts, which need no JSON escaping.
        std::string withId(std::string_view id) const;
        // The envelope's text under a fresh message id.
        std::string withFreshId() const { return withId(newMessageId()); }
        // The same text in two parts, for a sender that writes them one after the other without joining them:
        // the envelope's opening up to and including `id`, and the rest, shared by every copy.
        std::string head(std::string_view id) const;
        const std::shared_ptr<const std::string>& tail() const noexcept { return tail_; }

    private:
        // Everything after the id's text (`","p":…,"t":"…","v":2}`), shared by every copy of the message.
        std::shared_ptr<const std::string> tail_;
    };

    // The message's envelope under a fresh message id; nothing (and a warning logged) when it cannot be
    // encoded.
    static std::optional<std::string> encodeWithFreshId(const ServerMessage& message) noexcept;

    // A fresh random UUID text for one envelope (upper-case, 36 characters). Cheaper than one call into
    // the system's generator per message: a broadcast to hundreds of devices needs hundreds of ids.
    static std::string newMessageId();

    virtual ~DeviceConnection() = default;

    // The key of the connection in the engine's tables.
    virtual Uuid id() const = 0;
    // The peer's host as text (dotted decimal for IPv4); the key of pairing-failure counting.
    virtual std::string remoteAddress() const = 0;
    // Sends one finished envelope as one text frame. No result, no error: a frame that cannot be sent is
    // dropped.
    virtual void sendText(std::string frame) = 0;
    // Sends a close frame with the code and ends the connection at the latest 1 s later; the end reaches
    // the engine as `connectionClosed`.
    virtual void close(CloseCode code) = 0;
    // The engine has let the peer in: its device joined, or it signed in as a manager. Until then the
    // network side holds it to the tighter bounds of a stranger (smaller messages and send queue, a
    // limited stay); from here on it gets those of a crew member. Called on the engine's strand before
    // anything is sent to the admitted peer; the default does nothing.
    virtual void admitted() {}

    // Sends a message encoded once for many connections. The default builds the frame here, on the
    // engine's strand; a connection with an executor of its own may keep the (cheap to copy) message and
    // build its frame there, so that a broadcast costs the engine one pass over the recipients.
    virtual void sendPrepared(const PreparedMessage& message);

    // Sends a message to this connection alone. The default encodes it here, on the engine's strand; a
    // connection with an executor of its own may take the message and encode it there, so that a large one
    // (the configuration of a show of a thousand roles) does not hold the engine up. Either way it leaves
    // in the order of the calls, among the connection's other messages.
    virtual void sendMessage(ServerMessage message);

    // Encodes the message under a fresh message id and sends it; a message that cannot be encoded is
    // dropped. A temporary goes through sendMessage.
    void send(const ServerMessage& message) noexcept;
    void send(ServerMessage&& message) noexcept;
    void send(const PreparedMessage& message) noexcept;
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept {
        // The bytes are random: any eight of them are a good hash.
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t) && i < 16; ++i)
            h = (h << 8) | id.bytes()[i];
        return h;
    }
};

} // namespace ov
