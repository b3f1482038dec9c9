// Messages of a joined device: heartbeats and state reports, talk, quick messages and their alerts,
// acknowledgements, layouts; and global silence mode.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/TargetResolution.hpp"

#include <algorithm>

namespace ov {

namespace {

using engine_detail::contains;
using engine_detail::errorMessage;
using engine_detail::joinIds;

} // namespace

// Handles one message from a connection that has already joined as a device. Short cases are
// answered here; talk, quick messages, alert acknowledgements, hand-overs and setlist control go
// to their own handlers. A connection id no longer in the table is ignored without a reply.
void ShowEngine::Core::handleJoined(const Uuid& connectionId, const std::string& deviceId,
                                    const ClientMessage& message) {
    auto entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    // The copied shared_ptr keeps the connection object alive for the replies below, even if a
    // handler removes its table entry meanwhile.
    const std::shared_ptr<DeviceConnection> connection = entry->second.connection;
    const Moment now = moment();
    auto found = devices.find(deviceId);
    // Null when the device has no record. A heartbeat is still answered then, while
    // acknowledgements, state reports, layouts and setlist control are dropped silently.
    DeviceRecord* record = found == devices.end() ? nullptr : &found->second;
    using C = ClientMessage::Case;

    switch (message.kind()) {
    case C::heartbeat: {
        NetworkStatePayload state;
        if (record) {
            record->lastHeartbeat = now.mono;
            record->lastHeartbeatAt = now.wall;
            // Echoes the round-trip time the device last sent in a deviceState message; nothing is
            // measured here.
            state.rttMs = record->rttMs;
        }
        connection->send(ServerMessage{state});
        return;
    }
    case C::pttStart:
        handlePttStart(*connection, deviceId, *message.as<PttStartPayload>(), now);
        return;
    case C::pttStop:
        handlePttStop(deviceId, message.as<PttStopPayload>()->sessionId);
        return;
    case C::quickMessage:
        handleQuickMessage(*connection, deviceId, message.as<QuickMessagePayload>()->buttonId);
        return;
    case C::ackAlert:
        if (record) acknowledgeAlert(message.as<AckAlertPayload>()->alertId, record->roleId);
        return;
    case C::deviceState: {
        if (!record) return;
        const auto& state = *message.as<DeviceStatePayload>();
        // A report may be partial: a field it leaves out keeps the value from an earlier report.
        if (state.rttMs) record->rttMs = state.rttMs;
        if (state.micStatus) record->micStatus = *state.micStatus;
        if (state.audioQuality) record->audioQuality = state.audioQuality;
        if (state.concealedPct) record->concealedPct = state.concealedPct;
        return;
    }
    case C::saveLayout: {
        if (!record) return;
        // Layouts belong to the role, not the device: a later save from another device in the same
        // role replaces this one. The map is created by the first save.
        if (!show.layouts) show.layouts.emplace();
        (*show.layouts)[record->roleId] = message.as<SaveLayoutPayload>()->layout;
        // Stored with every change: after a restart the epoch must not fall below one a device has seen.
        raiseConfigEpoch();
        persistShow();
        connection->send(ServerMessage{LayoutSavedPayload{configEpoch}});
        return;
    }
    case C::handoverResponse:
        handleHandoverResponse(deviceId, *message.as<HandoverResponsePayload>());
        return;
    case C::setlistControl: {
        if (!record) return;
        const auto& control = *message.as<SetlistControlPayload>();
        setlistAction(control.action, control.itemId, control.seconds, record->roleId, connection.get());
        return;
    }
    case C::pairingInfo:
        connection->send(ServerMessage{buildPairingInfo()});
        return;
    // Accepted without effect or reply, so it does not draw the unexpected-message error below.
    case C::speakerTest:
        return;
    case C::managerLogin:
    case C::managerAction:
        connection->send(errorMessage(ErrorNotices::managerLoginBeforeJoinOnly));
        return;
    case C::hello:
    case C::joinDevice:
    case C::handoverRequest:
        connection->send(errorMessage(ErrorNotices::unexpectedAfterJoin));
        return;
    }
}

// ---- Quick messages and alerts
// -------------------------------------------------------------------------------------

void ShowEngine::Core::handleQuickMessage(DeviceConnection& connection, const std::string& deviceId,
                                          const std::string& buttonId) {
    auto found = devices.find(deviceId);
    if (found == devices.end()) return;
    const std::string sourceRoleId = found->second.roleId;

    QuickMessageResolution resolved;
    // Targets are resolved before anything is recorded, so a refused press leaves no alert and no
    // log entry. A denial returns its own code to the sender; any other failure returns a general
    // notice.
    try {
        resolved = TargetResolution::resolveQuickMessage(show, sourceRoleId, buttonId);
    } catch (const PttDenial& denial) {
        connection.send(ServerMessage{PttDeniedPayload{denial.code}});
        return;
    } catch (...) {
        connection.send(errorMessage(ErrorNotices::quickMessageFailed));
        return;
    }

    Alert alert;
    alert.id = newUuidString();
    alert.fromRoleId = sourceRoleId;
    alert.targetRoleIds = resolved.targetRoleIds;
    alert.label = resolved.label;
    alert.priority = resolved.priority;
    // This reference points into the alert table, so it is used only up to tellCrewMessage; the
    // sends below work from the copied id and from resolved.
    const Alert& added = addAlert(std::move(alert));
    const std::string alertId = added.id;

    // One time for both the log entry and the crew message, so the two agree.
    const SystemTime at = std::chrono::system_clock::now();
    log("QUICK_MESSAGE",
        {{"from", sourceRoleId}, {"label", resolved.label}, {"targets", joinIds(resolved.targetRoleIds)}},
        at);
    tellCrewMessage(added, at);

    std::vector<std::string> recipients;
    recipients.reserve(resolved.targetRoleIds.size() + 1);
    // The sending role gets the message as well as its targets, hence the one extra slot reserved.
    recipients.push_back(sourceRoleId);
    recipients.insert(recipients.end(), resolved.targetRoleIds.begin(), resolved.targetRoleIds.end());
    // Priority 1 and above goes out as an urgent alert; 0 or less goes out as an ordinary quick
    // message with status open.
    if (resolved.priority >= 1) {
        UrgentAlertPayload urgent;
        urgent.alertId = alertId;
        urgent.fromRoleId = sourceRoleId;
        urgent.targetRoleIds = resolved.targetRoleIds;
        urgent.label = resolved.label;
        urgent.priority = resolved.priority;
        sendToRoles(recipients, ServerMessage{std::move(urgent)});
    } else {
        sendToRoles(recipients, ServerMessage{QuickMessageReceivedPayload{alertId,
                                                                          sourceRoleId,
                                                                          resolved.targetRoleIds,
                                                                          resolved.label,
                                                                          resolved.priority,
                                                                          AlertStatus::open,
                                                                          {}}});
    }
}

// Passes the message to the observer, if one is set, within this call. The caller supplies the
// time, so that it matches its log entry.
void ShowEngine::Core::tellCrewMessage(const Alert& alert, SystemTime at) {
    if (crewMessageObserver)
        crewMessageObserver(
            CrewMessage{alert.id, alert.fromRoleId, alert.targetRoleIds, alert.label, alert.priority, at});
}

// Stores an alert and returns a reference into the table. alerts (by id) and alertOrder (sequence
// to id) must change together. Expired alerts go first; if the table is still full, the oldest are
// evicted even when unacknowledged. With a limit of 3 and sequences 4, 5 and 6 held, adding 7
// evicts 4.
ShowEngine::Alert& ShowEngine::Core::addAlert(Alert alert) {
    const auto now = monoNow();
    pruneAlerts(now);
    while (alerts.size() >= maxOpenAlerts && !alertOrder.empty()) {
        // The alert goes first, because its id is read from the order entry erased next.
        alerts.erase(alertOrder.begin()->second);
        alertOrder.erase(alertOrder.begin());
    }
    alert.sequence = nextAlertSequence++;
    alertOrder.emplace(alert.sequence, alert.id);
    // The key is copied out because the alert holding it is moved in the same call.
    const std::string id = alert.id;
    return alerts.insert_or_assign(id, std::move(alert)).first->second;
}

// Drops alerts whose retention has run out. An alert with neither a settled time nor a passed
// countdown stays until addAlert evicts it.
void ShowEngine::Core::pruneAlerts(EngineClock::time_point now) {
    for (auto it = alertOrder.begin(); it != alertOrder.end();) {
        auto alert = alerts.find(it->second);
        // An order entry whose alert is gone is removed too.
        bool drop = alert == alerts.end();
        if (!drop) {
            const Alert& a = alert->second;
            std::optional<EngineClock::time_point> settled = a.settledAt;
            // Retention runs from the earlier of the two moments: a countdown ending at 100 s with
            // the last acknowledgement at 130 s counts from 100 s. A countdown still running is
            // ignored.
            if (a.countdownEndsAt && *a.countdownEndsAt <= now && (!settled || *a.countdownEndsAt < *settled))
                settled = a.countdownEndsAt;
            drop = settled && now - *settled >= settledAlertRetention;
        }
        if (drop) {
            if (alert != alerts.end()) alerts.erase(alert);
            it = alertOrder.erase(it);
        } else {
            ++it;
        }
    }
}

// Acknowledgement is per role, so one device answers for its whole role. An unknown alert, a role
// that is not a target and a repeated acknowledgement change nothing and send nothing.
void ShowEngine::Core::acknowledgeAlert(const std::string& alertId, const std::string& roleId) {
    auto found = alerts.find(alertId);
    if (found == alerts.end()) return;
    Alert& alert = found->second;
    if (!contains(alert.targetRoleIds, roleId) || contains(alert.acknowledgedBy, roleId)) return;
    alert.acknowledgedBy.push_back(roleId);
    log("ALERT_ACKNOWLEDGED", {{"role", roleId}, {"label", alert.label}});

    // With targets A and B, A's answer gives status acknowledged and B's gives done.
    const bool done =
        std::all_of(alert.targetRoleIds.begin(), alert.targetRoleIds.end(),
                    [&](const std::string& target) { return contains(alert.acknowledgedBy, target); });
    // Starts the retention time that pruneAlerts measures; the alert stays in the table until
    // then.
    if (done && !alert.settledAt) alert.settledAt = monoNow();

    std::vector<std::string> recipients;
    recipients.reserve(alert.targetRoleIds.size() + 1);
    recipients.push_back(alert.fromRoleId);
    recipients.insert(recipients.end(), alert.targetRoleIds.begin(), alert.targetRoleIds.end());
    // Carries the full list of roles that have answered, not just the newest.
    sendToRoles(recipients, ServerMessage{AlertAcknowledgedPayload{
                                alertId, roleId, done ? AlertStatus::done : AlertStatus::acknowledged,
                                alert.acknowledgedBy}});
}

// ---- Silence mode
// -------------------------------------------------------------------------------------------------

void ShowEngine::Core::setSilence(bool active) {
    // Setting the current state again is neither logged nor broadcast.
    if (active == silenceActive) return;
    silenceActive = active;
    log(active ? "SILENCE_MODE_ON" : "SILENCE_MODE_OFF");
    if (active) {
        for (const auto& session : coordinator.list()) {
            // A denial from the coordinator is ignored, so the session is still ended and
            // announced below.
            try {
                coordinator.stop(session.id, session.fromDeviceId);
            } catch (const PttDenial&) {
            }
            endSession(session, SessionEnd::silence);
            // A talker with no connection is skipped; the others still learn that the speaker is
            // inactive.
            if (auto talker = connectionFor(session.fromDeviceId))
                talker->send(ServerMessage{ForceMutePayload{ForceMuteReason::silenceMode}});
            broadcastSpeakerInactive(session);
        }
        // Routing is pushed once, after the last session has ended. Turning silence off skips this
        // block and restarts no talk.
        pushRouting();
    }
    broadcast(ServerMessage{SilenceModePayload{active}});
}

} // namespace ov
