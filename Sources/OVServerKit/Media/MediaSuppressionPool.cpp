#include "OVServerKit/Media/MediaSuppressionPool.hpp"

#include "AudioDSP/AudioDSP.h"
#include "OVAudioCore/AudioFormat.hpp"
#include "OVFoundation/Cores.hpp"
#include "OVServerKit/Media/MediaEngineState.hpp"

#include <algorithm>
#include <string>

namespace ov {

namespace {

// Below this many frames waking the workers costs more than it saves.
constexpr std::size_t kInlineJobs = 3;
constexpr std::size_t kMaxBatch = 0xFFFF;

void denoise(const MediaSuppressionPool::Job& job) noexcept {
    (void)job.suppressor->process(
        std::span<std::int16_t>(job.frame, static_cast<std::size_t>(AudioFormat::frameSamples)));
}

} // namespace

unsigned MediaSuppressionPool::defaultWorkers() {
    const unsigned cores = usableCores();
    return cores <= 2 ? 0 : std::min(3u, cores - 1);
}

MediaSuppressionPool::MediaSuppressionPool(unsigned workers) {
    try {
        for (unsigned i = 0; i < workers; ++i)
            workers_.emplace_back([this, i] { workerLoop(i + 1); });
    } catch (...) {
        stopping_.store(true);
        published_.fetch_add(1);
        published_.notify_all();
        for (auto& t : workers_)
            t.join();
        throw;
    }
}

MediaSuppressionPool::~MediaSuppressionPool() {
    stopping_.store(true, std::memory_order_release);
    published_.fetch_add(1, std::memory_order_acq_rel);
    published_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void MediaSuppressionPool::run(std::span<const Job> jobs) noexcept {
    if (workers_.empty() || jobs.size() <= kInlineJobs) {
        for (const Job& job : jobs)
            denoise(job);
        return;
    }
    while (!jobs.empty()) {
        std::span<const Job> batch = jobs.first(std::min<std::size_t>(jobs.size(), kMaxBatch));
        jobs = jobs.subspan(batch.size());
        generation_ += 1;
        done_.store(0, std::memory_order_relaxed);
        jobs_.store(batch.data(), std::memory_order_relaxed);
        // Generation and count travel in the claim word itself, so a worker still busy with an earlier
        // generation can never claim a job of this one, nor one past its end.
        claim_.store(static_cast<std::uint64_t>(generation_) << 32 | static_cast<std::uint64_t>(batch.size())
                                                                         << 16,
                     std::memory_order_release);
        published_.store(generation_, std::memory_order_release);
        published_.notify_all();

        work(generation_);
        const auto total = static_cast<std::uint32_t>(batch.size());
        for (std::uint32_t seen = done_.load(std::memory_order_acquire); seen < total;
             seen = done_.load(std::memory_order_acquire))
            done_.wait(seen, std::memory_order_acquire);
    }
}

void MediaSuppressionPool::work(std::uint32_t generation) noexcept {
    for (;;) {
        std::uint64_t claim = claim_.load(std::memory_order_acquire);
        if (static_cast<std::uint32_t>(claim >> 32) != generation) return;
        const auto index = static_cast<std::uint32_t>(claim & 0xFFFF);
        const auto count = static_cast<std::uint32_t>((claim >> 16) & 0xFFFF);
        if (index >= count) return;
        const Job* jobs = jobs_.load(std::memory_order_acquire);
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        denoise(jobs[index]);
        done_.fetch_add(1, std::memory_order_acq_rel);
        done_.notify_one();
    }
}

void MediaSuppressionPool::workerLoop(unsigned index) {
    const std::string name = "media-ns-" + std::to_string(index);
    media::prepareMediaThread(name.c_str());
    ac_rtguard_enter_rt();
    std::uint32_t seen = 0;
    for (;;) {
        published_.wait(seen, std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) break;
        seen = published_.load(std::memory_order_acquire);
        work(seen);
    }
    ac_rtguard_exit_rt();
}

} // namespace ov
