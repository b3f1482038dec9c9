#pragma once

// The measures of the live setlist card and of its list rows, kept together so that the card's spacings and
// the rows' paddings stay in step.

namespace ov::setlistlive {

// The card.
inline constexpr int kContentSpacing = 10; // between the card's blocks
inline constexpr int kGap = 8;             // between the slots, the controls and the parts of a row
inline constexpr int kListSpacing = 2;     // between the rows of the list
inline constexpr int kBlinkHalfMs = 450;   // one swing of the cued row's pulse
inline constexpr int kForecastClockMs = 15000;

// A row of the list.
inline constexpr int kRowPadX = 8;
inline constexpr int kRowPadY = 5;
inline constexpr int kGlyphWidth = 22; // the number or play glyph column
inline constexpr double kBorder = 1.5;
inline constexpr double kDimmed = 0.55; // opacity of a done or skipped row
inline constexpr int kDividerPadY = 2;
// Room past a slanted (italic) title's advance, where its last glyph leans out.
inline constexpr int kSlantRoom = 3;

} // namespace ov::setlistlive
