#pragma once

// The built-in content every show carries: a production role (the computer's own talk station) that each
// other role can reach with one button, and the demo show the station starts with on an empty store.
// Every built-in Hebrew text passes through `translate` at the moment it is built.

#include "OVDomain/ShowConfig.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace ov {

struct ShowDefaults {
    ShowDefaults() = delete;

    static constexpr std::string_view productionRoleId = "production";

    // The seed-text lookup, identity until the application installs its own at boot (before any engine
    // exists; afterwards it is only read). Read afresh for every text.
    static inline std::function<std::string(const std::string&)> translate = [](const std::string& text) {
        return text;
    };

    // Adds the production role when the show has none (an existing one only gains canFreeTarget), and a
    // direct talk-to-production button for every other role without one. Idempotent; never fails.
    static void applyBuiltinDefaults(ShowConfig& show);
    // The demo show with the defaults applied.
    static ShowConfig demoShow();
};

} // namespace ov
