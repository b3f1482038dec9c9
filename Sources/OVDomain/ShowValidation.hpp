#pragma once

#include "OVDomain/ShowConfig.hpp"
#include "OVDomain/ValidationFault.hpp"

#include <vector>

namespace ov {

// Structural checks a show must pass before it is applied. Stops at the first failing rule and throws
// its ValidationFault; never changes the document. Length limits count user-perceived characters, and a
// text holding a character past the bounds on one character (a run of combining marks past Unicode's
// stream-safe bound, or more code points than any real character holds) is too long; a text named in a
// message is quoted by its first 40 characters, so that the reason after it is always read.
struct ShowValidation {
    ShowValidation() = delete;

    static void validate(const ShowConfig& show);
    static void validateSetlist(const std::vector<SetlistItem>& items,
                                const std::vector<SetlistField>& fields);
};

} // namespace ov
