#pragma once

#include "OVDomain/ShowConfig.hpp"
#include "OVDomain/ValidationFault.hpp"

#include <vector>

namespace ov {

// Structural checks a show must pass before it is applied. Stops at the first failing rule and throws
// its ValidationFault; never changes the document.
struct ShowValidation {
    ShowValidation() = delete;

    static void validate(const ShowConfig& show);
    static void validateSetlist(const std::vector<SetlistItem>& items,
                                const std::vector<SetlistField>& fields);
};

} // namespace ov
