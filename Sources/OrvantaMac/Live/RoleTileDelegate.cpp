#include "OrvantaMac/Live/RoleTileDelegate.hpp"

#include "OrvantaMac/Live/RolesModel.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextOption>

#include <algorithm>

namespace ov {

namespace {

OVStatusDot::Kind dotKind(RolesModel::TileStatus status) {
    switch (status) {
    case RolesModel::TileStatus::speaking:
        return OVStatusDot::Kind::speaking;
    case RolesModel::TileStatus::receiving:
        return OVStatusDot::Kind::receiving;
    case RolesModel::TileStatus::connected:
        return OVStatusDot::Kind::connected;
    case RolesModel::TileStatus::disconnected:
        break;
    }
    return OVStatusDot::Kind::offline;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

int statusLineHeight() {
    const int dot = OVStatusDot::layoutSize(OVStatusDot::Kind::speaking).height();
    return std::max(QFontMetrics(OV::caption()).height(), dot);
}

} // namespace

RoleTileDelegate::RoleTileDelegate(QObject* parent)
    : QStyledItemDelegate(parent), tileSize_(minimumTileWidth, tileHeight()) {}

int RoleTileDelegate::tileHeight() {
    const int text = QFontMetrics(OV::label()).height() + lineSpacing + statusLineHeight();
    return 2 * padding + std::max(barHeight, text);
}

QSize RoleTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return tileSize_;
}

void RoleTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const bool dark = Theme::isDark(option.widget);
    const auto status = RolesModel::TileStatus(index.data(RolesModel::StatusRole).toInt());
    const bool speaking = status == RolesModel::TileStatus::speaking;
    const bool present = index.data(RolesModel::PresentRole).toBool();
    const Qt::LayoutDirection direction = option.direction;
    const QRect tile = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setLayoutDirection(direction);

    // Background and its one-pixel border inside the same rounded rectangle.
    const QRectF outline = QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setBrush(speaking ? withAlpha(OV::speaking(), dark ? 0.14 : 0.10) : OV::raised(dark));
    painter->setPen(QPen(speaking ? withAlpha(OV::speaking(), 0.5) : OV::line(dark), 1));
    painter->drawRoundedRect(outline, cornerRadius, cornerRadius);

    // The layout is worked out left to right and each piece mirrored within the tile.
    const QRect content = tile.adjusted(padding, padding, -padding, -padding);
    const auto mirrored = [&](const QRect& rect) { return QStyle::visualRect(direction, tile, rect); };

    const QRect bar(content.left(), content.center().y() - barHeight / 2 + 1, barWidth, barHeight);
    painter->setPen(Qt::NoPen);
    painter->setBrush(index.data(RolesModel::ColorRole).value<QColor>());
    painter->drawRoundedRect(QRectF(mirrored(bar)), barRadius, barRadius);

    const QFont nameFont = OV::label();
    const QFont statusFont = OV::caption();
    const QFontMetrics nameMetrics(nameFont);
    const int textLeft = bar.right() + 1 + rowSpacing;
    const int textWidth = std::max(0, content.right() + 1 - textLeft);
    const int statusHeight = statusLineHeight();
    const int columnHeight = nameMetrics.height() + lineSpacing + statusHeight;
    const int top = content.top() + (content.height() - columnHeight) / 2;

    const QRect nameRect(textLeft, top, textWidth, nameMetrics.height());
    painter->setFont(nameFont);
    painter->setPen(present ? OV::text(dark) : OV::muted(dark));
    painter->drawText(
        mirrored(nameRect), int(Qt::AlignLeading | Qt::AlignVCenter) | Qt::TextSingleLine,
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));

    const OVStatusDot::Kind kind = dotKind(status);
    const QSize dotSize = OVStatusDot::layoutSize(kind);
    const int statusTop = nameRect.bottom() + 1 + lineSpacing;
    const QRect dotRect(textLeft, statusTop + (statusHeight - dotSize.height()) / 2, dotSize.width(),
                        dotSize.height());
    OVStatusDot::paint(*painter, QRectF(mirrored(dotRect)).center(), kind, dark);

    const int statusLeft = dotRect.right() + 1 + statusSpacing;
    const int statusWidth = std::max(0, content.right() + 1 - statusLeft);
    const QRect statusRect(statusLeft, statusTop, statusWidth, statusHeight);
    painter->setPen(speaking                                      ? OV::speaking()
                    : status == RolesModel::TileStatus::receiving ? OV::receiving()
                                                                  : OV::muted(dark));
    drawText(*painter, mirrored(statusRect), index.data(RolesModel::StatusTextRole).toString(), statusFont,
             direction);

    // The current tile of a grid reached by keyboard: a ring in the accent colour.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(OV::accent(dark), 2));
        painter->drawRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }
    painter->restore();
}

void RoleTileDelegate::drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                                Qt::LayoutDirection direction) const {
    if (rect.width() <= 0) return;
    const QString key = text + QChar(0) + QString::number(rect.width()) + QChar(0) + font.key() +
                        (direction == Qt::RightToLeft ? QLatin1Char('r') : QLatin1Char('l'));
    auto found = texts_.find(key);
    if (found == texts_.end()) {
        if (texts_.size() > 4096) texts_.clear();
        QStaticText laidOut(QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
        laidOut.setTextFormat(Qt::PlainText); // names come from show files and devices: never markup
        QTextOption option;
        option.setTextDirection(direction);
        option.setWrapMode(QTextOption::NoWrap);
        laidOut.setTextOption(option);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        laidOut.prepare(QTransform(), font);
        found = texts_.insert(key, laidOut);
    }
    const QSizeF size = found->size();
    const qreal x = direction == Qt::RightToLeft ? rect.right() + 1 - size.width() : rect.left();
    painter.setFont(font);
    painter.drawStaticText(QPointF(x, rect.top() + (rect.height() - size.height()) / 2), *found);
}

} // namespace ov
