#pragma once

// The space bar as the talk key of the main window, installed on the application object so that it sees
// every key press and release before any widget does.
//
// A press outside text editing takes the key: it emits `pressed` once and swallows the press, its
// repeats and its release. The release is honoured wherever focus went meanwhile, so moving into a text
// field while holding the key never leaves the microphone open. A space pressed while a text input has
// focus is left to that input.
//
// The key talks only while the window of the talk control (the main window, with the live page) is the
// active window. A new press stands aside, and so does its release, anywhere else and wherever a question is
// up where the key goes: another window is the active one (the settings, the tray panel, a dialog), the
// window the key reaches is a modal dialog, message box or sheet, or a popup, or a modal window blocks it (an
// application-modal one anywhere, a window-modal one in its own family), or the talk control is greyed out
// under an overlay (the hand-over question). Space then presses or toggles the focused control as it always
// does and never opens the microphone behind it; a sheet left open in another window (the settings) does not
// take the key from the main window while that is the active one. A press that went elsewhere stays there
// until its release, even if its window or question goes meanwhile. A hold already running when a question
// comes up keeps going until its release, which still ends it.
//
// A held key may arrive as pairs of release and press (X11 auto-repeat; under load without the repeat
// flag, and once in a while a lone release while the key is still down). `KeyHold` judges them by the
// events' own times: a press within the grace after a release continues the same hold, a press after it
// is a new one (the hold before it ends first), and a release that no press follows within the grace ends
// the hold, input already queued handled before that is decided; then `released` is emitted. The
// application losing activation ends a hold at once (its release would go elsewhere).

#include "OrvantaMac/Widgets/KeyHold.hpp"

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace ov {

class SpaceTalk final : public QObject {
    Q_OBJECT

public:
    explicit SpaceTalk(QObject* parent = nullptr);
    ~SpaceTalk() override;
    Q_DISABLE_COPY_MOVE(SpaceTalk)

    // Installs this filter on the running application, or removes it. Removing it during a hold ends the
    // hold (emits `released`).
    void install();
    void remove();
    bool installed() const { return installed_; }

    // Replaces the grace (a test stretches it so that a loaded machine cannot split a pair by accident).
    void setReleaseGrace(int milliseconds) { hold_.setGrace(milliseconds); }

    // The key is down (or its grace runs) and belongs to the talk.
    bool held() const { return held_; }
    // The key went down where it does not talk (a question, another window) and is down still (or its
    // grace runs): it starts no talk.
    bool heldForQuestion() const { return questionHold_; }

    // The control the key talks through (the talk bar): the key talks only while its window is the active
    // one, and while it is disabled a new press is left to the focused widget. None: only modal windows and
    // popups decide.
    void setTalkControl(QWidget* control);

    // A space reaching `target` is not the talk's: the talk control's window is not the active one, the
    // target's window is modal or a popup or blocked by a modal window, a popup is open, or the talk control
    // is greyed out. No target: the focus widget, or else the active window.
    bool standsAside(const QWidget* target = nullptr) const;

    // A text input has focus: the focus widget takes input method text (editable line and text edits,
    // spin boxes, editable combo boxes).
    static bool textInputHasFocus();

Q_SIGNALS:
    // The key went down for talking.
    void pressed();
    // The talk key was released for real; also emitted for a release outside text editing while no hold
    // was running, so a talk started any other way is stopped by it too.
    void released();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPress(const QKeyEvent& key, const QWidget* target);
    bool keyRelease(const QKeyEvent& key, const QWidget* target);
    // Ends the hold now (the filter goes, the application lost activation).
    void endHold();
    // The hold is over: the talk's hold stops the talk.
    void holdOver();

    live::KeyHold hold_{live::KeyHold::Ending::afterGrace};
    QPointer<QWidget> control_;
    bool held_ = false;
    // The key went down where it does not talk and is not released yet.
    bool questionHold_ = false;
    bool installed_ = false;
};

} // namespace ov
