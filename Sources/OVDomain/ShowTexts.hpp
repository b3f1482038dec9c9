#pragma once

#include "OVDomain/ShowConfig.hpp"

namespace ov {

// The station's text rules (OVFoundation/Text.hpp) applied to every text of a show that people read: its
// name, role and group names, button labels, cue labels and sub-labels, setlist column names, item titles
// and column values. Ids, targets and colours are left as they are: they are compared, not shown.
struct ShowTexts {
    ShowTexts() = delete;

    // Texts on their way in (an editor, an import, a paste, a template, a manager or a device): control
    // characters and direction controls left out, a tab made a space. A text with too long a run of
    // combining marks stays so, for validation to refuse it as too long.
    static void clean(ShowConfig& show);

    // A show stored before these rules, which runs whatever its texts hold: cleaned as `clean` does, and its
    // runs of combining marks cut to the stream-safe bound, so that it passes validation as it did and no
    // device is sent a character of megabytes.
    static void cleanStored(ShowConfig& show);
};

} // namespace ov
