/*
 * Paints one tray row and works out how its label fits: one line, one condensed line, two lines,
 * then two condensed lines at shrinking sizes, with the last one cut if need be. Height, line
 * list, cut test and painting each ask titleLayout anew, so they agree as long as they pass it the
 * same width. Pointer events set a hover target and an animation moves the drawn level towards it.
 * The glyph's face is chosen once at construction, and a plain ring stands in when there is none.
 */
#include "OrvantaMac/Shell/TrayActionRow.hpp"

#include "OrvantaMac/Shell/TrayStyle.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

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
constexpr int maxTitleLines = 2;
constexpr int smallestTitlePixels = 10;

// `text` wrapped at word boundaries into `width`; `fits` tells whether it took at most `maxLines` lines, none
// wider than `width`. Past `maxLines` the last line holds the rest, elided.
QStringList wrapped(const QString& text, const QFont& face, int width, Qt::LayoutDirection direction,
                    bool* fits) {
    QStringList out;
    *fits = true;
    QTextLayout layout(text, face);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // On the last line allowed, the text from its start to the end is elided as one piece.
        // With two lines allowed, the first pass finds out.size() at 0 and keeps its line as
        // broken; the second has 1 + 1 == 2 and ends the loop.
        if (static_cast<int>(out.size()) + 1 == maxTitleLines) {
            const QString rest = text.mid(line.textStart());
            const QString shown = QFontMetrics(face).elidedText(rest, Qt::ElideRight, width);
            *fits = shown == rest;
            out.append(shown);
            break;
        }
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
        if (QFontMetrics(face).horizontalAdvance(out.last()) > width) *fits = false;
    }
    layout.endLayout();
    return out;
}

} // namespace

TrayActionRow::TrayActionRow(const QString& title, char32_t glyph, const QColor& tint,
                             const QColor& hoverFill, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), glyphFont_(glyphFont(glyph)), tint_(tint),
      hoverFill_(hoverFill) {
    // Tab reaches the row, but a click does not give it the focus, so the pointer does not move
    // the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(tray::font(titlePixels));
    setTitle(title);
    // Not fixed: a fixed row would stay at its one-line height when the label wraps.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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
    // The new label may need another number of lines, so the layout has to ask heightForWidth
    // again.
    updateGeometry();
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
    // Qt answers a request for a family that is not installed with another face, so the family
    // really found is compared before its glyphs are looked up.
    if (QFontInfo(symbols).family() == QLatin1String(symbolFace) && QFontMetrics(symbols).inFontUcs4(glyph))
        return symbols;
    return std::nullopt;
}

int TrayActionRow::titleWidthIn(int rowWidth) {
    // Must match the title rectangle in paintEvent, or the height is measured for another wrap
    // than the one drawn. Both come to the row's width less 11 + 18 + 9 + 11 = 49, so 251 of 300.
    return rowWidth - padH - glyphBox - spacing - padH;
}

TrayActionRow::TitleLayout TrayActionRow::titleLayout(int titleWidth) const {
    const QString title = text();
    if (title.isEmpty() || titleWidth <= 0) return {font(), {}, false};
    // One line: the face, else its condensed form.
    const QFont oneLine = tray::fitted(font(), title, titleWidth);
    if (QFontMetrics(oneLine).horizontalAdvance(title) <= titleWidth) return {oneLine, {title}, false};
    // Two lines: the face, else condensed, else condensed and smaller.
    QFont face = font();
    bool fits = false;
    QStringList lines = wrapped(title, face, titleWidth, layoutDirection(), &fits);
    if (fits) return {face, lines, false};
    face.setStretch(QFont::Condensed);
    // A face that starts at 13 pixels is tried at 13, 12, 11 and 10. The size is tested after
    // wrapping, so the smallest is still tried; if even that does not fit, its elided lines are
    // returned with cut set.
    while (true) {
        lines = wrapped(title, face, titleWidth, layoutDirection(), &fits);
        if (fits || face.pixelSize() <= smallestTitlePixels) break;
        face.setPixelSize(face.pixelSize() - 1);
    }
    return {face, lines, !fits};
}

bool TrayActionRow::elided() const {
    return titleLayout(titleWidthIn(width())).cut;
}

QStringList TrayActionRow::titleLines() const {
    return titleLayout(titleWidthIn(width())).lines;
}

// A single line counts at the full face's height even when condensed, and an empty label counts as
// one line, so neither changes the row. With an 18 high glyph and 16 high lines, one line gives 9
// + 18 + 9 = 36 and two give 9 + 32 + 9 = 50.
int TrayActionRow::heightForWidth(int width) const {
    const int glyphLine = glyphFont_ ? QFontMetrics(*glyphFont_).height() : glyphBox;
    const TitleLayout title = titleLayout(titleWidthIn(width));
    const int lines = std::max<int>(1, static_cast<int>(title.lines.size()));
    const int titleHeight =
        lines == 1 ? QFontMetrics(font()).height() : lines * QFontMetrics(title.face).height();
    return padV + std::max(titleHeight, glyphLine) + padV;
}

QSize TrayActionRow::sizeHint() const {
    const int line =
        std::max(QFontMetrics(font()).height(), glyphFont_ ? QFontMetrics(*glyphFont_).height() : glyphBox);
    const int width = padH + glyphBox + spacing + QFontMetrics(font()).horizontalAdvance(text()) + padH;
    return {width, padV + line + padV};
}

QSize TrayActionRow::minimumSizeHint() const {
    // The label is left out of the width, so a long one can narrow down to 11 + 18 + 11 = 40 and
    // does not force the panel wider.
    return {padH + glyphBox + padH, sizeHint().height()};
}

void TrayActionRow::focusInEvent(QFocusEvent* event) {
    // Worked out before the base handler asks for the repaint that draws the ring.
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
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
    // Starting from the level now drawn keeps a quick leave from jumping: a row left at 0.4 fades
    // from 0.4 to 0.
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
    // The focus ring marks a row the keyboard brought the focus to (the panel's opening counts as the
    // keyboard's: see TrayPanel).
    if (hasFocus() && focusByKey_) {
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

    // The opacity is for the symbol alone; restore brings back full strength for the label.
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

    const TitleLayout title = titleLayout(titleRect.width());
    p.setFont(title.face);
    p.setPen(tint_);
    // AlignAbsolute stops the painter, which has the row's direction, from mirroring a side that
    // is already chosen here.
    const Qt::Alignment side = (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    const int lineHeight = QFontMetrics(title.face).height();
    const int linesHeight = lineHeight * static_cast<int>(title.lines.size());
    int y = titleRect.top() + (titleRect.height() - linesHeight) / 2;
    for (const QString& line : title.lines) {
        p.drawText(QRect(titleRect.left(), y, titleRect.width(), lineHeight), side | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

} // namespace ov
