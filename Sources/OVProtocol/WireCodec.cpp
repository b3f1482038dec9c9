#include "OVProtocol/WireCodec.hpp"

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"

#include <new>
#include <utility>

namespace ov {

using json::Json;

WireError::WireError(Case kind, std::string type, std::int64_t version, const std::string& what)
    : std::runtime_error(what), kind_(kind), type_(std::move(type)), version_(version) {}

WireError WireError::unknownType(std::string type) {
    std::string what = "unknown message type \"" + type + "\"";
    return WireError(Case::unknownType, std::move(type), 0, what);
}

WireError WireError::versionMismatch(std::int64_t version) {
    return WireError(Case::versionMismatch, {}, version,
                     "protocol version mismatch (v" + std::to_string(version) + ")");
}

WireError WireError::malformed() {
    return WireError(Case::malformed, {}, 0, "malformed message");
}

namespace WireCodec {

namespace {

constexpr std::size_t maxIdLength = 128;
constexpr std::size_t maxTypeLength = 64;

std::string encodeEnvelope(std::string_view type, std::string_view id, Json payload) {
    Json envelope = Json::object();
    envelope["id"] = id;
    envelope["p"] = std::move(payload);
    envelope["t"] = type;
    envelope["v"] = ProtocolVersion::current;
    return json::dump(envelope);
}

template <class Message>
std::string encodeMessage(const Message& message, std::string_view id) {
    Json payload = std::visit([](const auto& p) { return p.toJson(); }, message.payload);
    return encodeEnvelope(message.type(), id, std::move(payload));
}

// A head text is read in place: the id may be long and is copied only once it has passed.
const std::string& headText(const Json& envelope, const char* key) {
    auto it = envelope.find(key);
    if (it == envelope.end() || !it->is_string()) throw WireError::malformed();
    return it->get_ref<const std::string&>();
}

struct Head {
    std::int64_t v = 0;
    const std::string* t = nullptr;
    const std::string* id = nullptr;
};

// The head's checks in their order: types first, then the version (so a foreign version is reported
// even when the rest of the head is bad), then the lengths in user-perceived characters.
Head decodeHead(const Json& envelope) {
    if (!envelope.is_object()) throw WireError::malformed();
    Head head;
    auto v = envelope.find("v");
    if (v == envelope.end() || v->is_null()) throw WireError::malformed();
    head.v = json::decode<std::int64_t>(*v);
    head.t = &headText(envelope, "t");
    head.id = &headText(envelope, "id");
    if (head.v != ProtocolVersion::current) throw WireError::versionMismatch(head.v);
    if (head.id->empty() || text::exceedsGraphemes(*head.id, maxIdLength)) throw WireError::malformed();
    if (head.t->empty() || text::exceedsGraphemes(*head.t, maxTypeLength)) throw WireError::malformed();
    return head;
}

template <class Message, std::size_t I>
Message readCase(const Json& envelope) {
    using Payload = typename Message::Payload;
    using P = std::variant_alternative_t<I, Payload>;
    if constexpr (std::is_same_v<P, EmptyPayload>)
        // The client's payload-less messages decode whatever "p" holds, or none.
        return Message{Payload(std::in_place_index<I>)};
    else
        return Message{Payload(std::in_place_index<I>, json::required<P>(envelope, "p"))};
}

template <class Message, std::size_t... I>
Message payload(std::size_t index, const Json& envelope, std::index_sequence<I...>) {
    using Reader = Message (*)(const Json&);
    static constexpr Reader readers[] = {&readCase<Message, I>...};
    return readers[index](envelope);
}

template <class Message>
Decoded<Message> decodeEnvelope(std::string_view bytes) {
    // Before any tree is built: a megabyte of brackets would make one of tens of megabytes.
    if (nestsDeeperThan(bytes, maxNesting)) throw WireError::malformed();
    try {
        // One parse serves head and payload; a payload reader touches only the keys it knows.
        auto envelope = json::parse(bytes);
        if (!envelope) throw WireError::malformed();
        Head head = decodeHead(*envelope);
        auto kind = Message::caseForWireType(*head.t);
        if (!kind) throw WireError::unknownType(*head.t);
        constexpr auto count = std::variant_size_v<typename Message::Payload>;
        Message message =
            payload<Message>(static_cast<std::size_t>(*kind), *envelope, std::make_index_sequence<count>{});
        return {*head.id, std::move(message)};
    } catch (const WireError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The reader's own errors (json::DecodeError, the JSON library's, the text helpers') stay inside.
        throw WireError::malformed();
    }
}

} // namespace

bool nestsDeeperThan(std::string_view bytes, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, whatever it is, never ends the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            // A stray closer is the parser's to refuse; it must not buy room for deeper nesting.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

std::string encode(const ClientMessage& message, std::string_view id) {
    return encodeMessage(message, id);
}

std::string encode(const ServerMessage& message, std::string_view id) {
    return encodeMessage(message, id);
}

Decoded<ClientMessage> decodeClient(std::string_view bytes) {
    return decodeEnvelope<ClientMessage>(bytes);
}

Decoded<ServerMessage> decodeServer(std::string_view bytes) {
    return decodeEnvelope<ServerMessage>(bytes);
}

} // namespace WireCodec

} // namespace ov
