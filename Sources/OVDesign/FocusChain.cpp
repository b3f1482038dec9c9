#include "OVDesign/FocusChain.hpp"

#include <QWidget>

#include <algorithm>

namespace ov {
namespace {

bool inside(const QWidget& container, const QWidget* widget) {
    return widget == &container || container.isAncestorOf(widget);
}

// Qt moves only widgets that take the focus in some way; others are only links of the chain.
bool takesFocus(const QWidget* widget) {
    return widget->focusPolicy() != Qt::NoFocus;
}

bool tabStop(const QWidget* widget) {
    return widget && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

} // namespace

void chainTabs(QWidget& container, const std::vector<QWidget*>& controls) {
    std::vector<QWidget*> order;
    order.reserve(controls.size());
    for (QWidget* control : controls)
        if (tabStop(control) && control->window() == container.window() &&
            std::find(order.begin(), order.end(), control) == order.end())
            order.push_back(control);
    if (order.empty()) return;

    // The container's own place in the chain is where it was made or put into this window; controls made
    // later sit at the chain's end, so they tell nothing of it (a card whose rows all came later has none
    // elsewhere).
    QWidget* window = container.window();
    QWidget* anchor = window;
    QWidget* follower = nullptr;
    if (&container != window) {
        for (QWidget* w = container.previousInFocusChain(); w && w != window; w = w->previousInFocusChain())
            if (!inside(container, w) && takesFocus(w)) {
                anchor = w;
                break;
            }
        for (QWidget* w = container.nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
            if (!inside(container, w) && takesFocus(w)) {
                follower = w;
                break;
            }
    }
    if (std::find(order.begin(), order.end(), follower) != order.end()) follower = nullptr;

    // A window (or a container that is one) takes no focus, and Qt would not chain after it: it takes the
    // focus for the moment it heads the chain. A focus proxy follows its widget's policy, so it is put back
    // as well.
    const Qt::FocusPolicy anchorPolicy = anchor->focusPolicy();
    QWidget* proxy = anchor->focusProxy();
    const Qt::FocusPolicy proxyPolicy = proxy ? proxy->focusPolicy() : Qt::NoFocus;
    if (!takesFocus(anchor)) anchor->setFocusPolicy(Qt::TabFocus);

    QWidget* previous = anchor;
    for (QWidget* control : order) {
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
    // The container's own controls left out of `controls` keep their place behind the run, before the
    // widget that followed it.
    QWidget* tail = previous;
    for (QWidget* w = tail->nextInFocusChain(); follower && w && w != window && w != follower;
         w = w->nextInFocusChain()) {
        if (!takesFocus(w)) continue;
        if (!inside(container, w)) break;
        tail = w;
    }
    if (follower) QWidget::setTabOrder(tail, follower);

    if (anchor->focusPolicy() != anchorPolicy) {
        anchor->setFocusPolicy(anchorPolicy);
        if (proxy) proxy->setFocusPolicy(proxyPolicy);
    }
}

} // namespace ov
