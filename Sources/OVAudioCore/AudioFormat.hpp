#pragma once

#include <cstdint>

// The one audio format of the system: 48 kHz mono, 16-bit samples, frames of 10 ms.
namespace ov::AudioFormat {

inline constexpr std::int64_t sampleRate = 48000;
inline constexpr std::int64_t frameSamples = 480;

} // namespace ov::AudioFormat
