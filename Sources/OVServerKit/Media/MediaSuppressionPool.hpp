#pragma once

#include "OVAudioCore/NoiseSuppressor.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace ov {

// Spreads one tick's noise suppression (about 32 µs per talker and frame) over a few worker threads, so
// that 32 talkers cost the mix tick a fraction of a millisecond instead of more than one. The mix thread
// hands over the tick's frames, works on them too and returns when all are done; nothing allocates or
// locks on the way (atomics and futex waits only).
//
// One caller at a time: the mix thread.
class MediaSuppressionPool {
public:
    struct Job {
        NoiseSuppressor* suppressor = nullptr;
        std::int16_t* frame = nullptr; // one 480-sample frame, denoised in place
    };

    // Starts `workers` threads "media-ns-<n>"; with 0 every job runs on the caller.
    explicit MediaSuppressionPool(unsigned workers);
    ~MediaSuppressionPool();
    MediaSuppressionPool(const MediaSuppressionPool&) = delete;
    MediaSuppressionPool& operator=(const MediaSuppressionPool&) = delete;

    // Denoises every job's frame and returns once all are done.
    void run(std::span<const Job> jobs) noexcept;

    // Workers for this machine: one core for everything else, at most three.
    static unsigned defaultWorkers();

private:
    void workerLoop(unsigned index);
    // Claims and runs jobs of generation `generation` until none is left.
    void work(std::uint32_t generation) noexcept;

    std::atomic<std::uint32_t> published_{0}; // generation the workers are woken for
    std::atomic<std::uint64_t> claim_{0};     // generation << 32 | job count << 16 | next job index
    std::atomic<const Job*> jobs_{nullptr};
    std::atomic<std::uint32_t> done_{0};
    std::atomic<bool> stopping_{false};
    std::uint32_t generation_ = 0; // caller only
    std::vector<std::thread> workers_;
};

} // namespace ov
