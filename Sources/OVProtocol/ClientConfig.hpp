#pragma once

// The payload of "CONFIG_SYNC": everything one device needs to play its role.

#include "OVProtocol/ShowModel.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

enum class ConfigSyncReason { join, update, roleChange };

// Encoded and decoded only: it has no equality. The setlist, cue and layout fields are absent exactly
// when the show holds none, so an absent list stays distinct from an empty one.
struct ClientConfig {
    ConfigSyncReason reason = ConfigSyncReason::join;
    std::int64_t configEpoch = 0;
    std::string deviceId;
    Role role;
    std::vector<Role> roles;
    std::vector<Group> groups;
    std::vector<PttButton> buttons;
    std::optional<RoleLayout> layout;
    std::optional<std::vector<SetlistField>> setlistFields;
    std::optional<std::vector<SetlistItem>> setlist;
    std::optional<SetlistLiveState> setlistLive;
    std::optional<std::vector<StageCue>> cues;
    std::optional<std::map<std::string, bool>> presence;

    json::Json toJson() const;
    static ClientConfig fromJson(const json::Json& j);
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::ConfigSyncReason> {
    using E = ov::ConfigSyncReason;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::join, "join"},
        {E::update, "update"},
        {E::roleChange, "roleChange"},
    }};
};
