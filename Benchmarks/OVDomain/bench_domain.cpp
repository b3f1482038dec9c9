/*
 * Measures show validation and push-to-talk arbitration on a show of fixed size. largeShow builds
 * the configuration; the arbitration benchmarks then load a coordinator with 64 sessions through
 * busyCoordinator and ask it for one more from a device that holds none. What role-0 presses
 * decides the outcome: the "-d" button is refused, "-s" is granted beside the others, "-p"
 * displaces one. Each loop must leave the coordinator as it found it, since otherwise later
 * iterations would measure a different decision.
 */
#include "OVDomain/PttCoordinator.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OVDomain/TargetResolution.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace ov;

constexpr int kRoles = 64;
constexpr int kGroups = 32;
constexpr int kButtonsPerRole = 4; // 256 buttons
constexpr int kItems = 300;

std::string roleId(int i) {
    // Wraps past the last role, so callers can add offsets freely: roleId(63 + 5) is "role-4".
    return "role-" + std::to_string(i % kRoles);
}

// A large but valid show with Hebrew texts, so that blank and length checks take the Unicode path.
ShowConfig largeShow() {
    ShowConfig show{"show-bench", "הופעת בדיקה", {},           {},           {},          std::nullopt,
                    std::nullopt, std::nullopt,  std::nullopt, std::nullopt, std::nullopt};
    for (int i = 0; i < kRoles; ++i)
        show.roles.push_back(
            {roleId(i), "תפקיד " + std::to_string(i), "#8B5CF6", std::nullopt, std::nullopt});
    // A spare role nobody talks to in the arbitration benchmarks.
    show.roles.push_back({"spare", "רזרבה", "#8B5CF6", std::nullopt, std::nullopt});
    // Neighbouring groups overlap by two roles, and the last one wraps: group 31 holds role-62,
    // role-63, role-0 and role-1.
    for (int g = 0; g < kGroups; ++g)
        show.groups.push_back({"group-" + std::to_string(g),
                               "קבוצה " + std::to_string(g),
                               {roleId(2 * g), roleId(2 * g + 1), roleId(2 * g + 2), roleId(2 * g + 3)}});
    for (int i = 0; i < kRoles; ++i) {
        const std::string id = roleId(i);
        // The last two numbers are the priority and a position from 0 to 3 within the role. This
        // button asks for the role five further on at priority 1, which only equals the sessions
        // of busyCoordinator.
        show.buttons.push_back({"btn-" + id + "-d", id, "ישיר", PttButtonKind::direct, roleId(i + 5), 1, 0});
        // Same target as the "-d" button but at priority 2, enough to displace a priority 1
        // session.
        show.buttons.push_back({"btn-" + id + "-p", id, "דחוף", PttButtonKind::direct, roleId(i + 5), 2, 1});
        // Halving i lands on a group the role belongs to: role-7 gets group-3, whose members are
        // role-6 to role-9.
        show.buttons.push_back(
            {"btn-" + id + "-g", id, "קבוצה", PttButtonKind::group, "group-" + std::to_string(i / 2), 0, 2});
        show.buttons.push_back({"btn-" + id + "-s", id, "רזרבה", PttButtonKind::direct, "spare", 0, 3});
    }
    // Ties the constants to the count printed in the benchmark label; a fifth button per role
    // means changing both.
    static_assert(kButtonsPerRole * kRoles == 256);
    std::vector<StageCue> cues;
    for (int c = 0; c < 16; ++c)
        cues.push_back({"cue-" + std::to_string(c), "קיו " + std::to_string(c), std::nullopt,
                        c % 2 ? "group:group-" + std::to_string(c) : TargetResolution::allRolesTarget.data(),
                        "#F43F5E", true, c});
    // The odd cues name group-1 to group-15, all of which exist among the 32 groups.
    show.cues = cues;
    show.setlistFields = std::vector<SetlistField>{{"key", "סולם"}, {"notes", "הערות"}, {"col-foh", "סאונד"}};
    std::vector<SetlistItem> items;
    for (int n = 0; n < kItems; ++n) {
        SetlistItem item{
            "song-" + std::to_string(n),
            "שיר מספר " + std::to_string(n),
            180.0 + n,
            std::map<std::string, std::string>{{"key", "לה מינור"}, {"notes", "כניסה אחרי ספירה"}},
            std::nullopt,
            std::nullopt};
        // Replaces the whole song with a divider that has neither duration nor field values. It
        // happens at 24, 49 and so on up to 299, so 12 of the 300 items are dividers.
        if (n % 25 == 24)
            item = {"div-" + std::to_string(n), "הפסקה", std::nullopt, std::nullopt, true, true};
        items.push_back(std::move(item));
    }
    show.setlist = items;
    return show;
}

void BM_ValidateLargeShow(benchmark::State& state) {
    const ShowConfig show = largeShow();
    ShowValidation::validate(show); // must pass, or the figure means nothing
    for (auto _ : state)
        ShowValidation::validate(show);
    state.SetLabel("64 roles, 32 groups, 256 buttons, 16 cues, 300 items");
}
BENCHMARK(BM_ValidateLargeShow);

// 64 open sessions at priority 1, role i talking to role i+1: every role is someone's target.
PttCoordinator busyCoordinator(const ShowConfig& show) {
    PttCoordinator coordinator;
    // The ring closes at the end, with role-63 talking to role-0. The spare role is left out and
    // stays free.
    for (int i = 0; i < kRoles; ++i)
        coordinator.startDirect(show, "dev-" + std::to_string(i), roleId(i), {roleId(i + 1)}, 1,
                                SystemTime{});
    return coordinator;
}

void BM_PttDecisionBusy(benchmark::State& state) {
    const ShowConfig show = largeShow();
    PttCoordinator coordinator = busyCoordinator(show);
    // role-0 asks for role-5, which role-4 already holds at the same priority.
    const std::string device = "dev-new", role = roleId(0), button = "btn-" + roleId(0) + "-d";
    for (auto _ : state) {
        // The refusal arrives as an exception, so the figure includes the throw and the catch. A
        // refused request opens nothing that would need stopping.
        try {
            coordinator.start(show, device, role, button, SystemTime{});
        } catch (const PttDenial& denial) {
            benchmark::DoNotOptimize(denial.code);
        }
    }
    state.SetLabel("64 sessions; TARGET_BUSY");
}
BENCHMARK(BM_PttDecisionBusy);

void BM_PttDecisionGrantAndStop(benchmark::State& state) {
    const ShowConfig show = largeShow();
    PttCoordinator coordinator = busyCoordinator(show);
    // Nobody in the ring targets the spare role, so even priority 0 is granted.
    const std::string device = "dev-new", role = roleId(0), button = "btn-" + roleId(0) + "-s";
    for (auto _ : state) {
        auto session = coordinator.start(show, device, role, button, SystemTime{});
        // Frees the spare role again; left open, this session would still hold it at the next
        // start.
        coordinator.stop(session.id, device);
    }
    state.SetLabel("64 sessions; granted beside them, then stopped");
}
BENCHMARK(BM_PttDecisionGrantAndStop);

void BM_PttDecisionPreemptAndRestore(benchmark::State& state) {
    const ShowConfig show = largeShow();
    PttCoordinator coordinator = busyCoordinator(show);
    // Priority 2 against the priority 1 session from role-4 to role-5.
    const std::string device = "dev-new", role = roleId(0), button = "btn-" + roleId(0) + "-p";
    for (auto _ : state) {
        auto session = coordinator.start(show, device, role, button, SystemTime{});
        auto preempted = coordinator.takePreempted();
        // The stop has to come before the reopening: while the priority 2 session holds role-5,
        // the displaced one could not get it back at priority 1.
        coordinator.stop(session.id, device);
        // Reopens the session with its own device, role, targets and priority, so the next
        // iteration finds the ring whole again.
        for (const auto& p : preempted)
            coordinator.startDirect(show, p.fromDeviceId, p.fromRoleId, p.targetRoleIds, p.priority,
                                    SystemTime{});
    }
    state.SetLabel("64 sessions; preempt one, stop, reopen it (two decisions)");
}
BENCHMARK(BM_PttDecisionPreemptAndRestore);

} // namespace

BENCHMARK_MAIN();
