#pragma once

// Payloads of a team manager's sign-in, the state it is shown and its actions. Fields initialised with {}
// may be left out when a record is built.

#include "OVProtocol/ShowModel.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

enum class ManagerActionKind { announce, forceMuteDevice, setSilence, stopGroupBroadcasts };

struct ManagerLoginPayload {
    std::string username;
    std::string password;

    bool operator==(const ManagerLoginPayload&) const = default;
    json::Json toJson() const;
    static ManagerLoginPayload fromJson(const json::Json& j);
};

// The account is passed on as stored; an empty `groupIds` means no team scope.
struct ManagerStatePayload {
    std::string accountName;
    std::string kind;
    std::vector<std::string> permissions;
    std::vector<std::string> groupIds;
    std::vector<Role> roles;
    std::vector<Group> groups;
    std::optional<std::vector<SetlistField>> setlistFields{};
    std::optional<std::vector<SetlistItem>> setlist{};
    std::optional<SetlistLiveState> setlistLive{};
    bool silenceActive = false;
    std::map<std::string, bool> presence;

    bool operator==(const ManagerStatePayload&) const = default;
    json::Json toJson() const;
    static ManagerStatePayload fromJson(const json::Json& j);
};

// Which optional fields count depends on `action`; the server reads the others not at all.
struct ManagerActionPayload {
    ManagerActionKind action = ManagerActionKind::announce;
    std::optional<std::string> label{};
    std::optional<std::int64_t> priority{};
    std::optional<std::vector<std::string>> targetRoleIds{};
    std::optional<std::string> deviceId{};
    std::optional<bool> active{};

    bool operator==(const ManagerActionPayload&) const = default;
    json::Json toJson() const;
    static ManagerActionPayload fromJson(const json::Json& j);
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::ManagerActionKind> {
    using E = ov::ManagerActionKind;
    static constexpr std::array<std::pair<E, std::string_view>, 4> table{{
        {E::announce, "announce"},
        {E::forceMuteDevice, "force-mute-device"},
        {E::setSilence, "set-silence"},
        {E::stopGroupBroadcasts, "stop-group-broadcasts"},
    }};
};
