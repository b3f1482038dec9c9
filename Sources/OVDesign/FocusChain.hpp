#pragma once

// Tab order of a container whose rows come, go and move: Qt puts a widget made later at the end of its
// window's chain, behind everything that follows the container, so the container chains its controls again
// whenever its rows changed.

#include <vector>

class QWidget;

namespace ov {

// Tab walks `controls` in this order, as one run at the place `container` itself holds in its window's
// chain: the run follows the last focusable widget outside the container before that place (the window
// when there is none) and leads on to the first one after it, so the rest of the window keeps its order.
// Null controls and controls Tab does not stop at are passed over; the container's other controls come
// after the run.
void chainTabs(QWidget& container, const std::vector<QWidget*>& controls);

} // namespace ov
