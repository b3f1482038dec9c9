/*
 * Declares the records as plain aggregates that are compared, hashed and converted to and from
 * JSON as whole values. They carry string ids rather than pointers, and nothing here checks that
 * an id resolves. An absent optional is a value of its own, so two setlist items can be unequal
 * and still give the same derived readings. The enum tables at the end pair enumerators with their
 * JSON text.
 */
#pragma once

// The show model's shared records: roles, groups, talk buttons, tile rectangles, stage cues and the setlist.
// Plain values: construction, JSON, equality. Every rule about them lives with the code that applies it.

#include "OVFoundation/JsonTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// A new enumerator also needs a row in the matching EnumTraits table below, whose written-out size
// of 3 has to grow with it.
enum class RolePermission { setlist, setlistAlert, setlistJump };

enum class PttButtonKind { direct, group, quick };

struct Role {
    std::string id;
    std::string name;
    std::string color;
    // Absent and present but empty compare unequal, and the order of a present list counts too.
    std::optional<std::vector<RolePermission>> permissions;
    std::optional<bool> canFreeTarget;

    bool operator==(const Role&) const = default;
    json::Json toJson() const;
    static Role fromJson(const json::Json& j);
};

struct Group {
    std::string id;
    std::string name;
    // Compared element by element, so {a, b} and {b, a} make two unequal groups.
    std::vector<std::string> memberRoleIds;

    bool operator==(const Group&) const = default;
    json::Json toJson() const;
    static Group fromJson(const json::Json& j);
};

struct PttButton {
    std::string id;
    std::string roleId;
    std::string label;
    PttButtonKind kind = PttButtonKind::direct;
    std::string targetId;
    std::int64_t priority = 0;
    std::int64_t position = 0;

    bool operator==(const PttButton&) const = default;
    json::Json toJson() const;
    static PttButton fromJson(const json::Json& j);
};

struct TileLayout {
    // Comparison is exact, without tolerance, and a NaN in any double makes a layout unequal even
    // to itself.
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::optional<double> textScale;
    std::optional<std::int64_t> page;

    bool operator==(const TileLayout&) const = default;
    json::Json toJson() const;
    static TileLayout fromJson(const json::Json& j);
};

struct StageCue {
    std::string id;
    std::string label;
    std::optional<std::string> sublabel;
    std::string target;
    std::string color;
    bool requiresAck = false;
    std::int64_t position = 0;

    bool operator==(const StageCue&) const = default;
    json::Json toJson() const;
    static StageCue fromJson(const json::Json& j);
};

struct SetlistField {
    std::string id;
    std::string label;

    bool operator==(const SetlistField&) const = default;
    json::Json toJson() const;
    static SetlistField fromJson(const json::Json& j);
};

struct SetlistItem {
    std::string id;
    std::optional<std::string> title;
    std::optional<double> durationSec;
    // The map keeps its keys sorted, so filling it in another order gives an equal value; an
    // absent map and an empty one are unequal.
    std::optional<std::map<std::string, std::string>> values;
    std::optional<bool> divider;
    std::optional<bool> playable;

    bool operator==(const SetlistItem&) const = default;
    json::Json toJson() const;
    static SetlistItem fromJson(const json::Json& j);

    // Derived readings shared by every reader of a setlist.
    bool isDivider() const { return divider == true; }
    // An ordinary item is playable whatever its flag says, because `playable` is consulted only
    // for a divider. With divider absent and playable false the result is true; with divider true
    // and playable absent it is false, since an empty optional never equals true.
    bool isPlayable() const { return !isDivider() || playable == true; }
    // Ignores `playable`: a divider marked playable reads as playable but still not as numbered.
    bool isNumbered() const { return !isDivider(); }
};

struct SetlistLiveState {
    std::optional<std::string> currentItemId;
    std::optional<std::string> cuedItemId;
    std::vector<std::string> doneItemIds;
    std::vector<std::string> skippedItemIds;
    // Takes part in equality, so two states that differ only in this time are unequal.
    std::int64_t updatedAtMs = 0;

    bool operator==(const SetlistLiveState&) const = default;
    json::Json toJson() const;
    static SetlistLiveState fromJson(const json::Json& j);
};

// A role's tile layout: the device's tile id to its rectangle.
using RoleLayout = std::map<std::string, TileLayout>;

} // namespace ov

// Hashing agrees with equality: every field, 0.0 and -0.0 alike, maps independent of insertion order.
template <>
struct std::hash<ov::Role> {
    std::size_t operator()(const ov::Role& value) const noexcept;
};

template <>
struct std::hash<ov::Group> {
    std::size_t operator()(const ov::Group& value) const noexcept;
};

template <>
struct std::hash<ov::PttButton> {
    std::size_t operator()(const ov::PttButton& value) const noexcept;
};

template <>
struct std::hash<ov::TileLayout> {
    // 0.0 == -0.0 although their bits differ, so hashing the raw bits would let equal layouts land
    // in different buckets of an unordered container.
    std::size_t operator()(const ov::TileLayout& value) const noexcept;
};

template <>
struct std::hash<ov::StageCue> {
    std::size_t operator()(const ov::StageCue& value) const noexcept;
};

template <>
struct std::hash<ov::SetlistField> {
    std::size_t operator()(const ov::SetlistField& value) const noexcept;
};

template <>
struct std::hash<ov::SetlistItem> {
    std::size_t operator()(const ov::SetlistItem& value) const noexcept;
};

template <>
struct std::hash<ov::SetlistLiveState> {
    std::size_t operator()(const ov::SetlistLiveState& value) const noexcept;
};

template <>
struct ov::json::EnumTraits<ov::RolePermission> {
    using E = ov::RolePermission;
    // Two of the texts are hyphenated and differ from the enumerator names, so the text cannot be
    // derived from the name: setlistAlert pairs with "setlist-alert".
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::setlist, "setlist"},
        {E::setlistAlert, "setlist-alert"},
        {E::setlistJump, "setlist-jump"},
    }};
};

template <>
struct ov::json::EnumTraits<ov::PttButtonKind> {
    using E = ov::PttButtonKind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{{
        {E::direct, "direct"},
        {E::group, "group"},
        {E::quick, "quick"},
    }};
};
