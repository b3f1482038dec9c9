#pragma once

// Keeps the control that has the keyboard focus in sight. Qt scrolls a scrolling area to a control only when
// Tab moves the focus from a control inside that area; the focus that comes from outside it (Tab from the
// sidebar, the header or the talk bar, Backtab from below, a shortcut, a screen reader's focus action) would
// land on a control scrolled out of the window. One application-wide keeper serves every scrolling page, the
// settings panes and the sheets. Main thread only.

class QWidget;

namespace ov {

// From now on, whenever the focus moves to a control inside one or more scrolling areas, each area, the
// innermost first, scrolls as little as it must to show the control whole with a margin around it for its
// focus ring. A list or grid is kept in sight by its current item, also as the arrow keys move it; a control
// larger than its area that already shows part of itself is left as it is (a line of chips scrolls to its
// current chip itself). The focus a window gives back to the control that had it when the window becomes
// active again, or that a pop-up gives back when it closes, does not scroll: the operator may have scrolled
// away meanwhile (a control a screen reader focused while the window was in the background does). Installs
// itself once per application; later calls do nothing.
void keepFocusInSight();

// Scrolls the areas around `control` as the keeper does when `control` gets the focus.
void bringIntoSight(QWidget& control);

} // namespace ov
