#include "OVDomain/SetlistLogic.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace ov {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

std::optional<std::int64_t> SetlistLogic::songNumber(const std::vector<SetlistItem>& items,
                                                     std::string_view itemId) {
    std::int64_t count = 0;
    for (const auto& item : items) {
        if (item.isNumbered()) ++count;
        if (item.id == itemId) return item.isNumbered() ? std::optional(count) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<SetlistItem> SetlistLogic::nextItem(const std::vector<SetlistItem>& items,
                                                  const SetlistLiveState& state, SetlistAdvanceMode mode) {
    if (state.cuedItemId) {
        auto cued = std::find_if(items.begin(), items.end(), [&](const SetlistItem& item) {
            return item.id == *state.cuedItemId && item.isPlayable();
        });
        if (cued != items.end()) return *cued;
    }

    switch (mode) {
    case SetlistAdvanceMode::sequential: {
        auto first = items.end();
        bool afterCurrent = false;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (!it->isPlayable()) continue;
            if (afterCurrent) return *it;
            if (first == items.end()) first = it;
            if (state.currentItemId && it->id == *state.currentItemId) afterCurrent = true;
        }
        // The current row was the last playable one: nothing follows it.
        if (afterCurrent) return std::nullopt;
        if (first != items.end()) return *first;
        return std::nullopt;
    }
    case SetlistAdvanceMode::firstUnplayed:
        for (const auto& item : items) {
            if (!item.isPlayable()) continue;
            if (state.currentItemId && item.id == *state.currentItemId) continue;
            if (contains(state.doneItemIds, item.id) || contains(state.skippedItemIds, item.id)) continue;
            return item;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

double SetlistLogic::remainingDurationSec(const std::vector<SetlistItem>& items,
                                          const SetlistLiveState& state) {
    double total = 0;
    for (const auto& item : items) {
        if (!item.isPlayable() || !item.durationSec) continue;
        // Validation bounds a song's length but not a divider's; a broken value must not spoil the forecast.
        double d = *item.durationSec;
        if (!std::isfinite(d) || d < 0) continue;
        if (contains(state.doneItemIds, item.id) || contains(state.skippedItemIds, item.id)) continue;
        total += d;
    }
    return total;
}

SetlistLiveState SetlistLogic::withoutMissingItems(const SetlistLiveState& state,
                                                   const std::vector<SetlistItem>& items) {
    std::unordered_set<std::string_view> present;
    present.reserve(items.size());
    for (const auto& item : items)
        present.insert(item.id);
    auto missing = [&](const std::string& id) { return !present.contains(id); };

    SetlistLiveState kept = state;
    if (kept.currentItemId && missing(*kept.currentItemId)) kept.currentItemId.reset();
    if (kept.cuedItemId && missing(*kept.cuedItemId)) kept.cuedItemId.reset();
    std::erase_if(kept.doneItemIds, missing);
    std::erase_if(kept.skippedItemIds, missing);
    return kept;
}

} // namespace ov
