#include "OVDomain/ShowTexts.hpp"

#include "OVFoundation/Text.hpp"

namespace ov {

namespace {

template <class Clean>
void eachText(ShowConfig& show, Clean clean) {
    clean(show.name);
    for (auto& role : show.roles)
        clean(role.name);
    for (auto& group : show.groups)
        clean(group.name);
    for (auto& button : show.buttons)
        clean(button.label);
    if (show.cues)
        for (auto& cue : *show.cues) {
            clean(cue.label);
            if (cue.sublabel) clean(*cue.sublabel);
        }
    if (show.setlistFields)
        for (auto& field : *show.setlistFields)
            clean(field.label);
    if (show.setlist)
        for (auto& item : *show.setlist) {
            if (item.title) clean(*item.title);
            if (item.values)
                for (auto& [column, value] : *item.values)
                    clean(value);
        }
}

} // namespace

std::string ShowTexts::cleaned(std::string_view text) {
    // A line break made a space keeps the words on either side apart; what is left at the ends goes.
    return text::trimWhitespaceAndNewlines(text::withoutControls(text));
}

std::string ShowTexts::cleanedStored(std::string_view text) {
    return text::boundedCharacters(cleaned(text));
}

void ShowTexts::clean(ShowConfig& show) {
    eachText(show, [](std::string& s) { s = cleaned(s); });
}

void ShowTexts::cleanStored(ShowConfig& show) {
    eachText(show, [](std::string& s) { s = cleanedStored(s); });
}

} // namespace ov
