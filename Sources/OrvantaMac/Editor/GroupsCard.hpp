#pragma once

// The show editor's card body for the show's groups: a name, a delete button and a line of role chips
// (members filled) per group, and an add button. It reads and changes the editor's working copy only.

#include <QWidget>

namespace ov::editor {

class ShowWorkingCopy;

class GroupsCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupsCard)

public:
    explicit GroupsCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

private:
    ShowWorkingCopy& copy_;
};

} // namespace ov::editor
