// The operator's commands of the station model over a real engine, store and control server on free ports
// in a temporary data directory: each family's main path and its refusals, the edits' base, the restore's
// pairing code, the history's CSV file and the automatic backups as the model runs them.

#include "ModelTestOptions.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "QtEventLoop.hpp"
#include "StoreHold.hpp"
#include "Support/Files.hpp"

#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::kDeadline;

// A command's outcome as its completion reported it.
struct Outcome {
    bool done = false;
    std::optional<std::string> failure;

    AppModel::CommandDone callback() {
        return [this](std::optional<std::string> text) {
            failure = std::move(text);
            done = true;
        };
    }
};

// Answers the save dialog with a fixed choice; none is a cancel.
class FixedDialogs final : public FileDialogProvider {
public:
    void chooseFileToSave(Request request, Answer answer) override {
        asked.push_back(request);
        answer(choice);
    }
    void chooseFileToOpen(Request, Answer answer) override { answer(std::nullopt); }

    std::optional<fs::path> choice;
    std::vector<Request> asked;
};

class Notices final : public BootObserver {
public:
    void bootStageChanged(const std::string&) override {}
    void startupErrorChanged(const std::string&) override {}
    void serverReady() override {}
    void notice(const std::string& text) override { lines.push_back(text); }

    bool has(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
    }
    std::vector<std::string> lines;
};

using test::readFile;

class AppModelCommands : public ::testing::Test {
protected:
    fs::path dataDirectory() const { return home.path / "com.tessavane.orvanta2"; }

    BootOptions options() {
        BootOptions o = test::quietBootOptions(home.path);
        o.fileDialogs = &dialogs;
        return o;
    }

    std::unique_ptr<AppModel> booted(BootOptions o, BootObserver* observer = nullptr, bool firstPull = true) {
        auto model = std::make_unique<AppModel>(std::move(o), observer);
        bool finished = false;
        model->boot([&] { finished = true; });
        test::requireBooted(test::runUntil([&] { return finished; }, kDeadline), "the boot never finished");
        test::requireBooted(model->serverRunning(), "the server is not running");
        if (!firstPull) return model;
        // The first pull, so that the devices are there as well.
        bool pulled = false;
        model->refreshShow([&] { pulled = true; });
        test::requireBooted(test::runUntil([&] { return pulled; }, kDeadline), "the first pull never came");
        return model;
    }

    static void wait(const Outcome& outcome) {
        ASSERT_TRUE(test::runUntil([&] { return outcome.done; }, kDeadline));
    }
    static void waitFor(const std::function<bool()>& condition) {
        ASSERT_TRUE(test::runUntil(condition, kDeadline));
    }

    // The engine's running show, read off the main thread's loop.
    static ShowConfig engineShow(AppModel& model) {
        std::promise<ShowConfig> read;
        model.engine()->show([&](ShowConfig show) { read.set_value(std::move(show)); });
        return read.get_future().get();
    }
    static std::string engineCode(AppModel& model) {
        std::promise<std::string> read;
        model.engine()->currentPairingCode([&](std::string code) { read.set_value(std::move(code)); });
        return read.get_future().get();
    }

    test::TempDir home;
    FixedDialogs dialogs;
};

// ---- Devices ---------------------------------------------------------------------------------------------

TEST_F(AppModelCommands, DevicesAreAssignedAndUnpairedAndTheStationsOwnDeviceIsRefusedWithTheEnginesText) {
    {
        ShowStore store(dataDirectory());
        store.upsertDevice("d1", "Tablet", "foh");
        store.upsertDevice("d2", "Phone", "foh");
    }
    auto model = booted(options());
    const auto roleOf = [&](const std::string& id) -> std::optional<std::string> {
        for (const auto& row : model->deviceRows())
            if (row.deviceId == id) return row.roleId;
        return std::nullopt;
    };
    Outcome assigned;
    model->assignDevice("d1", "stage", assigned.callback());
    wait(assigned);
    EXPECT_FALSE(assigned.failure);
    EXPECT_EQ(roleOf("d1"), std::optional<std::string>("stage")) << "the completion comes once pulled";

    Outcome unpaired;
    model->unpairDevice("d2", unpaired.callback());
    wait(unpaired);
    EXPECT_FALSE(unpaired.failure);
    EXPECT_FALSE(roleOf("d2")) << "the completion comes once pulled";
    waitFor([&] { return !model->pullInFlight(); });
    for (const auto& status : model->deviceStatuses())
        EXPECT_NE(status.deviceId, "d2");
    EXPECT_FALSE(model->statusMessage()) << "an ordinary device command reports nothing";

    // Moving or forgetting the station's own device would close its link for good: the engine refuses, and
    // its text is what the operator reads.
    struct Case {
        const char* name;
        std::function<void(AppModel&, AppModel::CommandDone)> command;
        const char* text;
    };
    const std::vector<Case> cases{
        {"assign",
         [](AppModel& m, AppModel::CommandDone d) {
             m.assignDevice(m.stationDeviceId(), "foh", std::move(d));
         },
         "לא ניתן לשנות את התפקיד של עמדת התחנה"},
        {"unpair",
         [](AppModel& m, AppModel::CommandDone d) { m.unpairDevice(m.stationDeviceId(), std::move(d)); },
         "לא ניתן לבטל את הצימוד של עמדת התחנה"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setStatusMessage(std::nullopt);
        Outcome refused;
        c.command(*model, refused.callback());
        wait(refused);
        EXPECT_EQ(refused.failure, std::string(c.text));
        EXPECT_EQ(model->statusMessage(), std::string(c.text));
    }
}

TEST_F(AppModelCommands, BeforeTheBootCommandsAskNothingAndSayTheServerIsNotUp) {
    AppModel model(options());
    Outcome assign, importShow, importSystem;
    model.assignDevice("d1", "foh", assign.callback());
    model.importShowBackup(Bytes{1, 2, 3}, importShow.callback());
    model.importSystemBackup(Bytes{1, 2, 3}, importSystem.callback());
    std::optional<std::optional<Bytes>> exported;
    model.exportSystemBackup([&](std::optional<Bytes> bytes) { exported = std::move(bytes); });
    bool seeded = false;
    model.seedQuickFeedFromLog([&] { seeded = true; });
    std::optional<BackupReport> backup;
    model.runBackupPass([&](const BackupReport& report) { backup = report; });
    EXPECT_FALSE(assign.done) << "answers come on a later turn, never inside the call";
    EXPECT_FALSE(seeded);
    EXPECT_FALSE(backup);
    wait(assign);
    wait(importShow);
    wait(importSystem);
    waitFor([&] { return exported.has_value() && seeded && backup.has_value(); });
    EXPECT_FALSE(backup->written);
    EXPECT_FALSE(backup->error.empty());
    EXPECT_TRUE(model.quickFeed().empty());
    const std::string notUp = L10n::t("p.app.serverNotUp");
    EXPECT_EQ(assign.failure, notUp);
    EXPECT_EQ(importShow.failure, notUp);
    EXPECT_EQ(importSystem.failure, notUp);
    EXPECT_FALSE(*exported);
    EXPECT_FALSE(model.show());
    EXPECT_FALSE(model.statusMessage());
}

// ---- Live control ----------------------------------------------------------------------------------------

struct TargetCase {
    const char* name;
    std::string target;
    std::vector<std::string> expected;
};

class CueTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(CueTargets, FollowTheModelsShow) {
    AppModel model(BootOptions{});
    ShowConfig show;
    show.roles = {Role{"production", "P", "#000000", std::nullopt, std::nullopt},
                  Role{"foh", "F", "#000000", std::nullopt, std::nullopt},
                  Role{"stage", "S", "#000000", std::nullopt, std::nullopt}};
    show.groups = {Group{"crew", "Crew", {"production", "stage"}}};
    show.cues =
        std::vector<StageCue>{StageCue{"c", "Cue", std::nullopt, GetParam().target, "#000000", false, 0}};
    model.setShow(show);
    EXPECT_EQ(model.cueTargets("c"), GetParam().expected);
    EXPECT_TRUE(model.cueTargets("missing").empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, CueTargets,
                         ::testing::Values(TargetCase{"all", "__all__", {"foh", "stage"}},
                                           TargetCase{"group", "group:crew", {"production", "stage"}},
                                           TargetCase{"missingGroup", "group:none", {}},
                                           TargetCase{"role", "nobody", {"nobody"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelCommands, CuesAnnouncementsAndClearingKeepTheLastSentAlert) {
    auto model = booted(options());
    std::optional<std::optional<std::string>> sent;
    const auto answer = [&](std::optional<std::string> id) { sent = std::move(id); };

    model->sendCue("cue-lights", CueKind::standby, 5, answer);
    waitFor([&] { return sent.has_value(); });
    ASSERT_TRUE(*sent);
    const std::string cueAlert = **sent;
    EXPECT_EQ(model->lastSentAlertId(), cueAlert);
    EXPECT_EQ(model->alertAcks().at(cueAlert), std::vector<std::string>{});
    EXPECT_EQ(model->lastSentAlertTargets(), model->cueTargets("cue-lights"));
    EXPECT_FALSE(model->lastSentAlertTargets().empty());

    // An unknown cue sends nothing and leaves the last alert as it was.
    sent.reset();
    model->sendCue("no-such-cue", CueKind::go, std::nullopt, answer);
    waitFor([&] { return sent.has_value(); });
    EXPECT_FALSE(*sent);
    EXPECT_EQ(model->lastSentAlertId(), cueAlert);

    // A blank announcement sends nothing, whatever its spaces are; one with spaces around goes out as typed.
    const std::vector<std::pair<const char*, std::string>> blanks{
        {"empty", ""},
        {"ascii", " \n\t \r"},
        {"no-break spaces", "\xC2\xA0\xC2\xA0"},
        {"ideographic space", "\xE3\x80\x80"},
        {"mixed", "\xE2\x80\x83 \xC2\xA0\n\xE3\x80\x80\xE2\x80\xA8"},
    };
    for (const auto& [name, text] : blanks) {
        SCOPED_TRACE(name);
        sent.reset();
        model->announce(text, 1, answer);
        waitFor([&] { return sent.has_value(); });
        EXPECT_FALSE(*sent);
        EXPECT_EQ(model->lastSentAlertId(), cueAlert);
    }
    sent.reset();
    model->announce("  Places  ", 1, answer);
    waitFor([&] { return sent.has_value(); });
    ASSERT_TRUE(*sent);
    EXPECT_EQ(model->lastSentAlertId(), **sent);
    const auto& targets = model->lastSentAlertTargets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), std::string(ShowDefaults::productionRoleId)), 0);
    EXPECT_EQ(targets.size(), model->show()->roles.size() - 1);

    model->clearCue();
    EXPECT_FALSE(model->lastSentAlertId());
    EXPECT_EQ(model->alertAcks().count(cueAlert), 1u) << "clearing keeps the acknowledgements";
}

TEST_F(AppModelCommands, AcknowledgementsAreKeptForTheNewestAlertsOnly) {
    auto model = booted(options());
    std::vector<std::string> ids;
    for (std::size_t i = 0; i <= AppModel::alertAcksKept; ++i)
        model->announce("call " + std::to_string(i), 0,
                        [&](std::optional<std::string> id) { ids.push_back(*id); });
    waitFor([&] { return ids.size() == AppModel::alertAcksKept + 1; });
    EXPECT_EQ(model->alertAcks().size(), AppModel::alertAcksKept);
    EXPECT_EQ(model->alertAcks().count(ids.front()), 0u);
    EXPECT_EQ(model->alertAcks().count(ids.back()), 1u);
}

TEST_F(AppModelCommands, SetlistCommandsReachTheEngineAndThePulledState) {
    auto model = booted(options());
    ASSERT_TRUE(model->setlistState());
    const auto before = model->setlistState()->currentItemId;

    Outcome advanced;
    model->setlist(SetlistAction::advance, std::nullopt, std::nullopt, advanced.callback());
    wait(advanced);
    EXPECT_FALSE(advanced.failure);
    EXPECT_NE(model->setlistState()->currentItemId, before);
    EXPECT_EQ(model->setlistState(), engineShow(*model).setlistLive);

    Outcome cued;
    model->cueSetlistItem("s-encore", cued.callback());
    wait(cued);
    EXPECT_EQ(model->setlistState()->cuedItemId, std::optional<std::string>("s-encore"));

    // A jump to an unknown item changes nothing, but the show is still pulled.
    const auto state = model->setlistState();
    Outcome jumped;
    model->setlist(SetlistAction::jump, "no-such-item", std::nullopt, jumped.callback());
    wait(jumped);
    EXPECT_EQ(model->setlistState(), state);
}

TEST_F(AppModelCommands, TimerAndForcedMuteReachTheEngineOnlyWhenThereIsSomethingToDo) {
    Notices notices;
    auto model = booted(options(), &notices);
    // The start's backup logs its entry when it is written: cleared only after that.
    waitFor([&] { return notices.has("backup written: "); });
    bool cleared = false;
    model->clearHistory([&] { cleared = true; });
    waitFor([&] { return cleared; });

    model->startTimer(0, "never");       // no time: nothing sent
    model->muteDevice("nobody-talking"); // muted only while talking
    model->startTimer(1, "");            // one second, no label
    model->cancelTimer();
    bool loaded = false;
    model->refreshHistory([&] { loaded = true; }); // behind the commands on the engine
    waitFor([&] { return loaded; });
    std::vector<std::string> types;
    for (auto it = model->logEntries().rbegin(); it != model->logEntries().rend(); ++it)
        types.push_back(it->type);
    EXPECT_EQ(types,
              (std::vector<std::string>{"HISTORY_CLEARED", "SHOW_TIMER_STARTED", "SHOW_TIMER_CANCELLED"}));
    ASSERT_EQ(model->logEntries().size(), 3u);
    EXPECT_NE(model->logEntries()[1].payloadJson.find("\"seconds\":\"1\""), std::string::npos)
        << model->logEntries()[1].payloadJson;
}

struct SecondsCase {
    std::optional<qlonglong> stored;
    std::int64_t read;
};

class SavedAlertSeconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SavedAlertSeconds, ReadsWithinOneToSixHundredElseThirty) {
    AppModel model(BootOptions{});
    QSettings settings;
    if (GetParam().stored)
        settings.setValue(QStringLiteral("orvanta-alert-seconds"), *GetParam().stored);
    else
        settings.remove(QStringLiteral("orvanta-alert-seconds"));
    settings.sync();
    EXPECT_EQ(AppModel::savedAlertSeconds(), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Values, SavedAlertSeconds,
                         ::testing::Values(SecondsCase{std::nullopt, 30}, SecondsCase{0, 30},
                                           SecondsCase{601, 30}, SecondsCase{-5, 30}, SecondsCase{1, 1},
                                           SecondsCase{600, 600}, SecondsCase{45, 45}));

TEST(SavedAlertSecondsWrite, ClampsToOneToSixHundred) {
    for (auto [written, stored] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1000, 600}, {45, 45}}) {
        AppModel::setSavedAlertSeconds(written);
        EXPECT_EQ(QSettings().value(QStringLiteral("orvanta-alert-seconds")).toLongLong(), stored) << written;
    }
}

// ---- Show and setlist edits ------------------------------------------------------------------------------

TEST_F(AppModelCommands, QuickSuccessiveSetlistEditsBuildOnTheLastOneSent) {
    auto model = booted(options());
    const std::size_t songs = model->show()->setlist->size();

    // Two songs added in one turn of the loop: the second edit must carry the first.
    Outcome first, second;
    for (auto [id, outcome] : {std::pair<const char*, Outcome*>{"new-a", &first}, {"new-b", &second}}) {
        auto edit = model->setlistEditBase();
        ASSERT_TRUE(edit);
        edit->setlist->push_back(
            SetlistItem{id, std::string(id), 60, std::nullopt, std::nullopt, std::nullopt});
        model->applySetlistEdit(std::move(*edit), outcome->callback());
    }
    EXPECT_TRUE(model->editPending());
    wait(first);
    wait(second);
    EXPECT_FALSE(first.failure);
    EXPECT_FALSE(second.failure);
    EXPECT_FALSE(model->editPending());
    const auto setlist = *engineShow(*model).setlist;
    ASSERT_EQ(setlist.size(), songs + 2);
    EXPECT_EQ(setlist[songs].id, "new-a");
    EXPECT_EQ(setlist[songs + 1].id, "new-b");
    EXPECT_EQ(model->show()->setlist, setlist) << "the completion comes once the show is pulled";

    // A refused edit is the completion's text alone (the setlist page shows it; the talk bar's line keeps
    // what it said), and is no base for the next.
    const std::optional<std::string> statusBefore = model->statusMessage();
    auto bad = model->setlistEditBase();
    bad->setlist->push_back(bad->setlist->front()); // the same id twice
    Outcome refused;
    model->applySetlistEdit(std::move(*bad), refused.callback());
    wait(refused);
    ASSERT_TRUE(refused.failure);
    EXPECT_FALSE(refused.failure->empty());
    EXPECT_EQ(model->statusMessage(), statusBefore);
    EXPECT_EQ(model->setlistEditBase()->setlist, setlist);

    // The advance mode is an edit of the base like any other.
    Outcome mode;
    model->setAdvanceMode(SetlistAdvanceMode::firstUnplayed, mode.callback());
    wait(mode);
    EXPECT_FALSE(mode.failure);
    EXPECT_EQ(engineShow(*model).setlistAdvance, SetlistAdvanceMode::firstUnplayed);
}

TEST_F(AppModelCommands, AShowEditMadeBeforeAShowSwitchIsRefusedAndTheSetlistStateIsReplaced) {
    auto model = booted(options());
    ASSERT_TRUE(model->setlistState());
    auto stale = model->showEditBase();
    ASSERT_TRUE(stale);

    Outcome renamed;
    auto edit = *stale;
    edit.name = "Renamed";
    model->applyShowEdit(edit, renamed.callback());
    wait(renamed);
    EXPECT_FALSE(renamed.failure);
    EXPECT_EQ(model->show()->name, "Renamed");

    // Another show runs: its setlist has no live state, and the old show's marks must not stay.
    Outcome created;
    model->createShow("Second", created.callback());
    wait(created);
    waitFor([&] { return model->show() && model->show()->name == "Second" && !model->pullInFlight(); });
    EXPECT_FALSE(model->setlistState());

    Outcome late;
    model->applyShowEdit(*stale, late.callback());
    wait(late);
    ASSERT_TRUE(late.failure);
    EXPECT_EQ(model->statusMessage(), late.failure);
    EXPECT_EQ(engineShow(*model).name, "Second");
}

TEST_F(AppModelCommands, EditsMadeRightAfterTheBootBeforeAnyPullAreTakenByTheEngine) {
    // The show read at the boot is the edits' base until the first pull: made on it, an edit is the
    // running show's and not refused as made on another one.
    struct Case {
        const char* name;
        // Sends the edit; false when the model had no base to make it on.
        std::function<bool(AppModel&, AppModel::CommandDone)> edit;
        std::function<bool(const ShowConfig&)> landed;
    };
    const std::vector<Case> cases{
        {"show edit",
         [](AppModel& m, AppModel::CommandDone d) {
             auto base = m.showEditBase();
             if (!base) return false;
             base->name = "Renamed at once";
             m.applyShowEdit(std::move(*base), std::move(d));
             return true;
         },
         [](const ShowConfig& show) { return show.name == "Renamed at once"; }},
        {"advance mode",
         [](AppModel& m, AppModel::CommandDone d) {
             if (!m.setlistEditBase()) return false;
             m.setAdvanceMode(SetlistAdvanceMode::firstUnplayed, std::move(d));
             return true;
         },
         [](const ShowConfig& show) { return show.setlistAdvance == SetlistAdvanceMode::firstUnplayed; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = booted(options(), nullptr, /*firstPull=*/false);
        Outcome edited;
        ASSERT_TRUE(c.edit(*model, edited.callback())) << "the show read at the boot is a base";
        wait(edited);
        EXPECT_FALSE(edited.failure) << *edited.failure;
        EXPECT_TRUE(c.landed(engineShow(*model)));
        model->shutdown();
    }
}

// ---- Show library ----------------------------------------------------------------------------------------

TEST_F(AppModelCommands, TheShowLibraryCommandsRefreshTheListsAndTheRunningShow) {
    auto model = booted(options());
    const std::string demoId = model->show()->id;
    const auto named = [&](const std::string& name) -> const ShowEngine::ShowSummary* {
        for (const auto& s : model->showSummaries())
            if (s.name == name) return &s;
        return nullptr;
    };

    Outcome created;
    model->createShow("Tour", created.callback());
    wait(created);
    EXPECT_FALSE(created.failure);
    waitFor([&] { return named("Tour") && named("Tour")->isActive && model->show()->name == "Tour"; });
    const std::string tourId = model->show()->id;

    Outcome duplicated;
    model->duplicateShow(tourId, duplicated.callback());
    wait(duplicated);
    EXPECT_FALSE(duplicated.failure);
    waitFor([&] { return model->showSummaries().size() == 3; });

    Outcome renamed;
    model->renameShow(tourId, "Tour 2", renamed.callback());
    wait(renamed);
    waitFor([&] { return named("Tour 2") && model->show()->name == "Tour 2"; });

    std::optional<bool> deleted;
    model->deleteShow(tourId, [&](bool d) { deleted = d; });
    waitFor([&] { return deleted.has_value(); });
    EXPECT_FALSE(*deleted) << "the running show stays";
    EXPECT_TRUE(named("Tour 2"));

    Outcome activated;
    model->activateShow(demoId, activated.callback());
    wait(activated);
    EXPECT_FALSE(activated.failure);
    EXPECT_EQ(model->show()->id, demoId) << "the completion comes once the show is pulled";
    deleted.reset();
    model->deleteShow(tourId, [&](bool d) { deleted = d; });
    waitFor([&] { return deleted.has_value(); });
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(named("Tour 2"));

    Outcome saved;
    model->saveCurrentAsTemplate("Base", saved.callback());
    wait(saved);
    ASSERT_EQ(model->userTemplates().size(), 1u);
    Outcome fromTemplate;
    model->createShowFromTemplate(model->userTemplates().front().id, "From base", fromTemplate.callback());
    wait(fromTemplate);
    EXPECT_FALSE(fromTemplate.failure);
    waitFor([&] { return model->show()->name == "From base"; });
    Outcome dropped;
    model->deleteUserTemplate(model->userTemplates().front().id, dropped.callback());
    wait(dropped);
    EXPECT_TRUE(model->userTemplates().empty());
}

// ---- Manager accounts ------------------------------------------------------------------------------------

TEST_F(AppModelCommands, ManagerAccountsAreSavedAndDeletedAndARefusedSaveIsShown) {
    auto model = booted(options());
    ShowStore::ManagerAccount account{"acc-1", "Dana", "dana", "admin", {}, {}, true};
    Outcome saved;
    model->saveManagerAccount(account, std::string("secret-pass"), saved.callback());
    wait(saved);
    EXPECT_FALSE(saved.failure);
    ASSERT_EQ(model->managerAccounts().size(), 1u);
    EXPECT_EQ(model->managerAccounts().front().username, "dana");

    // Refused saves say why in the panel's own words, never the store's; the list still reloads. A new
    // account without a password cannot be stored (it is not there to update); a user name another account
    // has, in any letter case, is taken.
    struct Refused {
        const char* what;
        ShowStore::ManagerAccount account;
        std::optional<std::string> password;
        const char* key;
    };
    const Refused refusals[] = {
        {"no such account",
         {"acc-2", "Eli", "eli", "admin", {}, {}, true},
         std::nullopt,
         "p.managers.accountGone"},
        {"user name taken",
         {"acc-3", "Dan", "DANA", "admin", {}, {}, true},
         "pass",
         "p.managers.usernameTaken"},
    };
    for (const Refused& c : refusals) {
        SCOPED_TRACE(c.what);
        Outcome refused;
        model->saveManagerAccount(c.account, c.password, refused.callback());
        wait(refused);
        EXPECT_EQ(refused.failure, L10n::t(c.key));
        EXPECT_EQ(model->statusMessage(), refused.failure);
        EXPECT_EQ(model->managerAccounts().size(), 1u);
    }

    Outcome deleted;
    model->deleteManagerAccount("acc-1", deleted.callback());
    wait(deleted);
    EXPECT_TRUE(model->managerAccounts().empty());
}

// ---- Archives
// ----------------------------------------------------------------------------------------------

TEST_F(AppModelCommands, AShowArchiveRoundTripsAndAForeignFileIsRefusedWithTheEnginesText) {
    auto model = booted(options());
    std::optional<std::optional<Bytes>> archive;
    model->exportShowBackup([&](std::optional<Bytes> bytes) { archive = std::move(bytes); });
    waitFor([&] { return archive.has_value(); });
    ASSERT_TRUE(*archive);

    Outcome created;
    model->createShow("Other", created.callback());
    wait(created);

    Outcome imported;
    model->importShowBackup(**archive, imported.callback());
    wait(imported);
    EXPECT_FALSE(imported.failure);
    EXPECT_EQ(model->show(), engineShow(*model));
    EXPECT_NE(model->show()->name, "Other");

    const ShowConfig before = *model->show();
    Outcome refused;
    const std::string junk = "{\"not\":\"a show\"}";
    model->importShowBackup(Bytes(junk.begin(), junk.end()), refused.callback());
    wait(refused);
    ASSERT_TRUE(refused.failure);
    EXPECT_FALSE(refused.failure->empty());
    EXPECT_EQ(model->show(), before);
}

TEST_F(AppModelCommands, ASystemRestoreBringsBackItsPairingCodeInTheModelAndTheEngine) {
    auto model = booted(options());
    const std::string archivedCode = model->pairingCode();
    std::optional<std::optional<Bytes>> archive;
    model->exportSystemBackup([&](std::optional<Bytes> bytes) { archive = std::move(bytes); });
    waitFor([&] { return archive.has_value(); });
    ASSERT_TRUE(*archive);

    Outcome rotated;
    model->rotatePairingCode(rotated.callback());
    wait(rotated);
    ASSERT_NE(model->pairingCode(), archivedCode);
    EXPECT_EQ(engineCode(*model), model->pairingCode());

    Outcome restored;
    model->importSystemBackup(**archive, restored.callback());
    wait(restored);
    EXPECT_FALSE(restored.failure);
    // The code shown is the one the engine checks joins against: the restored one.
    EXPECT_EQ(model->pairingCode(), archivedCode);
    EXPECT_EQ(engineCode(*model), archivedCode);
    if (model->pairingLink()) {
        EXPECT_NE(model->pairingLink()->find(archivedCode), std::string::npos);
    }

    Outcome refused;
    model->importSystemBackup(Bytes{1, 2, 3, 4}, refused.callback());
    wait(refused);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(model->pairingCode(), archivedCode);
}

TEST_F(AppModelCommands, ARotationRightBeforeARestoreLeavesStoreEngineAndModelOnTheRestoredCode) {
    auto model = booted(options());
    const std::string archivedCode = model->pairingCode();
    std::optional<std::optional<Bytes>> archive;
    model->exportSystemBackup([&](std::optional<Bytes> bytes) { archive = std::move(bytes); });
    waitFor([&] { return archive.has_value(); });
    ASSERT_TRUE(*archive);

    // Both are asked while the store is busy, so the rotated code's write and the restore wait for the same
    // lock and meet as they go on; the restore, asked last, must win.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Outcome rotated;
        Outcome restored;
        {
            test::StoreHold hold(*model->store());
            model->rotatePairingCode(rotated.callback());
            model->importSystemBackup(**archive, restored.callback());
            EXPECT_TRUE(hold.release());
        }
        wait(rotated);
        wait(restored);
        EXPECT_FALSE(rotated.failure);
        EXPECT_FALSE(restored.failure);
        EXPECT_EQ(model->pairingCode(), archivedCode);
        EXPECT_EQ(engineCode(*model), archivedCode);
        EXPECT_EQ(readPairingCode(*model->store()), archivedCode);
    }

    // A refused restore leaves the rotated code in force, and stored.
    Outcome rotated;
    Outcome refused;
    model->rotatePairingCode(rotated.callback());
    model->importSystemBackup(Bytes{1, 2, 3, 4}, refused.callback());
    wait(rotated);
    wait(refused);
    ASSERT_TRUE(refused.failure);
    EXPECT_NE(model->pairingCode(), archivedCode);
    EXPECT_EQ(engineCode(*model), model->pairingCode());
    EXPECT_EQ(readPairingCode(*model->store()), model->pairingCode());
}

TEST_F(AppModelCommands, ASettingChosenRightBeforeARestoreLandsFirstAndTheArchivesValueWins) {
    auto model = booted(options());
    model->setPanelTheme("light");
    waitFor([&] { return !model->settingWritesPending(); });
    std::optional<std::optional<Bytes>> archive;
    model->exportSystemBackup([&](std::optional<Bytes> bytes) { archive = std::move(bytes); });
    waitFor([&] { return archive.has_value(); });
    ASSERT_TRUE(*archive);

    // The theme's write waits for the busy store; the restore asked right after it must not be overtaken
    // by it.
    Outcome restored;
    {
        test::StoreHold hold(*model->store());
        model->setPanelTheme("dark");
        model->importSystemBackup(**archive, restored.callback());
        EXPECT_EQ(model->panelTheme(), "dark");
        EXPECT_TRUE(hold.release());
    }
    wait(restored);
    EXPECT_FALSE(restored.failure);
    waitFor([&] { return !model->settingWritesPending(); });
    EXPECT_EQ(model->store()->setting(SettingKey::panelTheme), "light");
    EXPECT_EQ(model->panelTheme(), "light");

    // A refused restore changes nothing: the theme chosen last stays, in the model and the store.
    model->setPanelTheme("dark");
    Outcome refused;
    model->importSystemBackup(Bytes{1, 2, 3, 4}, refused.callback());
    wait(refused);
    ASSERT_TRUE(refused.failure);
    waitFor([&] { return !model->settingWritesPending(); });
    EXPECT_EQ(model->store()->setting(SettingKey::panelTheme), "dark");
    EXPECT_EQ(model->panelTheme(), "dark");
}

// ---- History and the pairing code ------------------------------------------------------------------------

TEST_F(AppModelCommands, HistoryLoadsClearsAndSearches) {
    {
        ShowStore store(dataDirectory());
        store.saveTranscript(
            {"t1", "s1", "foh", {"stage"}, "lights up now", 0.9, "en", "2026-03-14T19:05:00Z"});
        store.saveTranscript(
            {"t2", "s2", "stage", {"foh"}, "curtain down", 0.9, "en", "2026-03-14T19:06:00Z"});
    }
    Notices notices;
    auto model = booted(options(), &notices);
    bool loaded = false;
    model->refreshHistory([&] { loaded = true; });
    waitFor([&] { return loaded; });

    // The start's backup logs its entry when it is written: cleared only after that.
    waitFor([&] { return notices.has("backup written: "); });
    bool cleared = false;
    model->clearHistory([&] { cleared = true; });
    waitFor([&] { return cleared; });
    ASSERT_EQ(model->logEntries().size(), 1u);
    EXPECT_EQ(model->logEntries().front().type, "HISTORY_CLEARED");
    EXPECT_TRUE(model->pttHistory().empty());

    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& t : model->transcriptResults())
            out.push_back(t.id);
        return out;
    };
    // Spaces of any width around the query are not part of it; a blank query lists the newest.
    model->searchTranscripts("\xE3\x80\x80 lights\t");
    waitFor([&] { return ids() == std::vector<std::string>{"t1"}; });
    model->searchTranscripts(" \xC2\xA0 ");
    waitFor([&] { return ids().size() == 2; });
    // Two searches in a row: only the second one's answer is shown, and the first one's never is.
    int changes = 0;
    std::vector<std::vector<std::string>> shown;
    QObject::connect(model.get(), &AppModel::transcriptResultsChanged, model.get(), [&] {
        ++changes;
        shown.push_back(ids());
    });
    model->searchTranscripts("lights");
    model->searchTranscripts("curtain");
    waitFor([&] { return changes > 0; });
    test::runPending();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"t2"}}));
}

TEST_F(AppModelCommands, TheEventLogCsvIsWrittenWhereChosenAndAFailedWriteIsShown) {
    auto model = booted(options());
    const fs::path good = home.path / "log.csv";

    dialogs.choice = good;
    Outcome written;
    model->exportHistoryCSV(written.callback());
    wait(written);
    EXPECT_FALSE(written.failure);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked.front().proposedName, "tessavane-orvanta-log.csv");
    EXPECT_FALSE(readFile(good).empty());
    EXPECT_FALSE(model->statusMessage());

    // Cancelled: nothing written, nothing said.
    dialogs.choice.reset();
    Outcome cancelled;
    model->exportHistoryCSV(cancelled.callback());
    wait(cancelled);
    EXPECT_FALSE(cancelled.failure);
    EXPECT_FALSE(model->statusMessage());

    // A folder that does not exist: the operator is told the report was not saved.
    dialogs.choice = home.path / "missing" / "log.csv";
    Outcome failed;
    model->exportHistoryCSV(failed.callback());
    wait(failed);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(model->statusMessage(), failed.failure);
    // In the panel's words alone: the system's reason goes to the log.
    EXPECT_EQ(*failed.failure, L10n::t("p.shows.saveFailed"));
    EXPECT_FALSE(fs::exists(home.path / "missing"));
}

TEST_F(AppModelCommands, ARotatedPairingCodeIsShownAndStored) {
    auto model = booted(options());
    const std::string before = model->pairingCode();
    Outcome rotated;
    model->rotatePairingCode(rotated.callback());
    wait(rotated);
    EXPECT_FALSE(rotated.failure);
    const std::string code = model->pairingCode();
    EXPECT_NE(code, before);
    EXPECT_EQ(code.size(), 6u);
    waitFor([&] { return readPairingCode(*model->store()) == code; });
}

TEST_F(AppModelCommands, TheQuickFeedIsRebuiltFromTheLogAtTheStart) {
    {
        ShowStore store(dataDirectory());
        store.log("QUICK_MESSAGE", {{"from", "foh"}, {"label", "Ready"}, {"targets", "stage  monitors"}},
                  "2026-03-14T19:05:00Z");
        store.log("QUICK_MESSAGE", {{"from", "stage"}, {"label", "Go"}}, "2026-03-14T19:06:00Z");
        store.log("SOMETHING_ELSE", {{"label", "not a message"}}, "2026-03-14T19:07:00Z");
    }
    auto model = booted(options());
    waitFor([&] { return model->quickFeed().size() == 2; });
    const auto& feed = model->quickFeed();
    EXPECT_EQ(feed[0].label, "Ready");
    EXPECT_EQ(feed[0].targetRoleIds, (std::vector<std::string>{"stage", "monitors"}));
    EXPECT_TRUE(feed[0].id.starts_with("log-"));
    EXPECT_EQ(feed[1].label, "Go");
    EXPECT_TRUE(feed[1].targetRoleIds.empty());
}

// ---- Automatic backups -----------------------------------------------------------------------------------

TEST_F(AppModelCommands, BackupsAreWrittenAtTheStartAndPrunedToTheNewestOfTheirOwn) {
    Notices notices;
    SystemTime clock = SystemTime(std::chrono::seconds(1800000000));
    BootOptions o = options();
    o.clock = [&clock] { return clock; };
    auto model = booted(std::move(o), &notices);
    EXPECT_TRUE(model->backupLoopRunning());
    const fs::path folder = dataDirectory() / "backups";
    waitFor([&] { return notices.has("backup written: "); });
    const auto systemBackups = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("system-"))
                names.insert(entry.path().filename());
        return names;
    };
    ASSERT_EQ(systemBackups().size(), 1u);

    // Older backups, and files of the operator's that merely end in ".tovx": only backups are pruned.
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "system-2020-01-%02dT00-00-00Z.tovx", day);
        std::ofstream(folder / name) << "old";
    }
    std::ofstream(folder / "keep-me.tovx") << "mine";
    std::ofstream(folder / "notes.txt") << "mine";

    clock += std::chrono::hours(12);
    std::optional<BackupReport> report;
    model->runBackupPass([&](const BackupReport& r) { report = r; });
    waitFor([&] { return report.has_value(); });
    ASSERT_TRUE(report->written) << report->error;
    const auto kept = systemBackups();
    EXPECT_EQ(kept.size(), 10u);
    EXPECT_TRUE(kept.count(report->written->filename().string()));
    EXPECT_FALSE(kept.count("system-2020-01-01T00-00-00Z.tovx"));
    EXPECT_TRUE(fs::exists(folder / "keep-me.tovx"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    // No temporary file is left beside the backups.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name.starts_with("system-") || name == "keep-me.tovx" || name == "notes.txt") << name;
    }
    model->shutdown();
    EXPECT_FALSE(model->backupLoopRunning());
}

TEST_F(AppModelCommands, AFailedBackupIsReported) {
    Notices notices;
    auto model = booted(options(), &notices);
    waitFor([&] { return notices.has("backup written: "); });
    // The folder's place taken by a file: the pass cannot write, and says so.
    const fs::path folder = dataDirectory() / "backups";
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    std::optional<BackupReport> report;
    model->runBackupPass([&](const BackupReport& r) { report = r; });
    waitFor([&] { return report.has_value(); });
    EXPECT_FALSE(report->written);
    EXPECT_TRUE(notices.has("backup failed: "));
}

} // namespace
} // namespace ov
