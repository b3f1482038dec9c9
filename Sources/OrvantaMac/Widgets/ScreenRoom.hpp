#pragma once

// How much of a screen a window may take: the screen's usable area (without the panels and docks of the
// desktop) less the window's own frame (title bar and borders), as far as the window system has told it. A
// window whose minimum is larger than that room is held partly off the screen, or squeezed by the window
// manager below what its content can show. Main thread only.

#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace ov::shell {

// The usable area of the screen `window` is on; empty without a screen.
QRect usableArea(const QWidget& window);
// Where usableArea() reads it: the window's screen by default (tests stand windows on screens of their own).
using AreaSource = std::function<QRect(const QWidget& window)>;
void setUsableAreaSource(AreaSource source);

// The size the content of `window` may have inside `area`: the area less the window's frame, at least 1 x 1.
QSize contentRoom(const QWidget& window, const QRect& area);

// Makes `wanted`, lowered to the room in `area`, the window's minimum. With `resize`, a window larger than
// the room is also made as large as the room, and a shown one reaching past the area is moved into it (not
// a maximised or full-screen one: the window system sizes those).
void fitMinimum(QWidget& window, QSize wanted, const QRect& area, bool resize = false);

// Where a pop-up of `size` opened from a control at `anchor` (both in global coordinates) lies in `area`:
// centred on the control and `gap` under it, or over it when only there it has room; then moved wholly into
// the area, so that a control partly or wholly off the area (scrolled out of its window's sight, say) still
// opens it where it can be read. A pop-up larger than the area keeps its top left corner in it.
// Without an area (no screen), just under the control.
QRect popupPlace(const QRect& anchor, QSize size, const QRect& area, int gap);

// Calls `fit` with the usable area of the screen of `window` (a top-level window) whenever the window is
// shown or moved (the window system frames it then), with `moved` true when it went to another screen or
// that screen's panels changed. Ends with the window.
using ScreenFit = std::function<void(const QRect& area, bool moved)>;
void followScreen(QWidget& window, ScreenFit fit);

} // namespace ov::shell
