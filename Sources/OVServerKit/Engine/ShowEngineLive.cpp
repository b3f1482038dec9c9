// Live control: stage cues, announcements, the show timer and forced mute.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/TargetResolution.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <algorithm>
#include <limits>

namespace ov {

namespace {

using engine_detail::loggedName;

constexpr std::string_view kGroupTargetPrefix = "group:";
constexpr std::int64_t kCuePriority = 2;
// The longest countdown we keep a retention deadline for; beyond it the clock arithmetic would overflow.
constexpr std::int64_t kMaxCountdownSec = 1'000'000'000; // about 31 years

std::string productionRoleId() {
    return std::string(ShowDefaults::productionRoleId);
}

// now + seconds * 1000 clamped to the int64 range: an absurd timer length must not wrap around.
std::int64_t endsAtMs(std::int64_t now, std::int64_t seconds) {
    const __int128 exact = static_cast<__int128>(now) + static_cast<__int128>(seconds) * 1000;
    return static_cast<std::int64_t>(std::clamp<__int128>(exact, std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()));
}

} // namespace

// ---- Stage cues
// ----------------------------------------------------------------------------------------------------

std::vector<std::string> ShowEngine::Core::resolveCueTargets(const std::string& target) const {
    std::vector<std::string> ids;
    if (target == TargetResolution::allRolesTarget) {
        ids = TargetResolution::allRoleTargets(show, ShowDefaults::productionRoleId);
    } else if (target.starts_with(kGroupTargetPrefix)) {
        // Members as stored, production included; only repeats are dropped, so that a role gets the cue
        // once however often a hand-edited group lists it.
        if (const Group* group = show.group(target.substr(kGroupTargetPrefix.size())))
            ids = group->memberRoleIds;
    } else if (show.role(target)) {
        ids = {target};
    }
    return TargetResolution::orderedUnique(ids);
}

std::optional<std::string> ShowEngine::Core::sendCue(const std::string& cueId, CueKind kind,
                                                     const std::optional<std::int64_t>& countdownSec) {
    if (!show.cues) return std::nullopt;
    auto found = std::find_if(show.cues->begin(), show.cues->end(),
                              [&](const StageCue& cue) { return cue.id == cueId; });
    if (found == show.cues->end()) return std::nullopt;
    const StageCue& cue = *found;
    const auto targets = resolveCueTargets(cue.target);
    if (targets.empty()) return std::nullopt;

    const std::optional<std::int64_t> countdown = kind == CueKind::standby ? countdownSec : std::nullopt;
    Alert alert;
    alert.id = newUuidString();
    alert.fromRoleId = productionRoleId();
    alert.targetRoleIds = targets;
    alert.label = cue.label;
    alert.priority = kCuePriority;
    if (countdown)
        // Retention counts from the end of the countdown; a negative one has ended already.
        alert.countdownEndsAt =
            monoNow() + std::chrono::seconds(std::clamp<std::int64_t>(*countdown, 0, kMaxCountdownSec));
    const std::string alertId = addAlert(std::move(alert)).id;

    UrgentAlertPayload urgent;
    urgent.alertId = alertId;
    urgent.fromRoleId = productionRoleId();
    urgent.targetRoleIds = targets;
    urgent.label = cue.label;
    urgent.sublabel = cue.sublabel;
    urgent.priority = kCuePriority;
    urgent.cue = kind;
    urgent.color = cue.color;
    urgent.requiresAck = cue.requiresAck;
    urgent.countdownSec = countdown;
    sendToRoles(targets, ServerMessage{std::move(urgent)});

    log("STAGE_CUE", {{"label", cue.label}, {"kind", kind == CueKind::go ? "go" : "standby"}});
    return alertId;
}

void ShowEngine::Core::clearCue(const std::string& alertId) {
    broadcast(ServerMessage{CueClearedPayload{alertId}});
}

// ---- Announcements
// -------------------------------------------------------------------------------------------------

std::string ShowEngine::Core::announce(const std::string& label, const std::optional<std::string>& sublabel,
                                       std::int64_t priority,
                                       const std::optional<std::vector<std::string>>& targetRoleIds) {
    // A given list is used as given (also empty), less its repeats: one announcement reaches a role once.
    const std::vector<std::string> targets =
        targetRoleIds ? TargetResolution::orderedUnique(*targetRoleIds)
                      : TargetResolution::allRoleTargets(show, ShowDefaults::productionRoleId);

    Alert alert;
    alert.id = newUuidString();
    alert.fromRoleId = productionRoleId();
    alert.targetRoleIds = targets;
    alert.label = label;
    alert.priority = priority;
    // By value: no reference into the alert table is held across the sends.
    const Alert added = addAlert(std::move(alert));
    const std::string alertId = added.id;

    UrgentAlertPayload urgent;
    urgent.alertId = alertId;
    urgent.fromRoleId = productionRoleId();
    urgent.targetRoleIds = targets;
    urgent.label = label;
    urgent.sublabel = sublabel;
    urgent.priority = priority;
    sendToRoles(targets, ServerMessage{std::move(urgent)});

    const SystemTime at = std::chrono::system_clock::now();
    log("ADMIN_ANNOUNCEMENT", {{"label", label}, {"priority", std::to_string(priority)}}, at);
    tellCrewMessage(added, at);
    return alertId;
}

// ---- Show timer
// ----------------------------------------------------------------------------------------------------

void ShowEngine::Core::startShowTimer(const std::string& label, std::int64_t seconds,
                                      std::int64_t blinkAtSec) {
    const std::int64_t now = nowMs();
    const std::int64_t endsAt = endsAtMs(now, seconds);
    activeShowTimer = ActiveShowTimer{label, endsAt, blinkAtSec};
    broadcast(ServerMessage{ShowTimerPayload{label, endsAt, now, blinkAtSec, std::nullopt}});
    log("SHOW_TIMER_STARTED", {{"label", label}, {"seconds", std::to_string(seconds)}});
}

void ShowEngine::Core::cancelShowTimer() {
    const std::int64_t now = nowMs();
    activeShowTimer.reset();
    broadcast(ServerMessage{ShowTimerPayload{"", now, now, 0, true}});
    log("SHOW_TIMER_CANCELLED");
}

// ---- Forced mute
// ---------------------------------------------------------------------------------------------------

void ShowEngine::Core::forceMute(const std::string& deviceId) {
    if (!stopSessions(deviceId, SessionEnd::forced)) return;
    if (auto connection = connectionFor(deviceId))
        connection->send(ServerMessage{ForceMutePayload{ForceMuteReason::adminMute}});
    auto record = devices.find(deviceId);
    log("FORCE_MUTE", {{"device", loggedName(record != devices.end() ? record->second.name : deviceId)}});
}

} // namespace ov
