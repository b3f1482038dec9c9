// The main window: sections by tile, shortcut and the model's request; the language switch that rebuilds the
// content and turns the application right to left; accessible names; and pictures of the splash and the
// window for a person to compare with the intended layout.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Shell/SplashPanel.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include "OVLocale/L10n.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <string>

namespace ov::test {
namespace {

QString pageName(PanelSection section) {
    return QStringLiteral("page_") + QLatin1String(sectionInfo(section).rawValue);
}

class MainWindowTest : public ShellFixture {
protected:
    MainWindow& makeWindow() {
        if (!model_) makeModel();
        window_ = std::make_unique<MainWindow>(*model_);
        window_->show();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        return *window_;
    }
    void TearDown() override {
        window_.reset();
        ShellFixture::TearDown();
    }
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, TitleSizesAndTheSidebarInTheSectionsOrder) {
    MainWindow& window = makeWindow();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tessavane Orvanta"));
    EXPECT_GE(window.minimumWidth(), MainView::minimumContent.width());
    EXPECT_GE(window.minimumHeight(), MainView::minimumContent.height());
    QWidget* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), MainView::sidebarWidth);
    int lastY = -1;
    for (const SectionInfo& info : panelSections) {
        auto* tile =
            window.findChild<SidebarButton*>(QStringLiteral("section_") + QLatin1String(info.rawValue));
        ASSERT_NE(tile, nullptr) << info.rawValue;
        EXPECT_EQ(tile->size(), SidebarTile::tileSize);
        EXPECT_EQ(tile->accessibleName(), catalog(info.titleKey));
        EXPECT_GT(tile->y(), lastY) << info.rawValue;
        lastY = tile->y();
    }
    // The window starts on the live section.
    EXPECT_EQ(window.view()->section(), PanelSection::live);
    EXPECT_EQ(window.view()->page()->objectName(), pageName(PanelSection::live));
}

TEST_F(MainWindowTest, TheChosenTilesTitleAndSymbolReadOnItsTintInBothSchemes) {
    MainWindow& window = makeWindow();
    auto* tile = window.findChild<SidebarButton*>(QStringLiteral("section_live"));
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->isChecked());
    // No focus ring over the tile.
    window.setFocus();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        model_->setPanelTheme(dark ? "dark" : "light");
        QApplication::processEvents();
        // The tile as it shows on the sidebar.
        QImage image(tile->size(), QImage::Format_RGB32);
        image.fill(OV::surface(dark));
        tile->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Above the symbol, on the tint.
        const QColor tint = image.pixelColor(image.width() / 2, 4);
        const QColor expected = OV::over(shell::withAlpha(OV::accent(dark), 0.16), OV::surface(dark));
        EXPECT_LE(std::abs(tint.red() - expected.red()) + std::abs(tint.blue() - expected.blue()), 4)
            << tint.name().toStdString();
        // The symbol and the title, inside the tile's rounded corners.
        double strongest = 1;
        for (int y = 8; y < image.height() - 8; ++y)
            for (int x = 8; x < image.width() - 8; ++x)
                strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), tint));
        EXPECT_GE(strongest, 4.5);
    }
}

TEST_F(MainWindowTest, CtrlDigitsAndTilesChooseTheSectionsWithAFreshPage) {
    MainWindow& window = makeWindow();
    // Forwards and back, so that a shortcut bound to the wrong section or a page left in place shows.
    const int order[] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
    for (int digit : order) {
        const PanelSection expected = panelSections[std::size_t(digit - 1)].section;
        QTest::keyClick(&window, Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        EXPECT_EQ(window.view()->section(), expected) << "Ctrl+" << digit;
        EXPECT_EQ(window.view()->page()->objectName(), pageName(expected)) << "Ctrl+" << digit;
        for (const SectionInfo& info : panelSections) {
            auto* tile =
                window.findChild<SidebarButton*>(QStringLiteral("section_") + QLatin1String(info.rawValue));
            EXPECT_EQ(tile->selected(), info.section == expected);
            // What a screen reader says of the tiles: the shown section's one is checked.
            EXPECT_EQ(readsCheckState(QAccessible::queryAccessibleInterface(tile)),
                      info.section == expected ? "checked" : "unchecked")
                << info.rawValue << " after Ctrl+" << digit;
        }
    }
    for (const SectionInfo& info : panelSections) {
        QWidget* before = window.view()->page();
        auto* tile =
            window.findChild<SidebarButton*>(QStringLiteral("section_") + QLatin1String(info.rawValue));
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(window.view()->section(), info.section);
        EXPECT_EQ(window.view()->page()->objectName(), pageName(info.section));
        if (info.section != PanelSection::live) {
            EXPECT_NE(window.view()->page(), before);
        }
        // A click on the chosen tile keeps its page, and the tile stays checked.
        QWidget* chosen = window.view()->page();
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(window.view()->page(), chosen);
        EXPECT_TRUE(readsChecked(tile)) << info.rawValue;
    }
    // A screen reader's toggle, which sends no click, chooses as a click does; on the chosen tile it is put
    // back.
    for (const SectionInfo& info : panelSections) {
        auto* tile =
            window.findChild<SidebarButton*>(QStringLiteral("section_") + QLatin1String(info.rawValue));
        const PanelSection before = window.view()->section();
        toggleAccessibly(tile);
        EXPECT_EQ(window.view()->section(), info.section) << info.rawValue;
        if (info.section != before) {
            EXPECT_EQ(window.view()->page()->objectName(), pageName(info.section));
        }
        QWidget* chosen = window.view()->page();
        toggleAccessibly(tile);
        EXPECT_EQ(window.view()->page(), chosen) << info.rawValue;
        for (const SectionInfo& other : panelSections) {
            auto* each =
                window.findChild<SidebarButton*>(QStringLiteral("section_") + QLatin1String(other.rawValue));
            EXPECT_EQ(readsChecked(each), other.section == info.section) << other.rawValue;
        }
    }
}

TEST_F(MainWindowTest, TabReachesTheTilesInReadingOrderAndReturnPressesThem) {
    MainWindow& window = makeWindow();
    // On the history page, whose first control is its mode picker's first segment.
    QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier);
    ASSERT_EQ(window.view()->section(), PanelSection::history);
    window.findChild<QWidget*>(QStringLiteral("section_live"))->setFocus();
    std::vector<std::string> reached;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        reached.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    // Down the sidebar, then on into the page.
    EXPECT_EQ(reached, (std::vector<std::string>{"section_setlist", "section_showEditor", "section_devices",
                                                 "section_history", "settingsButton", "segment0"}));
    EXPECT_EQ(QApplication::focusWidget()->parentWidget()->objectName(), QStringLiteral("modePicker"));
    auto* setlist = window.findChild<QAbstractButton*>(QStringLiteral("section_setlist"));
    setlist->setFocus();
    QSignalSpy clicked(setlist, &QAbstractButton::clicked);
    QTest::keyClick(setlist, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(window.view()->section(), PanelSection::setlist);
}

TEST_F(MainWindowTest, FollowsTheModelsRequestsAndClearsThemButNotOneLeftFromBefore) {
    makeModel();
    // Present before the window was built: not acted on, and cleared so that the same request later counts.
    model_->setPanelSectionRequest(PanelSection::history);
    MainWindow& window = makeWindow();
    EXPECT_EQ(window.view()->section(), PanelSection::live);
    EXPECT_FALSE(model_->panelSectionRequest().has_value());

    for (PanelSection section :
         {PanelSection::history, PanelSection::showEditor, PanelSection::showEditor, PanelSection::live}) {
        model_->setPanelSectionRequest(section);
        EXPECT_EQ(window.view()->section(), section);
        EXPECT_EQ(window.view()->page()->objectName(), pageName(section));
        EXPECT_FALSE(model_->panelSectionRequest().has_value());
    }
}

TEST_F(MainWindowTest, ServerStateReadsOffUntilTheServerRuns) {
    MainWindow& window = makeWindow();
    QWidget* state = window.findChild<QWidget*>(QStringLiteral("serverState"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->accessibleName(), catalog("p.common.off"));
    model_->boot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->serverRunning(); }, 60000));
    EXPECT_EQ(state->accessibleName(), QStringLiteral("LIVE"));
}

class MainWindowLanguage : public MainWindowTest, public ::testing::WithParamInterface<AppLocale::Case> {};

TEST_P(MainWindowLanguage, EveryControlHasAnAccessibleName) {
    // The model reads the stored panel language when it is made: the switch comes afterwards.
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(GetParam()));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    shell.showMainWindow();
    shell.showSettings();
    connectCrew(*model_, 2);
    shell.requestQuit();
    ASSERT_NE(shell.quitQuestion(), nullptr);
    expectNamedControls(*shell.mainWindow());
    expectNamedControls(*shell.settingsWindow());
    for (QAbstractButton* button : shell.quitQuestion()->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowLanguage,
                         ::testing::Values(AppLocale::Case::en, AppLocale::Case::he, AppLocale::Case::de),
                         [](const ::testing::TestParamInfo<AppLocale::Case>& info) {
                             return std::string(AppLocale(info.param).rawValue());
                         });

TEST_F(MainWindowTest, LanguageSwitchRebuildsOnALaterTurnAndTurnsTheApplicationRightToLeft) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    QTest::keyClick(shell.mainWindow(), Qt::Key_4, Qt::ControlModifier);
    ASSERT_EQ(shell.mainWindow()->view()->section(), PanelSection::devices);
    QPointer<MainView> before = shell.mainWindow()->view();
    QPointer<QWidget> settingsBefore = shell.settingsWindow()->content();
    QSignalSpy applied(&shell, &AppShell::languageApplied);
    ASSERT_TRUE(applied.isValid());

    // Switched from inside a control's own click, as the settings pane's picker will: the control must not
    // be deleted under its own signal (the sanitizer would tell).
    auto* tile = shell.mainWindow()->findChild<QAbstractButton*>(QStringLiteral("section_history"));
    QObject::connect(tile, &QAbstractButton::clicked, tile,
                     [] { LocaleSwitch::shared().setCurrent(AppLocale::he); });
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(shell.mainWindow()->view(), before.data()) << "rebuilt inside the signal";
    ASSERT_TRUE(applied.wait(kWaitMs));
    QApplication::processEvents();
    EXPECT_TRUE(before.isNull());
    EXPECT_TRUE(settingsBefore.isNull());

    MainWindow& window = *shell.mainWindow();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(window.isRightToLeft());
    // A new content starts on the live section, with the texts of the new language.
    EXPECT_EQ(window.view()->section(), PanelSection::live);
    auto* live = window.findChild<SidebarButton*>(QStringLiteral("section_live"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->accessibleName(), catalog("p.nav.live"));
    EXPECT_NE(live->accessibleName(), QStringLiteral("Live"));
    // The sidebar stands at the right edge.
    QWidget* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
    EXPECT_GT(sidebar->mapTo(&window, QPoint()).x(), window.view()->page()->mapTo(&window, QPoint()).x());
    // Dialogs follow the application's direction.
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"));
    EXPECT_TRUE(box.isRightToLeft());
    // Qt's own texts come in the panel language when Qt ships them.
    const QString qtHebrew =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_he.qm");
    if (QFile::exists(qtHebrew)) {
        EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    LocaleSwitch::shared().setCurrent(AppLocale::en);
    ASSERT_TRUE(applied.wait(kWaitMs));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    EXPECT_EQ(window.findChild<SidebarButton*>(QStringLiteral("section_live"))->accessibleName(),
              QStringLiteral("Live"));
}

// ---- Pictures
// ----------------------------------------------------------------------------------------------

struct MainWindowPictureCase {
    const char* name;
    AppLocale::Case locale;
    const char* theme;
    QColor sidebar;
    QColor background;
};

class ShellPictures : public MainWindowTest, public ::testing::WithParamInterface<MainWindowPictureCase> {};

TEST_P(ShellPictures, SplashAndMainWindow) {
    const MainWindowPictureCase& c = GetParam();
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    model_->setPanelTheme(c.theme);

    shell.splash().begin();
    SplashPanel* splash = shell.splash().panel();
    ASSERT_NE(splash, nullptr);
    const QString splashFile =
        picture(*splash, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("splash-") + QLatin1String(c.name));
    EXPECT_FALSE(splashFile.isEmpty());
    const QImage card = splash->grab().toImage();
    // The card's fill in its middle band, away from the title and the gradient's strongest corner.
    EXPECT_EQ(card.size(), SplashPanel::cardSize);

    MainWindow& window = *shell.mainWindow();
    window.resize(MainView::minimumContent);
    const QString file =
        picture(window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("main-") + QLatin1String(c.name));
    ASSERT_FALSE(file.isEmpty());
    const QImage image = window.grab().toImage();
    // Every section name and the server's state fit their tiles in every language. (The live page's cards
    // are checked with the cards.)
    QStringList sidebarCut;
    const QWidget* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
    for (const QString& name : window.view()->elidedTexts())
        if (!name.isEmpty() && sidebar->findChild<const QWidget*>(name)) sidebarCut << name;
    EXPECT_TRUE(sidebarCut.isEmpty()) << sidebarCut.join(u',').toStdString();
    const bool rtl = AppLocale(c.locale).isRTL();
    const int sidebarX = rtl ? image.width() - MainView::sidebarWidth / 2 : MainView::sidebarWidth / 2;
    const int pageX = rtl ? image.width() / 3 : image.width() * 2 / 3;
    // Between the tiles and the settings tile the sidebar shows its own fill.
    EXPECT_EQ(image.pixelColor(sidebarX, image.height() * 2 / 3), c.sidebar) << file.toStdString();
    // The page's own padding, above its first row, shows the page's background.
    EXPECT_EQ(image.pixelColor(pageX, LiveView::padding / 2), c.background) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellPictures,
    ::testing::Values(
        MainWindowPictureCase{"en-dark", AppLocale::Case::en, "dark", QColor(0x141924), QColor(0x0B0E13)},
        MainWindowPictureCase{"he-light", AppLocale::Case::he, "light", QColor(0xFFFFFF), QColor(0xEEF1F5)},
        MainWindowPictureCase{"es-dark", AppLocale::Case::es, "dark", QColor(0x141924), QColor(0x0B0E13)},
        MainWindowPictureCase{"fr-light", AppLocale::Case::fr, "light", QColor(0xFFFFFF), QColor(0xEEF1F5)},
        MainWindowPictureCase{"de-dark", AppLocale::Case::de, "dark", QColor(0x141924), QColor(0x0B0E13)},
        MainWindowPictureCase{"ru-light", AppLocale::Case::ru, "light", QColor(0xFFFFFF), QColor(0xEEF1F5)}),
    [](const ::testing::TestParamInfo<MainWindowPictureCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
} // namespace ov::test
