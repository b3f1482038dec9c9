/*
 * Turns text into setlist items and a setlist into text. Plain text is parsed together with its
 * line numbers so that a refusal can point at a line, while JSON is decoded, cut to the limits,
 * stripped of values under unknown columns and only then checked against the show's rules. The
 * results are plans or refusals handed back to the caller; nothing is saved here. Export fills an
 * insertion-ordered JSON tree, so the order of the assignments is the order in the file. The
 * printable page is assembled as one string from rows and headers built beforehand.
 */
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"
#include "OrvantaMac/SetlistCore/SetlistFormat.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace ov {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file's columns and items as decoded, before importParsedSetlist applies the limits and
// filters the values.
struct SetlistFile {
    std::vector<SetlistField> fields;
    std::vector<SetlistItem> items;
};

// The six members with their types; unknown members are ignored and the values of "kind", "version",
// "exportedAt" and "showName" are not used.
std::optional<SetlistFile> decodeSetlistFile(std::string_view text) {
    auto parsed = json::parse(text);
    // A valid JSON array or plain value is turned away here, since the member lookups below need
    // an object.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
        const json::Json& j = *parsed;
        (void)json::required<std::string>(j, "kind");
        (void)json::required<std::int64_t>(j, "version");
        (void)json::required<std::string>(j, "exportedAt");
        (void)json::required<std::string>(j, "showName");
        SetlistFile file;
        file.fields = json::required<std::vector<SetlistField>>(j, "fields");
        file.items = json::required<std::vector<SetlistItem>>(j, "items");
        return file;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// Gives 225.0 as the integer 225 and keeps 225.5 as a fraction. The throw matters because nlohmann
// would otherwise write NaN or infinity as null; exportJson catches it and returns none. The bound
// is 2 to the power 53, up to which a double holds each whole number exactly, and it also keeps
// the cast within the range of int64.
nlohmann::ordered_json durationJson(double seconds) {
    if (!std::isfinite(seconds)) throw json::EncodeError("non-finite duration");
    // Whole seconds read as they were typed ("225", not "225.0").
    if (seconds == std::trunc(seconds) && std::fabs(seconds) <= 9007199254740992.0)
        return static_cast<std::int64_t>(seconds);
    return seconds;
}

// Absent optionals are left out instead of written as null, so an empty title and no title stay
// distinct in the file. Reordering these assignments reorders the exported members.
nlohmann::ordered_json itemJson(const SetlistItem& item) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = item.id;
    if (item.title) j["title"] = *item.title;
    if (item.durationSec) j["durationSec"] = durationJson(*item.durationSec);
    if (item.values) {
        // Created as an object explicitly: a default-constructed value is null, and an empty map
        // would then be exported as null instead of an empty object.
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& [id, value] : *item.values)
            values[id] = value;
        j["values"] = std::move(values);
    }
    if (item.divider) j["divider"] = *item.divider;
    if (item.playable) j["playable"] = *item.playable;
    return j;
}

// Compiled on the first call and shared from then on; the initialisation of a local static is
// thread-safe and is tried again on the next call if it throws. The pattern itself is not changed
// by matching, as each caller makes its own matcher.
const icu::RegexPattern& fileNameRun() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"[^\\p{L}\\p{N}_-]+"), parseError, status));
        if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
        if (U_FAILURE(status) || !compiled) throw std::logic_error("file name pattern does not compile");
        return compiled;
    }();
    return *pattern;
}

// Each run becomes one hyphen, so "Live / Tour 24" gives "Live-Tour-24". Hyphens already in the
// name are not part of a run, so "A - B" gives "A---B". Bytes that are not valid UTF-8 are decoded
// to the replacement character, which is neither letter nor digit and so turns into a hyphen too.
// An empty name stays empty.
std::string fileNamePart(std::string_view name) {
    const icu::UnicodeString wide =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to wide without copying it, so wide has to outlive it; a temporary string
    // here would leave it dangling.
    std::unique_ptr<icu::RegexMatcher> matcher(fileNameRun().matcher(wide, status));
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status) || !matcher) throw std::runtime_error("ICU: cannot match the file name pattern");
    icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(u"-"), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU: cannot replace in the file name");
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

using Refusal = SetlistFiles::Refusal;
using Failure = SetlistFiles::Failure;
using Place = SetlistFiles::Place;

// The first item the show's setlist rules refuse, checked on the texts as the station stores them (its text
// rules applied first), as the engine checks them.
std::optional<ShowValidation::RefusedItem> firstRefused(std::vector<SetlistItem> items,
                                                        std::span<const SetlistField> fields) {
    // The rules are applied to a throwaway copy, because the cleaning rewrites texts in place; the
    // caller's items keep theirs. The returned index counts from 0, and callers use it to look up
    // their own list, so items must keep their positions through the cleaning.
    ShowConfig stored;
    stored.setlist = std::move(items);
    ShowTexts::clean(stored);
    return ShowValidation::firstRefusedItem(*stored.setlist,
                                            std::vector<SetlistField>(fields.begin(), fields.end()));
}

Place line(std::size_t number) {
    return {Place::Kind::line, number};
}

// A plain-text list within `room` items and the rules, each refusal naming its line.
std::optional<Refusal> refusedLines(const SetlistFormat::PastedLines& parsed, std::size_t room,
                                    std::span<const SetlistField> fields) {
    // The order of the checks decides what is reported: a list that is both too long and holds a
    // bad item is refused as too long.
    if (parsed.items.empty()) return Refusal{Failure::noItems, {}, std::nullopt};
    // Item and line numbers run in parallel, and lines[room] belongs to the first item that does
    // not fit: with room for 2 and 3 items parsed, it is the third. The size check keeps that
    // index in bounds.
    if (parsed.items.size() > room)
        return Refusal{Failure::tooManyItems, line(parsed.lines[room]), std::nullopt};
    if (auto refused = firstRefused(parsed.items, fields))
        return Refusal{Failure::itemRefused, line(parsed.lines[refused->index]), refused->fault};
    return std::nullopt;
}

// What the operator is told was added: songs, as the list numbers them.
std::size_t songsIn(std::span<const SetlistItem> items) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const SetlistItem& item) { return !item.isDivider(); }));
}

} // namespace

// Applies neither the item limit nor the show's rules; appendPastedWithin does both. If the parsed
// items are all dividers, the result is still a success, with added at 0.
std::optional<SetlistFiles::Pasted> SetlistFiles::appendPasted(std::span<const SetlistItem> items,
                                                               std::string_view text) {
    std::vector<SetlistItem> added = SetlistFormat::parsePastedList(text, items);
    if (added.empty()) return std::nullopt;
    Pasted pasted;
    pasted.added = songsIn(added);
    pasted.items = SetlistEditing::appendItems(items, added);
    return pasted;
}

SetlistFiles::PasteResult SetlistFiles::appendPastedWithin(std::span<const SetlistItem> items,
                                                           std::string_view text) {
    // Guards the unsigned subtraction, which would wrap to a huge room if the list were already
    // over the limit. With 298 of 300 items the room is 2 and up to 3 are parsed. In a full list
    // the room is 0, so one parsed item is enough for a refusal.
    const std::size_t room = items.size() < kMaxItems ? kMaxItems - items.size() : 0;
    // One item past the room tells that the list does not fit; the rest of the text is never read.
    SetlistFormat::PastedLines parsed = SetlistFormat::parsePastedLines(text, items, room + 1);
    // The new songs carry no column values.
    if (auto refusal = refusedLines(parsed, room, {})) return *refusal;
    Pasted pasted;
    pasted.added = songsIn(parsed.items);
    pasted.items = SetlistEditing::appendItems(items, parsed.items);
    return pasted;
}

SetlistFiles::ImportResult SetlistFiles::importParsedSetlist(std::string_view text,
                                                             std::string_view extension,
                                                             std::span<const SetlistField> showFields) {
    // The size is tested first, so an oversized text is never scanned for valid UTF-8.
    if (text.size() > kImportMaxBytes || !text::isValidUtf8(text))
        return Refusal{Failure::unreadable, {}, {}};
    // Done before the format is chosen, so that the test for "{" and both readers start at the
    // file's own first character.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

    ImportPlan plan;
    // The extension is compared exactly: "JSON" in capitals counts as JSON only if the text starts
    // with "{". A "json" file that starts with anything else still takes the JSON path and ends as
    // badFile, never as a plain list.
    const bool isJson = extension == "json" || text::trimWhitespaceAndNewlines(text).starts_with("{");
    if (!isJson) {
        plan.fields.assign(showFields.begin(), showFields.end());
        // A list longer than a setlist holds is read no further than its first item too many.
        SetlistFormat::PastedLines parsed = SetlistFormat::parsePastedLines(text, {}, kMaxItems + 1);
        // The whole limit is available as room, since the import replaces the show's items instead
        // of adding to them.
        if (auto refusal = refusedLines(parsed, kMaxItems, plan.fields)) return *refusal;
        plan.items = std::move(parsed.items);
        return plan;
    }
    auto file = decodeSetlistFile(text);
    if (!file) return Refusal{Failure::badFile, {}, {}};
    // With the show's columns standing in, values in the file survive where their ids match those
    // columns.
    if (file->fields.empty()) {
        plan.fields.assign(showFields.begin(), showFields.end());
    } else {
        if (file->fields.size() > kImportMaxFields) file->fields.resize(kImportMaxFields);
        plan.fields = std::move(file->fields);
    }
    // Extra items are dropped silently here, unlike in a plain-text list, which is refused. As the
    // cut comes before the rule check, a bad item past the limit cannot refuse the file.
    if (file->items.size() > kImportMaxItems) file->items.resize(kImportMaxItems);
    plan.items = std::move(file->items);
    // Has to follow the cut of the columns: in a file with 14 columns, values under the last two
    // must go as well, or they would refer to columns the plan does not have.
    for (auto& item : plan.items) {
        if (!item.values) continue;
        auto kept = SetlistEditing::valuesOfColumns(*item.values, plan.fields);
        item.values = kept.empty() ? std::nullopt : std::optional(std::move(kept));
    }
    if (plan.items.empty()) return Refusal{Failure::noItems, {}, {}};
    // The import replaces the whole list: an item's place in the file is its place in the setlist.
    if (auto refused = firstRefused(plan.items, plan.fields))
        return Refusal{Failure::itemRefused, {Place::Kind::fileItem, refused->index + 1}, refused->fault};
    return plan;
}

std::optional<std::string> SetlistFiles::exportJson(const SetlistProgress& progress,
                                                    const std::optional<std::string>& showName,
                                                    SystemTime now) {
    try {
        nlohmann::ordered_json root = nlohmann::ordered_json::object();
        // A missing show name is exported as an empty string, because decodeSetlistFile requires
        // the member to be present when the file is read back.
        root["kind"] = kKind;
        root["version"] = kVersion;
        root["exportedAt"] = iso8601::format(now);
        root["showName"] = showName.value_or("");
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        // nlohmann reads a list of pairs that each start with a string as an object, so each
        // column becomes an object with id and label.
        for (const auto& field : progress.fields)
            fields.push_back({{"id", field.id}, {"label", field.label}});
        root["fields"] = std::move(fields);
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const auto& item : progress.items)
            items.push_back(itemJson(item));
        root["items"] = std::move(items);
        // nlohmann never escapes "/"; strict error handling refuses text that is not UTF-8.
        return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const json::EncodeError&) {
        return std::nullopt;
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

std::string SetlistFiles::exportFileName(const std::optional<std::string>& showName, SystemTime now) {
    std::string name = "setlist-";
    // Only a missing name gives "show". An empty one adds nothing and leaves two hyphens in a row.
    name += showName ? fileNamePart(*showName) : std::string("show");
    name += '-';
    // The first ten characters of an ISO 8601 time are its date, YYYY-MM-DD, which drops the
    // colons of the time of day from the file name.
    name += iso8601::format(now).substr(0, 10);
    name += ".json";
    return name;
}

// One pass over the input, so the ampersands of entities it writes are not escaped again. Working
// by byte does not harm UTF-8, since the bytes of multi-byte characters never equal these ASCII
// signs. Calling it twice on the same text would escape twice.
std::string SetlistFiles::escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string SetlistFiles::printablePage(const SetlistProgress& progress,
                                        const std::optional<std::string>& showName, std::string_view stamp,
                                        PageColumns columns) {
    const std::string show = showName.value_or("");
    // The three fixed cells are number, song and duration; with 2 custom columns a divider spans
    // 5.
    const std::string colspan = std::to_string(progress.fields.size() + 3);
    // Used for the header and the song rows alike, so that headings stay above their values in
    // either order. The reversal happens in place, so cells must be refilled before the next call.
    const auto appendCells = [columns](std::string& out, std::vector<std::string>& cells) {
        if (columns == PageColumns::mirrored) std::reverse(cells.begin(), cells.end());
        for (const std::string& cell : cells)
            out += cell;
    };

    std::string rows;
    int number = 0;
    std::vector<std::string> cells;
    for (const auto& item : progress.items) {
        // Dividers leave the loop early: they take no number and are never marked as current, and
        // their single cell needs no mirroring.
        if (item.isDivider()) {
            rows += "<tr class=\"divider\"><td colspan=\"" + colspan + "\">\u2014 ";
            rows += item.title ? escapeHtml(*item.title) : std::string(" ");
            rows += " \u2014</td></tr>";
            continue;
        }
        ++number;
        rows += "<tr";
        if (progress.state.currentItemId && *progress.state.currentItemId == item.id)
            rows += " class=\"current\"";
        rows += ">";
        cells.clear();
        cells.push_back("<td>" + std::to_string(number) + "</td>");
        cells.push_back("<td>" + escapeHtml(item.title.value_or("")) + "</td>");
        cells.push_back("<td>" + SetlistFormat::duration(item.durationSec) + "</td>");
        // Walks the columns, not the item's values, so a missing value still yields an empty cell
        // and later cells do not slip under the wrong heading.
        for (const auto& field : progress.fields) {
            std::string cell = "<td>";
            if (item.values) {
                auto it = item.values->find(field.id);
                if (it != item.values->end()) cell += escapeHtml(it->second);
            }
            cell += "</td>";
            cells.push_back(std::move(cell));
        }
        appendCells(rows, cells);
        rows += "</tr>";
    }

    // Removes the cells of the last song row, which would otherwise be written into the header.
    cells.clear();
    cells.push_back("<th>#</th>");
    cells.push_back("<th>" + escapeHtml(L10n::t("p.setlist.printColSong")) + "</th>");
    cells.push_back("<th>" + escapeHtml(L10n::t("p.setlist.duration")) + "</th>");
    for (const auto& field : progress.fields)
        cells.push_back("<th>" + escapeHtml(field.label) + "</th>");
    std::string headers;
    appendCells(headers, cells);

    // Filled first, escaped once: escaping the name before filling and the whole again would double "&amp;".
    const std::string title = escapeHtml(L10n::t("p.setlist.printDocTitle", {{"show", show}}));
    // Taken from the progress, not from the numbering above, so the two agree only if both count
    // the same songs.
    const std::string count = std::to_string(progress.songCount);
    const std::string subtitle =
        escapeHtml(L10n::t("p.setlist.printSubtitle", {{"count", count}, {"stamp", stamp}}));

    std::string page = "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><title>";
    page += title;
    page +=
        "</title><style>"
        "body{font-family:Arial,sans-serif;padding:24px;color:#000}h1{margin:0 0 4px}p{margin:0 0 18px;"
        "color:#555}table{width:100%;border-collapse:collapse}th,td{border:1px solid #999;padding:8px 10px;"
        "text-align:right;font-size:15px}th{background:#eee}tr.current td{background:#e8f8ef;"
        "font-weight:bold}tr.divider td{background:#f3f4f6;text-align:center;font-weight:bold;"
        "letter-spacing:0.08em;color:#374151}"
        "</style></head><body><h1>";
    // The name is still raw at this point and is escaped here, while title and subtitle were
    // escaped when they were filled.
    page += escapeHtml(show);
    page += "</h1><p>" + subtitle + "</p><table><thead><tr>";
    page += headers;
    page += "</tr></thead><tbody>";
    page += rows;
    page += "</tbody></table><script>window.onload=()=>window.print()</script></body></html>";
    return page;
}

} // namespace ov
