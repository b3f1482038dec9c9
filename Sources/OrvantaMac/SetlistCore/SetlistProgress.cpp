/*
 * Builds a snapshot of a setlist from its items and live state, and answers status queries on it.
 * The constructor resolves the current and cued ids to items, fills the done and skipped sets,
 * then picks the next item and sums the durations into a forecast. Nothing is refreshed
 * afterwards, so a changed state or a later time needs a new object.
 */
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ov {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The pointer leads into `items` and holds only while that vector is unchanged. Among duplicate
// ids the first item wins.
const SetlistItem* firstWithId(const std::vector<SetlistItem>& items, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    for (const auto& item : items)
        if (item.id == *id) return &item;
    return nullptr;
}

// About 31,700 years either way: far beyond any setlist, and inside every time_t and tm.
constexpr double kMaxEtaOffsetSec = 1e12;

} // namespace

// The order of the tests decides: an item both on stage and in the done list is current, and done
// beats skipped. SetlistProgress::status keeps the same order with set lookups, so the two must
// change together.
SetlistItemStatus setlistItemStatus(const SetlistItem& item, const SetlistLiveState& state) {
    if (state.currentItemId && *state.currentItemId == item.id) return SetlistItemStatus::current;
    if (contains(state.doneItemIds, item.id)) return SetlistItemStatus::done;
    if (contains(state.skippedItemIds, item.id)) return SetlistItemStatus::skipped;
    return SetlistItemStatus::pending;
}

SetlistItemStatus SetlistProgress::status(const SetlistItem& item) const {
    if (state.currentItemId && *state.currentItemId == item.id) return SetlistItemStatus::current;
    if (done_.contains(item.id)) return SetlistItemStatus::done;
    if (skipped_.contains(item.id)) return SetlistItemStatus::skipped;
    return SetlistItemStatus::pending;
}

bool isCuedItem(const SetlistItem& item, const SetlistLiveState& state) {
    return state.cuedItemId && *state.cuedItemId == item.id;
}

std::string setlistEtaText(SystemTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // Fails when the year does not fit a tm; the text is then empty. Only the local time of day is
    // shown, so an end after midnight reads like "00:15".
    if (!localtime_r(&t, &local)) return {};
    char buffer[16];
    if (std::strftime(buffer, sizeof buffer, "%H:%M", &local) == 0) return {};
    return buffer;
}

// The parameters are moved from before the body runs, so the body must read the members, not the
// names with a trailing underscore.
SetlistProgress::SetlistProgress(std::vector<SetlistItem> items_, std::vector<SetlistField> fields_,
                                 SetlistLiveState state_, SetlistAdvanceMode advance_, SystemTime now)
    : items(std::move(items_)), fields(std::move(fields_)), state(std::move(state_)), advance(advance_) {
    if (const auto* item = firstWithId(items, state.currentItemId)) current = *item;
    if (const auto* item = firstWithId(items, state.cuedItemId)) cued = *item;

    done_.reserve(state.doneItemIds.size());
    done_.insert(state.doneItemIds.begin(), state.doneItemIds.end());
    skipped_.reserve(state.skippedItemIds.size());
    skipped_.insert(state.skippedItemIds.begin(), state.skippedItemIds.end());

    std::vector<const SetlistItem*> playable;
    playable.reserve(items.size());
    for (const auto& item : items) {
        if (!item.isDivider()) ++songCount;
        if (item.isPlayable()) playable.push_back(&item);
    }

    // The next item: a playable item neither closed nor current. In sequential mode the search starts after
    // the current item (the first playable one with its id) and wraps around; otherwise from the top.
    auto candidate = [&](const SetlistItem& item) {
        if (isClosed(item.id)) return false;
        return !(state.currentItemId && *state.currentItemId == item.id);
    };
    // Stays 0 when the current id matches no playable item, so the search then starts at the top.
    std::size_t from = 0;
    if (advance == SetlistAdvanceMode::sequential && state.currentItemId) {
        for (std::size_t p = 0; p < playable.size(); ++p) {
            if (playable[p]->id == *state.currentItemId) {
                from = p + 1;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < playable.size() && !next; ++k) {
        // With playable A, B, C and C current, `from` is 3 and the remainder wraps it to 0, so A
        // is tried first. An empty list never enters the loop, which avoids a remainder by zero.
        const SetlistItem& item = *playable[(from + k) % playable.size()];
        if (candidate(item)) next = item;
    }

    double total = 0;
    double remaining = 0;
    for (const auto& item : items) {
        // An item without a duration adds nothing. Dividers with one count, and the current item
        // counts in full unless closed, whatever part of it has already played.
        const double d = item.durationSec.value_or(0);
        total += d;
        if (!isClosed(item.id)) remaining += d;
    }
    // A list without durations gets no forecast at all, rather than one of zero.
    if (total > 0) {
        SetlistForecast f;
        f.total = total;
        f.remaining = remaining;
        // Checked before the cast, since converting a double too large for the clock's integer
        // ticks is undefined. Past the limit the forecast keeps its sums but gets no end time.
        // With 5400 seconds left at 20:00 it reads "21:30".
        if (std::isfinite(remaining) && std::fabs(remaining) <= kMaxEtaOffsetSec) {
            const auto offset =
                std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(remaining));
            f.eta = setlistEtaText(now + offset);
        }
        forecast = std::move(f);
    }
}

} // namespace ov
