/*
 * Presents the model's shows and user templates as rows with rename, create and two-step confirm
 * controls, and runs the system backup and restore. The model is the source of both lists: its
 * change signals lead to showShows and showTemplates, which match rows by id, while the card
 * itself keeps only what is being renamed, armed or reported. Actions that may change the running
 * show emit aboutToSwitch before the model call, and showSwitched follows once the show has been
 * pulled. Model and dialog callbacks hold a QPointer, since they may finish after the card is
 * gone.
 */
#include "OrvantaMac/Editor/ShowsManagerCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/PrivateFile.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <set>
#include <utility>
#include <vector>

namespace ov::editor {

using live::ActiveDot;
using live::LiveButton;
using live::text;
using shell::qs;

namespace {

constexpr int kEntryWidth = 220;
constexpr int kRenameWidth = 200;

// A hairline across the card with 4 of room above and below it.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        // The height is 4 above, 1 of line and 4 below, 9 in all; paintEvent fills at y = 4, so
        // the two values change together.
        setFixedHeight(9);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 4, width(), 1), Theme::color(this, Token::line));
    }
};

// The placeholder doubles as the accessible name. A caller that passes an empty one has to set the
// name itself, as ShowRow does for its rename field.
QLineEdit* entryField(const QString& placeholder, int width, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setFont(OV::stage(13));
    field->setFixedWidth(width);
    return field;
}

} // namespace

// ---- Rows ------------------------------------------------------------------------------------------------

class ShowsManagerCard::ShowRow final : public QWidget {
public:
    // Builds the controls for both resting and rename mode once; present() then only switches
    // visibility, text and armed state, so a refresh does not destroy a field being typed in. The
    // row connects no action itself: showShows wires the buttons to the card when it creates the
    // row.
    ShowRow(const std::string& id, const live::TwoStepGuard::Clock& guardClock, QWidget* parent)
        : QWidget(parent), id_(id) {
        setObjectName(QStringLiteral("showRow:") + qs(id));
        auto* row = new live::TrailingRowLayout(10, 6);
        setLayout(row);
        dot_ = new ActiveDot(this);
        dot_->setObjectName(QStringLiteral("dot"));
        name_ = new OVLabel(this);
        name_->setObjectName(QStringLiteral("name"));
        tag_ = new CapsuleTag(text("p.shows.activeNow"), Token::ok, this);
        tag_->setObjectName(QStringLiteral("activeTag"));
        renameField_ = entryField(QString(), kRenameWidth, this);
        renameField_->setObjectName(QStringLiteral("renameField"));
        renameField_->setAccessibleName(text("p.shows.rename"));
        save_ = new LiveButton(text("p.common.save"), LiveButton::Look::prominent, Token::okStrong, this);
        save_->setObjectName(QStringLiteral("save"));
        activate_ = new TwoStepButton(text("p.shows.activate"), text("p.shows.activateConfirm"),
                                      Token::warnStrong, this, guardClock);
        activate_->setObjectName(QStringLiteral("activate"));
        duplicate_ = new LiveButton(text("p.shows.duplicate"), LiveButton::Look::bordered, {}, this);
        duplicate_->setObjectName(QStringLiteral("duplicate"));
        rename_ = new LiveButton(text("p.shows.rename"), LiveButton::Look::bordered, {}, this);
        rename_->setObjectName(QStringLiteral("rename"));
        delete_ = new TwoStepButton(text("p.shows.delete"), text("p.shows.deleteConfirm"),
                                    Token::dangerStrong, this, guardClock);
        delete_->setObjectName(QStringLiteral("delete"));
        // The leading group holds both faces of the row, name and tag as well as rename field and
        // Save. present() shows one face at a time, so they take each other's place.
        for (QWidget* leading :
             {static_cast<QWidget*>(dot_), static_cast<QWidget*>(name_), static_cast<QWidget*>(tag_),
              static_cast<QWidget*>(renameField_), static_cast<QWidget*>(save_)})
            row->addWidget(leading);
        for (QWidget* trailing : {static_cast<QWidget*>(activate_), static_cast<QWidget*>(duplicate_),
                                  static_cast<QWidget*>(rename_), static_cast<QWidget*>(delete_)})
            row->addTrailingWidget(trailing);
        // Rename mode ends where it began: the field and its Save give the keyboard back to Rename.
        FocusHandOver::link(*renameField_, *rename_);
        FocusHandOver::link(*save_, *rename_);
    }

    // Shows the summary and the card's state for this row; the rename field's text is left alone.
    void present(const ShowEngine::ShowSummary& summary, bool renaming, bool activateArmed,
                 bool deleteArmed) {
        // The name is set first because the loop below compares with name_->text() and copies it.
        name_->setText(qs(summary.name));
        // Every row has the same buttons: a screen reader tells them apart by the show they act on.
        for (QWidget* control : controls())
            if (control->accessibleDescription() != name_->text())
                control->setAccessibleDescription(name_->text());
        // The font is set on the first call and then only when the active state flips. Without
        // presented_, a first summary that is inactive would equal the initial false of active_,
        // and the label would keep its default font.
        if (summary.isActive != active_ || !presented_) {
            name_->setFont(OV::stage(13, summary.isActive ? QFont::Bold : QFont::Normal));
            active_ = summary.isActive;
        }
        presented_ = true;
        dot_->setActive(summary.isActive);
        // The accessible name follows the active state alone, so the dot still tells a screen
        // reader about the running show while renaming hides the tag.
        dot_->setAccessibleName(summary.isActive ? text("p.shows.activeNow") : QString());
        // Renaming swaps name and tag for field and Save, and a running show offers neither
        // Activate nor Delete. An active row at rest thus shows name, tag, Duplicate and Rename;
        // in rename mode it shows field, Save, Duplicate and Rename.
        name_->setVisible(!renaming);
        tag_->setVisible(!renaming && summary.isActive);
        renameField_->setVisible(renaming);
        save_->setVisible(renaming);
        activate_->setVisible(!summary.isActive);
        activate_->setArmed(activateArmed);
        delete_->setVisible(!summary.isActive);
        delete_->setArmed(deleteArmed);
    }

    // The row's controls in keyboard order, the hidden ones at the place they show at.
    std::vector<QWidget*> controls() const {
        // present() gives these controls their description and orderKeyboard chains them, so a
        // button added to the row belongs in this list for both.
        return {renameField_, save_, activate_, duplicate_, rename_, delete_};
    }

    // The same id as the row's key in showRowsById_ and the one its connections captured, so it
    // must stay fixed for the row's life.
    const std::string id_;
    ActiveDot* dot_;
    OVLabel* name_;
    CapsuleTag* tag_;
    QLineEdit* renameField_;
    LiveButton* save_;
    TwoStepButton* activate_;
    LiveButton* duplicate_;
    LiveButton* rename_;
    TwoStepButton* delete_;
    // The active state the name's font was last set for; it says nothing until presented_ is true.
    bool active_ = false;
    bool presented_ = false;
};

// A row for one user template, used as ShowRow is: the controls are built once, present() updates
// them and showTemplates connects them. It has no rename mode or active state, so the name's font
// is fixed in the constructor.
class ShowsManagerCard::TemplateRow final : public QWidget {
public:
    TemplateRow(const std::string& id, const live::TwoStepGuard::Clock& guardClock, QWidget* parent)
        : QWidget(parent), id_(id) {
        setObjectName(QStringLiteral("templateRow:") + qs(id));
        auto* row = new live::TrailingRowLayout(10, 6);
        setLayout(row);
        row->addWidget(new live::SymbolView(QStringLiteral("doc.on.doc"), Token::muted, 14, this));
        name_ = new OVLabel(QString(), OV::label(), Token::text, this);
        name_->setObjectName(QStringLiteral("name"));
        row->addWidget(name_);
        fromTemplate_ =
            new LiveButton(text("p.shows.newShowFromTemplate"), LiveButton::Look::bordered, {}, this);
        fromTemplate_->setObjectName(QStringLiteral("fromTemplate"));
        row->addTrailingWidget(fromTemplate_);
        delete_ = new TwoStepButton(text("p.shows.delete"), text("p.shows.deleteTemplateConfirm"),
                                    Token::dangerStrong, this, guardClock);
        delete_->setObjectName(QStringLiteral("delete"));
        row->addTrailingWidget(delete_);
    }

    void present(const ShowStore::UserTemplate& userTemplate, bool deleteArmed) {
        name_->setText(qs(userTemplate.name));
        for (QWidget* control : controls())
            if (control->accessibleDescription() != name_->text())
                control->setAccessibleDescription(name_->text());
        delete_->setArmed(deleteArmed);
    }

    std::vector<QWidget*> controls() const { return {fromTemplate_, delete_}; }

    const std::string id_;
    OVLabel* name_;
    LiveButton* fromTemplate_;
    TwoStepButton* delete_;
};

// ---- The card --------------------------------------------------------------------------------------------

ShowsManagerCard::ShowsManagerCard(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : OVCard(text("p.shows.title"), parent), model_(model),
      clock_([] { return QDateTime::currentDateTimeUtc(); }), guardClock_(std::move(guardClock)) {
    setObjectName(QStringLiteral("showsManagerCard"));
    // The widgets must exist before the first presentation: showShows fills showRows_ and, through
    // orderKeyboard, already reads templateRows_ and the entry fields. The three calls at the end
    // show what the model holds now; later list changes arrive by signal.
    buildWidgets();
    connect(&model_, &AppModel::showSummariesChanged, this, &ShowsManagerCard::showShows);
    connect(&model_, &AppModel::userTemplatesChanged, this, &ShowsManagerCard::showTemplates);
    showShows();
    showTemplates();
    showSystemState();
}

ShowsManagerCard::~ShowsManagerCard() = default;

// Lays the card out from top to bottom in one stack. The show and template lists start as empty
// layouts at their place, to be filled by showShows and showTemplates, so the fixed controls
// around them are built and connected just once.
void ShowsManagerCard::buildWidgets() {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(10);
    stack->setContentsMargins(0, 0, 0, 0);

    // Only rows go into this layout, so a row's layout index equals its position in the list;
    // placeRow depends on that.
    showRows_ = new QVBoxLayout;
    showRows_->setSpacing(10);
    stack->addLayout(showRows_);

    auto* newShow = new QHBoxLayout;
    newShow->setSpacing(8);
    newShow->setContentsMargins(0, 2, 0, 0);
    newShowField_ = entryField(text("p.shows.newShowPlaceholder"), kEntryWidth, this);
    newShowField_->setObjectName(QStringLiteral("newShowField"));
    newShowButton_ = new LiveButton(text("p.shows.newShow"), LiveButton::Look::bordered, {}, this);
    newShowButton_->setObjectName(QStringLiteral("newShowButton"));
    connect(newShowButton_, &QPushButton::clicked, this, &ShowsManagerCard::createShow);
    newShow->addWidget(newShowField_);
    newShow->addWidget(newShowButton_);
    newShow->addStretch(1);
    stack->addLayout(newShow);

    stack->addWidget(new Divider(this));
    stack->addWidget(buildSystemRow());
    // The card's message line, on a line of its own so that a long refusal wraps instead of being cut.
    systemMessageLabel_ = new OVLabel(QString(), OV::caption(), Token::ok, this);
    systemMessageLabel_->setObjectName(QStringLiteral("systemMessage"));
    systemMessageLabel_->setWordWrap(true);
    stack->addWidget(systemMessageLabel_);
    auto* backupHint = new OVLabel(text("p.shows.autoBackupHint"), OV::caption(), Token::muted, this);
    backupHint->setWordWrap(true);
    stack->addWidget(backupHint);
    stack->addWidget(new Divider(this));

    stack->addWidget(new OVLabel(text("p.shows.templates"), OV::label(), Token::text, this));
    auto* templatesHint = new OVLabel(text("p.shows.templatesHint"), OV::caption(), Token::muted, this);
    templatesHint->setWordWrap(true);
    stack->addWidget(templatesHint);

    templateRows_ = new QVBoxLayout;
    templateRows_->setSpacing(10);
    stack->addLayout(templateRows_);

    auto* saveTemplate = new QHBoxLayout;
    saveTemplate->setSpacing(8);
    templateNameField_ = entryField(text("p.shows.templateNamePlaceholder"), kEntryWidth, this);
    templateNameField_->setObjectName(QStringLiteral("templateNameField"));
    saveTemplateButton_ =
        new LiveButton(text("p.shows.saveAsTemplate"), LiveButton::Look::bordered, {}, this);
    saveTemplateButton_->setObjectName(QStringLiteral("saveTemplateButton"));
    connect(saveTemplateButton_, &QPushButton::clicked, this, &ShowsManagerCard::saveTemplate);
    saveTemplate->addWidget(templateNameField_);
    saveTemplate->addWidget(saveTemplateButton_);
    saveTemplate->addStretch(1);
    stack->addLayout(saveTemplate);

    contentLayout()->addLayout(stack);
}

// Restore takes two steps around a file: the first click opens the picker, and the button is armed
// only when showSystemState finds file bytes in confirmSystemRestore_. A cancelled dialog or an
// unreadable file therefore stores nothing to confirm.
QWidget* ShowsManagerCard::buildSystemRow() {
    auto* system = new QWidget(this);
    system->setObjectName(QStringLiteral("systemRow"));
    auto* row = new live::TrailingRowLayout(8, 8);
    system->setLayout(row);
    backupButton_ = new LiveButton(text("p.shows.systemBackup"), LiveButton::Look::bordered, {}, system);
    backupButton_->setObjectName(QStringLiteral("backupButton"));
    backupButton_->setSymbol(QStringLiteral("externaldrive.badge.timemachine"));
    connect(backupButton_, &QPushButton::clicked, this, &ShowsManagerCard::exportSystem);
    restoreButton_ = new TwoStepButton(text("p.shows.systemRestore"), text("p.shows.systemRestoreConfirm"),
                                       Token::dangerStrong, system, guardClock_);
    restoreButton_->setObjectName(QStringLiteral("restoreButton"));
    restoreButton_->setRestingSymbol(QStringLiteral("arrow.counterclockwise.circle"));
    connect(restoreButton_, &TwoStepButton::firstClicked, this, &ShowsManagerCard::pickRestoreFile);
    connect(restoreButton_, &TwoStepButton::confirmed, this, &ShowsManagerCard::restoreSystem);
    row->addWidget(backupButton_);
    row->addWidget(restoreButton_);
    return system;
}

// The date is the UTC one, written as year-month-day, so a backup made at 23:30 in a zone five
// hours behind UTC bears the next day's date.
QString ShowsManagerCard::systemBackupFileName(const QDateTime& now) {
    return QStringLiteral("tessavane-orvanta-system-") + now.toUTC().date().toString(Qt::ISODate) +
           QStringLiteral(".tovx");
}

// An empty function is ignored and the current clock stays, because exportSystem calls clock_
// unchecked and calling an empty std::function throws.
void ShowsManagerCard::setClock(Clock clock) {
    if (clock) clock_ = std::move(clock);
}

// The lookup adds nothing to the map: an unknown id gives null and leaves no empty entry behind,
// which the cleanup loop in showShows would dereference.
QWidget* ShowsManagerCard::showRow(const std::string& id) const {
    const auto found = showRowsById_.find(id);
    return found == showRowsById_.end() ? nullptr : found->second;
}

QWidget* ShowsManagerCard::templateRow(const std::string& id) const {
    const auto found = templateRowsById_.find(id);
    return found == templateRowsById_.end() ? nullptr : found->second;
}

void ShowsManagerCard::showEvent(QShowEvent* event) {
    OVCard::showEvent(event);
    // Each time the card comes on screen (not when its window is merely uncovered).
    if (!event->spontaneous()) model_.refreshShows();
}

// ---- Lists -----------------------------------------------------------------------------------------------

// Moves `row` to `index` of `rows` unless it stands there; the row (and a field in it with the focus) stays.
static void placeRow(QVBoxLayout* rows, QWidget* row, int index) {
    // With rows a, b and the new order b, a, the call for b finds it at 1, takes it out and
    // inserts it at 0. That pushes a to 1, so the following call for a returns here.
    if (rows->indexOf(row) == index) return;
    rows->removeWidget(row);
    rows->insertWidget(index, row);
}

// Brings the rows in line with the model's summaries in two passes: the first creates, places and
// presents a row for each listed id, the second removes rows whose id is gone. Existing rows are
// reused, which keeps their typed text. The card's own actions also call it to redraw after
// changing renamingId_ or a confirm id.
void ShowsManagerCard::showShows() {
    std::set<std::string> listed;
    int index = 0;
    for (const ShowEngine::ShowSummary& summary : model_.showSummaries()) {
        // A repeated id keeps its first row.
        if (!listed.insert(summary.id).second) continue;
        // A new id gets a null entry, and the reference lets the row made below be stored straight
        // into the map. The map holds plain pointers; the card owns the rows as their parent.
        ShowRow*& row = showRowsById_[summary.id];
        if (!row) {
            row = new ShowRow(summary.id, guardClock_, this);
            // The connections outlive this loop, so they capture a copy of the id and not the
            // summary.
            const std::string id = summary.id;
            connect(row->activate_, &TwoStepButton::firstClicked, this, [this, id] { armActivate(id); });
            connect(row->activate_, &TwoStepButton::confirmed, this, [this, id] { activate(id); });
            connect(row->duplicate_, &QPushButton::clicked, this, [this, id] { duplicateShow(id); });
            connect(row->rename_, &QPushButton::clicked, this, [this, id] { startRename(id); });
            connect(row->save_, &QPushButton::clicked, this, [this, id] { commitRename(id); });
            connect(row->renameField_, &QLineEdit::returnPressed, this, [this, id] { commitRename(id); });
            auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), row->renameField_);
            // Escape counts only while this very field has the focus, so the shortcuts of several
            // rows do not compete with each other or with the rest of the window.
            escape->setContext(Qt::WidgetShortcut);
            connect(escape, &QShortcut::activated, this, [this, id] { cancelRename(id); });
            connect(row->delete_, &TwoStepButton::firstClicked, this, [this, id] { armDelete(id); });
            connect(row->delete_, &TwoStepButton::confirmed, this, [this, id] { deleteShow(id); });
        }
        // Only kept rows advance the index: the ids a, b, a put a at 0 and b at 1, the repeat
        // having been skipped above.
        placeRow(showRows_, row, index++);
        // Each of these ids is a single optional, so at most one row is being renamed, one armed
        // to activate and one armed to delete. Presenting every listed row also clears the state
        // of the row that had it before.
        row->present(summary, renamingId_ == summary.id, confirmActivateId_ == summary.id,
                     confirmDeleteId_ == summary.id);
    }
    for (auto it = showRowsById_.begin(); it != showRowsById_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        // The row leaves the layout and the screen at once but is deleted later from the event
        // loop: this pass may run inside a signal of one of the row's own buttons, which has to
        // survive until its handlers return.
        showRows_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = showRowsById_.erase(it);
    }
    orderKeyboard();
}

// Works in the same two passes as showShows, with the same rules for repeated ids and removed
// rows. The only card state a template row shows is its delete confirmation.
void ShowsManagerCard::showTemplates() {
    std::set<std::string> listed;
    int index = 0;
    for (const ShowStore::UserTemplate& userTemplate : model_.userTemplates()) {
        if (!listed.insert(userTemplate.id).second) continue;
        TemplateRow*& row = templateRowsById_[userTemplate.id];
        if (!row) {
            row = new TemplateRow(userTemplate.id, guardClock_, this);
            const std::string id = userTemplate.id;
            connect(row->fromTemplate_, &QPushButton::clicked, this, [this, id] { createFromTemplate(id); });
            connect(row->delete_, &TwoStepButton::firstClicked, this, [this, id] { armTemplateDelete(id); });
            connect(row->delete_, &TwoStepButton::confirmed, this, [this, id] { deleteTemplate(id); });
        }
        placeRow(templateRows_, row, index++);
        row->present(userTemplate, confirmTemplateDeleteId_ == userTemplate.id);
    }
    for (auto it = templateRowsById_.begin(); it != templateRowsById_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        templateRows_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = templateRowsById_.erase(it);
    }
    orderKeyboard();
}

void ShowsManagerCard::orderKeyboard() {
    // Collects the controls in the order they stand on the card. Hidden ones are chained too, so a
    // control that appears later is reached at its proper place.
    std::vector<QWidget*> order;
    // The rows are read from the layout and not from the map, because the layout holds their order
    // on screen.
    for (int i = 0; i < showRows_->count(); ++i)
        if (auto* row = dynamic_cast<ShowRow*>(showRows_->itemAt(i)->widget())) {
            const std::vector<QWidget*> controls = row->controls();
            order.insert(order.end(), controls.begin(), controls.end());
        }
    order.insert(order.end(), {newShowField_, newShowButton_, backupButton_, restoreButton_});
    for (int i = 0; i < templateRows_->count(); ++i)
        if (auto* row = dynamic_cast<TemplateRow*>(templateRows_->itemAt(i)->widget())) {
            const std::vector<QWidget*> controls = row->controls();
            order.insert(order.end(), controls.begin(), controls.end());
        }
    order.insert(order.end(), {templateNameField_, saveTemplateButton_});
    // A widget made later joins the end of its window's order, behind the cards that follow this one.
    chainTabs(*this, order);
}

void ShowsManagerCard::showSystemState() {
    // The stored file bytes are themselves the armed state, so the button cannot be armed here
    // without a file to restore.
    restoreButton_->setArmed(confirmSystemRestore_.has_value());
    systemMessageLabel_->setVisible(systemMessage_.has_value());
    systemMessageLabel_->setText(systemMessage_.value_or(QString()));
    systemMessageLabel_->setTone(systemFailed_ ? Token::danger : Token::ok);
}

// One message line serves the show, template and system actions, and the latest call wins. Actions
// pass nullopt first to remove an older result, which could otherwise be taken for the answer to
// the new action.
void ShowsManagerCard::setSystemMessage(std::optional<QString> message, bool failed) {
    systemMessage_ = std::move(message);
    systemFailed_ = failed;
    showSystemState();
}

// ---- Show and template actions ---------------------------------------------------------------------------

std::function<void(std::optional<std::string>)> ShowsManagerCard::switchWhenPulled() {
    // showSwitched waits for two things, the end of the delay and the finished pull, and whichever
    // comes second emits it. A pull that ends early leaves the emit to the timer; one that ends
    // after the delay emits at once.
    struct Wait {
        bool pulled = false;
        bool timeUp = false;
    };
    // The timer and the returned callback share the flags, which live as long as either of them
    // can still use them.
    auto wait = std::make_shared<Wait>();
    // The delay counts from this call, which callers make while preparing the arguments of the
    // model call, so it is running before the model starts its work. With the card as context
    // object, the function does not run once the card is destroyed.
    QTimer::singleShot(switchDelayMs, Qt::PreciseTimer, this, [this, wait] {
        wait->timeUp = true;
        if (wait->pulled) Q_EMIT showSwitched();
    });
    const QPointer<ShowsManagerCard> self(this);
    // The model is captured on its own and not through the card, so that a failure can still ask
    // for a pull after the card has gone.
    return [self, wait, &model = model_](std::optional<std::string> failure) {
        const auto pulled = [self, wait] {
            if (!self) return;
            wait->pulled = true;
            if (wait->timeUp) Q_EMIT self->showSwitched();
        };
        // A success completes after the model pulled the show that runs now; a failure may complete before
        // the pull it started, so the card waits for a pull of its own.
        if (failure) {
            // A failure leads to showSwitched as well: the message appears, and after the card's
            // own pull the listeners can take the show that is really running.
            if (self) self->setSystemMessage(qs(*failure), true);
            model.refreshShow(pulled);
        } else {
            pulled();
        }
    };
}

std::function<void(std::optional<std::string>)> ShowsManagerCard::reportFailure() {
    // For actions that do not go through the switch signals: success adds no message, and a
    // failure is shown only while the card still exists.
    const QPointer<ShowsManagerCard> self(this);
    return [self](std::optional<std::string> failure) {
        if (self && failure) self->setSystemMessage(qs(*failure), true);
    };
}

void ShowsManagerCard::createShow() {
    setSystemMessage(std::nullopt, false);
    // Emitted before the model is asked for the new show, so directly connected listeners are done
    // with the old one first.
    Q_EMIT aboutToSwitch();
    model_.createShow(newShowField_->text().toStdString(), switchWhenPulled());
    // toStdString has already made a copy of the name, so the field can be emptied without waiting
    // for the answer.
    newShowField_->clear();
}

void ShowsManagerCard::armActivate(const std::string& id) {
    // This replaces the id of another armed row, so showShows disarms that one as it arms this
    // one.
    confirmActivateId_ = id;
    showShows();
}

void ShowsManagerCard::activate(const std::string& id) {
    setSystemMessage(std::nullopt, false);
    Q_EMIT aboutToSwitch();
    model_.activateShow(id, switchWhenPulled());
    // The confirmation is used up by the request, whatever the answer; a later failure arrives
    // through the callback and its message.
    confirmActivateId_.reset();
    showShows();
}

void ShowsManagerCard::duplicateShow(const std::string& id) {
    setSystemMessage(std::nullopt, false);
    // Duplicating emits neither aboutToSwitch nor showSwitched, so a plain failure report is
    // enough.
    model_.duplicateShow(id, reportFailure());
}

void ShowsManagerCard::startRename(const std::string& id) {
    const auto found = showRowsById_.find(id);
    if (found == showRowsById_.end()) return;
    // A rename still open in another row ends here unsaved, as only one id is held.
    renamingId_ = id;
    // The stored name, also when the row was already in rename mode.
    for (const ShowEngine::ShowSummary& summary : model_.showSummaries())
        if (summary.id == id) {
            found->second->renameField_->setText(qs(summary.name));
            break;
        }
    // present() leaves the field's text alone, so the name filled in above survives this call.
    showShows();
    // The focus comes last, after showShows has made the field visible.
    found->second->renameField_->setFocus(Qt::OtherFocusReason);
}

void ShowsManagerCard::commitRename(const std::string& id) {
    const auto found = showRowsById_.find(id);
    // Return and Save both lead here. The first one resets renamingId_, so a second call for the
    // same edit stops at this check and sends no second rename.
    if (found == showRowsById_.end() || renamingId_ != id) return;
    setSystemMessage(std::nullopt, false);
    Q_EMIT aboutToSwitch();
    // A rename uses the same signals as a switch, so listeners hear of it through showSwitched
    // once the show has been pulled.
    model_.renameShow(id, found->second->renameField_->text().toStdString(), switchWhenPulled());
    renamingId_.reset();
    showShows();
}

void ShowsManagerCard::cancelRename(const std::string& id) {
    // Without this check, a cancel meant for one row could end the rename of another.
    if (renamingId_ != id) return;
    renamingId_.reset();
    showShows();
}

void ShowsManagerCard::armDelete(const std::string& id) {
    // Held apart from confirmActivateId_, so arming Delete leaves an armed Activate as it is.
    confirmDeleteId_ = id;
    showShows();
}

void ShowsManagerCard::deleteShow(const std::string& id) {
    model_.deleteShow(id);
    // Reset before showShows, which would otherwise present a row that is still listed as armed
    // again.
    confirmDeleteId_.reset();
    showShows();
}

void ShowsManagerCard::saveTemplate() {
    setSystemMessage(std::nullopt, false);
    model_.saveCurrentAsTemplate(templateNameField_->text().toStdString(), reportFailure());
    templateNameField_->clear();
}

void ShowsManagerCard::createFromTemplate(const std::string& id) {
    setSystemMessage(std::nullopt, false);
    Q_EMIT aboutToSwitch();
    // Creating from a template goes through the same signals and the same wait as createShow.
    model_.createShowFromTemplate(id, std::string(), switchWhenPulled());
}

void ShowsManagerCard::armTemplateDelete(const std::string& id) {
    // Only template rows show this id, so redrawing the template list is enough.
    confirmTemplateDeleteId_ = id;
    showTemplates();
}

void ShowsManagerCard::deleteTemplate(const std::string& id) {
    setSystemMessage(std::nullopt, false);
    model_.deleteUserTemplate(id, reportFailure());
    // As with shows, the confirmation is cleared before the redraw, so a template that is still
    // listed returns to its resting button.
    confirmTemplateDeleteId_.reset();
    showTemplates();
}

// ---- System backup and restore ---------------------------------------------------------------------------

void ShowsManagerCard::exportSystem() {
    // A backup passes through three steps, each started by the result of the one before: the model
    // delivers the bytes, the dialog delivers a path, and the file is written. The old message
    // goes first, so whatever appears belongs to this run.
    setSystemMessage(std::nullopt, false);
    const QPointer<ShowsManagerCard> self(this);
    model_.exportSystemBackup([self, &model = model_](std::optional<Bytes> bytes) {
        // Up to this point the operator has chosen no file, so a card that has gone ends the
        // backup before any dialog opens.
        if (!self) return;
        if (!bytes) {
            self->setSystemMessage(text("p.editor.backupFailed"), true);
            return;
        }
        FileDialogProvider* dialogs = model.fileDialogs();
        if (!dialogs) return;
        FileDialogProvider::Request request;
        request.title = L10n::t("p.shows.systemBackup");
        request.proposedName = systemBackupFileName(self->clock_()).toStdString();
        // The bytes move into the callback, which keeps them until the operator has chosen a path.
        dialogs->chooseFileToSave(
            std::move(request), [self, bytes = std::move(*bytes)](std::optional<std::filesystem::path> path) {
                // No path ends the backup with nothing written and no message.
                if (!path) return;
                const QString target = QFile::decodeName(path->c_str());
                // The file is written also when the card has gone meanwhile; only its message is dropped.
                const std::optional<QString> error = writePrivately(target, bytes);
                if (!self) return;
                if (error)
                    self->setSystemMessage(withDetail(text("p.shows.saveFailed"), *error), true);
                else
                    self->setSystemMessage(
                        text("p.shows.saved", {{"name", isolatedArg(QFileInfo(target).fileName())}}), false);
            });
    });
}

void ShowsManagerCard::pickRestoreFile() {
    setSystemMessage(std::nullopt, false);
    // A new pick outdates the file of any earlier one still being read, also when it is cancelled.
    const std::uint64_t pick = ++restorePicks_;
    // Cleared here because the earlier read can no longer do it: restoreFileRead returns on its
    // outdated number before it reaches the flag.
    restoreReading_ = false;
    FileDialogProvider* dialogs = model_.fileDialogs();
    if (!dialogs) return;
    FileDialogProvider::Request request;
    request.title = L10n::t("p.shows.systemRestore");
    const QPointer<ShowsManagerCard> self(this);
    dialogs->chooseFileToOpen(std::move(request), [self, pick](std::optional<std::filesystem::path> path) {
        // The number is compared again after the dialog, since another pick may have begun while
        // it was open.
        if (!self || !path || pick != self->restorePicks_) return;
        self->restoreReading_ = true;
        // Only a regular file is read (a named pipe would wait for a writer, a device never ends), and no
        // more of it than one byte beyond the largest archive the engine takes: enough for the engine to
        // refuse a larger file in its own words.
        readArchiveFileFor(self, QFile::decodeName(path->c_str()),
                           [card = self.data(), pick](std::optional<Bytes> bytes) {
                               card->restoreFileRead(pick, std::move(bytes));
                           });
    });
}

void ShowsManagerCard::restoreFileRead(std::uint64_t pick, std::optional<Bytes> bytes) {
    // If pick 1 is still being read when pick 2 begins, restorePicks_ is 2, and the late bytes of
    // pick 1 are dropped here and do not replace the newer choice.
    if (pick != restorePicks_) return;
    restoreReading_ = false;
    // A file that cannot be read ends the step without a word, as a cancelled pick does.
    if (!bytes) return;
    // Storing the bytes is what arms the button: showSystemState passes that on, and the
    // confirming click then leads to restoreSystem.
    confirmSystemRestore_ = std::move(bytes);
    showSystemState();
}

void ShowsManagerCard::restoreSystem() {
    // A confirm without stored bytes does nothing, so each file that was read is imported at most
    // once.
    if (!confirmSystemRestore_) return;
    Bytes bytes = std::move(*confirmSystemRestore_);
    // Moving the bytes out leaves the optional engaged, so it has to be reset for showSystemState
    // to disarm the button and for a second confirm to be turned away.
    confirmSystemRestore_.reset();
    showSystemState();
    Q_EMIT aboutToSwitch();
    const QPointer<ShowsManagerCard> self(this);
    // The model completes once the restored show has been pulled: the editor then takes that one.
    model_.importSystemBackup(std::move(bytes), [self](std::optional<std::string> refusal) {
        if (!self) return;
        if (refusal) {
            self->setSystemMessage(qs(*refusal), true);
            return;
        }
        // No delay applies here, unlike in switchWhenPulled: success shows its message and emits
        // showSwitched as soon as the model completes.
        self->setSystemMessage(text("p.shows.systemRestored"), false);
        Q_EMIT self->showSwitched();
    });
}

} // namespace ov::editor
