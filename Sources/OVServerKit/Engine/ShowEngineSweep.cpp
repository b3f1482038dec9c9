// The periodic sweep: every time-based transition of the engine, in one uninterrupted step on the strand.
// Each step first collects what has expired against one reading of the engine clock and then acts on it,
// so entries that an action removes (markDisconnected ends sessions, for one) never disturb the walk; the
// next step sees the changes. Comparisons are strict: a device whose last heartbeat is exactly the limit
// old stays.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <utility>
#include <vector>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using Kind = ShowEngine::Phase::Kind;
using TimePoint = EngineClock::time_point;

void timeOutSilentDevices(Core& core, TimePoint now, std::chrono::milliseconds limit) {
    std::vector<std::pair<std::string, Uuid>> silent;
    for (const auto& [id, record] : core.devices)
        if (record.connectionId && now - record.lastHeartbeat > limit)
            silent.emplace_back(id, *record.connectionId);
    for (const auto& [deviceId, connectionId] : silent) {
        core.closeAndForget(connectionId, CloseCode::timeout);
        // Ends the device's talk through the one end path too.
        core.markDisconnected(deviceId);
    }
}

void cutOverlongTalk(Core& core, TimePoint now) {
    std::vector<std::string> expired;
    for (const auto& [sessionId, deadline] : core.pttDeadlines)
        if (deadline < now) expired.push_back(sessionId);
    for (const auto& sessionId : expired) {
        const auto session = core.coordinator.session(sessionId);
        if (!session) {
            // Ended some other way that left its deadline behind: nothing to tell anyone.
            core.pttDeadlines.erase(sessionId);
            continue;
        }
        try {
            core.coordinator.stop(sessionId, session->fromDeviceId);
        } catch (const PttDenial&) {
        }
        core.log("PTT_WATCHDOG_STOP", {{"role", session->fromRoleId}});
        core.endSession(*session, Core::SessionEnd::watchdog);
        if (auto talker = core.connectionFor(session->fromDeviceId))
            talker->send(ServerMessage{ForceMutePayload{ForceMuteReason::watchdog}});
        core.broadcastSpeakerInactive(*session);
        core.pushRouting();
    }
}

void timeOutSilentManagers(Core& core, TimePoint now, std::chrono::milliseconds limit) {
    std::vector<Uuid> silent;
    for (const auto& [connectionId, manager] : core.managers)
        if (now - manager.lastHeartbeat > limit) silent.push_back(connectionId);
    for (const auto& connectionId : silent) {
        core.managers.erase(connectionId);
        core.closeAndForget(connectionId, CloseCode::timeout);
    }
}

// Lobby waits that ran out, and connections that never joined and went quiet: nobody can hold a socket
// open here without the pairing code, however patient.
void closeStaleWaits(Core& core, TimePoint now, std::chrono::milliseconds limit) {
    std::vector<std::pair<Uuid, CloseCode>> stale;
    for (const auto& [connectionId, state] : core.connections) {
        switch (state.phase.kind) {
        case Kind::lobby:
            if (state.phase.deadline < now) stale.emplace_back(connectionId, CloseCode::pairingRejected);
            break;
        case Kind::awaitingHello:
        case Kind::awaitingJoin:
            if (now - state.lastFrameAt > limit) stale.emplace_back(connectionId, CloseCode::timeout);
            break;
        case Kind::joined:
        case Kind::manager:
            break;
        }
    }
    for (const auto& [connectionId, code] : stale)
        core.closeAndForget(connectionId, code);
}

void expireHandoverAsks(Core& core, TimePoint now) {
    std::vector<std::string> expired;
    for (const auto& [requestId, ask] : core.handoverAsks)
        if (ask.deadline < now) expired.push_back(requestId);
    for (const auto& requestId : expired) {
        auto found = core.handoverAsks.find(requestId);
        if (found == core.handoverAsks.end()) continue;
        const ShowEngine::HandoverAsk ask = std::move(found->second);
        core.handoverAsks.erase(found);
        // The holder had its chance: the asker may now take the role over, even if it has gone meanwhile.
        core.takeoverEligible.insert(engine_detail::takeoverKey(ask.requesterDeviceId, ask.roleId));
        auto asker = core.connections.find(ask.requesterConnectionId);
        if (asker != core.connections.end())
            asker->second.connection->send(
                ServerMessage{HandoverResultPayload{false, ErrorCode::handoverNoResponse}});
    }
}

} // namespace

void ShowEngine::Core::sweep() {
    if (stopped) return;
    const TimePoint now = monoNow();
    const std::chrono::milliseconds heartbeatLimit(timing.heartbeatTimeoutMs);

    timeOutSilentDevices(*this, now, heartbeatLimit);
    cutOverlongTalk(*this, now);
    timeOutSilentManagers(*this, now, heartbeatLimit);
    closeStaleWaits(*this, now, heartbeatLimit);
    expireHandoverAsks(*this, now);
    std::erase_if(handoverGrants, [&](const auto& entry) { return !(entry.second.until > now); });

    pruneAlerts(now);
    // An address that neither counts nor blocks any more needs no entry once it has stopped failing for a
    // while; until then it still counts as one that failed when it waits for a code check.
    std::erase_if(pairingFailures, [&](const auto& entry) {
        const auto& f = entry.second;
        return f.count == 0 && (!f.blockedUntil || *f.blockedUntil <= now) &&
               f.lastFailure + pairingCountWindow <= now;
    });
    serveWaitingChecks();
    flushPairingReports(now);
    // The first sweep after the start, then hourly; the work itself runs off the strand.
    pruneHistoryWhenDue(now);
}

} // namespace ov
