// The points where later concerns plug into the engine: role hand-over, manager sessions, setlist control,
// the periodic sweep and the transcription of talk. Until each lands, its entry changes nothing and
// answers nothing, except that a session's recording is always released.

#include "OVServerKit/ShowEngineCore.hpp"

#include "OVServerKit/MediaEngine.hpp"

namespace ov {

void ShowEngine::Core::handleHandoverRequest(const Uuid&, const HandoverRequestPayload&) {}

void ShowEngine::Core::handleHandoverResponse(const std::string&, const HandoverResponsePayload&) {}

void ShowEngine::Core::handleManagerLogin(const Uuid&, const ManagerLoginPayload&, const std::string&,
                                          const Moment&) {}

void ShowEngine::Core::handleManagerAction(const Uuid&, const ManagerActionPayload&) {}

void ShowEngine::Core::setlistAction(SetlistAction, const std::optional<std::string>&,
                                     const std::optional<std::int64_t>&, const std::optional<std::string>&) {}

void ShowEngine::Core::sweep() {
    if (stopped) return;
    const auto now = monoNow();
    pruneAlerts(now);
    // An address that neither counts nor blocks any more needs no entry.
    std::erase_if(pairingFailures, [&](const auto& entry) {
        const auto& f = entry.second;
        return f.count == 0 && (!f.blockedUntil || *f.blockedUntil <= now);
    });
}

void ShowEngine::Core::startRollingTranscription(const ActiveSession&) {}

void ShowEngine::Core::transcribeCapturedSession(const ActiveSession& session) {
    rollingTranscriptions.erase(session.id);
    media->endCapture(session.id);
}

} // namespace ov
