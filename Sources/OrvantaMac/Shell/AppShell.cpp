#include "OrvantaMac/Shell/AppShell.hpp"

#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/BootTexts.hpp"
#include "OrvantaMac/Settings/GeneralPane.hpp"
#include "OrvantaMac/Settings/SettingsWindow.hpp"
#include "OrvantaMac/Shell/AppIcon.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/SplashPanel.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"
#include "OrvantaMac/Widgets/FocusInSight.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace ov {

using shell::qs;

AppShell::AppShell(AppModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), options_(std::move(options)),
      trayAvailable_(options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      splash_(options_.splash) {
    // The model has loaded the saved panel language by now: the direction follows it.
    writeDirectionSettings();
    // Closing the last window keeps the station running when a tray icon can bring it back.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The focus that comes into a scrolling page or pane from outside it brings its control into sight.
    keepFocusInSight();
    mainWindow_ = std::make_unique<MainWindow>(model_);
    mainWindow_->setCloseHandler([this] { return mainWindowClosing(); });
    // A question of the window's own that comes while it is closed or minimised brings it back first.
    mainWindow_->setForwardHandler([this] { showMainWindow(); });
    connect(mainWindow_.get(), &MainWindow::settingsRequested, this, &AppShell::showSettings);
    settingsWindow_ = std::make_unique<SettingsWindow>(model_);
    buildActions();
    if (trayAvailable_) buildTray();
    // An ask left unanswered hands the production role away: a closed or minimised window comes forward.
    connect(new HandoverAttention(model_, this), &HandoverAttention::bringForwardRequested, this,
            &AppShell::showMainWindow);
    splash_.setOpenTrayPanel([this] { openTrayPanel(); });
    // The switch may come from any thread; the rebuild runs on a later turn of the main thread, never
    // inside the signal of a control it deletes.
    localeListener_ = LocaleSwitch::shared().addListener([guard = QPointer<AppShell>(this)](std::int64_t) {
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
                if (guard) guard->applyLanguage();
            },
            Qt::QueuedConnection);
    });
    applyLanguage();
}

AppShell::~AppShell() {
    LocaleSwitch::shared().removeListener(localeListener_);
    if (quitQuestion_) delete quitQuestion_.data();
    if (translatorInstalled_) QCoreApplication::removeTranslator(&qtTranslator_);
}

void AppShell::buildActions() {
    settingsAction_ = new QAction(this);
    settingsAction_->setShortcuts(
        shell::distinctShortcuts(QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence::Preferences));
    settingsAction_->setShortcutContext(Qt::WindowShortcut);
    connect(settingsAction_, &QAction::triggered, this, &AppShell::showSettings);
    quitAction_ = new QAction(this);
    quitAction_->setShortcuts(
        shell::distinctShortcuts(QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence::Quit));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction_, &QAction::triggered, this, &AppShell::requestQuit);
    for (QWidget* window :
         {static_cast<QWidget*>(mainWindow_.get()), static_cast<QWidget*>(settingsWindow_.get())}) {
        window->addAction(settingsAction_);
        window->addAction(quitAction_);
    }
}

void AppShell::buildTray() {
    tray_ = std::make_unique<QSystemTrayIcon>(AppIcon::tray());
    trayMenu_ = std::make_unique<QMenu>();
    openAction_ = trayMenu_->addAction(QString());
    connect(openAction_, &QAction::triggered, this, &AppShell::showMainWindow);
    trayQuitAction_ = trayMenu_->addAction(QString());
    connect(trayQuitAction_, &QAction::triggered, this, &AppShell::requestQuit);
    tray_->setContextMenu(trayMenu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger || quitting_) return;
        ensureTrayPanel().toggle(tray_->geometry());
    });
    tray_->show();
}

void AppShell::retranslate() {
    settingsAction_->setText(shell::buttonText(L10n::t("p.nav.settings")));
    quitAction_->setText(shell::buttonText(L10n::t("p.tray.quit")));
    if (tray_) {
        tray_->setToolTip(QStringLiteral("Tessavane Orvanta"));
        openAction_->setText(shell::buttonText(L10n::t("p.tray.openPanel")));
        trayQuitAction_->setText(shell::buttonText(L10n::t("p.tray.quit")));
        trayMenu_->setLayoutDirection(QGuiApplication::layoutDirection());
    }
}

void AppShell::writeDirectionSettings() {
    settings::writeDirectionSettings(L10n::current());
}

void AppShell::applyLanguage() {
    const AppLocale locale = L10n::current();
    // One place for the direction: dialogs, message boxes and menus follow the application's.
    QGuiApplication::setLayoutDirection(locale.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    if (translatorInstalled_) {
        QCoreApplication::removeTranslator(&qtTranslator_);
        translatorInstalled_ = false;
    }
    if (locale != AppLocale::en && qtTranslator_.load(QStringLiteral("qtbase_") + qs(locale.rawValue()),
                                                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        translatorInstalled_ = QCoreApplication::installTranslator(&qtTranslator_);
    retranslate();
    // The first call comes from the constructor, with the contents just built.
    if (contentsBuilt_) {
        // The tray panel follows the language on its own.
        mainWindow_->rebuild();
        settingsWindow_->rebuild();
    }
    contentsBuilt_ = true;
    Q_EMIT languageApplied();
}

void AppShell::start(bool withSplash) {
    if (quitting_) return;
    if (withSplash) {
        splash_.begin();
        // Putting a window up may run events, a stop among them: then nothing more starts.
        if (quitting_) return;
        splash_.registerMainWindow(mainWindow_.get());
        splash_.setStage(qs(model_.bootStage()));
        connect(&model_, &AppModel::bootStageChanged, this,
                [this] { splash_.setStage(qs(model_.bootStage())); });
    } else {
        splash_.registerMainWindow(mainWindow_.get());
    }
    model_.boot([guard = QPointer<AppShell>(this)] {
        if (guard) guard->bootEnded();
    });
}

int AppShell::run() {
    if (exited_) return *exited_;
    return QCoreApplication::exec();
}

void AppShell::stopOnSignalPipe(int readEnd) {
    stopNotifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(stopNotifier_.get(), &QSocketNotifier::activated, this, [this, readEnd] {
        char drained[16];
        while (::read(readEnd, drained, sizeof drained) > 0) {
        }
        quitInOrder();
    });
}

void AppShell::refuseDataDirectory(const std::filesystem::path& directory, const std::string& reason) {
    exitStatus_ = exitDataDirectoryUnusable;
    const std::string error = isolatedText(qs(reason)).toStdString();
    const std::string path = isolatedText(QFile::decodeName(directory.c_str())).toStdString();
    model_.refuseStart(L10n::t(BootTexts::dataDirectoryFailed, {{"error", error}, {"path", path}}));
}

void AppShell::bootEnded() {
    if (quitting_) return;
    if (model_.serverRunning()) {
        splash_.finish();
        return;
    }
    if (model_.startRefused()) {
        // The card says why and closes; the window keeps saying it, and quitting reports it.
        splash_.fail(qs(model_.startupError().value_or(std::string())));
        return;
    }
    if (model_.identityFailed()) {
        // Nothing runs on a data directory the identity refuses: the splash shows why, then the application
        // ends instead of leaving an empty window.
        exitStatus_ = exitIdentityRefused;
        if (!splash_.panel()) {
            quitInOrder();
            return;
        }
        splash_.setOpenTrayPanel({});
        splash_.releaseMainWindow();
        connect(&splash_, &SplashController::closed, this, &AppShell::quitInOrder);
        splash_.fail(qs(model_.startupError().value_or(std::string())));
        return;
    }
    // The server did not start: the splash says so and closes; the window shows the details.
    exitStatus_ = exitServerFailed;
    splash_.fail(qs(L10n::t(BootTexts::serverFailedShort)));
}

void AppShell::showMainWindow() {
    if (quitting_) return;
    // Behind a splash that is still up the window waits for the fade.
    if (splash_.panel() && !splash_.finishing()) return;
    mainWindow_->setWindowOpacity(1.0);
    // A question open on the window stays above it: raised over its question, the window would take no
    // click and show nothing to answer.
    shell::bringForward(*mainWindow_);
}

void AppShell::showSettings() {
    if (quitting_) return;
    // Without a window manager a new window would open at the screen's corner: it opens over the main
    // window (or in the middle of the screen) the first time; later it keeps where it was put.
    if (!settingsWindow_->isVisible() && !settingsPlaced_) {
        settingsPlaced_ = true;
        settingsWindow_->ensurePolished();
        const QRect frame = settingsWindow_->frameGeometry();
        QRect area;
        if (mainWindow_->isVisible())
            area = mainWindow_->frameGeometry();
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        if (area.isValid())
            settingsWindow_->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    shell::bringForward(*settingsWindow_);
}

TrayPanel& AppShell::ensureTrayPanel() {
    if (!trayPanel_) {
        trayPanel_ = std::make_unique<TrayPanel>(model_);
        connect(trayPanel_.get(), &TrayPanel::openMainWindowRequested, this, &AppShell::showMainWindow);
        connect(trayPanel_.get(), &TrayPanel::quitRequested, this, &AppShell::requestQuit);
    }
    return *trayPanel_;
}

void AppShell::openTrayPanel() {
    // The panel belongs to the tray icon: without one there is nothing to drop it from.
    if (quitting_ || !tray_) return;
    ensureTrayPanel().popUp(tray_->geometry());
}

void AppShell::openBackup(QByteArray bytes) {
    // A later turn: the model and its window may be on the way up when the bytes arrive.
    QTimer::singleShot(0, this, [this, bytes = std::move(bytes)] {
        if (quitting_) return;
        // The window first, then the question over it (behind the start-up card the window waits, and the
        // fade brings the question up over it).
        showMainWindow();
        model_.setOpenedBackupData(Bytes(bytes.begin(), bytes.end()));
    });
}

bool AppShell::mainWindowClosing() {
    if (quitting_ || trayAvailable_) return true;
    // Without a tray nothing could bring the window back: closing it is quitting.
    requestQuit();
    return false;
}

void AppShell::requestQuit() {
    if (quitting_) return;
    // The crew's devices are what quitting takes down; the station's own talk device goes with it anyway.
    const std::int64_t online = model_.crewDevicesConnected();
    if (online < 1) {
        quitInOrder();
        return;
    }
    // The question belongs to the main window, which comes forward first, also from the tray while it is
    // closed: a question without a window is kept above none, and one raised before its window is covered.
    showMainWindow();
    if (quitQuestion_) {
        // Behind the start-up card the window waits; its question is raised on its own.
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessavane Orvanta"),
                                qs(L10n::t("p.quit.title")), QMessageBox::NoButton, mainWindow_.get());
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const auto countText = [](std::int64_t count) {
        if (count == 1) return qs(L10n::t("p.quit.bodyOne"));
        return qs(L10n::t("p.quit.body", {{"n", std::to_string(count)}}));
    };
    box->setInformativeText(countText(online));
    shell::plainTexts(*box);
    QPushButton* stay = box->addButton(shell::buttonText(L10n::t("p.quit.stay")), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("quitStay"));
    QPushButton* quit =
        box->addButton(shell::buttonText(L10n::t("p.quit.quit")), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitQuit"));
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    connect(box, &QMessageBox::finished, this, [this, box, quit] {
        if (box->clickedButton() == static_cast<QAbstractButton*>(quit))
            QTimer::singleShot(0, this, &AppShell::quitInOrder);
    });
    // Devices come and go while the operator reads: the count stays the current one.
    connect(&model_, &AppModel::deviceRowsChanged, box,
            [this, box, countText] { box->setInformativeText(countText(model_.crewDevicesConnected())); });
    quitQuestion_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void AppShell::quitInOrder() {
    if (quitting_) return;
    quitting_ = true;
    if (quitQuestion_) quitQuestion_->close();
    // A card still on its way out must not bring the main window back up.
    splash_.releaseMainWindow();
    // The windows go first, so that nothing sits frozen on the screen while the station stops; the window
    // system hears of it before the stop takes the main thread.
    if (trayPanel_) trayPanel_->hide();
    if (splash_.panel()) splash_.panel()->hide();
    settingsWindow_->hide();
    mainWindow_->hide();
    if (tray_) tray_->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Then the station stops in its own order: devices hear the end, the speech server and the audio stop,
    // the store is left whole.
    model_.shutdown();
    exitWith(exitStatus_);
}

void AppShell::exitWith(int status) {
    exited_ = status;
    if (options_.exit)
        options_.exit(status);
    else if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(status);
    // Before any loop runs an exit would be lost: run() gives the status instead of entering one.
}

} // namespace ov
