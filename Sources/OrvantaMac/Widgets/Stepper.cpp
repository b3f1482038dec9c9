#include "OrvantaMac/Widgets/Stepper.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <algorithm>
#include <cmath>

namespace ov::live {

namespace {

// A stepper as a screen reader reads it: a spin button whose value is the stepper's, its text what the
// stepper shows. A value set here goes as the operator's step, so whoever listens for the operator's
// steps (the console pane's working copy) takes it; a disabled stepper takes none.
class StepperAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StepperAccessible(Stepper* stepper) : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return stepper()->text();
        const QString text = QAccessibleWidget::text(kind);
        // A stepper nobody named is read by what it shows.
        if (kind == QAccessible::Name && text.isEmpty()) return stepper()->text();
        return text;
    }

    QVariant currentValue() const override { return stepper()->value(); }
    void setCurrentValue(const QVariant& value) override {
        const std::optional<double> wanted = valueFromReader(value, *stepper());
        if (!wanted) return;
        const double inRange =
            std::clamp(*wanted, double(stepper()->minimum()), double(stepper()->maximum()));
        stepper()->stepTo(static_cast<int>(std::lround(inRange)));
    }
    QVariant maximumValue() const override { return stepper()->maximum(); }
    QVariant minimumValue() const override { return stepper()->minimum(); }
    QVariant minimumStepSize() const override { return stepper()->step(); }

private:
    Stepper* stepper() const { return static_cast<Stepper*>(widget()); }
};

QAccessibleInterface* stepperAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(Stepper::staticMetaObject.className()))
        return nullptr;
    return new StepperAccessible(static_cast<Stepper*>(object));
}

} // namespace

Stepper::Stepper(int minimum, int maximum, int step, Format format, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), step_(std::max(1, step)),
      value_(minimum), format_(std::move(format)) {
    static const bool accessibleInstalled = (QAccessible::installFactory(stepperAccessible), true);
    Q_UNUSED(accessibleInstalled);
}

QString Stepper::textOf(int value) const {
    return format_ ? format_(value) : QString::number(value);
}

void Stepper::setValue(int value) {
    value = std::clamp(value, minimum_, maximum_);
    if (value == value_) return;
    value_ = value;
    showValue();
    // Heard where the stepper has the focus: a step, a screen reader's value, the model's.
    QAccessibleValueChangeEvent changed(this, value_);
    QAccessible::updateAccessibility(&changed);
    Q_EMIT valueChanged(value_);
}

void Stepper::stepBy(int delta) {
    const int before = value_;
    setValue(value_ + delta);
    if (value_ != before) Q_EMIT stepped(value_);
}

void Stepper::stepTo(int value) {
    // Whole steps from the present value, the nearer one taken (a tie moves away from it); the range
    // stops them as it stops the buttons.
    const long long distance = static_cast<long long>(std::clamp(value, minimum_, maximum_)) - value_;
    const long long steps = std::llround(static_cast<double>(distance) / step_);
    stepBy(static_cast<int>(steps * step_));
}

} // namespace ov::live
