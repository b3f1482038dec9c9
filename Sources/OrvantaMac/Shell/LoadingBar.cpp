/*
 * Paints a sweeping highlight whose position comes from the wall clock alone. No progress is
 * stored between paints, so a late tick makes the highlight jump ahead rather than slow down. The
 * timer only requests repaints; the show and hide events start and stop it.
 */
#include "OrvantaMac/Shell/LoadingBar.hpp"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace ov {

LoadingBar::LoadingBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingBar"));
    setFixedHeight(3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(frameMs);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void LoadingBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void LoadingBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void LoadingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(rect());
    const double radius = bar.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bar, radius, radius);
    // Cuts the highlight off at the rounded ends while it enters and leaves.
    p.setClipPath(capsule);
    p.fillPath(capsule, QColor(27, 39, 64));

    const double w = bar.width();
    const double phase = phaseAt(QDateTime::currentMSecsSinceEpoch());
    // At width 808, phase 0 gives -226.24, just outside the bar; phase 0.5 gives 290.88, centred;
    // near phase 1 it approaches 808, so the wrap happens out of sight.
    const double shift = 1.28 * w * phase - 0.28 * w;
    // Laid out from the leading end: from the right in a right-to-left card.
    const QRectF leftToRight(shift, 0, 0.28 * w, bar.height());
    const QRectF highlight =
        isRightToLeft() ? QRectF(w - leftToRight.right(), 0, leftToRight.width(), bar.height()) : leftToRight;
    // Swapped ends keep green at the tail and violet at the front in both directions.
    QLinearGradient gradient(isRightToLeft() ? highlight.topRight() : highlight.topLeft(),
                             isRightToLeft() ? highlight.topLeft() : highlight.topRight());
    gradient.setColorAt(0.0, QColor(53, 214, 164));
    gradient.setColorAt(0.5, QColor(78, 168, 255));
    gradient.setColorAt(1.0, QColor(124, 83, 255));
    QPainterPath piece;
    piece.addRoundedRect(highlight, radius, radius);
    p.fillPath(piece, gradient);
}

} // namespace ov
