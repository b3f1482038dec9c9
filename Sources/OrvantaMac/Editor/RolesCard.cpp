#include "OrvantaMac/Editor/RolesCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/FocusHandOver.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace ov::editor {

using shell::qs;

namespace {

// The highlight behind a row the editor points at: the accent at this opacity.
constexpr qreal kFlashOpacity = 0.16;
// The most characters of a device's name the delete question quotes: the question stays on the row's line
// with room left for the role's name in every language.
constexpr qsizetype kHolderNameLimit = 24;

// A setlist permission's toggle: a bordered button, the check symbol and the ok tint while the role holds
// it. It is checkable so that assistive tools read its state, but the state always comes from the copy: the
// row sets it (without a signal), a change of the operator's (a click, or a screen reader's toggle) only
// writes.
live::LiveButton* makeToggle(const char* labelKey, const char* helpKey, const QString& objectName,
                             QWidget* parent) {
    auto* toggle = new live::LiveButton(live::text(labelKey), live::LiveButton::Look::bordered, {}, parent);
    toggle->setObjectName(objectName);
    toggle->setCheckable(true);
    toggle->setSymbol(QStringLiteral("circle"));
    setPlainToolTip(toggle, live::text(helpKey));
    toggle->setFocusPolicy(Qt::StrongFocus);
    return toggle;
}

void showToggle(live::LiveButton& toggle, bool on) {
    const QSignalBlocker quiet(&toggle);
    toggle.setChecked(on);
    toggle.setSymbol(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
    toggle.setTint(on ? std::optional(Token::ok) : std::nullopt);
}

// Every control of a row repeats the same name in each row; the role's name tells them apart. A role without
// a name leaves a control its own words: a description left empty would be read from the tool tip, markup
// and all.
void describe(QWidget& control, const QString& roleName, const QString& ownWords = {}) {
    const QString description = roleName.isEmpty() ? ownWords : roleName;
    if (control.accessibleDescription() != description) control.setAccessibleDescription(description);
}

// The role's name, then a control's help: "Sound · The role may press GO and skip from its own device".
QString withHelp(const QString& roleName, const char* helpKey) {
    const QString help = live::text(helpKey);
    return roleName.isEmpty() ? help : roleName + QStringLiteral(" · ") + help;
}

} // namespace

// ---- RoleRow
// ---------------------------------------------------------------------------------------------------------

RoleRow::RoleRow(std::string roleId, QWidget* parent, live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), roleId_(std::move(roleId)), guard_(std::move(guardClock)) {
    // The page scrolls to a row by this name.
    setObjectName(QStringLiteral("role-") + qs(roleId_));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(OV::space1, OV::space1, OV::space1, OV::space1);
    line->setSpacing(OV::space2);
    swatch_ =
        new ColorSwatchButton(live::text("p.editor.changeColor"), live::text("p.editor.changeColor"), this);
    swatch_->setObjectName(QStringLiteral("swatch"));
    name_ = new BoundLineEdit(live::text("p.editor.roleNamePlaceholder"), 0, this);
    name_->setObjectName(QStringLiteral("name"));
    setlist_ = makeToggle("p.editor.setlist", "p.editor.setlistHelp", QStringLiteral("setlist"), this);
    jump_ = makeToggle("p.editor.jump", "p.editor.jumpHelp", QStringLiteral("jump"), this);
    delete_ = new TrashButton(11, live::text("p.editor.deleteRoleHelp"), this);
    delete_->setObjectName(QStringLiteral("delete"));
    confirmDelete_ =
        new live::LiveButton(QString(), live::LiveButton::Look::prominent, Token::dangerStrong, this);
    confirmDelete_->setObjectName(QStringLiteral("confirmDelete"));
    confirmDelete_->setFocusPolicy(Qt::StrongFocus);
    confirmDelete_->hide();
    line->addWidget(swatch_, 0, Qt::AlignVCenter);
    line->addWidget(name_, 1, Qt::AlignVCenter);
    line->addWidget(setlist_, 0, Qt::AlignVCenter);
    line->addWidget(jump_, 0, Qt::AlignVCenter);
    line->addWidget(delete_, 0, Qt::AlignVCenter);
    line->addWidget(confirmDelete_, 0, Qt::AlignVCenter);
    // The question takes the keyboard from whichever of the controls it covers had it, and gives it back
    // to the delete button.
    for (QWidget* covered :
         {static_cast<QWidget*>(setlist_), static_cast<QWidget*>(jump_), static_cast<QWidget*>(delete_)})
        FocusHandOver::link(*covered, *confirmDelete_);
    FocusHandOver::link(*confirmDelete_, *delete_);
    connect(confirmDelete_, &QAbstractButton::clicked, this, [this] {
        // The question stands where the delete button was: a click too soon after it showed is the rest of
        // a double click, not an answer.
        if (!guard_.confirm()) return;
        guard_.arm();
        Q_EMIT deleteConfirmed(roleId_);
    });

    fade_ = new QVariantAnimation(this);
    fade_->setDuration(400);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    fade_->setEasingCurve(easeOut);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toReal();
        update();
    });
}

void RoleRow::showRole(const Role& role) {
    swatch_->setColor(role.color);
    name_->setTextIfChanged(qs(role.name));
    const QString described = boundedText(qs(role.name), 200);
    describe(*swatch_, described, live::text("p.editor.changeColor"));
    describe(*name_, described);
    // What a permission allows is read with it: its tool tip and the hint above the rows are out of the
    // keyboard's reach.
    describe(*setlist_, withHelp(described, "p.editor.setlistHelp"));
    describe(*jump_, withHelp(described, "p.editor.jumpHelp"));
    describe(*delete_, described, live::text("p.editor.deleteRoleHelp"));
    describe(*confirmDelete_, described);
    showToggle(*setlist_, edit::hasPermission(role, RolePermission::setlist));
    showToggle(*jump_, edit::hasPermission(role, RolePermission::setlistJump));
}

void RoleRow::setQuestion(const std::optional<QString>& question) {
    if (question) confirmDelete_->setLabel(*question);
    if (question.has_value() == isAsking()) return;
    if (question)
        guard_.arm();
    else
        guard_.disarm();
    // The question takes the room of the permission toggles as well: the role's name keeps its room, and
    // the toggles of a role about to go are not what the operator came for. What comes shows before what
    // goes hides, so that the keyboard goes straight from the one to the other.
    QWidget* const resting[] = {setlist_, jump_, delete_};
    if (question) {
        confirmDelete_->show();
        for (QWidget* control : resting)
            control->hide();
    } else {
        for (QWidget* control : resting)
            control->show();
        confirmDelete_->hide();
    }
}

void RoleRow::rearm() {
    if (isAsking()) guard_.arm();
}

bool RoleRow::isAsking() const {
    return !confirmDelete_->isHidden();
}

void RoleRow::setFlash(bool on) {
    if (on == flash_) return;
    flash_ = on;
    fade_->stop();
    fade_->setStartValue(highlight_);
    fade_->setEndValue(on ? 1.0 : 0.0);
    fade_->start();
}

void RoleRow::paintEvent(QPaintEvent*) {
    if (highlight_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = OV::accent(Theme::isDark(this));
    fill.setAlphaF(kFlashOpacity * std::clamp(highlight_, 0.0, 1.0));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), OV::radiusM, OV::radiusM);
    painter.fillPath(shape, fill);
}

// ---- RolesCard
// -------------------------------------------------------------------------------------------------------

RolesCard::RolesCard(ShowWorkingCopy& copy, QWidget* parent, const AppModel* devices,
                     live::TwoStepGuard::Clock guardClock)
    : QWidget(parent), copy_(copy), devices_(devices), guardClock_(std::move(guardClock)),
      deleteGuard_(guardClock_) {
    buildWidgets();
    connect(&copy_, &ShowWorkingCopy::changed, this, &RolesCard::showRoles);
    connect(&copy_, &ShowWorkingCopy::flashRoleIdChanged, this, &RolesCard::showFlash);
    showRoles();
}

void RolesCard::buildWidgets() {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(OV::space2);
    add_ = makeAddButton(live::text("p.editor.addRole"), QStringLiteral("addRole"), this);
    add_->setFocusPolicy(Qt::StrongFocus);
    connect(add_, &QAbstractButton::clicked, this, [this] {
        const std::string name = live::text("p.editor.newRole").toStdString();
        copy_.modify([&](ShowEngine::ShowEdit& c) { return !edit::addRole(c, name).empty(); }, true);
    });
    hint_ = new OVLabel(live::text("p.editor.permissionsHint"), OV::caption(), Token::muted, this);
    hint_->setObjectName(QStringLiteral("permissionsHint"));
    hint_->setWordWrap(true);
    layout_->addWidget(add_, 0, Qt::AlignLeft);
    layout_->addWidget(hint_);
}

QWidget* RolesCard::rowFor(const std::string& roleId) const {
    return rows_.find(roleId);
}

RoleRow* RolesCard::makeRow(const std::string& roleId) {
    auto* row = new RoleRow(roleId, nullptr, guardClock_);
    // Each control acts on the role as the copy holds it at the moment of the click or keystroke.
    connect(row->swatch(), &QAbstractButton::clicked, this, [this, roleId] {
        copy_.modify([&](ShowEngine::ShowEdit& c) { return edit::stepRoleColor(c, roleId); });
    });
    connect(row->nameField(), &BoundLineEdit::edited, this, [this, roleId](const QString& text) {
        copy_.modify(
            [&](ShowEngine::ShowEdit& c) { return edit::setRoleName(c, roleId, text.toStdString()); });
    });
    // The toggle has flipped already (a click, or a screen reader's toggle action, which sends no click); a
    // write that changed the copy shows the copy's state again, one that found no role puts the state back.
    const auto connectToggle = [this, roleId](live::LiveButton* toggle, RolePermission permission) {
        connect(toggle, &QAbstractButton::toggled, this, [this, roleId, toggle, permission](bool checked) {
            const bool wrote = copy_.modify(
                [&](ShowEngine::ShowEdit& c) { return edit::toggleRolePermission(c, roleId, permission); });
            if (!wrote) showToggle(*toggle, !checked);
        });
    };
    connectToggle(row->setlistToggle(), RolePermission::setlist);
    connectToggle(row->jumpToggle(), RolePermission::setlistJump);
    // A delete moves the rows below it up: the second click of a double click would land on whatever came
    // under the pointer (the next role's delete button, a question asking there).
    connect(row->deleteButton(), &QAbstractButton::clicked, this, [this, roleId] {
        if (deleteGuard_.acceptPress()) deleteClicked(roleId);
    });
    connect(row, &RoleRow::deleteConfirmed, this, [this](const std::string& roleId) {
        if (deleteGuard_.acceptPress()) deleteRole(roleId);
    });
    return row;
}

void RolesCard::deleteClicked(const std::string& roleId) {
    // The device the engine lets hold the role: the first connected one that has it.
    const AppModel::DeviceRow* holder = nullptr;
    if (devices_)
        for (const AppModel::DeviceRow& device : devices_->deviceRows())
            if (device.connected && device.roleId == roleId) {
                holder = &device;
                break;
            }
    if (!holder) {
        deleteRole(roleId);
        return;
    }
    confirmDeleteRoleId_ = roleId;
    // The name comes from the device: plain, on one line, bounded, and isolated in the sentence.
    question_ = live::text("p.editor.deleteHeldRoleConfirm",
                           {{"device", isolatedArg(qs(holder->name), kHolderNameLimit)}});
    showQuestion();
}

void RolesCard::deleteRole(const std::string& roleId) {
    if (confirmDeleteRoleId_ == roleId) confirmDeleteRoleId_.reset();
    // A delete always counts, also when the role was gone already. The row goes later (the copy's change
    // reaches the card after the click).
    copy_.modify(
        [&](ShowEngine::ShowEdit& c) {
            edit::deleteRole(c, roleId);
            return true;
        },
        true);
    showQuestion();
}

void RolesCard::showQuestion() {
    for (const auto& [key, row] : rows_.rows())
        if (row)
            row->setQuestion(confirmDeleteRoleId_ == row->roleId() ? std::optional<QString>(question_)
                                                                   : std::nullopt);
}

void RolesCard::showRoles() {
    const std::vector<Role> listed = copy_.copy() ? edit::listedRoles(*copy_.copy()) : std::vector<Role>{};
    std::vector<std::string> ids;
    ids.reserve(listed.size());
    for (const Role& role : listed)
        ids.push_back(role.id);
    // A question about a role that went (an undo of the whole copy, a show switch) goes with it.
    if (confirmDeleteRoleId_ && std::find(ids.begin(), ids.end(), *confirmDeleteRoleId_) == ids.end())
        confirmDeleteRoleId_.reset();
    const std::vector<std::string> keys = KeyedRows<RoleRow>::keysOf(ids);
    const bool moved = rows_.sync(*layout_, 0, keys, [&](const std::string& key) {
        return makeRow(KeyedRows<RoleRow>::idOfKey(keys, ids, key));
    });
    std::vector<QWidget*> controls;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        RoleRow* row = rows_.find(keys[i]);
        row->showRole(listed[i]);
        if (moved)
            controls.insert(controls.end(),
                            {row->swatch(), row->nameField(), row->setlistToggle(), row->jumpToggle(),
                             row->deleteButton(), row->confirmDeleteButton()});
    }
    if (moved) {
        controls.push_back(add_);
        chainTabs(*this, controls);
    }
    showQuestion();
    // A question that moved may now stand under the pointer.
    if (moved)
        for (const auto& [key, row] : rows_.rows())
            if (row) row->rearm();
    showFlash();
}

void RolesCard::showFlash() {
    const std::optional<std::string>& flash = copy_.flashRoleId();
    for (const auto& [key, row] : rows_.rows())
        if (row) row->setFlash(flash && *flash == row->roleId());
}

} // namespace ov::editor
