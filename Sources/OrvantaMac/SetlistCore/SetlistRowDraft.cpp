#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace ov {

namespace {

const std::string& valueOf(const std::map<std::string, std::string>* values, const std::string& id) {
    static const std::string empty;
    if (!values) return empty;
    auto it = values->find(id);
    return it == values->end() ? empty : it->second;
}

// Every field of `draft` that still reads as in `before` takes its value in `after`; the others are the
// operator's edits and stay. Values compare as the row shows them (absent reads as "").
void followUntouched(RowDraft& draft, const RowDraft& before, const RowDraft& after) {
    if (draft.title == before.title) draft.title = after.title;
    if (draft.duration == before.duration) draft.duration = after.duration;
    if (draft.playable == before.playable) draft.playable = after.playable;
    std::set<std::string> ids;
    using Values = std::map<std::string, std::string>;
    for (const Values* values : {static_cast<const Values*>(&draft.values), &before.values, &after.values})
        for (const auto& entry : *values)
            ids.insert(entry.first);
    for (const auto& id : ids) {
        if (valueOf(&draft.values, id) != valueOf(&before.values, id)) continue;
        auto it = after.values.find(id);
        if (it == after.values.end())
            draft.values.erase(id);
        else
            draft.values[id] = it->second;
    }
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
    // Cleaned here as the station cleans what it stores, so that the item coming back is the one this
    // row saved, and the row then shows what the devices show.
    std::string trimmed = ShowTexts::cleaned(text::trimSpaces(title));
    if (item.isDivider()) {
        if (playable && trimmed.empty()) return std::nullopt;
        saved.title = std::move(trimmed);
        saved.playable = playable ? std::optional(true) : std::nullopt;
        return saved;
    }
    if (trimmed.empty()) return std::nullopt;
    saved.title = std::move(trimmed);
    saved.durationSec = SetlistFormat::parseDuration(duration);
    std::map<std::string, std::string> columns = SetlistEditing::valuesOfColumns(values, fields);
    for (auto& entry : columns)
        entry.second = ShowTexts::cleaned(entry.second);
    saved.values = SetlistFormat::cleanValues(columns);
    return saved;
}

SetlistRowEditor::SetlistRowEditor(SetlistItem item)
    : draft(RowDraft::load(item)), item_(item), base_(std::move(item)) {}

void SetlistRowEditor::reload() {
    draft = RowDraft::load(item_);
    base_ = item_;
    confirmDelete = false;
    pending_.clear();
    changedUnderEdits_ = false;
}

SetlistRowEditor::Update SetlistRowEditor::itemChanged(const SetlistItem& item,
                                                       std::span<const SetlistField> fields) {
    if (item == item_) return Update::unchanged;

    auto own = std::find_if(pending_.begin(), pending_.end(),
                            [&](const PendingSave& pendingSave) { return pendingSave.item == item; });
    if (own != pending_.end()) {
        // One of this row's saves came back. The saves before it are answered or overtaken by it.
        const bool latest = own + 1 == pending_.end();
        const RowDraft typed = own->draft;
        pending_.erase(pending_.begin(), own + 1);
        item_ = item;
        if (latest && draft == typed) {
            reload();
            return Update::reloaded;
        }
        // Typed on, or saved again, after this save: the edits now start from the saved item, and the
        // fields left alone since show its stored form (in the later saves' drafts too, so that their
        // return still finds nothing typed after them).
        const RowDraft stored = RowDraft::load(item);
        followUntouched(draft, typed, stored);
        for (auto& later : pending_)
            followUntouched(later.draft, typed, stored);
        base_ = item;
        changedUnderEdits_ = false;
        return Update::keptEdits;
    }

    const bool edited = draft.dirty(base_, fields);
    item_ = item;
    if (!edited) {
        reload();
        return Update::reloaded;
    }
    followUntouched(draft, RowDraft::load(base_), RowDraft::load(item));
    base_ = item;
    if (!draft.dirty(item, fields)) {
        // The edits were the very change that arrived.
        reload();
        return Update::reloaded;
    }
    changedUnderEdits_ = true;
    return Update::keptEdits;
}

std::optional<SetlistItem> SetlistRowEditor::save(std::span<const SetlistField> fields) {
    auto saved = draft.save(item_, fields);
    if (!saved) return std::nullopt;
    if (*saved == item_ && pending_.empty()) {
        // Only blanks or another spelling of the same duration were typed: nothing changes in the show,
        // so no new item will come back to reload the row. Show the stored form now. (With an earlier save
        // still on its way, this one puts the item back over it and must be sent.)
        reload();
        return std::nullopt;
    }
    pending_.push_back({*saved, draft});
    return saved;
}

} // namespace ov
