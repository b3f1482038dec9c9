/*
 * Mixes in two steps: 16-bit samples are accumulated into 32-bit values, which finalize then turns
 * into 16-bit output.
 */
#include "OVAudioCore/Mixer.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/Precondition.hpp"

namespace ov::Mixer {

void accumulate(std::span<std::int32_t> into, std::span<const std::int16_t> samples) {
    // The count passed on is that of the samples, so accumulators may be longer, not shorter.
    precondition(into.size() >= samples.size(), "Mixer::accumulate with fewer accumulators than samples");
    ac_mix_accumulate(into.data(), samples.data(), samples.size());
}

void finalize(std::span<std::int32_t> accumulators, std::span<std::int16_t> into) {
    precondition(into.size() >= accumulators.size(),
                 "Mixer::finalize with a shorter output than the accumulators");
    ac_mix_finalize(accumulators.data(), into.data(), accumulators.size());
}

} // namespace ov::Mixer
