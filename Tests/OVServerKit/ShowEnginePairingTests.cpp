// The station-wide bound on pairing-code checks: many addresses together search the code no faster than
// the bound, a device with the right code still pairs while a search runs, joins beyond the bound are
// answered "try again" unchecked, the failure table keeps every address that still counts and holds those
// it cannot take to the bound, repeated wrong codes from one address share one event-log row, and the
// operator is told.

#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVFoundation/Uuid.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;

const ErrorPayload kTryAgain{ErrorCode::pairingRateLimited, "יותר מדי ניסיונות — נסו שוב בעוד כמה דקות",
                             false};
const EngineTiming kTiming{};
const auto kInterval = std::chrono::milliseconds(kTiming.pairingCheckIntervalMs);

EngineHarness::Setup manualClock(EngineTiming timing = EngineHarness::testTiming()) {
    EngineHarness::Setup setup;
    setup.timing = timing;
    setup.manualClock = true;
    return setup;
}

// One join on its own connection, and whether the engine has decided it yet.
struct Attempt {
    std::shared_ptr<FakeConnection> connection;
    std::shared_future<void> decided;

    bool done() const { return decided.wait_for(0s) == std::future_status::ready; }
    std::optional<ErrorCode> error() const {
        auto e = connection->last<ErrorPayload>();
        return e ? std::optional(e->code) : std::nullopt;
    }
    bool joined() const {
        const auto types = connection->types();
        return !types.empty() && types.front() == "MEDIA_GRANT";
    }
};

Attempt attempt(EngineHarness& h, const std::string& address, const std::string& code,
                const std::string& roleId = "foh", const std::string& name = "Dev") {
    auto connection = h.greeted(address);
    auto decided = h.sendUnfinished(
        *connection, ClientMessage{EngineHarness::joinPayload("dev-" + newUuidString(), roleId, name, code)});
    return {connection, decided};
}

std::string attacker(int n) {
    return "10.20." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

std::int64_t failureCount(EngineHarness& h, const std::string& address) {
    std::int64_t count = -1;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        auto it = core.pairingFailures.find(address);
        if (it != core.pairingFailures.end()) count = it->second.count;
    });
    return count;
}

std::vector<ShowStore::LogEntry> rejectedRows(EngineHarness& h) {
    std::vector<ShowStore::LogEntry> rows;
    for (auto& row : h.logs())
        if (row.type == "PAIRING_REJECTED") rows.push_back(std::move(row));
    return rows;
}

std::string rejectedPayload(const std::string& device, std::optional<int> count = std::nullopt) {
    std::map<std::string, std::string> payload{{"device", device}, {"reason", "קוד שגוי"}};
    if (count) payload["count"] = std::to_string(*count);
    return ShowStore::logPayloadJson(payload);
}

// Empties the bucket with wrong codes from `count` addresses of their own and leaves the wait full of
// joins from addresses that have failed already. Returns the waiting joins.
std::vector<Attempt> drainAndFillTheWait(EngineHarness& h) {
    for (int i = 0; i < kTiming.pairingCheckBurst; ++i)
        EXPECT_EQ(attempt(h, attacker(i), "000000").error(), ErrorCode::pairingCodeInvalid) << i;
    std::vector<Attempt> waiting;
    for (std::size_t i = 0; i < Core::maxWaitingChecks; ++i) {
        waiting.push_back(attempt(h, attacker(int(i)), "000000"));
        EXPECT_FALSE(waiting.back().done()) << i;
    }
    return waiting;
}

// ---- The bound
// ----------------------------------------------------------------------------------------------------

TEST(ShowEnginePairing, ManyAddressesTogetherAreHeldToTheBound) {
    EngineHarness h(manualClock());
    constexpr int kAddresses = 32;
    constexpr int kSeconds = 60;
    std::map<std::string, Attempt> pending;
    int checked = 0;
    int turnedAway = 0;
    std::size_t mostWaiting = 0;
    auto settle = [&] {
        for (auto it = pending.begin(); it != pending.end();) {
            if (!it->second.done()) {
                ++it;
                continue;
            }
            const auto code = it->second.error();
            if (code == ErrorCode::pairingCodeInvalid)
                ++checked;
            else if (code == ErrorCode::pairingRateLimited)
                ++turnedAway;
            else
                ADD_FAILURE() << "unexpected answer to " << it->first;
            EXPECT_EQ(it->second.connection->closeCodes(), std::vector{CloseCode::pairingRejected});
            it = pending.erase(it);
        }
    };
    // Every address asks again as soon as its last join was answered.
    for (int second = 0; second < kSeconds; ++second) {
        for (int a = 0; a < kAddresses; ++a)
            if (!pending.contains(attacker(a)))
                pending.emplace(attacker(a), attempt(h, attacker(a), "000000"));
        settle();
        mostWaiting = std::max(mostWaiting, pending.size());
        h.advance(1s);
        h.sweep();
        settle();
    }

    const int bound = int(kTiming.pairingCheckBurst + kSeconds * 1000 / kTiming.pairingCheckIntervalMs);
    EXPECT_LE(checked, bound);
    // The bound is served, not starved: one check per interval after the burst.
    EXPECT_GE(checked, bound - 2);
    EXPECT_GT(turnedAway, 0);
    EXPECT_LE(mostWaiting, Core::maxWaitingChecks);
    const auto notice = h.get<ShowEngine::PairingNotice>([&](auto d) { h.engine->pairingNotice(d); });
    EXPECT_EQ(notice.wrongCodes, checked);
}

TEST(ShowEnginePairing, BucketCountsEachMomentOnce) {
    // Steps on the strand read the clock at different points: a moment read before the bucket was last
    // counted (the start of a step that then ran a join) must not count the same time again.
    struct Step {
        std::chrono::milliseconds at;
        bool take; // take a check, else only count up
        bool expected;
    };
    const auto burst = kTiming.pairingCheckBurst;
    std::vector<Step> steps;
    for (int i = 0; i < burst; ++i)
        steps.push_back({0ms, true, true});
    steps.push_back({0ms, true, false});
    steps.push_back({kInterval + kInterval / 4, true, true}); // one interval on: one more
    steps.push_back({kInterval * 3 / 4, false, false});       // a stale moment
    steps.push_back({kInterval * 7 / 4, true, false});        // still within the second interval
    steps.push_back({2 * kInterval, true, true});
    EngineHarness h(manualClock());
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        const auto start = core.monoNow();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto at = start + steps[i].at;
            if (steps[i].take) {
                EXPECT_EQ(core.takeCheckToken(at), steps[i].expected) << "step " << i;
            } else {
                core.refillCheckTokens(at);
            }
        }
    });
}

TEST(ShowEnginePairing, RightCodePairsWhileASearchRuns) {
    struct Case {
        const char* name;
        bool addressPairedBefore;
        std::chrono::milliseconds longestWait;
    };
    for (const Case c :
         {Case{"FreshAddress", false, kInterval}, Case{"AddressThatPairedBefore", true, 0ms}}) {
        EngineHarness h(manualClock());
        const std::string address = "10.30.0.1";
        if (c.addressPairedBefore) {
            ASSERT_TRUE(attempt(h, address, EngineHarness::kCode, "monitors").joined());
        }
        auto waiting = drainAndFillTheWait(h);

        auto device = attempt(h, address, EngineHarness::kCode, "stage", "Stage left");
        auto waited = 0ms;
        while (!device.done() && waited <= 10 * kInterval) {
            h.advance(500ms);
            waited += 500ms;
            h.sweep();
        }
        EXPECT_TRUE(device.joined()) << c.name;
        EXPECT_LE(waited, c.longestWait) << c.name;
        if (!c.addressPairedBefore) {
            // It took the place of the newest join from an address that had failed.
            EXPECT_TRUE(waiting.back().done()) << c.name;
            EXPECT_EQ(waiting.back().connection->last<ErrorPayload>(), kTryAgain) << c.name;
        }
    }
}

TEST(ShowEnginePairing, RightCodesDoNotUseUpTheBound) {
    // A crew pairing all at once, twice the burst of devices, none held up.
    EngineHarness h(manualClock());
    for (int i = 0; i < 2 * kTiming.pairingCheckBurst; ++i) {
        auto device = attempt(h, "10.40.0." + std::to_string(i + 1), EngineHarness::kCode);
        ASSERT_TRUE(device.done()) << i;
        EXPECT_TRUE(device.joined() || device.error() == ErrorCode::roleOccupied) << i;
    }
    // Wrong codes still find the whole burst.
    for (int i = 0; i < kTiming.pairingCheckBurst; ++i)
        EXPECT_EQ(attempt(h, attacker(i), "000000").error(), ErrorCode::pairingCodeInvalid) << i;
    EXPECT_FALSE(attempt(h, attacker(100), "000000").done());
}

TEST(ShowEnginePairing, JoinsBeyondTheBoundAreTurnedAwayUnchecked) {
    struct Case {
        const char* name;
        EngineTiming timing;
        // Leaves a join with the right code turned away, and returns it.
        std::function<Attempt(EngineHarness&)> act;
    };
    EngineTiming shortWait;
    shortWait.pairingCheckWaitMs = kTiming.pairingCheckIntervalMs / 2;
    const auto drain = [](EngineHarness& h) {
        for (int i = 0; i < kTiming.pairingCheckBurst; ++i)
            attempt(h, attacker(i), "000000");
    };
    const std::vector<Case> cases{
        {"WaitIsFull",
         {},
         [](EngineHarness& h) {
             drainAndFillTheWait(h);
             return attempt(h, attacker(5), EngineHarness::kCode);
         }},
        {"SecondJoinFromAnAddressThatWaits",
         {},
         [&](EngineHarness& h) {
             drain(h);
             EXPECT_FALSE(attempt(h, "10.30.0.1", "000000").done());
             return attempt(h, "10.30.0.1", EngineHarness::kCode);
         }},
        {"WaitRanOut", shortWait,
         [&](EngineHarness& h) {
             drain(h);
             auto waiting = attempt(h, "10.30.0.1", EngineHarness::kCode);
             EXPECT_FALSE(waiting.done());
             h.advance(std::chrono::milliseconds(kTiming.pairingCheckIntervalMs / 2 + 1));
             h.sweep();
             return waiting;
         }},
    };
    for (const auto& c : cases) {
        EngineHarness h(manualClock(c.timing));
        const auto turned = c.act(h);
        const auto rows = rejectedRows(h).size();
        ASSERT_TRUE(turned.done()) << c.name;
        EXPECT_EQ(turned.connection->messages().size(), 1u) << c.name;
        EXPECT_EQ(turned.connection->last<ErrorPayload>(), kTryAgain) << c.name;
        EXPECT_EQ(turned.connection->closeCodes(), std::vector{CloseCode::pairingRejected}) << c.name;
        h.sweep();
        EXPECT_EQ(rejectedRows(h).size(), rows) << c.name;
        const auto notice = h.get<ShowEngine::PairingNotice>([&](auto d) { h.engine->pairingNotice(d); });
        EXPECT_GE(notice.turnedAway, 1) << c.name;
    }
}

TEST(ShowEnginePairing, WaitingJoinFinishesWhenItsConnectionGoes) {
    EngineHarness h(manualClock());
    for (int i = 0; i < kTiming.pairingCheckBurst; ++i)
        attempt(h, attacker(i), "000000");
    auto gone = attempt(h, "10.30.0.9", EngineHarness::kCode);
    auto next = attempt(h, "10.30.0.10", EngineHarness::kCode);
    ASSERT_FALSE(gone.done());
    gone.connection->close(CloseCode::timeout);
    h.sync();
    h.advance(kInterval);
    h.sweep();
    EXPECT_TRUE(gone.done());
    // The check it no longer needs goes to the next join.
    EXPECT_TRUE(next.joined());
}

// ---- The failure table
// --------------------------------------------------------------------------------------------

TEST(ShowEnginePairing, FullFailureTableKeepsEveryCountingAddressAndHoldsNewOnesToTheBound) {
    EngineHarness h(manualClock());
    // A device that paired from this address makes it exempt from the bound while its failures count.
    const std::string paired = "10.60.0.1";
    EXPECT_TRUE(attempt(h, paired, EngineHarness::kCode).joined());
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        const auto now = core.monoNow();
        for (std::size_t i = 0; i < Core::maxPairingFailureAddresses; ++i)
            EXPECT_TRUE(core.recordPairingFailure(attacker(int(i)), now));
        EXPECT_FALSE(core.recordPairingFailure("10.50.0.1", now));
    });

    // A newcomer the table cannot take still pairs with the right code; managers from it are refused.
    const std::string newcomer = "10.50.0.2";
    EXPECT_TRUE(attempt(h, newcomer, EngineHarness::kCode, "monitors").joined());
    auto manager = h.greeted(newcomer);
    h.send(*manager, ClientMessage{ManagerLoginPayload{"someone", "secret"}});
    EXPECT_EQ(manager->last<ErrorPayload>()->code, ErrorNotices::managerRateLimited.code);
    EXPECT_EQ(manager->last<ErrorPayload>()->message, ErrorNotices::managerRateLimited.message);

    // Nobody was forgotten to make room, and the addresses in the table still count and are checked.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        EXPECT_EQ(core.pairingFailures.size(), Core::maxPairingFailureAddresses);
        EXPECT_FALSE(core.pairingFailures.contains(newcomer));
    });
    EXPECT_EQ(failureCount(h, attacker(7)), 1);
    h.advance(1min);
    EXPECT_EQ(attempt(h, attacker(7), "000000").error(), ErrorCode::pairingCodeInvalid);
    EXPECT_EQ(failureCount(h, attacker(7)), 2);

    // Wrong codes from addresses the table cannot take, the paired one's included, go uncounted but use up
    // the bound; beyond it they wait like any other.
    for (int i = 1; i < kTiming.pairingCheckBurst; ++i)
        EXPECT_EQ(attempt(h, i % 2 ? paired : "10.50.1." + std::to_string(i), "000000").error(),
                  ErrorCode::pairingCodeInvalid)
            << i;
    auto held = attempt(h, paired, "000000");
    EXPECT_FALSE(held.done());
    EXPECT_EQ(failureCount(h, paired), -1);
    held.connection->close(CloseCode::timeout);
    h.sync();
    h.advance(kInterval);
    h.sweep();
    EXPECT_TRUE(held.done());

    // Once addresses have stopped failing for the count window, they make room; one that failed since
    // stays.
    h.advance(Core::pairingCountWindow - 30s);
    EXPECT_TRUE(attempt(h, newcomer, EngineHarness::kCode, "stage").joined());
    EXPECT_EQ(failureCount(h, attacker(7)), 2);
}

// ---- What the operator learns
// -------------------------------------------------------------------------------------

TEST(ShowEnginePairing, RepeatedWrongCodesFromOneAddressShareOneRowAMinute) {
    EngineHarness h(manualClock());
    const std::string a = "10.60.0.1";
    const std::string b = "10.60.0.2";
    attempt(h, a, "000000", "foh", "First");
    for (const char* name : {"Second", "Third", "Fourth", "Last\nline"})
        attempt(h, a, "111111", "foh", name);
    attempt(h, b, "000000", "foh", "Other");

    auto rows = rejectedRows(h);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].payloadJson, rejectedPayload("First"));
    EXPECT_EQ(rows[1].payloadJson, rejectedPayload("Other"));

    // A minute on: one row for the four repeats, with the last name they gave.
    h.advance(Core::rejectedRowInterval);
    h.sweep();
    rows = rejectedRows(h);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].payloadJson, rejectedPayload("Last\xEF\xBF\xBDline", 4));

    // A quiet minute writes nothing; the next wrong code has its own row at once.
    h.advance(Core::rejectedRowInterval);
    h.sweep();
    EXPECT_EQ(rejectedRows(h).size(), 3u);
    h.advance(Core::rejectedRowInterval);
    attempt(h, a, "000000", "foh", "Again");
    rows = rejectedRows(h);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].payloadJson, rejectedPayload("Again"));
}

TEST(ShowEnginePairing, RejectedNamesAreKeptAsBoundedPlainText) {
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"במה שמאל", "במה שמאל"},
        {"Cafe\u0301 desk", "Cafe\u0301 desk"},
        {"two\r\nlines", "two" + replacement + replacement + "lines"},
        {"tab\there", "tab" + replacement + "here"},
        {"next\u0085line", "next" + replacement + "line"},
        {"\u202Eevil\u202C", replacement + "evil" + replacement},
        {"\u2067isolate\u2069", replacement + "isolate" + replacement},
        {"mark\u200F", "mark" + replacement},
        {std::string(500, 'n'), std::string(Core::maxRejectedNameGraphemes, 'n')},
    };
    for (const auto& [given, kept] : cases)
        EXPECT_EQ(engine_detail::rejectedName(given), kept) << given;
}

TEST(ShowEnginePairing, OperatorIsToldOfWrongCodesAtOnceThenAtMostOnceAMinute) {
    EngineHarness h(manualClock());
    std::mutex lock;
    std::vector<ShowEngine::PairingNotice> told;
    h.run([&](auto done) {
        h.engine->onPairingNotice(
            [&](ShowEngine::PairingNotice notice) {
                std::lock_guard guard(lock);
                told.push_back(notice);
            },
            done);
    });
    auto toldSoFar = [&] {
        std::lock_guard guard(lock);
        return told;
    };

    const auto before = std::chrono::system_clock::now();
    for (int i = 0; i < 3; ++i)
        attempt(h, "10.70.0." + std::to_string(i + 1), "000000");
    EXPECT_TRUE(attempt(h, "10.70.0.9", EngineHarness::kCode).joined());
    const auto after = std::chrono::system_clock::now();

    auto notices = toldSoFar();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].wrongCodes, 1);
    const auto notice = h.get<ShowEngine::PairingNotice>([&](auto d) { h.engine->pairingNotice(d); });
    EXPECT_EQ(notice.wrongCodes, 3);
    ASSERT_TRUE(notice.lastWrongCodeAt);
    EXPECT_GE(*notice.lastWrongCodeAt, before);
    EXPECT_LE(*notice.lastWrongCodeAt, after);

    h.sweep();
    EXPECT_EQ(toldSoFar().size(), 1u);
    h.advance(Core::rejectedRowInterval);
    h.sweep();
    notices = toldSoFar();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], notice);
    // Nothing new: nothing more to tell.
    h.advance(Core::rejectedRowInterval);
    h.sweep();
    EXPECT_EQ(toldSoFar().size(), 2u);
    h.run([&](auto done) { h.engine->onPairingNotice({}, done); });
}

} // namespace
} // namespace ov::test
