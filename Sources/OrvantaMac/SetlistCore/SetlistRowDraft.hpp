#pragma once

// The editable copy behind one row of the setlist editor, and the rule for what a row does when its item
// changes under it (after a save, an import or a sync from the engine).

#include "OVProtocol/ShowModel.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ov {

struct RowDraft {
    std::string title;                         // a divider's text or a song's title, as typed
    std::string duration;                      // as typed
    std::map<std::string, std::string> values; // column id to text, as typed (an edit stores even "")
    bool playable = false;                     // the divider's "behaves like a song" switch

    // The item as the row shows it: its title (or ""), its "m:ss" duration, its values, its switch.
    static RowDraft load(const SetlistItem& item);

    // Whether the draft differs from the item, with exact comparisons. A divider compares its title and
    // switch; a song its title, duration text and the values of the current columns (absent reads as "").
    bool dirty(const SetlistItem& item, std::span<const SetlistField> fields) const;

    // The item as the draft would store it, or none when it must not be saved: a song with a blank title,
    // a playable divider without text. Titles are trimmed of spaces and tabs; a song's unreadable or empty
    // duration removes the stored one; its values keep only the current columns' non-blank texts (as
    // typed), and none at all when nothing is left. A divider keeps its stored duration and values. Titles
    // and values are cleaned as the station cleans what it stores (ShowTexts::cleaned).
    std::optional<SetlistItem> save(const SetlistItem& item, std::span<const SetlistField> fields) const;

    bool operator==(const RowDraft&) const = default;
};

// One editor row's state across refreshes. The view edits `draft`; when the host hands the row a changed
// item, `itemChanged` decides whether the row follows it or keeps its unsaved edits, and the row can then
// show that the item changed under them.
class SetlistRowEditor {
public:
    explicit SetlistRowEditor(SetlistItem item);

    enum class Update {
        unchanged, // the same item
        reloaded,  // the draft now shows the new item
        keptEdits, // unsaved edits stay; the item changed under them
    };

    // Follows the new item when the draft holds no edits against the item they started from, or when the
    // new item is the one this row saved last and nothing was typed since; otherwise keeps the edits.
    // A row's own earlier save coming back while a later one is still on its way keeps the edits without
    // marking the item as changed under them. When another change keeps the edits, every field the operator
    // left as it was (title, duration text, each value, the switch) takes the new item's value, so that a
    // save writes only the operator's own edits over it.
    Update itemChanged(const SetlistItem& item, std::span<const SetlistField> fields);

    // Save is offered while the draft differs from the item as it now stands.
    bool dirty(std::span<const SetlistField> fields) const { return draft.dirty(item_, fields); }
    // The item to hand to the editor's save, remembered until it comes back so that its return reloads
    // the row; none when the draft must not be saved, or when it stores exactly the item while no earlier
    // save is on its way (the row then shows the stored form).
    std::optional<SetlistItem> save(std::span<const SetlistField> fields);
    // Drops the edits and shows the item as it now stands.
    void reload();

    const SetlistItem& item() const { return item_; }
    // The item the unsaved edits are measured against: the one they started from, or the latest item
    // whose changes the untouched fields took in.
    const SetlistItem& base() const { return base_; }
    // True after the item changed while the row kept unsaved edits; cleared by a reload.
    bool changedUnderEdits() const { return changedUnderEdits_; }

    RowDraft draft;
    bool confirmDelete = false;

private:
    // A save handed to the editor and not yet seen coming back, with the draft it was made from.
    struct PendingSave {
        SetlistItem item;
        RowDraft draft;
    };

    SetlistItem item_;
    SetlistItem base_;
    std::vector<PendingSave> pending_; // oldest first
    bool changedUnderEdits_ = false;
};

} // namespace ov
