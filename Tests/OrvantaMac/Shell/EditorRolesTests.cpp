// The show editor's roles and groups cards over a working copy: what they show, what the operator's clicks
// and keystrokes write, rows and chips kept in place while a name is typed, the highlight of a row the
// editor points at, the chip line's keyboard and mirroring, what assistive tools read, texts that show whole
// in every language, and pictures in three languages.

#include "EditorTestSupport.hpp"

#include "../../Support/Pictures.hpp"

#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Editor/GroupsCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"

#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QAccessible>
#include <QApplication>
#include <QChildEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using editor::ChipLine;
using editor::GroupBlock;
using editor::GroupsCard;
using editor::RoleRow;
using editor::RolesCard;
using editor::ShowWorkingCopy;
using Copy = ShowWorkingCopy::Copy;

Role role(const char* id, const char* name, const char* color,
          std::optional<std::vector<RolePermission>> permissions = std::nullopt) {
    return {id, name, color, std::move(permissions), std::nullopt};
}

// The two cards as the editor page stacks them: in titled cards, in a window with its own scheme.
struct RolesPage {
    QWidget window;
    ShowWorkingCopy copy;
    RolesCard* roles;
    GroupsCard* groups;

    // `devices` tells the roles card which connected device holds a role; `clock` times its questions.
    explicit RolesPage(std::optional<Copy> show, bool dark = true,
                       Qt::LayoutDirection direction = Qt::LeftToRight, int width = 760,
                       const AppModel* devices = nullptr, live::TwoStepGuard::Clock clock = {}) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        copy.take(std::move(show));
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(20, 20, 20, 20);
        stack->setSpacing(16);
        auto* rolesCard = new OVCard(catalog("p.editor.roles"), &window);
        roles = new RolesCard(copy, nullptr, devices, std::move(clock));
        rolesCard->contentLayout()->addWidget(roles);
        auto* groupsCard = new OVCard(catalog("p.editor.groups"), &window);
        groups = new GroupsCard(copy);
        groupsCard->contentLayout()->addWidget(groups);
        stack->addWidget(rolesCard);
        stack->addWidget(groupsCard);
        stack->addStretch(1);
        window.resize(width, window.sizeHint().height());
        window.show();
        EXPECT_TRUE(settleLayouts(window));
    }

    RoleRow* row(const std::string& id) const { return static_cast<RoleRow*>(roles->rowFor(id)); }
    std::vector<RoleRow*> rows() const {
        std::vector<RoleRow*> shown;
        for (auto* row : roles->findChildren<RoleRow*>())
            if (row->isVisibleTo(roles)) shown.push_back(row);
        std::sort(shown.begin(), shown.end(), [](RoleRow* a, RoleRow* b) { return a->y() < b->y(); });
        return shown;
    }
    ChipLine* chips(const std::string& groupId) const {
        GroupBlock* block = groups->blockFor(groupId);
        return block ? block->chips() : nullptr;
    }
    const Role* findRole(const std::string& id) const {
        for (const Role& r : copy.copy()->roles)
            if (r.id == id) return &r;
        return nullptr;
    }
    // Runs the deletions the cards left for later.
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

// Counts widgets made and destroyed anywhere under a root while it lives.
class ChildCounter final : public QObject {
public:
    explicit ChildCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~ChildCounter() override { qApp->removeEventFilter(this); }
    int added = 0;
    int removed = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) &&
            watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == root_ || root_->isAncestorOf(widget)) {
                if (!static_cast<QChildEvent*>(event)->child()->isWidgetType()) return false;
                (event->type() == QEvent::ChildAdded ? added : removed)++;
            }
        }
        return false;
    }

private:
    QWidget* root_;
};

std::vector<std::string> chipIds(const ChipLine& line) {
    std::vector<std::string> ids;
    for (const auto& chip : line.chips())
        ids.push_back(chip.roleId);
    return ids;
}

class EditorRoles : public ::testing::Test {
protected:
    void SetUp() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_F(EditorRoles, ProductionOnlyShowsNoRowsButTheAddButtonHintAndOneChipPerGroup) {
    Copy show;
    show.showId = "s";
    show.roles = {role("production", "Production", "#64748B")};
    show.groups = {{"g1", "Crew", {}}, {"g2", "Band", {"production"}}};
    RolesPage page(show);

    EXPECT_TRUE(page.rows().empty());
    EXPECT_EQ(page.roles->rowFor("production"), nullptr);
    EXPECT_TRUE(page.roles->addButton()->isVisible());
    EXPECT_EQ(page.roles->addButton()->label(), catalog("p.editor.addRole"));
    auto* hint = page.roles->findChild<OVLabel*>(QStringLiteral("permissionsHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), catalog("p.editor.permissionsHint"));

    for (const char* group : {"g1", "g2"}) {
        ChipLine* line = page.chips(group);
        ASSERT_NE(line, nullptr) << group;
        ASSERT_EQ(line->chips().size(), 1u) << group;
        EXPECT_EQ(line->chips()[0].roleId, "production");
        EXPECT_EQ(line->chips()[0].name, QStringLiteral("Production"));
        EXPECT_EQ(line->chips()[0].member, std::string(group) == "g2");
    }

    // Without a copy there is nothing to list; adding then writes nothing but still counts as an edit.
    page.copy.take(std::nullopt);
    RolesPage::settle();
    EXPECT_TRUE(page.rows().empty());
    EXPECT_EQ(page.groups->blockFor("g1"), nullptr);
    QSignalSpy edited(&page.copy, &ShowWorkingCopy::edited);
    page.roles->addButton()->click();
    page.groups->addButton()->click();
    EXPECT_EQ(edited.count(), 2);
    EXPECT_FALSE(page.copy.copy());
}

TEST_F(EditorRoles, TypingARoleNameRenamesItsChipsInPlaceAndMakesNoWidget) {
    RolesPage page(realisticShow());
    RoleRow* sound = page.row("sound");
    ASSERT_NE(sound, nullptr);
    const std::vector<RoleRow*> rowsBefore = page.rows();
    ASSERT_EQ(rowsBefore.size(), 8u);
    sound->nameField()->setFocus();
    sound->nameField()->setCursorPosition(5);
    QSignalSpy edited(&page.copy, &ShowWorkingCopy::edited);
    ChildCounter children(&page.window);
    ChipLine* all = page.chips("g-all");
    ASSERT_NE(all, nullptr);
    const QRect lightsBefore = all->chipRect(3);

    QTest::keyClicks(sound->nameField(), QStringLiteral(" FOH"));
    RolesPage::settle();
    // The wider chip pushes the ones after it along, and the line's length follows.
    EXPECT_GT(all->chipRect(3).left(), lightsBefore.left());
    EXPECT_EQ(all->chipRect(3).left(), all->chipRect(2).right() + 1 + 6);
    const int last = static_cast<int>(all->chips().size()) - 1;
    EXPECT_EQ(all->sizeHint().width(), all->chipRect(last).right() + 1);

    EXPECT_EQ(page.findRole("sound")->name, "Sound FOH");
    EXPECT_EQ(edited.count(), 4);
    EXPECT_EQ(children.added, 0);
    EXPECT_EQ(children.removed, 0);
    EXPECT_EQ(page.rows(), rowsBefore);
    EXPECT_EQ(page.row("sound"), sound);
    EXPECT_TRUE(sound->nameField()->hasFocus());
    EXPECT_EQ(sound->nameField()->cursorPosition(), 9);
    // Every group's chip of the role shows the new name, wherever the role is a member or not.
    for (const char* group : {"g-crew", "g-tech", "g-stage", "g-all"}) {
        ChipLine* line = page.chips(group);
        ASSERT_NE(line, nullptr);
        const auto& chips = line->chips();
        const auto it =
            std::find_if(chips.begin(), chips.end(), [](const auto& c) { return c.roleId == "sound"; });
        ASSERT_NE(it, chips.end()) << group;
        EXPECT_EQ(it->name, QStringLiteral("Sound FOH")) << group;
        EXPECT_EQ(it->member, std::string(group) == "g-tech") << group;
    }

    // An empty name is kept as typed, not refused.
    sound->nameField()->selectAll();
    QTest::keyClick(sound->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(page.findRole("sound")->name, "");
}

TEST_F(EditorRoles, AKeystrokeInALargeShowMakesOrDestroysNoWidget) {
    Copy show;
    show.showId = "big";
    show.roles.push_back(role("production", "Production", "#64748B"));
    for (int i = 1; i < 100; ++i)
        show.roles.push_back(
            role(("r" + std::to_string(i)).c_str(), ("Crew " + std::to_string(i)).c_str(), "#22C55E"));
    for (int g = 0; g < 20; ++g) {
        Group group{"g" + std::to_string(g), "Group " + std::to_string(g), {}};
        for (int i = 1 + g; i < 100; i += 5)
            group.memberRoleIds.push_back("r" + std::to_string(i));
        show.groups.push_back(group);
    }
    for (int b = 0; b < 300; ++b)
        show.buttons.push_back({"b" + std::to_string(b), "r" + std::to_string(1 + b % 99), "To",
                                PttButtonKind::direct, "r" + std::to_string(1 + (b + 1) % 99), 0, b});
    show.cues = std::vector<StageCue>{};
    for (int c = 0; c < 50; ++c)
        show.cues->push_back({"c" + std::to_string(c), "Cue", std::nullopt, "__all__", "#F5A524", false, c});
    RolesPage page(show);
    ASSERT_EQ(page.rows().size(), 99u);
    // The groups card holds a painted line per group, not a widget per chip.
    EXPECT_LE(page.groups->findChildren<QWidget*>().size(), 20u * 10u + 1u);

    RoleRow* row = page.row("r42");
    ASSERT_NE(row, nullptr);
    row->nameField()->setFocus();
    row->nameField()->end(false);
    ChildCounter children(&page.window);
    QTest::keyClicks(row->nameField(), QStringLiteral("abcde"));
    RolesPage::settle();
    EXPECT_EQ(page.findRole("r42")->name, "Crew 42abcde");
    EXPECT_EQ(children.added, 0);
    EXPECT_EQ(children.removed, 0);
    EXPECT_EQ(page.chips("g1")->chips()[42].name, QStringLiteral("Crew 42abcde"));
}

TEST_F(EditorRoles, DeletingARoleRemovesItsRowChipsMembershipsAndButtons) {
    RolesPage page(realisticShow());
    RoleRow* sound = page.row("sound");
    ASSERT_NE(sound, nullptr);
    QSignalSpy edited(&page.copy, &ShowWorkingCopy::edited);
    QTest::mouseClick(sound->deleteButton(), Qt::LeftButton);
    RolesPage::settle();

    EXPECT_EQ(edited.count(), 1);
    const Copy& copy = *page.copy.copy();
    EXPECT_EQ(page.findRole("sound"), nullptr);
    EXPECT_EQ(page.row("sound"), nullptr);
    EXPECT_EQ(page.rows().size(), 7u);
    // Its own button, the direct and the quick button aimed at it are gone; the group buttons stay.
    std::vector<std::string> buttons;
    for (const PttButton& b : copy.buttons)
        buttons.push_back(b.id);
    EXPECT_EQ(buttons, (std::vector<std::string>{"b2", "b5"}));
    // The group it was in stays, without it; no line offers its chip; cues are left alone.
    ASSERT_EQ(copy.groups.size(), 4u);
    EXPECT_EQ(copy.groups[1].memberRoleIds, (std::vector<std::string>{"lights", "video"}));
    for (const char* group : {"g-crew", "g-tech", "g-stage", "g-all"}) {
        const auto ids = chipIds(*page.chips(group));
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "sound"), 0) << group;
        EXPECT_EQ(ids.size(), 8u) << group;
    }
    ASSERT_TRUE(copy.cues);
    EXPECT_EQ(copy.cues->size(), 2u);

    // Deleting a group takes its group buttons with it.
    QTest::mouseClick(page.groups->blockFor("g-tech")->deleteButton(), Qt::LeftButton);
    RolesPage::settle();
    EXPECT_EQ(page.groups->blockFor("g-tech"), nullptr);
    EXPECT_EQ(page.copy.copy()->groups.size(), 3u);
    EXPECT_EQ(page.copy.copy()->buttons.size(), 1u);
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(EditorRoles, SwatchTogglesAndAddButtonsWriteTheCopyAndTheRowShowsIt) {
    RolesPage page(realisticShow());
    RoleRow* video = page.row("video");
    ASSERT_NE(video, nullptr);

    // The swatch steps through the palette; the last entry wraps to the first.
    QTest::mouseClick(video->swatch(), Qt::LeftButton);
    EXPECT_EQ(page.findRole("video")->color, "#EAB308");
    EXPECT_EQ(video->swatch()->color(), QColor(0xEA, 0xB3, 0x08));
    RoleRow* band = page.row("band");
    QTest::mouseClick(band->swatch(), Qt::LeftButton);
    QTest::mouseClick(band->swatch(), Qt::LeftButton);
    QTest::mouseClick(band->swatch(), Qt::LeftButton);
    EXPECT_EQ(page.findRole("band")->color, "#3B82F6");

    // A toggle shows the copy's state, also as its checked state; "setlist-alert" stays through both toggles.
    EXPECT_TRUE(video->setlistToggle()->isCheckable());
    EXPECT_FALSE(video->setlistToggle()->isChecked());
    EXPECT_TRUE(page.row("sm")->jumpToggle()->isChecked());
    EXPECT_FALSE(video->setlistToggle()->tint());
    EXPECT_EQ(video->setlistToggle()->symbol(), QStringLiteral("circle"));
    QTest::mouseClick(video->setlistToggle(), Qt::LeftButton);
    QTest::mouseClick(video->jumpToggle(), Qt::LeftButton);
    EXPECT_EQ(
        page.findRole("video")->permissions,
        (std::vector{RolePermission::setlist, RolePermission::setlistAlert, RolePermission::setlistJump}));
    EXPECT_EQ(video->setlistToggle()->tint(), Token::ok);
    EXPECT_TRUE(video->setlistToggle()->isChecked());
    EXPECT_TRUE(video->jumpToggle()->isChecked());
    EXPECT_EQ(video->jumpToggle()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(video->jumpToggle()->toolTip(), plainToolTip(catalog("p.editor.jumpHelp")));
    EXPECT_EQ(video->setlistToggle()->toolTip(), plainToolTip(catalog("p.editor.setlistHelp")));

    // Turning off the only permission leaves none at all, not an empty list.
    RoleRow* sound = page.row("sound");
    QTest::mouseClick(sound->setlistToggle(), Qt::LeftButton);
    EXPECT_FALSE(page.findRole("sound")->permissions.has_value());
    EXPECT_FALSE(sound->setlistToggle()->tint());
    EXPECT_FALSE(sound->setlistToggle()->isChecked());
    // A change of the copy from elsewhere shows in the checked state too, without a click of its own.
    QSignalSpy soundClicks(sound->jumpToggle(), &QAbstractButton::toggled);
    page.copy.modify(
        [](Copy& c) { return edit::toggleRolePermission(c, "sound", RolePermission::setlistJump); });
    EXPECT_TRUE(sound->jumpToggle()->isChecked());
    EXPECT_EQ(soundClicks.count(), 0);

    // A new role comes last, named and coloured by its place; its row and chips appear.
    QTest::mouseClick(page.roles->addButton(), Qt::LeftButton);
    RolesPage::settle();
    const Role added = page.copy.copy()->roles.back();
    EXPECT_EQ(added.name, "New role");
    EXPECT_EQ(added.color, "#0EA5E9"); // nine roles before it
    EXPECT_EQ(added.id.size(), 13u);
    EXPECT_FALSE(added.permissions);
    ASSERT_NE(page.row(added.id), nullptr);
    EXPECT_EQ(page.rows().back(), page.row(added.id));
    EXPECT_EQ(chipIds(*page.chips("g-all")).back(), added.id);
    // Tab reaches the new row after the one above it, and the add button after it.
    QApplication::setActiveWindow(&page.window);
    page.row("band")->deleteButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.row("band")->deleteButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.row(added.id)->swatch());
    page.row(added.id)->deleteButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.row(added.id)->deleteButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.roles->addButton());

    QTest::mouseClick(page.groups->addButton(), Qt::LeftButton);
    RolesPage::settle();
    const Group group = page.copy.copy()->groups.back();
    EXPECT_EQ(group.name, "New group");
    EXPECT_EQ(group.id.size(), 14u);
    EXPECT_TRUE(group.memberRoleIds.empty());
    ASSERT_NE(page.groups->blockFor(group.id), nullptr);
    EXPECT_EQ(page.groups->blockFor(group.id)->nameField()->text(), QStringLiteral("New group"));
    page.chips("g-all")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.chips("g-all"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.groups->blockFor(group.id)->nameField());

    // A group name is written as typed.
    editor::BoundLineEdit* name = page.groups->blockFor("g-crew")->nameField();
    name->setFocus();
    name->end(false);
    QTest::keyClicks(name, QStringLiteral(" A"));
    EXPECT_EQ(page.copy.copy()->groups[0].name, "Crew A");

    // A click on the row of a role that went meanwhile writes nothing and leaves the toggle as it was.
    RoleRow* lights = page.row("lights");
    page.copy.modify([](Copy& c) {
        edit::deleteRole(c, "lights");
        return true;
    });
    const Copy before = *page.copy.copy();
    lights->setlistToggle()->click();
    lights->jumpToggle()->click();
    EXPECT_FALSE(lights->setlistToggle()->isChecked());
    EXPECT_FALSE(lights->jumpToggle()->isChecked());
    EXPECT_EQ(page.copy.copy()->roles, before.roles);
    RolesPage::settle();
    EXPECT_EQ(page.row("lights"), nullptr);
}

// A screen reader turns a permission through the toggle's accessibility action, which sends no click: each
// turn writes the copy once, and the toggle reads checked exactly when the copy holds the permission. A role
// gone meanwhile takes no write, and its toggle reads as before.
TEST_F(EditorRoles, AScreenReadersToggleWritesThePermissionAndTheToggleReadsAsTheCopy) {
    const struct {
        const char* name;
        const char* roleId;
        RolePermission permission;
        int toggles;
        bool roleGone;
    } cases[] = {
        {"setlist held, turned off", "sm", RolePermission::setlist, 1, false},
        {"jump held, turned off", "sm", RolePermission::setlistJump, 1, false},
        {"setlist turned on beside the alert", "video", RolePermission::setlist, 1, false},
        {"jump turned on and off again", "lights", RolePermission::setlistJump, 2, false},
        {"the role went meanwhile", "sound", RolePermission::setlist, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RolesPage page(realisticShow());
        RoleRow* row = page.row(c.roleId);
        ASSERT_NE(row, nullptr);
        live::LiveButton* toggle =
            c.permission == RolePermission::setlist ? row->setlistToggle() : row->jumpToggle();
        bool holds = edit::hasPermission(*page.findRole(c.roleId), c.permission);
        ASSERT_EQ(readsChecked(toggle), holds);
        if (c.roleGone) page.copy.modify([&](Copy& copy) { return edit::deleteRole(copy, c.roleId); });
        Copy expected = *page.copy.copy();
        QSignalSpy edited(&page.copy, &ShowWorkingCopy::edited);

        for (int turn = 1; turn <= c.toggles; ++turn) {
            SCOPED_TRACE(turn);
            toggleAccessibly(toggle);
            if (edit::toggleRolePermission(expected, c.roleId, c.permission)) holds = !holds;
            EXPECT_EQ(page.copy.copy()->roles, expected.roles);
            EXPECT_EQ(readsChecked(toggle), holds);
            EXPECT_EQ(toggle->tint(), holds ? std::optional(Token::ok) : std::nullopt);
        }
        EXPECT_EQ(edited.count(), c.roleGone ? 0 : c.toggles);
    }
}

// Rows and blocks repeat the same control names; each control also carries the name of its role or group,
// kept up as the name is typed, and the chip line reads as a list.
TEST_F(EditorRoles, ControlsCarryTheirRoleOrGroupNameForAssistiveTools) {
    RolesPage page(realisticShow());
    RoleRow* sound = page.row("sound");
    ASSERT_NE(sound, nullptr);
    const std::vector<QWidget*> roleControls{sound->swatch(), sound->nameField(), sound->deleteButton()};
    for (QWidget* control : roleControls)
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("Sound"))
            << control->objectName().toStdString();
    // A permission's toggle reads its help after the name.
    const auto permissions = [](RoleRow* row, const QString& name) {
        EXPECT_EQ(row->setlistToggle()->accessibleDescription(),
                  name + QStringLiteral(" · ") + catalog("p.editor.setlistHelp"));
        EXPECT_EQ(row->jumpToggle()->accessibleDescription(),
                  name + QStringLiteral(" · ") + catalog("p.editor.jumpHelp"));
    };
    permissions(sound, QStringLiteral("Sound"));
    permissions(page.row("lights"), QStringLiteral("Lights"));

    GroupBlock* crew = page.groups->blockFor("g-crew");
    ASSERT_NE(crew, nullptr);
    const std::vector<QWidget*> groupControls{crew->nameField(), crew->deleteButton(), crew->chips()};
    for (QWidget* control : groupControls)
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("Crew"))
            << control->objectName().toStdString();
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(crew->chips());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->role(), QAccessible::List);

    sound->nameField()->setFocus();
    sound->nameField()->end(false);
    QTest::keyClicks(sound->nameField(), QStringLiteral(" desk"));
    for (QWidget* control : roleControls)
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("Sound desk"));
    permissions(sound, QStringLiteral("Sound desk"));
    crew->nameField()->setFocus();
    crew->nameField()->end(false);
    QTest::keyClicks(crew->nameField(), QStringLiteral(" B"));
    for (QWidget* control : groupControls)
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("Crew B"));
}

// What a permission allows is shown only as its toggle's tool tip (and in the hint above the rows, which the
// keyboard never reaches): the toggle reads it to a screen reader as its description, after the role's
// name, in every language.
TEST_F(EditorRoles, EachPermissionToggleReadsWhatItAllowsInEveryLanguage) {
    // The fixture starts in English.
    const std::map<std::string, QString> english{{"p.editor.setlistHelp", catalog("p.editor.setlistHelp")},
                                                 {"p.editor.jumpHelp", catalog("p.editor.jumpHelp")}};
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        RolesPage page(realisticShow(), locale != AppLocale::he,
                       locale == AppLocale::he ? Qt::RightToLeft : Qt::LeftToRight);
        RoleRow* sound = page.row("sound");
        ASSERT_NE(sound, nullptr);
        const struct {
            QWidget* toggle;
            const char* label;
            const char* help;
        } toggles[] = {{sound->setlistToggle(), "p.editor.setlist", "p.editor.setlistHelp"},
                       {sound->jumpToggle(), "p.editor.jump", "p.editor.jumpHelp"}};
        for (const auto& t : toggles) {
            SCOPED_TRACE(t.label);
            const QString words = catalog(t.help);
            ASSERT_NE(words, QString::fromLatin1(t.help));
            if (locale != AppLocale::en) {
                EXPECT_NE(words, english.at(t.help)) << "the language's own words";
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(t.toggle);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Name), catalog(t.label));
            EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Sound · ") + words);
        }
    }
}

TEST_F(EditorRoles, ChipsToggleMembershipByClickAndByKeyboard) {
    RolesPage page(realisticShow());
    ChipLine* line = page.chips("g-crew");
    ASSERT_NE(line, nullptr);
    const auto members = [&] { return page.copy.copy()->groups[0].memberRoleIds; };

    // A click on a member chip takes the role out; a second click puts it back at the end.
    const int sm = 1; // production comes first
    ASSERT_EQ(line->chips()[sm].roleId, "sm");
    ASSERT_TRUE(line->chips()[sm].member);
    QTest::mouseClick(line, Qt::LeftButton, {}, line->chipRect(sm).center());
    EXPECT_EQ(members(), (std::vector<std::string>{"stage-left", "stage-right"}));
    EXPECT_FALSE(line->chips()[sm].member);
    QTest::mouseClick(line, Qt::LeftButton, {}, line->chipRect(sm).center());
    EXPECT_EQ(members(), (std::vector<std::string>{"stage-left", "stage-right", "sm"}));
    // Between chips nothing happens.
    const QPoint gap(line->chipRect(sm).right() + 3, line->height() / 2);
    ASSERT_EQ(line->chipAt(gap), -1);
    QTest::mouseClick(line, Qt::LeftButton, {}, gap);
    EXPECT_EQ(members().size(), 3u);

    // From the keyboard: Right moves to the next chip, Space toggles it; the accessible name follows.
    line->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(line->current(), sm);
    QTest::keyClick(line, Qt::Key_Right);
    EXPECT_EQ(line->current(), sm + 1);
    EXPECT_EQ(line->accessibleName(),
              QString::fromStdString(L10n::t("p.editor.chipOut", {{"name", "Sound"}})));
    QTest::keyClick(line, Qt::Key_Space);
    EXPECT_EQ(members().back(), "sound");
    EXPECT_EQ(line->accessibleName(),
              QString::fromStdString(L10n::t("p.editor.chipIn", {{"name", "Sound"}})));
    QTest::keyClick(line, Qt::Key_End);
    EXPECT_EQ(line->current(), 8);
    QTest::keyClick(line, Qt::Key_Right);
    EXPECT_EQ(line->current(), 8);
    QTest::keyClick(line, Qt::Key_Left);
    EXPECT_EQ(line->current(), 7);
}

// A screen reader finds the line as a list of check boxes, one per chip, named by the role and checked while
// it is in the group: the role a talk chip reads with, as every chip-like choice does. Its toggle changes the
// membership as a click does, and a change made elsewhere (another card, an undo) reads at once.
TEST_F(EditorRoles, ChipsReadAsCheckBoxesThatAScreenReaderToggles) {
    RolesPage page(realisticShow());
    ChipLine* line = page.chips("g-crew");
    ASSERT_NE(line, nullptr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(line);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    TalkChip talkChip(TalkChip::Kind::role, QStringLiteral("Sound"), &page.window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&talkChip)->role(), QAccessible::CheckBox);
    const auto members = [&] { return page.copy.copy()->groups[0].memberRoleIds; };
    // Each chip as read: its name, then "+" checked, "-" unchecked or "?" not checkable.
    const auto reads = [&] {
        std::string read;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* chip = list->child(i);
            EXPECT_EQ(chip->role(), QAccessible::CheckBox);
            EXPECT_EQ(chip->parent(), list);
            EXPECT_EQ(list->indexOfChild(chip), i);
            EXPECT_TRUE(line->rect().contains(line->mapFromGlobal(chip->rect().center())));
            const std::string state = readsCheckState(chip);
            read += (read.empty() ? "" : " ") + chip->text(QAccessible::Name).toStdString() +
                    (state == "checked"     ? "+"
                     : state == "unchecked" ? "-"
                                            : "?");
        }
        return read;
    };
    EXPECT_EQ(reads(),
              "Production- Stage manager+ Sound- Lights- Video- Stage left+ Stage right+ Follow spot- "
              "Band leader-");

    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> members;
        std::string reads;
    } steps[] = {
        {"a member toggled leaves",
         [&] { toggleAccessibly(list->child(1)); },
         {"stage-left", "stage-right"},
         "Production- Stage manager- Sound- Lights- Video- Stage left+ Stage right+ Follow spot- Band "
         "leader-"},
        {"toggled again it joins at the end",
         [&] { toggleAccessibly(list->child(1)); },
         {"stage-left", "stage-right", "sm"},
         "Production- Stage manager+ Sound- Lights- Video- Stage left+ Stage right+ Follow spot- Band "
         "leader-"},
        {"a change made elsewhere",
         [&] {
             page.copy.modify([](Copy& c) { return edit::toggleGroupMember(c, "g-crew", "stage-left"); });
         },
         {"stage-right", "sm"},
         "Production- Stage manager+ Sound- Lights- Video- Stage left- Stage right+ Follow spot- Band "
         "leader-"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        RolesPage::settle();
        EXPECT_EQ(members(), step.members);
        EXPECT_EQ(reads(), step.reads);
    }
    // The toggled chip has the keyboard's attention, as a clicked one has.
    EXPECT_EQ(line->current(), 1);
}

// Whatever the card changed in place, each line shows what a line given all its chips anew would show.
void expectLinesShowTheCopy(const RolesPage& page, const std::string& step) {
    SCOPED_TRACE(step);
    const Copy& copy = *page.copy.copy();
    for (const Group& group : copy.groups) {
        ChipLine* line = page.chips(group.id);
        ASSERT_NE(line, nullptr) << group.id;
        std::vector<ChipLine::Chip> expected;
        for (const Role& r : copy.roles)
            expected.push_back({r.id, QString::fromStdString(r.name), r.color, edit::isMember(group, r.id)});
        EXPECT_EQ(line->chips(), expected) << group.id;
        ChipLine fresh;
        fresh.setLayoutDirection(line->layoutDirection());
        fresh.resize(line->size());
        fresh.setChips(expected);
        EXPECT_EQ(line->sizeHint(), fresh.sizeHint()) << group.id;
        for (int i = 0; i < static_cast<int>(expected.size()); ++i)
            EXPECT_EQ(line->chipRect(i), fresh.chipRect(i)) << group.id << " chip " << i;
        EXPECT_EQ(page.groups->blockFor(group.id)->nameField()->text(), QString::fromStdString(group.name));
    }
}

TEST_F(EditorRoles, GroupChipsFollowEveryKindOfChangeOfTheCopy) {
    RolesPage page(realisticShow());
    expectLinesShowTheCopy(page, "opened");
    const struct {
        const char* what;
        std::function<void(Copy&)> change;
    } steps[] = {
        {"a longer role name", [](Copy& c) { edit::setRoleName(c, "sound", "Sound and monitors"); }},
        {"a shorter role name", [](Copy& c) { edit::setRoleName(c, "sound", "S"); }},
        {"the first and the last role renamed at once",
         [](Copy& c) {
             edit::setRoleName(c, "production", "Prod");
             edit::setRoleName(c, "band", "Band leader and MD");
         }},
        {"a new colour", [](Copy& c) { edit::stepRoleColor(c, "lights"); }},
        {"a member out", [](Copy& c) { edit::toggleGroupMember(c, "g-tech", "lights"); }},
        {"members in",
         [](Copy& c) {
             c.groups[3].memberRoleIds = {"band", "sm", "spot"};
         }},
        {"a group renamed", [](Copy& c) { edit::setGroupName(c, "g-stage", "Stage floor"); }},
        {"a role added", [](Copy& c) { edit::addRole(c, "Pyro"); }},
        {"a role deleted", [](Copy& c) { edit::deleteRole(c, "video"); }},
        {"two roles swapped", [](Copy& c) { std::swap(c.roles[2], c.roles[3]); }},
        {"a role renamed and a member in together",
         [](Copy& c) {
             edit::setRoleName(c, "spot", "Spot 1");
             c.groups[0].memberRoleIds.push_back("spot");
         }},
        {"a group added", [](Copy& c) { edit::addGroup(c, "Late crew"); }},
    };
    for (const auto& step : steps) {
        page.copy.modify([&](Copy& c) {
            step.change(c);
            return true;
        });
        RolesPage::settle();
        expectLinesShowTheCopy(page, step.what);
    }

    // Another copy with the same roles in the same order, other names, colours and members.
    Copy other = *page.copy.copy();
    other.roles[1].name = "Deputy SM";
    other.roles[4].color = "#000000";
    other.groups[1].memberRoleIds = {"production"};
    page.copy.take(other);
    RolesPage::settle();
    expectLinesShowTheCopy(page, "another copy");
}

// Records the regions a widget is painted in.
class PaintLog final : public QObject {
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return false;
    }
};

TEST_F(EditorRoles, ChipLineSetsOneChipLikeAFreshLineAndRepaintsOnlyWhatMoved) {
    std::vector<ChipLine::Chip> base;
    for (const char* name : {"Production", "Stage manager", "Sound", "Lights", "Video", "Follow spot"})
        base.push_back({std::string(name), QString::fromLatin1(name), "#3B82F6", false});
    struct Case {
        const char* what;
        int index;
        QString name;
        bool member;
        bool resized;
    };
    const Case cases[] = {
        {"the same chip", 2, QStringLiteral("Sound"), false, false},
        {"a member", 2, QStringLiteral("Sound"), true, false},
        {"a longer name", 2, QStringLiteral("Sound and monitors"), false, true},
        {"a shorter name", 1, QStringLiteral("SM"), false, true},
        {"the first chip", 0, QStringLiteral("Production office"), false, true},
        {"the last chip", 5, QStringLiteral("Spot"), true, true},
        {"an index beyond the chips", 6, QStringLiteral("Nobody"), true, false},
    };
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (direction == Qt::RightToLeft ? " (right to left)" : ""));
            QWidget window;
            window.setLayoutDirection(direction);
            new Theme(&window, true);
            auto* line = new ChipLine(&window);
            line->setChips(base);
            line->setGeometry(0, 0, 900, line->sizeHint().height());
            window.resize(900, 40);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            QCoreApplication::processEvents();
            PaintLog log(line);
            QSignalSpy resized(line, &ChipLine::sizeHintChanged);

            std::vector<ChipLine::Chip> expected = base;
            ChipLine::Chip chip{"changed", c.name, "#22C55E", c.member};
            if (c.index < static_cast<int>(base.size())) {
                chip = base[static_cast<std::size_t>(c.index)];
                chip.name = c.name;
                chip.member = c.member;
                expected[static_cast<std::size_t>(c.index)] = chip;
            }
            const QRect before = line->chipRect(c.index);
            line->setChip(c.index, chip);
            QCoreApplication::processEvents();

            EXPECT_EQ(line->chips(), expected);
            ChipLine fresh;
            fresh.setLayoutDirection(direction);
            fresh.resize(line->size());
            fresh.setChips(expected);
            EXPECT_EQ(line->sizeHint(), fresh.sizeHint());
            for (int i = 0; i < static_cast<int>(expected.size()); ++i)
                EXPECT_EQ(line->chipRect(i), fresh.chipRect(i)) << "chip " << i;
            EXPECT_EQ(resized.count(), c.resized ? 1 : 0);

            const bool changed =
                c.index < static_cast<int>(base.size()) && !(chip == base[std::size_t(c.index)]);
            if (!changed) {
                EXPECT_EQ(log.paints, 0);
                continue;
            }
            ASSERT_GT(log.paints, 0);
            // The chip itself, where it stood and where it stands now, is painted anew.
            EXPECT_TRUE(log.painted.contains(line->chipRect(c.index)));
            EXPECT_TRUE(log.painted.contains(before));
            // The chips before it have not moved: none of them is painted.
            for (int i = 0; i < c.index; ++i)
                EXPECT_FALSE(log.painted.intersects(line->chipRect(i))) << "chip " << i;
            // The chips after it are painted only when they moved.
            for (int i = c.index + 1; i < static_cast<int>(expected.size()); ++i)
                EXPECT_EQ(log.painted.contains(line->chipRect(i)), c.resized) << "chip " << i;
        }
    }
}

TEST_F(EditorRoles, ChipLineMirrorsRightToLeftAndManyRolesNeverWidenThePage) {
    Copy show = realisticShow();
    for (int i = 0; i < 32; ++i)
        show.roles.push_back(role(("extra-" + std::to_string(i)).c_str(),
                                  ("Extra crew member " + std::to_string(i)).c_str(), "#14B8A6"));
    ASSERT_EQ(show.roles.size(), 41u);
    RolesPage page(show, false, Qt::RightToLeft, 700);
    ChipLine* line = page.chips("g-crew");
    ASSERT_NE(line, nullptr);

    // Forty roles need far more than the page's width: the page stays within it and the line scrolls.
    EXPECT_GT(line->sizeHint().width(), 2000);
    EXPECT_LE(page.window.minimumSizeHint().width(), 700);
    EXPECT_EQ(page.window.width(), 700);
    auto* scroller = page.groups->blockFor("g-crew")->scroller();
    EXPECT_LE(scroller->width(), 700);
    EXPECT_TRUE(scroller->horizontalScrollBar()->isVisible());
    EXPECT_EQ(scroller->height(), scroller->sizeHint().height());

    // The first chip stands at the right edge; Left moves forward in a right-to-left line.
    const QRect first = line->chipRect(0);
    const QRect second = line->chipRect(1);
    EXPECT_EQ(first.right(), line->width() - 1);
    EXPECT_LT(second.right(), first.left());
    line->setFocus(Qt::TabFocusReason);
    QTest::keyClick(line, Qt::Key_Left);
    EXPECT_EQ(line->current(), 1);
    QTest::keyClick(line, Qt::Key_Right);
    EXPECT_EQ(line->current(), 0);
    // The last chip brought into view by the keyboard is inside the visible part of the line.
    QTest::keyClick(line, Qt::Key_End);
    const auto lastInView = [&] {
        return QRect(-line->pos(), scroller->viewport()->size()).contains(line->chipRect(line->current()));
    };
    EXPECT_TRUE(QTest::qWaitFor(lastInView, kWaitMs))
        << -line->pos().x() << " " << line->chipRect(line->current()).x();

    // A group's line that fits shows no scroll bar and is as high as its chips.
    Copy small = realisticShow();
    RolesPage roomy(small, true, Qt::LeftToRight, 1000);
    auto* fits = roomy.groups->blockFor("g-crew")->scroller();
    EXPECT_FALSE(fits->horizontalScrollBar()->isVisible());
    EXPECT_EQ(fits->height(), roomy.chips("g-crew")->height());
}

TEST_F(EditorRoles, FlashedRowShowsTheAccentHighlightOnlyWhileSet) {
    RolesPage page(realisticShow());
    RoleRow* lights = page.row("lights");
    ASSERT_NE(lights, nullptr);
    // A point inside the row's rounded highlight but outside its controls, as the page shows it.
    const QPoint corner = lights->mapTo(&page.window, QPoint(2, lights->height() / 2));
    const auto pixel = [&] { return page.window.grab().toImage().pixelColor(corner); };
    const QColor plain = pixel();

    page.copy.setFlashRoleId(std::string("lights"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lights->highlight() >= 1.0; }, kWaitMs));
    EXPECT_EQ(page.row("sound")->highlight(), 0.0);
    const QColor lit = pixel();
    // The accent at 16 % over the card: a blue cast, not the plain card.
    const QColor accent = OV::accent(true);
    const auto blend = [&](int card, int over) { return card + (over - card) * 0.16; };
    EXPECT_NEAR(lit.red(), blend(plain.red(), accent.red()), 3);
    EXPECT_NEAR(lit.green(), blend(plain.green(), accent.green()), 3);
    EXPECT_NEAR(lit.blue(), blend(plain.blue(), accent.blue()), 3);
    EXPECT_NE(lit, plain);

    page.copy.setFlashRoleId(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lights->highlight() <= 0.0; }, kWaitMs));
    EXPECT_EQ(pixel(), plain);
    // A role without a row (production) highlights nothing and breaks nothing.
    page.copy.setFlashRoleId(std::string("production"));
    QCoreApplication::processEvents();
    for (RoleRow* row : page.rows())
        EXPECT_EQ(row->highlight(), 0.0);
}

// ---- Over a running station ------------------------------------------------------------------------------

class EditorRolesStation : public EditorStation {
protected:
    // Makes the running show hold these roles, groups and buttons, and waits until the model has them.
    void setUpShow() {
        auto edit = model_->showEditBase();
        ASSERT_TRUE(edit);
        edit->roles.push_back(role("sound", "Sound", "#22C55E"));
        edit->roles.push_back(role("lights", "Lights", "#F97316"));
        edit->groups = {{"g-tech", "Tech", {"sound", "lights"}}};
        edit->buttons = {{"b1", "sound", "Lights", PttButtonKind::direct, "lights", 0, 0},
                         {"b2", "lights", "Sound", PttButtonKind::quick, "sound", 0, 0},
                         {"b3", "lights", "Tech", PttButtonKind::group, "g-tech", 0, 1}};
        std::optional<std::optional<std::string>> failure;
        model_->applyShowEdit(*edit, [&](std::optional<std::string> text) { failure = std::move(text); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, kLiveWaitMs));
        ASSERT_FALSE(*failure) << **failure;
        waitForShow([&](const ShowConfig& show) { return show.roles == edit->roles; });
    }
};

// What the operator does in the cards reaches a crew device as its new configuration: the deleted role is
// gone with every button of it or aimed at it, the permission and the renamed role arrive, the group keeps
// its other member.
TEST_F(EditorRolesStation, EditsInTheCardsReachAJoinedCrewDevice) {
    bootEditor();
    setUpShow();
    auto lights = device("lights");
    editor::ShowEditorPage& page = openEditor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.rolesCard()->rowFor("sound") != nullptr; }, kLiveWaitMs));
    // On the page the hint shows whole, on as many lines as it needs, once the layouts gave the wrapped
    // text its height.
    auto* hint = page.rolesCard()->findChild<OVLabel*>(QStringLiteral("permissionsHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return hint->height() >= hint->heightForWidth(hint->width()); }, kLiveWaitMs))
        << hint->height() << " < " << hint->heightForWidth(hint->width());
    auto* sound = static_cast<RoleRow*>(page.rolesCard()->rowFor("sound"));
    auto* lightsRow = static_cast<RoleRow*>(page.rolesCard()->rowFor("lights"));
    ASSERT_NE(lightsRow, nullptr);

    QTest::mouseClick(sound->deleteButton(), Qt::LeftButton);
    QTest::mouseClick(lightsRow->jumpToggle(), Qt::LeftButton);
    lightsRow->nameField()->setFocus();
    lightsRow->nameField()->end(false);
    QTest::keyClicks(lightsRow->nameField(), QStringLiteral(" desk"));

    // The device hears of the edit once the page saved it (configurations on the way before it skipped).
    std::optional<ClientConfig> config;
    for (int i = 0; i < 10 && !config; ++i) {
        auto sync = lights->next(ServerMessage::Case::configSync);
        ASSERT_TRUE(sync) << "no configuration reached the device";
        const ClientConfig& received = *sync->as<ClientConfig>();
        if (received.role.name == "Lights desk") config = received;
    }
    ASSERT_TRUE(config);
    EXPECT_EQ(config->reason, ConfigSyncReason::update);
    EXPECT_EQ(config->role.permissions, std::vector{RolePermission::setlistJump});
    for (const Role& r : config->roles)
        EXPECT_NE(r.id, "sound");
    std::vector<std::string> buttons;
    for (const PttButton& b : config->buttons) {
        EXPECT_NE(b.roleId, "sound") << b.id;
        EXPECT_NE(b.targetId, "sound") << b.id;
        buttons.push_back(b.id);
    }
    EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "b3"), 1);
    ASSERT_EQ(config->groups.size(), 1u);
    EXPECT_EQ(config->groups[0].memberRoleIds, std::vector<std::string>{"lights"});
}

// A role a connected device holds asks before it goes, in place of its delete button, naming the device; a
// role no connected device holds goes at once. The question moves to the last held role clicked, takes the
// keyboard from the delete button, and its answer (a moment later) deletes the role.
TEST_F(EditorRolesStation, DeletingARoleAConnectedDeviceHoldsAsksFirstNamingTheDevice) {
    bootEditor();
    setUpShow();
    auto soundDevice = device("sound");
    auto fohDevice = device("foh");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bool pulled = false;
            model_->refreshShow([&] { pulled = true; });
            if (!QTest::qWaitFor([&] { return pulled; }, kLiveWaitMs)) return false;
            const auto& rows = model_->deviceRows();
            const auto held = [&](const char* roleId) {
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const auto& row) { return row.roleId == roleId && row.connected; });
            };
            return held("sound") && held("foh");
        },
        kLiveWaitMs));
    std::int64_t now = 1000;
    RolesPage page(model_->showEditBase(), true, Qt::LeftToRight, 760, model_.get(), [&] { return now; });
    QSignalSpy edited(&page.copy, &ShowWorkingCopy::edited);
    RoleRow* sound = page.row("sound");
    RoleRow* foh = page.row("foh");
    RoleRow* lights = page.row("lights");
    ASSERT_TRUE(sound && foh && lights);
    EXPECT_FALSE(sound->confirmDeleteButton()->isVisible());

    // Held: the question in place of the delete button, the keyboard with it; nothing deleted.
    sound->deleteButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sound->deleteButton(), Qt::Key_Space);
    EXPECT_TRUE(sound->isAsking());
    EXPECT_FALSE(sound->deleteButton()->isVisible());
    // The question takes the toggles' room too: the name keeps its own.
    EXPECT_FALSE(sound->setlistToggle()->isVisible());
    EXPECT_FALSE(sound->jumpToggle()->isVisible());
    ASSERT_TRUE(sound->confirmDeleteButton()->isVisible());
    EXPECT_TRUE(sound->confirmDeleteButton()->hasFocus());
    const QString question =
        catalog("p.editor.deleteHeldRoleConfirm", {{"device", "\u2068device-sound\u2069"}});
    EXPECT_EQ(sound->confirmDeleteButton()->label(), question);
    EXPECT_EQ(sound->confirmDeleteButton()->accessibleName(), question);
    EXPECT_EQ(sound->confirmDeleteButton()->accessibleDescription(), QStringLiteral("Sound"));
    EXPECT_EQ(sound->confirmDeleteButton()->look(), live::LiveButton::Look::prominent);
    EXPECT_EQ(sound->confirmDeleteButton()->tint(), std::optional<Token>(Token::dangerStrong));
    EXPECT_TRUE(page.findRole("sound"));
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(page.roles->confirmDeleteRoleId(), std::optional<std::string>("sound"));

    // Another held role, a second later: the question moves there and names its device.
    now += 1000;
    QTest::mouseClick(foh->deleteButton(), Qt::LeftButton);
    EXPECT_FALSE(sound->isAsking());
    EXPECT_TRUE(sound->deleteButton()->isVisible());
    EXPECT_TRUE(sound->setlistToggle()->isVisible());
    EXPECT_TRUE(sound->jumpToggle()->isVisible());
    EXPECT_TRUE(foh->isAsking());
    EXPECT_EQ(foh->confirmDeleteButton()->label(),
              catalog("p.editor.deleteHeldRoleConfirm", {{"device", "\u2068device-foh\u2069"}}));
    EXPECT_EQ(edited.count(), 0);

    // Not held, a second later: gone at once, and the question on the held role stays.
    now += 1000;
    QTest::mouseClick(lights->deleteButton(), Qt::LeftButton);
    RolesPage::settle();
    EXPECT_FALSE(page.findRole("lights"));
    EXPECT_EQ(edited.count(), 1);
    EXPECT_TRUE(foh->isAsking());

    // The answer, a moment after the question showed, deletes the role it asked about.
    now += 500;
    QTest::keyClick(foh->confirmDeleteButton(), Qt::Key_Space);
    RolesPage::settle();
    EXPECT_FALSE(page.findRole("foh"));
    EXPECT_TRUE(page.findRole("sound"));
    EXPECT_EQ(edited.count(), 2);
    EXPECT_FALSE(page.roles->confirmDeleteRoleId());
}

// The device's name in the question is the device's own text, shown plain: on one line, without the
// direction controls it carries, in an isolate of its own, a long one cut; the question shows whole at the
// editor's width in every language and the role's name keeps its room. Pictures in English/dark and
// Hebrew/light.
TEST_F(EditorRolesStation, TheDeleteQuestionShowsTheDevicesNameAsPlainTextAndFitsEveryLanguage) {
    AppModel& model = makeModel();
    const std::string longName = "The follow spot operator's tablet, back of the hall";
    model.setDeviceRows({{"ipad-7", "Stage\u202E iPad\nB", "sm", true},
                         {"ipad-8", "Sound desk", "sound", false},
                         {"ipad-9", longName, "video", true}});
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        const bool rtl = locale.isRTL();
        // The delete clicks stand apart as an operator's separate clicks do.
        RolesPage page(realisticShow(), !rtl, rtl ? Qt::RightToLeft : Qt::LeftToRight, 760, &model,
                       apartClock());
        // Offline: nobody holds the role, and it goes at once.
        QTest::mouseClick(page.row("sound")->deleteButton(), Qt::LeftButton);
        RolesPage::settle();
        EXPECT_FALSE(page.findRole("sound"));

        RoleRow* sm = page.row("sm");
        QTest::mouseClick(sm->deleteButton(), Qt::LeftButton);
        ASSERT_TRUE(sm->isAsking());
        EXPECT_TRUE(settleLayouts(page.window));
        const QString label = sm->confirmDeleteButton()->label();
        EXPECT_EQ(label, catalog("p.editor.deleteHeldRoleConfirm", {{"device", "\u2068Stage iPad B\u2069"}}));
        EXPECT_FALSE(label.contains(QChar(0x202E)));
        EXPECT_FALSE(sm->confirmDeleteButton()->isElided()) << label.toStdString();
        EXPECT_GE(sm->nameField()->width(), 120);

        // A long name is cut; the question still shows whole.
        RoleRow* video = page.row("video");
        QTest::mouseClick(video->deleteButton(), Qt::LeftButton);
        ASSERT_TRUE(video->isAsking());
        EXPECT_TRUE(settleLayouts(page.window));
        const QString cut = video->confirmDeleteButton()->label();
        EXPECT_FALSE(cut.contains(QString::fromStdString(longName))) << cut.toStdString();
        EXPECT_TRUE(cut.contains(QStringLiteral("The follow spot")));
        EXPECT_FALSE(video->confirmDeleteButton()->isElided()) << cut.toStdString();
        EXPECT_GE(video->nameField()->width(), 120);
        // Back to the first question for the picture.
        QTest::mouseClick(sm->deleteButton(), Qt::LeftButton);
        ASSERT_TRUE(sm->isAsking());
        EXPECT_TRUE(settleLayouts(page.window));
        if (locale == AppLocale::en || locale == AppLocale::he) {
            EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                                 QStringLiteral("editor-roles-held-delete-") +
                                     QLatin1String(rtl ? "he_light" : "en_dark"))
                             .isEmpty());
        }
    }
}

// The station's own texts show whole at the editor's width in every language, and the role names keep room.
TEST_F(EditorRoles, TextsShowWholeInEveryLanguage) {
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        RolesPage page(realisticShow(), true, locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight, 760);
        page.window.resize(760, page.window.heightForWidth(760) > 0 ? page.window.heightForWidth(760)
                                                                    : page.window.sizeHint().height());
        EXPECT_TRUE(settleLayouts(page.window));
        for (auto* button : page.window.findChildren<live::LiveButton*>())
            if (button->isVisible()) {
                EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            }
        for (RoleRow* row : page.rows())
            EXPECT_GE(row->nameField()->width(), 120) << row->roleId();
        auto* hint = page.roles->findChild<OVLabel*>(QStringLiteral("permissionsHint"));
        ASSERT_NE(hint, nullptr);
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    }
}

// ---- Pictures -------------------------------------------------------------------------------------------

struct EditorRolesPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

class EditorRolesPictures : public ::testing::TestWithParam<EditorRolesPictureCase> {
protected:
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_P(EditorRolesPictures, ShowTheCardsOfARealisticShow) {
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    ASSERT_EQ(L10n::current(), GetParam().locale);
    RolesPage page(realisticShow(), GetParam().dark, GetParam().direction, 760);
    page.copy.setFlashRoleId(std::string("lights"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.row("lights")->highlight() >= 1.0; }, kWaitMs));
    page.window.resize(760, page.window.heightForWidth(760) > 0 ? page.window.heightForWidth(760)
                                                                : page.window.sizeHint().height());
    EXPECT_TRUE(settleLayouts(page.window));
    // Mirrored: the swatch stands at the leading edge of its row.
    RoleRow* sm = page.row("sm");
    if (GetParam().direction == Qt::RightToLeft)
        EXPECT_GT(sm->swatch()->x(), sm->deleteButton()->x());
    else
        EXPECT_LT(sm->swatch()->x(), sm->deleteButton()->x());
    EXPECT_FALSE(picture(page.window, QStringLiteral(OV_PICTURE_DIR),
                         QStringLiteral("editor-roles-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, EditorRolesPictures,
    ::testing::Values(EditorRolesPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      EditorRolesPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      EditorRolesPictureCase{"de_light", AppLocale::de, false, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
