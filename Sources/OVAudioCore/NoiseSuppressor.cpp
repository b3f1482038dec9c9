#include "OVAudioCore/NoiseSuppressor.hpp"

#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/Precondition.hpp"

#include <cmath>

#if OV_NOISE_RNNOISE
#include <rnnoise.h>
#else
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace ov {

// The four calls the suppressor relies on: create with the built-in model, frame size, denoise one frame
// of floats in the 16-bit range (out may be in) returning a voice probability, destroy.
#if OV_NOISE_RNNOISE

struct NoiseSuppressor::Denoiser {
    DenoiseState* rnnoise;
};

namespace {

NoiseSuppressor::Denoiser* denoiserCreate() {
    DenoiseState* st = rnnoise_create(nullptr);
    return st ? new NoiseSuppressor::Denoiser{st} : nullptr;
}

int denoiserFrameSize() {
    return rnnoise_get_frame_size();
}

float denoiserProcess(NoiseSuppressor::Denoiser* d, float* out, const float* in) {
    return rnnoise_process_frame(d->rnnoise, out, in);
}

void denoiserDestroy(NoiseSuppressor::Denoiser* d) {
    rnnoise_destroy(d->rnnoise);
    delete d;
}

} // namespace

#else

// Without rnnoise: WebRTC's noise suppressor and voice detector on 10 ms frames at 48 kHz, and nothing
// else of its processing (no echo control, gain control or high-pass).
struct NoiseSuppressor::Denoiser {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame frame; // kept here so that processing needs no memory of its own
};

namespace {

constexpr int kRate = static_cast<int>(AudioFormat::sampleRate);
constexpr size_t kFrame = static_cast<size_t>(AudioFormat::frameSamples);

NoiseSuppressor::Denoiser* denoiserCreate() {
    auto d = std::make_unique<NoiseSuppressor::Denoiser>();
    webrtc::Config config;
    d->apm.reset(webrtc::AudioProcessing::Create(config));
    if (!d->apm) return nullptr;
    // Set the stream format now, so that the first frame does not set it up on the audio thread.
    webrtc::ProcessingConfig format;
    for (auto& stream : format.streams)
        stream = webrtc::StreamConfig(kRate, 1);
    if (d->apm->Initialize(format) != webrtc::AudioProcessing::kNoError) return nullptr;
    if (d->apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
        d->apm->noise_suppression()->Enable(true) != 0 ||
        d->apm->voice_detection()->set_frame_size_ms(10) != 0 ||
        d->apm->voice_detection()->Enable(true) != 0) {
        return nullptr;
    }
    d->frame.sample_rate_hz_ = kRate;
    d->frame.num_channels_ = 1;
    d->frame.samples_per_channel_ = kFrame;
    return d.release();
}

int denoiserFrameSize() {
    return static_cast<int>(kFrame);
}

float denoiserProcess(NoiseSuppressor::Denoiser* d, float* out, const float* in) {
    webrtc::AudioFrame& frame = d->frame;
    frame.sample_rate_hz_ = kRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;
    for (size_t i = 0; i < kFrame; ++i) {
        float v = in[i];
        frame.data_[i] = static_cast<int16_t>(v >= 32767.0f    ? 32767
                                              : v <= -32768.0f ? -32768
                                                               : std::lrint(v));
    }
    if (d->apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) {
        for (size_t i = 0; i < kFrame; ++i)
            out[i] = in[i];
        return 0.0f;
    }
    for (size_t i = 0; i < kFrame; ++i)
        out[i] = static_cast<float>(frame.data_[i]);
    // The detector decides whether there is voice at all; the suppressor's speech probability grades it.
    // (That probability alone stays at its last value through digital silence.)
    if (!d->apm->voice_detection()->stream_has_voice()) return 0.0f;
    float p = d->apm->noise_suppression()->speech_probability();
    return p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
}

void denoiserDestroy(NoiseSuppressor::Denoiser* d) {
    delete d;
}

} // namespace

#endif

std::shared_ptr<NoiseSuppressor> NoiseSuppressor::create() {
    std::vector<float> scratch(static_cast<size_t>(AudioFormat::frameSamples), 0.0f);
    Denoiser* state = denoiserCreate();
    if (!state) return nullptr;
    precondition(denoiserFrameSize() == AudioFormat::frameSamples, "the denoiser's frame is not 480 samples");
    return std::shared_ptr<NoiseSuppressor>(new NoiseSuppressor(std::move(scratch), state));
}

NoiseSuppressor::NoiseSuppressor(std::vector<float> scratch, Denoiser* state)
    : state(state), scratch(std::move(scratch)) {}

NoiseSuppressor::~NoiseSuppressor() {
    denoiserDestroy(state);
}

float NoiseSuppressor::process(std::span<std::int16_t> frame) {
    precondition(frame.size() == scratch.size(), "NoiseSuppressor::process needs exactly one frame");
    for (size_t i = 0; i < frame.size(); ++i)
        scratch[i] = static_cast<float>(frame[i]);
    float probability = denoiserProcess(state, scratch.data(), scratch.data());
    for (size_t i = 0; i < frame.size(); ++i) {
        float v = scratch[i];
        // NaN fails both comparisons below and lands on the top of the range.
        if (!(v < 32767.0f)) {
            frame[i] = 32767;
        } else if (v < -32768.0f) {
            frame[i] = -32768;
        } else {
            frame[i] = static_cast<std::int16_t>(v); // truncates toward zero
        }
    }
    return probability;
}

} // namespace ov
