// Every control of the station that asks before it acts, each over a real station on loopback: the two
// clicks of a double click (the second one 80 ms after the first on the control's clock, on the question
// that took the control's place) only arm it and change nothing; a click half a second after the first one
// answers the question and the control acts. Then the rows that a delete moves under the pointer (roles,
// songs, devices): the second click of a double click answers no question that came there and deletes no
// row that came there; and the controls that act on one click (silence off, Skip) act once per double click.

#include "EditorTestSupport.hpp"

#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/History/HistoryView.hpp"
#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"
#include "OrvantaMac/Setlist/SetlistEditorParts.hpp"
#include "OrvantaMac/Setlist/SetlistItemRow.hpp"
#include "OrvantaMac/Settings/ManagersPane.hpp"
#include "OrvantaMac/Settings/TranscriptionCard.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include "OVDesign/Theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using editor::TwoStepButton;

// One control under test: the window that holds it, the control as the first click finds it, the question
// the second click meets (the control itself when it turns into its question), whether the question shows,
// and whether what the control does has happened.
struct TwoStepSubject {
    std::unique_ptr<QWidget> window;
    std::function<QWidget*()> control;
    std::function<QWidget*()> question;
    std::function<bool()> armed;
    std::function<bool()> acted;
    // What must live as long as the control (a crew device, a working copy).
    std::vector<std::shared_ptr<void>> keep;
};

class TwoStepStation : public EditorStation {
public:
    AppModel& model() { return *model_; }
    TestDialogs& dialogs() { return dialogs_; }
    std::filesystem::path folder() const { return std::filesystem::path(dir_.path().toStdString()); }

    // The controls' clock, which only the test moves.
    live::TwoStepGuard::Clock clock() {
        return [this] { return now_; };
    }
    std::int64_t now() const { return now_; }
    void pass(std::int64_t ms) { now_ += ms; }

    // `view` (made without a parent) in a dark window of its own, shown.
    void frame(TwoStepSubject& subject, QWidget* view, QSize size) {
        subject.window = std::make_unique<QWidget>();
        new Theme(subject.window.get(), true);
        auto* stack = new QVBoxLayout(subject.window.get());
        stack->setContentsMargins(16, 16, 16, 16);
        stack->addWidget(view);
        stack->addStretch(1);
        subject.window->resize(size);
        subject.window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(subject.window.get(), kLiveWaitMs));
    }

    void waitFor(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(QTest::qWaitFor(condition, kLiveWaitMs)) << "never: " << what;
    }

    // Runs a model command and waits for its completion; fails on a failure text.
    template <class Command>
    void run(Command command) {
        std::optional<std::optional<std::string>> outcome;
        command([&](std::optional<std::string> failure) { outcome = std::move(failure); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*outcome) << **outcome;
    }

    // Asks the model for a fresh read and waits for it.
    template <class Refresh>
    void pull(Refresh refresh) {
        bool done = false;
        refresh([&] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kLiveWaitMs));
    }

    // What the station sent on a click has been answered: commands go to the engine in order, so a pull
    // asked for afterwards comes back after them.
    void settle() {
        pull([&](auto done) { model_->refreshShow(done); });
        QCoreApplication::processEvents();
    }

    void putSetlist(std::vector<SetlistItem> items, std::vector<SetlistField> fields = {}) {
        auto base = model_->setlistEditBase();
        ASSERT_TRUE(base);
        base->setlist = items;
        base->setlistFields = fields;
        run([&](auto done) { model_->applySetlistEdit(*base, done); });
        waitForShow([&](const ShowConfig& show) {
            return show.setlist.value_or(std::vector<SetlistItem>{}) == items &&
                   show.setlistFields.value_or(std::vector<SetlistField>{}) == fields;
        });
    }

    SetlistLiveState liveState() const { return model_->setlistState().value_or(SetlistLiveState{}); }

    bool showListed(const std::string& id) {
        pull([&](auto done) { model_->refreshShows(done); });
        const auto& shows = model_->showSummaries();
        return std::any_of(shows.begin(), shows.end(), [&](const auto& s) { return s.id == id; });
    }

    // A crew device joined in `roleId`, kept with the subject, once the model lists it as connected.
    void joinDevice(TwoStepSubject& subject, const std::string& roleId) {
        subject.keep.push_back(std::shared_ptr<CrewDevice>(device(roleId)));
        waitFor(
            [&] {
                pull([&](auto done) { model_->refreshShow(done); });
                const auto& rows = model_->deviceRows();
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const auto& row) { return row.roleId == roleId && row.connected; });
            },
            "the crew device listed as connected");
    }

    // A setlist with marks: two songs played, the third on stage.
    void playedSetlist() {
        putSetlist({setlistSong("s1", "One"), setlistSong("s2", "Two"), setlistSong("s3", "Three")});
        for (int i = 0; i < 3; ++i)
            run([&](auto done) {
                model_->setlist(SetlistAction::advance, std::nullopt, std::nullopt, done);
            });
        settle();
        ASSERT_EQ(liveState().doneItemIds.size(), 2u);
    }

    static SetlistItem setlistSong(std::string id, std::string title) {
        SetlistItem item;
        item.id = std::move(id);
        item.title = std::move(title);
        return item;
    }

private:
    std::int64_t now_ = 10'000;
};

struct TwoStepCase {
    const char* name;
    std::function<void(TwoStepStation&, TwoStepSubject&)> build;
};

// A case reads as its name in gtest's messages.
void PrintTo(const TwoStepCase& c, std::ostream* out) {
    *out << c.name;
}

std::string twoStepCaseName(const ::testing::TestParamInfo<TwoStepCase>& info) {
    return info.param.name;
}

class TwoStepControls : public TwoStepStation, public ::testing::WithParamInterface<TwoStepCase> {};

// A button that turns into its question in place.
void askingInPlace(TwoStepSubject& subject, std::function<TwoStepButton*()> button) {
    subject.control = [button] { return static_cast<QWidget*>(button()); };
    subject.question = subject.control;
    subject.armed = [button] { return button() && button()->isArmed(); };
}

TwoStepButton* showRowButton(editor::ShowsManagerCard* card, const std::string& showId, const char* name) {
    QWidget* row = card->showRow(showId);
    return row ? row->findChild<TwoStepButton*>(QLatin1String(name)) : nullptr;
}

const TwoStepCase kTwoStepCases[] = {
    {"ShowActivate",
     [](TwoStepStation& t, TwoStepSubject& s) {
         const std::string first = t.model().show()->id;
         t.run([&](auto done) { t.model().createShow("Second", done); });
         t.waitFor([&] { return t.model().show()->id != first; }, "the second show running");
         auto* card = new editor::ShowsManagerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {1040, 700});
         t.waitFor([&] { return showRowButton(card, first, "activate") != nullptr; }, "the first show's row");
         askingInPlace(s, [card, first] { return showRowButton(card, first, "activate"); });
         s.acted = [&t, first] { return t.model().show() && t.model().show()->id == first; };
     }},
    {"ShowDelete",
     [](TwoStepStation& t, TwoStepSubject& s) {
         const std::string first = t.model().show()->id;
         t.run([&](auto done) { t.model().createShow("Second", done); });
         auto* card = new editor::ShowsManagerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {1040, 700});
         t.waitFor([&] { return showRowButton(card, first, "delete") != nullptr; }, "the first show's row");
         askingInPlace(s, [card, first] { return showRowButton(card, first, "delete"); });
         s.acted = [&t, first] { return !t.showListed(first); };
     }},
    {"TemplateDelete",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.run([&](auto done) { t.model().saveCurrentAsTemplate("Festival", done); });
         t.pull([&](auto done) { t.model().refreshShows(done); });
         ASSERT_EQ(t.model().userTemplates().size(), 1u);
         const std::string id = t.model().userTemplates().front().id;
         auto* card = new editor::ShowsManagerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {1040, 700});
         const auto button = [card, id]() -> TwoStepButton* {
             QWidget* row = card->templateRow(id);
             return row ? row->findChild<TwoStepButton*>(QStringLiteral("delete")) : nullptr;
         };
         t.waitFor([&] { return button() != nullptr; }, "the template's row");
         askingInPlace(s, button);
         s.acted = [&t] {
             t.pull([&](auto done) { t.model().refreshShows(done); });
             return t.model().userTemplates().empty();
         };
     }},
    {"SystemRestore",
     [](TwoStepStation& t, TwoStepSubject& s) {
         std::optional<std::optional<Bytes>> archive;
         t.model().exportSystemBackup([&](std::optional<Bytes> bytes) { archive = std::move(bytes); });
         t.waitFor([&] { return archive.has_value(); }, "the system backup");
         ASSERT_TRUE(*archive);
         const std::filesystem::path file = t.folder() / "system.tovx";
         std::ofstream(file, std::ios::binary)
             .write(reinterpret_cast<const char*>((*archive)->data()),
                    static_cast<std::streamsize>((*archive)->size()));
         t.dialogs().openChoice = file;
         auto* card = new editor::ShowsManagerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {1040, 700});
         askingInPlace(s, [card] { return card->restoreButton(); });
         // The question shows once the chosen file was read.
         s.armed = [card] { return card->restorePending() && card->restoreButton()->isArmed(); };
         s.acted = [card] { return card->systemMessage() == catalog("p.shows.systemRestored"); };
     }},
    {"DeviceUnpair",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.joinDevice(s, "foh");
         auto* view = new devices::DevicesView(t.model(), nullptr, t.clock());
         t.frame(s, view, {1000, 600});
         t.waitFor([&] { return view->row("device-foh") != nullptr; }, "the device's row");
         askingInPlace(s, [view]() -> TwoStepButton* {
             devices::DeviceRowView* row = view->row("device-foh");
             return row ? row->unpairButton() : nullptr;
         });
         s.acted = [&t] {
             t.pull([&](auto done) { t.model().refreshDevices(done); });
             const auto& statuses = t.model().deviceStatuses();
             return std::none_of(statuses.begin(), statuses.end(),
                                 [](const auto& status) { return status.deviceId == "device-foh"; });
         };
     }},
    {"SetlistRowDelete",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.putSetlist({TwoStepStation::setlistSong("s1", "One"), TwoStepStation::setlistSong("s2", "Two")});
         auto* page = new setlist::SetlistEditorPage(t.model());
         page->setGuardClock(t.clock());
         t.frame(s, page, {1180, 800});
         t.waitFor([&] { return page->row("s2") != nullptr; }, "the song's row");
         askingInPlace(s, [page]() -> TwoStepButton* {
             setlist::SetlistItemRow* row = page->row("s2");
             return row ? row->deleteButton() : nullptr;
         });
         s.acted = [&t] {
             t.settle();
             const auto items = t.model().show()->setlist.value_or(std::vector<SetlistItem>{});
             return items.size() == 1 && items.front().id == "s1";
         };
     }},
    {"SetlistColumnRemove",
     [](TwoStepStation& t, TwoStepSubject& s) {
         SetlistItem valued = TwoStepStation::setlistSong("s1", "One");
         valued.values = std::map<std::string, std::string>{{"field-key", "E"}};
         t.putSetlist({valued}, {{"field-key", "Key"}});
         auto* page = new setlist::SetlistEditorPage(t.model());
         page->setGuardClock(t.clock());
         t.frame(s, page, {1180, 800});
         t.waitFor([&] { return page->fieldChips().size() == 1; }, "the column's chip");
         const auto chip = [page]() -> setlist::FieldChip* {
             return page->fieldChips().empty() ? nullptr : page->fieldChips().front();
         };
         s.control = [chip] { return chip() ? static_cast<QWidget*>(chip()->removeButton()) : nullptr; };
         s.question = [chip] { return chip() ? static_cast<QWidget*>(chip()->confirmButton()) : nullptr; };
         s.armed = [chip] { return chip() && chip()->isConfirming(); };
         s.acted = [&t] {
             t.settle();
             return t.model().show()->setlistFields.value_or(std::vector<SetlistField>{}).empty();
         };
     }},
    {"HistoryClear",
     [](TwoStepStation& t, TwoStepSubject& s) {
         const auto cleared = [&t] {
             t.pull([&](auto done) { t.model().refreshHistory(done); });
             const auto& entries = t.model().logEntries();
             return std::any_of(entries.begin(), entries.end(),
                                [](const auto& entry) { return entry.type == "HISTORY_CLEARED"; });
         };
         ASSERT_FALSE(cleared());
         ASSERT_FALSE(t.model().logEntries().empty());
         auto* view = new history::HistoryView(t.model(), nullptr, t.clock());
         t.frame(s, view, {1100, 700});
         askingInPlace(s, [view] { return view->clearButton(); });
         s.acted = cleared;
     }},
    {"SpeechModelRemove",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.model().setTranscriptionInstallState(ModelInstallState::installed());
         auto* card = new settings::TranscriptionCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {700, 500});
         askingInPlace(s, [card] { return card->findChild<TwoStepButton*>(QStringLiteral("remove")); });
         s.acted = [&t] {
             return t.model().transcriptionInstallState() == ModelInstallState::notInstalled();
         };
     }},
    {"ManagerAccountDelete",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.run([&](auto done) {
             t.model().saveManagerAccount(
                 ShowStore::ManagerAccount{"a-1", "Ann", "ann", "viewer", {}, {}, true},
                 std::string("secret"), done);
         });
         t.pull([&](auto done) { t.model().refreshManagerAccounts(done); });
         ASSERT_EQ(t.model().managerAccounts().size(), 1u);
         const std::string id = t.model().managerAccounts().front().id;
         auto* pane = new settings::ManagersPane(t.model(), nullptr, t.clock());
         t.frame(s, pane, {700, 500});
         const auto button = [pane]() -> TwoStepButton* {
             for (auto* candidate : pane->findChildren<TwoStepButton*>(QStringLiteral("delete")))
                 if (candidate->isVisible()) return candidate;
             return nullptr;
         };
         t.waitFor([&] { return button() != nullptr; }, "the account's row");
         askingInPlace(s, button);
         s.acted = [&t] {
             t.pull([&](auto done) { t.model().refreshManagerAccounts(done); });
             return t.model().managerAccounts().empty();
         };
     }},
    {"HeldRoleDelete",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.joinDevice(s, "foh");
         auto copy = std::make_shared<editor::ShowWorkingCopy>();
         copy->take(t.model().showEditBase());
         s.keep.push_back(copy);
         auto* card = new editor::RolesCard(*copy, nullptr, &t.model(), t.clock());
         t.frame(s, card, {760, 600});
         const auto row = [card] { return static_cast<editor::RoleRow*>(card->rowFor("foh")); };
         ASSERT_NE(row(), nullptr);
         s.control = [row] { return row() ? static_cast<QWidget*>(row()->deleteButton()) : nullptr; };
         s.question = [row] { return row() ? static_cast<QWidget*>(row()->confirmDeleteButton()) : nullptr; };
         s.armed = [row] { return row() && row()->isAsking(); };
         s.acted = [copy] {
             const auto& roles = copy->copy()->roles;
             return std::none_of(roles.begin(), roles.end(),
                                 [](const Role& role) { return role.id == "foh"; });
         };
     }},
    {"SilenceButton",
     [](TwoStepStation& t, TwoStepSubject& s) {
         auto* button = new live::SilenceArmedButton(t.model(), nullptr, t.clock());
         t.frame(s, button, {400, 120});
         s.control = [button] { return button; };
         s.question = s.control;
         s.armed = [button] { return button->armed(); };
         s.acted = [&t] { return t.model().silenceActive(); };
     }},
    {"TraySilence",
     [](TwoStepStation& t, TwoStepSubject& s) {
         auto panel = std::make_unique<TrayPanel>(t.model());
         panel->setContinuousClock(
             [&t] { return std::chrono::nanoseconds(std::chrono::milliseconds(t.now())); });
         TrayPanel* shown = panel.get();
         s.window = std::move(panel);
         shown->show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, kLiveWaitMs));
         s.control = [shown] { return shown->findChild<QWidget*>(QStringLiteral("silenceRow")); };
         s.question = s.control;
         s.armed = [shown] { return shown->silenceArmed(); };
         s.acted = [&t] { return t.model().silenceActive(); };
     }},
    {"PairingCodeRotation",
     [](TwoStepStation& t, TwoStepSubject& s) {
         const std::string before = t.model().pairingCode();
         auto* card = new live::ServerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {760, 700});
         s.control = [card] { return static_cast<QWidget*>(card->rotateButton()); };
         s.question = [card] { return static_cast<QWidget*>(card->confirmButton()); };
         s.armed = [card] { return card->rotationArmed(); };
         s.acted = [&t, before] { return t.model().pairingCode() != before; };
     }},
    {"LiveSetlistReset",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.playedSetlist();
         auto* card = new SetlistCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {360, 900});
         s.control = [card] { return static_cast<QWidget*>(card->resetButton()); };
         s.question = s.control;
         s.armed = [card] { return card->resetArmed(); };
         s.acted = [&t] {
             t.settle();
             return t.liveState().doneItemIds.empty();
         };
     }},
    {"SetlistPageResetMarks",
     [](TwoStepStation& t, TwoStepSubject& s) {
         t.playedSetlist();
         auto* page = new setlist::SetlistEditorPage(t.model());
         page->setGuardClock(t.clock());
         t.frame(s, page, {1180, 800});
         s.control = [page] { return static_cast<QWidget*>(page->resetMarksButton()); };
         s.question = s.control;
         s.armed = [page] { return page->resetMarksArmed(); };
         s.acted = [&t] {
             t.settle();
             return t.liveState().doneItemIds.empty();
         };
     }},
};

// A left click in the middle of `widget`, which must be shown and take clicks (once laid out: a row just
// made or moved may not have its size yet).
void clickShown(QWidget* widget, const char* what) {
    settleLayouts();
    ASSERT_NE(widget, nullptr) << what;
    ASSERT_TRUE(widget->isVisible()) << what;
    ASSERT_TRUE(widget->isEnabled()) << what;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

TEST_P(TwoStepControls, ADoubleClickOnlyArmsAndALaterClickActs) {
    bootEditor();
    TwoStepSubject subject;
    GetParam().build(*this, subject);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(subject.armed());
    ASSERT_FALSE(subject.acted());

    clickShown(subject.control(), "the control");
    if (HasFatalFailure()) return;
    waitFor(subject.armed, "the question after the first click");
    if (HasFatalFailure()) return;
    // The second click of a double click lands on the question that stands where the control was.
    pass(80);
    clickShown(subject.question(), "the question");
    if (HasFatalFailure()) return;
    settle();
    EXPECT_TRUE(subject.armed()) << "the double click took the question away";
    EXPECT_FALSE(subject.acted()) << "a double click confirmed";

    // Half a second after the first click: a deliberate answer.
    pass(420);
    clickShown(subject.question(), "the question, later");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(QTest::qWaitFor(subject.acted, kLiveWaitMs)) << "the later click did not act";
}

INSTANTIATE_TEST_SUITE_P(EveryControl, TwoStepControls, ::testing::ValuesIn(kTwoStepCases), twoStepCaseName);

// ---- Rows that move under the pointer, clicks that act at once ----------------------------------------

// The roles of a working copy of the running show, production first, then `order`, then the rest.
std::shared_ptr<editor::ShowWorkingCopy> rolesInOrder(TwoStepStation& t,
                                                      const std::vector<std::string>& order) {
    auto base = t.model().showEditBase();
    EXPECT_TRUE(base);
    if (!base) return nullptr;
    const auto rank = [&](const Role& role) {
        if (role.id == "production") return -1;
        const auto at = std::find(order.begin(), order.end(), role.id);
        return static_cast<int>(at - order.begin());
    };
    std::stable_sort(base->roles.begin(), base->roles.end(),
                     [&](const Role& a, const Role& b) { return rank(a) < rank(b); });
    auto copy = std::make_shared<editor::ShowWorkingCopy>();
    copy->take(std::move(base));
    return copy;
}

// A delete moves the roles below it up under the pointer: the second click of a double click lands on what
// came there (the question of a held role, the delete button of a role that goes at once) and must do
// nothing. "foh" is held by a connected crew device and its question shows since a second ago; "monitors"
// is held by none and goes at once.
TEST_F(TwoStepStation, ADeleteThatMovesTheRolesUpTakesNoClickMeantForTheRowItRemoved) {
    bootEditor();
    TwoStepSubject held;
    joinDevice(held, "foh");
    if (HasFatalFailure()) return;
    // A role's delete button or its question.
    struct Target {
        const char* roleId;
        bool question;
    };
    struct Case {
        const char* name;
        std::vector<std::string> order;
        // A second after the question showed: the first click of the double click, or (none) an undo that
        // takes "monitors" out of the copy.
        std::optional<Target> first;
        // What came under the pointer: clicked 80 ms after the first, and again half a second later.
        Target second;
        // Which of "monitors" and "foh" are left after the double click, and after the later click.
        std::vector<std::string> leftAfterDouble;
        std::vector<std::string> leftAfterLater;
    };
    const Case cases[] = {
        {"a double click on the delete of a role above the question",
         {"monitors", "foh"},
         Target{"monitors", false},
         {"foh", true},
         {"foh"},
         {}},
        {"a double click on the question above a role that goes at once",
         {"foh", "monitors"},
         Target{"foh", true},
         {"monitors", false},
         {"monitors"},
         {}},
        {"the question moved up by an undo", {"monitors", "foh"}, std::nullopt, {"foh", true}, {"foh"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoStepSubject subject;
        const std::shared_ptr<editor::ShowWorkingCopy> copy = rolesInOrder(*this, c.order);
        ASSERT_TRUE(copy);
        auto* card = new editor::RolesCard(*copy, nullptr, &model(), clock());
        frame(subject, card, {760, 600});
        const auto row = [card](const char* roleId) {
            return static_cast<editor::RoleRow*>(card->rowFor(roleId));
        };
        const auto click = [&](Target target) {
            editor::RoleRow* shown = row(target.roleId);
            ASSERT_NE(shown, nullptr) << target.roleId;
            clickShown(target.question ? static_cast<QWidget*>(shown->confirmDeleteButton())
                                       : static_cast<QWidget*>(shown->deleteButton()),
                       target.roleId);
            // Rows that went leave with the next turn of the event loop.
            QCoreApplication::processEvents();
        };
        const auto left = [&] {
            std::vector<std::string> ids;
            for (const Role& role : copy->copy()->roles)
                if (role.id == "foh" || role.id == "monitors") ids.push_back(role.id);
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        const auto sorted = [](std::vector<std::string> ids) {
            std::sort(ids.begin(), ids.end());
            return ids;
        };

        click({"foh", false});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(row("foh")->isAsking());
        pass(1000);
        if (c.first) {
            click(*c.first);
        } else {
            copy->modify([](ShowEngine::ShowEdit& edit) { return edit::deleteRole(edit, "monitors"); });
            QCoreApplication::processEvents();
        }
        if (HasFatalFailure()) return;
        pass(80);
        click(c.second);
        if (HasFatalFailure()) return;
        EXPECT_EQ(left(), sorted(c.leftAfterDouble)) << "the double click acted twice";
        if (row("foh")) {
            EXPECT_TRUE(row("foh")->isAsking());
        }

        pass(500);
        click(c.second);
        if (HasFatalFailure()) return;
        EXPECT_EQ(left(), sorted(c.leftAfterLater)) << "the later click did not act";
    }
}

// The question takes the keyboard straight from the delete button it replaces: the keyboard does not pass
// through the next row on the way (a screen reader would read that row out).
TEST_F(TwoStepStation, TheDeleteQuestionTakesTheKeyboardStraightFromTheDeleteButton) {
    bootEditor();
    TwoStepSubject subject;
    joinDevice(subject, "foh");
    if (HasFatalFailure()) return;
    const std::shared_ptr<editor::ShowWorkingCopy> copy = rolesInOrder(*this, {"foh", "monitors"});
    ASSERT_TRUE(copy);
    auto* card = new editor::RolesCard(*copy, nullptr, &model(), clock());
    frame(subject, card, {760, 600});
    subject.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(subject.window.get(), kLiveWaitMs));
    auto* foh = static_cast<editor::RoleRow*>(card->rowFor("foh"));
    ASSERT_NE(foh, nullptr);
    foh->deleteButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(foh->deleteButton()->hasFocus());

    std::vector<QWidget*> focused;
    QObject watcher;
    QObject::connect(qApp, &QApplication::focusChanged, &watcher,
                     [&](QWidget*, QWidget* now) { focused.push_back(now); });
    QTest::keyClick(foh->deleteButton(), Qt::Key_Space);
    ASSERT_TRUE(foh->isAsking());
    EXPECT_EQ(focused, std::vector<QWidget*>{foh->confirmDeleteButton()});
    EXPECT_TRUE(foh->confirmDeleteButton()->hasFocus());
}

// A removed song moves the rows below it up: the second click of the double click that removed it lands on
// the row that came under the pointer. One Delete asks at a time on the page, and a question that rows moved
// counts from the move.
TEST_F(TwoStepStation, ARemovedSongTakesNoClickMeantForItsRowFromTheNext) {
    bootEditor();
    struct Case {
        const char* name;
        // Delete clicked once on each, in order, a second before the first click of the double click.
        std::vector<std::string> asked;
        // The row whose question the first click answers; none: "s1" goes by an edit elsewhere.
        std::optional<std::string> removed;
        // The row that came under the pointer: clicked 80 ms after the first, and again half a second later.
        std::string second;
        std::vector<std::string> leftAfterDouble;
        std::vector<std::string> leftAfterLater;
    };
    const Case cases[] = {
        {"a double click on a question with the row below asked before",
         {"s3", "s2"},
         "s2",
         "s3",
         {"s1", "s3"},
         {"s1"}},
        {"a question moved up by an edit elsewhere", {"s3"}, std::nullopt, "s3", {"s2", "s3"}, {"s2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putSetlist({setlistSong("s1", "One"), setlistSong("s2", "Two"), setlistSong("s3", "Three")});
        TwoStepSubject subject;
        auto* page = new setlist::SetlistEditorPage(model());
        page->setGuardClock(clock());
        frame(subject, page, {1180, 800});
        waitFor([&] { return page->row("s3") != nullptr; }, "the rows");
        if (HasFatalFailure()) return;
        const auto button = [page](const std::string& id) {
            setlist::SetlistItemRow* row = page->row(id);
            return row ? row->deleteButton() : nullptr;
        };
        const auto left = [&] {
            settle();
            std::vector<std::string> ids;
            for (const SetlistItem& item : model().show()->setlist.value_or(std::vector<SetlistItem>{}))
                ids.push_back(item.id);
            return ids;
        };

        for (const std::string& id : c.asked) {
            clickShown(button(id), id.c_str());
            if (HasFatalFailure()) return;
        }
        // One question at a time: the last row asked.
        for (const std::string id : {"s1", "s2", "s3"})
            EXPECT_EQ(button(id)->isArmed(), id == c.asked.back()) << id;
        pass(1000);
        if (c.removed) {
            clickShown(button(*c.removed), "the question answered");
            if (HasFatalFailure()) return;
        } else {
            putSetlist({setlistSong("s2", "Two"), setlistSong("s3", "Three")});
        }
        const std::string gone = c.removed.value_or("s1");
        waitFor([&] { return page->row(gone) == nullptr; }, "the row gone");
        if (HasFatalFailure()) return;

        pass(80);
        clickShown(button(c.second), "the row that came under the pointer");
        if (HasFatalFailure()) return;
        EXPECT_EQ(left(), c.leftAfterDouble) << "the double click removed two";

        pass(500);
        clickShown(button(c.second), "the same row, later");
        if (HasFatalFailure()) return;
        waitFor([&] { return left() == c.leftAfterLater; }, "the later click removing the row");
        if (HasFatalFailure()) return;
    }
}

// The devices page lists the rows as the engine does: a device that goes moves the rows below it up, and an
// unpair question that came under the pointer so counts from the move.
TEST_F(TwoStepStation, AnUnpairQuestionTheRowsMovedCountsFromTheMove) {
    bootEditor();
    TwoStepSubject subject;
    joinDevice(subject, "foh");
    joinDevice(subject, "monitors");
    if (HasFatalFailure()) return;
    auto* view = new devices::DevicesView(model(), nullptr, clock());
    frame(subject, view, {1000, 600});
    waitFor([&] { return view->row("device-foh") && view->row("device-monitors"); }, "both rows");
    if (HasFatalFailure()) return;
    const auto lower = [view]() -> TwoStepButton* {
        devices::DeviceRowView* row = view->row("device-monitors");
        return row ? row->unpairButton() : nullptr;
    };
    settleLayouts();
    ASSERT_LT(view->row("device-foh")->y(), view->row("device-monitors")->y());
    const auto paired = [&](const char* id) {
        pull([&](auto done) { model().refreshDevices(done); });
        const auto& statuses = model().deviceStatuses();
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const auto& status) { return status.deviceId == id; });
    };

    clickShown(lower(), "unpair");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lower()->isArmed());
    pass(1000);
    // The device above goes (unpaired elsewhere): the question moves up.
    run([&](auto done) { model().unpairDevice("device-foh", done); });
    waitFor(
        [&] {
            pull([&](auto done) { model().refreshDevices(done); });
            return view->row("device-foh") == nullptr;
        },
        "the upper row gone");
    if (HasFatalFailure()) return;

    pass(80);
    clickShown(lower(), "the question that moved");
    if (HasFatalFailure()) return;
    settle();
    ASSERT_TRUE(paired("device-monitors")) << "a click just after the move unpaired";
    ASSERT_NE(lower(), nullptr);
    EXPECT_TRUE(lower()->isArmed());

    pass(500);
    clickShown(lower(), "the question, later");
    if (HasFatalFailure()) return;
    waitFor([&] { return !paired("device-monitors"); }, "the later click unpairing");
}

// A control that acts on a click (silence switched off on the live page and in the tray, Skip on the live
// setlist card) does not act again on the second click of the double click whose first one acted; a click
// half a second later does.
struct ActsOnceCase {
    const char* name;
    // Builds the control; `act` runs the click that acts (the confirming one of silence's two); `state`
    // tells what the control changed.
    std::function<void(TwoStepStation&, TwoStepSubject&, std::function<void()>& act,
                       std::function<std::string()>& state)>
        build;
    const char* afterFirst;
    const char* afterLater;
};

void PrintTo(const ActsOnceCase& c, std::ostream* out) {
    *out << c.name;
}

std::string actsOnceCaseName(const ::testing::TestParamInfo<ActsOnceCase>& info) {
    return info.param.name;
}

class ActsOnce : public TwoStepStation, public ::testing::WithParamInterface<ActsOnceCase> {};

// Silence switched on by two clicks half a second apart, the second one last.
std::function<void()> switchSilenceOn(TwoStepStation& t, std::function<QWidget*()> control) {
    return [&t, control] {
        clickShown(control(), "silence, arming");
        t.pass(500);
        clickShown(control(), "silence, confirming");
    };
}

std::string silenceState(TwoStepStation& t) {
    return t.model().silenceActive() ? "on" : "off";
}

const ActsOnceCase kActsOnceCases[] = {
    {"SilenceButtonOff",
     [](TwoStepStation& t, TwoStepSubject& s, std::function<void()>& act,
        std::function<std::string()>& state) {
         auto* button = new live::SilenceArmedButton(t.model(), nullptr, t.clock());
         t.frame(s, button, {400, 120});
         s.control = [button] { return button; };
         act = switchSilenceOn(t, s.control);
         state = [&t] { return silenceState(t); };
     },
     "on", "off"},
    {"TraySilenceOff",
     [](TwoStepStation& t, TwoStepSubject& s, std::function<void()>& act,
        std::function<std::string()>& state) {
         auto panel = std::make_unique<TrayPanel>(t.model());
         panel->setContinuousClock(
             [&t] { return std::chrono::nanoseconds(std::chrono::milliseconds(t.now())); });
         TrayPanel* shown = panel.get();
         s.window = std::move(panel);
         shown->show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, kLiveWaitMs));
         s.control = [shown] { return shown->findChild<QWidget*>(QStringLiteral("silenceRow")); };
         act = switchSilenceOn(t, s.control);
         state = [&t] { return silenceState(t); };
     },
     "on", "off"},
    {"LiveSetlistSkip",
     [](TwoStepStation& t, TwoStepSubject& s, std::function<void()>& act,
        std::function<std::string()>& state) {
         t.putSetlist({TwoStepStation::setlistSong("s1", "One"), TwoStepStation::setlistSong("s2", "Two"),
                       TwoStepStation::setlistSong("s3", "Three"),
                       TwoStepStation::setlistSong("s4", "Four")});
         t.run(
             [&](auto done) { t.model().setlist(SetlistAction::advance, std::nullopt, std::nullopt, done); });
         t.settle();
         ASSERT_EQ(t.liveState().currentItemId, std::optional<std::string>("s1"));
         auto* card = new SetlistCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {360, 900});
         card->refresh();
         s.control = [card] { return static_cast<QWidget*>(card->skipButton()); };
         act = [control = s.control] { clickShown(control(), "Skip"); };
         state = [&t] {
             std::string skipped;
             for (const std::string& id : t.liveState().skippedItemIds)
                 skipped += (skipped.empty() ? "" : ",") + id;
             return skipped;
         };
     },
     "s1", "s1,s2"},
};

TEST_P(ActsOnce, TheSecondClickOfADoubleClickDoesNotActAgain) {
    bootEditor();
    TwoStepSubject subject;
    std::function<void()> act;
    std::function<std::string()> state;
    GetParam().build(*this, subject, act, state);
    if (HasFatalFailure()) return;

    act();
    if (HasFatalFailure()) return;
    waitFor([&] { return state() == GetParam().afterFirst; }, "the first action");
    if (HasFatalFailure()) return;
    // The rest of the double click whose first click acted, 80 ms after it on the control's clock.
    pass(80);
    clickShown(subject.control(), "the control again");
    if (HasFatalFailure()) return;
    settle();
    EXPECT_EQ(state(), GetParam().afterFirst) << "the double click acted twice";

    pass(420);
    clickShown(subject.control(), "the control, later");
    if (HasFatalFailure()) return;
    waitFor([&] { return state() == GetParam().afterLater; }, "the later click acting");
}

INSTANTIATE_TEST_SUITE_P(ClickActions, ActsOnce, ::testing::ValuesIn(kActsOnceCases), actsOnceCaseName);

} // namespace
} // namespace ov::test
