#pragma once

// Painted symbols for the names the views use ("gearshape.fill", "speaker.slash", ...): drawn with paths on
// a 24 x 24 grid, so they are sharp at any size and take any colour. Symbols that point along the reading
// direction (speakers, the speech bubble, the megaphone, lists, "arrow.forward") are mirrored in a
// right-to-left layout; the other arrows, chevrons, clocks and playback symbols are not.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace ov {

struct OVSymbol {
    OVSymbol() = delete;

    // Every name that has a drawing, sorted.
    static QStringList names();
    static bool exists(const QString& name);
    // True when the symbol is drawn mirrored in a right-to-left layout.
    static bool mirrors(const QString& name);

    // Draws `name` filling the largest centred square of `box` in `colour`; false (nothing drawn) for an
    // unknown name. The painter's state is left as it was.
    static bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour,
                      Qt::LayoutDirection direction = Qt::LeftToRight);

    // The symbol as a square pixmap of `size` logical pixels at device pixel ratio `dpr`; a null pixmap for
    // an unknown name.
    static QPixmap pixmap(const QString& name, int size, const QColor& colour, qreal dpr = 1.0,
                          Qt::LayoutDirection direction = Qt::LeftToRight);

    // The symbol as an icon that draws itself at whatever size it is asked for (disabled: 40 % opacity);
    // a null icon for an unknown name.
    static QIcon icon(const QString& name, const QColor& colour,
                      Qt::LayoutDirection direction = Qt::LeftToRight);
};

} // namespace ov
