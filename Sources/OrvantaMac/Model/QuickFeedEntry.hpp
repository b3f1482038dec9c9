#pragma once

// One line of the live view's quick feed: a quick message or an announcement as the engine routed it or
// the station received it, or as it was rebuilt from the event log at start-up. The feed is a plain list,
// oldest first, that only appendQuickFeed() changes; the model owns it on its thread.

#include "OVFoundation/Time.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov {

struct QuickFeedEntry {
    // The alert id of a received message, or "log-" and the event-log row id of a rebuilt one.
    std::string id;
    std::string fromRoleId;
    std::vector<std::string> targetRoleIds;
    std::string label;
    std::int64_t priority = 0;
    // When the server routed and logged the message, or (for one only the station's device told of) when
    // the station handled it.
    SystemTime at{};

    bool operator==(const QuickFeedEntry&) const = default;
};

// The feed keeps this many entries, the newest by time.
inline constexpr std::size_t kQuickFeedLimit = 40;

// Puts `entry` into `feed`: nothing when an entry with its id is there already; otherwise appended, the feed
// sorted by time with entries of equal time in their order, and the oldest dropped beyond kQuickFeedLimit.
// Whether the entry is in the feed afterwards: false for a known id, and for an entry older than a full
// feed of newer ones, which is dropped at once. A feed only ever changed here stays sorted, so false
// means the feed is as it was.
inline bool appendQuickFeed(std::vector<QuickFeedEntry>& feed, QuickFeedEntry entry) {
    const auto sameId = [&](const QuickFeedEntry& e) { return e.id == entry.id; };
    if (std::any_of(feed.begin(), feed.end(), sameId)) return false;
    const std::string id = entry.id;
    feed.push_back(std::move(entry));
    std::stable_sort(feed.begin(), feed.end(),
                     [](const QuickFeedEntry& a, const QuickFeedEntry& b) { return a.at < b.at; });
    if (feed.size() > kQuickFeedLimit)
        feed.erase(feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(feed.size() - kQuickFeedLimit));
    return std::any_of(feed.begin(), feed.end(), [&](const QuickFeedEntry& e) { return e.id == id; });
}

} // namespace ov
