/*
 * Edits a ShowCopy in place: cues, talk buttons and the lists of targets they can address. Each
 * function works on the copy it is given and keeps no state of its own. The setters and deletes
 * look an element up by id and answer false when nothing matched, leaving the copy as it was; the
 * add functions append a new element and return its fresh id. Cues sit in an optional list, which
 * addCue creates when absent. New positions are derived from the highest one in use, so an added
 * element sorts behind its siblings.
 */
#pragma once

// TEMPORARY: stands in for Model/ShowEdits.hpp until it is on main; removed at the merge.

#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OrvantaMac/Model/EditBasics.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::edit {

using ShowCopy = ShowEngine::ShowEdit;
inline constexpr std::string_view everyoneTarget = "__all__";
// Set before a group's id in a cue target, so a group with id "g1" is stored as "group:g1", while
// a role keeps its bare id. Talk buttons store group ids without it, see targetOptions.
inline constexpr std::string_view cueGroupPrefix = "group:";
inline constexpr std::string_view newCueColor = "#F5A524";

struct TargetOption {
    std::string id;
    std::string name;
    bool operator==(const TargetOption&) const = default;
};

// The pointer goes into the vector itself: any push or erase on that list may leave it dangling,
// so use it at once. Null when no element has the id; with duplicates the first one wins.
template <class T>
inline T* findById(std::vector<T>& list, std::string_view id) {
    for (T& e : list)
        if (e.id == id) return &e;
    return nullptr;
}

// Order matters to whoever shows the list: everyone first, then the roles, then the groups, both
// in the copy's order.
inline std::vector<TargetOption> cueTargetOptions(const ShowCopy& copy, std::string_view everyoneName) {
    std::vector<TargetOption> o{{std::string(everyoneTarget), std::string(everyoneName)}};
    for (const Role& r : copy.roles)
        o.push_back({r.id, r.name});
    for (const Group& g : copy.groups)
        o.push_back({std::string(cueGroupPrefix) + g.id, g.name});
    return o;
}
inline bool setCueLabel(ShowCopy& c, std::string_view id, std::string v) {
    // An absent cue list is not the same as an empty one: there is nothing to dereference, so it
    // counts as not found.
    if (!c.cues) return false;
    auto* e = findById(*c.cues, id);
    if (!e) return false;
    e->label = std::move(v);
    return true;
}
inline bool setCueTarget(ShowCopy& c, std::string_view id, std::string v) {
    if (!c.cues) return false;
    auto* e = findById(*c.cues, id);
    if (!e) return false;
    e->target = std::move(v);
    return true;
}
inline bool stepCueColor(ShowCopy& c, std::string_view id) {
    if (!c.cues) return false;
    auto* e = findById(*c.cues, id);
    if (!e) return false;
    // The new colour depends on the stored one alone, so repeated calls walk on from wherever the
    // cue stands.
    e->color = nextPaletteColor(e->color);
    return true;
}
inline bool setCueRequiresAck(ShowCopy& c, std::string_view id, bool v) {
    if (!c.cues) return false;
    auto* e = findById(*c.cues, id);
    if (!e) return false;
    e->requiresAck = v;
    return true;
}
inline bool deleteCue(ShowCopy& c, std::string_view id) {
    if (!c.cues) return false;
    // Removes each cue with the id; the count turned into a bool tells whether there was one.
    return std::erase_if(*c.cues, [&](const StageCue& e) { return e.id == id; }) > 0;
}
inline std::string addCue(ShowCopy& c, std::string label) {
    if (!c.cues) c.cues.emplace();
    std::int64_t position = 0;
    if (!c.cues->empty()) {
        // The search starts from a real position rather than 0, so a list with negative positions
        // only still yields its true highest. Positions 3, 7 and 5 give positionAfter(7); an empty
        // list gives 0.
        std::int64_t high = c.cues->front().position;
        for (const StageCue& e : *c.cues)
            high = std::max(high, e.position);
        position = positionAfter(high);
    }
    StageCue cue;
    cue.id = newElementId("cue-");
    cue.label = std::move(label);
    cue.target = std::string(everyoneTarget);
    cue.color = std::string(newCueColor);
    cue.position = position;
    // Pushed as a copy: cue.id must still hold the new id for the return.
    c.cues->push_back(cue);
    return cue.id;
}

// What a button of a kind may address: direct gets the other roles only, group gets everyone and
// the groups, and another kind gets everyone, the other roles and the groups. The button's own
// role is left out. The result may be empty, for example direct in a show with a single role.
inline std::vector<TargetOption> targetOptions(const ShowCopy& c, std::string_view roleId, PttButtonKind kind,
                                               std::string_view everyoneName) {
    std::vector<TargetOption> o;
    if (kind != PttButtonKind::direct) o.push_back({std::string(everyoneTarget), std::string(everyoneName)});
    if (kind != PttButtonKind::group)
        for (const Role& r : c.roles)
            if (r.id != roleId) o.push_back({r.id, r.name});
    if (kind != PttButtonKind::direct)
        for (const Group& g : c.groups)
            o.push_back({g.id, g.name});
    return o;
}
inline std::vector<PttButton> buttonsOf(const ShowCopy& c, std::string_view roleId) {
    std::vector<PttButton> b;
    for (const PttButton& e : c.buttons)
        if (e.roleId == roleId) b.push_back(e);
    // Stable, so buttons sharing a position keep their order in the copy. The result holds copies;
    // changing them leaves the show as it was.
    std::stable_sort(b.begin(), b.end(),
                     [](const auto& x, const auto& y) { return x.position < y.position; });
    return b;
}
inline std::string addButton(ShowCopy& c, std::string_view roleId, std::string label) {
    std::int64_t position = 0;
    bool any = false;
    for (const PttButton& e : c.buttons)
        if (e.roleId == roleId) {
            // The first button found sets the position outright and only later ones are compared,
            // so a role whose sole button is at -4 gives positionAfter(-4) and not
            // positionAfter(0).
            position = any ? std::max(position, e.position) : e.position;
            any = true;
        }
    if (any) position = positionAfter(position);
    // The first other role becomes the target; in a show without one the button points at its own
    // role.
    std::string target(roleId);
    for (const Role& r : c.roles)
        if (r.id != roleId) {
            target = r.id;
            break;
        }
    PttButton b;
    b.id = newElementId("btn-");
    b.roleId = std::string(roleId);
    b.label = std::move(label);
    b.targetId = target;
    b.position = position;
    c.buttons.push_back(b);
    return b.id;
}
inline bool setButtonLabel(ShowCopy& c, std::string_view id, std::string v) {
    auto* e = findById(c.buttons, id);
    if (!e) return false;
    e->label = std::move(v);
    return true;
}
inline bool setButtonKind(ShowCopy& c, std::string_view id, PttButtonKind v) {
    auto* e = findById(c.buttons, id);
    if (!e) return false;
    e->kind = v;
    // The valid targets depend on the kind, so a change of kind picks the first option anew, even
    // if the old target would still fit. Changing to group gives "__all__"; changing to direct
    // gives the first other role, or "__all__" when there is none. Only ids are used, hence the
    // empty name.
    const auto o = targetOptions(c, e->roleId, v, "");
    e->targetId = o.empty() ? std::string(everyoneTarget) : o.front().id;
    return true;
}
inline bool setButtonTarget(ShowCopy& c, std::string_view id, std::string v) {
    auto* e = findById(c.buttons, id);
    if (!e) return false;
    e->targetId = std::move(v);
    return true;
}
inline bool setButtonPriority(ShowCopy& c, std::string_view id, std::int64_t v) {
    auto* e = findById(c.buttons, id);
    if (!e) return false;
    e->priority = v;
    return true;
}
inline bool deleteButton(ShowCopy& c, std::string_view id) {
    return std::erase_if(c.buttons, [&](const PttButton& e) { return e.id == id; }) > 0;
}

} // namespace ov::edit
