#pragma once

// A stepper of the live cards and the console pane: a value label and two buttons that move the value by a
// fixed step within a range. The buttons repeat while held; with the stepper focused, the up and right
// arrows step up and the down and left arrows step down (mirrored: in a right-to-left layout left steps
// up). A step never goes past the range. The label's text comes from the caller's format; the caller names
// the stepper by what it sets (a screen reader reads it as a spin button with that name and the label's
// text as its value). The label takes the width of the widest text the range can show in its present font,
// so the stepper's size never follows the value and its text is never cut. While the keyboard has brought
// the focus to the stepper, a focus ring goes round its value.

#include "OrvantaMac/Widgets/Stepper.hpp"

namespace ov {
class OVLabel;
}

namespace ov::live {

class LiveButton;

class LiveStepper : public Stepper {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveStepper)

public:
    LiveStepper(int minimum, int maximum, int step, Format format, QWidget* parent = nullptr);

    LiveButton* upButton() const { return up_; }
    LiveButton* downButton() const { return down_; }
    OVLabel* valueLabel() const { return label_; }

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
    void showValue() override;
    void measureLabel();

    OVLabel* label_;
    LiveButton* down_;
    LiveButton* up_;
    bool focusByKey_ = false;
};

} // namespace ov::live
