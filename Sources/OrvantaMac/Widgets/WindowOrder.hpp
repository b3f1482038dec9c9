#pragma once

// The order in which a window and its questions come to the front. A window manager may keep a dialog above
// the window it belongs to, but not every desktop has one that does: there a window raised after its question
// covers it, and the question, modal for that window, leaves the operator a window that ignores every click
// and nothing to answer. So a window comes forward first and its open questions after it, the newest on top
// and active. Main thread only.

#include <QList>

class QWidget;

namespace ov::shell {

// The questions that hold `window` now: the shown dialogs modal for it (for it or a window of its own
// questions) or for the whole application, oldest first.
QList<QWidget*> openQuestions(const QWidget& window);

// Raises the questions open on `window` above it, the newest last, and activates the newest; the window
// itself when none is open.
void keepQuestionsAbove(QWidget& window);

// Shows `window` (restored when minimised), raises it and then its open questions above it, and activates
// the newest question, or the window when none is open.
void bringForward(QWidget& window);

// A window that comes forward its own way: the main window, which behind the start-up card waits for the
// fade. Its bringForward() shows it (restored when minimised) and raises it with its open questions above it.
class ForwardingWindow {
public:
    virtual void bringForward() = 0;

protected:
    ~ForwardingWindow() = default;
};

// Brings `window` back when it is closed or minimised, before a question of its own opens over it: its own
// way when it is a ForwardingWindow, else as bringForward(window) does. A shown window stays as it is.
void bringBack(QWidget& window);

// Whether a question may be attached to `window`: a window the operator works in, not a panel or a card
// that goes by itself (the tray panel, the start-up card, a popup).
bool holdsQuestions(const QWidget& window);

} // namespace ov::shell
