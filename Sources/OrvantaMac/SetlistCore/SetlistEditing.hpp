#pragma once

// The setlist editor's operations as pure transforms of the lists it edits: the custom columns and the
// items. Each takes the latest base (the model's edit base, which already holds the edits still on their way
// to the engine) and returns the changed list, or none when there is nothing to save; so quick edits build
// on each other instead of each starting from the last pulled show.
//
// SetlistChange carries what an operation changed; `applyTo` writes it into any edit record with optional
// `setlistFields` and `setlist` members (the engine's setlist edit) without this library depending on it.

#include "OVProtocol/ShowModel.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct SetlistChange {
    std::optional<std::vector<SetlistField>> fields; // the new columns; none leaves them as they are
    std::optional<std::vector<SetlistItem>> items;   // the new items; none leaves them as they are

    template <class Edit>
    void applyTo(Edit& edit) const {
        if (fields) edit.setlistFields = *fields;
        if (items) edit.setlist = *items;
    }

    bool operator==(const SetlistChange&) const = default;
};

struct SetlistEditing {
    SetlistEditing() = delete;

    // The longest column label a new column gets; longer typed labels are cut to this many graphemes.
    static constexpr std::size_t kFieldLabelGraphemes = 60;

    struct FieldAdded {
        std::vector<SetlistField> fields; // the columns with the new one at the end
        SetlistField field;               // the new column
        std::string typedLabel;           // the whole trimmed text, for the message
    };
    // A new column "field-XXXXXXXX" labelled with the typed text trimmed of spaces and tabs (line breaks
    // stay) and cut to 60 graphemes; none when nothing is left. No count or repeat check: the engine's
    // validation decides.
    static std::optional<FieldAdded> addField(std::span<const SetlistField> fields, std::string_view typed);

    // The column's label replaced by the typed text, trimmed but not cut; none when the text is blank,
    // equals the label, or the column is gone.
    static std::optional<std::vector<SetlistField>>
    renameField(std::span<const SetlistField> fields, std::string_view fieldId, std::string_view typed);

    // The columns without this one, and every item without its value under it (an item left with no values
    // has none at all). None when no column has the id.
    static std::optional<SetlistChange> removeField(std::span<const SetlistField> fields,
                                                    std::span<const SetlistItem> items,
                                                    std::string_view fieldId);

    // Every item with the edited item's id replaced by it; none when no item has the id (deleted meanwhile).
    static std::optional<std::vector<SetlistItem>> replaceItems(std::span<const SetlistItem> items,
                                                                const SetlistItem& edited);
    // The same with the edited item's values kept only under `fields`, the latest base's columns (none at
    // all when nothing is left): a row saved against the columns it showed may still hold a value under a
    // column whose removal is on its way, and the engine refuses a show with values under unknown columns.
    static std::optional<std::vector<SetlistItem>> replaceItems(std::span<const SetlistItem> items,
                                                                const SetlistItem& edited,
                                                                std::span<const SetlistField> fields);

    // The items followed by the new ones.
    static std::vector<SetlistItem> appendItems(std::span<const SetlistItem> items,
                                                std::span<const SetlistItem> added);

    // The first item with the id swapped with its neighbour `step` places away; none when the id names no
    // item or the neighbour would be outside the list.
    static std::optional<std::vector<SetlistItem>> moveItem(std::span<const SetlistItem> items,
                                                            std::string_view itemId, int step);

    // The items without every item with the id; none when no item has it.
    static std::optional<std::vector<SetlistItem>> deleteItem(std::span<const SetlistItem> items,
                                                              std::string_view itemId);

    // A divider with an empty title (present) and an id "div-XXXXXXXX" that no item of `items` has.
    static SetlistItem newDivider(std::span<const SetlistItem> items);

    // A song from the add form: the title trimmed of spaces and tabs (none when nothing is left), the
    // duration read by SetlistFormat::parseDuration (none when empty or unreadable), the values of the
    // current columns that are not blank (values typed under a column removed meanwhile are dropped, since
    // the engine refuses values under unknown columns), and an id "song-XXXXXXXX" that no item has.
    static std::optional<SetlistItem> newSong(std::string_view title, std::string_view duration,
                                              const std::map<std::string, std::string>& values,
                                              std::span<const SetlistField> fields,
                                              std::span<const SetlistItem> items);

    // `values` less every entry whose id is not among the columns.
    static std::map<std::string, std::string>
    valuesOfColumns(const std::map<std::string, std::string>& values, std::span<const SetlistField> fields);
};

} // namespace ov
