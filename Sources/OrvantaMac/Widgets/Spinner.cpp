/*
 * Paints an arc at an angle taken from a step count, which a timer moves on between the show and
 * hide events; hiding keeps the count, so the arc goes on from where it stood.
 */
#include "OrvantaMac/Widgets/Spinner.hpp"

#include "OVDesign/Theme.hpp"

#include <QPainter>

namespace ov::live {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(stepMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % steps;
        update();
    });
}

void Spinner::setColour(std::function<QColor()> colour) {
    colour_ = std::move(colour);
    update();
}

void Spinner::showEvent(QShowEvent*) {
    timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_ ? colour_() : Theme::color(this, Token::muted), width() >= smallSize ? 2.0 : 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Half the stroke lies outside its path: a pen of 2.0 needs 1 and gets 1.5, which keeps the
    // arc off the widget's edge.
    const qreal inset = pen.widthF() / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Three quarters of a circle, turned clockwise by a twelfth of a turn each step.
    painter.drawArc(box, -step_ * (360 / steps) * 16, 270 * 16);
}

} // namespace ov::live
