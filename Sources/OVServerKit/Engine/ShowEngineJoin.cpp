// Device join and pairing: the refusals, the lobby, take-over, the fresh device record and the first
// messages a joined device receives; pairing failures counted per remote address. The station-wide bound
// on code checks and the reports of wrong codes are in ShowEnginePairing.cpp.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVFoundation/Text.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <algorithm>

namespace ov {

namespace {

using engine_detail::errorMessage;
using engine_detail::loggedName;
using engine_detail::printableName;
using engine_detail::takeoverKey;

} // namespace

// ---- Pairing failures
// -----------------------------------------------------------------------------------------

bool ShowEngine::Core::isBlocked(const std::string& address, EngineClock::time_point now) const {
    auto it = pairingFailures.find(address);
    return it != pairingFailures.end() && it->second.blockedUntil && now < *it->second.blockedUntil;
}

bool ShowEngine::Core::canTrackFailures(const std::string& address, EngineClock::time_point now) {
    if (pairingFailures.size() < maxPairingFailureAddresses || pairingFailures.contains(address)) return true;
    // Every address that ever failed would otherwise stay for the life of the process. Only an address
    // that has stopped failing goes: forgetting one that still counts or is blocked would hand an attacker
    // with many addresses fresh tries.
    std::erase_if(pairingFailures, [&](const auto& entry) {
        const auto& f = entry.second;
        const bool blocked = f.blockedUntil && *f.blockedUntil > now;
        return !blocked && f.lastFailure + pairingCountWindow <= now;
    });
    return pairingFailures.size() < maxPairingFailureAddresses;
}

bool ShowEngine::Core::recordPairingFailure(const std::string& address, EngineClock::time_point now) {
    if (!canTrackFailures(address, now)) return false;
    PairingFailures& entry = pairingFailures[address];
    entry.count += 1;
    entry.lastFailure = now;
    if (entry.count >= timing.pairingFailureLimit) {
        entry.blockedUntil = now + std::chrono::seconds(timing.pairingBlockSec);
        entry.count = 0;
    }
    return true;
}

void ShowEngine::Core::closeAndForget(const Uuid& connectionId, CloseCode code) {
    auto it = connections.find(connectionId);
    if (it != connections.end()) {
        it->second.connection->close(code);
        connections.erase(it);
    }
}

// ---- Join
// -------------------------------------------------------------------------------------------------------

void ShowEngine::Core::handleJoin(const Uuid& connectionId, const JoinPayload& p, bool turnTaken) {
    auto entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    const std::shared_ptr<DeviceConnection> connection = entry->second.connection;
    const std::string address = connection->remoteAddress();
    const Moment now = moment();

    if (isBlocked(address, now.mono)) {
        connection->send(errorMessage(ErrorNotices::pairingRateLimited));
        closeAndForget(connectionId, CloseCode::pairingRejected);
        return;
    }

    // Whatever compares the code or may count a failure is a check. From an address that has not paired
    // here, checks share one station-wide bound, so that many addresses together search the code no faster
    // than one; a check over the bound is not made at all: the join waits for its turn or is turned away.
    // An address that a full failure table cannot take, one that paired here included, is held to the
    // bound too: its failures go uncounted, and the bound is then all that limits it.
    const bool blank = text::isBlank(p.deviceId) || text::isBlank(p.deviceName) || text::isBlank(p.roleId);
    const bool stationFromAfar = p.deviceId == stationDeviceId && !engine_detail::isLoopbackAddress(address);
    const bool isCheck = blank || !devices.contains(p.deviceId) || stationFromAfar;
    bool tookCheck = false;
    if (isCheck && (!canTrackFailures(address, now.mono) || !exemptFromCheckBound(address))) {
        if (!turnTaken && !waitingChecks.empty()) {
            holdForCheck(connectionId, p, address, now.mono);
            return;
        }
        if (!takeCheckToken(now.mono)) {
            if (turnTaken)
                turnAway(connectionId);
            else
                holdForCheck(connectionId, p, address, now.mono);
            return;
        }
        tookCheck = true;
    }

    if (blank) {
        recordPairingFailure(address, now.mono);
        connection->send(errorMessage(ErrorNotices::joinDetailsMissing));
        closeAndForget(connectionId, CloseCode::pairingRejected);
        return;
    }

    // A known device returns without the code. The station's own id joins from this computer only, code
    // or no code: a network host that knows the code must not take the production role under it. An
    // engine without a code admits no new device at all.
    const auto known = devices.find(p.deviceId);
    const bool codeRequired = known == devices.end();
    if (stationFromAfar || (codeRequired && (pairingCode.empty() || p.pairingCode != pairingCode))) {
        recordPairingFailure(address, now.mono);
        noteWrongCode(address, p.deviceName, now);
        connection->send(errorMessage(ErrorNotices::pairingCodeInvalid));
        closeAndForget(connectionId, CloseCode::pairingRejected);
        return;
    }
    // The right code tells a searcher nothing more: such a check does not count against the bound, so
    // that a crew pairing all at once is not held up.
    if (tookCheck && codeRequired) returnCheckToken();

    const std::string roleId =
        (p.chooseRole != true && known != devices.end()) ? known->second.roleId : p.roleId;
    const Role* found = show.role(roleId);
    if (!found) {
        connection->send(errorMessage(ErrorNotices::unknownRole));
        closeAndForget(connectionId, CloseCode::pairingRejected);
        return;
    }
    const Role role = *found;

    // Another connected device holding the role: take it over with a grant or earned eligibility, else wait.
    const DeviceRecord* holder = nullptr;
    for (const auto& [id, record] : devices) {
        if (record.roleId == role.id && record.connectionId && record.deviceId != p.deviceId) {
            holder = &record;
            break;
        }
    }
    if (holder) {
        const std::string key = takeoverKey(p.deviceId, role.id);
        auto grant = handoverGrants.find(role.id);
        const bool granted = grant != handoverGrants.end() && grant->second.deviceId == p.deviceId &&
                             grant->second.until > now.mono;
        const bool eligible = p.takeover == true && takeoverEligible.contains(key);
        if (!granted && !eligible) {
            entry->second.phase = Phase::lobby(p.deviceId, p.deviceName, role.id,
                                               now.mono + std::chrono::seconds(timing.lobbyTimeoutSec));
            connection->send(errorMessage(ErrorNotices::roleOccupied));
            return;
        }
        log("ROLE_TAKEN_OVER", {{"role", role.name}, {"device", loggedName(p.deviceName)}});
        const std::string holderId = holder->deviceId;
        const Uuid holderConnection = *holder->connectionId;
        auto held = connections.find(holderConnection);
        if (held != connections.end()) {
            held->second.connection->close(CloseCode::roleTaken);
            connections.erase(held);
            markDisconnected(holderId);
        }
        handoverGrants.erase(role.id);
        takeoverEligible.erase(key);
    }

    // The same device on an older connection: that one gives way; its talk goes on.
    auto previous = devices.find(p.deviceId);
    if (previous != devices.end() && previous->second.connectionId &&
        *previous->second.connectionId != connectionId) {
        auto old = connections.find(*previous->second.connectionId);
        if (old != connections.end()) {
            old->second.connection->close(CloseCode::openedElsewhere);
            connections.erase(old);
            log("DEVICE_CONNECTION_REPLACED", {{"device", loggedName(p.deviceName)}});
        }
    }

    pairingFailures.erase(address);
    rememberPairedAddress(address, now.mono);

    DeviceRecord record;
    record.deviceId = p.deviceId;
    record.name = p.deviceName;
    record.roleId = role.id;
    record.connectionId = connectionId;
    record.lastHeartbeat = now.mono;
    record.lastHeartbeatAt = now.wall;
    devices.insert_or_assign(p.deviceId, std::move(record));

    if (store) {
        try {
            store->upsertDevice(p.deviceId, p.deviceName, role.id);
        } catch (const std::exception& e) {
            logger->warn("device {} not stored: {}", printableName(p.deviceId), e.what());
        }
    }
    log("DEVICE_CONNECTED", {{"device", loggedName(p.deviceName)}, {"role", role.name}});

    // The entry is still ours: nothing above removes this connection.
    entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    entry->second.phase = Phase::joined(p.deviceId);
    entry->second.connection->admitted();

    MediaGrantPayload grant;
    try {
        grant = media->grantToken(p.deviceId, MediaEngine::PlanUpdate::later);
    } catch (const std::exception& e) {
        // Without a token the device cannot talk or listen: let it reconnect rather than sit mute.
        logger->error("no media token for {}: {}", printableName(p.deviceId), e.what());
        closeAndForget(connectionId, CloseCode::timeout);
        markDisconnected(p.deviceId);
        return;
    }
    queueMediaPlan();
    connection->send(ServerMessage{std::move(grant)});
    ClientConfig config = buildConfig(p.deviceId, role, ConfigSyncReason::join);
    auto presence = *config.presence; // the map once per join: a copy costs less than a second pass
    connection->send(ServerMessage{std::move(config)});
    if (silenceActive) connection->send(ServerMessage{SilenceModePayload{true}});
    if (show.setlist && !show.setlist->empty()) {
        SetlistSyncPayload sync;
        sync.fields = show.setlistFields.value_or(std::vector<SetlistField>{});
        sync.items = *show.setlist;
        sync.state = show.setlistLive.value_or(SetlistLiveState{});
        connection->send(ServerMessage{std::move(sync)});
    }
    if (activeShowTimer) {
        const std::int64_t nowMs = ov::nowMs();
        if (nowMs - 3000 < activeShowTimer->endsAtMs)
            connection->send(
                ServerMessage{ShowTimerPayload{activeShowTimer->label, activeShowTimer->endsAtMs, nowMs,
                                               activeShowTimer->blinkAtSec, std::nullopt}});
        else
            activeShowTimer.reset();
    }
    // The newcomer's join sequence ends with who is present, also when the broadcast waits.
    if (!broadcastPresence()) connection->send(ServerMessage{UserStatePayload{std::move(presence)}});

    // A running talk to this role reaches the newcomer at once, not only from the next change of talk.
    const auto sessions = coordinator.list();
    if (std::any_of(sessions.begin(), sessions.end(), [&](const ActiveSession& s) {
            return std::find(s.targetRoleIds.begin(), s.targetRoleIds.end(), role.id) !=
                   s.targetRoleIds.end();
        }))
        pushRouting(true);

    logger->info("מכשיר הצטרף: {} בתפקיד {}", printableName(p.deviceName), printableName(role.name));
}

} // namespace ov
