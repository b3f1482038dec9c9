#pragma once

// The live picture of a setlist as the views draw it: the current and the cued item, the song count, the
// item the views offer as next, and the time forecast. Built afresh on every rendering and never stored.
//
// The views' "next" is not the engine's: this one skips done and skipped items and wraps around in
// sequential mode, while the engine's advance (SetlistLogic::nextItem) prefers a playable cue and takes the
// playable item right after the current one. The GO plan (SetlistLive.hpp) bridges the two.

#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/Time.hpp"
#include "OVProtocol/ShowModel.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ov {

enum class SetlistItemStatus { current, done, skipped, pending };

// current > done > skipped > pending; exact id comparisons.
SetlistItemStatus setlistItemStatus(const SetlistItem& item, const SetlistLiveState& state);
// Whether the state's cue names this item; independent of the status.
bool isCuedItem(const SetlistItem& item, const SetlistLiveState& state);

struct SetlistForecast {
    double total = 0;     // seconds, every item's duration (dividers too)
    double remaining = 0; // seconds, the items neither done nor skipped (the current one whole)
    std::string eta;      // "HH:mm", local time, 24-hour, ASCII digits

    bool operator==(const SetlistForecast&) const = default;
};

// "HH:mm" of `when` in the local time zone; empty when the time cannot be represented.
std::string setlistEtaText(SystemTime when);

class SetlistProgress {
public:
    SetlistProgress(std::vector<SetlistItem> items, std::vector<SetlistField> fields, SetlistLiveState state,
                    SetlistAdvanceMode advance, SystemTime now = std::chrono::system_clock::now());

    std::vector<SetlistItem> items;
    std::vector<SetlistField> fields;
    SetlistLiveState state;
    SetlistAdvanceMode advance;
    std::optional<SetlistItem> current;
    std::optional<SetlistItem> cued;
    int songCount = 0;
    std::optional<SetlistItem> next;
    std::optional<SetlistForecast> forecast;

    // Done or skipped in the live state.
    bool isClosed(std::string_view id) const { return done_.contains(id) || skipped_.contains(id); }
    // As setlistItemStatus, by hash lookups: the card asks it for every row.
    SetlistItemStatus status(const SetlistItem& item) const;
    bool isCued(const SetlistItem& item) const { return isCuedItem(item, state); }

private:
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;
    IdSet done_;
    IdSet skipped_;
};

} // namespace ov
