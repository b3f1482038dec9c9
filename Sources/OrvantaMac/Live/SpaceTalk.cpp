#include "OrvantaMac/Live/SpaceTalk.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace ov {

SpaceTalk::SpaceTalk(QObject* parent) : QObject(parent) {
    grace_.setSingleShot(true);
    grace_.setInterval(releaseGraceMs);
    connect(&grace_, &QTimer::timeout, this, &SpaceTalk::endHold);
}

SpaceTalk::~SpaceTalk() {
    if (installed_ && qApp) qApp->removeEventFilter(this);
}

void SpaceTalk::install() {
    if (installed_ || !qApp) return;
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

bool SpaceTalk::questionUp(const QWidget* target) const {
    if (control_ && !control_->isEnabled()) return true;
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
    if (held_) {
        // A repeat, or the press of a release/press pair: the same hold goes on.
        grace_.stop();
        return true;
    }
    if (questionHold_) {
        // A hold that went down on a question stays the question's until its release: its buttons get
        // the repeats, and if the question has gone meanwhile they go nowhere (a repeat without its flag
        // would otherwise start a talk, or press whatever the focus fell back to).
        grace_.stop();
        return !questionUp(target);
    }
    if (textInputHasFocus()) return false;
    if (questionUp(target)) {
        if (!key.isAutoRepeat()) questionHold_ = true;
        return false;
    }
    if (key.isAutoRepeat()) return true; // a repeat of a press that was not ours: swallowed, starts nothing
    held_ = true;
    Q_EMIT pressed();
    return true;
}

bool SpaceTalk::keyRelease(const QKeyEvent& key, const QWidget* target) {
    if (held_) {
        // Whether flagged as a repeat or not, a press may follow at once; only a release that stays a
        // release for the grace ends the hold.
        grace_.start();
        return true;
    }
    if (questionHold_) {
        // The press went to the question's button: so does its release, which is what clicks it; with
        // the question gone there is nothing left to press. As with a talk, the hold is over only when
        // the release stays one for the grace (the click may close the question before the pair's press).
        if (!key.isAutoRepeat()) grace_.start();
        return !questionUp(target);
    }
    if (textInputHasFocus() || questionUp(target)) return false;
    Q_EMIT released();
    return true;
}

void SpaceTalk::endHold() {
    grace_.stop();
    questionHold_ = false;
    if (!held_) return;
    held_ = false;
    Q_EMIT released();
}

} // namespace ov
