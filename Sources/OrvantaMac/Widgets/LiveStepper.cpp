/*
 * Lays out a value label with a minus and a plus button and turns clicks and arrow keys into steps
 * of the base class, which holds the value and its range. The widgets must exist before showValue,
 * measureLabel and placeRingRoom run, since these write to the label, the buttons and the layout.
 * The label's minimum width comes from measuring the texts of the range and is taken again when
 * its font changes. Focus events record whether the keyboard brought the focus, and the paint
 * event draws the ring from that record.
 */
#include "OrvantaMac/Widgets/LiveStepper.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace ov::live {

LiveStepper::LiveStepper(int minimum, int maximum, int step, Format format, QWidget* parent)
    : Stepper(minimum, maximum, step, std::move(format), parent) {
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(spacing);
    label_ = new OVLabel(QString(), OV::caption(), Token::text, this);
    label_->setElideMode(Qt::ElideNone);
    label_->installEventFilter(this);
    down_ = new LiveButton(QString(), LiveButton::Look::bordered, std::nullopt, this);
    down_->setSymbol(QStringLiteral("minus"));
    down_->setAutoRepeat(true);
    up_ = new LiveButton(QString(), LiveButton::Look::bordered, std::nullopt, this);
    up_->setSymbol(QStringLiteral("plus"));
    up_->setAutoRepeat(true);
    row->addWidget(label_);
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QPushButton::clicked, this, [this] { stepDown(); });
    connect(up_, &QPushButton::clicked, this, [this] { stepUp(); });
    showValue();
    measureLabel();
    placeRingRoom();
}

void LiveStepper::placeRingRoom() {
    // Room for the focus ring on the label's leading side; the layout does not mirror its margins.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    layout()->setContentsMargins(rtl ? 0 : ringRoom, 0, rtl ? ringRoom : 0, 0);
}

void LiveStepper::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) placeRingRoom();
    Stepper::changeEvent(event);
}

void LiveStepper::focusInEvent(QFocusEvent* event) {
    // Stored before the update below, because paintEvent decides by it whether to draw the ring.
    focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
    Stepper::focusInEvent(event);
    update();
}

void LiveStepper::focusOutEvent(QFocusEvent* event) {
    Stepper::focusOutEvent(event);
    update();
}

void LiveStepper::paintEvent(QPaintEvent*) {
    if (!hasFocus() || !focusByKey_) return;
    // The ring goes round the value the arrow keys step, in the room beside it.
    const bool dark = Theme::isDark(this);
    const int before = ringRoom;
    // Reaches 3 pixels into the gap of 4, so the ring stops 1 pixel short of the minus button. A
    // label from x = 4 to 44 gives a box from 0 to 47 in a left-to-right layout.
    const int after = spacing / 2 + 1;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect box = label_->geometry().adjusted(rtl ? -after : -before, 0, rtl ? before : after, 0);
    QPainter painter(this);
    drawFocusRing(painter, QRectF(box.intersected(rect())), OV::radiusS, dark, {OV::surface(dark)},
                  OV::text(dark));
}

// Walks the range by the step, so the step must be positive for the loop to end. With 0 to 10 by 5
// it measures the texts of 0, 5 and 10.
void LiveStepper::measureLabel() {
    const QFontMetrics metrics(label_->font());
    int widest = 0;
    for (int value = minimum(); value <= maximum(); value += step())
        widest = std::max(widest, metrics.horizontalAdvance(textOf(value)));
    // Two pixels of slack: the painted text is measured in fractions and would be cut at an exact fit.
    label_->setMinimumWidth(widest + 2);
}

bool LiveStepper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::FontChange) measureLabel();
    return Stepper::eventFilter(watched, event);
}

void LiveStepper::showValue() {
    const QString shown = text();
    label_->setText(shown);
    // The buttons are named by what they do to the value the label reads.
    down_->setAccessibleName(shown + QStringLiteral(" −"));
    up_->setAccessibleName(shown + QStringLiteral(" +"));
    // At either end of the range the button that would leave it is disabled: with 1 to 5, minus is
    // off at 1 and plus at 5.
    down_->setEnabled(value() > minimum());
    up_->setEnabled(value() < maximum());
}

void LiveStepper::keyPressEvent(QKeyEvent* event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    case Qt::Key_Up:
        stepUp();
        return;
    case Qt::Key_Down:
        stepDown();
        return;
    case Qt::Key_Right:
        rtl ? stepDown() : stepUp();
        return;
    case Qt::Key_Left:
        rtl ? stepUp() : stepDown();
        return;
    default:
        Stepper::keyPressEvent(event);
    }
}

} // namespace ov::live
