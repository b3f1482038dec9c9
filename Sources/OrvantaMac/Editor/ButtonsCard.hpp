#pragma once

// The show editor's card body for the talk buttons of every role: a section per role with its buttons
// (caption, kind, target, priority, delete) and an add button. It reads and changes the editor's working copy
// only.
//
// Sections and rows are kept by id: a change of the copy sets the values they show in place, and makes or
// deletes a section or row only where a role or button came or went. A renamed role changes the text of its
// choice in every target picker; no picker is filled anew for it.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace ov {
class OVLabel;
namespace live {
class LiveButton;
}
} // namespace ov

namespace ov::editor {

// The 4 x 16 bar in a role's colour at the head of its section; it mirrors itself in a right-to-left page.
class RoleColorBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleColorBar)

public:
    explicit RoleColorBar(QWidget* parent = nullptr);

    // A "#RRGGBB" text as stored; an unreadable one paints the production colour.
    void setColor(const std::string& color);
    QColor color() const { return colour_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// The editing line of one talk button.
class ButtonRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonRow)

public:
    explicit ButtonRow(std::string buttonId, QWidget* parent = nullptr);

    const std::string& buttonId() const noexcept { return buttonId_; }
    BoundLineEdit* captionField() const { return caption_; }
    IdPicker* kindPicker() const { return kind_; }
    IdPicker* targetPicker() const { return target_; }
    IdPicker* priorityPicker() const { return priority_; }
    TrashButton* trashButton() const { return trash_; }

    // Shows the button as it stands; `targets` are the choices its role and kind offer, a list the card
    // keeps up to date and shares with the other buttons of that role and kind. `roleName` is the name of
    // the role whose button it is. A button shown already with the same list and role name costs one
    // comparison.
    void showButton(const PttButton& button, ChoiceList* targets, const QString& roleName);

private:
    std::string buttonId_;
    std::optional<PttButton> shown_;
    ChoiceList* shownTargets_ = nullptr;
    QString shownRole_;
    BoundLineEdit* caption_;
    IdPicker* kind_;
    IdPicker* target_;
    IdPicker* priority_;
    TrashButton* trash_;
};

// A role's section: its colour bar, name and add button, then its buttons in position order.
class RoleButtonsSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleButtonsSection)

public:
    explicit RoleButtonsSection(std::string roleId, QWidget* parent = nullptr);

    const std::string& roleId() const noexcept { return roleId_; }
    RoleColorBar* colorBar() const { return bar_; }
    OVLabel* nameLabel() const { return name_; }
    live::LiveButton* addButton() const { return add_; }
    // The rows in the order shown.
    std::vector<ButtonRow*> rows() const;
    ButtonRow* rowFor(const std::string& buttonId) const { return rows_.find(buttonId); }

    KeyedRows<ButtonRow>& keyedRows() { return rows_; }
    QVBoxLayout* stack() const { return stack_; }

private:
    std::string roleId_;
    QVBoxLayout* stack_;
    RoleColorBar* bar_;
    OVLabel* name_;
    live::LiveButton* add_;
    KeyedRows<ButtonRow> rows_;
};

class ButtonsCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonsCard)

public:
    explicit ButtonsCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

    // The section of a role, in show order; null when the card has none.
    RoleButtonsSection* sectionFor(const std::string& roleId) const { return sections_.find(roleId); }
    std::vector<RoleButtonsSection*> sections() const;

private:
    void showCopy();
    RoleButtonsSection* makeSection(const std::string& roleId);
    ButtonRow* makeRow(const std::string& buttonId);

    ShowWorkingCopy& copy_;
    QVBoxLayout* stack_;
    KeyedRows<RoleButtonsSection> sections_;
    // Brings every list of target choices up to date with the copy's roles and groups: a renamed role or
    // group renames its choice in each list; any other change makes the lists' choices anew.
    void showTargets(const ShowWorkingCopy::Copy& copy, const std::string& everyone);
    ChoiceList& targetsOf(const ShowWorkingCopy::Copy& copy, const std::string& roleId, PttButtonKind kind,
                          const std::string& everyone);

    // The target choices per role and kind, one list shared by the buttons of that role and kind.
    std::map<std::pair<std::string, PttButtonKind>, std::unique_ptr<ChoiceList>> targets_;
    // What the lists were made from: the ids of the roles and groups (and the "everyone" text), and their
    // names in show order.
    std::string targetIds_;
    std::vector<std::string> roleNames_;
    std::vector<std::string> groupNames_;
    // A role and a group share an id: a rename cannot tell their choices apart.
    bool idsShared_ = false;
};

} // namespace ov::editor
