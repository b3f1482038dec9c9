/*
 * Arranges items in rows: leading ones run from the leading edge, trailing ones are packed against
 * the opposite edge, and an item that no longer fits starts a new row. One list holds both sorts,
 * split at the index trailingFrom_. heightForWidth, minimumSize and setGeometry share place(),
 * which moves nothing when `apply` is false, so the height promised for a width is the height used
 * at it.
 */
#include "OrvantaMac/Live/TrailingRowLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ov::live {

TrailingRowLayout::TrailingRowLayout(int horizontalSpacing, int verticalSpacing)
    : hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

TrailingRowLayout::~TrailingRowLayout() {
    // Qt leaves a layout's items to the subclass that stores them. Deleting a QWidgetItem does not
    // delete its widget, which belongs to its parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void TrailingRowLayout::addTrailingWidget(QWidget* widget) {
    addChildWidget(widget);
    // The first call fixes the split and later ones keep it: with two items already in,
    // trailingFrom_ becomes 2, and whatever is added afterwards, by addItem too, is trailing.
    trailingFrom_ = std::min(trailingFrom_, int(items_.size()));
    items_.push_back(new QWidgetItem(widget));
    invalidate();
}

void TrailingRowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* TrailingRowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* TrailingRowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    // The items behind the taken one move down, so the split does too: taking item 0 with the
    // split at 2 leaves it at 1. The largest int means no trailing items and must stay as it is.
    if (index < trailingFrom_ && trailingFrom_ != std::numeric_limits<int>::max()) --trailingFrom_;
    return item;
}

int TrailingRowLayout::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

QSize TrailingRowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    return {size.width(), place(QRect(0, 0, size.width(), 0), false)};
}

QSize TrailingRowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? hSpacing_ : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

void TrailingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int TrailingRowLayout::place(const QRect& rect, bool apply) const {
    struct Line {
        std::vector<std::pair<QLayoutItem*, QSize>> leading;
        std::vector<std::pair<QLayoutItem*, QSize>> trailing;
        int width = 0;
        int height = 0;
    };
    std::vector<Line> lines(1);
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = items_[std::size_t(i)];
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint();
        // An item wider than the row gets the row (down to its own minimum).
        size.setWidth(std::min(size.width(), std::max(rect.width(), item->minimumSize().width())));
        Line* line = &lines.back();
        const bool empty = line->leading.empty() && line->trailing.empty();
        // An item never breaks an empty row, so one wider than the row overflows instead of
        // leaving a blank row above it. With 10 between them, widths 100, 100 and 80 just fit in
        // 300; at 299 the last one wraps. emplace_back may move the rows in memory, so `line` is
        // set again.
        if (!empty && line->width + hSpacing_ + size.width() > rect.width()) line = &lines.emplace_back();
        (i < trailingFrom_ ? line->leading : line->trailing).emplace_back(item, size);
        line->width += (line->width > 0 ? hSpacing_ : 0) + size.width();
        line->height = std::max(line->height, size.height());
    }
    const QWidget* owner = parentWidget();
    const Qt::LayoutDirection direction = owner ? owner->layoutDirection() : Qt::LeftToRight;
    int y = rect.y();
    bool first = true;
    for (const Line& line : lines) {
        if (line.leading.empty() && line.trailing.empty()) continue;
        if (!first) y += vSpacing_;
        first = false;
        if (apply) {
            const auto put = [&](QLayoutItem* item, QSize size, int x) {
                const QRect at(x, y + (line.height - size.height()) / 2, size.width(), size.height());
                item->setGeometry(QStyle::visualRect(direction, rect, at));
            };
            int x = rect.x();
            for (const auto& [item, size] : line.leading) {
                put(item, size, x);
                x += size.width() + hSpacing_;
            }
            x = rect.x() + rect.width();
            // Walked from last to first, so that the last item touches the edge and the order
            // stays as added.
            for (auto it = line.trailing.rbegin(); it != line.trailing.rend(); ++it) {
                x -= it->second.width();
                put(it->first, it->second, x);
                x -= hSpacing_;
            }
        }
        y += line.height;
    }
    return y - rect.y();
}

} // namespace ov::live
