#pragma once

// Text helpers every setlist view shares: the "m:ss" duration text, the parse of a typed duration, the
// one-line summary of an item's column values, the plain-text list parser, and the cleaning of typed
// column values before a save. Plain C++ (ICU for the Unicode patterns); no view, no catalog.

#include "OVProtocol/ShowModel.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct SetlistFormat {
    SetlistFormat() = delete;

    // "m:ss" of whole seconds rounded half away from zero ("3:45", "0:05", "121:05"); empty for none, for a
    // value not above zero, and for one that is not finite or beyond 2^53 seconds.
    static std::string duration(std::optional<double> seconds);

    // Seconds of a typed duration, or none. "m:ss" (empty pieces between colons dropped, the seconds at most
    // 59, negatives allowed) or a bare decimal number of minutes ("3,5" and "3.5" alike); spaces and tabs
    // around it are ignored, line breaks are not.
    static std::optional<double> parseDuration(std::string_view text);

    // The item's values in the columns' order, only under the columns' ids, empty texts dropped, each as an
    // isolated run (`L10n::isolated`), joined with " · ": a row to show, read in the page's direction.
    static std::string details(const SetlistItem& item, std::span<const SetlistField> fields);

    // New items from a plain-text list, one per non-blank line: "--" lines are dividers, other lines songs
    // with an optional trailing "m:ss" duration and an optional leading "1." or "1)". The new ids differ from
    // each other and from the ids of `alongside` (the list they are going to join). A song whose title the
    // station takes for blank once it has cleaned it (ShowTexts::cleaned) gives no item. The
    // reading stops once `most` items are found, so that a huge text costs no more than the items a caller
    // can take.
    static std::vector<SetlistItem> parsePastedList(std::string_view text,
                                                    std::span<const SetlistItem> alongside = {},
                                                    std::size_t most = SIZE_MAX);
    // As parsePastedList, with the line each item came from: the 1-based number of its line in `text`,
    // lines ending at each line feed.
    struct PastedLines {
        std::vector<SetlistItem> items;
        std::vector<std::size_t> lines; // one per item
    };
    static PastedLines parsePastedLines(std::string_view text, std::span<const SetlistItem> alongside = {},
                                        std::size_t most = SIZE_MAX);

    // "[+-]?[0-9]+" in ASCII within the signed 64-bit range, nothing else (no blanks); none otherwise.
    static std::optional<std::int64_t> parseInteger(std::string_view text);

    // The entries whose value is not blank after trimming spaces and tabs, kept as typed; none when nothing
    // is left (an item then has no values at all rather than an empty map).
    static std::optional<std::map<std::string, std::string>>
    cleanValues(const std::map<std::string, std::string>& values);

    // `prefix` followed by the first 8 characters of a new random UUID ("song-1A2B3C4D"), drawn again while
    // `taken` says the id is in use.
    template <class Taken>
    static std::string newId(std::string_view prefix, Taken taken) {
        for (;;) {
            std::string id = freshId(prefix);
            if (!taken(id)) return id;
        }
    }

private:
    static std::string freshId(std::string_view prefix);
};

} // namespace ov
