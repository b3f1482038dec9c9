#pragma once

// Pictures of widgets for a person to look at: grabbed offscreen and written into the build tree.

#include <QDir>
#include <QString>
#include <QWidget>

namespace ov::test {

// Grabs `widget` (shown offscreen first when it is a window of its own) into "<directory>/<name>.png";
// returns the file written, or an empty string when it could not be.
inline QString picture(QWidget& widget, const QString& directory, const QString& name) {
    if (!QDir().mkpath(directory)) return {};
    if (widget.isWindow() && !widget.isVisible()) widget.show();
    widget.ensurePolished();
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget.grab().save(path) ? path : QString();
}

} // namespace ov::test
