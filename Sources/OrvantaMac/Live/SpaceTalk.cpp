#include "OrvantaMac/Live/SpaceTalk.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace ov {

SpaceTalk::SpaceTalk(QObject* parent) : QObject(parent) {
    connect(&hold_, &live::KeyHold::released, this, &SpaceTalk::holdOver);
}

SpaceTalk::~SpaceTalk() {
    if (installed_ && qApp) qApp->removeEventFilter(this);
}

void SpaceTalk::install() {
    if (installed_ || !qApp) return;
    // The space bar's release/press pairs reach the other windows' buttons as repeats, too.
    live::HeldKeys::watch();
    qApp->installEventFilter(this);
    installed_ = true;
}

void SpaceTalk::remove() {
    if (!installed_) return;
    if (qApp) qApp->removeEventFilter(this);
    installed_ = false;
    endHold();
}

bool SpaceTalk::textInputHasFocus() {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus->testAttribute(Qt::WA_InputMethodEnabled) && focus->isEnabled();
}

void SpaceTalk::setTalkControl(QWidget* control) {
    control_ = control;
}

namespace {

// The outermost widget of a window's parent chain: a window-modal one blocks every window under it.
const QWidget* rootOf(const QWidget* window) {
    while (window->parentWidget())
        window = window->parentWidget();
    return window;
}

// Whether `window` is one of `modal`'s own windows (a dialog it opened), across window boundaries.
bool ownedBy(const QWidget* window, const QWidget* modal) {
    for (const QWidget* up = window->parentWidget(); up; up = up->parentWidget())
        if (up == modal) return true;
    return false;
}

// Whether a modal window keeps input from `window`, the way Qt blocks it: an application-modal one
// blocks every window but itself and its own children, a window-modal one the windows of its own family.
bool blockedByModal(const QWidget* window) {
    const auto topLevels = QApplication::topLevelWidgets();
    for (const QWidget* modal : topLevels) {
        if (modal == window || !modal->isVisible() || !modal->isModal()) continue;
        if (ownedBy(window, modal)) continue;
        if (modal->windowModality() == Qt::ApplicationModal) return true;
        if (rootOf(modal) == rootOf(window)) return true;
    }
    return false;
}

} // namespace

bool SpaceTalk::standsAside(const QWidget* target) const {
    if (control_ && !control_->isEnabled()) return true;
    // The key talks from the talk control's window alone, while it is the active one: in the settings, the
    // tray panel or a dialog, Space works the focused control.
    if (control_ && control_->window() != QApplication::activeWindow()) return true;
    // A popup has the keyboard, whichever window it came from.
    if (QApplication::activePopupWidget()) return true;
    if (!target) target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (!target) return false;
    // Only the window the key reaches counts: a sheet left open in another window does not take space
    // from this one.
    const QWidget* window = target->window();
    if (window->isModal() || window->windowType() == Qt::Popup) return true;
    return blockedByModal(window);
}

bool SpaceTalk::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event reaches the window first and then its focus widget: act on the widget's copy only,
        // which is also the one that test tools and widgets send directly.
        if (!watched->isWidgetType()) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.key() != Qt::Key_Space) return false;
        const auto* target = static_cast<const QWidget*>(watched);
        return event->type() == QEvent::KeyPress ? keyPress(key, target) : keyRelease(key, target);
    }
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) endHold();
        return false;
    case QEvent::ApplicationDeactivate:
        // The release goes elsewhere: neither kind of hold may outlive it.
        endHold();
        return false;
    default:
        return false;
    }
}

bool SpaceTalk::keyPress(const QKeyEvent& key, const QWidget* target) {
    if (held_ || questionHold_) {
        if (hold_.press(key)) {
            // A repeat, or the press of a release/press pair: the same hold goes on. A hold that went down
            // where the key does not talk stays there until its release: the focused button gets the
            // repeats, and if its window or question has gone meanwhile they go nowhere (a repeat without its
            // flag would otherwise start a talk, or press whatever the focus fell back to).
            return held_ || !standsAside(target);
        }
        // A new press, after the grace by the events' times: the hold before it is over (its release went
        // out with it), and this press is judged as any.
    }
    if (textInputHasFocus()) {
        hold_.clear();
        return false;
    }
    if (standsAside(target)) {
        if (key.isAutoRepeat()) {
            hold_.clear();
            return false;
        }
        questionHold_ = true;
        hold_.press(key);
        return false;
    }
    // A repeat of a press that was not ours: swallowed, starts nothing.
    if (key.isAutoRepeat()) {
        hold_.clear();
        return true;
    }
    held_ = true;
    hold_.press(key);
    Q_EMIT pressed();
    return true;
}

bool SpaceTalk::keyRelease(const QKeyEvent& key, const QWidget* target) {
    if (held_) {
        // Whether flagged as a repeat or not, a press may follow at once; only a release that stays a
        // release for the grace ends the hold.
        hold_.release(key);
        return true;
    }
    if (questionHold_) {
        // The press went to the focused control: so does its release, which is what clicks it; with its
        // window or question gone there is nothing left to press. As with a talk, the hold is over only when
        // the release stays one for the grace (the click may close the question before the pair's press).
        hold_.release(key);
        return !standsAside(target);
    }
    if (textInputHasFocus() || standsAside(target)) return false;
    Q_EMIT released();
    return true;
}

void SpaceTalk::endHold() {
    hold_.end();
}

void SpaceTalk::holdOver() {
    questionHold_ = false;
    if (!held_) return;
    held_ = false;
    Q_EMIT released();
}

} // namespace ov
