#pragma once

// The item list of a hand-made layout: it keeps the items in the order added, hands them out and takes
// them back, and deletes those it still holds when it goes. A layout that places its items in its own way
// derives from it and answers place(): its height for a width follows from that, and so does its geometry.

#include <QLayout>
#include <QList>

namespace ov {

class ItemListLayout : public QLayout {
public:
    explicit ItemListLayout(QWidget* parent = nullptr);
    ~ItemListLayout() override;
    Q_DISABLE_COPY_MOVE(ItemListLayout)

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;

protected:
    // Lays the items out in `rect` when `apply`; returns the height they take.
    virtual int place(const QRect& rect, bool apply) const = 0;

    const QList<QLayoutItem*>& items() const { return items_; }
    // The direction the items are mirrored in: the parent widget's.
    Qt::LayoutDirection direction() const;

private:
    QList<QLayoutItem*> items_;
};

} // namespace ov
