#include "OrvantaMac/Shell/AppIcon.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace ov::AppIcon {

namespace {

// Bar heights of the wave, as parts of the mark's height.
constexpr double bars[] = {0.22, 0.46, 0.72, 0.46, 0.22};

// The five bars of the wave across `box`, each `grow` wider (and longer) than the mark's own bars.
void paintWave(QPainter& p, const QRectF& box, const QColor& colour, double grow = 0) {
    const double step = box.width() / 5;
    QPen pen(colour, step * 0.55 + grow);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    for (int i = 0; i < 5; ++i) {
        const double x = box.left() + step * (i + 0.5);
        const double half = box.height() * bars[i] / 2;
        p.drawLine(QPointF(x, box.center().y() - half), QPointF(x, box.center().y() + half));
    }
}

QPixmap applicationPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size, size);
    QLinearGradient ground(square.topLeft(), square.bottomRight());
    ground.setColorAt(0, QColor(27, 39, 64));
    ground.setColorAt(1, QColor(11, 14, 19));
    QPainterPath shape;
    shape.addRoundedRect(square, size * 0.22, size * 0.22);
    p.fillPath(shape, ground);
    paintWave(p, square.adjusted(size * 0.2, size * 0.2, -size * 0.2, -size * 0.2), QColor(78, 168, 255));
    return pixmap;
}

// A tray shows its icons on the panel's own colour, light or dark, which the station cannot know. The wave's
// light bars stand out from a dark panel, and a dark outline around each bar from a light one: the glyph
// keeps at least 3:1 against any panel from white to black.
QPixmap trayPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double outline = std::max(1.0, size / 20.0);
    const double inset = size * 0.08;
    const QRectF box = QRectF(0, 0, size, size).adjusted(inset, inset, -inset, -inset);
    paintWave(p, box, QColor(0x0B, 0x0E, 0x13), 2 * outline);
    paintWave(p, box, QColor(0xDF, 0xE6, 0xF0));
    return pixmap;
}

} // namespace

QIcon application() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(applicationPixmap(size));
    return icon;
}

QIcon tray() {
    QIcon icon;
    for (int size : {16, 18, 22, 24, 32, 48})
        icon.addPixmap(trayPixmap(size));
    return icon;
}

} // namespace ov::AppIcon
