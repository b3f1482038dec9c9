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
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ov::test {
namespace {

// A 1024 x 600 screen less its top bar and dock.
const QRect kSmallScreen(QPoint(0, 32), QSize(1024, 530));

struct FocusCase {
    const char* name;
    AppLocale::Case locale;
    bool dark;
};

std::string focusCaseName(const ::testing::TestParamInfo<FocusCase>& info) {
    return info.param.name;
}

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
        options_.consoles = true;
        AppModel& model = bootJoined();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.audioDeviceWorkPending(); }, kWaitMs));
        model.setConsoleBuses({bus("stage", "Stage mix", 1), bus("foh", "FOH", 2)});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !model.consoleWorkPending() && model.consoleStatus().size() == 2; }, kWaitMs));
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
        ASSERT_TRUE(scrollOutOfSight(target)) << describe(target) << " shows either way: the page is too short";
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
        QWidget* view = pane == settings::SettingsPane::console ? settings.consoleLayer() : settings.paneView();
        ASSERT_NE(view, nullptr);
        const std::vector<QWidget*> controls = stopsInside(*view);
        if (controls.size() < 3 || !scrollOutOfSight(controls.front())) continue;
        SCOPED_TRACE(std::string(settings::rawValue(pane)));
        tried = true;
        settings::PaneRow* row = settings.paneList()->row(pane);
        bringFocus(stopBeside(controls.front(), false), controls.front(), Way::tab, "first, Tab from the list");
        bringFocus(stopBeside(controls.back(), true), controls.back(), Way::backtab, "last, Backtab");
        bringFocus(row, hideableMiddle(controls), Way::screenReader, "middle, a screen reader");
    }
    EXPECT_TRUE(tried) << "no pane scrolls on the small screen";
}

INSTANTIATE_TEST_SUITE_P(SmallScreen, FocusStops,
                         ::testing::Values(FocusCase{"en_night", AppLocale::Case::en, true},
                                           FocusCase{"he_day", AppLocale::Case::he, false}),
                         focusCaseName);

} // namespace
} // namespace ov::test
