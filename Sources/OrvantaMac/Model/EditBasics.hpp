#pragma once

// What the show editor's cards share when they change a show: the colour palette a swatch steps through, the
// position of an element added after the others, and the short ids of new elements. No Qt widgets: the
// editing rules run in plain tests.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace ov::edit {

// The colours a swatch click steps through, in order; new roles take them in turn.
inline constexpr std::array<std::string_view, 10> palette{"#3B82F6", "#22C55E", "#F97316", "#EF4444",
                                                          "#EAB308", "#14B8A6", "#EC4899", "#8B5CF6",
                                                          "#64748B", "#0EA5E9"};

// The colour after `color`: the next palette entry (exact, case-sensitive match), the first one for a
// colour that is not in the palette.
std::string nextPaletteColor(std::string_view color);

// The palette colour for the n-th element (cycling).
std::string paletteColor(std::size_t n);

// One past `highest`, held at the largest position (a show read from a file may carry it): the new element
// then ties with the last one and list order decides.
constexpr std::int64_t positionAfter(std::int64_t highest) noexcept {
    return highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
}

// A new element's id: `prefix` followed by the first 8 characters of a fresh upper-case UUID
// ("cue-1A2B3C4D").
std::string newElementId(std::string_view prefix);

} // namespace ov::edit
