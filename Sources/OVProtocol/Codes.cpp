/*
 * Translates protocol codes to and from their raw forms: close codes to numbers and JSON, denial
 * and mute reasons to localisation keys, an envelope's version to an error text. The list in
 * allCloseCodes backs both closeCodeFromRaw and the JSON decoder, so a close code added to the
 * enum but not to that list stays unknown to both. They differ on an unknown number: the first
 * returns nullopt, the second throws DecodeError.
 */
#include "OVProtocol/Codes.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

const std::vector<CloseCode>& allCloseCodes() {
    static const std::vector<CloseCode> all{
        CloseCode::timeout,         CloseCode::showChanged,     CloseCode::protocolMismatch,
        CloseCode::pairingRejected, CloseCode::openedElsewhere, CloseCode::roleTaken,
        CloseCode::serverShutdown,  CloseCode::originRejected,
    };
    return all;
}

std::optional<CloseCode> closeCodeFromRaw(int raw) {
    for (auto c : allCloseCodes())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

// An empty optional equals none of the codes, so a connection that ended without a known code
// counts as not terminal.
bool isTerminalCloseCode(std::optional<CloseCode> code) {
    return code == CloseCode::showChanged || code == CloseCode::protocolMismatch ||
           code == CloseCode::pairingRejected || code == CloseCode::roleTaken;
}

std::string_view localisationKey(PttDenialCode code) {
    switch (code) {
    case PttDenialCode::targetBusy:
        return "p.denial.targetBusy";
    case PttDenialCode::alreadyTransmitting:
        return "p.denial.alreadyTransmitting";
    case PttDenialCode::noRecipients:
        return "p.denial.noRecipients";
    case PttDenialCode::silenceMode:
        return "p.denial.silence";
    case PttDenialCode::buttonNotAllowed:
        return "p.denial.notAllowed";
    case PttDenialCode::freeTargetNotAllowed:
        return "p.denial.freeTarget";
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty view.
    return {};
}

std::string_view localisationKey(ForceMuteReason reason) {
    switch (reason) {
    case ForceMuteReason::adminMute:
        return "p.mute.admin";
    case ForceMuteReason::preempted:
        return "p.mute.preempted";
    case ForceMuteReason::watchdog:
        return "p.mute.watchdog";
    case ForceMuteReason::silenceMode:
        return "p.mute.silence";
    }
    return {};
}

std::string ErrorNotices::versionMismatchMessage(std::int64_t version) {
    return "גרסת התוכנה של המכשיר אינה תואמת (v" + std::to_string(version) + ")";
}

} // namespace ov

ov::CloseCode ov::json::Codec<ov::CloseCode>::decode(const Json& j) {
    // Read and compared at 64 bits, because narrowing to int first could turn 4294971296 into 4000
    // and accept it as timeout.
    auto raw = Codec<std::int64_t>::decode(j);
    for (auto c : ov::allCloseCodes())
        if (ov::rawValue(c) == raw) return c;
    throw DecodeError("unknown close code " + std::to_string(raw));
}

ov::json::Json ov::json::Codec<ov::CloseCode>::encode(ov::CloseCode c) {
    return ov::rawValue(c);
}
