#pragma once

#include "OVFoundation/Bytes.hpp"

#include <cstdint>
#include <span>
#include <vector>

// Turns captured talk (48 kHz mono 16-bit) into the clip the speech server takes: 16 kHz mono 16-bit WAV.
namespace ov::TranscriptionAudio {

// Averages each run of three samples (sum in 32 bits, divided by 3 truncating toward zero); the one or two
// samples left over at the end are dropped. The averaging is the whole anti-aliasing filter.
std::vector<std::int16_t> downsample48to16(std::span<const std::int16_t> samples);

// A complete RIFF/WAVE file: 44-byte header for mono 16-bit PCM at `sampleRate`, then the samples,
// little-endian. Throws std::invalid_argument for a negative rate and std::length_error when the data
// would not fit the header's 32-bit sizes.
Bytes wav(std::span<const std::int16_t> samples, int sampleRate);

} // namespace ov::TranscriptionAudio
