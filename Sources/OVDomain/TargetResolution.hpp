#pragma once

#include "OVDomain/PttDenial.hpp"
#include "OVDomain/ShowConfig.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// What a quick-message button sends.
struct QuickMessageResolution {
    std::string label;
    std::vector<std::string> targetRoleIds;
    std::int64_t priority = 0;

    bool operator==(const QuickMessageResolution&) const = default;
};

// Turns a button press into the role ids that hear it. Pure functions of the show; every refusal is
// PttDenial with BUTTON_NOT_ALLOWED.
struct TargetResolution {
    TargetResolution() = delete;

    using QuickMessageResolution = ov::QuickMessageResolution;

    // The target id that means every role of the show.
    static constexpr std::string_view allRolesTarget = "__all__";

    // Targets of a direct or group talk button of the source role.
    static std::vector<std::string> resolveTargets(const ShowConfig& show, const std::string& sourceRoleId,
                                                   const std::string& buttonId);
    static QuickMessageResolution resolveQuickMessage(const ShowConfig& show, const std::string& sourceRoleId,
                                                      const std::string& buttonId);
    // Every role id of the show in show order, less the excluded one.
    static std::vector<std::string> allRoleTargets(const ShowConfig& show, std::string_view excluding);
    // First occurrences kept, in order.
    static std::vector<std::string> orderedUnique(const std::vector<std::string>& ids);
};

} // namespace ov
