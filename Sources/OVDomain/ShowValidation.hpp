#pragma once

#include "OVDomain/ShowConfig.hpp"
#include "OVDomain/ValidationFault.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace ov {

// Structural checks a show must pass before it is applied. Stops at the first failing rule and throws
// its ValidationFault; never changes the document. Length limits count user-perceived characters, and a
// text holding a character past the bounds on one character (a run of combining marks past Unicode's
// stream-safe bound, or more code points than any real character holds) is too long; a text named in a
// message is quoted by its first 40 characters, so that the reason after it is always read.
struct ShowValidation {
    ShowValidation() = delete;

    static constexpr std::size_t maxSetlistItems = 300;
    static constexpr std::size_t maxItemTitle = 200;
    static constexpr std::size_t maxFieldValue = 300;
    static constexpr double maxDurationSec = 21600; // six hours

    static void validate(const ShowConfig& show);
    static void validateSetlist(const std::vector<SetlistItem>& items,
                                const std::vector<SetlistField>& fields);

    // Why the setlist rules refuse one item.
    enum class SetlistItemFault {
        missingId,
        duplicateId, // an earlier item of the list has its id
        badTitle,    // a song without a title, or with one over `maxItemTitle` characters
        dividerTooLong,
        blankPlayableDivider, // a divider that behaves like a song, without text
        playableSong,         // the "behaves like a song" flag on a song
        badDuration,          // not a number of seconds from 0 to `maxDurationSec`
        unknownColumn,        // a value under an id that is none of the columns
        valueTooLong,
    };
    struct RefusedItem {
        std::size_t index = 0; // from 0
        SetlistItemFault fault = SetlistItemFault::missingId;
        bool operator==(const RefusedItem&) const = default;
    };
    // The first item of `items` that `validateSetlist` would refuse, with why: what an editor names before
    // it saves a list. The rules on the list as a whole (its length, its columns) are not checked here.
    static std::optional<RefusedItem> firstRefusedItem(const std::vector<SetlistItem>& items,
                                                       const std::vector<SetlistField>& fields);
};

} // namespace ov
