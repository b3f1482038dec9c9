#pragma once

#include "OVDomain/ShowConfig.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ov {

// Song numbering, playability, what comes next and the remaining-time forecast of a setlist.
struct SetlistLogic {
    SetlistLogic() = delete;

    static bool isPlayable(const SetlistItem& item) { return item.isPlayable(); }
    static bool isNumbered(const SetlistItem& item) { return item.isNumbered(); }

    // 1-based among numbered rows; absent for a divider or an unknown id (the first row with the id counts).
    static std::optional<std::int64_t> songNumber(const std::vector<SetlistItem>& items,
                                                  std::string_view itemId);
    // A playable cued row first, then the advance mode decides.
    static std::optional<SetlistItem> nextItem(const std::vector<SetlistItem>& items,
                                               const SetlistLiveState& state, SetlistAdvanceMode mode);
    // Seconds still to play: playable rows neither done nor skipped; the current row still counts.
    static double remainingDurationSec(const std::vector<SetlistItem>& items, const SetlistLiveState& state);
    // The live state without the ids (current, cued, done, skipped) that name no row of `items`; the rest,
    // its order and `updatedAtMs` as they were.
    static SetlistLiveState withoutMissingItems(const SetlistLiveState& state,
                                                const std::vector<SetlistItem>& items);
};

} // namespace ov
