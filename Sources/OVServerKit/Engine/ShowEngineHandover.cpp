// Role hand-over: a device waiting in the lobby asks the holder of its role to hand the role over; the
// holder approves or declines. Unanswered asks and spent grants are the sweep's business.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

namespace ov {

namespace {

using engine_detail::errorMessage;
using engine_detail::loggedName;

} // namespace

std::string ShowEngine::Core::roleDisplayName(const std::string& roleId) const {
    const Role* role = show.role(roleId);
    return role ? role->name : roleId;
}

// ---- Asking
// ---------------------------------------------------------------------------------------------------------

void ShowEngine::Core::handleHandoverRequest(const Uuid& connectionId,
                                             const HandoverRequestPayload& payload) {
    auto entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    const std::shared_ptr<DeviceConnection> asker = entry->second.connection;
    const Phase phase = entry->second.phase;
    if (phase.kind != Phase::Kind::lobby || phase.roleId != payload.roleId) {
        asker->send(errorMessage(ErrorNotices::handoverFromLobbyOnly));
        return;
    }
    const auto now = monoNow();

    const DeviceRecord* holder = nullptr;
    for (const auto& [id, record] : devices) {
        if (record.roleId == phase.roleId && record.connectionId) {
            holder = &record;
            break;
        }
    }
    auto held = holder ? connections.find(*holder->connectionId) : connections.end();

    if (held == connections.end()) {
        // Nobody holds the role on a live connection: the asker may simply take it.
        handoverGrants.insert_or_assign(
            phase.roleId,
            HandoverGrant{phase.deviceId, now + std::chrono::seconds(timing.handoverGrantWindowSec)});
        asker->send(ServerMessage{HandoverResultPayload{true, std::nullopt}});
        return;
    }

    const std::string roleName = roleDisplayName(phase.roleId);
    auto askerRecord = devices.find(phase.deviceId);
    log("ROLE_HANDOVER_REQUESTED",
        {{"role", roleName},
         {"device", loggedName(askerRecord != devices.end() ? askerRecord->second.name : phase.deviceId)}});

    // Every request is a question of its own, answered or expiring on its own.
    HandoverAsk ask{newUuidString(), connectionId, phase.deviceId, phase.roleId,
                    now + std::chrono::seconds(timing.handoverAskTimeoutSec)};
    const std::string requestId = ask.requestId;
    handoverAsks.insert_or_assign(requestId, std::move(ask));
    held->second.connection->send(ServerMessage{
        HandoverAskedPayload{requestId, payload.deviceName, roleName, timing.handoverAskTimeoutSec}});
}

// ---- Answering
// ------------------------------------------------------------------------------------------------------

void ShowEngine::Core::handleHandoverResponse(const std::string& holderDeviceId,
                                              const HandoverResponsePayload& payload) {
    auto found = handoverAsks.find(payload.requestId);
    if (found == handoverAsks.end()) return;
    // Gone for good, whatever follows: a second answer to the same question does nothing.
    const HandoverAsk ask = std::move(found->second);
    handoverAsks.erase(found);

    auto answering = devices.find(holderDeviceId);
    if (answering == devices.end() || answering->second.roleId != ask.roleId) return;
    auto askerEntry = connections.find(ask.requesterConnectionId);
    // The asker left: the holder keeps the role, even when it agreed.
    if (askerEntry == connections.end()) return;
    const std::shared_ptr<DeviceConnection> asker = askerEntry->second.connection;

    const std::string roleName = roleDisplayName(ask.roleId);
    if (!payload.approved) {
        log("ROLE_HANDOVER_DECLINED", {{"role", roleName}});
        asker->send(ServerMessage{HandoverResultPayload{false, ErrorCode::handoverDeclined}});
        return;
    }

    log("ROLE_HANDOVER_APPROVED", {{"role", roleName}});
    handoverGrants.insert_or_assign(
        ask.roleId, HandoverGrant{ask.requesterDeviceId,
                                  monoNow() + std::chrono::seconds(timing.handoverGrantWindowSec)});
    asker->send(ServerMessage{HandoverResultPayload{true, std::nullopt}});

    // The approving device steps aside now, so the asker's next join finds the role free.
    const std::optional<Uuid> holderConnection = answering->second.connectionId;
    if (!holderConnection) return;
    auto held = connections.find(*holderConnection);
    if (held == connections.end()) return;
    held->second.connection->close(CloseCode::roleTaken);
    connections.erase(held);
    markDisconnected(holderDeviceId);
}

namespace engine_detail {

std::string takeoverKey(const std::string& deviceId, const std::string& roleId) {
    return deviceId + "|" + roleId;
}

} // namespace engine_detail

} // namespace ov
