#pragma once

// The protocol's closed code sets. Each text-valued set converts through one table; the raw value is the
// only accepted spelling (no case folding, no trimming).

#include "OVFoundation/Json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

// Status codes of the WebSocket close frame with which the server ends a connection.
enum class CloseCode : int {
    timeout = 4000,
    showChanged = 4001,
    protocolMismatch = 4002,
    pairingRejected = 4003,
    openedElsewhere = 4004,
    roleTaken = 4005,
    serverShutdown = 4006,
    originRejected = 4008,
};

std::optional<CloseCode> closeCodeFromRaw(int raw);
constexpr int rawValue(CloseCode c) {
    return static_cast<int>(c);
}
const std::vector<CloseCode>& allCloseCodes();
// The codes a retry cannot cure: a client link stops for good on them and reconnects on any other status.
bool isTerminalCloseCode(std::optional<CloseCode> code);

enum class ErrorCode {
    protocolMismatch,
    malformedMessage,
    notJoined,
    staleEpoch,
    roleOccupied,
    handoverNoResponse,
    handoverDeclined,
    pairingCodeInvalid,
    pairingRateLimited,
    permissionDenied,
    notImplemented,
    internalError,
};

enum class PttDenialCode {
    targetBusy,
    alreadyTransmitting,
    noRecipients,
    silenceMode,
    buttonNotAllowed,
    freeTargetNotAllowed,
};

enum class PttWarningCode { consoleOnly };

enum class ForceMuteReason { adminMute, preempted, watchdog, silenceMode };

// The station's localisation key for the text shown with a denial or a forced mute.
std::string_view localisationKey(PttDenialCode code);
std::string_view localisationKey(ForceMuteReason reason);

} // namespace ov

// A close code travels as the status of the close frame, not in a payload; where one is written to JSON it
// is its bare number, and a number outside the set does not read.
template <>
struct ov::json::Codec<ov::CloseCode> {
    static ov::CloseCode decode(const Json& j) {
        auto raw = Codec<std::int64_t>::decode(j);
        for (auto c : ov::allCloseCodes())
            if (ov::rawValue(c) == raw) return c;
        throw DecodeError("unknown close code " + std::to_string(raw));
    }
    static Json encode(ov::CloseCode c) { return ov::rawValue(c); }
};

template <>
struct ov::json::EnumTraits<ov::ErrorCode> {
    using E = ov::ErrorCode;
    static constexpr std::array<std::pair<E, std::string_view>, 12> table{{
        {E::protocolMismatch, "PROTOCOL_MISMATCH"},
        {E::malformedMessage, "MALFORMED_MESSAGE"},
        {E::notJoined, "NOT_JOINED"},
        {E::staleEpoch, "STALE_EPOCH"},
        {E::roleOccupied, "ROLE_OCCUPIED"},
        {E::handoverNoResponse, "HANDOVER_NO_RESPONSE"},
        {E::handoverDeclined, "HANDOVER_DECLINED"},
        {E::pairingCodeInvalid, "PAIRING_CODE_INVALID"},
        {E::pairingRateLimited, "PAIRING_RATE_LIMITED"},
        {E::permissionDenied, "PERMISSION_DENIED"},
        {E::notImplemented, "NOT_IMPLEMENTED"},
        {E::internalError, "INTERNAL_ERROR"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::PttDenialCode> {
    using E = ov::PttDenialCode;
    static constexpr std::array<std::pair<E, std::string_view>, 6> table{{
        {E::targetBusy, "TARGET_BUSY"},
        {E::alreadyTransmitting, "ALREADY_TRANSMITTING"},
        {E::noRecipients, "NO_RECIPIENTS"},
        {E::silenceMode, "SILENCE_MODE"},
        {E::buttonNotAllowed, "BUTTON_NOT_ALLOWED"},
        {E::freeTargetNotAllowed, "FREE_TARGET_NOT_ALLOWED"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::PttWarningCode> {
    using E = ov::PttWarningCode;
    static constexpr std::array<std::pair<E, std::string_view>, 1> table{{{E::consoleOnly, "CONSOLE_ONLY"}}};
};

template <>
struct ov::json::EnumTraits<ov::ForceMuteReason> {
    using E = ov::ForceMuteReason;
    static constexpr std::array<std::pair<E, std::string_view>, 4> table{{
        {E::adminMute, "ADMIN_MUTE"},
        {E::preempted, "PREEMPTED"},
        {E::watchdog, "WATCHDOG"},
        {E::silenceMode, "SILENCE_MODE"},
    }};
};
