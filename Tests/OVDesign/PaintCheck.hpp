#pragma once

// Helpers for checking painted widgets by their pixels.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace ov::test {

inline QImage shot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `top` at `opacity` over the opaque `bottom`.
inline QColor blend(const QColor& bottom, const QColor& top, qreal opacity) {
    const auto mix = [&](int b, int t) { return qRound(b + (t - b) * opacity); };
    return QColor(mix(bottom.red(), top.red()), mix(bottom.green(), top.green()),
                  mix(bottom.blue(), top.blue()));
}

// Channel by channel within `tolerance`.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string describe(const QColor& c) {
    return c.name().toStdString();
}

} // namespace ov::test
