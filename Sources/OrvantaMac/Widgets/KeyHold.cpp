#include "OrvantaMac/Widgets/KeyHold.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QWidget>
#include <QWindow>

namespace ov::live {
namespace {

// Milliseconds on the monotonic clock, for events that carry no timestamp.
std::int64_t monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

} // namespace

// ---- One hold ------------------------------------------------------------------------------------------

KeyHold::KeyHold(Ending ending, QObject* parent) : QObject(parent), ending_(ending) {
    grace_.setSingleShot(true);
    connect(&grace_, &QTimer::timeout, this, &KeyHold::graceOver);
}

KeyHold::Moment KeyHold::momentOf(const QKeyEvent& key) {
    return {key.timestamp(), monotonicMs()};
}

bool KeyHold::withinGrace(const Moment& release, const Moment& press) const {
    // X's own times when both events carry one: milliseconds on a 32-bit clock that wraps every 49 days,
    // so the difference is taken on that clock. X stamps a pair's press at or after its release: a press
    // stamped before it comes from another clock (an X server started again, a key event made elsewhere
    // with a time of its own) and is a new press.
    if (release.timestamp != 0 && press.timestamp != 0) {
        const auto since =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(press.timestamp - release.timestamp));
        return since >= 0 && since <= graceMs_;
    }
    return press.handledMs - release.handledMs <= graceMs_;
}

bool KeyHold::samePress(const QKeyEvent& key, const Moment& at) const {
    if (!held() || releasing_ || key.key() != key_ || !pressEvent_) return false;
    return at.timestamp != 0 ? at.timestamp == pressed_.timestamp : &key == pressEvent_;
}

bool KeyHold::continues(const QKeyEvent& key) const {
    const Moment at = momentOf(key);
    if (samePress(key, at)) return pressContinued_;
    if (!held() || key.key() != key_) return key.isAutoRepeat();
    return key.isAutoRepeat() || (releasing_ && withinGrace(released_, at));
}

bool KeyHold::press(const QKeyEvent& key) {
    const Moment at = momentOf(key);
    // The copy a widget passed on to its parent is the press already judged.
    if (samePress(key, at)) return pressContinued_;
    const bool continued = continues(key);
    if (held() && (key.key() != key_ || !continued)) {
        // Past the grace by the events' times (whether or not the timer ran out meanwhile), down again
        // without a release, or another key: the hold before this press is over.
        const QPointer<KeyHold> self(this);
        end();
        if (!self) return continued;
    }
    key_ = key.key();
    releasing_ = false;
    grace_.stop();
    pressed_ = at;
    pressEvent_ = &key;
    pressContinued_ = continued;
    return continued;
}

void KeyHold::begin(int key) {
    clear();
    key_ = key;
}

void KeyHold::release(const QKeyEvent& key) {
    if (held() && key.key() != key_) {
        const QPointer<KeyHold> self(this);
        end();
        if (!self) return;
    }
    // A release whose press went elsewhere (a shortcut took it) is still the key's: a press within the grace
    // is its repeat.
    key_ = key.key();
    releasing_ = true;
    released_ = momentOf(key);
    pressEvent_ = nullptr;
    if (ending_ == Ending::afterGrace) grace_.start(graceMs_);
}

void KeyHold::setGrace(int milliseconds) {
    graceMs_ = milliseconds;
}

void KeyHold::graceOver() {
    // On a busy machine the timer and the pair's press, queued already, become ready at the same time, and
    // the timer may come first. The input that is queued is handled before the hold is judged over (timers
    // wait, so this is no way back in here); a press among it continues the hold by its timestamp, and a
    // release restarts the grace.
    const QPointer<KeyHold> self(this);
    QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
    if (!self || !releasing_ || grace_.isActive()) return;
    end();
}

void KeyHold::end() {
    const bool ran = held();
    clear();
    if (ran) Q_EMIT released();
}

void KeyHold::clear() {
    key_ = 0;
    releasing_ = false;
    pressEvent_ = nullptr;
    pressContinued_ = false;
    grace_.stop();
}

// ---- The application's held keys -------------------------------------------------------------------------

HeldKeys::HeldKeys(QObject* parent) : QObject(parent) {}

void HeldKeys::watch() {
    static QPointer<HeldKeys> filter;
    if (filter || !qApp) return;
    filter = new HeldKeys(qApp);
    qApp->installEventFilter(filter);
}

HeldKeys::Hold* HeldKeys::holdOf(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return nullptr;
    Hold& hold = holds_[key];
    if (!hold.hold) hold.hold = new KeyHold(KeyHold::Ending::atNextPress, this);
    return &hold;
}

bool HeldKeys::passesOn(int key, const Hold& hold, const QWindow& window) {
    // Space goes where it goes: the talk key follows its hold into any window, a button or a check box takes
    // no repeat of it, and a field types it.
    if (key == Qt::Key_Space) return true;
    // Return and Enter act on the press in a dialog (its default button, a file dialog's name field, a
    // list's current item): a hold that went down in one window presses nothing in another, one that came
    // up meanwhile (opened by the press) or the one under a question that the press answered and closed.
    if (hold.placed && hold.window != &window) return false;
    // In its own window a held Return acts once, too: only the text input it went down in keeps its repeats
    // (a field, the lines of a text), not one that its press put the focus in (a button's rename field).
    if (hold.placed && hold.focus != window.focusObject()) return false;
    const auto* focus = qobject_cast<const QWidget*>(window.focusObject());
    return focus && focus->testAttribute(Qt::WA_InputMethodEnabled) && focus->isEnabled();
}

bool HeldKeys::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        // A key event reaches its window before the window passes it to the focus widget: the window's copy
        // is judged, once, before any widget or any filter's look at a widget has it.
        if (forwarding_ || !watched->isWindowType()) return false;
        auto& key = static_cast<QKeyEvent&>(*event);
        Hold* hold = holdOf(key.key());
        if (!hold) return false;
        auto* window = static_cast<QWindow*>(watched);
        if (event->type() == QEvent::KeyRelease) {
            // A release the application sent is followed by no pair's press of X's.
            if (fromX(key))
                hold->hold->release(key);
            else
                hold->hold->clear();
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) return shortcutOverride(key, *hold, window);
        return keyPress(key, *hold, window);
    }
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) forgetAll();
        return false;
    case QEvent::ApplicationDeactivate:
        // The keys' releases go to another application.
        forgetAll();
        return false;
    default:
        return false;
    }
}

bool HeldKeys::fromX(const QKeyEvent& key) {
    // Only X's own events make its pairs, and they carry its time; a press or a release without a timestamp
    // was sent by the application itself (or a test) and is what its flag says.
    return key.timestamp() != 0 || key.isAutoRepeat();
}

bool HeldKeys::shortcutOverride(QKeyEvent& key, const Hold& hold, const QWindow* window) {
    // Before its press, a repeat that will be passed on with its flag, or that goes nowhere, is taken from
    // the shortcuts: none acts on a held key's repeats.
    if (!fromX(key) || !hold.hold->continues(key)) return false;
    if (key.isAutoRepeat() && passesOn(key.key(), hold, *window)) return false;
    key.accept();
    return true;
}

bool HeldKeys::keyPress(QKeyEvent& key, Hold& hold, QWindow* window) {
    bool repeat = false;
    if (fromX(key))
        repeat = hold.hold->press(key);
    else
        hold.hold->begin(key.key());
    if (!repeat) {
        hold.window = window;
        hold.focus = window->focusObject();
        hold.placed = true;
        return false;
    }
    if (!passesOn(key.key(), hold, *window)) return true;
    if (key.isAutoRepeat()) return false;
    // The press of a release/press pair: passed on as the repeat it is, with its flag, so that a button or a
    // check box (which acts on a release and a new press) and a dialog take it as one.
    QKeyEvent flagged(QEvent::KeyPress, key.key(), key.modifiers(), key.nativeScanCode(),
                      key.nativeVirtualKey(), key.nativeModifiers(), key.text(), true, key.count(),
                      key.device());
    flagged.setTimestamp(key.timestamp());
    {
        const QScopedValueRollback<bool> passing(forwarding_, true);
        QCoreApplication::sendEvent(window, &flagged);
    }
    key.setAccepted(flagged.isAccepted());
    return true;
}

void HeldKeys::forgetAll() {
    for (auto& [key, hold] : holds_) {
        hold.hold->clear();
        hold.window = nullptr;
        hold.focus = nullptr;
        hold.placed = false;
    }
}

} // namespace ov::live
