#pragma once

#include "AudioDSP/AudioDSP.h"
#include "OVFoundation/JsonTypes.hpp"
#include "OVProtocol/HandshakePayloads.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov {

// One talk session's path through the media engine: the talker's frames go to every listed listener.
struct MediaRoute {
    std::string speakerDeviceId;
    std::vector<std::string> listenerDeviceIds;

    bool operator==(const MediaRoute&) const = default;
};

// The media engine's counters since it was made.
struct MediaStats {
    std::uint64_t accepted = 0;            // datagrams with a known token
    std::uint64_t malformed = 0;           // datagrams that do not parse
    std::uint64_t unknownToken = 0;        // parsed datagrams whose token is not registered
    std::uint64_t downlinkSent = 0;        // downlink datagrams the socket took
    std::uint64_t downlinkUnreachable = 0; // downlink sends that failed
    std::uint64_t ticks = 0;               // mix ticks run
    std::uint64_t skippedTicks = 0;        // mix ticks jumped over to catch up after a stall

    bool operator==(const MediaStats&) const = default;
};

// Failures of `MediaEngine::start`.
class MediaEngineError : public std::runtime_error {
public:
    enum class Case : std::uint8_t { socketFailed, bindFailed, alreadyRunning };

    // The system error number of the failed socket() or bind().
    static MediaEngineError socketFailed(int errorNumber);
    static MediaEngineError bindFailed(int errorNumber);
    // start() on an engine that runs already.
    static MediaEngineError alreadyRunning();

    Case kind() const noexcept { return kind_; }
    // The system error number; 0 for alreadyRunning.
    int errorNumber() const noexcept { return errorNumber_; }

    bool operator==(const MediaEngineError& other) const noexcept {
        return kind_ == other.kind_ && errorNumber_ == other.errorNumber_;
    }

private:
    MediaEngineError(Case kind, int errorNumber, const std::string& what);

    Case kind_;
    int errorNumber_ = 0;
};

// The station's UDP media router and mixer. Devices send 10 ms voice datagrams tagged with the media token
// we granted them; every 10 ms the thread "media-mix" takes one frame of every talker, mixes for each
// listener the talkers routed to it and sends the mix back to the address the listener's newest datagram
// came from. A datagram from another address moves the downlink only when it is newer than the newest the
// token has taken, by at most 1500 datagrams (15 s of voice): a replay of an older datagram or a forged
// sequence far ahead moves nothing. The same tick feeds the console buses, the captures for transcription,
// the test tones and echo calibration. The thread "media-rx" receives.
//
// Any thread may call every operation; each takes the engine's short internal locks only. The media
// threads never allocate in steady state: whatever a change of routing, registry or sinks needs is built
// by the caller and handed over whole.
class MediaEngine {
public:
    // The bus id that stands for the station's own speakers in echo calibration.
    static constexpr const char* stationEchoBusId = "__station_speakers__";
    // The most samples a capture collects: 300 s at 48 kHz.
    static constexpr std::int64_t captureCapSamples = 14'400'000;
    // Silence datagrams sent after a listener's mix ends.
    static constexpr int dyingTailTicks = 35;

    // What one console bus takes from the mix tick. Built by the console manager. `ring` and
    // `feedbackKiller` stay owned by it: a sink list handed to `updateConsoleSinks` may still be used until
    // `completedTicks()` has grown past the value read once that call returned (or while `isRunning()` is
    // false, not at all).
    struct ConsoleSink {
        std::string busId;
        ac_ring* ring = nullptr; // written only by the mix thread; read by the output's render thread
        std::vector<std::string> speakerDeviceIds;
        std::int32_t gainQ15 = 32767; // 32767 is unity and leaves samples untouched
        ac_fbk* feedbackKiller = nullptr;

        bool operator==(const ConsoleSink&) const = default;
    };

    // The equaliser applied to voice bound for the console buses. The values are not limited here; the
    // kernel limits them when they are applied.
    struct VoiceEqSettings {
        bool enabled = false;
        double highPassHz = 100;
        double presenceDb = 3;
        double presenceHz = 3000;

        bool operator==(const VoiceEqSettings&) const = default;
        // {"enabled", "highPassHz", "presenceDb", "presenceHz"}; reading needs all four with their types and
        // throws json::DecodeError otherwise. Writing a non-finite value throws json::EncodeError.
        json::Json toJson() const;
        static VoiceEqSettings fromJson(const json::Json& j);
    };

    // Nothing is opened until start(). With `noiseSuppression` every talker's live frames are denoised.
    explicit MediaEngine(bool noiseSuppression);
    // Stops the threads and closes the socket.
    ~MediaEngine();
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    // Binds one IPv4 UDP socket to 0.0.0.0:preferredPort (0: the system picks), starts "media-rx" and
    // "media-mix" and returns the bound port. Throws MediaEngineError (socketFailed, bindFailed with the
    // system error number; alreadyRunning while running); a stopped engine may be started again.
    std::uint16_t start(std::uint16_t preferredPort);
    // Shuts the socket down, joins both threads, then closes it. Idempotent.
    void stop();
    // The bound port: 0 before the first start, the last bound port after stop().
    std::uint16_t port() const noexcept;
    // True from start() until stop() has joined the threads.
    bool isRunning() const noexcept;
    // Mix ticks fully finished since the engine was made.
    std::uint64_t completedTicks() const noexcept;

    // When a change reaches the mix: `now` builds and publishes the plan before the call returns; `later`
    // leaves that to publishPlan() (or to the next change made `now`), so that many changes in a row (a
    // crew joining again after a Wi-Fi outage) cost one plan between them instead of one each.
    enum class PlanUpdate : std::uint8_t { now, later };

    // A new 16-byte token for the device (a first grant registers it). The previous token stops working at
    // once and the device's buffered uplink is dropped; its address and downlink sequence carry over. The
    // new token's first datagram counts as its newest, whatever the old token had reached. With `later` the
    // new token's datagrams are taken at once, while the device is mixed for, and its downlink carries the
    // new token, from the next plan on.
    // Throws CryptoError when no random bytes can be had and std::bad_alloc when memory is short.
    MediaGrantPayload grantToken(const std::string& deviceId, PlanUpdate update = PlanUpdate::now);
    // Forgets the device and its token; its captures and echo cancellers stay.
    void revoke(const std::string& deviceId);
    // Replaces the routing: one route per active talk session.
    void updateRouting(std::vector<MediaRoute> routes, PlanUpdate update = PlanUpdate::now);
    // Builds and publishes the plan that changes made `later` wait for; nothing when none waits. Throws
    // std::bad_alloc when memory is short (the changes then wait on).
    void publishPlan();

    // Opens, or restarts empty, the capture of a talk session: every frame taken from the device's uplink
    // is appended, up to captureCapSamples.
    void beginCapture(const std::string& sessionId, const std::string& deviceId);
    // Removes the capture and returns what it holds; nothing when there is no such capture.
    std::optional<std::vector<std::int16_t>> endCapture(const std::string& sessionId);
    // Removes the capture and frees what it holds, without copying it out.
    void discardCapture(const std::string& sessionId);
    // A copy of what the capture holds so far; nothing when there is no such capture.
    std::optional<std::vector<std::int16_t>> snapshotCapture(const std::string& sessionId) const;

    MediaStats snapshotStats() const;

    // Replaces the console sinks whole.
    void updateConsoleSinks(std::vector<ConsoleSink> sinks);
    // Peak of the frame last written to each bus, 0 to 1; 0 for a bus that fell idle.
    std::map<std::string, float> consoleBusPeaks() const;
    void updateVoiceEq(const VoiceEqSettings& settings);
    VoiceEqSettings currentVoiceEq() const;
    // A 440 Hz tone on the bus for 1 s, restarting one already playing there. The id is not checked.
    void startTestTone(const std::string& busId);

    // The device whose downlink the station's own speakers play (none: no such device).
    void setEchoReferenceDevice(std::optional<std::string> deviceId);
    // Plays calibration noise on the bus (or on the echo reference device's downlink for
    // stationEchoBusId) for `seconds` and lets each listed device's echo canceller for that bus learn
    // from its uplink meanwhile. Replaces a run in progress and empties the last results at once.
    void startEchoCalibration(const std::string& busId, const std::set<std::string>& deviceIds, int seconds,
                              std::uint64_t noiseSeed);
    bool echoCalibrationActive() const;
    // Echo reduction in dB (0 or more) per device of the last finished run.
    std::map<std::string, double> echoCalibrationResults() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct MediaEngineTestAccess;
};

} // namespace ov
