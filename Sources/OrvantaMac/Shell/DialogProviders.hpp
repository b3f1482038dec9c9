#pragma once

// The desktop's answers to the model's file choices and questions: a file dialog and a message box, opened
// without a nested event loop. With a window of the application to attach to, the dialog is modal for that
// window only; without one, a file dialog stands free and non-modal, and a message box is modal for the
// application (nothing else can take the operator's answer), both still without blocking the main thread.
//
// A file dialog attaches to the main window, or to the active window when the main window is not shown; a
// message box to the active window first, then the main window. Only a window the operator works in takes a
// dialog (not the tray panel or the start-up card, which go by themselves); a main window that is closed
// or minimised comes back first and the dialog opens over it. Every answer is given exactly once, on the
// main thread, also when the dialog is destroyed without being answered (then as a cancel).

#include "OrvantaMac/Model/BootOptions.hpp"

#include <QPointer>
#include <QWidget>

class QFileDialog;
class QMessageBox;

namespace ov {

class DesktopDialogs final : public FileDialogProvider, public AlertProvider {
public:
    DesktopDialogs() = default;
    ~DesktopDialogs() override = default;
    DesktopDialogs(const DesktopDialogs&) = delete;
    DesktopDialogs& operator=(const DesktopDialogs&) = delete;

    // The operator's main window, once the shell made it; it may go before the provider does.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    // The windows a dialog would attach to now (the main window also while it is closed, to bring it back);
    // null: free-standing.
    QWidget* fileDialogWindow() const;
    QWidget* alertWindow() const;

    void chooseFileToSave(Request request, Answer answer) override;
    void chooseFileToOpen(Request request, Answer answer) override;
    void inform(Alert alert) override;
    void ask(Alert alert, std::function<void(bool)> answer) override;

    // The dialog of the newest call, while it is open (for tests and for bringing it forward).
    QFileDialog* openFileDialog() const;
    QMessageBox* openMessageBox() const;

    // Where every file dialog opens: the folder of the file last chosen in one (kept in the user settings
    // under `lastFolderKey`) while it is still a folder, else the home folder; never the process's working
    // folder, which is "/" when the station is started from a menu.
    static QString startFolder();
    // Keeps the folder of `chosenFile` for the next file dialog.
    static void rememberFolderOf(const QString& chosenFile);
    static constexpr const char* lastFolderKey = "orvanta-file-dialog-folder";

private:
    // The active window when it is one a dialog may attach to.
    static QWidget* activeWorkingWindow();
    QWidget* shownMainWindow() const;
    void chooseFile(bool save, Request request, Answer answer);
    QMessageBox* messageBox(const Alert& alert);

    QPointer<QWidget> mainWindow_;
    QPointer<QFileDialog> fileDialog_;
    QPointer<QMessageBox> messageBox_;
};

} // namespace ov
