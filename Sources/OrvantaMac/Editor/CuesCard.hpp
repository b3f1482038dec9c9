#pragma once

// The show editor's card body for the show's stage cues: a row per cue (colour, title, target,
// acknowledgement, delete) and an add button. It reads and changes the editor's working copy only.
//
// Rows are kept by id and show the copy's values in place; only the operator's own actions write (a typed
// title, a picked target, a click on the swatch, the check box or the trash), so drawing a row never changes
// a cue, also one whose target names a role or group that is gone.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QVBoxLayout;

namespace ov {
namespace live {
class LiveButton;
}
} // namespace ov

namespace ov::editor {

// The editing line of one stage cue.
class CueRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CueRow)

public:
    explicit CueRow(std::string cueId, QWidget* parent = nullptr);

    const std::string& cueId() const noexcept { return cueId_; }
    ColorSwatchButton* swatch() const { return swatch_; }
    BoundLineEdit* titleField() const { return title_; }
    IdPicker* targetPicker() const { return target_; }
    QCheckBox* ackBox() const { return ack_; }
    TrashButton* trashButton() const { return trash_; }

    // Shows the cue as it stands; `targets` are the choices every cue has, one list the card keeps up to
    // date. A cue shown already with the same list costs one comparison.
    void showCue(const StageCue& cue, ChoiceList* targets);

private:
    std::string cueId_;
    std::optional<StageCue> shown_;
    ChoiceList* shownTargets_ = nullptr;
    ColorSwatchButton* swatch_;
    BoundLineEdit* title_;
    IdPicker* target_;
    QCheckBox* ack_;
    TrashButton* trash_;
};

class CuesCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CuesCard)

public:
    explicit CuesCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

    // The row of a cue; null when the card has none.
    CueRow* rowFor(const std::string& cueId) const { return rows_.find(cueId); }
    // The rows in the order shown.
    std::vector<CueRow*> rows() const;
    live::LiveButton* addButton() const { return add_; }

private:
    void showCopy();
    CueRow* makeRow(const std::string& cueId);

    ShowWorkingCopy& copy_;
    QVBoxLayout* stack_;
    live::LiveButton* add_;
    KeyedRows<CueRow> rows_;
    // The target choices every row shows, made anew only when the roles' and groups' fingerprint (or the
    // language) changed; a renamed role or group renames its choice only.
    std::string targetsPrint_;
    ChoiceList* targets_;
};

} // namespace ov::editor
