#pragma once

// The one place a role id becomes the name shown for it.

#include "OVProtocol/ShowModel.hpp"

#include <string>
#include <vector>

namespace ov {

// The name of the first of `roles` with exactly `roleId`; the id itself when none has it (a role of
// another show, or one removed since). A copy, so that it outlives both arguments (the id is often a
// temporary).
inline std::string shownRoleName(const std::vector<Role>& roles, const std::string& roleId) {
    for (const Role& role : roles)
        if (role.id == roleId) return role.name;
    return roleId;
}

} // namespace ov
