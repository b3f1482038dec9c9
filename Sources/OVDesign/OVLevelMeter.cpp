#include "OVDesign/OVLevelMeter.hpp"

#include "OVDesign/Theme.hpp"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace ov {

OVLevelMeter::OVLevelMeter(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
}

void OVLevelMeter::setLevel(float level) {
    // A level that is not a number would make every comparison below false and the width undefined.
    const float next = std::isfinite(level) ? level : 0.0f;
    if (next == level_) return;
    level_ = next;
    update();
}

QRectF OVLevelMeter::fillRect(const QRectF& bar, float level, Qt::LayoutDirection direction) {
    if (!std::isfinite(level) || level <= 0.0f) return {};
    const qreal width = bar.width() * std::min(level, 1.0f);
    if (width <= 0) return {};
    const qreal x = direction == Qt::RightToLeft ? bar.right() - width : bar.left();
    return {x, bar.top(), width, bar.height()};
}

void OVLevelMeter::paint(QPainter& painter, const QRectF& bar, float level, bool dark,
                         Qt::LayoutDirection direction) {
    const qreal radius = std::min<qreal>(3.0, bar.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OV::sunken(dark));
    painter.drawRoundedRect(bar, radius, radius);
    const QRectF fill = fillRect(bar, level, direction);
    if (!fill.isEmpty()) {
        painter.setBrush(level > 0.9f ? OV::danger() : level > 0.7f ? OV::warn() : OV::ok());
        painter.drawRoundedRect(fill, std::min(radius, fill.width() / 2), radius);
    }
    painter.restore();
}

void OVLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), level_, Theme::isDark(this), layoutDirection());
}

} // namespace ov
