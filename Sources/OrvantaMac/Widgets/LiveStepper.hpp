#pragma once

// A stepper: a value label and two buttons that move the value by a fixed step within a range. The buttons
// repeat while held; with the stepper focused, the up and right arrows step up and the down and left arrows
// step down (mirrored: in a right-to-left layout left steps up). A step never goes past the range. The
// label's text comes from the caller's format, and the stepper's accessible name is that text. The label
// takes the width of the widest text the range can show in its present font, so the stepper's size never
// follows the value and its text is never cut. While the keyboard has brought the focus to the stepper, a
// focus ring goes round its value.

#include <QWidget>

#include <functional>

namespace ov {
class OVLabel;
}

namespace ov::live {

class LiveButton;

class LiveStepper : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveStepper)

public:
    using Format = std::function<QString(int)>;

    LiveStepper(int minimum, int maximum, int step, Format format, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Clamped to the range; emits valueChanged() only when the value changes.
    void setValue(int value);
    // A step as the operator makes it (a button, a key): also emits stepped() when the value changes.
    void stepUp() { stepBy(step_); }
    void stepDown() { stepBy(-step_); }

    QString text() const;
    LiveButton* upButton() const { return up_; }
    LiveButton* downButton() const { return down_; }
    OVLabel* valueLabel() const { return label_; }

Q_SIGNALS:
    void valueChanged(int value);
    // The operator stepped the value (a button or a key); never sent for setValue().
    void stepped(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int spacing = 4;
    // Beside the value on its leading side: the ring's room.
    static constexpr int ringRoom = 4;

    void placeRingRoom();
    void stepBy(int delta);
    void refresh();
    void measureLabel();

    int minimum_;
    int maximum_;
    int step_;
    int value_;
    Format format_;
    OVLabel* label_;
    LiveButton* down_;
    LiveButton* up_;
    bool focusByKey_ = false;
};

} // namespace ov::live
