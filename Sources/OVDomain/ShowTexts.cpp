#include "OVDomain/ShowTexts.hpp"

#include "OVFoundation/Text.hpp"

#include <optional>

namespace ov {

namespace {

// U+FFFD, Unicode's own mark for text that could not be shown.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A fallback name is cut to the shortest limit a name has (a setlist column's).
constexpr std::size_t kMaxFallbackGraphemes = 60;

using Fallback = std::optional<std::string_view>;

// `visit(text, fallback)` for every text people read. A text that may not be blank comes with what stands in
// for it in a stored show: a name or label its record's id, which whoever built the show chose and which
// tells the records apart (two roles both shown as U+FFFD could not be); an item's title U+FFFD, since its
// id is made up ("song-1A2B3C4D") and means nothing on a GO button, while U+FFFD says a title was there and
// is not one anybody types (a song may well be called "?"). A cue's sub-label and a column value may be
// blank and have none.
template <class Visit>
void eachText(ShowConfig& show, Visit visit) {
    visit(show.name, Fallback(show.id));
    for (auto& role : show.roles)
        visit(role.name, Fallback(role.id));
    for (auto& group : show.groups)
        visit(group.name, Fallback(group.id));
    for (auto& button : show.buttons)
        visit(button.label, Fallback(button.id));
    if (show.cues)
        for (auto& cue : *show.cues) {
            visit(cue.label, Fallback(cue.id));
            if (cue.sublabel) visit(*cue.sublabel, Fallback());
        }
    if (show.setlistFields)
        for (auto& field : *show.setlistFields)
            visit(field.label, Fallback(field.id));
    if (show.setlist)
        for (auto& item : *show.setlist) {
            if (item.title) visit(*item.title, Fallback(kReplacementCharacter));
            if (item.values)
                for (auto& [column, value] : *item.values)
                    visit(value, Fallback());
        }
}

} // namespace

std::string ShowTexts::cleaned(std::string_view text) {
    std::string kept = text::withoutControls(text);
    // A text without such characters stays as typed (a column value is stored untrimmed, and the editor's
    // row must find its own save coming back). Where something was left out or made a space (a line break
    // made a space keeps the words on either side apart), the white space left at the ends goes with it.
    if (kept == text) return kept;
    return text::trimWhitespaceAndNewlines(kept);
}

std::string ShowTexts::cleanedStored(std::string_view text) {
    return text::boundedCharacters(cleaned(text));
}

std::string ShowTexts::storedText(std::string_view text, std::string_view fallback) {
    std::string kept = cleanedStored(text);
    // Blank only now (a role named U+202E alone, a title of an escape): the show ran with it, so it runs on
    // under the fallback rather than be refused as unnamed. A text that was blank already stays so.
    if (!text::isBlank(kept) || text::isBlank(text)) return kept;
    std::string standIn = text::prefixGraphemes(cleanedStored(fallback), kMaxFallbackGraphemes);
    return standIn.empty() ? std::string(kReplacementCharacter) : standIn;
}

std::string ShowTexts::announcement(std::string_view text) {
    return text::withoutControls(text, text::LineBreaks::kept);
}

void ShowTexts::clean(ShowConfig& show) {
    eachText(show, [](std::string& s, Fallback) { s = cleaned(s); });
}

void ShowTexts::cleanStored(ShowConfig& show) {
    eachText(show, [](std::string& s, Fallback fallback) {
        s = fallback ? storedText(s, *fallback) : cleanedStored(s);
    });
}

} // namespace ov
