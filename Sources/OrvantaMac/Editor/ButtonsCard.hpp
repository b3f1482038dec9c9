#pragma once

// The show editor's card body for the talk buttons of every role: a section per role with its buttons
// (caption, kind, target, priority, delete) and an add button. It reads and changes the editor's working copy
// only.

#include <QWidget>

namespace ov::editor {

class ShowWorkingCopy;

class ButtonsCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonsCard)

public:
    explicit ButtonsCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

private:
    ShowWorkingCopy& copy_;
};

} // namespace ov::editor
