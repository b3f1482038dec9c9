#include "OVDesign/OVLevelMeter.hpp"

#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ov {

namespace {

// What a screen reader learns of a meter: a progress bar whose value is the level, 0 to 1. Level changes
// are not announced: at the meter rate they would drown everything else out.
class MeterAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit MeterAccessible(OVLevelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override {
        return static_cast<double>(std::clamp(static_cast<OVLevelMeter*>(widget())->level(), 0.0f, 1.0f));
    }
    void setCurrentValue(const QVariant&) override {} // shown, not set
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* meterAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String(OVLevelMeter::staticMetaObject.className())) return nullptr;
    auto* meter = qobject_cast<OVLevelMeter*>(object);
    return meter ? new MeterAccessible(meter) : nullptr;
}

} // namespace

OVLevelMeter::OVLevelMeter(QWidget* parent) : QWidget(parent) {
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(&meterAccessible); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(barHeight);
    // The meter fills its whole rectangle itself, so that a level change (many a second) repaints the
    // meter alone and not the card beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OVLevelMeter::setBackdrop(Token backdrop) {
    if (backdrop == backdrop_) return;
    backdrop_ = backdrop;
    update();
}

void OVLevelMeter::setLevel(float level) {
    // A level that is not a number would make every comparison false and the width undefined: it shows
    // nothing. An infinite level is the loudest (full, in danger) or the quietest (nothing) there is.
    const float next = std::isnan(level) ? 0.0f : std::isinf(level) ? (level > 0 ? 1.0f : 0.0f) : level;
    if (next == level_) return;
    level_ = next;
    update();
}

QRectF OVLevelMeter::fillRect(const QRectF& bar, float level, Qt::LayoutDirection direction) {
    if (std::isnan(level) || level <= 0.0f) return {};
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
    const bool dark = Theme::isDark(this);
    painter.fillRect(rect(), Theme::color(backdrop_, dark));
    paint(painter, QRectF(rect()), level_, dark, layoutDirection());
}

} // namespace ov
