/*
 * Converts a manager's sign-in, the state shown to that manager and the manager's actions between
 * structs and JSON objects. Keys are repeated in each toJson and fromJson pair and must stay equal
 * in both. Decoding fills the structs by position, so the reads follow the members' order in the
 * header.
 */
#include "OVProtocol/ManagerPayloads.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json ManagerLoginPayload::toJson() const {
    Json j = Json::object();
    put(j, "username", username);
    put(j, "password", password);
    return j;
}

ManagerLoginPayload ManagerLoginPayload::fromJson(const Json& j) {
    json::expectObject(j, "ManagerLoginPayload");
    return {required<std::string>(j, "username"), required<std::string>(j, "password")};
}

Json ManagerStatePayload::toJson() const {
    Json j = Json::object();
    put(j, "accountName", accountName);
    put(j, "kind", kind);
    put(j, "permissions", permissions);
    put(j, "groupIds", groupIds);
    put(j, "roles", roles);
    put(j, "groups", groups);
    put(j, "setlistFields", setlistFields);
    put(j, "setlist", setlist);
    put(j, "setlistLive", setlistLive);
    put(j, "silenceActive", silenceActive);
    put(j, "presence", presence);
    return j;
}

// The three setlist fields are optional but sit in the middle of the list, since silenceActive and
// presence, both required, are declared after them. The reads of permissions and groupIds have the
// same type, so exchanging them would compile and pass team ids off as permissions. The kind is
// kept as plain text, so a value new to this code still decodes.
ManagerStatePayload ManagerStatePayload::fromJson(const Json& j) {
    json::expectObject(j, "ManagerStatePayload");
    return {required<std::string>(j, "accountName"),
            required<std::string>(j, "kind"),
            required<std::vector<std::string>>(j, "permissions"),
            required<std::vector<std::string>>(j, "groupIds"),
            required<std::vector<Role>>(j, "roles"),
            required<std::vector<Group>>(j, "groups"),
            optional<std::vector<SetlistField>>(j, "setlistFields"),
            optional<std::vector<SetlistItem>>(j, "setlist"),
            optional<SetlistLiveState>(j, "setlistLive"),
            required<bool>(j, "silenceActive"),
            required<std::map<std::string, bool>>(j, "presence")};
}

Json ManagerActionPayload::toJson() const {
    Json j = Json::object();
    put(j, "action", action);
    put(j, "label", label);
    put(j, "priority", priority);
    put(j, "targetRoleIds", targetRoleIds);
    put(j, "deviceId", deviceId);
    put(j, "active", active);
    return j;
}

// Only action is required, and its fields are not checked against it here: an object holding just
// "set-silence" decodes with active empty, so code handling an action must test the optionals it
// needs.
ManagerActionPayload ManagerActionPayload::fromJson(const Json& j) {
    json::expectObject(j, "ManagerActionPayload");
    return {required<ManagerActionKind>(j, "action"), optional<std::string>(j, "label"),
            optional<std::int64_t>(j, "priority"),    optional<std::vector<std::string>>(j, "targetRoleIds"),
            optional<std::string>(j, "deviceId"),     optional<bool>(j, "active")};
}

} // namespace ov
