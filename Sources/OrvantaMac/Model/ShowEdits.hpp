#pragma once

// The editing rules of the show editor's cards (stage cues, roles, groups, talk buttons) as plain functions
// over the editor's copy of the show. No Qt widgets: a card's row calls one of these from its user signal,
// inside `ShowWorkingCopy::modify`, and the rules run in plain tests.
//
// A change aimed at an element by id returns whether it found the element (the card counts the edit only
// then). Deletes return whether they removed anything; adds return the new element's id. Texts the operator
// sees (a new element's name, "everyone") are given by the caller, already translated.

#include "OVProtocol/ShowModel.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::edit {

using ShowCopy = ShowEngine::ShowEdit;

// The target that addresses every device.
inline constexpr std::string_view everyoneTarget = "__all__";
// The role of the operator's own station: kept out of the roles card's rows.
inline constexpr std::string_view productionRoleId = "production";
// A cue aimed at a group names it with this prefix ("group:" + id).
inline constexpr std::string_view cueGroupPrefix = "group:";
// The colour of a new cue (outside the palette: its first swatch click gives the palette's first colour).
inline constexpr std::string_view newCueColor = "#F5A524";

// One choice of a target picker: the value stored and the name shown.
struct TargetOption {
    std::string id;
    std::string name;

    bool operator==(const TargetOption&) const = default;
};

// Looking elements up by id (the first with that id); null when there is none. The pointers hold until the
// copy changes.
const StageCue* findCue(const ShowCopy& copy, std::string_view cueId);
const Role* findRole(const ShowCopy& copy, std::string_view roleId);
const Group* findGroup(const ShowCopy& copy, std::string_view groupId);
const PttButton* findButton(const ShowCopy& copy, std::string_view buttonId);

// --- Stage cues -------------------------------------------------------------------------------------------

bool setCueLabel(ShowCopy& copy, std::string_view cueId, std::string label);
bool setCueTarget(ShowCopy& copy, std::string_view cueId, std::string target);
// The cue's colour becomes the palette colour after it.
bool stepCueColor(ShowCopy& copy, std::string_view cueId);
bool setCueRequiresAck(ShowCopy& copy, std::string_view cueId, bool requiresAck);
// Removes every cue with that id; the others keep their order and positions, an absent list stays absent.
bool deleteCue(ShowCopy& copy, std::string_view cueId);
// Appends a cue for everyone in `newCueColor` after all others (position one past the highest, held at the
// largest position), creating the list when it is absent. Returns its id.
std::string addCue(ShowCopy& copy, std::string label);
// What a cue may target: everyone, every role (production included) by id, every group as "group:" + id.
std::vector<TargetOption> cueTargetOptions(const ShowCopy& copy, std::string_view everyoneName);

// --- Roles ------------------------------------------------------------------------------------------------

// The roles the roles card lists, in show order: all but the production role.
std::vector<Role> listedRoles(const ShowCopy& copy);
bool setRoleName(ShowCopy& copy, std::string_view roleId, std::string name);
bool stepRoleColor(ShowCopy& copy, std::string_view roleId);
bool hasPermission(const Role& role, RolePermission permission);
// Turns `permission` on when the role lacks it, off when it holds it. The permissions are a set: stored in
// declaration order without repeats, and absent when none is left. Other permissions are kept.
bool toggleRolePermission(ShowCopy& copy, std::string_view roleId, RolePermission permission);
// Removes the role, its id from every group (groups stay, also empty ones), and every talk button that
// belongs to it or is aimed at it. Cues aimed at it are kept.
bool deleteRole(ShowCopy& copy, std::string_view roleId);
// Appends a role without permissions, coloured by its place among all roles (production counted).
std::string addRole(ShowCopy& copy, std::string name);

// --- Groups -----------------------------------------------------------------------------------------------

bool setGroupName(ShowCopy& copy, std::string_view groupId, std::string name);
bool isMember(const Group& group, std::string_view roleId);
// Toggles `id` in a list of ids: one that is there leaves (every occurrence of it, the others keeping their
// order), one that is not joins at the end.
void toggleId(std::vector<std::string>& ids, std::string_view id);
// A member leaves (every occurrence of its id); anyone else joins at the end.
bool toggleGroupMember(ShowCopy& copy, std::string_view groupId, std::string_view roleId);
// Removes the group and the group-kind talk buttons aimed at it. Message buttons and cues aimed at it are
// kept.
bool deleteGroup(ShowCopy& copy, std::string_view groupId);
std::string addGroup(ShowCopy& copy, std::string name);

// --- Talk buttons -----------------------------------------------------------------------------------------

// The targets a button of `roleId` with `kind` may have, in show order: direct = the other roles; group =
// everyone, then the groups; quick = everyone, the other roles, then the groups. Production is an ordinary
// role here.
std::vector<TargetOption> targetOptions(const ShowCopy& copy, std::string_view roleId, PttButtonKind kind,
                                        std::string_view everyoneName);
// The role's buttons ordered by position; equal positions keep show order.
std::vector<PttButton> buttonsOf(const ShowCopy& copy, std::string_view roleId);
// Appends a direct button of `roleId`, priority 0, after the role's other buttons (position one past their
// highest, held at the largest position), aimed at the first other role, else at the role itself.
std::string addButton(ShowCopy& copy, std::string_view roleId, std::string label);
bool setButtonLabel(ShowCopy& copy, std::string_view buttonId, std::string label);
// Sets the kind, then aims the button at the first target of the new kind, or at everyone when there is none.
bool setButtonKind(ShowCopy& copy, std::string_view buttonId, PttButtonKind kind);
bool setButtonTarget(ShowCopy& copy, std::string_view buttonId, std::string targetId);
bool setButtonPriority(ShowCopy& copy, std::string_view buttonId, std::int64_t priority);
// Removes every button with that id; the others keep their positions.
bool deleteButton(ShowCopy& copy, std::string_view buttonId);

} // namespace ov::edit
