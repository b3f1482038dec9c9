// The points where later concerns plug into the engine: manager sessions, setlist control and the
// transcription of talk. Until each lands, its entry changes nothing and answers nothing, except that a
// session's recording is always released.

#include "OVServerKit/ShowEngineCore.hpp"

#include "OVServerKit/MediaEngine.hpp"

namespace ov {

void ShowEngine::Core::handleManagerLogin(const Uuid&, const ManagerLoginPayload&, const std::string&,
                                          const Moment&) {}

void ShowEngine::Core::handleManagerAction(const Uuid&, const ManagerActionPayload&) {}

void ShowEngine::Core::setlistAction(SetlistAction, const std::optional<std::string>&,
                                     const std::optional<std::int64_t>&, const std::optional<std::string>&) {}

void ShowEngine::Core::startRollingTranscription(const ActiveSession&) {}

void ShowEngine::Core::transcribeCapturedSession(const ActiveSession& session) {
    rollingTranscriptions.erase(session.id);
    media->endCapture(session.id);
}

} // namespace ov
