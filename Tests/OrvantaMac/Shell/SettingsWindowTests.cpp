// The settings window: its panes and their list, the fixed layout, the language switch from its own picker
// (settings written, content made anew on a later turn, mirrored), the theme that only repaints, the station
// device pickers that never write on a refill, the network list, the keyboard, and pictures of every pane.

#include "ShellTestSupport.hpp"

#include "OrvantaMac/Model/NetworkAddresses.hpp"
#include "OrvantaMac/Settings/GeneralPane.hpp"
#include "OrvantaMac/Settings/NetworkPane.hpp"
#include "OrvantaMac/Settings/PaneList.hpp"
#include "OrvantaMac/Settings/SettingsPane.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Settings/StationDeviceCards.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/SpentKey.hpp"
#include "Support/Contrast.hpp"
#include "Support/Pictures.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/OVTechText.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using settings::SettingsPane;

class SettingsWindowTest : public ShellFixture {
protected:
    static void SetUpTestSuite() {
        // Device lists come from a JACK server of the test's own, or none.
        testing::JackServer::isolateProcess();
    }
    void SetUp() override {
        ShellFixture::SetUp();
        NetworkAddresses::setSource([this] { return addresses_; });
    }
    void TearDown() override {
        window_.reset();
        NetworkAddresses::setSource({});
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        ShellFixture::TearDown();
    }

    SettingsWindow& makeWindow(bool show = true) {
        if (!model_) makeModel();
        window_ = std::make_unique<SettingsWindow>(*model_);
        if (show) {
            window_->show();
            window_->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        }
        return *window_;
    }

    AppModel& bootModel() {
        AppModel& model = makeModel();
        bool finished = false;
        model.boot([&] { finished = true; });
        requireBooted(QTest::qWaitFor([&] { return finished; }, kWaitMs), "the boot never finished");
        requireBooted(model.serverRunning(), "the server is not running");
        return model;
    }

    // The stored value once the writes the model queued have landed.
    std::optional<std::string> stored(const char* key) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model_->settingWritesPending(); }, kWaitMs));
        return model_->store()->setting(key);
    }

    void press(SettingsPane pane) {
        settings::PaneRow* row = window_->paneList()->row(pane);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 4, row->height() / 2));
    }

    template <class T>
    T* find(const char* name) const {
        return window_->findChild<T*>(QLatin1String(name));
    }

    std::vector<NetworkAddress> addresses_;
    std::unique_ptr<SettingsWindow> window_;
};

// ---- The panes -------------------------------------------------------------------------------------------

TEST(SettingsPaneTable, RawValuesTitlesAndSymbolsInTheListsOrder) {
    struct Row {
        SettingsPane pane;
        const char* raw;
        const char* english;
        const char* symbol;
    };
    const Row rows[] = {
        {SettingsPane::general, "general", "General", "gearshape"},
        {SettingsPane::audio, "audio", "Audio", "speaker.wave.2"},
        {SettingsPane::console, "console", "Console", "hifispeaker.2"},
        {SettingsPane::transcription, "transcription", "Transcription", "text.bubble"},
        {SettingsPane::network, "network", "Network & Pairing", "wifi"},
        {SettingsPane::managers, "managers", "Team Managers", "person.2.badge.key"},
        {SettingsPane::updates, "updates", "Updates", "arrow.triangle.2.circlepath"},
    };
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    ASSERT_EQ(std::size(rows), settings::allSettingsPanes.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(settings::allSettingsPanes[i], row.pane);
        EXPECT_EQ(settings::rawValue(row.pane), row.raw);
        EXPECT_EQ(settings::settingsPaneFromRawValue(row.raw), row.pane);
        EXPECT_EQ(settings::title(row.pane), row.english);
        EXPECT_EQ(settings::symbolName(row.pane), QLatin1String(row.symbol));
        EXPECT_TRUE(OVSymbol::exists(settings::symbolName(row.pane)));
    }
    for (const char* other : {"", "General", "general ", "console2", "p.set.general"})
        EXPECT_EQ(settings::settingsPaneFromRawValue(other), std::nullopt) << other;
    LocaleSwitch::shared().setCurrent(AppLocale::de);
    EXPECT_EQ(settings::title(SettingsPane::network), L10n::t("p.set.network"));
    EXPECT_NE(settings::title(SettingsPane::network), "Network & Pairing");
}

// ---- The window ------------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, FixedSizeListAndDetailAreaAndOnlyTheConsoleViewLivesOn) {
    SettingsWindow& window = makeWindow();
    EXPECT_EQ(window.size(), QSize(900, 560));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), catalog("p.nav.settings"));
    settings::PaneList* list = window.paneList();
    EXPECT_EQ(list->width(), 210);
    EXPECT_EQ(list->geometry().left(), 0);
    EXPECT_EQ(list->height(), 560);
    QWidget* divider = find<QWidget>("paneDivider");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->geometry(), QRect(210, 0, 1, 560));
    // Rows in the panes' order, 2 apart, 10 in from the list's edges.
    const auto& rows = list->rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front()->geometry().topLeft(), QPoint(10, 10));
    EXPECT_EQ(rows.front()->width(), 190);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->geometry().top(), rows[i - 1]->geometry().bottom() + 1 + 2);

    // It opens on the general pane: its title, 17 semibold, 18 in from the detail area's corner.
    EXPECT_EQ(window.pane(), SettingsPane::general);
    EXPECT_TRUE(rows.front()->isChecked());
    ASSERT_NE(window.paneTitle(), nullptr);
    EXPECT_EQ(window.paneTitle()->text(), catalog("p.set.general"));
    EXPECT_EQ(window.paneTitle()->font().pixelSize(), 17);
    EXPECT_EQ(window.paneTitle()->mapTo(&window, QPoint()), QPoint(211 + 18, 18));
    EXPECT_EQ(window.paneView()->objectName(), QStringLiteral("generalPane"));

    // The active show's name is shown as the plain text it is; without a show, a dash.
    auto* showName = find<OVLabel>("activeShowName");
    ASSERT_NE(showName, nullptr);
    EXPECT_EQ(showName->text(), QStringLiteral("—"));
    ShowConfig show;
    show.name = "<b>Gala</b>";
    model_->setShow(show);
    EXPECT_EQ(showName->text(), QStringLiteral("<b>Gala</b>"));
    EXPECT_EQ(showName->textFormat(), Qt::PlainText);
    model_->setShow(std::nullopt);
    EXPECT_EQ(showName->text(), QStringLiteral("—"));

    QPointer<QWidget> console = window.consoleLayer();
    for (const SettingsPane pane : settings::allSettingsPanes) {
        SCOPED_TRACE(std::string(settings::rawValue(pane)));
        QPointer<QWidget> before = window.paneView();
        press(pane);
        EXPECT_EQ(window.pane(), pane);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto* row) { return row->isChecked(); }), 1);
        EXPECT_TRUE(list->row(pane)->isChecked());
        // The pane left is gone with its view state; the console view stays whatever is chosen.
        if (before && pane != SettingsPane::general) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return before.isNull(); }, kWaitMs));
        }
        EXPECT_EQ(window.consoleLayer(), console.data());
        const bool onConsole = pane == SettingsPane::console;
        EXPECT_EQ(console->isVisible(), onConsole);
        EXPECT_EQ(window.scrollLayer()->isVisible(), !onConsole);
        if (!onConsole) {
            EXPECT_EQ(window.paneTitle()->text(), QString::fromStdString(settings::title(pane)));
            EXPECT_NE(window.paneView(), nullptr);
        }
    }
    // A pane made anew starts from its first state: the general pane again, after the console.
    press(SettingsPane::general);
    EXPECT_TRUE(console->isHidden());
    EXPECT_EQ(window.paneView()->objectName(), QStringLiteral("generalPane"));
}

TEST_F(SettingsWindowTest, TabWalksThePaneRowsThenThePanesControlsAndCtrlWHidesTheWindow) {
    SettingsWindow& window = makeWindow();
    const auto& rows = window.paneList()->rows();
    rows.front()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.front()->hasFocus(); }, kWaitMs));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), rows[i]) << i;
    }
    // Then the general pane in reading order: the theme, the language picker.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QRadioButton>("themeDark"));
    for (int i = 0; i < 2 && QApplication::focusWidget() != find<QWidget>("languagePicker"); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("languagePicker"));

    // A row with the focus is chosen from the keyboard.
    rows[4]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[4], Qt::Key_Return);
    EXPECT_EQ(window.pane(), SettingsPane::network);
    QTest::keyClick(window.paneList()->row(SettingsPane::network), Qt::Key_Space);
    EXPECT_EQ(window.pane(), SettingsPane::network);
    rows[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[1], Qt::Key_Space);
    EXPECT_EQ(window.pane(), SettingsPane::audio);

    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    // Hidden, not gone: it shows the same pane when it opens again.
    window.show();
    EXPECT_EQ(window.pane(), SettingsPane::audio);
}

// A screen reader reads the settings as a window named by its title, in each language. Escape that no control
// takes closes it, as Escape closes a dialog: from a pane's row or from a control of the pane, but not as
// the repeat of a key pressed elsewhere, nor while a picker's list is open (the list takes it). The window
// only hides: it opens again on the pane it was left on.
TEST_F(SettingsWindowTest, ReadsAsAWindowNamedByItsTitleAndEscapeNoControlTookClosesIt) {
    for (const AppLocale locale : {AppLocale::he, AppLocale::en}) {
        SCOPED_TRACE(locale.rawValue());
        LocaleSwitch::shared().setCurrent(locale);
        SettingsWindow& window = makeWindow();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Window);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), L10n::t("p.nav.settings"));
    }

    SettingsWindow& window = *window_;
    const auto reopen = [&] {
        // The Escape that closed it is let go first: it acts on nothing until then.
        ASSERT_TRUE(QTest::qWaitFor([] { return live::SpentKey::spentKey() == 0; }, kWaitMs));
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    };
    const auto pressEscape = [&](bool repeat) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (!repeat) return QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(focus, &held);
    };
    const struct {
        const char* name;
        SettingsPane pane;
        std::function<QWidget*()> focus;
        bool repeat;
        bool closes;
    } cases[] = {
        {"a pane's row", SettingsPane::audio, [&] { return window.paneList()->row(SettingsPane::audio); },
         false, true},
        {"a control of the pane", SettingsPane::general, [&] { return find<QWidget>("themeDark"); }, false,
         true},
        {"the repeat of a key pressed elsewhere", SettingsPane::network,
         [&] { return window.paneList()->row(SettingsPane::network); }, true, false},
        {"a picker, its list closed", SettingsPane::general, [&] { return find<QWidget>("languagePicker"); },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        window.choosePane(c.pane);
        QWidget* control = c.focus();
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, kWaitMs));
        pressEscape(c.repeat);
        EXPECT_EQ(window.isVisible(), !c.closes);
        reopen();
        EXPECT_EQ(window.pane(), c.pane) << "it did not open again as it was left";
    }

    // An open list takes the Escape and closes; the next one closes the window.
    window.choosePane(SettingsPane::general);
    auto* picker = find<editor::IdPicker>("languagePicker");
    ASSERT_NE(picker, nullptr);
    picker->setFocus(Qt::TabFocusReason);
    picker->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->popupOpen(); }, kWaitMs));
    QWidget* list = QApplication::activePopupWidget();
    ASSERT_NE(list, nullptr);
    QTest::keyClick(list, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->popupOpen(); }, kWaitMs));
    EXPECT_TRUE(window.isVisible()) << "the Escape meant for the list closed the window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->hasFocus(); }, kWaitMs));
    pressEscape(false);
    EXPECT_FALSE(window.isVisible());
}

TEST(SettingsPaneRows, EveryTitleStays13SemiboldOnAtMostTwoLinesBrokenBetweenWords) {
    const QFontMetricsF metrics(OV::label());
    const int room = settings::PaneList::listWidth - 2 * settings::PaneList::padding -
                     2 * settings::PaneRow::paddingX - settings::PaneRow::symbolBox - settings::PaneRow::gap;
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        settings::PaneList list(SettingsPane::general);
        for (const settings::PaneRow* row : list.rows()) {
            SCOPED_TRACE(row->title().toStdString());
            const QStringList lines = row->titleLines();
            ASSERT_GE(lines.size(), 1);
            EXPECT_LE(lines.size(), settings::PaneRow::maxTitleLines);
            EXPECT_FALSE(row->titleElided());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), room) << line.toStdString();
            // Broken only where a blank was: the lines are the whole title.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), row->title().simplified());
            // The row grows by the second line.
            EXPECT_EQ(row->sizeHint().height(),
                      std::max(static_cast<int>(lines.size()) * QFontMetrics(OV::label()).lineSpacing(),
                               settings::PaneRow::symbolBox) +
                          2 * settings::PaneRow::paddingY);
        }
        if (locale == AppLocale::de) {
            EXPECT_EQ(list.row(SettingsPane::network)->titleLines().size(), 2) << "Netzwerk & Kopplung";
        }
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(SettingsWindowTest, ThemeRadioRingsStandOutFromTheirCardInBothSchemesAndInDialogs) {
    makeModel();
    SettingsWindow& window = makeWindow();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "night" : "day");
        model_->setPanelTheme(dark ? "dark" : "light");
        QApplication::processEvents();
        // The option not chosen: its ring is all that shows of it.
        auto* radio = find<QRadioButton>(dark ? "themeLight" : "themeDark");
        ASSERT_NE(radio, nullptr);
        ASSERT_FALSE(radio->isChecked());
        EXPECT_EQ(radio->palette().color(QPalette::Window), Theme::outlineWindow(dark));
        QStyleOptionButton option;
        option.initFrom(radio);
        const QRect indicator = radio->style()
                                    ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio)
                                    .translated(radio->mapTo(&window, QPoint()));
        ASSERT_FALSE(indicator.isEmpty());
        const QImage image = window.grab().toImage();
        const QColor card = OV::surface(dark);
        ASSERT_EQ(image.pixelColor(indicator.topLeft() - QPoint(2, 2)), card);
        double ring = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                ring = std::max(ring, contrastRatio(image.pixelColor(x, y), card));
        EXPECT_GE(ring, 3.0);

        // A sheet over the window (the account sheet's kind buttons) gets the same indicators.
        QDialog sheet(&window);
        auto* inSheet = new QRadioButton(QStringLiteral("Kind"), &sheet);
        sheet.show();
        QApplication::processEvents();
        EXPECT_EQ(inSheet->palette().color(QPalette::Window), Theme::outlineWindow(dark));
        EXPECT_GE(contrastRatio(Theme::outlineWindow(dark).darker(140), OV::bg(dark)), 3.0);
        EXPECT_GE(contrastRatio(Theme::outlineWindow(dark).darker(140), OV::surface(dark)), 3.0);
    }
    picture(window, QStringLiteral(OV_PICTURE_DIR), QStringLiteral("settings-radios-day"));
}

// ---- Language --------------------------------------------------------------------------------------------

TEST(SettingsLanguageChoice, StoresTheCodeThenTheDirectionThenSwitches) {
    struct Case {
        const char* code;
        std::optional<bool> rtl; // none: the direction settings are left as they were
        AppLocale after;
    };
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    QSettings settings;
    for (const Case& c : {Case{"he", true, AppLocale::he}, Case{"de", false, AppLocale::de},
                          Case{"xx", std::nullopt, AppLocale::de}, Case{"HE", std::nullopt, AppLocale::de},
                          Case{"en", false, AppLocale::en}}) {
        SCOPED_TRACE(c.code);
        settings.setValue(QStringLiteral("AppleTextDirection"), QStringLiteral("untouched"));
        settings.setValue(QStringLiteral("NSForceRightToLeftWritingDirection"), QStringLiteral("untouched"));
        settings::choosePanelLanguage(c.code);
        EXPECT_EQ(settings.value(QStringLiteral("ov2.panelLocale")).toString(), QLatin1String(c.code));
        for (const char* key : {"AppleTextDirection", "NSForceRightToLeftWritingDirection"}) {
            const QVariant value = settings.value(QLatin1String(key));
            if (c.rtl)
                EXPECT_EQ(value.toBool(), *c.rtl) << key;
            else
                EXPECT_EQ(value.toString(), QStringLiteral("untouched")) << key;
        }
        EXPECT_EQ(LocaleSwitch::shared().current(), c.after);
    }
    settings.remove(QStringLiteral("ov2.panelLocale"));
    // The shell's writer at start-up is the same one: the current language's direction.
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        AppShell::writeDirectionSettings();
        EXPECT_EQ(settings.value(QStringLiteral("AppleTextDirection")).toBool(), locale == AppLocale::he);
        EXPECT_EQ(settings.value(QStringLiteral("NSForceRightToLeftWritingDirection")).toBool(),
                  locale == AppLocale::he);
    }
    LocaleSwitch::shared().setCurrent(AppLocale::en);
}

TEST_F(SettingsWindowTest, HebrewFromThePickerRebuildsOnALaterTurnMirroredOnTheGeneralPane) {
    AppShell& shell = makeShell();
    shell.showSettings();
    SettingsWindow& window = *shell.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.choosePane(SettingsPane::general);
    QSignalSpy applied(&shell, &AppShell::languageApplied);
    ASSERT_TRUE(applied.isValid());
    QPointer<QWidget> before = window.content();
    QPointer<QWidget> consoleBefore = window.consoleLayer();
    auto* picker = window.findChild<editor::IdPicker*>(QStringLiteral("languagePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), QStringLiteral("English"));
    EXPECT_EQ(picker->width(), 220);
    QPointer<editor::IdPicker> guard(picker);

    // The operator steps the picker from English to the next language, Hebrew.
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Down);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("ov2.panelLocale")).toString(), QStringLiteral("he"));
    EXPECT_TRUE(settings.value(QStringLiteral("AppleTextDirection")).toBool());
    EXPECT_TRUE(settings.value(QStringLiteral("NSForceRightToLeftWritingDirection")).toBool());
    EXPECT_EQ(L10n::current(), AppLocale::he);
    // Nothing was deleted inside the picker's own signal.
    EXPECT_FALSE(guard.isNull());
    EXPECT_EQ(window.content(), before.data());

    ASSERT_TRUE(applied.wait(kWaitMs));
    QApplication::processEvents();
    EXPECT_TRUE(before.isNull());
    // The console pane is made anew in the new language (its working copy goes over to it).
    EXPECT_TRUE(consoleBefore.isNull());
    EXPECT_TRUE(window.isRightToLeft());
    EXPECT_EQ(window.pane(), SettingsPane::general);
    EXPECT_EQ(window.paneTitle()->text(), catalog("p.set.general"));
    EXPECT_EQ(window.windowTitle(), catalog("p.nav.settings"));
    // The list stands at the right edge now.
    EXPECT_EQ(window.paneList()->mapTo(&window, QPoint()).x(), 900 - 210);
    EXPECT_GT(window.paneList()->mapTo(&window, QPoint()).x(),
              window.scrollLayer()->mapTo(&window, QPoint()).x());
    auto* hebrew = window.content()->findChild<editor::IdPicker*>(QStringLiteral("languagePicker"));
    ASSERT_NE(hebrew, nullptr);
    EXPECT_EQ(hebrew->currentText(), QStringLiteral("עברית"));
    // The keyboard user is still on the language picker, the new one.
    EXPECT_EQ(QApplication::focusWidget(), hebrew);
    EXPECT_TRUE(hebrew->hasFocus());

    // Back to English with the keyboard: both direction settings false.
    hebrew->setFocus(Qt::TabFocusReason);
    QTest::keyClick(hebrew, Qt::Key_Up);
    EXPECT_EQ(settings.value(QStringLiteral("ov2.panelLocale")).toString(), QStringLiteral("en"));
    EXPECT_FALSE(settings.value(QStringLiteral("AppleTextDirection")).toBool());
    EXPECT_FALSE(settings.value(QStringLiteral("NSForceRightToLeftWritingDirection")).toBool());
    ASSERT_TRUE(applied.wait(kWaitMs));
    EXPECT_FALSE(window.isRightToLeft());
    EXPECT_EQ(window.paneList()->mapTo(&window, QPoint()).x(), 0);
    // The new content's picker (the old content goes on a later turn).
    auto* english = window.content()->findChild<editor::IdPicker*>(QStringLiteral("languagePicker"));
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), english);
    // A switch while the focus is elsewhere in the window leaves it on the chosen pane's row.
    window.paneList()->row(SettingsPane::general)->setFocus(Qt::TabFocusReason);
    LocaleSwitch::shared().setCurrent(AppLocale::de);
    ASSERT_TRUE(applied.wait(kWaitMs));
    EXPECT_EQ(QApplication::focusWidget(), window.paneList()->row(SettingsPane::general));
    settings.remove(QStringLiteral("ov2.panelLocale"));
}

// ---- Theme and pairing code ------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, DayIsStoredAndOnlyRepaintsAndRotatingShowsTheNewCode) {
    bootModel();
    SettingsWindow& window = makeWindow();
    const auto pixel = [&](int x, int y) { return window.grab().toImage().pixelColor(x, y); };
    EXPECT_EQ(pixel(105, 550), OV::surface(true));
    EXPECT_EQ(pixel(870, 550), OV::bg(true));
    auto* day = find<QRadioButton>("themeLight");
    auto* night = find<QRadioButton>("themeDark");
    ASSERT_TRUE(day && night);
    EXPECT_TRUE(night->isChecked());
    QPointer<QWidget> content = window.content();
    QPointer<QWidget> pane = window.paneView();

    QTest::mouseClick(day, Qt::LeftButton, {}, QPoint(8, day->height() / 2));
    EXPECT_EQ(model_->panelTheme(), "light");
    EXPECT_EQ(stored(SettingKey::panelTheme), std::optional<std::string>("light"));
    EXPECT_FALSE(window.theme()->dark());
    EXPECT_EQ(pixel(105, 550), OV::surface(false));
    EXPECT_EQ(pixel(870, 550), OV::bg(false));
    // Repainted, not rebuilt.
    EXPECT_EQ(window.content(), content.data());
    EXPECT_EQ(window.paneView(), pane.data());
    EXPECT_TRUE(day->isChecked());

    // Any other value is the night scheme, with no option checked.
    model_->setPanelTheme("foo");
    EXPECT_TRUE(window.theme()->dark());
    EXPECT_EQ(pixel(870, 550), OV::bg(true));
    EXPECT_FALSE(day->isChecked());
    EXPECT_FALSE(night->isChecked());
    QTest::mouseClick(night, Qt::LeftButton, {}, QPoint(8, night->height() / 2));
    EXPECT_EQ(model_->panelTheme(), "dark");

    // The rotate button asks for a new code at once; the pane shows it when the model has it.
    press(SettingsPane::network);
    auto* network = qobject_cast<settings::NetworkPane*>(window.paneView());
    ASSERT_NE(network, nullptr);
    const std::string old = model_->pairingCode();
    EXPECT_EQ(network->code()->text(), QString::fromStdString(old));
    EXPECT_EQ(network->code()->font().pixelSize(), 24);
    QTest::mouseClick(network->rotateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->pairingCode() != old; }, kWaitMs));
    EXPECT_EQ(network->code()->text(), QString::fromStdString(model_->pairingCode()));
    EXPECT_EQ(model_->pairingCode().size(), 6u);
}

// A screen reader turns a pane row or a theme option through its accessibility action, which sends no click:
// one turned on chooses its pane or theme; the chosen row or the checked option turned off is refused and
// nothing changes. Every row and option reads checked exactly when the window or the model holds what it
// stands for.
TEST_F(SettingsWindowTest, AScreenReadersToggleChoosesAPaneOrAThemeAndTurningOffTheChosenOneIsRefused) {
    bootModel();
    const struct {
        const char* name;
        const char* control;
        SettingsPane pane;
        const char* theme;
    } cases[] = {
        {"another pane chosen", "pane_network", SettingsPane::network, "dark"},
        {"the chosen pane kept", "pane_general", SettingsPane::general, "dark"},
        {"the day theme chosen", "themeLight", SettingsPane::general, "light"},
        {"the night theme kept", "themeDark", SettingsPane::general, "dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_->setPanelTheme("dark");
        SettingsWindow& window = makeWindow();
        ASSERT_EQ(window.pane(), SettingsPane::general);
        auto* control = find<QAbstractButton>(c.control);
        ASSERT_NE(control, nullptr);

        toggleAccessibly(control);
        EXPECT_EQ(window.pane(), c.pane);
        EXPECT_EQ(model_->panelTheme(), c.theme);
        for (settings::PaneRow* row : window.paneList()->rows())
            EXPECT_EQ(readsChecked(row), row->pane() == window.pane()) << row->objectName().toStdString();
        if (window.pane() != SettingsPane::general) continue;
        EXPECT_EQ(readsChecked(find<QRadioButton>("themeDark")), model_->panelTheme() == "dark");
        EXPECT_EQ(readsChecked(find<QRadioButton>("themeLight")), model_->panelTheme() == "light");
    }
}

// ---- Station devices -------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, StationPickersShowTheStoredDeviceAndOnlyTheOperatorsPickWrites) {
    // The dummy server's card ("system") plays and records; more cards are plugged in along the way.
    testing::JackServer server({48000, 480, 2, 2, false});
    bootModel();
    SettingsWindow& window = makeWindow();
    press(SettingsPane::audio);
    std::vector<std::unique_ptr<testing::JackFakeDevice>> plugged;
    for (const bool mic : {true, false}) {
        SCOPED_TRACE(mic ? "microphone" : "speaker");
        const char* key = mic ? SettingKey::stationMicUid : SettingKey::stationSpeakerUid;
        const std::string added = mic ? "usb-mic" : "<b>phones</b>";
        const auto choice = [&] { return mic ? model_->stationMicUID() : model_->stationSpeakerUID(); };
        const auto choose = [&](std::optional<std::string> uid) {
            if (mic)
                model_->setStationMic(std::move(uid));
            else
                model_->setStationSpeaker(std::move(uid));
        };
        auto* card = window.findChild<settings::StationDeviceCard*>(
            mic ? QStringLiteral("stationMicCard") : QStringLiteral("stationSpeakerCard"));
        ASSERT_NE(card, nullptr);
        editor::IdPicker* picker = card->picker();
        EXPECT_EQ(picker->width(), 320);
        // Read when the card came into view.
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->count() == 2; }, kWaitMs));
        EXPECT_EQ(picker->itemText(0), catalog("p.set.deviceAuto"));
        EXPECT_EQ(picker->itemText(1), QStringLiteral("system"));
        EXPECT_EQ(picker->currentIndex(), 0);
        QSignalSpy picks(picker, &editor::IdPicker::picked);
        QSignalSpy choices(model_.get(),
                           mic ? &AppModel::stationMicUIDChanged : &AppModel::stationSpeakerUIDChanged);

        // The model's choice is shown; a refill with a card plugged in meanwhile writes nothing.
        choose(std::string("system"));
        EXPECT_EQ(picker->currentText(), QStringLiteral("system"));
        EXPECT_EQ(stored(key), std::optional<std::string>("system"));
        plugged.push_back(std::make_unique<testing::JackFakeDevice>(server.name(), added, 2, !mic));
        model_->refreshAudioDevices();
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->count() == 3; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->audioDeviceWorkPending(); }, kWaitMs));
        // A name is shown as the text it is.
        EXPECT_EQ(picker->itemText(2), QString::fromStdString(added));
        EXPECT_EQ(picker->currentText(), QStringLiteral("system"));
        EXPECT_EQ(choices.count(), 1);
        EXPECT_EQ(picks.count(), 0);
        EXPECT_FALSE(model_->settingWritesPending());

        // A stored card that is not plugged in: the picker shows none (not "Automatic"), and a refill
        // keeps it stored.
        choose(std::string("gone"));
        EXPECT_EQ(picker->currentIndex(), -1);
        model_->refreshAudioDevices();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->audioDeviceWorkPending(); }, kWaitMs));
        EXPECT_EQ(picker->currentIndex(), -1);
        EXPECT_EQ(choice(), std::optional<std::string>("gone"));
        EXPECT_EQ(stored(key), std::optional<std::string>("gone"));
        EXPECT_EQ(picks.count(), 0);

        // The operator picks the new card, then the automatic choice, which stores no device at all.
        picker->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker, Qt::Key_End);
        EXPECT_EQ(choice(), std::optional<std::string>(added));
        QTest::keyClick(picker, Qt::Key_Home);
        EXPECT_EQ(picks.count(), 2);
        EXPECT_EQ(choice(), std::nullopt);
        EXPECT_EQ(stored(key), std::nullopt);
        EXPECT_EQ(picker->currentIndex(), 0);
    }

    // Each time the cards come into view the lists are read again: a card plugged in since is offered.
    press(SettingsPane::general);
    plugged.push_back(std::make_unique<testing::JackFakeDevice>(server.name(), "second-mic", 1, false));
    press(SettingsPane::audio);
    auto* mic = window.paneView()->findChild<settings::StationMicCard*>();
    ASSERT_NE(mic, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return mic->picker()->findText(QStringLiteral("second-mic")) >= 0; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model_->audioDeviceWorkPending(); }, kWaitMs));
}

// ---- Network ---------------------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, NetworkListsEachAddressLeftToRightAndWarnsOfTwoNetworks) {
    struct Case {
        const char* name;
        std::vector<NetworkAddress> addresses;
        std::vector<const char*> symbols;
        std::vector<const char*> lines;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, {}, false},
        {"en0", {{"en0", "192.168.1.20", false, false}}, {"wifi"}, {"en0: 192.168.1.20"}, false},
        {"wired", {{"enp3s0", "10.0.0.5", false, false}}, {"network"}, {"enp3s0: 10.0.0.5"}, false},
        {"two",
         {{"eth0", "10.0.0.5", false, false}, {"wlan0", "192.168.1.20", true, false}},
         {"network", "wifi"},
         {"eth0: 10.0.0.5", "wlan0: 192.168.1.20"},
         true},
        // A container bridge is listed, but it is no second network.
        {"bridge",
         {{"eth0", "10.0.0.5", false, false}, {"docker0", "172.17.0.1", false, true}},
         {"network", "network"},
         {"eth0: 10.0.0.5", "docker0: 172.17.0.1"},
         false},
        // Nor is a second address of the same card.
        {"alias",
         {{"wlan0", "192.168.1.20", true, false}, {"wlan0:1", "192.168.7.1", true, false}},
         {"wifi", "wifi"},
         {"wlan0: 192.168.1.20", "wlan0:1: 192.168.7.1"},
         false},
    };
    SettingsWindow& window = makeWindow();
    for (const bool rtl : {false, true}) {
        QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rtl ? " rtl" : ""));
            addresses_ = c.addresses;
            // Read when the pane is made.
            press(SettingsPane::general);
            press(SettingsPane::network);
            auto* pane = qobject_cast<settings::NetworkPane*>(window.paneView());
            ASSERT_NE(pane, nullptr);
            const auto& rows = pane->addressRows();
            ASSERT_EQ(rows.size(), c.lines.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].symbol->name(), QLatin1String(c.symbols[i]));
                EXPECT_EQ(rows[i].text->text(), QLatin1String(c.lines[i]));
                EXPECT_TRUE(rows[i].text->isVisible());
                // The address reads left to right also in a right-to-left window, where the row mirrors.
                EXPECT_EQ(rows[i].text->layoutDirection(), Qt::LeftToRight);
                const int symbolX = rows[i].symbol->mapTo(&window, QPoint()).x();
                const int textX = rows[i].text->mapTo(&window, QPoint()).x();
                EXPECT_EQ(symbolX > textX, rtl);
            }
            const bool warned = c.warned;
            EXPECT_EQ(pane->warning()->isVisible(), warned);
            EXPECT_TRUE(pane->hint()->isVisible());
            if (warned) {
                const int lastRow = rows.back().row->mapTo(&window, QPoint(0, rows.back().row->height())).y();
                EXPECT_GT(pane->warning()->mapTo(&window, QPoint()).y(), lastRow);
                EXPECT_GT(pane->hint()->mapTo(&window, QPoint()).y(),
                          pane->warning()->mapTo(&window, QPoint()).y());
            }
        }
    }
    // Read again when the pane is redrawn for a new code or scheme.
    addresses_ = {{"eth0", "10.0.0.5", false, false}};
    auto* pane = qobject_cast<settings::NetworkPane*>(window.paneView());
    window.theme()->setDark(false);
    ASSERT_EQ(pane->addressRows().size(), 1u);
    EXPECT_FALSE(pane->warning()->isVisible());
}

TEST(NetworkAddressesKinds, WirelessAndVirtualFromTheKernelsListAliasesAsTheirInterface) {
    // The kernel's list as a machine with a wired and a wireless card, a container bridge and a virtual
    // machines' bridge shows it: hardware interfaces link to their device.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::filesystem::path base = root.path().toStdString();
    std::filesystem::create_directories(base / "wlan0" / "wireless");
    std::filesystem::create_directories(base / "wlan0" / "device");
    std::filesystem::create_directories(base / "eth0" / "device");
    std::filesystem::create_directories(base / "docker0" / "bridge");
    std::filesystem::create_directories(base / "virbr0" / "bridge");
    std::filesystem::create_directories(base / "wireless");
    std::filesystem::create_directories(base / "device");
    struct Case {
        const char* interface;
        bool wireless;
        bool isVirtual;
    };
    for (const Case& c :
         {Case{"wlan0", true, false}, Case{"wlan0:1", true, false}, Case{"eth0", false, false},
          Case{"eth0:backup", false, false}, Case{"docker0", false, true}, Case{"virbr0", false, true},
          Case{"lo", false, true}, Case{"", false, true}, Case{".", false, true}, Case{"..", false, true},
          Case{"wlan0/..", false, true}, Case{"../wlan0", false, true}, Case{":1", false, true}}) {
        SCOPED_TRACE(c.interface);
        EXPECT_EQ(NetworkAddresses::isWireless(c.interface, base), c.wireless);
        EXPECT_EQ(NetworkAddresses::isVirtual(c.interface, base), c.isVirtual);
    }
    const std::vector<NetworkAddress> described = NetworkAddresses::describe({{"eth0", "10.0.0.5"},
                                                                              {"docker0", "172.17.0.1"},
                                                                              {"wlan0", "192.168.1.20"},
                                                                              {"wlan0:1", "192.168.7.1"}},
                                                                             base);
    const std::vector<NetworkAddress> expected = {{"eth0", "10.0.0.5", false, false},
                                                  {"docker0", "172.17.0.1", false, true},
                                                  {"wlan0", "192.168.1.20", true, false},
                                                  {"wlan0:1", "192.168.7.1", true, false}};
    EXPECT_EQ(described, expected);

    // Networks: hardware interfaces, each once.
    struct Count {
        const char* name;
        std::vector<const char*> interfaces;
        std::size_t networks;
    };
    for (const Count& c :
         {Count{"none", {}, 0}, Count{"one", {"eth0"}, 1}, Count{"wired and wifi", {"eth0", "wlan0"}, 2},
          Count{"bridges only", {"docker0", "virbr0"}, 0},
          Count{"wired and bridges", {"eth0", "docker0", "virbr0"}, 1},
          Count{"alias", {"wlan0", "wlan0:1"}, 1}, Count{"alias first", {"wlan0:1", "eth0", "wlan0"}, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<LocalAddress> addresses;
        for (const char* interface : c.interfaces)
            addresses.push_back({interface, "10.0.0." + std::to_string(addresses.size() + 1)});
        EXPECT_EQ(NetworkAddresses::networkCount(NetworkAddresses::describe(addresses, base)), c.networks);
    }
    // The system's own list reads without failing; every entry is an IPv4 address with its interface.
    for (const NetworkAddress& entry : NetworkAddresses::read(base)) {
        EXPECT_FALSE(entry.interface.empty());
        EXPECT_FALSE(entry.address.starts_with("169.254."));
    }
}

// ---- Pictures --------------------------------------------------------------------------------------------

struct SettingsWindowPictureCase {
    const char* name;
    AppLocale::Case locale;
    const char* theme;
};

class SettingsPictures : public SettingsWindowTest,
                         public ::testing::WithParamInterface<SettingsWindowPictureCase> {};

TEST_P(SettingsPictures, EveryPaneFitsAndIsNamed) {
    const SettingsWindowPictureCase& c = GetParam();
    addresses_ = {{"eth0", "10.0.0.5", false, false}, {"wlan0", "192.168.1.20", true, false}};
    makeModel();
    LocaleSwitch::shared().setCurrent(AppLocale(c.locale));
    AppShell& shell = makeShell();
    shell.applyLanguage();
    model_->setPanelTheme(c.theme);
    shell.showSettings();
    SettingsWindow& window = *shell.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const bool rtl = AppLocale(c.locale).isRTL();
    const bool dark = std::string(c.theme) == "dark";
    for (const SettingsPane pane : settings::allSettingsPanes) {
        const std::string raw(settings::rawValue(pane));
        SCOPED_TRACE(raw);
        window.choosePane(pane);
        QApplication::processEvents();
        const QString file =
            picture(window, QStringLiteral(OV_PICTURE_DIR),
                    QStringLiteral("settings-%1-%2").arg(QLatin1String(raw.c_str()), QLatin1String(c.name)));
        ASSERT_FALSE(file.isEmpty());
        const QImage image = window.grab().toImage();
        EXPECT_EQ(image.pixelColor(rtl ? 900 - 105 : 105, 550), OV::surface(dark)) << file.toStdString();
        EXPECT_EQ(image.pixelColor(rtl ? 30 : 870, 550), OV::bg(dark)) << file.toStdString();
        expectNamedControls(window);
        // Every text is whole at the window's fixed size.
        for (const settings::PaneRow* row : window.paneList()->rows())
            EXPECT_FALSE(row->titleElided()) << row->title().toStdString();
        for (const OVLabel* label : window.findChildren<OVLabel*>())
            if (label->isVisible()) {
                EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            }
        for (const QRadioButton* radio : window.findChildren<QRadioButton*>())
            if (radio->isVisible()) {
                EXPECT_LE(radio->sizeHint().width(), radio->width());
            }
        for (const live::LiveButton* button : window.findChildren<live::LiveButton*>())
            if (button->isVisible()) {
                EXPECT_FALSE(button->isElided()) << button->label().toStdString();
            }
        // Nothing reaches past the bottom without a scroll bar to get to it.
        if (QWidget* content = window.scrollLayer()->widget(); content && pane != SettingsPane::console) {
            EXPECT_TRUE(content->height() <= window.scrollLayer()->viewport()->height() ||
                        window.scrollLayer()->verticalScrollBar()->isVisible());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPictures,
    ::testing::Values(SettingsWindowPictureCase{"en-dark", AppLocale::Case::en, "dark"},
                      SettingsWindowPictureCase{"he-light", AppLocale::Case::he, "light"},
                      SettingsWindowPictureCase{"de-dark", AppLocale::Case::de, "dark"},
                      SettingsWindowPictureCase{"ru-light", AppLocale::Case::ru, "light"},
                      SettingsWindowPictureCase{"es-dark", AppLocale::Case::es, "dark"},
                      SettingsWindowPictureCase{"fr-light", AppLocale::Case::fr, "light"}),
    [](const ::testing::TestParamInfo<SettingsWindowPictureCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
} // namespace ov::test
