#include "OrvantaMac/Shell/TrayActionRow.hpp"

#include "OrvantaMac/Shell/TrayStyle.hpp"

#include <QEasingCurve>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace ov {
namespace {

constexpr double glyphPixels = 13;
constexpr double titlePixels = 13.5;
constexpr int glyphBox = 18;
constexpr int spacing = 9;
constexpr int padV = 9;
constexpr int padH = 11;
constexpr int hoverMs = 120;
// The face installed for the symbols the application's typeface lacks.
const char* const symbolFace = "Symbola";

} // namespace

TrayActionRow::TrayActionRow(const QString& title, char32_t glyph, const QColor& tint,
                             const QColor& hoverFill, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), glyphFont_(glyphFont(glyph)), tint_(tint),
      hoverFill_(hoverFill) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(tray::font(titlePixels));
    setTitle(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hoverAnimation_.setDuration(hoverMs);
    hoverAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& level) {
        hoverLevel_ = level.toDouble();
        update();
    });
}

TrayActionRow::~TrayActionRow() = default;

void TrayActionRow::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    update();
}

void TrayActionRow::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

std::optional<QFont> TrayActionRow::glyphFont(char32_t glyph) {
    QFont own = tray::font(glyphPixels);
    if (QFontMetrics(own).inFontUcs4(glyph)) return own;
    QFont symbols = own;
    symbols.setFamilies({QString::fromLatin1(symbolFace)});
    if (QFontInfo(symbols).family() == QLatin1String(symbolFace) && QFontMetrics(symbols).inFontUcs4(glyph))
        return symbols;
    return std::nullopt;
}

QSize TrayActionRow::sizeHint() const {
    const int line =
        std::max(QFontMetrics(font()).height(), glyphFont_ ? QFontMetrics(*glyphFont_).height() : glyphBox);
    const int width = padH + glyphBox + spacing + QFontMetrics(font()).horizontalAdvance(text()) + padH;
    return {width, padV + line + padV};
}

QSize TrayActionRow::minimumSizeHint() const {
    return {padH + glyphBox + padH, sizeHint().height()};
}

void TrayActionRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void TrayActionRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void TrayActionRow::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    hoverAnimation_.stop();
    hoverAnimation_.setStartValue(hoverLevel_);
    hoverAnimation_.setEndValue(hovering ? 1.0 : 0.0);
    hoverAnimation_.start();
}

void TrayActionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const QRectF whole(rect());
    if (hoverLevel_ > 0) {
        QColor fill = hoverFill_;
        fill.setAlphaF(static_cast<float>(hoverFill_.alphaF() * hoverLevel_));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(whole, 8, 8);
    }
    // The focus ring marks a row reached from the keyboard, not the one that took the focus when the
    // panel opened.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QColor ring = tint_;
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

    // Left-to-right boxes, mirrored for a right-to-left row.
    const QRect content = rect().adjusted(padH, padV, -padH, -padV);
    const QRect glyphRect = QStyle::visualRect(
        layoutDirection(), rect(), QRect(content.left(), content.top(), glyphBox, content.height()));
    const int titleLeft = content.left() + glyphBox + spacing;
    const QRect titleRect = QStyle::visualRect(
        layoutDirection(), rect(),
        QRect(titleLeft, content.top(), content.right() - titleLeft + 1, content.height()));

    p.save();
    p.setOpacity(0.8);
    if (glyphFont_) {
        p.setFont(*glyphFont_);
        p.setPen(tint_);
        const char32_t code[] = {glyph_};
        p.drawText(glyphRect, Qt::AlignCenter, QString::fromUcs4(code, 1));
    } else {
        p.setPen(QPen(tint_, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(glyphRect).center(), 5.5, 5.5);
    }
    p.restore();

    const QFont face = tray::fitted(font(), text(), titleRect.width());
    p.setFont(face);
    p.setPen(tint_);
    const Qt::Alignment side = (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    const QString shown = QFontMetrics(face).elidedText(text(), Qt::ElideRight, titleRect.width());
    p.drawText(titleRect, side | Qt::AlignVCenter, shown);
}

} // namespace ov
