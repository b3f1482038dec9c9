#pragma once

// One editable row of the setlist editor's list: a song (number, move buttons, title, duration, one field
// per custom column, status, Save, "▶ Now", Delete) or a divider (marker, move buttons, its text, the
// "behaves like a song" switch, Save, Delete). Its buttons describe themselves by the item's number and
// title for screen readers. The row edits its own draft and hands the edited item to its
// owner only when Save is pressed; the owner stores it. When the owner hands the row a changed item, the
// row follows it unless it holds unsaved edits (see SetlistRowEditor).
//
// The row's cells have fixed or minimum widths shared with the list's header row (SetlistItemRow::Metrics),
// so the columns line up from row to row.

#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"
#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include "OVProtocol/ShowModel.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;

namespace ov {

class OVLabel;

namespace live {
class LiveButton;
class SymbolView;
} // namespace live

namespace editor {
class BoundLineEdit;
class TwoStepButton;
} // namespace editor

namespace setlist {

class SetlistItemRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistItemRow)

public:
    // The widths the list's rows and header share, measured once per page in the panel language.
    struct Metrics {
        int marker = 22;
        int moves = 24;
        int title = 150; // at least; grows
        int duration = 64;
        int field = 90;     // at least; grows
        int status = 40;    // widened to the longest status text of the language
        int trailing = 208; // Save, "▶ Now" and Delete at rest, as the language's labels need
        int spacing = 8;
        int insetX = 8;
        int insetY = 4;

        // The widths above, each widened where the language's texts need more room.
        static Metrics measured();
        // The narrowest a song row can be with this many columns.
        int songRowWidth(int fieldCount) const;
    };

    // What the row shows besides its item.
    struct Look {
        std::optional<int> number;
        SetlistItemStatus status = SetlistItemStatus::pending;
        bool cued = false;
        bool operator==(const Look&) const = default;
    };

    // `guardClock` times the confirmation of Delete.
    SetlistItemRow(const SetlistItem& item, const std::vector<SetlistField>& fields, Look look,
                   const Metrics& metrics, QWidget* parent = nullptr,
                   const live::TwoStepGuard::Clock& guardClock = {});

    // The item as stored now, the columns and the look. Unchanged values cost a comparison each; a changed
    // item reloads the row unless it holds unsaved edits.
    void update(const SetlistItem& item, const std::vector<SetlistField>& fields, Look look);

    bool isDivider() const { return divider_; }
    const SetlistRowEditor& editor() const { return editor_; }
    const SetlistItem& item() const { return editor_.item(); }
    Look look() const { return look_; }
    bool dirty() const;
    // The row shows that its item changed elsewhere while it kept unsaved edits.
    bool showsChangedUnderEdits() const { return changedUnderEditsShown_; }
    // Runs the row's save: the draft, checked and cleaned, goes to `saveRequested`; nothing when it must not
    // be saved.
    void save();
    // Takes up the edits an earlier row of this item left (its page went): shown against the item as it
    // stands now, which they follow where the operator left a field alone. Its Delete does not ask.
    void resume(SetlistRowEditor earlier);
    // Drops the unsaved edits and shows the item as it stands.
    void reload();
    // Delete at rest again: another row's Delete asks now.
    void dropDeleteQuestion();
    // While Delete asks, its question counts from now: the rows moved, and it may stand under the pointer.
    void rearmDelete();

    // The controls, for tests.
    editor::BoundLineEdit* titleEdit() const { return title_; }
    editor::BoundLineEdit* durationEdit() const { return duration_; }
    editor::BoundLineEdit* valueEdit(const std::string& fieldId) const;
    QCheckBox* playableSwitch() const { return playable_; }
    live::LiveButton* saveButton() const { return save_; }
    live::LiveButton* nowButton() const { return now_; }
    editor::TwoStepButton* deleteButton() const { return delete_; }
    live::LiveButton* upButton() const { return up_; }
    live::LiveButton* downButton() const { return down_; }
    OVLabel* statusLabel() const { return status_; }
    QString markerText() const;
    // The row's controls in the order Tab walks them.
    void appendTabControls(std::vector<QWidget*>& controls) const;

Q_SIGNALS:
    void saveRequested(const ov::SetlistItem& edited);
    void setCurrentRequested(const std::string& itemId);
    void deleteRequested(const std::string& itemId);
    // Delete began to ask.
    void deleteAsked(const std::string& itemId);
    void moveRequested(const std::string& itemId, int step);
    // The row began to show that its item changed elsewhere while it kept unsaved edits.
    void changedUnderEdits(const std::string& itemId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildTitle(QHBoxLayout* row, const QString& placeholder);
    void buildSong(QHBoxLayout* row);
    void buildDivider(QHBoxLayout* row);
    void buildTrailing(QHBoxLayout* row, const live::TwoStepGuard::Clock& guardClock);
    // One value field per column, in order; fields of columns that went are removed.
    void syncValueFields(const std::vector<SetlistField>& fields);
    void showDraft();
    void showLook();
    void showDirty();
    // Delete at rest or asking; the question's room comes from the title and the column fields.
    void showArmed();
    // The buttons' descriptions name the item ("3. Title"), so that a screen reader tells the rows apart.
    void showAccessibleNames();

    SetlistRowEditor editor_;
    std::vector<SetlistField> fields_;
    Look look_;
    Metrics metrics_;
    bool divider_;
    QHBoxLayout* cells_ = nullptr;
    OVLabel* number_ = nullptr;
    live::SymbolView* dividerMark_ = nullptr;
    live::LiveButton* up_ = nullptr;
    live::LiveButton* down_ = nullptr;
    editor::BoundLineEdit* title_ = nullptr;
    editor::BoundLineEdit* duration_ = nullptr;
    std::vector<std::pair<std::string, QPointer<editor::BoundLineEdit>>> values_;
    QCheckBox* playable_ = nullptr;
    OVLabel* status_ = nullptr;
    live::LiveButton* save_ = nullptr;
    live::LiveButton* now_ = nullptr;
    editor::TwoStepButton* delete_ = nullptr;
    QWidget* trailing_ = nullptr;
    QString describedAs_;
    int firstValueAt_ = 0;
    bool changedUnderEditsShown_ = false;
};

} // namespace setlist
} // namespace ov
