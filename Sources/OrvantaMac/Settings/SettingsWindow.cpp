#include "OrvantaMac/Settings/SettingsWindow.hpp"

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"
#include "OrvantaMac/Settings/GeneralPane.hpp"
#include "OrvantaMac/Settings/PaneList.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/EscapeCloses.hpp"
#include "OrvantaMac/Widgets/ReturnPress.hpp"
#include "OrvantaMac/Widgets/ScreenRoom.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace ov {

using settings::SettingsPane;
using shell::qs;

namespace {

// The hairline between the pane list and the detail area.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("paneDivider"));
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), OV::line(Theme::isDark(this))); }
};

// A screen reader reads the settings as a window named by its title.
QAccessibleInterface* settingsWindowAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(SettingsWindow::staticMetaObject.className()))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model),
      theme_(new Theme(this, shell::isDark(model_.panelTheme()))) {
    static const bool accessibleInstalled = (QAccessible::installFactory(settingsWindowAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("settingsWindow"));
    // Only "light" is the day scheme. A new scheme repaints what is there: no pane is made anew, so a
    // pane's unsaved state survives it.
    connect(&model_, &AppModel::panelThemeChanged, theme_,
            [this] { theme_->setDark(shell::isDark(model_.panelTheme())); });
    setAutoFillBackground(true);
    fitScreen(shell::usableArea(*this));
    shell::followScreen(*this, [this](const QRect& area, bool moved) { fitScreen(area, moved); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Closing hides the window (the shell keeps it); Ctrl+W closes it like the title bar's button, and so
    // does Escape that no control in it took.
    auto* close = new QAction(this);
    close->setShortcuts(shell::distinctShortcuts(QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence::Close));
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
    new live::EscapeCloses(*this);
    // Return and Enter press the focused row, switch or button, also while the space bar talks.
    new live::ReturnPress(*this);
    buildContent();
}

void SettingsWindow::fitScreen(const QRect& area, bool moved) {
    const QSize size = area.isEmpty() ? windowSize : windowSize.boundedTo(shell::contentRoom(*this, area));
    if (size != this->size() || minimumSize() != size || maximumSize() != size) setFixedSize(size);
    if (moved) shell::fitMinimum(*this, size, area, true);
}

void SettingsWindow::buildContent() {
    setWindowTitle(qs(L10n::t("p.nav.settings")));
    pane_ = SettingsPane::general;
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("settingsContent"));
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    paneList_ = new settings::PaneList(pane_, content_);
    connect(paneList_, &settings::PaneList::paneChosen, this, &SettingsWindow::choosePane);
    row->addWidget(paneList_);
    row->addWidget(new Divider(content_));
    row->addWidget(buildDetail(content_), 1);
    layout()->addWidget(content_);
    showPane();
}

QWidget* SettingsWindow::buildDetail(QWidget* parent) {
    auto* detail = new QWidget(parent);
    detail->setObjectName(QStringLiteral("detailArea"));
    layers_ = new QStackedLayout(detail);
    layers_->setContentsMargins(0, 0, 0, 0);
    console_ = settings::makeConsoleLayer(model_, detail);
    layers_->addWidget(console_.view);
    scroll_ = new QScrollArea(detail);
    scroll_->setObjectName(QStringLiteral("paneScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's background shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setFocusPolicy(Qt::NoFocus);
    layers_->addWidget(scroll_);
    return detail;
}

void SettingsWindow::choosePane(SettingsPane pane) {
    if (pane == pane_ && (pane == SettingsPane::console || paneView_)) return;
    pane_ = pane;
    paneList_->setChosen(pane);
    showPane();
}

void SettingsWindow::showPane() {
    // The pane left goes, with its view state; it may be on the call stack (its own control chose a pane
    // through the model), so it goes on a later turn.
    if (scrollContent_) {
        // Taken out first: a scroll area deletes its widget at once when it is given another.
        QWidget* left = scroll_->takeWidget();
        left->hide();
        left->deleteLater();
        scrollContent_ = nullptr;
        title_ = nullptr;
    }
    if (pane_ == SettingsPane::console) {
        layers_->setCurrentWidget(console_.view);
        paneView_ = nullptr;
        return;
    }
    // Made inside the window, so that the pane's views find its scheme while they are built.
    scrollContent_ = new QWidget(scroll_);
    scrollContent_->setObjectName(QStringLiteral("paneContent"));
    auto* stack = new QVBoxLayout(scrollContent_);
    stack->setContentsMargins(detailPadding, detailPadding, detailPadding, detailPadding);
    stack->setSpacing(detailSpacing);
    title_ = new OVLabel(qs(settings::title(pane_)), OV::headline(), Token::text, scrollContent_);
    title_->setObjectName(QStringLiteral("settingsTitle"));
    stack->addWidget(title_);
    paneView_ = settings::makePaneView(pane_, model_, scrollContent_);
    if (paneView_) stack->addWidget(paneView_);
    stack->addStretch(1);
    scroll_->setWidget(scrollContent_);
    // The window's background shows through.
    scrollContent_->setAutoFillBackground(false);
    layers_->setCurrentWidget(scroll_);
}

void SettingsWindow::rebuild() {
    // The operator who switched the language from its picker with the keyboard keeps the focus on it:
    // the new picker takes it. Focus anywhere else in the old content goes to the chosen pane's row.
    QWidget* focused = focusWidget();
    const bool onLanguage = focused && focused->objectName() == QLatin1String("languagePicker");
    const bool inContent = focused && content_ && content_->isAncestorOf(focused);
    // The console pane's working copy goes over to the new pane: its unsaved edits are the operator's work,
    // and a new language is no reason to lose them.
    std::optional<settings::ConsoleSettingsView::WorkingCopy> consoleCopy;
    if (auto* console = qobject_cast<settings::ConsoleSettingsView*>(console_.view))
        consoleCopy = console->workingCopy();
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
        scrollContent_ = nullptr;
    }
    buildContent();
    if (auto* console = qobject_cast<settings::ConsoleSettingsView*>(console_.view); console && consoleCopy)
        console->adopt(std::move(*consoleCopy));
    // Made while the window is in view: the console layer comes into view now.
    if (isVisible() && console_.appeared) console_.appeared();
    if (!inContent) return;
    auto* general = qobject_cast<settings::GeneralPane*>(paneView_.data());
    if (onLanguage && general)
        general->languagePicker()->setFocus(Qt::OtherFocusReason);
    else if (settings::PaneRow* row = paneList_->row(pane_))
        row->setFocus(Qt::OtherFocusReason);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The console layer comes into view with the window, whichever pane is chosen.
    if (!event->spontaneous() && console_.appeared) console_.appeared();
}

} // namespace ov
