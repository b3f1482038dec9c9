#include "OrvantaMac/Shell/MainView.hpp"

#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/History/HistoryView.hpp"
#include "OrvantaMac/Live/HandoverDialog.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/OpenedBackup.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"
#include "OrvantaMac/Shell/SidebarButton.hpp"
#include "OrvantaMac/Widgets/QuestionHold.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/WindowOrder.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"

#include "OVLocale/L10n.hpp"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace ov {

using shell::qs;

namespace {

// The server's state under the sidebar: a dot and "LIVE" while it runs, else "Off", in red.
class ServerStateBadge final : public QWidget {
public:
    explicit ServerStateBadge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("serverState"));
        setFixedSize(76, 30);
    }
    void setRunning(bool running) {
        running_ = running;
        text_ = running ? QStringLiteral("LIVE") : qs(L10n::t("p.common.off"));
        setAccessibleName(text_);
        update();
    }
    const QString& text() const { return text_; }
    // A long word for "off" condenses, then shrinks, rather than running past the sidebar.
    QFont face() const { return shell::shrunkToFit(OV::caption(), text_, width(), 9); }
    bool elided() const { return QFontMetrics(face()).horizontalAdvance(text_) > width(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = running_ ? OV::ok() : OV::danger();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(width() / 2.0 - 4, 0, 8, 8));
        p.setFont(face());
        p.setPen(Theme::ink(this, running_ ? Token::ok : Token::danger));
        p.drawText(QRectF(0, 12, width(), 16), Qt::AlignCenter, text_);
    }

private:
    bool running_ = false;
    QString text_;
};

// A hairline between the sidebar and the page.
class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }
    void setColour(QColor colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

// The area the page sits in: the page has the area's width, and its height and at least its own minimum
// height, so that a page that cannot be as short as the window scrolls rather than being squeezed. (A
// resizable scroll area would hold a page that has heights for widths at its preferred height, which keeps
// the live page's talk bar out of view.)
class PageArea final : public QScrollArea {
public:
    explicit PageArea(QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("pageArea"));
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The view's background shows through.
        viewport()->setAutoFillBackground(false);
    }
    void setPage(QWidget* page) {
        setWidget(page);
        page->setAutoFillBackground(false);
        fitPage();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitPage();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool handled = QScrollArea::eventFilter(watched, event);
        // The page's minimum may have changed.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) fitPage();
        return handled;
    }

private:
    void fitPage() {
        QWidget* page = widget();
        if (!page) return;
        const int least = std::max(page->minimumSizeHint().height(), page->minimumHeight());
        // The scroll bar only while the page is taller than the area: set here, since the area would keep
        // one it showed while it was still small.
        const Qt::ScrollBarPolicy bar = least > height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (verticalScrollBarPolicy() != bar) setVerticalScrollBarPolicy(bar);
        const QSize size(viewport()->width(), std::max(viewport()->height(), least));
        if (page->size() != size) page->resize(size);
    }
};

// The live section's page is the live view, the show editor's the editor page, the setlist's the setlist
// editor, the devices and history sections theirs; a section whose page is not built yet shows its title.
QWidget* makePage(PanelSection section, AppModel& model, QWidget* parent) {
    if (section == PanelSection::live) return makeLivePage(model, parent);
    if (section == PanelSection::showEditor) return new editor::ShowEditorPage(model, parent);
    if (section == PanelSection::setlist) return new setlist::SetlistEditorPage(model, parent);
    if (section == PanelSection::devices) return new devices::DevicesView(model, parent);
    if (section == PanelSection::history) return new history::HistoryView(model, parent);
    const SectionInfo& info = sectionInfo(section);
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("page_") + QLatin1String(info.rawValue));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(qs(L10n::t(info.titleKey)), page);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(OV::title());
    layout->addWidget(title, 0, Qt::AlignLeading | Qt::AlignTop);
    layout->addStretch(1);
    return page;
}

} // namespace

LiveView* makeLivePage(AppModel& model, QWidget* parent) {
    auto* page = new LiveView(model, parent);
    page->place(LiveView::Slot::setlist, new SetlistCard(model));
    return page;
}

QStringList MainView::elidedTexts() const {
    QStringList cut;
    for (const SidebarTile* tile : findChildren<SidebarTile*>())
        if (tile->titleElided()) cut << tile->objectName();
    if (static_cast<const ServerStateBadge*>(serverState_)->elided()) cut << serverState_->objectName();
    for (const QLabel* label : findChildren<QLabel*>())
        if (!label->wordWrap() && label->isVisibleTo(this) &&
            label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            cut << label->objectName();
    return cut;
}

MainView::MainView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("mainView"));
    buildWidgets();
    // A crew device's ask for the production role covers the whole content until it is answered or ends;
    // the overlay shows and hides itself with the model's ask.
    handover_ = new HandoverDialog(model_, this);
    connectModel();
    showTheme();
    static_cast<ServerStateBadge*>(serverState_)->setRunning(model_.serverRunning());
    // A request left from before this content was built is not acted on; cleared, so that the same request
    // made again later is seen.
    if (model_.panelSectionRequest()) model_.setPanelSectionRequest(std::nullopt);
    offerRestore();
}

MainView::~MainView() {
    // A question still up belongs to this content: closing it with the content is no answer.
    if (restoreQuestion_) {
        restoreQuestion_->disconnect(this);
        restoreQuestion_->deleteLater();
    }
}

void MainView::buildWidgets() {
    setAutoFillBackground(true);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    sidebar_ = buildSidebar();
    layout_->addWidget(sidebar_);
    line_ = new Hairline(this);
    line_->setObjectName(QStringLiteral("sidebarLine"));
    layout_->addWidget(line_);
    pageArea_ = new PageArea(this);
    layout_->addWidget(pageArea_, 1);
    setPage(makePage(section_, model_, this));
}

void MainView::setPage(QWidget* page) {
    page_ = page;
    static_cast<PageArea*>(pageArea_)->setPage(page_);
}

QWidget* MainView::buildSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    sidebar->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 14, 0, 12);
    column->setSpacing(6);
    for (std::size_t i = 0; i < panelSections.size(); ++i) {
        const PanelSection section = panelSections[i].section;
        auto* tile = new SidebarButton(section, sidebar);
        tile->setSelected(section == section_);
        // Toggled, not clicked: a screen reader's toggle sends no click. The tiles then show the section that
        // is shown, which puts back a chosen tile pressed again.
        connect(tile, &QAbstractButton::toggled, this, [this, tile, section](bool on) {
            if (on) choose(section);
            tile->setSelected(section_ == section);
        });
        column->addWidget(tile, 0, Qt::AlignHCenter);
        tiles_[i] = tile;
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + int(i))), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, section] { choose(section); });
    }
    column->addStretch(1);
    settings_ = new SettingsGearButton(sidebar);
    connect(settings_, &QAbstractButton::clicked, this, &MainView::settingsRequested);
    column->addWidget(settings_, 0, Qt::AlignHCenter);
    serverState_ = new ServerStateBadge(sidebar);
    column->addWidget(serverState_, 0, Qt::AlignHCenter);
    return sidebar;
}

void MainView::connectModel() {
    connect(&model_, &AppModel::serverRunningChanged, this,
            [this] { static_cast<ServerStateBadge*>(serverState_)->setRunning(model_.serverRunning()); });
    connect(&model_, &AppModel::panelThemeChanged, this, &MainView::showTheme);
    connect(&model_, &AppModel::panelSectionRequestChanged, this, &MainView::followRequest);
    connect(&model_, &AppModel::openedBackupDataChanged, this, &MainView::offerRestore);
}

void MainView::showTheme() {
    const bool dark = shell::isDark(model_.panelTheme());
    const auto colours = shell::SchemeColours::of(dark);
    QPalette own = palette();
    own.setColor(QPalette::Window, colours.bg);
    own.setColor(QPalette::WindowText, colours.text);
    setPalette(own);
    QPalette side = sidebar_->palette();
    side.setColor(QPalette::Window, colours.surface);
    sidebar_->setPalette(side);
    static_cast<Hairline*>(line_)->setColour(colours.line);
    // Stock widgets and the window's message boxes take the scheme's palette from the window's theme.
    if (Theme* theme = Theme::of(this)) theme->setDark(dark);
    for (auto* tile : tiles_)
        tile->setDark(dark);
    settings_->setDark(dark);
}

void MainView::choose(PanelSection section) {
    showSection(section);
    if (section != PanelSection::live) model_.refreshShow();
}

void MainView::showSection(PanelSection section) {
    if (section == section_) return;
    section_ = section;
    for (auto* tile : tiles_)
        tile->setSelected(tile->section() == section);
    // The keyboard goes with the choice, as it stays on a tile pressed from the keyboard: onto the chosen
    // section's tile, when it was on another tile (read "not checked" there) or in the page that goes (which
    // would leave it to nothing, and the next Tab to the first tile).
    QWidget* focus = window()->focusWidget();
    if (!focus || focus == page_ || page_->isAncestorOf(focus) || qobject_cast<SidebarButton*>(focus))
        for (auto* tile : tiles_)
            if (tile->section() == section) tile->setFocus(Qt::OtherFocusReason);
    // Taken out first: a scroll area deletes its widget at once when it is given another. It stays inside
    // the view, hidden, so that it keeps its scheme until it goes.
    QWidget* old = pageArea_->takeWidget();
    old->hide();
    old->setParent(this);
    setPage(makePage(section, model_, this));
    // A page made now stands after the hand-over question in the window's Tab order: the question goes back
    // behind it, so that Tab runs from the sidebar into the page, as with the first page.
    chainTabs(*handover_, {});
    // The old page may be on the stack of its own handler.
    old->deleteLater();
    page_->show();
    Q_EMIT pageShown(section);
}

void MainView::followRequest() {
    const auto request = model_.panelSectionRequest();
    if (!request) return;
    showSection(*request);
    if (model_.panelSectionRequest()) model_.setPanelSectionRequest(std::nullopt);
    if (*request != PanelSection::live) model_.refreshShow();
}

void MainView::offerRestore() {
    const auto& data = model_.openedBackupData();
    if (!data) return;
    // The model holds one file, the latest opened: what is asked is always about that one.
    const BackupFileCheck check = checkBackupFile(*data);
    if (check.kind == BackupFileKind::neither) {
        // No import could take it: refused before any question, and a question still up for an earlier
        // file goes, since its bytes were replaced.
        if (QMessageBox* earlier = restoreQuestion_) {
            restoreQuestion_ = nullptr;
            earlier->disconnect(this);
            earlier->close();
        }
        model_.setOpenedBackupData(std::nullopt);
        refuseOpenedFile(check.refusalKey);
        return;
    }
    restoreKind_ = check.kind;
    // A system restore replaces far more than the show: the question says so.
    const QString question = qs(L10n::t(check.kind == BackupFileKind::system ? "p.restore.openedSystemTitle"
                                                                             : "p.restore.openedTitle"));
    if (restoreQuestion_) {
        restoreQuestion_->setText(question);
        // Another file, another question: a click meant for the one before does not answer it.
        if (auto* hold = restoreQuestion_->findChild<live::QuestionHold*>()) hold->hold();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessavane Orvanta"), question,
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("restoreQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirm =
        box->addButton(shell::buttonText(L10n::t("p.restore.confirm")), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("restoreConfirm"));
    QPushButton* cancel =
        box->addButton(shell::buttonText(L10n::t("p.common.cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("restoreCancel"));
    // The question comes up by itself, over whatever the operator was typing: Return and Enter keep things
    // as they are, like Escape; only a click on "Restore & Replace", or a key on it once the operator put
    // the focus there, replaces anything. Nothing answers it during its first second.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    live::QuestionHold::holdButtons(*box);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        if (box->clickedButton() == confirm)
            restore();
        else
            model_.setOpenedBackupData(std::nullopt);
    });
    restoreQuestion_ = box;
    box->open();
}

void MainView::refuseOpenedFile(const char* reasonKey) {
    const QString title = qs(L10n::t("p.restore.refusedTitle"));
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("restoreRefused"));
    box->setInformativeText(qs(L10n::t(reasonKey)));
    shell::plainTexts(*box);
    // Up by itself, like the question it stands for: a key meant for the page does not close it unread.
    box->setDefaultButton(QMessageBox::Ok);
    live::QuestionHold::holdButtons(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void MainView::restore() {
    auto data = model_.openedBackupData();
    if (!data) return;
    model_.setOpenedBackupData(std::nullopt);
    const bool system = restoreKind_ == BackupFileKind::system;
    // An edit the show editor still waits to save lands on the show it was made on, before the import
    // replaces it (sent later, it would be refused, or merged into the restored show).
    if (auto* editorPage = qobject_cast<editor::ShowEditorPage*>(page_)) editorPage->flushPendingSave();
    // The answer may come after this content was rebuilt: the message box then goes on the main window.
    QPointer<QWidget> window(this->window());
    auto reportOutcome = [window, system](std::optional<std::string> failure) {
        // The operator may have closed or minimised the window while the import ran: it comes back first,
        // and the outcome opens over it.
        if (window) shell::bringBack(*window);
        const char* title = failure ? (system ? "p.restore.systemFailed" : "p.restore.failed")
                                    : (system ? "p.shows.systemRestored" : "p.restore.done");
        auto* box = new QMessageBox(failure ? QMessageBox::Warning : QMessageBox::Information,
                                    qs(L10n::t(title)), qs(L10n::t(title)), QMessageBox::Ok, window);
        box->setObjectName(QStringLiteral("restoreOutcome"));
        box->setInformativeText(
            failure ? qs(*failure) : qs(L10n::t(system ? "p.restore.systemDoneBody" : "p.restore.doneBody")));
        // After the informative text exists, so that the engine's text is never read as markup either.
        shell::plainTexts(*box);
        // It comes when the import has ended, over whatever the operator does by then.
        box->setDefaultButton(QMessageBox::Ok);
        live::QuestionHold::holdButtons(*box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (window) box->setWindowModality(Qt::WindowModal);
        box->open();
    };
    if (system)
        model_.importSystemBackup(std::move(*data), std::move(reportOutcome));
    else
        model_.importShowBackup(std::move(*data), std::move(reportOutcome));
}

} // namespace ov
