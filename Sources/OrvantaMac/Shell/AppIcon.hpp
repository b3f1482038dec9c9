#pragma once

// The station's icon, painted: a rounded square with a sound wave. The same drawing as the desktop entry's
// SVG, so the window, the tray and the file manager show one mark.

#include <QIcon>

namespace ov::AppIcon {

// The window and application icon, at the usual sizes.
QIcon application();
// The tray's icon: the wave alone on a transparent ground, light bars in a dark outline, for dark and light
// panels alike.
QIcon tray();

} // namespace ov::AppIcon
