// Setlist control: who may do what, how each action moves the live state, the cue from the panel, the
// setlist alert with its target and countdown, the auto-go at its end, and the races between a countdown
// that has ended and the commands that overtake it on the strand.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "Support/Eventually.hpp"

#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;
using Ids = std::vector<std::string>;

// The title an alert is expected to carry when its target item has no title of its own, as s5 has
// none, or when there is no target at all.
constexpr const char* kDefaultTitle = "השיר הבא";

// Playable order: s1, s2, s3, d2 (a divider marked playable), s4, s5; d1 is a plain divider; s5 has no
// title. Roles: "lead" may only move the setlist, "crew" has no permissions, "chief" has all three.
ShowConfig setlistShow(SetlistLiveState live = {"s1", std::nullopt, {}, {}, 0},
                       std::optional<SetlistAdvanceMode> mode = std::nullopt) {
    // The demo show supplies whatever is not set below. Groups, buttons, cues and layouts are
    // emptied before the built-in defaults are applied, so the tests depend on the demo show's own
    // content as little as possible.
    ShowConfig show = ShowDefaults::demoShow();
    show.id = "setlist";
    show.roles = {
        Role{"lead", "Lead", "#111111", std::vector{RolePermission::setlist}, {}},
        Role{"crew", "Crew", "#222222", {}, {}},
        Role{"chief",
             "Chief",
             "#333333",
             std::vector{RolePermission::setlist, RolePermission::setlistAlert, RolePermission::setlistJump},
             {}},
    };
    show.groups = {};
    show.buttons = {};
    show.cues.reset();
    show.layouts.reset();
    show.setlistFields = std::vector<SetlistField>{{"notes", "Notes"}};
    // In each item the fifth value marks a divider and the sixth makes that divider playable: d1
    // has only the first flag, d2 has both. The tables below rely on this order and on s5 being
    // last.
    show.setlist = std::vector<SetlistItem>{
        SetlistItem{"s1", "Song 1", 200, std::map<std::string, std::string>{{"notes", "dim"}}, {}, {}},
        SetlistItem{"d1", "Act one", {}, {}, true, {}},
        SetlistItem{"s2", "Song 2", 180, {}, {}, {}},
        SetlistItem{"s3", "Song 3", 240, {}, {}, {}},
        SetlistItem{"d2", "Interlude", 60, {}, true, true},
        SetlistItem{"s4", "Song 4", 210, {}, {}, {}},
        SetlistItem{"s5", std::nullopt, 190, {}, {}, {}},
    };
    // The live state's values are, in order, the current item, the cued item, the done list, the
    // skipped list and the time of the last update. The default has s1 current and an update time
    // of 0, so any stamp the engine writes can be told from it.
    show.setlistLive = std::move(live);
    show.setlistAdvance = mode;
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

// With `manualTimers`, a countdown ends only when the test moves the engine's time past it.
EngineHarness::Setup setupWith(ShowConfig show, bool manualTimers = false) {
    // Without `manualTimers` the countdowns run on real time, so such tests either wait with
    // `eventually` or use a countdown too long to end while they run.
    EngineHarness::Setup setup;
    setup.show = std::move(show);
    setup.manualTimers = manualTimers;
    return setup;
}

// Asks the running engine through its public operation, so this is the state in memory. Tests
// compare it with `storedLive` to show that a change was also persisted.
ShowConfig currentShow(EngineHarness& h) {
    return h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
}

// Reads past the engine, straight from the store. The result of the load is dereferenced
// unchecked, so a show with the id "setlist", as `setlistShow` names it, has to be stored.
std::optional<SetlistLiveState> storedLive(EngineHarness& h) {
    return h.store->loadShow("setlist")->setlistLive;
}

// Calls the engine's public operation, which takes no role and no connection, so no role
// permission comes into play. The `sync` afterwards lets the test look at frames and logs right
// after the call.
void panel(EngineHarness& h, SetlistAction action, std::optional<std::string> itemId = std::nullopt,
           std::optional<std::int64_t> seconds = std::nullopt) {
    h.run([&](auto d) { h.engine->setlistAction(action, itemId, seconds, d); });
    h.sync();
}

// Keeps the order of the log, in which the newest entry is last; the tests read `logs().back()` on
// the same understanding.
std::vector<ShowStore::LogEntry> entriesOf(EngineHarness& h, const std::string& type) {
    std::vector<ShowStore::LogEntry> out;
    for (auto& row : h.logs())
        if (row.type == type) out.push_back(row);
    return out;
}

using test::eventually;

// The payload that takes an alert off the screens: no item, empty title, zero seconds and the last
// flag set. It is sent on a cancel and also after each auto-go, so a zero in `seconds` alone does
// not tell it from a real alert.
SetlistAlertPayload cancelForm() {
    return SetlistAlertPayload{std::nullopt, "", 0, std::nullopt, true};
}

// Stands in for the engine's task port: records every countdown it is asked for, and either hands it to the
// engine's own timers, plays a timer that has already fired (its step is queued on the strand at once and
// no cancel can recall it any more), or never lets it end. A countdown handed to the engine's timers is
// over once the timer's handler is gone, having run the step or found the wait cancelled: then no late
// step of it can come any more.
class ScriptedTasks : public Core::TaskPort {
public:
    enum class Timers : std::uint8_t { real, firedAtOnce, never };

    // The swap is made inside `onCore`, so it cannot run in the middle of an engine step. The core
    // then holds a plain pointer to this object, which therefore has to be declared after the
    // harness, so that it is destroyed while the engine still exists.
    ScriptedTasks(ShowEngine& engine, Timers timers) : engine_(engine), timers_(timers) {
        ShowEngineTestAccess::onCore(engine_, [&](Core& core) {
            real_ = core.tasks;
            core.tasks = this;
        });
    }
    // Puts the engine's own port back before this object goes. Steps still queued are unaffected:
    // they were handed to the real port and capture nothing of this object.
    ~ScriptedTasks() override {
        ShowEngineTestAccess::onCore(engine_, [&](Core& core) { core.tasks = real_; });
    }

    // Offloading and re-entering pass through unchanged; only countdowns are scripted.
    void offload(Pool pool, std::function<void()> work) override { real_->offload(pool, std::move(work)); }
    void reenter(std::function<void(Core&)> step) override { real_->reenter(std::move(step)); }
    // Returns the function with which the engine calls the countdown off. The delay is recorded
    // before the mode is looked at, so `delays` counts the countdowns of all three modes,
    // including those that never end.
    std::function<void()> after(std::chrono::nanoseconds delay, std::function<void(Core&)> step) override {
        {
            // The engine calls this while the test's thread may be reading the lists, so both
            // sides take the lock.
            std::lock_guard guard(lock_);
            delays_.push_back(delay);
        }
        switch (timers_) {
        case Timers::real: {
            // Goes with the step, which the timer's handler holds until it has run.
            auto pending = std::make_shared<bool>(true);
            {
                std::lock_guard guard(lock_);
                // Only a weak reference is kept here. Once this function returns, the closure
                // below holds the only strong one, so the entry expires exactly when that closure
                // is destroyed, whether or not its step ran.
                pending_.push_back(pending);
            }
            return real_->after(delay, [pending, step = std::move(step)](Core& core) { step(core); });
        }
        case Timers::firedAtOnce:
            // The step goes to the back of the strand's queue instead of running here. Whatever
            // the current strand step still does, such as a cancel or a second alert, therefore
            // comes before it.
            real_->reenter(std::move(step));
            break;
        case Timers::never:
            break;
        }
        // Calling this off does nothing. For `firedAtOnce` that is the point: the engine believes
        // it has cancelled the timer, yet the step still arrives and the engine itself has to
        // ignore it.
        return [] {};
    }

    // Returns a copy made under the lock, so the caller can compare it while the engine goes on
    // adding delays.
    std::vector<std::chrono::nanoseconds> delays() const {
        std::lock_guard guard(lock_);
        return delays_;
    }
    // Every countdown handed to the engine's timers has ended or been called off, and its step has run if
    // it was going to.
    bool countdownsOver() const {
        // Also true when no countdown was handed on at all, so a test has to check the number of
        // `delays` first; otherwise it would pass before any countdown had started.
        std::lock_guard guard(lock_);
        return std::all_of(pending_.begin(), pending_.end(), [](const auto& p) { return p.expired(); });
    }

private:
    ShowEngine& engine_;
    const Timers timers_;
    // Set inside the constructor's `onCore` step, together with the swap, so that `after` never
    // runs with it still null.
    Core::TaskPort* real_ = nullptr;
    // Mutable because the const readers `delays` and `countdownsOver` lock it too.
    mutable std::mutex lock_;
    std::vector<std::chrono::nanoseconds> delays_;
    std::vector<std::weak_ptr<bool>> pending_;
};

// Holds the engine's strand until released, so that several operations queue up behind each other. The
// state is shared with the held step: the gate may be gone before that step has woken up.
class StrandGate {
public:
    // Uses the completion handler of a harmless query as the step that blocks the strand. The
    // constructor returns only once that handler is running, so an operation started afterwards is
    // certain to queue behind it.
    explicit StrandGate(ShowEngine& engine) : state_(std::make_shared<State>()) {
        engine.configEpoch([state = state_](std::int64_t) {
            std::unique_lock lock(state->lock);
            state->held = true;
            state->changed.notify_all();
            // Waiting gives up the lock, which lets the constructor and `release` get in. The
            // predicate covers a release that comes before the wait begins as well as spurious
            // wake-ups.
            state->changed.wait(lock, [&] { return state->released; });
        });
        std::unique_lock lock(state_->lock);
        // The handler may have set `held` before this wait starts; the predicate then lets it
        // through at once, so that notification cannot be missed.
        state_->changed.wait(lock, [this] { return state_->held; });
    }
    // Releasing here keeps a test that leaves its scope early from leaving the strand blocked,
    // which would hang every later call that waits for the engine.
    ~StrandGate() { release(); }
    // May be called more than once: the flag only ever goes to true, so the destructor's call
    // after an explicit one changes nothing.
    void release() {
        std::lock_guard guard(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// ---- Permissions
// ----------------------------------------------------------------------------------------------------

enum class Asker { lead, crew, chief, panel, manager };

struct PermissionCase {
    Asker asker;
    SetlistAction action;
    bool allowed;
};

// Used only to label a failing case in the trace output.
const char* askerName(Asker asker) {
    switch (asker) {
    case Asker::lead:
        return "lead";
    case Asker::crew:
        return "crew";
    case Asker::chief:
        return "chief";
    case Asker::panel:
        return "panel";
    case Asker::manager:
        return "manager";
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new asker is added without a name.
    return "";
}

// Crosses six actions with five askers into 30 rows. Panel and manager may do everything, crew
// nothing, chief everything by its three permissions, and lead only what `moves` covers.
std::vector<PermissionCase> permissionCases() {
    const std::vector<SetlistAction> all{SetlistAction::advance, SetlistAction::skip,
                                         SetlistAction::jump,    SetlistAction::reset,
                                         SetlistAction::alert,   SetlistAction::alertCancel};
    std::vector<PermissionCase> cases;
    for (auto action : all) {
        // A jump is left out although it changes the current item, because it has a permission of
        // its own that lead lacks. Raising and cancelling an alert both hang on the alert
        // permission.
        const bool moves = action == SetlistAction::advance || action == SetlistAction::skip ||
                           action == SetlistAction::reset;
        cases.push_back({Asker::lead, action, moves});
        cases.push_back({Asker::crew, action, false});
        cases.push_back({Asker::chief, action, true});
        cases.push_back({Asker::panel, action, true});
        cases.push_back({Asker::manager, action, true});
    }
    return cases;
}

// Two devices hold the asking role; the one that asks sorts second, so that "the first device of the role"
// would be the wrong one to answer.
TEST(ShowEngineSetlist, PermissionsPerActionAndTheRefusalGoesToTheAskingDevice) {
    for (const auto& c : permissionCases()) {
        const std::string actionText(json::enumString(c.action));
        SCOPED_TRACE(std::string(askerName(c.asker)) + " " + actionText);
        // A new engine for each row, so no case inherits state or a running countdown from the one
        // before. With s2 current and s1 done, each of the moves has something to change.
        EngineHarness h(setupWith(setlistShow({"s2", std::nullopt, {"s1"}, {}, 0})));
        // For the panel and the manager the devices' role does not decide the outcome; they get
        // "lead" and serve only as receivers of the broadcast.
        const std::string role = c.asker == Asker::crew ? "crew" : c.asker == Asker::chief ? "chief" : "lead";
        auto first = h.join("d1", role);
        auto asking = h.join("d2", "production");
        auto bystander = h.join("d3", role == "crew" ? "lead" : "crew");
        auto manager = h.greeted();
        ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
            // d2 joined under another role and is given the asking role directly in the core. From
            // here on d1 and d2 both hold it, and the engine can tell them apart only by
            // connection.
            core.devices.at("d2").roleId = role;
            // Turns a merely greeted connection into a manager without a login. Both the phase and
            // the entry in `managers` are set, under the same connection id.
            core.connections.at(manager->id()).phase = ShowEngine::Phase::manager();
            core.managers[manager->id()] = ShowEngine::ManagerConn{"acc", {"configuration"}, {}, {}};
        });
        // Joining and greeting send frames of their own; dropping them lets the checks below
        // compare whole frame lists.
        for (auto* conn : {first.get(), asking.get(), bystander.get(), manager.get()})
            conn->clear();
        const auto logsBefore = h.logs().size();

        // Only the jump needs an item, and s3 is a playable one. The 600 seconds go along with
        // every action; for an alert they make a countdown that cannot end while the case runs.
        const std::optional<std::string> itemId =
            c.action == SetlistAction::jump ? std::optional<std::string>("s3") : std::nullopt;
        const SetlistControlPayload control{c.action, itemId, std::int64_t(600)};
        if (c.asker == Asker::panel)
            panel(h, c.action, itemId, 600);
        else
            h.send(c.asker == Asker::manager ? *manager : *asking, ClientMessage{control});

        // A refusal must leave no other trace: one error to the asker, nothing to the other device
        // of the role or to the bystander, no log entry, and a live state equal down to its update
        // time of 0.
        if (!c.allowed) {
            EXPECT_EQ(asking->types(), Ids{"ERROR"});
            EXPECT_EQ(asking->last<ErrorPayload>(),
                      (ErrorPayload{ErrorCode::permissionDenied, "אין הרשאת סט-ליסט לתפקיד הזה", false}));
            EXPECT_TRUE(first->frames().empty());
            EXPECT_TRUE(bystander->frames().empty());
            EXPECT_EQ(h.logs().size(), logsBefore);
            EXPECT_EQ(currentShow(h).setlistLive, (SetlistLiveState{"s2", std::nullopt, {"s1"}, {}, 0}));
            continue;
        }
        // Alert actions broadcast an alert and moves broadcast a sync. The exact comparison also
        // proves that each receiver, the asker included, gets the frame only once.
        const std::vector<std::string> expected{
            c.action == SetlistAction::alert || c.action == SetlistAction::alertCancel ? "SETLIST_ALERT"
                                                                                       : "SETLIST_SYNC"};
        for (auto* conn : {first.get(), asking.get(), bystander.get(), manager.get()})
            EXPECT_EQ(conn->types(), expected);
        const auto logs = h.logs();
        ASSERT_EQ(logs.size(), logsBefore + 1);
        // Lists just the two actions with a log type of their own; the other four are all logged
        // as SETLIST_LIVE.
        const std::map<SetlistAction, std::string> logType{
            {SetlistAction::alert, "SETLIST_ALERT"}, {SetlistAction::alertCancel, "SETLIST_ALERT_CANCELLED"}};
        EXPECT_EQ(logs.back().type, logType.contains(c.action) ? logType.at(c.action) : "SETLIST_LIVE");
    }
}

// Calls the core directly, because a role missing from the show cannot be given through a normal
// join. The connection is passed along so that an error, if one were sent, would have a receiver
// and be seen.
TEST(ShowEngineSetlist, RequestFromARoleTheShowDoesNotHaveIsDroppedSilently) {
    EngineHarness h(setupWith(setlistShow()));
    auto device = h.join("d1", "chief");
    device->clear();
    const auto logsBefore = h.logs().size();
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.setlistAction(SetlistAction::advance, std::nullopt, std::nullopt, std::string("gone"),
                           device.get());
        // Zero seconds would let a countdown end almost at once, so an alert that was wrongly
        // accepted could show up as a move too.
        core.setlistAction(SetlistAction::alert, std::nullopt, 0, std::string("gone"), device.get());
    });
    h.sync();
    EXPECT_TRUE(device->frames().empty());
    EXPECT_EQ(h.logs().size(), logsBefore);
    EXPECT_EQ(currentShow(h).setlistLive, setlistShow().setlistLive);
}

// ---- Moving the setlist
// ---------------------------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    SetlistAdvanceMode mode;
    // The state before the action, in the order current, cued, done, skipped, update time.
    SetlistLiveState before;
    SetlistAction action;
    std::optional<std::string> itemId;
    std::optional<std::string> current;
    // Compared as a list, so the order counts: an item that has just been finished is expected
    // after those already there.
    Ids done;
    Ids skipped;
};

// Built once and handed out by reference. The rows cover which item comes next in each mode, what
// happens to the item that was current, and what becomes of the cue.
const std::vector<MoveCase>& moveCases() {
    using M = SetlistAdvanceMode;
    using A = SetlistAction;
    // The first row also cues "s4x", which names no item: advance ignores it, passes d1 and lands
    // on s2. In the first-unplayed row with s3 current, s1 done and s2 skipped, s3 joins the done
    // list, which leaves d2 as the first free playable item. An unknown current id such as "zz" is
    // still put on the done list.
    static const std::vector<MoveCase> cases{
        {"advance steps over a plain divider",
         M::sequential,
         {"s1", "s4x", {}, {}, 0},
         A::advance,
         {},
         "s2",
         {"s1"},
         {}},
        {"advance stops at a playable divider",
         M::sequential,
         {"s3", {}, {}, {}, 0},
         A::advance,
         {},
         "d2",
         {"s3"},
         {}},
        {"cued playable item wins in sequential mode",
         M::sequential,
         {"s1", "s4", {}, {}, 0},
         A::advance,
         {},
         "s4",
         {"s1"},
         {}},
        {"cued playable item wins in first-unplayed mode",
         M::firstUnplayed,
         {"s1", "s4", {}, {}, 0},
         A::advance,
         {},
         "s4",
         {"s1"},
         {}},
        {"cued divider falls back to the mode",
         M::sequential,
         {"s1", "d1", {}, {}, 0},
         A::advance,
         {},
         "s2",
         {"s1"},
         {}},
        {"advance at the last item leaves nothing current",
         M::sequential,
         {"s5", {}, {"s1"}, {}, 0},
         A::advance,
         {},
         std::nullopt,
         {"s1", "s5"},
         {}},
        {"advance without a current item starts at the first",
         M::sequential,
         {{}, {}, {}, {}, 0},
         A::advance,
         {},
         "s1",
         {},
         {}},
        {"advance from an unknown current item starts at the first",
         M::sequential,
         {"zz", {}, {}, {}, 0},
         A::advance,
         {},
         "s1",
         {"zz"},
         {}},
        {"advance from a done item does not list it twice",
         M::sequential,
         {"s1", {}, {"s1"}, {}, 0},
         A::advance,
         {},
         "s2",
         {"s1"},
         {}},
        {"first-unplayed takes the first item neither done nor skipped",
         M::firstUnplayed,
         {"s3", {}, {"s1"}, {"s2"}, 0},
         A::advance,
         {},
         "d2",
         {"s1", "s3"},
         {"s2"}},
        {"first-unplayed returns to an earlier unplayed item",
         M::firstUnplayed,
         {"s4", {}, {"s1", "s3"}, {}, 0},
         A::advance,
         {},
         "s2",
         {"s1", "s3", "s4"},
         {}},
        {"skip lists the item as skipped, not done",
         M::sequential,
         {"s2", "s5", {"s1"}, {}, 0},
         A::skip,
         {},
         "s5",
         {"s1"},
         {"s2"}},
        {"skip twice does not list it twice",
         M::sequential,
         {"s2", {}, {}, {"s2"}, 0},
         A::skip,
         {},
         "s3",
         {},
         {"s2"}},
        {"jump keeps the lists and the old item unplayed",
         M::sequential,
         {"s1", "s2", {"s4"}, {"s5"}, 0},
         A::jump,
         "s3",
         "s3",
         {"s4"},
         {"s5"}},
        {"jump to a playable divider", M::sequential, {"s1", {}, {}, {}, 0}, A::jump, "d2", "d2", {}, {}},
        {"reset empties the lists and starts again",
         M::firstUnplayed,
         {"s4", "s5", {"s1", "s2"}, {"s3"}, 0},
         A::reset,
         {},
         "s1",
         {},
         {}},
    };
    return cases;
}

// Runs each move as the panel, so no permission interferes, and then follows the result through
// all its places: the state in memory, the store, the frame to a device without permissions, and
// the log.
TEST(ShowEngineSetlist, ActionsMoveTheLiveStateAndEveryoneHearsIt) {
    for (const auto& c : moveCases()) {
        SCOPED_TRACE(c.name);
        EngineHarness h(setupWith(setlistShow(c.before, c.mode)));
        auto device = h.join("d1", "crew");
        device->clear();

        // The two readings of the clock bracket the action, so the update time can be checked
        // without knowing its exact value.
        const std::int64_t from = nowMs();
        panel(h, c.action, c.itemId);
        const std::int64_t to = nowMs();

        const auto live = currentShow(h).setlistLive;
        ASSERT_TRUE(live);
        EXPECT_EQ(live->currentItemId, c.current);
        // Each of these actions clears the cue, even when it was not used: the jump to s3 drops a
        // cued s2, and a cued divider goes although advance passed it over.
        EXPECT_EQ(live->cuedItemId, std::nullopt);
        EXPECT_EQ(live->doneItemIds, c.done);
        EXPECT_EQ(live->skippedItemIds, c.skipped);
        EXPECT_GE(live->updatedAtMs, from);
        EXPECT_LE(live->updatedAtMs, to);
        // The comparison includes the update time, so the store has to hold this very state and
        // not merely one with the same items.
        EXPECT_EQ(storedLive(h), live);

        const auto show = setlistShow(c.before, c.mode);
        EXPECT_EQ(device->types(), Ids{"SETLIST_SYNC"});
        // A sync carries the complete setlist and its fields along with the live state. The
        // expected list comes from a freshly built show, as moves must not alter the items.
        EXPECT_EQ(device->last<SetlistSyncPayload>(),
                  (SetlistSyncPayload{*show.setlistFields, *show.setlist, *live}));
        const auto logs = h.logs();
        EXPECT_EQ(logs.back().type, "SETLIST_LIVE");
        EXPECT_EQ(logs.back().payloadJson,
                  R"({"action":")" + std::string(json::enumString(c.action)) + R"("})");
    }
}

// Tries each bad target twice, from a device that has the jump permission and from the panel, so
// the silence comes from the target and not from a refusal. d1 does exist but is not playable.
TEST(ShowEngineSetlist, JumpWithoutAPlayableTargetChangesAndSendsNothing) {
    // The odd update time of 77 shows up any write: a rejected jump must not even restamp the
    // state or drop the cued s4.
    const SetlistLiveState before{"s1", "s4", {"s2"}, {}, 77};
    for (const std::optional<std::string>& target :
         {std::optional<std::string>("d1"), std::optional<std::string>("nope"),
          std::optional<std::string>()}) {
        SCOPED_TRACE(target.value_or("no item id"));
        EngineHarness h(setupWith(setlistShow(before)));
        auto device = h.join("d1", "chief");
        device->clear();
        const auto logsBefore = h.logs().size();

        h.send(*device, ClientMessage{SetlistControlPayload{SetlistAction::jump, target, std::nullopt}});
        panel(h, SetlistAction::jump, target);

        EXPECT_TRUE(device->frames().empty());
        EXPECT_EQ(h.logs().size(), logsBefore);
        EXPECT_EQ(currentShow(h).setlistLive, before);
        EXPECT_EQ(storedLive(h), before);
    }
}

// The live state is created by the first action even though there is nothing to play. With no item
// current, advance has nothing to mark as done, so only the update time is filled in.
TEST(ShowEngineSetlist, ShowWithoutASetlistStillKeepsItsLiveStateButSyncsNothing) {
    ShowConfig show = setlistShow();
    show.setlist.reset();
    show.setlistFields.reset();
    show.setlistLive.reset();
    EngineHarness h(setupWith(show));
    auto device = h.join("d1", "crew");
    device->clear();

    const std::int64_t from = nowMs();
    panel(h, SetlistAction::advance);
    auto live = currentShow(h).setlistLive;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->currentItemId, std::nullopt);
    EXPECT_TRUE(live->doneItemIds.empty());
    EXPECT_GE(live->updatedAtMs, from);
    EXPECT_EQ(storedLive(h), live);
    EXPECT_EQ(h.logs().back().type, "SETLIST_LIVE");

    // A cue is not checked against the setlist, so it is kept even when there is no setlist.
    h.run([&](auto d) { h.engine->cueSetlistItem(std::string("s1"), d); });
    live = currentShow(h).setlistLive;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->cuedItemId, "s1");
    EXPECT_EQ(storedLive(h), live);
    // Covers both the advance and the cue: with no setlist to send, neither produces a frame.
    EXPECT_TRUE(device->frames().empty());
}

// A cue is taken as given and leaves the current item and both lists alone. An unknown id does no
// harm later, since advance and alerts fall through a cue that names no item.
TEST(ShowEngineSetlist, CueIsStoredAndSentWhateverItNamesAndIsNotLogged) {
    EngineHarness h(setupWith(setlistShow({"s2", std::nullopt, {"s1"}, {"s3"}, 5})));
    auto device = h.join("d1", "crew");
    device->clear();
    const auto logsBefore = h.logs().size();

    const std::int64_t from = nowMs();
    h.run([&](auto d) { h.engine->cueSetlistItem(std::string("not-in-the-setlist"), d); });
    auto live = currentShow(h).setlistLive;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->cuedItemId, "not-in-the-setlist");
    EXPECT_EQ(live->currentItemId, "s2");
    EXPECT_EQ(live->doneItemIds, Ids{"s1"});
    EXPECT_EQ(live->skippedItemIds, Ids{"s3"});
    EXPECT_GE(live->updatedAtMs, from);
    EXPECT_EQ(storedLive(h), live);
    ASSERT_EQ(device->types(), Ids{"SETLIST_SYNC"});
    EXPECT_EQ(device->last<SetlistSyncPayload>()->state, *live);

    // Cueing nothing clears the cue and counts as a change, so it is sent as well, as the second
    // sync. The log count below covers both calls.
    h.run([&](auto d) { h.engine->cueSetlistItem(std::nullopt, d); });
    EXPECT_EQ(currentShow(h).setlistLive->cuedItemId, std::nullopt);
    EXPECT_EQ(device->payloads<SetlistSyncPayload>().size(), 2u);
    EXPECT_EQ(h.logs().size(), logsBefore);
}

TEST(ShowEngineSetlist, LiveStateSurvivesARestartOfTheEngine) {
    EngineHarness h(setupWith(setlistShow()));
    panel(h, SetlistAction::skip);
    h.run([&](auto d) { h.engine->cueSetlistItem(std::string("s4"), d); });
    const auto before = currentShow(h).setlistLive;
    ASSERT_TRUE(before);
    EXPECT_EQ(before->skippedItemIds, Ids{"s1"});

    // The old engine is shut down and destroyed before its successor is built on the same media
    // and store, so the two never work on them at the same time.
    h.run([&](auto d) { h.engine->shutdown(d); });
    h.engine.reset();
    // The new engine is given the plain demo show, which knows nothing of the skip and the cue
    // above. Finding them again, with the same update time, means they were loaded from the store.
    h.engine = std::make_unique<ShowEngine>(ShowDefaults::demoShow(), EngineHarness::kCode, EngineTiming{},
                                            h.media, h.store);
    EXPECT_EQ(currentShow(h).setlistLive, before);
}

// ---- Alerts and the countdown
// --------------------------------------------------------------------------------------------------

struct TargetCase {
    const char* name;
    SetlistLiveState live;
    std::optional<std::string> itemId;
    // Empty when no item is left to announce; the alert is still sent then, with the default
    // title.
    std::optional<std::string> target;
    std::string title;
};

// The target is looked for in three steps: the given id if it names any item, even a plain
// divider; then the cue if it names one; then the first playable item that is neither done,
// skipped nor current. With s1 current and s2 and s3 skipped, that is d2.
TEST(ShowEngineSetlist, AlertNamesItsTargetAndCountsDownThirtySecondsByDefault) {
    const std::vector<TargetCase> cases{
        {"the given item", {"s1", "s3", {}, {}, 0}, "s4", "s4", "Song 4"},
        {"a given divider", {"s1", {}, {}, {}, 0}, "d1", "d1", "Act one"},
        {"an unknown id falls through to the cue", {"s1", "s3", {}, {}, 0}, "nope", "s3", "Song 3"},
        {"a cue naming no item falls through", {"s2", "nope", {"s1"}, {}, 0}, {}, "s3", "Song 3"},
        {"first item neither done, skipped nor current", {"s2", {}, {"s1"}, {}, 0}, {}, "s3", "Song 3"},
        {"skipped items are passed over", {"s1", {}, {}, {"s2", "s3"}, 0}, {}, "d2", "Interlude"},
        {"an item without a title", {"s1", "s5", {}, {}, 0}, {}, "s5", kDefaultTitle},
        {"nothing left", {"s5", {}, {"s1", "s2", "d2"}, {"s3", "s4"}, 0}, {}, std::nullopt, kDefaultTitle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(setupWith(setlistShow(c.live)));
        // Used here only to read the requested delay. The countdown runs on the engine's own
        // timer, and the test does not wait for its 30 seconds.
        ScriptedTasks tasks(*h.engine, ScriptedTasks::Timers::real);
        auto device = h.join("d1", "chief");
        device->clear();

        h.send(*device, ClientMessage{SetlistControlPayload{SetlistAction::alert, c.itemId, std::nullopt}});
        EXPECT_EQ(device->types(), Ids{"SETLIST_ALERT"});
        EXPECT_EQ(device->last<SetlistAlertPayload>(),
                  (SetlistAlertPayload{c.target, c.title, 30, std::nullopt, {}}));
        // Comparing the whole list also shows that one alert starts exactly one countdown.
        EXPECT_EQ(tasks.delays(), std::vector<std::chrono::nanoseconds>{30s});
        const auto logs = h.logs();
        EXPECT_EQ(logs.back().type, "SETLIST_ALERT");
        // The seconds are logged as a string. The title is pasted in unescaped, which works only
        // as long as the titles in the table contain no quotes or backslashes.
        EXPECT_EQ(logs.back().payloadJson, R"({"seconds":"30","title":")" + c.title + R"("})");
        // An alert is no move: the live state stays as it was.
        EXPECT_EQ(currentShow(h).setlistLive, c.live);
    }
}

TEST(ShowEngineSetlist, AlertSecondsAreClampedBeforeTheyBecomeADelay) {
    struct Case {
        std::int64_t given;
        std::int64_t secs;
    };
    // The outermost values matter most: the largest 64-bit number of seconds would overflow when
    // converted to nanoseconds, so it has to become 600 first, just as the smallest has to become
    // 0.
    const std::vector<Case> cases{{900, 600},
                                  {600, 600},
                                  {1, 1},
                                  {std::numeric_limits<std::int64_t>::max(), 600},
                                  {std::numeric_limits<std::int64_t>::min(), 0}};
    EngineHarness h(setupWith(setlistShow()));
    // One engine serves all cases, so no countdown may end in between. With a real timer the
    // zero-second case could move the setlist, and the next alert would no longer name Song 2.
    ScriptedTasks tasks(*h.engine, ScriptedTasks::Timers::never);
    auto device = h.join("d1", "crew");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        device->clear();
        panel(h, SetlistAction::alert, std::nullopt, c.given);
        const auto alert = device->last<SetlistAlertPayload>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->seconds, c.secs);
        // The newest delay belongs to this case, as earlier cases have left theirs in the list.
        EXPECT_EQ(tasks.delays().back(), std::chrono::seconds(c.secs));
        const auto logs = h.logs();
        EXPECT_EQ(logs.back().type, "SETLIST_ALERT");
        EXPECT_EQ(logs.back().payloadJson,
                  R"({"seconds":")" + std::to_string(c.secs) + R"(","title":"Song 2"})");
    }
}

TEST(ShowEngineSetlist, NegativeSecondsGoAtOnce) {
    EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0})));
    auto device = h.join("d1", "crew");
    device->clear();
    panel(h, SetlistAction::alert, std::nullopt, -5);
    // The countdown runs on a real timer, so even zero seconds end a little later and the test has
    // to wait for the log entry.
    ASSERT_TRUE(eventually([&] { return !entriesOf(h, "SETLIST_AUTO_GO").empty(); }));
    h.sync();
    // The first payload is the alert itself. The last one is the cancel form, whose seconds are
    // zero in any case and would prove nothing.
    EXPECT_EQ(device->payloads<SetlistAlertPayload>().front().seconds, 0);
    EXPECT_EQ(currentShow(h).setlistLive->currentItemId, "s2");
}

TEST(ShowEngineSetlist, CancelAlwaysSendsTheCancelFormAndLogs) {
    // Manual time keeps the one-second countdown pending until the cancel has been handled,
    // however slowly the test runs.
    EngineHarness h(setupWith(setlistShow(), true));
    auto device = h.join("d1", "chief");
    device->clear();
    const auto before = currentShow(h).setlistLive;

    // Nothing pending, then a pending countdown.
    h.send(*device, ClientMessage{SetlistControlPayload{SetlistAction::alertCancel, {}, {}}});
    panel(h, SetlistAction::alert, "s3", 1);
    panel(h, SetlistAction::alertCancel);
    // The first cancel form answers a cancel with nothing pending: it is still sent, so a screen
    // that shows an old alert gets cleared.
    EXPECT_EQ(device->payloads<SetlistAlertPayload>(),
              (std::vector<SetlistAlertPayload>{
                  cancelForm(), {"s3", "Song 3", 1, std::nullopt, {}}, cancelForm()}));
    const auto logs = h.logs();
    ASSERT_GE(logs.size(), 3u);
    EXPECT_EQ(logs[logs.size() - 1].type, "SETLIST_ALERT_CANCELLED");
    EXPECT_EQ(logs[logs.size() - 1].payloadJson, "{}");
    // Counted from the end, the three entries are the second cancel, the alert and the first
    // cancel, so a cancel with nothing to call off is logged too.
    EXPECT_EQ(logs[logs.size() - 3].type, "SETLIST_ALERT_CANCELLED");

    // At the cancelled countdown's end: no auto-go.
    h.advance(1s);
    EXPECT_TRUE(entriesOf(h, "SETLIST_AUTO_GO").empty());
    EXPECT_EQ(currentShow(h).setlistLive, before);
    EXPECT_TRUE(device->payloads<SetlistSyncPayload>().empty());
}

// What the tests of a countdown that must not end lean on: on the engine's time, a countdown ends at its
// last millisecond, not before.
TEST(ShowEngineSetlist, ACountdownEndsOnItsLastMillisecond) {
    EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0}), true));
    panel(h, SetlistAction::alert, "s3", 1);
    // 999 ms leave one millisecond of the one-second countdown, which the second step then uses
    // up.
    h.advance(999ms);
    EXPECT_TRUE(entriesOf(h, "SETLIST_AUTO_GO").empty());
    EXPECT_EQ(currentShow(h).setlistLive->currentItemId, "s1");
    h.advance(1ms);
    EXPECT_EQ(entriesOf(h, "SETLIST_AUTO_GO").size(), 1u);
    EXPECT_EQ(currentShow(h).setlistLive->currentItemId, "s3");
}

// s5 stands in both lists and s2 is cued, so one run shows everything the end of a countdown
// tidies up: s5 leaves both lists, s4 is added as done, giving s1 and s4, and the unused cue is
// dropped.
TEST(ShowEngineSetlist, CountdownEndMovesToTheAlertedItem) {
    EngineHarness h(setupWith(setlistShow({"s4", "s2", {"s1", "s5"}, {"s5"}, 0})));
    auto device = h.join("d1", "chief");
    device->clear();

    const std::int64_t from = nowMs();
    h.send(*device, ClientMessage{SetlistControlPayload{SetlistAction::alert, "s5", 0}});
    // The three frames are the alert, the sync with the new state and the cancel form. The `sync`
    // that follows lets the rest of that strand step finish, so the log can be checked as well.
    ASSERT_TRUE(eventually([&] { return device->frames().size() >= 3; }));
    h.sync();

    const SetlistLiveState after = *currentShow(h).setlistLive;
    EXPECT_EQ(after.currentItemId, "s5");
    EXPECT_EQ(after.cuedItemId, std::nullopt);
    EXPECT_EQ(after.doneItemIds, (Ids{"s1", "s4"}));
    EXPECT_TRUE(after.skippedItemIds.empty());
    EXPECT_GE(after.updatedAtMs, from);
    EXPECT_EQ(storedLive(h), after);

    const auto show = setlistShow();
    EXPECT_EQ(device->types(), (Ids{"SETLIST_ALERT", "SETLIST_SYNC", "SETLIST_ALERT"}));
    EXPECT_EQ(device->payloads<SetlistAlertPayload>(),
              (std::vector<SetlistAlertPayload>{{"s5", kDefaultTitle, 0, std::nullopt, {}}, cancelForm()}));
    EXPECT_EQ(device->last<SetlistSyncPayload>(),
              (SetlistSyncPayload{*show.setlistFields, *show.setlist, after}));
    const auto logs = h.logs();
    EXPECT_EQ(logs.back().type, "SETLIST_AUTO_GO");
    EXPECT_EQ(logs.back().payloadJson, R"({"itemId":"s5"})");
    // The entry just before the auto-go is the alert: the move is not logged as SETLIST_LIVE, nor
    // the closing cancel form as a cancellation.
    EXPECT_EQ(logs[logs.size() - 2].type, "SETLIST_ALERT");
}

TEST(ShowEngineSetlist, AutoGoRules) {
    struct Case {
        const char* name;
        SetlistLiveState before;
        std::optional<std::string> target;
        std::optional<std::string> current;
        Ids done;
        Ids skipped;
        // The item id in the log, which is an empty string when no item was left to go to.
        std::string logged;
    };
    // The current item is marked done before the next one is chosen: with s2 current, s1 done and
    // s3 skipped, an unknown target leads to d2. Without a target the cue is ignored, so s2 is
    // taken although s4 is cued. A target that is already current stays current and does not join
    // the done list.
    const std::vector<Case> cases{
        {"target leaves the lists", {"s4", "s2", {"s5"}, {"s5", "s3"}, 0}, "s5", "s5", {"s4"}, {"s3"}, "s5"},
        {"target already current is not marked done",
         {"s4", {}, {"s1"}, {}, 0},
         "s4",
         "s4",
         {"s1"},
         {},
         "s4"},
        {"target may be a plain divider", {"s1", {}, {}, {}, 0}, "d1", "d1", {"s1"}, {}, "d1"},
        {"unknown target takes the first unplayed",
         {"s2", {}, {"s1"}, {"s3"}, 0},
         "gone",
         "d2",
         {"s1", "s2"},
         {"s3"},
         "d2"},
        {"no target takes the first unplayed", {{}, "s4", {"s1"}, {}, 0}, {}, "s2", {"s1"}, {}, "s2"},
        {"nothing left",
         {"s5", {}, {"s1", "s2", "s3", "d2"}, {"s4"}, 0},
         {},
         std::nullopt,
         {"s1", "s2", "s3", "d2", "s5"},
         {"s4"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(setupWith(setlistShow(c.before)));
        auto device = h.join("d1", "crew");
        device->clear();
        // Runs the final step directly, without an alert or a timer, so states an alert would not
        // normally leave behind can be tried, such as a target that names no item.
        ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) { core.setlistAutoGo(c.target); });
        h.sync();
        const auto live = *currentShow(h).setlistLive;
        EXPECT_EQ(live.currentItemId, c.current);
        EXPECT_EQ(live.cuedItemId, std::nullopt);
        EXPECT_EQ(live.doneItemIds, c.done);
        EXPECT_EQ(live.skippedItemIds, c.skipped);
        EXPECT_EQ(storedLive(h), live);
        // Both frames are sent even when nothing is left, so the screens drop the alert and show
        // that no item is current.
        EXPECT_EQ(device->types(), (Ids{"SETLIST_SYNC", "SETLIST_ALERT"}));
        EXPECT_EQ(device->last<SetlistAlertPayload>(), cancelForm());
        EXPECT_EQ(h.logs().back().payloadJson, R"({"itemId":")" + c.logged + R"("})");
    }
}

TEST(ShowEngineSetlist, SecondAlertReplacesTheFirstCountdown) {
    EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0}), true));
    auto device = h.join("d1", "crew");
    device->clear();

    panel(h, SetlistAction::alert, "s3", 1);
    // Sets the two alerts apart in time: the first is due at 1000 ms, the second at 1 ms.
    h.advance(1ms);
    panel(h, SetlistAction::alert, "s4", 0);
    // Manual timers fire only when time is advanced, so even a countdown of zero seconds needs
    // this step of zero.
    h.advance(0ms);
    ASSERT_EQ(entriesOf(h, "SETLIST_AUTO_GO").size(), 1u);
    // At the end of the first countdown as well.
    h.advance(1s);

    const auto autoGos = entriesOf(h, "SETLIST_AUTO_GO");
    ASSERT_EQ(autoGos.size(), 1u);
    EXPECT_EQ(autoGos[0].payloadJson, R"({"itemId":"s4"})");
    const auto live = *currentShow(h).setlistLive;
    EXPECT_EQ(live.currentItemId, "s4");
    EXPECT_EQ(live.doneItemIds, Ids{"s1"});
    EXPECT_EQ(device->payloads<SetlistSyncPayload>().size(), 1u);
}

// ---- Races between a countdown's end and newer commands
// -------------------------------------------------------------------------

// Every case runs its steps in one go on the strand, after the countdown's timer has fired: the auto-go
// step is already queued behind them and nothing can recall it. Only the generation check stops it.
TEST(ShowEngineSetlist, CountdownThatAlreadyFiredYieldsToWhatTheStrandDidSince) {
    struct Case {
        const char* name;
        std::function<void(Core&)> steps;
        std::optional<std::string> current;
        std::size_t autoGos;
    };
    // Zero seconds and no role, as from the panel. It must be called on the strand, which is why
    // the cases get the core passed in.
    auto alert = [](Core& core, const char* item) {
        core.setlistAction(SetlistAction::alert, std::string(item), 0, std::nullopt);
    };
    const std::vector<Case> cases{
        {"nothing else: it goes", [&](Core& core) { alert(core, "s3"); }, "s3", 1},
        {"cancelled",
         [&](Core& core) {
             alert(core, "s3");
             core.setlistAction(SetlistAction::alertCancel, std::nullopt, std::nullopt, std::nullopt);
         },
         "s1", 0},
        {"a newer alert 1 ms later",
         [&](Core& core) {
             alert(core, "s3");
             std::this_thread::sleep_for(1ms); // the case itself: the newer alert comes a moment later
             alert(core, "s4");
         },
         "s4", 1},
        {"the running show replaced",
         [&](Core& core) {
             alert(core, "s3");
             // Calls only the cancelling part directly; no show is actually replaced here.
             core.cancelSetlistCountdown();
         },
         "s1", 0},
        {"shut down",
         [&](Core& core) {
             alert(core, "s3");
             core.shutdown();
         },
         "s1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0})));
        const auto storedBefore = storedLive(h);
        {
            ScriptedTasks tasks(*h.engine, ScriptedTasks::Timers::firedAtOnce);
            // All steps of a case run as one strand step. The fired countdowns they queue can
            // therefore only run afterwards, when the cancel, newer alert or shutdown has already
            // taken effect.
            ShowEngineTestAccess::onCore(*h.engine, c.steps);
            h.sync();
        }
        // The scripted port has been removed by now; this makes sure that nothing is still queued
        // when the state is read.
        h.sync();
        EXPECT_EQ(currentShow(h).setlistLive->currentItemId, c.current);
        EXPECT_EQ(entriesOf(h, "SETLIST_AUTO_GO").size(), c.autoGos);
        // Where no auto-go was due, the store must be untouched as well. In the other cases the
        // move has rightly changed it.
        if (c.autoGos == 0) {
            EXPECT_EQ(storedLive(h), storedBefore);
        }
    }
}

// The same races through the public operations and the engine's own timers: the commands queue on the
// strand behind a held step, so the countdown's timer can only fire after they have been taken.
TEST(ShowEngineSetlist, CommandsQueuedBehindAZeroCountdownWin) {
    struct Case {
        const char* name;
        std::vector<std::pair<SetlistAction, std::optional<std::string>>> commands;
        std::optional<std::string> current;
        std::size_t autoGos;
    };
    const std::vector<Case> cases{
        {"alert then cancel", {{SetlistAction::alert, "s3"}, {SetlistAction::alertCancel, {}}}, "s1", 0},
        {"two alerts", {{SetlistAction::alert, "s3"}, {SetlistAction::alert, "s4"}}, "s4", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0})));
        // Has to come before the gate: its constructor needs a turn on the strand, which would
        // never come while the gate holds it.
        ScriptedTasks tasks(*h.engine, ScriptedTasks::Timers::real);
        {
            StrandGate gate(*h.engine);
            // Called without a completion handler, so each command is only queued. Waiting for one
            // here would block for good, as the strand is released only when the gate leaves this
            // scope.
            for (const auto& [action, item] : c.commands)
                h.engine->setlistAction(action, item, 0);
        }
        // The commands have run; each countdown they started has ended or been called off, so a late step
        // of the first one has had its chance to show itself.
        h.sync();
        const auto alerts = std::count_if(c.commands.begin(), c.commands.end(), [](const auto& command) {
            return command.first == SetlistAction::alert;
        });
        // Proves that each alert did start a countdown. Without this, `countdownsOver` would be
        // true for an empty list and the wait below would mean nothing.
        EXPECT_EQ(tasks.delays().size(), std::size_t(alerts));
        ASSERT_TRUE(eventually([&] { return tasks.countdownsOver(); }));
        // A countdown's step may have left work or frames behind; this lets them finish before the
        // final state is read.
        h.sync();
        EXPECT_EQ(currentShow(h).setlistLive->currentItemId, c.current);
        EXPECT_EQ(entriesOf(h, "SETLIST_AUTO_GO").size(), c.autoGos);
    }
}

TEST(ShowEngineSetlist, ShutdownDropsAPendingCountdown) {
    EngineHarness h(setupWith(setlistShow({"s1", {}, {}, {}, 0}), true));
    panel(h, SetlistAction::alert, "s3", 1);
    // Taken after the alert, so it is the state that the shutdown and the time after it must leave
    // alone.
    const auto before = storedLive(h);
    h.run([&](auto d) { h.engine->shutdown(d); });

    // Goes to the moment at which the countdown would have ended had the shutdown left it running.
    h.advance(1s);
    EXPECT_EQ(storedLive(h), before);
    EXPECT_EQ(currentShow(h).setlistLive, before);
    // Reads the log from the store itself, as the engine has been shut down.
    const auto entries = h.store->recentLogs(1000);
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const auto& e) { return e.type == "SETLIST_AUTO_GO"; }));
}

} // namespace
} // namespace ov::test
