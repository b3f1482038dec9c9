#pragma once

// Paints one role tile of the roles grid: the role's colour bar, its name, and a status row with the dot
// and the status text. A speaking role's tile is tinted green. Everything is drawn as plain text, elided to
// the tile's width, and mirrored for right-to-left languages.
//
// A grid paints all its visible tiles at once (70 on a large window), so a tile is put together from cached
// pictures rather than drawn shape by shape: the background with its border, status dot and status text
// (one picture per tile size, status, scheme, direction and pixel ratio), the colour bar on that background
// (one per colour), and the laid-out name (one per name and width). The pictures are drawn by the same code
// that paints a tile directly, over the card's surface that lies beneath every tile, and are copied to the
// screen without blending, so a tile looks the same either way. Under a painter that scales or rotates, or
// at a fractional pixel ratio, the tile is painted directly.

#include "OrvantaMac/Live/RolesModel.hpp"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QString>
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

    // What a tile shows, read from one row of the roles list.
    struct Face {
        QString name;
        QColor color;
        bool present = false;
        RolesModel::TileStatus status = RolesModel::TileStatus::disconnected;
        QString statusText;
    };
    static Face faceOf(const QModelIndex& index);

    explicit RoleTileDelegate(QObject* parent = nullptr);

    // The tile's height: the padding around the taller of the colour bar and the two lines of text.
    static int tileHeight();

    // The tile's size, set by the grid as its width changes. A new size drops the pictures of the old one.
    void setTileSize(QSize size);
    QSize tileSize() const { return tileSize_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // How many pictures the delegate keeps (backgrounds, bars and laid-out names).
    int cachedPictures() const { return int(backgrounds_.size() + bars_.size() + names_.size()); }

    // Draws a tile into `tile` shape by shape, with nothing cached, over whatever lies beneath.
    static void paintDirect(QPainter& painter, const QRect& tile, const Face& face, bool dark,
                            Qt::LayoutDirection direction);

private:
    struct BackgroundKey {
        QSize size;
        RolesModel::TileStatus status;
        QString statusText;
        bool rightToLeft;
        int pixelRatio;
        bool operator==(const BackgroundKey&) const = default;
        friend size_t qHash(const BackgroundKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.size.width(), key.size.height(), int(key.status), key.statusText,
                              key.rightToLeft, key.pixelRatio);
        }
    };
    struct BarKey {
        QRgb color;
        bool speaking;
        int pixelRatio;
        bool operator==(const BarKey&) const = default;
        friend size_t qHash(const BarKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.color, key.speaking, key.pixelRatio);
        }
    };
    struct TextKey {
        QString text;
        int width;
        bool rightToLeft;
        bool operator==(const TextKey&) const = default;
        friend size_t qHash(const TextKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.width, key.rightToLeft);
        }
    };

    // The tile's pieces as pictures, made on first use and kept for the scheme in use.
    const QPixmap& background(const BackgroundKey& key, bool dark) const;
    const QPixmap& bar(const Face& face, const QPixmap& background, const QRect& barRect,
                       int pixelRatio) const;
    const QStaticText& name(const QString& text, int width, Qt::LayoutDirection direction) const;
    // Drops every picture when the scheme changes.
    void useScheme(bool dark) const;

    QSize tileSize_;
    mutable bool dark_ = true;
    mutable QHash<BackgroundKey, QPixmap> backgrounds_;
    mutable QHash<BarKey, QPixmap> bars_;
    mutable QHash<TextKey, QStaticText> names_;
};

} // namespace ov
