#pragma once

// A layout that places its items left to right (right to left in a mirrored widget) and starts a new row
// when the next item does not fit. Its minimum width is that of its widest item's minimum, so a long run
// of items never raises the window's minimum width: they wrap instead, and an item wider than the row is
// given the row's width (chips elide their labels).

#include <QLayout>
#include <QList>

namespace ov {

class FlowLayout final : public QLayout {
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;
    Q_DISABLE_COPY_MOVE(FlowLayout)

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // The height of one row of items (the tallest item's hint), 0 when empty.
    int rowHeight() const;

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};

} // namespace ov
