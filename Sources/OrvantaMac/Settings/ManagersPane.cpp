#include "OrvantaMac/Settings/ManagersPane.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Text.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/EditorButtons.hpp"
#include "OrvantaMac/Widgets/FlowLayout.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace ov::settings {

using live::ActiveDot;
using live::LiveButton;
using live::text;
using shell::qs;

namespace {

std::string us(const QString& text) {
    return text.toStdString();
}

// A button of a dialog that Return never presses: only a click or the space bar does.
template <class Button>
Button* plainButton(Button* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The text of one kind beside its radio: wraps within the sheet, and a click on it chooses the kind, as a
// click on the radio does.
class KindLabel final : public OVLabel {
public:
    KindLabel(QRadioButton* option, const QString& line, QWidget* parent)
        : OVLabel(line, OV::stage(13), Token::text, parent), option_(option) {
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
        if (!option_->isEnabled()) return;
        option_->setFocus(Qt::MouseFocusReason);
        option_->click();
    }

private:
    QRadioButton* option_;
};

} // namespace

// ---- The kinds and the working copy ----------------------------------------------------------------------

const std::vector<ManagersPane::Kind>& ManagersPane::kinds() {
    static const std::vector<Kind> table{
        {"stage-manager",
         "p.managers.kindStageManager",
         {"mute", "configuration", "history"},
         "p.managers.kindStageManagerHint"},
        {"band-leader", "p.managers.kindBandLeader", {"mute", "history"}, "p.managers.kindBandLeaderHint"},
        {"sound", "p.managers.kindSound", {"mute", "console", "history"}, "p.managers.kindSoundHint"},
        {"viewer", "p.managers.kindViewer", {}, "p.managers.kindViewerHint"},
    };
    return table;
}

const ManagersPane::Kind* ManagersPane::kind(const std::string& id) {
    for (const Kind& entry : kinds())
        if (id == entry.id) return &entry;
    return nullptr;
}

QString ManagersPane::kindLabel(const std::string& id) {
    const Kind* entry = kind(id);
    return entry ? text(entry->labelKey) : qs(id);
}

ManagersPane::EditState ManagersPane::newAccount() {
    EditState state;
    state.id = us(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return state;
}

ManagersPane::EditState ManagersPane::editing(const ShowStore::ManagerAccount& account) {
    EditState state;
    state.id = account.id;
    state.name = account.name;
    state.username = account.username;
    state.kind = account.kind;
    state.groupIds = {account.groupIds.begin(), account.groupIds.end()};
    state.active = account.active;
    state.isNew = false;
    return state;
}

bool ManagersPane::canSave(const EditState& state) {
    return !ov::text::trimSpaces(state.name).empty() && !ov::text::trimSpaces(state.username).empty() &&
           !(state.isNew && state.password.empty());
}

ShowStore::ManagerAccount ManagersPane::accountFrom(const EditState& state) {
    ShowStore::ManagerAccount account;
    account.id = state.id;
    // Trimmed as every name in the system is (spaces of any width, no-break ones too, and tabs): a manager
    // signs in with the bare name, which the store compares exactly, case aside.
    account.name = ov::text::trimSpaces(state.name);
    account.username = ov::text::trimSpaces(state.username);
    account.kind = state.kind;
    if (const Kind* entry = kind(state.kind)) account.permissions = entry->permissions;
    account.groupIds = {state.groupIds.begin(), state.groupIds.end()};
    account.active = state.active;
    return account;
}

std::string ManagersPane::groupNames(const std::vector<std::string>& groupIds,
                                     const std::optional<ShowConfig>& show) {
    std::string names;
    if (!show) return names;
    for (const std::string& id : groupIds) {
        const auto group = std::find_if(show->groups.begin(), show->groups.end(),
                                        [&](const Group& candidate) { return candidate.id == id; });
        if (group == show->groups.end()) continue;
        if (!names.empty()) names += ", ";
        names += L10n::isolated(group->name);
    }
    return names;
}

// ---- One account -----------------------------------------------------------------------------------------

class ManagersPane::AccountRow final : public QWidget {
public:
    AccountRow(const std::string& id, const live::TwoStepGuard::Clock& guardClock, QWidget* parent)
        : QWidget(parent), id_(id) {
        setObjectName(QStringLiteral("account:") + qs(id));
        // The buttons stay on the texts' line while it has room for them, else they wrap below it: an armed
        // delete asks a long question in some languages.
        auto* padding = new QVBoxLayout(this);
        padding->setContentsMargins(10, 10, 10, 10);
        auto* layout = new live::TrailingRowLayout(10, 8);
        padding->addLayout(layout);
        dot_ = new ActiveDot(this, true);
        dot_->setObjectName(QStringLiteral("dot"));
        layout->addWidget(dot_);

        auto* texts = new QWidget(this);
        auto* column = new QVBoxLayout(texts);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* firstLine = new QHBoxLayout;
        firstLine->setSpacing(6);
        name_ = new OVLabel(QString(), OV::label(), Token::text, texts);
        name_->setObjectName(QStringLiteral("name"));
        firstLine->addWidget(name_, 0);
        kind_ = new editor::CapsuleTag(QString(), Token::accent, texts);
        kind_->setObjectName(QStringLiteral("kind"));
        firstLine->addWidget(kind_, 0, Qt::AlignVCenter);
        suspended_ = new OVLabel(text("p.managers.suspended"), OV::stage(12), Token::warn, texts);
        suspended_->setObjectName(QStringLiteral("suspended"));
        firstLine->addWidget(suspended_, 0);
        firstLine->addStretch(1);
        column->addLayout(firstLine);
        details_ = new OVLabel(QString(), OV::stage(12), Token::muted, texts);
        details_->setObjectName(QStringLiteral("details"));
        column->addWidget(details_);
        layout->addWidget(texts);

        edit_ = new LiveButton(text("p.common.edit"), LiveButton::Look::bordered, {}, this);
        edit_->setObjectName(QStringLiteral("edit"));
        layout->addTrailingWidget(edit_);
        delete_ = new editor::TwoStepButton(text("p.managers.delete"), text("p.managers.confirmDelete"),
                                            Token::dangerStrong, this, guardClock);
        delete_->setObjectName(QStringLiteral("delete"));
        layout->addTrailingWidget(delete_);
    }

    void present(const ShowStore::ManagerAccount& account, const std::optional<ShowConfig>& show,
                 bool armed) {
        account_ = account;
        dot_->setActive(account.active);
        name_->setText(qs(account.name));
        kind_->setText(kindLabel(account.kind));
        suspended_->setVisible(!account.active);
        const std::string scope =
            account.groupIds.empty() ? L10n::t("p.managers.allGroups") : groupNames(account.groupIds, show);
        details_->setText(text("p.managers.usernameLine", {{"username", L10n::isolated(account.username)}}) +
                          QStringLiteral(" · ") + qs(scope));
        delete_->setArmed(armed);
        // Every row has the same buttons: a screen reader tells them apart by the account they act on.
        for (QWidget* control : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(delete_)})
            control->setAccessibleDescription(name_->text());
    }

    const std::string id_;
    ShowStore::ManagerAccount account_;
    ActiveDot* dot_;
    OVLabel* name_;
    editor::CapsuleTag* kind_;
    OVLabel* suspended_;
    OVLabel* details_;
    LiveButton* edit_;
    editor::TwoStepButton* delete_;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(this, Token::raised));
        painter.drawRoundedRect(QRectF(rect()), OV::radiusM, OV::radiusM);
    }
};

// ---- The pane --------------------------------------------------------------------------------------------

ManagersPane::ManagersPane(AppModel& model, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), model_(model), guardClock_(std::move(guardClock)) {
    setObjectName(QStringLiteral("managersPane"));
    // The pane holds the focus of a button whose account goes, without being a Tab stop of its own; a screen
    // reader reads it by its title.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(text("p.set.managers"));
    buildWidgets();
    connect(&model_, &AppModel::managerAccountsChanged, this, &ManagersPane::showAccounts);
    connect(&model_, &AppModel::showChanged, this, &ManagersPane::showAccounts);
    showAccounts();
}

ManagersPane::~ManagersPane() = default;

void ManagersPane::buildWidgets() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = hintLabel(text("p.managers.intro"), this, OV::stage(12));
    intro->setObjectName(QStringLiteral("intro"));
    column->addWidget(intro);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(12);
    column->addLayout(rowsLayout_);
    add_ = new LiveButton(text("p.managers.newManager"), LiveButton::Look::prominent, {}, this);
    add_->setObjectName(QStringLiteral("newManager"));
    add_->setSymbol(QStringLiteral("person.badge.plus"));
    connect(add_, &LiveButton::clicked, this, [this] { openEditor(newAccount()); });
    column->addWidget(add_, 0, Qt::AlignLeading);
    column->addStretch(1);
}

void ManagersPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refreshManagerAccounts();
}

void ManagersPane::showAccounts() {
    const auto& accounts = model_.managerAccounts();
    std::map<std::string, AccountRow*> kept;
    std::vector<std::string> order;
    for (const auto& account : accounts) {
        AccountRow*& row = kept[account.id];
        if (row) continue; // a repeated id is shown once
        order.push_back(account.id);
        if (auto found = rows_.find(account.id); found != rows_.end()) {
            row = found->second;
            rows_.erase(found);
        } else {
            row = new AccountRow(account.id, guardClock_, this);
            const std::string id = account.id;
            connect(row->edit_, &LiveButton::clicked, this,
                    [this, row] { openEditor(editing(row->account_)); });
            connect(row->delete_, &editor::TwoStepButton::firstClicked, this, [this, id] { armDelete(id); });
            connect(row->delete_, &editor::TwoStepButton::confirmed, this, [this, id] {
                confirmDeleteId_.reset();
                if (auto armed = rows_.find(id); armed != rows_.end())
                    armed->second->delete_->setArmed(false);
                model_.deleteManagerAccount(id);
            });
        }
        rowsLayout_->removeWidget(row);
        rowsLayout_->addWidget(row);
        row->present(account, model_.show(), confirmDeleteId_ == account.id);
    }
    // Gone from the list: never deleted inside a signal of its own. A button of it that has the focus (its
    // delete, confirmed) leaves it with the pane: Qt would hand it to the next account's buttons.
    for (auto& [id, row] : rows_) {
        passFocus(*row, *this);
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_ = std::move(kept);
    if (order == order_) return;
    order_ = std::move(order);
    // Rows are made after the "New manager" button, most of them once the list is fetched after the pane came
    // on screen: Tab walks them as they stand, each account's buttons in turn, then the button under them.
    std::vector<QWidget*> controls;
    for (const std::string& id : order_)
        controls.insert(controls.end(), {rows_.at(id)->edit_, rows_.at(id)->delete_});
    controls.push_back(add_);
    chainTabs(*this, controls);
}

void ManagersPane::armDelete(const std::string& id) {
    confirmDeleteId_ = id;
    for (auto& [rowId, row] : rows_)
        row->delete_->setArmed(rowId == id);
}

void ManagersPane::openEditor(EditState state) {
    // A sheet whose save is under way stays: it closes once the account is stored.
    if (sheet_ && sheet_->isSaving()) return;
    if (sheet_) sheet_->reject();
    auto* sheet = new ManagerEditorSheet(model_, std::move(state), this);
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

// ---- The sheet -------------------------------------------------------------------------------------------

ManagerEditorSheet::ManagerEditorSheet(AppModel& model, ManagersPane::EditState state, QWidget* parent)
    : QDialog(parent), model_(model), state_(std::move(state)) {
    setObjectName(QStringLiteral("managerSheet"));
    setWindowModality(Qt::WindowModal);
    // Right to left in every language, whatever its window's direction.
    setLayoutDirection(Qt::RightToLeft);
    setWindowTitle(text(state_.isNew ? "p.managers.newManager" : "p.managers.editAccount"));
    buildWidgets();
    showSaveState();
    fitHeight();
    name_->setFocus(Qt::OtherFocusReason);
}

void ManagerEditorSheet::fitHeight() {
    // The kinds' texts and the teams wrap: the sheet is as tall as they are at its width. The window's own
    // minimum counts only one row of teams.
    const int height = layout()->totalHeightForWidth(sheetWidth);
    setMinimumHeight(height);
    resize(sheetWidth, height);
}

QString ManagerEditorSheet::failure() const {
    return failure_->isHidden() ? QString() : failure_->text();
}

void ManagerEditorSheet::buildWidgets() {
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* title = new OVLabel(windowTitle(), OV::headline(), Token::text, this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);

    const auto field = [this, column](const char* placeholderKey, const char* name, std::string& bound) {
        auto* edit = new QLineEdit(qs(bound), this);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(text(placeholderKey));
        edit->setAccessibleName(text(placeholderKey));
        edit->setFont(OV::stage(13));
        connect(edit, &QLineEdit::textEdited, this, [this, &bound](const QString& typed) {
            bound = us(typed);
            showSaveState();
        });
        column->addWidget(edit);
        formControls_.push_back(edit);
        return edit;
    };
    name_ = field("p.managers.fullName", "name", state_.name);
    username_ = field("p.managers.usernameField", "username", state_.username);
    password_ =
        field(state_.isNew ? "p.managers.password" : "p.managers.newPassword", "password", state_.password);
    password_->setEchoMode(QLineEdit::Password);

    auto* kindCaption = new OVLabel(text("p.managers.accountKind"), OV::label(), Token::text, this);
    column->addWidget(kindCaption);
    column->addWidget(buildKinds());
    auto* groupsCaption = new OVLabel(text("p.managers.groupsLabel"), OV::label(), Token::text, this);
    column->addWidget(groupsCaption);
    column->addWidget(buildGroups());

    if (!state_.isNew) {
        active_ = new QCheckBox(shell::buttonText(L10n::t("p.managers.activeToggle")), this);
        active_->setObjectName(QStringLiteral("active"));
        active_->setChecked(state_.active);
        connect(active_, &QCheckBox::toggled, this, [this](bool on) { state_.active = on; });
        column->addWidget(active_);
        formControls_.push_back(active_);
    }

    failure_ = new OVLabel(QString(), OV::stage(13), Token::danger, this);
    failure_->setObjectName(QStringLiteral("failure"));
    failure_->setWordWrap(true);
    failure_->hide();
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = plainButton(new LiveButton(text("p.common.cancel"), LiveButton::Look::bordered, {}, this));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &LiveButton::clicked, this, &ManagerEditorSheet::reject);
    buttons->addWidget(cancel);
    formControls_.push_back(cancel);
    save_ = plainButton(new LiveButton(text("p.managers.save"), LiveButton::Look::prominent, {}, this));
    save_->setObjectName(QStringLiteral("save"));
    connect(save_, &LiveButton::clicked, this, &ManagerEditorSheet::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);
}

QWidget* ManagerEditorSheet::buildKinds() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("kinds"));
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    kindGroup_ = new QButtonGroup(area);
    for (const ManagersPane::Kind& kind : ManagersPane::kinds()) {
        // A radio without a text of its own, and beside it one label "label — hint" that wraps within the
        // sheet's width: read as one sentence in every language, and a click on it chooses the kind.
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* option = new QRadioButton(area);
        option->setObjectName(QStringLiteral("kind:") + QLatin1String(kind.id));
        option->setChecked(state_.kind == kind.id);
        option->setAccessibleName(text(kind.labelKey));
        option->setAccessibleDescription(text(kind.hintKey));
        kindGroup_->addButton(option);
        const std::string id = kind.id;
        // The option turned on is the kind, chosen by a click or a screen reader's toggle (no click then).
        connect(option, &QRadioButton::toggled, this, [this, id](bool on) {
            if (on) state_.kind = id;
        });
        line->addWidget(option, 0, Qt::AlignTop);
        auto* label =
            new KindLabel(option, text(kind.labelKey) + QStringLiteral(" — ") + text(kind.hintKey), area);
        label->setObjectName(QStringLiteral("kindText:") + QLatin1String(kind.id));
        line->addWidget(label, 1);
        layout->addLayout(line);
        formControls_.push_back(option);
        formControls_.push_back(label);
    }
    // An account of a kind the table does not have shows no option chosen, and keeps its kind until one is.
    kindGroup_->setExclusive(true);
    return area;
}

QWidget* ManagerEditorSheet::buildGroups() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("groups"));
    // As many rows as the show's teams need: a long list wraps instead of squeezing every name.
    auto* layout = new FlowLayout(6, 6, area);
    layout->setContentsMargins(0, 0, 0, 0);
    if (const auto& show = model_.show()) {
        for (const Group& group : show->groups) {
            auto* button = plainButton(new LiveButton(qs(group.name), LiveButton::Look::bordered, {}, area));
            button->setObjectName(QStringLiteral("group:") + qs(group.id));
            button->setCheckable(true);
            const std::string id = group.id;
            const bool chosen = state_.groupIds.contains(id);
            button->setChecked(chosen);
            button->setTint(chosen ? std::optional(Token::accent) : std::nullopt);
            // The checked state is the choice: a click and a screen reader's toggle flip it alike.
            connect(button, &LiveButton::toggled, this, [this, id, button](bool on) {
                if (on)
                    state_.groupIds.insert(id);
                else
                    state_.groupIds.erase(id);
                button->setTint(on ? std::optional(Token::accent) : std::nullopt);
            });
            groupButtons_.emplace_back(id, button);
            formControls_.push_back(button);
            layout->addWidget(button);
        }
    }
    return area;
}

void ManagerEditorSheet::showSaveState() {
    save_->setEnabled(!saving_ && ManagersPane::canSave(state_));
    // While the model stores the account, what is typed stays as it is sent and the sheet cannot be
    // cancelled: the save would land unseen, or its refusal go unread.
    for (QWidget* control : formControls_)
        control->setEnabled(!saving_);
}

void ManagerEditorSheet::reject() {
    if (saving_) return;
    QDialog::reject();
}

void ManagerEditorSheet::save() {
    if (saving_ || !ManagersPane::canSave(state_)) return;
    saving_ = true;
    failure_->hide();
    showSaveState();
    fitHeight();
    std::optional<std::string> password;
    if (!state_.password.empty()) password = state_.password;
    model_.saveManagerAccount(
        ManagersPane::accountFrom(state_), std::move(password),
        [sheet = QPointer<ManagerEditorSheet>(this)](std::optional<std::string> refusal) {
            if (!sheet) return;
            sheet->saving_ = false;
            if (!refusal) {
                sheet->accept();
                return;
            }
            sheet->failure_->setText(qs(*refusal));
            sheet->failure_->show();
            sheet->showSaveState();
            sheet->fitHeight();
        });
}

} // namespace ov::settings
