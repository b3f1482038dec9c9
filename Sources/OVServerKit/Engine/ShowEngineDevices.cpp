// Paired devices from the operator's panel: another role, unpairing, and echo calibration of the devices'
// microphones against the console outputs and the station's speakers.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVServerKit/Media/MediaEngine.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ov {

namespace {

using engine_detail::loggedName;
using engine_detail::printableName;

// Every run starts the calibration noise from the same state, so runs are comparable.
constexpr std::uint64_t kCalibrationNoiseSeed = 0x5EEDCAFE;
// Run lengths we accept, in seconds: shorter teaches nothing, longer holds the show's outputs too long.
constexpr std::int64_t kMinCalibrationSec = 1;
constexpr std::int64_t kMaxCalibrationSec = 60;

// The station's own device carries the operator's talk: unpaired, it would be closed and stay out until
// the station restarts; moved, the production station would speak as another role. Any assignment of it is
// refused, also to the role it holds, so the text fits both.
constexpr std::string_view kStationNotUnpaired = "לא ניתן לבטל את הצימוד של עמדת התחנה";
constexpr std::string_view kStationRoleFixed = "לא ניתן לשנות את התפקיד של עמדת התחנה";

// A media change the engine could not make (it keeps its previous state and throws): logged, and the
// caller goes on with its other steps, so the panel and the devices still hear of the change.
template <class Step>
bool deviceMediaStep(ShowEngine::Core& core, std::string_view what, const std::string& deviceId,
                     Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        core.logger->error("{} of device {} failed: {}", what, printableName(deviceId), e.what());
    } catch (...) {
        core.logger->error("{} of device {} failed", what, printableName(deviceId));
    }
    return false;
}

} // namespace

// ---- Role assignment
// -----------------------------------------------------------------------------------------------

std::optional<std::string> ShowEngine::Core::assignDevice(const std::string& deviceId,
                                                          const std::string& roleId) {
    if (deviceId == stationDeviceId) return std::string(kStationRoleFixed);
    const Role* found = show.role(roleId);
    if (!found) return std::nullopt;
    const Role role = *found;
    if (!devices.contains(deviceId)) return std::nullopt;

    // Ending the talk pushes the routing, which can fail; the push below tries again.
    deviceMediaStep(*this, "routing after ending the talk", deviceId,
                    [&] { stopSessions(deviceId, SessionEnd::reassigned); });
    DeviceRecord& record = devices.at(deviceId);
    record.roleId = role.id;
    const std::string name = record.name;
    if (store) {
        try {
            store->upsertDevice(deviceId, name, role.id);
        } catch (const std::exception& e) {
            logger->warn("role of device {} not stored: {}", printableName(deviceId), e.what());
        }
    }
    // At once, whether it talked or not: other talkers' routes must no longer reach it under its old
    // role, and talk to its new role reaches it from the next tick.
    deviceMediaStep(*this, "routing after the role change", deviceId, [&] { pushRouting(); });
    if (auto connection = connectionFor(deviceId))
        connection->send(ServerMessage{buildConfig(deviceId, role, ConfigSyncReason::roleChange)});
    broadcastPresence();
    log("DEVICE_ROLE_ASSIGNED", {{"device", loggedName(name)}, {"role", role.name}});
    return std::nullopt;
}

// ---- Unpairing
// -----------------------------------------------------------------------------------------------------

std::optional<std::string> ShowEngine::Core::unpairDevice(const std::string& deviceId) {
    if (deviceId == stationDeviceId) return std::string(kStationNotUnpaired);
    auto found = devices.find(deviceId);
    const std::string name = found != devices.end() ? found->second.name : deviceId;

    deviceMediaStep(*this, "routing after ending the talk", deviceId,
                    [&] { stopSessions(deviceId, SessionEnd::forced); });
    found = devices.find(deviceId);
    if (found != devices.end()) {
        if (found->second.connectionId)
            closeAndForget(*found->second.connectionId, CloseCode::pairingRejected);
        devices.erase(found);
    }
    // One still waiting in the lobby under this id would otherwise go on asking for a hand-over.
    std::vector<Uuid> waiting;
    for (const auto& [connectionId, state] : connections)
        if (state.phase.kind == Phase::Kind::lobby && state.phase.deviceId == deviceId)
            waiting.push_back(connectionId);
    for (const auto& connectionId : waiting)
        closeAndForget(connectionId, CloseCode::pairingRejected);
    if (store) {
        try {
            store->forgetDevice(deviceId);
        } catch (const std::exception& e) {
            logger->warn("device {} not forgotten in the store: {}", printableName(deviceId), e.what());
        }
    }

    // An unpaired device must neither hear nor be heard: its token goes, and with it any route to it.
    const bool revoked =
        deviceMediaStep(*this, "revoking the media token", deviceId, [&] { media->revoke(deviceId); });
    // Nor may it come back paired anew and claim a role on the strength of what it earned before.
    std::erase_if(handoverAsks,
                  [&](const auto& entry) { return entry.second.requesterDeviceId == deviceId; });
    std::erase_if(handoverGrants, [&](const auto& entry) { return entry.second.deviceId == deviceId; });
    // Keys are "device|role"; a device id holding "|" may also match another device's key, and dropping
    // that one too only costs its owner a take-over it can still ask for.
    const std::string keyPrefix = engine_detail::takeoverKey(deviceId, "");
    std::erase_if(takeoverEligible, [&](const std::string& key) { return key.starts_with(keyPrefix); });

    broadcastPresence();
    deviceMediaStep(*this, "routing after unpairing", deviceId, [&] { pushRouting(); });
    // A revoke that failed left the token valid: one more try. Should that fail too, the device keeps its
    // token until the station restarts; the error log is all that says so.
    if (!revoked)
        deviceMediaStep(*this, "revoking the media token again", deviceId, [&] { media->revoke(deviceId); });
    log("DEVICE_UNPAIRED", {{"device", loggedName(name)}});
    return std::nullopt;
}

// ---- Echo calibration
// ----------------------------------------------------------------------------------------------

namespace {

ShowEngine::EchoCalibrationStart startCalibration(ShowEngine::Core& core, const std::string& busId,
                                                  std::set<std::string> deviceIds, std::int64_t seconds) {
    if (deviceIds.empty()) return {};
    // Started before the devices hear of it: a run that cannot start must not have them record for
    // nothing.
    try {
        core.media->startEchoCalibration(busId, deviceIds, static_cast<int>(seconds), kCalibrationNoiseSeed);
    } catch (const std::exception& e) {
        core.logger->error("echo calibration not started: {}", e.what());
        return {};
    }
    core.broadcast(ServerMessage{CalibrateMicPayload{seconds * 1000}});
    return {static_cast<std::int64_t>(deviceIds.size()), false};
}

bool calibrationLengthAccepted(std::int64_t seconds) {
    return seconds >= kMinCalibrationSec && seconds <= kMaxCalibrationSec;
}

} // namespace

ShowEngine::EchoCalibrationStart ShowEngine::Core::startConsoleEchoCalibration(const std::string& busId,
                                                                               std::int64_t seconds) {
    if (!calibrationLengthAccepted(seconds)) return {0, true};
    return startCalibration(*this, busId, connectedDeviceIdsForCalibration(), seconds);
}

ShowEngine::EchoCalibrationStart ShowEngine::Core::startStationEchoCalibration(std::int64_t seconds) {
    if (!calibrationLengthAccepted(seconds)) return {0, true};
    auto deviceIds = connectedDeviceIdsForCalibration();
    // The reference device plays the station's speakers; it does not listen to them.
    if (echoReferenceDeviceId) deviceIds.erase(*echoReferenceDeviceId);
    return startCalibration(*this, MediaEngine::stationEchoBusId, std::move(deviceIds), seconds);
}

bool ShowEngine::Core::consoleEchoCalibrationActive() const {
    return media->echoCalibrationActive();
}

std::vector<ShowEngine::EchoCalibrationResult> ShowEngine::Core::consoleEchoCalibrationResults() const {
    std::vector<EchoCalibrationResult> results;
    for (const auto& [deviceId, reductionDb] : media->echoCalibrationResults()) {
        auto record = devices.find(deviceId);
        if (record != devices.end()) results.push_back({record->second.name, reductionDb});
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const EchoCalibrationResult& a, const EchoCalibrationResult& b) {
                         return a.deviceName < b.deviceName;
                     });
    return results;
}

void ShowEngine::Core::setEchoReferenceDevice(const std::string& deviceId) {
    // The media engine first: when it cannot take the change, ours does not claim it either.
    media->setEchoReferenceDevice(deviceId);
    echoReferenceDeviceId = deviceId;
}

} // namespace ov
