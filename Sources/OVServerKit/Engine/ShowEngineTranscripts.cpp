// Transcription of talk: rolling partial transcripts while a session runs, the final one at release, and
// their publication to the session's listeners, the talker and the production role.
//
// Everything slow (copying the recording, converting it, the request to the speech server) runs on the
// transcription pool; the strand only decides whether a task goes on and publishes. A task never holds
// the engine: it comes back through the task port, which drops it when the engine is gone.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVFoundation/Log.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVTranscribe/TranscriptionAudio.hpp"
#include "OVTranscribe/TranscriptionService.hpp"

#include <algorithm>

namespace ov {

namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;
using Pool = Core::TaskPort::Pool;

// 120 ms at 48 kHz: shorter recordings hold no word worth a request.
constexpr std::size_t kMinimumClipSamples = 5760;
constexpr auto kPartialInterval = 1500ms;
constexpr int kClipSampleRate = 16000;
constexpr const char* kDefaultLanguage = "he";

bool acceptsClips(const TranscriptionService& service) {
    const auto status = service.status();
    return status == TranscriptionService::Status::ready ||
           status == TranscriptionService::Status::processing;
}

// The clip the speech server takes; nothing when the service failed or heard nothing.
std::optional<TranscriptionService::Result> transcribe(TranscriptionService& service,
                                                       std::span<const std::int16_t> recording) {
    try {
        const Bytes clip =
            TranscriptionAudio::wav(TranscriptionAudio::downsample48to16(recording), kClipSampleRate);
        auto result = service.transcribe(clip);
        if (result.text.empty()) return std::nullopt;
        return result;
    } catch (const std::exception& e) {
        log::engine()->debug("clip not transcribed: {}", e.what());
        return std::nullopt;
    }
}

// One session's rolling task. `session` and `generation` never change; `transcribed` belongs to the pass in
// flight on the pool, and the hand-over through the task port orders it with the next pass.
struct RollingTask {
    ActiveSession session;
    std::uint64_t generation = 0;
    std::size_t transcribed = 0; // samples of the last recording sent (or found wanting)
};

bool stillRolling(const Core& core, const RollingTask& task) {
    return !core.stopped && core.transcriptionGeneration == task.generation &&
           core.rollingTranscriptions.contains(task.session.id);
}

void lookAtRecording(Core& core, const std::shared_ptr<RollingTask>& task);

void scheduleLook(Core& core, const std::shared_ptr<RollingTask>& task) {
    core.rollingWaits[task->session.id] =
        core.tasks->after(kPartialInterval, [task](Core& later) { lookAtRecording(later, task); });
}

// On the pool: one pass over the recording as it stands now; the answer goes back to the strand.
void rollingPass(const std::shared_ptr<RollingTask>& task, TranscriptionService& service, MediaEngine& media,
                 Core::TaskPort& port) {
    std::optional<TranscriptionService::Result> result;
    // A stopped or failing service gets neither the copy nor the conversion.
    if (acceptsClips(service)) {
        // Taken here, not when queued: passes waiting behind other sessions hold no stale copies.
        auto recording = media.snapshotCapture(task->session.id);
        if (recording && recording->size() >= kMinimumClipSamples && recording->size() > task->transcribed) {
            result = transcribe(service, *recording);
            // A failed or empty pass is not repeated for the same samples either.
            task->transcribed = recording->size();
        }
    }
    port.reenter([task, result = std::move(result)](Core& core) {
        if (!stillRolling(core, *task)) return;
        if (result)
            core.publishTranscript(task->session, result->text, result->confidence,
                                   TranscriptStatus::partial);
        scheduleLook(core, task);
    });
}

// On the strand, every partial interval. The next wait starts only once the pass is back, so a session
// never has two rolling requests in flight.
void lookAtRecording(Core& core, const std::shared_ptr<RollingTask>& task) {
    core.rollingWaits.erase(task->session.id); // this wait is over
    if (!stillRolling(core, *task) || !core.transcription) return;
    // The pass holds the service: the engine may let it go meanwhile.
    core.tasks->offload(Pool::transcription,
                        [task, service = core.transcription, media = core.media, port = core.tasks] {
                            rollingPass(task, *service, *media, *port);
                        });
}

} // namespace

void ShowEngine::Core::startRollingTranscription(const ActiveSession& session) {
    if (!transcription || !acceptsClips(*transcription)) return;
    rollingTranscriptions.insert(session.id);
    auto task = std::make_shared<RollingTask>();
    task->session = session;
    task->generation = transcriptionGeneration;
    scheduleLook(*this, task);
}

void ShowEngine::Core::transcribeCapturedSession(const ActiveSession& session) {
    // The rolling task ends at its next look; a partial still in flight is not published.
    rollingTranscriptions.erase(session.id);
    // Taken out at once: left open, the capture would go on recording this device's later talk.
    // A service that hangs would let releases queue whole recordings without end: beyond a few waiting
    // final passes, a release is not transcribed.
    if (!transcription || !acceptsClips(*transcription) || finalTranscriptionsPending >= kMaxPendingFinals) {
        if (transcription && finalTranscriptionsPending >= kMaxPendingFinals)
            logger->warn("speech server busy: talk {} is not transcribed", session.id);
        media->discardCapture(session.id);
        return;
    }
    auto recording = media->endCapture(session.id);
    if (!recording || recording->size() < kMinimumClipSamples) return;

    ++finalTranscriptionsPending;
    tasks->offload(Pool::transcription, [session, generation = transcriptionGeneration,
                                         service = transcription, recording = std::move(*recording),
                                         port = tasks]() mutable {
        std::optional<TranscriptionService::Result> result;
        try {
            result = transcribe(*service, recording);
        } catch (...) {
            // Counted back below all the same.
        }
        // The recording goes here, off the strand, whatever the outcome.
        std::vector<std::int16_t>().swap(recording);
        port->reenter([session = std::move(session), generation, result = std::move(result)](Core& core) {
            if (core.finalTranscriptionsPending > 0) --core.finalTranscriptionsPending;
            if (!result || core.stopped || core.transcriptionGeneration != generation) return;
            core.publishTranscript(session, result->text, result->confidence, TranscriptStatus::final);
        });
    });
}

void ShowEngine::Core::publishTranscript(const ActiveSession& session, const std::string& text,
                                         const std::optional<double>& confidence, TranscriptStatus status) {
    TranscriptPayload payload;
    payload.id = "transcript-" + session.id;
    payload.sessionId = session.id;
    payload.fromRoleId = session.fromRoleId;
    payload.targetRoleIds = session.targetRoleIds;
    payload.text = text;
    payload.confidence = confidence;
    // The language the speech server was told to hear: only the attached service can have made this text.
    std::string language = transcription ? transcription->configuration().language : std::string();
    payload.language = language.empty() ? std::string(kDefaultLanguage) : std::move(language);
    payload.status = status;

    auto same = std::find_if(recentTranscripts.begin(), recentTranscripts.end(),
                             [&](const TranscriptPayload& entry) { return entry.id == payload.id; });
    if (same != recentTranscripts.end())
        *same = payload;
    else
        recentTranscripts.push_back(payload);
    while (recentTranscripts.size() > recentTranscriptLimit)
        recentTranscripts.pop_front();

    if (status == TranscriptStatus::final && store) {
        try {
            store->saveTranscript(ShowStore::StoredTranscript{
                payload.id, payload.sessionId, payload.fromRoleId, payload.targetRoleIds, payload.text,
                payload.confidence, payload.language, iso8601::now()});
        } catch (const std::exception& e) {
            // Still kept and sent: listeners lose nothing, only the history does.
            logger->warn("transcript not stored: {}", e.what());
        }
    }

    std::vector<std::string> recipients = session.targetRoleIds;
    recipients.push_back(session.fromRoleId);
    recipients.emplace_back(ShowDefaults::productionRoleId);
    sendToRoles(recipients, ServerMessage{std::move(payload)});
}

void ShowEngine::Core::stopTranscriptionTasks() {
    ++transcriptionGeneration;
    rollingTranscriptions.clear();
    for (auto& [sessionId, cancel] : rollingWaits)
        if (cancel) cancel();
    rollingWaits.clear();
}

} // namespace ov
