#include "OVDomain/TargetResolution.hpp"

#include <unordered_set>

namespace ov {

namespace {

[[noreturn]] void notAllowed() {
    throw PttDenial(PttDenialCode::buttonNotAllowed);
}

// A group's members as targets: the source role left out, each member once.
std::vector<std::string> groupTargets(const Group& group, std::string_view sourceRoleId) {
    std::vector<std::string> members;
    members.reserve(group.memberRoleIds.size());
    for (const auto& id : group.memberRoleIds)
        if (id != sourceRoleId) members.push_back(id);
    return TargetResolution::orderedUnique(members);
}

} // namespace

std::vector<std::string> TargetResolution::resolveTargets(const ShowConfig& show,
                                                          const std::string& sourceRoleId,
                                                          const std::string& buttonId) {
    const PttButton* button = nullptr;
    for (const auto& b : show.buttons)
        if (b.id == buttonId && b.roleId == sourceRoleId) {
            button = &b;
            break;
        }
    if (!button) notAllowed();

    switch (button->kind) {
    case PttButtonKind::direct:
        if (!show.role(button->targetId)) notAllowed();
        return {button->targetId};
    case PttButtonKind::group:
        if (button->targetId == allRolesTarget) return allRoleTargets(show, sourceRoleId);
        if (const Group* group = show.group(button->targetId)) return groupTargets(*group, sourceRoleId);
        notAllowed();
    case PttButtonKind::quick:
        break;
    }
    notAllowed();
}

QuickMessageResolution TargetResolution::resolveQuickMessage(const ShowConfig& show,
                                                             const std::string& sourceRoleId,
                                                             const std::string& buttonId) {
    const PttButton* button = nullptr;
    for (const auto& b : show.buttons)
        if (b.id == buttonId && b.roleId == sourceRoleId && b.kind == PttButtonKind::quick) {
            button = &b;
            break;
        }
    if (!button) notAllowed();

    std::vector<std::string> targets;
    if (button->targetId == allRolesTarget)
        targets = allRoleTargets(show, sourceRoleId);
    else if (show.role(button->targetId))
        targets = {button->targetId};
    else if (const Group* group = show.group(button->targetId))
        targets = groupTargets(*group, sourceRoleId);
    else
        notAllowed();
    return {button->label, std::move(targets), button->priority};
}

std::vector<std::string> TargetResolution::allRoleTargets(const ShowConfig& show,
                                                          std::string_view excluding) {
    std::vector<std::string> ids;
    ids.reserve(show.roles.size());
    for (const auto& role : show.roles)
        if (role.id != excluding) ids.push_back(role.id);
    return ids;
}

std::vector<std::string> TargetResolution::orderedUnique(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(ids.size());
    for (const auto& id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

} // namespace ov
