#pragma once

// Tab order of a container whose rows come, go and move, and the focus of a control that goes. Qt puts a
// widget made later, and a widget that joins a window, at the end of its window's chain, behind everything
// that follows it on screen; so a container chains its controls again whenever it made, moved or took in
// controls. Qt hands the focus of a control that is hidden on to the next control in the chain (another row's
// button, where a later Return would act on another row) and drops the focus of one that is deleted, so a
// container gives it to a widget of its choosing first.

#include <vector>

class QWidget;

namespace ov {

// Tab walks `controls` in this order, as one run at the container's place in the reading order of its window
// (the order of the widget tree, which a screen reader reads): after the last Tab stop that comes before the
// container there, behind the rest of the part of the window that stop belongs to (a card before it whose
// controls are chained in another order than its tree stays whole), and before what followed them. A
// container that takes the focus itself heads the run, so that Tab from it goes on to its first control. Each
// control's own Tab stops (a stepper's buttons) follow it; the container's other controls come after the run,
// in the order they had. Null controls, controls of another window and controls Tab does not stop at are
// passed over. The place is found anew on each call, so it holds for a container that joined its window late
// or was moved in its tree.
void chainTabs(QWidget& container, const std::vector<QWidget*>& controls);

// To be called just before `going` is hidden or deleted: when it, or a widget inside it, has the keyboard
// focus of its window, `heir` takes it, as the keyboard brought it there (it draws its focus ring). True when
// the focus moved.
bool passFocus(QWidget& going, QWidget& heir);

} // namespace ov
