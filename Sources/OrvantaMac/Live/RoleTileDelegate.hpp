#pragma once

// Paints one role tile of the roles grid: the role's colour bar, its name, and a status row with the dot
// and the status text. A speaking role's tile is tinted green. Everything is drawn as plain text, elided to
// the tile's width, and mirrored for right-to-left languages.

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace ov {

class RoleTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoleTileDelegate)

public:
    static constexpr int padding = 12;
    static constexpr int barWidth = 5;
    static constexpr int barHeight = 34;
    static constexpr int barRadius = 3;
    static constexpr int rowSpacing = 10;
    static constexpr int lineSpacing = 3;
    static constexpr int statusSpacing = 5;
    static constexpr int cornerRadius = 10;
    static constexpr int minimumTileWidth = 190;

    explicit RoleTileDelegate(QObject* parent = nullptr);

    // The tile's height: the padding around the taller of the colour bar and the two lines of text.
    static int tileHeight();

    // The tile's size, set by the grid as its width changes.
    void setTileSize(QSize size) { tileSize_ = size; }
    QSize tileSize() const { return tileSize_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Draws `text` elided to `rect`'s width, at its leading edge, vertically centred, as plain text.
    void drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                  Qt::LayoutDirection direction) const;

    QSize tileSize_;
    // Laid-out texts by text, font, width and direction: eliding and shaping a name on every paint would
    // cost most of a grid's paint time. Dropped whole when it grows past a few thousand entries.
    mutable QHash<QString, QStaticText> texts_;
};

} // namespace ov
