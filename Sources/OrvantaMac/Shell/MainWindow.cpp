#include "OrvantaMac/Shell/MainWindow.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/MainView.hpp"
#include "OrvantaMac/Widgets/ReturnPress.hpp"
#include "OrvantaMac/Widgets/ScreenRoom.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVDesign/Theme.hpp"

#include <QCloseEvent>

namespace ov {

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setObjectName(QStringLiteral("mainWindow"));
    // The product's name, the same in every language.
    setWindowTitle(QStringLiteral("Tessavane Orvanta"));
    // The window's scheme, which its content follows from the panel theme setting.
    new Theme(this, shell::isDark(model_.panelTheme()));
    // Return and Enter press the focused button on every page, also where the space bar talks.
    new live::ReturnPress(*this);
    buildView();
    fitScreen(shell::usableArea(*this));
    shell::followScreen(*this, [this](const QRect& area, bool moved) { fitScreen(area, moved); });
}

void MainWindow::buildView() {
    view_ = new MainView(model_, this);
    connect(view_, &MainView::settingsRequested, this, &MainWindow::settingsRequested);
    setCentralWidget(view_);
}

void MainWindow::fitScreen(const QRect& area, bool resize) {
    shell::fitMinimum(*this, MainView::minimumContent, area, resize);
}

void MainWindow::rebuild() {
    // takeCentralWidget keeps the old content alive until the loop comes round: a switch made from a
    // control inside it must not delete that control inside its own signal.
    QWidget* old = takeCentralWidget();
    if (old) {
        old->hide();
        old->deleteLater();
    }
    buildView();
    Q_EMIT rebuilt();
}

void MainWindow::bringForward() {
    if (forwardHandler_)
        forwardHandler_();
    else
        shell::bringForward(*this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeHandler_ && !closeHandler_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace ov
