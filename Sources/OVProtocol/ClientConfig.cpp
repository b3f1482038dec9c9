#include "OVProtocol/ClientConfig.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json ClientConfig::toJson() const {
    Json j = Json::object();
    put(j, "reason", reason);
    put(j, "configEpoch", configEpoch);
    put(j, "deviceId", deviceId);
    put(j, "role", role);
    put(j, "roles", roles);
    put(j, "groups", groups);
    put(j, "buttons", buttons);
    put(j, "layout", layout);
    put(j, "setlistFields", setlistFields);
    put(j, "setlist", setlist);
    put(j, "setlistLive", setlistLive);
    put(j, "cues", cues);
    put(j, "presence", presence);
    return j;
}

ClientConfig ClientConfig::fromJson(const Json& j) {
    json::expectObject(j, "ClientConfig");
    return {required<ConfigSyncReason>(j, "reason"),
            required<std::int64_t>(j, "configEpoch"),
            required<std::string>(j, "deviceId"),
            required<Role>(j, "role"),
            required<std::vector<Role>>(j, "roles"),
            required<std::vector<Group>>(j, "groups"),
            required<std::vector<PttButton>>(j, "buttons"),
            optional<RoleLayout>(j, "layout"),
            optional<std::vector<SetlistField>>(j, "setlistFields"),
            optional<std::vector<SetlistItem>>(j, "setlist"),
            optional<SetlistLiveState>(j, "setlistLive"),
            optional<std::vector<StageCue>>(j, "cues"),
            optional<std::map<std::string, bool>>(j, "presence")};
}

} // namespace ov
