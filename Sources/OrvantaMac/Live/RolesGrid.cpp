#include "OrvantaMac/Live/RolesGrid.hpp"

#include "OrvantaMac/Live/RoleTileDelegate.hpp"
#include "OrvantaMac/Live/RolesModel.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace ov {

RolesGrid::RolesGrid(AppModel& model, QWidget* parent)
    : QListView(parent), model_(model), roles_(new RolesModel(model, this)),
      delegate_(new RoleTileDelegate(this)) {
    setObjectName(QStringLiteral("rolesGrid"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The grid never scrolls itself: it is as tall as its rows of tiles for its width, and the page around it
    // scrolls. The wheel over it, which it cannot use, goes on to the page.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Keyboard users reach the tiles with Tab; a click on a tile does not take focus from a text field.
    setFocusPolicy(Qt::TabFocus);
    // The viewport paints the card's surface between the tiles itself (paintEvent), so nothing beneath it
    // is painted again with it.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setItemDelegate(delegate_);
    setModel(roles_);

    connect(this, &QAbstractItemView::clicked, this, &RolesGrid::openRole);
    connect(this, &QAbstractItemView::activated, this, &RolesGrid::openRole);
    // The pointing hand while over a tile, the arrow over the gaps.
    connect(this, &QAbstractItemView::entered, this,
            [this](const QModelIndex&) { viewport()->setCursor(Qt::PointingHandCursor); });
    connect(this, &QAbstractItemView::viewportEntered, this, [this] { viewport()->unsetCursor(); });
    // More or fewer roles: more or fewer rows.
    connect(roles_, &QAbstractItemModel::rowsInserted, this, &QWidget::updateGeometry);
    connect(roles_, &QAbstractItemModel::rowsRemoved, this, &QWidget::updateGeometry);
    connect(roles_, &QAbstractItemModel::modelReset, this, &QWidget::updateGeometry);
    connect(roles_, &QAbstractItemModel::layoutChanged, this, &QWidget::updateGeometry);
    layoutTiles();
}

int RolesGrid::columnsFor(int width) {
    return std::max(1, (width + gap) / (RoleTileDelegate::minimumTileWidth + gap));
}

int RolesGrid::layoutWidthFor(int width) {
    return std::max(width - 1, RoleTileDelegate::minimumTileWidth + gap);
}

bool RolesGrid::hasHeightForWidth() const {
    return true;
}

int RolesGrid::heightForWidth(int width) const {
    const int frame = 2 * frameWidth();
    const int columns = columnsFor(layoutWidthFor(width - frame) - gap);
    const int rows = (roles_->rowCount() + columns - 1) / columns;
    // One row's height even without roles, so the card does not collapse under its title.
    return std::max(rows, 1) * (RoleTileDelegate::tileHeight() + gap) + frame;
}

QSize RolesGrid::sizeHint() const {
    const int width = 2 * RoleTileDelegate::minimumTileWidth + gap;
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize RolesGrid::minimumSizeHint() const {
    return {RoleTileDelegate::minimumTileWidth, RoleTileDelegate::tileHeight()};
}

void RolesGrid::resizeEvent(QResizeEvent* event) {
    layoutTiles();
    QListView::resizeEvent(event);
}

void RolesGrid::paintEvent(QPaintEvent* event) {
    // The list paints every tile that meets the bounding rectangle of the region to paint: for two tiles in
    // opposite corners, that is every tile on screen. When the region is mostly holes (a few scattered
    // tiles), each of its rectangles is painted on its own instead.
    const QRegion& region = event->region();
    const QRect bounds = region.boundingRect();
    qint64 area = 0;
    for (const QRect& rect : region)
        area += qint64(rect.width()) * rect.height();
    if (region.rectCount() <= 1 || 2 * area >= qint64(bounds.width()) * bounds.height()) {
        paintGaps(event->rect());
        QListView::paintEvent(event);
        return;
    }
    for (const QRect& rect : region) {
        QPaintEvent part(rect);
        paintGaps(rect);
        QListView::paintEvent(&part);
    }
}

void RolesGrid::paintGaps(const QRect& area) {
    // Every tile covers its whole rectangle (the card's surface in its corners), so only the gaps between
    // and around the tiles are filled here: filling under the tiles too would write every pixel twice.
    // The painter is clipped to the region being painted; `area` bounds it.
    QPainter painter(viewport());
    const QColor surface = OV::surface(Theme::isDark(this));
    const auto fill = [&](int left, int top, int right, int bottom) {
        if (right >= left && bottom >= top)
            painter.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), surface);
    };
    const int rows = roles_->rowCount();
    const auto tileAt = [&](int row) { return visualRect(roles_->index(row)); };
    // The tiles run down the grid in order: the first that reaches into the area, by bisection.
    int first = 0;
    for (int count = rows; count > 0;) {
        const int half = count / 2;
        if (tileAt(first + half).bottom() < area.top()) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    int top = area.top();
    std::vector<std::pair<int, int>> spans;
    for (int row = first; row < rows;) {
        const QRect lineRect = tileAt(row);
        if (lineRect.top() > area.bottom()) break;
        // One line of tiles: the band above it, then the band beside and between its tiles.
        fill(area.left(), top, area.right(), lineRect.top() - 1);
        spans.clear();
        for (; row < rows; ++row) {
            const QRect tile = tileAt(row);
            if (tile.top() != lineRect.top()) break;
            spans.emplace_back(tile.left(), tile.right());
        }
        std::sort(spans.begin(), spans.end());
        int left = area.left();
        for (const auto& [spanLeft, spanRight] : spans) {
            fill(left, lineRect.top(), spanLeft - 1, lineRect.bottom());
            left = std::max(left, spanRight + 1);
        }
        fill(left, lineRect.top(), area.right(), lineRect.bottom());
        top = std::max(top, lineRect.bottom() + 1);
    }
    fill(area.left(), top, area.right(), area.bottom());
}

bool RolesGrid::viewportEvent(QEvent* event) {
    // The columns follow the viewport's width.
    if (event->type() == QEvent::Resize) layoutTiles();
    return QListView::viewportEvent(event);
}

void RolesGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                            const QList<int>& roles) {
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (!isVisible() || !topLeft.isValid() || !bottomRight.isValid()) return;
    // At a fractional pixel ratio a tile's edge falls inside a device pixel, which the update of the tile's
    // own rectangle leaves out: its last column kept the old picture. One pixel more on every side (the gap,
    // which paintGaps fills) covers it.
    const QRect visible = viewport()->rect();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QRect tile = visualRect(roles_->index(row));
        if (tile.intersects(visible)) viewport()->update(tile.adjusted(-1, -1, 1, 1));
    }
}

void RolesGrid::layoutTiles() {
    // The width the list lays its items out in: the view's viewport less one pixel, so that the last column
    // does not wrap on a rounding.
    const int layoutWidth = layoutWidthFor(maximumViewportSize().width());
    // Each cell is a share of the width; the tile is the cell less the gap, so that neighbouring tiles are
    // 12 apart (and 6 from the grid's edges).
    const int columns = columnsFor(layoutWidth - gap);
    const int cell = layoutWidth / columns;
    const QSize tile(std::max(cell - gap, RoleTileDelegate::minimumTileWidth),
                     RoleTileDelegate::tileHeight());
    if (tile == delegate_->tileSize() && gridSize() == QSize(cell, tile.height() + gap)) return;
    delegate_->setTileSize(tile);
    setGridSize(QSize(cell, tile.height() + gap));
}

void RolesGrid::openRole(const QModelIndex& index) {
    if (!index.isValid()) return;
    model_.setEditorFocusRoleId(index.data(RolesModel::RoleIdRole).toString().toStdString());
    model_.setPanelSectionRequest(PanelSection::showEditor);
}

RolesCard::RolesCard(AppModel& model, QWidget* parent)
    : OVCard(parent), model_(model), grid_(new RolesGrid(model, this)) {
    setObjectName(QStringLiteral("rolesCard"));
    contentLayout()->addWidget(grid_);
    connect(&model_, &AppModel::connectedCountChanged, this, &RolesCard::showTitle);
    showTitle();
}

void RolesCard::showTitle() {
    const QString title = QString::fromStdString(
        L10n::t("p.live.rolesTitle", {{"n", std::to_string(model_.connectedCount())}}));
    setTitle(title);
    grid_->setAccessibleName(title);
}

} // namespace ov
