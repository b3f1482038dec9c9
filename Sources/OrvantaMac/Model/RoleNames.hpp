#pragma once

// Where a role id becomes the name shown for it.

#include "OVLocale/L10n.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <string>
#include <vector>

namespace ov {

// The name of the first of `roles` with exactly `roleId`; the id itself when none has it: for what may
// name a role of another show (the history) or something that is no role at all (a value of a logged
// event, a cue's target). A copy, so that it outlives both arguments (the id is often a temporary).
inline std::string shownRoleName(const std::vector<Role>& roles, const std::string& roleId) {
    for (const Role& role : roles)
        if (role.id == roleId) return role.name;
    return roleId;
}

// The role of a device, or of what a device sent, as the live page and the devices page show it: the
// name of the role in `roles` (the running show's); when the show has no such role (it was deleted while
// a device kept it), the panel's words for that, never a bare id. Before any role is known nothing is
// known to be deleted, and the id stands.
inline std::string deviceRoleName(const std::vector<Role>& roles, const std::string& roleId) {
    if (roles.empty()) return roleId;
    for (const Role& role : roles)
        if (role.id == roleId) return role.name;
    return L10n::t("p.devices.roleRemoved");
}

} // namespace ov
