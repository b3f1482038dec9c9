#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"

#include "OVFoundation/Text.hpp"
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include <utility>

namespace ov {

namespace {

const std::string& valueOf(const std::map<std::string, std::string>* values, const std::string& id) {
    static const std::string empty;
    if (!values) return empty;
    auto it = values->find(id);
    return it == values->end() ? empty : it->second;
}

} // namespace

RowDraft RowDraft::load(const SetlistItem& item) {
    RowDraft draft;
    draft.title = item.title.value_or("");
    draft.duration = SetlistFormat::duration(item.durationSec);
    if (item.values) draft.values = *item.values;
    draft.playable = item.playable == true;
    return draft;
}

bool RowDraft::dirty(const SetlistItem& item, std::span<const SetlistField> fields) const {
    if (title != item.title.value_or("")) return true;
    if (item.isDivider()) return playable != (item.playable == true);
    if (duration != SetlistFormat::duration(item.durationSec)) return true;
    const auto* stored = item.values ? &*item.values : nullptr;
    for (const auto& field : fields)
        if (valueOf(&values, field.id) != valueOf(stored, field.id)) return true;
    return false;
}

std::optional<SetlistItem> RowDraft::save(const SetlistItem& item,
                                          std::span<const SetlistField> fields) const {
    SetlistItem saved = item;
    std::string trimmed = text::trimSpaces(title);
    if (item.isDivider()) {
        if (playable && trimmed.empty()) return std::nullopt;
        saved.title = std::move(trimmed);
        saved.playable = playable ? std::optional(true) : std::nullopt;
        return saved;
    }
    if (trimmed.empty()) return std::nullopt;
    saved.title = std::move(trimmed);
    saved.durationSec = SetlistFormat::parseDuration(duration);
    saved.values = SetlistFormat::cleanValues(SetlistEditing::valuesOfColumns(values, fields));
    return saved;
}

SetlistRowEditor::SetlistRowEditor(SetlistItem item)
    : draft(RowDraft::load(item)), item_(item), base_(std::move(item)) {}

void SetlistRowEditor::reload() {
    draft = RowDraft::load(item_);
    base_ = item_;
    confirmDelete = false;
    lastSaved_.reset();
    changedUnderEdits_ = false;
}

SetlistRowEditor::Update SetlistRowEditor::itemChanged(const SetlistItem& item,
                                                       std::span<const SetlistField> fields) {
    if (item == item_) return Update::unchanged;
    if (lastSaved_ && item == *lastSaved_) {
        item_ = item;
        if (draft == draftAtSave_) {
            reload();
            return Update::reloaded;
        }
        // Typed on after the save: the edits now start from the saved item.
        base_ = item;
        lastSaved_.reset();
        changedUnderEdits_ = false;
        return Update::keptEdits;
    }
    const bool edited = draft.dirty(base_, fields);
    item_ = item;
    if (!edited) {
        reload();
        return Update::reloaded;
    }
    changedUnderEdits_ = true;
    return Update::keptEdits;
}

std::optional<SetlistItem> SetlistRowEditor::save(std::span<const SetlistField> fields) {
    auto saved = draft.save(item_, fields);
    if (!saved) return std::nullopt;
    if (*saved == item_) {
        // Only blanks or another spelling of the same duration were typed: nothing changes in the show,
        // so no new item will come back to reload the row. Show the stored form now.
        reload();
        return std::nullopt;
    }
    lastSaved_ = saved;
    draftAtSave_ = draft;
    return saved;
}

} // namespace ov
