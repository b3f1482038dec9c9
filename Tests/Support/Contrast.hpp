#pragma once

// The contrast of two colours as the accessibility guidelines measure it: text needs 4.5:1 against what it
// is drawn on (3:1 when large), a symbol or a control's outline 3:1.

#include "OVDesign/OV.hpp"

#include <QColor>

namespace ov::test {

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
inline double contrastRatio(const QColor& a, const QColor& b) {
    return OV::contrast(a, b);
}

} // namespace ov::test
