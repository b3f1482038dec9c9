#include "OVDesign/OVStatusDot.hpp"

#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <mutex>

namespace ov {

namespace {

QColor faded(QColor colour, qreal opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

// The warning symbol at the 9-point size of the dot row.
constexpr QSize warningSize{10, 10};

// What a screen reader learns of a dot: an indicator named by its owner ("Stage left, speaking"), whose
// state is in that name.
QAccessibleInterface* dotAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String(OVStatusDot::staticMetaObject.className())) return nullptr;
    auto* dot = qobject_cast<OVStatusDot*>(object);
    return dot ? new QAccessibleWidget(dot, QAccessible::Indicator) : nullptr;
}

} // namespace

OVStatusDot::OVStatusDot(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(&dotAccessible); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OVStatusDot::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    update(); // one box for every kind: never a relayout
    // The state a screen reader reads changed; a repeated kind (every meter tick may set one) says nothing.
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    Q_EMIT kindChanged(kind_);
}

QSize OVStatusDot::layoutSize(Kind kind) {
    switch (kind) {
    case Kind::speaking:
        return {10, 10};
    case Kind::warning:
        return warningSize;
    case Kind::connected:
    case Kind::receiving:
    case Kind::offline:
        break;
    }
    return {8, 8};
}

void OVStatusDot::paint(QPainter& painter, const QPointF& centre, Kind kind, bool dark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    switch (kind) {
    case Kind::connected:
        painter.setBrush(OV::ok());
        painter.drawEllipse(centre, 4.0, 4.0);
        break;
    case Kind::receiving:
        painter.setBrush(OV::receiving());
        painter.drawEllipse(centre, 4.0, 4.0);
        break;
    case Kind::speaking: {
        painter.setBrush(OV::speaking());
        painter.drawEllipse(centre, 5.0, 5.0);
        // A ring 16 across whose 3-wide border lies inside its edge: the pen runs 1.5 inside it.
        QPen ring(faded(OV::speaking(), 0.35), 3.0);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 8.0 - 1.5, 8.0 - 1.5);
        break;
    }
    case Kind::offline: {
        painter.setPen(QPen(faded(OV::muted(dark), 0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, 4.0 - 0.75, 4.0 - 0.75);
        break;
    }
    case Kind::warning: {
        const QSizeF size(warningSize);
        OVSymbol::paint(painter, QStringLiteral("exclamationmark.triangle.fill"),
                        QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), OV::warn());
        break;
    }
    }
    painter.restore();
}

void OVStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()).center(), kind_, Theme::isDark(this));
}

} // namespace ov
