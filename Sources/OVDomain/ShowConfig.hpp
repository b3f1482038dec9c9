#pragma once

#include "OVProtocol/ShowModel.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

enum class SetlistAdvanceMode { sequential, firstUnplayed };

// The whole show document. Absent optionals stay absent through JSON: an absent list is not an empty one.
struct ShowConfig {
    std::string id;
    std::string name;
    std::vector<Role> roles;
    std::vector<Group> groups;
    std::vector<PttButton> buttons;
    std::optional<std::vector<StageCue>> cues;
    std::optional<std::vector<SetlistField>> setlistFields;
    std::optional<std::vector<SetlistItem>> setlist;
    std::optional<SetlistLiveState> setlistLive;
    std::optional<std::map<std::string, RoleLayout>> layouts;
    std::optional<SetlistAdvanceMode> setlistAdvance;

    bool operator==(const ShowConfig&) const = default;
    json::Json toJson() const;
    static ShowConfig fromJson(const json::Json& j);

    // Absent advance mode reads as sequential.
    SetlistAdvanceMode advanceMode() const { return setlistAdvance.value_or(SetlistAdvanceMode::sequential); }
    const Role* role(const std::string& roleId) const;
    const Group* group(const std::string& groupId) const;
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::SetlistAdvanceMode> {
    using E = ov::SetlistAdvanceMode;
    static constexpr std::array<std::pair<E, std::string_view>, 2> table{{
        {E::sequential, "sequential"},
        {E::firstUnplayed, "first-unplayed"},
    }};
};
