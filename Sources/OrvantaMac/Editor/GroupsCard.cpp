/*
 * Draws each group of the working copy as a block with a name field, a trash button and a line of
 * role chips, and turns the operator's actions into edits of that copy. An edit makes the copy
 * signal a change, and showGroups then syncs the blocks, works out which roles differ from those
 * last shown, and passes that list to showChips for every block. The card's shownRoles_ and each
 * block's shown members are the memory that keeps a redraw down to the chips that changed, so they
 * must be updated together with the chips.
 */
#include "OrvantaMac/Editor/GroupsCard.hpp"

#include "OVDesign/FocusChain.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"
#include "OrvantaMac/Editor/CopyEdits.hpp"
#include "OrvantaMac/Model/ShowEdits.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace ov::editor {

using shell::qs;

// ---- GroupBlock
// ------------------------------------------------------------------------------------------------------

GroupBlock::GroupBlock(std::string groupId, QWidget* parent) : QWidget(parent), groupId_(std::move(groupId)) {
    // The id makes the object name unique to the group: g1 gives "group-g1".
    setObjectName(QStringLiteral("group-") + qs(groupId_));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, OV::space1);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(OV::space2);
    name_ = new BoundLineEdit(live::text("p.editor.groupNamePlaceholder"), 200, this);
    name_->setObjectName(QStringLiteral("name"));
    delete_ = new TrashButton(11, QString(), this);
    delete_->setObjectName(QStringLiteral("delete"));
    line->addWidget(name_, 1);
    // Once the name field has reached its widest, this takes the remaining room and keeps the
    // trash button at the end of the line.
    line->addStretch(0);
    line->addWidget(delete_);
    stack->addLayout(line);
    chips_ = new ChipLine;
    chips_->setObjectName(QStringLiteral("chips"));
    scroller_ = new ChipScroller(chips_, this);
    stack->addWidget(scroller_);
}

void GroupBlock::showName(const Group& group) {
    // The name last shown guards the field and the descriptions below, so a change elsewhere in
    // the show costs a block one comparison here.
    if (shownName_ == group.name) return;
    shownName_ = group.name;
    name_->setTextIfChanged(qs(group.name));
    // Every block repeats the same control names; the group's name tells them apart.
    const QString described = boundedText(qs(group.name), 200);
    for (QWidget* control : std::initializer_list<QWidget*>{name_, delete_, chips_})
        if (control->accessibleDescription() != described) control->setAccessibleDescription(described);
}

// ---- GroupsCard
// ------------------------------------------------------------------------------------------------------

GroupsCard::GroupsCard(ShowWorkingCopy& copy, QWidget* parent) : QWidget(parent), copy_(copy) {
    // The widgets come first, because showGroups needs the layout and the add button. It is called
    // once by hand, since the signal only tells of later changes.
    buildWidgets();
    connect(&copy_, &ShowWorkingCopy::changed, this, &GroupsCard::showGroups);
    showGroups();
}

void GroupsCard::buildWidgets() {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    add_ = makeAddButton(live::text("p.editor.addGroup"), QStringLiteral("addGroup"), this);
    add_->setFocusPolicy(Qt::StrongFocus);
    connect(add_, &QAbstractButton::clicked, this, [this] {
        const std::string name = live::text("p.editor.newGroup").toStdString();
        // An empty id from addGroup means that no group was made, and the edit then reports no
        // change.
        copy_.modify([&](ShowEngine::ShowEdit& c) { return !edit::addGroup(c, name).empty(); }, true);
    });
    layout_->addWidget(add_, 0, Qt::AlignLeft);
}

GroupBlock* GroupsCard::makeBlock(const std::string& groupId) {
    auto* block = new GroupBlock(groupId);
    // The id is captured by value and the group looked up at each write, so a block moved by a
    // sync still edits its own group.
    connect(block->nameField(), &BoundLineEdit::edited, this, [this, groupId](const QString& text) {
        copy_.modify(
            [&](ShowEngine::ShowEdit& c) { return edit::setGroupName(c, groupId, text.toStdString()); });
    });
    connect(block->chips(), &ChipLine::chipToggled, this, [this, groupId](const std::string& roleId) {
        copy_.modify([&](ShowEngine::ShowEdit& c) { return edit::toggleGroupMember(c, groupId, roleId); });
    });
    // A delete always counts, also when the group was gone already; the block goes later.
    writeOnClick(*block->deleteButton(), *this, copy_,
                 [groupId](ShowEngine::ShowEdit& c) { edit::deleteGroup(c, groupId); });
    return block;
}

void GroupsCard::showGroups() {
    const auto& copy = copy_.copy();
    std::vector<std::string> ids;
    if (copy)
        for (const Group& group : copy->groups)
            ids.push_back(group.id);
    const std::vector<std::string> keys = KeyedRows<GroupBlock>::keysOf(ids);
    // The sync starts at position 0, ahead of the add button, which stays below the blocks. A key
    // is turned back into its group id, as the block's handlers edit by id.
    const bool moved = blocks_.sync(*layout_, 0, keys, [&](const std::string& key) {
        return makeBlock(KeyedRows<GroupBlock>::idOfKey(keys, ids, key));
    });
    if (moved) {
        std::vector<QWidget*> controls;
        // Tab goes through each block's name, trash button and chips in show order, and ends at
        // the add button.
        for (const std::string& key : keys) {
            GroupBlock* block = blocks_.find(key);
            controls.insert(controls.end(), {block->nameField(), block->deleteButton(), block->chips()});
        }
        controls.push_back(add_);
        chainTabs(*this, controls);
    }
    if (!copy) {
        // Forgets the roles, so that the next copy is not compared with those of a show no longer
        // there.
        shownRoles_.clear();
        return;
    }

    // Every group offers every role of the show, production included; only the fill differs. When the
    // roles are the same ones in the same order, only those renamed or recoloured since are shown anew.
    const std::vector<Role>& roles = copy->roles;
    // The sizes are compared first, so the loop never reads past the shorter list; it stops at the
    // first id that differs.
    bool sameRoles = roles.size() == shownRoles_.size();
    for (std::size_t i = 0; sameRoles && i < roles.size(); ++i)
        sameRoles = roles[i].id == shownRoles_[i].id;
    std::vector<std::size_t> changed;
    if (sameRoles) {
        for (std::size_t i = 0; i < roles.size(); ++i) {
            ShownRole& shown = shownRoles_[i];
            if (shown.name == roles[i].name && shown.color == roles[i].color) continue;
            // The name is converted to a QString only when it changed; a new colour alone keeps
            // the converted text.
            if (shown.name != roles[i].name) {
                shown.name = roles[i].name;
                shown.shownName = qs(roles[i].name);
            }
            shown.color = roles[i].color;
            // Holds positions, not ids: with roles A, B, C and only B renamed, the list is {1},
            // which is also the place of B's chip in every line.
            changed.push_back(i);
        }
    } else {
        // A role added, deleted or moved shifts the positions, so the whole memory is made anew
        // and the blocks get null in place of a list.
        shownRoles_.clear();
        shownRoles_.reserve(roles.size());
        for (const Role& role : roles)
            shownRoles_.push_back({role.id, role.name, role.color, qs(role.name)});
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Group& group = copy->groups[i];
        GroupBlock& block = *blocks_.find(keys[i]);
        block.showName(group);
        showChips(block, group, sameRoles ? &changed : nullptr);
    }
}

void GroupsCard::showChips(GroupBlock& block, const Group& group, const std::vector<std::size_t>* changed) {
    ChipLine& line = *block.chips();
    // All chips are set anew when the roles themselves changed, when the block has not shown any
    // members yet, or when its chip count does not fit the roles.
    if (!changed || !block.shownMembers() || line.chips().size() != shownRoles_.size()) {
        std::vector<ChipLine::Chip> chips;
        chips.reserve(shownRoles_.size());
        for (const ShownRole& role : shownRoles_)
            chips.push_back({role.id, role.shownName, role.color, edit::isMember(group, role.id)});
        line.setChips(chips);
        block.setShownMembers(group.memberRoleIds);
        return;
    }
    // Runs before the member check, because a renamed role must be redrawn also in groups whose
    // members stayed the same. The chip is copied first, so its member mark is kept.
    for (const std::size_t at : *changed) {
        ChipLine::Chip chip = line.chips()[at];
        chip.name = shownRoles_[at].shownName;
        chip.color = shownRoles_[at].color;
        line.setChip(static_cast<int>(at), chip);
    }
    if (group.memberRoleIds == *block.shownMembers()) return;
    for (std::size_t at = 0; at < shownRoles_.size(); ++at) {
        const bool member = edit::isMember(group, shownRoles_[at].id);
        // Only a chip whose mark differs is set: members going from {A} to {A, C} touch C's chip
        // alone.
        if (line.chips()[at].member == member) continue;
        ChipLine::Chip chip = line.chips()[at];
        chip.member = member;
        line.setChip(static_cast<int>(at), chip);
    }
    // Stored last, as the comparison above needs the old members; the next call compares with
    // these.
    block.setShownMembers(group.memberRoleIds);
}

} // namespace ov::editor
