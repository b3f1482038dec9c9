#pragma once

// The show editor's card body for the show's stage cues: a row per cue (colour, title, target,
// acknowledgement, delete) and an add button. It reads and changes the editor's working copy only.

#include <QWidget>

namespace ov::editor {

class ShowWorkingCopy;

class CuesCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CuesCard)

public:
    explicit CuesCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

private:
    ShowWorkingCopy& copy_;
};

} // namespace ov::editor
