#pragma once

// The main window's sections, in their order; the model's navigation request names one.

#include <cstdint>

namespace ov {

enum class PanelSection : std::uint8_t { live, setlist, showEditor, devices, history };

} // namespace ov
