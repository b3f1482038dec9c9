#pragma once

#include <cstdint>
#include <span>

// Mixing of one frame over 32-bit accumulators: one accumulate per talker, one finalize per frame.
namespace ov::Mixer {

// Adds the samples into the first samples.size() accumulators; the accumulators must be at least as many.
void accumulate(std::span<std::int32_t> into, std::span<const std::int16_t> samples);
// Clamps every accumulator to 16 bits into the output and clears it; the output must be at least as long.
void finalize(std::span<std::int32_t> accumulators, std::span<std::int16_t> into);

} // namespace ov::Mixer
