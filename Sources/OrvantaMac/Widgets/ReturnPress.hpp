#pragma once

// Return and Enter (the keypad's too) press the focused button of a window.
//
// Qt's buttons take only Space from the keyboard, and a push button takes Return only inside a dialog. While
// the space bar is the talk key (the live page is shown, in the main window while it is the active one)
// nothing that Tab reaches there could be pressed: not a chip, a check box, a switch or a button. A window
// that owns one of these filters has its buttons pressed by Return and Enter, as Space presses them where it
// does not talk:
// - a press without other modifiers on an enabled button (any QAbstractButton: push buttons, check boxes,
//   switches, the painted chips, rows and tiles) of the window, when the button has the focus, holds it
//   down; the release clicks it. That is the path of a click: a checkable one toggles, a two-step control
//   arms or confirms by its own guard. A button that lost the focus, went away or was disabled before the
//   release is not clicked.
// - From its press to its release the key is the filter's: its repeats press nothing, wherever the focus
//   went meanwhile, so a question that came up (opened by the press, or by anything else) takes no answer
//   meant for what was under it. Leaving the application ends the hold without a click, and so does a new
//   press (one without the repeat flag) of either key, anywhere: the release was lost, and the new press
//   acts as always.
// - A held key presses once, whatever X delivers while it is held: `HeldKeys` (which every filter installs)
//   passes the press of a release/press pair on as a repeat, so the release that clicked is followed by
//   nothing but repeats until the real one; and wherever the key went down (a field, a list, a question),
//   its repeats reach no other window: a question or a file dialog that comes up while it is held gets none
//   of them, nor does the window under a question its press answered.
// - Everything else keeps what Return does there: a text field, a list, a dialog and its default button (a
//   dialog is a window of its own), keys a window takes as shortcuts (the hand-over question's), and a Return
//   that a field passed on to the widgets around it.
//
// The filter is installed on the application (it has to see the focus widget's key events before the widget
// does) and removed when it goes; it goes with its window. Main thread only.

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace ov::live {

class ReturnPress final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReturnPress)

public:
    // Presses the buttons of `window` (which becomes the filter's parent).
    explicit ReturnPress(QWidget& window);
    ~ReturnPress() override;

    // The key is down on a button of this window (or was taken by it) and not yet released.
    bool held() const { return heldKey_ != 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The button a press at `target` presses; none when the press is not this window's to take.
    QAbstractButton* buttonFor(const QKeyEvent& key, QWidget* target) const;
    bool keyPress(const QKeyEvent& key, QWidget* target);
    bool keyRelease(const QKeyEvent& key);
    // Lets the key go; the button held down is clicked when `click` and it still stands ready.
    void endHold(bool click);

    QWidget& window_;
    QPointer<QAbstractButton> pressed_;
    int heldKey_ = 0;
};

} // namespace ov::live
