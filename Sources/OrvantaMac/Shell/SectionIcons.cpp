/*
 * Paints small sidebar symbols from lines, arcs and filled shapes. paint() looks the name up in a
 * table, sets pen and brush once and hands a slightly smaller box to the matching function. Those
 * functions place nearly everything as fractions of that box, so the symbols scale with it, and
 * they take their fill colour from the pen, which must therefore be set before they run.
 */
#include "OrvantaMac/Shell/SectionIcons.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace ov::SectionIcons {

namespace {

void radioWaves(QPainter& p, const QRectF& b) {
    const QPointF c = b.center();
    const double r = b.width() / 2;
    p.setBrush(p.pen().color());
    p.drawEllipse(c, r * 0.18, r * 0.18);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: -45 to
    // 45 is the right-hand wave, 135 to 225 the left-hand one.
    for (double k : {0.5, 0.9}) {
        const QRectF arc(c.x() - r * k, c.y() - r * k, 2 * r * k, 2 * r * k);
        p.drawArc(arc, -45 * 16, 90 * 16);
        p.drawArc(arc, 135 * 16, 90 * 16);
    }
}

void numberedList(QPainter& p, const QRectF& b) {
    // A quarter of the height puts three rows at 1/4, 2/4 and 3/4, with equal margins above and
    // below: 4.5, 9 and 13.5 in a box 18 high.
    const double step = b.height() / 4;
    for (int i = 0; i < 3; ++i) {
        const double y = b.top() + step * (i + 1);
        p.drawLine(QPointF(b.left(), y - step * 0.3), QPointF(b.left(), y + step * 0.3));
        p.drawLine(QPointF(b.left() + b.width() * 0.3, y), QPointF(b.right(), y));
    }
}

void sliders(QPainter& p, const QRectF& b) {
    const double step = b.height() / 4;
    const double knobs[] = {0.3, 0.7, 0.45};
    for (int i = 0; i < 3; ++i) {
        const double y = b.top() + step * (i + 1);
        p.drawLine(QPointF(b.left(), y), QPointF(b.right(), y));
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(b.left() + b.width() * knobs[i], y), step * 0.3, step * 0.3);
        p.setBrush(Qt::NoBrush);
    }
}

void devices(QPainter& p, const QRectF& b) {
    const QRectF tablet(b.left(), b.top() + b.height() * 0.1, b.width() * 0.6, b.height() * 0.8);
    // Both outlines end at 0.9 of the height (0.1 + 0.8 and 0.35 + 0.55), so the devices stand on
    // one line, with 0.08 of the width between them.
    const QRectF phone(b.left() + b.width() * 0.68, b.top() + b.height() * 0.35, b.width() * 0.32,
                       b.height() * 0.55);
    p.drawRoundedRect(tablet, 2, 2);
    p.drawRoundedRect(phone, 2, 2);
}

void clockArrow(QPainter& p, const QRectF& b) {
    const QPointF c = b.center();
    const double r = b.width() * 0.42;
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // From 120 degrees through 300 more to 420, which is 60: the gap is the 60 degrees at the top.
    p.drawArc(circle, 120 * 16, 300 * 16);
    const double a = 120 * std::numbers::pi / 180;
    // The arc's starting point, where the arrowhead sits. The sine is subtracted because y grows
    // downwards while arc angles run counter-clockwise.
    const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    p.drawLine(tip, tip + QPointF(-r * 0.45, 0));
    p.drawLine(tip, tip + QPointF(0, r * 0.45));
    p.drawLine(c, c + QPointF(0, -r * 0.55));
    p.drawLine(c, c + QPointF(r * 0.4, r * 0.25));
}

void gear(QPainter& p, const QRectF& b) {
    const QPointF c = b.center();
    const double outer = b.width() * 0.48;
    const double inner = b.width() * 0.36;
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const double r = i % 2 == 0 ? outer : inner;
        // Two points per step give each tooth and each gap a flat edge. A step is 22.5 degrees, so
        // the first tooth runs from 5.625 to 16.875 and the next gap starts at 28.125.
        for (double part : {-0.25, 0.25}) {
            const double a = (i + 0.5 + part) * std::numbers::pi / teeth;
            const QPointF point(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
            if (path.elementCount() == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
    }
    path.closeSubpath();
    path.addEllipse(c, b.width() * 0.14, b.width() * 0.14);
    // The hub lies inside both outlines, and the odd-even rule leaves such a doubly enclosed area
    // unfilled: that is the hole.
    path.setFillRule(Qt::OddEvenFill);
    p.fillPath(path, p.pen().color());
}

} // namespace

bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    using Draw = void (*)(QPainter&, const QRectF&);
    static const std::pair<const char*, Draw> table[] = {
        {"dot.radiowaves.left.and.right", radioWaves},
        {"list.number", numberedList},
        {"slider.horizontal.3", sliders},
        {"ipad.and.iphone", devices},
        {"clock.arrow.circlepath", clockArrow},
        {"gearshape.fill", gear},
    };
    for (const auto& [symbol, draw] : table) {
        if (name != QLatin1String(symbol)) continue;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The margin of 1 holds half the 1.8 wide pen (0.9), so strokes along the edge stay inside
        // the box.
        draw(painter, box.adjusted(1, 1, -1, -1));
        painter.restore();
        return true;
    }
    return false;
}

} // namespace ov::SectionIcons
