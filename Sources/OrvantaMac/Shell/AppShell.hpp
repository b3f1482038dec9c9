#pragma once

// The desktop application around the model: the splash while the station boots, the main window, the
// settings window and the tray icon; backup files handed to the station; the question before quitting while
// devices are online; the ordered stop, also on a stop signal at any moment of the start; and the language
// switch, which rebuilds every window's content and turns the whole application right to left for Hebrew.
// Main thread only.

#include "OrvantaMac/Shell/SplashController.hpp"

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTranslator>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace ov {

class AppModel;
class MainWindow;
class SettingsWindow;
class TrayPanel;

class AppShell final : public QObject {
    Q_OBJECT

public:
    // Exit statuses of the desktop: as the headless station's.
    static constexpr int exitStopped = 0;
    static constexpr int exitIdentityRefused = 2;
    static constexpr int exitServerFailed = 3;
    static constexpr int exitDataDirectoryUnusable = 4;

    struct Options {
        SplashController::Timing splash;
        // None: whatever the desktop offers (QSystemTrayIcon::isSystemTrayAvailable()).
        std::optional<bool> trayAvailable;
        // Ends the application with a status; when empty, QCoreApplication::exit while an event loop runs
        // (without one, run() returns the status).
        std::function<void(int)> exit;
    };

    explicit AppShell(AppModel& model, Options options = {}, QObject* parent = nullptr);
    ~AppShell() override;
    Q_DISABLE_COPY_MOVE(AppShell)

    // The splash first, then the model's boot; the main window waits behind the splash. Without the splash
    // (a start that only names "--snapshot-tray") the main window shows at once and boots the model.
    void start(bool withSplash = true);
    // Runs the application until it ends and gives its exit status. A station that ended before any event
    // loop ran (a stop taken while the start itself ran events: showing a window may) gives its status at
    // once: the loop would otherwise run for good, with nothing left to end it.
    int run();
    // A stop signal ends the station in order without a question, at any moment of the start as later: its
    // handler writes a byte to a pipe whose read end, non-blocking, is `readEnd`.
    void stopOnSignalPipe(int readEnd);
    // Before start(): the data directory cannot be created or its lock opened, so nothing may run. The card
    // shows why (`reason`, the system's, and the directory), then the window keeps showing it; quitting
    // ends the application with exitDataDirectoryUnusable.
    void refuseDataDirectory(const std::filesystem::path& directory, const std::string& reason);
    // Every quit goes here (Ctrl+Q, the tray's quit, closing the main window without a tray): with crew
    // devices online (the station's own talk device does not count) the operator is asked first, over the
    // main window, which comes forward before the question.
    void requestQuit();
    // Stops the model in order, then lets the windows go and ends the application. Also the stop signals'.
    void quitInOrder();
    // A backup file's bytes, from the command line or a second start: on a later turn the main window comes
    // forward, then the model takes them and the window offers the restore over itself.
    void openBackup(QByteArray bytes);
    // Shows the main window (restored when minimised) and raises it, with the questions open on it raised
    // above it again; behind the start-up card it waits for the fade.
    void showMainWindow();
    void showSettings();
    // The panel under the tray icon, made on first use; opened once after the splash (unless a question waits
    // for its answer), and by a click on the icon (which closes it again). Nothing without a tray.
    void openTrayPanel();

    // The two right-to-left user settings, true for Hebrew and false otherwise; written at every start, by
    // the constructor (after the model has loaded the saved panel language).
    static void writeDirectionSettings();
    // Direction, Qt's own translations and every window's content for the current panel language. Runs on
    // a queued call after each switch.
    void applyLanguage();

    MainWindow* mainWindow() const { return mainWindow_.get(); }
    SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    SplashController& splash() { return splash_; }
    QMessageBox* quitQuestion() const { return quitQuestion_; }
    QSystemTrayIcon* tray() const { return tray_.get(); }
    QAction* quitAction() const { return quitAction_; }
    QAction* settingsAction() const { return settingsAction_; }
    bool trayAvailable() const { return trayAvailable_; }
    bool quitting() const { return quitting_; }
    // The status the station ended with; none while it runs.
    std::optional<int> exited() const { return exited_; }
    TrayPanel* trayPanel() const { return trayPanel_.get(); }

Q_SIGNALS:
    // The windows' contents were rebuilt for a new panel language.
    void languageApplied();

private:
    void buildActions();
    void buildTray();
    void retranslate();
    void bootEnded();
    bool mainWindowClosing();
    void exitWith(int status);
    TrayPanel& ensureTrayPanel();

    AppModel& model_;
    Options options_;
    bool trayAvailable_;
    SplashController splash_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    QAction* openAction_ = nullptr;
    QAction* trayQuitAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QPointer<QMessageBox> quitQuestion_;
    std::unique_ptr<TrayPanel> trayPanel_;
    QTranslator qtTranslator_;
    bool translatorInstalled_ = false;
    bool contentsBuilt_ = false;
    bool quitting_ = false;
    bool settingsPlaced_ = false;
    int exitStatus_ = exitStopped;
    std::optional<int> exited_;
    std::unique_ptr<QSocketNotifier> stopNotifier_;
    std::uint64_t localeListener_ = 0;
};

} // namespace ov
