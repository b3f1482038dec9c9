/*
 * Wraps the C sample ring in an owning object that frees it on destruction, and converts between
 * the ring's size_t counts and signed 64-bit ones.
 */
#include "OVAudioCore/SpscRing.hpp"

#include "OVAudioCore/Precondition.hpp"

#include <algorithm>

namespace ov {

std::shared_ptr<SpscRing> SpscRing::create(std::int64_t minimumCapacitySamples) {
    // Must come before the cast, which would turn -1 into the largest size_t.
    if (minimumCapacitySamples <= 0) return nullptr;
    ac_ring* ring = ac_ring_create(static_cast<size_t>(minimumCapacitySamples));
    if (!ring) return nullptr;
    return std::shared_ptr<SpscRing>(new SpscRing(ring));
}

SpscRing::~SpscRing() {
    ac_ring_destroy(raw);
}

std::int64_t SpscRing::write(std::span<const std::int16_t> samples) {
    return static_cast<std::int64_t>(ac_ring_write(raw, samples.data(), samples.size()));
}

std::vector<std::int16_t> SpscRing::read(std::int64_t count) {
    // Unchecked, -1 would become the largest size_t below and the read would drain the ring.
    precondition(count >= 0, "SpscRing::read with a negative count");
    // Size the result by what is there, not by what was asked for: the count may be far larger.
    size_t wanted = std::min(static_cast<size_t>(count), ac_ring_readable(raw));
    std::vector<std::int16_t> samples(wanted);
    // Cut to the count the ring reports as read, so that no zero filler passes for audio.
    samples.resize(ac_ring_read(raw, samples.data(), wanted));
    return samples;
}

std::int64_t SpscRing::readableSamples() const {
    return static_cast<std::int64_t>(ac_ring_readable(raw));
}

// A snapshot: the reading thread may free more room right after.
std::int64_t SpscRing::writableSamples() const {
    return static_cast<std::int64_t>(ac_ring_writable(raw));
}

} // namespace ov
