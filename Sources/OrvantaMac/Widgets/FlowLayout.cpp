/*
 * Wraps items into rows in a single pass, place(), which returns the height used and moves the
 * items only when `apply` is set, so measuring and arranging cannot disagree. The preferred size
 * instead describes one unwrapped row. Items that report themselves empty take neither room nor
 * spacing anywhere.
 */
#include "OrvantaMac/Widgets/FlowLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ov {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : ItemListLayout(parent), hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items())
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One row of everything; the height follows heightForWidth once a width is known.
    int width = 0;
    for (const QLayoutItem* item : items()) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? hSpacing_ : 0) + item->sizeHint().width();
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), rowHeight() + m.top() + m.bottom()};
}

int FlowLayout::rowHeight() const {
    int height = 0;
    for (const QLayoutItem* item : items())
        if (!item->isEmpty()) height = std::max(height, item->sizeHint().height());
    return height;
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Qt::LayoutDirection mirror = direction();
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    bool any = false;
    for (QLayoutItem* item : items()) {
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint();
        // The item's minimum wins over the row: in a 200 wide area, a hint of 300 becomes 200, but
        // 250 with a minimum of 250.
        size.setWidth(std::min(size.width(), std::max(area.width(), item->minimumSize().width())));
        // The first item of a row never wraps, or an oversized one would leave an empty row above
        // it.
        if (x > area.x() && x + size.width() > area.x() + area.width()) {
            x = area.x();
            y += lineHeight + vSpacing_;
            lineHeight = 0;
        }
        // Positions are reckoned left to right; only here are they mirrored.
        if (apply) item->setGeometry(QStyle::visualRect(mirror, area, QRect(QPoint(x, y), size)));
        x += size.width() + hSpacing_;
        lineHeight = std::max(lineHeight, size.height());
        any = true;
    }
    const QMargins m = contentsMargins();
    // Rows 20 and 30 high, 5 apart, give 55 plus margins.
    return (any ? y + lineHeight - area.y() : 0) + m.top() + m.bottom();
}

} // namespace ov
