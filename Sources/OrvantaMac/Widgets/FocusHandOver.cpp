#include "OrvantaMac/Widgets/FocusHandOver.hpp"

#include "OVDesign/FocusChain.hpp"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace ov {

FocusHandOver::FocusHandOver(QWidget& from) : QObject(&from), from_(from) {
    from_.installEventFilter(this);
}

void FocusHandOver::link(QWidget& from, QWidget& to) {
    auto* handOver = from.findChild<FocusHandOver*>(QString(), Qt::FindDirectChildrenOnly);
    if (!handOver) handOver = new FocusHandOver(from);
    auto& targets = handOver->targets_;
    if (std::find(targets.begin(), targets.end(), &to) == targets.end()) targets.emplace_back(&to);
}

bool FocusHandOver::eventFilter(QObject* watched, QEvent* event) {
    // The hide comes before Qt passes the focus on: the focus taken here stays.
    if (watched == &from_ && event->type() == QEvent::Hide && !event->spontaneous()) fromHidden();
    return QObject::eventFilter(watched, event);
}

QWidget* FocusHandOver::shownTarget() const {
    for (const QPointer<QWidget>& to : targets_)
        if (to && to->isVisible() && to->isEnabled() && to->focusPolicy() != Qt::NoFocus) return to;
    return nullptr;
}

void FocusHandOver::fromHidden() {
    QWidget* holder = from_.parentWidget();
    // Only a control that goes from a place still on screen; the window's remembered focus counts as well,
    // so that a window in the background gets its focus back where it went.
    if (!from_.isHidden() || !holder || !holder->isVisible()) return;
    if (QWidget* to = shownTarget()) {
        passFocus(from_, *to);
        return;
    }
    // Its successor shows later in this turn, or not at all: the holder keeps the focus meanwhile.
    if (!passFocus(from_, *holder)) return;
    QTimer::singleShot(0, this, [this, holder = QPointer<QWidget>(holder)] {
        if (!holder || from_.window()->focusWidget() != holder) return;
        if (QWidget* to = shownTarget()) to->setFocus(Qt::TabFocusReason);
    });
}

} // namespace ov
