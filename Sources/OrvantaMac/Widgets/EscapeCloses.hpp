#pragma once

// Escape closes a window of the application that is no dialog (the settings window, the tray panel) as it
// closes a dialog: when nothing inside the window took the key. A control that has a use for Escape keeps it
// (an open picker's list closes, the window stays), and a field passes it on: closing only hides the window,
// so what was typed in it is still there when the window is opened again. The key that closed the window
// acts on nothing else until it is let go: held, its repeats do not reach the window that comes to the front
// (a question there would take them as its answer). Main thread only.

#include <QObject>

class QWidget;

namespace ov::live {

class EscapeCloses final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EscapeCloses)

public:
    // Closes `window` on Escape; the filter becomes the window's child.
    explicit EscapeCloses(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
};

} // namespace ov::live
