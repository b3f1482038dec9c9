// The keyboard's focus on a small screen (1024 x 600), left to right in the night scheme and right to left in
// the day scheme. A control the focus comes to from outside its scrolling page or settings pane (Tab from the
// header, Backtab from the talk bar, a screen reader's focus action from the sidebar) is brought into sight,
// and the page keeps showing what the operator scrolled to when the window only becomes active again. Every
// stop of the Tab chain of each section, of each settings pane and of the pre-show check, with a cue waiting
// for its acknowledgements and a console bus on the live page, has a name a screen reader says and draws a
// focus ring that stands out from how it looks without the focus; the pre-show check's list is a stop only
// while it has rows to scroll to.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/PreshowCheckView.hpp"
#include "OrvantaMac/Live/ServerCard.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Settings/PaneList.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"
#include "OrvantaMac/Widgets/FocusInSight.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ov::test {
namespace {

// A 1024 x 600 screen less its top bar and dock.
const QRect kSmallScreen(QPoint(0, 32), QSize(1024, 530));

using FocusCase = LookCase;

// Lets the layouts settle and what was posted run.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

std::string describe(const QWidget* widget) {
    if (!widget) return "nothing";
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString() + " \"" +
           (accessible ? accessible->text(QAccessible::Name).toStdString() : std::string()) + "\"";
}

bool tabStop(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled();
}

// The part of `widget` the focus is on, in its own coordinates: the item a screen reader is told has the
// focus (a list's current row, a chip of a line), else the whole widget.
QRect focusBox(QWidget& widget) {
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget)) {
        QAccessibleInterface* child = accessible->focusChild();
        if (child && child->object() != &widget && child->rect().isValid()) {
            const QRect screen = child->rect();
            const QRect box = QRect(widget.mapFromGlobal(screen.topLeft()), screen.size()) & widget.rect();
            if (!box.isEmpty()) return box;
        }
    }
    return widget.rect();
}

// The part of `widget` no widget around it cuts off, in its own coordinates.
QRect shownPart(QWidget& widget) {
    QRect part = widget.rect();
    for (QWidget* w = widget.parentWidget(); w; w = w->parentWidget()) {
        part &= QRect(widget.mapFrom(w, QPoint()), w->size());
        if (w->isWindow()) break;
    }
    return part;
}

// Whether the part of `control` the focus is on lies whole inside every scrolling area around it and inside
// its window.
::testing::AssertionResult inSight(QWidget* control) {
    if (!control) return ::testing::AssertionFailure() << "no control";
    const QRect box = focusBox(*control);
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
        const auto* area = qobject_cast<QScrollArea*>(w);
        const QWidget* frame = area ? area->viewport() : w->isWindow() ? w : nullptr;
        if (frame && (!area || area->widget()->isAncestorOf(control))) {
            const QRect in(control->mapTo(frame, box.topLeft()), box.size());
            if (!frame->rect().contains(in))
                return ::testing::AssertionFailure()
                       << describe(control) << " lies at " << in.x() << "," << in.y() << " " << in.width()
                       << "x" << in.height() << " in " << frame->width() << "x" << frame->height() << " of "
                       << describe(w);
        }
        if (w->isWindow()) break;
    }
    return ::testing::AssertionSuccess();
}

// The Tab stops inside `container`, in the window's Tab order.
std::vector<QWidget*> stopsInside(QWidget& container) {
    std::vector<QWidget*> stops;
    QWidget* window = container.window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (container.isAncestorOf(w) && tabStop(w)) stops.push_back(w);
    return stops;
}

// The Tab stop next to `control` in the window's chain, forward or backward.
QWidget* stopBeside(QWidget* control, bool forward) {
    for (QWidget* w = forward ? control->nextInFocusChain() : control->previousInFocusChain(); w != control;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain())
        if (tabStop(w)) return w;
    return nullptr;
}

// Scrolls every area around `control` to its start or to its end.
void scrollAround(QWidget* control, bool toEnd) {
    for (QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            QScrollBar* bar = area->verticalScrollBar();
            bar->setValue(toEnd ? bar->maximum() : bar->minimum());
        }
}

// Scrolls the areas around `control` to whichever end hides it; false when neither does.
bool scrollOutOfSight(QWidget* control) {
    scrollAround(control, true);
    settle();
    if (inSight(control)) scrollAround(control, false);
    settle();
    return !inSight(control);
}

// Of `stops`, the one nearest the middle that the areas around it can scroll out of sight.
QWidget* hideableMiddle(const std::vector<QWidget*>& stops) {
    const std::size_t middle = stops.size() / 2;
    for (std::size_t step = 0; step <= middle; ++step)
        for (const std::size_t i : {middle - step, middle + step})
            if (i < stops.size() && scrollOutOfSight(stops[i])) return stops[i];
    return nullptr;
}

// A screen reader's focus action, as the accessibility bus delivers it.
void focusAccessibly(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr) << describe(control);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
}

class FocusStops : public JoinedStation, public ::testing::WithParamInterface<FocusCase> {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        // Console outputs to a dummy JACK server: the bus controls of the live page and the settings.
        jack_ = std::make_unique<testing::JackServer>();
        // The style the application runs with.
        Theme::useHouseStyle();
        standWindowsOn(kSmallScreen);
    }
    void TearDown() override {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        JoinedStation::TearDown();
        jack_.reset();
    }

    std::unique_ptr<testing::JackServer> jack_;

    // The station joined in the case's language and scheme, with the shell around it (the shell keeps the
    // focus in sight), its main window shown at the small screen's size and active.
    MainWindow& showMainWindow() {
        const FocusCase& c = GetParam();
        AppModel& model = bootJoinedWithBuses();
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        model.setPanelTheme(c.dark ? "dark" : "light");
        AppShell& shell = makeShell();
        MainWindow& window = *shell.mainWindow();
        window.show();
        window.resize(kSmallScreen.size());
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
        return window;
    }

    // Which way Tab or a screen reader brings the focus to `target` from outside its area, from `from`.
    enum class Way { tab, backtab, screenReader };

    // Moves the focus to `target` the `way` given, from `from` (outside `target`'s scrolling area), after
    // scrolling the area so that `target` is out of sight; then `target` has the focus and is in sight.
    void bringFocus(QWidget* from, QWidget* target, Way way, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(from, nullptr);
        ASSERT_NE(target, nullptr);
        from->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(scrollOutOfSight(target))
            << describe(target) << " shows either way: the page is too short";
        if (way == Way::screenReader)
            focusAccessibly(target);
        else
            QTest::keyClick(from, way == Way::tab ? Qt::Key_Tab : Qt::Key_Backtab);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), target) << describe(QApplication::focusWidget());
        EXPECT_TRUE(inSight(target));
    }
};

TEST_P(FocusStops, TheFocusComingIntoAScrollingPageOrPaneFromOutsideBringsItsControlIntoSight) {
    MainWindow& window = showMainWindow();
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    const std::vector<QWidget*> cards = stopsInside(*page->scrollArea()->widget());
    ASSERT_GE(cards.size(), 3u);
    QWidget* first = cards.front();
    QWidget* middle = hideableMiddle(cards);
    QWidget* last = cards.back();
    // Tab from the header's last control; Backtab from the talk bar's first; a screen reader's focus action
    // from the sidebar.
    QWidget* header = stopBeside(first, false);
    QWidget* talkBar = stopBeside(last, true);
    ASSERT_TRUE(page->slotWidget(LiveView::Slot::header)->isAncestorOf(header)) << describe(header);
    ASSERT_TRUE(page->talkBar()->isAncestorOf(talkBar)) << describe(talkBar);
    QWidget* sidebar = window.findChild<QWidget*>(QStringLiteral("section_live"));
    bringFocus(header, first, Way::tab, "first, Tab from the header");
    bringFocus(talkBar, last, Way::backtab, "last, Backtab from the talk bar");
    bringFocus(sidebar, middle, Way::screenReader, "middle, a screen reader from the sidebar");

    // The window becoming active again gives the focus back where it was, without scrolling the page the
    // operator scrolled meanwhile.
    ASSERT_TRUE(scrollOutOfSight(middle));
    const int scrolled = page->scrollArea()->verticalScrollBar()->value();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), middle);
    EXPECT_EQ(page->scrollArea()->verticalScrollBar()->value(), scrolled);
    // A control a screen reader focused while the window was in the background comes into sight with it.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(scrollOutOfSight(first));
    focusAccessibly(first);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_TRUE(inSight(first));

    // A settings pane taller than the small screen leaves room for.
    SettingsWindow& settings = *shell_->settingsWindow();
    settings.show();
    settings.fitScreen(kSmallScreen);
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    bool tried = false;
    for (const settings::SettingsPane pane : settings::allSettingsPanes) {
        settings.choosePane(pane);
        settle();
        QWidget* view =
            pane == settings::SettingsPane::console ? settings.consoleLayer() : settings.paneView();
        ASSERT_NE(view, nullptr);
        const std::vector<QWidget*> controls = stopsInside(*view);
        if (controls.size() < 3 || !scrollOutOfSight(controls.front())) continue;
        SCOPED_TRACE(std::string(settings::rawValue(pane)));
        tried = true;
        settings::PaneRow* row = settings.paneList()->row(pane);
        bringFocus(stopBeside(controls.front(), false), controls.front(), Way::tab,
                   "first, Tab from the list");
        bringFocus(stopBeside(controls.back(), true), controls.back(), Way::backtab, "last, Backtab");
        bringFocus(row, hideableMiddle(controls), Way::screenReader, "middle, a screen reader");
    }
    EXPECT_TRUE(tried) << "no pane scrolls on the small screen";
}

// What one Tab stop shows: its name as a screen reader says it, and how many pixels of the part the focus is
// on change at 3:1 or more between the stop with the focus and without it.
struct Stop {
    std::string what;
    QString name;
    int ring = 0;
    int least = 0;
    bool shown = true;
};

// Looks at the stop that has the focus now: grabbed with the focus, then with the focus parked on its window
// (nothing scrolls meanwhile), then given the focus back as Tab gave it.
Stop lookAt(QWidget& stop) {
    Stop seen;
    seen.what = describe(&stop);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&stop);
    seen.name = accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
    QWidget* window = stop.window();
    const QRect box = focusBox(stop) & shownPart(stop);
    if (box.isEmpty()) {
        seen.shown = false;
        return seen;
    }
    const QRect inWindow(stop.mapTo(window, box.topLeft()), box.size());
    const QImage focused = window->grab(inWindow).toImage();
    window->setFocus(Qt::OtherFocusReason);
    settle();
    const QImage unfocused = window->grab(inWindow).toImage();
    stop.setFocus(Qt::TabFocusReason);
    settle();
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (contrastRatio(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0) ++seen.ring;
    // As much as a ring one pixel wide round half of it.
    seen.least = box.width() + box.height();
    return seen;
}

// Walks the Tab chain of `first`'s window from `first` until it comes round, looking at every stop.
std::vector<Stop> walkTabs(QWidget* first) {
    std::vector<Stop> stops;
    // As Tab brings it: a window gives its first control the focus without a ring.
    first->window()->setFocus(Qt::OtherFocusReason);
    first->setFocus(Qt::TabFocusReason);
    settle();
    std::set<QWidget*> seen;
    for (QWidget* stop = QApplication::focusWidget(); stop && !seen.count(stop) && seen.size() < 400;) {
        seen.insert(stop);
        stops.push_back(lookAt(*stop));
        QTest::keyClick(stop, Qt::Key_Tab);
        settle();
        QWidget* next = QApplication::focusWidget();
        if (next == stop) {
            ADD_FAILURE() << "Tab stays on " << describe(stop);
            break;
        }
        stop = next;
    }
    return stops;
}

// Every stop is named and rings.
void expectNamedAndRinged(const std::vector<Stop>& stops, const std::string& where) {
    EXPECT_FALSE(stops.empty()) << where;
    for (const Stop& stop : stops) {
        EXPECT_FALSE(stop.name.isEmpty()) << where << ": " << stop.what << " has no name";
        EXPECT_TRUE(stop.shown) << where << ": " << stop.what << " is out of sight with the focus";
        EXPECT_GE(stop.ring, stop.least) << where << ": " << stop.what << " shows no focus ring";
    }
}

TEST_P(FocusStops, EveryTabStopOfTheSectionsPanesAndPreshowCheckIsNamedAndDrawsAFocusRing) {
    MainWindow& window = showMainWindow();
    AppModel& model = *model_;
    // A cue waiting for its acknowledgements: the cue card offers a button per pending role.
    const std::vector<StageCue>& cues = *model.show()->cues;
    ASSERT_FALSE(cues.empty());
    model.sendCue(cues.front().id, CueKind::standby);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.lastSentAlertId().has_value(); }, kWaitMs));
    settle();
    QWidget* firstTile = window.findChild<QWidget*>(QStringLiteral("section_live"));
    ASSERT_NE(firstTile, nullptr);
    for (const SectionInfo& info : panelSections) {
        window.view()->choose(info.section);
        settle();
        expectNamedAndRinged(walkTabs(firstTile), info.rawValue);
    }
    const QString pictures = QStringLiteral(OV_PICTURE_DIR "/focus");
    const QString name = QString::fromLatin1(GetParam().name);

    // The pre-show check, opened from the live page's server card: its list is no stop while its rows fit,
    // and a named, ringed one while they scroll.
    window.view()->choose(PanelSection::live);
    settle();
    auto* page = qobject_cast<LiveView*>(window.view()->page());
    ASSERT_NE(page, nullptr);
    // The chosen talk chip with the ring, for a person to look at.
    const std::vector<QWidget*> talk = stopsInside(*page->talkBar());
    ASSERT_FALSE(talk.empty());
    (*std::find_if(talk.begin(), talk.end(), [](QWidget* w) {
        return w->inherits("ov::TalkChip");
    }))->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(picture(window, pictures, QStringLiteral("live-talk-chip-") + name).isEmpty());
    auto* server = qobject_cast<live::ServerCard*>(page->slotWidget(LiveView::Slot::serverCard));
    ASSERT_NE(server, nullptr);
    server->preshowButton()->click();
    QPointer<live::PreshowCheckView> sheet = server->preshowSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->refreshesPending() == 0; }, kWaitMs));
    settle();
    QScrollArea* rows = sheet->rowsArea();
    ASSERT_EQ(rows->verticalScrollBar()->maximum(), 0);
    std::vector<Stop> stops = walkTabs(sheet->closeButton());
    expectNamedAndRinged(stops, "pre-show check");
    EXPECT_EQ(
        std::count_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.what == describe(rows); }),
        0);
    // As on a screen too short for the rows.
    rows->setFixedHeight(rows->height() / 2);
    settle();
    ASSERT_GT(rows->verticalScrollBar()->maximum(), 0);
    stops = walkTabs(sheet->closeButton());
    expectNamedAndRinged(stops, "pre-show check, scrolling");
    EXPECT_EQ(
        std::count_if(stops.begin(), stops.end(), [&](const Stop& s) { return s.what == describe(rows); }),
        1);
    rows->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(picture(*sheet, pictures, QStringLiteral("preshow-rows-") + name).isEmpty());
    sheet->reject();
    settle();

    SettingsWindow& settings = *shell_->settingsWindow();
    settings.show();
    settings.fitScreen(kSmallScreen);
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    for (const settings::SettingsPane pane : settings::allSettingsPanes) {
        settings.choosePane(pane);
        settle();
        expectNamedAndRinged(walkTabs(settings.paneList()->row(pane)), std::string(settings::rawValue(pane)));
    }
    // The chosen pane's row with the ring.
    settings.choosePane(settings::SettingsPane::console);
    settings.paneList()->row(settings::SettingsPane::console)->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(picture(settings, pictures, QStringLiteral("settings-console-row-") + name).isEmpty());
}

// A field above a scrolling page (as the pages' areas: only what they hold takes the focus) whose column
// holds `control` between two gaps, at 320 x 300.
struct PageAroundControl {
    PageAroundControl(QWidget* control, int gap, Qt::LayoutDirection direction = Qt::LeftToRight) {
        window.setLayoutDirection(direction);
        auto* outer = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        outer->addWidget(field);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addSpacing(gap);
        column->addWidget(control);
        column->addSpacing(gap);
        area->setWidget(content);
        outer->addWidget(area);
        window.resize(320, 300);
    }
    // Shows the window and makes it active; false where the platform would not.
    bool show() {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        settle();
        return true;
    }
    QWidget window;
    QLineEdit* field = nullptr;
    QScrollArea* area = nullptr;
};

// A line of chips scrolls sideways to its current chip itself: a page that scrolls to the line when the
// focus comes back to it keeps that chip in sight, in both directions.
TEST(FocusInSight, ALineOfChipsKeepsItsCurrentChipInSightWhenThePageScrollsToIt) {
    keepFocusInSight();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        auto* line = new editor::ChipLine;
        std::vector<editor::ChipLine::Chip> chips;
        for (int i = 1; i <= 24; ++i)
            chips.push_back(
                {"role-" + std::to_string(i), QStringLiteral("Role %1").arg(i), "#3B82F6", i % 2 == 0});
        line->setChips(chips);
        PageAroundControl page(new editor::ChipScroller(line), 600, direction);
        new Theme(&page.window, true);
        ASSERT_TRUE(page.show());
        QLineEdit* field = page.field;
        QScrollArea* area = page.area;

        // To the last chip with the arrow keys, which reach it as the chips stand on screen.
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClick(field, Qt::Key_Tab);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), line);
        const Qt::Key onward = direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
        for (int i = 1; i < 24; ++i)
            QTest::keyClick(line, onward);
        settle();
        ASSERT_EQ(line->current(), 23);
        EXPECT_TRUE(inSight(line));

        // Away, the page scrolled off the line, and back with Backtab from outside.
        field->setFocus(Qt::TabFocusReason);
        area->verticalScrollBar()->setValue(0);
        settle();
        ASSERT_FALSE(inSight(line));
        QTest::keyClick(field, Qt::Key_Backtab);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), line);
        EXPECT_EQ(line->current(), 23);
        EXPECT_TRUE(inSight(line));
    }
}

// A mouse press that gives the focus to a control half out of sight leaves the page where it is: scrolled
// between the press and its release, the release would land beside the control and the click be lost.
TEST(FocusInSight, AMousePressOnAControlHalfOutOfSightMovesNothingAndClicks) {
    keepFocusInSight();
    auto* button = new QPushButton(QStringLiteral("Add"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedHeight(24);
    PageAroundControl page(button, 400);
    ASSERT_TRUE(page.show());
    QLineEdit* field = page.field;
    QScrollArea* area = page.area;
    QWidget* content = area->widget();

    // Only the button's top 6 pixels show at the foot of the viewport.
    const int top = button->mapTo(content, QPoint(0, 0)).y();
    area->verticalScrollBar()->setValue(top + 6 - area->viewport()->height());
    settle();
    const int scrolled = area->verticalScrollBar()->value();
    ASSERT_LT(area->viewport()->mapFromGlobal(button->mapToGlobal(QPoint(0, 6))).y(),
              area->viewport()->height() + 1);
    field->setFocus(Qt::TabFocusReason);
    settle();

    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    const QPoint pressedAt = button->mapToGlobal(QPoint(20, 3));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 3));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->mapFromGlobal(pressedAt));
    settle();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
}

INSTANTIATE_TEST_SUITE_P(SmallScreen, FocusStops,
                         ::testing::Values(FocusCase{"en_night", AppLocale::Case::en, true},
                                           FocusCase{"he_day", AppLocale::Case::he, false}),
                         lookCaseName);

} // namespace
} // namespace ov::test
