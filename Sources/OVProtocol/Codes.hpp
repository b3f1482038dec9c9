#pragma once

// The protocol's closed code sets. Each text-valued set converts through one table; the raw value is the
// only accepted spelling (no case folding, no trimming).

#include "OVFoundation/JsonTypes.hpp"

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

// One report the server sends in "ERROR": its code, the text the user sees and whether the connection
// ends with it. The texts are part of the protocol (the station shows them as they arrive), so they live
// beside the codes and are not translated.
struct ErrorNotice {
    ErrorCode code;
    std::string_view message;
    bool fatal = false;

    bool operator==(const ErrorNotice&) const = default;
};

namespace ErrorNotices {
// The greeting. An envelope of another version gets versionMismatchMessage, also fatal.
inline constexpr ErrorNotice noCommonVersion{ErrorCode::protocolMismatch, "אין גרסת פרוטוקול משותפת", true};
inline constexpr ErrorNotice firstMessageNotHello{ErrorCode::malformedMessage,
                                                  "ההודעה הראשונה חייבת להיות HELLO", true};
// Frames that do not decode, or that the connection may not send in its state.
inline constexpr ErrorNotice malformedMessage{ErrorCode::malformedMessage, "הודעה לא תקינה"};
inline constexpr ErrorNotice notForManagers{ErrorCode::malformedMessage, "פעולה לא זמינה במצב-מנהל"};
inline constexpr ErrorNotice managerLoginBeforeJoinOnly{ErrorCode::malformedMessage,
                                                        "כניסת מנהל אפשרית רק לפני הצטרפות"};
inline constexpr ErrorNotice unexpectedAfterJoin{ErrorCode::malformedMessage, "הודעה לא צפויה אחרי הצטרפות"};
inline constexpr ErrorNotice handoverFromLobbyOnly{ErrorCode::malformedMessage,
                                                   "בקשת העברה אפשרית רק מהלובי"};
inline constexpr ErrorNotice notJoined{ErrorCode::notJoined, "המכשיר עוד לא הצטרף למופע"};
// Joining. The refusals that close the connection (with 4003) still carry fatal false.
inline constexpr ErrorNotice joinDetailsMissing{ErrorCode::malformedMessage, "פרטי הצטרפות חסרים"};
inline constexpr ErrorNotice pairingCodeInvalid{ErrorCode::pairingCodeInvalid, "קוד השיוך שגוי"};
inline constexpr ErrorNotice pairingRateLimited{ErrorCode::pairingRateLimited,
                                                "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות"};
inline constexpr ErrorNotice unknownRole{ErrorCode::permissionDenied, "התפקיד המבוקש אינו קיים במופע"};
inline constexpr ErrorNotice roleOccupied{ErrorCode::roleOccupied, "התפקיד תפוס — אפשר לבקש העברה"};
// Manager sign-in: a blocked address hears the device's text under another code.
inline constexpr ErrorNotice managerRateLimited{ErrorCode::permissionDenied,
                                                "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות"};
inline constexpr ErrorNotice wrongCredentials{ErrorCode::permissionDenied, "שם המשתמש או הסיסמה שגויים"};
// Manager actions.
inline constexpr ErrorNotice noAnnouncePermission{ErrorCode::permissionDenied, "אין לחשבון הרשאת כריזה"};
inline constexpr ErrorNotice announcementMissingOrTooLong{ErrorCode::permissionDenied,
                                                          "טקסט הכריזה חסר או ארוך מדי"};
inline constexpr ErrorNotice noRolesInScope{ErrorCode::permissionDenied, "אין תפקידים בתחום הצוותים שלך"};
inline constexpr ErrorNotice noMutePermission{ErrorCode::permissionDenied, "אין לחשבון הרשאת השתקה"};
inline constexpr ErrorNotice deviceOutsideScope{ErrorCode::permissionDenied, "המכשיר אינו בתחום הצוותים שלך"};
inline constexpr ErrorNotice silenceForMainAdministrator{
    ErrorCode::permissionDenied, "מצב-שקט גלובלי שמור למנהל ראשי — אפשר לעצור את שידורי הצוות שלך"};
// Setlist control.
inline constexpr ErrorNotice managerSetlistDenied{ErrorCode::permissionDenied, "אין לחשבון הרשאת סט-ליסט"};
inline constexpr ErrorNotice roleSetlistDenied{ErrorCode::permissionDenied, "אין הרשאת סט-ליסט לתפקיד הזה"};
// Failures that are not refusals.
inline constexpr ErrorNotice talkOpenFailed{ErrorCode::internalError, "שגיאה פנימית בפתיחת שידור"};
inline constexpr ErrorNotice quickMessageFailed{ErrorCode::internalError, "שגיאה בשליחת הודעה"};

// Every fixed notice above, in the order above.
inline constexpr std::array all{
    noCommonVersion,
    firstMessageNotHello,
    malformedMessage,
    notForManagers,
    managerLoginBeforeJoinOnly,
    unexpectedAfterJoin,
    handoverFromLobbyOnly,
    notJoined,
    joinDetailsMissing,
    pairingCodeInvalid,
    pairingRateLimited,
    unknownRole,
    roleOccupied,
    managerRateLimited,
    wrongCredentials,
    noAnnouncePermission,
    announcementMissingOrTooLong,
    noRolesInScope,
    noMutePermission,
    deviceOutsideScope,
    silenceForMainAdministrator,
    managerSetlistDenied,
    roleSetlistDenied,
    talkOpenFailed,
    quickMessageFailed,
};

// The fatal "PROTOCOL_MISMATCH" text for an envelope of another version; it names that version.
std::string versionMismatchMessage(std::int64_t version);
} // namespace ErrorNotices

} // namespace ov

// A close code travels as the status of the close frame, not in a payload; where one is written to JSON it
// is its bare number, and a number outside the set does not read.
template <>
struct ov::json::Codec<ov::CloseCode> {
    static ov::CloseCode decode(const Json& j);
    static Json encode(ov::CloseCode c);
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
