// The allocation guard with its interposing allocator: real allocations on threads marked real-time are
// counted (or stop the process), and no kernel's hot operation allocates. Built without sanitizers, so
// that the interposer is the process's only malloc.
#include "AudioDSP/AudioDSP.h"
#include "AudioDSP/RtGuardProbe.hpp"
#include "AudioDSP/ac_rtguard_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Called through volatile pointers so that the compiler cannot drop an allocation it sees freed again.
void* (*volatile doMalloc)(size_t) = std::malloc;
void (*volatile doFree)(void*) = std::free;

using ov::testing::violationsOnRealTimeThread;

// ---- install, chaining, abort
// -------------------------------------------------------------------------------

std::atomic<uint64_t> earlierHookEvents{0};
void earlierHook(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    ++earlierHookEvents;
}

TEST(RtGuardInstall, HooksOnceAndKeepsTheEarlierHookWorking) {
    // Install is once per process: run in a freshly started copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            __atomic_store_n(&rtguard_malloc_logger, &earlierHook, __ATOMIC_RELEASE);
            int failures = 0;
            ac_rtguard_enter_rt(); // before install: marks nothing
            doFree(doMalloc(32));
            if (ac_rtguard_violations() != 0) failures |= 1;
            ac_rtguard_exit_rt();

            ac_rtguard_install();
            ac_rtguard_install();
            uint64_t events = earlierHookEvents;
            doFree(doMalloc(32)); // unmarked thread: not counted, still seen by the earlier hook
            if (ac_rtguard_violations() != 0) failures |= 2;
            if (earlierHookEvents != events + 2) failures |= 4; // once each, not twice

            ac_rtguard_enter_rt();
            void* p = doMalloc(32);
            ac_rtguard_exit_rt();
            if (ac_rtguard_violations() != 1) failures |= 8;
            doFree(p);
            if (ac_rtguard_violations() != 1) failures |= 16;
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RtGuardInstall, AbortFlagStopsTheProcessAtTheFirstAllocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ac_rtguard_install();
            ac_rtguard_set_abort(true);
            ac_rtguard_enter_rt();
            doFree(doMalloc(16));
        },
        "^DodovEdevE RT-GUARD: allocation on the real-time thread\n$");
}

TEST(RtGuardInstall, ConcurrentInstallersAllReturnWithTheGuardLive) {
    // The hook is in place too: the allocations right after each caller's own return are counted. When a
    // caller could return early, between 3 and 39 of the 40 rounds lost events.
    EXPECT_EQ(ov::testing::roundsLosingEventsToConcurrentInstall(
                  40, 8, [] { doFree(doMalloc(16)); }, 2),
              0);
}

// ---- every allocation entry point is seen
// ---------------------------------------------------------------------

struct AllocationCase {
    const char* name;
    uint64_t events;               // allocation events the action makes
    std::function<void*()> before; // unmarked preparation; its result is handed to the action
    std::function<void*(void*)> action;
};

class RtGuardAllocations : public ::testing::TestWithParam<AllocationCase> {
protected:
    static void SetUpTestSuite() { ac_rtguard_install(); }
};

TEST_P(RtGuardAllocations, AreCountedOnAMarkedThreadOnly) {
    const AllocationCase& c = GetParam();
    void* prepared = c.before ? c.before() : nullptr;
    void* result = nullptr;
    EXPECT_EQ(violationsOnRealTimeThread([&] { result = c.action(prepared); }), c.events);
    std::free(result);

    prepared = c.before ? c.before() : nullptr;
    uint64_t start = ac_rtguard_violations();
    std::thread plain([&] { result = c.action(prepared); });
    plain.join();
    EXPECT_EQ(ac_rtguard_violations(), start) << "an unmarked thread may allocate";
    std::free(result);
}

void* (*volatile doCalloc)(size_t, size_t) = std::calloc;
void* (*volatile doRealloc)(void*, size_t) = std::realloc;
void* (*volatile doAlignedAlloc)(size_t, size_t) = std::aligned_alloc;
void* (*volatile doMemalign)(size_t, size_t) = memalign;
void* (*volatile doValloc)(size_t) = valloc;
int (*volatile doPosixMemalign)(void**, size_t, size_t) = posix_memalign;
int* volatile vectorData = nullptr; // the vector's storage escapes, so its allocations stay

INSTANTIATE_TEST_SUITE_P(
    RtGuard, RtGuardAllocations,
    ::testing::Values(
        AllocationCase{"malloc", 1, nullptr, [](void*) { return doMalloc(100); }},
        AllocationCase{"calloc", 1, nullptr, [](void*) { return doCalloc(10, 10); }},
        AllocationCase{"realloc", 1, [] { return doMalloc(8); }, [](void* p) { return doRealloc(p, 4096); }},
        AllocationCase{"free", 1, [] { return doMalloc(8); },
                       [](void* p) {
                           doFree(p);
                           return static_cast<void*>(nullptr);
                       }},
        AllocationCase{"posix_memalign", 1, nullptr,
                       [](void*) {
                           void* p = nullptr;
                           return doPosixMemalign(&p, 64, 100) == 0 ? p : nullptr;
                       }},
        AllocationCase{"aligned_alloc", 1, nullptr, [](void*) { return doAlignedAlloc(64, 128); }},
        AllocationCase{"memalign", 1, nullptr, [](void*) { return doMemalign(64, 100); }},
        AllocationCase{"valloc", 1, nullptr, [](void*) { return doValloc(100); }},
        AllocationCase{"operatorNewAndDelete", 2, nullptr,
                       [](void*) {
                           std::vector<int>* volatile v = new std::vector<int>(); // kept by volatile
                           delete v;
                           return static_cast<void*>(nullptr);
                       }},
        AllocationCase{"vectorGrowth", 4, nullptr,
                       [](void*) {
                           std::vector<int> v;
                           v.push_back(1); // allocate 1
                           vectorData = v.data();
                           v.push_back(2); // allocate 2, free 1
                           vectorData = v.data();
                           v.clear();
                           v.shrink_to_fit(); // free 2
                           return static_cast<void*>(nullptr);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- no kernel allocates in its hot operations ----------------------------------------------------------

constexpr size_t kFrame = 480;

// One kernel's hot operations: the constructor creates the state and buffers (allocation allowed), run()
// drives every operation the real-time threads call, through the kernel's branches, and must not allocate.
struct HotPath {
    virtual ~HotPath() = default;
    virtual void run() = 0;
};

// A deterministic test signal: a tone with a little noise.
void fillSignal(int16_t* out, size_t n, double hz, double amplitude, uint64_t& phase) {
    for (size_t i = 0; i < n; ++i, ++phase) {
        double noise = static_cast<double>((phase * 2654435761u) % 2001) - 1000.0;
        out[i] = static_cast<int16_t>(
            amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(phase) / 48000.0) + noise);
    }
}

struct MixHotPath : HotPath {
    std::vector<int32_t> acc = std::vector<int32_t>(kFrame, 0);
    std::vector<int16_t> talker = std::vector<int16_t>(kFrame, 0);
    std::vector<int16_t> out = std::vector<int16_t>(kFrame, 0);
    uint64_t phase = 0;
    void run() override {
        for (int tick = 0; tick < 200; ++tick) {
            for (int t = 0; t < 4; ++t) {
                fillSignal(talker.data(), kFrame, 440.0 * (t + 1), 20000.0, phase);
                ac_mix_accumulate(acc.data(), talker.data(), kFrame);
            }
            ac_mix_finalize(acc.data(), out.data(), kFrame);
        }
    }
};

struct RingHotPath : HotPath {
    ac_ring* ring = ac_ring_create(2048);
    std::vector<int16_t> in = std::vector<int16_t>(kFrame, 7);
    std::vector<int16_t> out = std::vector<int16_t>(kFrame, 0);
    ~RingHotPath() override { ac_ring_destroy(ring); }
    void run() override {
        for (int tick = 0; tick < 1000; ++tick) {
            ac_ring_write(ring, in.data(), kFrame);
            if (ac_ring_readable(ring) > 1920) ac_ring_skip(ring, ac_ring_readable(ring) - 1440);
            ac_ring_read(ring, out.data(), tick % 3 == 0 ? kFrame / 2 : kFrame);
            (void)ac_ring_writable(ring);
        }
    }
};

struct JitterHotPath : HotPath {
    ac_jitter* jitter = ac_jitter_create();
    std::vector<int16_t> frame = std::vector<int16_t>(kFrame, 100);
    std::vector<int16_t> out = std::vector<int16_t>(kFrame, 0);
    ac_jitter_stats stats{};
    ~JitterHotPath() override { ac_jitter_destroy(jitter); }
    void run() override {
        uint32_t seq = 0xFFFFFF00u; // crosses the wrap of the sequence
        for (int tick = 0; tick < 6000; ++tick) {
            int phase = tick % 400;
            if (phase < 150) { // steady, with a duplicate now and then
                ac_jitter_push(jitter, seq++, frame.data(), kFrame, false);
                if (tick % 37 == 0) ac_jitter_push(jitter, seq - 1, frame.data(), kFrame, false);
            } else if (phase < 160) { // a burst of 30 frames: deep queue, trimmed later
                for (int i = 0; i < 3; ++i)
                    ac_jitter_push(jitter, seq++, frame.data(), kFrame, false);
            } else if (phase < 200) { // every third frame lost: concealment
                if (phase % 3) ac_jitter_push(jitter, seq, frame.data(), kFrame, phase % 2 == 0);
                ++seq;
            } else if (phase < 230) { // outage: starvation
                ++seq;
            } else if (phase < 240) { // late and reordered frames
                ac_jitter_push(jitter, seq - 40, frame.data(), kFrame, false);
                ac_jitter_push(jitter, seq + 1, frame.data(), kFrame / 2, false);
                ac_jitter_push(jitter, seq, frame.data(), 0, false);
                seq += 2;
            } else if (phase == 240) { // jump far ahead
                seq += 500;
            } else if (phase == 399) {
                ac_jitter_reset(jitter);
            } else {
                ac_jitter_push(jitter, seq++, frame.data(), kFrame, false);
            }
            ac_jitter_pop(jitter, out.data());
            ac_jitter_stats_read(jitter, &stats);
        }
    }
};

struct EchoCancellerHotPath : HotPath {
    ac_aec* aec = ac_aec_create(20);
    std::vector<float> mic = std::vector<float>(256, 0.0f);
    std::vector<float> ref = std::vector<float>(256, 0.0f);
    std::vector<int16_t> pcm = std::vector<int16_t>(256, 0);
    uint64_t phase = 0;
    ~EchoCancellerHotPath() override { ac_aec_destroy(aec); }
    void run() override {
        for (int block = 0; block < 200; ++block) {
            if (block == 100) ac_aec_set_learning(aec, false);
            fillSignal(pcm.data(), pcm.size(), 700.0, 8000.0, phase);
            for (size_t i = 0; i < 256; ++i) {
                ref[i] = static_cast<float>(pcm[i]) / 32768.0f;
                mic[i] = 0.5f * ref[i];
            }
            ac_aec_process(aec, mic.data(), ref.data());
            (void)ac_aec_reduction_db(aec);
            (void)ac_aec_bypassed_blocks(aec);
        }
        ac_aec_set_learning(aec, true);
    }
};

struct FeedbackSuppressorHotPath : HotPath {
    ac_fbk* fbk = ac_fbk_create(48000);
    std::vector<int16_t> frame = std::vector<int16_t>(kFrame, 0);
    std::vector<float> notches = std::vector<float>(12, 0.0f);
    uint64_t phase = 0;
    ~FeedbackSuppressorHotPath() override { ac_fbk_destroy(fbk); }
    void run() override {
        for (int tick = 0; tick < 400; ++tick) { // a steady tone: notches appear and deepen
            fillSignal(frame.data(), kFrame, 1000.0 + 500.0 * (tick / 100), 12000.0, phase);
            ac_fbk_process(fbk, frame.data(), kFrame);
            (void)ac_fbk_active_notches(fbk, notches.data(), 12);
            (void)ac_fbk_duck_db(fbk);
        }
        for (int tick = 0; tick < 200; ++tick)
            ac_fbk_idle(fbk);
        ac_fbk_process(fbk, frame.data(), 0);
    }
};

struct VoiceEqualiserHotPath : HotPath {
    ac_veq* veq = ac_veq_create(48000);
    std::vector<int16_t> frame = std::vector<int16_t>(kFrame, 0);
    uint64_t phase = 0;
    ~VoiceEqualiserHotPath() override { ac_veq_destroy(veq); }
    void run() override {
        ac_veq_configure(veq, 1, 100.0f, 3.0f, 3000.0f);
        for (int tick = 0; tick < 300; ++tick) {
            if (tick == 150) ac_veq_configure(veq, 1, 300.0f, 9.0f, 6000.0f);
            if (tick == 200) ac_veq_reset(veq);
            fillSignal(frame.data(), kFrame, 3000.0, 30000.0, phase);
            ac_veq_process(veq, frame.data(), kFrame);
        }
    }
};

struct HotPathCase {
    const char* name;
    std::function<std::unique_ptr<HotPath>()> make;
};

template <typename T>
HotPathCase hotPath(const char* name) {
    return {name, [] { return std::unique_ptr<HotPath>(new T()); }};
}

class KernelHotPaths : public ::testing::TestWithParam<HotPathCase> {
protected:
    static void SetUpTestSuite() { ac_rtguard_install(); }
};

TEST_P(KernelHotPaths, DoNotAllocateOnARealTimeThread) {
    std::unique_ptr<HotPath> path = GetParam().make();
    EXPECT_EQ(violationsOnRealTimeThread([&] { path->run(); }), 0u);
}

// A new kernel gets a HotPath above and one line here.
INSTANTIATE_TEST_SUITE_P(RtGuard, KernelHotPaths,
                         ::testing::Values(hotPath<MixHotPath>("Mixer"), hotPath<RingHotPath>("SampleRing"),
                                           hotPath<JitterHotPath>("JitterBuffer"),
                                           hotPath<EchoCancellerHotPath>("EchoCanceller"),
                                           hotPath<FeedbackSuppressorHotPath>("FeedbackSuppressor"),
                                           hotPath<VoiceEqualiserHotPath>("VoiceEqualiser")),
                         [](const auto& info) { return std::string(info.param.name); });

// The same harness does see an allocation, so the zeros above mean something.
TEST(KernelHotPathHarness, SeesAnAllocationInTheWork) {
    ac_rtguard_install();
    EXPECT_GE(violationsOnRealTimeThread([] { std::string s(1000, 'x'); }), 1u);
}

} // namespace
