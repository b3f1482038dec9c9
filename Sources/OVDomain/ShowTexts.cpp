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

void ShowTexts::clean(ShowConfig& show) {
    eachText(show, [](std::string& s) { s = text::withoutControls(s); });
}

void ShowTexts::cleanStored(ShowConfig& show) {
    eachText(show, [](std::string& s) { s = text::boundedCharacters(text::withoutControls(s)); });
}

} // namespace ov
