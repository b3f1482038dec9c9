/*
 * Derives what the live views show and what GO sends from a progress or its list and state. goPlan
 * picks the target and its commands; GoHold::press calls it when nothing is held, and alertTarget
 * takes the target of the same plan. GoHold alone keeps state between calls: press adds the
 * commands it returns to a count, and each needs one later call of answered before the hold is
 * released that way.
 */
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"

#include "OVDomain/SetlistLogic.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include <algorithm>

namespace ov {

std::vector<NumberedItem> numberedItems(const std::vector<SetlistItem>& items) {
    std::vector<NumberedItem> out;
    out.reserve(items.size());
    int count = 0;
    for (const auto& item : items) {
        std::optional<int> number;
        // A song, a divider and a song give 1, none and 2.
        if (!item.isDivider()) number = ++count;
        out.push_back({item, number});
    }
    return out;
}

SetlistListWindow listWindow(const std::vector<SetlistItem>& items, const SetlistLiveState& state,
                             bool expanded) {
    SetlistListWindow window;
    const std::size_t n = items.size();
    std::size_t start = 0;
    std::size_t end = n;
    if (!expanded && n > SetlistListWindow::kWholeListUpTo) {
        // The cue wins even when its id matches no item: the window then starts at the top and
        // does not fall back to the current id.
        const std::optional<std::string>& anchor = state.cuedItemId ? state.cuedItemId : state.currentItemId;
        if (anchor) {
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const SetlistItem& item) { return item.id == *anchor; });
            if (it != items.end()) {
                const auto index = static_cast<std::size_t>(it - items.begin());
                // The comparison keeps the unsigned subtraction from wrapping. With 20 items and
                // the anchor at index 8, rows 3 to 13 are shown, 3 are hidden above and 6 below;
                // at index 18 only rows 13 to 19 remain.
                start = index > SetlistListWindow::kRowsAbove ? index - SetlistListWindow::kRowsAbove : 0;
            }
        }
        end = std::min(n, start + SetlistListWindow::kRows);
    }
    window.ids.reserve(end - start);
    for (std::size_t i = start; i < end; ++i)
        window.ids.push_back(items[i].id);
    window.hiddenAbove = start;
    window.hiddenBelow = n - end;
    return window;
}

int doneCount(const SetlistProgress& progress) {
    if (progress.state.doneItemIds.empty()) return 0;
    // As a set, an id repeated in the state counts once per matching item, and each lookup stays
    // cheap on a long list.
    const std::unordered_set<std::string> done(progress.state.doneItemIds.begin(),
                                               progress.state.doneItemIds.end());
    int count = 0;
    for (const auto& item : progress.items)
        if (!item.isDivider() && done.contains(item.id)) ++count;
    return count;
}

std::string GoPlan::label() const {
    std::string text = "GO";
    if (target && target->title && !target->title->empty()) text += " \u2014 " + *target->title;
    return text;
}

GoPlan goPlan(const SetlistProgress& progress) {
    GoPlan plan;
    const SetlistLiveState& state = progress.state;
    if (progress.cued && progress.cued->isPlayable()) {
        plan.target = progress.cued;
        if (state.currentItemId && *state.currentItemId == progress.cued->id)
            plan.steps.push_back({GoStep::Kind::jump, progress.cued->id});
        else
            plan.steps.push_back({GoStep::Kind::advance, std::nullopt});
        return plan;
    }
    if (!progress.next) return plan;
    plan.target = progress.next;
    // The engine's advance over the same list and state (a cue it cannot play plays no part in it).
    const auto engineNext = SetlistLogic::nextItem(progress.items, state, progress.advance);
    // No engine result counts as a difference too. The cue has to go out before the advance, which
    // would otherwise not land on the target.
    if (!engineNext || engineNext->id != progress.next->id)
        plan.steps.push_back({GoStep::Kind::cue, progress.next->id});
    plan.steps.push_back({GoStep::Kind::advance, std::nullopt});
    return plan;
}

GoPlan GoHold::press(const SetlistProgress& progress) {
    // On stage: the held press landed, and a GO now means the one after.
    if (held_ && progress.state.currentItemId == held_) held_.reset();
    GoPlan plan;
    if (held_) {
        const auto item = std::find_if(progress.items.begin(), progress.items.end(),
                                       [&](const SetlistItem& candidate) { return candidate.id == *held_; });
        plan.target = item != progress.items.end() ? *item : SetlistItem{*held_, {}, {}, {}, {}, {}};
        plan.steps.push_back({GoStep::Kind::jump, *held_});
    } else {
        plan = goPlan(progress);
        if (!plan.enabled()) return plan;
        held_ = plan.target->id;
    }
    // A cue and an advance make 2; a second press meanwhile adds its jump for 3, and the third
    // answer releases the item.
    commandsOut_ += static_cast<int>(plan.steps.size());
    return plan;
}

void GoHold::answered() {
    // The first test keeps a surplus answer from taking the count below zero.
    if (commandsOut_ > 0 && --commandsOut_ == 0) held_.reset();
}

std::optional<std::string> alertTarget(const SetlistProgress& progress) {
    GoPlan plan = goPlan(progress);
    if (!plan.target) return std::nullopt;
    return plan.target->id;
}

std::int64_t savedAlertSeconds(std::optional<std::int64_t> stored) {
    // Out-of-range values are replaced, not clamped: 0 and 601 both give 30.
    if (stored && *stored >= kSetlistAlertSecondsMin && *stored <= kSetlistAlertSecondsMax) return *stored;
    return kSetlistAlertSecondsDefault;
}

std::optional<std::int64_t> alertSecondsFromText(std::string_view text) {
    const auto typed = SetlistFormat::parseInteger(text);
    if (typed && *typed >= kSetlistAlertSecondsMin && *typed <= kSetlistAlertSecondsMax) return typed;
    return std::nullopt;
}

} // namespace ov
