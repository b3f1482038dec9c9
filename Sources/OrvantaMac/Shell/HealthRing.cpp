/*
 * Draws an animated circular gauge from back to front: a radial glow, a solid track, a dotted
 * orbit, two gradient arcs and a number over a blurred copy of itself. The setters store their
 * input and request a repaint; paintEvent() then picks a moment in seconds and hands it to
 * paintRing(), which takes angles, scales and opacities from pose() and the palette from colors().
 * Changes of state or visibility also pass through updateTimer(), which starts or stops the
 * repaint timer. Blurring the number is the heavy step, so valueImage() keeps its last result for
 * reuse.
 */
#include "OrvantaMac/Shell/HealthRing.hpp"

#include "OrvantaMac/Shell/TrayStyle.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace ov {
namespace {

// 1 January 2001, 00:00 UTC in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

constexpr double glowDiameter = 86;
constexpr double glowInnerRadius = 2;
constexpr double trackDiameter = 62;
constexpr double trackWidth = 5;
constexpr double orbitDiameter = 70;
constexpr double orbitWidth = 1.4;
constexpr double innerDiameter = 49;
constexpr double innerWidth = 2.5;
constexpr double innerTrim = 0.19;
constexpr double valuePixels = 24;
// The value's glow: a blur of about 7 points, as three box passes of radius 3.
constexpr int shadowPasses = 3;
constexpr int shadowBoxRadius = 3;
// Three passes of radius 3 spread the text by up to 9 points, so a margin of 10 keeps the glow
// from being cut at the image's edge.
constexpr int shadowMargin = 10;

using shell::withAlpha;

// The fractional part with the sign of x.
double frac(double x) {
    // Truncation goes towards zero: 2.75 gives 0.75 and -2.75 gives -0.75, so a moment before the
    // reference date still yields a continuous turn.
    return x - std::trunc(x);
}

// One pass of a box blur along rows (horizontal) or columns over a premultiplied ARGB image.
void boxBlur(QImage& image, int radius, bool horizontal) {
    // A running sum gains one pixel and loses one per step, so the cost does not grow with the
    // radius. Rows are accessed as QRgb, which needs an image of 32 bits per pixel.
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                              : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        // The line is copied first because the results overwrite the image, while the sum still
        // has to subtract the original pixels it added earlier.
        for (int i = 0; i < length; ++i)
            line[static_cast<std::size_t>(i)] = at(i);
        int sum[4] = {0, 0, 0, 0};
        const auto add = [&](int i, int sign) {
            // Pixels beyond the ends count as transparent, yet the divisor stays the full window,
            // so the blur fades out towards the borders.
            if (i < 0 || i >= length) return;
            const QRgb px = line[static_cast<std::size_t>(i)];
            sum[0] += sign * qAlpha(px);
            sum[1] += sign * qRed(px);
            sum[2] += sign * qGreen(px);
            sum[3] += sign * qBlue(px);
        };
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            // With radius 1, a lone pixel of alpha 255 becomes 85 on itself and both neighbours.
            // All four channels share one divisor and round down, so no colour exceeds its alpha,
            // as the premultiplied format requires.
            at(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            // Moves the window on by one: with radius 3, going from pixel 10 (7 to 13) to pixel 11
            // drops 7 and takes in 14.
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

// A circle of `diameter` around `centre`, trimmed to `trim` of its length from its rightmost point
// clockwise, stroked with `pen`.
void drawTrimmedCircle(QPainter& painter, QPointF centre, double diameter, double trim, const QPen& pen) {
    const QRectF box(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt's arcs run counter-clockwise for positive spans, in sixteenths of a degree.
    painter.drawArc(box, 0, -static_cast<int>(std::lround(trim * 360.0 * 16.0)));
}

} // namespace

const QColor HealthRing::trackColor{0x1B, 0x27, 0x40};

HealthRing::HealthRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("healthRing"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    frameTimer_.setInterval(frameIntervalMs);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // A tick carries no time step; the moment is read when painting, so late or merged ticks cause
    // a jump but no drift.
    connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    updateAccessibleName();
}

HealthRing::~HealthRing() = default;

void HealthRing::setValue(const QString& value) {
    // The cached image needs no reset here: valueImage() compares the text itself.
    if (value == value_) return;
    value_ = value;
    updateAccessibleName();
    update();
}

void HealthRing::setState(RingState state) {
    if (state == state_) return;
    state_ = state;
    updateTimer();
    update();
}

void HealthRing::setClock(std::function<double()> clock) {
    // An empty function brings back the system clock, since paintEvent() tests for one.
    clock_ = std::move(clock);
    update();
}

HealthRing::Colors HealthRing::colors(RingState state) {
    switch (state) {
    case RingState::live:
        return {{QColor(0x35, 0xD6, 0xA4), QColor(0x4E, 0xA8, 0xFF), QColor(0x7C, 0x53, 0xFF)},
                withAlpha(QColor(0x35, 0xD6, 0xA4), 0.33),
                QColor(0xEA, 0xFF, 0xF8)};
    case RingState::silent:
        return {{QColor(0xFF, 0xC4, 0x4D), QColor(0xFF, 0x9F, 0x43), QColor(0xFF, 0x7A, 0x59)},
                withAlpha(QColor(0xFF, 0xC4, 0x4D), 0.33),
                QColor(0xFF, 0xF3, 0xD6)};
    case RingState::down:
        break;
    }
    // The down state arrives here through its break. Its first and last stops are the same red,
    // with a lighter one between.
    return {{QColor(0xFF, 0x5A, 0x68), QColor(0xFF, 0x8A, 0x97), QColor(0xFF, 0x5A, 0x68)},
            withAlpha(QColor(0xFF, 0x5A, 0x68), 0.27),
            QColor(0xFF, 0xD9, 0xDD)};
}

HealthRing::Pose HealthRing::pose(double t, bool animated, RingState state) {
    Pose p;
    if (!animated) t = 0;
    // At t = 0.85 the sine peaks: pulse 1, scale 1.06, opacity 1. At t = 2.55 it is lowest: 0,
    // 0.94 and 0.55.
    p.pulse = animated ? (std::sin(2 * std::numbers::pi * t / 3.4) + 1) / 2 : 0.5;
    p.glowScale = 0.94 + 0.12 * p.pulse;
    p.glowOpacity = 0.55 + 0.45 * p.pulse;
    p.orbitAngle = frac(t / 11) * 360;
    p.mainAngle = frac(t / 3.1) * 360;
    // The minus sign turns the inner arc against the other two: at t = 1.175, a quarter of its
    // period, it stands at -90 degrees.
    p.innerAngle = -frac(t / 4.7) * 360;
    // 0.75 of the circle is 270 degrees; 0.568 is about 204.5.
    p.mainTrim = state == RingState::down ? 0.75 : 0.568;
    return p;
}

double HealthRing::referenceSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceEpoch;
}

QRectF HealthRing::ringFrame() const {
    const QPointF centre = QRectF(rect()).center();
    // At the fixed size of 86 x 86 the centre is (43, 43), which puts the frame's corner at (6,
    // 6).
    return {centre.x() - frameSize / 2.0, centre.y() - frameSize / 2.0, frameSize, frameSize};
}

QSize HealthRing::sizeHint() const {
    return {frameSize + 2 * glowOverhang, frameSize + 2 * glowOverhang};
}

QSize HealthRing::minimumSizeHint() const {
    return sizeHint();
}

void HealthRing::paintRing(QPainter& painter, const QRectF& frame, double t) const {
    const bool animated = state_ != RingState::down;
    const Pose p = pose(t, animated, state_);
    const Colors c = colors(state_);
    const QPointF centre = frame.center();
    const bool rtl = layoutDirection() == Qt::RightToLeft;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Glow.
    {
        painter.save();
        painter.translate(centre);
        painter.scale(p.glowScale, p.glowScale);
        // Multiplied with the current opacity, not set outright, so that a fade applied by the
        // caller still counts.
        painter.setOpacity(painter.opacity() * p.glowOpacity);
        QRadialGradient glow(QPointF(0, 0), glowDiameter / 2);
        glow.setColorAt(glowInnerRadius / (glowDiameter / 2), c.glow);
        glow.setColorAt(1.0, withAlpha(c.glow, 0));
        glow.setColorAt(0.0, c.glow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(QPointF(0, 0), glowDiameter / 2, glowDiameter / 2);
        painter.restore();
    }

    // Track.
    {
        QPen pen(trackColor, trackWidth, Qt::SolidLine, Qt::FlatCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, trackDiameter / 2, trackDiameter / 2);
    }

    // The gradient of an arc spans its frame from the top-leading to the bottom-trailing corner; it turns
    // with the arc.
    const auto gradientPen = [&](double diameter, double width) {
        // The coordinates are relative to the origin, so the pen fits only after the painter was
        // translated to the centre. Right-to-left layouts mirror the colours, not the direction of
        // turning.
        const double r = diameter / 2;
        QLinearGradient gradient(rtl ? QPointF(r, -r) : QPointF(-r, -r),
                                 rtl ? QPointF(-r, r) : QPointF(r, r));
        gradient.setColorAt(0.0, c.stops[0]);
        gradient.setColorAt(0.5, c.stops[1]);
        gradient.setColorAt(1.0, c.stops[2]);
        return QPen(QBrush(gradient), width, Qt::SolidLine, Qt::RoundCap);
    };

    // Orbit: a dotted circle; Qt's dash lengths are in pen widths.
    {
        painter.save();
        painter.translate(centre);
        painter.rotate(p.orbitAngle);
        QPen pen(withAlpha(c.stops[0], 0.22), orbitWidth, Qt::CustomDashLine, Qt::RoundCap);
        // Divided by the pen width, this gives dashes of 1.5 and gaps of 7.5 units; the round caps
        // lengthen each dash by another 1.4 at the expense of the gap.
        pen.setDashPattern({1.5 / orbitWidth, 7.5 / orbitWidth});
        pen.setDashOffset(0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), orbitDiameter / 2, orbitDiameter / 2);
        painter.restore();
    }

    // Main arc.
    {
        painter.save();
        painter.translate(centre);
        painter.rotate(p.mainAngle);
        drawTrimmedCircle(painter, QPointF(0, 0), trackDiameter, p.mainTrim,
                          gradientPen(trackDiameter, trackWidth));
        painter.restore();
    }

    // Inner arc.
    {
        painter.save();
        painter.translate(centre);
        painter.rotate(p.innerAngle);
        painter.setOpacity(painter.opacity() * 0.75);
        drawTrimmedCircle(painter, QPointF(0, 0), innerDiameter, innerTrim,
                          gradientPen(innerDiameter, innerWidth));
        painter.restore();
    }

    // Value with its glow.
    if (!value_.isEmpty()) {
        // Rendering at the target's pixel ratio keeps the number sharp on high-density screens.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QImage& image = valueImage(ratio);
        const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
        painter.drawImage(QRectF(centre.x() - logical.width() / 2, centre.y() - logical.height() / 2,
                                 logical.width(), logical.height()),
                          image);
    }
    painter.restore();
}

const QImage& HealthRing::valueImage(qreal ratio) const {
    // The returned reference points at the cache, so its content changes with the next call that
    // has another text, state or ratio.
    if (!valueImage_.isNull() && valueImageText_ == value_ && valueImageState_ == state_ &&
        qFuzzyCompare(valueImageRatio_, ratio))
        return valueImage_;
    const Colors c = colors(state_);
    const QFont font = tray::font(valuePixels, QFont::Black);
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(value_), metrics.height());
    // The conversion to whole pixels cuts off fractions; the added pixel makes up for that.
    const QSize pixels((textSize.width() + 2 * shadowMargin) * ratio + 1,
                       (textSize.height() + 2 * shadowMargin) * ratio + 1);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    const QRectF box(0, 0, pixels.width() / ratio, pixels.height() / ratio);
    {
        // The block ends this painter before boxBlur() touches the pixels directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(c.glow);
        p.drawText(box, Qt::AlignCenter, value_);
    }
    // The blur works in device pixels while the text is laid out in logical units, so the radius
    // grows with the ratio: 3 at ratio 1, 6 at ratio 2.
    const int radius = std::max(1, static_cast<int>(std::lround(shadowBoxRadius * ratio)));
    for (int pass = 0; pass < shadowPasses; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(c.text);
        p.drawText(box, Qt::AlignCenter, value_);
    }
    valueImage_ = std::move(image);
    valueImageText_ = value_;
    valueImageState_ = state_;
    valueImageRatio_ = ratio;
    return valueImage_;
}

void HealthRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A set clock is not called while the state is down.
    const double t = state_ == RingState::down ? 0.0 : (clock_ ? clock_() : referenceSeconds());
    paintRing(painter, ringFrame(), t);
}

void HealthRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void HealthRing::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void HealthRing::updateTimer() {
    // A state set before the ring is shown leaves the timer off; showEvent() comes back here and
    // starts it.
    const bool run = isVisible() && state_ != RingState::down;
    // Starting a running timer again would restart its interval, so frequent calls could delay the
    // next frame.
    if (run == frameTimer_.isActive()) return;
    if (run)
        frameTimer_.start();
    else
        frameTimer_.stop();
}

void HealthRing::updateAccessibleName() {
    // The number is painted rather than held in a label, so assistive tools get it from here.
    setAccessibleName(value_);
}

} // namespace ov
