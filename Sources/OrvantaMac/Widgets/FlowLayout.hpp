#pragma once

// A layout that places its items left to right (right to left in a mirrored widget) and starts a new row
// when the next item does not fit. Its minimum width is that of its widest item's minimum, so a long run
// of items never raises the window's minimum width: they wrap instead, and an item wider than the row is
// given the row's width (chips elide their labels).

#include "OrvantaMac/Widgets/ItemListLayout.hpp"

namespace ov {

class FlowLayout final : public ItemListLayout {
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(FlowLayout)

    Qt::Orientations expandingDirections() const override { return {}; }
    QSize minimumSize() const override;
    QSize sizeHint() const override;

    // The height of one row of items (the tallest item's hint), 0 when empty.
    int rowHeight() const;

protected:
    int place(const QRect& rect, bool apply) const override;

private:
    int hSpacing_;
    int vSpacing_;
};

} // namespace ov
