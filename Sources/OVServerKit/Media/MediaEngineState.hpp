#pragma once

// The media engine's inner state, shared by its .cpp files (lifecycle and operations, plan building, the
// mix tick). Not for other users of the engine.
//
// Three groups of state, by who may touch it:
// - plan inputs (devices by id, routes, sinks, echo reference, calibration set-up, echo cancellers, bus
//   states): `planLock`, taken by callers only; the media threads never take it.
// - what the receive and mix threads share with callers: `registry` (short sections, never across a
//   system call, a kernel call or an allocation on a media thread).
// - mix-thread state: the fields marked so, and whatever a published plan points at that is marked
//   mix-thread only.
//
// Callers never hand the media threads anything they must free: a change builds a complete `Plan` off
// the media threads and publishes it under `registry`; what the threads may still hold goes to the
// graveyard, which the housekeeping thread (or the next caller) empties once nothing else holds it.

#include "OVAudioCore/JitterBuffer.hpp"
#include "OVAudioCore/NoiseSuppressor.hpp"
#include "OVServerKit/Media/ConsolePairAec.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Media/MediaSuppressionPool.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

namespace ov {

namespace media {

inline constexpr std::size_t kFrame = 480;
using Frame = std::array<std::int16_t, kFrame>;
using Token = std::array<std::uint8_t, 16>;

struct TokenHash {
    std::size_t operator()(const Token& token) const noexcept;
};

// Whether sequence `a` comes after `b` on the 32-bit circle: ahead by less than half of it. Sequences
// wrap at 2^32, so 0 follows 0xFFFFFFFF; a value exactly half the circle away counts as not after.
constexpr bool sequenceAfter(std::uint32_t a, std::uint32_t b) noexcept {
    return static_cast<std::int32_t>(a - b) > 0;
}

// How far ahead of the token's newest a datagram from another address may be and still move the downlink
// there: 15 s of voice, more than any real gap of lost datagrams when a device changes network. A
// datagram further ahead from elsewhere moves nothing, so that one forged far-ahead sequence cannot take
// the downlink and make every datagram the device really sends look old.
inline constexpr std::uint32_t kDownlinkMoveWindow = 1500;

// Whether `a` comes after `b` by at most `window`.
constexpr bool sequenceAfterWithin(std::uint32_t a, std::uint32_t b, std::uint32_t window) noexcept {
    return sequenceAfter(a, b) && a - b <= window;
}

// Whether two socket addresses name the same endpoint (family, address and port; the scope too for IPv6).
bool sameEndpoint(const sockaddr_storage& a, socklen_t aLength, const sockaddr_storage& b,
                  socklen_t bLength) noexcept;

// Names the calling thread and asks for real-time scheduling (logged once when the system refuses).
void prepareMediaThread(const char* name);

// The mix thread's schedule: tick n is due at start + n intervals. A tick late by up to `catchUpLimit`
// whole intervals runs at once, so that short stalls are made up by ticks in quick succession; a later one
// moves the schedule to the current slot, and the ticks passed over are counted.
class TickGrid {
public:
    static constexpr std::int64_t intervalNs = 10'000'000;
    static constexpr std::int64_t catchUpLimit = 2;

    struct Next {
        std::int64_t deadlineNs = 0; // wait until then when it lies ahead; otherwise run at once
        std::uint64_t skipped = 0;   // ticks passed over to get here
    };

    explicit TickGrid(std::int64_t startNs) noexcept : start_(startNs) {}

    Next advance(std::int64_t nowNs) noexcept {
        n_ += 1;
        const std::int64_t deadline = start_ + n_ * intervalNs;
        if (nowNs < deadline || (nowNs - deadline) / intervalNs <= catchUpLimit) return {deadline, 0};
        const std::int64_t k = (nowNs - start_) / intervalNs;
        const auto skipped = static_cast<std::uint64_t>(k - n_);
        n_ = k;
        return {start_ + k * intervalNs, skipped};
    }

private:
    std::int64_t start_;
    std::int64_t n_ = 0;
};

// Capture storage grows by chunks of 100 frames (1 s); the housekeeping thread keeps this many chunks
// ready ahead of the writer, so the mix thread only ever copies into memory that exists.
inline constexpr std::size_t kCaptureChunkSamples = 48'000;
inline constexpr std::size_t kCaptureMaxChunks =
    static_cast<std::size_t>(MediaEngine::captureCapSamples) / kCaptureChunkSamples;
inline constexpr std::size_t kCaptureHeadroomChunks = 2;

// One device that holds a token.
struct DeviceMedia {
    DeviceMedia(std::string id, Token firstToken, std::shared_ptr<JitterBuffer> buffer);
    ~DeviceMedia();
    DeviceMedia(const DeviceMedia&) = delete;
    DeviceMedia& operator=(const DeviceMedia&) = delete;

    const std::string deviceId;
    Token token;                                // planLock; the receive thread looks devices up by key
    const std::shared_ptr<JitterBuffer> jitter; // jitterLock
    std::mutex jitterLock;

    // registry: where the downlink goes (length 0 until a datagram arrives), and the newest sequence the
    // current token has taken (none until its first datagram). See the receive loop for when they move.
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    std::uint32_t newestSequence = 0;
    bool hasNewestSequence = false;

    // Made by plan builders (planLock) when missing and never replaced; the mix thread reaches them only
    // through a published plan.
    std::shared_ptr<NoiseSuppressor> suppressor;
    ac_veq* equaliser = nullptr;

    // Mix thread only.
    sockaddr_storage endpoint{}; // the address as copied at the start of the tick
    socklen_t endpointLength = 0;
    std::uint32_t downlinkSeq = 0;
    std::uint32_t downlinkTimestamp = 0;
    int dyingTicks = 0;
    bool hadActiveMix = false;
    std::uint64_t lastSpeakerTick = 0; // the last tick whose frame was taken as a speaker (0: never)
    std::uint64_t lastEqTick = 0;      // the last tick in which the bus equaliser saw this speaker
    std::uint64_t eqGeneration = 0;    // settings generation the equaliser was configured with
};

// One echo canceller of a device and a bus. `engaged` (mix thread only) turns true with its first live
// calibration frame; until then the canceller counts as not there (it is made ahead, off the mix thread).
struct PairSlot {
    std::unique_ptr<ConsolePairAec> aec;
    bool engaged = false;
};

// What the mix tick keeps per bus id between ticks (mix thread only once published).
struct BusState {
    Frame lastFrame{};
    bool hasLastFrame = false;
};

struct CalibrationRun {
    std::uint64_t serial = 0; // counts from 1 in start order
    std::string busId;
    bool station = false;
    std::vector<std::string> deviceIds; // ascending, unique
    // registry
    std::int64_t remainingTicks = 0;
    std::uint64_t noiseSeed = 0;
    bool finished = false;
    // Written by the mix thread before it publishes `finished`.
    std::vector<double> results;
    std::vector<char> hasResult;
};

struct TestTone {
    int remainingTicks = 0;
    double phase = 0;
    std::uint64_t serial = 0;
};

struct Capture {
    std::string deviceId;
    std::vector<std::shared_ptr<std::int16_t[]>> chunks; // reserved for kCaptureMaxChunks
    std::size_t used = 0;
    std::uint64_t serial = 0;
    // Mix thread's cache of which speaker of which plan feeds this capture.
    std::uint64_t cachedPlan = 0;
    std::int64_t cachedSpeaker = -1;
};

struct ToneRead {
    bool playing = false;
    int remainingTicks = 0;
    double phase = 0;
    std::uint64_t serial = 0;
};

// The mix thread's working memory for one plan, sized when the plan is built.
struct MixScratch {
    std::vector<Frame> frames;    // per speaker
    std::vector<Frame> equalised; // per speaker
    std::vector<const std::int16_t*> busInput;
    std::vector<Frame> mixes; // per mix group
    std::vector<char> mixSilent;
    std::vector<Frame> busFrames; // per sink
    std::vector<char> busActive;
    std::vector<float> peaks;
    std::vector<ToneRead> tones;
    std::vector<MediaSuppressionPool::Job> denoise;
    std::array<std::int32_t, kFrame> acc{};
    std::array<std::int32_t, kFrame> ringAcc{};
    Frame pop{};
    Frame discard{};
    Frame consoleNoise{};
    Frame stationNoise{};
    Frame stationSum{};
    Frame toneFrame{};
    Frame ringFrame{};

    struct Outgoing {
        std::uint32_t device = 0;
        const std::int16_t* samples = nullptr; // nullptr: a silence datagram
    };
    std::vector<Outgoing> outgoing;
    std::vector<std::array<std::uint8_t, 988>> datagrams;
    std::vector<mmsghdr> messages;
    std::vector<iovec> vectors;

    MixScratch(std::size_t speakers, std::size_t mixes, std::size_t sinks, std::size_t devices);
    ~MixScratch();
};

// Everything the mix tick needs about who talks, who listens and where the buses are, resolved to
// pointers and indices; immutable once published, apart from `scratch`, which only the mix thread uses.
struct Plan {
    struct Speaker {
        std::uint32_t device = 0;
        NoiseSuppressor* suppressor = nullptr;
        ac_veq* equaliser = nullptr;
        std::vector<PairSlot*> sinkPairs; // per sink, in sink order
        PairSlot* stationPair = nullptr;  // none for the echo reference device itself
        std::vector<PairSlot*> allPairs;  // every canceller of the device, for the start of a talk
    };
    struct MixGroup {
        std::vector<std::uint32_t> speakers;  // indices into `speakers`
        std::vector<std::uint32_t> listeners; // indices into `devices`
    };
    struct Sink {
        MediaEngine::ConsoleSink sink;
        BusState* bus = nullptr;
        std::vector<std::uint32_t> speakers;
    };
    struct RingGroup {
        ac_ring* ring = nullptr; // buses that share one output channel are summed into one write
        std::vector<std::uint32_t> sinks;
    };
    struct CalibrationDevice {
        std::uint32_t device = 0;
        PairSlot* pair = nullptr;
    };

    std::vector<std::shared_ptr<DeviceMedia>> devices; // every registered device
    std::vector<Token> tokens;                         // per device
    std::vector<char> listens;                         // per device: has an entry in the listener map
    std::vector<Speaker> speakers;
    std::vector<MixGroup> mixes;
    std::vector<Sink> sinks;
    std::vector<RingGroup> rings;
    std::int64_t echoReference = -1; // index into `devices`
    std::shared_ptr<CalibrationRun> calibration;
    BusState* calibrationBus = nullptr;                // console runs
    std::vector<CalibrationDevice> calibrationDevices; // listed, registered, not speaking
    std::vector<PairSlot*> calibrationPairs;           // per listed id of the run
    std::vector<PairSlot*> everyPair;                  // every echo canceller the engine has
    std::uint64_t serial = 0;                          // counts from 1 in build order

    std::unique_ptr<MixScratch> scratch;
};

} // namespace media

struct MediaEngine::Impl {
    explicit Impl(bool noiseSuppression);
    ~Impl();

    const bool noiseSuppressionEnabled;

    // ---- plan inputs (planLock) ----
    std::mutex planLock;
    std::map<std::string, std::shared_ptr<media::DeviceMedia>> devicesById;
    std::vector<MediaRoute> routes;
    std::vector<ConsoleSink> sinks;
    std::optional<std::string> echoReferenceDeviceId;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<media::PairSlot>> pairAecs;
    std::map<std::string, std::unique_ptr<media::BusState>> busStates;
    std::shared_ptr<media::CalibrationRun> calibrationSetup; // the run the plans are built for
    std::uint64_t calibrationSerial = 0;
    std::uint64_t planSerial = 0;
    bool planWaiting = false; // a change made `later` is not in the published plan yet

    // ---- shared with the media threads (registry) ----
    mutable std::mutex registry;
    std::unordered_map<media::Token, std::shared_ptr<media::DeviceMedia>, media::TokenHash> devicesByToken;
    std::shared_ptr<media::Plan> plan;
    MediaStats stats;
    std::map<std::string, media::Capture> captures;
    std::uint64_t captureSerial = 0;
    VoiceEqSettings voiceEqSettings;
    std::uint64_t voiceEqGeneration = 1;
    std::shared_ptr<media::CalibrationRun> calibration; // the same run as calibrationSetup, once published
    std::map<std::string, float> busPeaks;
    std::map<std::string, media::TestTone> testTones;
    std::uint64_t toneSerial = 0;
    std::vector<std::shared_ptr<void>> graveyard;

    // ---- mix thread only ----
    std::uint64_t tick = 1; // the first tick is number 2, so that 0 ("never") is never the previous tick
    media::Frame lastStationDownlink{};
    bool hasLastStationDownlink = false;
    std::uint64_t learningRun = 0; // serial of the calibration run whose cancellers may be learning

    // ---- lifecycle ----
    std::mutex lifecycle;
    std::atomic<int> socketFd{-1};
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> running{false};
    std::atomic<bool> threadsLive{false};
    std::atomic<std::uint64_t> completedTicks{0};
    std::atomic<std::uint64_t> datagramsHandled{0}; // every datagram the receive thread finished with
    std::thread rxThread;
    std::thread mixThread;
    std::thread auxThread;
    std::unique_ptr<MediaSuppressionPool> suppressionPool; // lives from start() to stop()
    std::mutex auxLock;
    std::condition_variable auxWake;

    // For tests only (MediaEngineTestAccess); idle in the station.
    struct TestHooks {
        std::atomic<bool> sinkHookSet{false};
        std::mutex sinkHookLock;                // guards the field below
        std::function<void()> beforeSinkUpdate; // runs on the caller's thread, no lock held
        std::atomic<int> failingPlanBuilds{0};  // this many plan builds throw std::bad_alloc
        std::atomic<std::int64_t> stallNextTickNs{0};
    } testHooks;

    std::uint16_t start(std::uint16_t preferredPort, bool withMixThread);
    void stop();
    // Wakes and joins the threads, then closes the socket; `running` must already be false.
    void endThreadsAndClose(int fd);

    // Builds the plan from the inputs (planLock held) and publishes it (registry taken inside).
    void rebuildPlan();
    // Swaps `value` into the plan input `field` and rebuilds; when the build throws, the input is put back
    // (no allocation on the way back), so a failed change leaves the engine as it was.
    template <class T>
    void replaceAndRebuild(T& field, T& value) {
        using std::swap;
        swap(field, value);
        try {
            rebuildPlan();
        } catch (...) {
            swap(field, value);
            throw;
        }
    }
    std::shared_ptr<media::Plan> buildPlan();
    // registry held: publishes the plan; the one it replaces goes to the graveyard.
    void installPlan(std::shared_ptr<media::Plan> next);
    // registry held: room for `slots` more graveyard entries, so that what follows cannot fail half-way.
    void makeGraveyardRoom(std::size_t slots);

    void receiveLoop();
    void mixLoop();
    void auxLoop();
    void processTick();
    void sendOutgoing(media::Plan& plan, media::MixScratch& scratch);

    // Housekeeping, off the media threads.
    void topUpCaptures();
    void sweepGraveyard();
};

} // namespace ov
