#include "AudioDSP/AudioDSP.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The kernel's record is plain C: comparison and printing for the expectations, found by lookup in
// the global namespace where the record lives.
static bool operator==(const ac_jitter_stats& a, const ac_jitter_stats& b) {
    return a.pushed == b.pushed && a.poppedLive == b.poppedLive && a.poppedConcealed == b.poppedConcealed &&
           a.poppedWaiting == b.poppedWaiting && a.lateDropped == b.lateDropped &&
           a.duplicates == b.duplicates && a.acquisitionFrames == b.acquisitionFrames &&
           a.starvations == b.starvations && a.trimmed == b.trimmed;
}

static std::ostream& operator<<(std::ostream& os, const ac_jitter_stats& s) {
    return os << "{pushed " << s.pushed << ", live " << s.poppedLive << ", concealed " << s.poppedConcealed
              << ", waiting " << s.poppedWaiting << ", late " << s.lateDropped << ", duplicates "
              << s.duplicates << ", depth " << s.acquisitionFrames << ", starvations " << s.starvations
              << ", trimmed " << s.trimmed << "}";
}

namespace {

using Frame = std::array<int16_t, 480>;

// A frame that names its sequence number, with negative samples so that rounding shows.
Frame frameFor(uint32_t sequence) {
    Frame f;
    for (size_t k = 0; k < f.size(); ++k)
        f[k] = static_cast<int16_t>(static_cast<int32_t>((sequence * 131 + k * 7) % 20001) - 10000);
    return f;
}

Frame scaled(const Frame& f, int32_t q15) {
    Frame out;
    for (size_t k = 0; k < f.size(); ++k)
        out[k] = static_cast<int16_t>((f[k] * q15) >> 15);
    return out;
}

const Frame kSilence{};

class JitterBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        jb = ac_jitter_create();
        ASSERT_NE(jb, nullptr);
    }
    void TearDown() override { ac_jitter_destroy(jb); }

    void push(uint32_t sequence) {
        Frame f = frameFor(sequence);
        ac_jitter_push(jb, sequence, f.data(), f.size(), false);
    }
    void pushRange(uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            push(first + i);
    }

    struct Popped {
        int32_t result;
        Frame frame;
    };
    Popped pop() {
        Popped p;
        p.frame.fill(0x5555);
        p.result = ac_jitter_pop(jb, p.frame.data());
        return p;
    }
    // Pops one frame and checks that it is the live frame of this sequence number.
    void expectLive(uint32_t sequence) {
        Popped p = pop();
        ASSERT_EQ(p.result, AC_JITTER_LIVE) << "expected live " << sequence;
        ASSERT_EQ(p.frame, frameFor(sequence)) << "expected live " << sequence;
    }
    void expectWaiting() {
        Popped p = pop();
        ASSERT_EQ(p.result, AC_JITTER_WAITING);
        ASSERT_EQ(p.frame, kSilence);
    }
    ac_jitter_stats stats() const {
        ac_jitter_stats s;
        ac_jitter_stats_read(jb, &s);
        return s;
    }
    ac_jitter* jb = nullptr;
};

// ---- scripted arrival sequences ---------------------------------------------------------------------------

// One tick: the frames that arrive, then one pop and what it must give ('W' waiting, 'L' live frame n,
// 'C' concealment at the given step 1..5).
struct Tick {
    std::vector<uint32_t> arrivals;
    char result;
    uint32_t n = 0;
};

struct Script {
    const char* name;
    std::vector<Tick> ticks;
    ac_jitter_stats expected;
};

std::ostream& operator<<(std::ostream& os, const Script& s) {
    return os << s.name;
}

class JitterScripts : public JitterBuffer, public ::testing::WithParamInterface<Script> {};

TEST_P(JitterScripts, PlaysOutAsScripted) {
    const Script& script = GetParam();
    Frame lastLive{};
    for (size_t t = 0; t < script.ticks.size(); ++t) {
        const Tick& tick = script.ticks[t];
        for (uint32_t s : tick.arrivals)
            push(s);
        Popped p = pop();
        switch (tick.result) {
        case 'W':
            ASSERT_EQ(p.result, AC_JITTER_WAITING) << "tick " << t;
            ASSERT_EQ(p.frame, kSilence) << "tick " << t;
            break;
        case 'L':
            ASSERT_EQ(p.result, AC_JITTER_LIVE) << "tick " << t;
            ASSERT_EQ(p.frame, frameFor(tick.n)) << "tick " << t << " should be frame " << tick.n;
            lastLive = p.frame;
            break;
        case 'C': {
            ASSERT_EQ(p.result, AC_JITTER_CONCEALED) << "tick " << t;
            Frame expected = tick.n == 1   ? scaled(lastLive, 23197)
                             : tick.n == 2 ? scaled(lastLive, 11598)
                                           : kSilence;
            ASSERT_EQ(p.frame, expected) << "tick " << t << " concealment step " << tick.n;
            break;
        }
        }
    }
    EXPECT_EQ(stats(), script.expected);
}

// Stats order: pushed, live, concealed, waiting, late, duplicates, depth, starvations, trimmed.
INSTANTIATE_TEST_SUITE_P(
    Jitter, JitterScripts,
    ::testing::Values(
        Script{"InOrder",
               {{{1000}, 'W'}, {{1001}, 'L', 1000}, {{1002}, 'L', 1001}, {{1003}, 'L', 1002}},
               {4, 3, 0, 1, 0, 0, 2, 0, 0}},
        Script{
            "ReorderedWhileAcquiring",
            {{{1001}, 'W'}, {{1000}, 'L', 1000}, {{1003}, 'L', 1001}, {{1002}, 'L', 1002}, {{}, 'L', 1003}},
            {4, 4, 0, 1, 0, 0, 2, 0, 0}},
        Script{"ReorderedWhilePlaying",
               {{{0, 1}, 'L', 0}, {{3}, 'L', 1}, {{2}, 'L', 2}, {{4}, 'L', 3}, {{}, 'L', 4}},
               {5, 5, 0, 0, 0, 0, 2, 0, 0}},
        Script{"DuplicateArrivals",
               {{{0, 0}, 'W'}, {{1, 1, 0}, 'L', 0}, {{2, 2}, 'L', 1}, {{}, 'L', 2}},
               {3, 3, 0, 1, 0, 4, 2, 0, 0}},
        Script{"LostFrameConcealedThenArrivesLate",
               {{{0, 1}, 'L', 0}, {{3}, 'L', 1}, {{4}, 'C', 1}, {{2, 5}, 'L', 3}, {{}, 'L', 4}, {{}, 'L', 5}},
               {5, 5, 1, 0, 1, 0, 2, 0, 0}},
        Script{"TwoLostFramesFadeDeeper",
               {{{0, 1}, 'L', 0}, {{4}, 'L', 1}, {{}, 'C', 1}, {{}, 'C', 2}, {{}, 'L', 4}},
               {3, 3, 2, 0, 0, 0, 2, 0, 0}},
        Script{"LivePopBetweenGapsRestartsAtFirstStep",
               {{{0, 1, 3, 5}, 'L', 0}, {{}, 'L', 1}, {{}, 'C', 1}, {{}, 'L', 3}, {{}, 'C', 1}, {{}, 'L', 5}},
               {4, 4, 2, 0, 0, 0, 2, 0, 0}},
        // The sixth missing frame in a row starves even with frame 8 buffered; 7 then comes within ten
        // waits, so the reserve grows to 3 frames before playing resumes.
        Script{"FiveConcealedThenStarves",
               {{{0, 1}, 'L', 0},
                {{8}, 'L', 1},
                {{}, 'C', 1},
                {{}, 'C', 2},
                {{}, 'C', 3},
                {{}, 'C', 4},
                {{}, 'C', 5},
                {{}, 'W'},
                {{7}, 'W'},
                {{9}, 'L', 7}},
               {5, 3, 5, 2, 0, 0, 3, 1, 0}},
        Script{"EmptyBufferStarvesAtOnce",
               {{{0, 1}, 'L', 0}, {{}, 'L', 1}, {{}, 'W'}, {{2}, 'W'}, {{3}, 'W'}, {{4}, 'L', 2}},
               {5, 3, 0, 3, 0, 0, 3, 1, 0}},
        Script{"FarAheadFrameResynchronises",
               {{{0, 1}, 'L', 0}, {{2, 3}, 'L', 1}, {{40}, 'W'}, {{41}, 'L', 40}, {{2}, 'L', 41}},
               {6, 4, 0, 1, 1, 0, 2, 0, 0}},
        Script{"SequenceWrapsPastTheTop",
               {{{0xFFFFFFFE}, 'W'},
                {{0xFFFFFFFF}, 'L', 0xFFFFFFFE},
                {{0}, 'L', 0xFFFFFFFF},
                {{1}, 'L', 0},
                {{}, 'L', 1}},
               {4, 4, 0, 1, 0, 0, 2, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- single rules
// -------------------------------------------------------------------------------------------

TEST_F(JitterBuffer, NewBufferWaitsWithSilenceAndDepthTwo) {
    EXPECT_EQ(stats(), (ac_jitter_stats{0, 0, 0, 0, 0, 0, 2, 0, 0}));
    expectWaiting();
    EXPECT_EQ(stats().poppedWaiting, 1u);
}

TEST_F(JitterBuffer, PushKeepsAtMostOneFrameAndZeroFillsTheRest) {
    std::vector<int16_t> longFrame(600, 9);
    std::vector<int16_t> shortFrame(100, -3);
    ac_jitter_push(jb, 0, longFrame.data(), longFrame.size(), false);
    ac_jitter_push(jb, 1, shortFrame.data(), shortFrame.size(), false);
    ac_jitter_push(jb, 2, shortFrame.data(), shortFrame.size(), true);
    ac_jitter_push(jb, 3, nullptr, 0, false);

    Frame expectedShort{};
    std::fill(expectedShort.begin(), expectedShort.begin() + 100, int16_t{-3});
    Frame nines;
    nines.fill(9);
    std::vector<Frame> expected{nines, expectedShort, kSilence, kSilence};
    for (const Frame& e : expected) {
        Popped p = pop();
        ASSERT_EQ(p.result, AC_JITTER_LIVE);
        EXPECT_EQ(p.frame, e);
    }
    EXPECT_EQ(stats().pushed, 4u) << "silence frames count as pushed";
}

TEST_F(JitterBuffer, ThirdLateFrameInARowResynchronises) {
    pushRange(10, 4);
    expectLive(10);
    push(5);
    push(6);
    EXPECT_EQ(stats().lateDropped, 2u);
    push(11); // on time (already stored, so also a duplicate): the late run starts again
    push(7);
    push(8);
    EXPECT_EQ(stats().lateDropped, 4u);
    push(9); // third late frame in a row: everything buffered is dropped and acquisition restarts here
    EXPECT_EQ(stats().lateDropped, 4u);
    expectWaiting();
    push(10);
    expectLive(9);
    expectLive(10);
    expectWaiting(); // 11..13 were cleared by the resynchronisation
    EXPECT_EQ(stats().duplicates, 1u);
}

TEST_F(JitterBuffer, FrameFarBeforeTheStartWhileAcquiringIsLate) {
    push(100);
    push(68); // 32 before
    EXPECT_EQ(stats().lateDropped, 1u);
    push(69); // 31 before: becomes the new start
    push(70);
    expectLive(69);
}

TEST_F(JitterBuffer, SlotHoldingAnotherSequenceIsOverwrittenSilently) {
    push(51);
    push(20); // 31 earlier while acquiring: the reserve now starts at 20
    push(19); // shares its slot with 51
    ac_jitter_stats s = stats();
    EXPECT_EQ(s.pushed, 3u);
    EXPECT_EQ(s.duplicates, 0u);
    expectLive(19);
    expectLive(20);
}

struct DropoutCase {
    uint32_t silentPops;
    uint32_t depthAfter;
};

class JitterDropout : public JitterBuffer, public ::testing::WithParamInterface<DropoutCase> {};

TEST_P(JitterDropout, ShortDropoutGrowsTheReserve) {
    push(0);
    push(1);
    expectLive(0);
    expectLive(1);
    expectWaiting(); // starvation
    for (uint32_t i = 0; i < GetParam().silentPops; ++i)
        expectWaiting();
    push(2);
    EXPECT_EQ(stats().acquisitionFrames, GetParam().depthAfter);
    EXPECT_EQ(stats().starvations, 1u);
}

INSTANTIATE_TEST_SUITE_P(Jitter, JitterDropout,
                         ::testing::Values(DropoutCase{0, 3}, DropoutCase{10, 3}, DropoutCase{11, 2},
                                           DropoutCase{40, 2}));

TEST_F(JitterBuffer, ReserveNeverGrowsBeyondFive) {
    uint32_t next = 0;
    for (uint32_t cycle = 0; cycle < 6; ++cycle) {
        push(next); // after a starvation this grows the reserve
        uint32_t depth = stats().acquisitionFrames;
        pushRange(next + 1, depth - 1);
        for (uint32_t i = 0; i < depth; ++i)
            expectLive(next + i);
        next += depth;
        expectWaiting(); // starved
    }
    push(next);
    EXPECT_EQ(stats().acquisitionFrames, 5u);
    EXPECT_EQ(stats().starvations, 6u);
}

TEST_F(JitterBuffer, CleanPlaybackShrinksTheReserveEvery3000Pops) {
    // Grow the reserve to 3 with one short dropout.
    pushRange(0, 2);
    expectLive(0);
    expectLive(1);
    expectWaiting();
    pushRange(2, 3);
    ASSERT_EQ(stats().acquisitionFrames, 3u);

    // A steady stream three frames ahead of playback; frame 3001, popped at tick 3000, is lost.
    const uint32_t lost = 3001;
    uint32_t arriving = 5;
    uint32_t next = 2;
    auto play = [&](uint32_t ticks) {
        for (uint32_t i = 0; i < ticks; ++i) {
            if (arriving != lost) push(arriving);
            ++arriving;
            if (next == lost) {
                ASSERT_EQ(pop().result, AC_JITTER_CONCEALED);
            } else {
                expectLive(next);
            }
            ++next;
        }
    };
    play(2999);
    EXPECT_EQ(stats().acquisitionFrames, 3u);
    play(1); // the concealment restarts the count
    play(2999);
    EXPECT_EQ(stats().acquisitionFrames, 3u);
    play(1);
    EXPECT_EQ(stats().acquisitionFrames, 2u);
    play(3000);
    EXPECT_EQ(stats().acquisitionFrames, 2u) << "never below 2";
    EXPECT_EQ(stats().poppedConcealed, 1u);
    EXPECT_EQ(stats().trimmed, 0u);
}

TEST_F(JitterBuffer, StarvationOnALostFrameWaitsUntilAFarFrameResynchronises) {
    pushRange(0, 2);
    expectLive(0);
    expectLive(1);
    expectWaiting(); // starved at 2, which never comes
    for (uint32_t s = 3; s <= 33; ++s) {
        push(s);
        expectWaiting();
    }
    push(34); // 32 ahead of the frame still awaited
    expectWaiting();
    push(35);
    push(36); // the reserve grew to 3 after the starvation
    expectLive(34);
    EXPECT_EQ(stats().acquisitionFrames, 3u);
}

struct TrimCase {
    uint32_t queuedBehind; // frames queued behind the hundredth live pop
    uint32_t trimmed;
};

class JitterTrim : public JitterBuffer, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(JitterTrim, DeepQueueIsTrimmedToTheTargetAfterAHundredLivePops) {
    const uint32_t queued = GetParam().queuedBehind;
    pushRange(0, queued + 1);
    for (uint32_t i = 0; i < 99; ++i) {
        expectLive(i);
        push(i + queued + 1);
    }
    EXPECT_EQ(stats().trimmed, 0u) << "no trim before the hundredth live pop";
    expectLive(99);
    EXPECT_EQ(stats().trimmed, GetParam().trimmed);
    for (uint32_t s = 100 + GetParam().trimmed; s < 100 + queued; ++s)
        expectLive(s);
    expectWaiting();
}

// Target depth 2: more than 5 queued is too deep.
INSTANTIATE_TEST_SUITE_P(Jitter, JitterTrim,
                         ::testing::Values(TrimCase{5, 0}, TrimCase{6, 4}, TrimCase{10, 8},
                                           TrimCase{31, 29}));

TEST_F(JitterBuffer, ResetKeepsDepthAndCountersAndStartsAfresh) {
    pushRange(0, 2);
    expectLive(0);
    expectLive(1);
    expectWaiting(); // starved
    pushRange(2, 3); // the reserve grows to 3
    expectLive(2);   // playing, 3 and 4 queued
    ac_jitter_stats before = stats();
    ASSERT_EQ(before.acquisitionFrames, 3u);

    ac_jitter_reset(jb);
    EXPECT_EQ(stats(), before);
    expectWaiting(); // not started, and 3 and 4 are gone
    pushRange(0, 3); // would be late without the reset
    expectLive(0);
    expectLive(1);
    expectLive(2);
    expectWaiting();
    ac_jitter_stats after = stats();
    EXPECT_EQ(after.acquisitionFrames, 3u);
    EXPECT_EQ(after.lateDropped, 0u);
    EXPECT_EQ(after.pushed, before.pushed + 3);
    EXPECT_EQ(after.poppedLive, before.poppedLive + 3);
}

} // namespace
