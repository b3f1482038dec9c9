/*
 * Owns one ac_jitter of the C kernel from create to the destructor and forwards each call to it,
 * adding no lock.
 */
#include "OVAudioCore/JitterBuffer.hpp"

#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/Precondition.hpp"

namespace ov {

std::shared_ptr<JitterBuffer> JitterBuffer::create() {
    ac_jitter* jitter = ac_jitter_create();
    if (!jitter) return nullptr;
    // The constructor is private, so make_shared could not reach it.
    return std::shared_ptr<JitterBuffer>(new JitterBuffer(jitter));
}

JitterBuffer::~JitterBuffer() {
    ac_jitter_destroy(raw);
}

void JitterBuffer::push(std::uint32_t sequence, std::span<const std::int16_t> samples, bool isSilence) {
    ac_jitter_push(raw, sequence, samples.data(), samples.size(), isSilence);
}

JitterPopResult JitterBuffer::pop(std::span<std::int16_t> into) {
    // The kernel receives a bare pointer without a length, so the size is checked here: 480
    // samples.
    precondition(into.size() == static_cast<size_t>(AudioFormat::frameSamples),
                 "JitterBuffer::pop needs room for exactly one frame");
    switch (ac_jitter_pop(raw, into.data())) {
    case AC_JITTER_LIVE:
        return JitterPopResult::live;
    case AC_JITTER_CONCEALED:
        return JitterPopResult::concealed;
    // Any code other than live or concealed counts as waiting.
    default:
        return JitterPopResult::waiting;
    }
}

void JitterBuffer::reset() {
    ac_jitter_reset(raw);
}

JitterStats JitterBuffer::stats() const {
    ac_jitter_stats s;
    ac_jitter_stats_read(raw, &s);
    // Filled by position: the order must match the fields of JitterStats, or counters swap
    // silently.
    return {s.pushed,     s.poppedLive,        s.poppedConcealed, s.poppedWaiting, s.lateDropped,
            s.duplicates, s.acquisitionFrames, s.starvations,     s.trimmed};
}

} // namespace ov
