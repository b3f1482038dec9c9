/*
 * Keeps the items in one list and leaves their placing to the derived class's place(), which
 * setGeometry() runs with `apply` on.
 */
#include "OrvantaMac/Widgets/ItemListLayout.hpp"

#include <QWidget>

namespace ov {

ItemListLayout::ItemListLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

ItemListLayout::~ItemListLayout() {
    // QLayout does not delete its items itself; one removed by takeAt() belongs to its caller.
    qDeleteAll(items_);
}

void ItemListLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
    // Qt's loops over a layout stop at the first null, so an index past the end is a normal call.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

void ItemListLayout::setGeometry(const QRect& rect) {
    // The base stores the rectangle that geometry() reports.
    QLayout::setGeometry(rect);
    place(rect, true);
}

Qt::LayoutDirection ItemListLayout::direction() const {
    const QWidget* owner = parentWidget();
    // No owner until the layout, or the one it is nested in, is set on a widget.
    return owner ? owner->layoutDirection() : Qt::LeftToRight;
}

} // namespace ov
