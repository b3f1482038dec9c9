#pragma once

// The audio format's frame as the tests count it.

#include "OVAudioCore/AudioFormat.hpp"

#include <cstddef>

namespace ov::test {

// Samples in one frame of 10 ms.
inline constexpr std::size_t kFrame = static_cast<std::size_t>(AudioFormat::frameSamples);

} // namespace ov::test
