// Every control of the station that asks before it acts, each over a real station on loopback: the two
// clicks of a double click (the second one 80 ms after the first on the control's clock, on the question
// that took the control's place) only arm it and change nothing; a click half a second after the first one
// answers the question and the control acts.

#include "EditorTestSupport.hpp"

#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/History/HistoryView.hpp"
#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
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
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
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

class TwoStepControls;

struct TwoStepCase {
    const char* name;
    std::function<void(TwoStepControls&, TwoStepSubject&)> build;
};

// A case reads as its name in gtest's messages.
void PrintTo(const TwoStepCase& c, std::ostream* out) {
    *out << c.name;
}

std::string twoStepCaseName(const ::testing::TestParamInfo<TwoStepCase>& info) {
    return info.param.name;
}

class TwoStepControls : public EditorStation, public ::testing::WithParamInterface<TwoStepCase> {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         const std::string first = t.model().show()->id;
         t.run([&](auto done) { t.model().createShow("Second", done); });
         auto* card = new editor::ShowsManagerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {1040, 700});
         t.waitFor([&] { return showRowButton(card, first, "delete") != nullptr; }, "the first show's row");
         askingInPlace(s, [card, first] { return showRowButton(card, first, "delete"); });
         s.acted = [&t, first] { return !t.showListed(first); };
     }},
    {"TemplateDelete",
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         t.putSetlist({TwoStepControls::setlistSong("s1", "One"), TwoStepControls::setlistSong("s2", "Two")});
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         SetlistItem valued = TwoStepControls::setlistSong("s1", "One");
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         t.model().setTranscriptionInstallState(ModelInstallState::installed());
         auto* card = new settings::TranscriptionCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {700, 500});
         askingInPlace(s, [card] { return card->findChild<TwoStepButton*>(QStringLiteral("remove")); });
         s.acted = [&t] {
             return t.model().transcriptionInstallState() == ModelInstallState::notInstalled();
         };
     }},
    {"ManagerAccountDelete",
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         auto* button = new live::SilenceArmedButton(t.model(), nullptr, t.clock());
         t.frame(s, button, {400, 120});
         s.control = [button] { return button; };
         s.question = s.control;
         s.armed = [button] { return button->armed(); };
         s.acted = [&t] { return t.model().silenceActive(); };
     }},
    {"TraySilence",
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
         const std::string before = t.model().pairingCode();
         auto* card = new live::ServerCard(t.model(), nullptr, t.clock());
         t.frame(s, card, {760, 700});
         s.control = [card] { return static_cast<QWidget*>(card->rotateButton()); };
         s.question = [card] { return static_cast<QWidget*>(card->confirmButton()); };
         s.armed = [card] { return card->rotationArmed(); };
         s.acted = [&t, before] { return t.model().pairingCode() != before; };
     }},
    {"LiveSetlistReset",
     [](TwoStepControls& t, TwoStepSubject& s) {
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
     [](TwoStepControls& t, TwoStepSubject& s) {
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

// A left click in the middle of `widget`, which must be shown and take clicks.
void clickShown(QWidget* widget, const char* what) {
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

} // namespace
} // namespace ov::test
