#pragma once

// What every stepper of the application shares: a value the operator moves by a fixed step within a range,
// shown as a text, and what a screen reader makes of it. A screen reader reads a stepper as a spin button
// named by its accessible name (what it sets: the minutes, a crew entry; the value's text when nobody named
// it), whose value is the number and whose value text is what the stepper shows ("15 min"). It hears every
// change of the value, and a value it sets is the operator's own step: the value whole steps from the
// present one reach that comes nearest, within the range, as the buttons and the arrow keys would go. How a
// stepper looks and which of its controls step it are its own.

#include <QWidget>

#include <functional>

namespace ov::live {

class Stepper : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Stepper)

public:
    using Format = std::function<QString(int)>;

    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int step() const { return step_; }
    // The value as shown.
    QString text() const { return textOf(value_); }

    // Clamped to the range; emits valueChanged() only when the value changes.
    void setValue(int value);
    // A step as the operator makes it (a button, a key): also emits stepped() when the value changes.
    void stepUp() { stepBy(step_); }
    void stepDown() { stepBy(-step_); }
    // A value as the operator sets it (through a screen reader): of the values whole steps from the present
    // one reach, the nearest, within the range; emits stepped() as a step does.
    void stepTo(int value);

Q_SIGNALS:
    void valueChanged(int value);
    // The operator stepped the value (a button, a key, a screen reader); never sent for setValue().
    void stepped(int value);

protected:
    // `format` gives the text of a value; without one the text is the number.
    Stepper(int minimum, int maximum, int step, Format format, QWidget* parent);

    QString textOf(int value) const;
    // Shows the value anew; called on each change. A subclass calls it once itself when it is built.
    virtual void showValue() = 0;

private:
    void stepBy(int delta);

    int minimum_;
    int maximum_;
    int step_;
    int value_;
    Format format_;
};

} // namespace ov::live
