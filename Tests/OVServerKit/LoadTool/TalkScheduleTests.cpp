#include "TalkSchedule.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace ov::load {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Every talk start of every device within the first `turns` turns, walked the way a device walks them:
// the next one at or after the last plus a millisecond.
std::map<nanoseconds, std::vector<int>> startsOver(const TalkSchedule& schedule, int turns) {
    std::map<nanoseconds, std::vector<int>> starts;
    const nanoseconds end = turns * schedule.period();
    for (int device = 0; device < schedule.devices; ++device)
        for (auto at = schedule.next(device, -5s); at && *at < end; at = schedule.next(device, *at + 1ms))
            starts[*at].push_back(device);
    return starts;
}

TEST(TalkSchedule, EachTurnHasItsTalkersOnceAtTheirInstants) {
    struct Case {
        int devices, talkers;
        TalkStart start;
    };
    for (const Case c :
         {Case{16, 4, TalkStart::together}, Case{16, 4, TalkStart::spread}, Case{1000, 8, TalkStart::spread},
          Case{10, 3, TalkStart::spread}, Case{5, 5, TalkStart::spread}, Case{7, 1, TalkStart::spread}}) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, " << c.talkers << " talkers, "
                                        << (c.start == TalkStart::spread ? "spread" : "together"));
        const TalkSchedule schedule{c.devices, c.talkers, 500ms, 250ms, c.start};
        const int turns = 2 * c.devices;
        const auto starts = startsOver(schedule, turns);
        std::map<long long, std::set<int>> byTurn;
        for (const auto& [at, devices] : starts) {
            const long long turn = at / schedule.period();
            const nanoseconds into = at - turn * schedule.period();
            for (const int device : devices) {
                // Talker s of turn n is device n + s * (N / K): its instant is the slot's offset.
                const long long slot =
                    ((device - turn) % c.devices + c.devices) % c.devices / (c.devices / c.talkers);
                EXPECT_EQ(into, schedule.offset(int(slot))) << "device " << device << " turn " << turn;
                EXPECT_TRUE(byTurn[turn].insert(device).second)
                    << "device " << device << " twice in turn " << turn;
            }
        }
        ASSERT_EQ(byTurn.size(), std::size_t(turns));
        for (const auto& [turn, devices] : byTurn)
            EXPECT_EQ(devices.size(), std::size_t(c.talkers)) << "turn " << turn;
        // Together: one instant per turn. Spread: K instants, evenly over the hold, none past it.
        const std::size_t instants = c.start == TalkStart::together ? 1 : std::size_t(c.talkers);
        EXPECT_EQ(starts.size(), std::size_t(turns) * instants);
        EXPECT_LT(schedule.offset(c.talkers - 1), nanoseconds(schedule.hold));
        if (c.start == TalkStart::spread && c.talkers > 1) {
            EXPECT_EQ(schedule.offset(1), nanoseconds(schedule.hold) / c.talkers);
        }
    }
}

TEST(TalkSchedule, NobodyTalksWithoutTalkers) {
    const TalkSchedule silent{8, 0, 500ms, 250ms, TalkStart::spread};
    EXPECT_FALSE(silent.next(3, 0ns));
}

} // namespace
} // namespace ov::load
