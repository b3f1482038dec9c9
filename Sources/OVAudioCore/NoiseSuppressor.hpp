#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ov {

// Noise suppression of 480-sample frames with a voice probability per frame. One thread at a time.
class NoiseSuppressor {
public:
    // Null when the denoiser cannot be created.
    static std::shared_ptr<NoiseSuppressor> create();
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // Denoises one frame (exactly AudioFormat::frameSamples samples) in place and returns the probability,
    // 0 to 1, that it holds voice.
    float process(std::span<std::int16_t> frame);

    // The denoiser's state, whichever library this build uses (rnnoise or WebRTC's audio processing).
    struct Denoiser;

private:
    NoiseSuppressor(std::vector<float> scratch, Denoiser* state);

    Denoiser* state;
    std::vector<float> scratch; // the denoiser's input and output, in the 16-bit range
};

} // namespace ov
