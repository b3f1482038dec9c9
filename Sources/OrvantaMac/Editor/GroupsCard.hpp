#pragma once

// The show editor's card body for the show's groups: a name, a delete button and a line of role chips
// (members filled) per group, and an add button. It reads and changes the editor's working copy only.

#include "OrvantaMac/Editor/ChipLine.hpp"
#include "OrvantaMac/Editor/EditFields.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

#include <QWidget>

#include <functional>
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
    // Shows the group's name and its chips in place.
    void showGroup(const Group& group, const std::vector<ChipLine::Chip>& chips);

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

    ShowWorkingCopy& copy_;
    QVBoxLayout* layout_ = nullptr;
    KeyedRows<GroupBlock> blocks_;
    live::LiveButton* add_ = nullptr;
};

} // namespace ov::editor
