#pragma once

// Painted stand-ins for the sidebar's symbols, drawn with lines in one colour into a square.

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace ov::SectionIcons {

// Draws the symbol `name` centred in `box`; an unknown name draws nothing and answers false.
bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);

} // namespace ov::SectionIcons
