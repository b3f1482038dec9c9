// Push-to-talk: the checks before arbitration, the grant with its preemptions, the release, the listener
// test and the one end path every talk session leaves through.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/TargetResolution.hpp"
#include "OVServerKit/Media/ConsoleSinkPort.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <algorithm>

namespace ov {

namespace {

using engine_detail::errorMessage;
using engine_detail::joinIds;

// Takes a push-to-talk request from its first checks to its stored end. A start is refused for
// silence, a forbidden free target or a lack of listeners before the coordinator is asked to open
// a session. finishGrant then ends the talks that session displaced, sets its deadline, starts the
// capture and tells the devices. A release is stopped in the coordinator first and then goes
// through endSession, which settles the deadline, the recording and the stored end. Failures of
// the store are logged and leave the talk itself untouched.
void deny(DeviceConnection& connection, PttDenialCode code) {
    connection.send(ServerMessage{PttDeniedPayload{code}});
}

} // namespace

// A device without a record, or whose role the show no longer has, gets no answer at all; the
// refusals further down do reach the talker.
void ShowEngine::Core::handlePttStart(DeviceConnection& connection, const std::string& deviceId,
                                      const PttStartPayload& payload, const Moment& now) {
    auto found = devices.find(deviceId);
    if (found == devices.end()) return;
    const Role* role = show.role(found->second.roleId);
    if (!role) return;
    const std::string roleId = role->id;

    if (silenceActive) return deny(connection, PttDenialCode::silenceMode);

    std::optional<ActiveSession> session;
    try {
        if (payload.targetRoleIds) {
            // Free targets, whatever the button id says.
            if (role->canFreeTarget != true) return deny(connection, PttDenialCode::freeTargetNotAllowed);
            // A missing priority, or one outside 0 to 2, becomes 1: 2 stays 2, while 3 and -1 both
            // turn into 1.
            const std::int64_t priority =
                payload.priority && *payload.priority >= 0 && *payload.priority <= 2 ? *payload.priority : 1;
            // The talker's own role and ids the show does not know are left out, so neither can
            // make the listener check pass.
            std::vector<std::string> candidates;
            for (const auto& id : *payload.targetRoleIds)
                if (id != roleId && show.role(id)) candidates.push_back(id);
            candidates = TargetResolution::orderedUnique(candidates);
            if (!hasConnectedListener(candidates)) return deny(connection, PttDenialCode::noRecipients);
            session =
                coordinator.startDirect(show, deviceId, roleId, *payload.targetRoleIds, priority, now.wall);
        } else {
            if (!payload.buttonId) return deny(connection, PttDenialCode::buttonNotAllowed);
            const auto targets = TargetResolution::resolveTargets(show, roleId, *payload.buttonId);
            if (!hasConnectedListener(targets)) return deny(connection, PttDenialCode::noRecipients);
            session = coordinator.start(show, deviceId, roleId, *payload.buttonId, now.wall);
        }
    } catch (const PttDenial& denial) {
        // A refusal thrown while resolving or starting keeps its own code for the talker. Other
        // exceptions are logged and answered with a general error.
        return deny(connection, denial.code);
    } catch (const std::exception& e) {
        logger->error("talk not opened: {}", e.what());
        connection.send(errorMessage(ErrorNotices::talkOpenFailed));
        return;
    }

    log("PTT_START", {{"role", roleId}, {"targets", joinIds(session->targetRoleIds)}});
    // The session is already open in the coordinator here, so a failed write must not leave the
    // function before finishGrant.
    if (store) {
        try {
            store->recordPttStart(session->id, roleId, deviceId, session->targetRoleIds,
                                  iso8601::format(now.wall));
        } catch (const std::exception& e) {
            logger->warn("talk start not stored: {}", e.what());
        }
    }
    finishGrant(connection, *session, session->targetRoleIds, now);
}

void ShowEngine::Core::finishGrant(DeviceConnection& connection, const ActiveSession& session,
                                   const std::vector<std::string>& targetRoleIds, const Moment& now) {
    // Displaced talks are closed before the new one is announced, so devices hear the old speaker
    // go inactive first. Their talker may have disconnected, hence the check on the connection.
    for (const auto& preempted : coordinator.takePreempted()) {
        endSession(preempted, SessionEnd::preempted);
        if (auto talker = connectionFor(preempted.fromDeviceId))
            talker->send(ServerMessage{ForceMutePayload{ForceMuteReason::preempted}});
        broadcastSpeakerInactive(preempted);
    }
    // Counted on the engine's clock, not on now.wall: a limit of 60000 puts the deadline 60
    // seconds after now.mono.
    pttDeadlines[session.id] = now.mono + std::chrono::milliseconds(timing.maxPttDurationMs);
    try {
        media->beginCapture(session.id, session.fromDeviceId);
    } catch (const std::exception& e) {
        // The talk goes on; it is only not recorded for transcription.
        logger->warn("talk not recorded: {}", e.what());
    }
    startRollingTranscription(session);
    pushRouting();
    connection.send(ServerMessage{PttGrantedPayload{session.id, targetRoleIds, std::nullopt}});
    broadcast(ServerMessage{SpeakerActivePayload{session.id, session.fromRoleId, targetRoleIds, true}});
}

void ShowEngine::Core::handlePttStop(const std::string& deviceId, const std::string& sessionId) {
    // A release can arrive after its session has already ended, for example by preemption, and is
    // then ignored.
    if (!coordinator.session(sessionId)) return;
    ActiveSession session;
    try {
        session = coordinator.stop(sessionId, deviceId);
    } catch (const PttDenial&) {
        return; // another device's session
    }
    log("PTT_STOP", {{"role", session.fromRoleId}});
    endSession(session, SessionEnd::released);
    pushRouting();
    broadcastSpeakerInactive(session);
}

// One connected device holding any of the roles is enough. Otherwise the console decides, and
// without a console the answer is no.
bool ShowEngine::Core::hasConnectedListener(const std::vector<std::string>& roleIds) {
    for (const auto& [id, record] : devices)
        if (record.connectionId && std::find(roleIds.begin(), roleIds.end(), record.roleId) != roleIds.end())
            return true;
    return console && console->listening(roleIds);
}

// Settles only what is kept under the session id. It neither removes the session from the
// coordinator nor pushes routing or tells devices, so callers do that themselves.
void ShowEngine::Core::endSession(const ActiveSession& session, SessionEnd reason) {
    pttDeadlines.erase(session.id);
    if (reason == SessionEnd::released) {
        // Only a released talk is transcribed; that path takes the recording over.
        transcribeCapturedSession(session);
    } else {
        rollingTranscriptions.erase(session.id);
        // Left open, the capture would go on recording this device's later talk.
        media->discardCapture(session.id);
    }
    if (store) {
        try {
            store->recordPttEnd(session.id, iso8601::now(), std::string(endReasonText(reason)));
        } catch (const std::exception& e) {
            logger->warn("talk end not stored: {}", e.what());
        }
    }
}

} // namespace ov
