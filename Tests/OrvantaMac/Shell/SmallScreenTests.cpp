// The main window and the settings window on small screens (1024 x 600 and 1280 x 720, less the desktop's
// panels) and on a common larger one (1600 x 1000), left to right and right to left, with the station joined
// and with its server stopped: each window's smallest size fits the screen with its frame, and at that size
// and filling the screen the live page's header, talk bar and sidebar are whole while the cards scroll, and
// every settings pane is whole or scrolls. Pictures of both windows at those sizes.

#include "LiveTestSupport.hpp"

#include "OrvantaMac/Live/HeaderControls.hpp"
#include "OrvantaMac/Live/LiveHeader.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Live/TalkControls.hpp"
#include "OrvantaMac/Settings/PaneList.hpp"
#include "OrvantaMac/Settings/SettingsPane.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "Support/Pictures.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>

namespace ov::test {
namespace {

// A desktop's top bar and dock take this much of the screen's height; the offscreen platform draws no title
// bar, so its height is counted here too.
constexpr int kPanelsAndTitleBar = 70;

struct SmallScreenCase {
    const char* name;
    QSize screen;
    AppLocale::Case locale;
    const char* theme;
    // Whether the station has joined its own server; otherwise its server is stopped, as before a start.
    bool joined = true;
};

// Lets the layouts follow the sizes they learnt from the first pass (heights for widths).
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

std::string caseName(const ::testing::TestParamInfo<SmallScreenCase>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Whether `widget` is shown whole in `window`: not squeezed below its own minimum, and no widget between
// the two (a scrolling area's viewport, a page, the window) cuts any of it off.
::testing::AssertionResult wholeIn(const QWidget* widget, const QWidget* window) {
    if (!widget) return ::testing::AssertionFailure() << "missing";
    const std::string name = widget->objectName().isEmpty() ? widget->metaObject()->className()
                                                            : widget->objectName().toStdString();
    if (!widget->isVisibleTo(window)) return ::testing::AssertionFailure() << name << " is hidden";
    const QSize least = widget->minimumSizeHint();
    if (widget->width() < least.width() || widget->height() < least.height())
        return ::testing::AssertionFailure()
               << name << " is squeezed to " << widget->width() << "x" << widget->height() << ", below "
               << least.width() << "x" << least.height();
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect inParent(widget->mapTo(parent, QPoint()), widget->size());
        if (!parent->rect().contains(inParent))
            return ::testing::AssertionFailure()
                   << name << " at " << inParent.x() << "," << inParent.y() << " " << inParent.width() << "x"
                   << inParent.height() << " is cut by " << parent->metaObject()->className() << " "
                   << parent->objectName().toStdString() << " of " << parent->width() << "x"
                   << parent->height();
        if (parent == window) break;
    }
    return ::testing::AssertionSuccess();
}

class SmallScreens : public JoinedStation, public ::testing::WithParamInterface<SmallScreenCase> {
protected:
    void SetUp() override {
        JoinedStation::SetUp();
        const SmallScreenCase& c = GetParam();
        // The usable area under a top bar.
        area_ = QRect(QPoint(0, 32), c.screen - QSize(0, kPanelsAndTitleBar));
        standWindowsOn(area_);
    }
    void TearDown() override {
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        JoinedStation::TearDown();
    }

    // The model in the case's language and scheme, with the application's direction following it.
    AppModel& bootInLanguage() {
        const SmallScreenCase& c = GetParam();
        AppModel& model = c.joined ? bootJoined() : makeModel();
        LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
        QGuiApplication::setLayoutDirection(AppLocale(c.locale).isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
        model.setPanelTheme(c.theme);
        return model;
    }

    // The window and its frame lie inside the usable area.
    void expectFits(QWidget& window, QSize size) {
        const QSize frame = window.frameGeometry().size() - window.geometry().size();
        EXPECT_LE(size.width() + frame.width(), area_.width()) << size.width();
        EXPECT_LE(size.height() + frame.height(), area_.height()) << size.height();
    }

    QRect area_;
};

TEST_P(SmallScreens, TheMainWindowsMinimumFitsWithTheHeaderTalkBarAndSidebarWhole) {
    AppModel& model = bootInLanguage();
    MainWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    expectFits(window, window.minimumSize());
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    // At its smallest, then filling the usable area, as a maximised window does (the picture's size).
    for (const QSize size : {window.minimumSize(), area_.size() - frame}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window.resize(size);
        settle();
        ASSERT_EQ(window.size(), size);

        auto* page = qobject_cast<LiveView*>(window.view()->page());
        ASSERT_NE(page, nullptr);
        auto* header = qobject_cast<live::LiveHeader*>(page->slotWidget(LiveView::Slot::header));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(wholeIn(header->pairingChip(), &window));
        EXPECT_TRUE(wholeIn(header->silenceButton(), &window));
        EXPECT_TRUE(wholeIn(header->clockChip(), &window));
        TalkBar* bar = page->talkBar();
        EXPECT_TRUE(wholeIn(bar, &window));
        EXPECT_TRUE(wholeIn(bar->talkButton(), &window));
        // A stopped server has no show yet: no groups or roles to talk to.
        ASSERT_EQ(bar->roleChips().empty(), !GetParam().joined);
        EXPECT_TRUE(wholeIn(bar->everyoneChip(), &window));
        for (const TalkChip* chip : bar->groupChips())
            EXPECT_TRUE(wholeIn(chip, &window));
        for (const TalkChip* chip : bar->roleChips())
            EXPECT_TRUE(wholeIn(chip, &window));
        EXPECT_TRUE(wholeIn(window.findChild<QWidget*>(QStringLiteral("serverState")), &window));
        EXPECT_TRUE(wholeIn(window.findChild<QWidget*>(QStringLiteral("settingsButton")), &window));
        // The page itself fits: only its cards scroll, behind the header and above the talk bar; pages never
        // scroll sideways, so neither the page nor its cards are narrower than they need.
        EXPECT_EQ(window.view()->pageArea()->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(page->minimumSizeHint().width(), page->width());
        EXPECT_GT(page->scrollArea()->viewport()->height(), 0);
        const QWidget* viewport = page->scrollArea()->viewport();
        EXPECT_LE(page->scrollArea()->widget()->width(), viewport->width());
        for (const char* card : {"serverCard", "rolesCard", "setlistCard", "announceCard", "timerCard"}) {
            const auto* widget = page->findChild<QWidget*>(QLatin1String(card));
            ASSERT_NE(widget, nullptr) << card;
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << card;
            const int left = widget->mapTo(viewport, QPoint()).x();
            EXPECT_TRUE(left >= 0 && left + widget->width() <= viewport->width())
                << card << " spans " << left << " to " << left + widget->width() << " of "
                << viewport->width();
        }
    }

    const QString file = picture(window, QStringLiteral(OV_PICTURE_DIR),
                                 QStringLiteral("main-") + QLatin1String(GetParam().name));
    EXPECT_FALSE(file.isEmpty());
}

TEST_P(SmallScreens, TheSettingsWindowFitsAndEveryPaneIsWholeOrScrolls) {
    AppModel& model = bootInLanguage();
    SettingsWindow window(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    expectFits(window, window.size());
    // As large as the screen leaves room for, up to its own size.
    EXPECT_EQ(window.width(), std::min(SettingsWindow::windowSize.width(), area_.width() - 4));
    for (const settings::PaneRow* row : window.paneList()->rows())
        EXPECT_TRUE(wholeIn(row, &window));
    for (const settings::SettingsPane pane : settings::allSettingsPanes) {
        SCOPED_TRACE(std::string(settings::rawValue(pane)));
        window.choosePane(pane);
        QApplication::processEvents();
        if (pane == settings::SettingsPane::console) {
            EXPECT_TRUE(window.consoleLayer()->isVisible());
            EXPECT_LE(window.consoleLayer()->height(), window.height());
        } else {
            QScrollArea* scroll = window.scrollLayer();
            EXPECT_TRUE(scroll->widget()->height() <= scroll->viewport()->height() ||
                        scroll->verticalScrollBar()->isVisible());
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        }
        if (pane == settings::SettingsPane::general || pane == settings::SettingsPane::console) {
            const QString name = QStringLiteral("settings-%1-%2")
                                     .arg(QLatin1String(std::string(settings::rawValue(pane)).c_str()),
                                          QLatin1String(GetParam().name));
            EXPECT_FALSE(picture(window, QStringLiteral(OV_PICTURE_DIR), name).isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SmallScreens,
    ::testing::Values(
        SmallScreenCase{"1024x600-en-dark", {1024, 600}, AppLocale::Case::en, "dark"},
        SmallScreenCase{"1024x600-he-light", {1024, 600}, AppLocale::Case::he, "light"},
        SmallScreenCase{"1024x600-stopped-en-dark", {1024, 600}, AppLocale::Case::en, "dark", false},
        SmallScreenCase{"1024x600-stopped-he-light", {1024, 600}, AppLocale::Case::he, "light", false},
        SmallScreenCase{"1280x720-en-dark", {1280, 720}, AppLocale::Case::en, "dark"},
        SmallScreenCase{"1280x720-he-light", {1280, 720}, AppLocale::Case::he, "light"},
        SmallScreenCase{"1600x1000-en-dark", {1600, 1000}, AppLocale::Case::en, "dark"},
        SmallScreenCase{"1600x1000-he-light", {1600, 1000}, AppLocale::Case::he, "light"}),
    caseName);

} // namespace
} // namespace ov::test
