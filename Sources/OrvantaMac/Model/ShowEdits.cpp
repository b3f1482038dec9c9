/*
 * Applies the show editor's changes to a copy of the show and answers the questions of its target
 * pickers from that same copy. Most edits find an element by id through the small templates at the
 * top, change it in place and report whether it was there. Additions take a fresh id from
 * newElementId(), append the element and return the id, so that the caller can address it in the
 * next call. Deleting a role or a group also reaches into the buttons that refer to it. The cue
 * list, unlike the others, may be absent, so code that touches it checks for it or creates it
 * first.
 */
#include "OrvantaMac/Model/ShowEdits.hpp"

#include "OrvantaMac/Model/EditBasics.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <utility>

namespace ov::edit {
namespace {

// The pointer leads into the vector itself, so writing through it changes the copy; adding or
// erasing elements can make it invalid.
template <class T>
T* firstWithId(std::vector<T>& items, std::string_view id) {
    const auto it = std::ranges::find_if(items, [id](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// The read-only twin, which the public find functions need because they take a const copy.
template <class T>
const T* firstWithId(const std::vector<T>& items, std::string_view id) {
    const auto it = std::ranges::find_if(items, [id](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// Takes out every element with the id, whereas firstWithId() stops at the first.
template <class T>
bool eraseWithId(std::vector<T>& items, std::string_view id) {
    return std::erase_if(items, [id](const T& item) { return item.id == id; }) > 0;
}

// Null stands for an absent list as well as for an unknown id, so the cue setters answer false to
// both.
StageCue* cueIn(ShowCopy& copy, std::string_view cueId) {
    return copy.cues ? firstWithId(*copy.cues, cueId) : nullptr;
}

// Runs `write` on the first element with `id`, when there is one.
template <class T, class Write>
bool writeById(std::vector<T>& items, std::string_view id, Write&& write) {
    // Only the first match is written to; a later element with the same id stays as it is.
    T* item = firstWithId(items, id);
    if (item == nullptr) return false;
    std::forward<Write>(write)(*item);
    return true;
}

// One past the highest position of `positions`, 0 when there is none.
template <class Range>
std::int64_t positionAfterAll(Range&& positions) {
    // An optional, because a start value of 0 could not be told from a real position 0. Positions
    // 2, 7 and 4 give the one after 7, which is 8; gaps left by deleted elements are not filled.
    std::optional<std::int64_t> highest;
    for (const std::int64_t p : positions)
        highest = highest ? std::max(*highest, p) : p;
    return highest ? positionAfter(*highest) : 0;
}

void appendOtherRoles(std::vector<TargetOption>& options, const ShowCopy& copy, std::string_view roleId) {
    for (const Role& role : copy.roles)
        if (role.id != roleId) options.push_back({role.id, role.name});
}

// The prefix decides how a group is stored: a group "g1" becomes "group:g1" with cueGroupPrefix
// and stays "g1" with an empty prefix, as the talk buttons use it.
void appendGroups(std::vector<TargetOption>& options, const ShowCopy& copy, std::string_view prefix) {
    for (const Group& group : copy.groups)
        options.push_back({std::string(prefix) + group.id, group.name});
}

} // namespace

const StageCue* findCue(const ShowCopy& copy, std::string_view cueId) {
    return copy.cues ? firstWithId(*copy.cues, cueId) : nullptr;
}

const Role* findRole(const ShowCopy& copy, std::string_view roleId) {
    return firstWithId(copy.roles, roleId);
}

const Group* findGroup(const ShowCopy& copy, std::string_view groupId) {
    return firstWithId(copy.groups, groupId);
}

const PttButton* findButton(const ShowCopy& copy, std::string_view buttonId) {
    return firstWithId(copy.buttons, buttonId);
}

// --- Stage cues -------------------------------------------------------------------------------------------

bool setCueLabel(ShowCopy& copy, std::string_view cueId, std::string label) {
    StageCue* cue = cueIn(copy, cueId);
    if (cue == nullptr) return false;
    cue->label = std::move(label);
    return true;
}

bool setCueTarget(ShowCopy& copy, std::string_view cueId, std::string target) {
    StageCue* cue = cueIn(copy, cueId);
    if (cue == nullptr) return false;
    // Stored as given: nothing here checks the target against cueTargetOptions().
    cue->target = std::move(target);
    return true;
}

bool stepCueColor(ShowCopy& copy, std::string_view cueId) {
    StageCue* cue = cueIn(copy, cueId);
    if (cue == nullptr) return false;
    cue->color = nextPaletteColor(cue->color);
    return true;
}

bool setCueRequiresAck(ShowCopy& copy, std::string_view cueId, bool requiresAck) {
    StageCue* cue = cueIn(copy, cueId);
    if (cue == nullptr) return false;
    cue->requiresAck = requiresAck;
    return true;
}

bool deleteCue(ShowCopy& copy, std::string_view cueId) {
    // The test for the list comes first because an absent one must not be dereferenced. Deleting
    // the last cue leaves an empty list, not an absent one.
    return copy.cues && eraseWithId(*copy.cues, cueId);
}

std::string addCue(ShowCopy& copy, std::string label) {
    if (!copy.cues) copy.cues.emplace();
    StageCue cue;
    cue.id = newElementId("cue-");
    cue.label = std::move(label);
    cue.target = std::string(everyoneTarget);
    cue.color = std::string(newCueColor);
    // Worked out before the cue is appended, so that its own default position is not counted among
    // the others.
    cue.position = positionAfterAll(*copy.cues | std::views::transform(&StageCue::position));
    copy.cues->push_back(std::move(cue));
    return copy.cues->back().id;
}

std::vector<TargetOption> cueTargetOptions(const ShowCopy& copy, std::string_view everyoneName) {
    std::vector<TargetOption> options;
    options.reserve(1 + copy.roles.size() + copy.groups.size());
    options.push_back({std::string(everyoneTarget), std::string(everyoneName)});
    for (const Role& role : copy.roles)
        options.push_back({role.id, role.name});
    // Roles and groups end up in the same target string of a cue; the prefix is what tells a group
    // from a role there.
    appendGroups(options, copy, cueGroupPrefix);
    return options;
}

// --- Roles ------------------------------------------------------------------------------------------------

std::vector<Role> listedRoles(const ShowCopy& copy) {
    std::vector<Role> roles;
    for (const Role& role : copy.roles)
        if (role.id != productionRoleId) roles.push_back(role);
    return roles;
}

bool setRoleName(ShowCopy& copy, std::string_view roleId, std::string name) {
    return writeById(copy.roles, roleId, [&](Role& role) { role.name = std::move(name); });
}

bool stepRoleColor(ShowCopy& copy, std::string_view roleId) {
    return writeById(copy.roles, roleId, [](Role& role) { role.color = nextPaletteColor(role.color); });
}

bool hasPermission(const Role& role, RolePermission permission) {
    // Absent permissions mean that the role holds none, and are tested before the list is read.
    return role.permissions && std::ranges::find(*role.permissions, permission) != role.permissions->end();
}

bool toggleRolePermission(ShowCopy& copy, std::string_view roleId, RolePermission permission) {
    return writeById(copy.roles, roleId, [permission](Role& role) {
        // Rebuilt in declaration order: a role compares its permissions in order, so the same set must always
        // be stored the same way.
        constexpr std::array all{RolePermission::setlist, RolePermission::setlistAlert,
                                 RolePermission::setlistJump};
        std::vector<RolePermission> next;
        // The comparison flips just the one asked for: with setlist and setlistJump held, toggling
        // setlistAlert keeps all three, and toggling it again drops it alone. A permission missing
        // from `all` would be lost at the next toggle, so a new one must be added there.
        for (const RolePermission p : all)
            if (hasPermission(role, p) != (p == permission)) next.push_back(p);
        // An empty set is stored as absent, so that a role whose last permission was turned off
        // has the same form as one that never had any.
        if (next.empty())
            role.permissions.reset();
        else
            role.permissions = std::move(next);
    });
}

bool deleteRole(ShowCopy& copy, std::string_view roleId) {
    // The count adds up roles, memberships and buttons, so the answer is true even when the role
    // itself is gone and only leftovers were cleared.
    std::size_t removed = std::erase_if(copy.roles, [roleId](const Role& r) { return r.id == roleId; });
    for (Group& group : copy.groups)
        removed += std::erase(group.memberRoleIds, roleId);
    // The target is compared whatever the button's kind, so quick buttons aimed at the role go as
    // well as direct ones.
    removed += std::erase_if(
        copy.buttons, [roleId](const PttButton& b) { return b.roleId == roleId || b.targetId == roleId; });
    return removed > 0;
}

std::string addRole(ShowCopy& copy, std::string name) {
    Role role;
    role.id = newElementId("role-");
    role.name = std::move(name);
    // The size is read before the role is appended: the fourth role gets palette index 3. After a
    // deletion an index can come up again, so two roles may share a colour.
    role.color = paletteColor(copy.roles.size());
    copy.roles.push_back(std::move(role));
    return copy.roles.back().id;
}

// --- Groups -----------------------------------------------------------------------------------------------

bool setGroupName(ShowCopy& copy, std::string_view groupId, std::string name) {
    return writeById(copy.groups, groupId, [&](Group& group) { group.name = std::move(name); });
}

bool isMember(const Group& group, std::string_view roleId) {
    return std::ranges::find(group.memberRoleIds, roleId) != group.memberRoleIds.end();
}

void toggleId(std::vector<std::string>& ids, std::string_view id) {
    // The erase does both the removal and the test. Toggling "a" in a, b, a leaves b; toggling it
    // again gives b, a.
    if (std::erase(ids, id) == 0) ids.emplace_back(id);
}

bool toggleGroupMember(ShowCopy& copy, std::string_view groupId, std::string_view roleId) {
    return writeById(copy.groups, groupId, [roleId](Group& group) { toggleId(group.memberRoleIds, roleId); });
}

bool deleteGroup(ShowCopy& copy, std::string_view groupId) {
    std::size_t removed = std::erase_if(copy.groups, [groupId](const Group& g) { return g.id == groupId; });
    removed += std::erase_if(copy.buttons, [groupId](const PttButton& b) {
        // The kind is checked here, unlike in deleteRole(), so a quick button keeps its target
        // although the group is gone.
        return b.kind == PttButtonKind::group && b.targetId == groupId;
    });
    return removed > 0;
}

std::string addGroup(ShowCopy& copy, std::string name) {
    Group group;
    group.id = newElementId("group-");
    group.name = std::move(name);
    copy.groups.push_back(std::move(group));
    return copy.groups.back().id;
}

// --- Talk buttons -----------------------------------------------------------------------------------------

std::vector<TargetOption> targetOptions(const ShowCopy& copy, std::string_view roleId, PttButtonKind kind,
                                        std::string_view everyoneName) {
    std::vector<TargetOption> options;
    // Each condition shuts out one kind, so a quick button passes all three. The order matters
    // beyond display: setButtonKind() takes the first entry as the new target.
    if (kind != PttButtonKind::direct)
        options.push_back({std::string(everyoneTarget), std::string(everyoneName)});
    if (kind != PttButtonKind::group) appendOtherRoles(options, copy, roleId);
    if (kind != PttButtonKind::direct) appendGroups(options, copy, {});
    return options;
}

std::vector<PttButton> buttonsOf(const ShowCopy& copy, std::string_view roleId) {
    std::vector<PttButton> buttons;
    for (const PttButton& button : copy.buttons)
        if (button.roleId == roleId) buttons.push_back(button);
    // The stable sort is what keeps buttons of equal position in show order; the copy's own list
    // is not reordered.
    std::ranges::stable_sort(buttons, {}, &PttButton::position);
    return buttons;
}

std::string addButton(ShowCopy& copy, std::string_view roleId, std::string label) {
    PttButton button;
    button.id = newElementId("btn-");
    button.roleId = std::string(roleId);
    button.label = std::move(label);
    button.kind = PttButtonKind::direct;
    // With no other role to talk to, the button is aimed at its own role, so the target is not
    // left empty.
    const auto other = std::ranges::find_if(copy.roles, [roleId](const Role& r) { return r.id != roleId; });
    button.targetId = other != copy.roles.end() ? other->id : std::string(roleId);
    button.priority = 0;
    // Only this role's buttons count: if it has positions 0 and 1 and another role has 5, the new
    // button gets 2.
    button.position = positionAfterAll(
        copy.buttons | std::views::filter([roleId](const PttButton& b) { return b.roleId == roleId; }) |
        std::views::transform(&PttButton::position));
    copy.buttons.push_back(std::move(button));
    return copy.buttons.back().id;
}

bool setButtonLabel(ShowCopy& copy, std::string_view buttonId, std::string label) {
    return writeById(copy.buttons, buttonId, [&](PttButton& b) { b.label = std::move(label); });
}

bool setButtonKind(ShowCopy& copy, std::string_view buttonId, PttButtonKind kind) {
    PttButton* button = firstWithId(copy.buttons, buttonId);
    if (button == nullptr) return false;
    button->kind = kind;
    // Only the ids are used here, so the name for "everyone" can stay empty. The list is empty
    // only for a direct button when there is no other role. Setting the kind a button already has
    // resets its target too.
    const std::vector<TargetOption> options = targetOptions(copy, button->roleId, kind, {});
    button->targetId = options.empty() ? std::string(everyoneTarget) : options.front().id;
    return true;
}

bool setButtonTarget(ShowCopy& copy, std::string_view buttonId, std::string targetId) {
    return writeById(copy.buttons, buttonId, [&](PttButton& b) { b.targetId = std::move(targetId); });
}

bool setButtonPriority(ShowCopy& copy, std::string_view buttonId, std::int64_t priority) {
    // Any value is stored as it comes; no range is enforced here.
    return writeById(copy.buttons, buttonId, [priority](PttButton& b) { b.priority = priority; });
}

bool deleteButton(ShowCopy& copy, std::string_view buttonId) {
    return eraseWithId(copy.buttons, buttonId);
}

} // namespace ov::edit
