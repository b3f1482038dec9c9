#include "OrvantaMac/Shell/DialogProviders.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <utility>

namespace ov {

namespace {

using shell::qs;

// A button's label as shown: an "&" in the text ("Import & Replace") is a character, not a mnemonic mark.
QString buttonLabel(const std::string& text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An answer that is given once: the first call passes, later ones (a destroyed dialog after its answer) do
// nothing.
template <class Value>
class Once {
public:
    explicit Once(std::function<void(Value)> answer) : answer_(std::move(answer)) {}
    void operator()(Value value) {
        if (!answer_) return;
        auto answer = std::exchange(answer_, {});
        answer(std::move(value));
    }

private:
    std::function<void(Value)> answer_;
};

// Opens `dialog` as a dialog of `window` (modal for it alone), or on its own with `freeModality`. A window
// that is closed or minimised comes back first, so that the dialog opens over it (the main window through
// the shell, which holds it behind the start-up card).
void present(QDialog* dialog, QWidget* window, Qt::WindowModality freeModality) {
    if (window) {
        shell::bringBack(*window);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        return;
    }
    dialog->setWindowModality(freeModality);
    dialog->show();
}

} // namespace

QWidget* DesktopDialogs::shownMainWindow() const {
    return mainWindow_ && mainWindow_->isVisible() ? mainWindow_.data() : nullptr;
}

QWidget* DesktopDialogs::activeWorkingWindow() {
    QWidget* active = QApplication::activeWindow();
    return active && shell::holdsQuestions(*active) ? active : nullptr;
}

QWidget* DesktopDialogs::fileDialogWindow() const {
    if (QWidget* main = shownMainWindow()) return main;
    if (QWidget* active = activeWorkingWindow()) return active;
    return mainWindow_;
}

QWidget* DesktopDialogs::alertWindow() const {
    if (QWidget* active = activeWorkingWindow()) return active;
    return mainWindow_;
}

void DesktopDialogs::chooseFileToSave(Request request, Answer answer) {
    chooseFile(true, std::move(request), std::move(answer));
}

void DesktopDialogs::chooseFileToOpen(Request request, Answer answer) {
    chooseFile(false, std::move(request), std::move(answer));
}

void DesktopDialogs::chooseFile(bool save, Request request, Answer answer) {
    QWidget* window = fileDialogWindow();
    auto* dialog = new QFileDialog(window, qs(request.title));
    dialog->setObjectName(save ? QStringLiteral("saveFileDialog") : QStringLiteral("openFileDialog"));
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.extensions.empty()) {
        QStringList patterns;
        for (const std::string& extension : request.extensions)
            patterns << QStringLiteral("*.") + qs(extension);
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    dialog->setDirectory(startFolder());
    if (save && !request.proposedName.empty()) dialog->selectFile(qs(request.proposedName));

    auto once = std::make_shared<Once<std::optional<std::filesystem::path>>>(std::move(answer));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, once](int result) {
        const QString chosen = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        dialog->deleteLater();
        if (chosen.isEmpty()) {
            (*once)(std::nullopt);
            return;
        }
        rememberFolderOf(chosen);
        (*once)(std::filesystem::path(QFile::encodeName(chosen).toStdString()));
    });
    // Closed with its window, or deleted unanswered: a cancel.
    QObject::connect(dialog, &QObject::destroyed, qApp, [once] { (*once)(std::nullopt); });
    fileDialog_ = dialog;
    present(dialog, window, Qt::NonModal);
}

QString DesktopDialogs::startFolder() {
    const QString last = QSettings().value(QLatin1String(lastFolderKey)).toString();
    // A folder since removed, or a drive no longer there, gives way to the home folder.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void DesktopDialogs::rememberFolderOf(const QString& chosenFile) {
    QSettings().setValue(QLatin1String(lastFolderKey), QFileInfo(chosenFile).absolutePath());
}

QFileDialog* DesktopDialogs::openFileDialog() const {
    return fileDialog_;
}

QMessageBox* DesktopDialogs::openMessageBox() const {
    return messageBox_;
}

QMessageBox* DesktopDialogs::messageBox(const Alert& alert) {
    QWidget* window = alertWindow();
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("alertBox"));
    box->setIcon(QMessageBox::Information);
    if (!alert.title.empty()) box->setWindowTitle(qs(alert.title));
    // Texts from files and the server are plain text, whatever they look like.
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(alert.text));
    messageBox_ = box;
    return box;
}

void DesktopDialogs::inform(Alert alert) {
    QMessageBox* box = messageBox(alert);
    QPushButton* ok =
        box->addButton(buttonLabel(alert.confirm.empty() ? L10n::t("p.common.close") : alert.confirm),
                       QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    present(box, box->parentWidget(), Qt::ApplicationModal);
}

void DesktopDialogs::ask(Alert alert, std::function<void(bool)> answer) {
    QMessageBox* box = messageBox(alert);
    box->setIcon(QMessageBox::Question);
    QPushButton* confirm =
        box->addButton(buttonLabel(alert.confirm),
                       alert.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    if (alert.destructive) {
        QPalette palette = confirm->palette();
        palette.setColor(QPalette::ButtonText, Theme::ink(box, Token::danger));
        confirm->setPalette(palette);
    }
    QPushButton* cancel = box->addButton(buttonLabel(alert.cancel), QMessageBox::RejectRole);
    // Return and Escape both keep things as they are: only a click on the confirming button acts.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    auto once = std::make_shared<Once<bool>>(std::move(answer));
    QObject::connect(box, &QDialog::finished, box, [box, confirm, once](int) {
        const bool confirmed = box->clickedButton() == confirm;
        box->deleteLater();
        (*once)(confirmed);
    });
    QObject::connect(box, &QObject::destroyed, qApp, [once] { (*once)(false); });
    present(box, box->parentWidget(), Qt::ApplicationModal);
}

} // namespace ov
