#pragma once

// The setlist editor's file tools without the dialogs: appending a pasted list, reading an imported file
// into the columns and items it would put in place, the JSON export with its default file name, and the
// printable HTML page.

#include "OVDomain/ShowValidation.hpp"
#include "OVFoundation/Time.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ov {

struct SetlistFiles {
    SetlistFiles() = delete;

    // The setlist file's "kind" and "version" as written.
    static constexpr std::string_view kKind = "tessavane-orvanta-setlist";
    static constexpr std::int64_t kVersion = 1;

    // Files above this size are refused unread: a full setlist (300 items, 12 columns) is far smaller, and
    // reading a large file picked by mistake would stall the operator's panel.
    static constexpr std::uintmax_t kImportMaxBytes = 8u * 1024 * 1024;
    // The most items a show's setlist holds: the engine refuses a longer one.
    static constexpr std::size_t kMaxItems = ShowValidation::maxSetlistItems;
    // An import keeps the first columns and items up to the show's limits.
    static constexpr std::size_t kImportMaxFields = 12;
    static constexpr std::size_t kImportMaxItems = kMaxItems;

    struct Pasted {
        std::vector<SetlistItem> items; // the show's items followed by the new ones
        std::size_t added = 0;          // the new songs, as the operator is told: a divider is none
    };
    // The items with the pasted list appended (new ids apart from theirs); none when the text gives no item.
    static std::optional<Pasted> appendPasted(std::span<const SetlistItem> items, std::string_view text);

    // Why a pasted list or an imported file goes no further, and where.
    enum class Failure {
        unreadable,   // an import larger than the cap or not UTF-8: stop without a message
        badFile,      // JSON that is not a setlist file
        noItems,      // nothing to add or import
        tooManyItems, // more items than the setlist has room for (the text read no further)
        itemRefused,  // an item the show's setlist rules refuse
    };
    // Where a refusal points: a line of a pasted text or of a plain-text file, or an item of a setlist
    // file, counted from 1; `none` for the text as a whole.
    struct Place {
        enum class Kind { none, line, fileItem };
        Kind kind = Kind::none;
        std::size_t number = 0;
        bool operator==(const Place&) const = default;
    };
    struct Refusal {
        Failure failure = Failure::noItems;
        // For tooManyItems the first line past the room; for itemRefused the refused item's.
        Place place;
        std::optional<ShowValidation::SetlistItemFault> fault; // itemRefused only
        bool operator==(const Refusal&) const = default;
    };

    using PasteResult = std::variant<Pasted, Refusal>;
    // As appendPasted, within the setlist's limit and its rules, checked before anything is saved: the text
    // is read no further than the first item past what the setlist has room for, and a list that does not
    // fit, or holds a line the show would refuse (a title over 200 characters, a song over six hours), is
    // refused whole, naming its line.
    static PasteResult appendPastedWithin(std::span<const SetlistItem> items, std::string_view text);

    struct ImportPlan {
        std::vector<SetlistField> fields;
        std::vector<SetlistItem> items;

        bool operator==(const ImportPlan&) const = default;
    };
    using ImportResult = std::variant<ImportPlan, Refusal>;

    // What importing the file's text would put in place of the show's columns and items. JSON when the
    // extension is exactly "json" or the trimmed text starts with "{": all six members required with their
    // types ("kind" and "version" not compared), the first 12 columns (the show's own when the file has
    // none), the first 300 items, values only under those columns. Otherwise a plain-text list with the
    // show's columns, refused when it has more than 300 items. One leading byte-order mark is dropped. An
    // item the show's setlist rules refuse is named by its line (plain text) or its place in the file's
    // items (JSON), before anything is saved.
    static ImportResult importParsedSetlist(std::string_view text, std::string_view extension,
                                            std::span<const SetlistField> showFields);

    // The setlist file: pretty JSON, members in the order kind, version, exportedAt, showName, fields,
    // items (and id, title, durationSec, values, divider, playable inside an item), "/" unescaped, whole
    // durations without a fraction. None when it cannot be written (text that is not UTF-8).
    static std::optional<std::string> exportJson(const SetlistProgress& progress,
                                                 const std::optional<std::string>& showName, SystemTime now);

    // "setlist-<name>-<UTC date>.json", each run of characters other than letters, digits, "_" and "-" in
    // the show name replaced by one "-" (so no "/", dot or NUL survives); "show" without a show.
    static std::string exportFileName(const std::optional<std::string>& showName, SystemTime now);

    // The order of the table's cells in a row. A browser lays the page's table out right to left itself;
    // a layout engine that does not mirror tables (Qt's rich text) gets the cells of every row written in
    // reverse, so that "#" still ends up at the right.
    enum class PageColumns { asWritten, mirrored };

    // The printable page (right to left, prints itself once loaded): the show name, the song count and
    // `stamp`, then one table row per item with the current song marked. Every text from the show or the
    // catalogs is HTML-escaped.
    static std::string printablePage(const SetlistProgress& progress,
                                     const std::optional<std::string>& showName, std::string_view stamp,
                                     PageColumns columns = PageColumns::asWritten);

    // "&", "<" and ">" as entities, in that order; quotes stay (all text goes into element content).
    static std::string escapeHtml(std::string_view text);
};

} // namespace ov
