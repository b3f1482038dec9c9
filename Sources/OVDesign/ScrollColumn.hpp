#pragma once

// A page that scrolls up and down: one column of cards, centred, at most so wide, in a frameless scroll area
// through which the window's background shows.

#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace ov {

struct ScrollColumn {
    QScrollArea* scroll;
    // The column itself: the parent of the page's cards.
    QWidget* column;
    // Its stack of cards, `padding` from every edge of the column and `spacing` apart.
    QVBoxLayout* stack;
};

// Builds the area in `parent` (the caller puts it in a layout) with its content and column named
// `<name>Scroll`, `<name>Content` and `<name>Column`. The content is as tall as its width needs (or the
// viewport, when that is taller): the parts' narrowest heights, which wrapping parts such as word-wrapped
// labels and flowing grids report one word or one cell wide, leave no blank space under the last card.
// The area takes no focus; its bars show when needed.
ScrollColumn makeScrollColumn(QWidget* parent, const QString& name, int columnWidth, int padding,
                              int spacing);

} // namespace ov
