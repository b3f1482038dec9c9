// Golden texts pin the wire form of every record and every message: each key as the protocol spells it,
// each enumeration text, each value's JSON type. Every record below is fully populated (optionals
// present, lists non-empty, nested records complete), so a misspelt key cannot hide behind an absent
// field. The texts were written by hand from the protocol's field tables, never copied from the output.

#include "OVFoundation/Json.hpp"
#include "OVProtocol/GoldenSupport.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

using namespace ov;
using ov::testing::compactJson;

namespace {

// ---- Show model records ------------------------------------------------------------------------------

const Role production{
    "production", "הפקה", "#F59E0B",
    std::vector{RolePermission::setlist, RolePermission::setlistAlert, RolePermission::setlistJump}, true};
// Differs from production in the flag as well as in the texts, so that between them the two roles
// pin both JSON booleans for canFreeTarget, and a permission list of one entry as well as of
// three.
const Role sound{"sound", "סאונד", "#8B5CF6", std::vector{RolePermission::setlistJump}, false};
// The member ids are the ids of the two roles above. Their order is part of the data: the golden
// lists them in the same order, and a reordered list would fail the byte comparison.
const Group crew{"crew", "צוות", {"production", "sound"}};
// Priority is 2 and position is 3. Neighbouring fields of one type get different values so that
// swapping them in the codec changes the text.
const PttButton button{"btn-1", "sound", "לצוות", PttButtonKind::group, "crew", 2, 3};
// The initializer runs x, y, w, h, textScale, page, while the golden has its keys in alphabetical
// order, as all goldens here do. 0.242 and 0.1586 have no exact binary form, so they also pin that
// the encoder writes the short decimal and not a long tail of digits.
const TileLayout tile{0.125, 0.5, 0.242, 0.1586, 1.25, 2};
// The position, 4, comes last here but sits in the middle of the golden, between label and
// requiresAck. The initializer follows the declaration and the text follows the key names, so the
// two can't be compared by eye line by line.
const StageCue cue{"cue-1", "כניסה", "תאורה", "group:crew", "#FF0000", true, 4};
const SetlistField field{"key", "סולם"};
// The duration has a fraction, which pins it as a JSON number that keeps its decimals. The key
// "key" in the values map is the id of the field record above.
const SetlistItem item{"song-1", "פתיחה", 215.5, std::map<std::string, std::string>{{"key", "Am"}},
                       false,    false};
// In order: current, cued, done, skipped, and the update time in milliseconds. The four songs
// differ so that no two of these fields can be swapped unnoticed, and the time is far beyond 32
// bits, so a narrower integer anywhere on the way would change the text.
const SetlistLiveState live{"song-2", "song-3", {"song-1"}, {"song-0"}, 1714588200000};

// The same records as golden texts; "@name" in a golden below stands for the text of that name.
const std::map<std::string, std::string> fragments{
    {"production", R"({
        "canFreeTarget": true,
        "color": "#F59E0B",
        "id": "production",
        "name": "הפקה",
        "permissions": ["setlist", "setlist-alert", "setlist-jump"]
    })"},
    {"sound", R"({
        "canFreeTarget": false,
        "color": "#8B5CF6",
        "id": "sound",
        "name": "סאונד",
        "permissions": ["setlist-jump"]
    })"},
    {"crew", R"({"id": "crew", "memberRoleIds": ["production", "sound"], "name": "צוות"})"},
    {"button", R"({
        "id": "btn-1",
        "kind": "group",
        "label": "לצוות",
        "position": 3,
        "priority": 2,
        "roleId": "sound",
        "targetId": "crew"
    })"},
    {"tile", R"({"h": 0.1586, "page": 2, "textScale": 1.25, "w": 0.242, "x": 0.125, "y": 0.5})"},
    {"cue", R"({
        "color": "#FF0000",
        "id": "cue-1",
        "label": "כניסה",
        "position": 4,
        "requiresAck": true,
        "sublabel": "תאורה",
        "target": "group:crew"
    })"},
    {"field", R"({"id": "key", "label": "סולם"})"},
    {"item", R"({
        "divider": false,
        "durationSec": 215.5,
        "id": "song-1",
        "playable": false,
        "title": "פתיחה",
        "values": {"key": "Am"}
    })"},
    {"live", R"({
        "cuedItemId": "song-3",
        "currentItemId": "song-2",
        "doneItemIds": ["song-1"],
        "skippedItemIds": ["song-0"],
        "updatedAtMs": 1714588200000
    })"},
};

// Replaces each @name outside strings with its fragment, then drops the layout.
std::string golden(std::string_view text) {
    // Copies the text and splices in fragments as it goes. Fragments are appended without being
    // scanned again, so an @name inside a fragment would stay as it is. White space is left in
    // until the end, when compactJson removes it from the text and the spliced fragments in one
    // pass.
    std::string out;
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only an @ outside quotes starts a name. The password "p@ss/w0rd" in a payload below is
        // inside a string and so is copied unchanged.
        if (!inString && c == '@') {
            std::size_t end = i + 1;
            // A name is letters only, so it ends at the first comma, bracket, digit or space. In
            // "[@crew]" the @ is at 1 and end stops at 6, on the bracket, which gives "crew". The
            // cast is needed because isalpha is undefined for negative char values, which UTF-8
            // bytes can be.
            while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])))
                ++end;
            const std::string name(text.substr(i + 1, end - i - 1));
            auto it = fragments.find(name);
            if (it == fragments.end()) {
                // Records a failure but lets the test go on. Nothing is put in place of the name,
                // so the comparison that follows normally fails too; this message tells the cause.
                ADD_FAILURE() << "no fragment @" << name;
            } else {
                // inString needs no update here, because a fragment is a complete JSON value and
                // its quotes are balanced.
                out += it->second;
            }
            // The loop's own ++i then lands on the first character after the name: for "[@crew]" i
            // becomes 5 and the next round reads the bracket at 6.
            i = end - 1;
            continue;
        }
        out += c;
        // Tracks the end of the string. A backslash makes the next character count as plain, so an
        // escaped quote doesn't close the string and an escaped backslash doesn't protect the
        // quote after it.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            // Reached for an opening quote only, since a closing one is handled in the branch
            // above.
            inString = true;
        }
    }
    return compactJson(out);
}

// A golden is meant to be fully populated: no list or map in it may be empty.
void expectNoEmptyContainers(const json::Json& j, const std::string& path = "") {
    // Walks the tree and passes over scalars, so an empty string or a null is not reported. The
    // path grows on the way down, with "[]" for a list element: an empty list in a role of a
    // pairing message would show as /p/roles/[]/role/permissions.
    if (j.is_array() || j.is_object()) {
        EXPECT_FALSE(j.empty()) << "empty container at " << (path.empty() ? "/" : path);
        for (auto it = j.begin(); it != j.end(); ++it)
            expectNoEmptyContainers(*it, path + "/" + (j.is_object() ? it.key() : "[]"));
    }
}

// Checks a record in both directions against one text. Encoding must give exactly these bytes, and
// decoding the same bytes must give an equal record, so T needs operator==. Decoding starts from
// the golden and not from the encoder's output, so an error made alike in both directions still
// shows.
template <class T>
void expectRecordGolden(const T& record, std::string_view text) {
    const std::string expected = golden(text);
    SCOPED_TRACE(expected);
    EXPECT_EQ(json::encodeText(record), expected);
    EXPECT_EQ(json::decodeText<T>(expected), record);
    expectNoEmptyContainers(*json::parse(expected));
}

// ClientConfig, and with it ServerMessage, has no equality of its own; the tests compare every field.
bool sameConfig(const ClientConfig& a, const ClientConfig& b) {
    // std::tie builds a tuple of references, so nothing is copied and == compares field by field.
    // A field added to ClientConfig has to be added here, in fullConfig and in the list of changes
    // in the ClientConfig test; the number 13 there goes with this list.
    auto fields = [](const ClientConfig& c) {
        return std::tie(c.reason, c.configEpoch, c.deviceId, c.role, c.roles, c.groups, c.buttons, c.layout,
                        c.setlistFields, c.setlist, c.setlistLive, c.cues, c.presence);
    };
    return fields(a) == fields(b);
}

// Used for payloads that have an operator== of their own.
template <class P>
bool samePayload(const P& a, const P& b) {
    return a == b;
}

// Overload resolution prefers this plain function to the template for a ClientConfig. It must stay
// above sameMessage: argument-dependent lookup searches namespace ov and not this unnamed
// namespace, so a later declaration would not be found and the template would ask for the missing
// operator==.
bool samePayload(const ClientConfig& a, const ClientConfig& b) {
    return sameConfig(a, b);
}

// Compares the kinds first, then visits a's payload and fetches the same type from b. The test
// needs it because ServerMessage has no operator==.
bool sameMessage(const ServerMessage& a, const ServerMessage& b) {
    // Must come before the visit: get_if returns null when b holds another alternative, and the
    // result is dereferenced below.
    if (a.kind() != b.kind()) return false;
    return std::visit(
        [&](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            // P is the bare payload type, with const and reference removed, as get_if needs the
            // exact alternative. The call then picks the samePayload overload at compile time.
            return samePayload(payload, *std::get_if<P>(&b.payload));
        },
        a.payload);
}

// Fills all the fields in declaration order, the optional ones included, from the records above.
// It returns a new value on each call, so a test may alter its copy freely. The role, sound, also
// appears in the list of roles, and presence holds one true and one false.
ClientConfig fullConfig() {
    return ClientConfig{ConfigSyncReason::roleChange,
                        4,
                        "dev-1",
                        sound,
                        {production, sound},
                        {crew},
                        {button},
                        RoleLayout{{"talk", tile}},
                        std::vector{field},
                        std::vector{item},
                        live,
                        std::vector{cue},
                        std::map<std::string, bool>{{"production", true}, {"sound", false}}};
}

// Holds @names and layout, so it is not valid JSON until golden() has expanded it. It serves
// twice: alone in the ClientConfig test, and as the payload of CONFIG_SYNC, where envelope() does
// the expanding.
constexpr const char* configGolden = R"({
    "buttons": [@button],
    "configEpoch": 4,
    "cues": [@cue],
    "deviceId": "dev-1",
    "groups": [@crew],
    "layout": {"talk": @tile},
    "presence": {"production": true, "sound": false},
    "reason": "roleChange",
    "role": @sound,
    "roles": [@production, @sound],
    "setlist": [@item],
    "setlistFields": [@field],
    "setlistLive": @live
})";

// ---- Envelopes ---------------------------------------------------------------------------------------

constexpr std::string_view messageId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The envelope around a payload golden: "id", "p", "t", "v" in that order.
std::string envelope(std::string_view type, std::string_view payload) {
    // The payload is joined in before golden() runs, so its @names are expanded together with the
    // frame. For QUICK_MESSAGE with {"buttonId": "btn-2"} the result is
    // {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","p":{"buttonId":"btn-2"},"t":"QUICK_MESSAGE","v":2}.
    return golden(R"({"id": ")" + std::string(messageId) + R"(", "p": )" + std::string(payload) +
                  R"(, "t": ")" + std::string(type) + R"(", "v": 2})");
}

// One row of a catalogue: the type text on the wire, the message in memory and its payload as
// golden text. It is a template so that client and server messages can share it.
template <class Message>
struct EnvelopeGolden {
    // A view is enough because the rows give string literals, which live as long as the program.
    std::string_view type;
    Message message;
    std::string payload;
};

using V = std::vector<std::string>;

// In catalogue order, one per case.
std::vector<EnvelopeGolden<ClientMessage>> clientEnvelopeGoldens() {
    // A row's position must equal the numeric value of its message's kind, which the test checks,
    // so a new message goes in at its place in the enumeration and not simply at the end.
    // PAIRING_INFO and SPEAKER_TEST carry no data from the client: they are made by named
    // functions and their payload is "{}".
    return {
        {"HELLO",
         {HelloPayload{"orvanta2-client", 1, 3, {"x-feature"}}},
         R"({"build": "orvanta2-client", "features": ["x-feature"], "maxV": 3, "minV": 1})"},
        {"PAIRING_INFO", ClientMessage::pairingInfo(), "{}"},
        {"JOIN_DEVICE",
         {JoinPayload{"123456", "mac-station", "תחנה", "production", false, true}},
         R"({
            "chooseRole": true,
            "deviceId": "mac-station",
            "deviceName": "תחנה",
            "pairingCode": "123456",
            "roleId": "production",
            "takeover": false
         })"},
        {"HEARTBEAT", {HeartbeatPayload{7, 1714588200000}}, R"({"sentAtMs": 1714588200000, "sequence": 7})"},
        {"PTT_START",
         {PttStartPayload{"btn-1", V{"sound", "light"}, 2}},
         R"({"buttonId": "btn-1", "priority": 2, "targetRoleIds": ["sound", "light"]})"},
        {"PTT_STOP",
         {PttStopPayload{"0B7E4D8C-2F1A-4E5B-8C9D-0A1B2C3D4E5F"}},
         R"({"sessionId": "0B7E4D8C-2F1A-4E5B-8C9D-0A1B2C3D4E5F"})"},
        {"QUICK_MESSAGE", {QuickMessagePayload{"btn-2"}}, R"({"buttonId": "btn-2"})"},
        {"ACK_ALERT", {AckAlertPayload{"A-1"}}, R"({"alertId": "A-1"})"},
        {"DEVICE_STATE",
         {DeviceStatePayload{12.5, MicrophoneStatus::blocked, AudioQuality::poor, 5.5}},
         R"({"audioQuality": "poor", "concealedPct": 5.5, "micStatus": "blocked", "rttMs": 12.5})"},
        {"SPEAKER_TEST", ClientMessage::speakerTest(), "{}"},
        {"SAVE_LAYOUT", {SaveLayoutPayload{{{"talk", tile}}}}, R"({"layout": {"talk": @tile}})"},
        {"HANDOVER_REQUEST",
         {HandoverRequestPayload{"sound", "אייפד"}},
         R"({"deviceName": "אייפד", "roleId": "sound"})"},
        {"HANDOVER_RESPONSE",
         {HandoverResponsePayload{"R-1", true}},
         R"({"approved": true, "requestId": "R-1"})"},
        {"SETLIST_CONTROL",
         {SetlistControlPayload{SetlistAction::jump, "song-2", 45}},
         R"({"action": "jump", "itemId": "song-2", "seconds": 45})"},
        {"MANAGER_LOGIN",
         {ManagerLoginPayload{"מנהל", "p@ss/w0rd"}},
         R"({"password": "p@ss/w0rd", "username": "מנהל"})"},
        {"MANAGER_ACTION",
         {ManagerActionPayload{ManagerActionKind::forceMuteDevice, "למקומות", 1, V{"sound"}, "dev-1", false}},
         R"({
            "action": "force-mute-device",
            "active": false,
            "deviceId": "dev-1",
            "label": "למקומות",
            "priority": 1,
            "targetRoleIds": ["sound"]
         })"},
    };
}

// Ordered by kind like the client list. HELLO and PAIRING_INFO occur in both directions, but here
// PAIRING_INFO has a payload. The ERROR row needs the raw string delimiter x because its message
// ends in (v3) followed by a quote, and that pair of characters would close a plain raw string
// early.
std::vector<EnvelopeGolden<ServerMessage>> serverEnvelopeGoldens() {
    return {
        {"HELLO",
         {HelloPayload{"orvanta2-dev", 2, 2, {"x-feature"}}},
         R"({"build": "orvanta2-dev", "features": ["x-feature"], "maxV": 2, "minV": 2})"},
        {"PAIRING_INFO",
         {PairingInfoPayload{"הופעה", {{production, true}, {sound, false}}}},
         R"({
            "roles": [{"occupied": true, "role": @production}, {"occupied": false, "role": @sound}],
            "showName": "הופעה"
         })"},
        {"CONFIG_SYNC", {fullConfig()}, configGolden},
        {"MEDIA_GRANT",
         {MediaGrantPayload{50000, "AAECAwQFBgcICQoLDA0ODw==", 48000, 480}},
         R"({"frameSamples": 480, "port": 50000, "sampleRate": 48000, "token": "AAECAwQFBgcICQoLDA0ODw=="})"},
        {"USER_STATE",
         {UserStatePayload{{{"production", true}, {"sound", false}}}},
         R"({"presence": {"production": true, "sound": false}})"},
        {"PTT_GRANTED",
         {PttGrantedPayload{"S-1", {"sound", "light"}, PttWarningCode::consoleOnly}},
         R"({"sessionId": "S-1", "targetRoleIds": ["sound", "light"], "warning": "CONSOLE_ONLY"})"},
        {"PTT_DENIED", {PttDeniedPayload{PttDenialCode::targetBusy}}, R"({"code": "TARGET_BUSY"})"},
        {"SPEAKER_ACTIVE",
         {SpeakerActivePayload{"S-1", "production", {"sound"}, false}},
         R"({"active": false, "fromRoleId": "production", "sessionId": "S-1", "targetRoleIds": ["sound"]})"},
        {"FORCE_MUTE", {ForceMutePayload{ForceMuteReason::watchdog}}, R"({"reason": "WATCHDOG"})"},
        {"SILENCE_MODE", {SilenceModePayload{true}}, R"({"active": true})"},
        {"QUICK_MESSAGE_RECEIVED",
         {QuickMessageReceivedPayload{
             "A-1", "sound", {"production", "light"}, "מוכנים", 0, AlertStatus::acknowledged, {"light"}}},
         R"({
            "acknowledgedByRoleIds": ["light"],
            "alertId": "A-1",
            "fromRoleId": "sound",
            "label": "מוכנים",
            "priority": 0,
            "status": "acknowledged",
            "targetRoleIds": ["production", "light"]
         })"},
        {"ALERT_ACKNOWLEDGED",
         {AlertAcknowledgedPayload{"A-1", "light", AlertStatus::done, {"sound", "light"}}},
         R"({
            "acknowledgedByRoleId": "light",
            "acknowledgedByRoleIds": ["sound", "light"],
            "alertId": "A-1",
            "status": "done"
         })"},
        {"URGENT_ALERT",
         {UrgentAlertPayload{
             "A-2", "production", {"sound"}, "כניסה", "תאורה", 2, CueKind::standby, "#FF0000", true, 10}},
         R"({
            "alertId": "A-2",
            "color": "#FF0000",
            "countdownSec": 10,
            "cue": "standby",
            "fromRoleId": "production",
            "label": "כניסה",
            "priority": 2,
            "requiresAck": true,
            "sublabel": "תאורה",
            "targetRoleIds": ["sound"]
         })"},
        {"CUE_CLEARED", {CueClearedPayload{"A-2"}}, R"({"alertId": "A-2"})"},
        {"SETLIST_SYNC",
         {SetlistSyncPayload{{field}, {item}, live}},
         R"({"fields": [@field], "items": [@item], "state": @live})"},
        {"SETLIST_ALERT",
         {SetlistAlertPayload{"song-2", "השיר הבא", 30, "בלי הפסקה", false}},
         R"({"cancel": false, "itemId": "song-2", "message": "בלי הפסקה", "seconds": 30, "title": "השיר הבא"})"},
        {"SHOW_TIMER",
         {ShowTimerPayload{"הפסקה", 1714588260000, 1714588200000, 10, false}},
         R"({
            "blinkAtSec": 10,
            "cancel": false,
            "endsAtMs": 1714588260000,
            "label": "הפסקה",
            "serverNowMs": 1714588200000
         })"},
        {"NETWORK_STATE", {NetworkStatePayload{12.5, 0.5}}, R"({"packetLossPct": 0.5, "rttMs": 12.5})"},
        {"TRANSCRIPT",
         {TranscriptPayload{"transcript-S-1",
                            "S-1",
                            "production",
                            {"sound"},
                            "בדיקה",
                            0.875,
                            "he",
                            TranscriptStatus::partial}},
         R"({
            "confidence": 0.875,
            "fromRoleId": "production",
            "id": "transcript-S-1",
            "language": "he",
            "sessionId": "S-1",
            "status": "partial",
            "targetRoleIds": ["sound"],
            "text": "בדיקה"
         })"},
        {"HANDOVER_ASKED",
         {HandoverAskedPayload{"R-1", "אייפד", "סאונד", 20}},
         R"({"deviceName": "אייפד", "expiresInSec": 20, "requestId": "R-1", "roleName": "סאונד"})"},
        {"HANDOVER_RESULT",
         {HandoverResultPayload{false, ErrorCode::handoverDeclined}},
         R"({"approved": false, "reasonCode": "HANDOVER_DECLINED"})"},
        {"LAYOUT_SAVED", {LayoutSavedPayload{9}}, R"({"configEpoch": 9})"},
        {"CALIBRATE_MIC", {CalibrateMicPayload{8000}}, R"({"durationMs": 8000})"},
        {"MANAGER_STATE",
         {ManagerStatePayload{"ראש צוות",
                              "team",
                              V{"mute", "configuration"},
                              V{"crew"},
                              {production, sound},
                              {crew},
                              std::vector{field},
                              std::vector{item},
                              live,
                              true,
                              {{"production", true}, {"sound", false}}}},
         R"({
            "accountName": "ראש צוות",
            "groupIds": ["crew"],
            "groups": [@crew],
            "kind": "team",
            "permissions": ["mute", "configuration"],
            "presence": {"production": true, "sound": false},
            "roles": [@production, @sound],
            "setlist": [@item],
            "setlistFields": [@field],
            "setlistLive": @live,
            "silenceActive": true
         })"},
        {"ERROR",
         {ErrorPayload{ErrorCode::protocolMismatch, "גרסת התוכנה של המכשיר אינה תואמת (v3)", true}},
         R"x({"code": "PROTOCOL_MISMATCH", "fatal": true, "message": "גרסת התוכנה של המכשיר אינה תואמת (v3)"})x"},
    };
}

} // namespace

// Each fragment is checked here against its own record, so when a larger golden fails while this
// test passes, the fault lies outside the shared fragments.
TEST(Golden, ShowModelRecords) {
    expectRecordGolden(production, "@production");
    expectRecordGolden(sound, "@sound");
    expectRecordGolden(crew, "@crew");
    expectRecordGolden(button, "@button");
    expectRecordGolden(tile, "@tile");
    expectRecordGolden(cue, "@cue");
    expectRecordGolden(field, "@field");
    expectRecordGolden(item, "@item");
    expectRecordGolden(live, "@live");
    // This record has no fragment of its own, so its text is written out here around the
    // @production one.
    expectRecordGolden(PairingRoleInfo{production, true}, R"({"occupied": true, "role": @production})");
}

// Kept apart from the other records because expectRecordGolden needs operator==, which
// ClientConfig lacks. The second half tests the helper itself, since a comparison that ignored a
// field would let a decoding error through.
TEST(Golden, ClientConfig) {
    const std::string expected = golden(configGolden);
    EXPECT_EQ(json::encodeText(fullConfig()), expected);
    EXPECT_TRUE(sameConfig(json::decodeText<ClientConfig>(expected), fullConfig()));
    expectNoEmptyContainers(*json::parse(expected));

    // The comparison above would miss a field that the helper forgot; each field must matter to it.
    const ClientConfig base = fullConfig();
    // One copy for each of the 13 fields in sameConfig, in the same order, so the index in a
    // failure message points to the entry in its std::tie list.
    std::vector<ClientConfig> changed(13, base);
    changed[0].reason = ConfigSyncReason::update;
    changed[1].configEpoch = 5;
    changed[2].deviceId = "dev-2";
    // Must differ from the base, whose role is sound; assigning sound here would change nothing
    // and the check would fail.
    changed[3].role = production;
    // Leaves production alone in the list, a difference in length and not in any remaining
    // element.
    changed[4].roles.pop_back();
    changed[5].groups.clear();
    changed[6].buttons.clear();
    // Empties an optional, so from here on the comparison is between a value that is absent and
    // one that is present.
    changed[7].layout.reset();
    changed[8].setlistFields.reset();
    changed[9].setlist.reset();
    changed[10].setlistLive.reset();
    changed[11].cues.reset();
    changed[12].presence.reset();
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_FALSE(sameConfig(changed[i], base)) << "field " << i;
}

// Sends each client message through the codec both ways, against a frame that was written by hand.
TEST(Golden, ClientEnvelopes) {
    const auto goldens = clientEnvelopeGoldens();
    // Fatal on purpose: with a row missing, the positions checked below would no longer match the
    // kinds and would bury the cause in further failures. A new client message means changing this
    // number too.
    ASSERT_EQ(goldens.size(), 16u);
    for (std::size_t i = 0; i < goldens.size(); ++i) {
        const auto& g = goldens[i];
        SCOPED_TRACE(std::string(g.type));
        // PTT_START, for example, stands fifth, so its kind must have the value 4.
        EXPECT_EQ(static_cast<std::size_t>(g.message.kind()), i) << "one golden per case, in catalogue order";
        const std::string expected = envelope(g.type, g.payload);
        EXPECT_EQ(WireCodec::encode(g.message, messageId), expected);
        // Reads the golden and not the encoded text, so a failure in encoding doesn't hide or
        // cause one in decoding. The id is checked as well, since it travels in the frame and not
        // in the message.
        auto decoded = WireCodec::decodeClient(expected);
        EXPECT_EQ(decoded.id, messageId);
        EXPECT_EQ(decoded.message, g.message);
        // The two client messages without data have an empty "p" object by design, which the check
        // would report as an empty container at /p.
        if (g.payload != "{}") expectNoEmptyContainers(*json::parse(expected));
    }
}

// Follows the client test, with the differences that ServerMessage and the server payloads call
// for.
TEST(Golden, ServerEnvelopes) {
    const auto goldens = serverEnvelopeGoldens();
    // Counts the rows before any is read, for the same reason as in the client test.
    ASSERT_EQ(goldens.size(), 25u);
    for (std::size_t i = 0; i < goldens.size(); ++i) {
        const auto& g = goldens[i];
        SCOPED_TRACE(std::string(g.type));
        EXPECT_EQ(static_cast<std::size_t>(g.message.kind()), i) << "one golden per case, in catalogue order";
        const std::string expected = envelope(g.type, g.payload);
        EXPECT_EQ(WireCodec::encode(g.message, messageId), expected);
        // The decoder has to match the direction: PAIRING_INFO has the same type text on both
        // sides but an empty payload from a client and a filled one from the server.
        auto decoded = WireCodec::decodeServer(expected);
        EXPECT_EQ(decoded.id, messageId);
        // Compared through sameMessage, so a failure prints only false and not the two values; the
        // trace above names the message type.
        EXPECT_TRUE(sameMessage(decoded.message, g.message));
        // Needs no exception here, because no server payload in the list is empty.
        expectNoEmptyContainers(*json::parse(expected));
    }
}
