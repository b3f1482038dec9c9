// The show library: making, running, copying, renaming and deleting stored shows, what running another
// show does to every connection, shows that cannot run or cannot be saved, and the operator's templates.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;
using Kind = ShowEngine::Phase::Kind;
using Creation = ShowEngine::ShowCreation;
using Ids = std::vector<std::string>;

// The engine's refusal of a show without a usable id or name. The tests below get it for names
// made only of blanks.
constexpr const char* kMissingIdentity = "למופע חייבים להיות מזהה ושם";

// Roles a, b, c (a may talk to b) and the production role.
ShowConfig crewShow() {
    ShowConfig show;
    show.id = "crew";
    show.name = "Crew";
    show.roles = {Role{"a", "Alpha", "#111111", {}, {}}, Role{"b", "Bravo", "#222222", {}, {}},
                  Role{"c", "Charlie", "#333333", {}, {}}};
    show.buttons = {PttButton{"talk-a-b", "a", "To B", PttButtonKind::direct, "b", 0, 0}};
    // Adds the production role. The tests compare the running show with this value, so it must
    // already hold the defaults that the engine applies when it runs a show.
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

// Stored beside the running crew show: roles a and b only.
ShowConfig otherTwoRoleShow() {
    // It shares the role ids a and b with the crew show but has no c and no talk button, so a
    // change of show is visible in the roles while a and b can be taken again.
    ShowConfig show;
    show.id = "other";
    show.name = "Other";
    show.roles = {Role{"a", "Alpha", "#111111", {}, {}}, Role{"b", "Bravo", "#222222", {}, {}}};
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

// Runs `running`, with `stored` in the library beside it.
EngineHarness::Setup librarySetup(ShowConfig running = crewShow(),
                                  std::vector<ShowConfig> stored = {otherTwoRoleShow()}) {
    EngineHarness::Setup setup;
    setup.show = std::move(running);
    // The closure owns the shows, because it is called when the harness prepares its store, after
    // this function and its parameters are gone.
    setup.prepareStore = [stored = std::move(stored)](ShowStore& store) {
        for (const auto& show : stored)
            store.saveShow(show);
    };
    return setup;
}

ShowConfig current(EngineHarness& h) {
    return h.get<ShowConfig>([&](auto d) { h.engine->show(d); });
}

std::optional<std::string> activate(EngineHarness& h, const std::string& id) {
    // An empty result means only that there is no error to show. An id that is not in the library
    // gives the same result, so callers also check which show is running.
    auto error = h.get<std::optional<std::string>>([&](auto d) { h.engine->activateShow(id, d); });
    h.sync();
    return error;
}

Creation create(EngineHarness& h, const std::string& name) {
    // The result carries an id when a show was made and an error when it was refused or could not
    // be saved.
    auto made = h.get<Creation>([&](auto d) { h.engine->createShow(name, d); });
    h.sync();
    return made;
}

Creation fromTemplate(EngineHarness& h, const std::string& templateId, const std::string& name) {
    // Unlike creation by name, this can return neither an id nor an error: that is the result for
    // a template that is missing or cannot be read.
    auto made = h.get<Creation>([&](auto d) { h.engine->createShowFromTemplate(templateId, name, d); });
    h.sync();
    return made;
}

std::vector<ShowEngine::ShowSummary> library(EngineHarness& h) {
    return h.get<std::vector<ShowEngine::ShowSummary>>([&](auto d) { h.engine->listShows(d); });
}

std::vector<ShowStore::UserTemplate> templates(EngineHarness& h) {
    return h.get<std::vector<ShowStore::UserTemplate>>([&](auto d) { h.engine->listUserTemplates(d); });
}

// Types and payloads of the entries logged from index `from` on.
std::vector<ShowStore::LogEntry> logsSince(EngineHarness& h, std::size_t from) {
    auto all = h.logs();
    // Keeps the start iterator inside the list. With five entries, index 3 gives the last two and
    // index 5 or more gives none.
    if (from >= all.size()) return {};
    return {all.begin() + std::ptrdiff_t(from), all.end()};
}

Ids typesSince(EngineHarness& h, std::size_t from) {
    Ids types;
    for (const auto& e : logsSince(h, from))
        types.push_back(e.type);
    return types;
}

std::string named(const std::string& name) {
    // Built with the store's own encoder, so the comparison with a logged payload does not depend
    // on how names are escaped.
    return ShowStore::logPayloadJson({{"name", name}});
}

bool isUpperUuid(const std::string& id) {
    // The length is checked first because the positions after it are read without a check. Only
    // the dashes and the absence of lowercase letters are tested, not that the rest are
    // hexadecimal digits.
    return id.size() == 36 && id[8] == '-' && id[13] == '-' && id[18] == '-' && id[23] == '-' &&
           std::none_of(id.begin(), id.end(), [](unsigned char c) { return std::islower(c); });
}

std::optional<Kind> phaseKindOf(EngineHarness& h, const FakeConnection& c) {
    // Stays empty when the engine no longer knows the connection, which keeps a dropped connection
    // apart from one in any phase.
    std::optional<Kind> kind;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        auto it = core.connections.find(c.id());
        if (it != core.connections.end()) kind = it->second.phase.kind;
    });
    return kind;
}

std::string names(const std::vector<ShowStore::ShowSummary>& shows) {
    // Gives the failure message a compact list such as crew:Crew;other:Other; in the order of the
    // store.
    std::string out;
    for (const auto& s : shows)
        out += s.id + ":" + s.name + ";";
    return out;
}

// ---- Creating
// -----------------------------------------------------------------------------------------------------

TEST(ShowEngineLibrary, CreatingWithoutANameRunsAnEmptyShowWithTheProductionRole) {
    EngineHarness h(librarySetup());
    auto device = h.join("d-a", "a");
    // Counted after the join, so the rows that the join wrote stay out of the comparisons.
    const auto before = h.logs().size();

    const Creation made = create(h, "");
    ASSERT_TRUE(made.id);
    EXPECT_FALSE(made.error);
    EXPECT_TRUE(isUpperUuid(*made.id)) << *made.id;

    const ShowConfig running = current(h);
    EXPECT_EQ(running.id, *made.id);
    // An empty name is replaced by this default, and the log row further down carries the default
    // as well.
    EXPECT_EQ(running.name, "מופע חדש");
    ASSERT_EQ(running.roles.size(), 1u);
    EXPECT_EQ(running.roles[0].id, ShowDefaults::productionRoleId);
    EXPECT_TRUE(running.buttons.empty());
    EXPECT_TRUE(running.groups.empty());
    EXPECT_FALSE(running.setlist);
    EXPECT_FALSE(running.setlistLive);
    // The new show is saved and recorded as the active one, not just held in memory.
    EXPECT_EQ(h.store->loadShow(*made.id), running);
    EXPECT_EQ(readActiveShowId(*h.store), *made.id);

    // Creating a show also runs it, so the device that had joined the crew show is closed and has
    // to join again.
    EXPECT_EQ(device->closeCodes(), std::vector{CloseCode::showChanged});
    EXPECT_EQ(typesSince(h, before), (Ids{"SHOW_CREATED", "CONFIG_UPDATED", "SHOW_ACTIVATED"}));
    EXPECT_EQ(logsSince(h, before).front().payloadJson, named("מופע חדש"));

    const auto shows = library(h);
    // The crew show, the other stored show and the new one; only the new one may be marked as
    // running.
    ASSERT_EQ(shows.size(), 3u);
    for (const auto& s : shows)
        EXPECT_EQ(s.isActive, s.id == *made.id) << s.id;

    // A name of blanks alone is kept as given, and a show without a name cannot run: nothing is made.
    const auto logged = h.logs().size();
    EXPECT_EQ(create(h, " \t "), (Creation{std::nullopt, kMissingIdentity}));
    EXPECT_EQ(library(h).size(), 3u);
    EXPECT_EQ(current(h).id, *made.id);
    EXPECT_EQ(h.logs().size(), logged);
}

// A save that fails makes no show: the caller and the panel's warning say why, nothing is logged or run.
TEST(ShowEngineLibrary, ASaveThatFailsMakesNoShow) {
    struct Case {
        const char* name;
        std::function<Creation(EngineHarness&, const std::string& templateId)> make;
    };
    const std::vector<Case> cases{
        {"ByName", [](EngineHarness& h, const std::string&) { return create(h, "Tour"); }},
        {"FromTemplate", [](EngineHarness& h, const std::string& id) { return fromTemplate(h, id, "Tour"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(librarySetup());
        // The template is saved before the table is taken away, and for both cases, so that they
        // start from the same state.
        h.run([&](auto d) { h.engine->saveCurrentAsTemplate("Base", d); });
        const std::string templateId = templates(h).at(0).id;
        auto device = h.join("d-a", "a");
        const auto epoch = h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); });
        const auto before = h.logs().size();
        // With the table under another name, saving or reading a show fails, while the log and the
        // settings can still be used to check the outcome.
        h.store->database().exec("ALTER TABLE shows RENAME TO shows_away");

        const Creation made = c.make(h, templateId);
        EXPECT_FALSE(made.id);
        ASSERT_TRUE(made.error);
        // The fixed opening is followed by a reason, which is why the text must be longer than the
        // opening alone.
        EXPECT_TRUE(made.error->starts_with(kSaveFailed)) << *made.error;
        EXPECT_GT(made.error->size(), std::string(kSaveFailed).size());
        EXPECT_EQ(h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); }),
                  made.error);

        EXPECT_TRUE(typesSince(h, before).empty());
        // The running show is held in memory and is not touched by the failed save. Epoch, active
        // show and connected device stay as they were too.
        EXPECT_EQ(current(h), crewShow());
        EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), epoch);
        EXPECT_EQ(readActiveShowId(*h.store), "crew");
        EXPECT_TRUE(device->closeCodes().empty());
        // The table gets its name back so that the library can be read. It still holds only crew
        // and other, so no half-made show was left behind.
        h.store->database().exec("ALTER TABLE shows_away RENAME TO shows");
        EXPECT_EQ(library(h).size(), 2u);
    }
}

// ---- Running another show
// ---------------------------------------------------------------------------------------

TEST(ShowEngineLibrary, RunningTheRunningShowAgainDependsOnTheStoredActiveShow) {
    EngineHarness h(librarySetup());
    auto device = h.join("d-a", "a");
    const auto before = h.logs().size();
    const auto epoch = h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); });

    // Stored as the active show already: nothing at all.
    EXPECT_FALSE(activate(h, "crew"));
    EXPECT_TRUE(device->closeCodes().empty());
    EXPECT_EQ(h.logs().size(), before);
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), epoch);

    // The setting names another show: the stored version is loaded and run, and everyone joins again.
    ShowConfig stored = crewShow();
    // Written straight to the store, so the engine still runs the version named Crew. The new name
    // can only appear if the show is really loaded again.
    stored.name = "Crew, as stored";
    h.store->saveShow(stored);
    h.store->setActiveShowId("other");
    EXPECT_FALSE(activate(h, "crew"));
    EXPECT_EQ(current(h), stored);
    EXPECT_EQ(readActiveShowId(*h.store), "crew");
    EXPECT_EQ(device->closeCodes(), std::vector{CloseCode::showChanged});
    // The starting point lies before the first activation, so these two rows also show that the
    // first one logged nothing.
    EXPECT_EQ(typesSince(h, before), (Ids{"CONFIG_UPDATED", "SHOW_ACTIVATED"}));
    EXPECT_EQ(h.logs().back().payloadJson, named("Crew, as stored"));

    // A show that is not stored: nothing.
    const auto logged = h.logs().size();
    // An unknown id is passed over without an error, and the show that runs keeps running.
    EXPECT_FALSE(activate(h, "nope"));
    EXPECT_EQ(current(h), stored);
    EXPECT_EQ(h.logs().size(), logged);
}

// Every device is closed and marked gone at once, its talk ended; connections that had not joined start over;
// managers stay and learn the new show.
TEST(ShowEngineLibrary, RunningAnotherShowClosesDevicesAndWaitingConnectionsAndKeepsManagers) {
    EngineHarness h(librarySetup());
    h.store->saveManagerAccount(
        ShowStore::ManagerAccount{"m1", "Stage manager", "sm", "stage-manager", {"mute"}, {}, true},
        kPassword);
    auto a = h.join("d-a", "a", "Desk A");
    auto b = h.join("d-b", "b", "Desk B");
    // Role a is held by Desk A, so this device has to wait in the lobby. Its handover request then
    // leaves an open ask, which the activation must clear.
    auto lobby = h.join("d-x", "a", "Desk X");
    ASSERT_EQ(phaseKindOf(h, *lobby), Kind::lobby);
    h.send(*lobby, ClientMessage{HandoverRequestPayload{"a", "Desk X"}});
    // One connection has said hello without joining and the next has sent nothing at all. Both
    // must be closed like the joined devices.
    auto greeted = h.greeted("10.1.1.2");
    auto fresh = h.connect("10.1.1.3");
    auto manager = h.greeted("10.1.1.4");
    h.send(*manager, ClientMessage{ManagerLoginPayload{"sm", kPassword}});
    ASSERT_TRUE(manager->last<ManagerStatePayload>());
    // A session of an account the store does not know (any more): it cannot be told the new show.
    auto stray = h.greeted("10.1.1.5");
    // The stray manager, the grant and the takeover right are written directly into the core's
    // tables. They give the activation something to clear in each table, which the checks after it
    // rely on.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.connections.at(stray->id()).phase = ShowEngine::Phase::manager();
        core.managers[stray->id()] = ShowEngine::ManagerConn{"gone", {}, {}, core.monoNow()};
        core.handoverGrants["b"] = ShowEngine::HandoverGrant{"d-y", core.monoNow() + 60s};
        core.takeoverEligible.insert(engine_detail::takeoverKey("d-y", "b"));
        EXPECT_EQ(core.handoverAsks.size(), 1u);
    });

    h.send(*a, ClientMessage{PttStartPayload{"talk-a-b", std::nullopt, std::nullopt}});
    ASSERT_TRUE(a->last<PttGrantedPayload>());
    // Kept so that the end of exactly this talk can be recognised among the manager's messages.
    const std::string session = a->last<PttGrantedPayload>()->sessionId;
    for (auto* c : {a.get(), b.get(), lobby.get(), greeted.get(), fresh.get(), manager.get(), stray.get()})
        c->clear();
    const auto before = h.logs().size();

    EXPECT_FALSE(activate(h, "other"));

    // Waiting and joined connections get the same close code and are forgotten by the engine at
    // once, so none of them can go on with roles of the old show.
    for (auto* c : {a.get(), b.get(), lobby.get(), greeted.get(), fresh.get()}) {
        EXPECT_EQ(c->closeCodes(), std::vector{CloseCode::showChanged});
        EXPECT_FALSE(known(h, *c));
    }
    // An account that is gone is refused, as an account change refuses it.
    EXPECT_EQ(stray->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_FALSE(known(h, *stray));
    // Devices were sent the new configuration before the close, as every show change does.
    EXPECT_EQ(a->last<ClientConfig>()->reason, ConfigSyncReason::update);

    EXPECT_TRUE(manager->closeCodes().empty());
    EXPECT_EQ(phaseKindOf(h, *manager), Kind::manager);
    // The order matters to a manager's screen: the end of the talk comes before the state of the
    // new show, which is sent last.
    EXPECT_EQ(manager->types(), (Ids{"USER_STATE", "SPEAKER_ACTIVE", "USER_STATE", "MANAGER_STATE"}));
    EXPECT_EQ(manager->last<SpeakerActivePayload>(), (SpeakerActivePayload{session, "a", {"b"}, false}));
    // The presence map lists the roles of the new show. Role c is gone, and nobody is present
    // because every device was closed.
    const std::map<std::string, bool> nobody{{"a", false}, {"b", false}, {"production", false}};
    EXPECT_EQ(manager->last<UserStatePayload>()->presence, nobody);
    const auto state = manager->last<ManagerStatePayload>();
    EXPECT_EQ(state->accountName, "Stage manager");
    EXPECT_EQ(state->roles, otherTwoRoleShow().roles);
    EXPECT_EQ(state->presence, nobody);

    EXPECT_TRUE(h.get<std::vector<ActiveSession>>([&](auto d) { h.engine->activeSessions(d); }).empty());
    EXPECT_EQ(h.store->recentPttSessions(1).at(0).endReason, std::optional<std::string>("show_changed"));
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    // Only the two devices that had joined are of interest; other records in the list are skipped.
    for (const auto& s : statuses) {
        if (s.deviceId != "d-a" && s.deviceId != "d-b") continue;
        EXPECT_FALSE(s.connected) << s.deviceId;
        // Counted once, although the engine marks the device as gone and the transport reports the
        // close afterwards as well.
        EXPECT_EQ(s.disconnectCount, 1) << s.deviceId;
        EXPECT_TRUE(s.lastSeen) << s.deviceId;
    }
    // Asks, grants and takeover rights refer to roles of the show that ran before. Left in place,
    // one of them could hand a role of the new show to a device on the strength of the old one.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        EXPECT_TRUE(core.handoverAsks.empty());
        EXPECT_TRUE(core.handoverGrants.empty());
        EXPECT_TRUE(core.takeoverEligible.empty());
    });

    EXPECT_EQ(readActiveShowId(*h.store), "other");
    EXPECT_EQ(current(h), otherTwoRoleShow());
    // The closes reported back by the transport add nothing: the log ends as the activation left it.
    h.sync();
    EXPECT_EQ(typesSince(h, before), (Ids{"CONFIG_UPDATED", "SHOW_ACTIVATED"}));
    EXPECT_EQ(h.logs().back().payloadJson, named("Other"));

    // The roles are free: another device takes b at once instead of waiting in the lobby.
    auto next = h.join("d-z", "b");
    ASSERT_TRUE(next->last<ClientConfig>());
    EXPECT_EQ(next->last<ClientConfig>()->reason, ConfigSyncReason::join);
}

// A stored show runs only when it is sound, and always with the built-in defaults.
TEST(ShowEngineLibrary, StoredShowsRunOnlyWhenSoundAndWithTheDefaults) {
    ShowConfig bare;
    bare.id = "bare";
    bare.name = "Bare";
    bare.roles = {Role{"a", "Alpha", "#111111", {}, {}}};

    ShowConfig broken = otherTwoRoleShow();
    broken.id = "broken";
    // The button points to role zz, which the show does not have. The store accepts such a show;
    // the check comes when it is to be run.
    broken.buttons.push_back(PttButton{"to-z", "a", "To Z", PttButtonKind::direct, "zz", 0, 5});

    struct Case {
        const char* name;
        std::optional<std::string> error;
    };
    // Keyed by show id. An empty error means that the show must run.
    const std::map<std::string, Case> cases{
        {"bare", {"WithoutProduction", std::nullopt}},
        {"broken", {"ButtonToAMissingRole", "לכפתור To Z אין תפקיד יעד תקין"}},
    };
    for (const auto& [id, c] : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(librarySetup(crewShow(), {bare, broken}));
        auto device = h.join("d-a", "a");
        const auto before = h.logs().size();

        EXPECT_EQ(activate(h, id), c.error);
        // A refused show leaves everything alone: the running show, the stored setting, the device
        // and the log.
        if (c.error) {
            EXPECT_EQ(current(h), crewShow());
            EXPECT_EQ(readActiveShowId(*h.store), "crew");
            EXPECT_TRUE(device->closeCodes().empty());
            EXPECT_EQ(h.logs().size(), before);
            continue;
        }
        // The expected show is the bare one completed by the same defaults, which put the
        // production role at the end of the list.
        ShowConfig expected = bare;
        ShowDefaults::applyBuiltinDefaults(expected);
        EXPECT_EQ(current(h), expected);
        EXPECT_EQ(current(h).roles.back().id, ShowDefaults::productionRoleId);
        // The completed show is also written back, so the stored version has the production role
        // from now on.
        EXPECT_EQ(h.store->loadShow("bare"), expected);
    }
}

TEST(ShowEngineLibrary, RunningAnotherShowDropsAPendingSetlistCountdown) {
    ShowConfig songs = crewShow();
    songs.setlist = std::vector<SetlistItem>{SetlistItem{"s1", "One", 100, {}, {}, {}},
                                             SetlistItem{"s2", "Two", 100, {}, {}, {}}};
    // The live state stands on s1. An expired countdown for s2 would move it, which is what the
    // checks at the end look for.
    songs.setlistLive = SetlistLiveState{"s1", std::nullopt, {}, {}, 0};
    // The same songs under another id: a countdown left running would move this show's setlist.
    ShowConfig next = songs;
    next.id = "next";
    next.name = "Next";
    EngineHarness::Setup setup = librarySetup(songs, {next});
    // The countdown is driven by the test's own clock, so h.advance reaches its end without a real
    // wait.
    setup.manualTimers = true;
    EngineHarness h(setup);

    // Starts a countdown of one second towards s2. The other show is activated before it ends.
    h.run([&](auto d) { h.engine->setlistAction(SetlistAction::alert, "s2", 1, d); });
    EXPECT_FALSE(activate(h, "next"));
    // At the countdown's end.
    h.advance(1s);

    // Both the running and the stored show still stand on s1. The log below confirms that the
    // countdown never fired, rather than firing without effect.
    EXPECT_EQ(current(h).setlistLive, next.setlistLive);
    EXPECT_EQ(h.store->loadShow("next")->setlistLive, next.setlistLive);
    const auto types = h.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "SETLIST_AUTO_GO"), 0);
}

// ---- Copying, renaming, deleting
// --------------------------------------------------------------------------------

TEST(ShowEngineLibrary, CopiesAreStoredBesideTheOriginalAndNotRun) {
    EngineHarness h; // the demo show, with its setlist and live state
    auto device = h.join("d-a", "foh");
    const ShowConfig demo = current(h);
    // The source needs a live state, or the check that copies drop it would prove nothing.
    ASSERT_TRUE(demo.setlistLive);
    const auto before = h.logs().size();

    const auto first =
        h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow(demo.id, d); });
    // Copying the same show twice gives two ids but the same name; names need not be unique in the
    // library.
    const auto second =
        h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow(demo.id, d); });
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(isUpperUuid(*first));
    // A copy differs from its source in three ways: a new id, a suffix on the name and no live
    // state. The setlist itself is kept.
    ShowConfig expected = demo;
    expected.id = *first;
    expected.name = demo.name + " (עותק)";
    expected.setlistLive.reset();
    EXPECT_EQ(h.store->loadShow(*first), expected);
    EXPECT_EQ(h.store->loadShow(*second)->name, expected.name);

    const auto third = h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow(*first, d); });
    ASSERT_TRUE(third);
    // The suffix is added to whatever name the source has, so the copy of a copy carries it twice.
    EXPECT_EQ(h.store->loadShow(*third)->name, demo.name + " (עותק) (עותק)");
    EXPECT_FALSE(h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow("nope", d); }));

    EXPECT_EQ(current(h), demo);
    EXPECT_EQ(readActiveShowId(*h.store), demo.id);
    EXPECT_TRUE(device->closeCodes().empty());
    // Three rows for three copies. The unknown show gave no id and is not logged.
    EXPECT_EQ(typesSince(h, before), (Ids{"SHOW_DUPLICATED", "SHOW_DUPLICATED", "SHOW_DUPLICATED"}));
    EXPECT_EQ(h.logs().back().payloadJson, named(demo.name + " (עותק) (עותק)"));
}

TEST(ShowEngineLibrary, RenamesTrimTheNameAndSaveIt) {
    struct Case {
        const char* name;
        std::string id;
        std::string newName;
        Ids logged;
        std::optional<std::string> storedName; // of `id` afterwards
    };
    // Only the running show needs a configuration update; a stored show is just saved under its
    // new name. An unknown id is still logged as renamed but does not create a show, and a name of
    // blanks does nothing at all.
    const std::vector<Case> cases{
        {"BlanksOnly", "crew", " \t  ", {}, "Crew"},
        {"RunningShow", "crew", " \tNew name\t ", {"CONFIG_UPDATED", "SHOW_RENAMED"}, "New name"},
        {"StoredShow", "other", "  Renamed", {"SHOW_RENAMED"}, "Renamed"},
        {"UnknownShow", "nope", "Renamed ", {"SHOW_RENAMED"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(librarySetup());
        auto device = h.join("d-a", "a");
        const auto before = h.logs().size();

        h.run([&](auto d) { h.engine->renameShow(c.id, c.newName, d); });
        h.sync();
        EXPECT_EQ(typesSince(h, before), c.logged);
        if (!c.logged.empty()) {
            // The log gets the trimmed name: spaces and tabs around New name are gone, while the
            // space inside it stays.
            EXPECT_EQ(h.logs().back().payloadJson, named(text::trimSpaces(c.newName)));
        }
        const auto stored = h.store->loadShow(c.id);
        EXPECT_EQ(stored ? std::optional(stored->name) : std::nullopt, c.storedName);
        // The running show takes a new name only when it is the one renamed. For crew the stored
        // and the running name must agree.
        EXPECT_EQ(current(h).name, c.id == "crew" ? *c.storedName : "Crew");
        // A new name does not change roles or buttons, so devices stay joined, unlike when another
        // show is run.
        EXPECT_TRUE(device->closeCodes().empty());
    }
}

TEST(ShowEngineLibrary, DeletingSparesTheRunningShowAndNamesWhatWasDeleted) {
    EngineHarness h(librarySetup());
    const auto before = h.logs().size();
    auto remove = [&](const std::string& id) {
        return h.get<bool>([&](auto d) { h.engine->deleteShow(id, d); });
    };

    // False is kept for the running show, which must not vanish under the devices that use it.
    EXPECT_FALSE(remove("crew"));
    EXPECT_EQ(library(h).size(), 2u);
    EXPECT_TRUE(h.logs().size() == before);

    EXPECT_TRUE(remove("other"));
    // Deleting an unknown show counts as done, since the show is not there afterwards. Its log row
    // has no name to give and shows the id instead.
    EXPECT_TRUE(remove("nope"));
    const auto shows = library(h);
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].id, "crew");
    const auto entries = logsSince(h, before);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, "SHOW_DELETED");
    EXPECT_EQ(entries[0].payloadJson, named("Other"));
    EXPECT_EQ(entries[1].payloadJson, named("nope"));
    EXPECT_EQ(readActiveShowId(*h.store), "crew");
}

TEST(ShowEngineLibrary, ListingMarksTheRunningShowNotTheStoredSetting) {
    EngineHarness h(librarySetup());
    // The setting is changed behind the engine's back, so that it and the running show disagree.
    // The mark must follow what really runs.
    h.store->setActiveShowId("other");
    auto shows = library(h);
    // Sorted by id so that the checks do not depend on the order in which the library is listed.
    std::sort(shows.begin(), shows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    ASSERT_EQ(shows.size(), 2u) << names(h.store->listShows());
    EXPECT_EQ(shows[0].id, "crew");
    EXPECT_EQ(shows[0].name, "Crew");
    EXPECT_TRUE(shows[0].isActive);
    EXPECT_FALSE(shows[1].isActive);
    EXPECT_FALSE(shows[1].updatedAt.empty());

    // A read that fails lists nothing.
    h.store->database().exec("ALTER TABLE shows RENAME TO shows_away");
    EXPECT_TRUE(library(h).empty());
}

// ---- Templates
// -----------------------------------------------------------------------------------------------------

TEST(ShowEngineLibrary, TemplatesKeepTheShowWithoutItsSongs) {
    EngineHarness h; // the demo show: roles, buttons, cues, a setlist column, songs and a live state
    const ShowConfig demo = current(h);
    // Each of these parts must be present in the demo show, or the comparison could not tell what
    // a template keeps from what it drops.
    ASSERT_TRUE(demo.setlist && demo.setlistLive && demo.cues && demo.setlistFields);
    auto device = h.join("d-a", "foh");
    const auto before = h.logs().size();

    // An empty name makes the template take the name of the running show.
    h.run([&](auto d) { h.engine->saveCurrentAsTemplate("", d); });
    const auto saved = templates(h);
    ASSERT_EQ(saved.size(), 1u);
    const auto& made = saved[0];
    EXPECT_TRUE(isUpperUuid(made.id));
    EXPECT_EQ(made.name, demo.name);
    EXPECT_TRUE(iso8601::parse(made.updatedAt)) << made.updatedAt;
    EXPECT_EQ(made.payloadJson.find('\n'), std::string::npos);
    const auto payload = json::parse(made.payloadJson);
    ASSERT_TRUE(payload);
    // The two keys are missing from the document altogether, not present with an empty value.
    EXPECT_FALSE(payload->contains("setlist"));
    EXPECT_FALSE(payload->contains("setlistLive"));
    // What a template should hold: the whole demo show, including its id, cues and setlist
    // columns, but neither the songs nor the live state.
    ShowConfig shape = demo;
    shape.setlist.reset();
    shape.setlistLive.reset();
    EXPECT_EQ(ShowConfig::fromJson(*payload), shape);

    const Creation unnamed = fromTemplate(h, made.id, "");
    ASSERT_TRUE(unnamed.id);
    EXPECT_FALSE(unnamed.error);
    ShowConfig expected = shape;
    // The id in the template is never reused. Each show made from it gets a new one, so several
    // can stand side by side in the library.
    expected.id = *unnamed.id;
    EXPECT_EQ(current(h), expected);
    EXPECT_EQ(readActiveShowId(*h.store), *unnamed.id);
    EXPECT_EQ(device->closeCodes(), std::vector{CloseCode::showChanged});

    const Creation named_ = fromTemplate(h, made.id, "Tour");
    ASSERT_TRUE(named_.id);
    EXPECT_NE(*named_.id, *unnamed.id);
    EXPECT_EQ(current(h).name, "Tour");

    h.run([&](auto d) { h.engine->deleteUserTemplate(made.id, d); });
    // Deleting an unknown template is harmless, but it is logged like a real deletion.
    h.run([&](auto d) { h.engine->deleteUserTemplate("nope", d); });
    EXPECT_TRUE(templates(h).empty());

    // A template written elsewhere may carry songs and a live state: the show made from it has neither.
    h.store->saveUserTemplate(
        ShowStore::UserTemplate{"T-full", "Full", json::encodeText(demo), iso8601::now()});
    const Creation full = fromTemplate(h, "T-full", "");
    ASSERT_TRUE(full.id);
    ShowConfig fromFull = shape;
    fromFull.id = *full.id;
    // With no name given, the template's own name is used and not the one inside its document,
    // which is still that of the demo show.
    fromFull.name = "Full";
    EXPECT_EQ(current(h), fromFull);

    const auto entries = logsSince(h, before);
    EXPECT_EQ(typesSince(h, before),
              (Ids{"TEMPLATE_SAVED", "SHOW_CREATED_FROM_TEMPLATE", "CONFIG_UPDATED", "SHOW_ACTIVATED",
                   "SHOW_CREATED_FROM_TEMPLATE", "CONFIG_UPDATED", "SHOW_ACTIVATED", "TEMPLATE_DELETED",
                   "TEMPLATE_DELETED", "SHOW_CREATED_FROM_TEMPLATE", "CONFIG_UPDATED", "SHOW_ACTIVATED"}));
    EXPECT_EQ(entries.front().payloadJson, named(demo.name));
    // The last five rows are the two deletions and the three of the show made from Full. The first
    // deletion is logged with the template's name, the second with the id, as no name is known.
    EXPECT_EQ(entries[entries.size() - 5].payloadJson, named(demo.name));
    EXPECT_EQ(entries[entries.size() - 4].payloadJson, named("nope"));
}

// Templates that cannot make a runnable show make none, and change nothing.
TEST(ShowEngineLibrary, TemplatesThatCannotMakeAShowChangeNothing) {
    ShowConfig invalid = otherTwoRoleShow();
    // The group names a role that does not exist, so the document can be read as a show but fails
    // the check that a show must pass to run.
    invalid.groups = {Group{"g", "Group", {"a", "ghost"}}};

    struct Case {
        const char* name;
        std::optional<std::string> payload; // none: no such template
        std::string showName;
        Creation result;
    };
    // The first three cases never become a show, and the result is empty, with neither id nor
    // error. The last two can be read but are refused, and the error says why. A name of two
    // blanks is not replaced by the template's name, as an empty one would be.
    const std::vector<Case> cases{
        {"UnknownTemplate", std::nullopt, "", {}},
        {"NotJson", "{\"id\":", "", {}},
        {"NotAShowDocument", R"({"id":"x","roles":"many"})", "", {}},
        {"InvalidShow", json::encodeText(invalid), "", {std::nullopt, "בקבוצה Group קיים תפקיד שאינו קיים"}},
        {"BlankName", json::encodeText(otherTwoRoleShow()), "  ", {std::nullopt, kMissingIdentity}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(librarySetup());
        if (c.payload)
            h.store->saveUserTemplate(ShowStore::UserTemplate{"T1", "Base", *c.payload, iso8601::now()});
        auto device = h.join("d-a", "a");
        const auto before = h.logs().size();

        EXPECT_EQ(fromTemplate(h, "T1", c.showName), c.result);
        // The refusal comes before anything is saved, run or logged, so the library still holds
        // two shows and the device stays joined.
        EXPECT_EQ(current(h), crewShow());
        EXPECT_EQ(library(h).size(), 2u);
        EXPECT_EQ(readActiveShowId(*h.store), "crew");
        EXPECT_TRUE(device->closeCodes().empty());
        EXPECT_EQ(h.logs().size(), before);
    }
}

// ---- Without a store
// -----------------------------------------------------------------------------------------------

TEST(ShowEngineLibrary, WithoutAStoreNothingIsKeptAndTheShowStays) {
    EngineHarness::Setup setup = librarySetup();
    // The show other, which the setup would have stored, is therefore not available. Only the
    // running crew show exists, in memory.
    setup.withStore = false;
    EngineHarness h(setup);
    auto device = h.join("d-a", "a");

    // Creating still reports an id and no error, although nothing is kept. The show cannot be run
    // afterwards either, as the next activation and the check at the end show.
    const Creation made = create(h, "Tour");
    ASSERT_TRUE(made.id);
    EXPECT_FALSE(made.error);
    EXPECT_FALSE(activate(h, *made.id));
    // The running show can be copied from memory, so this gives an id even without a store. The
    // show other would have to be read from the store, so it gives none.
    EXPECT_TRUE(h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow("crew", d); }));
    EXPECT_FALSE(h.get<std::optional<std::string>>([&](auto d) { h.engine->duplicateShow("other", d); }));
    h.run([&](auto d) { h.engine->saveCurrentAsTemplate("Base", d); });
    EXPECT_TRUE(templates(h).empty());
    EXPECT_EQ(fromTemplate(h, "T1", ""), Creation{});
    EXPECT_TRUE(library(h).empty());
    // The answers are the same as with a store: the running show is refused, and any other id
    // counts as deleted even though there was nothing to delete.
    EXPECT_FALSE(h.get<bool>([&](auto d) { h.engine->deleteShow("crew", d); }));
    EXPECT_TRUE(h.get<bool>([&](auto d) { h.engine->deleteShow("other", d); }));

    EXPECT_EQ(current(h), crewShow());
    EXPECT_TRUE(device->closeCodes().empty());
}

} // namespace
} // namespace ov::test
