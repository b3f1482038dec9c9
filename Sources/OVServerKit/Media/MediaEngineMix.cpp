// The thread "media-mix": one tick every 10 ms on an absolute grid. A tick takes one frame of every
// talker, cleans it, captures it, mixes it for its listeners and the console buses, feeds echo
// calibration and sends every listener its datagram. It works only on the published plan and its scratch
// memory, so it allocates nothing.
#include "OVAudioCore/Mixer.hpp"
#include "OVFoundation/MonotonicClock.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngineState.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <sys/socket.h>

namespace ov {

using media::DeviceMedia;
using media::Frame;
using media::kFrame;
using media::MixScratch;
using media::Plan;

namespace {

constexpr std::int32_t kUnityGain = 32767;
constexpr double kToneStep = 0.05759586531581288; // 2π × 440 / 48000
constexpr double kToneAmplitude = 9000;
constexpr int kToneTicks = 100;
constexpr double kNoiseLevel = 0.35;
constexpr std::uint64_t kNoiseMultiplier = 0x5851F42D4C957F2Dull;
constexpr std::uint64_t kNoiseIncrement = 0x14057B7EF767814Full;
const Frame kSilentFrame{};

std::int16_t clampSample(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

bool allZero(const Frame& frame) {
    return std::all_of(frame.begin(), frame.end(), [](std::int16_t s) { return s == 0; });
}

// Calibration noise: Knuth's MMIX generator, upper 32 bits as a signed value, at 0.35 of full scale.
std::uint64_t makeNoise(std::uint64_t state, Frame& out) {
    for (std::int16_t& sample : out) {
        state = state * kNoiseMultiplier + kNoiseIncrement;
        auto upper = static_cast<std::int32_t>(static_cast<std::uint32_t>(state >> 32));
        double value = static_cast<double>(upper) / 2147483647.0 * kNoiseLevel * 32767.0;
        sample = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return state;
}

void applyGain(Frame& frame, std::int32_t gainQ15) {
    if (gainQ15 == kUnityGain) return; // bit-exact at unity
    for (std::int16_t& sample : frame)
        sample = clampSample((static_cast<std::int64_t>(sample) * gainQ15) >> 15);
}

// The settings are not limited on their way in; the kernel limits them, once they are floats.
float toFloat(double value) {
    if (std::isnan(value)) return 0.0f;
    return static_cast<float>(std::clamp(value, -1e30, 1e30));
}

float peakOf(const Frame& frame) {
    int peak = 0;
    for (std::int16_t sample : frame)
        peak = std::max(peak, sample == -32768 ? 32767 : std::abs(static_cast<int>(sample)));
    return static_cast<float>(peak) / 32767.0f;
}

} // namespace

// ---- Thread -------------------------------------------------------------------------------------------

void MediaEngine::Impl::mixLoop() {
    media::prepareMediaThread("media-mix");
    media::TickGrid grid(monotonicNs());
    if (!running.load()) return;
    ac_rtguard_enter_rt();
    for (;;) {
        const std::int64_t now = monotonicNs();
        const media::TickGrid::Next next = grid.advance(now);
        if (now < next.deadlineNs) sleepUntilMonotonicNs(next.deadlineNs);
        if (next.skipped > 0) {
            std::lock_guard guard(registry);
            stats.skippedTicks += next.skipped;
        }
        if (std::int64_t stall = testHooks.stallNextTickNs.exchange(0, std::memory_order_relaxed); stall > 0)
            sleepUntilMonotonicNs(monotonicNs() + stall);
        processTick();
        completedTicks.fetch_add(1, std::memory_order_release);
        if (!running.load(std::memory_order_acquire)) break;
    }
    ac_rtguard_exit_rt();
}

// ---- Tick ---------------------------------------------------------------------------------------------

void MediaEngine::Impl::processTick() {
    // 1. Snapshot under the registry lock: the plan, every device's address, calibration and equaliser.
    std::shared_ptr<Plan> planRef;
    bool calibrating = false;
    std::uint64_t calibrationSeed = 0;
    VoiceEqSettings eq;
    std::uint64_t eqGeneration = 0;
    bool capturing = false;
    {
        std::lock_guard guard(registry);
        planRef = plan;
        stats.ticks += 1;
        for (const auto& device : planRef->devices) {
            device->endpointLength = device->addressLength;
            if (device->addressLength > 0)
                std::memcpy(&device->endpoint, &device->address, device->addressLength);
        }
        if (planRef->calibration && calibration == planRef->calibration && !calibration->finished) {
            calibrating = true;
            calibrationSeed = calibration->noiseSeed;
        }
        eq = voiceEqSettings;
        eqGeneration = voiceEqGeneration;
        capturing = !captures.empty();
    }
    Plan& p = *planRef;
    MixScratch& x = *p.scratch;
    media::CalibrationRun* run = calibrating ? p.calibration.get() : nullptr;
    tick += 1;

    // 2-4. Every speaker's frame: popped, and when live, cleaned by its echo cancellers and denoised.
    x.denoise.clear();
    for (std::size_t i = 0; i < p.speakers.size(); ++i) {
        const Plan::Speaker& speaker = p.speakers[i];
        DeviceMedia& device = *p.devices[speaker.device];
        Frame& frame = x.frames[i];
        // A device that was not a speaker in the previous tick starts a new talk: whatever its buffer
        // holds from before (the end of its last talk, voice sent while it was cut off) is old.
        bool entering = device.lastSpeakerTick + 1 != tick;
        JitterPopResult popped;
        {
            std::lock_guard guard(device.jitterLock);
            if (entering) device.jitter->reset();
            popped = device.jitter->pop(frame);
        }
        device.lastSpeakerTick = tick;
        if (entering) {
            for (media::PairSlot* pair : speaker.allPairs)
                pair->aec->resetStream();
        }
        if (popped != JitterPopResult::live) continue;
        for (std::size_t j = 0; j < p.sinks.size(); ++j) {
            media::PairSlot* pair = speaker.sinkPairs[j];
            if (!pair || !pair->engaged || pair->aec->learning()) continue;
            const media::BusState& bus = *p.sinks[j].bus;
            pair->aec->process(frame, bus.hasLastFrame ? bus.lastFrame : kSilentFrame, frame);
        }
        if (media::PairSlot* pair = speaker.stationPair; pair && pair->engaged && !pair->aec->learning())
            pair->aec->process(frame, hasLastStationDownlink ? lastStationDownlink : kSilentFrame, frame);
        if (noiseSuppressionEnabled && speaker.suppressor)
            x.denoise.push_back({speaker.suppressor, frame.data()});
    }
    // Denoising is the tick's largest cost: a few workers share it.
    if (suppressionPool) {
        suppressionPool->run(x.denoise);
    } else {
        for (const MediaSuppressionPool::Job& job : x.denoise)
            (void)job.suppressor->process(std::span<std::int16_t>(job.frame, kFrame));
    }
    if (capturing) {
        std::lock_guard guard(registry);
        for (auto& [session, capture] : captures) {
            if (capture.used >= static_cast<std::size_t>(captureCapSamples)) continue;
            if (capture.cachedPlan != p.serial) {
                capture.cachedPlan = p.serial;
                capture.cachedSpeaker = -1;
                for (std::size_t i = 0; i < p.speakers.size(); ++i)
                    if (p.devices[p.speakers[i].device]->deviceId == capture.deviceId)
                        capture.cachedSpeaker = static_cast<std::int64_t>(i);
            }
            if (capture.cachedSpeaker < 0) continue;
            if (capture.used + kFrame > capture.chunks.size() * media::kCaptureChunkSamples) {
                // The housekeeping thread keeps chunks ahead of us; should it fall 2 s behind we take the
                // allocation rather than lose the talk.
                capture.chunks.emplace_back(new std::int16_t[media::kCaptureChunkSamples]);
            }
            std::int16_t* chunk = capture.chunks[capture.used / media::kCaptureChunkSamples].get();
            const Frame& frame = x.frames[static_cast<std::size_t>(capture.cachedSpeaker)];
            std::memcpy(chunk + capture.used % media::kCaptureChunkSamples, frame.data(), sizeof frame);
            capture.used += kFrame;
        }
    }

    // 5. Calibration learning: listed devices that do not talk teach their canceller for the run's bus.
    if (run) {
        if (run->serial != learningRun) {
            // A run that replaced another before its end: the cancellers the other one left learning are
            // frozen again, so that they clean their devices' talk rather than stand idle for good.
            for (media::PairSlot* pair : p.everyPair)
                if (pair->aec->learning()) pair->aec->setLearning(false);
            learningRun = run->serial;
        }
        const Frame& reference = run->station ? (hasLastStationDownlink ? lastStationDownlink : kSilentFrame)
                                 : p.calibrationBus && p.calibrationBus->hasLastFrame
                                     ? p.calibrationBus->lastFrame
                                     : kSilentFrame;
        for (const Plan::CalibrationDevice& listed : p.calibrationDevices) {
            DeviceMedia& device = *p.devices[listed.device];
            JitterPopResult popped;
            {
                std::lock_guard guard(device.jitterLock);
                popped = device.jitter->pop(x.pop);
            }
            if (popped != JitterPopResult::live || !listed.pair) continue;
            listed.pair->engaged = true;
            if (!listed.pair->aec->learning()) listed.pair->aec->setLearning(true);
            listed.pair->aec->process(x.pop, reference, x.discard);
        }
    }

    // 6-7. One mix per distinct set of speakers, shared by every listener with that set.
    for (std::size_t g = 0; g < p.mixes.size(); ++g) {
        for (std::uint32_t speaker : p.mixes[g].speakers)
            Mixer::accumulate(x.acc, x.frames[speaker]);
        Mixer::finalize(x.acc, x.mixes[g]);
        x.mixSilent[g] = allZero(x.mixes[g]) ? 1 : 0;
    }

    // 8. Console buses.
    if (!p.sinks.empty()) {
        bool consoleNoise = false;
        if (run && !run->station) {
            std::uint64_t state = makeNoise(calibrationSeed, x.consoleNoise);
            consoleNoise = true;
            std::lock_guard guard(registry);
            if (calibration.get() == run && !run->finished) run->noiseSeed = state;
        }

        // The equaliser is configured only when its settings change (configuring clears its filters) and
        // cleared only for a speaker that was not on the buses in the previous tick.
        for (std::size_t i = 0; i < p.speakers.size(); ++i) {
            const Plan::Speaker& speaker = p.speakers[i];
            DeviceMedia& device = *p.devices[speaker.device];
            x.busInput[i] = x.frames[i].data();
            if (eq.enabled && speaker.equaliser) {
                if (device.eqGeneration != eqGeneration) {
                    ac_veq_configure(speaker.equaliser, 1, toFloat(eq.highPassHz), toFloat(eq.presenceDb),
                                     toFloat(eq.presenceHz));
                    device.eqGeneration = eqGeneration;
                }
                if (device.lastEqTick + 1 != tick) ac_veq_reset(speaker.equaliser);
                x.equalised[i] = x.frames[i];
                ac_veq_process(speaker.equaliser, x.equalised[i].data(), kFrame);
                x.busInput[i] = x.equalised[i].data();
            }
            device.lastEqTick = tick;
        }

        {
            std::lock_guard guard(registry);
            for (std::size_t j = 0; j < p.sinks.size(); ++j) {
                auto found = testTones.find(p.sinks[j].sink.busId);
                media::ToneRead& tone = x.tones[j];
                tone.playing = found != testTones.end() && found->second.remainingTicks >= 1;
                if (!tone.playing) continue;
                tone.remainingTicks = found->second.remainingTicks;
                tone.phase = found->second.phase;
                tone.serial = found->second.serial;
            }
        }

        for (const Plan::RingGroup& group : p.rings) {
            bool anyActive = false;
            for (std::uint32_t j : group.sinks) {
                const Plan::Sink& sink = p.sinks[j];
                media::ToneRead& tone = x.tones[j];
                bool added = false;
                for (std::uint32_t speaker : sink.speakers) {
                    Mixer::accumulate(x.acc, std::span<const std::int16_t>(x.busInput[speaker], kFrame));
                    added = true;
                }
                if (consoleNoise && sink.sink.busId == run->busId) {
                    Mixer::accumulate(x.acc, x.consoleNoise);
                    added = true;
                }
                if (!tone.playing && !added) {
                    // Idle bus: nothing is written and the suppressor recovers one step.
                    ac_fbk_idle(sink.sink.feedbackKiller);
                    sink.bus->hasLastFrame = false;
                    x.peaks[j] = 0;
                    x.busActive[j] = 0;
                    continue;
                }
                if (tone.playing) {
                    for (std::int16_t& sample : x.toneFrame) {
                        sample = static_cast<std::int16_t>(std::sin(tone.phase) * kToneAmplitude);
                        tone.phase += kToneStep;
                    }
                    tone.remainingTicks -= 1;
                    Mixer::accumulate(x.acc, x.toneFrame);
                }
                Frame& busFrame = x.busFrames[j];
                Mixer::finalize(x.acc, busFrame);
                applyGain(busFrame, sink.sink.gainQ15);
                if (sink.sink.feedbackKiller)
                    ac_fbk_process(sink.sink.feedbackKiller, busFrame.data(), kFrame);
                x.peaks[j] = peakOf(busFrame);
                x.busActive[j] = 1;
                Mixer::accumulate(x.ringAcc, busFrame);
                anyActive = true;
            }
            if (!anyActive) continue;
            // One write per ring and tick: buses that share an output channel are summed, not interleaved.
            Mixer::finalize(x.ringAcc, x.ringFrame);
            if (group.ring) (void)ac_ring_write(group.ring, x.ringFrame.data(), kFrame);
            for (std::uint32_t j : group.sinks) {
                if (!x.busActive[j]) continue;
                p.sinks[j].bus->lastFrame = x.ringFrame;
                p.sinks[j].bus->hasLastFrame = true;
            }
        }

        std::lock_guard guard(registry);
        for (std::size_t j = 0; j < p.sinks.size(); ++j) {
            const std::string& busId = p.sinks[j].sink.busId;
            if (auto peak = busPeaks.find(busId); peak != busPeaks.end()) peak->second = x.peaks[j];
            const media::ToneRead& tone = x.tones[j];
            if (!tone.playing) continue;
            auto found = testTones.find(busId);
            // A tone restarted meanwhile keeps its restart.
            if (found == testTones.end() || found->second.serial != tone.serial) continue;
            found->second.remainingTicks = tone.remainingTicks;
            found->second.phase = tone.phase;
        }
    }

    // 10. Calibration count-down; at the end every engaged canceller of the run freezes and reports.
    if (run) {
        bool ended = false;
        {
            std::lock_guard guard(registry);
            if (calibration.get() == run && !run->finished) {
                run->remainingTicks -= 1;
                ended = run->remainingTicks <= 0;
            }
        }
        if (ended) {
            for (std::size_t i = 0; i < run->deviceIds.size(); ++i) {
                media::PairSlot* pair = p.calibrationPairs[i];
                if (!pair || !pair->engaged) continue;
                pair->aec->setLearning(false);
                run->results[i] = pair->aec->reductionDb();
                run->hasResult[i] = 1;
            }
            std::lock_guard guard(registry);
            run->finished = true;
        }
    }

    // 11. Calibration noise for the station's own speakers (also in the tick that ended the run).
    bool stationNoise = false;
    if (run && run->station) {
        std::uint64_t state = calibrationSeed;
        {
            std::lock_guard guard(registry);
            if (calibration.get() == run && !run->finished) state = run->noiseSeed;
        }
        state = makeNoise(state, x.stationNoise);
        stationNoise = true;
        std::lock_guard guard(registry);
        if (calibration.get() == run && !run->finished) run->noiseSeed = state;
    }

    // 12-14. Downlinks.
    x.outgoing.clear();
    const std::int16_t* keptForStation = nullptr;
    for (std::size_t g = 0; g < p.mixes.size(); ++g) {
        const Frame& mix = x.mixes[g];
        bool silent = x.mixSilent[g] != 0;
        for (std::uint32_t listener : p.mixes[g].listeners) {
            DeviceMedia& device = *p.devices[listener];
            if (device.endpointLength == 0) continue; // never heard from: no datagram and no tail
            device.hadActiveMix = true;
            device.dyingTicks = dyingTailTicks;
            if (p.echoReference != static_cast<std::int64_t>(listener)) {
                x.outgoing.push_back({listener, silent ? nullptr : mix.data()});
                continue;
            }
            if (!stationNoise) {
                x.outgoing.push_back({listener, silent ? nullptr : mix.data()});
                keptForStation = silent ? nullptr : mix.data();
            } else if (silent) {
                x.outgoing.push_back({listener, x.stationNoise.data()});
                keptForStation = x.stationNoise.data();
            } else {
                for (std::size_t k = 0; k < kFrame; ++k)
                    x.stationSum[k] = clampSample(static_cast<std::int32_t>(mix[k]) + x.stationNoise[k]);
                x.outgoing.push_back({listener, x.stationSum.data()});
                keptForStation = x.stationSum.data();
            }
        }
    }
    if (stationNoise && p.echoReference >= 0 && !p.listens[static_cast<std::size_t>(p.echoReference)]) {
        auto reference = static_cast<std::uint32_t>(p.echoReference);
        if (p.devices[reference]->endpointLength > 0) {
            x.outgoing.push_back({reference, x.stationNoise.data()});
            keptForStation = x.stationNoise.data();
        }
    }
    if (keptForStation) {
        std::copy_n(keptForStation, kFrame, lastStationDownlink.begin());
        hasLastStationDownlink = true;
    } else {
        hasLastStationDownlink = false;
    }

    // 15. Silence tail for listeners whose mix has ended.
    for (std::size_t i = 0; i < p.devices.size(); ++i) {
        if (p.listens[i]) continue;
        DeviceMedia& device = *p.devices[i];
        if (!device.hadActiveMix || device.dyingTicks < 1 || device.endpointLength == 0) continue;
        device.dyingTicks -= 1;
        x.outgoing.push_back({static_cast<std::uint32_t>(i), nullptr});
        if (device.dyingTicks == 0) device.hadActiveMix = false;
    }

    sendOutgoing(p, x);
}

// ---- Downlink -----------------------------------------------------------------------------------------

void MediaEngine::Impl::sendOutgoing(Plan& p, MixScratch& x) {
    std::size_t count = 0;
    for (const MixScratch::Outgoing& out : x.outgoing) {
        DeviceMedia& device = *p.devices[out.device];
        // Sequence and timestamp advance whether or not the send succeeds.
        device.downlinkSeq += 1;
        device.downlinkTimestamp += static_cast<std::uint32_t>(kFrame);
        const media::Token& token = p.tokens[out.device];
        std::size_t size =
            out.samples
                ? encodeMediaDatagram(MediaKind::voice, token, device.downlinkSeq, device.downlinkTimestamp,
                                      false, std::span<const std::int16_t>(out.samples, kFrame),
                                      x.datagrams[count])
                : encodeMediaDatagram(MediaKind::silence, token, device.downlinkSeq, device.downlinkTimestamp,
                                      false, {}, x.datagrams[count]);
        if (size == 0) continue; // not encodable: neither sent nor counted
        x.vectors[count] = {x.datagrams[count].data(), size};
        mmsghdr& message = x.messages[count];
        message = {};
        message.msg_hdr.msg_name = &device.endpoint;
        message.msg_hdr.msg_namelen = device.endpointLength;
        message.msg_hdr.msg_iov = &x.vectors[count];
        message.msg_hdr.msg_iovlen = 1;
        count += 1;
    }
    if (count == 0) return;

    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    int fd = socketFd.load(std::memory_order_acquire);
    std::size_t next = 0;
    while (next < count) {
        // One system call for the whole tick; a message that fails is counted and the rest go on.
        int done =
            fd < 0 ? -1
                   : sendmmsg(fd, &x.messages[next],
                              static_cast<unsigned>(std::min<std::size_t>(count - next, 1024)), MSG_NOSIGNAL);
        if (done <= 0) {
            failed += 1;
            next += 1;
            continue;
        }
        sent += static_cast<std::uint64_t>(done);
        next += static_cast<std::size_t>(done);
    }
    std::lock_guard guard(registry);
    stats.downlinkSent += sent;
    stats.downlinkUnreachable += failed;
}

} // namespace ov
