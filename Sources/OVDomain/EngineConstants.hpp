#pragma once

#include <cstdint>

namespace ov {

// Timing and format numbers that the server, the media path and the client devices share.
struct EngineConstants {
    EngineConstants() = delete;

    static constexpr std::int64_t sampleRate = 48000;
    static constexpr std::int64_t frameSamples = 480;
    static constexpr std::int64_t frameDurationMs = 10;
    static constexpr std::int64_t mixTickMs = 10;
    static constexpr std::int64_t jitterAcquisitionFrames = 2;
    static constexpr std::int64_t jitterMaxFrames = 6;
    static constexpr std::int64_t maxTickBacklog = 3;
    static constexpr std::int64_t dyingMixTailMs = 350;
    static constexpr bool continuousSilenceDuringMix = true;
    static constexpr std::int64_t heartbeatIntervalMs = 3000;
    static constexpr std::int64_t heartbeatTimeoutMs = 12000;
    static constexpr std::int64_t clientSelfWatchdogMs = 8000;
    static constexpr std::int64_t reconnectFirstAttemptJitterMs = 3000;
    static constexpr std::int64_t maxPttDurationMs = 120000;
    static constexpr std::int64_t pttGrantWatchdogMs = 2500;
    static constexpr std::int64_t latchDoubleTapWindowMs = 350;
    static constexpr std::int64_t handoverAskTimeoutSec = 20;
    static constexpr std::int64_t handoverGrantWindowSec = 30;
    static constexpr std::int64_t occupiedLobbyTimeoutSec = 180;
    static constexpr std::int64_t minTranscribableMs = 120;
    static constexpr std::int64_t partialTranscriptionIntervalMs = 1500;

    // Back-off before reconnection attempt `attempt` (1-based): 1200 ms doubling up to 15000 ms.
    static constexpr std::int64_t reconnectDelayMs(std::int64_t attempt) {
        constexpr std::int64_t first = 1200, cap = 15000;
        const std::int64_t n = attempt < 1 ? 1 : attempt;
        if (n > 6) return cap; // larger shifts would only overflow towards the cap
        const std::int64_t delay = first << (n - 1);
        return delay < cap ? delay : cap;
    }
};

} // namespace ov
