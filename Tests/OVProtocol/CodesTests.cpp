#include "OVFoundation/Json.hpp"
#include "OVProtocol/Codes.hpp"
#include "OVProtocol/GoldenSupport.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVProtocol/Messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace ov;
using ov::testing::expectWireTexts;

TEST(Codes, CloseCodesFromRawValues) {
    EXPECT_EQ(allCloseCodes().size(), 8u);
    EXPECT_EQ(allCloseCodes().back(), CloseCode::originRejected);
    EXPECT_EQ(rawValue(CloseCode::originRejected), 4008);
    for (int raw : {3999, 4007, 4009, 1000, 1006, 0})
        EXPECT_FALSE(closeCodeFromRaw(raw)) << raw;
    for (auto c : allCloseCodes())
        EXPECT_EQ(closeCodeFromRaw(rawValue(c)), c);

    EXPECT_EQ(json::encodeText(CloseCode::originRejected), "4008");
    EXPECT_EQ(json::decodeText<CloseCode>("4008"), CloseCode::originRejected);
    for (auto text : {"4007", "\"4008\"", "4008.5", "4294971304"})
        EXPECT_THROW(json::decodeText<CloseCode>(text), json::DecodeError) << text;
}

TEST(Codes, TerminalCloseCodesStopTheLink) {
    for (auto c : allCloseCodes()) {
        bool terminal = c == CloseCode::showChanged || c == CloseCode::protocolMismatch ||
                        c == CloseCode::pairingRejected || c == CloseCode::roleTaken;
        EXPECT_EQ(isTerminalCloseCode(c), terminal) << rawValue(c);
    }
    EXPECT_FALSE(isTerminalCloseCode(std::nullopt));
    EXPECT_FALSE(isTerminalCloseCode(closeCodeFromRaw(4007)));
}

TEST(Codes, TextCodesMatchExactly) {
    EXPECT_EQ(json::enumFromString<PttDenialCode>("TARGET_BUSY"), PttDenialCode::targetBusy);
    EXPECT_FALSE(json::enumFromString<PttDenialCode>("target_busy"));
    EXPECT_FALSE(json::enumFromString<PttDenialCode>(" TARGET_BUSY"));
    EXPECT_EQ(json::enumAllCases<ErrorCode>().size(), 12u);
    EXPECT_EQ(json::enumString(ErrorCode::staleEpoch), "STALE_EPOCH");
    EXPECT_EQ(json::enumString(ForceMuteReason::silenceMode), "SILENCE_MODE");
    EXPECT_EQ(localisationKey(PttDenialCode::silenceMode), "p.denial.silence");
    EXPECT_EQ(localisationKey(ForceMuteReason::watchdog), "p.mute.watchdog");
}

TEST(Codes, CloseCodeNumbers) {
    struct Row {
        CloseCode code;
        int number;
        bool terminal;
    };
    const std::vector<Row> rows{
        {CloseCode::timeout, 4000, false},         {CloseCode::showChanged, 4001, true},
        {CloseCode::protocolMismatch, 4002, true}, {CloseCode::pairingRejected, 4003, true},
        {CloseCode::openedElsewhere, 4004, false}, {CloseCode::roleTaken, 4005, true},
        {CloseCode::serverShutdown, 4006, false},  {CloseCode::originRejected, 4008, false},
    };
    ASSERT_EQ(allCloseCodes().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [code, number, terminal] = rows[i];
        SCOPED_TRACE(number);
        EXPECT_EQ(allCloseCodes()[i], code);
        EXPECT_EQ(rawValue(code), number);
        EXPECT_EQ(closeCodeFromRaw(number), code);
        EXPECT_EQ(json::encodeText(code), std::to_string(number));
        EXPECT_EQ(isTerminalCloseCode(code), terminal);
    }
}

// Every text enumeration of the protocol, each member with the text the protocol spells.
TEST(Codes, WireTextsOfEveryEnumeration) {
    {
        SCOPED_TRACE("ErrorCode");
        using E = ErrorCode;
        expectWireTexts<E>({{E::protocolMismatch, "PROTOCOL_MISMATCH"},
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
                            {E::internalError, "INTERNAL_ERROR"}},
                           {"protocol_mismatch", "PROTOCOL-MISMATCH", "PROTOCOL_MISMATCH ", ""});
    }
    {
        SCOPED_TRACE("PttDenialCode");
        using E = PttDenialCode;
        expectWireTexts<E>({{E::targetBusy, "TARGET_BUSY"},
                            {E::alreadyTransmitting, "ALREADY_TRANSMITTING"},
                            {E::noRecipients, "NO_RECIPIENTS"},
                            {E::silenceMode, "SILENCE_MODE"},
                            {E::buttonNotAllowed, "BUTTON_NOT_ALLOWED"},
                            {E::freeTargetNotAllowed, "FREE_TARGET_NOT_ALLOWED"}},
                           {"target_busy", " TARGET_BUSY", "TARGETBUSY"});
    }
    {
        SCOPED_TRACE("PttWarningCode");
        using E = PttWarningCode;
        expectWireTexts<E>({{E::consoleOnly, "CONSOLE_ONLY"}}, {"console_only", "CONSOLE-ONLY"});
    }
    {
        SCOPED_TRACE("ForceMuteReason");
        using E = ForceMuteReason;
        expectWireTexts<E>({{E::adminMute, "ADMIN_MUTE"},
                            {E::preempted, "PREEMPTED"},
                            {E::watchdog, "WATCHDOG"},
                            {E::silenceMode, "SILENCE_MODE"}},
                           {"admin_mute", "Preempted"});
    }
    {
        SCOPED_TRACE("RolePermission");
        using E = RolePermission;
        expectWireTexts<E>(
            {{E::setlist, "setlist"}, {E::setlistAlert, "setlist-alert"}, {E::setlistJump, "setlist-jump"}},
            {"setlistAlert", "Setlist-Jump", "setlist_jump"});
    }
    {
        SCOPED_TRACE("PttButtonKind");
        using E = PttButtonKind;
        expectWireTexts<E>({{E::direct, "direct"}, {E::group, "group"}, {E::quick, "quick"}},
                           {"Direct", "QUICK"});
    }
    {
        SCOPED_TRACE("MicrophoneStatus");
        using E = MicrophoneStatus;
        expectWireTexts<E>({{E::unknown, "unknown"}, {E::ready, "ready"}, {E::blocked, "blocked"}},
                           {"READY", ""});
    }
    {
        SCOPED_TRACE("AudioQuality");
        using E = AudioQuality;
        expectWireTexts<E>({{E::good, "good"}, {E::fair, "fair"}, {E::poor, "poor"}}, {"great", "Good"});
    }
    {
        SCOPED_TRACE("AlertStatus");
        using E = AlertStatus;
        expectWireTexts<E>({{E::open, "open"}, {E::acknowledged, "acknowledged"}, {E::done, "done"}},
                           {"Open", "closed"});
    }
    {
        SCOPED_TRACE("CueKind");
        using E = CueKind;
        expectWireTexts<E>({{E::standby, "standby"}, {E::go, "go"}}, {"GO", "stand-by"});
    }
    {
        SCOPED_TRACE("SetlistAction");
        using E = SetlistAction;
        expectWireTexts<E>({{E::advance, "advance"},
                            {E::skip, "skip"},
                            {E::jump, "jump"},
                            {E::reset, "reset"},
                            {E::alert, "alert"},
                            {E::alertCancel, "alert-cancel"}},
                           {"alertCancel", "Advance", "alert_cancel", " skip"});
    }
    {
        SCOPED_TRACE("TranscriptStatus");
        using E = TranscriptStatus;
        expectWireTexts<E>({{E::partial, "partial"}, {E::final, "final"}, {E::failed, "failed"}}, {"Final"});
    }
    {
        SCOPED_TRACE("ManagerActionKind");
        using E = ManagerActionKind;
        expectWireTexts<E>({{E::announce, "announce"},
                            {E::forceMuteDevice, "force-mute-device"},
                            {E::setSilence, "set-silence"},
                            {E::stopGroupBroadcasts, "stop-group-broadcasts"}},
                           {"forceMuteDevice", "mute", "set_silence"});
    }
    {
        SCOPED_TRACE("ConfigSyncReason");
        using E = ConfigSyncReason;
        expectWireTexts<E>({{E::join, "join"}, {E::update, "update"}, {E::roleChange, "roleChange"}},
                           {"rolechange", "role-change", "roleChange "});
    }
}

TEST(Codes, LocalisationKeysOfDenialsAndMutes) {
    const std::pair<PttDenialCode, std::string_view> denials[] = {
        {PttDenialCode::targetBusy, "p.denial.targetBusy"},
        {PttDenialCode::alreadyTransmitting, "p.denial.alreadyTransmitting"},
        {PttDenialCode::noRecipients, "p.denial.noRecipients"},
        {PttDenialCode::silenceMode, "p.denial.silence"},
        {PttDenialCode::buttonNotAllowed, "p.denial.notAllowed"},
        {PttDenialCode::freeTargetNotAllowed, "p.denial.freeTarget"},
    };
    ASSERT_EQ(std::size(denials), json::enumAllCases<PttDenialCode>().size());
    for (const auto& [code, key] : denials)
        EXPECT_EQ(localisationKey(code), key);

    const std::pair<ForceMuteReason, std::string_view> mutes[] = {
        {ForceMuteReason::adminMute, "p.mute.admin"},
        {ForceMuteReason::preempted, "p.mute.preempted"},
        {ForceMuteReason::watchdog, "p.mute.watchdog"},
        {ForceMuteReason::silenceMode, "p.mute.silence"},
    };
    ASSERT_EQ(std::size(mutes), json::enumAllCases<ForceMuteReason>().size());
    for (const auto& [reason, key] : mutes)
        EXPECT_EQ(localisationKey(reason), key);
}

// The texts the server sends in "ERROR", each with its code and fatal flag, exactly as the user sees them.
TEST(Codes, ErrorNoticeTexts) {
    using E = ErrorCode;
    const std::vector<ErrorNotice> expected{
        {E::protocolMismatch, "אין גרסת פרוטוקול משותפת", true},
        {E::malformedMessage, "ההודעה הראשונה חייבת להיות HELLO", true},
        {E::malformedMessage, "הודעה לא תקינה", false},
        {E::malformedMessage, "פעולה לא זמינה במצב-מנהל", false},
        {E::malformedMessage, "כניסת מנהל אפשרית רק לפני הצטרפות", false},
        {E::malformedMessage, "הודעה לא צפויה אחרי הצטרפות", false},
        {E::malformedMessage, "בקשת העברה אפשרית רק מהלובי", false},
        {E::notJoined, "המכשיר עוד לא הצטרף למופע", false},
        {E::malformedMessage, "פרטי הצטרפות חסרים", false},
        {E::pairingCodeInvalid, "קוד השיוך שגוי", false},
        {E::pairingRateLimited, "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות", false},
        {E::permissionDenied, "התפקיד המבוקש אינו קיים במופע", false},
        {E::roleOccupied, "התפקיד תפוס — אפשר לבקש העברה", false},
        {E::permissionDenied, "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות", false},
        {E::permissionDenied, "שם המשתמש או הסיסמה שגויים", false},
        {E::permissionDenied, "אין לחשבון הרשאת כריזה", false},
        {E::permissionDenied, "טקסט הכריזה חסר או ארוך מדי", false},
        {E::permissionDenied, "אין תפקידים בתחום הצוותים שלך", false},
        {E::permissionDenied, "אין לחשבון הרשאת השתקה", false},
        {E::permissionDenied, "המכשיר אינו בתחום הצוותים שלך", false},
        {E::permissionDenied, "מצב-שקט גלובלי שמור למנהל ראשי — אפשר לעצור את שידורי הצוות שלך", false},
        {E::permissionDenied, "אין לחשבון הרשאת סט-ליסט", false},
        {E::permissionDenied, "אין הרשאת סט-ליסט לתפקיד הזה", false},
        {E::internalError, "שגיאה פנימית בפתיחת שידור", false},
        {E::internalError, "שגיאה בשליחת הודעה", false},
    };
    ASSERT_EQ(ErrorNotices::all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(expected[i].message));
        EXPECT_EQ(ErrorNotices::all[i], expected[i]);
    }
    // A few by name, so that a swap inside the list cannot hide behind the order.
    EXPECT_EQ(ErrorNotices::malformedMessage.message, "הודעה לא תקינה");
    EXPECT_EQ(ErrorNotices::pairingRateLimited.code, E::pairingRateLimited);
    EXPECT_EQ(ErrorNotices::managerRateLimited.code, E::permissionDenied);
    EXPECT_EQ(ErrorNotices::pairingRateLimited.message, ErrorNotices::managerRateLimited.message);
    EXPECT_TRUE(ErrorNotices::firstMessageNotHello.fatal);
    EXPECT_FALSE(ErrorNotices::joinDetailsMissing.fatal);

    EXPECT_EQ(ErrorNotices::versionMismatchMessage(3), "גרסת התוכנה של המכשיר אינה תואמת (v3)");
    EXPECT_EQ(ErrorNotices::versionMismatchMessage(-1), "גרסת התוכנה של המכשיר אינה תואמת (v-1)");
}

TEST(Codes, MediaKindRawValues) {
    const std::pair<MediaKind, std::uint8_t> rows[] = {
        {MediaKind::voice, 0}, {MediaKind::silence, 1}, {MediaKind::test, 2}};
    for (const auto& [kind, raw] : rows) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(mediaKindFromRaw(raw), kind);
    }
    for (int raw = 3; raw <= 255; ++raw)
        EXPECT_FALSE(mediaKindFromRaw(static_cast<std::uint8_t>(raw))) << raw;
}
