#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// ---- mixer ----------------------------------------------------------------------------------------------

struct MixCase {
    const char* name;
    std::vector<int16_t> talkers; // one sample from each talker
    int16_t mixed;
};

class MixerSums : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixerSums, ClampsOnlyAtFinalizeAndClearsTheAccumulator) {
    const MixCase& c = GetParam();
    std::vector<int32_t> acc(3, 0);
    for (int16_t s : c.talkers) {
        std::vector<int16_t> frame(3, s);
        ac_mix_accumulate(acc.data(), frame.data(), frame.size());
    }
    std::vector<int16_t> out(3, 0x1234);
    ac_mix_finalize(acc.data(), out.data(), out.size());
    EXPECT_EQ(out, std::vector<int16_t>(3, c.mixed));
    EXPECT_EQ(acc, std::vector<int32_t>(3, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerSums,
    ::testing::Values(MixCase{"TwoFullScalePositive", {32767, 32767}, 32767},
                      MixCase{"TwoFullScaleNegative", {-32768, -32768}, -32768},
                      MixCase{"OppositeSigns", {1000, -3000}, -2000},
                      // The intermediate 40000 must not be clamped before the third talker comes in.
                      MixCase{"OverRangeThenBack", {20000, 20000, -30000}, 10000}, MixCase{"Silence", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, AccumulatorWrapsAsPlain32BitAddition) {
    std::vector<int32_t> acc{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    std::vector<int16_t> samples{1, -1};
    ac_mix_accumulate(acc.data(), samples.data(), samples.size());
    EXPECT_EQ(acc[0], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(acc[1], std::numeric_limits<int32_t>::max());
}

TEST(Mixer, CountZeroTouchesNothing) {
    std::vector<int32_t> acc{70000};
    std::vector<int16_t> out{99};
    ac_mix_finalize(acc.data(), out.data(), 0);
    ac_mix_accumulate(acc.data(), out.data(), 0);
    ac_mix_finalize(nullptr, nullptr, 0);
    ac_mix_accumulate(nullptr, nullptr, 0);
    EXPECT_EQ(acc[0], 70000);
    EXPECT_EQ(out[0], 99);
}

TEST(Mixer, CountLimitsTheWork) {
    std::vector<int32_t> acc{5, 5, 5};
    std::vector<int16_t> samples{1, 1, 1};
    ac_mix_accumulate(acc.data(), samples.data(), 2);
    EXPECT_EQ(acc, (std::vector<int32_t>{6, 6, 5}));
    std::vector<int16_t> out{0, 0, 0};
    ac_mix_finalize(acc.data(), out.data(), 2);
    EXPECT_EQ(out, (std::vector<int16_t>{6, 6, 0}));
    EXPECT_EQ(acc, (std::vector<int32_t>{0, 0, 5}));
}

// ---- sample ring ----------------------------------------------------------------------------------------

struct RingDeleter {
    void operator()(ac_ring* r) const { ac_ring_destroy(r); }
};
using RingPtr = std::unique_ptr<ac_ring, RingDeleter>;

TEST(SpscRing, CapacityIsTheNextPowerOfTwo) {
    struct Case {
        size_t minimum;
        size_t capacity;
    };
    for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{1000, 1024}, Case{1024, 1024}, Case{9600, 16384},
                   Case{19200, 32768}}) {
        RingPtr ring(ac_ring_create(c.minimum));
        ASSERT_NE(ring, nullptr) << c.minimum;
        EXPECT_EQ(ac_ring_writable(ring.get()), c.capacity) << c.minimum;
        EXPECT_EQ(ac_ring_readable(ring.get()), 0u) << c.minimum;
    }
}

TEST(SpscRing, CreateRefusesZeroAndImpossibleSizes) {
    EXPECT_EQ(ac_ring_create(0), nullptr);
    EXPECT_EQ(ac_ring_create(std::numeric_limits<size_t>::max()), nullptr);
    ac_ring_destroy(nullptr);
}

TEST(SpscRing, WriteAndReadStopAtWhatFits) {
    RingPtr ring(ac_ring_create(64));
    std::vector<int16_t> in(100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(i + 1);

    ASSERT_EQ(ac_ring_write(ring.get(), in.data(), 24), 24u);
    EXPECT_EQ(ac_ring_write(ring.get(), in.data() + 24, 100), 40u) << "only the 40 free samples are written";
    EXPECT_EQ(ac_ring_writable(ring.get()), 0u);
    EXPECT_EQ(ac_ring_readable(ring.get()), 64u);
    EXPECT_EQ(ac_ring_write(ring.get(), in.data(), 1), 0u) << "a full ring overwrites nothing";

    std::vector<int16_t> out(64, 0);
    EXPECT_EQ(ac_ring_read(ring.get(), out.data(), 60), 60u);
    std::vector<int16_t> rest(10, -7);
    EXPECT_EQ(ac_ring_read(ring.get(), rest.data(), 10), 4u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 60),
              std::vector<int16_t>(in.begin(), in.begin() + 60));
    EXPECT_EQ(rest, (std::vector<int16_t>{61, 62, 63, 64, -7, -7, -7, -7, -7, -7}));
}

TEST(SpscRing, ZeroCountsChangeNothing) {
    RingPtr ring(ac_ring_create(8));
    int16_t s[4] = {1, 2, 3, 4};
    ASSERT_EQ(ac_ring_write(ring.get(), s, 3), 3u);
    EXPECT_EQ(ac_ring_write(ring.get(), s, 0), 0u);
    EXPECT_EQ(ac_ring_read(ring.get(), s, 0), 0u);
    EXPECT_EQ(ac_ring_skip(ring.get(), 0), 0u);
    EXPECT_EQ(ac_ring_readable(ring.get()), 3u);
    EXPECT_EQ(ac_ring_writable(ring.get()), 5u);
}

TEST(SpscRing, SkipDiscardsAtMostWhatIsReadable) {
    RingPtr ring(ac_ring_create(16));
    std::vector<int16_t> in{1, 2, 3, 4, 5, 6};
    ac_ring_write(ring.get(), in.data(), in.size());
    EXPECT_EQ(ac_ring_skip(ring.get(), 2), 2u);
    int16_t next = 0;
    ASSERT_EQ(ac_ring_read(ring.get(), &next, 1), 1u);
    EXPECT_EQ(next, 3) << "skip discards from the front";
    EXPECT_EQ(ac_ring_skip(ring.get(), 100), 3u);
    EXPECT_EQ(ac_ring_readable(ring.get()), 0u);
    EXPECT_EQ(ac_ring_writable(ring.get()), 16u);
}

// Random operations against a plain queue: counts and contents must match at every step, across many
// wraps of the storage (the capacity is small, the traffic large).
TEST(SpscRing, MatchesAQueueAcrossWraps) {
    constexpr size_t kCapacity = 32;
    RingPtr ring(ac_ring_create(kCapacity));
    std::deque<int16_t> model;
    std::mt19937 rng(7);
    int16_t nextValue = 0;
    for (int step = 0; step < 20000; ++step) {
        size_t n = rng() % 40;
        switch (rng() % 3) {
        case 0: {
            std::vector<int16_t> in(n);
            for (auto& s : in)
                s = nextValue++;
            size_t expected = std::min(n, kCapacity - model.size());
            ASSERT_EQ(ac_ring_write(ring.get(), in.data(), n), expected);
            model.insert(model.end(), in.begin(), in.begin() + static_cast<long>(expected));
            nextValue = static_cast<int16_t>(nextValue - static_cast<int16_t>(n - expected));
            break;
        }
        case 1: {
            std::vector<int16_t> out(n, 0);
            size_t expected = std::min(n, model.size());
            ASSERT_EQ(ac_ring_read(ring.get(), out.data(), n), expected);
            for (size_t i = 0; i < expected; ++i) {
                ASSERT_EQ(out[i], model.front()) << "step " << step;
                model.pop_front();
            }
            break;
        }
        default: {
            size_t expected = std::min(n, model.size());
            ASSERT_EQ(ac_ring_skip(ring.get(), n), expected);
            model.erase(model.begin(), model.begin() + static_cast<long>(expected));
        }
        }
        ASSERT_EQ(ac_ring_readable(ring.get()), model.size());
        ASSERT_EQ(ac_ring_writable(ring.get()), kCapacity - model.size());
    }
}

// One real producer thread and one real consumer thread over a small ring: every sample arrives once, in
// order, and neither side ever sees a count outside 0..capacity. Also run under ThreadSanitizer (label
// "tsan").
TEST(SpscRingThreads, ProducerAndConsumerKeepOrderAndCount) {
    constexpr size_t kCapacity = 1024;
    constexpr uint64_t kTotal = 8'000'000;
    RingPtr ring(ac_ring_create(kCapacity));
    std::atomic<bool> producerSawBadCount{false};

    std::thread producer([&] {
        std::mt19937 rng(1);
        std::vector<int16_t> chunk(700);
        uint64_t sent = 0;
        while (sent < kTotal) {
            size_t want = std::min<uint64_t>(1 + rng() % chunk.size(), kTotal - sent);
            for (size_t i = 0; i < want; ++i)
                chunk[i] = static_cast<int16_t>(sent + i);
            size_t wrote = ac_ring_write(ring.get(), chunk.data(), want);
            sent += wrote;
            if (ac_ring_writable(ring.get()) > kCapacity || ac_ring_readable(ring.get()) > kCapacity)
                producerSawBadCount = true;
            if (wrote == 0) std::this_thread::yield();
        }
    });

    std::mt19937 rng(2);
    std::vector<int16_t> chunk(900);
    uint64_t received = 0;
    uint64_t skipped = 0;
    uint64_t outOfOrder = 0;
    bool consumerSawBadCount = false;
    while (received < kTotal) {
        size_t got;
        if (rng() % 16 == 0) {
            got = ac_ring_skip(ring.get(), rng() % 64);
            skipped += got;
        } else {
            got = ac_ring_read(ring.get(), chunk.data(), 1 + rng() % chunk.size());
            for (size_t i = 0; i < got; ++i) {
                if (chunk[i] != static_cast<int16_t>(received + i)) ++outOfOrder;
            }
        }
        received += got;
        if (ac_ring_readable(ring.get()) > kCapacity || ac_ring_writable(ring.get()) > kCapacity)
            consumerSawBadCount = true;
        if (got == 0) std::this_thread::yield();
    }
    producer.join();

    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_GT(skipped, 0u);
    EXPECT_FALSE(producerSawBadCount.load());
    EXPECT_FALSE(consumerSawBadCount);
    EXPECT_EQ(ac_ring_readable(ring.get()), 0u);
}

} // namespace
