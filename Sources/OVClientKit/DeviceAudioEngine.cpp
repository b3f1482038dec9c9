#include "OVClientKit/DeviceAudioEngine.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/SpscRing.hpp"
#include "OVClientKit/JackAudioBackend.hpp"
#include "OVClientKit/MediaLink.hpp"
#include "OVFoundation/MonotonicClock.hpp"

#include <speex/speex_resampler.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <new>
#include <utility>

namespace ov {

namespace {

constexpr std::int64_t kFrame = AudioFormat::frameSamples; // 480
constexpr std::int64_t kRate = AudioFormat::sampleRate;    // 48000
constexpr std::size_t kAecBlock = 256;                     // the canceller's block
constexpr std::uint32_t kAecPartitions = 20;               // 20 x 256 samples of echo path
constexpr std::int64_t kPumpTickNs = 10'000'000;           // one frame
constexpr std::int64_t kPlaybackRingSamples = 9600;        // 200 ms
constexpr std::int64_t kReferenceRingSamples = 19200;      // 400 ms
constexpr std::int64_t kCaptureRingSamples = 32768;        // about 680 ms at 48 kHz
constexpr std::int64_t kPlaybackQueueSamples = 1920;       // what the pump keeps queued: 40 ms
constexpr std::size_t kRealtimeScratch = 4096;             // per real-time call and direction
constexpr std::size_t kCaptureChunk = 1024;                // device samples per conversion step
constexpr std::size_t kAecInputCapacity = 4096;            // converted samples awaiting a block
constexpr std::int64_t kCapturePollNs = 2'000'000;         // how often the worker looks for input
constexpr int kResamplerQuality = SPEEX_RESAMPLER_QUALITY_VOIP;

// Absolute sleeps on the monotonic clock; a tick is at most 10 ms away, so stopping needs no wake-up.
class MonotonicPumpClock final : public PumpClock {
public:
    std::int64_t nowNs() override { return monotonicNs(); }
    void sleepUntil(std::int64_t deadlineNs, const std::atomic<bool>&) override {
        sleepUntilMonotonicNs(deadlineNs);
    }
    void wake() override {}
};

// Samples at `rate` that last as long as `samples48k` at 48 kHz, rounded up.
std::int64_t atRate(std::int64_t samples48k, std::uint32_t rate) {
    return (samples48k * rate + kRate - 1) / kRate;
}

std::shared_ptr<SpscRing> makeRing(std::int64_t samples) {
    auto ring = SpscRing::create(samples);
    if (!ring) throw std::bad_alloc();
    return ring;
}

void drain(SpscRing& ring) {
    ac_ring_skip(ring.raw, ac_ring_readable(ring.raw));
}

} // namespace

// ---- Pipeline ------------------------------------------------------------------------------------------

// Everything the real-time thread, the capture worker and the pump share. The real-time side touches
// only the rings, the scratch buffers and atomics; the worker's and the pump's buffers are made before
// their threads start and reused.
struct DeviceAudioEngine::Pipeline final : AudioStreamCallback {
    Pipeline()
        : playbackRing(makeRing(kPlaybackRingSamples)), aecReferenceRing(makeRing(kReferenceRingSamples)),
          captureRing(makeRing(kCaptureRingSamples)), aec(ac_aec_create(kAecPartitions)),
          aecInput(kAecInputCapacity) {}

    ~Pipeline() {
        releaseResamplers();
        if (aec) ac_aec_destroy(aec);
        if (ac_fbk* suppressor = fbk.load()) ac_fbk_destroy(suppressor);
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // -- Real-time side

    void capture(const float* samples, std::uint32_t frames) noexcept override {
        if (!samples) return;
        std::size_t left = frames;
        while (left > 0) {
            const std::size_t take = std::min(left, kRealtimeScratch);
            for (std::size_t i = 0; i < take; ++i) {
                float v = samples[i] * 32768.0f;
                if (!(v >= -32768.0f)) v = -32768.0f; // also a NaN
                if (v > 32767.0f) v = 32767.0f;
                // Nearest, halves away from zero; inline, unlike lrintf.
                captureScratch[i] = static_cast<std::int16_t>(v + (v >= 0.0f ? 0.5f : -0.5f));
            }
            // What does not fit is lost: the worker has fallen far behind.
            ac_ring_write(captureRing->raw, captureScratch.data(), take);
            samples += take;
            left -= take;
        }
    }

    // A device cycle longer than the scratch buffer (JACK allows 8192 samples) is filled in several steps,
    // as capture() takes it; what the ring cannot give is silence.
    void render(float* out, std::uint32_t frames) noexcept override {
        cycleFrames.store(frames, std::memory_order_relaxed);
        if (!out) return;
        const float gain = playbackGainBits.loadFloat();
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t wanted = std::min<std::size_t>(frames - done, kRealtimeScratch);
            const std::size_t got = ac_ring_read(playbackRing->raw, renderScratch.data(), wanted);
            for (std::size_t i = 0; i < got; ++i)
                out[done + i] = static_cast<float>(renderScratch[i]) / 32768.0f * gain;
            done += got;
            if (got < wanted) break;
        }
        std::fill(out + done, out + frames, 0.0f);
    }

    // -- Start and stop (owner thread, while no other thread of ours runs)

    // Fresh rings and buffers, and the converters for a stream at `rate`.
    void prepare(std::uint32_t streamRate) {
        if (streamRate == 0) throw DeviceAudioError::formatUnavailable();
        drain(*playbackRing);
        drain(*aecReferenceRing);
        drain(*captureRing);
        aecInputCount = 0;
        remainderCount = 0;
        cycleFrames.store(0);
        releaseResamplers();
        rate = streamRate;
        if (rate != kRate) {
            int error = 0;
            captureResampler = speex_resampler_init(1, rate, kRate, kResamplerQuality, &error);
            playbackResampler = speex_resampler_init(1, kRate, rate, kResamplerQuality, &error);
            if (!captureResampler || !playbackResampler) {
                releaseResamplers();
                throw DeviceAudioError::formatUnavailable();
            }
        }
        captureChunk.assign(kCaptureChunk, 0);
        converted.assign(static_cast<std::size_t>(kCaptureChunk * kRate / rate + 64), 0);
        pumpResampled.assign(static_cast<std::size_t>(atRate(kFrame, rate) + 64), 0);
    }

    void releaseResamplers() {
        if (captureResampler) speex_resampler_destroy(captureResampler);
        if (playbackResampler) speex_resampler_destroy(playbackResampler);
        captureResampler = nullptr;
        playbackResampler = nullptr;
    }

    // -- Capture worker

    void captureLoop() {
        pthread_setname_np(pthread_self(), "capture");
        ac_rtguard_enter_rt(); // lets the allocation guard watch the steady state; nothing otherwise
        std::int64_t next = monotonicNs();
        while (captureRunning.load(std::memory_order_acquire)) {
            drainCapture();
            next += kCapturePollNs;
            const std::int64_t now = monotonicNs();
            if (next < now) next = now; // after a stall, look again at once but do not race to catch up
            sleepUntilMonotonicNs(next);
        }
        ac_rtguard_exit_rt();
    }

    void drainCapture() {
        // The stop is looked at between chunks: a worker that falls behind the microphone (a loaded machine)
        // would otherwise never find the ring empty, and stop() would wait for it for ever.
        while (captureRunning.load(std::memory_order_acquire)) {
            const std::size_t n = ac_ring_read(captureRing->raw, captureChunk.data(), captureChunk.size());
            if (n == 0) break;
            handleCaptured(captureChunk.data(), n);
        }
    }

    void handleCaptured(const std::int16_t* samples, std::size_t count) {
        if (!captureResampler) {
            appendConverted(samples, count);
            return;
        }
        while (count > 0) {
            spx_uint32_t inLength = static_cast<spx_uint32_t>(count);
            spx_uint32_t outLength = static_cast<spx_uint32_t>(converted.size());
            speex_resampler_process_int(captureResampler, 0, samples, &inLength, converted.data(),
                                        &outLength);
            appendConverted(converted.data(), outLength);
            if (inLength == 0 && outLength == 0) break;
            samples += inLength;
            count -= inLength;
        }
    }

    // 48 kHz samples into the canceller, block by block.
    void appendConverted(const std::int16_t* samples, std::size_t count) {
        while (count > 0) {
            const std::size_t take = std::min(count, aecInput.size() - aecInputCount);
            std::copy_n(samples, take, aecInput.begin() + static_cast<std::ptrdiff_t>(aecInputCount));
            aecInputCount += take;
            samples += take;
            count -= take;
            cancelBlocks();
        }
    }

    void cancelBlocks() {
        std::size_t position = 0;
        while (aecInputCount - position >= kAecBlock) {
            referenceBlock.fill(0);
            ac_ring_read(aecReferenceRing->raw, referenceBlock.data(), kAecBlock);
            for (std::size_t i = 0; i < kAecBlock; ++i) {
                aecMicFloat[i] = static_cast<float>(aecInput[position + i]) / 32768.0f;
                aecRefFloat[i] = static_cast<float>(referenceBlock[i]) / 32768.0f;
            }
            if (aec) {
                // The owner flips push-to-talk; the canceller's state is touched only here.
                const bool learning = aecLearning.load(std::memory_order_acquire);
                if (learning != aecLearningApplied) {
                    ac_aec_set_learning(aec, learning);
                    aecLearningApplied = learning;
                }
                ac_aec_process(aec, aecMicFloat.data(), aecRefFloat.data());
                echoReduction.store(ac_aec_reduction_db(aec), std::memory_order_release);
            }
            for (std::size_t i = 0; i < kAecBlock; ++i) {
                float v = aecMicFloat[i] * 32768.0f;
                if (!(v >= -32768.0f)) v = -32768.0f;
                if (v > 32767.0f) v = 32767.0f;
                remainder[remainderCount++] = static_cast<std::int16_t>(v); // toward zero
            }
            position += kAecBlock;
            cutFrames();
        }
        std::copy(aecInput.begin() + static_cast<std::ptrdiff_t>(position),
                  aecInput.begin() + static_cast<std::ptrdiff_t>(aecInputCount), aecInput.begin());
        aecInputCount -= position;
    }

    // The handler and the link are used under their locks, never copied: whatever the owner replaces is
    // released on its own thread.
    void cutFrames() {
        while (remainderCount >= static_cast<std::size_t>(kFrame)) {
            std::span<const std::int16_t> frame(remainder.data(), static_cast<std::size_t>(kFrame));
            std::int32_t peak = 0;
            for (std::int16_t s : frame)
                peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
            captureLevelBits.storeFloat(static_cast<float>(peak) / 32767.0f);
            if (transmitting.load(std::memory_order_acquire)) {
                std::lock_guard guard(handlerLock);
                if (onCapturedFrame) onCapturedFrame(frame);
            } else if (takeTailFrame()) {
                std::lock_guard guard(linkLock);
                if (attached) attached->sendSilence();
            }
            std::copy(remainder.begin() + kFrame,
                      remainder.begin() + static_cast<std::ptrdiff_t>(remainderCount), remainder.begin());
            remainderCount -= static_cast<std::size_t>(kFrame);
        }
    }

    // Counts the tail down by one when it has frames left; a release arming it meanwhile is not lost.
    bool takeTailFrame() {
        std::int32_t left = silenceTailFrames.load(std::memory_order_acquire);
        while (left > 0 &&
               !silenceTailFrames.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
        }
        return left > 0;
    }

    // -- Playback pump

    void pumpLoop(PumpClock& clock) {
        pthread_setname_np(pthread_self(), "playback-pump");
        ac_rtguard_enter_rt();
        const std::int64_t t0 = clock.nowNs();
        // Tick k at t0 + k x 10 ms exactly, however long the ticks before it took.
        for (std::int64_t k = 1; pumpRunning.load(std::memory_order_acquire); ++k) {
            clock.sleepUntil(t0 + k * kPumpTickNs, pumpRunning);
            if (!pumpRunning.load(std::memory_order_acquire)) break;
            pumpTick();
        }
        ac_rtguard_exit_rt();
    }

    void pumpTick() {
        std::lock_guard guard(linkLock);
        LinkSlot* link = attached.get();
        if (!link) return;
        const bool halve = transmitting.load(std::memory_order_acquire);
        ac_fbk* suppressor = fbk.load(std::memory_order_acquire);
        const std::size_t target = fillTarget();
        while (ac_ring_readable(playbackRing->raw) < target) {
            link->popPlaybackFrame(pumpFrame);
            if (halve)
                for (std::int16_t& s : pumpFrame)
                    s = static_cast<std::int16_t>(s / 2); // -6 dB, toward zero
            if (suppressor) ac_fbk_process(suppressor, pumpFrame.data(), pumpFrame.size());
            const bool stored = queuePlayback();
            // The canceller's far end: what will be played, before the gain.
            ac_ring_write(aecReferenceRing->raw, pumpFrame.data(), pumpFrame.size());
            if (!stored) break;
        }
    }

    // Writes the frame at the stream's rate; false when the ring took none of it.
    bool queuePlayback() {
        if (!playbackResampler)
            return ac_ring_write(playbackRing->raw, pumpFrame.data(), pumpFrame.size()) > 0;
        spx_uint32_t inLength = static_cast<spx_uint32_t>(pumpFrame.size());
        spx_uint32_t outLength = static_cast<spx_uint32_t>(pumpResampled.size());
        speex_resampler_process_int(playbackResampler, 0, pumpFrame.data(), &inLength, pumpResampled.data(),
                                    &outLength);
        if (outLength == 0) return true;
        return ac_ring_write(playbackRing->raw, pumpResampled.data(), outLength) > 0;
    }

    // 40 ms at the stream's rate, and at least one device cycle plus a frame, so that a long cycle never
    // finds the ring short.
    std::size_t fillTarget() const {
        const std::int64_t queued = atRate(kPlaybackQueueSamples, rate);
        const std::int64_t cycle = cycleFrames.load(std::memory_order_relaxed) + atRate(kFrame, rate);
        return static_cast<std::size_t>(std::max(queued, cycle));
    }

    // Rings: the pump writes playback (at the stream's rate) and the reference (at 48 kHz); the real-time
    // side writes capture (at the stream's rate).
    const std::shared_ptr<SpscRing> playbackRing;
    const std::shared_ptr<SpscRing> aecReferenceRing;
    const std::shared_ptr<SpscRing> captureRing;

    // Real-time side.
    std::array<std::int16_t, kRealtimeScratch> renderScratch{};
    std::array<std::int16_t, kRealtimeScratch> captureScratch{};
    AtomicWord playbackGainBits = AtomicWord::holdingFloat(1.0f);
    std::atomic<std::uint32_t> cycleFrames{0}; // samples of the latest device cycle

    // Shared with the owner.
    AtomicWord captureLevelBits = AtomicWord::holdingFloat(0.0f);
    std::atomic<bool> transmitting{false};
    std::atomic<std::int32_t> silenceTailFrames{0};
    std::atomic<bool> aecLearning{true};
    std::atomic<double> echoReduction{0.0};
    std::atomic<ac_fbk*> fbk{nullptr}; // made once, freed with the pipeline
    std::atomic<bool> pumpRunning{false};
    std::atomic<bool> captureRunning{false};

    // Held by the pump across a tick and by the worker across a send; the owner swaps under them.
    std::mutex linkLock;
    std::unique_ptr<LinkSlot> attached;
    std::mutex handlerLock;
    FrameHandler onCapturedFrame;

    // Stream state, set by prepare().
    std::uint32_t rate = static_cast<std::uint32_t>(kRate);
    SpeexResamplerState* captureResampler = nullptr;  // stream rate to 48 kHz
    SpeexResamplerState* playbackResampler = nullptr; // 48 kHz to stream rate

    // Capture worker.
    ac_aec* const aec;
    bool aecLearningApplied = true;
    std::vector<std::int16_t> captureChunk;
    std::vector<std::int16_t> converted;
    std::vector<std::int16_t> aecInput;
    std::size_t aecInputCount = 0;
    std::array<std::int16_t, kAecBlock> referenceBlock{};
    std::array<float, kAecBlock> aecMicFloat{};
    std::array<float, kAecBlock> aecRefFloat{};
    std::array<std::int16_t, kFrame + kAecBlock> remainder{};
    std::size_t remainderCount = 0;

    // Pump.
    std::array<std::int16_t, kFrame> pumpFrame{};
    std::vector<std::int16_t> pumpResampled;
};

// ---- Engine --------------------------------------------------------------------------------------------

DeviceAudioEngine::DeviceAudioEngine() : DeviceAudioEngine(std::make_unique<JackAudioBackend>()) {}

DeviceAudioEngine::DeviceAudioEngine(std::unique_ptr<AudioBackend> backend, std::shared_ptr<PumpClock> clock)
    : backend_(std::move(backend)), clock_(clock ? std::move(clock) : std::make_shared<MonotonicPumpClock>()),
      pipeline_(std::make_unique<Pipeline>()) {
    if (!backend_) throw std::invalid_argument("DeviceAudioEngine needs an audio backend");
}

DeviceAudioEngine::~DeviceAudioEngine() {
    stop();
}

void DeviceAudioEngine::start() {
    std::lock_guard guard(lifecycleLock_);
    if (running_.load() && !backend_->lost()) return;
    teardownLocked(); // what is left of a failed start or of devices that went away
    wanted_ = true;
    try {
        startLocked();
    } catch (...) {
        teardownLocked();
        throw;
    }
}

void DeviceAudioEngine::stop() {
    std::lock_guard guard(lifecycleLock_);
    wanted_ = false;
    teardownLocked();
}

void DeviceAudioEngine::restartCapture() {
    std::lock_guard guard(lifecycleLock_);
    if (!wanted_) return;
    teardownLocked();
    try {
        startLocked();
    } catch (...) {
        teardownLocked();
        throw;
    }
}

bool DeviceAudioEngine::isCapturing() const {
    return running_.load() && !backend_->lost();
}

// Playback is set up with the stream, on the preferred devices; then the worker that consumes the
// microphone, the devices themselves, and last the pump that feeds the speaker.
void DeviceAudioEngine::startLocked() {
    Pipeline& p = *pipeline_;
    streamOpen_ = true;
    const AudioStreamFormat format = backend_->open({preferredInputUID_, preferredOutputUID_});
    p.prepare(format.sampleRate);
    p.captureRunning.store(true);
    captureThread_ = std::thread([&p] { p.captureLoop(); });
    backend_->start(p);
    p.pumpRunning.store(true);
    pumpThread_ = std::thread([&p, clock = clock_] { p.pumpLoop(*clock); });
    running_.store(true);
}

void DeviceAudioEngine::teardownLocked() noexcept {
    Pipeline& p = *pipeline_;
    running_.store(false);
    p.pumpRunning.store(false);
    clock_->wake();
    if (pumpThread_.joinable()) pumpThread_.join();
    p.captureRunning.store(false);
    if (captureThread_.joinable()) captureThread_.join();
    if (streamOpen_) backend_->close();
    streamOpen_ = false;
}

void DeviceAudioEngine::attachSlot(std::unique_ptr<LinkSlot> slot) {
    {
        std::lock_guard guard(pipeline_->linkLock);
        pipeline_->attached.swap(slot);
    }
    // The previous link, if this was its last holder, ends here, on the owner's thread.
}

void DeviceAudioEngine::detach() {
    attachSlot(nullptr);
}

void DeviceAudioEngine::setOnCapturedFrame(FrameHandler handler) {
    {
        std::lock_guard guard(pipeline_->handlerLock);
        pipeline_->onCapturedFrame.swap(handler);
    }
    // The previous handler, and whatever it holds, is destroyed here, on the owner's thread.
}

void DeviceAudioEngine::setTransmitting(bool transmitting) {
    Pipeline& p = *pipeline_;
    const bool was = p.transmitting.exchange(transmitting, std::memory_order_acq_rel);
    // The canceller adapts only while the station listens and keeps its filter while it talks.
    p.aecLearning.store(!transmitting, std::memory_order_release);
    if (was && !transmitting) p.silenceTailFrames.store(silenceTailFrameCount, std::memory_order_release);
}

bool DeviceAudioEngine::isTransmitting() const {
    return pipeline_->transmitting.load(std::memory_order_acquire);
}

float DeviceAudioEngine::captureLevel() const {
    return pipeline_->captureLevelBits.loadFloat();
}

void DeviceAudioEngine::setPlaybackGain(float gain) {
    if (std::isnan(gain) || gain > 1.0f) gain = 1.0f;
    if (gain < 0.0f) gain = 0.0f;
    pipeline_->playbackGainBits.storeFloat(gain);
}

float DeviceAudioEngine::playbackGain() const {
    return pipeline_->playbackGainBits.loadFloat();
}

void DeviceAudioEngine::enablePlaybackFeedbackProtection() {
    std::lock_guard guard(lifecycleLock_);
    if (pipeline_->fbk.load()) return;
    pipeline_->fbk.store(ac_fbk_create(static_cast<std::int32_t>(kRate)), std::memory_order_release);
}

DeviceAudioEngine::FeedbackStatus DeviceAudioEngine::playbackFeedbackStatus() const {
    FeedbackStatus status;
    ac_fbk* suppressor = pipeline_->fbk.load(std::memory_order_acquire);
    if (!suppressor) return status;
    std::array<float, 12> notches{};
    const std::int32_t count = ac_fbk_active_notches(suppressor, notches.data(), 12);
    status.notchesHz.assign(notches.begin(), notches.begin() + std::clamp<std::int32_t>(count, 0, 12));
    status.duckDb = ac_fbk_duck_db(suppressor);
    return status;
}

double DeviceAudioEngine::echoReductionDb() const {
    return pipeline_->echoReduction.load(std::memory_order_acquire);
}

void DeviceAudioEngine::setPreferredInputUID(std::optional<std::string> uid) {
    std::lock_guard guard(lifecycleLock_);
    preferredInputUID_ = std::move(uid);
}

void DeviceAudioEngine::setPreferredOutputUID(std::optional<std::string> uid) {
    std::lock_guard guard(lifecycleLock_);
    preferredOutputUID_ = std::move(uid);
}

std::optional<std::string> DeviceAudioEngine::preferredInputUID() const {
    std::lock_guard guard(lifecycleLock_);
    return preferredInputUID_;
}

std::optional<std::string> DeviceAudioEngine::preferredOutputUID() const {
    std::lock_guard guard(lifecycleLock_);
    return preferredOutputUID_;
}

std::vector<AudioDeviceEntry> DeviceAudioEngine::availableInputDevices() {
    return JackAudioBackend::inputDevices();
}

std::vector<AudioDeviceEntry> DeviceAudioEngine::availableOutputDevices() {
    return JackAudioBackend::outputDevices();
}

} // namespace ov
