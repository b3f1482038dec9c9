#pragma once

// The contrast of two colours as the accessibility guidelines measure it: text needs 4.5:1 against what it
// is drawn on (3:1 when large), a symbol or a control's outline 3:1.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ov::test {

// The relative luminance of an opaque colour (0 for black to 1 for white).
inline double luminance(const QColor& colour) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace ov::test
