/*
 * Checks how PttCoordinator grants, refuses and ends talk sessions, one coordinator per test and
 * without a real clock. A start goes through startDirect (explicit targets and priority) or start
 * (a configured button), and either returns an ActiveSession or throws PttDenial. Overlapping
 * targets are settled by priority, and sessions pushed out wait in a list that takePreempted hands
 * over and empties. That list outlives refused starts but not the next successful one, so the
 * order of starts and takes matters in these tests. The table covers arbitration; the single tests
 * cover buttons, target clean-up, failed ids and stopping.
 */
#include "OVDomain/PttCoordinator.hpp"
#include "OVFoundation/Uuid.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

using namespace ov;
using namespace ov::testing;
using Targets = std::vector<std::string>;

namespace {

// A fixed time passed to each start, so startedAt can be compared exactly and no test depends on
// the clock.
const SystemTime kNow = fromEpochMs(1'700'000'000'000);

// The buttons are chosen for contrast. C has two direct buttons to B that differ in priority, 1
// against 2, to show losing and winning against A's session of priority 1. The group solo holds A
// alone, so A pressing a-solo reaches nobody.
ShowConfig arbitrationShow() {
    ShowConfig s = emptyShow();
    s.roles = {role("A"), role("B"), role("C"), role("D"), role("E")};
    s.groups = {group("solo", {"A"})};
    s.buttons = {
        button("a-b", "A", PttButtonKind::direct, "B", 1),
        button("c-b", "C", PttButtonKind::direct, "B", 1),
        button("c-b-urgent", "C", PttButtonKind::direct, "B", 2),
        button("a-solo", "A", PttButtonKind::group, "solo", 2),
        button("a-quick", "A", PttButtonKind::quick, "B", 2),
    };
    return s;
}

// Turns a refusal into a value that can be compared; nullopt means the call returned normally.
// Other exception types are not caught here, so a std::runtime_error still escapes and is not
// mistaken for a denial.
std::optional<PttDenialCode> denialOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PttDenial& d) {
        return d.code;
    }
    return std::nullopt;
}

// A set, so comparisons of preempted and open sessions don't depend on the order the coordinator
// lists them in.
std::set<std::string> ids(const std::vector<ActiveSession>& sessions) {
    std::set<std::string> out;
    for (const auto& s : sessions)
        out.insert(s.id);
    return out;
}

// The arguments of one startDirect call, used both for sessions opened beforehand and for the
// request under test.
struct Talk {
    std::string device;
    std::string role;
    Targets targets;
    std::int64_t priority;
};

// One row of the table: sessions to open first, then a request, then its outcome. With a denial
// set, preempted stays empty, because the test returns before reading it.
struct ArbitrationCase {
    std::string name;
    std::vector<Talk> open;
    Talk request;
    std::optional<PttDenialCode> denial;
    std::vector<std::size_t> preempted; // indexes into `open`
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ArbitrationCase& c, std::ostream* os) {
    *os << c.name;
}

class Arbitration : public ::testing::TestWithParam<ArbitrationCase> {};

// Opens the prior sessions, makes the request and checks both the answer and the table left
// behind. A denial must change nothing; a grant must remove exactly the listed sessions and add
// one.
TEST_P(Arbitration, DecidesByOverlapAndPriority) {
    const auto& c = GetParam();
    const ShowConfig s = arbitrationShow();
    PttCoordinator coordinator;
    // Kept in the order of c.open, because the indexes in c.preempted refer to these positions to
    // find the generated ids.
    std::vector<ActiveSession> opened;
    for (const auto& t : c.open)
        opened.push_back(coordinator.startDirect(s, t.device, t.role, t.targets, t.priority, kNow));
    // Clears anything left from the setup, so the takes below report what the request alone
    // preempted.
    coordinator.takePreempted();
    const auto before = coordinator.list();

    std::optional<ActiveSession> granted;
    // granted is assigned inside the call, so it stays empty if the start throws, and the denial
    // code and the session can be checked separately.
    auto denied = denialOf([&] {
        granted = coordinator.startDirect(s, c.request.device, c.request.role, c.request.targets,
                                          c.request.priority, kNow);
    });
    EXPECT_EQ(denied, c.denial);
    if (c.denial) {
        EXPECT_EQ(coordinator.list(), before);
        EXPECT_TRUE(coordinator.takePreempted().empty());
        return;
    }
    ASSERT_TRUE(granted);
    std::set<std::string> expectedPreempted;
    for (auto i : c.preempted)
        expectedPreempted.insert(opened[i].id);
    EXPECT_EQ(ids(coordinator.takePreempted()), expectedPreempted);
    // Taking hands the list over once; a second take must find it empty, or callers would announce
    // the same preemption twice.
    EXPECT_TRUE(coordinator.takePreempted().empty());
    auto open = ids(coordinator.list());
    EXPECT_TRUE(open.contains(granted->id));
    // Opened sessions minus the preempted ones plus the new one. In HigherThanBothPreemptsBoth
    // that is 3 - 2 + 1 = 2: d3 and the granted session.
    EXPECT_EQ(open.size(), opened.size() - c.preempted.size() + 1);
    for (auto id : expectedPreempted)
        EXPECT_FALSE(open.contains(id));
}

// A request needs a strictly higher priority than each session it overlaps. In
// OneOfTwoNotLowerIsBusy priority 1 beats d1's 0 but only equals d2's 1, so it is refused and d1
// survives as well. Overlap looks at targets, not speakers, which is why A and B may talk to each
// other at once. A device that is already talking is refused even with priority 2 and a free
// target.
INSTANTIATE_TEST_SUITE_P(
    Table, Arbitration,
    ::testing::Values(
        ArbitrationCase{"EqualPriorityIsBusy",
                        {{"dA", "A", {"B"}, 1}},
                        {"dC", "C", {"B"}, 1},
                        PttDenialCode::targetBusy,
                        {}},
        ArbitrationCase{"LowerPriorityIsBusy",
                        {{"dA", "A", {"B"}, 1}},
                        {"dC", "C", {"B"}, 0},
                        PttDenialCode::targetBusy,
                        {}},
        ArbitrationCase{
            "HigherPriorityPreempts", {{"dA", "A", {"B"}, 1}}, {"dC", "C", {"B"}, 2}, std::nullopt, {0}},
        ArbitrationCase{
            "DisjointTargetsOpenBeside", {{"dA", "A", {"B"}, 2}}, {"dC", "C", {"D"}, 0}, std::nullopt, {}},
        ArbitrationCase{"PartialOverlapConflicts",
                        {{"dA", "A", {"B", "C"}, 1}},
                        {"dD", "D", {"C", "E"}, 1},
                        PttDenialCode::targetBusy,
                        {}},
        ArbitrationCase{"OneOfTwoNotLowerIsBusy",
                        {{"d1", "A", {"B"}, 0}, {"d2", "D", {"C"}, 1}},
                        {"dE", "E", {"B", "C"}, 1},
                        PttDenialCode::targetBusy,
                        {}},
        ArbitrationCase{"HigherThanBothPreemptsBoth",
                        {{"d1", "A", {"B"}, 0}, {"d2", "D", {"C"}, 1}, {"d3", "B", {"D"}, 2}},
                        {"dE", "E", {"B", "C"}, 2},
                        std::nullopt,
                        {0, 1}},
        ArbitrationCase{
            "TwoRolesTalkToEachOther", {{"dA", "A", {"B"}, 1}}, {"dB", "B", {"A"}, 0}, std::nullopt, {}},
        ArbitrationCase{"SameDeviceIsAlreadyTransmitting",
                        {{"dA", "A", {"B"}, 0}},
                        {"dA", "A", {"C"}, 2},
                        PttDenialCode::alreadyTransmitting,
                        {}},
        ArbitrationCase{"NoRecipientsBeforeBusy",
                        {{"dA", "A", {"B"}, 2}},
                        {"dC", "C", {"C", "Z"}, 0},
                        PttDenialCode::noRecipients,
                        {}}),
    [](const auto& info) { return info.param.name; });

// The priority comes from the button rather than the caller, and it then arbitrates just like a
// direct start.
TEST(PttCoordinator, ButtonStartUsesTheButtonsPriority) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    auto a = c.start(s, "dA", "A", "a-b", kNow);
    EXPECT_EQ(a.targetRoleIds, Targets{"B"});
    EXPECT_EQ(a.priority, 1);
    EXPECT_EQ(a.fromDeviceId, "dA");
    EXPECT_EQ(a.fromRoleId, "A");
    EXPECT_EQ(a.startedAt, kNow);
    EXPECT_EQ(c.session(a.id), a);

    // c-b has priority 1, equal to the open session, so it is busy; c-b-urgent reaches the same
    // target with 2 and wins.
    EXPECT_EQ(denialOf([&] { c.start(s, "dC", "C", "c-b", kNow); }), PttDenialCode::targetBusy);
    auto urgent = c.start(s, "dC", "C", "c-b-urgent", kNow);
    EXPECT_EQ(urgent.priority, 2);
    EXPECT_EQ(c.takePreempted(), std::vector<ActiveSession>{a});
    EXPECT_FALSE(c.session(a.id));
}

// Fixes which refusal is given when several could apply, since callers show the user a reason
// based on the code.
TEST(PttCoordinator, ButtonRefusalsComeInOrder) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    // A group whose only member is the pressing role resolves to nobody.
    EXPECT_EQ(denialOf([&] { c.start(s, "dA", "A", "a-solo", kNow); }), PttDenialCode::noRecipients);
    // A quick button is refused here although it belongs to A and its target B exists; the next
    // line refuses a direct button because it belongs to C.
    EXPECT_EQ(denialOf([&] { c.start(s, "dA", "A", "a-quick", kNow); }), PttDenialCode::buttonNotAllowed);
    EXPECT_EQ(denialOf([&] { c.start(s, "dA", "A", "c-b", kNow); }), PttDenialCode::buttonNotAllowed);
    c.start(s, "dA", "A", "a-b", kNow);
    // A talking device hears so even for a button it may not use.
    EXPECT_EQ(denialOf([&] { c.start(s, "dA", "A", "nope", kNow); }), PttDenialCode::alreadyTransmitting);
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "dA", "A", {"E"}, 2, kNow); }),
              PttDenialCode::alreadyTransmitting);
    EXPECT_EQ(c.list().size(), 1u);
}

// Targets are cleaned before arbitration, keeping the order of first appearance: B, B, A, nobody,
// C becomes B, C. If nothing is left the start is refused instead of opening a session nobody
// hears.
TEST(PttCoordinator, FreeTargetsDropUnknownAndOwnRoleAndRepeats) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    auto session = c.startDirect(s, "dA", "A", {"B", "B", "A", "nobody", "C"}, 0, kNow);
    EXPECT_EQ(session.targetRoleIds, (Targets{"B", "C"}));
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "dX", "A", {"A"}, 0, kNow); }), PttDenialCode::noRecipients);
    // Role ids are matched with case, so "b" does not reach B.
    EXPECT_EQ(denialOf([&] {
                  c.startDirect(s, "dX", "A", {"b", "nobody"}, 0, kNow);
              }),
              PttDenialCode::noRecipients);
}

TEST(PttCoordinator, UntakenPreemptionsAreDroppedByTheNextStartOnly) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    auto low = c.startDirect(s, "d1", "A", {"B"}, 0, kNow);
    c.startDirect(s, "d2", "C", {"B"}, 1, kNow); // preempts low; nobody takes it
    // A refused start leaves the untaken list as it was, whatever the refusal.
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "d3", "D", {"B"}, 1, kNow); }), PttDenialCode::targetBusy);
    // Priority 2 on a free target would succeed from another device; d2 is refused because it is
    // still talking.
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "d2", "C", {"E"}, 2, kNow); }),
              PttDenialCode::alreadyTransmitting);
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "d3", "D", {"D"}, 2, kNow); }), PttDenialCode::noRecipients);
    // d3 presses as role C, but a-b belongs to A.
    EXPECT_EQ(denialOf([&] { c.start(s, "d3", "C", "a-b", kNow); }), PttDenialCode::buttonNotAllowed);
    EXPECT_EQ(c.takePreempted(), std::vector<ActiveSession>{low});

    // A successful start drops a list nobody took, even when it preempts nothing itself.
    auto again = c.startDirect(s, "d5", "A", {"E"}, 0, kNow);
    c.startDirect(s, "d6", "B", {"E"}, 1, kNow); // preempts `again`; nobody takes it
    // B and E are the targets in use at this point, so a start towards C preempts nobody and still
    // clears the list holding `again`.
    c.startDirect(s, "d4", "D", {"C"}, 0, kNow);
    EXPECT_TRUE(c.takePreempted().empty());
    EXPECT_FALSE(c.session(low.id));
    EXPECT_FALSE(c.session(again.id));
}

// The new session's id is made before anything changes: when that fails, the start throws and the table
// and the untaken preemptions are as they were, with no session lost.
TEST(PttCoordinator, AFailedSessionIdChangesNothing) {
    const ShowConfig s = arbitrationShow();
    bool idsFail = false;
    // The id source is injected and captures idsFail by reference, so the test can switch failure
    // on and off after the coordinator is built.
    PttCoordinator c([&] {
        if (idsFail) throw std::runtime_error("no randomness");
        return newUuidString();
    });
    auto low = c.startDirect(s, "d1", "A", {"B"}, 0, kNow);
    auto mid = c.startDirect(s, "d2", "C", {"D"}, 0, kNow);
    auto high = c.startDirect(s, "d3", "E", {"D"}, 1, kNow); // preempts mid; nobody takes it
    const auto before = c.list();

    idsFail = true;
    EXPECT_THROW(c.startDirect(s, "d4", "D", {"B"}, 2, kNow), std::runtime_error); // would preempt low
    // The button path must keep the same guarantee: priority 2 beats low's 0 on B, so the start
    // gets as far as making an id and fails there.
    EXPECT_THROW(c.start(s, "d4", "C", "c-b-urgent", kNow), std::runtime_error);
    // A refusal needs no id and is still told as such.
    EXPECT_EQ(denialOf([&] { c.startDirect(s, "d4", "D", {"B"}, 0, kNow); }), PttDenialCode::targetBusy);
    EXPECT_EQ(c.list(), before);
    EXPECT_EQ(c.session(low.id), low);
    EXPECT_EQ(c.session(high.id), high);
    // mid is still waiting after two failed starts and one refusal, none of which may clear the
    // list.
    EXPECT_EQ(c.takePreempted(), std::vector<ActiveSession>{mid});

    idsFail = false;
    // The same request as the first failed one now succeeds and preempts low, showing that the
    // failure left nothing half done.
    EXPECT_NO_THROW(c.startDirect(s, "d4", "D", {"B"}, 2, kNow));
    EXPECT_EQ(c.takePreempted(), std::vector<ActiveSession>{low});
}

// A foreign device, an unknown id and a session already stopped all get the same code, and a
// refused stop leaves the session open.
TEST(PttCoordinator, StopOnlyForTheOwnDevice) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    auto a = c.startDirect(s, "dA", "A", {"B"}, 0, kNow);
    EXPECT_EQ(denialOf([&] { c.stop(a.id, "dOther"); }), PttDenialCode::buttonNotAllowed);
    EXPECT_EQ(denialOf([&] { c.stop("unknown", "dA"); }), PttDenialCode::buttonNotAllowed);
    EXPECT_TRUE(c.session(a.id));
    EXPECT_EQ(c.stop(a.id, "dA"), a);
    EXPECT_TRUE(c.list().empty());
    EXPECT_EQ(denialOf([&] { c.stop(a.id, "dA"); }), PttDenialCode::buttonNotAllowed);
}

TEST(PttCoordinator, StopForDeviceRemovesOnlyThatDevice) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    auto a = c.startDirect(s, "dA", "A", {"B"}, 0, kNow);
    auto d = c.startDirect(s, "dD", "D", {"C"}, 0, kNow);
    // A device without a session is no error here, unlike in stop: the result is simply empty.
    EXPECT_TRUE(c.stopForDevice("nobody").empty());
    EXPECT_EQ(c.list().size(), 2u);
    EXPECT_EQ(c.stopForDevice("dA"), std::vector<ActiveSession>{a});
    EXPECT_EQ(c.list(), std::vector<ActiveSession>{d});
    // The device may talk again once its session is gone.
    EXPECT_NO_THROW(c.startDirect(s, "dA", "A", {"B"}, 0, kNow));
}

TEST(PttCoordinator, SessionIdsAreFreshCanonicalUuids) {
    const ShowConfig s = arbitrationShow();
    PttCoordinator c;
    std::set<std::string> seen;
    // Each session is stopped before the next start. All use target B at priority 0, so a session
    // left open would make the next device's start fail as busy.
    for (int i = 0; i < 50; ++i) {
        auto session = c.startDirect(s, "d" + std::to_string(i), "A", {"B"}, 0, kNow);
        EXPECT_EQ(session.id.size(), 36u);
        auto parsed = Uuid::parse(session.id);
        ASSERT_TRUE(parsed);
        // Parsing and printing again must give the same text, which shows the id is already in the
        // form Uuid itself writes.
        EXPECT_EQ(parsed->string(), session.id);
        EXPECT_TRUE(seen.insert(session.id).second);
        c.stop(session.id, session.fromDeviceId);
    }
}

} // namespace
