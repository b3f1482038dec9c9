/*
 * Draws and drives two settings controls: a labelled on/off switch and a slider that works in real
 * numbers on top of QSlider's integer positions. The slider keeps the real value in value_, apart
 * from the position. The operator's actions go from position to value and are reported by moved(),
 * while setValue() goes from value to position and stays silent. Both paths end in valueShown(),
 * which brings the label, the accessible description and the screen reader up to date. An
 * accessible interface, installed with the first slider, reads and sets the same real value.
 */
#include "OrvantaMac/Settings/SettingsControls.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ov::settings {

namespace {
constexpr int kGap = 8;
constexpr int kFocusPad = 2;
} // namespace

OnOffSwitch::OnOffSwitch(const QString& label, const QFont& font, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFont(font);
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OnOffSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 2 extra pixels and the gap belong to the label, so an empty label leaves just the track
    // and its margin. A label 60 wide gives 60 + 2 + 8 + 34 + 4 = 108.
    const int labelWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 2 + kGap;
    return {labelWidth + trackWidth + 2 * kFocusPad, std::max(metrics.height(), trackHeight) + 2 * kFocusPad};
}

void OnOffSwitch::focusInEvent(QFocusEvent* event) {
    // Kept because paintEvent() draws the focus ring only for focus that counts as coming from the
    // keyboard; the earlier answer goes in with the new reason.
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void OnOffSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::isDark(this);
    const bool rtl = isRightToLeft();
    const QRect inner = rect().adjusted(kFocusPad, kFocusPad, -kFocusPad, -kFocusPad);
    // QRect::right() is the last pixel inside, hence the + 1. At a width of 108 the inner box
    // spans 2 to 105, and the track starts at 72 and fills its 34 pixels exactly.
    const int trackX = rtl ? inner.left() : inner.right() - trackWidth + 1;
    const QRectF track(trackX, inner.center().y() - trackHeight / 2.0 + 0.5, trackWidth, trackHeight);
    if (!isEnabled()) painter.setOpacity(0.45);

    if (!text().isEmpty()) {
        QRect labelBox = inner;
        if (rtl)
            labelBox.setLeft(int(track.right()) + kGap);
        else
            labelBox.setRight(int(track.left()) - kGap);
        painter.setPen(OV::text(dark));
        painter.setFont(font());
        painter.drawText(
            labelBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute, text());
    }

    const qreal radius = trackHeight / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? OV::okStrong() : OV::raised(dark));
    painter.drawRoundedRect(track, radius, radius);
    if (!isChecked()) {
        painter.setPen(QPen(OV::lineStrong(dark), 1));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so that the one-pixel outline falls inside the track
        // instead of straddling its edge.
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    // The knob stands at the trailing end while on.
    const bool knobAtRight = isChecked() != rtl;
    // Two pixels stay free around the knob: 20 - 4 = 16 across. For a track from 72 to 106 it
    // starts at 88 on the right or 74 on the left.
    const qreal knob = trackHeight - 4;
    const qreal knobX = knobAtRight ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));

    if (hasFocus() && focusByKey_) {
        painter.setOpacity(1);
        painter.setPen(QPen(OV::accent(dark), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

namespace {

// What assistive technology reads of a ValueSlider: its value as the text beside it, and the value itself
// in the slider's units, settable within the range while the slider is enabled.
class ValueSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ValueSliderAccessible(ValueSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Qt finds the value methods only through this cast; the base class does not know that this
    // object also implements the value interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return slider()->valueText();
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override {
        // A request that yields no usable number changes nothing; any other takes the operator's
        // path, so the pane hears of it through moved().
        if (const std::optional<double> wanted = live::valueFromReader(value, *slider()))
            slider()->setValueByUser(*wanted);
    }
    QVariant maximumValue() const override { return slider()->maximumValue(); }
    QVariant minimumValue() const override { return slider()->minimumValue(); }
    // One arrow key step in the slider's units: with 200 positions of 0.1 the single step is 2, so
    // this tells 0.2.
    QVariant minimumStepSize() const override { return slider()->resolution() * slider()->singleStep(); }

private:
    ValueSlider* slider() const { return static_cast<ValueSlider*>(widget()); }
};

QAccessibleInterface* valueSliderAccessible(const QString&, QObject* object) {
    // Null for any other object lets Qt go on to its other accessibility factories.
    if (auto* slider = qobject_cast<ValueSlider*>(object)) return new ValueSliderAccessible(slider);
    return nullptr;
}

} // namespace

ValueSlider::ValueSlider(double minimum, double maximum, double resolution, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum), resolution_(resolution),
      value_(minimum) {
    // A function's static is initialised once, so the factory is installed with the first slider
    // and not again for later ones.
    static const bool accessibleInstalled = (QAccessible::installFactory(valueSliderAccessible), true);
    (void)accessibleInstalled;
    setFocusPolicy(Qt::StrongFocus);
    // Position 0 stands for the minimum and each further position for one resolution step: 50 to
    // 60 in steps of 0.1 gives positions 0 to 100. The resolution must be above zero, since
    // toPosition() divides by it.
    QSlider::setRange(0, toPosition(maximum_));
    // Arrow keys move by one hundredth of the range, Page keys by a tenth.
    const int steps = QSlider::maximum();
    // At least 1, as the integer division gives 0 for short ranges: 50 / 100 would leave the arrow
    // keys without effect.
    setSingleStep(std::max(1, steps / 100));
    setPageStep(std::max(1, steps / 10));
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderNoAction) return;
        // Qt sends actionTriggered after moving sliderPosition() but before value() follows, so
        // QSlider's own value would still be the old one here.
        value_ = toValue(sliderPosition());
        valueShown();
        Q_EMIT moved(value_);
    });
    valueShown();
}

double ValueSlider::toValue(int position) const {
    // The clamp matters when the resolution does not divide the range: 0 to 1 in steps of 0.4
    // rounds to 3 positions, and the last would be 1.2 without it.
    return std::clamp(minimum_ + position * resolution_, minimum_, maximum_);
}

int ValueSlider::toPosition(double value) const {
    // NaN passes through std::clamp unchanged and has no meaningful rounding to an integer, so it
    // is caught first.
    if (std::isnan(value)) return 0;
    const double clamped = std::clamp(value, minimum_, maximum_);
    return static_cast<int>(std::lround((clamped - minimum_) / resolution_));
}

void ValueSlider::setValue(double value) {
    {
        // Silences QSlider's own integer signals as well; the scope ends before valueShown() runs.
        const QSignalBlocker quiet(this);
        QSlider::setValue(toPosition(value));
    }
    // The value itself, not the position's rounding of it: 4.25 stays 4.25 for its text.
    value_ = std::isnan(value) ? minimum_ : std::clamp(value, minimum_, maximum_);
    valueShown();
}

void ValueSlider::setValueByUser(double value) {
    setValue(value);
    // Reports the clamped value, not the one asked for, and does so even when it equals the old
    // value.
    Q_EMIT moved(value_);
}

void ValueSlider::setFormat(Format format) {
    format_ = std::move(format);
    valueShown();
}

QString ValueSlider::valueText() const {
    if (format_) return format_(value_);
    return QString::fromStdString(text::fixed(value_, 1));
}

void ValueSlider::showValueIn(OVLabel* label) {
    label_ = label;
    valueShown();
}

void ValueSlider::valueShown() {
    const QString shown = valueText();
    // The label is held by a QPointer, so one destroyed before the slider reads as null here.
    // Equal texts are not set again.
    if (label_ && label_->text() != shown) label_->setText(shown);
    if (accessibleDescription() != shown) setAccessibleDescription(shown);
    QAccessibleValueChangeEvent changed(this, value_);
    QAccessible::updateAccessibility(&changed);
}

void ValueSlider::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // An ignored wheel event travels on to the parent, which lets a surrounding scroll area
        // take it.
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

} // namespace ov::settings
