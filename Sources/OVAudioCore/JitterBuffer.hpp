#pragma once

#include "AudioDSP/AudioDSP.h"

#include <cstdint>
#include <memory>
#include <span>

namespace ov {

// The jitter buffer's counters, field for field as the kernel keeps them.
struct JitterStats {
    std::uint64_t pushed = 0;
    std::uint64_t poppedLive = 0;
    std::uint64_t poppedConcealed = 0;
    std::uint64_t poppedWaiting = 0;
    std::uint64_t lateDropped = 0;
    std::uint64_t duplicates = 0;
    std::uint32_t acquisitionFrames = 0; // the current target depth
    std::uint64_t starvations = 0;
    std::uint64_t trimmed = 0;

    bool operator==(const JitterStats&) const = default;
};

enum class JitterPopResult { waiting, live, concealed };

// Owning handle of one talker's jitter buffer. No lock inside: the caller serialises push and pop.
class JitterBuffer {
public:
    // Null when the buffer cannot be made.
    static std::shared_ptr<JitterBuffer> create();
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    void push(std::uint32_t sequence, std::span<const std::int16_t> samples, bool isSilence);
    // `into` must hold exactly one frame (AudioFormat::frameSamples); all of it is written.
    JitterPopResult pop(std::span<std::int16_t> into);
    // Back to not started, keeping the target depth and the counters (a new media token).
    void reset();
    JitterStats stats() const;

    ac_jitter* const raw;

private:
    explicit JitterBuffer(ac_jitter* jitter) : raw(jitter) {}
};

} // namespace ov
