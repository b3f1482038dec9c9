#pragma once

#include "OVDomain/ShowConfig.hpp"

#include <string>
#include <vector>

namespace ov::testing {

inline Role role(std::string id, std::string name = "תפקיד") {
    return Role{std::move(id), std::move(name), "#8B5CF6", std::nullopt, std::nullopt};
}

inline Group group(std::string id, std::vector<std::string> members, std::string name = "קבוצה") {
    return Group{std::move(id), std::move(name), std::move(members)};
}

inline PttButton button(std::string id, std::string roleId, PttButtonKind kind, std::string targetId,
                        std::int64_t priority = 0, std::string label = "כפתור") {
    return PttButton{
        std::move(id), std::move(roleId), std::move(label), kind, std::move(targetId), priority, 0};
}

inline SetlistItem song(std::string id, std::optional<std::string> title = "שיר",
                        std::optional<double> durationSec = std::nullopt) {
    return SetlistItem{std::move(id), std::move(title), durationSec,
                       std::nullopt,  std::nullopt,     std::nullopt};
}

inline SetlistItem divider(std::string id, std::optional<bool> playable = std::nullopt,
                           std::optional<std::string> title = std::nullopt) {
    return SetlistItem{std::move(id), std::move(title), std::nullopt, std::nullopt, true, playable};
}

inline ShowConfig emptyShow() {
    return ShowConfig{"show-1",     "מופע",       {},           {},           {},          std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace ov::testing
