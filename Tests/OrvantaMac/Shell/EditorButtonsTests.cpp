// The show editor's talk buttons and stage cues cards over a working copy: sections and rows kept by id, only
// the operator's actions write, a renamed role changes picker texts in place, a target that is gone stays
// stored, and a large show edits without making or destroying a widget. Pictures in English/dark,
// Hebrew/light and German/light.

#include "OrvantaMac/Editor/ButtonsCard.hpp"
#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "EditorTestSupport.hpp"
#include "QtWarnings.hpp"
#include "Support/Pictures.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace ov::editor {
namespace {

using Copy = ShowWorkingCopy::Copy;

Role role(std::string id, std::string name, std::string color) {
    Role r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.color = std::move(color);
    return r;
}

PttButton button(std::string id, std::string roleId, std::string label, PttButtonKind kind,
                 std::string target, std::int64_t position, std::int64_t priority = 0) {
    return {std::move(id), std::move(roleId), std::move(label), kind, std::move(target), priority, position};
}

StageCue cue(std::string id, std::string label, std::string target, std::string color, std::int64_t position,
             bool ack = false) {
    StageCue c;
    c.id = std::move(id);
    c.label = std::move(label);
    c.target = std::move(target);
    c.color = std::move(color);
    c.position = position;
    c.requiresAck = ack;
    return c;
}

// Production, FOH, Stage and Monitors; two groups; buttons of every kind, several aimed at Stage; two cues.
Copy fixtureShow() {
    Copy show;
    show.showId = "show-1";
    show.roles = {role("production", "Production", "#8B5CF6"), role("foh", "FOH", "#3B82F6"),
                  role("stage", "Stage", "#22C55E"), role("mon", "Monitors", "#F97316")};
    show.groups = {{"g-crew", "Crew", {"foh", "stage"}}, {"g-band", "Band", {"mon"}}};
    show.buttons = {
        button("b-foh-1", "foh", "Stage", PttButtonKind::direct, "stage", 5),
        button("b-foh-0", "foh", "Monitors", PttButtonKind::direct, "mon", 0),
        button("b-foh-2", "foh", "Crew", PttButtonKind::group, "g-crew", 5, 1),
        button("b-mon-0", "mon", "Note", PttButtonKind::quick, "stage", 0, 2),
        button("b-prod-0", "production", "All", PttButtonKind::group, "__all__", 0),
    };
    show.cues = std::vector<StageCue>{cue("cue-1", "Standby", "__all__", "#F5A524", 0),
                                      cue("cue-2", "Go", "stage", "#3B82F6", 1, true)};
    return show;
}

std::vector<std::string> rowIds(const RoleButtonsSection& section) {
    std::vector<std::string> ids;
    for (ButtonRow* row : section.rows())
        ids.push_back(row->buttonId());
    return ids;
}

std::vector<std::string> itemTexts(const QComboBox& picker) {
    std::vector<std::string> texts;
    for (int i = 0; i < picker.count(); ++i)
        texts.push_back(picker.itemText(i).toStdString());
    return texts;
}

const PttButton* storedButton(const ShowWorkingCopy& copy, const std::string& id) {
    for (const PttButton& b : copy.copy()->buttons)
        if (b.id == id) return &b;
    return nullptr;
}

const StageCue* storedCue(const ShowWorkingCopy& copy, const std::string& id) {
    for (const StageCue& c : *copy.copy()->cues)
        if (c.id == id) return &c;
    return nullptr;
}

// A role renamed in the roles card.
bool renameRole(ShowWorkingCopy& copy, const std::string& roleId, const std::string& name) {
    return copy.modify([&](Copy& show) { return edit::setRoleName(show, roleId, name); });
}

// The control Tab moves to from `from`.
QWidget* nextTab(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) return w;
    return nullptr;
}

// Counts the widgets made or destroyed anywhere in the application while it lives.
class ChildCounter : public QObject {
public:
    ChildCounter() { qApp->installEventFilter(this); }
    ~ChildCounter() override { qApp->removeEventFilter(this); }
    int added = 0;
    int removed = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) ++added;
        if (event->type() == QEvent::ChildRemoved) ++removed;
        return false;
    }
};

// The cards inside a themed window, laid out as the editor page shows them; a scrolled window shows 800
// pixels of them, as the page's scrolling area does, else it is as tall as they are.
struct Window {
    QWidget window;
    QWidget* page;
    bool scrolled;
    explicit Window(bool dark = true, Qt::LayoutDirection direction = Qt::LeftToRight, bool scrolled = false)
        : page(scrolled ? new QWidget : &window), scrolled(scrolled) {
        window.setLayoutDirection(direction);
        new Theme(&window, dark);
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(20, 20, 20, 20);
        stack->setSpacing(16);
        if (scrolled) {
            auto* outer = new QVBoxLayout(&window);
            outer->setContentsMargins(0, 0, 0, 0);
            auto* area = new QScrollArea(&window);
            area->setWidgetResizable(true);
            area->setWidget(page);
            outer->addWidget(area);
        }
    }
    OVCard* add(const char* titleKey, QWidget* body) {
        auto* card = new OVCard(QString::fromStdString(L10n::t(titleKey)), page);
        card->contentLayout()->addWidget(body);
        static_cast<QVBoxLayout*>(page->layout())->addWidget(card);
        return card;
    }
    void show(int width = 1000) {
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        window.resize(width, scrolled ? 800 : window.sizeHint().height());
        window.show();
        EXPECT_TRUE(test::settleLayouts(window));
    }
};

// A `Card` over `copy` in `ui`, framed as the page frames it; `show` shows the window with what it holds.
template <class Card>
Card* showCard(Window& ui, ShowWorkingCopy& copy, bool show = true) {
    auto* card = new Card(copy);
    ui.add(std::is_same_v<Card, ButtonsCard> ? "p.editor.buttons" : "p.editor.cues", card);
    if (show) ui.show();
    return card;
}

class EditorButtons : public ::testing::Test {
protected:
    void SetUp() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

// ---- Talk buttons ----------------------------------------------------------------------------------------

TEST_F(EditorButtons, SectionsFollowTheRolesAndRowsTheirPositions) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<ButtonsCard>(ui, copy);

    // One section per role in show order, production included; buttons by position, equal positions in
    // show order.
    std::vector<std::string> roles;
    for (RoleButtonsSection* section : card->sections())
        roles.push_back(section->roleId());
    EXPECT_EQ(roles, (std::vector<std::string>{"production", "foh", "stage", "mon"}));
    EXPECT_EQ(rowIds(*card->sectionFor("foh")), (std::vector<std::string>{"b-foh-0", "b-foh-1", "b-foh-2"}));
    EXPECT_TRUE(card->sectionFor("stage")->rows().empty());
    EXPECT_EQ(card->sectionFor("foh")->nameLabel()->text(), QStringLiteral("FOH"));
    EXPECT_EQ(card->sectionFor("stage")->colorBar()->color(), QColor(0x22, 0xC5, 0x5E));
    EXPECT_EQ(card->sectionFor("stage")->colorBar()->size(), QSize(4, 16));

    // Each picker shows the stored value among the choices of the button's kind.
    ButtonRow* direct = card->sectionFor("foh")->rowFor("b-foh-1");
    EXPECT_EQ(direct->captionField()->text(), QStringLiteral("Stage"));
    EXPECT_EQ(direct->kindPicker()->currentText(), QStringLiteral("To role"));
    EXPECT_EQ(itemTexts(*direct->targetPicker()),
              (std::vector<std::string>{"Production", "Stage", "Monitors"}));
    EXPECT_EQ(direct->targetPicker()->currentId(), "stage");
    EXPECT_EQ(direct->priorityPicker()->currentText(), QStringLiteral("Normal"));
    ButtonRow* group = card->sectionFor("foh")->rowFor("b-foh-2");
    EXPECT_EQ(itemTexts(*group->targetPicker()), (std::vector<std::string>{"Everyone", "Crew", "Band"}));
    EXPECT_EQ(group->priorityPicker()->currentText(), QStringLiteral("High"));
    ButtonRow* quick = card->sectionFor("mon")->rowFor("b-mon-0");
    EXPECT_EQ(itemTexts(*quick->targetPicker()),
              (std::vector<std::string>{"Everyone", "Production", "FOH", "Stage", "Crew", "Band"}));
    EXPECT_EQ(quick->priorityPicker()->currentText(), QStringLiteral("Emergency"));
    // The fixed widths of the row (a kind or priority name that needs more widens its picker).
    EXPECT_GE(direct->kindPicker()->width(), 96);
    EXPECT_EQ(direct->kindPicker()->minimumWidth(), direct->kindPicker()->maximumWidth());
    EXPECT_EQ(direct->targetPicker()->width(), 140);
    EXPECT_GE(direct->priorityPicker()->width(), 84);
    EXPECT_EQ(direct->priorityPicker()->minimumWidth(), direct->priorityPicker()->maximumWidth());
    // The caption field has its full width at the page's width: the row's stretch comes after it.
    EXPECT_EQ(direct->captionField()->width(), 160);
    // Every row has the same controls: the role and the caption tell a screen reader whose they are.
    EXPECT_EQ(direct->targetPicker()->accessibleName(), QStringLiteral("Target"));
    for (QWidget* control : std::initializer_list<QWidget*>{direct->kindPicker(), direct->targetPicker(),
                                                            direct->priorityPicker(), direct->trashButton()})
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("FOH · Stage"))
            << control->objectName().toStdString();
    // A renamed caption renames the description with it, and so does a renamed role.
    copy.modify([](Copy& show) { return edit::setButtonLabel(show, "b-foh-1", "Stage left"); });
    EXPECT_EQ(direct->trashButton()->accessibleDescription(), QStringLiteral("FOH · Stage left"));
    EXPECT_EQ(direct->targetPicker()->accessibleDescription(), QStringLiteral("FOH · Stage left"));
    copy.modify([](Copy& show) { return edit::setRoleName(show, "foh", "Front of house"); });
    EXPECT_EQ(direct->trashButton()->accessibleDescription(), QStringLiteral("Front of house · Stage left"));
    EXPECT_EQ(direct->kindPicker()->accessibleDescription(), QStringLiteral("Front of house · Stage left"));
    // Every control is named for screen readers.
    test::expectNamedControls(*card);
}

TEST_F(EditorButtons, RenamingARoleChangesPickerTextsOnly) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<ButtonsCard>(ui, copy);
    const std::vector<PttButton> before = copy.copy()->buttons;
    const QList<QWidget*> widgets = card->findChildren<QWidget*>();
    std::map<IdPicker*, int> refills;
    for (IdPicker* picker : card->findChildren<IdPicker*>())
        refills[picker] = picker->refills();
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);

    {
        ChildCounter counter;
        test::QtWarnings warnings;
        // Typed letter by letter in the roles card.
        for (const char* name : {"Stage ", "Stage L", "Stage Le", "Stage Left"}) {
            renameRole(copy, "stage", name);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(counter.added, 0);
        EXPECT_EQ(counter.removed, 0);
        EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
    }

    // Every picker offering Stage names it anew, shows the same choice, and was not filled again.
    int offering = 0;
    for (IdPicker* picker : card->findChildren<IdPicker*>()) {
        EXPECT_EQ(picker->refills(), refills[picker]);
        const int at = picker->findText(QStringLiteral("Stage Left"));
        if (at >= 0) ++offering;
        EXPECT_EQ(picker->findText(QStringLiteral("Stage")), -1);
    }
    EXPECT_EQ(offering, 3); // the two direct buttons of FOH and the message button of Monitors
    EXPECT_EQ(card->sectionFor("foh")->rowFor("b-foh-1")->targetPicker()->currentText(),
              QStringLiteral("Stage Left"));
    EXPECT_EQ(card->sectionFor("mon")->rowFor("b-mon-0")->targetPicker()->currentText(),
              QStringLiteral("Stage Left"));
    EXPECT_EQ(card->sectionFor("stage")->nameLabel()->text(), QStringLiteral("Stage Left"));
    // No stored target moved, no button was written by the redraws, no widget was made or replaced.
    EXPECT_EQ(copy.copy()->buttons, before);
    EXPECT_EQ(edited.count(), 4); // the renames themselves
    EXPECT_EQ(card->findChildren<QWidget*>(), widgets);
}

TEST_F(EditorButtons, AnAddedButtonComesLastInItsRolesSection) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<ButtonsCard>(ui, copy);
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);
    RoleButtonsSection* foh = card->sectionFor("foh");
    const std::vector<ButtonRow*> rowsBefore = foh->rows();

    QTest::mouseClick(foh->addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(edited.count(), 1);
    ASSERT_EQ(copy.copy()->buttons.size(), 6U);
    const PttButton added = copy.copy()->buttons.back();
    EXPECT_EQ(added.roleId, "foh");
    EXPECT_EQ(added.position, 6); // after the positions 0, 5 and 5
    EXPECT_EQ(added.label, "New button");
    EXPECT_EQ(added.kind, PttButtonKind::direct);
    EXPECT_EQ(added.targetId, "production"); // the first other role
    EXPECT_EQ(added.id.size(), 12U);
    // The earlier rows stay the same widgets; the new one is last and shows the new button.
    const std::vector<ButtonRow*> rowsAfter = foh->rows();
    ASSERT_EQ(rowsAfter.size(), 4U);
    EXPECT_TRUE(std::equal(rowsBefore.begin(), rowsBefore.end(), rowsAfter.begin()));
    EXPECT_EQ(rowsAfter.back()->buttonId(), added.id);
    EXPECT_EQ(rowsAfter.back()->captionField()->text(), QStringLiteral("New button"));
    EXPECT_EQ(rowsAfter.back()->targetPicker()->currentText(), QStringLiteral("Production"));
    EXPECT_TRUE(rowsAfter.back()->isVisible());
    // Tab walks the new row after the one above it, then on to the next section.
    ButtonRow* fresh = rowsAfter.back();
    EXPECT_EQ(nextTab(rowsAfter[2]->trashButton()), fresh->captionField());
    EXPECT_EQ(nextTab(fresh->captionField()), fresh->kindPicker());
    EXPECT_EQ(nextTab(fresh->priorityPicker()), fresh->trashButton());
    EXPECT_EQ(nextTab(fresh->trashButton()), card->sectionFor("stage")->addButton());

    // A role without buttons starts at 0; the production section takes buttons like any other.
    QTest::mouseClick(card->sectionFor("stage")->addButton(), Qt::LeftButton);
    QTest::mouseClick(card->sectionFor("production")->addButton(), Qt::LeftButton);
    EXPECT_EQ(copy.copy()->buttons[6].position, 0);
    EXPECT_EQ(copy.copy()->buttons[7].position, 1);
    EXPECT_EQ(card->sectionFor("stage")->rows().size(), 1U);
    EXPECT_EQ(rowIds(*card->sectionFor("production")).back(), copy.copy()->buttons[7].id);
}

TEST_F(EditorButtons, RowControlsWriteTheirButtonOnly) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<ButtonsCard>(ui, copy);
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);
    ButtonRow* row = card->sectionFor("foh")->rowFor("b-foh-1");

    // Typing writes the caption as typed; the field keeps its cursor.
    row->captionField()->setFocus();
    row->captionField()->setCursorPosition(5);
    QTest::keyClicks(row->captionField(), QStringLiteral(" L"));
    EXPECT_EQ(storedButton(copy, "b-foh-1")->label, "Stage L");
    EXPECT_EQ(row->captionField()->cursorPosition(), 7);

    // A new kind aims the button at the kind's first target and offers the kind's targets.
    emit row->kindPicker()->activated(1); // To group
    EXPECT_EQ(storedButton(copy, "b-foh-1")->kind, PttButtonKind::group);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->targetId, "__all__");
    EXPECT_EQ(itemTexts(*row->targetPicker()), (std::vector<std::string>{"Everyone", "Crew", "Band"}));
    EXPECT_EQ(row->targetPicker()->currentText(), QStringLiteral("Everyone"));
    emit row->targetPicker()->activated(2);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->targetId, "g-band");
    // Choosing the kind it has already keeps the target, and is no edit.
    emit row->kindPicker()->activated(1);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->targetId, "g-band");
    emit row->priorityPicker()->activated(2);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->priority, 2);
    emit row->kindPicker()->activated(0); // back to a role: the first other role
    EXPECT_EQ(storedButton(copy, "b-foh-1")->targetId, "production");
    const int edits = edited.count();
    EXPECT_EQ(edits, 2 + 4);

    // The trash removes that button only; the others keep their positions.
    QPointer<ButtonRow> gone = row;
    QTest::mouseClick(row->trashButton(), Qt::LeftButton);
    EXPECT_EQ(edited.count(), edits + 1);
    EXPECT_EQ(storedButton(copy, "b-foh-1"), nullptr);
    EXPECT_EQ(storedButton(copy, "b-foh-2")->position, 5);
    EXPECT_EQ(rowIds(*card->sectionFor("foh")), (std::vector<std::string>{"b-foh-0", "b-foh-2"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());

    // A button that is gone from the copy takes no write, and none counts as an edit.
    ButtonRow* other = card->sectionFor("foh")->rowFor("b-foh-2");
    Copy without = *copy.copy();
    std::erase_if(without.buttons, [](const PttButton& b) { return b.id == "b-foh-2"; });
    without.buttons.push_back(button("b-foh-2x", "foh", "x", PttButtonKind::direct, "stage", 9));
    const int before = edited.count();
    copy.modify([&](Copy& show) {
        show = without;
        return true;
    });
    emit other->captionField()->edited(QStringLiteral("late"));
    EXPECT_EQ(edited.count(), before + 1);
    EXPECT_EQ(copy.copy()->buttons, without.buttons);
}

TEST_F(EditorButtons, ATargetThatIsNoChoiceStaysStored) {
    ShowWorkingCopy copy;
    Copy show = fixtureShow();
    // A message button aimed at a group that was deleted; a direct button aimed at everyone.
    show.buttons.push_back(button("b-mon-1", "mon", "Old", PttButtonKind::quick, "g-gone", 1));
    show.buttons.push_back(button("b-mon-2", "mon", "All", PttButtonKind::direct, "__all__", 2));
    copy.take(show);
    Window ui;
    auto* card = showCard<ButtonsCard>(ui, copy);
    ButtonRow* quick = card->sectionFor("mon")->rowFor("b-mon-1");
    ButtonRow* direct = card->sectionFor("mon")->rowFor("b-mon-2");
    EXPECT_EQ(quick->targetPicker()->currentIndex(), -1);
    EXPECT_EQ(direct->targetPicker()->currentIndex(), -1);

    // Unrelated edits redraw the rows: nothing is written into them.
    renameRole(copy, "foh", "Front of house");
    copy.modify([&](Copy& s) {
        s.groups.push_back({"g-new", "New", {}});
        return true;
    });
    QTest::keyClicks(card->sectionFor("mon")->rowFor("b-mon-0")->captionField(), QStringLiteral("!"));
    EXPECT_EQ(storedButton(copy, "b-mon-1")->targetId, "g-gone");
    EXPECT_EQ(storedButton(copy, "b-mon-2")->targetId, "__all__");
    EXPECT_EQ(quick->targetPicker()->currentIndex(), -1);
    EXPECT_EQ(quick->targetPicker()->count(), 7);
}

// The target lists follow the roles and groups that come and go; a role and a group of the same id keep
// their own names in the lists through renames of either.
TEST_F(EditorButtons, TargetChoicesFollowRolesAndGroupsThatComeGoOrShareAnId) {
    ShowWorkingCopy copy;
    // A message button: its list offers roles and groups both.
    Copy show = fixtureShow();
    show.buttons.push_back(button("b-foh-q", "foh", "Note", PttButtonKind::quick, "mon", 6));
    copy.take(show);
    Window ui;
    auto* card = new ButtonsCard(copy);
    ui.add("p.editor.buttons", card);
    ui.show();
    IdPicker* fohDirect = card->sectionFor("foh")->rowFor("b-foh-1")->targetPicker();
    IdPicker* fohGroup = card->sectionFor("foh")->rowFor("b-foh-2")->targetPicker();
    IdPicker* fohQuick = card->sectionFor("foh")->rowFor("b-foh-q")->targetPicker();
    IdPicker* prodGroup = card->sectionFor("production")->rowFor("b-prod-0")->targetPicker();
    const std::string everyone = L10n::t("p.editor.everyone");
    EXPECT_EQ(itemTexts(*fohDirect), (std::vector<std::string>{"Production", "Stage", "Monitors"}));
    EXPECT_EQ(itemTexts(*fohQuick),
              (std::vector<std::string>{everyone, "Production", "Stage", "Monitors", "Crew", "Band"}));

    // A role comes: every list of roles offers it, the choice shown stays; group lists are not filled anew.
    const int groupFills = fohGroup->refills();
    copy.modify([](Copy& show) {
        show.roles.push_back(role("light", "Light", "#EAB308"));
        return true;
    });
    EXPECT_EQ(itemTexts(*fohDirect), (std::vector<std::string>{"Production", "Stage", "Monitors", "Light"}));
    EXPECT_EQ(fohDirect->currentId(), "stage");
    EXPECT_EQ(fohGroup->refills(), groupFills);

    // A role goes: no list offers it, the button aimed at it shows nothing and keeps its target.
    copy.modify([](Copy& show) {
        std::erase_if(show.roles, [](const Role& r) { return r.id == "stage"; });
        return true;
    });
    EXPECT_EQ(itemTexts(*fohDirect), (std::vector<std::string>{"Production", "Monitors", "Light"}));
    EXPECT_EQ(fohDirect->currentIndex(), -1);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->targetId, "stage");

    // A group with the id of the Monitors role: each rename names its own choice only.
    copy.modify([](Copy& show) {
        show.groups.push_back({"mon", "Monitor group", {}});
        return true;
    });
    EXPECT_EQ(itemTexts(*prodGroup), (std::vector<std::string>{everyone, "Crew", "Band", "Monitor group"}));
    renameRole(copy, "mon", "Wedges");
    EXPECT_EQ(itemTexts(*fohDirect), (std::vector<std::string>{"Production", "Wedges", "Light"}));
    EXPECT_EQ(itemTexts(*prodGroup), (std::vector<std::string>{everyone, "Crew", "Band", "Monitor group"}));
    EXPECT_EQ(itemTexts(*fohQuick), (std::vector<std::string>{everyone, "Production", "Wedges", "Light",
                                                              "Crew", "Band", "Monitor group"}));
    copy.modify([](Copy& show) { return edit::setGroupName(show, "mon", "Side fills"); });
    EXPECT_EQ(itemTexts(*prodGroup), (std::vector<std::string>{everyone, "Crew", "Band", "Side fills"}));
    EXPECT_EQ(itemTexts(*fohDirect), (std::vector<std::string>{"Production", "Wedges", "Light"}));
    // The message list holds both: each keeps its own name, and the button still shows the role it aims at.
    EXPECT_EQ(itemTexts(*fohQuick), (std::vector<std::string>{everyone, "Production", "Wedges", "Light",
                                                              "Crew", "Band", "Side fills"}));
    EXPECT_EQ(fohQuick->currentText(), QStringLiteral("Wedges"));
    renameRole(copy, "mon", "Wedges left");
    EXPECT_EQ(itemTexts(*fohQuick), (std::vector<std::string>{everyone, "Production", "Wedges left", "Light",
                                                              "Crew", "Band", "Side fills"}));
    EXPECT_EQ(fohQuick->currentText(), QStringLiteral("Wedges left"));
}

TEST_F(EditorButtons, NoCopyNoSectionsAndANewCopyBuildsThemAgain) {
    ShowWorkingCopy copy;
    ButtonsCard card(copy);
    EXPECT_TRUE(card.sections().empty());
    copy.take(fixtureShow());
    EXPECT_EQ(card.sections().size(), 4U);
    RoleButtonsSection* foh = card.sectionFor("foh");
    // A copy with the same ids keeps the sections; a role gone takes its section.
    Copy next = fixtureShow();
    next.roles.erase(next.roles.begin() + 2);
    copy.take(next);
    EXPECT_EQ(card.sectionFor("foh"), foh);
    EXPECT_EQ(card.sectionFor("stage"), nullptr);
    copy.take(std::nullopt);
    EXPECT_TRUE(card.sections().empty());
}

TEST_F(EditorButtons, RightToLeftPutsTheBarAtTheRight) {
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui(false, Qt::RightToLeft);
    auto* card = showCard<ButtonsCard>(ui, copy);
    RoleButtonsSection* foh = card->sectionFor("foh");
    const auto x = [&](QWidget* w) { return w->mapTo(card, QPoint()).x(); };
    EXPECT_GT(x(foh->colorBar()), x(foh->nameLabel()));
    EXPECT_GT(x(foh->nameLabel()), x(foh->addButton()));
    ButtonRow* row = foh->rows().front();
    EXPECT_GT(x(row->captionField()), x(row->kindPicker()));
    EXPECT_GT(x(row->priorityPicker()), x(row->trashButton()));
    // The bar is painted where it stands.
    const QImage image = foh->colorBar()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), QColor(0x3B, 0x82, 0xF6).rgb());
}

// ---- Stage cues ------------------------------------------------------------------------------------------

TEST_F(EditorButtons, CuesShowInListOrderWithTheirValues) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<CuesCard>(ui, copy);
    ASSERT_EQ(card->rows().size(), 2U);
    CueRow* go = card->rows()[1];
    EXPECT_EQ(go->cueId(), "cue-2");
    EXPECT_EQ(go->titleField()->text(), QStringLiteral("Go"));
    EXPECT_EQ(
        itemTexts(*go->targetPicker()),
        (std::vector<std::string>{"Everyone", "Production", "FOH", "Stage", "Monitors", "Crew", "Band"}));
    EXPECT_EQ(go->targetPicker()->currentText(), QStringLiteral("Stage"));
    EXPECT_TRUE(go->ackBox()->isChecked());
    EXPECT_EQ(go->swatch()->color(), QColor(0x3B, 0x82, 0xF6));
    EXPECT_EQ(go->targetPicker()->width(), 130);
    EXPECT_EQ(go->titleField()->width(), 150);
    EXPECT_EQ(go->targetPicker()->accessibleName(), QStringLiteral("Target"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{go->swatch(), go->targetPicker(), go->ackBox(), go->trashButton()})
        EXPECT_EQ(control->accessibleDescription(), QStringLiteral("Go"))
            << control->objectName().toStdString();
    // The add button comes after the rows.
    EXPECT_GT(card->addButton()->y(), go->y());
    test::expectNamedControls(*card);
}

TEST_F(EditorButtons, CueRowActionsWriteTheirCue) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<CuesCard>(ui, copy);
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);
    CueRow* standby = card->rowFor("cue-1");

    QTest::mouseClick(standby->swatch(), Qt::LeftButton);
    EXPECT_EQ(storedCue(copy, "cue-1")->color, "#3B82F6");
    EXPECT_EQ(standby->swatch()->color(), QColor(0x3B, 0x82, 0xF6));
    // The title as typed, cleared too: no trimming here.
    standby->titleField()->selectAll();
    QTest::keyClick(standby->titleField(), Qt::Key_Backspace);
    EXPECT_EQ(storedCue(copy, "cue-1")->label, "");
    QTest::keyClicks(standby->titleField(), QStringLiteral(" Doors "));
    EXPECT_EQ(storedCue(copy, "cue-1")->label, " Doors ");
    emit standby->targetPicker()->activated(6);
    EXPECT_EQ(storedCue(copy, "cue-1")->target, "group:g-band");
    QTest::mouseClick(standby->ackBox(), Qt::LeftButton, {}, QPoint(8, standby->ackBox()->height() / 2));
    EXPECT_TRUE(storedCue(copy, "cue-1")->requiresAck);
    const int edits = edited.count();

    // The check mark set from the copy writes nothing.
    copy.modify([](Copy& show) {
        (*show.cues)[0].requiresAck = false;
        return true;
    });
    EXPECT_FALSE(standby->ackBox()->isChecked());
    EXPECT_EQ(edited.count(), edits + 1);
    EXPECT_FALSE(storedCue(copy, "cue-1")->requiresAck);

    // The trash deletes the cue at once; positions stay as they were.
    QTest::mouseClick(standby->trashButton(), Qt::LeftButton);
    ASSERT_EQ(copy.copy()->cues->size(), 1U);
    EXPECT_EQ(copy.copy()->cues->front().position, 1);
    EXPECT_EQ(card->rows().size(), 1U);
}

// A screen reader ticks the acknowledgement box through its accessibility action, which sends no click: each
// turn writes the cue once, and the box reads checked exactly when the copy holds the acknowledgement. A cue
// gone meanwhile takes no write, and its box reads as before.
TEST_F(EditorButtons, AScreenReadersToggleOfTheAcknowledgementWritesTheCueAndTheBoxReadsAsTheCopy) {
    const struct {
        const char* name;
        const char* cueId;
        int toggles;
        bool cueGone;
    } cases[] = {
        {"ticked", "cue-1", 1, false},
        {"unticked", "cue-2", 1, false},
        {"ticked and unticked again", "cue-1", 2, false},
        {"the cue went meanwhile", "cue-2", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWorkingCopy copy;
        copy.take(fixtureShow());
        Window ui;
        auto* card = showCard<CuesCard>(ui, copy);
        QCheckBox* ack = card->rowFor(c.cueId)->ackBox();
        bool holds = storedCue(copy, c.cueId)->requiresAck;
        ASSERT_EQ(test::readsChecked(ack), holds);
        if (c.cueGone) copy.modify([&](Copy& show) { return edit::deleteCue(show, c.cueId); });
        Copy expected = *copy.copy();
        QSignalSpy edited(&copy, &ShowWorkingCopy::edited);

        for (int turn = 1; turn <= c.toggles; ++turn) {
            SCOPED_TRACE(turn);
            test::toggleAccessibly(ack);
            if (edit::setCueRequiresAck(expected, c.cueId, !holds)) holds = !holds;
            EXPECT_EQ(*copy.copy()->cues, *expected.cues);
            EXPECT_EQ(test::readsChecked(ack), holds);
        }
        EXPECT_EQ(edited.count(), c.cueGone ? 0 : c.toggles);
    }
}

TEST_F(EditorButtons, AddingCuesAppendsThemAfterTheOthers) {
    ShowWorkingCopy copy;
    Copy show = fixtureShow();
    show.cues.reset();
    copy.take(show);
    Window ui;
    auto* card = showCard<CuesCard>(ui, copy);
    EXPECT_TRUE(card->rows().empty());

    // An absent list gets one with the new cue at position 0; a second add goes after it.
    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(copy.copy()->cues);
    ASSERT_EQ(copy.copy()->cues->size(), 2U);
    const StageCue first = (*copy.copy()->cues)[0];
    const StageCue second = (*copy.copy()->cues)[1];
    EXPECT_EQ(first.label, "New cue");
    EXPECT_EQ(first.target, "__all__");
    EXPECT_EQ(first.color, "#F5A524");
    EXPECT_FALSE(first.requiresAck);
    EXPECT_FALSE(first.sublabel);
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(second.position, 1);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.rfind("cue-", 0), 0U);
    EXPECT_EQ(first.id.size(), 12U);
    ASSERT_EQ(card->rows().size(), 2U);
    EXPECT_EQ(card->rows()[1]->cueId(), second.id);
    EXPECT_EQ(card->rows()[0]->targetPicker()->currentText(), QStringLiteral("Everyone"));
    EXPECT_EQ(nextTab(card->rows()[1]->trashButton()), card->addButton());
    EXPECT_EQ(nextTab(card->rows()[0]->trashButton()), card->rows()[1]->swatch());

    // Without a copy nothing is added, and the click still counts as an edit.
    copy.take(std::nullopt);
    EXPECT_TRUE(card->rows().empty());
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);
    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_FALSE(copy.copy());
}

// A button or cue added after the operator switched the language is named in that language, not in the
// one the card was made in.
TEST_F(EditorButtons, AnAddedButtonOrCueIsNamedInTheLanguageOfTheClick) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* buttons = showCard<ButtonsCard>(ui, copy, false);
    auto* cues = showCard<CuesCard>(ui, copy);
    LocaleSwitch::shared().setCurrent(AppLocale::de);
    QTest::mouseClick(buttons->sectionFor("stage")->addButton(), Qt::LeftButton);
    QTest::mouseClick(cues->addButton(), Qt::LeftButton);
    EXPECT_EQ(copy.copy()->buttons.back().label, "Neue Taste");
    EXPECT_EQ(copy.copy()->cues->back().label, "Neuer Cue");
}

TEST_F(EditorButtons, ACueKeepsTheTargetOfADeletedRole) {
    ShowWorkingCopy copy;
    copy.take(fixtureShow());
    Window ui;
    auto* card = showCard<CuesCard>(ui, copy);
    CueRow* go = card->rowFor("cue-2");
    QSignalSpy picked(go->targetPicker(), &IdPicker::picked);

    // The roles card deletes Stage; its cue stays aimed at it, with an empty picker.
    copy.modify([](Copy& show) { return edit::deleteRole(show, "stage"); });
    EXPECT_EQ(go->targetPicker()->currentIndex(), -1);
    EXPECT_EQ(go->targetPicker()->findText(QStringLiteral("Stage")), -1);
    // An unrelated edit redraws the row: the target is not written.
    go->titleField()->setFocus();
    go->titleField()->end(false);
    QTest::keyClicks(go->titleField(), QStringLiteral("!"));
    renameRole(copy, "foh", "Front");
    EXPECT_EQ(storedCue(copy, "cue-2")->label, "Go!");
    EXPECT_EQ(storedCue(copy, "cue-2")->target, "stage");
    EXPECT_EQ(go->targetPicker()->currentIndex(), -1);
    EXPECT_EQ(picked.count(), 0);
    EXPECT_EQ(card->rowFor("cue-2"), go);
}

// ---- A large show ----------------------------------------------------------------------------------------

// A wheel turned over a picker the operator is not in scrolls the page and changes nothing; once the
// operator is in the picker, the wheel changes its choice.
TEST_F(EditorButtons, TheWheelOverAnUnfocusedPickerScrollsThePage) {
    Copy show = fixtureShow();
    for (int c = 3; c < 40; ++c)
        show.cues->push_back(
            cue("cue-" + std::to_string(c), "Cue " + std::to_string(c), "stage", "#3B82F6", c));
    ShowWorkingCopy copy;
    copy.take(show);
    Window ui(true, Qt::LeftToRight, true);
    auto* buttons = showCard<ButtonsCard>(ui, copy, false);
    auto* cues = showCard<CuesCard>(ui, copy);
    auto* area = ui.window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QSignalSpy edited(&copy, &ShowWorkingCopy::edited);
    QSignalSpy changed(&copy, &ShowWorkingCopy::changed);

    // The wheel as the window delivers it: to the widget under the pointer, then, while ignored, to its
    // parents.
    const auto wheel = [](QWidget* target) {
        const QPointF global = target->mapToGlobal(QPointF(target->width() / 2.0, target->height() / 2.0));
        for (QWidget* w = target; w; w = w->parentWidget()) {
            QWheelEvent event(w->mapFromGlobal(global), global, QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &event);
            if (event.isAccepted()) break;
        }
        QCoreApplication::processEvents();
    };
    IdPicker* kind = buttons->sectionFor("foh")->rowFor("b-foh-1")->kindPicker();
    IdPicker* target = cues->rowFor("cue-1")->targetPicker();
    for (IdPicker* picker : {kind, target}) {
        ASSERT_FALSE(picker->hasFocus());
        EXPECT_EQ(picker->focusPolicy(), Qt::StrongFocus);
        QSignalSpy picked(picker, &IdPicker::picked);
        const int before = bar->value();
        const int index = picker->currentIndex();
        wheel(picker);
        EXPECT_EQ(picked.count(), 0) << picker->objectName().toStdString();
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_GT(bar->value(), before) << "the page did not scroll";
    }
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(copy.copy()->buttons, show.buttons);
    EXPECT_EQ(copy.copy()->cues, show.cues);

    // In the picker, the wheel picks: the next kind is written.
    kind->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(kind->hasFocus());
    wheel(kind);
    EXPECT_EQ(storedButton(copy, "b-foh-1")->kind, PttButtonKind::group);
}

TEST_F(EditorButtons, TypingARoleNameInALargeShowMakesNoWidgetAndRefillsNoPicker) {
    Copy show;
    show.showId = "big";
    show.roles.push_back(role("production", "Production", "#8B5CF6"));
    for (int r = 1; r < 100; ++r)
        show.roles.push_back(role("r" + std::to_string(r), "Role " + std::to_string(r), "#3B82F6"));
    for (int g = 0; g < 20; ++g)
        show.groups.push_back({"g" + std::to_string(g), "Group " + std::to_string(g), {"r1"}});
    const PttButtonKind kinds[] = {PttButtonKind::direct, PttButtonKind::group, PttButtonKind::quick};
    for (int b = 0; b < 300; ++b) {
        const std::string owner = show.roles[static_cast<std::size_t>(b % 100)].id;
        const PttButtonKind kind = kinds[b % 3];
        const std::string target = kind == PttButtonKind::group ? "g" + std::to_string(b % 20)
                                                                : "r" + std::to_string(1 + (b + 1) % 99);
        show.buttons.push_back(
            button("b" + std::to_string(b), owner, "B" + std::to_string(b), kind, target, b / 100));
    }
    show.cues.emplace();
    for (int c = 0; c < 50; ++c)
        show.cues->push_back(cue("c" + std::to_string(c), "Cue " + std::to_string(c),
                                 "r" + std::to_string(1 + c), "#3B82F6", c));
    ShowWorkingCopy copy;
    copy.take(show);
    Window ui(true, Qt::LeftToRight, true);
    showCard<ButtonsCard>(ui, copy, false);
    auto* cues = showCard<CuesCard>(ui, copy);
    std::map<IdPicker*, int> refills;
    for (IdPicker* picker : ui.window.findChildren<IdPicker*>())
        refills[picker] = picker->refills();
    ASSERT_GE(refills.size(), 300U * 3 + 50);

    ChildCounter counter;
    std::string name = "Role 7";
    for (const char letter : std::string("abcdefgh")) {
        name += letter;
        renameRole(copy, "r7", name);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.added, 0);
    EXPECT_EQ(counter.removed, 0);
    for (const auto& [picker, count] : refills)
        EXPECT_EQ(picker->refills(), count);
    EXPECT_EQ(cues->rowFor("c6")->targetPicker()->currentText(), QString::fromStdString(name));
    EXPECT_EQ(copy.copy()->buttons, show.buttons);
}

// ---- Over a running show ---------------------------------------------------------------------------------

class EditorButtonsEngine : public test::EditorStation {};

// What the operator makes in the two cards of the editor page is saved by the page, taken by the engine, and
// reaches a device of the role.
TEST_F(EditorButtonsEngine, ButtonsAndCuesMadeInTheCardsReachADevice) {
    AppModel& model = bootEditor();
    std::string roleId;
    for (const Role& r : model.show()->roles)
        if (r.id != "production") {
            roleId = r.id;
            break;
        }
    ASSERT_FALSE(roleId.empty());
    auto crew = device(roleId);
    ShowEditorPage& page = openEditor();
    ASSERT_TRUE(page.workingCopy().copy());
    ButtonsCard* buttons = page.buttonsCard();
    CuesCard* cues = page.cuesCard();

    // A message button for everyone, with a caption of its own, and an acknowledged cue.
    RoleButtonsSection* section = buttons->sectionFor(roleId);
    ASSERT_TRUE(section);
    QTest::mouseClick(section->addButton(), Qt::LeftButton);
    ButtonRow* row = section->rows().back();
    row->captionField()->selectAll();
    QTest::keyClicks(row->captionField(), QStringLiteral("Call all"));
    emit row->kindPicker()->activated(2);
    emit row->priorityPicker()->activated(1);
    QTest::mouseClick(cues->addButton(), Qt::LeftButton);
    CueRow* cueRow = cues->rows().back();
    cueRow->titleField()->selectAll();
    QTest::keyClicks(cueRow->titleField(), QStringLiteral("Curtain"));
    QTest::mouseClick(cueRow->ackBox(), Qt::LeftButton, {}, QPoint(8, cueRow->ackBox()->height() / 2));
    const std::string buttonId = row->buttonId();
    const std::string cueId = cueRow->cueId();

    // The device gets a configuration with both once the page saved them.
    std::optional<ClientConfig> config;
    for (int i = 0; i < 5 && !config; ++i) {
        const auto sync = crew->next(ServerMessage::Case::configSync);
        ASSERT_TRUE(sync);
        const ClientConfig& sent = *sync->as<ClientConfig>();
        if (sent.cues && std::any_of(sent.cues->begin(), sent.cues->end(),
                                     [&](const StageCue& c) { return c.id == cueId && c.requiresAck; }))
            config = sent;
    }
    ASSERT_TRUE(config) << "no configuration with the new cue";
    const auto sent = std::find_if(config->buttons.begin(), config->buttons.end(),
                                   [&](const PttButton& b) { return b.id == buttonId; });
    ASSERT_NE(sent, config->buttons.end());
    EXPECT_EQ(sent->label, "Call all");
    EXPECT_EQ(sent->kind, PttButtonKind::quick);
    EXPECT_EQ(sent->targetId, "__all__");
    EXPECT_EQ(sent->priority, 1);
    const auto cueSent = std::find_if(config->cues->begin(), config->cues->end(),
                                      [&](const StageCue& c) { return c.id == cueId; });
    EXPECT_EQ(cueSent->label, "Curtain");
    EXPECT_EQ(cueSent->target, "__all__");
    EXPECT_FALSE(page.refused());
}

// ---- Pictures --------------------------------------------------------------------------------------------

// Eight roles, four groups, a few buttons and cues, as a show looks when it is prepared.
Copy realisticShow(bool hebrew) {
    Copy show;
    show.showId = "gala";
    const auto n = [&](const char* en, const char* he) { return std::string(hebrew ? he : en); };
    show.roles = {role("production", n("Production", "הפקה"), "#8B5CF6"),
                  role("foh", n("FOH", "FOH"), "#3B82F6"),
                  role("mon", n("Monitors", "מוניטורים"), "#22C55E"),
                  role("stage", n("Stage manager", "מנהל במה"), "#F97316"),
                  role("light", n("Lighting", "תאורה"), "#EF4444"),
                  role("video", n("Video", "וידאו"), "#EAB308"),
                  role("drums", n("Drums", "תופים"), "#14B8A6"),
                  role("keys", n("Keys", "קלידים"), "#EC4899")};
    show.groups = {{"g-tech", n("Technicians", "טכנאים"), {"foh", "mon", "light"}},
                   {"g-band", n("Band", "להקה"), {"drums", "keys"}},
                   {"g-stage", n("Stage crew", "צוות במה"), {"stage"}},
                   {"g-all", n("Department heads", "ראשי מחלקות"), {"foh", "stage"}}};
    show.buttons = {
        button("b1", "production", n("Everyone", "כולם"), PttButtonKind::group, "__all__", 0),
        button("b2", "production", n("FOH", "FOH"), PttButtonKind::direct, "foh", 1, 1),
        button("b3", "foh", n("Monitors", "מוניטורים"), PttButtonKind::direct, "mon", 0),
        button("b4", "foh", n("Band", "להקה"), PttButtonKind::group, "g-band", 1),
        button("b5", "foh", n("Stop the show", "עצירת מופע"), PttButtonKind::quick, "__all__", 2, 2),
        button("b6", "stage", n("Technicians", "טכנאים"), PttButtonKind::group, "g-tech", 0),
    };
    show.cues = std::vector<StageCue>{
        cue("cue-a", n("Standby", "היכון"), "__all__", "#F5A524", 0, true),
        cue("cue-b", n("Lights down", "כיבוי אורות"), "light", "#3B82F6", 1),
        cue("cue-c", n("Encore", "הדרן"), "group:g-band", "#22C55E", 2, true),
    };
    return show;
}

struct EditorButtonsPictureCase {
    const char* name;
    AppLocale locale;
    bool dark;
    Qt::LayoutDirection direction;
};

class EditorButtonsPictures : public ::testing::TestWithParam<EditorButtonsPictureCase> {
protected:
    void TearDown() override { LocaleSwitch::shared().setCurrent(AppLocale::en); }
};

TEST_P(EditorButtonsPictures, ShowTheCardsOfAPreparedShow) {
    LocaleSwitch::shared().setCurrent(GetParam().locale);
    ShowWorkingCopy copy;
    copy.take(realisticShow(GetParam().locale == AppLocale::he));
    Window ui(GetParam().dark, GetParam().direction);
    auto* buttons = new ButtonsCard(copy);
    auto* cues = new CuesCard(copy);
    ui.add("p.editor.buttons", buttons);
    ui.add("p.editor.cues", cues);
    // The page's width in the smallest main window.
    ui.show(MainView::minimumContent.width() - MainView::sidebarWidth - 1);
    // Every catalog text fits: the add buttons are whole, and each picker's choices fit its face.
    for (auto* button : ui.window.findChildren<live::LiveButton*>()) {
        EXPECT_FALSE(button->isElided()) << button->label().toStdString();
    }
    for (IdPicker* picker : ui.window.findChildren<IdPicker*>()) {
        if (picker->objectName() == QLatin1String("target")) continue; // names from the show
        for (int i = 0; i < picker->count(); ++i) {
            QStyleOptionComboBox option;
            option.initFrom(picker);
            const QRect room = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, picker);
            EXPECT_LE(picker->fontMetrics().horizontalAdvance(picker->itemText(i)) + 2, room.width())
                << picker->itemText(i).toStdString();
        }
    }
    for (QCheckBox* box : ui.window.findChildren<QCheckBox*>())
        EXPECT_GE(box->width(), box->sizeHint().width());
    EXPECT_FALSE(test::picture(ui.window, QStringLiteral(OV_PICTURE_DIR),
                               QStringLiteral("editor-buttons-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, EditorButtonsPictures,
    ::testing::Values(EditorButtonsPictureCase{"en_dark", AppLocale::en, true, Qt::LeftToRight},
                      EditorButtonsPictureCase{"he_light", AppLocale::he, false, Qt::RightToLeft},
                      EditorButtonsPictureCase{"de_light", AppLocale::de, false, Qt::LeftToRight},
                      EditorButtonsPictureCase{"es_dark", AppLocale::es, true, Qt::LeftToRight},
                      EditorButtonsPictureCase{"fr_dark", AppLocale::fr, true, Qt::LeftToRight},
                      EditorButtonsPictureCase{"ru_light", AppLocale::ru, false, Qt::LeftToRight}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::editor
