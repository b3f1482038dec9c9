// Manager accounts and manager sessions: the operator's account list, sign-in with its refusals and its
// check off the strand, what a manager may do within its permissions and team scope, stopping broadcasts
// by role, and signed-in sessions that end when their account changes. The last tests run over real TLS
// WebSockets against the control server.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"
#include "OVServerKit/Support/ServedEngine.hpp"
#include "Support/TextRuns.hpp"

#include "OVPersistence/PasswordHash.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <tuple>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Account = ShowStore::ManagerAccount;
using Action = ManagerActionKind;
using Core = ShowEngine::Core;

constexpr const char* kManagerAddress = "10.20.0.7";

// The demo show with a second team, "sound" (foh and monitors), and a team without members, "empty";
// "crew" holds foh, monitors and stage.
ShowConfig managersShow() {
    ShowConfig show = ShowDefaults::demoShow();
    // "sound" overlaps "crew" in foh and monitors and leaves stage out, so a manager scoped to
    // "sound" has both a talker inside the scope and one outside it to act on.
    show.groups.push_back(Group{"sound", "Sound", {"foh", "monitors"}});
    show.groups.push_back(Group{"empty", "Empty", {}});
    return show;
}

EngineHarness::Setup managersSetup() {
    EngineHarness::Setup setup;
    setup.show = managersShow();
    return setup;
}

// The other fields follow from the id: account("a", {"mute"}) has the name "Name a", the user name
// "user-a" and the kind "stage-manager". Tests sign in and compare log entries by these derived
// texts, so a change to the pattern breaks them.
Account account(std::string id, std::vector<std::string> permissions, std::vector<std::string> groupIds = {},
                bool active = true) {
    return Account{
        id, "Name " + id, "user-" + id, "stage-manager", std::move(permissions), std::move(groupIds), active};
}

// Turns a notice into the payload a client receives, so one comparison covers the code, the text
// and the fatal flag.
ErrorPayload error(const ErrorNotice& notice) {
    return ErrorPayload{notice.code, std::string(notice.message), notice.fatal};
}

// The one message received, when it is an "ERROR".
std::optional<ErrorPayload> onlyError(const FakeConnection& connection) {
    // No message gives the same empty result as too many, so a comparison with error(...) fails
    // both for a missing answer and for one with company. Frames from an earlier step must be
    // cleared first.
    const auto messages = connection.messages();
    if (messages.size() != 1 || !messages[0].as<ErrorPayload>()) return std::nullopt;
    return *messages[0].as<ErrorPayload>();
}

// Expected entries go through the store's own serializer, so key order and escaping match what the
// engine logs without being spelled out in each test.
std::string logged(const std::map<std::string, std::string>& payload) {
    return ShowStore::logPayloadJson(payload);
}

// Returns the connection whatever the outcome, perhaps already closed; the caller checks. Tests
// that hold the password checks use sendHeld instead, because there the frame stays open until the
// test itself runs the steps.
std::shared_ptr<FakeConnection> signIn(EngineHarness& h, const std::string& username,
                                       const std::string& password = kPassword,
                                       const std::string& address = kManagerAddress) {
    auto connection = h.greeted(address);
    h.send(*connection, ClientMessage{ManagerLoginPayload{username, password}});
    return connection;
}

// Reads the engine's state on its strand. The manager entry and the connection's phase must agree;
// a connection the engine has already dropped reads as not signed in.
bool signedIn(EngineHarness& h, const FakeConnection& connection) {
    bool in = false;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        auto entry = core.connections.find(connection.id());
        in = core.managers.contains(connection.id()) && entry != core.connections.end() &&
             entry->second.phase.kind == ShowEngine::Phase::Kind::manager;
    });
    return in;
}

// A counter the engine raises when an account is saved or deleted. Tests compare it before and
// after and don't rely on its absolute value.
std::uint64_t accountsGeneration(EngineHarness& h) {
    std::uint64_t generation = 0;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) { generation = core.accountsGeneration; });
    return generation;
}

// Copies the record out on the strand. An empty result means the address has no record, which
// differs from a record whose count is 0, as a blocked address has.
std::optional<ShowEngine::PairingFailures> failures(EngineHarness& h, const std::string& address) {
    std::optional<ShowEngine::PairingFailures> found;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        auto it = core.pairingFailures.find(address);
        if (it != core.pairingFailures.end()) found = it->second;
    });
    return found;
}

// Looks at the sending side alone: a device that is merely being talked to does not count as
// talking.
bool talking(EngineHarness& h, const std::string& deviceId) {
    const auto all = sessions(h);
    return std::any_of(all.begin(), all.end(),
                       [&](const ActiveSession& s) { return s.fromDeviceId == deviceId; });
}

std::size_t count(const std::vector<std::string>& types, const std::string& type) {
    return std::size_t(std::count(types.begin(), types.end(), type));
}

using Refusal = ShowEngine::AccountRefusal;

// An empty result means the account was stored. An absent password and an empty one both mean
// "keep the old one", which works for an existing account and is refused for a new one.
std::optional<Refusal> save(EngineHarness& h, const Account& a, std::optional<std::string> password) {
    return h.get<std::optional<Refusal>>(
        [&](auto d) { h.engine->saveManagerAccount(a, std::move(password), d); });
}

void remove(EngineHarness& h, const std::string& id) {
    // Deletion reports nothing back, so tests judge it by the sessions, the log and the stored
    // list.
    h.run([&](auto d) { h.engine->deleteManagerAccount(id, d); });
    h.sync();
}

// A stage with a device in every role (the station's own one in production) and talk going on: foh to
// monitors and stage to production.
struct ManagedStage {
    explicit ManagedStage(EngineHarness& h, bool monitorsTalk = false) {
        // Each role gets exactly one device, so a frame on a device stands for its role. The joins
        // come before the talk, since a talk needs its sender joined. By default two talks run;
        // monitorsTalk adds monitors to foh as a third, so that two talkers face each other.
        foh = h.join("d-foh", "foh", "FOH desk");
        mon = h.join("d-mon", "monitors", "Monitor desk");
        stage = h.join("d-stage", "stage", "Stage left");
        station = h.join(std::string(ShowEngine::stationDeviceId), "production", "Station", "127.0.0.1");
        h.send(*foh, ClientMessage{PttStartPayload{"b-foh-monitors", {}, {}}});
        h.send(*stage, ClientMessage{PttStartPayload{"btn-stage-production", {}, {}}});
        if (monitorsTalk) h.send(*mon, ClientMessage{PttStartPayload{"b-monitors-foh", {}, {}}});
        // Drops the frames of the joins and the talk starts, so whatever a test reads later came
        // from its own action.
        clear();
    }
    // Tests call this again after the manager has signed in, so their counts start right before
    // the action.
    void clear() {
        for (auto* c : {foh.get(), mon.get(), stage.get(), station.get()})
            c->clear();
    }
    std::shared_ptr<FakeConnection> foh, mon, stage, station;
};

// Stands in for the engine's worker pools: jobs and their way back wait until the test runs them, so a
// test can change the accounts between a password check and its outcome.
class HeldTasks final : public Core::TaskPort {
public:
    explicit HeldTasks(EngineHarness& h) : h_(h) {
        // The swap runs on the strand, where the engine uses the pointer. The engine keeps a plain
        // pointer to this object, so declare it after the harness: it is then destroyed first,
        // while the engine is still there to get its own port back.
        ShowEngineTestAccess::onCore(*h_.engine,
                                     [&](Core& core) { real_ = std::exchange(core.tasks, this); });
    }
    ~HeldTasks() override {
        // Puts the engine's own port back. Jobs and steps still waiting are dropped with this
        // object and don't run.
        ShowEngineTestAccess::onCore(*h_.engine, [&](Core& core) { core.tasks = real_; });
    }

    // Only the sign-in checks are held; other work (history reads, archives) goes its usual way, and so
    // does its way back.
    void offload(Pool pool, std::function<void()> work) override {
        if (pool != Pool::signIn) {
            // The flag is raised around the work on the thread that runs it, so a reenter() called
            // from inside that work can tell it belongs to a job that was not held.
            real_->offload(pool, [work = std::move(work)] {
                passingThrough = true;
                work();
                passingThrough = false;
            });
            return;
        }
        // Held jobs arrive on the strand while the test takes them on its own thread, hence the
        // lock.
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(work));
    }
    void reenter(std::function<void(Core&)> step) override {
        // The order of the checks matters. Work that was not held goes through first and is
        // untouched by failReenter. A held job runs on the test's thread inside runJobs, where the
        // flag is false, so its step either fails here or is kept.
        if (passingThrough) return real_->reenter(std::move(step));
        // Thrown before anything is queued, so runSteps finds nothing to run afterwards.
        if (failReenter) throw std::bad_alloc();
        std::lock_guard guard(lock_);
        steps_.push_back(std::move(step));
    }
    // Timers are not held; they run on the real port, so engine work that depends on time goes on
    // while sign-ins wait.
    std::function<void()> after(std::chrono::nanoseconds delay, std::function<void(Core&)> step) override {
        return real_->after(delay, std::move(step));
    }

    // The way back fails as it would with no memory left.
    std::atomic<bool> failReenter{false};

    // Runs the waiting jobs here, as a worker would; returns how many ran.
    std::size_t runJobs() {
        // The jobs are taken out before any of them runs, because a job hands its step to
        // reenter(), which takes the same lock. A job queued meanwhile waits for the next call.
        auto jobs = take(jobs_);
        for (auto& job : jobs)
            job();
        return jobs.size();
    }
    // Runs the steps handed back, on the strand.
    std::size_t runSteps() {
        // The steps run in the order they were handed back, inside one visit to the strand. A step
        // may queue a new job, as the second password check does; that one needs another runJobs
        // and runSteps. The count covers the steps taken at the start.
        auto steps = take(steps_);
        ShowEngineTestAccess::onCore(*h_.engine, [&](Core& core) {
            for (auto& step : steps)
                step(core);
        });
        h_.sync();
        return steps.size();
    }

private:
    // Set on a worker thread while it runs work that is not held.
    static inline thread_local bool passingThrough = false;

    template <class T>
    std::vector<T> take(std::vector<T>& from) {
        // Empties the queue under the lock and hands its content to the caller, who then works on
        // it unlocked.
        std::lock_guard guard(lock_);
        return std::exchange(from, {});
    }

    EngineHarness& h_;
    // The port the engine had before the swap. Work that is not held and timers are forwarded to
    // it, and the destructor restores it.
    Core::TaskPort* real_ = nullptr;
    std::mutex lock_;
    std::vector<std::function<void()>> jobs_;
    std::vector<std::function<void(Core&)>> steps_;
};

// Hands a frame to the engine without waiting for its end; the flag turns true when the frame finished.
std::shared_ptr<std::atomic<bool>> sendHeld(EngineHarness& h, FakeConnection& connection,
                                            const ClientMessage& message) {
    // Shared, because the completion may come long after this function has returned, and atomic,
    // because the engine sets it from its own thread while the test reads it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    h.engine->handle(connection.id(), WireCodec::encode(message, newUuidString()),
                     [finished] { *finished = true; });
    // After this the engine has taken the frame up and its password check is waiting in HeldTasks,
    // so a runJobs that follows finds it.
    h.sync();
    return finished;
}

// ---- Sign-in ----------------------------------------------------------------------------------------------

TEST(ShowEngineManagers, SignInIgnoresLetterCaseAndSendsTheManagerState) {
    EngineHarness h(managersSetup());
    // The permissions and teams are given out of alphabetical order and one permission is unknown
    // to the engine, so the test can tell a list passed on as stored from one that was sorted or
    // filtered.
    Account a{"acc-1", "Dana", "Stage.Manager", "band-leader", {"mute", "custom-x"}, {"sound", "crew"}, true};
    h.store->saveManagerAccount(a, kPassword);
    h.join("d-foh", "foh");
    // Silence is switched on before the sign-in, so the manager must learn of it from the state
    // message and not from a later change.
    h.run([&](auto d) { h.engine->setSilence(true, d); });

    auto manager = signIn(h, "stage.MANAGER");
    ASSERT_EQ(manager->types(), std::vector<std::string>{"MANAGER_STATE"});
    EXPECT_TRUE(manager->closeCodes().empty());
    EXPECT_TRUE(signedIn(h, *manager));

    // The expected lists come from the show the engine holds, so the test follows changes to the
    // demo show. The presence below names the roles by hand and has to be kept in step.
    const ShowConfig show = h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
    ManagerStatePayload expected;
    expected.accountName = "Dana";
    expected.kind = "band-leader";
    expected.permissions = {"mute", "custom-x"}; // as stored, unknown permissions carried
    expected.groupIds = {"sound", "crew"};
    expected.roles = show.roles;
    expected.groups = show.groups;
    expected.setlistFields = show.setlistFields;
    expected.setlist = show.setlist;
    expected.setlistLive = show.setlistLive;
    expected.silenceActive = true;
    // Every role is listed, including the ones nobody holds; foh is the one role with a device at
    // this point.
    expected.presence = {{"foh", true}, {"monitors", false}, {"stage", false}, {"production", false}};
    EXPECT_EQ(manager->last<ManagerStatePayload>(), expected);

    // The session keeps permissions and teams as sets, unlike the message, which keeps the stored
    // order. That is why a later save that merely reorders them leaves the session alone.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        const auto& session = core.managers.at(manager->id());
        EXPECT_EQ(session.accountId, "acc-1");
        EXPECT_EQ(session.permissions, (std::set<std::string>{"custom-x", "mute"}));
        EXPECT_EQ(session.groupIds, (std::set<std::string>{"crew", "sound"}));
    });
    EXPECT_EQ(h.logs().back().type, "ADMIN_LOGIN");
    // A successful sign-in is logged under the account's name; a refused one is logged under the
    // user name that was typed.
    EXPECT_EQ(h.logs().back().payloadJson, logged({{"name", "Dana"}}));
}

TEST(ShowEngineManagers, ManagerStateLeavesOutTheSetlistOfAShowWithoutOne) {
    ShowConfig show = managersShow();
    show.setlistFields.reset();
    show.setlist.reset();
    show.setlistLive.reset();
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);

    auto manager = signIn(h, "user-a");
    ASSERT_EQ(manager->types(), std::vector<std::string>{"MANAGER_STATE"});
    const auto state = *manager->last<ManagerStatePayload>();
    EXPECT_FALSE(state.setlistFields);
    EXPECT_FALSE(state.setlist);
    EXPECT_FALSE(state.setlistLive);
    // The decoded fields would be empty for an explicit null as well, so the raw frame is searched
    // to show that the keys are missing altogether.
    EXPECT_EQ(manager->frames()[0].find("setlist"), std::string::npos);
}

struct RefusedSignIn {
    const char* name;
    std::string username;
    std::string password;
    // What the log should hold, which differs from the user name sent when that is overlong. It is
    // not looked at when the engine has no store, as there is no log to read then.
    std::string loggedUsername;
    bool withStore = true;
    bool brokenStore = false;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure; without it the
// parameter would show up as raw bytes.
void PrintTo(const RefusedSignIn& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSignInTest : public ::testing::TestWithParam<RefusedSignIn> {};

// Each reason for a refusal must give the same answer, close code and count, so a peer can't tell
// an unknown user name from a wrong password, a switched-off account or a broken store.
TEST_P(RefusedSignInTest, CountsLogsAnswersAndCloses) {
    const auto& c = GetParam();
    EngineHarness::Setup setup = managersSetup();
    setup.withStore = c.withStore;
    EngineHarness h(setup);
    if (h.store) {
        h.store->saveManagerAccount(account("live", {"mute"}), kPassword);
        h.store->saveManagerAccount(account("off", {"mute"}, {}, false), kPassword);
        // Dropping this one table after the accounts are stored makes the lookup fail while the
        // log table still works, so the entry below can be read.
        if (c.brokenStore) h.store->database().exec("DROP TABLE manager_accounts");
    }
    const auto logsBefore = h.logs().size();

    auto manager = signIn(h, c.username, c.password);
    EXPECT_EQ(onlyError(*manager), error(ErrorNotices::wrongCredentials));
    EXPECT_EQ(manager->closeCodes(), std::vector{CloseCode::pairingRejected});
    // The engine forgets the connection as well as closing it, so a late frame from it has nothing
    // to act on.
    EXPECT_FALSE(known(h, *manager));
    ASSERT_TRUE(failures(h, kManagerAddress));
    // One attempt adds exactly one failure, even when the store was broken or missing.
    EXPECT_EQ(failures(h, kManagerAddress)->count, 1);
    if (h.store) {
        const auto logs = h.logs();
        ASSERT_EQ(logs.size(), logsBefore + 1);
        EXPECT_EQ(logs.back().type, "ADMIN_LOGIN_FAILED");
        EXPECT_EQ(logs.back().payloadJson, logged({{"username", c.loggedUsername}}));
    }
}

// The overlong name is 5000 letters and its log entry holds 200 of them. Each letter takes two
// bytes in UTF-8, so the entry has 400 bytes: the cut counts characters and doesn't split one.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, RefusedSignInTest,
    ::testing::Values(RefusedSignIn{"UnknownUser", "nobody", kPassword, "nobody"},
                      RefusedSignIn{"WrongPassword", "user-live", "wrong", "user-live"},
                      RefusedSignIn{"EmptyPassword", "user-live", "", "user-live"},
                      RefusedSignIn{"InactiveAccountWithItsPassword", "user-off", kPassword, "user-off"},
                      // The log keeps a bounded piece of whatever an unknown peer sends.
                      RefusedSignIn{"OverlongUserNameIsLoggedCut", repeated("ש", 5000), "x",
                                    repeated("ש", 200)},
                      RefusedSignIn{"StoreThatFails", "user-live", kPassword, "user-live", true, true},
                      RefusedSignIn{"NoStore", "user-live", kPassword, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineManagers, EightFailuresOfEitherKindBlockTheAddress) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    // Seven wrong sign-ins and one wrong pairing code share one count.
    for (int i = 0; i < 7; ++i)
        signIn(h, "user-a", "wrong");
    // The eighth failure comes from a device with a wrong pairing code at the same address. With
    // seven sign-ins before it, the block can be reached only if both kinds feed one record.
    h.join("d-x", "foh", "X", kManagerAddress, "000000");
    const auto logsBefore = h.logs().size();
    ASSERT_TRUE(failures(h, kManagerAddress));
    EXPECT_TRUE(failures(h, kManagerAddress)->blockedUntil);

    // Even the right password: the block answers, counts nothing, logs nothing and hashes nothing.
    const auto hashesBefore = PasswordHash::hashesComputed();
    auto blocked = signIn(h, "user-a");
    EXPECT_EQ(PasswordHash::hashesComputed(), hashesBefore);
    EXPECT_EQ(onlyError(*blocked), error(ErrorNotices::managerRateLimited));
    EXPECT_EQ(blocked->last<ErrorPayload>()->code, ErrorCode::permissionDenied);
    EXPECT_EQ(blocked->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_FALSE(known(h, *blocked));
    EXPECT_EQ(h.logs().size(), logsBefore);
    // The count went back to 0 when the block was set, and the refused attempt during the block
    // did not raise it again.
    EXPECT_EQ(failures(h, kManagerAddress)->count, 0);

    // Other addresses go on; the blocked one again once the block has passed.
    EXPECT_TRUE(signedIn(h, *signIn(h, "user-a", kPassword, "10.20.0.8")));
    // Moves the engine's time past the block without waiting. The step has to be longer than the
    // block, so a longer block needs a larger value here.
    h.advance(301s);
    EXPECT_TRUE(signedIn(h, *signIn(h, "user-a")));
}

// If a success wiped the count, wrong passwords mixed with good sign-ins from the same address
// would never add up to a block.
TEST(ShowEngineManagers, ASuccessfulSignInKeepsTheAddresssFailureCount) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    signIn(h, "user-a", "wrong");
    EXPECT_TRUE(signedIn(h, *signIn(h, "user-a")));
    EXPECT_EQ(failures(h, kManagerAddress)->count, 1);
}

TEST(ShowEngineManagers, SignInFromTheLobbyAndAfterAJoin) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    h.join("d-foh", "foh");
    // A device refused because its role is taken stays connected, and it may still sign in as a
    // manager from there.
    auto waiting = h.join("d-foh-2", "foh", "Second", kManagerAddress); // the role is held: lobby
    ASSERT_EQ(waiting->last<ErrorPayload>(), error(ErrorNotices::roleOccupied));
    h.send(*waiting, ClientMessage{ManagerLoginPayload{"user-a", kPassword}});
    EXPECT_TRUE(signedIn(h, *waiting));

    auto joined = h.join("d-mon", "monitors");
    // Removes the messages of the join, so that onlyError below sees the refusal alone.
    joined->clear();
    // A connection that already holds a role gets an error instead of a second identity; it does
    // not become a manager although the password is right.
    h.send(*joined, ClientMessage{ManagerLoginPayload{"user-a", kPassword}});
    EXPECT_EQ(onlyError(*joined), error(ErrorNotices::managerLoginBeforeJoinOnly));
    EXPECT_FALSE(signedIn(h, *joined));
}

// ---- Sign-in checked off the strand -----------------------------------------------------------------------

struct ChangeDuringCheck {
    const char* name;
    // Runs after the password check and before its outcome reaches the strand, so the outcome
    // describes accounts that no longer exist in that form.
    std::function<void(EngineHarness&)> change;
    bool admitted;
};

void PrintTo(const ChangeDuringCheck& c, std::ostream* os) {
    *os << c.name;
}

class ChangeDuringCheckTest : public ::testing::TestWithParam<ChangeDuringCheck> {};

// The password matched the account as it was; the account changed before the answer reached the strand.
TEST_P(ChangeDuringCheckTest, TheAnswerIsCheckedAgainstTheAccountsAsTheyAreNow) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    h.store->saveManagerAccount(account("b", {"mute"}), kPassword);
    auto manager = h.greeted(kManagerAddress);
    // Put in place after the accounts are stored and the connection is greeted, so the one job
    // held later is this sign-in's check.
    HeldTasks tasks(h);

    auto finished = sendHeld(h, *manager, ClientMessage{ManagerLoginPayload{"user-a", kPassword}});
    // The first check runs against the accounts as they were and finds a match in all the cases.
    ASSERT_EQ(tasks.runJobs(), 1u);
    c.change(h);
    // This step sees that accounts have changed since the check began. It decides nothing and
    // queues a second check instead, which is the job the next runJobs finds.
    ASSERT_EQ(tasks.runSteps(), 1u);
    // The outcome waits for a second check; the frame stays open meanwhile.
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(manager->frames().empty());
    // The second check reads the accounts after the change; its step admits or refuses and closes
    // the frame.
    ASSERT_EQ(tasks.runJobs(), 1u);
    ASSERT_EQ(tasks.runSteps(), 1u);
    EXPECT_TRUE(*finished);

    EXPECT_EQ(signedIn(h, *manager), c.admitted);
    if (c.admitted) {
        EXPECT_EQ(manager->types(), std::vector<std::string>{"MANAGER_STATE"});
    } else {
        EXPECT_EQ(onlyError(*manager), error(ErrorNotices::wrongCredentials));
        EXPECT_EQ(manager->closeCodes(), std::vector{CloseCode::pairingRejected});
        EXPECT_EQ(h.logs().back().type, "ADMIN_LOGIN_FAILED");
    }
}

// Saving account "b" changes nothing for "a", yet it sends the sign-in through the second check
// too, because any change of accounts does. That check then passes, so an unrelated edit costs a
// manager one more hash but not the sign-in.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, ChangeDuringCheckTest,
    ::testing::Values(
        ChangeDuringCheck{"Deleted", [](EngineHarness& h) { remove(h, "a"); }, false},
        ChangeDuringCheck{"Deactivated",
                          [](EngineHarness& h) { save(h, account("a", {"mute"}, {}, false), std::nullopt); },
                          false},
        ChangeDuringCheck{"PasswordReplaced",
                          [](EngineHarness& h) { save(h, account("a", {"mute"}), "new one"); }, false},
        ChangeDuringCheck{"AnotherAccountSaved",
                          [](EngineHarness& h) { save(h, account("b", {"configuration"}), std::nullopt); },
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineManagers, AnAnswerForAConnectionThatLeftOrAnEngineThatStoppedDoesNothing) {
    for (const bool shutDown : {false, true}) {
        SCOPED_TRACE(shutDown ? "engine stopped" : "connection left");
        EngineHarness h(managersSetup());
        h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
        auto manager = h.greeted(kManagerAddress);
        HeldTasks tasks(h);
        // The password is wrong on purpose: if the late outcome were still handled, it would leave
        // a counted failure and a log entry, and both are checked below.
        auto finished = sendHeld(h, *manager, ClientMessage{ManagerLoginPayload{"user-a", "wrong"}});
        ASSERT_EQ(tasks.runJobs(), 1u);
        const auto logsBefore = h.logs().size();
        if (shutDown)
            h.run([&](auto d) { h.engine->shutdown(d); });
        else
            h.run([&](auto d) { h.engine->connectionClosed(manager->id(), d); });
        // Forgets whatever the closing itself sent, so any frame seen later would come from the
        // late step.
        manager->clear();

        ASSERT_EQ(tasks.runSteps(), 1u);
        // The frame must be reported finished even though its outcome is dropped, or whoever waits
        // for its end would wait for good.
        EXPECT_TRUE(*finished);
        EXPECT_TRUE(manager->frames().empty());
        // No record at all for the address: the wrong password was not counted.
        EXPECT_FALSE(failures(h, kManagerAddress));
        EXPECT_EQ(h.logs().size(), logsBefore);
    }
}

// A store that fails is covered by the refused sign-ins (a std::exception); one that throws anything else
// cannot be built here, and the worker treats it alike.
TEST(ShowEngineManagers, AWayBackThatFailsEndsInTheWorkerAndAdmitsNobody) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    auto manager = h.greeted(kManagerAddress);
    HeldTasks tasks(h);
    tasks.failReenter = true;
    sendHeld(h, *manager, ClientMessage{ManagerLoginPayload{"user-a", kPassword}});
    // The job runs on the test's own thread, so an exception that left it would surface here. On a
    // real worker it would leave the thread function and end the process.
    EXPECT_NO_THROW(tasks.runJobs());
    EXPECT_EQ(tasks.runSteps(), 0u);
    EXPECT_FALSE(signedIn(h, *manager));
    // The peer hears nothing: with no way back to the strand, nobody is there to answer it.
    EXPECT_TRUE(manager->frames().empty());
}

// Sign-ins from one address checked side by side must not get more guesses than one after another.
TEST(ShowEngineManagers, SignInsCheckedTogetherStillStopAtTheBlock) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    std::vector<std::shared_ptr<FakeConnection>> managers;
    for (int i = 0; i < 9; ++i)
        managers.push_back(h.greeted(kManagerAddress));
    HeldTasks tasks(h);
    // Eight wrong passwords and then the right one. All nine are accepted for checking, because no
    // failure has been counted yet when they arrive.
    for (int i = 0; i < 9; ++i)
        sendHeld(h, *managers[std::size_t(i)],
                 ClientMessage{ManagerLoginPayload{"user-a", i == 8 ? kPassword : "no"}});
    // Every check has run before the first outcome is handled, which is the worst case for the
    // count.
    ASSERT_EQ(tasks.runJobs(), 9u);
    // The outcomes are handled in order: the first eight raise the count to the limit and set the
    // block, and the ninth finds it. The block therefore has to be looked at again when an outcome
    // arrives, not just when the sign-in comes in.
    ASSERT_EQ(tasks.runSteps(), 9u);

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(managers[std::size_t(i)]->last<ErrorPayload>(), error(ErrorNotices::wrongCredentials)) << i;
    EXPECT_EQ(onlyError(*managers[8]), error(ErrorNotices::managerRateLimited));
    EXPECT_FALSE(signedIn(h, *managers[8]));
    // The ninth was turned away by the block, so it is not logged as a failed sign-in.
    EXPECT_EQ(count(h.logTypes(), "ADMIN_LOGIN_FAILED"), 8u);
}

// ---- Actions: permissions and team scope ------------------------------------------------------------------

// What an allowed action visibly did.
enum class Effect { announced, fohMuted, silenced, fohStopped, nothing };

struct ActionCase {
    const char* name;
    Account manager;
    ManagerActionPayload action;
    std::optional<ErrorNotice> refusal; // none: allowed
    // Refused cases leave this out, as the test returns before reading it. An allowed case that
    // keeps the default expects the action to pass without an error and without a trace.
    Effect effect = Effect::nothing;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name;
}

class ActionTest : public ::testing::TestWithParam<ActionCase> {};

// An action that is refused or dropped must not cost the manager the session, so the sign-in is
// checked after each case before anything else.
TEST_P(ActionTest, ActsWithinPermissionAndScopeOrRefusesAndStaysSignedIn) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(c.manager, kPassword);
    ManagedStage stage(h);
    auto manager = signIn(h, c.manager.username);
    ASSERT_TRUE(signedIn(h, *manager));
    manager->clear();
    const auto logsBefore = h.logs().size();

    h.send(*manager, ClientMessage{c.action});
    EXPECT_TRUE(signedIn(h, *manager));
    EXPECT_TRUE(manager->closeCodes().empty());
    const bool silence = h.get<bool>([&](auto d) { h.engine->silenceActive(d); });
    if (c.refusal) {
        EXPECT_EQ(onlyError(*manager), error(*c.refusal));
        // A refusal must leave no partial effect: the devices hear nothing, the talk goes on,
        // silence stays off and the log does not grow.
        EXPECT_TRUE(stage.foh->frames().empty());
        EXPECT_TRUE(stage.mon->frames().empty());
        EXPECT_TRUE(talking(h, "d-foh"));
        EXPECT_FALSE(silence);
        EXPECT_EQ(h.logs().size(), logsBefore);
        return;
    }
    EXPECT_EQ(count(manager->types(), "ERROR"), 0u);
    // The monitor desk serves as the witness because monitors is in the default targets of the
    // main manager and in the "sound" team alike.
    EXPECT_EQ(count(stage.mon->types(), "URGENT_ALERT"), c.effect == Effect::announced ? 1u : 0u);
    EXPECT_EQ(silence, c.effect == Effect::silenced);
    // Silence ends foh's talk just as a mute or a stop does, so three different effects are
    // expected to reach the device with a FORCE_MUTE.
    const bool fohEnded =
        c.effect == Effect::fohMuted || c.effect == Effect::fohStopped || c.effect == Effect::silenced;
    EXPECT_EQ(talking(h, "d-foh"), !fohEnded);
    EXPECT_EQ(stage.foh->last<ForceMutePayload>().has_value(), fohEnded);
    if (c.effect == Effect::nothing) {
        EXPECT_EQ(h.logs().size(), logsBefore);
    }
}

ManagerActionPayload act(Action action, std::optional<std::string> deviceId = std::nullopt) {
    ManagerActionPayload p;
    p.action = action;
    p.deviceId = std::move(deviceId);
    // Announcements are refused without a text, so act() supplies one. For setSilence it leaves
    // the flag untouched, which switches silence on; switching it off takes an explicit false.
    if (action == Action::announce) p.label = "Places please";
    return p;
}

// No teams means the whole show. The accounts below each take something away from this one: a
// permission, or the unlimited scope.
const Account kMain = account("main", {"mute", "configuration"});
const Account kConfigurationOnly = account("config", {"configuration"});
const Account kMuteOnly = account("mute", {"mute"});
// Its scope is foh and monitors, so d-foh is within reach and d-stage is not.
const Account kSoundTeam = account("sound", {"mute"}, {"sound"});
// Its only team is gone from the show: an empty scope, never the whole show.
const Account kVanishedTeam = account("vanished", {"mute", "configuration"}, {"gone"});
// Its team is in the show without a member: an empty scope too.
const Account kEmptyTeam = account("empty", {"mute", "configuration"}, {"empty"});

namespace N = ErrorNotices;

// Force-muting and stopping need "mute", while announcing is content with either "mute" or
// "configuration". Silence covers the whole show and is refused to each account with a team, even
// one holding both permissions. An empty scope refuses an announcement but lets a stop through,
// which then finds nobody to stop.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, ActionTest,
    ::testing::Values(
        ActionCase{"MainAnnounces", kMain, act(Action::announce), {}, Effect::announced},
        ActionCase{"MainForceMutes", kMain, act(Action::forceMuteDevice, "d-foh"), {}, Effect::fohMuted},
        ActionCase{"MainSetsSilence", kMain, act(Action::setSilence), {}, Effect::silenced},
        ActionCase{"MainStopsBroadcasts", kMain, act(Action::stopGroupBroadcasts), {}, Effect::fohStopped},
        ActionCase{
            "ConfigurationOnlyAnnounces", kConfigurationOnly, act(Action::announce), {}, Effect::announced},
        ActionCase{"ConfigurationOnlyMayNotForceMute", kConfigurationOnly,
                   act(Action::forceMuteDevice, "d-foh"), N::noMutePermission},
        ActionCase{"ConfigurationOnlyMayNotSetSilence", kConfigurationOnly, act(Action::setSilence),
                   N::silenceForMainAdministrator},
        ActionCase{"ConfigurationOnlyMayNotStop", kConfigurationOnly, act(Action::stopGroupBroadcasts),
                   N::noMutePermission},
        ActionCase{"MuteAloneAnnounces", kMuteOnly, act(Action::announce), {}, Effect::announced},
        ActionCase{"NeitherMayAnnounce", account("none", {"viewer-x"}), act(Action::announce),
                   N::noAnnouncePermission},
        ActionCase{"TeamAnnouncesToItsRoles", kSoundTeam, act(Action::announce), {}, Effect::announced},
        ActionCase{
            "TeamForceMutesAMember", kSoundTeam, act(Action::forceMuteDevice, "d-foh"), {}, Effect::fohMuted},
        ActionCase{"TeamMayNotForceMuteAnother", kSoundTeam, act(Action::forceMuteDevice, "d-stage"),
                   N::deviceOutsideScope},
        ActionCase{"TeamMayNotSetSilence", kSoundTeam, act(Action::setSilence),
                   N::silenceForMainAdministrator},
        ActionCase{
            "TeamStopsItsTalkers", kSoundTeam, act(Action::stopGroupBroadcasts), {}, Effect::fohStopped},
        ActionCase{"VanishedTeamMayNotAnnounce", kVanishedTeam, act(Action::announce), N::noRolesInScope},
        ActionCase{"VanishedTeamMayNotForceMute", kVanishedTeam, act(Action::forceMuteDevice, "d-foh"),
                   N::deviceOutsideScope},
        ActionCase{"VanishedTeamMayNotSetSilence", kVanishedTeam, act(Action::setSilence),
                   N::silenceForMainAdministrator},
        ActionCase{
            "VanishedTeamStopsNobody", kVanishedTeam, act(Action::stopGroupBroadcasts), {}, Effect::nothing},
        ActionCase{"EmptyTeamMayNotAnnounce", kEmptyTeam, act(Action::announce), N::noRolesInScope},
        ActionCase{"EmptyTeamStopsNobody", kEmptyTeam, act(Action::stopGroupBroadcasts), {}, Effect::nothing},
        // Dropped without an answer: no device, or one the engine does not know.
        ActionCase{"ForceMuteWithoutDevice", kMain, act(Action::forceMuteDevice), {}, Effect::nothing},
        ActionCase{"ForceMuteOfAnUnknownDevice",
                   kSoundTeam,
                   act(Action::forceMuteDevice, "d-ghost"),
                   {},
                   Effect::nothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineManagers, SetSilenceFollowsTheFlagGiven) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(kMain, kPassword);
    auto manager = signIn(h, kMain.username);
    ManagerActionPayload off = act(Action::setSilence);
    off.active = false;
    h.send(*manager, ClientMessage{act(Action::setSilence)});
    EXPECT_TRUE(h.get<bool>([&](auto d) { h.engine->silenceActive(d); }));
    h.send(*manager, ClientMessage{off});
    EXPECT_FALSE(h.get<bool>([&](auto d) { h.engine->silenceActive(d); }));
    // The manager is told of each change like the devices are. Comparing the whole list also rules
    // out a repeated message.
    EXPECT_EQ(manager->payloads<SilenceModePayload>(),
              (std::vector<SilenceModePayload>{SilenceModePayload{true}, SilenceModePayload{false}}));
}

// ---- Announcements ----------------------------------------------------------------------------------------

struct ManagerTargetCase {
    const char* name;
    Account manager;
    // Absent and empty are different requests: without a list the whole scope is meant, while an
    // empty list asks for nobody and is refused.
    std::optional<std::vector<std::string>> asked;
    std::optional<std::vector<std::string>> sent; // none: refused with "no roles in scope"
};

void PrintTo(const ManagerTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncementTargetTest : public ::testing::TestWithParam<ManagerTargetCase> {};

TEST_P(AnnouncementTargetTest, TargetsAreKeptWithinTheScopeInTheOrderAsked) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(c.manager, kPassword);
    ManagedStage stage(h);
    auto manager = signIn(h, c.manager.username);
    manager->clear();

    ManagerActionPayload p = act(Action::announce);
    p.targetRoleIds = c.asked;
    h.send(*manager, ClientMessage{p});
    if (!c.sent) {
        EXPECT_EQ(onlyError(*manager), error(ErrorNotices::noRolesInScope));
        EXPECT_FALSE(stage.foh->last<UrgentAlertPayload>());
        return;
    }
    EXPECT_EQ(count(manager->types(), "ERROR"), 0u);
    const std::map<std::string, FakeConnection*> byRole{{"foh", stage.foh.get()},
                                                        {"monitors", stage.mon.get()},
                                                        {"stage", stage.stage.get()},
                                                        {"production", stage.station.get()}};
    for (const auto& [role, device] : byRole) {
        SCOPED_TRACE(role);
        const auto alert = device->last<UrgentAlertPayload>();
        // Each device must get the alert exactly when its role is in the expected list. Ids
        // without a device, such as the made-up ones, are covered by comparing the alert's own
        // target list.
        const bool target = std::find(c.sent->begin(), c.sent->end(), role) != c.sent->end();
        ASSERT_EQ(alert.has_value(), target);
        if (!alert) continue;
        // Compared as a list, so the order the manager asked for has to survive the filtering.
        EXPECT_EQ(alert->targetRoleIds, *c.sent);
        // A manager holds no role of its own, so the alert goes out in the name of the production
        // role.
        EXPECT_EQ(alert->fromRoleId, "production");
        EXPECT_FALSE(alert->sublabel);
    }
}

using Roles = std::vector<std::string>;

// `head`, then distinct made-up ids up to `total` ids in all, then `tail`.
Roles manyRoles(Roles head, std::size_t total, const Roles& tail = {}) {
    // The total includes repeats in the head. With {"foh", "foh", "monitors"} and 300 this adds
    // r-0 to r-296, and "stage" follows as the 301st entry. With the second foh dropped, the first
    // 256 distinct ids are foh, monitors and r-0 to r-253, which is what manyRoles({"foh",
    // "monitors"}, 256) builds.
    for (std::size_t i = 0; head.size() < total; ++i)
        head.push_back("r-" + std::to_string(i));
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A main manager's ids are passed on even when the show has no such role; a team's are filtered by
// its scope. From stage, monitors, production, monitors, foh the "sound" team keeps monitors and
// foh: two lie outside and one is a repeat.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, AnnouncementTargetTest,
    ::testing::Values(
        // Every role but the production role.
        ManagerTargetCase{"MainWithoutTargets", kMain, std::nullopt, Roles{"foh", "monitors", "stage"}},
        ManagerTargetCase{"MainWithTargets", kMain, Roles{"stage", "production"},
                          Roles{"stage", "production"}},
        ManagerTargetCase{"MainRepeatsDropped", kMain, Roles{"stage", "foh", "stage", "foh"},
                          Roles{"stage", "foh"}},
        // 300 distinct ids: the first 256 of them go, repeats not counted; stage comes too late.
        ManagerTargetCase{"MainCutAfter256DistinctIds", kMain,
                          manyRoles({"foh", "foh", "monitors"}, 300, {"stage"}),
                          manyRoles({"foh", "monitors"}, 256)},
        ManagerTargetCase{"Main256DistinctIdsAllGo", kMain, manyRoles({"stage"}, 256),
                          manyRoles({"stage"}, 256)},
        ManagerTargetCase{"TeamWithoutTargetsGetsItsScope", kSoundTeam, std::nullopt,
                          Roles{"foh", "monitors"}},
        ManagerTargetCase{"TeamKeepsOnlyItsRoles", kSoundTeam,
                          Roles{"stage", "monitors", "production", "monitors", "foh"},
                          Roles{"monitors", "foh"}},
        ManagerTargetCase{"TeamAskingOnlyOutside", kSoundTeam, Roles{"stage", "production"}, std::nullopt},
        ManagerTargetCase{"TeamAskingNobody", kSoundTeam, Roles{}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    std::optional<std::string> label;
    // Clamped to 0 through 2: the cases send -3 as 0 and 7 as 2. An absent priority goes out as 1.
    std::optional<std::int64_t> priority;
    std::optional<std::string> sentLabel; // none: refused
    std::int64_t sentPriority = 1;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncementTextTest : public ::testing::TestWithParam<TextCase> {};

// Length is counted in characters as a reader sees them, so 199 letters and an emoji with a skin
// tone make 200 although they hold 201 code points. That alone would admit one letter with 300000
// combining marks, a single character of about 600 KB, so the size of each character is bounded
// too.
TEST_P(AnnouncementTextTest, TextIsTrimmedAndBoundedAndPriorityClamped) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(kMain, kPassword);
    auto foh = h.join("d-foh", "foh");
    auto manager = signIn(h, kMain.username);
    manager->clear();
    foh->clear();
    const auto logsBefore = h.logs().size();

    ManagerActionPayload p;
    p.action = Action::announce;
    p.label = c.label;
    p.priority = c.priority;
    h.send(*manager, ClientMessage{p});
    // A text that fails is refused whole and not shortened: no device hears it and nothing is
    // logged.
    if (!c.sentLabel) {
        EXPECT_EQ(onlyError(*manager), error(ErrorNotices::announcementMissingOrTooLong));
        EXPECT_TRUE(foh->frames().empty());
        EXPECT_EQ(h.logs().size(), logsBefore);
        return;
    }
    EXPECT_EQ(count(manager->types(), "ERROR"), 0u);
    const auto alert = foh->last<UrgentAlertPayload>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->label, *c.sentLabel);
    EXPECT_EQ(alert->priority, c.sentPriority);
    EXPECT_EQ(h.logs().back().type, "ADMIN_ANNOUNCEMENT");
    // The log holds the text and priority as they went out, after trimming and clamping, not as
    // the manager sent them.
    EXPECT_EQ(h.logs().back().payloadJson,
              logged({{"label", *c.sentLabel}, {"priority", std::to_string(c.sentPriority)}}));
}

// 199 letters and a thumbs-up with a skin tone: two code points, one character.
const std::string k200Characters = repeated("א", 199) + "\U0001F44D\U0001F3FD";
// A letter with a combining mark: still one character each.
const std::string k200Combined = repeated("e\u0301", 200);

// In the control character case the escape byte goes but its printable rest "[31m" stays, the tab
// turns into a space and the CR LF is kept. The zero byte is appended as a separate character
// because a string literal would end at it. Trimming spares line breaks, so "\n" at the start
// remains while the space after the last "\n" goes.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, AnnouncementTextTest,
    ::testing::Values(
        TextCase{"Absent", std::nullopt, std::nullopt, std::nullopt},
        TextCase{"SpacesOnly", "   ", 1, std::nullopt},
        TextCase{"TabsAndOtherSpaceSeparatorsOnly", "\t\u00A0\u3000\u2009", 1, std::nullopt},
        TextCase{"TrimmedOfSpacesAndTabs", " \t\u00A0שקט בבקשה\u3000 ", std::nullopt, "שקט בבקשה", 1},
        TextCase{"LineBreaksStay", "\nלמקומות\n ", 7, "\nלמקומות\n", 2},
        // No control or direction character reaches the devices; line breaks stay as they came.
        TextCase{"ControlAndDirectionCharactersLeftOut",
                 std::string("\x1b[31m\u202EPlaces\x07\r\nnow\t!\u2066") + '\0', 1, "[31mPlaces\r\nnow !", 1},
        TextCase{"ControlCharactersOnly", "\x07\x1b\u202E\t", 1, std::nullopt},
        TextCase{"LineAndParagraphSeparatorsStay", "Act one\u2028Act two\u2029", 1,
                 "Act one\u2028Act two\u2029", 1},
        // Nothing to read: refused as the operator's own is not sent.
        TextCase{"LineBreaksOnly", " \n\u2028\r\n\u2029\x07", 1, std::nullopt},
        TextCase{"Exactly200Characters", "  " + k200Characters + "\t", -3, k200Characters, 0},
        TextCase{"Exactly200CombinedCharacters", k200Combined, 2, k200Combined, 2},
        TextCase{"Character201", k200Characters + "!", 1, std::nullopt},
        TextCase{"Combined201", k200Combined + "e\u0301", 1, std::nullopt},
        // Unicode's stream-safe bound: 30 combining marks in a row, not one more.
        TextCase{"ThirtyMarksOnALetter", "a" + repeated("\u0301", 30), 1, "a" + repeated("\u0301", 30), 1},
        TextCase{"ThirtyOneMarksOnALetter", "a" + repeated("\u0301", 31), 1, std::nullopt},
        TextCase{"OneCharacterOf600KB", "a" + repeated("\u0301", 300000), 1, std::nullopt},
        // Extenders the stream-safe bound does not count: a character holds at most 32 code points.
        TextCase{"ThirtyOneSelectorsOnALetter", "a" + repeated("\uFE0F", 31), 1, "a" + repeated("\uFE0F", 31),
                 1},
        TextCase{"ThirtyTwoSelectorsOnALetter", "a" + repeated("\uFE0F", 32), 1, std::nullopt},
        TextCase{"OneCharacterOf600KBOfSelectors", "a" + repeated("\uFE0F", 200000), 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stopping broadcasts by role --------------------------------------------------------------------------

TEST(ShowEngineManagers, StoppingTheTeamsBroadcastsForceMutesEachOfItsTalkersOnce) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(kSoundTeam, kPassword);
    ManagedStage stage(h, true);
    // Taken before the stop, because an ended session leaves the active list and its id and
    // targets are needed below.
    const auto before = sessions(h);
    ASSERT_EQ(before.size(), 3u);
    auto manager = signIn(h, kSoundTeam.username);
    stage.clear();
    const auto logsBefore = h.logs().size();

    h.send(*manager, ClientMessage{act(Action::stopGroupBroadcasts)});

    // Only the stage's talk to production goes on.
    const auto after = sessions(h);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].fromDeviceId, "d-stage");
    EXPECT_FALSE(stage.stage->last<ForceMutePayload>());
    for (auto* device : {stage.foh.get(), stage.mon.get()}) {
        // Each device hears the end of its own talk and right after it why; the other's end comes before or
        // after, as a whole.
        const std::string deviceId = device == stage.foh.get() ? "d-foh" : "d-mon";
        const auto own = std::find_if(before.begin(), before.end(),
                                      [&](const ActiveSession& s) { return s.fromDeviceId == deviceId; });
        ASSERT_NE(own, before.end());
        const auto messages = device->messages();
        // Two ends, one for each stopped talk, and the device's own FORCE_MUTE.
        ASSERT_EQ(messages.size(), 3u);
        // Starts past the last message, so if the device's own end is missing the assertion below
        // fails instead of reading beyond the list. A valid position is 0 or 1, depending on which
        // talk ended first.
        std::size_t end = messages.size();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (const auto* speaker = messages[i].as<SpeakerActivePayload>();
                speaker && speaker->sessionId == own->id)
                end = i;
        ASSERT_LT(end + 1, messages.size());
        EXPECT_EQ(*messages[end].as<SpeakerActivePayload>(),
                  (SpeakerActivePayload{own->id, own->fromRoleId, own->targetRoleIds, false}));
        ASSERT_TRUE(messages[end + 1].as<ForceMutePayload>());
        EXPECT_EQ(*messages[end + 1].as<ForceMutePayload>(), ForceMutePayload{ForceMuteReason::adminMute});
    }
    // The stage is told of both ends although neither talk was meant for it, and its own talk is
    // not among them.
    const auto inactive = stage.stage->payloads<SpeakerActivePayload>();
    ASSERT_EQ(inactive.size(), 2u);
    for (const auto& s : inactive)
        EXPECT_FALSE(s.active);

    const auto logs = h.logs();
    ASSERT_EQ(logs.size(), logsBefore + 2);
    // The order in which the two talkers are stopped is left open, so the entries are compared
    // without order; a multiset still shows a duplicate.
    std::multiset<std::string> entries;
    for (std::size_t i = logsBefore; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].type, "FORCE_MUTE");
        entries.insert(logs[i].payloadJson);
    }
    EXPECT_EQ(entries, (std::multiset<std::string>{logged({{"device", "FOH desk"}}),
                                                   logged({{"device", "Monitor desk"}})}));
    // Through the one end path: the stored rows say how they ended.
    for (const auto& row : h.store->recentPttSessions(10))
        EXPECT_EQ(row.endReason,
                  row.fromDeviceId == "d-stage" ? std::nullopt : std::optional<std::string>("forced"));
}

// Without a team the stop also reaches the stage's talk to production, which the "sound" manager
// had to leave running.
TEST(ShowEngineManagers, TheMainManagerStopsEveryTalker) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(kMain, kPassword);
    ManagedStage stage(h, true);
    auto manager = signIn(h, kMain.username);
    h.send(*manager, ClientMessage{act(Action::stopGroupBroadcasts)});
    EXPECT_TRUE(sessions(h).empty());
    EXPECT_EQ(count(h.logTypes(), "FORCE_MUTE"), 3u);
    // The manager hears of the ends as everyone does, and nothing else.
    EXPECT_EQ(manager->types(), (std::vector<std::string>{"MANAGER_STATE", "SPEAKER_ACTIVE", "SPEAKER_ACTIVE",
                                                          "SPEAKER_ACTIVE"}));
}

// ---- Account operations -----------------------------------------------------------------------------------

TEST(ShowEngineManagers, ListsAccountsByName) {
    EngineHarness h(managersSetup());
    // Saved against the order of the names, so a list in order of saving would fail. The inactive
    // account has to appear as well.
    save(h, Account{"2", "Zohar", "z", "viewer", {}, {}, true}, "pw");
    save(h, Account{"1", "Amit", "a", "viewer", {"mute"}, {"crew"}, false}, "pw");
    const auto list = h.get<std::vector<Account>>([&](auto d) { h.engine->listManagerAccounts(d); });
    EXPECT_EQ(list, (std::vector<Account>{Account{"1", "Amit", "a", "viewer", {"mute"}, {"crew"}, false},
                                          Account{"2", "Zohar", "z", "viewer", {}, {}, true}}));
}

struct SaveCase {
    const char* name;
    bool existing;
    std::optional<std::string> password;
    std::optional<std::string> logType; // none: refused
    // Null in the refused cases, where the test returns before using it.
    const char* verifiesWith;           // the password the stored account answers to afterwards, if any
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, LogsWhatWasSavedOrReportsWhyNothingWas) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    // Written straight to the store, so the log entry and the generation checked below come from
    // the engine's save alone.
    if (c.existing) h.store->saveManagerAccount(account("a", {"mute"}), "old");
    const auto logsBefore = h.logs().size();
    const auto generation = accountsGeneration(h);
    Account changed = account("a", {"mute", "configuration"});
    changed.name = "Renamed";

    const auto result = save(h, changed, c.password);
    if (!c.logType) {
        // The whole text is compared here, unlike in the other refusals, where just the common
        // opening is fixed.
        EXPECT_EQ(result, (Refusal{Refusal::Cause::noSuchAccount, "שמירת החשבון נכשלה: אין חשבון כזה"}));
        EXPECT_EQ(h.logs().size(), logsBefore);
        EXPECT_TRUE(h.store->listManagerAccounts().empty());
        return;
    }
    EXPECT_EQ(result, std::nullopt);
    ASSERT_EQ(h.logs().size(), logsBefore + 1);
    EXPECT_EQ(h.logs().back().type, *c.logType);
    EXPECT_EQ(h.logs().back().payloadJson, logged({{"name", "Renamed"}}));
    EXPECT_EQ(h.store->listManagerAccounts(), std::vector<Account>{changed});
    // A save without a password must leave the old one working, and one with a password must
    // replace it; both are checked by signing in against the store.
    EXPECT_TRUE(h.store->verifyManagerAccount("user-a", c.verifiesWith));
    // The higher generation is what makes a password check already under way look at the accounts
    // again.
    EXPECT_GT(accountsGeneration(h), generation);
}

INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, SaveTest,
    ::testing::Values(SaveCase{"NewWithPassword", false, "pw", "TEAM_ADMIN_CREATED", "pw"},
                      SaveCase{"ExistingWithPasswordIsCreatedAgain", true, "pw", "TEAM_ADMIN_CREATED", "pw"},
                      SaveCase{"ExistingWithoutPassword", true, std::nullopt, "TEAM_ADMIN_UPDATED", "old"},
                      SaveCase{"ExistingWithEmptyPassword", true, "", "TEAM_ADMIN_UPDATED", "old"},
                      SaveCase{"MissingWithoutPassword", false, std::nullopt, std::nullopt, nullptr},
                      SaveCase{"MissingWithEmptyPassword", false, "", std::nullopt, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowEngineManagers, AUserNameAnotherAccountHasIsRefusedAsTakenAndNothingIsStored) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    const auto logsBefore = h.logs().size();
    // As new, and as an edit of another account, with and without a password; letter case aside.
    Account fresh = account("b", {"mute"});
    fresh.username = "USER-A";
    Account renamed = account("c", {"mute"});
    // Stored under its own user name first, so the later saves are edits of an existing account
    // that try to take over another's name.
    h.store->saveManagerAccount(renamed, kPassword);
    renamed.username = "user-a";
    // The optionals are written out because the elements of the list must share one type; a bare
    // string or std::nullopt would make each tuple different.
    for (const auto& [what, changed, password] :
         {std::tuple{"new", fresh, std::optional<std::string>("pw")},
          std::tuple{"edit with a password", renamed, std::optional<std::string>("pw")},
          std::tuple{"edit without one", renamed, std::optional<std::string>()}}) {
        SCOPED_TRACE(what);
        const auto result = save(h, changed, password);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->cause, Refusal::Cause::usernameTaken);
        EXPECT_TRUE(result->text.starts_with("שמירת החשבון נכשלה: ")) << result->text;
    }
    EXPECT_EQ(h.logs().size(), logsBefore);
    // Account "c" still has the user name "user-c" and there is no "b", so none of the refused
    // saves left a part behind.
    EXPECT_EQ(h.store->listManagerAccounts(),
              (std::vector<Account>{account("a", {"mute"}), account("c", {"mute"})}));
    // Its own user name stays its own.
    EXPECT_EQ(save(h, account("a", {"mute", "history"}), std::nullopt), std::nullopt);
}

TEST(ShowEngineManagers, DeletingAnAccountEndsEachOfItsSessionsAndLogsOnce) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    h.store->saveManagerAccount(account("b", {"mute"}), kPassword);
    auto first = signIn(h, "user-a");
    // A second session of the same account from another address: deletion must find sessions by
    // account, not by connection or address.
    auto second = signIn(h, "user-a", kPassword, "10.20.0.9");
    auto other = signIn(h, "user-b");
    const auto logsBefore = h.logs().size();
    const auto generation = accountsGeneration(h);

    remove(h, "a");
    for (auto* session : {first.get(), second.get()}) {
        // The same close code as for a refused sign-in.
        EXPECT_EQ(session->closeCodes(), std::vector{CloseCode::pairingRejected});
        EXPECT_FALSE(known(h, *session));
    }
    EXPECT_TRUE(signedIn(h, *other));
    EXPECT_TRUE(other->closeCodes().empty());
    const auto logs = h.logs();
    // One entry for the deletion, however many sessions it ended.
    ASSERT_EQ(logs.size(), logsBefore + 1);
    EXPECT_EQ(logs.back().type, "TEAM_ADMIN_DELETED");
    // The entry carries the account's name, so the name has to be looked up before the account is
    // gone.
    EXPECT_EQ(logs.back().payloadJson, logged({{"name", "Name a"}}));
    EXPECT_EQ(h.store->listManagerAccounts(), std::vector<Account>{account("b", {"mute"})});
    EXPECT_GT(accountsGeneration(h), generation);

    // An id nobody has: logged under the id itself.
    remove(h, "ghost");
    EXPECT_EQ(h.logs().back().payloadJson, logged({{"name", "ghost"}}));
}

TEST(ShowEngineManagers, AStoreThatFailsListsNothingRefusesSavesAndStillEndsDeletedSessions) {
    EngineHarness h(managersSetup());
    h.store->saveManagerAccount(account("a", {"mute"}), kPassword);
    auto manager = signIn(h, "user-a");
    ASSERT_TRUE(signedIn(h, *manager));
    // The manager is already signed in when the table goes, so the test sees how a live session
    // fares when the store fails.
    h.store->database().exec("DROP TABLE manager_accounts");
    const auto logsBefore = h.logs().size();

    EXPECT_TRUE(h.get<std::vector<Account>>([&](auto d) { h.engine->listManagerAccounts(d); }).empty());
    const auto result = save(h, account("a", {"mute"}), "pw");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->cause, Refusal::Cause::storeFailed);
    EXPECT_TRUE(result->text.starts_with("שמירת החשבון נכשלה: "));
    // The text must go beyond its fixed opening, so the operator is told a reason.
    EXPECT_GT(result->text.size(), std::string("שמירת החשבון נכשלה: ").size());
    EXPECT_EQ(h.logs().size(), logsBefore);
    // A save that failed changed no rights, so the session goes on.
    EXPECT_TRUE(signedIn(h, *manager));

    // Sessions end even though the store could not delete the account: cutting off access does not
    // wait for the database. With the name out of reach, the entry falls back to the id.
    remove(h, "a");
    EXPECT_EQ(manager->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_FALSE(known(h, *manager));
    EXPECT_EQ(h.logs().back().payloadJson, logged({{"name", "a"}}));
}

struct AccountChange {
    const char* name;
    std::function<void(Account&)> change;
    // Absent and empty both leave the password as it is, so an empty one must not end a session.
    std::optional<std::string> password;
    bool ends;
};

void PrintTo(const AccountChange& c, std::ostream* os) {
    *os << c.name;
}

class AccountChangeTest : public ::testing::TestWithParam<AccountChange> {};

TEST_P(AccountChangeTest, SignedInSessionsEndWhenTheirRightsChange) {
    const auto& c = GetParam();
    EngineHarness h(managersSetup());
    const Account original = account("a", {"mute", "configuration"}, {"sound", "crew"});
    h.store->saveManagerAccount(original, kPassword);
    h.store->saveManagerAccount(account("b", {"mute"}), kPassword);
    auto manager = signIn(h, "user-a");
    auto other = signIn(h, "user-b");
    ASSERT_TRUE(signedIn(h, *manager));

    Account changed = original;
    c.change(changed);
    EXPECT_EQ(save(h, changed, c.password), std::nullopt);

    EXPECT_EQ(signedIn(h, *manager), !c.ends);
    EXPECT_EQ(known(h, *manager), !c.ends);
    EXPECT_EQ(manager->closeCodes(),
              c.ends ? std::vector{CloseCode::pairingRejected} : std::vector<CloseCode>{});
    // A session of an account that was not edited must survive each of the changes.
    EXPECT_TRUE(signedIn(h, *other));
}

// A session works with the rights it got at sign-in, so it ends when the password, a permission or
// a team changes or the account is switched off. Gaining rights ends it as well, as in the cases
// that add a permission or clear the teams; the manager gets the new rights by signing in again.
INSTANTIATE_TEST_SUITE_P(
    ShowEngineManagers, AccountChangeTest,
    ::testing::Values(
        AccountChange{"Deactivated", [](Account& a) { a.active = false; }, std::nullopt, true},
        AccountChange{"NewPassword", [](Account&) {}, "another", true},
        AccountChange{"PermissionsReduced", [](Account& a) { a.permissions = {"configuration"}; },
                      std::nullopt, true},
        AccountChange{"PermissionAdded", [](Account& a) { a.permissions.push_back("extra"); }, std::nullopt,
                      true},
        AccountChange{"TeamsChanged", [](Account& a) { a.groupIds = {"sound"}; }, std::nullopt, true},
        AccountChange{"TeamsRemovedMakeAMainManager", [](Account& a) { a.groupIds.clear(); }, std::nullopt,
                      true},
        AccountChange{"NamesOnly",
                      [](Account& a) {
                          // Even a new user name does not count as a change of rights, since the
                          // session is tied to the account's id.
                          a.name = "Someone else";
                          a.username = "other-name";
                          a.kind = "viewer";
                      },
                      std::nullopt, false},
        AccountChange{"SameRightsInAnotherOrder",
                      [](Account& a) {
                          // The same entries in another order: the comparison must be by set, or a
                          // harmless save would sign the manager out.
                          a.permissions = {"configuration", "mute"};
                          a.groupIds = {"crew", "sound"};
                      },
                      "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Over the control server ------------------------------------------------------------------------------

const TlsMaterial& tlsMaterial() {
    return sharedTlsMaterial();
}

std::string frame(const ClientMessage& message) {
    return WireCodec::encode(message, newUuidString());
}

// The next message of the wire type; the types skipped on the way are kept in `skipped`.
std::optional<ServerMessage> nextOfType(TestWsClient& client, std::string_view type,
                                        std::vector<std::string>* skipped = nullptr) {
    // Messages passed over on the way are consumed, so a caller has to ask for types in the order
    // they arrive. Binary frames are skipped. The 30 seconds apply to each message and not to the
    // whole search.
    while (auto received = client.receive(30s)) {
        if (!received->text) continue;
        auto decoded = WireCodec::decodeServer(received->data);
        if (decoded.message.type() == type) return std::move(decoded.message);
        if (skipped) skipped->emplace_back(decoded.message.type());
    }
    return std::nullopt;
}

class ShowEngineManagersOverTls : public ::testing::Test, protected ServedEngine {
protected:
    ShowEngineManagersOverTls()
        : ServedEngine(managersShow(), [](ShowStore& store) { store.saveManagerAccount(kMain, kPassword); }) {
    }

    void SetUp() override {
        server = std::make_unique<ControlServer>(engine);
        // Port 0 lets the system pick a free one, so test runs don't collide; clients connect to
        // the port returned here.
        port = server->start(0, true, std::nullopt, tlsMaterial());
    }

    std::unique_ptr<TestWsClient> client(std::string source) {
        TestWsClient::Options options;
        // The server sees each client under its own loopback address, which keeps the failure
        // counts of the clients apart.
        options.sourceAddress = std::move(source);
        // The pin has to come from the same material the server was started with, or the client
        // would not accept its certificate.
        options.pin = tlsMaterial().spkiPinBase64;
        return std::make_unique<TestWsClient>(port, options);
    }

    std::unique_ptr<TestWsClient> joined(const std::string& deviceId, const std::string& roleId,
                                         std::string source) {
        auto device = client(std::move(source));
        device->sendText(frame(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
        device->sendText(frame(ClientMessage{EngineHarness::joinPayload(deviceId, roleId)}));
        // Waits until the engine has handled the join, so the caller can start a talk or rely on
        // the role being held.
        EXPECT_TRUE(nextOfType(*device, "CONFIG_SYNC"));
        return device;
    }

    // As a member of this class it is destroyed before the ServedEngine base, so the server stops
    // using the engine while the engine still exists.
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
};

// The action follows the sign-in on the wire without waiting for its answer: it must find the manager
// signed in, not a connection that has yet to join.
TEST_F(ShowEngineManagersOverTls, AnActionRightAfterTheSignInIsAManagersAction) {
    auto manager = client("127.0.0.9");
    manager->sendText(frame(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
    manager->sendText(frame(ClientMessage{ManagerLoginPayload{kMain.username, kPassword}}));
    manager->sendText(frame(ClientMessage{act(Action::setSilence)}));

    std::vector<std::string> types;
    while (types.size() < 3) {
        auto received = manager->receive(30s);
        ASSERT_TRUE(received) << "after " << types.size() << " messages";
        types.emplace_back(WireCodec::decodeServer(received->data).message.type());
    }
    // The order shows that the action waited for the sign-in check: handled earlier, it would have
    // been refused and an ERROR would stand in its place.
    EXPECT_EQ(types, (std::vector<std::string>{"HELLO", "MANAGER_STATE", "SILENCE_MODE"}));
}

// Fifty wrong sign-ins from as many addresses are checked while a device talks: its grant and its heartbeat
// answers still arrive, and every wrong sign-in is answered and closed.
TEST_F(ShowEngineManagersOverTls, AFloodOfWrongSignInsDoesNotHoldUpTalk) {
    auto talker = joined("d-foh", "foh", "127.0.0.2");
    auto listener = joined("d-mon", "monitors", "127.0.0.3");

    constexpr int kFlood = 50;
    std::vector<std::unique_ptr<TestWsClient>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(client("127.0.4." + std::to_string(i + 1)));
    // All the sign-ins are sent before any answer is read, so many checks are still pending when
    // the talk starts.
    for (auto& peer : flood) {
        peer->sendText(frame(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
        peer->sendText(frame(ClientMessage{ManagerLoginPayload{kMain.username, "not it"}}));
    }
    talker->sendText(frame(ClientMessage{PttStartPayload{"b-foh-monitors", {}, {}}}));
    talker->sendText(frame(ClientMessage{HeartbeatPayload{1, 1}}));

    // The talk frame was sent before the heartbeat, so the grant is read first; the other way
    // round it could be skipped and lost.
    EXPECT_TRUE(nextOfType(*talker, "PTT_GRANTED"));
    EXPECT_TRUE(nextOfType(*talker, "NETWORK_STATE"));
    EXPECT_TRUE(nextOfType(*listener, "SPEAKER_ACTIVE"));
    // A second heartbeat from the other device, sent after the talk has reached it, shows that
    // both connections are still being served.
    listener->sendText(frame(ClientMessage{HeartbeatPayload{1, 1}}));
    EXPECT_TRUE(nextOfType(*listener, "NETWORK_STATE"));

    for (int i = 0; i < kFlood; ++i) {
        SCOPED_TRACE(i);
        auto& peer = *flood[std::size_t(i)];
        const auto refusal = nextOfType(peer, "ERROR");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(*refusal->as<ErrorPayload>(), error(ErrorNotices::wrongCredentials));
        EXPECT_TRUE(peer.waitEnded(30s));
        // What the in-memory tests see as pairingRejected arrives here as the WebSocket close code
        // 4003.
        EXPECT_EQ(peer.closeCode(), std::optional<int>(4003));
    }
    // The flood must not cost the talking devices their connections either.
    EXPECT_FALSE(talker->ended());
    EXPECT_FALSE(listener->ended());
}

} // namespace
} // namespace ov::test
