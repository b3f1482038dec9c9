#pragma once

// The ring a focusable control draws while the keyboard has brought the focus to it. A band of the selection
// colour stands out from the page, the cards and the raised fills, but not from every fill a control may have
// (the accent of a chosen chip, a tinted border, a field's frame): there a second line inside the band, in
// the control's label colour, which reads on its fill, makes the ring show. So the ring is seen on every
// control and in both schemes.

#include <QColor>
#include <QRectF>

#include <initializer_list>

class QPainter;

namespace ov {

// Draws the ring inside `edge` (the control's outline, `radius` its corner radius): the selection colour 2
// wide along the edge and, when that colour falls below 3:1 against any of `under` (the opaque colours the
// band covers: the control's border, its fill), a line in `inner` just inside the band.
void drawFocusRing(QPainter& painter, const QRectF& edge, qreal radius, bool dark,
                   std::initializer_list<QColor> under, const QColor& inner);

} // namespace ov
