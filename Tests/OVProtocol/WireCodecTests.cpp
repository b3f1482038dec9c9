/*
 * Pins the JSON text of the message codec in both directions and the errors it raises on bytes it
 * cannot accept. Two golden tables pair message objects with exact bytes; the golden tests encode
 * each object, compare text, then decode that text again. The refusal tests build frames from
 * small string helpers, pass them through refusal(), and compare the WireError that comes back
 * with the expected one. The server table is also raw material for the damage test, so a row added
 * there widens that test too. Tests share constants and builders but no mutable state, so they can
 * run in any order.
 */
#include "OVFoundation/Json.hpp"
#include "OVProtocol/GoldenSupport.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <set>

namespace ov {
// Readable failures for EXPECT_EQ on errors.
void PrintTo(const WireError& e, std::ostream* os) {
    *os << e.what();
}
} // namespace ov

using namespace ov;

namespace {

// An envelope with the id "m1" around a payload text, as the codec writes it.
std::string env(std::string_view type, std::string_view payload) {
    // The keys stand in alphabetical order because the golden tests compare whole strings. Both
    // arguments are pasted in without escaping or checking, which lets the refusal tests pass a
    // payload such as [] or null, or even broken JSON. env("PTT_STOP", "{}") gives
    // {"id":"m1","p":{},"t":"PTT_STOP","v":2}.
    return R"({"id":"m1","p":)" + std::string(payload) + R"(,"t":")" + std::string(type) + R"(","v":2})";
}

using ov::test::repeated;

// JSON text nested `depth` arrays deep.
std::string nested(std::size_t depth) {
    // The brackets balance, so the result is valid JSON for a depth of one or more: nested(2) is
    // [[]]. A depth of 0 gives an empty string, which is no JSON value.
    return std::string(depth, '[') + std::string(depth, ']');
}

using ov::testing::Side;

// The WireError that decoding raises; a failure when it decodes or raises anything else.
std::optional<WireError> refusal(Side side, const std::string& bytes) {
    // The decoded message is dropped, since callers want the error alone. The WireError handler
    // stands before the std::exception handler so that the general one cannot take an expected
    // refusal. Something thrown that is not a std::exception passes through both and fails the
    // test in GoogleTest.
    try {
        // The side names the set of messages to decode, not the sender of this frame: client means
        // the messages a client sends.
        if (side == Side::client)
            WireCodec::decodeClient(bytes);
        else
            WireCodec::decodeServer(bytes);
    } catch (const WireError& e) {
        // Returned by value, because the caught object ends with the handler.
        return e;
    } catch (const std::exception& e) {
        // ADD_FAILURE records the failure and lets the function go on, so a table loop still
        // reaches its remaining rows. The empty result tells the caller that this case is already
        // reported and needs no comparison.
        ADD_FAILURE() << "not a WireError: " << e.what();
        return std::nullopt;
    }
    // Reached when neither decoder threw, which is itself the failure here.
    ADD_FAILURE() << "decoded";
    return std::nullopt;
}

const Role productionRole{"production", "הפקה", "#F59E0B", std::vector{RolePermission::setlist}, true};
// The two nullopt values must leave no trace in the JSON: soundJson has neither a permissions nor
// a canFreeTarget key, not even as null.
const Role soundRole{"sound", "Sound", "#8B5CF6", std::nullopt, std::nullopt};
// The second member of the JSON object is memberRoleIds although it is the third field here, as
// the text follows key order and not field order.
const Group crewGroup{"crew", "Crew", {"sound"}};
// These three texts mirror the three objects above, with sorted keys. Change an object and its
// text together, or each golden that embeds it fails.
constexpr const char* productionJson =
    R"({"canFreeTarget":true,"color":"#F59E0B","id":"production","name":"הפקה","permissions":["setlist"]})";
constexpr const char* soundJson = R"({"color":"#8B5CF6","id":"sound","name":"Sound"})";
constexpr const char* crewJson = R"({"id":"crew","memberRoleIds":["sound"],"name":"Crew"})";

// One row ties an object to its exact text. The test uses the pair in both directions, so the text
// has to be what the encoder writes, not merely equivalent JSON with other spacing or key order.
struct ClientGolden {
    ClientMessage message;
    std::string bytes;
};

// Kept apart from ClientGolden because the two directions have separate message types, even where
// they share a wire name such as HELLO.
struct ServerGolden {
    ServerMessage message;
    std::string bytes;
};

// Holds at least one row for each of the 16 kinds the golden test counts. Kinds with optional
// fields tend to have a full row and a sparse one. The table is built anew on each call, and the
// damage test takes its last row through back(), so appending a row changes which client frame is
// damaged there.
std::vector<ClientGolden> clientGoldens() {
    using V = std::vector<std::string>;
    // The HELLO row spells out its envelope because its id is not m1, which is why the client test
    // reads the id from the bytes. Doubles keep a fraction where integers do not: the tile's x of
    // 0 is written 0.0, while its page stays 1. Slashes stay bare, quotes, backslashes and
    // newlines are escaped, and enum values have their own wire spelling, as in alert-cancel for
    // alertCancel.
    return {
        {{HelloPayload{"orvanta2-client", 2, 2, {}}},
         R"({"id":"5F0C2B2E-8E0A-4C3B-9D7E-1A2B3C4D5E6F","p":{"build":"orvanta2-client","features":[],"maxV":2,"minV":2},"t":"HELLO","v":2})"},
        {ClientMessage::pairingInfo(), R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":2})"},
        {{JoinPayload{"123456", "mac-station", "תחנה", "production", std::nullopt, true}},
         env("JOIN_DEVICE",
             R"({"chooseRole":true,"deviceId":"mac-station","deviceName":"תחנה","pairingCode":"123456","roleId":"production"})")},
        {{HeartbeatPayload{7, 1714588200000}},
         env("HEARTBEAT", R"({"sentAtMs":1714588200000,"sequence":7})")},
        {{PttStartPayload{std::nullopt, V{"sound", "light"}, 2}},
         env("PTT_START", R"({"priority":2,"targetRoleIds":["sound","light"]})")},
        {{PttStartPayload{"btn-1", std::nullopt, std::nullopt}}, env("PTT_START", R"({"buttonId":"btn-1"})")},
        {{PttStopPayload{"S-1"}}, env("PTT_STOP", R"({"sessionId":"S-1"})")},
        {{QuickMessagePayload{"quick/1"}}, env("QUICK_MESSAGE", R"({"buttonId":"quick/1"})")},
        {{AckAlertPayload{"A-1"}}, env("ACK_ALERT", R"({"alertId":"A-1"})")},
        {{DeviceStatePayload{12.5, MicrophoneStatus::ready, AudioQuality::fair, 1.25}},
         env("DEVICE_STATE",
             R"({"audioQuality":"fair","concealedPct":1.25,"micStatus":"ready","rttMs":12.5})")},
        {{DeviceStatePayload{std::nullopt, MicrophoneStatus::blocked, std::nullopt, std::nullopt}},
         env("DEVICE_STATE", R"({"micStatus":"blocked"})")},
        {ClientMessage::speakerTest(), env("SPEAKER_TEST", "{}")},
        {{SaveLayoutPayload{{{"talk", TileLayout{0, 0.5, 0.25, 0.125, std::nullopt, 1}}}}},
         env("SAVE_LAYOUT", R"({"layout":{"talk":{"h":0.125,"page":1,"w":0.25,"x":0.0,"y":0.5}}})")},
        {{SaveLayoutPayload{}}, env("SAVE_LAYOUT", R"({"layout":{}})")},
        {{HandoverRequestPayload{"sound", "iPad \"B\"\\"}},
         env("HANDOVER_REQUEST", R"({"deviceName":"iPad \"B\"\\","roleId":"sound"})")},
        {{HandoverResponsePayload{"R-1", false}},
         env("HANDOVER_RESPONSE", R"({"approved":false,"requestId":"R-1"})")},
        {{SetlistControlPayload{SetlistAction::alertCancel, std::nullopt, std::nullopt}},
         env("SETLIST_CONTROL", R"({"action":"alert-cancel"})")},
        {{SetlistControlPayload{SetlistAction::alert, "s2", 45}},
         env("SETLIST_CONTROL", R"({"action":"alert","itemId":"s2","seconds":45})")},
        {{ManagerLoginPayload{"מנהל", "p@ss/w0rd"}},
         env("MANAGER_LOGIN", R"({"password":"p@ss/w0rd","username":"מנהל"})")},
        {{ManagerActionPayload{ManagerActionKind::announce, "Places\n", 7, V{"sound"}, "dev-1", true}},
         env("MANAGER_ACTION",
             R"({"action":"announce","active":true,"deviceId":"dev-1","label":"Places\n","priority":7,"targetRoleIds":["sound"]})")},
        {{ManagerActionPayload{ManagerActionKind::setSilence}},
         env("MANAGER_ACTION", R"({"action":"set-silence"})")},
    };
}

// Holds at least one row for each of the 25 kinds the golden test counts. Each row goes through
// env(), so each id is m1, and the server test relies on that instead of reading the id back.
std::vector<ServerGolden> serverGoldens() {
    using V = std::vector<std::string>;
    // std::string copies of the shared texts, because + needs a std::string on one side and cannot
    // join two character pointers.
    std::string p = productionJson, s = soundJson, c = crewJson;
    // The initialisers are positional, so a field inserted in ClientConfig shifts what follows.
    // The four nullopt fields must be missing from the expected text, while the empty cue list
    // must appear as "cues":[]. Absent and empty are different states on the wire, and this row
    // holds both.
    ClientConfig config{ConfigSyncReason::roleChange,
                        4,
                        "dev-1",
                        soundRole,
                        {productionRole, soundRole},
                        {crewGroup},
                        {PttButton{"b1", "sound", "Prod", PttButtonKind::direct, "production", 1, 0}},
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::vector<StageCue>{},
                        std::map<std::string, bool>{{"production", true}, {"sound", false}}};
    // Maps come out in key order whatever the order of the initialiser: USER_STATE lists sound
    // first here and production first in its text. The ERROR row uses the delimiter R"x( because
    // its message ends in a parenthesis followed by a quote, which would close a plain raw string
    // early. Neighbouring raw literals with no + between them are joined by the compiler.
    return {
        {{HelloPayload{"orvanta2-dev", 2, 2, {}}},
         env("HELLO", R"({"build":"orvanta2-dev","features":[],"maxV":2,"minV":2})")},
        {{PairingInfoPayload{"הופעה", {{productionRole, true}, {soundRole, false}}}},
         env("PAIRING_INFO", R"({"roles":[{"occupied":true,"role":)" + p + R"(},{"occupied":false,"role":)" +
                                 s + R"(}],"showName":"הופעה"})")},
        {{config},
         env("CONFIG_SYNC",
             R"({"buttons":[{"id":"b1","kind":"direct","label":"Prod","position":0,"priority":1,"roleId":"sound","targetId":"production"}],)"
             R"("configEpoch":4,"cues":[],"deviceId":"dev-1","groups":[)" +
                 c + R"(],"presence":{"production":true,"sound":false},"reason":"roleChange","role":)" + s +
                 R"(,"roles":[)" + p + "," + s + "]}")},
        {{MediaGrantPayload{50000, "AAECAwQFBgcICQoLDA0ODw==", 48000, 480}},
         env("MEDIA_GRANT",
             R"({"frameSamples":480,"port":50000,"sampleRate":48000,"token":"AAECAwQFBgcICQoLDA0ODw=="})")},
        {{UserStatePayload{{{"sound", false}, {"production", true}}}},
         env("USER_STATE", R"({"presence":{"production":true,"sound":false}})")},
        {{PttGrantedPayload{"S-1", {"sound"}, PttWarningCode::consoleOnly}},
         env("PTT_GRANTED", R"({"sessionId":"S-1","targetRoleIds":["sound"],"warning":"CONSOLE_ONLY"})")},
        {{PttDeniedPayload{PttDenialCode::freeTargetNotAllowed}},
         env("PTT_DENIED", R"({"code":"FREE_TARGET_NOT_ALLOWED"})")},
        {{SpeakerActivePayload{"S-1", "production", {"sound"}, true}},
         env("SPEAKER_ACTIVE",
             R"({"active":true,"fromRoleId":"production","sessionId":"S-1","targetRoleIds":["sound"]})")},
        {{ForceMutePayload{ForceMuteReason::preempted}}, env("FORCE_MUTE", R"({"reason":"PREEMPTED"})")},
        {{SilenceModePayload{true}}, env("SILENCE_MODE", R"({"active":true})")},
        {{QuickMessageReceivedPayload{"A-1", "sound", {"production"}, "Ready", 0, AlertStatus::open, {}}},
         env("QUICK_MESSAGE_RECEIVED",
             R"({"acknowledgedByRoleIds":[],"alertId":"A-1","fromRoleId":"sound","label":"Ready","priority":0,"status":"open","targetRoleIds":["production"]})")},
        {{AlertAcknowledgedPayload{"A-1", "light", AlertStatus::done, {"sound", "light"}}},
         env("ALERT_ACKNOWLEDGED",
             R"({"acknowledgedByRoleId":"light","acknowledgedByRoleIds":["sound","light"],"alertId":"A-1","status":"done"})")},
        {{UrgentAlertPayload{
             "A-2", "production", {"sound"}, "Go", "Lights", 2, CueKind::standby, "#FF0000", true, 10}},
         env("URGENT_ALERT",
             R"({"alertId":"A-2","color":"#FF0000","countdownSec":10,"cue":"standby","fromRoleId":"production","label":"Go","priority":2,"requiresAck":true,"sublabel":"Lights","targetRoleIds":["sound"]})")},
        {{UrgentAlertPayload{"A-3",
                             "production",
                             {"sound"},
                             "הודעה",
                             std::nullopt,
                             1,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt}},
         env("URGENT_ALERT",
             R"({"alertId":"A-3","fromRoleId":"production","label":"הודעה","priority":1,"targetRoleIds":["sound"]})")},
        {{CueClearedPayload{"A-2"}}, env("CUE_CLEARED", R"({"alertId":"A-2"})")},
        {{SetlistSyncPayload{{},
                             {SetlistItem{"s1", "Intro", 90.5, std::nullopt, std::nullopt, std::nullopt}},
                             SetlistLiveState{}}},
         env("SETLIST_SYNC",
             R"({"fields":[],"items":[{"durationSec":90.5,"id":"s1","title":"Intro"}],"state":{"doneItemIds":[],"skippedItemIds":[],"updatedAtMs":0}})")},
        {{SetlistAlertPayload{std::nullopt, "", 0, std::nullopt, true}},
         env("SETLIST_ALERT", R"({"cancel":true,"seconds":0,"title":""})")},
        {{SetlistAlertPayload{"s2", "השיר הבא", 30, std::nullopt, std::nullopt}},
         env("SETLIST_ALERT", R"({"itemId":"s2","seconds":30,"title":"השיר הבא"})")},
        {{ShowTimerPayload{"Break", 1714588260000, 1714588200000, 10, std::nullopt}},
         env("SHOW_TIMER",
             R"({"blinkAtSec":10,"endsAtMs":1714588260000,"label":"Break","serverNowMs":1714588200000})")},
        {{NetworkStatePayload{}}, env("NETWORK_STATE", "{}")},
        {{NetworkStatePayload{12.5, std::nullopt}}, env("NETWORK_STATE", R"({"rttMs":12.5})")},
        {{TranscriptPayload{"transcript-S-1",
                            "S-1",
                            "production",
                            {"sound"},
                            "בדיקה",
                            0.875,
                            "he",
                            TranscriptStatus::final}},
         env("TRANSCRIPT",
             R"({"confidence":0.875,"fromRoleId":"production","id":"transcript-S-1","language":"he","sessionId":"S-1","status":"final","targetRoleIds":["sound"],"text":"בדיקה"})")},
        {{HandoverAskedPayload{"R-1", "iPad", "Sound", 20}},
         env("HANDOVER_ASKED",
             R"({"deviceName":"iPad","expiresInSec":20,"requestId":"R-1","roleName":"Sound"})")},
        {{HandoverResultPayload{true}}, env("HANDOVER_RESULT", R"({"approved":true})")},
        {{HandoverResultPayload{false, ErrorCode::handoverNoResponse}},
         env("HANDOVER_RESULT", R"({"approved":false,"reasonCode":"HANDOVER_NO_RESPONSE"})")},
        {{LayoutSavedPayload{9}}, env("LAYOUT_SAVED", R"({"configEpoch":9})")},
        {{CalibrateMicPayload{5000}}, env("CALIBRATE_MIC", R"({"durationMs":5000})")},
        {{ManagerStatePayload{"Head",
                              "main",
                              V{"mute", "configuration"},
                              {},
                              {soundRole},
                              {crewGroup},
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              false,
                              {{"sound", true}}}},
         env("MANAGER_STATE",
             R"({"accountName":"Head","groupIds":[],"groups":[)" + c +
                 R"(],"kind":"main","permissions":["mute","configuration"],"presence":{"sound":true},"roles":[)" +
                 s + R"(],"silenceActive":false})")},
        {{ErrorPayload{ErrorCode::protocolMismatch, "גרסת התוכנה של המכשיר אינה תואמת (v3)", true}},
         env("ERROR",
             R"x({"code":"PROTOCOL_MISMATCH","fatal":true,"message":"גרסת התוכנה של המכשיר אינה תואמת (v3)"})x")},
    };
}

std::string idOf(const std::string& bytes) {
    // Expects valid JSON with a string under "id"; the parse result is dereferenced unchecked,
    // which suits golden rows but not the damaged frames further down.
    return json::parse(bytes)->at("id").get<std::string>();
}

} // namespace

// Encoding and decoding are checked against the same fixed text, not just against each other. A
// mistake made in the same way in both directions would survive a plain round trip but not this.
TEST(WireCodec, ClientGoldenEnvelopes) {
    // Collects kinds, not rows, so a second row for the same kind adds nothing to it.
    std::set<ClientMessage::Case> seen;
    for (const auto& g : clientGoldens()) {
        // Adds the frame to any failure message in this iteration, since the loop would otherwise
        // not say which row failed.
        SCOPED_TRACE(g.bytes);
        seen.insert(g.message.kind());
        // A string comparison, so key order, number format, escaping and left-out optionals all
        // count.
        EXPECT_EQ(WireCodec::encode(g.message, idOf(g.bytes)), g.bytes);
        auto decoded = WireCodec::decodeClient(g.bytes);
        EXPECT_EQ(decoded.id, idOf(g.bytes));
        // Compares all the way into the payload, which catches a field that is read into the wrong
        // member.
        EXPECT_EQ(decoded.message, g.message);
    }
    // The 21 rows collapse to 16 kinds. A new client message needs a golden row and a higher
    // number here; removing the sole row of a kind makes this line fail.
    EXPECT_EQ(seen.size(), 16u);
}

// Follows the client test, with one difference in how the decoded message is judged.
TEST(WireCodec, ServerGoldenEnvelopes) {
    std::set<ServerMessage::Case> seen;
    for (const auto& g : serverGoldens()) {
        SCOPED_TRACE(g.bytes);
        seen.insert(g.message.kind());
        // The id is passed in by the caller and is no part of the message object.
        EXPECT_EQ(WireCodec::encode(g.message, "m1"), g.bytes);
        auto decoded = WireCodec::decodeServer(g.bytes);
        EXPECT_EQ(decoded.id, "m1");
        // Checked separately from the text below, so a frame decoded as the wrong kind is reported
        // as such.
        EXPECT_EQ(decoded.message.kind(), g.message.kind());
        // The decoded payload is compared by encoding it again. A field lost or altered in
        // decoding shows up as different text, provided the encoder writes it, which the
        // comparison above has just shown for this row.
        EXPECT_EQ(WireCodec::encode(decoded.message, decoded.id), g.bytes);
    }
    // PAIRING_INFO, HELLO and the other kinds with several rows count once. As on the client side,
    // a new kind needs both a row and a new number.
    EXPECT_EQ(seen.size(), 25u);
}

// HELLO and PAIRING_INFO exist in both directions under one name. The name alone does not decide
// how the payload is read; the decoder called does.
TEST(WireCodec, SharedWireTypesTakeTheMeaningOfTheSetDecoded) {
    // Unequal versions on purpose: the golden HELLO rows have 2 for both, so they could not tell
    // minV and maxV apart. In the text maxV comes first, in the struct minV does.
    auto hello = env("HELLO", R"({"build":"b","features":["x"],"maxV":3,"minV":1})");
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(WireCodec::decodeClient(hello).message, (ClientMessage{HelloPayload{"b", 1, 3, {"x"}}}));
    EXPECT_EQ(WireCodec::decodeServer(hello).message.as<HelloPayload>()->maxV, 3);

    // From a client this type carries no payload, so the roles and showName given here are skipped
    // and the result equals the bare request. From a server the same bytes fill a
    // PairingInfoPayload.
    auto info = env("PAIRING_INFO", R"({"roles":[],"showName":"S"})");
    EXPECT_EQ(WireCodec::decodeClient(info).message, ClientMessage::pairingInfo());
    auto server = WireCodec::decodeServer(info).message;
    // ASSERT ends the test here if the payload has another type, because the next line
    // dereferences it.
    ASSERT_TRUE(server.as<PairingInfoPayload>());
    EXPECT_EQ(*server.as<PairingInfoPayload>(), (PairingInfoPayload{"S", {}}));
}

// Covers the accepted range of id lengths from both ends; the refusals at 0 and 129 characters are
// in the next test.
TEST(WireCodec, IdsOfOneTo128CharactersComeBack) {
    // Length is counted in characters as a reader sees them, not in bytes or code points. The
    // accented e takes 3 bytes and the family emoji 18, so 128 of them make 384 and 2304 bytes and
    // still pass. A limit on bytes or code points would refuse these rows. The last id has
    // characters that need escaping in JSON.
    const std::string ids[] = {
        "x",
        repeated("a", 128),
        repeated("א", 128),                  // 256 bytes
        repeated("e\u0301", 128),            // 128 clusters of two code points
        repeated("👩‍👩‍👧", 128), // 128 clusters of five code points
        "a/b\"c\\d",
    };
    // Each id travels through both encoders and both decoders, so the two directions cannot drift
    // apart in what they accept.
    for (const auto& id : ids) {
        auto bytes = WireCodec::encode(ClientMessage{PttStopPayload{"S"}}, id);
        EXPECT_EQ(WireCodec::decodeClient(bytes).id, id);
        bytes = WireCodec::encode(ServerMessage{SilenceModePayload{false}}, id);
        EXPECT_EQ(WireCodec::decodeServer(bytes).id, id);
    }
    // The slash stays as it is and is not written as \/, which JSON would also allow.
    EXPECT_EQ(WireCodec::encode(ClientMessage::pairingInfo(), "a/b"),
              R"({"id":"a/b","p":{},"t":"PAIRING_INFO","v":2})");
}

// Where a frame has several faults, the row shows which one is reported. The whole text must parse
// and "v", "t" and "id" must have the right JSON types; then the version is compared, then the
// lengths of id and type are checked, then the type is looked up, and last the payload is read.
// Swapping two of these steps changes the error for rows with two faults.
TEST(WireCodec, RefusalsFollowTheDecodeSteps) {
    const auto malformed = WireError::malformed();
    // This and the next name stand for the error factories, so a row can build the error with the
    // version or type it expects.
    auto vm = WireError::versionMismatch;
    auto unknown = WireError::unknownType;
    // Each argument is raw JSON, so strings bring their own quotes, and the parameter order
    // differs from the order in the text. head("3", "\"\"", "\"\"") gives
    // {"id":"","p":{},"t":"","v":3}, which has a bad id and a bad type but is refused for its
    // version.
    auto head = [](std::string_view v, std::string_view t, std::string_view id, std::string_view p = "{}") {
        return "{\"id\":" + std::string(id) + ",\"p\":" + std::string(p) + ",\"t\":" + std::string(t) +
               ",\"v\":" + std::string(v) + "}";
    };
    // Ties a frame to the direction it is decoded in and the one error it must raise.
    struct Case {
        Side side;
        std::string bytes;
        // For a version or type error this includes the value from the frame, such as 3 or NOPE,
        // not just the category.
        WireError expected;
    };
    // A version must be written as an integer that fits 64 signed bits: 2.0 and 2e0 are malformed
    // although they equal 2, while 9223372036854775807 is read and refused as another version. A
    // type of 64 characters is looked up and reported as unknown; one of 65 is malformed. An
    // unknown type wins over a missing or oddly shaped payload, yet a payload that breaks the JSON
    // makes the entire frame malformed. Enum texts must match in case and spelling, so Advance and
    // alertCancel are refused.
    const Case cases[] = {
        // Not an envelope at all.
        {Side::client, "", malformed},
        {Side::server, "", malformed},
        {Side::client, "[]", malformed},
        {Side::client, "null", malformed},
        {Side::client, "2", malformed},
        {Side::client, "\"HELLO\"", malformed},
        {Side::client, "{", malformed},
        {Side::client, "{}", malformed},
        {Side::server, "[" + env("SILENCE_MODE", R"({"active":true})") + "]", malformed},
        {Side::client, env("PAIRING_INFO", "{}") + " x", malformed},
        {Side::client, env("PAIRING_INFO", "{}") + env("PAIRING_INFO", "{}"), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", "\"m\xff\""), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", "\"m\xc0\xaf\""), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", R"("\ud800")"), malformed},
        {Side::client, "\xef\xbb\xbf\xff" + env("PAIRING_INFO", "{}"), malformed},
        {Side::client, nested(100000), malformed},
        // "v" unreadable.
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO"})", malformed},
        {Side::client, head("\"2\"", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("2.5", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("2.0", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("2e0", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("9223372036854775808", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("99999999999999999999", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("1e400", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("null", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head("true", "\"PAIRING_INFO\"", "\"m1\""), malformed},
        {Side::client, head(nested(100000), "\"PAIRING_INFO\"", "\"m1\""), malformed},
        // Another version wins over a bad id or type, but not over an unreadable head.
        {Side::client, head("3", "\"\"", "\"\""), vm(3)},
        {Side::server, head("3", "\"NOPE\"", '"' + repeated("x", 200) + '"'), vm(3)},
        {Side::client, head("1", "\"PAIRING_INFO\"", "\"m1\""), vm(1)},
        {Side::client, head("-1", "\"PAIRING_INFO\"", "\"m1\""), vm(-1)},
        {Side::client, head("9223372036854775807", "\"PAIRING_INFO\"", "\"m1\""),
         vm(std::numeric_limits<std::int64_t>::max())},
        {Side::client, R"({"id":"m1","v":3})", malformed},
        {Side::client, head("3", "\"PAIRING_INFO\"", "5"), malformed},
        // Id.
        {Side::client, R"({"p":{},"t":"PAIRING_INFO","v":2})", malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", "5"), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", "null"), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", "\"\""), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", '"' + repeated("a", 129) + '"'), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", '"' + repeated("א", 129) + '"'), malformed},
        {Side::client, head("2", "\"PAIRING_INFO\"", '"' + repeated("e\u0301", 129) + '"'), malformed},
        {Side::client, head("2", "\"NOPE\"", '"' + repeated("x", 1 << 20) + '"'), malformed},
        // Type: its length is checked before it is looked up.
        {Side::client, R"({"id":"m1","p":{},"v":2})", malformed},
        {Side::client, head("2", "1", "\"m1\""), malformed},
        {Side::client, head("2", "\"\"", "\"m1\""), malformed},
        {Side::client, head("2", '"' + repeated("X", 65) + '"', "\"m1\""), malformed},
        {Side::client, head("2", '"' + repeated("ט", 65) + '"', "\"m1\""), malformed},
        {Side::client, head("2", '"' + repeated("X", 64) + '"', "\"m1\""), unknown(repeated("X", 64))},
        {Side::server, head("2", '"' + repeated("ט", 64) + '"', "\"m1\""), unknown(repeated("ט", 64))},
        {Side::client, head("2", "\"hello\"", "\"m1\""), unknown("hello")},
        {Side::client, head("2", "\"HELLO \"", "\"m1\""), unknown("HELLO ")},
        {Side::client, R"({"id":"m1","t":"NOPE","v":2})", unknown("NOPE")},
        {Side::client, head("2", "\"NOPE\"", "\"m1\"", "[1"), malformed}, // not JSON at all
        {Side::client, head("2", "\"NOPE\"", "\"m1\"", "[]"), unknown("NOPE")},
        // Wire types of the other direction.
        {Side::client, env("PTT_GRANTED", R"({"sessionId":"S","targetRoleIds":[]})"), unknown("PTT_GRANTED")},
        {Side::client, env("NETWORK_STATE", "{}"), unknown("NETWORK_STATE")},
        {Side::client, env("CONFIG_SYNC", "{}"), unknown("CONFIG_SYNC")},
        {Side::client, env("QUICK_MESSAGE_RECEIVED", "{}"), unknown("QUICK_MESSAGE_RECEIVED")},
        {Side::server, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":1})"), unknown("HEARTBEAT")},
        {Side::server, env("QUICK_MESSAGE", R"({"buttonId":"b"})"), unknown("QUICK_MESSAGE")},
        {Side::server, env("SPEAKER_TEST", "{}"), unknown("SPEAKER_TEST")},
        // A known type whose payload does not read.
        {Side::client, R"({"id":"m1","t":"HEARTBEAT","v":2})", malformed},
        {Side::client, env("HEARTBEAT", "null"), malformed},
        {Side::client, env("HEARTBEAT", "[]"), malformed},
        {Side::client, env("HEARTBEAT", "\"x\""), malformed},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":1.5})"), malformed},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":"1"})"), malformed},
        {Side::client, env("HELLO", R"({"build":"b","maxV":2,"minV":2})"), malformed},
        {Side::client, env("JOIN_DEVICE", R"({"deviceId":"d","deviceName":"n","pairingCode":"1"})"),
         malformed},
        {Side::client, env("PTT_STOP", "{}"), malformed},
        {Side::client, env("PTT_STOP", R"({"sessionId":null})"), malformed},
        {Side::client, env("PTT_STOP", R"({"sessionId":)" + nested(100000) + "}"), malformed},
        {Side::client, env("DEVICE_STATE", R"({"audioQuality":"great","micStatus":"ready","rttMs":3})"),
         malformed},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":[]})"), malformed},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":{"t":{"w":1,"x":0,"y":0}}})"), malformed},
        {Side::client, env("SETLIST_CONTROL", R"({"action":"alertCancel"})"), malformed},
        {Side::client, env("SETLIST_CONTROL", R"({"action":"Advance"})"), malformed},
        {Side::client, env("SETLIST_CONTROL", R"({"action":"alert","seconds":30.5})"), malformed},
        {Side::client, env("MANAGER_ACTION", R"({"action":"mute"})"), malformed},
        {Side::server, env("PAIRING_INFO", "{}"), malformed},
        {Side::server, R"({"id":"m1","t":"PAIRING_INFO","v":2})", malformed},
        {Side::server, env("ERROR", "[]"), malformed},
        {Side::server, env("ERROR", R"({"code":"NOPE","fatal":false,"message":"m"})"), malformed},
        {Side::server, env("PTT_DENIED", R"({"code":"target_busy"})"), malformed},
        {Side::server, env("USER_STATE", R"({"presence":{"a":1}})"), malformed},
        {Side::server, env("HANDOVER_RESULT", R"({"approved":true,"reasonCode":"HANDOVER_declined"})"),
         malformed},
        {Side::server,
         env("CONFIG_SYNC",
             R"({"buttons":[],"configEpoch":1,"deviceId":"d","groups":[],"reason":"rolechange","role":{"color":"c","id":"r","name":"n"},"roles":[]})"),
         malformed},
        {Side::server,
         env("CONFIG_SYNC",
             R"({"buttons":[],"deviceId":"d","groups":[],"reason":"join","role":{"color":"c","id":"r","name":"n"},"roles":[]})"),
         malformed},
        {Side::server,
         env("CONFIG_SYNC",
             R"({"buttons":[],"configEpoch":1,"deviceId":"d","groups":[],"reason":"join","role":{"color":"c","id":"r","name":"n","permissions":["Setlist"]},"roles":[]})"),
         malformed},
    };
    for (const auto& c : cases) {
        // Some frames run to a million bytes and more, so the trace shows the first 300.
        SCOPED_TRACE(c.bytes.size() > 300 ? c.bytes.substr(0, 300) + "…" : c.bytes);
        auto error = refusal(c.side, c.bytes);
        // An empty result means refusal() has already recorded the failure.
        if (error) {
            EXPECT_EQ(*error, c.expected);
        }
    }
}

// The counterpart of the refusals: input that looks wrong but has to be accepted, with the message
// it must give.
TEST(WireCodec, WhatDecodesDespiteOddShapes) {
    struct Case {
        std::string bytes;
        // Compared in full, which shows that the odd part left no mark on the other fields.
        ClientMessage expected;
    };
    // The envelope is one level, so a payload of nested(63) reaches exactly 64. Under a HEARTBEAT
    // key the payload object is a second level, which leaves nested(62). Null clears an optional
    // to nullopt, but an empty array stays a present, empty list. For a double field, 1e-400
    // becomes 0.0 and an integer too long for 64 bits becomes 1e20. The envelope keys may come in
    // any order, with blanks around the object.
    const Case cases[] = {
        {R"({"id":"m1","t":"PAIRING_INFO","v":2})", ClientMessage::pairingInfo()},
        {env("PAIRING_INFO", "null"), ClientMessage::pairingInfo()},
        {env("PAIRING_INFO", R"([1,[2],{"roles":5}])"), ClientMessage::pairingInfo()},
        {env("PAIRING_INFO", nested(WireCodec::maxNesting - 1)), ClientMessage::pairingInfo()},
        {env("SPEAKER_TEST", "\"x\""), ClientMessage::speakerTest()},
        {R"({"id":"m1","t":"SPEAKER_TEST","v":2})", ClientMessage::speakerTest()},
        // Unknown keys are ignored at every level, as deep as any message may go.
        {R"( {"v":2,"z":null,"t":"PTT_STOP","p":{"x":{"y":[1,2]},"sessionId":"S"},"id":"m1"} )",
         ClientMessage{PttStopPayload{"S"}}},
        {env("HEARTBEAT", R"({"sentAtMs":1,"sequence":2,"deep":)" + nested(WireCodec::maxNesting - 2) + "}"),
         ClientMessage{HeartbeatPayload{2, 1}}},
        // Null reads as absent.
        {env("JOIN_DEVICE",
             R"({"chooseRole":null,"deviceId":"d","deviceName":"n","pairingCode":"","roleId":"r","takeover":null})"),
         ClientMessage{JoinPayload{"", "d", "n", "r", std::nullopt, std::nullopt}}},
        {env("PTT_START", R"({"buttonId":null,"priority":-1,"targetRoleIds":[]})"),
         ClientMessage{PttStartPayload{std::nullopt, std::vector<std::string>{}, -1}}},
        {env("DEVICE_STATE", R"({"concealedPct":1e-400,"rttMs":99999999999999999999})"),
         ClientMessage{DeviceStatePayload{1e20, std::nullopt, std::nullopt, 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 200));
        // Catching the error inside the loop turns it into a recorded failure for this row, and
        // the rows after it still run.
        try {
            auto decoded = WireCodec::decodeClient(c.bytes);
            EXPECT_EQ(decoded.id, "m1");
            EXPECT_EQ(decoded.message, c.expected);
        } catch (const WireError& e) {
            ADD_FAILURE() << e.what();
        }
    }

    // Codes the station never sends still read, and so does a configuration without presence.
    for (auto code : {"STALE_EPOCH", "NOT_IMPLEMENTED"}) {
        // The explicit std::string is needed because code is a character pointer, and a literal
        // cannot be added to a pointer.
        auto message = WireCodec::decodeServer(env("ERROR", std::string(R"({"code":")") + code +
                                                                R"(","fatal":false,"message":"m"})"))
                           .message;
        // Guards the dereference in the next line.
        ASSERT_TRUE(message.as<ErrorPayload>());
        // Turning the enum back into its wire text shows that the code was recognised as itself
        // and not mapped to some general value.
        EXPECT_EQ(json::enumString(message.as<ErrorPayload>()->code), code);
    }
    // Has the required keys of the payload and no optional one, presence included.
    auto config = WireCodec::decodeServer(env(
        "CONFIG_SYNC",
        R"({"buttons":[],"configEpoch":1,"deviceId":"d","groups":[],"reason":"update","role":{"color":"c","id":"r","name":"n"},"roles":[]})"));
    ASSERT_TRUE(config.message.as<ClientConfig>());
    // Absent presence must stay empty and not become an empty map, so a receiver can tell "not
    // sent" from "nobody listed".
    EXPECT_FALSE(config.message.as<ClientConfig>()->presence);
    auto granted = WireCodec::decodeServer(env("PTT_GRANTED", R"({"sessionId":"S","targetRoleIds":["a"]})"));
    // The missing warning key reads as nullopt, matching how the encoder leaves an empty optional
    // out.
    EXPECT_EQ(*granted.message.as<PttGrantedPayload>(), (PttGrantedPayload{"S", {"a"}, std::nullopt}));
}

// Nesting is judged over the raw bytes before any JSON is read: the envelope is the first level, its
// payload the second. Brackets inside strings are text, however their quotes are escaped.
TEST(WireCodec, NestingBeyond64LevelsIsMalformedWhateverTheMessage) {
    // The rows below derive their depths from this value, so they stay at the edge if the constant
    // moves.
    const std::size_t limit = WireCodec::maxNesting;
    // Fixes the number itself as well. The row names speak of 64 and 65 levels, and ASSERT stops
    // the test before they could mislead.
    ASSERT_EQ(limit, 64u);
    // Puts the text under a key the payload does not know, inside the envelope and the payload
    // object. Two levels are therefore in use before extra begins, and it may add 62 more.
    auto heartbeat = [](std::string_view extra) {
        return env("HEARTBEAT", R"({"sentAtMs":1,"sequence":2,"x":)" + std::string(extra) + "}");
    };
    // Far more than 64 opening brackets, so counting them by mistake inside a string pushes a
    // frame over the limit.
    const std::string manyOpen = repeated("[", 200);
    struct Case {
        const char* what;
        std::string bytes;
        // True where the frame must be accepted, false where it must raise a malformed error.
        bool decodes;
    };
    // Mixed kinds: each repeat opens an array and an object, 31 repeats make 62 levels, and with
    // the outer two that is 64. Siblings: the outer array is level 3 and each nested(61) inside it
    // ends at 64 and closes again, so fifty in a row get no deeper. The truncated row with exactly
    // 64 open brackets passes the depth count and is refused because it is incomplete JSON.
    const Case cases[] = {
        {"64 levels", heartbeat(nested(limit - 2)), true},
        {"65 levels", heartbeat(nested(limit - 1)), false},
        {"65 levels of objects", heartbeat(repeated(R"({"a":)", limit - 1) + "1" + repeated("}", limit - 1)),
         false},
        {"64 levels of mixed kinds",
         heartbeat(repeated(R"([{"a":)", (limit - 2) / 2) + "1" + repeated("}]", (limit - 2) / 2)), true},
        {"a payload that is itself deep, of a type that reads no payload", env("PAIRING_INFO", nested(limit)),
         false},
        {"deep only in the head", R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":)" + nested(limit) + "}",
         false},
        {"siblings do not add up", heartbeat("[" + repeated(nested(limit - 3) + ",", 50) + "1]"), true},
        {"brackets in a string", heartbeat('"' + manyOpen + '"'), true},
        {"brackets in a key", env("HEARTBEAT", R"({"sentAtMs":1,"sequence":2,")" + manyOpen + R"(":1})"),
         true},
        {"brackets after an escaped quote", heartbeat(R"("\")" + manyOpen + '"'), true},
        {"brackets after escaped backslashes", heartbeat(R"("\\\")" + manyOpen + '"'), true},
        // The string ends at the quote after an escaped backslash: what follows is counted.
        {"nesting after an escaped backslash", heartbeat(R"(["\\",)" + nested(limit - 2) + "]"), false},
        {"nesting after an escaped backslash, at the limit", heartbeat(R"(["\\",)" + nested(limit - 3) + "]"),
         true},
        {"truncated deep", manyOpen, false},
        {"truncated inside a string", R"({"id":"m1","p":{"x":")" + manyOpen, false},
        {"truncated after a backslash", R"({"id":"m1","p":{"x":"\)", false},
        {"truncated at the limit", repeated("[", limit), false},
    };
    for (const auto& c : cases) {
        // The name is traced instead of the bytes, as long runs of brackets would not tell the
        // rows apart.
        SCOPED_TRACE(c.what);
        // A frame that should decode is judged by the absence of an exception; its content is
        // covered by other tests.
        if (c.decodes) {
            EXPECT_NO_THROW(WireCodec::decodeClient(c.bytes));
        } else {
            auto error = refusal(Side::client, c.bytes);
            if (error) {
                EXPECT_EQ(*error, WireError::malformed());
            }
        }
    }

    // The count itself, at the edge and on text that is no JSON at all.
    struct Depth {
        // Plain text for the depth counter, which gets it without any envelope and need not be
        // given valid JSON.
        std::string bytes;
        std::size_t limit;
        // True when some point of the text lies more than limit levels deep; reaching the limit
        // exactly is still false.
        bool deeper;
    };
    // With limit 0 a single bracket outside a string is too many. In "\\"[ the escaped backslash
    // leaves the next quote free to end the string, so the bracket counts. The three closers in
    // }}}[[ must not create credit: the count stays at 0, the two openers make 2, and that exceeds
    // 1. The two rows ending in a backslash check that nothing is read beyond the end of the text.
    const Depth depths[] = {
        {"", 0, false},       {"[", 0, true},        {"[]", 1, false},       {"[[]]", 1, true},
        {"[][][]", 1, false}, {R"("[[")", 0, false}, {R"("\"[")", 0, false}, {R"("\\"[)", 0, true},
        {"\\", 0, false},     {"\"\\", 0, false},    {"}}}[[", 1, true},     {"{\"a\":{}}", 2, false},
    };
    for (const auto& d : depths) {
        SCOPED_TRACE(d.bytes);
        EXPECT_EQ(WireCodec::nestsDeeperThan(d.bytes, d.limit), d.deeper);
    }
}

// Whatever bytes arrive, the codec answers with a message or a WireError, never anything else.
TEST(WireCodec, DamagedFramesRaiseOnlyWireErrors) {
    // Uses real frames as the starting point, so that the damage lands in every server payload the
    // goldens cover as well as in the envelope.
    std::vector<std::string> frames;
    for (const auto& g : serverGoldens())
        frames.push_back(g.bytes);
    // One client frame is enough to bring in a type the server set does not know.
    frames.push_back(clientGoldens().back().bytes);
    // Characters that open or close strings and containers, change numbers or start an escape,
    // plus a byte that cannot occur in UTF-8 and a NUL.
    const char replacements[] = {'"', '}', '[', '0', '-', '\\', '\xff', '\0'};
    // Counts refusals from the replacement loop alone; the cuts are judged one by one.
    std::size_t refused = 0;
    for (const auto& frame : frames) {
        // Covers each proper prefix, from the empty string up to the frame without its last byte.
        // The outer object is then unclosed, so the result must be malformed whatever the type,
        // and the client frame can go through the server decoder as well.
        for (std::size_t cut = 0; cut < frame.size(); ++cut) {
            auto error = refusal(Side::server, frame.substr(0, cut));
            if (error) {
                EXPECT_EQ(*error, WireError::malformed());
            }
        }
        for (std::size_t i = 0; i < frame.size(); ++i) {
            for (char r : replacements) {
                // Each try starts from an intact copy, so exactly one position is changed at a
                // time.
                auto damaged = frame;
                damaged[i] = r;
                // Some replacements leave a good frame, for example a 0 in place of a letter in a
                // label, so decoding is allowed here. An exception of another type is not caught
                // and fails the test.
                try {
                    WireCodec::decodeServer(damaged);
                    WireCodec::decodeClient(damaged);
                } catch (const WireError&) {
                    ++refused;
                }
            }
        }
    }
    // Shows that the replacement loop really produced refusals; with zero, the loop would have
    // proved nothing.
    EXPECT_GT(refused, 0u);
}

// Hostile bytes of every kind end as WireError malformed: nothing from the JSON library, the field
// readers or the text helpers leaks out, and none of it crashes or trips the sanitizers.
TEST(WireCodec, HostileInputsRaiseOnlyWireErrors) {
    // Deep enough that a parser calling itself once per level could run out of stack. The depth
    // count has to refuse it before any JSON is parsed.
    const std::string deep = nested(100'000);
    // The same depth in objects, closed correctly around the value 1, so that depth is the one
    // thing wrong with it.
    const std::string deepObject = repeated(R"({"a":)", 100'000) + "1" + std::string(100'000, '}');
    // The smallest role that reads: its three required keys and neither optional one.
    const std::string role = R"({"color":"c","id":"r","name":"n"})";
    // Builds a CONFIG_SYNC in which one field has been replaced or added and the rest is valid, so
    // a refusal can be put down to that field. config("configEpoch", "9223372036854775808") spoils
    // the epoch alone.
    auto config = [&](std::string_view key, std::string_view value) {
        // The values are raw JSON, so text values bring their quotes. This set must hold every
        // required field, or each row built from it would be refused for the wrong reason.
        std::map<std::string, std::string> fields{
            {"buttons", "[]"},      {"configEpoch", "1"}, {"deviceId", "\"d\""}, {"groups", "[]"},
            {"reason", "\"join\""}, {"role", role},       {"roles", "[]"}};
        // Overwrites a field that is present, such as role, and adds one that is not, such as cues
        // or presence.
        fields[std::string(key)] = value;
        std::string out = "{";
        // While out holds just the opening brace its size is 1 and no comma is written; each later
        // field gets one in front.
        for (const auto& [k, v] : fields)
            out += (out.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
        return env("CONFIG_SYNC", out + "}");
    };
    // There is no expected error per row, because each of these frames must end as malformed.
    struct Case {
        Side side;
        std::string bytes;
    };
    // Integers fail just outside their range: 18446744073709551616 is 2 to the power 64, and
    // -9223372036854775809 is one below the smallest signed 64-bit value. 1e18 would fit but is
    // written with an exponent, so it is no integer. Doubles fail on overflow such as 1e400. The
    // row with a NUL in its id passes the length 44 explicitly, since a constructor working from
    // the pointer alone would stop at the NUL and test a shorter text.
    const Case cases[] = {
        // Nesting beyond any sane depth, in every place of the envelope.
        {Side::client, deep},
        {Side::client, std::string(100'000, '[')},
        {Side::server, deepObject},
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":)" + deep + "}"},
        {Side::client, R"({"id":)" + deep + R"(,"p":{},"t":"PAIRING_INFO","v":2})"},
        {Side::client, R"({"id":"m1","p":{},"t":)" + deep + R"(,"v":2})"},
        {Side::client, env("HEARTBEAT", deep)},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":)" + deepObject + "}")},
        {Side::server, config("role", deep)},
        {Side::server, config("roles", "[" + deep + "]")},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":{"t":)" + deepObject + "}}")},
        // Numbers no field can hold.
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":1e999999})"},
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":-99999999999999999999999})"},
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":)" + std::string(100'000, '9') + "}"},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":18446744073709551616})")},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":-9223372036854775809})")},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1e400,"sequence":1})")},
        {Side::client, env("HEARTBEAT", R"({"sentAtMs":1,"sequence":1e18})")},
        {Side::client, env("DEVICE_STATE", R"({"rttMs":1e400})")},
        {Side::client, env("DEVICE_STATE", R"({"rttMs":-1e99999})")},
        {Side::client, env("PTT_START", R"({"priority":99999999999999999999})")},
        {Side::server, config("configEpoch", "9223372036854775808")},
        // Text that is not UTF-8, in keys and values, raw and escaped.
        {Side::client, env("PTT_STOP", "{\"sessionId\":\"S\xff\"}")},
        {Side::client, env("PTT_STOP", "{\"sessionId\":\"\xed\xa0\x80\"}")},     // an encoded surrogate
        {Side::client, env("PTT_STOP", "{\"sessionId\":\"\xe0\x80\xaf\"}")},     // overlong
        {Side::client, env("PTT_STOP", "{\"sessionId\":\"\xf4\x90\x80\x80\"}")}, // beyond U+10FFFF
        {Side::client, env("PTT_STOP", "{\"sessionId\":\"\xe2\x82\"}")},         // cut short
        {Side::client, env("PTT_STOP", R"({"sessionId":"\udc00"})")},
        {Side::client, env("PTT_STOP", R"({"sessionId":"\ud800\u0041"})")},
        {Side::client, env("PTT_STOP", "{\"session\xffId\":\"S\"}")},
        {Side::client, "{\"id\":\"m1\",\"p\":{},\"t\":\"PAIRING_INFO\xc0\",\"v\":2}"},
        {Side::client, std::string("{\"id\":\"m1\0\",\"p\":{},\"t\":\"PAIRING_INFO\",\"v\":2}", 44)},
        // Wrong JSON types at every level.
        {Side::client, R"({"id":"m1","p":{},"t":"PAIRING_INFO","v":{"v":2}})"},
        {Side::client, R"({"id":"m1","p":{},"t":["PAIRING_INFO"],"v":2})"},
        {Side::client, R"({"id":{"id":"m1"},"p":{},"t":"PAIRING_INFO","v":2})"},
        {Side::client, env("HELLO", "true")},
        {Side::client, env("HELLO", "12")},
        {Side::client, env("HELLO", R"({"build":7,"features":[],"maxV":2,"minV":2})")},
        {Side::client, env("HELLO", R"({"build":"b","features":"x","maxV":2,"minV":2})")},
        {Side::client, env("HELLO", R"({"build":"b","features":[7],"maxV":2,"minV":2})")},
        {Side::client, env("HELLO", R"({"build":"b","features":[],"maxV":true,"minV":2})")},
        {Side::client,
         env("JOIN_DEVICE",
             R"({"deviceId":"d","deviceName":"n","pairingCode":"1","roleId":"r","takeover":"yes"})")},
        {Side::client, env("PTT_START", R"({"targetRoleIds":"sound"})")},
        {Side::client, env("PTT_START", R"({"targetRoleIds":[null]})")},
        {Side::client, env("DEVICE_STATE", R"({"rttMs":"12"})")},
        {Side::client, env("DEVICE_STATE", R"({"micStatus":1})")},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":{"t":[0,0,1,1]}})")},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":{"t":{"h":1,"w":1,"x":"0","y":0}}})")},
        {Side::client, env("SAVE_LAYOUT", R"({"layout":{"t":{"h":1,"page":1.5,"w":1,"x":0,"y":0}}})")},
        {Side::client, env("HANDOVER_RESPONSE", R"({"approved":1,"requestId":"R"})")},
        {Side::client, env("MANAGER_ACTION", R"({"action":["announce"]})")},
        {Side::server, env("PAIRING_INFO", R"({"roles":[{"occupied":true,"role":"r"}],"showName":"S"})")},
        {Side::server,
         env("PAIRING_INFO", R"({"roles":[{"occupied":"true","role":)" + role + "}],\"showName\":\"S\"}")},
        {Side::server, env("USER_STATE", R"({"presence":[["a",true]]})")},
        {Side::server, env("ERROR", R"({"code":["PROTOCOL_MISMATCH"],"fatal":true,"message":"m"})")},
        {Side::server, env("PTT_GRANTED", R"({"sessionId":"S","targetRoleIds":["a"],"warning":true})")},
        {Side::server,
         env("SETLIST_SYNC",
             R"({"fields":[],"items":[{"id":"s","values":["a"]}],"state":{"doneItemIds":[],"skippedItemIds":[],"updatedAtMs":0}})")},
        {Side::server,
         env("SETLIST_SYNC",
             R"({"fields":[],"items":[],"state":{"doneItemIds":[1],"skippedItemIds":[],"updatedAtMs":0}})")},
        {Side::server,
         env("SETLIST_SYNC",
             R"({"fields":[{"id":"f"}],"items":[],"state":{"doneItemIds":[],"skippedItemIds":[],"updatedAtMs":0}})")},
        {Side::server, config("role", R"({"color":"c","id":"r","name":"n","permissions":"setlist"})")},
        {Side::server, config("role", R"({"color":"c","id":"r","name":"n","canFreeTarget":0})")},
        {Side::server,
         config(
             "buttons",
             R"([{"id":"b","kind":"direct","label":"l","position":"0","priority":0,"roleId":"r","targetId":"t"}])")},
        {Side::server,
         config(
             "cues",
             R"([{"color":"#000000","id":"c","label":"l","position":0,"requiresAck":"no","target":"t"}])")},
        {Side::server, config("setlistLive", R"({"doneItemIds":[],"skippedItemIds":[],"updatedAtMs":0.5})")},
        {Side::server, config("presence", R"({"r":null})")},
        {Side::server, config("layout", R"({"t":null})")},
        {Side::server,
         env("MANAGER_STATE",
             R"({"accountName":"a","groupIds":[],"groups":[{"id":"g","memberRoleIds":"r","name":"n"}],"kind":"k","permissions":[],"presence":{},"roles":[],"silenceActive":false})")},
    };
    for (const auto& c : cases) {
        // The longest rows have hundreds of thousands of bytes, so the trace is cut to 200.
        SCOPED_TRACE(c.bytes.size() > 200 ? c.bytes.substr(0, 200) + "…" : c.bytes);
        auto error = refusal(c.side, c.bytes);
        if (error) {
            // The category matters as well as the type: a version or unknown-type error would mean
            // that the frame got further than it should.
            EXPECT_EQ(*error, WireError::malformed());
        }
    }
    // The configuration the cases above spoil reads when nothing is spoilt.
    EXPECT_NO_THROW(WireCodec::decodeServer(config("cues", "[]")));
}

// JSON has no notation for NaN or infinity, so the encoder has to throw instead of writing text
// that no reader accepts.
TEST(WireCodec, EncodingFailsOnlyOnNonFiniteDoubles) {
    // Both values are tried, as a check written for NaN alone would let infinity pass.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Here the value sits directly in an optional field of the payload.
    EXPECT_THROW(WireCodec::encode(ClientMessage{DeviceStatePayload{nan, {}, {}, {}}}, "m1"),
                 json::EncodeError);
    // Here it is one step further in, in a tile that is a value in the layout map.
    EXPECT_THROW(WireCodec::encode(ClientMessage{SaveLayoutPayload{
                                       {{"t", TileLayout{0, 0, inf, 1, std::nullopt, std::nullopt}}}}},
                                   "m1"),
                 json::EncodeError);
    // Negative infinity in the last field, with the field before it absent.
    EXPECT_THROW(WireCodec::encode(ServerMessage{NetworkStatePayload{std::nullopt, -inf}}, "m1"),
                 json::EncodeError);
    // Starts from a value-initialised configuration and sets just the setlist, so the NaN in the
    // item's duration is the one non-finite number in it.
    ClientConfig config{};
    config.setlist = std::vector<SetlistItem>{
        SetlistItem{"s", std::nullopt, nan, std::nullopt, std::nullopt, std::nullopt}};
    // The error has to come up from an item in a list inside an optional field, not just from
    // top-level fields.
    EXPECT_THROW(WireCodec::encode(ServerMessage{config}, "m1"), json::EncodeError);
    // The id is not checked on the way out.
    EXPECT_NO_THROW(WireCodec::encode(ClientMessage::speakerTest(), ""));
}

// The golden and odd-shape tests rest on this comparison. If it were true too often, their checks
// on decoded messages would pass without meaning.
TEST(WireCodec, ClientMessageEquality) {
    EXPECT_EQ(ClientMessage{PttStopPayload{"S"}}, ClientMessage{PttStopPayload{"S"}});
    EXPECT_NE(ClientMessage{PttStopPayload{"S"}}, ClientMessage{PttStopPayload{"T"}});
    // Neither kind has a payload, so they differ by kind alone.
    EXPECT_NE(ClientMessage::pairingInfo(), ClientMessage::speakerTest());
    EXPECT_EQ(ClientMessage::speakerTest(), ClientMessage::speakerTest());
    // Both payloads hold the same text "x", so the type of the payload must take part in the
    // comparison.
    EXPECT_NE((ClientMessage{AckAlertPayload{"x"}}), (ClientMessage{QuickMessagePayload{"x"}}));
}
