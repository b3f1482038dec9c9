#pragma once

// The show editor's card body for the show's roles other than production: a row per role (colour, name,
// setlist permissions, delete), an add button and a hint. It changes the editor's working copy only.
//
// Deleting a role goes at once, unless a connected device holds it: that device would stay connected with
// a role the show no longer has. Then the delete asks in place first, naming the device, and a click on the
// question more than a moment later (never the second click of a double click) deletes. One question at a
// time: a first click on another held role moves it there. A delete moves the rows below it up under the
// pointer: a delete click (on a delete button or a question) within a moment of the last one that acted
// does nothing, and a question that moved counts from the move.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include "OVProtocol/ShowModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVariantAnimation;
class QVBoxLayout;

namespace ov {
class AppModel;
class OVLabel;
} // namespace ov

namespace ov::editor {

// One role's controls, left to right (mirrored right to left): colour swatch, name field, the setlist and
// jump toggles, delete (or, in the place of the toggles and delete, the delete question). Behind them a
// rounded highlight fades in while the editor points at the role.
class RoleRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleRow)

public:
    // `guardClock` times the delete question's confirmation.
    explicit RoleRow(std::string roleId, QWidget* parent = nullptr,
                     live::TwoStepGuard::Clock guardClock = {});

    const std::string& roleId() const noexcept { return roleId_; }
    // Shows the role's values in place (the name field keeps the operator's cursor).
    void showRole(const Role& role);
    // Fades the highlight in or out.
    void setFlash(bool on);
    // How far the highlight has faded in: 0 (none) to 1 (full).
    qreal highlight() const noexcept { return highlight_; }
    // Shows `question` in place of the toggles and the delete button (asking from now on), or them again.
    void setQuestion(const std::optional<QString>& question);
    bool isAsking() const;
    // While asking, the question counts from now: the rows moved, and it may stand under the pointer.
    void rearm();

    ColorSwatchButton* swatch() const { return swatch_; }
    BoundLineEdit* nameField() const { return name_; }
    live::LiveButton* setlistToggle() const { return setlist_; }
    live::LiveButton* jumpToggle() const { return jump_; }
    TrashButton* deleteButton() const { return delete_; }
    live::LiveButton* confirmDeleteButton() const { return confirmDelete_; }

Q_SIGNALS:
    // The question was answered by a click more than a moment after it showed.
    void deleteConfirmed(const std::string& roleId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string roleId_;
    ColorSwatchButton* swatch_;
    BoundLineEdit* name_;
    live::LiveButton* setlist_;
    live::LiveButton* jump_;
    TrashButton* delete_;
    live::LiveButton* confirmDelete_;
    live::TwoStepGuard guard_;
    QVariantAnimation* fade_;
    qreal highlight_ = 0;
    bool flash_ = false;
};

class RolesCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesCard)

public:
    // `devices` tells which connected device holds a role (none: every delete goes at once); `guardClock`
    // times the delete question's confirmation (tests give their own).
    explicit RolesCard(ShowWorkingCopy& copy, QWidget* parent = nullptr, const AppModel* devices = nullptr,
                       live::TwoStepGuard::Clock guardClock = {});

    // The row of a role, for the editor's scroll to it; null when the card has none.
    QWidget* rowFor(const std::string& roleId) const;
    live::LiveButton* addButton() const { return add_; }
    // The role whose delete asks; none at start.
    const std::optional<std::string>& confirmDeleteRoleId() const noexcept { return confirmDeleteRoleId_; }

private:
    void buildWidgets();
    void showRoles();
    void showFlash();
    RoleRow* makeRow(const std::string& roleId);
    // A click on a role's delete button: asks when a connected device holds the role, else deletes.
    void deleteClicked(const std::string& roleId);
    void deleteRole(const std::string& roleId);
    void showQuestion();

    ShowWorkingCopy& copy_;
    const AppModel* devices_;
    live::TwoStepGuard::Clock guardClock_;
    // Every delete click of the card, on a delete button or a question, passes it.
    live::TwoStepGuard deleteGuard_;
    // The role whose delete asks, and the question as it was put (naming the device that held it then).
    std::optional<std::string> confirmDeleteRoleId_;
    QString question_;
    QVBoxLayout* layout_ = nullptr;
    KeyedRows<RoleRow> rows_;
    live::LiveButton* add_ = nullptr;
    OVLabel* hint_ = nullptr;
};

} // namespace ov::editor
