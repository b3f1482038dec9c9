#include "OrvantaMac/Editor/ShowEditorPage.hpp"

#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Editor/ButtonsCard.hpp"
#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/GroupsCard.hpp"
#include "OrvantaMac/Editor/QuickStartCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/PinnedMessage.hpp"
#include "OrvantaMac/Widgets/PrivateFile.hpp"
#include "OrvantaMac/Widgets/SingleShot.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/ScrollColumn.hpp"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ov::editor {

using live::text;

namespace {

// What outlives one editor page of a model: the serial of the newest save sent from any page, so that only
// its answer counts, and a refused copy a page was left with, offered again by the next page of that show.
class EditorDraft final : public QObject {
public:
    struct Left {
        ShowEngine::ShowEdit copy;
        std::string refusal;
    };

    static EditorDraft& of(AppModel& model) {
        // Only this class makes a child of the model by that name.
        if (auto* found = model.findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
            return *static_cast<EditorDraft*>(found);
        return *new EditorDraft(&model);
    }

    std::uint64_t nextSerial() { return ++serial_; }
    std::uint64_t newest() const { return serial_; }

    std::optional<Left> left;

private:
    static constexpr const char* name = "ov.editor.draft";

    explicit EditorDraft(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(name)); }

    std::uint64_t serial_ = 0;
};

// The scroll's ease-out: fast at first, settling on the row.
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QString fromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

ShowEditorPage::ShowEditorPage(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), copy_(new ShowWorkingCopy(this)) {
    setObjectName(QStringLiteral("page_showEditor"));
    setAccessibleName(text("p.editor.title"));
    autosave_ = new SingleShot(autosaveMs, Qt::PreciseTimer, this);
    autosave_->setObjectName(QStringLiteral("autosaveTimer"));
    // A coarse timer may end the highlight a twentieth early.
    flash_ = new SingleShot(flashMs, Qt::PreciseTimer, this);
    flash_->setObjectName(QStringLiteral("flashTimer"));
    buildWidgets();
    connectParts();
    showCopyPresence();
    showSaveState();
}

ShowEditorPage::~ShowEditorPage() {
    // The view and the line go after this part of the page: the band no longer watches them.
    pinned_->release();
    // The timer dies with the page: the edit it waits for is handed over now, as it would have been.
    if (autosave_->isActive()) {
        autosave_->stop();
        save();
        return;
    }
    // A refused copy whose save was answered stays with the model for the next page; one still under way is
    // kept by its answer if it is refused.
    EditorDraft& draft = EditorDraft::of(model_);
    if (refusal_ && copy_->copy() && newestSave_ == draft.newest())
        draft.left = EditorDraft::Left{*copy_->copy(), *refusal_};
}

// ---- Layout
// ------------------------------------------------------------------------------------------------

void ShowEditorPage::buildWidgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const ScrollColumn page = makeScrollColumn(this, QStringLiteral("editor"), columnWidth, padding, spacing);
    scroll_ = page.scroll;
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    QWidget* column = page.column;
    QVBoxLayout* stack = page.stack;
    stack->addWidget(buildHeader());

    message_ = new OVLabel(QString(), OV::label(), Token::ok, column);
    message_->setObjectName(QStringLiteral("editorMessage"));
    message_->setWordWrap(true);
    message_->hide();
    stack->addWidget(message_);
    // Above the view, the band that holds a refusal in sight while the line is scrolled out of it.
    pinned_ = new PinnedMessage(*scroll_, *message_, columnWidth, padding, this);
    pinned_->setObjectName(QStringLiteral("pinnedMessage"));
    outer->insertWidget(0, pinned_);

    showsManager_ = new ShowsManagerCard(model_, column);
    showsManager_->setObjectName(QStringLiteral("showsManager"));
    stack->addWidget(showsManager_);
    quickStart_ = new QuickStartCard(model_, column);
    quickStart_->setObjectName(QStringLiteral("quickStart"));
    stack->addWidget(quickStart_);

    roles_ = new RolesCard(*copy_, column, &model_);
    rolesFrame_ = frame("p.editor.roles", roles_);
    groups_ = new GroupsCard(*copy_, column);
    groupsFrame_ = frame("p.editor.groups", groups_);
    buttons_ = new ButtonsCard(*copy_, column);
    buttonsFrame_ = frame("p.editor.buttons", buttons_);
    cues_ = new CuesCard(*copy_, column);
    cuesFrame_ = frame("p.editor.cues", cues_);
    for (OVCard* card : {rolesFrame_, groupsFrame_, buttonsFrame_, cuesFrame_})
        stack->addWidget(card);
    stack->addStretch(1);
}

QWidget* ShowEditorPage::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("editorHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = new OVLabel(text("p.editor.title"), OV::headline(), Token::text, header);
    title->setObjectName(QStringLiteral("editorTitle"));
    row->addWidget(title, 1);

    using Look = live::LiveButton::Look;
    backupButton_ = new live::LiveButton(text("p.editor.backup"), Look::bordered, std::nullopt, header);
    backupButton_->setObjectName(QStringLiteral("backupButton"));
    backupButton_->setSymbol(QStringLiteral("square.and.arrow.down"));
    restoreButton_ = new live::LiveButton(text("p.editor.restore"), Look::bordered, std::nullopt, header);
    restoreButton_->setObjectName(QStringLiteral("restoreButton"));
    restoreButton_->setSymbol(QStringLiteral("square.and.arrow.up"));
    saveButton_ = new live::LiveButton(text("p.editor.saveAll"), Look::prominent, Token::okStrong, header);
    saveButton_->setObjectName(QStringLiteral("saveAllButton"));
    saveButton_->setSymbol(QStringLiteral("checkmark.circle.fill"));
    for (live::LiveButton* button : {backupButton_, restoreButton_, saveButton_})
        row->addWidget(button, 0);
    return header;
}

OVCard* ShowEditorPage::frame(const char* titleKey, QWidget* card) {
    auto* framed = new OVCard(text(titleKey), card->parentWidget());
    framed->setObjectName(QString::fromLatin1(titleKey).section(QLatin1Char('.'), -1) +
                          QStringLiteral("Frame"));
    card->setParent(framed);
    framed->contentLayout()->addWidget(card);
    return framed;
}

void ShowEditorPage::connectParts() {
    connect(autosave_, &SingleShot::timeout, this, &ShowEditorPage::save);
    // Each request highlights for its full time: a newer one restarts the timer.
    connect(flash_, &SingleShot::timeout, this, [this] { copy_->setFlashRoleId(std::nullopt); });
    connect(copy_, &ShowWorkingCopy::edited, this, &ShowEditorPage::markDirty);
    connect(backupButton_, &QPushButton::clicked, this, &ShowEditorPage::exportBackup);
    connect(restoreButton_, &QPushButton::clicked, this, &ShowEditorPage::pickRestoreFile);
    // A click saves now; a pending autosave still runs and hands over the copy as it then is.
    connect(saveButton_, &QPushButton::clicked, this, &ShowEditorPage::save);
    // The cards ask before they change the running show, and report once the model holds the new one.
    connect(showsManager_, &ShowsManagerCard::aboutToSwitch, this, &ShowEditorPage::flushPendingSave);
    connect(quickStart_, &QuickStartCard::aboutToApply, this, &ShowEditorPage::flushPendingSave);
    connect(showsManager_, &ShowsManagerCard::showSwitched, this, &ShowEditorPage::takeAfterSwitch);
    connect(quickStart_, &QuickStartCard::applied, this, &ShowEditorPage::takeAfterSwitch);
    connect(&model_, &AppModel::editorFocusRoleIdChanged, this, [this] {
        if (shown_) focusRequestedRole();
    });
}

void ShowEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (!copy_->copy()) takeCopy();
    shown_ = true;
    focusRequestedRole();
}

void ShowEditorPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window goes (closed, or the application quits and stops the model next): a waiting edit is
    // handed over while the model still takes it. A minimised window keeps its timer.
    if (!event->spontaneous()) flushPendingSave();
}

// ---- The working copy
// --------------------------------------------------------------------------------------

void ShowEditorPage::takeCopy() {
    EditorDraft& draft = EditorDraft::of(model_);
    std::optional<EditorDraft::Left> left = std::exchange(draft.left, std::nullopt);
    const std::optional<ShowEngine::ShowEdit> base = model_.showEditBase();
    // A refused copy a former page left is offered again while its show still runs: the operator mends it
    // or leaves it, but it is not dropped without a word.
    if (left && base && left->copy.showId == base->showId && left->copy.generation == base->generation) {
        copySince_ = draft.newest() + 1;
        // The copy's refusal is the newest answer: leaving again keeps it for the page after this one.
        newestSave_ = draft.newest();
        copy_->take(std::move(left->copy));
        dirty_ = false;
        showRefusal(std::move(left->refusal));
        showCopyPresence();
        showSaveState();
        return;
    }
    takeFromModel();
}

void ShowEditorPage::takeFromModel() {
    autosave_->stop();
    copySince_ = EditorDraft::of(model_).newest() + 1;
    copy_->take(model_.showEditBase());
    dirty_ = false;
    refusal_.reset();
    if (messageIsRefusal_) setMessage(std::nullopt, false);
    showCopyPresence();
    showSaveState();
}

void ShowEditorPage::takeAfterSwitch() {
    // A report comes also when the show that runs stayed (another show renamed, a refused activation or
    // apply): the copy is still good, and so are its waiting save and its refusal.
    const std::optional<ShowEngine::ShowEdit> base = model_.showEditBase();
    const std::optional<ShowEngine::ShowEdit>& held = copy_->copy();
    if (held && base && held->showId == base->showId && held->generation == base->generation) return;
    // A refused copy, or an edit made while the switch was under way, cannot follow the show it was made on:
    // the operator hears that it was not kept.
    const bool dropped = refusal_.has_value() || dirty_;
    takeFromModel();
    if (!dropped) return;
    // Like the refusal it replaces, the next save that goes through ends it.
    setMessage(text("p.editor.refusedEditDropped"), true, true);
}

void ShowEditorPage::showCopyPresence() {
    const bool present = copy_->copy().has_value();
    for (OVCard* card : {rolesFrame_, groupsFrame_, buttonsFrame_, cuesFrame_})
        card->setVisible(present);
}

bool ShowEditorPage::autosavePending() const {
    return autosave_->isActive();
}

void ShowEditorPage::markDirty() {
    dirty_ = true;
    autosave_->start();
    showSaveState();
}

void ShowEditorPage::flushPendingSave() {
    if (!autosave_->isActive()) return;
    autosave_->stop();
    save();
}

void ShowEditorPage::save() {
    if (!copy_->copy()) return;
    EditorDraft& draft = EditorDraft::of(model_);
    const std::uint64_t serial = draft.nextSerial();
    newestSave_ = serial;
    ShowEngine::ShowEdit sent = *copy_->copy();
    model_.applyShowEdit(sent, [page = QPointer<ShowEditorPage>(this), kept = QPointer<EditorDraft>(&draft),
                                serial, sent](std::optional<std::string> failure) {
        if (page) {
            page->saveAnswered(serial, failure);
            return;
        }
        // The page has gone: the newest save's refusal is kept for the next page, a success ends any.
        if (!kept || serial != kept->newest()) return;
        if (failure)
            kept->left = EditorDraft::Left{sent, *failure};
        else
            kept->left.reset();
    });
    dirty_ = false;
    showSaveState();
}

void ShowEditorPage::saveAnswered(std::uint64_t serial, const std::optional<std::string>& failure) {
    if (serial < copySince_) {
        // Made from a copy the page has replaced since (a switch or a restore came after it): its refusal is
        // still told, the copy now held is not marked by it.
        if (failure) showRefusalMessage(*failure);
        return;
    }
    if (serial != EditorDraft::of(model_).newest()) return; // a newer save answers for the copy
    if (failure) {
        const std::optional<ShowEngine::ShowEdit> base = model_.showEditBase();
        const std::optional<ShowEngine::ShowEdit>& held = copy_->copy();
        if (held && base && (held->showId != base->showId || held->generation != base->generation)) {
            // The running show was replaced without the page (a restore from the main window): no save of
            // this copy can go through. The page takes the running show and still tells the refusal.
            takeFromModel();
            showRefusalMessage(*failure);
            return;
        }
        showRefusal(*failure);
        return;
    }
    refusal_.reset();
    if (messageIsRefusal_) setMessage(std::nullopt, false);
    showSaveState();
}

void ShowEditorPage::showRefusal(std::string refusal) {
    refusal_ = std::move(refusal);
    showRefusalMessage(*refusal_);
    showSaveState();
}

void ShowEditorPage::showRefusalMessage(const std::string& failure) {
    setMessage(refusalText(failure), true, true);
}

QString ShowEditorPage::refusalText(const std::string& failure) {
    // The panel's own words first, in the panel's language; the engine's reason under them, as it came.
    return withDetail(text("p.editor.notSaved"), QString::fromStdString(failure));
}

void ShowEditorPage::showSaveState() {
    saveButton_->setEnabled(dirty_ || refusal_.has_value());
}

// ---- Message line
// ------------------------------------------------------------------------------------------

QWidget* ShowEditorPage::pinnedMessage() const {
    return pinned_;
}

OVLabel* ShowEditorPage::pinnedMessageLabel() const {
    return pinned_->label();
}

std::optional<QString> ShowEditorPage::message() const {
    return messageText_;
}

void ShowEditorPage::setMessage(std::optional<QString> text, bool failed, bool refusal) {
    messageText_ = std::move(text);
    messageFailed_ = failed;
    messageIsRefusal_ = refusal && messageText_.has_value();
    message_->setText(messageText_.value_or(QString()));
    message_->setTone(failed ? Token::danger : Token::ok);
    message_->setVisible(messageText_.has_value());
    pinned_->hold(messageIsRefusal_ ? messageText_ : std::nullopt);
}

// ---- Focus request
// -----------------------------------------------------------------------------------------

void ShowEditorPage::focusRequestedRole() {
    const std::optional<std::string> id = model_.editorFocusRoleId();
    if (!id) return;
    model_.clearEditorFocus();
    // The rows are laid out on a later turn: the scroll waits for them.
    QTimer::singleShot(0, this, [this, id = *id] { scrollToRow(id); });
    copy_->setFlashRoleId(*id);
    flash_->start();
}

void ShowEditorPage::scrollToRow(const std::string& roleId) {
    QWidget* row = roles_->rowFor(roleId);
    if (!row || !row->isVisibleTo(scroll_->widget())) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int centre = row->mapTo(scroll_->widget(), row->rect().center()).y();
    const int target = std::clamp(centre - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum());
    if (scrolling_) scrolling_->stop();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(scrollMs);
    animation->setEasingCurve(easeOut());
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    scrolling_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Backup and restore
// ------------------------------------------------------------------------------------

QString ShowEditorPage::backupFileName(const std::string& showName) {
    QString name = QString::fromStdString(showName);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QChar(u'\0'), QLatin1Char('-'));
    return name + QStringLiteral(".tovx");
}

void ShowEditorPage::exportBackup() {
    setMessage(std::nullopt, false);
    model_.exportShowBackup([page = QPointer<ShowEditorPage>(this)](std::optional<Bytes> bytes) {
        if (page) page->backupExported(std::move(bytes));
    });
}

void ShowEditorPage::backupExported(std::optional<std::vector<std::uint8_t>> bytes) {
    if (!bytes) {
        setMessage(text("p.editor.backupFailed"), true);
        return;
    }
    FileDialogProvider* dialogs = model_.fileDialogs();
    if (!dialogs) return; // nobody to ask: as if cancelled
    // The name of the show as stored, which is what the backup holds.
    const std::optional<ShowConfig>& show = model_.show();
    const std::string name = show ? show->name : L10n::t("p.editor.showFallbackName");
    FileDialogProvider::Request request;
    request.title = L10n::t("p.editor.backup");
    request.proposedName = backupFileName(name).toStdString();
    dialogs->chooseFileToSave(
        std::move(request), [page = QPointer<ShowEditorPage>(this),
                             bytes = std::move(*bytes)](std::optional<std::filesystem::path> chosen) {
            if (!chosen || chosen->empty()) return;
            // The operator chose a file: it is written even when the page has gone meanwhile, for its owner's
            // eyes only, like the station's data it copies.
            const QString path = fromPath(*chosen);
            const std::optional<QString> failure = writePrivately(path, bytes);
            if (!page) return;
            if (failure)
                page->setMessage(withDetail(text("p.editor.backupWriteFailed"), *failure), true);
            else
                page->setMessage(
                    text("p.editor.backupSaved", {{"name", isolatedArg(QFileInfo(path).fileName())}}), false);
        });
}

void ShowEditorPage::pickRestoreFile() {
    setMessage(std::nullopt, false);
    FileDialogProvider* dialogs = model_.fileDialogs();
    if (!dialogs) return;
    FileDialogProvider::Request request;
    request.title = L10n::t("p.editor.restore");
    dialogs->chooseFileToOpen(std::move(request), [page = QPointer<ShowEditorPage>(this)](
                                                      std::optional<std::filesystem::path> chosen) {
        if (page && chosen && !chosen->empty()) page->restoreFileChosen(fromPath(*chosen));
    });
}

void ShowEditorPage::restoreFileChosen(const QString& path) {
    readArchiveFileFor(this, path, [this](std::optional<std::vector<std::uint8_t>> read) {
        restoreFileRead(std::move(read));
    });
}

void ShowEditorPage::restoreFileRead(std::optional<std::vector<std::uint8_t>> read) {
    if (!read) {
        setMessage(text("p.editor.fileReadFailed"), true);
        return;
    }
    AlertProvider* alerts = model_.alerts();
    if (!alerts) return; // nobody to ask: declined
    AlertProvider::Alert question;
    question.text = L10n::t("p.editor.restoreConfirm");
    question.confirm = L10n::t("p.editor.restoreReplace");
    question.cancel = L10n::t("p.common.cancel");
    question.destructive = true;
    alerts->ask(std::move(question),
                [page = QPointer<ShowEditorPage>(this), data = std::move(*read)](bool yes) mutable {
                    if (page && yes) page->restoreBackup(std::move(data));
                });
}

void ShowEditorPage::restoreBackup(std::vector<std::uint8_t> data) {
    // An edit waiting for its timer lands on the show it was made on, before the import replaces it.
    flushPendingSave();
    model_.importShowBackup(std::move(data),
                            [page = QPointer<ShowEditorPage>(this)](std::optional<std::string> failure) {
                                if (!page) return;
                                if (failure) {
                                    page->setMessage(QString::fromStdString(*failure), true);
                                    return;
                                }
                                page->takeFromModel();
                                page->setMessage(text("p.editor.showRestored"), false);
                            });
}

} // namespace ov::editor
