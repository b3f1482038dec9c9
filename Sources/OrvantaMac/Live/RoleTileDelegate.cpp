#include "OrvantaMac/Live/RoleTileDelegate.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace ov {

namespace {

using TileStatus = RolesModel::TileStatus;

OVStatusDot::Kind dotKind(TileStatus status) {
    switch (status) {
    case TileStatus::speaking:
        return OVStatusDot::Kind::speaking;
    case TileStatus::receiving:
        return OVStatusDot::Kind::receiving;
    case TileStatus::connected:
        return OVStatusDot::Kind::connected;
    case TileStatus::disconnected:
        break;
    }
    return OVStatusDot::Kind::offline;
}

using shell::withAlpha;

// The heights of the name's line and of the status row, measured once: the fonts never change.
struct LineHeights {
    int name;
    int status;
};

const LineHeights& lineHeights() {
    static const LineHeights heights = [] {
        const int dot = OVStatusDot::layoutSize(OVStatusDot::Kind::speaking).height();
        return LineHeights{QFontMetrics(OV::label()).height(),
                           std::max(QFontMetrics(OV::caption()).height(), dot)};
    }();
    return heights;
}

// Where the pieces of a tile of `size` go, left to right, with the tile at the origin. Each piece is
// mirrored within the tile for right-to-left languages.
struct Geometry {
    QRect bar;
    QRect name;
    QRect dot;
    QRect status;
};

Geometry geometry(QSize size, OVStatusDot::Kind kind) {
    const LineHeights& heights = lineHeights();
    const QRect content = QRect(QPoint(), size)
                              .adjusted(RoleTileDelegate::padding, RoleTileDelegate::padding,
                                        -RoleTileDelegate::padding, -RoleTileDelegate::padding);
    Geometry g;
    g.bar = QRect(content.left(), content.center().y() - RoleTileDelegate::barHeight / 2 + 1,
                  RoleTileDelegate::barWidth, RoleTileDelegate::barHeight);
    const int textLeft = g.bar.right() + 1 + RoleTileDelegate::rowSpacing;
    const int textWidth = std::max(0, content.right() + 1 - textLeft);
    const int columnHeight = heights.name + RoleTileDelegate::lineSpacing + heights.status;
    const int top = content.top() + (content.height() - columnHeight) / 2;
    g.name = QRect(textLeft, top, textWidth, heights.name);
    const QSize dotSize = OVStatusDot::layoutSize(kind);
    const int statusTop = g.name.bottom() + 1 + RoleTileDelegate::lineSpacing;
    g.dot = QRect(textLeft, statusTop + (heights.status - dotSize.height()) / 2, dotSize.width(),
                  dotSize.height());
    const int statusLeft = g.dot.right() + 1 + RoleTileDelegate::statusSpacing;
    g.status = QRect(statusLeft, statusTop, std::max(0, content.right() + 1 - statusLeft), heights.status);
    return g;
}

QRect mirrored(Qt::LayoutDirection direction, QSize size, const QRect& rect) {
    return QStyle::visualRect(direction, QRect(QPoint(), size), rect);
}

// `text` elided to `width` and laid out once, as plain text: names come from show files and devices.
QStaticText laidOut(const QString& text, const QFont& font, int width, Qt::LayoutDirection direction) {
    QStaticText line(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    line.setTextFormat(Qt::PlainText);
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    line.setTextOption(option);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), font);
    return line;
}

// Draws a laid-out line at `rect`'s leading edge, vertically centred.
void drawLine(QPainter& painter, const QRect& rect, const QStaticText& line, const QFont& font,
              Qt::LayoutDirection direction) {
    if (rect.width() <= 0) return;
    const QSizeF size = line.size();
    const qreal x = direction == Qt::RightToLeft ? rect.right() + 1 - size.width() : rect.left();
    painter.setFont(font);
    painter.drawStaticText(QPointF(x, rect.top() + (rect.height() - size.height()) / 2), line);
}

// The part of a tile that depends only on its size, status and scheme: the rounded background with its
// one-pixel border inside the same rectangle, the status dot and the status text.
void paintBackground(QPainter& painter, QSize size, TileStatus status, const QString& statusText, bool dark,
                     Qt::LayoutDirection direction) {
    const bool speaking = status == TileStatus::speaking;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setLayoutDirection(direction);
    const QRectF outline = QRectF(QRect(QPoint(), size)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(speaking ? withAlpha(OV::speaking(), dark ? 0.14 : 0.10) : OV::raised(dark));
    painter.setPen(QPen(speaking ? withAlpha(OV::speaking(), 0.5) : OV::line(dark), 1));
    painter.drawRoundedRect(outline, RoleTileDelegate::cornerRadius, RoleTileDelegate::cornerRadius);

    const OVStatusDot::Kind kind = dotKind(status);
    const Geometry g = geometry(size, kind);
    OVStatusDot::paint(painter, QRectF(mirrored(direction, size, g.dot)).center(), kind, dark);
    // The state's colour for text: on the light scheme the bright green and blue are too faint for it.
    painter.setPen(speaking                          ? Theme::ink(Token::speaking, dark)
                   : status == TileStatus::receiving ? Theme::ink(Token::receiving, dark)
                                                     : OV::muted(dark));
    const QFont font = OV::caption();
    drawLine(painter, mirrored(direction, size, g.status),
             laidOut(statusText, font, g.status.width(), direction), font, direction);
    painter.restore();
}

// The role's colour bar filling `bar`.
void paintBar(QPainter& painter, const QRect& bar, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(bar), RoleTileDelegate::barRadius, RoleTileDelegate::barRadius);
    painter.restore();
}

QColor nameColor(const RoleTileDelegate::Face& face, bool dark) {
    return face.present ? OV::text(dark) : OV::muted(dark);
}

// The pixel ratio at which cached pictures reproduce a direct paint under `painter`, or 0 when they cannot:
// the painter must map the tile onto whole device pixels at a whole scale (the screen's pixel ratio), and
// paint opaquely over what is there.
int cacheRatio(const QPainter& painter) {
    if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return 0;
    const QTransform toDevice = painter.deviceTransform();
    const qreal ratio = toDevice.m11();
    if (toDevice.type() > QTransform::TxScale || toDevice.m22() != ratio || ratio < 1 || ratio > 4 ||
        ratio != std::floor(ratio) || toDevice.dx() != std::floor(toDevice.dx()) ||
        toDevice.dy() != std::floor(toDevice.dy()))
        return 0;
    return int(ratio);
}

} // namespace

RoleTileDelegate::Face RoleTileDelegate::faceOf(const QModelIndex& index) {
    return Face{index.data(Qt::DisplayRole).toString(), index.data(RolesModel::ColorRole).value<QColor>(),
                index.data(RolesModel::PresentRole).toBool(),
                TileStatus(index.data(RolesModel::StatusRole).toInt()),
                index.data(RolesModel::StatusTextRole).toString()};
}

RoleTileDelegate::RoleTileDelegate(QObject* parent)
    : QStyledItemDelegate(parent), tileSize_(minimumTileWidth, tileHeight()) {}

int RoleTileDelegate::tileHeight() {
    const LineHeights& heights = lineHeights();
    return 2 * padding + std::max(barHeight, heights.name + lineSpacing + heights.status);
}

void RoleTileDelegate::setTileSize(QSize size) {
    if (size == tileSize_) return;
    tileSize_ = size;
    backgrounds_.clear();
    names_.clear();
}

QSize RoleTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return tileSize_;
}

void RoleTileDelegate::paintDirect(QPainter& painter, const QRect& tile, const Face& face, bool dark,
                                   Qt::LayoutDirection direction) {
    painter.save();
    painter.translate(tile.topLeft());
    paintBackground(painter, tile.size(), face.status, face.statusText, dark, direction);
    const Geometry g = geometry(tile.size(), dotKind(face.status));
    paintBar(painter, mirrored(direction, tile.size(), g.bar), face.color);
    painter.setPen(nameColor(face, dark));
    const QFont font = OV::label();
    drawLine(painter, mirrored(direction, tile.size(), g.name),
             laidOut(face.name, font, g.name.width(), direction), font, direction);
    painter.restore();
}

void RoleTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const bool dark = Theme::isDark(option.widget);
    const Face face = faceOf(index);
    const Qt::LayoutDirection direction = option.direction;
    const QRect tile = option.rect;

    if (const int ratio = cacheRatio(*painter); ratio == 0) {
        // The card's surface in the corners, as in the pictures: a tile covers its whole rectangle.
        painter->fillRect(tile, OV::surface(dark));
        paintDirect(*painter, tile, face, dark, direction);
    } else {
        useScheme(dark);
        const QPixmap& back = background(
            {tile.size(), face.status, face.statusText, direction == Qt::RightToLeft, ratio}, dark);
        painter->drawPixmap(tile.topLeft(), back);
        const Geometry g = geometry(tile.size(), dotKind(face.status));
        const QRect barRect = mirrored(direction, tile.size(), g.bar);
        painter->drawPixmap(tile.topLeft() + barRect.topLeft(), bar(face, back, barRect, ratio));
        painter->save();
        painter->setLayoutDirection(direction);
        painter->setPen(nameColor(face, dark));
        drawLine(*painter, mirrored(direction, tile.size(), g.name).translated(tile.topLeft()),
                 name(face.name, g.name.width(), direction), OV::label(), direction);
        painter->restore();
    }

    // The current tile of a grid reached by keyboard: a ring in the accent colour.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(OV::accent(dark), 2));
        painter->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
        painter->restore();
    }
}

void RoleTileDelegate::useScheme(bool dark) const {
    if (dark == dark_) return;
    dark_ = dark;
    backgrounds_.clear();
    bars_.clear();
}

const QPixmap& RoleTileDelegate::background(const BackgroundKey& key, bool dark) const {
    auto found = backgrounds_.find(key);
    if (found != backgrounds_.end()) return *found;
    // A handful per size and scheme (four statuses, a language, a direction); more means the texts or
    // directions keep changing, and the old pictures are of no further use.
    if (backgrounds_.size() >= 32) backgrounds_.clear();
    // Drawn over the card's surface, as the tile is in the grid, so that the picture is opaque and copies
    // to the screen without blending.
    QPixmap picture(key.size * key.pixelRatio);
    picture.setDevicePixelRatio(key.pixelRatio);
    picture.fill(OV::surface(dark));
    {
        QPainter painter(&picture);
        paintBackground(painter, key.size, key.status, key.statusText, dark,
                        key.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    }
    return *backgrounds_.insert(key, picture);
}

const QPixmap& RoleTileDelegate::bar(const Face& face, const QPixmap& background, const QRect& barRect,
                                     int pixelRatio) const {
    const BarKey key{face.color.rgba(), face.status == TileStatus::speaking, pixelRatio};
    auto found = bars_.find(key);
    if (found != bars_.end()) return *found;
    if (bars_.size() >= 512) bars_.clear();
    // The bar on the piece of background it covers, which is the tile's plain fill whatever the tile's
    // size, direction or status text.
    QPixmap picture = background.copy(QRect(barRect.topLeft() * pixelRatio, barRect.size() * pixelRatio));
    picture.setDevicePixelRatio(pixelRatio);
    {
        QPainter painter(&picture);
        paintBar(painter, QRect(QPoint(), barRect.size()), face.color);
    }
    return *bars_.insert(key, picture);
}

const QStaticText& RoleTileDelegate::name(const QString& text, int width,
                                          Qt::LayoutDirection direction) const {
    const TextKey key{text, width, direction == Qt::RightToLeft};
    auto found = names_.find(key);
    if (found != names_.end()) return *found;
    // Every role's name at one width is a few hundred; far more means names keep changing.
    if (names_.size() >= 4096) names_.clear();
    return *names_.insert(key, laidOut(text, OV::label(), width, direction));
}

} // namespace ov
