#pragma once

#include "OVDomain/ShowConfig.hpp"

#include <string>
#include <string_view>

namespace ov {

// The station's text rules (OVFoundation/Text.hpp) applied to every text of a show that people read: its
// name, role and group names, button labels, cue labels and sub-labels, setlist column names, item titles
// and column values. Ids, targets and colours are left as they are: they are compared, not shown.
struct ShowTexts {
    ShowTexts() = delete;

    // Texts on their way in (an editor, an import, a paste, a template, a manager or a device): control
    // characters and direction controls left out, a tab and a line break made a space, and then, when that
    // changed the text, white space trimmed at both ends. A text with a character past the bounds on one
    // character (OVFoundation/Text.hpp) stays so, for validation to refuse it as too long.
    static void clean(ShowConfig& show);
    // One text as `clean` makes it: blank as the show's validation sees blank when nothing of it is left.
    static std::string cleaned(std::string_view text);

    // A show stored before these rules, which runs whatever its texts hold: cleaned as `clean` does, and
    // each character cut to the bounds on one character (a run of combining marks to the stream-safe bound,
    // its code points to the most a character may hold), so that no device is sent a character of more than
    // 128 bytes. A name, label or title that cleaning left blank gets a stand-in (its record's id, or U+FFFD
    // for a title), so that the show passes validation as it did.
    static void cleanStored(ShowConfig& show);
    // One text as `cleanStored` makes it, without a stand-in: for a name that nothing may refuse and that is
    // dropped when blank (a rename, a template's name).
    static std::string cleanedStored(std::string_view text);
    // One text that may not be blank, as `cleanStored` makes it: `fallback`, cleaned and cut to 60
    // characters (U+FFFD when nothing of it is left either), when cleaning left nothing of a text that was
    // not blank.
    static std::string storedText(std::string_view text, std::string_view fallback);

    // An announcement's text on its way to the crew, from the operator or a manager: control characters and
    // direction controls left out and a tab made a space, as in a show's texts, but its line breaks kept as
    // they came. Nothing is trimmed.
    static std::string announcement(std::string_view text);
};

} // namespace ov
