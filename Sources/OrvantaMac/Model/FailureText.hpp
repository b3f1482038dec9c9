#pragma once

// A failure as the operator reads it: the catalog's own sentence for its cause, in the panel language. What
// came with the failure from outside (the system's, a library's or the engine's own words, in whatever
// language they were written) is never put into that sentence: it goes to the log whole, and a view with
// room for it shows it on a line of its own (withDetail, OVDesign/PlainText.hpp).

#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"

#include <string>
#include <string_view>

namespace ov {

// The sentence of `key`; `detail` is logged as what happened to `what`.
inline std::string failureSentence(const char* key, std::string_view what, std::string_view detail) {
    log::engine()->warn("{}: {}", what, detail);
    return L10n::t(key);
}

} // namespace ov
