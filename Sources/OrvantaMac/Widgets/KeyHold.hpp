#pragma once

// A held key, from its press to its real release, however X delivers it.
//
// X repeats a held key as presses flagged as repeats when it can (detectable auto-repeat), and otherwise as
// pairs of a release and a press. Qt flags such a pair only when it sees both halves at once: on a busy
// machine the pair arrives as a plain release and a plain press, the same as letting go and pressing again.
// A release is therefore the end of a hold only when no press of the key follows it within a short grace.
// The grace is measured between the events' own timestamps (the X server's milliseconds), not by when the
// application gets to handle them: a pair handled late is still a pair, and a new press handled together
// with the release before it is still a new press. `KeyHold` times an event without a timestamp (made by
// the application itself, or a test's) by when it is handled, on the monotonic clock.
//
// `KeyHold` follows one hold and judges each press and release of its key. `HeldKeys` judges the Return,
// Enter and Space of every window before any widget sees them, so that a held key presses a button, toggles
// a check box or answers a dialog once. Main thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <map>

class QKeyEvent;
class QWindow;

namespace ov::live {

class KeyHold final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeyHold)

public:
    // How long after a release a press of the key still continues the hold.
    static constexpr int releaseGraceMs = 60;

    // How the end of a hold becomes known.
    enum class Ending {
        // Only by the next press, from the events' times: no timer runs.
        atNextPress,
        // Also when the grace after a release runs out without a press: `released` then.
        afterGrace,
    };

    explicit KeyHold(Ending ending, QObject* parent = nullptr);

    // A hold runs: the key went down and no release without a press after it ended it yet.
    bool held() const { return key_ != 0; }

    // Takes a press of a key. True: it continues the hold (a repeat flagged as one, or the press of a
    // release/press pair). False: a new press; a hold that ran is over first (its `released`), and the press
    // begins the next one. A press without the flag while the key is down and no release came is new: the
    // last release went astray.
    bool press(const QKeyEvent& key);
    // What `press` would answer, changing nothing (for the shortcut override that comes before the press).
    bool continues(const QKeyEvent& key) const;
    // Begins a hold of `key` from a press taken elsewhere (by a shortcut); a hold that ran ends unreported.
    void begin(int key);
    // Takes a release of the hold's key: the grace starts.
    void release(const QKeyEvent& key);
    // Ends the hold now (`released` when one ran), or forgets it without a word.
    void end();
    void clear();

    // Replaces the grace (a test stretches it so that a loaded machine cannot split its own pairs).
    void setGrace(int milliseconds);

Q_SIGNALS:
    // The hold is over: the grace after its release ran out, a new press came, or `end` was called.
    void released();

private:
    // An event's place in time: the X server's timestamp, and when the application handled it.
    struct Moment {
        std::uint64_t timestamp = 0;
        std::int64_t handledMs = 0;
    };
    static Moment momentOf(const QKeyEvent& key);
    bool withinGrace(const Moment& release, const Moment& press) const;
    bool samePress(const QKeyEvent& key, const Moment& at) const;
    void graceOver();

    const Ending ending_;
    int key_ = 0;
    bool releasing_ = false;
    Moment released_;
    // The last press taken and what it was judged: a copy of it that a widget passes on to its parent is
    // judged the same.
    Moment pressed_;
    const void* pressEvent_ = nullptr;
    bool pressContinued_ = false;
    int graceMs_ = releaseGraceMs;
    QTimer grace_;
};

// The application's held Return, Enter and Space, judged as each reaches its window (before the window
// passes it on to its focus widget):
// - the press of a release/press pair goes on as the repeat it is, with its flag, so that a button or a
//   check box (which acts on a release and a new press) or a chip line takes it as one;
// - a repeat of Return or Enter, flagged or not, goes on only to the text input the key went down in (a
//   field keeps its repeats, a text its new lines): a dialog's default button, a list or a button gets
//   none, nor does a field its press put the focus in (a rename), nor any other window (a question or a
//   file dialog that came up while the key is held, the window under a question that its press answered);
// - the shortcut override before such a repeat is taken, so that no shortcut acts on it either.
// A key event the application sent itself, without X's time, is a pair's half only when it says so.
class HeldKeys final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeldKeys)

public:
    // Installs the filter on the application, once; it lives as long as the application.
    static void watch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit HeldKeys(QObject* parent);

    // One key's hold, the window it went down in and what had the focus there (`placed`: also when that
    // window or that widget has gone since).
    struct Hold {
        KeyHold* hold = nullptr;
        QPointer<QWindow> window;
        QPointer<QObject> focus;
        bool placed = false;
    };
    Hold* holdOf(int key);
    // Whether `key` may be half of a pair X made: it carries X's time, or the repeat flag.
    static bool fromX(const QKeyEvent& key);
    // Whether a repeat of `hold` that reaches `window` goes on to its focus widget.
    static bool passesOn(int key, const Hold& hold, const QWindow& window);
    bool keyPress(QKeyEvent& key, Hold& hold, QWindow* window);
    bool shortcutOverride(QKeyEvent& key, const Hold& hold, const QWindow* window);
    void forgetAll();

    std::map<int, Hold> holds_;
    // A press passed on with the repeat flag is on its way through this filter again.
    bool forwarding_ = false;
};

} // namespace ov::live
