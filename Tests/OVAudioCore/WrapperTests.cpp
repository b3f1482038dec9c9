/*
 * Drives the sample ring, the jitter buffer and the mixer with small inputs worked out by hand and
 * compares the resulting samples and counters. Rings and jitter buffers come from create(), whose
 * pointer is checked for null before use, while the mixer is called through static functions on
 * lists the test owns. Calls that break a precondition on a size or count run as death tests,
 * which expect the process to end with a given message. In the jitter tests the order of pushes
 * and pops matters, since each call changes the state that the next one meets.
 */
#include "OVAudioCore/AudioFormat.hpp"
#include "OVAudioCore/JitterBuffer.hpp"
#include "OVAudioCore/Mixer.hpp"
#include "OVAudioCore/SpscRing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace ov {
namespace {

class AudioCoreDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary anew for the dying statement instead of only
    // forking, so a lock held by another thread of the parent can't hang the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---- SpscRing
// ----------------------------------------------------------------------------------------------

TEST(SpscRingWrapper, RefusesCapacitiesBelowOne) {
    EXPECT_EQ(SpscRing::create(0), nullptr);
    EXPECT_EQ(SpscRing::create(-1), nullptr);
    EXPECT_EQ(SpscRing::create(std::numeric_limits<std::int64_t>::min()), nullptr);
}

TEST(SpscRingWrapper, RoundsUpAndMovesSamplesInOrder) {
    auto ring = SpscRing::create(9600);
    ASSERT_NE(ring, nullptr);
    // 9600 lies between 8192 and 16384, and the ring takes the larger power of two. While it is
    // empty its full capacity is writable.
    EXPECT_EQ(ring->writableSamples(), 16384);
    EXPECT_EQ(ring->readableSamples(), 0);
    EXPECT_EQ(ring->read(10), std::vector<std::int16_t>{}) << "an empty ring gives an empty list";

    EXPECT_EQ(ring->write(std::vector<std::int16_t>{1, 2, 3, 4}), 4);
    EXPECT_EQ(ring->readableSamples(), 4);
    EXPECT_EQ(ring->read(10), (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(ring->readableSamples(), 0);
    EXPECT_NE(ring->raw, nullptr);
}

TEST(SpscRingWrapper, WritesWhatFitsAndReadsWhatIsThere) {
    auto ring = SpscRing::create(4);
    ASSERT_NE(ring, nullptr);
    // The return value is the count accepted: of six samples four fit, and 5 and 6 are lost, as
    // the reads below show.
    EXPECT_EQ(ring->write(std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}), 4);
    EXPECT_EQ(ring->writableSamples(), 0);
    EXPECT_EQ(ring->read(2), (std::vector<std::int16_t>{1, 2}));
    // A huge count is no reason to make a huge list.
    EXPECT_EQ(ring->read(std::numeric_limits<std::int64_t>::max()), (std::vector<std::int16_t>{3, 4}));
    EXPECT_EQ(ring->read(0), std::vector<std::int16_t>{});
}

using SpscRingWrapperDeathTest = AudioCoreDeathTest;

TEST_F(SpscRingWrapperDeathTest, NegativeReadCountStopsTheProgram) {
    auto ring = SpscRing::create(16);
    ASSERT_NE(ring, nullptr);
    EXPECT_DEATH(ring->read(-1), "negative count");
}

// ---- JitterBuffer
// ----------------------------------------------------------------------------------------------

std::vector<std::int16_t> frameOf(std::int16_t value) {
    return std::vector<std::int16_t>(static_cast<size_t>(AudioFormat::frameSamples), value);
}

TEST(JitterBufferWrapper, MapsEveryPopResult) {
    auto jb = JitterBuffer::create();
    ASSERT_NE(jb, nullptr);
    // Filled with a value that no other frame here uses, so a sample left untouched by the waiting
    // pop would show.
    std::vector<std::int16_t> out = frameOf(0x5555);
    EXPECT_EQ(jb->pop(out), JitterPopResult::waiting);
    EXPECT_EQ(out, frameOf(0)) << "all 480 samples are written";

    jb->push(7, frameOf(1000), false);
    jb->push(8, frameOf(2000), false);
    // 9 is never pushed, so the third pop has to fill in for it before 10 plays.
    jb->push(10, frameOf(4000), false);
    EXPECT_EQ(jb->pop(out), JitterPopResult::live);
    EXPECT_EQ(out, frameOf(1000));
    EXPECT_EQ(jb->pop(out), JitterPopResult::live);
    EXPECT_EQ(jb->pop(out), JitterPopResult::concealed);
    // The filled-in frame is the last live one scaled down: 2000 * 23197 = 46394000, and shifting
    // right by 15 gives 1415.
    EXPECT_EQ(out, frameOf(static_cast<std::int16_t>((2000 * 23197) >> 15)));
    EXPECT_EQ(jb->pop(out), JitterPopResult::live);
    EXPECT_EQ(out, frameOf(4000));
}

TEST(JitterBufferWrapper, StatsCarryEveryCounterToItsField) {
    auto jb = JitterBuffer::create();
    ASSERT_NE(jb, nullptr);
    EXPECT_EQ(jb->stats(), (JitterStats{0, 0, 0, 0, 0, 0, 2, 0, 0}));

    std::vector<std::int16_t> out = frameOf(0);
    auto push = [&](std::uint32_t s) { jb->push(s, frameOf(1), false); };
    // Drive the buffer so that every counter ends on a different value.
    for (int i = 0; i < 3; ++i)
        jb->pop(out); // not started: waiting 3
    for (std::uint32_t s = 0; s < 12; ++s)
        push(s);
    for (int i = 0; i < 5; ++i)
        push(11); // duplicates 5
    // Twelve frames are queued, and each round adds one and takes one. After 112 accepted pushes
    // and 100 live pops, 100 to 111 remain; trimming ten leaves 110 and 111.
    for (std::uint32_t i = 0; i < 100; ++i) {
        push(12 + i);
        jb->pop(out); // live; the hundredth finds 12 queued behind it and trims 10
    }
    // Queued: 110, 111. Losing 112 and 113 gives two concealments.
    push(114);
    push(115);
    push(116);
    for (int i = 0; i < 6; ++i)
        jb->pop(out); // 110, 111, concealed, concealed, 114, 115
    // 115 has just played, so 116 is next: lower numbers come too late, while 116 itself is still
    // queued and counts as a duplicate.
    push(112);
    push(113); // late 2
    push(116); // on time again (a duplicate, 6)
    push(100);
    push(101);    // late 4
    push(116);    // duplicate 7
    push(102);    // late 5
    jb->pop(out); // 116
    jb->pop(out); // nothing left: starvation, waiting 4
    push(117);    // soon after: the reserve grows to 3

    JitterStats s = jb->stats();
    // The first field counts accepted frames alone: 12 + 100 + 3 + 1 = 116, without the 5 late and
    // 7 duplicate ones. Live frames are 100 + 4 + 1 = 105.
    EXPECT_EQ(s, (JitterStats{116, 105, 2, 4, 5, 7, 3, 1, 10}))
        << s.pushed << " " << s.poppedLive << " " << s.poppedConcealed << " " << s.poppedWaiting << " "
        << s.lateDropped << " " << s.duplicates << " " << s.acquisitionFrames << " " << s.starvations << " "
        << s.trimmed;
    jb->reset();
    // Compared before the next pop, which would itself add to poppedWaiting.
    EXPECT_EQ(jb->stats(), s) << "reset keeps the counters and the depth";
    EXPECT_EQ(jb->pop(out), JitterPopResult::waiting);
}

TEST(JitterStatsRecord, EqualExactlyWhenAllNineFieldsAre) {
    const JitterStats base{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(base, (JitterStats{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int field = 0; field < 9; ++field) {
        // One field differs per round, so a comparison that skipped that field would find the two
        // records equal.
        JitterStats other = base;
        switch (field) {
        case 0:
            other.pushed += 1;
            break;
        case 1:
            other.poppedLive += 1;
            break;
        case 2:
            other.poppedConcealed += 1;
            break;
        case 3:
            other.poppedWaiting += 1;
            break;
        case 4:
            other.lateDropped += 1;
            break;
        case 5:
            other.duplicates += 1;
            break;
        case 6:
            other.acquisitionFrames += 1;
            break;
        case 7:
            other.starvations += 1;
            break;
        default:
            other.trimmed += 1;
            break;
        }
        EXPECT_NE(base, other) << "field " << field;
    }
}

class JitterBufferWrapperDeathTest : public AudioCoreDeathTest,
                                     public ::testing::WithParamInterface<size_t> {};

TEST_P(JitterBufferWrapperDeathTest, PopIntoAnythingButOneFrameStopsTheProgram) {
    auto jb = JitterBuffer::create();
    ASSERT_NE(jb, nullptr);
    std::vector<std::int16_t> out(GetParam(), 0);
    EXPECT_DEATH(jb->pop(out), "exactly one frame");
}

INSTANTIATE_TEST_SUITE_P(Sizes, JitterBufferWrapperDeathTest, ::testing::Values(0u, 479u, 481u, 960u));

// ---- Mixer
// --------------------------------------------------------------------------------------------------

TEST(MixerWrapper, FinalizeWritesOnlyAsManyOutputsAsAccumulators) {
    std::vector<std::int32_t> acc(480, 0);
    Mixer::accumulate(acc, frameOf(20000));
    Mixer::accumulate(acc, frameOf(20000));
    std::vector<std::int16_t> out(960, -5);
    Mixer::finalize(acc, out);
    // 20000 + 20000 = 40000 doesn't fit 16 bits and is clamped to 32767. The -5 marks outputs past
    // the accumulators' end, which stay untouched, and finalize leaves the accumulators at zero,
    // ready for the next mix.
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 480), frameOf(32767));
    EXPECT_EQ(std::vector<std::int16_t>(out.begin() + 480, out.end()), frameOf(-5));
    EXPECT_EQ(acc, std::vector<std::int32_t>(480, 0));
}

TEST(MixerWrapper, AccumulateCoversOnlyTheSamplesGiven) {
    std::vector<std::int32_t> acc(4, 1);
    Mixer::accumulate(acc, std::vector<std::int16_t>{10, 20});
    EXPECT_EQ(acc, (std::vector<std::int32_t>{11, 21, 1, 1}));
}

using MixerWrapperDeathTest = AudioCoreDeathTest;

// Accumulators may outnumber the samples, and outputs the accumulators, as the two tests above
// show. The reverse, here 479 against 480, ends the process.
TEST_F(MixerWrapperDeathTest, ShortListsStopTheProgram) {
    std::vector<std::int32_t> acc(479, 0);
    std::vector<std::int16_t> frame(480, 0);
    EXPECT_DEATH(Mixer::accumulate(acc, frame), "fewer accumulators");
    std::vector<std::int32_t> acc480(480, 0);
    std::vector<std::int16_t> out(479, 0);
    EXPECT_DEATH(Mixer::finalize(acc480, out), "shorter output");
}

} // namespace
} // namespace ov
