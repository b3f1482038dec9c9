#pragma once

// A row of controls from the leading edge with its last ones (added with addTrailingWidget) at the trailing
// edge of the same line while everything fits; what does not fit goes on a new line, trailing items still
// at the trailing edge. So the row's minimum width is its widest item, and a long word in some language
// wraps the row instead of cutting its texts. Items are centred vertically on their line; the whole is
// mirrored in a right-to-left widget.

#include "OrvantaMac/Widgets/ItemListLayout.hpp"

#include <limits>

namespace ov::live {

class TrailingRowLayout final : public ItemListLayout {
public:
    TrailingRowLayout(int horizontalSpacing, int verticalSpacing);
    Q_DISABLE_COPY_MOVE(TrailingRowLayout)

    // Items added before the first trailing one go on the leading side.
    void addTrailingWidget(QWidget* widget);

    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize minimumSize() const override;
    QSize sizeHint() const override;

protected:
    int place(const QRect& rect, bool apply) const override;

private:
    int trailingFrom_ = std::numeric_limits<int>::max();
    int hSpacing_;
    int vSpacing_;
};

} // namespace ov::live
