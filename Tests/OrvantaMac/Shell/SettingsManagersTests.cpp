// The managers pane over a booted station: an account made in the sheet signs in from a device, a refused
// save keeps the sheet with the reason and the form, the save rules, the rows (kind, scope, suspension, one
// armed delete), the rows' Tab order and the focus of a row that goes, the sheet's keyboard and direction,
// kind texts in the panel language, and pictures.

#include "LiveTestSupport.hpp"
#include "SettingsServicesSupport.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVProtocol/ManagerPayloads.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Settings/ManagersPane.hpp"
#include "OrvantaMac/StoreHold.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ov {
namespace {

using namespace test;
using live::LiveButton;
using settings::ManagerEditorSheet;
using settings::ManagersPane;
using Account = ShowStore::ManagerAccount;

// Drives the managers pane and its editor sheet as a user would, by key presses, clicks and
// accessibility actions on widgets looked up by object name, then compares the outcome with the
// model's account list or the sheet's form state. Tests that save boot a joined station first,
// seed accounts with store and wait for rows, because saves and list changes arrive later through
// the event loop. Tests of layout or form state alone use a model that is not booted. A sheet that
// closes is destroyed, so tests that outlive it watch it through a QPointer.
class SettingsManagers : public JoinedStation {
protected:
    // Stores an account through the model and waits until the list has it.
    void store(Account account, std::optional<std::string> password) {
        // The outer optional tells whether the callback has run, the inner one carries the failure
        // text. With a single optional, a successful save and a save not yet answered would both
        // look empty.
        std::optional<std::optional<std::string>> outcome;
        model_->saveManagerAccount(account, std::move(password),
                                   [&](std::optional<std::string> failure) { outcome = std::move(failure); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
        // The message dereferences both optionals, which is allowed because gtest evaluates it
        // only when the assertion fails, and then the inner one holds a text.
        ASSERT_FALSE(*outcome) << **outcome;
    }

    // The result points into the vector passed in, so it is valid only while that vector lives and
    // is unchanged. It is null when no account has the name.
    static const Account* find(const std::vector<Account>& accounts, const std::string& name) {
        for (const Account& account : accounts)
            if (account.name == name) return &account;
        return nullptr;
    }

    // Object names tie these tests to the sheet: findChild searches the whole widget tree and
    // gives null when the name or the widget type does not match, so renaming a field in the sheet
    // breaks the lookups here.
    static QLineEdit* field(ManagerEditorSheet& sheet, const char* name) {
        return sheet.findChild<QLineEdit*>(QLatin1String(name));
    }
    static LiveButton* saveButton(ManagerEditorSheet& sheet) {
        return sheet.findChild<LiveButton*>(QStringLiteral("save"));
    }
    // Clears the field with a selection and Backspace before typing, so a field already filled,
    // such as the user name corrected after a refusal, is replaced and not appended to. Real key
    // events are used so that the field reacts as it does to a user.
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // Replaces the field's text as a paste does (the keyboard simulation types ASCII only).
    static void paste(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        // QLineEdit::insert replaces the selected text, so selecting all first makes this a
        // replacement of the whole field.
        edit->insert(text);
    }
    // Opens the new-account sheet from the pane's button.
    static ManagerEditorSheet& openNew(ManagersPane& pane) {
        // Dereferences the pane's sheet right after the click, so the click must open it
        // synchronously. The reference dies with the sheet; a test that goes on after closing
        // needs a QPointer.
        click(pane.findChild<LiveButton*>(QStringLiteral("newManager")));
        return *pane.sheet();
    }
    // Finds a row by account id and gives null while the pane has none, which is what the tests
    // poll to learn that a row has appeared or gone.
    static QWidget* row(ManagersPane& pane, const std::string& id) {
        return pane.findChild<QWidget*>(QStringLiteral("account:") + QString::fromStdString(id));
    }
};

TEST_F(SettingsManagers, AnAccountMadeInThePaneSignsInFromADevice) {
    AppModel& model = bootJoined();
    PaneWindow<ManagersPane> ui(model);
    ManagersPane& pane = *ui.view;
    // The team chosen further down is the first one of the show, so the show must have at least
    // one before the sheet is opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.show()->groups.empty(); }, kWaitMs));
    EXPECT_TRUE(pane.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^account:"))).isEmpty());

    ManagerEditorSheet& sheet = openNew(pane);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &sheet) << "the sheet is not modal to its window";
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(sheet.width(), ManagerEditorSheet::sheetWidth);
    // Asks the sheet for its own focus widget and not the application, so the answer does not
    // depend on the window being active on the test machine.
    EXPECT_EQ(sheet.focusWidget(), field(sheet, "name")) << "the focus does not start in the name field";
    EXPECT_EQ(sheet.findChild<QCheckBox*>(QStringLiteral("active")), nullptr)
        << "a new account is always active";
    expectNamedControls(sheet);

    // Surrounding spaces are typed, a no-break one among them (pasted from a document); the stored names
    // have none, so the device signs in with the bare name.
    type(field(sheet, "name"), QStringLiteral("  Ann Lee "));
    paste(field(sheet, "username"), QStringLiteral("\u00A0ann\u202F "));
    EXPECT_FALSE(saveButton(sheet)->isEnabled()) << "a new account needs a password";
    type(field(sheet, "password"), QStringLiteral(" pass word "));
    EXPECT_TRUE(saveButton(sheet)->isEnabled());
    click(sheet.findChild<QRadioButton*>(QStringLiteral("kind:sound")));
    const std::string groupId = model.show()->groups.front().id;
    click(sheet.findChild<LiveButton*>(QStringLiteral("group:") + QString::fromStdString(groupId)));
    // The sheet is destroyed after a stored save, and this pointer then turns null. From the save
    // click on, the plain reference may dangle, so only the pointer is used.
    QPointer<ManagerEditorSheet> open(&sheet);
    click(saveButton(sheet));
    // The click only starts the save: the sheet is still there and marked as saving, and the
    // answer is handled on a later turn of the event loop.
    EXPECT_TRUE(open && open->isSaving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, kWaitMs)) << "the sheet stayed after a stored save";

    ASSERT_EQ(model.managerAccounts().size(), 1u);
    const Account& stored = model.managerAccounts().front();
    EXPECT_EQ(stored.name, "Ann Lee");
    EXPECT_EQ(stored.username, "ann");
    EXPECT_EQ(stored.kind, "sound");
    // The test never chose permissions; these three follow from the kind "sound" alone. The
    // vectors are compared element by element, so the order counts too.
    EXPECT_EQ(stored.permissions, (std::vector<std::string>{"mute", "console", "history"}));
    EXPECT_EQ(stored.groupIds, std::vector<std::string>{groupId});
    EXPECT_TRUE(stored.active);
    // The model can have the account before the pane has its row, so the row is waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(pane, stored.id) != nullptr; }, kWaitMs));
    EXPECT_EQ(row(pane, stored.id)->findChild<OVLabel*>(QStringLiteral("name"))->text(),
              QStringLiteral("Ann Lee"));

    // The station the device talks to belongs to this same process, so the device gets a callback
    // that turns the Qt event loop, for at most 20 ms a call, and work queued there can go on.
    auto manager = std::make_unique<CrewDevice>(model.controlPort(), model.serverPin().value_or(""), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    manager->hello();
    // Logs in with the bare "ann" but with both outer spaces of the password. If the save had
    // trimmed the password as it trims the names, this login would be refused.
    manager->send(ClientMessage{ManagerLoginPayload{"ann", " pass word "}});
    const auto state = manager->next(ServerMessage::Case::managerState);
    ASSERT_TRUE(state) << "the manager could not sign in with the account made in the pane";
    EXPECT_EQ(state->as<ManagerStatePayload>()->accountName, "Ann Lee");
    EXPECT_EQ(state->as<ManagerStatePayload>()->kind, "sound");
}

TEST_F(SettingsManagers, ARefusedSaveKeepsTheSheetWithTheReasonAndTheForm) {
    AppModel& model = bootJoined();
    store(Account{"a-1", "Ann", "ann", "viewer", {}, {}, true}, "secret");
    PaneWindow<ManagersPane> ui(model);
    ManagersPane& pane = *ui.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.managerAccounts().size() == 1; }, kWaitMs));

    ManagerEditorSheet& sheet = openNew(pane);
    type(field(sheet, "name"), QStringLiteral("Another Ann"));
    // Differs from the stored "ann" only in letter case, so the refusal also shows that user names
    // are unique without regard to case.
    type(field(sheet, "username"), QStringLiteral("ANN"));
    type(field(sheet, "password"), QStringLiteral("pw"));
    click(saveButton(sheet));
    // A refusal ends the saving state and leaves the sheet alive, so the reference can be polled
    // here; the stored save further down has to poll a QPointer instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isSaving(); }, kWaitMs));
    EXPECT_TRUE(sheet.isVisible()) << "a refused save closed the sheet";
    EXPECT_EQ(pane.sheet(), &sheet);
    // Why, in the panel's words: the store's own ("UNIQUE constraint failed: ...") never reach the sheet.
    EXPECT_EQ(sheet.failure(), catalog("p.managers.usernameTaken"));
    // The model's status message holds the same text, so the sheet and the status never give two
    // reasons for one failure.
    EXPECT_EQ(sheet.failure(), QString::fromStdString(model.statusMessage().value_or("")));
    auto* failure = sheet.findChild<OVLabel*>(QStringLiteral("failure"));
    // Plain text format keeps a reason that happens to contain markup characters from being
    // rendered as rich text.
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_EQ(failure->tone(), Token::danger);
    EXPECT_EQ(field(sheet, "name")->text(), QStringLiteral("Another Ann"));
    EXPECT_EQ(field(sheet, "username")->text(), QStringLiteral("ANN"));
    EXPECT_EQ(field(sheet, "password")->text(), QStringLiteral("pw"));
    EXPECT_TRUE(saveButton(sheet)->isEnabled());
    ASSERT_EQ(model.managerAccounts().size(), 1u);
    EXPECT_EQ(model.managerAccounts().front().name, "Ann");

    // Corrected, the same sheet saves and closes.
    QPointer<ManagerEditorSheet> open(&sheet);
    type(field(sheet, "username"), QStringLiteral("ann2"));
    click(saveButton(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, kWaitMs));
    EXPECT_EQ(model.managerAccounts().size(), 2u);
}

TEST_F(SettingsManagers, SaveNeedsANameAUserNameAndANewAccountsPassword) {
    struct Case {
        const char* name;
        const char* username;
        const char* password;
        bool isNew;
        bool canSave;
    };
    // The fields are name, user name, password, isNew and the expected answer, and the first row
    // is the one that passes with everything filled in. The rows with an empty password differ
    // only in isNew: a new account is refused, an edited one accepted. A password of three spaces
    // counts as a password, since passwords are not trimmed, while a name of spaces or tabs counts
    // as empty.
    const std::vector<Case> cases{
        {"Ann", "ann", "pw", true, true},
        {"", "ann", "pw", true, false},
        {" \t ", "ann", "pw", true, false},
        {"Ann", "\t", "pw", true, false},
        {"Ann", "ann", "", true, false},
        {"Ann", "ann", "", false, true},
        {"Ann", "ann", "   ", true, true},
        {"Ann\n", "ann", "pw", true, true},
        // Spaces of other widths are spaces too: no-break, narrow no-break, ideographic.
        {"\u00A0", "ann", "pw", true, false},
        {"Ann", "\u202F\u3000", "pw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.name + "][" + c.username + "][" + c.password + "]");
        // Starts from a fresh new account each time, so a row's answer depends only on the four
        // values set here.
        ManagersPane::EditState state = ManagersPane::newAccount();
        state.name = c.name;
        state.username = c.username;
        state.password = c.password;
        state.isNew = c.isNew;
        EXPECT_EQ(ManagersPane::canSave(state), c.canSave);
    }

    // What a save stores: trimmed names (spaces of any width and tabs; a line break stays), the permissions
    // of the kind, none for an unknown kind, the password never touched.
    ManagersPane::EditState state =
        ManagersPane::editing(Account{"id-1", "x", "x", "legacy", {"mute"}, {"g2", "g1"}, false});
    state.name = "\t Ann \t";
    state.username = " ann\n ";
    Account saved = ManagersPane::accountFrom(state);
    EXPECT_EQ(saved.name, "Ann");
    // Trimming takes spaces and tabs from each end and stops at the first other character: " ann\n
    // " loses one space in front and one behind, and the line break then ends the name.
    EXPECT_EQ(saved.username, "ann\n");
    state.name = "\u00A0Ann Lee\u00A0";
    state.username = "\u3000ann\u00A0\t";
    EXPECT_EQ(ManagersPane::accountFrom(state).name, "Ann Lee") << "a no-break space is kept around the name";
    EXPECT_EQ(ManagersPane::accountFrom(state).username, "ann");
    // saved is a separate value built before the names were changed again, so these checks still
    // concern the first conversion, with kind "legacy".
    EXPECT_EQ(saved.kind, "legacy");
    EXPECT_TRUE(saved.permissions.empty()) << "an unknown kind keeps permissions it no longer grants";
    // The teams went in as g2, g1 and come out as g1, g2: the form holds them as a sorted set, so
    // the stored order does not survive an edit.
    EXPECT_EQ(saved.groupIds, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_FALSE(saved.active);
    // Permissions are worked out anew from the kind at each conversion. The "mute" here comes from
    // the band leader's kind and not from the account's old list, which the unknown kind had
    // already emptied.
    state.kind = "band-leader";
    EXPECT_EQ(ManagersPane::accountFrom(state).permissions, (std::vector<std::string>{"mute", "history"}));
    EXPECT_FALSE(ManagersPane::newAccount().id.empty());
    // Each call makes a fresh id, so two new accounts can never be saved over one another by id.
    EXPECT_NE(ManagersPane::newAccount().id, ManagersPane::newAccount().id);
}

TEST_F(SettingsManagers, RowsShowKindScopeAndSuspensionAndOneDeleteIsArmed) {
    AppModel& model = bootJoined();
    const Group crew = model.show()->groups.front();
    // One account gathers the odd cases: a name with markup, a kind the pane does not know, a team
    // id the show lacks beside a real one, and a suspension.
    store(Account{"a-1", "<b>Ann</b>", "ann", "legacy", {"mute"}, {"gone", crew.id}, false}, "pw");
    store(Account{"a-2", "Bob", "bob", "viewer", {}, {}, true}, "pw");
    store(Account{"a-3", "Cid", "cid", "sound", {}, {"gone"}, true}, "pw");
    PaneWindow<ManagersPane> ui(model);
    ManagersPane& pane = *ui.view;
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(pane, "a-3") != nullptr; }, kWaitMs));
    expectNamedControls(ui.window);

    // The markup in the name must show literally, and an unknown kind shows its raw id because
    // there is no label for it.
    QWidget* ann = row(pane, "a-1");
    EXPECT_EQ(ann->findChild<OVLabel*>(QStringLiteral("name"))->text(), QStringLiteral("<b>Ann</b>"));
    EXPECT_EQ(ann->findChild<editor::CapsuleTag*>(QStringLiteral("kind"))->text(), QStringLiteral("legacy"));
    EXPECT_TRUE(ann->findChild<OVLabel*>(QStringLiteral("suspended"))->isVisible());
    // The line is the user name, a middle dot and the scope. The account lists "gone" and a real
    // team; only the real one has a name to show, and the unknown id is left out.
    EXPECT_EQ(
        ann->findChild<OVLabel*>(QStringLiteral("details"))->text(),
        QString::fromStdString(L10n::t("p.managers.usernameLine", {{"username", L10n::isolated("ann")}}) +
                               " · " + L10n::isolated(crew.name)));
    QWidget* bob = row(pane, "a-2");
    EXPECT_EQ(bob->findChild<editor::CapsuleTag*>(QStringLiteral("kind"))->text(),
              catalog("p.managers.kindViewer"));
    EXPECT_FALSE(bob->findChild<OVLabel*>(QStringLiteral("suspended"))->isVisible());
    // An empty team list means no restriction, so the scope reads as all teams.
    EXPECT_EQ(
        bob->findChild<OVLabel*>(QStringLiteral("details"))->text(),
        QString::fromStdString(L10n::t("p.managers.usernameLine", {{"username", L10n::isolated("bob")}}) +
                               " · " + L10n::t("p.managers.allGroups")));
    // This account is limited to a team that no longer exists, so nothing follows the dot. It must
    // not fall back to the all-teams text, which would claim a wider scope than the account has.
    EXPECT_EQ(row(pane, "a-3")->findChild<OVLabel*>(QStringLiteral("details"))->text(),
              QString::fromStdString(
                  L10n::t("p.managers.usernameLine", {{"username", L10n::isolated("cid")}}) + " · "));

    // Looks the button up again at each use, so no pointer is kept across a change of the list
    // that may replace or remove rows.
    const auto deleteOf = [&](const char* id) {
        return row(pane, id)->findChild<editor::TwoStepButton*>(QStringLiteral("delete"));
    };
    click(deleteOf("a-1"));
    // Arming a second row disarms the first, so at most one row is a single click away from
    // deletion. Only the second click on a-2 further down deletes.
    click(deleteOf("a-2"));
    EXPECT_FALSE(deleteOf("a-1")->isArmed());
    EXPECT_TRUE(deleteOf("a-2")->isArmed());
    EXPECT_EQ(pane.armedDeleteId(), std::optional<std::string>("a-2"));
    EXPECT_EQ(model.managerAccounts().size(), 3u) << "arming deleted";
    click(deleteOf("a-2"));
    // The armed id is cleared by the confirming click itself, before the store has answered and
    // the list has shrunk.
    EXPECT_FALSE(pane.armedDeleteId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.managerAccounts().size() == 2; }, kWaitMs));
    // A widget passed to deleteLater stays a child of the pane until its DeferredDelete event is
    // handled, and findChild would still find it. Sending those events now makes the null check
    // below reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(row(pane, "a-2"), nullptr);
    EXPECT_FALSE(find(model.managerAccounts(), "Bob"));

    // Editing the account of an unknown kind keeps its unknown teams and its kind, and drops what the kind
    // does not grant; the sheet offers the active switch.
    click(row(pane, "a-1")->findChild<LiveButton*>(QStringLiteral("edit")));
    ManagerEditorSheet& sheet = *pane.sheet();
    EXPECT_EQ(field(sheet, "name")->text(), QStringLiteral("<b>Ann</b>"));
    EXPECT_TRUE(field(sheet, "password")->text().isEmpty());
    EXPECT_TRUE(saveButton(sheet)->isEnabled()) << "an edited account needs no new password";
    // No option stands for "legacy", so none is checked, and the kind stays as stored unless the
    // user picks another.
    for (auto* option : sheet.findChildren<QRadioButton*>())
        EXPECT_FALSE(option->isChecked());
    auto* active = sheet.findChild<QCheckBox*>(QStringLiteral("active"));
    ASSERT_NE(active, nullptr);
    EXPECT_FALSE(active->isChecked());
    click(active);
    QPointer<ManagerEditorSheet> open(&sheet);
    click(saveButton(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, kWaitMs));
    const Account* edited = find(model.managerAccounts(), "<b>Ann</b>");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->kind, "legacy");
    EXPECT_TRUE(edited->permissions.empty());
    // The account was stored with "gone" first; saving writes the form's sorted order. The
    // expected list therefore relies on the show's team id sorting before "gone".
    EXPECT_EQ(edited->groupIds, (std::vector<std::string>{crew.id, "gone"}));
    EXPECT_TRUE(edited->active);
}

// The accounts come after the pane was built (the list is fetched when it comes on screen), and their rows
// after its "New manager" button: Tab walks each account's Edit and Delete row by row, then "New manager". An
// account deleted while its Delete has the focus leaves the focus with the pane, never with the next
// account's buttons.
TEST_F(SettingsManagers, TabWalksTheAccountsRowByRowThenNewManagerAndADeletedOneLeavesTheFocusWithThePane) {
    AppModel& model = bootJoined();
    PaneWindow<ManagersPane> ui(model);
    ManagersPane& pane = *ui.view;
    store(Account{"a-1", "Ann", "ann", "viewer", {}, {}, true}, "pw");
    store(Account{"a-2", "Bob", "bob", "viewer", {}, {}, true}, "pw");
    store(Account{"a-3", "Cid", "cid", "sound", {}, {}, true}, "pw");
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(pane, "a-3") != nullptr; }, kWaitMs));
    // A row put into the shown pane shows on the next turn of the event loop.
    QCoreApplication::processEvents();
    // Qt reports a focus widget only while one of the application's windows is active, and the Tab
    // walk reads it after every key.
    ui.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ui.window));
    const auto button = [&](const std::string& id, const char* name) {
        return row(pane, id)->findChild<LiveButton*>(QLatin1String(name));
    };

    // The expected order is built from the model's own list: three accounts give six buttons, Edit
    // then Delete for each, and "New manager" makes seven.
    std::vector<QWidget*> expected;
    for (const Account& account : model.managerAccounts())
        expected.insert(expected.end(), {button(account.id, "edit"), button(account.id, "delete")});
    expected.push_back(pane.findChild<LiveButton*>(QStringLiteral("newManager")));
    std::vector<QWidget*> walked{expected.front()};
    expected.front()->setFocus(Qt::TabFocusReason);
    // The walk ends when the focus leaves the pane or returns to the first button. The limit of 20
    // stops it if the focus gets caught in a loop that never passes the first button.
    while (walked.size() < 20) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || !pane.isAncestorOf(now) || now == walked.front()) break;
        walked.push_back(now);
    }
    EXPECT_EQ(walked, expected);

    // The lookup finds the button as a LiveButton, the base class, so this cast goes down to the
    // real type. It holds because the name "delete" belongs to a TwoStepButton in each row.
    auto* remove = static_cast<editor::TwoStepButton*>(button("a-2", "delete"));
    // The focus has to be on the button before it is deleted: Qt would otherwise have no focus to
    // hand on, and the check below would prove nothing.
    remove->setFocus(Qt::TabFocusReason);
    click(remove);
    click(remove);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.managerAccounts().size() == 2; }, kWaitMs));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(row(pane, "a-2"), nullptr);
    // The focus must sit on the pane widget itself and not on a control in it, so that a further
    // key press cannot act on another account. The pane needs an accessible name for this, as a
    // screen reader announces where the focus landed.
    EXPECT_EQ(QApplication::focusWidget(), &pane);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pane)->text(QAccessible::Name),
              catalog("p.set.managers"));
}

TEST_F(SettingsManagers, EscapeCancelsAndNothingIsSaved) {
    AppModel& model = bootJoined();
    PaneWindow<ManagersPane> ui(model);
    ManagerEditorSheet& sheet = openNew(*ui.view);
    QPointer<ManagerEditorSheet> open(&sheet);
    type(field(sheet, "name"), QStringLiteral("Ann"));
    type(field(sheet, "username"), QStringLiteral("ann"));
    type(field(sheet, "password"), QStringLiteral("pw"));
    // Return in a field presses nothing: no button of the sheet is a default one.
    QTest::keyClick(field(sheet, "password"), Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.isSaving());
    QTest::keyClick(field(sheet, "password"), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, kWaitMs));
    bool refreshed = false;
    // Fetches the list again before checking it, so an account that had been stored despite the
    // cancel would show up instead of being hidden by an old list.
    model.refreshManagerAccounts([&] { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, kWaitMs));
    EXPECT_TRUE(model.managerAccounts().empty());
}

// Each kind is one wrapping text beside a radio without a text of its own; a click on the text chooses the
// kind, in a left-to-right language as in Hebrew, and the text stays within the sheet.
TEST_F(SettingsManagers, AClickOnAKindsTextChoosesIt) {
    AppModel& model = makeModel();
    for (const PaneLanguage& language : {paneLanguages()[0], paneLanguages()[1], paneLanguages()[2]}) {
        SCOPED_TRACE(language.name);
        // The language is shared by the whole process and is set before the pane is built, so that
        // the pane and sheet are created with the texts to be checked.
        LocaleSwitch::shared().setCurrent(language.locale);
        PaneWindow<ManagersPane> ui(model, language.dark, language.direction);
        ManagerEditorSheet& sheet = openNew(*ui.view);
        // One turn of the event loop lets the layout settle; the positions and sizes read below
        // would otherwise be those from before it.
        QCoreApplication::processEvents();
        expectNamedControls(sheet);
        EXPECT_EQ(sheet.state().kind, "stage-manager");
        // The order matters: a new account starts as "stage-manager", so beginning with "viewer"
        // and ending with "stage-manager" makes each click a real change. It also leaves
        // "stage-manager" chosen for the release check after the loop.
        for (const char* id : {"viewer", "sound", "band-leader", "stage-manager"}) {
            SCOPED_TRACE(id);
            auto* option = sheet.findChild<QRadioButton*>(QStringLiteral("kind:") + QLatin1String(id));
            auto* line = sheet.findChild<OVLabel*>(QStringLiteral("kindText:") + QLatin1String(id));
            ASSERT_TRUE(option && line);
            EXPECT_TRUE(option->text().isEmpty());
            EXPECT_FALSE(line->isElided());
            // Translates the label's corner into the sheet's coordinates first, since a widget's
            // own rectangle starts at 0,0 and says nothing about where it lies.
            EXPECT_TRUE(sheet.rect().contains(QRect(line->mapTo(&sheet, QPoint(0, 0)), line->size())))
                << "the kind's text runs out of the sheet";
            QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
            EXPECT_TRUE(option->isChecked());
            EXPECT_EQ(sheet.state().kind, id);
        }
        // Only a click that ends on the text chooses.
        auto* viewerLine = sheet.findChild<OVLabel*>(QStringLiteral("kindText:viewer"));
        QTest::mousePress(viewerLine, Qt::LeftButton, {}, viewerLine->rect().center());
        // The release lands 5 pixels past the label's bottom right corner, as when a user presses,
        // changes their mind and drags away. The kind must stay "stage-manager".
        QTest::mouseRelease(viewerLine, Qt::LeftButton, {}, viewerLine->rect().bottomRight() + QPoint(5, 5));
        EXPECT_EQ(sheet.state().kind, "stage-manager");
        sheet.reject();
    }
}

// A screen reader turns the sheet's active box, kind options and team buttons through their accessibility
// actions, which send no click: the form follows each turn; the chosen kind turned off is refused and
// nothing changes. Every one of them reads checked exactly when the form holds what it stands for.
TEST_F(SettingsManagers, AScreenReadersToggleChangesTheFormAndEachControlReadsAsTheForm) {
    AppModel& model = makeModel();
    ShowConfig show;
    show.id = "show-1";
    show.name = "Show";
    show.groups = {Group{"g-1", "Crew", {}}, Group{"g-2", "Band", {}}};
    // The show is put into the model directly, without a station; the sheet makes its team buttons
    // from these two groups.
    model.setShow(show);
    using State = ManagersPane::EditState;
    // Each case names a control, reads from the form what it stands for, and gives the value
    // expected after one toggle. The account starts active, as a viewer, in g-1 only. Toggling
    // "kind:viewer" tries to turn off the kind already chosen, so its expected value stays true,
    // while toggling "group:g-1" takes the team out.
    const struct {
        const char* name;
        const char* control;
        std::function<bool(const State&)> holds;
        bool expected;
    } cases[] = {
        {"active box unticked", "active", [](const State& s) { return s.active; }, false},
        {"another kind chosen", "kind:sound", [](const State& s) { return s.kind == "sound"; }, true},
        {"the chosen kind kept", "kind:viewer", [](const State& s) { return s.kind == "viewer"; }, true},
        {"a team joined", "group:g-2", [](const State& s) { return s.groupIds.contains("g-2"); }, true},
        {"a team left", "group:g-1", [](const State& s) { return s.groupIds.contains("g-1"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pane and sheet for each case keep one toggle from leaking into the next.
        PaneWindow<ManagersPane> ui(model);
        State account;
        account.id = "a-1";
        account.name = "Ann";
        account.username = "ann";
        account.kind = "viewer";
        account.groupIds = {"g-1"};
        account.isNew = false;
        ui.view->openEditor(account);
        ManagerEditorSheet& sheet = *ui.view->sheet();
        QCoreApplication::processEvents();
        auto* control = sheet.findChild<QAbstractButton*>(QLatin1String(c.control));
        ASSERT_NE(control, nullptr);
        // Control and form have to agree before the toggle too, or a later match could be the
        // result of two errors.
        ASSERT_EQ(readsChecked(control), c.holds(sheet.state()));

        toggleAccessibly(control);
        EXPECT_EQ(c.holds(sheet.state()), c.expected);
        const State& state = sheet.state();
        EXPECT_EQ(readsChecked(sheet.findChild<QCheckBox*>(QStringLiteral("active"))), state.active);
        // Checks all controls and not just the one toggled: choosing "sound" must also make
        // "viewer" read unchecked.
        for (const ManagersPane::Kind& kind : ManagersPane::kinds())
            EXPECT_EQ(readsChecked(
                          sheet.findChild<QRadioButton*>(QStringLiteral("kind:") + QLatin1String(kind.id))),
                      state.kind == kind.id)
                << kind.id;
        for (const Group& group : show.groups)
            EXPECT_EQ(readsChecked(sheet.findChild<LiveButton*>(QStringLiteral("group:") +
                                                                QString::fromStdString(group.id))),
                      state.groupIds.contains(group.id))
                << group.id;
        sheet.reject();
    }
}

// Many long team names wrap onto more rows, each name whole, all within the sheet and above its buttons.
TEST_F(SettingsManagers, ManyTeamsWrapInsteadOfShrinking) {
    AppModel& model = makeModel();
    ShowConfig show;
    show.id = "show-1";
    show.name = "Show";
    // Ids count up from the number of groups so far, g-0 to g-9. The g-1 and g-4 chosen below are
    // therefore "Front of house sound" and "Backline technicians".
    for (const char* name :
         {"Lighting and rigging crew", "Front of house sound", "Monitor engineers", "Stage management team",
          "Backline technicians", "Video and projection", "Wardrobe and costume", "Pyrotechnics and effects",
          "Hospitality runners", "Security and front door"})
        show.groups.push_back(Group{"g-" + std::to_string(show.groups.size()), name, {}});
    model.setShow(show);
    for (const PaneLanguage& language : {paneLanguages()[0], paneLanguages()[1]}) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        PaneWindow<ManagersPane> ui(model, language.dark, language.direction);
        ManagersPane::EditState state = ManagersPane::newAccount();
        state.groupIds = {"g-1", "g-4"};
        ui.view->openEditor(state);
        ManagerEditorSheet& sheet = *ui.view->sheet();
        QCoreApplication::processEvents();
        expectNoElidedButtons(sheet);
        // Buttons in one row share the same top edge, so the number of distinct tops is the number
        // of rows; more than two means at least three rows.
        std::set<int> rows;
        const QRect saveRect(saveButton(sheet)->mapTo(&sheet, QPoint(0, 0)), saveButton(sheet)->size());
        for (const Group& group : show.groups) {
            SCOPED_TRACE(group.name);
            auto* button =
                sheet.findChild<LiveButton*>(QStringLiteral("group:") + QString::fromStdString(group.id));
            ASSERT_NE(button, nullptr);
            const QRect rect(button->mapTo(&sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet.rect().contains(rect));
            EXPECT_LT(rect.bottom(), saveRect.top()) << "a team button lies over the sheet's buttons";
            rows.insert(rect.top());
        }
        EXPECT_GT(rows.size(), 2u) << "the teams did not wrap";
        EXPECT_FALSE(
            savePicture(sheet, QStringLiteral("settings-managers-sheet-teams-") + language.name).isEmpty());
        sheet.reject();
    }
}

// While a save is under way the sheet cannot be cancelled and the form is not editable; the answer gives
// them back: a refusal with its reason, and a stored account closes the sheet as saved.
TEST_F(SettingsManagers, ASaveUnderWayKeepsTheSheetOpen) {
    AppModel& model = bootJoined();
    store(Account{"a-1", "Ann", "ann", "viewer", {}, {}, true}, "secret");
    PaneWindow<ManagersPane> ui(model);
    ManagersPane& pane = *ui.view;
    ManagerEditorSheet& sheet = openNew(pane);
    QPointer<ManagerEditorSheet> open(&sheet);
    // Stays empty until the sheet finishes, so it tells "not finished" apart from a rejection,
    // whose code is 0, and it can still be read once the sheet is gone.
    std::optional<int> result;
    QObject::connect(&sheet, &QDialog::finished, [&](int code) { result = code; });
    type(field(sheet, "name"), QStringLiteral("Another Ann"));
    type(field(sheet, "username"), QStringLiteral("ANN"));
    type(field(sheet, "password"), QStringLiteral("pw"));
    auto* cancel = sheet.findChild<LiveButton*>(QStringLiteral("cancel"));
    // Gives 1 when all listed controls are enabled, 0 when none is, and -1 for a mix, so a form
    // that is only partly disabled fails both comparisons. The save button is left out and checked
    // on its own, because it also depends on what the fields hold.
    const auto formEnabled = [&] {
        std::vector<QWidget*> controls{field(sheet, "name"),
                                       field(sheet, "username"),
                                       field(sheet, "password"),
                                       cancel,
                                       sheet.findChild<QRadioButton*>(QStringLiteral("kind:sound")),
                                       sheet.findChild<OVLabel*>(QStringLiteral("kindText:sound"))};
        for (auto* group : sheet.findChildren<LiveButton*>(QRegularExpression(QStringLiteral("^group:"))))
            controls.push_back(group);
        int enabled = 0;
        for (QWidget* control : controls)
            enabled += control->isEnabled() ? 1 : 0;
        return enabled == int(controls.size()) ? 1 : enabled == 0 ? 0 : -1;
    };
    ASSERT_EQ(formEnabled(), 1);

    // The refusal comes first because it leaves the sheet open; the second pass corrects the user
    // name in that same sheet and closes it.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "stored");
        if (!refused) type(field(sheet, "username"), QStringLiteral("ann2"));
        {
            // While the hold lasts the save gets no answer, so the saving state can be examined
            // without a race against a fast store. It has to be released before the waits below,
            // which need that answer.
            test::StoreHold hold(*model.store());
            click(saveButton(sheet));
            ASSERT_TRUE(sheet.isSaving());
            EXPECT_EQ(formEnabled(), 0) << "the form stayed editable during the save";
            EXPECT_FALSE(saveButton(sheet)->isEnabled());
            // Tries four ways out in turn: Escape, reject, close and the Cancel button. The event
            // loop then runs once so that a close put off to a later turn would show as well.
            QTest::keyClick(&sheet, Qt::Key_Escape);
            sheet.reject();
            sheet.close();
            QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
            QCoreApplication::processEvents();
            ASSERT_TRUE(open);
            EXPECT_TRUE(sheet.isVisible()) << "the sheet closed during the save";
            EXPECT_FALSE(result);
            EXPECT_TRUE(sheet.isSaving());
            // A request for another editor is ignored during a save; replacing the sheet would
            // lose the form and the place where a refusal is shown.
            ui.view->openEditor(ManagersPane::newAccount());
            EXPECT_EQ(pane.sheet(), &sheet) << "another sheet opened over a save under way";
            EXPECT_TRUE(hold.release());
        }
        if (refused) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isSaving(); }, kWaitMs));
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_FALSE(sheet.failure().isEmpty());
            EXPECT_EQ(formEnabled(), 1);
            EXPECT_EQ(field(sheet, "password")->text(), QStringLiteral("pw"));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }, kWaitMs));
            // The code was captured from the finished signal before the sheet was destroyed, and
            // Accepted tells a stored save from a cancelled one.
            EXPECT_EQ(result, std::optional<int>(QDialog::Accepted));
            EXPECT_TRUE(find(model.managerAccounts(), "Another Ann"));
        }
    }
}

TEST_F(SettingsManagers, KindTextsFollowThePanelLanguage) {
    AppModel& model = bootJoined();
    store(Account{"a-1", "Ann", "ann", "stage-manager", {}, {}, true}, "pw");
    for (const PaneLanguage& language : paneLanguages()) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        // The label is looked up at the time of the call, so it follows a language switch without
        // any pane being built.
        EXPECT_EQ(ManagersPane::kindLabel("band-leader"), catalog("p.managers.kindBandLeader"));
        PaneWindow<ManagersPane> ui(model, language.dark, language.direction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row(*ui.view, "a-1") != nullptr; }, kWaitMs));
        EXPECT_EQ(row(*ui.view, "a-1")->findChild<editor::CapsuleTag*>(QStringLiteral("kind"))->text(),
                  catalog("p.managers.kindStageManager"));
        ManagerEditorSheet& sheet = openNew(*ui.view);
        auto* viewer = sheet.findChild<QRadioButton*>(QStringLiteral("kind:viewer"));
        // The radio has no text of its own, so without the explicit accessible name a screen
        // reader would find nothing to announce for it.
        EXPECT_TRUE(viewer->text().isEmpty());
        EXPECT_EQ(viewer->accessibleName(), catalog("p.managers.kindViewer"));
        EXPECT_EQ(sheet.findChild<OVLabel*>(QStringLiteral("kindText:viewer"))->text(),
                  catalog("p.managers.kindViewer") + QStringLiteral(" — ") +
                      catalog("p.managers.kindViewerHint"));
        // The expected direction is fixed and does not depend on language.direction: the sheet
        // runs right to left in each language of this loop.
        EXPECT_EQ(sheet.layoutDirection(), Qt::RightToLeft);
        sheet.reject();
    }
}

TEST_F(SettingsManagers, Pictures) {
    AppModel& model = bootJoined();
    const Group crew = model.show()->groups.front();
    store(Account{"a-1", "Dana Levi", "dana", "stage-manager", {}, {}, true}, "pw");
    store(Account{"a-2", "Yossi Cohen", "yossi", "band-leader", {}, {crew.id}, false}, "pw");
    store(Account{"a-3", "Avi Mizrahi", "avi", "sound", {}, {}, true}, "pw");
    for (const PaneLanguage& language : paneLanguages()) {
        SCOPED_TRACE(language.name);
        LocaleSwitch::shared().setCurrent(language.locale);
        PaneWindow<ManagersPane> ui(model, language.dark, language.direction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row(*ui.view, "a-3") != nullptr; }, kWaitMs));
        // A single click only arms the delete, so the picture shows that state and the account is
        // still there for the edit below and for the next language.
        click(row(*ui.view, "a-2")->findChild<editor::TwoStepButton*>(QStringLiteral("delete")));
        ui.fitHeight();
        expectNoElidedButtons(ui.window);
        EXPECT_FALSE(
            savePicture(ui.window, QStringLiteral("settings-managers-rows-") + language.name).isEmpty());
        click(row(*ui.view, "a-2")->findChild<LiveButton*>(QStringLiteral("edit")));
        ManagerEditorSheet& sheet = *ui.view->sheet();
        QCoreApplication::processEvents();
        expectNoElidedButtons(sheet);
        EXPECT_FALSE(
            savePicture(sheet, QStringLiteral("settings-managers-sheet-") + language.name).isEmpty());
        sheet.reject();

        // A user name that is taken: the sheet says so in the panel language, on lines that fit.
        ManagerEditorSheet& taken = openNew(*ui.view);
        type(field(taken, "name"), QStringLiteral("Dana Two"));
        // Clashes with the stored "dana" despite the capital, so the save is refused in every pass
        // and the account list stays the same from one language to the next.
        type(field(taken, "username"), QStringLiteral("Dana"));
        type(field(taken, "password"), QStringLiteral("pw"));
        click(saveButton(taken));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !taken.isSaving(); }, kWaitMs));
        EXPECT_EQ(taken.failure(), catalog("p.managers.usernameTaken"));
        // The reason has just been put into the sheet; a turn of the event loop lets the layout
        // make room before the label is measured.
        QCoreApplication::processEvents();
        auto* failure = taken.findChild<OVLabel*>(QStringLiteral("failure"));
        EXPECT_FALSE(failure->isElided());
        // heightForWidth gives the height the wrapped text needs at the label's present width;
        // anything less would cut off a line even where no text is elided.
        EXPECT_GE(failure->height(), failure->heightForWidth(failure->width()));
        EXPECT_FALSE(
            savePicture(taken, QStringLiteral("settings-managers-taken-") + language.name).isEmpty());
        taken.reject();
    }
}

} // namespace
} // namespace ov
