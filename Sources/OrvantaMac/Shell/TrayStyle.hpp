#pragma once

// The tray panel's fixed look: its own palette (it ignores the operator's theme and the scheme tokens and is
// always dark) and fonts sized in logical pixels, so that the fixed-size panel lays out the same on every
// screen.

#include "OVDesign/OV.hpp"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace ov::tray {

inline const QColor background{0x0C, 0x12, 0x20};
inline const QColor text{0xE8, 0xED, 0xF7};
inline const QColor muted{0x8F, 0xA0, 0xBA};
inline const QColor tileFill{0x11, 0x1A, 0x2B};
inline const QColor tileBorder{0x22, 0x30, 0x4A};
inline const QColor hoverFill{0x18, 0x23, 0x3A};
inline const QColor quitTint{0xFF, 0x8A, 0x97};
inline const QColor rowTint{0xD7, 0xE0, 0xEC};
inline const QColor quitHoverFill{0x2D, 0x0F, 0x14};
inline const QColor divider{0x1B, 0x27, 0x40};
inline const QColor caption{0x7F, 0x8D, 0xA3};
// A shade lighter than slate #64748B (3.9:1 on the background), so that the 11 pt footer reads at 4.7:1.
inline const QColor footer{0x71, 0x81, 0x98};

// The application's typeface at `pixels` logical pixels and `weight`. Weights the face lacks fall back to
// the nearest it has.
inline QFont font(double pixels, QFont::Weight weight = QFont::Normal) {
    return OV::stage(pixels, weight);
}

// `base`, or its condensed form when `text` is wider than `width` in it: the panel's widths were drawn
// for a narrower typeface than the application's. The caller elides what still does not fit.
inline QFont fitted(const QFont& base, const QString& text, int width) {
    if (QFontMetrics(base).horizontalAdvance(text) <= width) return base;
    QFont condensed = base;
    condensed.setStretch(QFont::Condensed);
    return condensed;
}

} // namespace ov::tray
