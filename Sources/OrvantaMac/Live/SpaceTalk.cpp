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
    if (held_) endHold();
}

bool SpaceTalk::textInputHasFocus() {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus->testAttribute(Qt::WA_InputMethodEnabled) && focus->isEnabled();
}

void SpaceTalk::setTalkControl(QWidget* control) {
    control_ = control;
}

bool SpaceTalk::questionUp() const {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return true;
    return control_ && !control_->isEnabled();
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
        return event->type() == QEvent::KeyPress ? keyPress(key) : keyRelease(key);
    }
    case QEvent::ApplicationStateChange:
        if (held_ && QGuiApplication::applicationState() != Qt::ApplicationActive) endHold();
        return false;
    case QEvent::ApplicationDeactivate:
        if (held_) endHold();
        return false;
    default:
        return false;
    }
}

bool SpaceTalk::keyPress(const QKeyEvent& key) {
    if (held_) {
        // A repeat, or the press of a release/press pair: the same hold goes on.
        grace_.stop();
        return true;
    }
    if (textInputHasFocus() || questionUp()) return false;
    if (key.isAutoRepeat()) return true; // a repeat of a press that was not ours: swallowed, starts nothing
    held_ = true;
    Q_EMIT pressed();
    return true;
}

bool SpaceTalk::keyRelease(const QKeyEvent&) {
    if (held_) {
        // Whether flagged as a repeat or not, a press may follow at once; only a release that stays a
        // release for the grace ends the hold.
        grace_.start();
        return true;
    }
    // The press went to the question's button: so does its release, which is what clicks it.
    if (textInputHasFocus() || questionUp()) return false;
    Q_EMIT released();
    return true;
}

void SpaceTalk::endHold() {
    grace_.stop();
    if (!held_) return;
    held_ = false;
    Q_EMIT released();
}

} // namespace ov
