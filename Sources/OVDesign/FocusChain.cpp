#include "OVDesign/FocusChain.hpp"

#include <QWidget>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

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

// The widgets right inside `parent` in reading order (the order of its children, which a screen reader
// follows), windows of their own left out.
std::vector<QWidget*> childWidgets(const QWidget& parent) {
    std::vector<QWidget*> widgets;
    for (QObject* child : parent.children())
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            widgets.push_back(static_cast<QWidget*>(child));
    return widgets;
}

// The last Tab stop of `root` and all it holds, in reading order; null when there is none.
QWidget* lastTabStop(QWidget& root) {
    const std::vector<QWidget*> children = childWidgets(root);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if (QWidget* stop = lastTabStop(**child)) return stop;
    return tabStop(&root) ? &root : nullptr;
}

// The Tab stop that comes last before a widget in its window's reading order, and the part of the window it
// belongs to: the widget beside the widget, or beside one of its ancestors, that holds it (none when the stop
// is an ancestor of the widget).
struct Preceding {
    QWidget* stop = nullptr;
    QWidget* part = nullptr;
};

Preceding precedingStop(QWidget& widget) {
    for (QWidget* w = &widget; !w->isWindow(); w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        const std::vector<QWidget*> siblings = childWidgets(*parent);
        const auto at = std::find(siblings.begin(), siblings.end(), w);
        for (auto before = std::make_reverse_iterator(at); before != siblings.rend(); ++before)
            if (QWidget* stop = lastTabStop(**before)) return {stop, *before};
        if (!parent->isWindow() && tabStop(parent)) return {parent, nullptr};
    }
    return {};
}

// Where the container's run goes: after the Tab stop before it in reading order, or, when that stop is in a
// part of the window beside the container (a card before it), after that part's run, which is not split
// however the part chains its controls. The part's run is where its first control stands in the chain: a
// control it made since it last chained its own stands at the chain's end. The window heads the chain when
// nothing comes before the container.
QWidget* anchorOf(QWidget& container, QWidget& window) {
    if (&container == &window) return &window;
    const Preceding before = precedingStop(container);
    if (!before.stop) return &window;
    if (!before.part) return before.stop;
    QWidget* anchor = nullptr;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
        if (!takesFocus(w)) continue;
        if (inside(*before.part, w))
            anchor = w;
        else if (anchor)
            break;
    }
    return anchor ? anchor : before.stop;
}

// Whether Qt moves the widgets inside `widget` along with it: it hands its focus on to one of them.
bool compound(const QWidget& widget) {
    const QWidget* proxy = widget.focusProxy();
    return proxy && widget.isAncestorOf(proxy);
}

} // namespace

void chainTabs(QWidget& container, const std::vector<QWidget*>& controls) {
    QWidget& window = *container.window();
    std::vector<QWidget*> order;
    order.reserve(controls.size());
    std::set<const QWidget*> listed;
    for (QWidget* control : controls)
        if (tabStop(control) && control != &container && control->window() == &window &&
            listed.insert(control).second)
            order.push_back(control);

    // What else the container holds, in the order it has now: a control's own parts go with it, the rest
    // after the run.
    std::map<const QWidget*, std::vector<QWidget*>> parts;
    std::vector<QWidget*> rest;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
        if (w == &container || !container.isAncestorOf(w) || listed.contains(w) || !takesFocus(w)) continue;
        const QWidget* owner = nullptr;
        for (const QWidget* up = w->parentWidget(); up && up != &container && !owner; up = up->parentWidget())
            if (listed.contains(up)) owner = up;
        if (owner) {
            if (!compound(*owner)) parts[owner].push_back(w);
        } else if (tabStop(w)) {
            rest.push_back(w);
        }
    }
    std::vector<QWidget*> run;
    // A container that takes the focus (a card that holds it for a row that went) comes first: Tab from it
    // goes on to its first control.
    if (&container != &window && takesFocus(&container) && !container.focusProxy()) run.push_back(&container);
    for (QWidget* control : order) {
        run.push_back(control);
        if (const auto own = parts.find(control); own != parts.end())
            run.insert(run.end(), own->second.begin(), own->second.end());
    }
    run.insert(run.end(), rest.begin(), rest.end());
    if (run.empty()) return;

    QWidget* anchor = anchorOf(container, window);
    // A window (or a container that is one) takes no focus, and Qt would not chain after it: it takes the
    // focus for the moment it heads the chain. A focus proxy follows its widget's policy, so it is put back
    // as well.
    const Qt::FocusPolicy anchorPolicy = anchor->focusPolicy();
    QWidget* proxy = anchor->focusProxy();
    const Qt::FocusPolicy proxyPolicy = proxy ? proxy->focusPolicy() : Qt::NoFocus;
    if (!takesFocus(anchor)) anchor->setFocusPolicy(Qt::TabFocus);

    QWidget* previous = anchor;
    for (QWidget* w : run) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }

    if (anchor->focusPolicy() != anchorPolicy) {
        anchor->setFocusPolicy(anchorPolicy);
        if (proxy) proxy->setFocusPolicy(proxyPolicy);
    }
}

bool passFocus(QWidget& going, QWidget& heir) {
    const QWidget* focused = going.window()->focusWidget();
    if (!focused || !inside(going, focused) || inside(going, &heir)) return false;
    // The rows and buttons that go take the focus from the keyboard only (Tab, Backtab, a screen reader; a
    // click gives them none): the heir takes it as the keyboard gives it, and shows its ring as they did.
    heir.setFocus(Qt::TabFocusReason);
    return true;
}

} // namespace ov
