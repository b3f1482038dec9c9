#include "OrvantaMac/Live/TalkControls.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include <algorithm>

namespace ov {

// ---- Chips ---------------------------------------------------------------------------------------------

TalkChip::TalkChip(Kind kind, const QString& label, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), label_(boundedText(label)) {
    setFont(OV::label());
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
    setPlainToolTip(this, label_);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCheckable(true);
}

void TalkChip::setRoleColor(const QColor& color) {
    if (roleColor_ == color) return;
    roleColor_ = color;
    if (isChecked()) update();
}

void TalkChip::setOn(bool on) {
    // A click or a screen reader's toggle may have flipped it already: it reads what the bar says now.
    const QSignalBlocker quiet(this);
    setChecked(on);
}

QSize TalkChip::sizeHint() const {
    const QFontMetrics metrics(font());
    return {std::max(minimumWidth, metrics.horizontalAdvance(label_) + 2 * paddingX + 2),
            metrics.height() + 2 * paddingY};
}

QSize TalkChip::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {std::min(hint.width(), minimumWidth), hint.height()};
}

void TalkChip::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = shape.height() / 2;

    const bool on = isChecked();
    QColor fill = OV::raised(dark);
    QColor border = Qt::transparent;
    switch (kind_) {
    case Kind::everyone:
        if (on) fill = OV::accent(dark);
        break;
    case Kind::group:
        if (on) {
            fill = OV::accent(dark);
            fill.setAlphaF(0.8f);
        }
        border = OV::accent(dark);
        border.setAlphaF(0.4f);
        break;
    case Kind::role:
        if (on)
            fill = roleColor_.isValid() ? roleColor_ : OV::production();
        else
            border = OV::line(dark);
        break;
    }
    if (isDown()) fill = fill.darker(115);
    painter.setPen(border.alpha() > 0 ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);

    // On its fill, over the talk bar's card: white, or dark where white would not read (a light role colour).
    const QColor shownFill = OV::over(fill, OV::surface(dark));
    const QColor ink = on ? OV::textOn(shownFill) : OV::muted(dark);
    painter.setPen(ink);
    painter.setFont(font());
    const QRect textRect = rect().adjusted(paddingX, 0, -paddingX, 0);
    const QString shown = fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    // A chosen chip is filled with the accent or a role's colour: the ring shows on it too.
    if (hasFocus())
        drawFocusRing(painter, QRectF(rect()), radius + 0.5, dark,
                      {shownFill, border.alpha() > 0 ? OV::over(border, shownFill) : shownFill}, ink);
}

// ---- Hold to talk --------------------------------------------------------------------------------------

namespace {

// The talk button as a screen reader reads it: a button named by its label, pressed while the station is
// on air. It is held, never clicked: a screen reader's press would be over before anybody spoke, so it
// offers none (the space bar is the way to hold it from the keyboard, as its label says).
class TalkButtonAccessible final : public QAccessibleWidget {
public:
    explicit TalkButtonAccessible(TalkButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = static_cast<TalkButton*>(widget())->talking();
        return state;
    }
};

QAccessibleInterface* talkButtonAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(TalkButton::staticMetaObject.className()))
        return nullptr;
    return new TalkButtonAccessible(static_cast<TalkButton*>(object));
}

} // namespace

TalkButton::TalkButton(QWidget* parent) : QWidget(parent) {
    static const bool accessibleInstalled = (QAccessible::installFactory(talkButtonAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setFont(OV::headline());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Whatever the window's pointer grab does, a press must end: the application leaving the foreground
    // takes the release with it.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) endPress();
    });
}

void TalkButton::setTalking(bool talking) {
    if (talking_ == talking) return;
    talking_ = talking;
    update();
    // Heard where the button has the focus: the station went on air, or off it.
    QAccessible::State changed;
    changed.pressed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TalkButton::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    setAccessibleName(label_);
    updateGeometry();
    update();
}

QSize TalkButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(label_) + 48, height};
}

QSize TalkButton::minimumSizeHint() const {
    return {120, height};
}

bool TalkButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
    case QEvent::TouchCancel:
        endPress();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TalkButton::changeEvent(QEvent* event) {
    if ((event->type() == QEvent::ActivationChange && !isActiveWindow()) ||
        (event->type() == QEvent::EnabledChange && !isEnabled()))
        endPress();
    QWidget::changeEvent(event);
}

void TalkButton::hideEvent(QHideEvent* event) {
    endPress();
    QWidget::hideEvent(event);
}

void TalkButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    if (pressing_) return;
    pressing_ = true;
    update();
    Q_EMIT holdStarted();
}

void TalkButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    event->accept();
    endPress();
}

void TalkButton::endPress() {
    if (!pressing_) return;
    pressing_ = false;
    update();
    Q_EMIT holdEnded();
}

void TalkButton::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal borderWidth = talking_ ? 0.0 : 1.5;
    const QRectF shape =
        QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QColor fill = talking_ ? OV::speaking() : OV::raised(dark);
    if (pressing_ && !talking_) fill = fill.darker(112);
    painter.setBrush(fill);
    painter.setPen(talking_ ? QPen(Qt::NoPen) : QPen(OV::lineStrong(dark), borderWidth));
    painter.drawRoundedRect(shape, OV::radiusM, OV::radiusM);
    if (hasFocus()) {
        painter.setPen(QPen(OV::accent(dark), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(2, 2, -2, -2), OV::radiusM - 2, OV::radiusM - 2);
    }
    painter.setPen(talking_ ? OV::textOn(fill) : OV::text(dark));
    painter.setFont(font());
    const QRect textRect = rect().adjusted(12, 0, -12, 0);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width()));
}

} // namespace ov
