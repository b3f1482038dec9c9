/*
 * Strokes a rounded ring within a control's outline, then a second line inside it when the ring
 * contrasts too little with a covered colour. The caller's painter state is restored afterwards.
 */
#include "OVDesign/FocusRing.hpp"

#include "OVDesign/OV.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace ov {

namespace {

// Against what the ring covers, the band needs what a control's outline needs.
constexpr double bandContrast = 3.0;
constexpr qreal bandWidth = 2.0;
constexpr qreal innerWidth = 2.0;

} // namespace

void drawFocusRing(QPainter& painter, const QRectF& edge, qreal radius, bool dark,
                   std::initializer_list<QColor> under, const QColor& inner) {
    const QColor band = OV::selection(dark);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(band, bandWidth));
    // A pen is centred on its path, so moving the path in by 1 keeps the band 0 to 2 inside the
    // edge.
    const qreal half = bandWidth / 2;
    painter.drawRoundedRect(edge.adjusted(half, half, -half, -half), std::max<qreal>(0, radius - half),
                            std::max<qreal>(0, radius - half));
    const bool faint = std::any_of(under.begin(), under.end(), [&](const QColor& colour) {
        return OV::contrast(band, colour) < bandContrast;
    });
    if (faint) {
        // At 2 + 1 = 3 this line covers 2 to 4 and touches the band; radius 8 becomes 5.
        const qreal in = bandWidth + innerWidth / 2;
        painter.setPen(QPen(inner, innerWidth));
        painter.drawRoundedRect(edge.adjusted(in, in, -in, -in), std::max<qreal>(0, radius - in),
                                std::max<qreal>(0, radius - in));
    }
    painter.restore();
}

} // namespace ov
