// Transcription of talk: rolling partial transcripts while a session runs, the final one at release, and
// their publication to the session's listeners, the talker and the production role.

#include "OVServerKit/ShowEngineCore.hpp"

#include "OVServerKit/MediaEngine.hpp"

namespace ov {

void ShowEngine::Core::startRollingTranscription(const ActiveSession&) {}

void ShowEngine::Core::transcribeCapturedSession(const ActiveSession& session) {
    rollingTranscriptions.erase(session.id);
    media->endCapture(session.id);
}

void ShowEngine::Core::publishTranscript(const ActiveSession&, const std::string&,
                                         const std::optional<double>&, TranscriptStatus) {}

void ShowEngine::Core::stopTranscriptionTasks() {
    ++transcriptionGeneration;
    rollingTranscriptions.clear();
}

} // namespace ov
