/*
 * Feeds snapshots of the jitter counters to the health monitor and checks the grade and figures it
 * derives from their differences. A table drives the main test: a row may give a first sample and
 * a reset, then gives the sample to grade and the expected result. Without a usable earlier sample
 * the monitor reports the good grade and no played frames. The second test covers the text form of
 * the grades and the idle value.
 */
#include "OVClientKit/AudioHealthMonitor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using Grade = AudioHealth::Grade;

// A base that later rows grow from, so the differences stand out.
const JitterStats kBase{.pushed = 1000,
                        .poppedLive = 900,
                        .poppedConcealed = 40,
                        .poppedWaiting = 60,
                        .lateDropped = 7,
                        .duplicates = 3,
                        .acquisitionFrames = 3,
                        .starvations = 2,
                        .trimmed = 5};

// The counts are added to kBase, whereas acquisition replaces its value, because the monitor
// reports the depth as it stands and not as a difference.
JitterStats grown(std::uint64_t live, std::uint64_t concealed, std::uint64_t starvations = 0,
                  std::uint64_t late = 0, std::uint64_t waiting = 0, std::uint32_t acquisition = 3) {
    JitterStats s = kBase;
    s.pushed += live + concealed;
    s.poppedLive += live;
    s.poppedConcealed += concealed;
    s.starvations += starvations;
    s.lateDropped += late;
    s.poppedWaiting += waiting;
    s.acquisitionFrames = acquisition;
    return s;
}

struct Case {
    const char* name;
    std::optional<JitterStats> before; // sampled first, when present
    bool resetBetween;
    JitterStats now;
    AudioHealth expected;
};

TEST(AudioHealthMonitor, GradesEachIntervalFromTheCounterDifferences) {
    // Growth in duplicates, trims and pushes alone must neither lower the grade nor count as
    // played frames.
    JitterStats noisyOnly = grown(0, 0, 0, 0, 0, 4);
    noisyOnly.duplicates += 50;
    noisyOnly.trimmed += 20;
    noisyOnly.pushed += 70;
    // Each counter is below its kBase value, so a plain unsigned subtraction would wrap round to a
    // huge number.
    JitterStats newBuffer{.pushed = 10, .poppedLive = 8, .poppedConcealed = 1, .acquisitionFrames = 2};

    // The concealed share is concealed / (live + concealed): 4 of 104 is about 3.85 percent and
    // fair, 5 percent is already poor, 1 percent is fair and 0.5 percent still good. A starvation
    // makes the grade poor even without concealment, but with nothing played it is neither graded
    // nor reported.
    const std::vector<Case> cases = {
        {"first sample", std::nullopt, false, grown(500, 80, 3, 9, 0, 4), {Grade::good, 0, 0, 0, 4, 0}},
        {"first sample after reset", kBase, true, grown(500, 80, 3, 9), {Grade::good, 0, 0, 0, 3, 0}},
        {"100 live 4 concealed", kBase, false, grown(100, 4), {Grade::fair, 400.0 / 104, 0, 0, 3, 104}},
        {"95 live 5 concealed", kBase, false, grown(95, 5), {Grade::poor, 5, 0, 0, 3, 100}},
        {"99 live 1 concealed", kBase, false, grown(99, 1), {Grade::fair, 1, 0, 0, 3, 100}},
        {"199 live 1 concealed", kBase, false, grown(199, 1, 0, 2), {Grade::good, 0.5, 0, 2, 3, 200}},
        {"all live", kBase, false, grown(300, 0, 0, 0, 0, 5), {Grade::good, 0, 0, 0, 5, 300}},
        {"starvation with clean audio", kBase, false, grown(300, 0, 1), {Grade::poor, 0, 1, 0, 3, 300}},
        {"waiting only", kBase, false, grown(0, 0, 2, 4, 50), {Grade::good, 0, 0, 4, 3, 0}},
        {"duplicates and trims only", kBase, false, noisyOnly, {Grade::good, 0, 0, 0, 4, 0}},
        {"counters went down", kBase, false, newBuffer, {Grade::good, 0, 0, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioHealthMonitor monitor;
        if (c.before) monitor.sample(*c.before);
        if (c.resetBetween) monitor.reset();
        AudioHealth health = monitor.sample(c.now);
        EXPECT_EQ(health.grade, c.expected.grade);
        EXPECT_NEAR(health.concealedPct, c.expected.concealedPct, 1e-9);
        EXPECT_EQ(health.starvations, c.expected.starvations);
        EXPECT_EQ(health.lateDropped, c.expected.lateDropped);
        EXPECT_EQ(health.acquisitionFrames, c.expected.acquisitionFrames);
        EXPECT_EQ(health.playedFrames, c.expected.playedFrames);
        EXPECT_EQ(health.hasSignal(), c.expected.playedFrames != 0);

        // The sample just taken is the base of the next interval.
        AudioHealth again = monitor.sample(c.now);
        // Equal counters give zero differences; only the depth is carried over.
        EXPECT_EQ(again, (AudioHealth{Grade::good, 0, 0, 0, c.now.acquisitionFrames, 0}));
    }
}

TEST(AudioHealthMonitor, GradeTextsAndIdle) {
    for (auto [grade, text] :
         {std::pair{Grade::good, "good"}, {Grade::fair, "fair"}, {Grade::poor, "poor"}}) {
        EXPECT_EQ(rawValue(grade), text);
        EXPECT_EQ(audioHealthGradeFromRaw(text), grade);
    }
    // Matching is exact: letter case and a trailing blank both matter.
    for (const char* text : {"Good", "", "bad", "poor "})
        EXPECT_FALSE(audioHealthGradeFromRaw(text)) << text;

    EXPECT_EQ(AudioHealth::idle(), (AudioHealth{Grade::good, 0, 0, 0, 2, 0}));
    EXPECT_FALSE(AudioHealth::idle().hasSignal());
}

} // namespace
} // namespace ov
