// The show editor page over a real model, engine and store: the autosave and what it leaves alone, refused
// saves, leaving the page, show switches, backup and restore through the file dialogs, the focus request,
// and the desktop's own dialogs.

#include "EditorTestSupport.hpp"
#include "QtWarnings.hpp"

#include "../../Support/Pictures.hpp"

#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/QuickStartCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/Shell/AppShell.hpp"
#include "OrvantaMac/Shell/DialogProviders.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/SingleShot.hpp"

#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"

#include "OVLocale/L10n.hpp"

#include "OVServerKit/Engine/ShowArchive.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using editor::ShowEditorPage;
using editor::ShowsManagerCard;

fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Counts the times a widget is shown.
class ShowCounter final : public QObject {
public:
    explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++count;
        return false;
    }
};

class EditorFrame : public EditorStation {
protected:
    // The first role of the running show other than production.
    std::string crewRole() const {
        for (const Role& role : model_->show()->roles)
            if (role.id != "production") return role.id;
        ADD_FAILURE() << "the show has no crew role";
        return {};
    }

    fs::path tempFile(const std::string& name) const { return fs::path(dir_.path().toStdString()) / name; }

    // The page's timer of that name, moved on by the test from now on; none when the page has no such timer.
    static editor::SingleShot* manualTimer(ShowEditorPage& page, const char* name) {
        auto* timer = page.findChild<editor::SingleShot*>(QString::fromLatin1(name));
        if (timer) timer->useManualTime();
        return timer;
    }

    // Waits for the page's message line to show something.
    static void waitForMessage(ShowEditorPage& page) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    }

    void clickRestore(ShowEditorPage& page, const fs::path& file) {
        dialogs_.openChoice = file;
        page.findChild<live::LiveButton*>(QStringLiteral("restoreButton"))->click();
        waitForMessage(page);
    }
};

TEST_F(EditorFrame, ABurstOfEditsIsSavedOnceAndLeavesTheLiveSetlistAndLayoutsAlone) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    // A setlist to move through.
    {
        auto setlist = model.setlistEditBase();
        ASSERT_TRUE(setlist);
        setlist->setlist = std::vector<SetlistItem>{{"song-1", "Opening", 180.0, {}, {}, {}},
                                                    {"song-2", "Ballad", 240.0, {}, {}, {}}};
        std::optional<std::optional<std::string>> outcome;
        model.applySetlistEdit(*setlist, [&](std::optional<std::string> failure) { outcome = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*outcome) << **outcome;
    }
    auto crew = device(roleId);
    ShowEditorPage& page = openEditor();
    ASSERT_TRUE(page.workingCopy().copy());

    // After the page took its copy, the band moves on and a device saves its tiles.
    std::optional<std::optional<std::string>> advanced;
    model.setlist(SetlistAction::advance, {}, {}, [&](std::optional<std::string> f) { advanced = f; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return advanced.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*advanced) << **advanced;
    crew->send(
        ClientMessage{SaveLayoutPayload{{{"talk", TileLayout{0, 0.5, 0.25, 0.125, std::nullopt, 1}}}}});
    ASSERT_TRUE(crew->next(ServerMessage::Case::layoutSaved));
    const ShowConfig before = engineRead<ShowConfig>(*model.engine(), &ShowEngine::show);
    ASSERT_TRUE(before.setlistLive && before.setlistLive->currentItemId);
    ASSERT_TRUE(before.layouts && before.layouts->count(roleId));
    const std::int64_t epoch = engineRead<std::int64_t>(*model.engine(), &ShowEngine::configEpoch);

    // Five keys, 50 ms apart on the page's time: one save, 600 ms after the last, with the whole name.
    editor::SingleShot* autosaveTimer = manualTimer(page, "autosaveTimer");
    ASSERT_TRUE(autosaveTimer);
    editor::SingleShot& autosave = *autosaveTimer;
    // A coarse timer may save a twentieth early.
    EXPECT_EQ(autosave.timerType(), Qt::PreciseTimer);
    for (const std::string name : {"S", "St", "Sta", "Stag", "Stage"}) {
        renameRole(page, roleId, name);
        EXPECT_TRUE(page.dirty());
        EXPECT_TRUE(page.saveButton()->isEnabled());
        autosave.advance(50);
    }
    autosave.advance(ShowEditorPage::autosaveMs - 50 - 1);
    EXPECT_TRUE(page.autosavePending()) << "saved before 600 ms had passed since the last key";
    EXPECT_TRUE(page.dirty());
    autosave.advance(1);
    EXPECT_FALSE(page.autosavePending());
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Stage"; });
    EXPECT_FALSE(page.dirty());
    EXPECT_FALSE(page.saveButton()->isEnabled());
    EXPECT_EQ(engineRead<std::int64_t>(*model.engine(), &ShowEngine::configEpoch), epoch + 1);

    const ShowConfig after = engineRead<ShowConfig>(*model.engine(), &ShowEngine::show);
    EXPECT_EQ(roleNameIn(after, roleId), "Stage");
    EXPECT_EQ(after.setlistLive, before.setlistLive);
    EXPECT_EQ(after.layouts, before.layouts);
    EXPECT_FALSE(page.message());
}

TEST_F(EditorFrame, ARefusedSaveStaysOnThePageUntilASaveGoesThrough) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    ShowEditorPage& page = openEditor();

    // A role without a name is refused by the engine; the page says so and stays unsaved.
    renameRole(page, roleId, "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
    ASSERT_TRUE(page.message());
    EXPECT_FALSE(page.message()->isEmpty());
    EXPECT_EQ(*page.message(), ShowEditorPage::refusalText(model.statusMessage().value_or("")));
    EXPECT_TRUE(page.messageFailed());
    EXPECT_TRUE(page.messageLabel()->isVisible());
    EXPECT_EQ(page.messageLabel()->tone(), Token::danger);
    EXPECT_TRUE(page.saveButton()->isEnabled());
    EXPECT_FALSE(page.dirty());

    // Save to everyone sends the refused copy again: still refused, still enabled. The page has the answer
    // once the model no longer counts the edit as under way.
    page.saveButton()->click();
    ASSERT_TRUE(model.editPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.editPending(); }, kLiveWaitMs));
    EXPECT_TRUE(page.refused());
    EXPECT_TRUE(page.saveButton()->isEnabled());

    // Mended first, so that the message line is hidden again.
    renameRole(page, roleId, "Stage left");
    page.saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.refused() && !model.editPending(); }, kLiveWaitMs));
    ASSERT_FALSE(page.messageLabel()->isVisible());

    // Only the newest save counts: a refused one sent just before a good one never marks the page, not even
    // for the moment between the two answers.
    const ShowCounter shown(page.messageLabel());
    renameRole(page, roleId, "");
    page.saveButton()->click();
    renameRole(page, roleId, "Front of house");
    page.saveButton()->click();
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Front of house"; });
    EXPECT_FALSE(page.refused());
    EXPECT_FALSE(page.message());
    EXPECT_FALSE(page.messageLabel()->isVisible());
    EXPECT_EQ(shown.count, 0);
    // The autosave of the last edit still comes; once it has, nothing is left to save.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !page.autosavePending() && !model.editPending(); }, kLiveWaitMs));
    EXPECT_FALSE(page.refused());
    EXPECT_FALSE(page.saveButton()->isEnabled());
}

// The operator works at the foot of the page and deletes a group a cue aims at: the refusal says first, in
// the panel's words, that the show was not saved, then the engine's reason; the message line under the
// header is out of the view, so a band above the view holds the refusal in sight where the operator is, and
// the page does not move under them. Scrolled up to the line, the band gives way to it.
TEST_F(EditorFrame, ARefusalScrolledOutOfTheViewStaysInSightAboveIt) {
    AppModel& model = bootEditor();
    {
        std::optional<ShowEngine::ShowEdit> base = model.showEditBase();
        ASSERT_TRUE(base);
        base->groups.push_back(Group{"g-band", "Band", {}});
        std::vector<StageCue> cues = base->cues.value_or(std::vector<StageCue>{});
        cues.push_back(StageCue{"c-band", "Band on stage", std::nullopt, "group:g-band", "#F5A524", false,
                                static_cast<std::int64_t>(cues.size())});
        base->cues = std::move(cues);
        std::optional<std::optional<std::string>> applied;
        model.applyShowEdit(*base, [&](std::optional<std::string> failure) { applied = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return applied.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*applied) << **applied;
        waitForShow([](const ShowConfig& show) { return show.cues && !show.cues->empty(); });
    }
    QtWarnings warnings;
    struct Case {
        AppLocale locale;
        bool dark;
        const char* picture;
    };
    for (const Case& c : {Case{AppLocale::en, true, "editor-refusal-in-sight-en-dark"},
                          Case{AppLocale::he, false, "editor-refusal-in-sight-he-light"}}) {
        SCOPED_TRACE(c.picture);
        LocaleSwitch::shared().setCurrent(c.locale);
        EditorWindow w(model, c.dark, c.locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight, {1180, 620});
        ShowEditorPage& page = *w.page;
        ASSERT_TRUE(page.workingCopy().copy());
        ASSERT_TRUE(settleLayouts(w.window));
        QScrollBar* bar = page.scrollArea()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        bar->setValue(bar->maximum());
        QWidget* band = page.pinnedMessage();
        EXPECT_FALSE(band->isVisible());

        page.workingCopy().modify([](ShowEngine::ShowEdit& copy) {
            return std::erase_if(copy.groups, [](const Group& group) { return group.id == "g-band"; }) > 0;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
        ASSERT_TRUE(model.statusMessage());
        const QString expected = catalog("p.editor.notSaved") + QLatin1Char('\n') + QChar(0x2068) +
                                 QString::fromStdString(*model.statusMessage()) + QChar(0x2069);
        EXPECT_EQ(page.message(), expected);
        ASSERT_TRUE(settleLayouts(w.window));
        QWidget* view = page.scrollArea()->viewport();
        const auto inView = [&](QWidget* widget) {
            return view->rect().contains(QRect(widget->mapTo(view, QPoint()), widget->size()));
        };
        EXPECT_FALSE(inView(page.messageLabel()));
        // Above the view, whole, the refusal's words in the danger colour; the page is not scrolled away from
        // the cues the operator works at.
        ASSERT_TRUE(band->isVisible());
        EXPECT_TRUE(page.rect().contains(QRect(band->mapTo(&page, QPoint()), band->size())));
        EXPECT_LE(band->mapTo(&page, QPoint()).y() + band->height(), view->mapTo(&page, QPoint()).y());
        EXPECT_EQ(page.pinnedMessageLabel()->text(), expected);
        EXPECT_EQ(page.pinnedMessageLabel()->tone(), Token::danger);
        EXPECT_FALSE(page.pinnedMessageLabel()->isElided());
        QWidget* cues = page.cuesCard();
        EXPECT_TRUE(view->rect().intersects(QRect(cues->mapTo(view, QPoint()), cues->size())));
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), QLatin1String(c.picture)).isEmpty());

        // Scrolled up to the line, the band gives way to it; back at the foot, it is there again.
        bar->setValue(0);
        EXPECT_FALSE(band->isVisible());
        EXPECT_TRUE(inView(page.messageLabel()));
        ASSERT_TRUE(settleLayouts(w.window));
        EXPECT_FALSE(band->isVisible());
        bar->setValue(bar->maximum());
        EXPECT_TRUE(band->isVisible());

        // Mended, the save goes through: the line and the band go.
        page.workingCopy().modify([](ShowEngine::ShowEdit& copy) {
            copy.groups.push_back(Group{"g-band", "Band", {}});
            return true;
        });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !page.refused() && !page.autosavePending() && !model.editPending(); }, kLiveWaitMs));
        EXPECT_FALSE(page.message());
        EXPECT_FALSE(band->isVisible());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(EditorFrame, LeavingSavesAWaitingEditAndBringsARefusedOneBack) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();

    // An edit still waiting for its timer is saved when the page goes.
    renameRole(openEditor(), roleId, "Monitor world");
    leaveEditor();
    EXPECT_EQ(editorPage(), nullptr);
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Monitor world"; });

    struct Case {
        const char* name;
        bool waitForTheRefusal; // false: the page goes while the refused edit still waits for its timer
    };
    for (const Case c : {Case{"refused, then left", true}, Case{"left while waiting", false}}) {
        SCOPED_TRACE(c.name);
        ShowEditorPage& page = openEditor();
        EXPECT_FALSE(page.refused());
        renameRole(page, roleId, "");
        if (c.waitForTheRefusal) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
        }
        leaveEditor();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.editPending(); }, kLiveWaitMs));

        // The next page of the same show holds the refused copy and says why it was not saved.
        ShowEditorPage& again = openEditor();
        ASSERT_TRUE(again.workingCopy().copy());
        EXPECT_EQ(roleNameIn(again.workingCopy().copy()->roles, roleId), "");
        EXPECT_TRUE(again.refused());
        ASSERT_TRUE(again.message());
        EXPECT_EQ(*again.message(), ShowEditorPage::refusalText(model.statusMessage().value_or("?")));
        EXPECT_TRUE(again.saveButton()->isEnabled());
        // The stored show was never touched.
        EXPECT_EQ(roleNameIn(*model.show(), roleId), "Monitor world");

        // Left again untouched, the page after it still offers the refused copy.
        leaveEditor();
        ShowEditorPage& third = openEditor();
        ASSERT_TRUE(third.workingCopy().copy());
        EXPECT_EQ(roleNameIn(third.workingCopy().copy()->roles, roleId), "");
        EXPECT_TRUE(third.refused());
        ASSERT_TRUE(third.message());
        EXPECT_EQ(*third.message(), ShowEditorPage::refusalText(model.statusMessage().value_or("?")));

        // Mended, it goes through; the page after that starts clean.
        renameRole(third, roleId, "Monitor world");
        third.saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !third.refused() && !model.editPending(); }, kLiveWaitMs));
        leaveEditor();
        ShowEditorPage& clean = openEditor();
        EXPECT_FALSE(clean.refused());
        EXPECT_FALSE(clean.message());
        leaveEditor();
    }
}

TEST_F(EditorFrame, ASwitchSavesTheWaitingEditOnItsOwnShowAndTakesTheNewOne) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    const std::string first = model.show()->id;
    ShowEditorPage& page = openEditor();

    renameRole(page, roleId, "Edited before the switch");
    ASSERT_TRUE(page.autosavePending());
    // The shows manager asks first, then makes and runs a new show, then reports it.
    Q_EMIT page.showsManager()->aboutToSwitch();
    EXPECT_FALSE(page.autosavePending());
    std::optional<std::optional<std::string>> created;
    model.createShow("Second show", [&](std::optional<std::string> failure) { created = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return created.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*created) << **created;
    Q_EMIT page.showsManager()->showSwitched();

    ASSERT_TRUE(page.workingCopy().copy());
    EXPECT_NE(page.workingCopy().copy()->showId, first);
    EXPECT_EQ(page.workingCopy().copy()->showId, model.show()->id);
    EXPECT_FALSE(page.dirty());
    EXPECT_FALSE(page.autosavePending());
    EXPECT_FALSE(page.refused());

    // The edit landed on the first show, which runs again unchanged otherwise.
    std::optional<std::optional<std::string>> activated;
    model.activateShow(first, [&](std::optional<std::string> failure) { activated = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*activated) << **activated;
    waitForShow([&](const ShowConfig& show) { return show.id == first; });
    EXPECT_EQ(roleNameIn(*model.show(), roleId), "Edited before the switch");

    // The quick start does the same around its apply.
    Q_EMIT page.showsManager()->showSwitched();
    renameRole(page, roleId, "Edited before the lineup");
    Q_EMIT page.quickStart()->aboutToApply();
    EXPECT_FALSE(page.autosavePending());
    waitForShow(
        [&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Edited before the lineup"; });
    Q_EMIT page.quickStart()->applied();
    EXPECT_EQ(page.workingCopy().copy(), model.showEditBase());
    EXPECT_FALSE(page.message());

    // A refused copy does not follow a switch, and the operator is told it was not kept.
    renameRole(page, roleId, "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
    Q_EMIT page.showsManager()->aboutToSwitch();
    std::optional<std::optional<std::string>> third;
    model.createShow("Third show", [&](std::optional<std::string> failure) { third = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*third) << **third;
    Q_EMIT page.showsManager()->showSwitched();
    EXPECT_FALSE(page.refused());
    EXPECT_EQ(page.workingCopy().copy(), model.showEditBase());
    ASSERT_TRUE(page.message());
    EXPECT_EQ(*page.message(), catalog("p.editor.refusedEditDropped"));
    EXPECT_TRUE(page.messageFailed());
    EXPECT_FALSE(page.saveButton()->isEnabled());
    // The next good save (a role added to the new show) clears the line.
    page.workingCopy().modify([](ShowEngine::ShowEdit& copy) {
        copy.roles.push_back(Role{"after", "After the switch", "#22C55E", std::nullopt, false});
        return true;
    });
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, "after") == "After the switch"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.message(); }, kLiveWaitMs));
}

TEST_F(EditorFrame, ASwitchReportWhileTheSameShowRunsKeepsTheCopyItsRefusalAndEditsTypedMeanwhile) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    const std::string running = model.show()->id;
    ShowEditorPage& page = openEditor();
    ShowsManagerCard& card = *page.showsManager();
    int switched = 0;
    QObject::connect(&card, &ShowsManagerCard::showSwitched, &page, [&] { ++switched; });
    // A second show that does not run.
    std::optional<std::optional<std::string>> duplicated;
    model.duplicateShow(running, [&](std::optional<std::string> failure) { duplicated = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return duplicated.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*duplicated) << **duplicated;
    std::string other;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& summary : model.showSummaries())
                if (summary.id != running) other = summary.id;
            return !other.empty() &&
                   card.findChild<QWidget*>(QStringLiteral("showRow:") + QString::fromStdString(other));
        },
        kLiveWaitMs));
    QWidget* otherRow = card.findChild<QWidget*>(QStringLiteral("showRow:") + QString::fromStdString(other));
    const auto renameOther = [&](const QString& name) {
        otherRow->findChild<QAbstractButton*>(QStringLiteral("rename"))->click();
        auto* field = otherRow->findChild<QLineEdit*>(QStringLiteral("renameField"));
        field->setText(name);
        QTest::keyClick(field, Qt::Key_Return);
    };

    // A refused copy stays through the rename of a show that does not run: still refused, still the
    // operator's text, and no word of anything discarded.
    renameRole(page, roleId, "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
    const QString refusal = page.message().value_or(QString());
    renameOther(QStringLiteral("Matinee"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return switched == 1; }, kLiveWaitMs));
    EXPECT_TRUE(page.refused());
    ASSERT_TRUE(page.workingCopy().copy());
    EXPECT_EQ(roleNameIn(page.workingCopy().copy()->roles, roleId), "");
    EXPECT_EQ(page.message(), refusal);
    EXPECT_TRUE(page.saveButton()->isEnabled());

    // An edit typed while the report is still awaited is saved on the show that still runs.
    renameOther(QStringLiteral("Matinee 2"));
    ASSERT_EQ(switched, 1);
    renameRole(page, roleId, "Typed while renaming");
    ASSERT_TRUE(QTest::qWaitFor([&] { return switched == 2; }, kLiveWaitMs));
    EXPECT_EQ(roleNameIn(page.workingCopy().copy()->roles, roleId), "Typed while renaming");
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Typed while renaming"; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.refused() && !page.dirty(); }, kLiveWaitMs));
    EXPECT_FALSE(page.message());

    // When another show runs by the time of the report, an edit typed meanwhile cannot follow it: the page
    // takes the new show and says the edit was discarded.
    Q_EMIT card.aboutToSwitch();
    std::optional<std::optional<std::string>> activated;
    model.activateShow(other, [&](std::optional<std::string> failure) { activated = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*activated) << **activated;
    renameRole(page, roleId, "Typed while switching");
    Q_EMIT card.showSwitched();
    ASSERT_TRUE(page.workingCopy().copy());
    EXPECT_EQ(page.workingCopy().copy()->showId, other);
    EXPECT_FALSE(page.dirty());
    EXPECT_FALSE(page.autosavePending());
    ASSERT_TRUE(page.message());
    EXPECT_EQ(*page.message(), catalog("p.editor.refusedEditDropped"));
    EXPECT_TRUE(page.messageFailed());
}

TEST_F(EditorFrame, AnEditTypedJustBeforeQuitReachesTheStore) {
    bootEditor();
    const std::string roleId = crewRole();
    AppShell& shell = makeShell();
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.mainWindow(), kLiveWaitMs));
    model_->setPanelSectionRequest(PanelSection::showEditor);
    auto* page = qobject_cast<ShowEditorPage*>(shell.mainWindow()->view()->page());
    ASSERT_NE(page, nullptr);
    renameRole(*page, roleId, "Typed before quitting");
    ASSERT_TRUE(page->autosavePending());

    // The shell hides its windows and stops the model while the page still exists.
    shell.quitInOrder();
    EXPECT_TRUE(model_->stopped());
    shell_.reset();
    model_.reset();

    // The next start reads the name from the store.
    AppModel& again = bootJoined();
    EXPECT_EQ(roleNameIn(*again.show(), roleId), "Typed before quitting");
}

TEST_F(EditorFrame, ARestoreFromTheMainWindowSavesTheWaitingEditFirstAndThePageFollowsIt) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    const std::string original = roleNameIn(*model.show(), roleId);
    std::optional<Bytes> backup;
    bool exported = false;
    model.exportSystemBackup([&](std::optional<Bytes> bytes) {
        backup = std::move(bytes);
        exported = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return exported; }, kLiveWaitMs));
    ASSERT_TRUE(backup);
    ShowEditorPage& page = openEditor();

    // An edit waiting for its timer when the operator confirms the restore is sent before the import. The
    // timer is the test's: the question takes answers only after its first second.
    editor::SingleShot* autosave = manualTimer(page, "autosaveTimer");
    ASSERT_TRUE(autosave);
    renameRole(page, roleId, "Waiting at the restore");
    ASSERT_TRUE(page.autosavePending());
    model.setOpenedBackupData(*backup);
    QMessageBox* question = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (question = window_->view()->restoreQuestion()); }, kLiveWaitMs));
    ASSERT_TRUE(waitTakesAnswers(question));
    question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm"))->click();
    EXPECT_FALSE(page.autosavePending());
    EXPECT_TRUE(model.editPending());
    QMessageBox* outcome = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (outcome = window_->findChild<QMessageBox*>(QStringLiteral("restoreOutcome"))); },
        kLiveWaitMs));
    EXPECT_EQ(outcome->text(), catalog("p.shows.systemRestored"));
    outcome->close();
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == original; });
    EXPECT_FALSE(page.refused());
    EXPECT_FALSE(page.message());

    // The page's copy is of the show that ran before: its next save is refused, and the page takes the
    // restored show, with the refusal still on the line.
    // The station rejoins after the restore whenever its link is back: its new connection clears the status
    // line, and its audio start may put its own text there. The refusal is taken as the model said it, the
    // last text before the page's line came, rather than as the status line holds it later.
    ASSERT_NE(page.workingCopy().copy(), model.showEditBase());
    std::string refusal;
    {
        QObject scope;
        QObject::connect(&model, &AppModel::statusMessageChanged, &scope, [&] {
            if (!page.message() && model.statusMessage()) refusal = *model.statusMessage();
        });
        renameRole(page, roleId, "After the restore");
        autosave->advance(ShowEditorPage::autosaveMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    }
    EXPECT_TRUE(page.messageFailed());
    EXPECT_EQ(page.message()->toStdString(), ShowEditorPage::refusalText(refusal).toStdString());
    EXPECT_FALSE(page.refused());
    EXPECT_FALSE(page.dirty());
    EXPECT_EQ(page.workingCopy().copy(), model.showEditBase());
    EXPECT_EQ(roleNameIn(*model.show(), roleId), original);
    // Edits save again, and the next good save clears the line.
    renameRole(page, roleId, "Saved after the restore");
    autosave->advance(ShowEditorPage::autosaveMs);
    waitForShow(
        [&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Saved after the restore"; });
    EXPECT_FALSE(page.message());
}

TEST_F(EditorFrame, WithoutAShowTheEditingCardsWaitForOneAndNothingIsSaved) {
    options_.fileDialogs = &dialogs_;
    options_.alerts = &dialogs_;
    options_.meterLoop = false;
    AppModel& model = makeModel();
    EditorWindow w(model, true);
    ShowEditorPage& page = *w.page;
    EXPECT_FALSE(page.workingCopy().copy());
    for (const char* frame : {"rolesFrame", "groupsFrame", "buttonsFrame", "cuesFrame"}) {
        auto* card = page.findChild<OVCard*>(QLatin1String(frame));
        ASSERT_NE(card, nullptr) << frame;
        EXPECT_FALSE(card->isVisible()) << frame;
    }
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("showsManager"))->isVisible());
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("quickStart"))->isVisible());
    // Nothing to back up yet: the export fails and no file is asked for.
    page.findChild<live::LiveButton*>(QStringLiteral("backupButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.message().has_value(); }, kLiveWaitMs));
    EXPECT_EQ(*page.message(), catalog("p.editor.backupFailed"));
    EXPECT_TRUE(page.messageFailed());
    EXPECT_TRUE(dialogs_.saves.empty());
    // An add without a copy still counts as an edit; the save then has nothing to hand over.
    page.workingCopy().modify([](ShowEngine::ShowEdit&) { return true; }, true);
    EXPECT_TRUE(page.dirty());
    page.save();
    EXPECT_TRUE(page.dirty());
    EXPECT_FALSE(model.editPending());

    // Once the station runs a show, a switch reported by the shows manager brings the cards.
    bool booted = false;
    model.boot([&] { booted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return booted && model.showEditBase().has_value(); }, kLiveWaitMs));
    Q_EMIT page.showsManager()->showSwitched();
    ASSERT_TRUE(page.workingCopy().copy());
    EXPECT_TRUE(page.rolesFrame()->isVisible());
    EXPECT_FALSE(page.dirty());
    EXPECT_FALSE(page.autosavePending());
}

TEST_F(EditorFrame, BacksUpAndRestoresTheShowThroughTheFileDialogs) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    const std::string original = roleNameIn(*model.show(), roleId);
    std::optional<std::optional<std::string>> renamed;
    model.renameShow(model.show()->id, "Gala/Night", [&](std::optional<std::string> f) { renamed = f; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return renamed.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*renamed) << **renamed;
    waitForShow([](const ShowConfig& show) { return show.name == "Gala/Night"; });
    ShowEditorPage& page = openEditor();
    auto* backup = page.findChild<live::LiveButton*>(QStringLiteral("backupButton"));
    ASSERT_NE(backup, nullptr);

    // Saved where the operator chose, under the name proposed without the path separator.
    const fs::path saved = tempFile("Gala.tovx");
    dialogs_.saveChoice = saved;
    backup->click();
    waitForMessage(page);
    ASSERT_EQ(dialogs_.saves.size(), 1u);
    EXPECT_EQ(dialogs_.saves[0].proposedName, "Gala-Night.tovx");
    EXPECT_EQ(page.message()->toStdString(), "Backup saved: \u2066\u2068Gala.tovx\u2069\u2069");
    EXPECT_FALSE(page.messageFailed());
    EXPECT_FALSE(readFile(saved).empty());
    // A show's backup holds its passwords: only its owner reads it, also when it replaces a file others
    // could read.
    EXPECT_EQ(permissionsOf(saved), fs::perms::owner_read | fs::perms::owner_write);
    const fs::path shared = tempFile("shared.tovx");
    std::ofstream(shared) << "old";
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    dialogs_.saveChoice = shared;
    backup->click();
    waitForMessage(page);
    EXPECT_FALSE(page.messageFailed());
    EXPECT_NE(readFile(shared).find("tessavane-orvanta-show"), std::string::npos);
    EXPECT_EQ(permissionsOf(shared), fs::perms::owner_read | fs::perms::owner_write);

    // A folder that is not there: a failure, the system's reason on a line of its own under the sentence.
    dialogs_.saveChoice = tempFile("no-such-folder") / "x.tovx";
    backup->click();
    waitForMessage(page);
    const QStringList lines = page.message()->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << page.message()->toStdString();
    EXPECT_EQ(lines[0], catalog("p.editor.backupWriteFailed"));
    EXPECT_TRUE(lines[1].size() > 2 && lines[1].startsWith(QChar(0x2068)) &&
                lines[1].endsWith(QChar(0x2069)));
    EXPECT_TRUE(page.messageFailed());
    // Cancelled: the message the click cleared stays away.
    dialogs_.saveChoice.reset();
    backup->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.saves.size() == 4; }, kLiveWaitMs));
    nextTurn();
    EXPECT_FALSE(page.message());

    // An edit after the backup, then the restore brings the backed-up roles back. An edit still waiting
    // when the restore is confirmed is sent first, on the show it was made on: a name the engine refuses
    // shows that it was sent.
    renameRole(page, roleId, "Changed after the backup");
    waitForShow(
        [&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Changed after the backup"; });
    int refusals = 0;
    {
        QObject scope;
        QObject::connect(&model, &AppModel::statusMessageChanged, &scope, [&] { ++refusals; });
        renameRole(page, roleId, "");
        ASSERT_TRUE(page.autosavePending());
        clickRestore(page, saved);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return page.message() == catalog("p.editor.showRestored"); }, kLiveWaitMs));
    }
    EXPECT_GE(refusals, 1);
    EXPECT_FALSE(page.autosavePending());
    EXPECT_FALSE(page.refused());
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0].text, L10n::t("p.editor.restoreConfirm"));
    EXPECT_EQ(dialogs_.questions[0].confirm, L10n::t("p.editor.restoreReplace"));
    EXPECT_EQ(*page.message(), catalog("p.editor.showRestored"));
    EXPECT_FALSE(page.messageFailed());
    EXPECT_EQ(roleNameIn(*model.show(), roleId), original);
    EXPECT_EQ(page.workingCopy().copy(), model.showEditBase());

    // Declined: nothing happens.
    dialogs_.confirm = false;
    renameRole(page, roleId, "Kept");
    dialogs_.openChoice = saved;
    page.findChild<live::LiveButton*>(QStringLiteral("restoreButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.questions.size() == 2; }, kLiveWaitMs));
    waitForShow([&](const ShowConfig& show) { return roleNameIn(show, roleId) == "Kept"; });
    EXPECT_FALSE(page.message());
    dialogs_.confirm = true;

    // Files that are not backups are still asked about; the model's refusal is the message.
    const fs::path junk = tempFile("notes.txt");
    std::ofstream(junk) << "not a backup";
    clickRestore(page, junk);
    EXPECT_TRUE(page.messageFailed());
    EXPECT_EQ(dialogs_.questions.size(), 3u);
    EXPECT_EQ(roleNameIn(*model.show(), roleId), "Kept");
    EXPECT_EQ(roleNameIn(page.workingCopy().copy()->roles, roleId), "Kept");

    // A huge file is read only up to one byte past the engine's limit, which then refuses it for its size.
    std::optional<std::optional<std::string>> oversize;
    model.importShowBackup(Bytes(maxArchiveFileBytes + 1, 0),
                           [&](std::optional<std::string> f) { oversize = f; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return oversize.has_value(); }, kLiveWaitMs));
    ASSERT_TRUE(*oversize);
    const fs::path huge = tempFile("huge.tovx");
    std::ofstream(huge).close();
    fs::resize_file(huge, std::uintmax_t(5) << 30);
    clickRestore(page, huge);
    EXPECT_TRUE(page.messageFailed());
    EXPECT_EQ(page.message()->toStdString(), **oversize);
    fs::remove(huge);

    // A file that cannot be read, a folder, or a pipe nobody writes to (whose read would wait forever):
    // the read fails at once and nothing is asked.
    const fs::path pipe = tempFile("pipe.tovx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& unreadable : {tempFile("gone.tovx"), fs::path(dir_.path().toStdString()), pipe}) {
        SCOPED_TRACE(unreadable.string());
        clickRestore(page, unreadable);
        EXPECT_EQ(*page.message(), catalog("p.editor.fileReadFailed"));
        EXPECT_TRUE(page.messageFailed());
        EXPECT_EQ(dialogs_.questions.size(), 4u);
    }

    // Cancelling the open dialog leaves no message (the click cleared the last one).
    dialogs_.openChoice.reset();
    page.findChild<live::LiveButton*>(QStringLiteral("restoreButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_.opens.size() == 8; }, kLiveWaitMs));
    nextTurn();
    // A read it had set off would answer from the pool.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kLiveWaitMs));
    nextTurn();
    EXPECT_FALSE(page.message());
}

// The chosen file is read on a worker thread: a page that goes meanwhile is not called back, and nothing is
// asked for it.
TEST_F(EditorFrame, APageThatGoesWhileItsRestoreFileIsReadIsLeftAlone) {
    AppModel& model = bootEditor();
    const fs::path large = tempFile("large.tovx");
    std::ofstream(large).close();
    fs::resize_file(large, maxArchiveFileBytes);
    dialogs_.openChoice = large;
    // The read waits until the page has gone.
    HeldWorkers workers;
    auto page = std::make_unique<ShowEditorPage>(model);
    page->pickRestoreFile();
    ASSERT_EQ(dialogs_.opens.size(), 1u);
    // The dialog answers on the next turn.
    nextTurn();
    page.reset();
    workers.release();
    EXPECT_TRUE(dialogs_.questions.empty());
    fs::remove(large);
}

TEST(EditorBackupName, ReplacesPathSeparatorsAndNul) {
    struct Case {
        std::string name;
        const char* proposed;
    };
    for (const Case& c : {Case{"Gala", "Gala.tovx"}, Case{"a/b", "a-b.tovx"}, Case{"/x//", "-x--.tovx"},
                          Case{std::string("nu\0l", 4), "nu-l.tovx"}, Case{"מופע", "מופע.tovx"}})
        EXPECT_EQ(ShowEditorPage::backupFileName(c.name), QString::fromUtf8(c.proposed)) << c.name;
}

TEST_F(EditorFrame, AFocusRequestHighlightsItsRoleForTwoSecondsAndIsServedOnce) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    model.setEditorFocusRoleId(roleId);
    ShowEditorPage& page = openEditor();
    EXPECT_EQ(page.workingCopy().flashRoleId(), std::optional<std::string>(roleId));
    EXPECT_FALSE(model.editorFocusRoleId());
    editor::SingleShot* flashTimer = manualTimer(page, "flashTimer");
    ASSERT_TRUE(flashTimer);
    editor::SingleShot& flash = *flashTimer;
    // A coarse timer may fire a twentieth early.
    EXPECT_EQ(flash.timerType(), Qt::PreciseTimer);

    // A second request a second later keeps its own highlight for its full two seconds.
    flash.advance(1000);
    model.setEditorFocusRoleId("production");
    EXPECT_EQ(page.workingCopy().flashRoleId(), std::optional<std::string>("production"));
    EXPECT_FALSE(model.editorFocusRoleId());
    flash.advance(ShowEditorPage::flashMs - 1);
    EXPECT_EQ(page.workingCopy().flashRoleId(), std::optional<std::string>("production"));
    flash.advance(1);
    EXPECT_FALSE(page.workingCopy().flashRoleId());

    // An id that names no role scrolls nowhere, and is still held and cleared from the model: once the
    // earlier scrolls are over, the scroll's turn comes and goes without one.
    QScrollBar* bar = page.scrollArea()->verticalScrollBar();
    const auto scrolling = [&] {
        const auto animations = page.findChildren<QPropertyAnimation*>();
        return std::any_of(animations.begin(), animations.end(), [&](QPropertyAnimation* a) {
            return a->targetObject() == bar && a->state() == QAbstractAnimation::Running;
        });
    };
    nextTurn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scrolling(); }, kLiveWaitMs));
    const int scrolled = bar->value();
    model.setEditorFocusRoleId("no-such-role");
    EXPECT_EQ(page.workingCopy().flashRoleId(), std::optional<std::string>("no-such-role"));
    EXPECT_FALSE(model.editorFocusRoleId());
    nextTurn();
    EXPECT_FALSE(scrolling()) << "a scroll started";
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(EditorFrame, AFocusRequestScrollsItsRowToTheMiddleOfTheView) {
    AppModel& model = bootEditor();
    const std::string roleId = crewRole();
    // Short enough that the roles card starts below the fold.
    EditorWindow w(model, true, Qt::LeftToRight, {1180, 420});
    QWidget* row = w.page->rolesCard()->rowFor(roleId);
    ASSERT_NE(row, nullptr);
    QScrollBar* bar = w.page->scrollArea()->verticalScrollBar();
    QWidget* viewport = w.page->scrollArea()->viewport();
    const auto offCentre = [&] {
        return std::abs(row->mapTo(viewport, row->rect().center()).y() - viewport->rect().center().y());
    };
    ASSERT_GT(offCentre(), 2);
    model.setEditorFocusRoleId(roleId);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0 && offCentre() <= 2; }, kLiveWaitMs))
        << "the row is " << offCentre() << " px from the middle; scrolled to " << bar->value() << " of "
        << bar->maximum();
}

TEST_F(EditorFrame, PicturesInEveryLanguageAtTheNarrowestPage) {
    QtWarnings warnings;
    AppModel& model = bootEditor();
    // The page's width in the smallest main window: the sidebar and its hairline take the rest.
    const int narrowest = MainView::minimumContent.width() - MainView::sidebarWidth - 1;
    for (const AppLocale locale : AppLocale::allCases) {
        const bool hebrew = locale == AppLocale::he;
        const QString name = QStringLiteral("editor-frame-%1-%2")
                                 .arg(QString::fromStdString(std::string(locale.rawValue())),
                                      hebrew ? QStringLiteral("light") : QStringLiteral("dark"));
        SCOPED_TRACE(name.toStdString());
        LocaleSwitch::shared().setCurrent(locale);
        EditorWindow w(model, !hebrew, hebrew ? Qt::RightToLeft : Qt::LeftToRight, {narrowest, 760});
        ShowEditorPage& page = *w.page;
        ASSERT_TRUE(page.workingCopy().copy());
        EXPECT_TRUE(page.rolesFrame()->isVisible());
        // A message on the line, as after a refused save.
        renameRole(page, crewRole(), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.refused(); }, kLiveWaitMs));
        for (const char* button : {"backupButton", "restoreButton", "saveAllButton"}) {
            auto* control = page.findChild<live::LiveButton*>(QLatin1String(button));
            ASSERT_NE(control, nullptr);
            EXPECT_FALSE(control->isElided()) << button;
            EXPECT_FALSE(control->accessibleName().isEmpty()) << button;
        }
        auto* title = page.findChild<OVLabel*>(QStringLiteral("editorTitle"));
        EXPECT_FALSE(title->isElided());
        // The title sits at the leading edge, the save button at the trailing one.
        const bool titleLeft =
            title->mapTo(&page, QPoint()).x() < page.saveButton()->mapTo(&page, QPoint()).x();
        EXPECT_EQ(titleLeft, !hebrew);
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
        // Mended again, so that the next page starts clean.
        renameRole(page, crewRole(), "Stage");
        page.saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.refused() && !model.editPending(); }, kLiveWaitMs));
    }

    // The whole page, at its full height, with a show as a crew prepares it: eight roles, four groups,
    // twelve talk buttons and five cues.
    ShowEngine::ShowEdit gala = realisticShow();
    const std::optional<ShowEngine::ShowEdit> base = model.showEditBase();
    ASSERT_TRUE(base);
    gala.showId = base->showId;
    gala.generation = base->generation;
    gala.name.reset();
    for (const Role& role : base->roles)
        if (role.id == "production") gala.roles.front() = role;
    gala.buttons.insert(gala.buttons.end(),
                        {{"b6", "sm", "Lights", PttButtonKind::direct, "lights", 0, 2},
                         {"b7", "sm", "Everyone", PttButtonKind::group, "__all__", 2, 3},
                         {"b8", "sound", "Band", PttButtonKind::direct, "band", 0, 1},
                         {"b9", "video", "Tech desk", PttButtonKind::group, "g-tech", 0, 0},
                         {"b10", "stage-left", "Stage", PttButtonKind::group, "g-stage", 0, 0},
                         {"b11", "spot", "Lights", PttButtonKind::direct, "lights", 0, 0},
                         {"b12", "production", "All call", PttButtonKind::group, "__all__", 1, 0}});
    gala.cues->insert(gala.cues->end(), {{"c3", "Hold", std::nullopt, "stage-left", "#EF4444", true, 2},
                                         {"c4", "Walk-in music", std::nullopt, "sound", "#3B82F6", false, 3},
                                         {"c5", "Curtain", std::nullopt, "__all__", "#8B5CF6", true, 4}});
    std::optional<std::optional<std::string>> applied;
    model.applyShowEdit(gala, [&](std::optional<std::string> failure) { applied = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied.has_value(); }, kLiveWaitMs));
    ASSERT_FALSE(*applied) << **applied;
    waitForShow([](const ShowConfig& show) { return show.roles.size() == 9 && show.buttons.size() >= 12; });
    struct Look {
        AppLocale locale;
        bool dark;
    };
    for (const Look look :
         {Look{AppLocale::en, true}, Look{AppLocale::he, false}, Look{AppLocale::de, false}}) {
        const bool hebrew = look.locale.isRTL();
        const QString name = QStringLiteral("editor-page-full-%1-%2")
                                 .arg(QString::fromStdString(std::string(look.locale.rawValue())),
                                      look.dark ? QStringLiteral("dark") : QStringLiteral("light"));
        SCOPED_TRACE(name.toStdString());
        LocaleSwitch::shared().setCurrent(look.locale);
        EditorWindow w(model, look.dark, hebrew ? Qt::RightToLeft : Qt::LeftToRight, {narrowest, 760});
        ShowEditorPage& page = *w.page;
        ASSERT_TRUE(page.workingCopy().copy());
        // The engine adds each role's button to production.
        EXPECT_GE(page.workingCopy().copy()->buttons.size(), 12u);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget* row = page.showsManager()->showRow(model.show()->id);
                return row && row->isVisible() && row->height() > 0;
            },
            kLiveWaitMs));
        EXPECT_TRUE(settleLayouts(w.window));
        QWidget* content = page.scrollArea()->widget();
        ASSERT_NE(content, nullptr);
        EXPECT_GT(content->height(), page.scrollArea()->viewport()->height());
        // The content ends with the last card and the column's padding: no blank space to scroll into.
        int lastBottom = 0;
        for (const QWidget* card : content->findChildren<OVCard*>())
            if (card->isVisible())
                lastBottom = std::max(lastBottom, card->mapTo(content, card->rect().bottomLeft()).y());
        EXPECT_LE(content->height(), lastBottom + 1 + 2 * ShowEditorPage::padding);
        for (auto* button : content->findChildren<live::LiveButton*>())
            if (button->isVisible()) {
                EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            }
        EXPECT_FALSE(picture(*content, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

TEST_F(EditorFrame, AWideWindowCentresTheColumn) {
    AppModel& model = bootEditor();
    for (const bool hebrew : {false, true}) {
        SCOPED_TRACE(hebrew ? "he" : "en");
        LocaleSwitch::shared().setCurrent(hebrew ? AppLocale::he : AppLocale::en);
        EditorWindow w(model, !hebrew, hebrew ? Qt::RightToLeft : Qt::LeftToRight, {1400, 900});
        // The shows manager lists the stored shows once the model has read them.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget* row = w.page->showsManager()->showRow(model.show()->id);
                return row && row->isVisible() && row->height() > 0 &&
                       row->mapTo(&w.window, QPoint()).y() > 0;
            },
            kLiveWaitMs));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* column = w.page->findChild<QWidget*>(QStringLiteral("editorColumn"));
        ASSERT_NE(column, nullptr);
        QWidget* viewport = w.page->scrollArea()->viewport();
        EXPECT_EQ(column->width(), ShowEditorPage::columnWidth + 2 * ShowEditorPage::padding);
        const int centre = column->mapTo(viewport, column->rect().center()).x();
        EXPECT_LE(std::abs(centre - viewport->rect().center().x()), 1);
        EXPECT_FALSE(picture(w.window, QStringLiteral(OV_PICTURE_DIR),
                             hebrew ? QStringLiteral("editor-frame-wide-he-light")
                                    : QStringLiteral("editor-frame-wide-en-dark"))
                         .isEmpty());
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

// ---- The desktop's dialogs
// -----------------------------------------------------------------------------------

class DesktopDialogsTest : public ::testing::Test {
protected:
    static void showActive(QWidget& window) {
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, kWaitMs));
    }

    DesktopDialogs dialogs;
    int answers = 0;
    std::optional<std::filesystem::path> chosen;
    FileDialogProvider::Answer answer() {
        return [this](std::optional<std::filesystem::path> path) {
            ++answers;
            chosen = std::move(path);
        };
    }
};

TEST_F(DesktopDialogsTest, AFileDialogIsModalForTheMainWindowOrStandsFree) {
    QWidget main;
    showActive(main);
    dialogs.setMainWindow(&main);
    dialogs.chooseFileToSave({"Save", "Gala.tovx", {}}, answer());
    QFileDialog* dialog = dialogs.openFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &main);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(answers, 0);
    dialog->reject();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(chosen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.openFileDialog(), nullptr);
    EXPECT_EQ(answers, 1);

    // No window at all: on its own and not modal; still answered once, also when it is deleted unanswered.
    main.hide();
    QApplication::setActiveWindow(nullptr);
    dialogs.setMainWindow(nullptr);
    dialogs.chooseFileToOpen({"Open", "", {}}, answer());
    dialog = dialogs.openFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    delete dialog;
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(chosen);

    // A confirmed choice is its first file.
    dialogs.setMainWindow(&main);
    showActive(main);
    dialogs.chooseFileToSave({"Save", "Gala.tovx", {}}, answer());
    dialog = dialogs.openFileDialog();
    ASSERT_NE(dialog, nullptr);
    const QString target = QDir::temp().filePath(QStringLiteral("ov-dialog-%1.tovx").arg(::getpid()));
    QFile::remove(target);
    dialog->selectFile(target);
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(answers, 3);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QString::fromStdString(chosen->string()), target);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every file dialog of the station (setlist import and export, show and system backups, history export) opens
// in the folder of the file last chosen in any of them, else in the home folder: never in the process's
// working folder ("/" when started from a menu). A cancel changes nothing; a folder since removed gives way
// to the home folder.
TEST_F(DesktopDialogsTest, FileDialogsOpenInTheLastFolderUsedElseTheHomeFolder) {
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/")));
    QSettings().remove(QLatin1String(DesktopDialogs::lastFolderKey));
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    const QString home = QDir(QDir::homePath()).canonicalPath();
    ASSERT_NE(home, QStringLiteral("/"));

    struct Request {
        const char* name;
        bool save;
        FileDialogProvider::Request request;
    };
    const Request requests[] = {
        {"setlist export", true, {"Export", "setlist-Gala-2024-05-01.json", {"json"}}},
        {"setlist import", false, {"Import", "", {"json", "txt", "csv"}}},
        {"show backup", true, {"Back up", "Gala.tovx", {"tovx"}}},
        {"show restore", false, {"Restore", "", {"tovx"}}},
        {"system backup", true, {"System backup", "orvanta-system.tovx", {"tovx"}}},
        {"history export", true, {"Export", "history.csv", {"csv"}}},
    };
    // Opens each kind of dialog and gives the folders they opened in, each dialog cancelled.
    const auto folders = [&] {
        std::vector<QString> opened;
        for (const Request& r : requests) {
            if (r.save)
                dialogs.chooseFileToSave(r.request, answer());
            else
                dialogs.chooseFileToOpen(r.request, answer());
            QFileDialog* dialog = dialogs.openFileDialog();
            if (!dialog) {
                ADD_FAILURE() << r.name << ": no dialog";
                return opened;
            }
            opened.push_back(QDir(dialog->directory()).canonicalPath());
            delete dialog;
        }
        return opened;
    };
    const auto everyOneIn = [&](const QString& folder) {
        return std::vector<QString>(std::size(requests), QDir(folder).canonicalPath());
    };
    // Accepts a dialog of `save` kind on `file`.
    const auto choose = [&](bool save, const QString& file) {
        if (save)
            dialogs.chooseFileToSave({"Save", "x.json", {}}, answer());
        else
            dialogs.chooseFileToOpen({"Open", "", {}}, answer());
        QFileDialog* dialog = dialogs.openFileDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QFileInfo(file).absolutePath());
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();
        ASSERT_TRUE(chosen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    EXPECT_EQ(folders(), everyOneIn(home)) << "nothing chosen yet";

    choose(true, first.filePath(QStringLiteral("Gala.tovx")));
    EXPECT_EQ(folders(), everyOneIn(first.path())) << "after a save";

    // A cancelled dialog, wherever it was left, changes nothing.
    dialogs.chooseFileToOpen({"Open", "", {}}, answer());
    ASSERT_NE(dialogs.openFileDialog(), nullptr);
    dialogs.openFileDialog()->setDirectory(second.path());
    dialogs.openFileDialog()->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(folders(), everyOneIn(first.path())) << "after a cancel";

    QFile list(second.filePath(QStringLiteral("songs.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.close();
    choose(false, list.fileName());
    EXPECT_EQ(folders(), everyOneIn(second.path())) << "after an open";

    second.remove();
    EXPECT_EQ(folders(), everyOneIn(home)) << "the last folder is gone";

    QDir::setCurrent(workingFolder);
}

TEST_F(DesktopDialogsTest, AFileDialogTakesTheMainWindowAndAMessageBoxTheActiveOne) {
    QWidget main;
    showActive(main);
    dialogs.setMainWindow(&main);
    QWidget settings;
    showActive(settings);
    EXPECT_EQ(dialogs.fileDialogWindow(), &main);
    EXPECT_EQ(dialogs.alertWindow(), &settings);

    dialogs.chooseFileToOpen({"Open", "", {}}, answer());
    ASSERT_NE(dialogs.openFileDialog(), nullptr);
    EXPECT_EQ(dialogs.openFileDialog()->parentWidget(), &main);
    dialogs.openFileDialog()->reject();

    int asked = 0;
    bool confirmed = false;
    dialogs.ask({"", "Restore?", "Restore & Replace", "Cancel", true}, [&](bool yes) {
        ++asked;
        confirmed = yes;
    });
    QMessageBox* box = dialogs.openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &settings);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Escape and Return both keep things as they are.
    EXPECT_EQ(box->escapeButton(), box->defaultButton());
    EXPECT_NE(box->defaultButton(), nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Restore && Replace")) confirm = button; // one "&" shown
    ASSERT_NE(confirm, nullptr);
    // A confirmation that replaces something is drawn as such and is not what Return presses.
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    EXPECT_NE(box->defaultButton(), confirm);
    confirm->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(confirmed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(asked, 1);

    // A notice goes to the active window too, with one button.
    dialogs.inform({"", "Restored", "", ""});
    ASSERT_NE(dialogs.openMessageBox(), nullptr);
    EXPECT_EQ(dialogs.openMessageBox()->parentWidget(), &settings);
    EXPECT_EQ(dialogs.openMessageBox()->buttons().size(), 1);
    dialogs.openMessageBox()->buttons().front()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.openMessageBox(), nullptr);

    // The main window closed and nothing active: the main window comes back and the question is its own.
    settings.hide();
    main.hide();
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(dialogs.alertWindow(), &main);
    dialogs.inform({"", "Restored", "", ""});
    ASSERT_NE(dialogs.openMessageBox(), nullptr);
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(dialogs.openMessageBox()->parentWidget(), &main);
    EXPECT_EQ(dialogs.openMessageBox()->windowModality(), Qt::WindowModal);
    delete dialogs.openMessageBox();

    // Without any window: on its own, modal for the application, and a deletion is a "no".
    main.hide();
    QApplication::setActiveWindow(nullptr);
    dialogs.setMainWindow(nullptr);
    EXPECT_EQ(dialogs.alertWindow(), nullptr);
    dialogs.ask({"", "Restore?", "Restore & Replace", "Cancel", true}, [&](bool yes) {
        ++asked;
        confirmed = yes;
    });
    box = dialogs.openMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    delete box;
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(confirmed);
}

} // namespace
} // namespace ov::test
