#include "OVDomain/ShowConfig.hpp"

#include "OVFoundation/Json.hpp"

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

Json ShowConfig::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "name", name);
    put(j, "roles", roles);
    put(j, "groups", groups);
    put(j, "buttons", buttons);
    put(j, "cues", cues);
    put(j, "setlistFields", setlistFields);
    put(j, "setlist", setlist);
    put(j, "setlistLive", setlistLive);
    put(j, "layouts", layouts);
    put(j, "setlistAdvance", setlistAdvance);
    return j;
}

ShowConfig ShowConfig::fromJson(const Json& j) {
    json::expectObject(j, "ShowConfig");
    return {required<std::string>(j, "id"),
            required<std::string>(j, "name"),
            required<std::vector<Role>>(j, "roles"),
            required<std::vector<Group>>(j, "groups"),
            required<std::vector<PttButton>>(j, "buttons"),
            optional<std::vector<StageCue>>(j, "cues"),
            optional<std::vector<SetlistField>>(j, "setlistFields"),
            optional<std::vector<SetlistItem>>(j, "setlist"),
            optional<SetlistLiveState>(j, "setlistLive"),
            optional<std::map<std::string, RoleLayout>>(j, "layouts"),
            optional<SetlistAdvanceMode>(j, "setlistAdvance")};
}

const Role* ShowConfig::role(const std::string& roleId) const {
    for (const auto& r : roles)
        if (r.id == roleId) return &r;
    return nullptr;
}

const Group* ShowConfig::group(const std::string& groupId) const {
    for (const auto& g : groups)
        if (g.id == groupId) return &g;
    return nullptr;
}

} // namespace ov
