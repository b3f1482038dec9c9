/*
 * Converts the show's data types to and from JSON and implements their std::hash. Each toJson
 * writes the keys that the matching fromJson reads, and each fromJson passes the value to
 * expectObject before it reads any key, then fills the result by position. The hash functions hand
 * their fields to HashFold, which folds them one after another into a single number, so the order
 * of the arguments is part of the result.
 */
#include "OVProtocol/ShowModel.hpp"

#include "OVFoundation/Json.hpp"

#include <type_traits>

namespace ov {

using json::Json;
using json::optional;
using json::put;
using json::required;

// A new field needs its place here, in the list of fromJson and in the std::hash further down. The
// compiler does not notice when it is forgotten here or in the hash.
Json Role::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "name", name);
    put(j, "color", color);
    put(j, "permissions", permissions);
    put(j, "canFreeTarget", canFreeTarget);
    return j;
}

Role Role::fromJson(const Json& j) {
    json::expectObject(j, "Role");
    return {required<std::string>(j, "id"), required<std::string>(j, "name"),
            required<std::string>(j, "color"), optional<std::vector<RolePermission>>(j, "permissions"),
            optional<bool>(j, "canFreeTarget")};
}

Json Group::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "name", name);
    put(j, "memberRoleIds", memberRoleIds);
    return j;
}

Group Group::fromJson(const Json& j) {
    json::expectObject(j, "Group");
    return {required<std::string>(j, "id"), required<std::string>(j, "name"),
            required<std::vector<std::string>>(j, "memberRoleIds")};
}

Json PttButton::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "roleId", roleId);
    put(j, "label", label);
    put(j, "kind", kind);
    put(j, "targetId", targetId);
    put(j, "priority", priority);
    put(j, "position", position);
    return j;
}

// The values are matched to members by position, not by name. Four of them are strings and two are
// integers, so swapping two of the same type would still compile and silently exchange, say,
// `roleId` and `label`.
PttButton PttButton::fromJson(const Json& j) {
    json::expectObject(j, "PttButton");
    return {required<std::string>(j, "id"),       required<std::string>(j, "roleId"),
            required<std::string>(j, "label"),    required<PttButtonKind>(j, "kind"),
            required<std::string>(j, "targetId"), required<std::int64_t>(j, "priority"),
            required<std::int64_t>(j, "position")};
}

Json TileLayout::toJson() const {
    Json j = Json::object();
    put(j, "x", x);
    put(j, "y", y);
    put(j, "w", w);
    put(j, "h", h);
    put(j, "textScale", textScale);
    put(j, "page", page);
    return j;
}

// The four leading doubles are told apart by their order alone: x, y, w, h.
TileLayout TileLayout::fromJson(const Json& j) {
    json::expectObject(j, "TileLayout");
    return {required<double>(j, "x"), required<double>(j, "y"),         required<double>(j, "w"),
            required<double>(j, "h"), optional<double>(j, "textScale"), optional<std::int64_t>(j, "page")};
}

Json StageCue::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "label", label);
    put(j, "sublabel", sublabel);
    put(j, "target", target);
    put(j, "color", color);
    put(j, "requiresAck", requiresAck);
    put(j, "position", position);
    return j;
}

StageCue StageCue::fromJson(const Json& j) {
    json::expectObject(j, "StageCue");
    return {required<std::string>(j, "id"),       required<std::string>(j, "label"),
            optional<std::string>(j, "sublabel"), required<std::string>(j, "target"),
            required<std::string>(j, "color"),    required<bool>(j, "requiresAck"),
            required<std::int64_t>(j, "position")};
}

Json SetlistField::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "label", label);
    return j;
}

SetlistField SetlistField::fromJson(const Json& j) {
    json::expectObject(j, "SetlistField");
    return {required<std::string>(j, "id"), required<std::string>(j, "label")};
}

Json SetlistItem::toJson() const {
    Json j = Json::object();
    put(j, "id", id);
    put(j, "title", title);
    put(j, "durationSec", durationSec);
    put(j, "values", values);
    put(j, "divider", divider);
    put(j, "playable", playable);
    return j;
}

// Only `id` is read through `required`; the other five fields go through `optional`, and the hash
// folds in whether each of them is present.
SetlistItem SetlistItem::fromJson(const Json& j) {
    json::expectObject(j, "SetlistItem");
    return {required<std::string>(j, "id"),     optional<std::string>(j, "title"),
            optional<double>(j, "durationSec"), optional<std::map<std::string, std::string>>(j, "values"),
            optional<bool>(j, "divider"),       optional<bool>(j, "playable")};
}

Json SetlistLiveState::toJson() const {
    Json j = Json::object();
    put(j, "currentItemId", currentItemId);
    put(j, "cuedItemId", cuedItemId);
    put(j, "doneItemIds", doneItemIds);
    put(j, "skippedItemIds", skippedItemIds);
    put(j, "updatedAtMs", updatedAtMs);
    return j;
}

// Both id lists are read through `required`, unlike the current and the cued id, which go through
// `optional`.
SetlistLiveState SetlistLiveState::fromJson(const Json& j) {
    json::expectObject(j, "SetlistLiveState");
    return {optional<std::string>(j, "currentItemId"), optional<std::string>(j, "cuedItemId"),
            required<std::vector<std::string>>(j, "doneItemIds"),
            required<std::vector<std::string>>(j, "skippedItemIds"),
            required<std::int64_t>(j, "updatedAtMs")};
}

} // namespace ov

namespace {

// Folds fields into one hash in declaration order; an optional's presence and a list's length are folded
// too, so that absent, empty and shifted values land apart.
struct HashFold {
    // Begins at 0 for each hashed object, so equal fields give equal results within one run.
    std::size_t seed = 0;

    // The shifted copies of the seed make the result depend on order, so the same two values in
    // swapped fields normally hash apart. The added constant lets even a field hash of 0 change a
    // seed of 0.
    void mix(std::size_t h) noexcept { seed ^= h + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2); }

    void add(const std::string& v) noexcept { mix(std::hash<std::string>{}(v)); }
    void add(std::int64_t v) noexcept { mix(std::hash<std::int64_t>{}(v)); }
    // False counts as 2 rather than 0. An optional bool thus folds 0 when absent, 1 then 2 when
    // false, and 1 then 1 when true.
    void add(bool v) noexcept { mix(v ? 1 : 2); }
    // Equal doubles must hash alike, and 0.0 == -0.0.
    void add(double v) noexcept { mix(std::hash<double>{}(v == 0 ? 0.0 : v)); }
    // The constraint keeps this by-value template to enums; a field of another type has to match
    // one of the other overloads.
    template <class E>
    requires std::is_enum_v<E>
    void add(E v) noexcept { mix(std::hash<E>{}(v)); }
    template <class T>
    void add(const std::optional<T>& v) noexcept {
        // An absent string folds just 0, while a present but empty one folds 1 and then the hash
        // of "". Being class members, the overloads see each other whatever their order, so an
        // optional list resolves from here to the vector overload below.
        mix(v.has_value());
        if (v) add(*v);
    }
    template <class T>
    void add(const std::vector<T>& v) noexcept {
        // The length marks where one list ends and the next begins. Lists {a} and {b} fold 1, a,
        // 1, b, whereas {a, b} and {} fold 2, a, b, 0; without the lengths both would fold just a,
        // b.
        mix(v.size());
        for (const auto& e : v)
            add(e);
    }
    // std::map iterates in key order, whatever order the entries were inserted in.
    template <class T>
    void add(const std::map<std::string, T>& v) noexcept {
        mix(v.size());
        for (const auto& [key, value] : v) {
            // The key is folded as well as the value, so the same text stored under another key
            // changes the sequence.
            add(key);
            add(value);
        }
    }

    template <class... Fields>
    static std::size_t of(const Fields&... fields) noexcept {
        // The comma fold below runs strictly from left to right, which the order-dependent mix
        // needs for a repeatable result.
        HashFold fold;
        (fold.add(fields), ...);
        return fold.seed;
    }
};

} // namespace

// Defined outside namespace ov because a member of a std specialisation cannot be defined inside
// an unrelated namespace. Equal values must hash alike: leaving a field out merely costs more
// collisions, but adding one that equality ignores would break lookups in unordered containers.
std::size_t std::hash<ov::Role>::operator()(const ov::Role& v) const noexcept {
    return HashFold::of(v.id, v.name, v.color, v.permissions, v.canFreeTarget);
}

std::size_t std::hash<ov::Group>::operator()(const ov::Group& v) const noexcept {
    return HashFold::of(v.id, v.name, v.memberRoleIds);
}

std::size_t std::hash<ov::PttButton>::operator()(const ov::PttButton& v) const noexcept {
    return HashFold::of(v.id, v.roleId, v.label, v.kind, v.targetId, v.priority, v.position);
}

std::size_t std::hash<ov::TileLayout>::operator()(const ov::TileLayout& v) const noexcept {
    return HashFold::of(v.x, v.y, v.w, v.h, v.textScale, v.page);
}

std::size_t std::hash<ov::StageCue>::operator()(const ov::StageCue& v) const noexcept {
    return HashFold::of(v.id, v.label, v.sublabel, v.target, v.color, v.requiresAck, v.position);
}

std::size_t std::hash<ov::SetlistField>::operator()(const ov::SetlistField& v) const noexcept {
    return HashFold::of(v.id, v.label);
}

std::size_t std::hash<ov::SetlistItem>::operator()(const ov::SetlistItem& v) const noexcept {
    return HashFold::of(v.id, v.title, v.durationSec, v.values, v.divider, v.playable);
}

// Moving an id from the end of the done list to the front of the skipped list keeps the ids in the
// same sequence; the folded lengths are what changes.
std::size_t std::hash<ov::SetlistLiveState>::operator()(const ov::SetlistLiveState& v) const noexcept {
    return HashFold::of(v.currentItemId, v.cuedItemId, v.doneItemIds, v.skippedItemIds, v.updatedAtMs);
}
