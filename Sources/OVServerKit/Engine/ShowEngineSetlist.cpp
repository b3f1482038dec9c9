// Setlist control: the actions, the cue from the panel, the setlist alert and its countdown to auto-go.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/SetlistLogic.hpp"
#include "OVFoundation/Time.hpp"

#include <algorithm>
#include <string_view>

namespace ov {

namespace {

using engine_detail::errorMessage;

// Moves the show through its setlist and runs the alert that can move it on by itself. Each change
// works on a copy of the live state, puts it back into the show, stores the show and sends the
// setlist to the devices. An alert picks its target item, is broadcast, and starts a timer that
// ends in setlistAutoGo. The timer and setlistGeneration are shared: cancelling raises the
// generation, so a late timer step finds a different number and does nothing.
constexpr std::int64_t kDefaultAlertSeconds = 30;
constexpr std::int64_t kMaxAlertSeconds = 600;
constexpr std::string_view kDefaultAlertTitle = "השיר הבא";

// Jumping and alerting have permissions of their own, and cancelling an alert needs the same one
// as raising it. The remaining actions fall through to the general setlist permission.
RolePermission permissionFor(SetlistAction action) {
    switch (action) {
    case SetlistAction::jump:
        return RolePermission::setlistJump;
    case SetlistAction::alert:
    case SetlistAction::alertCancel:
        return RolePermission::setlistAlert;
    case SetlistAction::advance:
    case SetlistAction::skip:
    case SetlistAction::reset:
        break;
    }
    return RolePermission::setlist;
}

// A role with no permission list holds none, so it is refused every action.
bool holds(const Role& role, RolePermission permission) {
    if (!role.permissions) return false;
    return std::find(role.permissions->begin(), role.permissions->end(), permission) !=
           role.permissions->end();
}

// The show's setlist; an absent one reads as empty.
const std::vector<SetlistItem>& itemsOf(const ShowConfig& show) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<SetlistItem> none;
    return show.setlist ? *show.setlist : none;
}

using engine_detail::contains;

void appendOnce(std::vector<std::string>& ids, const std::string& id) {
    if (!contains(ids, id)) ids.push_back(id);
}

void eraseAll(std::vector<std::string>& ids, const std::string& id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// The pointer leads into the given list and is valid only while that list is unchanged.
const SetlistItem* findItem(const std::vector<SetlistItem>& items, const std::string& id) {
    auto it =
        std::find_if(items.begin(), items.end(), [&](const SetlistItem& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// An empty list, or one with nothing playable, gives no id, and a reset then leaves the show
// without a current item.
std::optional<std::string> firstPlayable(const std::vector<SetlistItem>& items) {
    for (const auto& item : items)
        if (item.isPlayable()) return item.id;
    return std::nullopt;
}

// Playable, and neither done nor skipped (nor current, when one is given).
const SetlistItem* firstUnplayed(const std::vector<SetlistItem>& items, const SetlistLiveState& state,
                                 const std::optional<std::string>& current) {
    for (const auto& item : items) {
        if (!item.isPlayable()) continue;
        if (contains(state.doneItemIds, item.id) || contains(state.skippedItemIds, item.id)) continue;
        if (current && item.id == *current) continue;
        return &item;
    }
    return nullptr;
}

// The cancel flag marks this as the end of an alert; title and seconds are blank because there is
// nothing to show or count.
ServerMessage alertCancelMessage() {
    SetlistAlertPayload cancel;
    cancel.title = "";
    cancel.seconds = 0;
    cancel.cancel = true;
    return ServerMessage{std::move(cancel)};
}

} // namespace

// ---- Actions
// ----------------------------------------------------------------------------------------------------

void ShowEngine::Core::setlistAction(SetlistAction action, const std::optional<std::string>& itemId,
                                     const std::optional<std::int64_t>& seconds,
                                     const std::optional<std::string>& fromRoleId,
                                     DeviceConnection* requester) {
    // Without a role id the permission check is skipped altogether. With one, an unknown role ends
    // the request silently.
    if (fromRoleId) {
        const Role* role = show.role(*fromRoleId);
        if (!role) return;
        if (!holds(*role, permissionFor(action))) {
            // The device that asked hears the refusal: a role may be held by more than one device.
            if (requester)
                requester->send(errorMessage(ErrorNotices::roleSetlistDenied));
            else if (auto holder = connectionForRole(*fromRoleId))
                holder->send(errorMessage(ErrorNotices::roleSetlistDenied));
            return;
        }
    }

    // Both alert actions leave here, before the live state is copied, so raising or cancelling an
    // alert does not change the current item.
    if (action == SetlistAction::alert) {
        emitSetlistAlert(itemId, seconds.value_or(kDefaultAlertSeconds), std::nullopt);
        return;
    }
    if (action == SetlistAction::alertCancel) {
        cancelSetlistAlert();
        return;
    }

    const std::vector<SetlistItem>& items = itemsOf(show);
    SetlistLiveState state = show.setlistLive.value_or(SetlistLiveState{});
    const SetlistAdvanceMode mode = show.advanceMode();
    std::optional<std::string> current;

    switch (action) {
    case SetlistAction::advance:
    case SetlistAction::skip: {
        auto& list = action == SetlistAction::advance ? state.doneItemIds : state.skippedItemIds;
        // The current item is listed before the next one is looked up, so nextItem sees it as
        // played or skipped. With A current, advance puts A in doneItemIds and skip puts it in
        // skippedItemIds. If nextItem finds nothing, the show is left with no current item.
        if (state.currentItemId) appendOnce(list, *state.currentItemId);
        if (auto next = SetlistLogic::nextItem(items, state, mode)) current = next->id;
        break;
    }
    case SetlistAction::jump: {
        // A jump without an id, or to an item that is unknown or not playable, returns before
        // anything is stored or sent. The item left behind is not marked done.
        if (!itemId) return;
        const bool playable = std::any_of(items.begin(), items.end(), [&](const SetlistItem& item) {
            return item.id == *itemId && item.isPlayable();
        });
        if (!playable) return;
        current = *itemId;
        break;
    }
    case SetlistAction::reset:
        current = firstPlayable(items);
        state.doneItemIds.clear();
        state.skippedItemIds.clear();
        break;
    case SetlistAction::alert:
    case SetlistAction::alertCancel:
        return;
    }

    // Every action that gets this far drops the cue, even a jump to some other item.
    state.currentItemId = std::move(current);
    state.cuedItemId.reset();
    state.updatedAtMs = nowMs();
    // The state must be back in the show before the next two calls, since both read it from there.
    show.setlistLive = std::move(state);
    persistShow();
    broadcastSetlist();
    log("SETLIST_LIVE", {{"action", std::string(json::enumString(action))}});
}

// Only marks an item and leaves the current one alone; no value clears the cue. The id is not
// checked here: emitSetlistAlert ignores a cue it cannot find in the list.
void ShowEngine::Core::cueSetlistItem(const std::optional<std::string>& itemId) {
    SetlistLiveState state = show.setlistLive.value_or(SetlistLiveState{});
    state.cuedItemId = itemId;
    state.updatedAtMs = nowMs();
    show.setlistLive = std::move(state);
    persistShow();
    broadcastSetlist();
}

// Sends the whole setlist with its state rather than the change, and nothing when the show has no
// setlist.
void ShowEngine::Core::broadcastSetlist() {
    if (!show.setlist) return;
    SetlistSyncPayload sync;
    if (show.setlistFields) sync.fields = *show.setlistFields;
    sync.items = *show.setlist;
    if (show.setlistLive) sync.state = *show.setlistLive;
    broadcast(ServerMessage{std::move(sync)});
}

// ---- The alert and its countdown
// ----------------------------------------------------------------------------------------------------

void ShowEngine::Core::emitSetlistAlert(const std::optional<std::string>& itemId, std::int64_t seconds,
                                        const std::optional<std::string>& message) {
    // Clamped before anything is multiplied: a peer may send any 64-bit value.
    const std::int64_t secs = std::clamp<std::int64_t>(seconds, 0, kMaxAlertSeconds);

    const std::vector<SetlistItem>& items = itemsOf(show);
    const SetlistLiveState state = show.setlistLive.value_or(SetlistLiveState{});
    // The item asked for wins, then the cued one, then the first unplayed item other than the
    // current. An id that is not in the list falls through to the next choice, and the alert still
    // goes out when none is found.
    const SetlistItem* target = itemId ? findItem(items, *itemId) : nullptr;
    if (!target && state.cuedItemId) target = findItem(items, *state.cuedItemId);
    if (!target) target = firstUnplayed(items, state, state.currentItemId);

    SetlistAlertPayload alert;
    if (target) alert.itemId = target->id;
    // An item without a title, or no item at all, gets the default title.
    alert.title = target && target->title ? *target->title : std::string(kDefaultAlertTitle);
    alert.seconds = secs;
    alert.message = message;
    // Title and id are copied because alert is moved into the broadcast, while the log and the
    // timer still need them.
    const std::string title = alert.title;
    std::optional<std::string> targetId = alert.itemId;
    broadcast(ServerMessage{std::move(alert)});
    log("SETLIST_ALERT", {{"title", title}, {"seconds", std::to_string(secs)}});

    // One countdown at a time; the new generation makes any step of an older one that is already on its
    // way to the strand a no-op.
    cancelSetlistCountdown();
    // Without a task runner the alert is shown, but nothing moves the show on afterwards.
    if (!tasks) return;
    const std::uint64_t generation = setlistGeneration;
    // The clamped seconds are the delay: 5000 waits 600 seconds, and -5 becomes 0. The step keeps
    // the item's id rather than a pointer, as the setlist may change before it runs.
    cancelSetlistTimer = tasks->after(std::chrono::seconds(secs), [generation, targetId](Core& core) {
        if (core.stopped || core.setlistGeneration != generation) return;
        core.setlistAutoGo(targetId);
    });
}

// The cancel message goes out even when no countdown is running.
void ShowEngine::Core::cancelSetlistAlert() {
    cancelSetlistCountdown();
    broadcast(alertCancelMessage());
    log("SETLIST_ALERT_CANCELLED");
}

// Runs when the countdown ends. If the alerted item has left the list by then, the first unplayed
// item is taken instead.
void ShowEngine::Core::setlistAutoGo(const std::optional<std::string>& targetItemId) {
    cancelSetlistCountdown();

    const std::vector<SetlistItem>& items = itemsOf(show);
    SetlistLiveState state = show.setlistLive.value_or(SetlistLiveState{});
    const std::optional<std::string> old = state.currentItemId;
    std::optional<std::string> current;

    // The alerted item is taken even when it is not playable: the operator chose it.
    if (targetItemId && findItem(items, *targetItemId)) {
        // An alert for the item already playing does not mark it done. With A current and C
        // alerted, A becomes done and C current, while a B between them stays unplayed.
        if (old && *old != *targetItemId) appendOnce(state.doneItemIds, *old);
        current = targetItemId;
    } else {
        // The old item is marked done first, so firstUnplayed passes over it without being given a
        // current id.
        if (old) appendOnce(state.doneItemIds, *old);
        if (const SetlistItem* next = firstUnplayed(items, state, std::nullopt)) current = next->id;
    }
    if (current) {
        // An item played again must leave both lists, or it would be current and done or skipped
        // at once.
        eraseAll(state.doneItemIds, *current);
        eraseAll(state.skippedItemIds, *current);
    }

    state.currentItemId = current;
    state.cuedItemId.reset();
    state.updatedAtMs = nowMs();
    show.setlistLive = std::move(state);
    persistShow();
    broadcastSetlist();
    // Takes the alert off the devices now that its item has started.
    broadcast(alertCancelMessage());
    log("SETLIST_AUTO_GO", {{"itemId", current.value_or("")}});
}

// The generation rises even with no timer set, which also stops a step already queued. The stored
// cancel function is emptied before it is called, so it runs at most once.
void ShowEngine::Core::cancelSetlistCountdown() {
    ++setlistGeneration;
    if (auto cancel = std::exchange(cancelSetlistTimer, nullptr)) cancel();
}

} // namespace ov
