#pragma once

// The envelope of every control-channel message: {"id":…,"p":{…},"t":"TYPE","v":2}, compact, keys
// sorted. WireCodec is the only writer and reader of envelopes; it keeps no state.

#include "OVProtocol/Messages.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov {

namespace ProtocolVersion {
inline constexpr std::int64_t current = 2;
inline constexpr std::int64_t minimumSupported = 2;
} // namespace ProtocolVersion

// Why received bytes are not a message of the set being decoded. Callers tell versionMismatch (fatal to
// the connection) apart from the other two.
class WireError : public std::runtime_error {
public:
    enum class Case : std::uint8_t { unknownType, versionMismatch, malformed };

    static WireError unknownType(std::string type);
    static WireError versionMismatch(std::int64_t version);
    static WireError malformed();

    Case kind() const noexcept { return kind_; }
    // The envelope's "t" of an unknownType error; empty otherwise.
    const std::string& type() const noexcept { return type_; }
    // The envelope's "v" of a versionMismatch error; 0 otherwise.
    std::int64_t version() const noexcept { return version_; }

    bool operator==(const WireError& other) const noexcept {
        return kind_ == other.kind_ && type_ == other.type_ && version_ == other.version_;
    }

private:
    WireError(Case kind, std::string type, std::int64_t version, const std::string& what);

    Case kind_;
    std::string type_;
    std::int64_t version_ = 0;
};

template <class Message>
struct Decoded {
    std::string id;
    Message message;
};

namespace WireCodec {

// The deepest nesting of objects and arrays that any message may have. Ours go a few levels deep; the
// bound keeps a hostile peer from making the JSON reader build a tree of millions of nodes.
inline constexpr std::size_t maxNesting = 64;

// Whether the JSON text opens more than `limit` objects or arrays inside one another, counted over the raw
// bytes without building anything: brackets inside strings (escaped quotes included) do not count. The
// text need not be valid JSON; a truncated or broken text is judged by its brackets so far.
bool nestsDeeperThan(std::string_view bytes, std::size_t limit) noexcept;

// The envelope's UTF-8 bytes. Neither the id nor the type is checked on the way out. Throws only the
// JSON writer's json::EncodeError (a non-finite double, text that is not UTF-8), unwrapped.
std::string encode(const ClientMessage& message, std::string_view id);
std::string encode(const ServerMessage& message, std::string_view id);

// Bytes that are not an envelope of this version carrying a message of the set raise WireError, whatever
// they hold; bytes nested deeper than maxNesting are malformed before any JSON is read. The one other
// exception is std::bad_alloc: running out of memory is no verdict on the bytes, so it passes unchanged.
// (Memory that runs out while the JSON library frees the parsed text cannot be reported at all: that happens
// in its destructor, and the process ends.)
Decoded<ClientMessage> decodeClient(std::string_view bytes);
Decoded<ServerMessage> decodeServer(std::string_view bytes);

} // namespace WireCodec

} // namespace ov
