// Show edits: the editors' edits merged into the running show without undoing what changed since they
// read it (the live setlist, tile layouts devices saved), refused once another show runs, checked as whole
// updates are, and never run when the store does not take them.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <variant>

namespace ov::test {
namespace {

using Ids = std::vector<std::string>;
using Running = ShowEngine::RunningShow;
using ShowEdit = ShowEngine::ShowEdit;
using SetlistEdit = ShowEngine::SetlistEdit;
using Result = ShowEngine::ShowEditResult;
using FailureKind = ShowEngine::ShowEditFailure::Kind;

// Roles a (may move the setlist) and b plus production; a group of both that a cue targets; four songs
// with one column, s1 current.
ShowConfig editShow() {
    ShowConfig show;
    show.id = "edits";
    show.name = "Edits";
    show.roles = {
        Role{"a",
             "Alpha",
             "#111111",
             std::vector{RolePermission::setlist, RolePermission::setlistAlert, RolePermission::setlistJump},
             {}},
        Role{"b", "Bravo", "#222222", {}, {}}};
    // The group holds both roles, and the cue below names it as "group:crew". A test that deletes
    // the group counts on the cue still pointing at it, so the two must be changed together.
    show.groups = {Group{"crew", "Crew", {"a", "b"}}};
    show.buttons = {PttButton{"talk-a-b", "a", "To B", PttButtonKind::direct, "b", 0, 0}};
    show.cues =
        std::vector<StageCue>{StageCue{"c1", "Places", std::nullopt, "group:crew", "#F97316", true, 0}};
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}};
    // Song 1 is the one row with a value under the "key" column. The validation test that removes
    // the column needs that value left behind, and the removal tests need four rows with these
    // ids.
    show.setlist = std::vector<SetlistItem>{
        SetlistItem{"s1", "Song 1", 200, std::map<std::string, std::string>{{"key", "A"}}, {}, {}},
        SetlistItem{"s2", "Song 2", 180, {}, {}, {}},
        SetlistItem{"s3", "Song 3", 240, {}, {}, {}},
        SetlistItem{"s4", "Song 4", 210, {}, {}, {}},
    };
    // The values are, in order, the current row, the cued row, the done ids, the skipped ids and
    // the update time. Starting at s1 with nothing cued, done or skipped leaves room for a live
    // change to show up as a difference.
    show.setlistLive = SetlistLiveState{"s1", std::nullopt, {}, {}, 0};
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

// Stored beside it in the library.
ShowConfig otherShow() {
    ShowConfig show;
    show.id = "other";
    show.name = "Other";
    show.roles = {Role{"a", "Alpha", "#111111", {}, {}}};
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

// A test that needs its own starting live state passes a changed copy of editShow(); the others
// take the default.
EngineHarness::Setup editSetup(ShowConfig show = editShow()) {
    EngineHarness::Setup setup;
    setup.show = std::move(show);
    // This show is put in the store beside the one that runs, so that activating "other" has a
    // show to switch to.
    setup.prepareStore = [](ShowStore& store) { store.saveShow(otherShow()); };
    return setup;
}

// A device for each crew role and a manager without a team scope; every record cleared.
struct Crew {
    explicit Crew(EngineHarness& h) : a(h.join("d-a", "a")), b(h.join("d-b", "b")), manager(h.greeted()) {
        // The greeted connection becomes a manager by writing its phase and its manager record
        // straight into the core, with no login exchange. Both are set in one call on the core, so
        // the engine does not run with one and not the other.
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            core.connections.at(manager->id()).phase = ShowEngine::Phase::manager();
            core.managers[manager->id()] = ShowEngine::ManagerConn{"acc", {}, {}, core.monoNow()};
        });
        // Joining and greeting leave frames behind. Dropping them here lets the tests compare the
        // exact list of frames that an edit causes.
        clear();
    }
    void clear() {
        for (auto* c : all())
            c->clear();
    }
    // The pointers do not own the connections; they stay valid as long as this Crew does.
    std::vector<FakeConnection*> all() { return {a.get(), b.get(), manager.get()}; }

    std::shared_ptr<FakeConnection> a, b, manager;
};

// An empty Result means the edit was applied, and a filled one holds the failure. That is why the
// tests read EXPECT_FALSE(apply(...)) for success and ASSERT_TRUE(result) for a refusal.
Result apply(EngineHarness& h, const ShowEdit& edit) {
    return h.get<Result>([&](auto d) { h.engine->applyShowEdit(edit, d); });
}

Result apply(EngineHarness& h, const SetlistEdit& edit) {
    return h.get<Result>([&](auto d) { h.engine->applySetlistEdit(edit, d); });
}

// Replaces the whole show instead of merging an edit. Unlike the two apply helpers, a successful
// call moves the generation, so edits read before it are refused afterwards.
Result update(EngineHarness& h, const ShowConfig& show) {
    return h.get<Result>([&](auto d) { h.engine->updateShow(show, d); });
}

void panelAction(EngineHarness& h, SetlistAction action, std::optional<std::string> itemId = std::nullopt) {
    h.run([&](auto d) { h.engine->setlistAction(action, itemId, std::nullopt, d); });
}

// Returns a reference into the show passed in, so assigning through it edits that show. The show
// must have a setlist, and an unknown id throws, which makes a mistyped id fail the test at once.
SetlistItem& item(ShowConfig& show, const std::string& id) {
    for (auto& i : *show.setlist)
        if (i.id == id) return i;
    throw std::out_of_range(id);
}

// The two editors' edits, each with one change of its own and what that change does to a show.
struct EditorCase {
    const char* name;
    // Takes the read the editor started from, which may be older than the running show, and builds
    // the edit from it.
    std::function<Result(EngineHarness&, const Running&)> apply;
    // The same change made directly on a show. Tests use it to work out what the merged show must
    // be without asking the engine.
    std::function<void(ShowConfig&)> change;
    // Decides whether SETLIST_SYNC is expected after the edit.
    bool changesSetlist;
};

std::vector<EditorCase> editorCases() {
    // The case lambdas capture these two by copy, since the returned cases are called after this
    // function's locals are gone.
    auto renameB = [](ShowConfig& s) { s.roles[1].name = "Bravo 2"; };
    auto retitleS4 = [](ShowConfig& s) { item(s, "s4").title = "Song 4 (long)"; };
    return {
        {"ShowEdit",
         [renameB](EngineHarness& h, const Running& read) {
             // The edit starts with the values of the read, and then the roles alone are replaced.
             // Whatever else it carries is as old as the read, which is what the merge has to cope
             // with.
             ShowEdit edit = ShowEdit::of(read);
             ShowConfig changed = read.show;
             renameB(changed);
             edit.roles = changed.roles;
             return apply(h, edit);
         },
         renameB, false},
        {"SetlistEdit",
         [retitleS4](EngineHarness& h, const Running& read) {
             SetlistEdit edit = SetlistEdit::of(read);
             ShowConfig changed = read.show;
             retitleS4(changed);
             edit.setlist = changed.setlist;
             return apply(h, edit);
         },
         retitleS4, true},
    };
}

// ---- What changed since the editor read the show stays
// -----------------------------------------------------------------

TEST(ShowEngineEdits, AnEditMadeBeforeALiveChangeKeepsThatChange) {
    // Saved by the device of role a in one of the cases below. The lambda holds it by reference,
    // so it must outlive the list of changes.
    const RoleLayout layout{{"talk-a-b", TileLayout{0, 0, 2, 1, 1.25, std::nullopt}}};
    struct LiveChange {
        const char* name;
        std::function<void(EngineHarness&, Crew&)> make;
    };
    const std::vector<LiveChange> changes{
        {"DeviceAdvances",
         [](EngineHarness& h, Crew& crew) {
             // Device a sends this because its role has the setlist permission; role b has no
             // permissions in this show.
             h.send(*crew.a, ClientMessage{SetlistControlPayload{SetlistAction::advance, {}, {}}});
         }},
        {"PanelSkips", [](EngineHarness& h, Crew&) { panelAction(h, SetlistAction::skip); }},
        {"PanelJumps", [](EngineHarness& h, Crew&) { panelAction(h, SetlistAction::jump, "s3"); }},
        {"PanelCues",
         [](EngineHarness& h, Crew&) { h.run([&](auto d) { h.engine->cueSetlistItem("s3", d); }); }},
        // The end of an alert's countdown, as the countdown's timer runs it.
        {"AlertAutoGo",
         [](EngineHarness& h, Crew&) {
             ShowEngineTestAccess::onCore(*h.engine,
                                          [](ShowEngine::Core& core) { core.setlistAutoGo("s4"); });
         }},
        {"DeviceSavesLayout",
         [&layout](EngineHarness& h, Crew& crew) {
             h.send(*crew.a, ClientMessage{SaveLayoutPayload{layout}});
         }},
    };
    // Two editors times six live changes gives twelve runs, each on an engine of its own so that
    // no change carries over into the next.
    for (const auto& editor : editorCases()) {
        for (const auto& change : changes) {
            const std::string label = std::string(editor.name) + "/" + change.name;
            EngineHarness h(editSetup());
            Crew crew(h);
            // The order is the point of the test: read the show, let it change, then apply an edit
            // made from the old read.
            const Running read = running(h);
            change.make(h, crew);
            const ShowConfig changed = running(h).show;
            // Without this check a live change that did nothing would let the rest of the case
            // pass while proving nothing.
            ASSERT_NE(changed, read.show) << label;
            // Taken after the live change, so the later "+ 1" counts the edit alone. The clear on
            // the next line does the same for the frames.
            const auto epochBefore = epoch(h);
            crew.clear();

            EXPECT_FALSE(editor.apply(h, read)) << label;
            // Starts from the show after the live change, not from the read. With PanelJumps and
            // ShowEdit, for example, s3 must stay current while role b becomes "Bravo 2".
            // Comparing whole shows also catches a field that the edit touched by mistake.
            ShowConfig expected = changed;
            editor.change(expected);
            const Running after = running(h);
            EXPECT_EQ(after.show, expected) << label;
            // An applied edit must leave the generation alone, or a second edit from the same read
            // would be refused.
            EXPECT_EQ(after.generation, read.generation) << label;
            EXPECT_EQ(h.store->loadShow("edits"), expected) << label;
            EXPECT_EQ(epoch(h), epochBefore + 1) << label;
            EXPECT_EQ(h.logTypes().back(), "CONFIG_UPDATED") << label;

            // Every device runs the merged show: its own layout, the live position as the engine has it.
            for (auto* device : {crew.a.get(), crew.b.get()}) {
                // The lists are compared exactly, so a missing, extra or reordered frame fails.
                // Only the setlist editor's case ends with SETLIST_SYNC.
                EXPECT_EQ(device->types(), editor.changesSetlist
                                               ? (Ids{"CONFIG_SYNC", "USER_STATE", "SETLIST_SYNC"})
                                               : (Ids{"CONFIG_SYNC", "USER_STATE"}))
                    << label;
                const auto config = device->last<ClientConfig>();
                ASSERT_TRUE(config) << label;
                EXPECT_EQ(config->reason, ConfigSyncReason::update) << label;
                EXPECT_EQ(config->setlistLive, expected.setlistLive) << label;
                EXPECT_EQ(config->setlist, expected.setlist) << label;
                EXPECT_EQ(config->roles, expected.roles) << label;
            }
            // When the expected show has layouts, device a must get the one for its own role;
            // otherwise its config must carry none.
            EXPECT_EQ(crew.a->last<ClientConfig>()->layout,
                      expected.layouts ? std::optional(expected.layouts->at("a")) : std::nullopt)
                << label;
            // The manager is sent no CONFIG_SYNC, just the user state and, for a setlist edit, the
            // setlist.
            EXPECT_EQ(crew.manager->types(),
                      editor.changesSetlist ? (Ids{"USER_STATE", "SETLIST_SYNC"}) : Ids{"USER_STATE"})
                << label;
            if (editor.changesSetlist) {
                EXPECT_EQ(
                    crew.manager->last<SetlistSyncPayload>(),
                    (SetlistSyncPayload{*expected.setlistFields, *expected.setlist, *expected.setlistLive}))
                    << label;
            }
        }
    }
}

// The editor keeps its copy between saves: an applied edit leaves the generation, so the next edit made
// from the same read lands too, and neither undoes the other.
TEST(ShowEngineEdits, EditsFromTheSameReadEachKeepWhatTheOtherChanged) {
    EngineHarness h(editSetup());
    const Running read = running(h);
    ShowEdit showEdit = ShowEdit::of(read);
    showEdit.name = "Edits, renamed";
    showEdit.cues->push_back(StageCue{"c2", "Go", std::string("now"), "b", "#00FF00", false, 1});
    ASSERT_FALSE(apply(h, showEdit));
    // Built from the old read, so it knows nothing of the new name or of cue c2 that the first
    // edit just added.
    SetlistEdit setlistEdit = SetlistEdit::of(read);
    setlistEdit.setlistAdvance = SetlistAdvanceMode::firstUnplayed;
    setlistEdit.setlistFields->push_back(SetlistField{"bpm", "BPM"});
    ASSERT_FALSE(apply(h, setlistEdit));

    // Built from the read plus both sets of changes, so it fails if the second edit puts back the
    // old name or cues.
    ShowConfig expected = read.show;
    expected.name = *showEdit.name;
    expected.cues = showEdit.cues;
    expected.setlistAdvance = SetlistAdvanceMode::firstUnplayed;
    expected.setlistFields = setlistEdit.setlistFields;
    EXPECT_EQ(running(h), (Running{expected, read.generation}));
    EXPECT_EQ(h.store->loadShow("edits"), expected);
}

// renameShow of the running show is no whole-show switch: an edit made before it still lands, and must not
// bring the old name back. Only an editor that renames the show sets the name.
TEST(ShowEngineEdits, TheShowEditKeepsARenameMadeSinceItWasReadUnlessItRenamesTheShow) {
    EngineHarness h(editSetup());
    const Running read = running(h);
    h.run([&](auto d) { h.engine->renameShow("edits", "Renamed on the panel", d); });
    ASSERT_EQ(running(h).show.name, "Renamed on the panel");
    // The rename has to leave the generation as it was, or the edit below would be refused before
    // any merging of names came into play.
    ASSERT_EQ(running(h).generation, read.generation);

    ShowEdit edit = ShowEdit::of(read);
    // A fresh edit carries no name at all, unlike its roles. An empty name means "keep the running
    // one", so an editor that did not rename cannot bring back the old name.
    EXPECT_EQ(edit.name, std::nullopt);
    edit.roles[1].name = "Bravo 2";
    ASSERT_FALSE(apply(h, edit));
    EXPECT_EQ(running(h).show.name, "Renamed on the panel");
    EXPECT_EQ(running(h).show.roles[1].name, "Bravo 2");
    EXPECT_EQ(h.store->loadShow("edits")->name, "Renamed on the panel");

    // The same edit object is used again. It still lands because neither the rename nor the first
    // apply moved the generation, and now that it has a name, that name wins.
    edit.name = "Named in the editor";
    ASSERT_FALSE(apply(h, edit));
    EXPECT_EQ(running(h).show.name, "Named in the editor");
    EXPECT_EQ(h.store->loadShow("edits")->name, "Named in the editor");
}

// ---- Rows the setlist edit takes away
// ----------------------------------------------------------------------------------

// Only the setlist edit can take rows away, so only it prunes the live state (a show may arrive with ids of
// rows it does not hold, from an import or an older station) and sends the setlist.
TEST(ShowEngineEdits, OnlyTheSetlistEditPrunesTheLiveStateAndSendsTheSetlist) {
    ShowConfig show = editShow();
    // Row s2 is current and s1 is done; "gone" matches no row in the setlist.
    show.setlistLive = SetlistLiveState{"s2", std::nullopt, {"s1", "gone"}, {}, 7};
    EngineHarness h(editSetup(show));
    Crew crew(h);
    const SetlistLiveState stale = *running(h).show.setlistLive;
    // Checks that the engine started with the unknown id still in place. If loading had dropped
    // it, the test could not tell which edit prunes.
    ASSERT_EQ(stale.doneItemIds, (Ids{"s1", "gone"}));

    ShowEdit showEdit = ShowEdit::of(running(h));
    showEdit.roles[1].name = "Bravo 2";
    ASSERT_FALSE(apply(h, showEdit));
    EXPECT_EQ(running(h).show.setlistLive, stale);
    EXPECT_EQ(h.store->loadShow("edits")->setlistLive, stale);
    for (auto* c : crew.all())
        EXPECT_TRUE(c->payloads<SetlistSyncPayload>().empty());
    EXPECT_EQ(crew.a->last<ClientConfig>()->setlistLive, stale);

    crew.clear();
    // The edit changes nothing, and still the live state is pruned: the done ids go from s1 and
    // "gone" to s1 alone, while s2 stays current.
    ASSERT_FALSE(apply(h, SetlistEdit::of(running(h))));
    const auto live = running(h).show.setlistLive;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->doneItemIds, Ids{"s1"});
    EXPECT_EQ(live->currentItemId, std::optional<std::string>("s2"));
    for (auto* c : crew.all())
        EXPECT_EQ(c->last<SetlistSyncPayload>(),
                  (SetlistSyncPayload{*show.setlistFields, *show.setlist, *live}));
}

TEST(ShowEngineEdits, TheSetlistEditDropsIdsOfRemovedRowsFromTheLiveState) {
    ShowConfig show = editShow();
    // Each of the four places holds a different row: s2 current, s4 cued, s1 done, s3 skipped.
    // Removing two rows then shows which places are emptied and which are kept.
    show.setlistLive = SetlistLiveState{"s2", "s4", {"s1"}, {"s3"}, 7};
    EngineHarness h(editSetup(show));
    Crew crew(h);
    // Taken before the edit as a lower bound for the new update time. The live state starts at 7,
    // so a time that was not refreshed would fall below it.
    const std::int64_t startMs = nowMs();

    SetlistEdit edit = SetlistEdit::of(running(h));
    // Taking s1 and s4 away must empty the done list and clear the cued row. The current s2 and
    // the skipped s3 still exist and must survive.
    std::erase_if(*edit.setlist, [](const SetlistItem& i) { return i.id == "s1" || i.id == "s4"; });
    edit.setlist->push_back(SetlistItem{"s5", "Song 5", 100, {}, {}, {}});
    ASSERT_FALSE(apply(h, edit));

    const auto live = running(h).show.setlistLive;
    ASSERT_TRUE(live);
    EXPECT_EQ(live->currentItemId, std::optional<std::string>("s2"));
    EXPECT_EQ(live->cuedItemId, std::nullopt);
    EXPECT_EQ(live->doneItemIds, Ids{});
    EXPECT_EQ(live->skippedItemIds, Ids{"s3"});
    EXPECT_GE(live->updatedAtMs, startMs);
    EXPECT_EQ(h.store->loadShow("edits")->setlistLive, live);
    for (auto* c : crew.all())
        EXPECT_EQ(c->last<SetlistSyncPayload>(),
                  (SetlistSyncPayload{*edit.setlistFields, *edit.setlist, *live}));
    EXPECT_EQ(crew.a->last<ClientConfig>()->setlistLive, live);

    // The whole list taken away: nothing is current any more, and everyone is told the list is empty.
    crew.clear();
    // Read again so that this edit starts from the pruned show with s5 in it.
    edit = SetlistEdit::of(running(h));
    edit.setlist.reset();
    edit.setlistFields.reset();
    ASSERT_FALSE(apply(h, edit));
    const auto emptied = running(h).show;
    EXPECT_FALSE(emptied.setlist);
    // The live state itself stays, with its ids emptied, even though the setlist is now absent.
    ASSERT_TRUE(emptied.setlistLive);
    EXPECT_EQ(emptied.setlistLive->currentItemId, std::nullopt);
    EXPECT_EQ(emptied.setlistLive->skippedItemIds, Ids{});
    // Compares the full list of setlist payloads, so each connection must get exactly one, holding
    // empty columns and rows.
    for (auto* c : crew.all())
        EXPECT_EQ(c->payloads<SetlistSyncPayload>(),
                  (std::vector{SetlistSyncPayload{{}, {}, *emptied.setlistLive}}));
}

// ---- Edits made from a show that no longer runs
// ------------------------------------------------------------------------

TEST(ShowEngineEdits, AnEditMadeFromAShowThatNoLongerRunsIsRefusedAndChangesNothing) {
    struct Switch {
        const char* name;
        std::function<void(EngineHarness&, Running&)> make; // may also change the edit's read
    };
    const std::vector<Switch> switches{
        {"AnotherShowActivated",
         [](EngineHarness& h, Running&) {
             h.get<std::optional<std::string>>([&](auto d) { h.engine->activateShow("other", d); });
         }},
        // The same id runs again, and after the system restore below with other roles.
        {"SameShowActivatedAgain",
         [](EngineHarness& h, Running&) {
             h.get<std::optional<std::string>>([&](auto d) { h.engine->activateShow("other", d); });
             h.get<std::optional<std::string>>([&](auto d) { h.engine->activateShow("edits", d); });
         }},
        {"SystemRestore",
         [](EngineHarness& h, Running&) {
             auto backup =
                 h.get<ShowEngine::ArchiveExport>([&](auto d) { h.engine->exportSystemArchive("2.4.0", d); });
             ASSERT_TRUE(std::holds_alternative<Bytes>(backup));
             // Changed by an edit, which leaves the generation: only the restore may change it.
             ShowEdit renamed = ShowEdit::of(running(h));
             renamed.roles[0].name = "Alpha after the backup";
             ASSERT_FALSE(apply(h, renamed));
             auto refused = h.get<std::optional<std::string>>(
                 [&](auto d) { h.engine->restoreSystemArchive(std::get<Bytes>(backup), d); });
             ASSERT_FALSE(refused) << *refused;
         }},
        {"ShowArchiveImported",
         [](EngineHarness& h, Running&) {
             auto file = h.get<ShowEngine::ArchiveExport>([&](auto d) { h.engine->exportShowArchive(d); });
             ASSERT_TRUE(std::holds_alternative<Bytes>(file));
             auto refused = h.get<std::optional<std::string>>(
                 [&](auto d) { h.engine->importShowArchive(std::get<Bytes>(file), d); });
             ASSERT_FALSE(refused) << *refused;
         }},
        // A template applied to the running show, keeping its id.
        {"WholeShowUpdate", [](EngineHarness& h, Running&) { ASSERT_FALSE(update(h, running(h).show)); }},
        {"NewShow",
         [](EngineHarness& h, Running&) {
             h.get<ShowEngine::ShowCreation>([&](auto d) { h.engine->createShow("Fresh", d); });
         }},
        {"NewShowFromTemplate",
         [](EngineHarness& h, Running&) {
             h.run([&](auto d) { h.engine->saveCurrentAsTemplate("Mine", d); });
             const auto saved =
                 h.get<std::vector<ShowStore::UserTemplate>>([&](auto d) { h.engine->listUserTemplates(d); });
             ASSERT_EQ(saved.size(), 1u);
             h.get<ShowEngine::ShowCreation>(
                 [&](auto d) { h.engine->createShowFromTemplate(saved[0].id, "From mine", d); });
         }},
        // The current generation, but another show's id.
        {"OtherShowsId", [](EngineHarness&, Running& read) { read.show.id = "other"; }},
    };
    for (const auto& s : switches) {
        for (const bool setlistEditor : {false, true}) {
            const std::string label = std::string(s.name) + (setlistEditor ? "/SetlistEdit" : "/ShowEdit");
            EngineHarness h(editSetup());
            Running read = running(h);
            s.make(h, read);
            // A failed ASSERT inside a lambda leaves just that lambda. This stops the test from
            // going on with a switch that did not happen.
            if (::testing::Test::HasFatalFailure()) return;
            h.sync();
            if (s.name != std::string("OtherShowsId")) {
                EXPECT_NE(running(h).generation, read.generation) << label;
            }
            // Devices join the show that runs now.
            auto a = h.join("d-a", "a");
            a->clear();
            // The baselines are taken after the switch and the join, so the comparisons below see
            // the refused edit alone.
            const Running before = running(h);
            const auto epochBefore = epoch(h);
            const auto logged = h.logs().size();

            Result result;
            if (setlistEditor) {
                SetlistEdit edit = SetlistEdit::of(read);
                // Emptying the list would be plain to see in the running show and in the store if
                // the edit got through.
                edit.setlist->clear();
                result = apply(h, edit);
            } else {
                ShowEdit edit = ShowEdit::of(read);
                edit.roles[1].name = "Bravo 2";
                result = apply(h, edit);
            }
            ASSERT_TRUE(result) << label;
            EXPECT_EQ(result->kind, FailureKind::showChanged) << label;
            EXPECT_EQ(result->message, kShowChanged) << label;
            EXPECT_EQ(running(h), before) << label;
            // Loaded by the id of the show that runs now, which in several cases is no longer
            // "edits".
            EXPECT_EQ(h.store->loadShow(before.show.id), before.show) << label;
            EXPECT_EQ(epoch(h), epochBefore) << label;
            EXPECT_EQ(h.logs().size(), logged) << label;
            EXPECT_TRUE(a->frames().empty()) << label;

            // Made from the show that runs now, it lands.
            ShowEdit fresh = ShowEdit::of(before);
            fresh.name = "Renamed";
            EXPECT_FALSE(apply(h, fresh)) << label;
            EXPECT_EQ(running(h).show.name, "Renamed") << label;
        }
    }
}

// A connection whose first close fails, as a transport in trouble might: the restore's reload stops there.
class FailingCloseConnection : public DeviceConnection {
public:
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return "192.168.1.60"; }
    void sendText(std::string) override {}
    void close(CloseCode) override {
        // exchange returns the old value and sets the flag in one step. The first call sees false
        // and throws; later calls see true and return, so a later close of the same connection
        // succeeds.
        if (!failed_.exchange(true)) throw std::runtime_error("close failed");
    }

private:
    const Uuid id_ = Uuid::random();
    std::atomic<bool> failed_{false};
};

// The database holds the archive's show from the moment the restore took: an edit made before must be
// refused even when the engine's reload stopped early.
TEST(ShowEngineEdits, ARestoreWhoseReloadStopsEarlyStillRefusesEditsMadeBeforeIt) {
    EngineHarness h(editSetup());
    auto backup =
        h.get<ShowEngine::ArchiveExport>([&](auto d) { h.engine->exportSystemArchive("2.4.0", d); });
    ASSERT_TRUE(std::holds_alternative<Bytes>(backup));
    // Read before the restore, from a show with the same id and content as the archive, so the
    // generation is what tells them apart.
    const Running read = running(h);
    // Attached before the restore so that the reload has this connection to close.
    h.run([&](auto d) { h.engine->attach(std::make_shared<FailingCloseConnection>(), d); });

    auto refused = h.get<std::optional<std::string>>(
        [&](auto d) { h.engine->restoreSystemArchive(std::get<Bytes>(backup), d); });
    // The restore is reported as done although a close threw.
    ASSERT_FALSE(refused) << *refused;
    EXPECT_NE(running(h).generation, read.generation);
    ShowEdit edit = ShowEdit::of(read);
    edit.roles[1].name = "Bravo 2";
    const Result result = apply(h, edit);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, FailureKind::showChanged);
    // The restored role name is still in the store, so the refused edit was not written there
    // either.
    EXPECT_EQ(h.store->loadShow("edits")->roles[1].name, "Bravo");
}

// ---- Merged shows that fail validation
// ---------------------------------------------------------------------------------

TEST(ShowEngineEdits, AMergedShowThatFailsValidationIsRefusedWithTheFault) {
    struct Case {
        const char* name;
        std::function<Result(EngineHarness&, const Running&)> apply;
        ValidationFault::Code code;
        const char* message;
    };
    const std::vector<Case> cases{
        {"NameCleared",
         [](EngineHarness& h, const Running& read) {
             ShowEdit edit = ShowEdit::of(read);
             // A name made of a single space counts as missing, just as an empty one would.
             edit.name = " ";
             return apply(h, edit);
         },
         ValidationFault::Code::missingIdentity, "למופע חייבים להיות מזהה ושם"},
        // The cue still targets the group the editor deleted.
        {"GroupOfACueDeleted",
         [](EngineHarness& h, const Running& read) {
             ShowEdit edit = ShowEdit::of(read);
             edit.groups.clear();
             return apply(h, edit);
         },
         ValidationFault::Code::invalidCue, "לקיו Places אין יעד תקין"},
        {"ThirteenColumns",
         [](EngineHarness& h, const Running& read) {
             SetlistEdit edit = SetlistEdit::of(read);
             // The show already has the "key" column, so twelve more make thirteen, one over the
             // limit of twelve.
             for (int i = 0; i < 12; ++i)
                 edit.setlistFields->push_back(SetlistField{"f" + std::to_string(i), "Column"});
             return apply(h, edit);
         },
         ValidationFault::Code::invalidSetlist, "סט ליסט מוגבל ל-12 עמודות מותאמות"},
        // Song 1 still holds a value for the column the editor removed.
        {"ColumnOfAValueRemoved",
         [](EngineHarness& h, const Running& read) {
             SetlistEdit edit = SetlistEdit::of(read);
             edit.setlistFields->clear();
             return apply(h, edit);
         },
         ValidationFault::Code::invalidSetlist, "לפריט \"Song 1\" ערך לעמודה שאינה קיימת"},
    };
    for (const auto& c : cases) {
        EngineHarness h(editSetup());
        Crew crew(h);
        const Running before = running(h);
        const auto epochBefore = epoch(h);
        const auto logged = h.logs().size();

        const Result result = c.apply(h, before);
        ASSERT_TRUE(result) << c.name;
        // Compares kind, message and code together, so a refusal for some other fault does not
        // pass.
        EXPECT_EQ(*result, (ShowEngine::ShowEditFailure{FailureKind::validationFault, c.message, c.code}))
            << c.name;
        EXPECT_EQ(running(h), before) << c.name;
        EXPECT_EQ(epoch(h), epochBefore) << c.name;
        EXPECT_EQ(h.logs().size(), logged) << c.name;
        for (auto* conn : crew.all())
            EXPECT_TRUE(conn->frames().empty()) << c.name;
    }
}

// ---- A store that does not take the show
// -------------------------------------------------------------------------------

TEST(ShowEngineEdits, AnUpdateTheStoreDoesNotTakeIsAFailureAndRunsNothing) {
    struct Case {
        const char* name;
        std::function<Result(EngineHarness&, const Running&)> apply;
        std::function<void(const ShowConfig&)> check; // of the show once the store works again
    };
    const std::vector<Case> cases{
        {"UpdateShow",
         [](EngineHarness& h, const Running& read) {
             ShowConfig show = read.show;
             show.roles[0].name = "Alpha 2";
             return update(h, show);
         },
         [](const ShowConfig& s) { EXPECT_EQ(s.roles[0].name, "Alpha 2"); }},
        {"ShowEdit",
         [](EngineHarness& h, const Running& read) {
             ShowEdit edit = ShowEdit::of(read);
             edit.name = "Edits 2";
             return apply(h, edit);
         },
         [](const ShowConfig& s) { EXPECT_EQ(s.name, "Edits 2"); }},
        {"SetlistEdit",
         [](EngineHarness& h, const Running& read) {
             SetlistEdit edit = SetlistEdit::of(read);
             // Leaves three of the four rows, which is the size checked once the store works
             // again.
             edit.setlist->pop_back();
             return apply(h, edit);
         },
         [](const ShowConfig& s) { EXPECT_EQ(s.setlist->size(), 3u); }},
    };
    for (const auto& c : cases) {
        EngineHarness h(editSetup());
        Crew crew(h);
        const Running before = running(h);
        const auto epochBefore = epoch(h);
        const auto logged = h.logs().size();
        // With the table renamed, saving a show fails while the database stays open. Its rows are
        // kept, so renaming it back restores the store as it was.
        h.store->database().exec("ALTER TABLE shows RENAME TO shows_away");

        const Result result = c.apply(h, before);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->kind, FailureKind::saveFailed) << c.name;
        // Only the start is fixed; what follows may vary, so the message is printed when the check
        // fails.
        EXPECT_TRUE(result->message.starts_with(kSaveFailed)) << c.name << ": " << result->message;
        // The failure is also kept as the engine's standing warning, with the same text the caller
        // got.
        EXPECT_EQ(h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); }),
                  result->message)
            << c.name;
        EXPECT_EQ(running(h), before) << c.name;
        EXPECT_EQ(epoch(h), epochBefore) << c.name;
        EXPECT_EQ(h.logs().size(), logged) << c.name;
        for (auto* conn : crew.all())
            EXPECT_TRUE(conn->frames().empty()) << c.name;

        // Once the store takes it again, the same edit lands and the warning goes.
        h.store->database().exec("ALTER TABLE shows_away RENAME TO shows");
        // Uses the read from before the failure. It lands because the failed save left the running
        // show and its generation untouched.
        EXPECT_FALSE(c.apply(h, before)) << c.name;
        c.check(running(h).show);
        c.check(*h.store->loadShow("edits"));
        // One step for two attempts: the failed one must not have counted.
        EXPECT_EQ(epoch(h), epochBefore + 1) << c.name;
        EXPECT_FALSE(h.get<std::optional<std::string>>([&](auto d) { h.engine->persistenceWarning(d); }))
            << c.name;
        // The devices got nothing from the failed attempt, so the first frame they see belongs to
        // the one that was saved.
        EXPECT_EQ(crew.a->types().front(), "CONFIG_SYNC") << c.name;
    }
}

} // namespace
} // namespace ov::test
