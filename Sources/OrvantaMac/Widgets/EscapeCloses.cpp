#include "OrvantaMac/Widgets/EscapeCloses.hpp"

#include "OrvantaMac/Widgets/SpentKey.hpp"

#include <QKeyEvent>
#include <QWidget>

namespace ov::live {

EscapeCloses::EscapeCloses(QWidget& window) : QObject(&window), window_(window) {
    // On the window itself: a key reaches it only when the focus widget and those around it let it pass.
    window_.installEventFilter(this);
}

bool EscapeCloses::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::KeyPress) return false;
    auto& key = static_cast<QKeyEvent&>(*event);
    if (key.key() != Qt::Key_Escape || (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    key.accept();
    // The repeat of a press that went down elsewhere closes nothing.
    if (key.isAutoRepeat()) return true;
    window_.close();
    SpentKey::spend(Qt::Key_Escape);
    return true;
}

} // namespace ov::live
