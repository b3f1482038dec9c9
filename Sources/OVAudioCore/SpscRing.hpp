#pragma once

#include "AudioDSP/AudioDSP.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ov {

// Owning handle of a lock-free single-producer single-consumer sample ring. One thread writes, one thread
// reads; real-time code uses the kernel through `raw` directly.
class SpscRing {
public:
    // Null when the count is not positive or the ring cannot be made. The capacity is the next power of
    // two at or above the count.
    static std::shared_ptr<SpscRing> create(std::int64_t minimumCapacitySamples);
    ~SpscRing();
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Writes what fits and returns how many samples that was.
    std::int64_t write(std::span<const std::int16_t> samples);
    // Up to `count` samples, fewer when fewer are there; a negative count stops the program.
    std::vector<std::int16_t> read(std::int64_t count);
    std::int64_t readableSamples() const;
    std::int64_t writableSamples() const;

    ac_ring* const raw;

private:
    explicit SpscRing(ac_ring* ring) : raw(ring) {}
};

} // namespace ov
