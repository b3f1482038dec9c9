#include "OVServerKit/Engine/DeviceConnection.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Log.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <array>

namespace ov {

namespace {

// Stands in for the id while the envelope is encoded once; same length and alphabet as a real id.
constexpr std::string_view kPlaceholderId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kEnvelopeHead = R"({"id":")";

} // namespace

DeviceConnection::PreparedMessage::PreparedMessage(const ServerMessage& message) noexcept {
    try {
        std::string text = WireCodec::encode(message, kPlaceholderId);
        // Keys are written sorted, so the envelope always opens with the id.
        const std::size_t head = kEnvelopeHead.size();
        if (text.compare(0, head, kEnvelopeHead) != 0 ||
            text.compare(head, kPlaceholderId.size(), kPlaceholderId) != 0)
            return;
        tail_ = std::make_shared<const std::string>(text.substr(head + kPlaceholderId.size()));
    } catch (const std::exception& e) {
        log::engine()->warn("message {} not encoded: {}", message.type(), e.what());
    } catch (...) {
    }
}

std::string DeviceConnection::PreparedMessage::withId(std::string_view id) const {
    std::string text;
    if (!tail_) return text;
    text.reserve(kEnvelopeHead.size() + id.size() + tail_->size());
    text.append(kEnvelopeHead).append(id).append(*tail_);
    return text;
}

std::string DeviceConnection::PreparedMessage::head(std::string_view id) const {
    std::string text;
    if (!tail_) return text;
    text.reserve(kEnvelopeHead.size() + id.size());
    text.append(kEnvelopeHead).append(id);
    return text;
}

std::string DeviceConnection::newMessageId() {
    // Random bytes drawn from the system's generator a kilobyte at a time, per thread.
    constexpr std::size_t kIdsPerDraw = 64;
    thread_local std::array<std::uint8_t, 16 * kIdsPerDraw> pool{};
    thread_local std::size_t next = kIdsPerDraw;
    if (next == kIdsPerDraw) {
        fillRandom(pool);
        next = 0;
    }
    std::uint8_t* b = pool.data() + 16 * next++;
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(hex[b[i] >> 4]);
        id.push_back(hex[b[i] & 0xF]);
    }
    return id;
}

void DeviceConnection::sendPrepared(const PreparedMessage& message) {
    sendText(message.withFreshId());
}

std::optional<std::string> DeviceConnection::encodeWithFreshId(const ServerMessage& message) noexcept {
    try {
        return WireCodec::encode(message, newMessageId());
    } catch (const std::exception& e) {
        log::engine()->warn("message {} dropped: {}", message.type(), e.what());
    } catch (...) {
    }
    return std::nullopt;
}

void DeviceConnection::send(const ServerMessage& message) noexcept {
    auto text = encodeWithFreshId(message);
    if (!text) return;
    try {
        sendText(std::move(*text));
    } catch (...) {
        // Out of memory on the way to the connection: this recipient misses the message.
    }
}

void DeviceConnection::sendMessage(ServerMessage message) {
    send(message);
}

void DeviceConnection::send(ServerMessage&& message) noexcept {
    try {
        sendMessage(std::move(message));
    } catch (const std::exception& e) {
        log::engine()->warn("message {} dropped: {}", message.type(), e.what());
    } catch (...) {
    }
}

void DeviceConnection::send(const PreparedMessage& message) noexcept {
    if (!message.valid()) return;
    try {
        sendPrepared(message);
    } catch (...) {
        // Out of memory for one copy: this recipient misses the message, the others do not.
    }
}

} // namespace ov
