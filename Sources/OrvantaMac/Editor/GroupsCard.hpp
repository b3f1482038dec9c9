#pragma once

// The show editor's card body for the show's groups: a name, a delete button and a line of role chips
// (members filled) per group, and an add button. It reads and changes the editor's working copy only.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Widgets/ChipLine.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace ov::editor {

// One group: its name field and delete button on a line, under them a chip per role of the show.
class GroupBlock final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupBlock)

public:
    explicit GroupBlock(std::string groupId, QWidget* parent = nullptr);

    const std::string& groupId() const noexcept { return groupId_; }
    // Shows the group's name in place (its controls are described by it).
    void showName(const Group& group);
    // The members the chips were last filled for; none before the chips were first set.
    const std::optional<std::vector<std::string>>& shownMembers() const noexcept { return shownMembers_; }
    void setShownMembers(std::vector<std::string> members) { shownMembers_ = std::move(members); }

    BoundLineEdit* nameField() const { return name_; }
    TrashButton* deleteButton() const { return delete_; }
    ChipLine* chips() const { return chips_; }
    ChipScroller* scroller() const { return scroller_; }

private:
    std::string groupId_;
    BoundLineEdit* name_;
    TrashButton* delete_;
    ChipLine* chips_;
    ChipScroller* scroller_;
    std::optional<std::string> shownName_;
    std::optional<std::vector<std::string>> shownMembers_;
};

class GroupsCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupsCard)

public:
    explicit GroupsCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

    // The block of a group; null when the card has none.
    GroupBlock* blockFor(const std::string& groupId) const { return blocks_.find(groupId); }
    live::LiveButton* addButton() const { return add_; }

private:
    void buildWidgets();
    void showGroups();
    GroupBlock* makeBlock(const std::string& groupId);
    // Sets the chips of a block from `shownRoles_`: every chip of a new block, or when `changed` is null
    // (the roles came, went or moved); else only the chips of the roles renamed or recoloured (`changed`,
    // indexes into the roles) and those whose membership changed.
    void showChips(GroupBlock& block, const Group& group, const std::vector<std::size_t>* changed);

    ShowWorkingCopy& copy_;
    QVBoxLayout* layout_ = nullptr;
    KeyedRows<GroupBlock> blocks_;
    live::LiveButton* add_ = nullptr;

    // The roles as every block's chips show them, in order: a keystroke in a role name compares with these
    // and touches only the chips of the role it renamed.
    struct ShownRole {
        std::string id;
        std::string name;
        std::string color;
        QString shownName;
    };
    std::vector<ShownRole> shownRoles_;
};

} // namespace ov::editor
