/*
 * Breaks a list of items into lines and sets them from both edges of each line. One pass, place(),
 * does both the measuring and the moving, so the height found for a width is the height the items
 * then take. The index of the first trailing item splits the list: adding and taking items keep it
 * up to date, and place() reads it to pick an item's side.
 */
#include "OrvantaMac/Widgets/TrailingRowLayout.hpp"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ov::live {

TrailingRowLayout::TrailingRowLayout(int horizontalSpacing, int verticalSpacing)
    : hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {}

void TrailingRowLayout::addTrailingWidget(QWidget* widget) {
    addChildWidget(widget);
    // Read before the item is added, count() is the index it will get; the smaller value keeps the
    // first trailing item's index when more follow.
    trailingFrom_ = std::min(trailingFrom_, count());
    addItem(new QWidgetItem(widget));
    invalidate();
}

QLayoutItem* TrailingRowLayout::takeAt(int index) {
    QLayoutItem* item = ItemListLayout::takeAt(index);
    // An item taken from before the split moves it down: with the split at 2, taking item 0 makes
    // it 1. The maximum means no trailing item was added yet, and stays.
    if (item && index < trailingFrom_ && trailingFrom_ != std::numeric_limits<int>::max()) --trailingFrom_;
    return item;
}

QSize TrailingRowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items())
        if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
    return {size.width(), place(QRect(0, 0, size.width(), 0), false)};
}

QSize TrailingRowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items()) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? hSpacing_ : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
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
        QLayoutItem* item = items().at(i);
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint();
        // An item wider than the row gets the row (down to its own minimum).
        size.setWidth(std::min(size.width(), std::max(rect.width(), item->minimumSize().width())));
        Line* line = &lines.back();
        const bool empty = line->leading.empty() && line->trailing.empty();
        // With 100 to fill and a spacing of 8, items of 60 and 40 need 108, so the second starts a
        // new line. An empty line takes its item whatever the width.
        if (!empty && line->width + hSpacing_ + size.width() > rect.width()) line = &lines.emplace_back();
        (i < trailingFrom_ ? line->leading : line->trailing).emplace_back(item, size);
        line->width += (line->width > 0 ? hSpacing_ : 0) + size.width();
        line->height = std::max(line->height, size.height());
    }
    const Qt::LayoutDirection mirror = direction();
    int y = rect.y();
    bool first = true;
    for (const Line& line : lines) {
        if (line.leading.empty() && line.trailing.empty()) continue;
        if (!first) y += vSpacing_;
        first = false;
        if (apply) {
            const auto put = [&](QLayoutItem* item, QSize size, int x) {
                const QRect at(x, y + (line.height - size.height()) / 2, size.width(), size.height());
                item->setGeometry(QStyle::visualRect(mirror, rect, at));
            };
            int x = rect.x();
            for (const auto& [item, size] : line.leading) {
                put(item, size, x);
                x += size.width() + hSpacing_;
            }
            // Placed from the last one back, so they keep their order: in a row of 100 from 0 with
            // a spacing of 8, widths 20 and 30 land at 42 and 70.
            x = rect.x() + rect.width();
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
