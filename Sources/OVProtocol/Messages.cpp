/*
 * Maps the message cases of both directions to their wire type strings and back. Each table lists
 * its strings in the order of the matching Case enum, so a case's number is also its table index:
 * wireType indexes with it, and caseForWireType searches for the string and turns the position
 * found back into a case.
 */
#include "OVProtocol/Messages.hpp"

#include "OVFoundation/Json.hpp"

#include <array>

namespace ov {

namespace {

constexpr std::array<std::string_view, 16> clientTypes{
    "HELLO",          "PAIRING_INFO",     "JOIN_DEVICE",       "HEARTBEAT",       "PTT_START",
    "PTT_STOP",       "QUICK_MESSAGE",    "ACK_ALERT",         "DEVICE_STATE",    "SPEAKER_TEST",
    "SAVE_LAYOUT",    "HANDOVER_REQUEST", "HANDOVER_RESPONSE", "SETLIST_CONTROL", "MANAGER_LOGIN",
    "MANAGER_ACTION",
};

constexpr std::array<std::string_view, 25> serverTypes{
    "HELLO",
    "PAIRING_INFO",
    "CONFIG_SYNC",
    "MEDIA_GRANT",
    "USER_STATE",
    "PTT_GRANTED",
    "PTT_DENIED",
    "SPEAKER_ACTIVE",
    "FORCE_MUTE",
    "SILENCE_MODE",
    "QUICK_MESSAGE_RECEIVED",
    "ALERT_ACKNOWLEDGED",
    "URGENT_ALERT",
    "CUE_CLEARED",
    "SETLIST_SYNC",
    "SETLIST_ALERT",
    "SHOW_TIMER",
    "NETWORK_STATE",
    "TRANSCRIPT",
    "HANDOVER_ASKED",
    "HANDOVER_RESULT",
    "LAYOUT_SAVED",
    "CALIBRATE_MIC",
    "MANAGER_STATE",
    "ERROR",
};

// These checks compare lengths only. Two swapped entries would still compile and pair a case with
// the wrong string, so change the enum, the variant and the table together.
static_assert(std::variant_size_v<ClientMessage::Payload> == clientTypes.size());
static_assert(std::size_t(ClientMessage::Case::managerAction) + 1 == clientTypes.size());
static_assert(std::variant_size_v<ServerMessage::Payload> == serverTypes.size());
static_assert(std::size_t(ServerMessage::Case::error) + 1 == serverTypes.size());

template <class Case, std::size_t N>
std::optional<Case> lookup(const std::array<std::string_view, N>& types, std::string_view type) {
    // For clientTypes, "PTT_START" is found at index 4 and becomes Case::pttStart.
    for (std::size_t i = 0; i < N; ++i)
        if (types[i] == type) return static_cast<Case>(i);
    return std::nullopt;
}

} // namespace

json::Json EmptyPayload::toJson() const {
    return json::Json::object();
}

EmptyPayload EmptyPayload::fromJson(const json::Json&) {
    return {};
}

std::string_view ClientMessage::wireType(Case c) {
    // at() throws for a case value beyond the table instead of reading past its end.
    return clientTypes.at(static_cast<std::size_t>(c));
}

std::optional<ClientMessage::Case> ClientMessage::caseForWireType(std::string_view type) {
    return lookup<Case>(clientTypes, type);
}

std::string_view ServerMessage::wireType(Case c) {
    return serverTypes.at(static_cast<std::size_t>(c));
}

std::optional<ServerMessage::Case> ServerMessage::caseForWireType(std::string_view type) {
    return lookup<Case>(serverTypes, type);
}

} // namespace ov
