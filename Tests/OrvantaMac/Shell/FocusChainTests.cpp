// Tab order of containers whose rows come, go and move: the container's controls are walked in the order
// given, at the container's own place in the window, and the rest of the window keeps its order. Then the
// editor page itself, Tabbed through from its header after each card got a row.

#include "OVDesign/FocusChain.hpp"

#include "OrvantaMac/Editor/ButtonsCard.hpp"
#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/GroupsCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "EditorTestSupport.hpp"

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
#include <functional>
#include <map>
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

    explicit Scene(const Shape& shape) {
        window.setObjectName(QStringLiteral("window"));
        auto* outer = new QVBoxLayout(&window);
        if (shape.before) outer->addWidget(field("before", &window));
        QWidget* host = &window;
        QVBoxLayout* hostLayout = outer;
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
            Card& card = cards[name];
            card.widget = new QWidget(host);
            card.widget->setObjectName(QString::fromStdString(name));
            card.layout = new QVBoxLayout(card.widget);
            hostLayout->addWidget(card.widget);
            if (shape.bare) continue;
            card.add = new QPushButton(QStringLiteral("+"), card.widget);
            card.add->setObjectName(QString::fromStdString(name + "+"));
            card.layout->addWidget(card.add);
            if (shape.unlisted) card.layout->addWidget(field(name + "x", card.widget));
            addRow(name, name + "1");
            addRow(name, name + "2");
            chain(name);
        }
        if (area) {
            area->setWidget(host);
            outer->addWidget(area);
        }
        if (shape.after) outer->addWidget(field("after", &window));
        window.resize(400, 600);
        window.show();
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

    QWidget window;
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

    // Tab from the header's save button until the focus comes back to it.
    QWidget* start = page.saveButton();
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
