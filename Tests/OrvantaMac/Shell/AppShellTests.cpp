// The desktop application around the model: the splash through a real boot, a stop signal at every stage of
// the start, a data directory that cannot be used, the question before quitting, closing the main window
// with and without a tray, backup files handed over, and questions from outside the main window opening
// over it.

#include "QtWarnings.hpp"
#include "ShellTestSupport.hpp"
#include "Support/Pictures.hpp"
#include "WindowStack.hpp"

#include "OrvantaMac/Live/SpeakerBanner.hpp"
#include "OrvantaMac/Model/BootTexts.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/DialogProviders.hpp"
#include "OrvantaMac/Shell/LoadingBar.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SplashPanel.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <ostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace ov::test {
namespace {

constexpr int bootWaitMs = 60000;

using AppShellBoot = ShellFixture;

TEST_F(AppShellBoot, SplashAnimatesWhileBootingAndFadesIntoTheMainWindowOnReady) {
    AppShell& shell = makeShell();
    shell.start();
    SplashPanel* panel = shell.splash().panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->loadingBar()->animating());
    // Behind the card the main window waits unseen.
    EXPECT_FALSE(shell.mainWindow()->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.splash().panel() == nullptr; }, bootWaitMs));
    EXPECT_TRUE(model_->serverRunning());
    EXPECT_EQ(shell.splash().stage(), catalog(BootTexts::ready));
    EXPECT_FALSE(shell.splash().failed());
    EXPECT_TRUE(shell.mainWindow()->isVisible());
    EXPECT_DOUBLE_EQ(shell.mainWindow()->windowOpacity(), 1.0);

    shell.quitInOrder();
    EXPECT_TRUE(model_->stopped());
    EXPECT_FALSE(shell.mainWindow()->isVisible());
    EXPECT_EQ(exits_, std::vector<int>{AppShell::exitStopped});
}

struct FailureCase {
    const char* name;
    // Makes the boot fail; returns a descriptor to close afterwards, or -1.
    int (*arrange)(BootOptions&);
    // The failure text the splash shows: the model's start-up error, or the catalog's short text.
    bool showsStartupError;
    bool mainWindowShown;
    // Exits recorded once the splash closed, and after the operator quits.
    std::vector<int> exitsAtClose;
    std::vector<int> exitsAfterQuit;
};

class AppShellBootFailure : public ShellFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppShellBootFailure, ShowsTheReasonWithoutTheBarThenCloses) {
    const FailureCase& c = GetParam();
    const int held = c.arrange(options_);
    AppShell& shell = makeShell();
    shell.start();
    // After the card's own connection, so that this one sees the card as it shows the failure.
    bool barHiddenWhenFailed = false;
    QObject::connect(&shell.splash(), &SplashController::failedChanged, &shell, [&] {
        barHiddenWhenFailed = shell.splash().panel() && !shell.splash().panel()->loadingBar()->isVisible();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.splash().failed(); }, bootWaitMs));
    EXPECT_TRUE(barHiddenWhenFailed);
    ASSERT_TRUE(model_->startupError().has_value());
    const QString expected = c.showsStartupError ? QString::fromStdString(*model_->startupError())
                                                 : catalog(BootTexts::serverFailedShort);
    EXPECT_EQ(shell.splash().stage(), expected);

    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.splash().panel() == nullptr; }, bootWaitMs));
    EXPECT_EQ(shell.mainWindow()->isVisible(), c.mainWindowShown);
    EXPECT_EQ(exits_, c.exitsAtClose);
    shell.requestQuit();
    EXPECT_EQ(exits_, c.exitsAfterQuit);
    EXPECT_TRUE(model_->stopped());
    if (held >= 0) ::close(held);
}

int refuseIdentity(BootOptions& options) {
    // A development build on a release data directory.
    options.identity = DeploymentIdentity::dev;
    return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppShellBootFailure,
    ::testing::Values(
        // Nothing runs on a refused data directory: the application ends once the card has closed, and the
        // main window never shows.
        FailureCase{"IdentityRefused",
                    refuseIdentity,
                    true,
                    false,
                    {AppShell::exitIdentityRefused},
                    {AppShell::exitIdentityRefused}},
        // The server did not start: the window stays for the details; quitting reports the failure.
        FailureCase{"ControlPortTaken", takeControlPort, false, true, {}, {AppShell::exitServerFailed}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- A stop signal during the start
// -----------------------------------------------------------------------

// Where the start has got to when the stop signal comes.
enum class StopAt {
    // The byte waits in the pipe. Qt runs events while it shows a splash-screen window before any event loop
    // runs, so the stop is taken inside start().
    beforeStart,
    // While the card goes up: the platform may run events inside show() too.
    cardShowing,
    booting,
    serverRunning,
    // The main window comes up behind the fading card; showing it may run events too.
    windowFadingIn,
    cardClosed,
    // A start without the card: the main window goes up at once, before any event loop runs.
    windowShowingWithoutCard,
};

struct StopCase {
    const char* name;
    StopAt at;
};

// The stop pipe of main(): a signal handler's byte at the read end.
class StopPipe {
public:
    StopPipe() {
        if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "no pipe";
    }
    ~StopPipe() {
        for (const int end : ends_)
            if (end >= 0) ::close(end);
    }
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;

    int readEnd() const { return ends_[0]; }
    void signal() const {
        const char byte = 1;
        EXPECT_EQ(::write(ends_[1], &byte, 1), 1);
    }

private:
    int ends_[2] = {-1, -1};
};

// Sends the stop as a window of the given kind is shown, then runs events inside the show, as a platform may,
// until the shell has taken the stop.
class StopOnShow : public QObject {
public:
    StopOnShow(const char* className, const StopPipe& pipe, const AppShell& shell)
        : className_(className), pipe_(pipe), shell_(shell) {
        qApp->installEventFilter(this);
    }
    bool fired() const { return fired_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (fired_ || event->type() != QEvent::Show || !watched->inherits(className_)) return false;
        fired_ = true;
        pipe_.signal();
        EXPECT_TRUE(QTest::qWaitFor([this] { return shell_.quitting(); }, kWaitMs));
        return false;
    }

private:
    const char* className_;
    const StopPipe& pipe_;
    const AppShell& shell_;
    bool fired_ = false;
};

class AppShellStopSignal : public ShellFixture, public ::testing::WithParamInterface<StopCase> {};

// Whenever the stop comes, the application ends with 0 once the station has stopped; no loop is left
// running with a station that nothing can stop any more.
TEST_P(AppShellStopSignal, EndsTheApplicationWith0WhereverTheStartHasGot) {
    const StopAt at = GetParam().at;
    makeModel();
    AppShell::Options shellOptions;
    shellOptions.splash = quickSplash();
    shellOptions.trayAvailable = false;
    // The application's own exit: the test runs the shell as main() does.
    shell_ = std::make_unique<AppShell>(*model_, shellOptions);
    AppShell& shell = *shell_;
    StopPipe pipe;
    shell.stopOnSignalPipe(pipe.readEnd());

    std::unique_ptr<StopOnShow> onShow;
    if (at == StopAt::cardShowing) onShow = std::make_unique<StopOnShow>("ov::SplashPanel", pipe, shell);
    if (at == StopAt::windowFadingIn || at == StopAt::windowShowingWithoutCard)
        onShow = std::make_unique<StopOnShow>("ov::MainWindow", pipe, shell);
    bool signalled = false;
    const auto signalOnce = [&] {
        if (signalled) return;
        signalled = true;
        pipe.signal();
    };
    if (at == StopAt::booting)
        QObject::connect(model_.get(), &AppModel::bootStageChanged, &shell, [&] {
            if (model_->bootStage() == L10n::t(BootTexts::startingEngine)) signalOnce();
        });
    if (at == StopAt::serverRunning)
        QObject::connect(model_.get(), &AppModel::serverRunningChanged, &shell, [&] {
            if (model_->serverRunning()) signalOnce();
        });
    if (at == StopAt::cardClosed)
        QObject::connect(&shell.splash(), &SplashController::closed, &shell, signalOnce);
    if (at == StopAt::beforeStart) signalOnce();

    // A station left running would keep the loop for good: the test ends it, and fails.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &giveUp, [] { QCoreApplication::exit(-1); });
    giveUp.start(kWaitMs);
    shell.start(at != StopAt::windowShowingWithoutCard);
    const int status = shell.run();
    giveUp.stop();

    EXPECT_EQ(status, AppShell::exitStopped);
    EXPECT_EQ(shell.exited(), std::optional<int>(AppShell::exitStopped));
    EXPECT_TRUE(signalled || (onShow && onShow->fired()));
    EXPECT_TRUE(shell.quitting());
    EXPECT_TRUE(model_->stopped());
    EXPECT_TRUE(model_->stopCompleted());
    EXPECT_FALSE(shell.mainWindow()->isVisible());
    EXPECT_TRUE(shell.splash().panel() == nullptr || !shell.splash().panel()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AppShellStopSignal,
    ::testing::Values(StopCase{"BeforeStart", StopAt::beforeStart},
                      StopCase{"CardShowing", StopAt::cardShowing}, StopCase{"Booting", StopAt::booting},
                      StopCase{"ServerRunning", StopAt::serverRunning},
                      StopCase{"WindowFadingIn", StopAt::windowFadingIn},
                      StopCase{"CardClosed", StopAt::cardClosed},
                      StopCase{"WindowShowingWithoutCard", StopAt::windowShowingWithoutCard}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---- A data directory that cannot be used
// -----------------------------------------------------------------

struct DataDirectoryCase {
    const char* name;
    AppLocale locale;
    // The directory's name, from the user's environment.
    const char* folderName;
    // What the card shows of it.
    const char* shownName;
};

class AppShellDataDirectory : public ShellFixture, public ::testing::WithParamInterface<DataDirectoryCase> {};

// Nothing runs: the card says why in the panel language, naming the folder and the system's reason, each an
// isolated run; the window keeps saying it after the card; quitting ends with the data directory's status.
TEST_P(AppShellDataDirectory, TheCardAndTheWindowSayWhyAndQuittingReportsIt) {
    const DataDirectoryCase& c = GetParam();
    // After the model, which reads the saved panel language.
    makeModel();
    LocaleSwitch::shared().setCurrent(c.locale);
    AppShell& shell = makeShell();
    const std::filesystem::path directory =
        std::filesystem::path(dir_.path().toStdString()) / c.folderName / "com.tessavane.orvanta2";
    shell.refuseDataDirectory(directory, "Not a directory");
    shell.start();
    // Pictured as it fails: the card closes soon after.
    QString cardPicture;
    QObject::connect(&shell.splash(), &SplashController::failedChanged, &shell, [&] {
        if (SplashPanel* panel = shell.splash().panel())
            cardPicture = picture(*panel, QStringLiteral(OV_PICTURE_DIR),
                                  QStringLiteral("splash-data-directory-") + QLatin1String(c.name));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.splash().failed(); }, kWaitMs));

    const QString stage = shell.splash().stage();
    const QString shownDirectory = dir_.path() + QLatin1Char('/') + QString::fromUtf8(c.shownName) +
                                   QStringLiteral("/com.tessavane.orvanta2");
    // The panel language's sentence around the two runs; the name's own controls are left out of its run.
    EXPECT_EQ(stage, catalog(BootTexts::dataDirectoryFailed,
                             {{"error", "\u2068Not a directory\u2069"},
                              {"path", "\u2068" + shownDirectory.toStdString() + "\u2069"}}));
    EXPECT_EQ(QString::fromStdString(model_->startupError().value_or("")), stage);
    EXPECT_TRUE(model_->startRefused());
    EXPECT_FALSE(cardPicture.isEmpty());
    // Nothing was made on the disk.
    EXPECT_FALSE(std::filesystem::exists(directory));

    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.splash().panel() == nullptr; }, kWaitMs));
    ASSERT_TRUE(shell.mainWindow()->isVisible());
    auto* banner = shell.mainWindow()->findChild<live::ErrorBanner*>(QStringLiteral("errorBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), stage);
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(model_->serverRunning());

    shell.requestQuit();
    EXPECT_EQ(exits_, std::vector<int>{AppShell::exitDataDirectoryUnusable});
    EXPECT_TRUE(model_->stopped());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppShellDataDirectory,
    ::testing::Values(DataDirectoryCase{"English", AppLocale::en, "shows", "shows"},
                      DataDirectoryCase{"Hebrew", AppLocale::he, "מופעים", "מופעים"},
                      // An override or a line break in the name stays inside its run: the reason still reads
                      // as the sentence places it.
                      DataDirectoryCase{"HostileName", AppLocale::he, "a\u202Eb\nc", "ab c"}),
    [](const ::testing::TestParamInfo<DataDirectoryCase>& info) { return std::string(info.param.name); });

// ---- Quitting
// ----------------------------------------------------------------------------------------------

using AppShellQuit = ShellFixture;

TEST_F(AppShellQuit, WithoutCrewDevicesOnlineQuitsAtOnceInOrder) {
    AppShell& shell = makeShell();
    // The station's own talk device holds the production role: it is no crew device to ask about.
    model_->setConnectedCount(1);
    connectCrew(*model_, 0);
    shell.showMainWindow();
    shell.requestQuit();
    EXPECT_EQ(shell.quitQuestion(), nullptr);
    EXPECT_TRUE(model_->stopped());
    EXPECT_EQ(exits_, std::vector<int>{AppShell::exitStopped});
    // Once quitting, nothing asks or ends twice.
    shell.requestQuit();
    EXPECT_EQ(exits_.size(), 1u);
}

TEST_F(AppShellQuit, WithDevicesOnlineAsksAndStayKeepsEverythingRunning) {
    AppShell& shell = makeShell();
    connectCrew(*model_, 3);
    shell.showMainWindow();
    shell.requestQuit();
    QMessageBox* question = shell.quitQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), catalog("p.quit.title"));
    EXPECT_EQ(question->informativeText(), QString::fromStdString(L10n::t("p.quit.body", {{"n", "3"}})));
    EXPECT_TRUE(question->informativeText().startsWith(QStringLiteral("3 ")));
    auto* stay = question->findChild<QPushButton*>(QStringLiteral("quitStay"));
    auto* quit = question->findChild<QPushButton*>(QStringLiteral("quitQuit"));
    ASSERT_NE(stay, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(question->defaultButton(), stay);
    EXPECT_EQ(stay->text(), catalog("p.quit.stay"));
    // A second request while it is up asks no second question.
    shell.requestQuit();
    EXPECT_EQ(shell.quitQuestion(), question);

    QTest::mouseClick(stay, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.quitQuestion() == nullptr; }, kWaitMs));
    QApplication::processEvents();
    EXPECT_FALSE(model_->stopped());
    EXPECT_TRUE(exits_.empty());
    EXPECT_TRUE(shell.mainWindow()->isVisible());

    shell.requestQuit();
    ASSERT_NE(shell.quitQuestion(), nullptr);
    QTest::mouseClick(shell.quitQuestion()->findChild<QPushButton*>(QStringLiteral("quitQuit")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exits_.empty(); }, kWaitMs));
    EXPECT_TRUE(model_->stopped());
    EXPECT_EQ(exits_, std::vector<int>{AppShell::exitStopped});
}

TEST_F(AppShellQuit, EscapeOnTheQuestionIsStaying) {
    AppShell& shell = makeShell();
    connectCrew(*model_, 1);
    shell.requestQuit();
    ASSERT_NE(shell.quitQuestion(), nullptr);
    QTest::keyClick(shell.quitQuestion(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.quitQuestion() == nullptr; }, kWaitMs));
    QApplication::processEvents();
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(model_->stopped());
}

struct CloseCase {
    const char* name;
    bool tray;
    std::int64_t online;
    bool windowStays;
    bool asks;
    std::vector<int> exits;
};

class AppShellClose : public ShellFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AppShellClose, ClosingTheMainWindow) {
    const CloseCase& c = GetParam();
    AppShell& shell = makeShell(c.tray);
    connectCrew(*model_, c.online);
    shell.showMainWindow();
    ASSERT_TRUE(shell.mainWindow()->isVisible());
    shell.mainWindow()->close();
    EXPECT_EQ(shell.mainWindow()->isVisible(), c.windowStays);
    EXPECT_EQ(shell.quitQuestion() != nullptr, c.asks);
    EXPECT_EQ(exits_, c.exits);
    EXPECT_EQ(model_->stopped(), !c.exits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppShellClose,
    ::testing::Values(
        // A tray can bring the window back: closing hides it and the station runs on.
        CloseCase{"TrayKeepsTheStation", true, 2, false, false, {}},
        // Without a tray nothing could: closing is quitting, with the question while devices are online...
        CloseCase{"NoTrayAsks", false, 2, true, true, {}},
        // ...and at once while none is.
        CloseCase{"NoTrayNobodyOnline", false, 0, false, false, {AppShell::exitStopped}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(AppShellQuit, CtrlQAndCtrlCommaReachTheShellFromEitherWindow) {
    AppShell& shell = makeShell();
    connectCrew(*model_, 1);
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    QTest::keyClick(shell.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shell.settingsWindow()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.settingsWindow()));
    QTest::keyClick(shell.settingsWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_NE(shell.quitQuestion(), nullptr);
}

TEST_F(AppShellQuit, SettingsTileOpensTheSettingsWindowShowingItsTitle) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    auto* tile = shell.mainWindow()->findChild<QAbstractButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_TRUE(shell.settingsWindow()->isVisible());
    EXPECT_EQ(shell.settingsWindow()->windowTitle(), catalog("p.nav.settings"));
    // It opens on the general pane.
    auto* title = shell.settingsWindow()->findChild<OVLabel*>(QStringLiteral("settingsTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), catalog("p.set.general"));
}

TEST_F(AppShellQuit, QuitAndSettingsKeysAreEachBoundOnceAndTriggerWithoutAmbiguity) {
    AppShell& shell = makeShell();
    for (QAction* action : {shell.quitAction(), shell.settingsAction()}) {
        const QList<QKeySequence> keys = action->shortcuts();
        ASSERT_FALSE(keys.isEmpty());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            EXPECT_FALSE(keys[i].isEmpty());
            EXPECT_EQ(keys.indexOf(keys[i]), i) << keys[i].toString().toStdString() << " is bound twice";
        }
    }
    connectCrew(*model_, 1);
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    QtWarnings warnings;
    QTest::keyClick(shell.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_NE(shell.quitQuestion(), nullptr);
    EXPECT_TRUE(warnings.caught().isEmpty()) << warnings.caught().toStdString();
}

struct ShortcutCase {
    const char* name;
    QKeySequence own;
    QList<QKeySequence> platform;
    QList<QKeySequence> expected;
};

class DistinctShortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(DistinctShortcuts, KeepsEachKeyOnceInOrderAndDropsEmptyOnes) {
    const ShortcutCase& c = GetParam();
    EXPECT_EQ(shell::distinctShortcuts(QList<QKeySequence>{c.own} + c.platform), c.expected);
}

const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
const QKeySequence ctrlComma(Qt::CTRL | Qt::Key_Comma);

INSTANTIATE_TEST_SUITE_P(PlatformExpansions, DistinctShortcuts,
                         ::testing::Values(
                             // X11 and macOS: the standard quit key is the action's own.
                             ShortcutCase{"SameKey", ctrlQ, {ctrlQ}, {ctrlQ}},
                             // Windows: a second, different key stays.
                             ShortcutCase{"OtherKey",
                                          ctrlQ,
                                          {QKeySequence(Qt::ALT | Qt::Key_F4)},
                                          {ctrlQ, QKeySequence(Qt::ALT | Qt::Key_F4)}},
                             // A desktop whose standard key lists the own key after another.
                             ShortcutCase{"OwnKeyLater",
                                          ctrlComma,
                                          {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma), ctrlComma},
                                          {ctrlComma, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma)}},
                             // No standard key at all, or an empty one.
                             ShortcutCase{"NoneOnThePlatform", ctrlComma, {}, {ctrlComma}},
                             ShortcutCase{"EmptyBinding", ctrlComma, {QKeySequence()}, {ctrlComma}}),
                         [](const ::testing::TestParamInfo<ShortcutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AppShellQuit, QuitQuestionFollowsTheCrewDeviceCountWhileOpen) {
    AppShell& shell = makeShell();
    connectCrew(*model_, 3);
    shell.showMainWindow();
    shell.requestQuit();
    ASSERT_NE(shell.quitQuestion(), nullptr);
    // One device has a sentence of its own; the station's own talk device is never counted.
    for (const std::int64_t count : {5, 1, 2}) {
        connectCrew(*model_, count);
        EXPECT_EQ(shell.quitQuestion()->informativeText(),
                  count == 1
                      ? catalog("p.quit.bodyOne")
                      : QString::fromStdString(L10n::t("p.quit.body", {{"n", std::to_string(count)}})));
    }
}

// The tray and the quit question count the same devices: the crew's, never the station's own talk device
// (which holds the production role and so counts among the connected roles).
TEST_F(AppShellQuit, TheTrayAndTheQuitQuestionCountTheSameCrewDevices) {
    AppShell& shell = makeShell();
    TrayPanel tray(*model_);
    // With none, quitting asks nothing and quits: that case is the last.
    for (const std::int64_t crew : {1, 2, 5, 6, 0}) {
        SCOPED_TRACE(crew);
        model_->setConnectedCount(crew + 1);
        connectCrew(*model_, crew);
        TrayFacts live = tray.facts();
        EXPECT_EQ(live.connectedCount, crew);
        live.serverRunning = true;
        EXPECT_EQ(TrayPanel::stateDetail(live),
                  crew == 1 ? L10n::t("p.tray.oneDeviceConnected")
                            : L10n::t("p.tray.devicesConnected", {{"n", std::to_string(crew)}}));
        shell.requestQuit();
        if (crew == 0) {
            EXPECT_EQ(shell.quitQuestion(), nullptr);
            EXPECT_EQ(exits_, std::vector<int>{AppShell::exitStopped});
            continue;
        }
        ASSERT_NE(shell.quitQuestion(), nullptr);
        EXPECT_EQ(shell.quitQuestion()->informativeText(),
                  crew == 1 ? catalog("p.quit.bodyOne")
                            : QString::fromStdString(L10n::t("p.quit.body", {{"n", std::to_string(crew)}})));
        QTest::keyClick(shell.quitQuestion(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell.quitQuestion() == nullptr; }, kWaitMs));
    }
}

TEST_F(AppShellQuit, OneCrewDeviceIsOneDeviceInEveryLanguage) {
    AppShell& shell = makeShell();
    connectCrew(*model_, 1);
    for (const AppLocale locale : AppLocale::allCases) {
        SCOPED_TRACE(std::string(locale.rawValue()));
        LocaleSwitch::shared().setCurrent(locale);
        shell.requestQuit();
        ASSERT_NE(shell.quitQuestion(), nullptr);
        EXPECT_EQ(shell.quitQuestion()->informativeText(), catalog("p.quit.bodyOne"));
        EXPECT_FALSE(shell.quitQuestion()->informativeText().contains(QLatin1Char('1')));
        QTest::keyClick(shell.quitQuestion(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shell.quitQuestion() == nullptr; }, kWaitMs));
    }
    EXPECT_TRUE(exits_.empty());
}

// Records whether the station had already stopped when a window went away.
class HideWitness : public QObject {
public:
    HideWitness(AppModel& model, QWidget& window) : model_(model) { window.installEventFilter(this); }
    std::optional<bool> stoppedAtHide;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && !stoppedAtHide) stoppedAtHide = model_.stopped();
        return false;
    }

private:
    AppModel& model_;
};

TEST_F(AppShellQuit, WindowsGoBeforeTheStationStops) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    shell.showSettings();
    HideWitness main(*model_, *shell.mainWindow());
    HideWitness settings(*model_, *shell.settingsWindow());
    shell.quitInOrder();
    for (const HideWitness* witness : {&main, &settings}) {
        ASSERT_TRUE(witness->stoppedAtHide.has_value());
        EXPECT_FALSE(*witness->stoppedAtHide);
    }
    EXPECT_TRUE(model_->stopped());
    EXPECT_EQ(exits_, std::vector<int>{AppShell::exitStopped});
}

TEST_F(AppShellQuit, SettingsWindowOpensCentredOverTheMainWindowOrTheScreen) {
    for (const bool withMainWindow : {false, true}) {
        SCOPED_TRACE(withMainWindow ? "over the main window" : "on the screen");
        shell_.reset();
        AppShell& shell = makeShell();
        QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        if (withMainWindow) {
            shell.mainWindow()->move(area.topLeft() + QPoint(140, 90));
            shell.showMainWindow();
            area = shell.mainWindow()->frameGeometry();
        }
        shell.showSettings();
        const QPoint centre = shell.settingsWindow()->frameGeometry().center();
        EXPECT_LE((centre - area.center()).manhattanLength(), 4)
            << centre.x() << "," << centre.y() << " vs " << area.center().x() << "," << area.center().y();
    }
}

// A question open on the settings window stays above it when the window is asked for again from the main
// window: raised over its own question, the settings window would take no click and show nothing to answer.
TEST_F(AppShellQuit, TheSettingsWindowComesForwardUnderItsOpenQuestion) {
    WindowStack stack;
    AppShell& shell = makeShell();
    shell.showMainWindow();
    shell.showSettings();
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessavane Orvanta"),
                                     QStringLiteral("Remove?"), QMessageBox::Cancel, shell.settingsWindow());
    question->setObjectName(QStringLiteral("settingsQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->open();
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    QTest::keyClick(shell.mainWindow(), Qt::Key_Comma, Qt::ControlModifier);
    expectAnswerable(stack, question);
}

// ---- Direction settings
// ------------------------------------------------------------------------------------

struct ShellDirectionCase {
    const char* name;
    const char* saved;
    AppLocale before;
    bool rtl;
};

class AppShellDirection : public ShellFixture, public ::testing::WithParamInterface<ShellDirectionCase> {
protected:
    void TearDown() override {
        ShellFixture::TearDown();
        QSettings().remove(QStringLiteral("ov2.panelLocale"));
    }
};

// As the application starts: the saved language is only known once the model is built.
TEST_P(AppShellDirection, FollowTheSavedPanelLanguage) {
    const ShellDirectionCase& c = GetParam();
    QSettings().setValue(QStringLiteral("ov2.panelLocale"), QString::fromLatin1(c.saved));
    L10n::setCurrent(c.before);
    makeModel();
    makeShell();
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("AppleTextDirection")).toBool(), c.rtl);
    EXPECT_EQ(settings.value(QStringLiteral("NSForceRightToLeftWritingDirection")).toBool(), c.rtl);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppShellDirection,
                         ::testing::Values(ShellDirectionCase{"HebrewSaved", "he", AppLocale::en, true},
                                           ShellDirectionCase{"FrenchSaved", "fr", AppLocale::he, false}),
                         [](const ::testing::TestParamInfo<ShellDirectionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Backups handed over
// -----------------------------------------------------------------------------------

using AppShellBackup = ShellFixture;

TEST_F(AppShellBackup, HandedBytesReachTheModelOnALaterTurnAndTheWindowAsks) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    // Sealed as a system backup is, as far as can be told before the restore opens it.
    QByteArray bytes("TOVX\1\0\0\0\0\1x", 11);
    bytes.append(QByteArray(32, '\0'));
    shell.openBackup(bytes);
    // Not inside the call: the model may be on its way up.
    EXPECT_FALSE(model_->openedBackupData().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->openedBackupData().has_value(); }, kWaitMs));
    EXPECT_EQ(*model_->openedBackupData(), Bytes(bytes.begin(), bytes.end()));
    QMessageBox* question = shell.mainWindow()->view()->restoreQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), catalog("p.restore.openedSystemTitle"));
    // "&" in a catalog text stays an ampersand on the button.
    auto* confirm = question->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), catalog("p.restore.confirm").replace(QLatin1Char('&'), QStringLiteral("&&")));

    // Cancel forgets the file; the question does not come back by itself.
    ASSERT_TRUE(waitTakesAnswers(question));
    QTest::mouseClick(question->findChild<QAbstractButton*>(QStringLiteral("restoreCancel")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->openedBackupData().has_value(); }, kWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(shell.mainWindow()->view()->restoreQuestion(), nullptr);
}

TEST_F(AppShellBackup, ConfirmBeforeTheServerRunsReportsTheFailureAsPlainText) {
    AppShell& shell = makeShell();
    shell.showMainWindow();
    shell.openBackup(QByteArray(
        R"({"exportedAt": "2026-03-14T19:05:00Z", "format": "tessavane-orvanta-show", "show": {}, "version": 1})"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shell.mainWindow()->view()->restoreQuestion() != nullptr; }, kWaitMs));
    ASSERT_TRUE(waitTakesAnswers(shell.mainWindow()->view()->restoreQuestion()));
    QTest::mouseClick(shell.mainWindow()->view()->restoreQuestion()->findChild<QAbstractButton*>(
                          QStringLiteral("restoreConfirm")),
                      Qt::LeftButton);
    EXPECT_FALSE(model_->openedBackupData().has_value());
    QMessageBox* outcome = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (outcome = shell.mainWindow()->findChild<QMessageBox*>(QStringLiteral("restoreOutcome")));
        },
        kWaitMs));
    EXPECT_EQ(outcome->text(), catalog("p.restore.failed"));
    EXPECT_EQ(outcome->informativeText(), catalog("p.app.serverNotUp"));
    EXPECT_EQ(outcome->textFormat(), Qt::PlainText);
    for (QLabel* label : outcome->findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->pixmap().isNull()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// ---- Questions from outside the main window
// ------------------------------------------------------------------------------------------------

// A question that comes from outside the main window (a file a second start hands over, the tray, a crew
// device's ask, an answer that arrives later) opens over the window it belongs to, which comes forward first.
// Where no window manager keeps a dialog above its window, a window raised after its question covers it: the
// window then ignores every click (the question is modal for it) and nothing is left to answer.

// Where the main window is when the question comes.
enum class WindowPlace { behindSettings, closedToTray, minimised };

struct QuestionContext {
    AppShell& shell;
    AppModel& model;
    DesktopDialogs& dialogs;
};

struct OutsideQuestionCase {
    const char* name;
    // Done with the main window in front, before it goes to its place; may do nothing.
    void (*before)(QuestionContext&);
    // What comes from outside.
    void (*arrive)(QuestionContext&);
    // The question the operator must see and answer; null while it is not up.
    QWidget* (*question)(QuestionContext&);
};

QByteArray showBackup() {
    return QByteArray(
        R"({"exportedAt": "2026-03-14T19:05:00Z", "format": "tessavane-orvanta-show", "show": {}, "version": 1})");
}

QWidget* restoreQuestion(QuestionContext& c) {
    return c.shell.mainWindow()->view()->restoreQuestion();
}

QWidget* mainWindowBox(QuestionContext& c, const char* name) {
    return c.shell.mainWindow()->findChild<QMessageBox*>(QLatin1String(name));
}

void askToRestore(QuestionContext& c) {
    c.shell.openBackup(showBackup());
    ASSERT_TRUE(QTest::qWaitFor([&] { return restoreQuestion(c) != nullptr; }, kWaitMs));
}

void nothingBefore(QuestionContext&) {}

// A click on a row of the tray panel, which opens under the tray icon first.
void clickTrayRow(QuestionContext& c, const char* row) {
    c.shell.openTrayPanel();
    ASSERT_NE(c.shell.trayPanel(), nullptr);
    auto* button = c.shell.trayPanel()->findChild<QAbstractButton*>(QLatin1String(row));
    ASSERT_NE(button, nullptr) << row;
    QTest::mouseClick(button, Qt::LeftButton);
}

const OutsideQuestionCase outsideQuestions[] = {
    // A second start hands a backup over: the restore question.
    {"BackupHandedOver", nothingBefore, [](QuestionContext& c) { c.shell.openBackup(showBackup()); },
     restoreQuestion},
    // A file no import takes: the refusal.
    {"UnusableFileHandedOver", nothingBefore,
     [](QuestionContext& c) { c.shell.openBackup(QByteArray("not a backup")); },
     [](QuestionContext& c) { return mainWindowBox(c, "restoreRefused"); }},
    // Quit from the tray panel while a crew device is online: the question before quitting.
    {"QuitFromTheTray", [](QuestionContext& c) { connectCrew(c.model, 1); },
     [](QuestionContext& c) { clickTrayRow(c, "quitRow"); },
     [](QuestionContext& c) -> QWidget* { return c.shell.quitQuestion(); }},
    // A crew device asks for the role while a restore question is open: the window comes forward for the
    // ask, and the open question stays above it.
    {"DeviceAskOverAnOpenQuestion", askToRestore,
     [](QuestionContext& c) {
         c.model.setHandoverAsk(HandoverAskedPayload{"r1", "Tablet", "Production", 20});
     },
     restoreQuestion},
    // The tray panel opens the window while a restore question is open.
    {"TrayOpensTheWindowUnderAnOpenQuestion", askToRestore,
     [](QuestionContext& c) { clickTrayRow(c, "openRow"); }, restoreQuestion},
    // The restore's outcome arrives after the window went (here the import fails at once: no server runs).
    {"RestoreOutcomeArrivesLater",
     [](QuestionContext& c) {
         askToRestore(c);
         auto* confirm = restoreQuestion(c)->findChild<QAbstractButton*>(QStringLiteral("restoreConfirm"));
         ASSERT_NE(confirm, nullptr);
         ASSERT_TRUE(waitTakesAnswers(c.shell.mainWindow()->view()->restoreQuestion()));
         QTest::mouseClick(confirm, Qt::LeftButton);
     },
     nothingBefore, [](QuestionContext& c) { return mainWindowBox(c, "restoreOutcome"); }},
    // A page's question or file choice whose answer to a file or the engine comes later.
    {"PageAsksLater", nothingBefore,
     [](QuestionContext& c) {
         c.dialogs.ask({"", "Replace?", "Replace", "Cancel", true}, [](bool) {});
     },
     [](QuestionContext& c) -> QWidget* { return c.dialogs.openMessageBox(); }},
    {"PageChoosesAFileLater", nothingBefore,
     [](QuestionContext& c) {
         c.dialogs.chooseFileToSave({"Save", "Gala.csv", {}}, [](std::optional<std::filesystem::path>) {});
     },
     [](QuestionContext& c) -> QWidget* { return c.dialogs.openFileDialog(); }},
};

struct OutsideQuestionParam {
    OutsideQuestionCase question;
    WindowPlace place;
};

std::string outsideQuestionName(const OutsideQuestionParam& param) {
    return std::string(param.question.name) + "_" +
           (param.place == WindowPlace::behindSettings ? "BehindSettings"
            : param.place == WindowPlace::closedToTray ? "ClosedToTray"
                                                       : "Minimised");
}

void PrintTo(const OutsideQuestionParam& param, std::ostream* os) {
    *os << outsideQuestionName(param);
}

class AppShellOutsideQuestion : public ShellFixture,
                                public ::testing::WithParamInterface<OutsideQuestionParam> {};

TEST_P(AppShellOutsideQuestion, OpensAboveItsWindowWhichComesForwardFirst) {
    const OutsideQuestionParam& p = GetParam();
    WindowStack stack;
    AppShell& shell = makeShell(true);
    DesktopDialogs dialogs;
    dialogs.setMainWindow(shell.mainWindow());
    QuestionContext context{shell, *model_, dialogs};
    shell.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    ASSERT_NO_FATAL_FAILURE(p.question.before(context));

    switch (p.place) {
    case WindowPlace::behindSettings:
        shell.showSettings();
        break;
    case WindowPlace::closedToTray:
        shell.mainWindow()->close();
        ASSERT_FALSE(shell.mainWindow()->isVisible());
        break;
    case WindowPlace::minimised:
        shell.mainWindow()->showMinimized();
        break;
    }
    // The window system has taken the window where it went.
    settleLayouts();
    ASSERT_NO_FATAL_FAILURE(p.question.arrive(context));
    QWidget* question = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (question = p.question.question(context)) != nullptr; }, kWaitMs));
    expectAnswerable(stack, question);
}

std::vector<OutsideQuestionParam> outsideQuestionParams() {
    std::vector<OutsideQuestionParam> params;
    for (const OutsideQuestionCase& question : outsideQuestions)
        for (const WindowPlace place :
             {WindowPlace::behindSettings, WindowPlace::closedToTray, WindowPlace::minimised})
            params.push_back({question, place});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Cases, AppShellOutsideQuestion, ::testing::ValuesIn(outsideQuestionParams()),
                         [](const ::testing::TestParamInfo<OutsideQuestionParam>& info) {
                             return outsideQuestionName(info.param);
                         });

// A file handed over while the start-up card is up (from the command line) is asked about at once; the
// window fades in under it, and the tray panel, which opens once after the card, stays closed while the
// question waits.
TEST_F(AppShellBackup, AFileHandedOverDuringTheCardIsAskedAboveTheWindowThatFadesIn) {
    WindowStack stack;
    makeModel();
    AppShell::Options shellOptions;
    shellOptions.splash = quickSplash();
    // The panel's turn comes straight after the card's, on a later turn of the loop.
    shellOptions.splash.panelOpening = std::chrono::milliseconds(0);
    shellOptions.trayAvailable = true;
    shellOptions.exit = [this](int status) { exits_.push_back(status); };
    shell_ = std::make_unique<AppShell>(*model_, shellOptions);
    AppShell& shell = *shell_;
    bool closed = false;
    QObject::connect(&shell.splash(), &SplashController::closed, &shell, [&] { closed = true; });
    shell.start();
    shell.openBackup(showBackup());
    QMessageBox* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = shell.mainWindow()->view()->restoreQuestion()); },
                                bootWaitMs));
    // Behind the card the window waits for the fade.
    EXPECT_FALSE(closed);
    EXPECT_FALSE(shell.mainWindow()->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, bootWaitMs));
    // The second activation and the panel's turn, each posted for a later turn.
    settleLayouts();
    expectAnswerable(stack, question);
    EXPECT_TRUE(shell.trayPanel() == nullptr || !shell.trayPanel()->isVisible());
}

// A page's question that comes while the start-up card is up goes on the main window, which waits behind the
// card for the fade and then comes forward under it.
TEST_F(AppShellBoot, APageQuestionDuringTheCardWaitsWithItsWindowForTheFade) {
    WindowStack stack;
    makeModel();
    AppShell::Options shellOptions;
    shellOptions.splash = quickSplash();
    shellOptions.exit = [this](int status) { exits_.push_back(status); };
    shell_ = std::make_unique<AppShell>(*model_, shellOptions);
    AppShell& shell = *shell_;
    DesktopDialogs dialogs;
    dialogs.setMainWindow(shell.mainWindow());
    bool closed = false;
    QObject::connect(&shell.splash(), &SplashController::closed, &shell, [&] { closed = true; });
    shell.start();
    ASSERT_NE(shell.splash().panel(), nullptr);
    dialogs.ask({"", "Replace?", "Replace", "Cancel", true}, [](bool) {});
    QMessageBox* question = dialogs.openMessageBox();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->parentWidget(), shell.mainWindow());
    // Behind the card the window waits for the fade.
    EXPECT_FALSE(closed);
    EXPECT_FALSE(shell.mainWindow()->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, bootWaitMs));
    settleLayouts();
    expectAnswerable(stack, question);
}

} // namespace
} // namespace ov::test
