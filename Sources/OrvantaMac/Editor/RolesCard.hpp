#pragma once

// The show editor's card body for the show's roles other than production: a row per role (colour, name,
// setlist permissions, delete), an add button and a hint. It reads and changes the editor's working copy
// only.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include "OVProtocol/ShowModel.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QVariantAnimation;
class QVBoxLayout;

namespace ov {
class OVLabel;
}

namespace ov::editor {

// One role's controls, left to right (mirrored right to left): colour swatch, name field, the setlist and
// jump toggles, delete. Behind them a rounded highlight fades in while the editor points at the role.
class RoleRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleRow)

public:
    explicit RoleRow(std::string roleId, QWidget* parent = nullptr);

    const std::string& roleId() const noexcept { return roleId_; }
    // Shows the role's values in place (the name field keeps the operator's cursor).
    void showRole(const Role& role);
    // Fades the highlight in or out.
    void setFlash(bool on);
    // How far the highlight has faded in: 0 (none) to 1 (full).
    qreal highlight() const noexcept { return highlight_; }

    ColorSwatchButton* swatch() const { return swatch_; }
    BoundLineEdit* nameField() const { return name_; }
    live::LiveButton* setlistToggle() const { return setlist_; }
    live::LiveButton* jumpToggle() const { return jump_; }
    TrashButton* deleteButton() const { return delete_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string roleId_;
    ColorSwatchButton* swatch_;
    BoundLineEdit* name_;
    live::LiveButton* setlist_;
    live::LiveButton* jump_;
    TrashButton* delete_;
    QVariantAnimation* fade_;
    qreal highlight_ = 0;
    bool flash_ = false;
};

class RolesCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesCard)

public:
    explicit RolesCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

    // The row of a role, for the editor's scroll to it; null when the card has none.
    QWidget* rowFor(const std::string& roleId) const;
    live::LiveButton* addButton() const { return add_; }

private:
    void buildWidgets();
    void showRoles();
    void showFlash();
    RoleRow* makeRow(const std::string& roleId);

    ShowWorkingCopy& copy_;
    QVBoxLayout* layout_ = nullptr;
    KeyedRows<RoleRow> rows_;
    live::LiveButton* add_ = nullptr;
    OVLabel* hint_ = nullptr;
};

} // namespace ov::editor
