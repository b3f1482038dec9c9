// Tab order of containers whose rows come, go and move: the container's controls are walked in the order
// given, at the container's place in the window's reading order (also when it joined the window late or was
// moved), and the rest of the window keeps its order; a control that goes with the focus hands it to its
// heir. Then the editor page itself, Tabbed through from its header after each card got a row; and the main
// window's live page, in English in the night scheme and in Hebrew in the day scheme, Tabbed round with a
// cue waiting for its acknowledgements and crew devices connected, whether these came before the page or
// after it, and where the focus goes when a pending role's button or a device's mute button goes with it.

#include "OVDesign/FocusChain.hpp"

#include "OrvantaMac/Editor/ButtonsCard.hpp"
#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/GroupsCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/Live/AnnounceCard.hpp"
#include "OrvantaMac/Live/CueCard.hpp"
#include "OrvantaMac/Live/DevicesCard.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/RolesGrid.hpp"
#include "OrvantaMac/Live/SpeakerBanner.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TimerCard.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Pictures.hpp"

#include "EditorTestSupport.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ov {
namespace {

bool tabStop(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
}

// The names of the widgets Tab stops at, in the window's order, starting at the window.
std::string tabWalk(QWidget& window) {
    // Rows put into a shown layout show on the next turn of the event loop; rows that go are deleted then.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::string walk;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
        if (tabStop(w)) walk += (walk.empty() ? "" : " ") + w->objectName().toStdString();
    return walk;
}

QLineEdit* field(const std::string& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromStdString(name));
    return edit;
}

// What a scene is made of: a field before and after the cards, the cards in a scrolling area or not, a card
// control that the card leaves out of its order, or bare cards (no add button, no rows when made).
struct Shape {
    bool before = true;
    bool after = true;
    bool scrolled = false;
    int cards = 1;
    bool unlisted = false;
    bool bare = false;
};

// A window with a field "before", cards "A" (and "B") and a field "after". A card holds rows "A1", "A2", ...
// of two fields each ("A1.a", "A1.b") above its add button "A+"; rows made later join the window's chain
// at its end, as rows of the editor's cards do.
struct Scene {
    struct Card {
        QWidget* widget = nullptr;
        QVBoxLayout* layout = nullptr;
        QPushButton* add = nullptr;
    };

    explicit Scene(const Shape& shape) : shape(shape) {
        window.setObjectName(QStringLiteral("window"));
        auto* outer = new QVBoxLayout(&window);
        if (shape.before) outer->addWidget(field("before", &window));
        host = &window;
        hostLayout = outer;
        QScrollArea* area = nullptr;
        if (shape.scrolled) {
            area = new QScrollArea(&window);
            area->setObjectName(QStringLiteral("scroll"));
            area->setWidgetResizable(true);
            host = new QWidget;
            hostLayout = new QVBoxLayout(host);
        }
        for (int i = 0; i < shape.cards; ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            hostLayout->addWidget(makeCard(name, host));
        }
        if (area) {
            area->setWidget(host);
            outer->addWidget(area);
        }
        if (shape.after) outer->addWidget(field("after", &window));
        window.resize(400, 600);
        window.show();
    }

    // A card with its add button and two rows, chained.
    QWidget* makeCard(const std::string& name, QWidget* parent) {
        Card& card = cards[name];
        card.widget = new QWidget(parent);
        card.widget->setObjectName(QString::fromStdString(name));
        card.layout = new QVBoxLayout(card.widget);
        if (shape.bare) return card.widget;
        card.add = new QPushButton(QStringLiteral("+"), card.widget);
        card.add->setObjectName(QString::fromStdString(name + "+"));
        card.layout->addWidget(card.add);
        if (shape.unlisted) card.layout->addWidget(field(name + "x", card.widget));
        addRow(name, name + "1");
        addRow(name, name + "2");
        chain(name);
        return card.widget;
    }

    // A card made on its own (a window of its own, its rows chained there) that joins the window now, in the
    // layout and the reading order before `next` (after the other cards when empty), and is chained again.
    void joinLate(const std::string& name, const std::string& next) {
        QWidget* card = makeCard(name, nullptr);
        QWidget* before = next.empty() ? nullptr : window.findChild<QWidget*>(QString::fromStdString(next));
        hostLayout->insertWidget(before ? hostLayout->indexOf(before) : hostLayout->count(), card);
        if (before) card->stackUnder(before);
        chain(name);
    }

    // Moves a card to `at` among the items of its layout, and to the same place in the reading order.
    void moveCard(const std::string& name, int at) {
        QWidget* card = cards.at(name).widget;
        hostLayout->removeWidget(card);
        hostLayout->insertWidget(at, card);
        QLayoutItem* next = hostLayout->itemAt(at + 1);
        if (next && next->widget())
            card->stackUnder(next->widget());
        else
            card->raise();
    }

    // A row made now, at `at` among the card's rows (-1: last).
    void addRow(const std::string& card, const std::string& name, int at = -1) {
        Card& c = cards.at(card);
        auto* row = new QWidget;
        row->setObjectName(QString::fromStdString(name));
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(field(name + ".a", row));
        layout->addWidget(field(name + ".b", row));
        c.layout->insertWidget(at >= 0 ? at : c.add ? c.layout->indexOf(c.add) : c.layout->count(), row);
    }
    QWidget* row(const std::string& card, const std::string& name) const {
        return cards.at(card).widget->findChild<QWidget*>(QString::fromStdString(name),
                                                          Qt::FindDirectChildrenOnly);
    }
    void moveRow(const std::string& card, const std::string& name, int at) {
        QWidget* r = row(card, name);
        cards.at(card).layout->removeWidget(r);
        cards.at(card).layout->insertWidget(at, r);
    }
    // As the editor's cards let a row go: out of the layout and hidden at once, deleted later.
    void dropRow(const std::string& card, const std::string& name) {
        QWidget* r = row(card, name);
        cards.at(card).layout->removeWidget(r);
        r->hide();
        r->deleteLater();
    }

    // The card's rows' fields as they stand in its layout, then its add button.
    std::vector<QWidget*> controls(const std::string& card) const {
        const Card& c = cards.at(card);
        std::vector<QWidget*> order;
        for (int i = 0; i < c.layout->count(); ++i) {
            QWidget* w = c.layout->itemAt(i)->widget();
            if (!w || w == c.add || qobject_cast<QLineEdit*>(w)) continue;
            for (const char* part : {".a", ".b"})
                order.push_back(w->findChild<QWidget*>(w->objectName() + QLatin1String(part)));
        }
        if (c.add) order.push_back(c.add);
        return order;
    }
    void chain(const std::string& card) { chainTabs(*cards.at(card).widget, controls(card)); }

    Shape shape;
    QWidget window;
    QWidget* host = nullptr;
    QVBoxLayout* hostLayout = nullptr;
    std::map<std::string, Card> cards;
};

struct ChainCase {
    const char* name;
    Shape shape;
    std::function<void(Scene&)> steps;
    const char* walk;
};

TEST(FocusChain, TabWalksTheContainersControlsInTheirPlaceAndTheWindowKeepsItsOrder) {
    const ChainCase cases[] = {
        {"rows made with the card", {}, [](Scene&) {}, "before A1.a A1.b A2.a A2.b A+ after"},
        {"a row added after the rest of the window",
         {},
         [](Scene& s) {
             s.addRow("A", "A3");
             s.chain("A");
         },
         "before A1.a A1.b A2.a A2.b A3.a A3.b A+ after"},
        {"a row added on top",
         {},
         [](Scene& s) {
             s.addRow("A", "A0", 0);
             s.chain("A");
         },
         "before A0.a A0.b A1.a A1.b A2.a A2.b A+ after"},
        {"rows moved",
         {},
         [](Scene& s) {
             s.addRow("A", "A3");
             s.chain("A");
             s.moveRow("A", "A3", 0);
             s.moveRow("A", "A2", 1);
             s.chain("A");
         },
         "before A3.a A3.b A2.a A2.b A1.a A1.b A+ after"},
        {"a row removed",
         {},
         [](Scene& s) {
             delete s.row("A", "A1");
             s.chain("A");
         },
         "before A2.a A2.b A+ after"},
        {"the first row going later while a row is added",
         {},
         [](Scene& s) {
             s.dropRow("A", "A1");
             s.addRow("A", "A3");
             s.chain("A");
         },
         "before A2.a A2.b A3.a A3.b A+ after"},
        {"no control before the card",
         {.before = false},
         [](Scene& s) {
             s.addRow("A", "A0", 0);
             s.chain("A");
         },
         "A0.a A0.b A1.a A1.b A2.a A2.b A+ after"},
        {"no control after the card",
         {.after = false},
         [](Scene& s) {
             s.addRow("A", "A0", 0);
             s.chain("A");
         },
         "before A0.a A0.b A1.a A1.b A2.a A2.b A+"},
        {"the card in a scrolling area",
         {.scrolled = true},
         [](Scene& s) {
             s.addRow("A", "A0", 0);
             s.addRow("A", "A3");
             s.chain("A");
         },
         "before scroll A0.a A0.b A1.a A1.b A2.a A2.b A3.a A3.b A+ after"},
        {"two cards chained in either order",
         {.cards = 2},
         [](Scene& s) {
             s.addRow("A", "A3");
             s.addRow("B", "B0", 0);
             s.chain("B");
             s.chain("A");
             s.addRow("B", "B3");
             s.addRow("A", "A4");
             s.chain("A");
             s.chain("B");
         },
         "before A1.a A1.b A2.a A2.b A3.a A3.b A4.a A4.b A+ B0.a B0.b B1.a B1.b B2.a B2.b B3.a B3.b B+ "
         "after"},
        {"two cards in a scrolling area, the second's first row removed",
         {.scrolled = true, .cards = 2},
         [](Scene& s) {
             s.dropRow("B", "B1");
             s.addRow("A", "A3");
             s.chain("B");
             s.chain("A");
         },
         "before scroll A1.a A1.b A2.a A2.b A3.a A3.b A+ B2.a B2.b B+ after"},
        {"a card whose rows all came after the rest of the window",
         {.bare = true},
         [](Scene& s) {
             s.addRow("A", "A1");
             s.addRow("A", "A2");
             s.chain("A");
         },
         "before A1.a A1.b A2.a A2.b after"},
        {"two cards whose rows all came later, chained in either order",
         {.scrolled = true, .cards = 2, .bare = true},
         [](Scene& s) {
             s.addRow("B", "B1");
             s.addRow("A", "A1");
             s.chain("B");
             s.chain("A");
             s.addRow("A", "A2");
             s.addRow("B", "B0", 0);
             s.chain("A");
             s.chain("B");
         },
         "before scroll A1.a A1.b A2.a A2.b B0.a B0.b B1.a B1.b after"},
        {"a card that joined the window after the rest of it",
         {},
         [](Scene& s) { s.joinLate("B", "after"); },
         "before A1.a A1.b A2.a A2.b A+ B1.a B1.b B2.a B2.b B+ after"},
        {"a card that joined late after the others in a scrolling area",
         {.scrolled = true, .cards = 2},
         [](Scene& s) { s.joinLate("C", ""); },
         "before scroll A1.a A1.b A2.a A2.b A+ B1.a B1.b B2.a B2.b B+ C1.a C1.b C2.a C2.b C+ after"},
        {"a card that joined late behind a card chained in another order than its tree",
         {},
         [](Scene& s) {
             // The row on top was made last: it is the card's last child, chained first.
             s.addRow("A", "A0", 0);
             s.chain("A");
             s.joinLate("B", "after");
         },
         "before A0.a A0.b A1.a A1.b A2.a A2.b A+ B1.a B1.b B2.a B2.b B+ after"},
        {"a card moved below the next one",
         {.scrolled = true, .cards = 2},
         [](Scene& s) {
             s.moveCard("A", 1);
             s.chain("A");
         },
         "before scroll B1.a B1.b B2.a B2.b B+ A1.a A1.b A2.a A2.b A+ after"},
        {"a card moved above the one before it",
         {.cards = 2},
         [](Scene& s) {
             s.moveCard("B", 1);
             s.chain("B");
         },
         "before B1.a B1.b B2.a B2.b B+ A1.a A1.b A2.a A2.b A+ after"},
        {"a control the card leaves out stays among its controls",
         {.unlisted = true},
         [](Scene& s) {
             s.addRow("A", "A3");
             s.chain("A");
         },
         "before A1.a A1.b A2.a A2.b A3.a A3.b A+ Ax after"},
        {"null controls and controls Tab does not stop at are passed over",
         {},
         [](Scene& s) {
             auto* label = new QLabel(QStringLiteral("hint"), s.cards.at("A").widget);
             auto* clickOnly = field("click", s.cards.at("A").widget);
             clickOnly->setFocusPolicy(Qt::ClickFocus);
             s.cards.at("A").layout->addWidget(label);
             s.cards.at("A").layout->addWidget(clickOnly);
             s.addRow("A", "A3");
             std::vector<QWidget*> controls = s.controls("A");
             controls.insert(controls.begin(), {nullptr, label, clickOnly});
             controls.insert(controls.begin() + 5, nullptr);
             chainTabs(*s.cards.at("A").widget, controls);
         },
         "before A1.a A1.b A2.a A2.b A3.a A3.b A+ after"},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.shape);
        c.steps(scene);
        EXPECT_EQ(tabWalk(scene.window), c.walk);
        // The window and the cards were heads of the chain for a moment only: they take no focus.
        EXPECT_EQ(scene.window.focusPolicy(), Qt::NoFocus);
        for (const auto& [name, card] : scene.cards)
            EXPECT_EQ(card.widget->focusPolicy(), Qt::NoFocus) << name;
    }
}

// A card not yet on a page is a window of its own: its controls are chained from the card, and they follow
// the card onto a page, in front of what comes after it there.
TEST(FocusChain, ACardThatIsItsOwnWindowKeepsItsOrderOnAPage) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    QLineEdit* second = field("second", card);
    QLineEdit* first = field("first", card);
    layout->addWidget(first);
    layout->addWidget(second);
    chainTabs(*card, {first, second});
    EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(card->nextInFocusChain(), first);
    EXPECT_EQ(first->nextInFocusChain(), second);

    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    auto* stack = new QVBoxLayout(&page);
    stack->addWidget(field("before", &page));
    stack->addWidget(card);
    stack->addWidget(field("after", &page));
    page.show();
    EXPECT_EQ(tabWalk(page), "before first second after");
}

// A control's own Tab stops (a stepper's buttons) go with it wherever the card puts it; a card that holds the
// focus for a control of it that went leads Tab on to its first control, and is no Tab stop itself.
TEST(FocusChain, AControlsOwnStopsGoWithItAndACardThatTakesTheFocusLeadsItsRun) {
    Scene scene(Shape{});
    QWidget* card = scene.cards.at("A").widget;
    card->setFocusPolicy(Qt::ClickFocus);
    // Made after the rows, on top of them.
    auto* stepper = new QWidget;
    stepper->setObjectName(QStringLiteral("step"));
    stepper->setFocusPolicy(Qt::TabFocus);
    auto* buttons = new QHBoxLayout(stepper);
    for (const char* name : {"step-", "step+"}) {
        auto* button = new QPushButton(QString::fromLatin1(name), stepper);
        button->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(button);
    }
    scene.cards.at("A").layout->insertWidget(0, stepper);
    std::vector<QWidget*> controls = scene.controls("A");
    controls.insert(controls.begin(), stepper);
    chainTabs(*card, controls);
    EXPECT_EQ(tabWalk(scene.window), "before step step- step+ A1.a A1.b A2.a A2.b A+ after");
    EXPECT_EQ(card->focusPolicy(), Qt::ClickFocus);

    scene.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scene.window));
    for (const auto& [key, next] : {std::pair{Qt::Key_Tab, "step"}, std::pair{Qt::Key_Backtab, "before"}}) {
        card->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), card);
        QTest::keyClick(card, key);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), next);
    }
}

// A control that goes with the focus hands it to its heir: Qt would give the focus of a hidden one to the
// next control in the chain, and drop that of a deleted one. One without the focus hands nothing on.
TEST(FocusChain, AControlThatGoesWithTheFocusHandsItToItsHeir) {
    struct GoCase {
        const char* name;
        const char* focused;
        bool deleted;
        const char* after;
    };
    const GoCase cases[] = {
        {"a row hidden while a field of it has the focus", "A1.b", false, "A"},
        {"a row deleted while a field of it has the focus", "A1.a", true, "A"},
        {"a row hidden while another row has the focus", "A2.a", false, "A2.a"},
        {"a row deleted while the field after the card has the focus", "after", true, "after"}};
    for (const GoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(Shape{});
        QWidget* card = scene.cards.at("A").widget;
        card->setFocusPolicy(Qt::ClickFocus);
        scene.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene.window));
        scene.window.findChild<QWidget*>(QLatin1String(c.focused))->setFocus(Qt::TabFocusReason);
        QWidget* row = scene.row("A", "A1");
        EXPECT_EQ(passFocus(*row, *card), c.after == std::string("A"));
        if (c.deleted)
            delete row;
        else
            row->hide();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.after);
    }
}

} // namespace

namespace editor {
namespace {

// The Tab stops of one card of the page in screen order: its rows top to bottom, each row's controls as the
// row names them, each named for the messages.
struct CardStops {
    std::vector<QWidget*> stops;
    std::map<const QWidget*, std::string> names;

    // A row (or the add button) at its height in the card.
    void add(QWidget& card, QWidget* rowWidget, const std::string& row,
             std::vector<std::pair<const char*, QWidget*>> controls) {
        rows.push_back({rowWidget->mapTo(&card, QPoint(0, 0)).y(), row, std::move(controls)});
    }
    void finish() {
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y < b.y; });
        for (const Row& row : rows)
            for (const auto& [name, control] : row.controls)
                if (tabStop(control)) {
                    stops.push_back(control);
                    names[control] = row.name + "/" + name;
                }
    }
    std::vector<std::string> named(const std::vector<QWidget*>& widgets) const {
        std::vector<std::string> out;
        for (const QWidget* w : widgets) {
            const auto it = names.find(w);
            out.push_back(it != names.end() ? it->second
                                            : std::string("unknown ") + w->metaObject()->className() + " " +
                                                  w->objectName().toStdString());
        }
        return out;
    }

private:
    struct Row {
        int y;
        std::string name;
        std::vector<std::pair<const char*, QWidget*>> controls;
    };
    std::vector<Row> rows;
};

CardStops rolesStops(RolesCard& card, const ShowWorkingCopy::Copy& copy) {
    CardStops stops;
    for (const Role& role : copy.roles)
        if (auto* row = qobject_cast<RoleRow*>(card.rowFor(role.id)))
            stops.add(card, row, role.id,
                      {{"swatch", row->swatch()},
                       {"name", row->nameField()},
                       {"setlist", row->setlistToggle()},
                       {"jump", row->jumpToggle()},
                       {"delete", row->deleteButton()}});
    stops.add(card, card.addButton(), "add", {{"button", card.addButton()}});
    stops.finish();
    return stops;
}

CardStops groupsStops(GroupsCard& card, const ShowWorkingCopy::Copy& copy) {
    CardStops stops;
    for (const Group& group : copy.groups)
        if (GroupBlock* block = card.blockFor(group.id))
            stops.add(
                card, block, group.id,
                {{"name", block->nameField()}, {"delete", block->deleteButton()}, {"chips", block->chips()}});
    stops.add(card, card.addButton(), "add", {{"button", card.addButton()}});
    stops.finish();
    return stops;
}

CardStops buttonsStops(ButtonsCard& card) {
    CardStops stops;
    for (RoleButtonsSection* section : card.sections()) {
        stops.add(card, section->addButton(), section->roleId(), {{"add", section->addButton()}});
        for (ButtonRow* row : section->rows())
            stops.add(card, row, row->buttonId(),
                      {{"caption", row->captionField()},
                       {"kind", row->kindPicker()},
                       {"target", row->targetPicker()},
                       {"priority", row->priorityPicker()},
                       {"delete", row->trashButton()}});
    }
    stops.finish();
    return stops;
}

CardStops cuesStops(CuesCard& card) {
    CardStops stops;
    for (CueRow* row : card.rows())
        stops.add(card, row, row->cueId(),
                  {{"swatch", row->swatch()},
                   {"title", row->titleField()},
                   {"target", row->targetPicker()},
                   {"ack", row->ackBox()},
                   {"delete", row->trashButton()}});
    stops.add(card, card.addButton(), "add", {{"button", card.addButton()}});
    stops.finish();
    return stops;
}

class FocusChainPage : public test::EditorStation {};

TEST_F(FocusChainPage, TabWalksEveryCardOfTheEditorRowByRowAlsoThroughRowsAddedLater) {
    bootEditor();
    ShowEditorPage& page = openEditor();
    ASSERT_TRUE(page.workingCopy().copy());
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
    // The focus is the application's only in the active window, which a loaded machine may make so late.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

    // A row for each card, made after the page: a role (with its section of buttons), a group, a button in a
    // section between others, and two cues (the first one in a card that had none).
    QTest::mouseClick(page.rolesCard()->addButton(), Qt::LeftButton);
    QTest::mouseClick(page.groupsCard()->addButton(), Qt::LeftButton);
    const std::vector<RoleButtonsSection*> sections = page.buttonsCard()->sections();
    ASSERT_GE(sections.size(), 3U);
    QTest::mouseClick(sections[sections.size() / 2]->addButton(), Qt::LeftButton);
    QTest::mouseClick(page.cuesCard()->addButton(), Qt::LeftButton);
    QTest::mouseClick(page.cuesCard()->addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    const ShowWorkingCopy::Copy& copy = *page.workingCopy().copy();
    ASSERT_TRUE(copy.cues);
    ASSERT_EQ(copy.cues->size(), page.cuesCard()->rows().size());

    // Tab from the header's backup button until the focus comes back to it. (Not from "Save all": the rows
    // made above are saved by themselves a moment later, and the button, greyed out then, takes no focus.)
    auto* start = page.findChild<QWidget*>(QStringLiteral("backupButton"));
    ASSERT_NE(start, nullptr);
    start->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), start);
    std::vector<QWidget*> visited;
    for (int i = 0; i < 2000; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start) break;
        visited.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), start) << "Tab did not come back to the header";
    struct Checked {
        const char* card;
        QWidget* widget;
        CardStops stops;
    };
    const Checked cards[] = {{"roles", page.rolesCard(), rolesStops(*page.rolesCard(), copy)},
                             {"groups", page.groupsCard(), groupsStops(*page.groupsCard(), copy)},
                             {"buttons", page.buttonsCard(), buttonsStops(*page.buttonsCard())},
                             {"cues", page.cuesCard(), cuesStops(*page.cuesCard())}};
    std::ptrdiff_t previousEnd = 0;
    for (const Checked& card : cards) {
        SCOPED_TRACE(card.card);
        // Every stop of the card, in screen order, one after the other and after the card above it.
        const auto first = std::find_if(visited.begin(), visited.end(),
                                        [&](QWidget* w) { return card.widget->isAncestorOf(w); });
        ASSERT_NE(first, visited.end());
        const auto end =
            first + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(card.stops.stops.size()),
                                             visited.end() - first);
        EXPECT_EQ(card.stops.named({first, end}), card.stops.named(card.stops.stops));
        EXPECT_GE(first - visited.begin(), previousEnd);
        const std::ptrdiff_t inCard = std::count_if(visited.begin(), visited.end(),
                                                    [&](QWidget* w) { return card.widget->isAncestorOf(w); });
        EXPECT_EQ(inCard, static_cast<std::ptrdiff_t>(card.stops.stops.size()));
        previousEnd = end - visited.begin();
    }
    // The new rows are among them.
    EXPECT_TRUE(page.cuesCard()->rowFor(copy.cues->front().id));
    EXPECT_EQ(page.buttonsCard()->sections().size(), copy.roles.size());
}

} // namespace
} // namespace editor
} // namespace ov

namespace ov::test {
namespace {

using live::CueCard;
using live::DevicesCard;
using live::LiveButton;
using namespace std::chrono_literals;

// When the show's two cues, the cue sent to the crew and the crew's devices reach the model: before the main
// window is built, or after it with the show first or with the devices first.
enum class Arrival { beforeTheWindow, showFirst, devicesFirst };

struct LivePageCase {
    const char* name;
    AppLocale::Case locale;
    bool dark;
    Arrival arrival;
};

std::string livePageCaseName(const ::testing::TestParamInfo<LivePageCase>& info) {
    return info.param.name;
}

void PrintTo(const LivePageCase& c, std::ostream* out) {
    *out << c.name;
}

std::string stopName(const QWidget* widget) {
    if (!widget) return "nothing";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return widget->objectName().toStdString() + " \"" +
           (accessible ? accessible->text(QAccessible::Name).toStdString() : std::string()) + "\"";
}

std::vector<std::string> stopNames(const std::vector<QWidget*>& widgets) {
    std::vector<std::string> out;
    for (const QWidget* w : widgets)
        out.push_back(stopName(w));
    return out;
}

// Lets the layouts settle, what was posted run and what went be deleted.
void settlePage() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The stops Tab reaches from `start` until it comes round to it again.
std::vector<QWidget*> tabRound(QWidget* start) {
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops{start};
    for (int i = 0; i < 1000; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == start) break;
        stops.push_back(now);
    }
    EXPECT_EQ(QApplication::focusWidget(), start) << "Tab did not come round";
    return stops;
}

// The operator's main window over a station that joined its show, in the case's language and scheme.
class LivePage : public JoinedStation, public ::testing::WithParamInterface<LivePageCase> {
protected:
    void TearDown() override {
        foh_.reset();
        stage_.reset();
        JoinedStation::TearDown();
    }

    // Two cues: a call to the crew group's three roles, and the curtain for the stage.
    void setTwoCues() {
        setCues({StageCue{"c-crew", "Crew call", std::nullopt, "group:crew", "#7C53FF", true, 0},
                 StageCue{"c-curtain", "Curtain", std::nullopt, "stage", "#F97316", false, 1}});
    }
    // The crew call sent: its three roles owe their acknowledgements.
    void sendCrewCall() {
        model_->sendCue("c-crew", CueKind::standby);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model_->lastSentAlertId() && model_->lastSentAlertTargets().size() == 3; },
            kWaitMs));
    }
    // The sound desk's and the stage's devices, connected.
    void joinCrew() {
        foh_ = device("foh");
        stage_ = device("stage");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                model_->refreshShow();
                return connected("device-foh") && connected("device-stage");
            },
            kWaitMs));
    }
    bool connected(const std::string& deviceId) const {
        for (const auto& row : model_->deviceRows())
            if (row.deviceId == deviceId) return row.connected;
        return false;
    }
    bool listed(const std::string& deviceId) const {
        return std::any_of(model_->deviceRows().begin(), model_->deviceRows().end(),
                           [&](const auto& row) { return row.deviceId == deviceId; });
    }

    // The main window in the case's language and scheme, shown and active, on its live page.
    LiveView& showWindow() {
        const LivePageCase& c = GetParam();
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        model_->setPanelTheme(c.dark ? "dark" : "light");
        window_ = makeShell().mainWindow();
        window_->show();
        window_->resize(1280, 720);
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
        settlePage();
        auto* page = qobject_cast<LiveView*>(window_->view()->page());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    MainWindow* window_ = nullptr;
    std::unique_ptr<CrewDevice> foh_;
    std::unique_ptr<CrewDevice> stage_;
};

class LivePageTabs : public LivePage {};

TEST_P(LivePageTabs, TabWalksThePageInReadingOrderWithTheCuesRowsPendingRolesAndDevicesInTheirCards) {
    bootJoined();
    const Arrival arrival = GetParam().arrival;
    if (arrival == Arrival::beforeTheWindow) {
        setTwoCues();
        sendCrewCall();
        joinCrew();
    }
    LiveView& page = showWindow();
    if (arrival == Arrival::devicesFirst) joinCrew();
    if (arrival != Arrival::beforeTheWindow) {
        setTwoCues();
        sendCrewCall();
    }
    if (arrival == Arrival::showFirst) joinCrew();
    settlePage();
    CueCard& cues = *page.cueCard();
    auto& devices = *qobject_cast<DevicesCard*>(page.slotWidget(LiveView::Slot::devices));
    ASSERT_NE(devices.row("device-stage"), nullptr);
    ASSERT_TRUE(devices.row("device-stage")->muteButton()->isVisible());
    ASSERT_NE(cues.findChild<QWidget*>(QStringLiteral("ack:monitors")), nullptr);

    const std::vector<QWidget*> stops =
        tabRound(window_->findChild<QWidget*>(QStringLiteral("section_live")));
    // The page's parts, each after the one before it in reading order, never one inside another's run.
    using Slot = LiveView::Slot;
    const std::vector<std::pair<const char*, QWidget*>> parts = {
        {"header", page.slotWidget(Slot::header)},
        {"error", page.errorBanner()},
        {"speaker", page.speakerBanner()},
        {"server", page.slotWidget(Slot::serverCard)},
        {"roles", page.rolesCard()},
        {"buses", page.slotWidget(Slot::consoleBuses)},
        {"feed", page.slotWidget(Slot::quickFeed)},
        {"devices", &devices},
        {"setlist", page.slotWidget(Slot::setlist)},
        {"cues", &cues},
        {"announcement", page.announceCard()},
        {"timer", page.timerCard()},
        {"transcripts", page.slotWidget(Slot::transcripts)},
        {"talk bar", page.talkBar()}};
    std::vector<std::size_t> walk;
    std::string walked;
    for (QWidget* stop : stops) {
        if (!page.isAncestorOf(stop)) continue;
        const auto part = std::find_if(parts.begin(), parts.end(),
                                       [&](const auto& p) { return p.second->isAncestorOf(stop); });
        walked += std::string(part == parts.end() ? "outside every part" : part->first) + ": " +
                  stopName(stop) + "\n";
        walk.push_back(static_cast<std::size_t>(part - parts.begin()));
    }
    EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end())) << walked;
    EXPECT_EQ(std::count(walk.begin(), walk.end(), parts.size()), 0) << walked;

    // The cue card as it reads: the countdown presets (no countdown, no steppers), each cue's Standby and
    // GO, the clear button beside the count, and the pending roles' buttons under it in their order.
    std::vector<QWidget*> cueStops;
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(cueStops),
                 [&](QWidget* w) { return cues.isAncestorOf(w); });
    std::vector<QWidget*> cueOrder;
    for (const auto& preset : CueCard::quickCountdowns())
        cueOrder.push_back(cues.findChild<QWidget*>(QStringLiteral("preset:%1").arg(preset.seconds)));
    for (const char* id : {"c-crew", "c-curtain"}) {
        auto* row = cues.findChild<QWidget*>(QStringLiteral("cueRow:") + QLatin1String(id));
        ASSERT_NE(row, nullptr) << id;
        cueOrder.push_back(row->findChild<QWidget*>(QStringLiteral("standby")));
        cueOrder.push_back(row->findChild<QWidget*>(QStringLiteral("go")));
    }
    cueOrder.push_back(cues.findChild<QWidget*>(QStringLiteral("clearScreens")));
    for (const char* role : {"foh", "monitors", "stage"})
        cueOrder.push_back(cues.findChild<QWidget*>(QStringLiteral("ack:") + QLatin1String(role)));
    EXPECT_EQ(stopNames(cueStops), stopNames(cueOrder));

    // The devices card: the mute buttons of its connected devices, row by row.
    std::vector<QWidget*> deviceStops;
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(deviceStops),
                 [&](QWidget* w) { return devices.isAncestorOf(w); });
    std::vector<QWidget*> deviceOrder;
    for (const std::string& id : devices.rowOrder())
        if (LiveButton* mute = devices.row(id)->muteButton(); mute->isVisible()) deviceOrder.push_back(mute);
    EXPECT_GE(deviceOrder.size(), 2u);
    EXPECT_EQ(stopNames(deviceStops), stopNames(deviceOrder));

    EXPECT_FALSE(picture(*window_, QStringLiteral(OV_PICTURE_DIR "/focus"),
                         QStringLiteral("live-page-") + QLatin1String(GetParam().name))
                     .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, LivePageTabs,
    ::testing::Values(LivePageCase{"en_night_before", AppLocale::Case::en, true, Arrival::beforeTheWindow},
                      LivePageCase{"en_night_showFirst", AppLocale::Case::en, true, Arrival::showFirst},
                      LivePageCase{"en_night_devicesFirst", AppLocale::Case::en, true, Arrival::devicesFirst},
                      LivePageCase{"he_day_before", AppLocale::Case::he, false, Arrival::beforeTheWindow},
                      LivePageCase{"he_day_showFirst", AppLocale::Case::he, false, Arrival::showFirst},
                      LivePageCase{"he_day_devicesFirst", AppLocale::Case::he, false, Arrival::devicesFirst}),
    livePageCaseName);

class LivePageFocus : public LivePage {};

// Return on a pending role's button: the button goes once the acknowledgement is back, and the focus goes to
// the button that took its place, to the one before it when it stood last, and to the cue card when it was
// the only one. A device whose mute button has the focus goes offline, or is unpaired: the focus stays with
// the devices card, never on another device's button.
TEST_P(LivePageFocus, TheFocusOfAButtonThatGoesStaysInItsCardAndNeverOnAnotherDevice) {
    bootJoined();
    setTwoCues();
    sendCrewCall();
    joinCrew();
    LiveView& page = showWindow();
    CueCard& cues = *page.cueCard();
    const auto ack = [&](const char* role) {
        return cues.findChild<LiveButton*>(QStringLiteral("ack:") + QLatin1String(role));
    };
    struct Step {
        const char* pressed;
        const char* heir; // null: the card
    };
    for (const Step& step : {Step{"monitors", "stage"}, Step{"stage", "foh"}, Step{"foh", nullptr}}) {
        SCOPED_TRACE(step.pressed);
        LiveButton* button = ack(step.pressed);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(button, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ack(step.pressed) == nullptr; }, kWaitMs));
        settlePage();
        QWidget* heir = step.heir ? static_cast<QWidget*>(ack(step.heir)) : &cues;
        ASSERT_NE(heir, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), heir) << stopName(QApplication::focusWidget());
        if (step.heir && std::string(step.heir) == "stage") {
            EXPECT_FALSE(picture(cues, QStringLiteral(OV_PICTURE_DIR "/focus"),
                                 QStringLiteral("cue-card-next-pending-") + QLatin1String(GetParam().name))
                             .isEmpty());
        }
    }
    EXPECT_EQ(cues.findChild<QWidget*>(QStringLiteral("pendingRow"))->isVisible(), false);
    // The card reads as its title, and Tab from it goes on to its first control.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&cues)->text(QAccessible::Name),
              catalog("p.cards.cueTitle"));
    QTest::keyClick(&cues, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cues.findChild<QWidget*>(QStringLiteral("preset:0")));

    auto& devices = *qobject_cast<DevicesCard*>(page.slotWidget(LiveView::Slot::devices));
    struct Leave {
        const char* deviceId;
        std::function<void()> leave;
        std::function<bool()> gone;
    };
    const Leave leaves[] = {{"device-foh",
                             [&] {
                                 foh_->link.close();
                                 ASSERT_TRUE(foh_->link.waitEnded(30s));
                             },
                             [&] { return !connected("device-foh"); }},
                            {"device-stage", [&] { model_->unpairDevice("device-stage"); },
                             [&] { return !listed("device-stage"); }}};
    for (const Leave& leave : leaves) {
        SCOPED_TRACE(leave.deviceId);
        LiveButton* mute = devices.row(leave.deviceId)->muteButton();
        mute->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), mute);
        leave.leave();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                model_->refreshShow();
                return leave.gone();
            },
            kWaitMs));
        settlePage();
        EXPECT_EQ(QApplication::focusWidget(), &devices) << stopName(QApplication::focusWidget());
    }
    EXPECT_EQ(devices.row("device-stage"), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&devices)->text(QAccessible::Name),
              catalog("p.cards.devicesTitle"));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LivePageFocus,
    ::testing::Values(LivePageCase{"en_night", AppLocale::Case::en, true, Arrival::beforeTheWindow},
                      LivePageCase{"he_day", AppLocale::Case::he, false, Arrival::beforeTheWindow}),
    livePageCaseName);

} // namespace
} // namespace ov::test
