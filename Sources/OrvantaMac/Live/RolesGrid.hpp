#pragma once

// The roles card of the live page: a card titled with the number of connected roles, holding a grid with
// one painted tile per role of the running show, in the show's order. Columns are at least 190 wide and
// share the width, 12 apart; right-to-left languages fill each row from the right. A click on a tile (or
// Return on the current one) opens that role in the show editor.
//
// The grid is as tall as its rows of tiles and never scrolls itself; the page around it scrolls.
//
// The grid stands on a card and paints the card's surface between its tiles itself: its viewport is opaque,
// so a tile that changes repaints that tile alone, not the card and the window under it.

#include "OVDesign/OVCard.hpp"

#include <QListView>

namespace ov {

class AppModel;
class RolesModel;
class RoleTileDelegate;

class RolesGrid final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesGrid)

public:
    static constexpr int gap = 12;

    RolesGrid(AppModel& model, QWidget* parent = nullptr);

    RolesModel& rolesModel() const { return *roles_; }
    RoleTileDelegate& tileDelegate() const { return *delegate_; }

    // How many columns a width holds: as many 190-wide tiles as fit with 12 between them, at least one.
    static int columnsFor(int width);

    // As tall as its rows of tiles for `width`: the grid does not scroll, the page around it does.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    void openRole(const QModelIndex& index);
    // Fills the card's surface into the parts of `area` that no tile covers.
    void paintGaps(const QRect& area);
    void layoutTiles();
    static int layoutWidthFor(int viewportWidth);

    AppModel& model_;
    RolesModel* roles_;
    RoleTileDelegate* delegate_;
};

class RolesCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesCard)

public:
    explicit RolesCard(AppModel& model, QWidget* parent = nullptr);

    RolesGrid& grid() const { return *grid_; }

private:
    void showTitle();

    AppModel& model_;
    RolesGrid* grid_;
};

} // namespace ov
