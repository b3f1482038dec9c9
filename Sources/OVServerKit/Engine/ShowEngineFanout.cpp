// Fan-out, presence, configuration and routing: how the engine reaches devices and managers, the views it
// derives from its tables, and who hears whom.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVServerKit/Media/ConsoleSinkPort.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace ov {

// ---- Lookups
// ----------------------------------------------------------------------------------------------------

std::shared_ptr<DeviceConnection> ShowEngine::Core::connectionFor(const std::string& deviceId) const {
    auto record = devices.find(deviceId);
    // A device record can outlive its connection, so a known device may have no connection id.
    // Null covers an unknown device, a known one that is away, and a connection id whose entry is
    // gone from the table; callers must check for it.
    if (record == devices.end() || !record->second.connectionId) return nullptr;
    auto state = connections.find(*record->second.connectionId);
    return state == connections.end() ? nullptr : state->second.connection;
}

std::shared_ptr<DeviceConnection> ShowEngine::Core::connectionForRole(const std::string& roleId) const {
    // The first matching record in the table's order decides: its connection is returned even when
    // that is null, and later devices with the same role are not tried.
    for (const auto& [id, record] : devices)
        if (record.roleId == roleId && record.connectionId) return connectionFor(id);
    return nullptr;
}

// ---- Sending
// ----------------------------------------------------------------------------------------------------

void ShowEngine::Core::broadcast(const ServerMessage& message) {
    // One encoding for everyone; each recipient only gets an envelope id of its own.
    broadcast(DeviceConnection::PreparedMessage(message));
}

// Connections in other phases, such as a device still waiting in the lobby, get nothing. The
// returned count is how many connections the message was handed to, which sendPresence uses to
// estimate the traffic it caused.
std::size_t ShowEngine::Core::broadcast(const DeviceConnection::PreparedMessage& prepared) {
    std::size_t recipients = 0;
    for (const auto& [id, state] : connections)
        if (state.phase.kind == Phase::Kind::joined || state.phase.kind == Phase::Kind::manager) {
            state.connection->send(prepared);
            ++recipients;
        }
    return recipients;
}

void ShowEngine::Core::sendToRoles(const std::vector<std::string>& roleIds, const ServerMessage& message) {
    const std::unordered_set<std::string> roles(roleIds.begin(), roleIds.end());
    // Encoded at the first delivery and reused after it, so a message that concerns nobody is
    // never encoded.
    std::optional<DeviceConnection::PreparedMessage> prepared;
    auto deliver = [&](DeviceConnection& connection) {
        if (!prepared) prepared.emplace(message);
        connection.send(*prepared);
    };

    for (const auto& [id, record] : devices) {
        if (!record.connectionId || !roles.contains(record.roleId)) continue;
        auto state = connections.find(*record.connectionId);
        if (state != connections.end()) deliver(*state->second.connection);
    }
    for (const auto& [connectionId, manager] : managers) {
        auto state = connections.find(connectionId);
        if (state == connections.end()) continue;
        // A manager with no groups chosen hears everything. Otherwise one shared role is enough:
        // with group g1 holding r1 and r2, a message to r2 reaches a manager of g1, while one to
        // r3 does not. A group id that the show no longer has matches nothing.
        bool concerned = manager.groupIds.empty();
        for (const auto& group : show.groups) {
            if (concerned) break;
            if (!manager.groupIds.contains(group.id)) continue;
            concerned = std::any_of(group.memberRoleIds.begin(), group.memberRoleIds.end(),
                                    [&](const std::string& member) { return roles.contains(member); });
        }
        if (concerned) deliver(*state->second.connection);
    }
}

// True means the map went out during this call, false that a later send will carry it. handleJoin
// relies on the difference: on false it sends the newcomer a map of its own.
bool ShowEngine::Core::broadcastPresence() {
    // Hundreds of devices joining at once would otherwise each send the whole map to every device: the
    // send queues fill faster than the network drains them.
    if (presenceWaiting) return false; // the waiting broadcast sends the newest map
    const auto now = std::chrono::steady_clock::now();
    // The longer of the two waits wins: with an interval of 100 ms and a spacing of 400 ms, the
    // next map is due 400 ms after the last one.
    const auto due = presenceSentAt +
                     std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(timing.presenceIntervalMs),
                                                        presenceSpacing);
    // Without a task queue there is nothing to wait on, so the map goes out at once however recent
    // the last one was.
    if (!tasks || now >= due) {
        sendPresence();
        return true;
    }
    tasks->after(due - now, [](Core& core) {
        if (!core.presenceWaiting) return;
        core.presenceWaiting = false;
        if (!core.stopped) core.sendPresence();
    });
    // Set only once the timer is in place: if scheduling threw with the flag already up, every
    // later broadcast would return early and wait for a send that never comes.
    presenceWaiting = true;
    return false;
}

void ShowEngine::Core::sendPresence() {
    presenceSentAt = std::chrono::steady_clock::now();
    const DeviceConnection::PreparedMessage prepared(ServerMessage{UserStatePayload{presenceMap()}});
    const std::size_t recipients = broadcast(prepared);
    // The spacing is the time the bytes just sent take at the configured rate: 4,000 bytes to 50
    // recipients is 200,000 bytes, which at 1,000,000 bytes per second gives 0.2 s. A message that
    // is not valid counts as zero bytes, and a rate of zero or less turns this spacing off,
    // leaving the fixed interval.
    const double bytes = prepared.valid() ? double(prepared.tail()->size()) * double(recipients) : 0.0;
    // Never more than a second: the wait grows with the square of the crew.
    const double seconds = timing.presenceBytesPerSecond > 0
                               ? std::min(1.0, bytes / double(timing.presenceBytesPerSecond))
                               : 0.0;
    presenceSpacing = std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

void ShowEngine::Core::broadcastSpeakerInactive(const ActiveSession& session) {
    broadcast(
        ServerMessage{SpeakerActivePayload{session.id, session.fromRoleId, session.targetRoleIds, false}});
}

// ---- Derived views
// ------------------------------------------------------------------------------------------------

std::map<std::string, bool> ShowEngine::Core::presenceMap() const {
    // One pass over the devices instead of one per role.
    std::unordered_set<std::string> held;
    for (const auto& [id, record] : devices)
        if (record.connectionId) held.insert(record.roleId);
    std::map<std::string, bool> presence;
    // The show's roles decide the keys: a role nobody holds is present as false, and a held role
    // that the show no longer has is left out.
    for (const auto& role : show.roles)
        presence[role.id] = held.contains(role.id);
    return presence;
}

PairingInfoPayload ShowEngine::Core::buildPairingInfo() const {
    const auto presence = presenceMap();
    PairingInfoPayload info;
    info.showName = show.name;
    info.roles.reserve(show.roles.size());
    for (const auto& role : show.roles) {
        auto p = presence.find(role.id);
        info.roles.push_back(PairingRoleInfo{role, p != presence.end() && p->second});
    }
    return info;
}

// Roles, groups, cues and the setlist go out whole; buttons and layout are cut down to the one
// role, so a config built for one role cannot be sent to another.
ClientConfig ShowEngine::Core::buildConfig(const std::string& deviceId, const Role& role,
                                           ConfigSyncReason reason) const {
    ClientConfig config;
    config.reason = reason;
    config.configEpoch = configEpoch;
    config.deviceId = deviceId;
    config.role = role;
    config.roles = show.roles;
    config.groups = show.groups;
    for (const auto& button : show.buttons)
        if (button.roleId == role.id) config.buttons.push_back(button);
    // Stable, so buttons sharing a position keep the show's order: positions 2, 1, 1 become the
    // two 1s in their old order, then the 2.
    std::stable_sort(config.buttons.begin(), config.buttons.end(),
                     [](const PttButton& a, const PttButton& b) { return a.position < b.position; });
    if (show.layouts) {
        auto layout = show.layouts->find(role.id);
        if (layout != show.layouts->end()) config.layout = layout->second;
    }
    config.setlistFields = show.setlistFields;
    config.setlist = show.setlist;
    config.setlistLive = show.setlistLive;
    config.cues = show.cues;
    config.presence = presenceMap();
    return config;
}

// ---- Routing
// ------------------------------------------------------------------------------------------------------

void ShowEngine::Core::pushRouting(bool planLater) {
    // Routes are rebuilt from the full list of talks, so the coordinator must already hold the
    // change when this runs. With no talks left, empty routes and speakers go out and replace the
    // old ones.
    const auto sessions = coordinator.list();
    std::vector<MediaRoute> routes;
    routes.reserve(sessions.size());
    std::map<std::string, std::set<std::string>> speakers;
    for (const auto& session : sessions) {
        MediaRoute route;
        route.speakerDeviceId = session.fromDeviceId;
        // Roles are resolved to the devices connected right now. A device that joins during a talk
        // is on no route until this runs again, which is why handleJoin calls it.
        for (const auto& [id, record] : devices)
            if (record.connectionId && std::find(session.targetRoleIds.begin(), session.targetRoleIds.end(),
                                                 record.roleId) != session.targetRoleIds.end())
                route.listenerDeviceIds.push_back(id);
        routes.push_back(std::move(route));
        speakers[session.fromDeviceId] =
            std::set<std::string>(session.targetRoleIds.begin(), session.targetRoleIds.end());
    }
    // The media engine's lock and then, separately, the console manager's: never both at once.
    if (planLater) {
        // The routes are handed over now and the publishing is left to the queue, so several joins
        // before the queued task runs share one published plan.
        media->updateRouting(std::move(routes), MediaEngine::PlanUpdate::later);
        queueMediaPlan();
    } else {
        media->updateRouting(std::move(routes));
    }
    if (console) console->updateActiveSpeakers(speakers);
}

void ShowEngine::Core::queueMediaPlan() {
    if (mediaPlanQueued) return;
    if (!tasks) return publishMediaPlan();
    tasks->reenter([](Core& core) { core.publishMediaPlan(); });
    mediaPlanQueued = true;
}

void ShowEngine::Core::publishMediaPlan() {
    // Lowered before publishing, so that after a failure the retry below, or any later change, can
    // queue again.
    mediaPlanQueued = false;
    if (stopped) return;
    try {
        media->publishPlan();
        mediaPlanFailing = false;
        return;
    } catch (const std::exception& e) {
        // Devices already told they joined must not stay out of the mix: the plan is tried again.
        if (!mediaPlanFailing) logger->error("media plan not published, trying again: {}", e.what());
        mediaPlanFailing = true;
    }
    if (!tasks) return;
    try {
        tasks->after(std::chrono::milliseconds(100), [](Core& core) { core.publishMediaPlan(); });
        // While the retry waits, further changes queue nothing of their own; the retry publishes
        // them too.
        mediaPlanQueued = true;
    } catch (const std::exception&) {
        // No memory even for the timer: the next change of the plan publishes what waits.
    }
}

bool ShowEngine::Core::stopSessions(const std::string& deviceId, SessionEnd reason) {
    const auto stopped = coordinator.stopForDevice(deviceId);
    if (stopped.empty()) return false;
    for (const auto& session : stopped) {
        endSession(session, reason);
        broadcastSpeakerInactive(session);
    }
    // Once, after the loop: a device with two stopped talks causes two inactive messages but one
    // routing update.
    pushRouting();
    return true;
}

// ---- Show updates and counters
// ---------------------------------------------------------------------------------------

void ShowEngine::Core::applyShowUpdate(ShowConfig updated) {
    // Here the show runs before it is stored, and the caller gets no result of the storing. An
    // edit that must be refused when it cannot be stored goes through commitShowUpdate.
    show = std::move(updated);
    raiseConfigEpoch();
    persistShow();
    announceShowUpdate();
}

std::optional<std::string> ShowEngine::Core::commitShowUpdate(ShowConfig updated) {
    // Stored before it runs: devices must never run a show that a restart would take back.
    if (auto failure = storeShow(updated)) return failure;
    show = std::move(updated);
    // Raised before the announcement, because buildConfig copies the epoch into each config. A
    // failed store has returned by now, leaving the running show and its epoch untouched.
    raiseConfigEpoch();
    announceShowUpdate();
    return std::nullopt;
}

void ShowEngine::Core::announceShowUpdate() {
    log("CONFIG_UPDATED");
    for (const auto& [id, record] : devices) {
        if (!record.connectionId) continue;
        auto state = connections.find(*record.connectionId);
        if (state == connections.end()) continue;
        // Built per device, since buttons and layout differ by role. A device whose role is
        // missing from the new show gets no config here and keeps its connection.
        if (const Role* role = show.role(record.roleId))
            state->second.connection->send(ServerMessage{buildConfig(id, *role, ConfigSyncReason::update)});
    }
    broadcastPresence();
}

std::vector<ActiveSession> ShowEngine::Core::activeSessions() const {
    return coordinator.list();
}

std::int64_t ShowEngine::Core::connectedDeviceCount() const {
    // Counts records rather than open connections: the record of a device that is away stays in
    // the table but is not counted.
    return std::count_if(devices.begin(), devices.end(),
                         [](const auto& entry) { return entry.second.connectionId.has_value(); });
}

} // namespace ov
