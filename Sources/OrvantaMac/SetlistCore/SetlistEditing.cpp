/*
 * Builds changed copies of the setlist's columns and items and leaves the lists passed in
 * untouched. Ids tie the operations together: targets are found by id, new entries draw ids tested
 * against the current list, and an item's values are keyed by column id. That key is why removing
 * a column also rewrites the items, and why newSong and the column-aware replaceItems filter
 * through valuesOfColumns. No state is kept between calls, so each result has to be passed to the
 * next operation or its change is lost.
 */
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"

#include "OVFoundation/Text.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include <algorithm>
#include <utility>

namespace ov {

namespace {

// The match is exact and case-sensitive. It serves both as the existence check before an edit and
// as the "already taken" test handed to newId.
template <class T>
bool anyHasId(std::span<const T> list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const T& entry) { return entry.id == id; });
}

} // namespace

std::optional<SetlistEditing::FieldAdded> SetlistEditing::addField(std::span<const SetlistField> fields,
                                                                   std::string_view typed) {
    std::string trimmed = text::trimSpaces(typed);
    if (trimmed.empty()) return std::nullopt;
    FieldAdded added;
    added.field.id =
        SetlistFormat::newId("field-", [&](const std::string& id) { return anyHasId(fields, id); });
    // Only the label is cut: 70 typed graphemes give a label of 60, while typedLabel keeps all 70.
    // The cut has to happen before trimmed is moved away below.
    added.field.label = text::prefixGraphemes(trimmed, kFieldLabelGraphemes);
    added.fields.assign(fields.begin(), fields.end());
    added.fields.push_back(added.field);
    added.typedLabel = std::move(trimmed);
    return added;
}

std::optional<std::vector<SetlistField>> SetlistEditing::renameField(std::span<const SetlistField> fields,
                                                                     std::string_view fieldId,
                                                                     std::string_view typed) {
    std::string trimmed = text::trimSpaces(typed);
    if (trimmed.empty()) return std::nullopt;
    std::vector<SetlistField> renamed(fields.begin(), fields.end());
    auto it =
        std::find_if(renamed.begin(), renamed.end(), [&](const SetlistField& f) { return f.id == fieldId; });
    // The trimmed text is compared, so " Key " typed over "Key" saves nothing. With a repeated id
    // only the first column is looked at.
    if (it == renamed.end() || it->label == trimmed) return std::nullopt;
    it->label = std::move(trimmed);
    return renamed;
}

std::optional<SetlistChange> SetlistEditing::removeField(std::span<const SetlistField> fields,
                                                         std::span<const SetlistItem> items,
                                                         std::string_view fieldId) {
    if (!anyHasId(fields, fieldId)) return std::nullopt;
    SetlistChange change;
    // Set even when the last column goes: applyTo then writes an empty list, whereas none would
    // leave the old columns in place.
    change.fields.emplace();
    for (const auto& field : fields)
        if (field.id != fieldId) change.fields->push_back(field);
    change.items.emplace(items.begin(), items.end());
    for (auto& item : *change.items) {
        if (!item.values) continue;
        // The map's keys are std::string, and a string_view does not convert to one implicitly,
        // hence the copy.
        item.values->erase(std::string(fieldId));
        if (item.values->empty()) item.values.reset();
    }
    return change;
}

std::optional<std::vector<SetlistItem>> SetlistEditing::replaceItems(std::span<const SetlistItem> items,
                                                                     const SetlistItem& edited) {
    if (!anyHasId(items, edited.id)) return std::nullopt;
    std::vector<SetlistItem> out(items.begin(), items.end());
    // The edited item is not compared with the stored one, so saving it unchanged still returns a
    // list, unlike renameField.
    for (auto& item : out)
        if (item.id == edited.id) item = edited;
    return out;
}

std::optional<std::vector<SetlistItem>> SetlistEditing::replaceItems(std::span<const SetlistItem> items,
                                                                     const SetlistItem& edited,
                                                                     std::span<const SetlistField> fields) {
    SetlistItem kept = edited;
    // Values under a and b checked against a list holding only column b keep b; checked against an
    // empty list they become none.
    if (kept.values) {
        auto values = valuesOfColumns(*kept.values, fields);
        if (values.empty())
            kept.values.reset();
        else
            kept.values = std::move(values);
    }
    return replaceItems(items, kept);
}

// Ids are not compared here. The added items must already differ from the list's, or a later edit
// by id would hit both.
std::vector<SetlistItem> SetlistEditing::appendItems(std::span<const SetlistItem> items,
                                                     std::span<const SetlistItem> added) {
    std::vector<SetlistItem> out;
    out.reserve(items.size() + added.size());
    out.insert(out.end(), items.begin(), items.end());
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

std::optional<std::vector<SetlistItem>> SetlistEditing::moveItem(std::span<const SetlistItem> items,
                                                                 std::string_view itemId, int step) {
    auto it =
        std::find_if(items.begin(), items.end(), [&](const SetlistItem& item) { return item.id == itemId; });
    if (it == items.end()) return std::nullopt;
    // Signed and wider than int, so that moving the first item by -1 gives -1 and fails the range
    // check; an unsigned index would wrap to a huge number.
    const auto from = static_cast<long long>(it - items.begin());
    const long long to = from + step;
    if (to < 0 || to >= static_cast<long long>(items.size())) return std::nullopt;
    std::vector<SetlistItem> out(items.begin(), items.end());
    // The two items trade places and those between stay put: moving A by 2 in A B C D gives C B A
    // D.
    std::swap(out[static_cast<std::size_t>(from)], out[static_cast<std::size_t>(to)]);
    return out;
}

std::optional<std::vector<SetlistItem>> SetlistEditing::deleteItem(std::span<const SetlistItem> items,
                                                                   std::string_view itemId) {
    if (!anyHasId(items, itemId)) return std::nullopt;
    // Deleting the only item returns an empty list, which is a change to save, not none.
    std::vector<SetlistItem> out;
    out.reserve(items.size());
    for (const auto& item : items)
        if (item.id != itemId) out.push_back(item);
    return out;
}

// The divider is returned without being placed in the list, so the caller has to add it before
// asking for another id.
SetlistItem SetlistEditing::newDivider(std::span<const SetlistItem> items) {
    SetlistItem divider;
    divider.id = SetlistFormat::newId("div-", [&](const std::string& id) { return anyHasId(items, id); });
    divider.title = std::string();
    divider.divider = true;
    return divider;
}

std::optional<SetlistItem> SetlistEditing::newSong(std::string_view title, std::string_view duration,
                                                   const std::map<std::string, std::string>& values,
                                                   std::span<const SetlistField> fields,
                                                   std::span<const SetlistItem> items) {
    std::string trimmed = text::trimSpaces(title);
    if (trimmed.empty()) return std::nullopt;
    SetlistItem song;
    song.id = SetlistFormat::newId("song-", [&](const std::string& id) { return anyHasId(items, id); });
    song.title = std::move(trimmed);
    song.durationSec = SetlistFormat::parseDuration(duration);
    song.values = SetlistFormat::cleanValues(valuesOfColumns(values, fields));
    return song;
}

// Returns an empty map, not none, when nothing matches; replaceItems turns that into absent values
// itself.
std::map<std::string, std::string>
SetlistEditing::valuesOfColumns(const std::map<std::string, std::string>& values,
                                std::span<const SetlistField> fields) {
    std::map<std::string, std::string> kept;
    for (const auto& [id, value] : values)
        if (anyHasId(fields, id)) kept.emplace(id, value);
    return kept;
}

} // namespace ov
