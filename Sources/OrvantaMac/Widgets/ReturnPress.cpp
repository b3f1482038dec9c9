#include "OrvantaMac/Widgets/ReturnPress.hpp"

#include "OrvantaMac/Widgets/KeyHold.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace ov::live {
namespace {

// The filter whose window took the key now down: the other windows' filters leave its repeats and its
// release to it.
QPointer<ReturnPress>& holder() {
    static QPointer<ReturnPress> filter;
    return filter;
}

bool isReturn(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

ReturnPress::ReturnPress(QWidget& window) : QObject(&window), window_(window) {
    // A held key reaches the filter as one press, its repeats flagged, and stays in its window.
    HeldKeys::watch();
    if (qApp) qApp->installEventFilter(this);
}

ReturnPress::~ReturnPress() {
    if (qApp) qApp->removeEventFilter(this);
    if (holder() == this) holder() = nullptr;
}

QAbstractButton* ReturnPress::buttonFor(const QKeyEvent& key, QWidget* target) const {
    // Shift, Control and the like make another key of it; the keypad's Enter carries the keypad's flag.
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(target);
    if (!button || button->window() != &window_ || !button->isEnabled()) return nullptr;
    // Only the focus widget's own copy: one that reaches a button as a parent was passed on by the widget
    // inside it (a field says it is done and lets its window have the key).
    const QWidget* focus = QApplication::focusWidget();
    if (focus && focus != button) return nullptr;
    return button;
}

bool ReturnPress::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event reaches the window first and then its focus widget: the widget's copy is the one.
        if (!watched->isWidgetType()) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!isReturn(key.key())) return false;
        // A press that is no repeat is a new one, wherever it lands: a hold whose release got lost ends
        // unclicked (its button no longer waits for it) and takes nothing from the new press.
        if (event->type() == QEvent::KeyPress && !key.isAutoRepeat() && holder()) holder()->endHold(false);
        // Another window's filter took the key: its repeats and its release are that filter's.
        if (holder() && holder() != this) return false;
        if (event->type() == QEvent::KeyPress) return keyPress(key, static_cast<QWidget*>(watched));
        return keyRelease(key);
    }
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) return false;
        endHold(false);
        return false;
    case QEvent::ApplicationDeactivate:
        // Its release goes to another application: nothing is clicked.
        endHold(false);
        return false;
    default:
        return false;
    }
}

bool ReturnPress::keyPress(const QKeyEvent& key, QWidget* target) {
    // A repeat: the key is still the one that went down.
    if (held()) return true;
    QAbstractButton* button = buttonFor(key, target);
    if (!button) return false;
    // The repeat of a press made elsewhere (in a field, before the focus came here) presses nothing.
    if (key.isAutoRepeat()) return true;
    heldKey_ = key.key();
    holder() = this;
    pressed_ = button;
    // Shown pressed until the release, as under Space or the pointer.
    button->setDown(true);
    return true;
}

bool ReturnPress::keyRelease(const QKeyEvent& key) {
    if (!held()) return false;
    // The release of a pair that a held key sends (X11), or of the other of the two keys: still held.
    if (key.isAutoRepeat() || key.key() != heldKey_) return true;
    endHold(true);
    return true;
}

void ReturnPress::endHold(bool click) {
    const QPointer<QAbstractButton> button = pressed_;
    pressed_ = nullptr;
    heldKey_ = 0;
    if (holder() == this) holder() = nullptr;
    // The button lets go of the press when the focus leaves it or it is disabled: then it is not clicked.
    if (!button || !button->isDown()) return;
    button->setDown(false);
    if (click && button->isEnabled() && button->isVisible()) button->click();
}

} // namespace ov::live
