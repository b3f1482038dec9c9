/*
 * Paints the two kinds of row in the live setlist: a clickable song row and a divider rule. A
 * setter stores the new content, derives what a screen reader and the tooltip need, and asks for a
 * repaint; the paint handlers then work only from those stored members and the current theme. Row
 * heights come from font metrics alone, so new content never calls for a new layout. Long texts
 * are cut to the room left at paint time.
 */
#include "OrvantaMac/Setlist/SetlistRows.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Setlist/SetlistLiveMetrics.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace ov {

namespace {

using namespace setlistlive;

// Bold marks the current row only. Done and skipped rows are both struck out, and the slant tells
// a skipped one from a done one.
QFont titleFont(const LiveRowLook& look) {
    QFont font = OV::stage(13, look.status == SetlistItemStatus::current ? QFont::Bold : QFont::Normal);
    const bool closed = look.status == SetlistItemStatus::done || look.status == SetlistItemStatus::skipped;
    font.setStrikeOut(closed);
    font.setItalic(look.status == SetlistItemStatus::skipped);
    return font;
}

QFont detailsFont() {
    return OV::stage(12);
}

// Measured with the bold title font, the one a current row uses, so a row keeps its height when it
// becomes current. Font heights of 16 and 13 would give 16 + 2 * 5 = 26.
int rowHeight() {
    const int title = QFontMetrics(OV::stage(13, QFont::Bold)).height();
    const int caption = QFontMetrics(OV::caption()).height();
    return std::max(title, caption) + 2 * kRowPadY;
}

// Decides the dimming and the muted title colour in paintEvent. titleFont makes the same test for
// itself, so a change to what counts as closed has to be made in both.
bool closed(const LiveRowLook& look) {
    return look.status == SetlistItemStatus::done || look.status == SetlistItemStatus::skipped;
}

} // namespace

// ---- Live row ------------------------------------------------------------------------------------------

SetlistLiveRow::SetlistLiveRow(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The layout disregards the hint's width, so a long title cannot widen the list; the row may
    // also become narrower than its hint, which is why paintEvent clamps its widths at 0.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// The status goes before the cue: only a pending row shows the "next" badge, and a pending row
// that is not cued gets an empty string, for which paintEvent reserves no room.
QString SetlistLiveRow::badgeText(const LiveRowLook& look) {
    switch (look.status) {
    case SetlistItemStatus::current:
        return live::text("p.setlist.statusCurrent");
    case SetlistItemStatus::done:
        return live::text("p.setlist.statusDone");
    case SetlistItemStatus::skipped:
        return live::text("p.setlist.statusSkipped");
    case SetlistItemStatus::pending:
        return look.cued ? live::text("p.setlist.nextBadge") : QString();
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is not handled.
    return {};
}

// For example, number 3 on a cued pending row gives "3. ", the title, " · " and the next badge; a
// cued row that is done gives its done badge first and the next badge after it.
QString SetlistLiveRow::spokenName(const LiveRowLook& look, const QString& title) {
    QString name = title;
    if (look.number) name = QString::number(*look.number) + QStringLiteral(". ") + name;
    const QString badge = badgeText(look);
    if (!badge.isEmpty()) name += QStringLiteral(" · ") + badge;
    // The badge of a row on stage, done or skipped names its status; that it is cued is said apart.
    if (look.cued && look.status != SetlistItemStatus::pending)
        name += QStringLiteral(" · ") + live::text("p.setlist.nextBadge");
    return name;
}

// A current row keeps the ok tone even when cued; its cue shows in the border instead, which
// paintEvent turns to the warn colour.
Token SetlistLiveRow::badgeTone(const LiveRowLook& look) {
    if (look.status == SetlistItemStatus::current) return Token::ok;
    return look.cued ? Token::warn : Token::muted;
}

// The styled_ flag lets the first call through even if the look equals the default-constructed
// one. The badge is fetched here and kept, so an equal look does not pick up changed badge texts.
bool SetlistLiveRow::setLook(const LiveRowLook& look) {
    if (styled_ && look == look_) return false;
    styled_ = true;
    look_ = look;
    title_ = boundedText(look.title);
    details_ = boundedText(look.details);
    badge_ = badgeText(look_);
    setAccessibleName(spokenName(look_, title_));
    const QString whole = details_.isEmpty() ? title_ : title_ + QStringLiteral(" · ") + details_;
    setPlainToolTip(this, whole);
    update();
    return true;
}

// The value is kept even when nothing is repainted, so a row that is cued later starts from the
// latest one. A current row is left alone because its fill has a fixed opacity.
void SetlistLiveRow::setCueFill(double alpha) {
    if (alpha == cueFill_) return;
    cueFill_ = alpha;
    if (look_.cued && look_.status != SetlistItemStatus::current) update();
}

QSize SetlistLiveRow::sizeHint() const {
    return {2 * kRowPadX + kGlyphWidth + kGap + 40, rowHeight()};
}

QSize SetlistLiveRow::minimumSizeHint() const {
    return sizeHint();
}

void SetlistLiveRow::focusInEvent(QFocusEvent* event) {
    // Decided at focus time from the reason and the previous answer, and read by paintEvent, which
    // draws the ring only when this is true.
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void SetlistLiveRow::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    const Qt::LayoutDirection direction = layoutDirection();
    QPainter painter(this);
    painter.setLayoutDirection(direction);
    painter.setRenderHint(QPainter::Antialiasing);
    if (closed(look_)) painter.setOpacity(kDimmed);
    // Multiplied, not set, so a pressed row that is also dimmed gets 0.55 * 0.8 = 0.44.
    if (isDown()) painter.setOpacity(painter.opacity() * 0.8);

    // Background and border.
    std::optional<QColor> fill;
    std::optional<QColor> border;
    // Current is tested before cued, so a row that is both keeps the steady ok fill and only its
    // border tells of the cue. Both branches set fill and border together; the drawing below
    // dereferences the border on the strength of the fill alone.
    if (look_.status == SetlistItemStatus::current) {
        QColor f = OV::ok();
        f.setAlphaF(0.13);
        fill = f;
        QColor b = look_.cued ? OV::warn() : OV::ok();
        if (!look_.cued) b.setAlphaF(0.5);
        border = b;
    } else if (look_.cued) {
        QColor f = OV::warn();
        f.setAlphaF(cueFill_);
        fill = f;
        border = OV::warn();
    }
    // The pen is centred on the outline, so an inset of half its width (0.75) keeps the whole
    // border inside the widget.
    const QRectF box = QRectF(rect()).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
    // What the focus ring covers, as it shows over the card.
    QColor under = OV::surface(dark);
    QColor edge = under;
    if (fill) {
        QPainterPath shape;
        shape.addRoundedRect(box, OV::radiusS, OV::radiusS);
        painter.fillPath(shape, *fill);
        painter.setPen(QPen(*border, kBorder));
        painter.drawPath(shape);
        under = OV::over(*fill, under);
        edge = OV::over(*border, under);
    }
    // The current row's and a cued row's borders are as bright as the ring: its inner line shows it there.
    // A played row is dimmed, its ring is not.
    if (hasFocus() && focusByKey_) {
        const qreal opacity = painter.opacity();
        painter.setOpacity(1);
        drawFocusRing(painter, QRectF(rect()), OV::radiusS, dark, {under, edge}, OV::text(dark));
        painter.setOpacity(opacity);
    }

    // Laid out left to right, each box mirrored in a right-to-left window.
    const auto place = [&](QRect r) { return QStyle::visualRect(direction, rect(), r); };
    const int h = height();
    int x = kRowPadX;
    const QRect glyph(x, 0, kGlyphWidth, h);
    if (look_.number) {
        painter.setFont(OV::mono(12, QFont::DemiBold));
        painter.setPen(OV::muted(dark));
        painter.drawText(place(glyph), Qt::AlignCenter | Qt::TextSingleLine, QString::number(*look_.number));
    } else {
        const int size = QFontMetrics(OV::caption()).ascent() - 2;
        const QRect symbol(glyph.center().x() - size / 2, (h - size) / 2, size, size);
        OVSymbol::paint(painter, QStringLiteral("play.fill"), place(symbol), OV::muted(dark), direction);
    }
    // From here x and right close in on the free space, in unmirrored coordinates. In a row 300
    // wide they start at 38 and 292; a badge 40 wide moves right to 244, leaving 206 for the
    // title. A title 101 wide moves x to 147, leaving 97 for the details.
    x += kGlyphWidth + kGap;
    int right = width() - kRowPadX;

    // The badge at the trailing end.
    if (!badge_.isEmpty()) {
        const QFont badgeFont = OV::caption();
        const int w = QFontMetrics(badgeFont).horizontalAdvance(badge_) + 1;
        const QRect badge(right - w, 0, w, h);
        painter.setFont(badgeFont);
        painter.setPen(Theme::ink(badgeTone(look_), dark));
        live::drawOutsideText(painter, place(badge), Qt::AlignLeading | Qt::AlignVCenter, direction, badge_,
                              direction);
        right -= w + kGap;
    }

    // The title at its natural width, then the column values in what is left.
    const QColor titleColour = closed(look_) ? OV::muted(dark) : OV::text(dark);
    const QFont tFont = titleFont(look_);
    const QFontMetrics tMetrics(tFont);
    const int room = std::max(0, right - x);
    const QString title = tMetrics.elidedText(title_, Qt::ElideRight, room);
    // A slanted title leans past its advance at the end: room for that, or its last pixels are clipped.
    const int slant = tFont.italic() ? kSlantRoom : 0;
    const int titleWidth = std::min(room, tMetrics.horizontalAdvance(title) + 1 + slant);
    painter.setFont(tFont);
    painter.setPen(titleColour);
    // The direction is taken from the full title, not the cut one, so eliding cannot change it.
    live::drawOutsideText(painter, place(QRect(x, 0, titleWidth, h)), Qt::AlignLeading | Qt::AlignVCenter,
                          direction, title, live::ownDirection(title_));
    x += titleWidth + kGap;
    // A title that fills its room leaves x beyond right, so the difference can be negative; the
    // details are then left out, as they are when only a sliver remains.
    if (!details_.isEmpty() && right - x > 12) {
        const QFont dFont = detailsFont();
        const QString details = QFontMetrics(dFont).elidedText(details_, Qt::ElideRight, right - x);
        painter.setFont(dFont);
        painter.setPen(OV::muted(dark));
        // The values are a list, each value in an isolate of its own: the list reads as the page does.
        live::drawOutsideText(painter, place(QRect(x, 0, right - x, h)), Qt::AlignLeading | Qt::AlignVCenter,
                              direction, details, direction);
    }
}

// ---- Divider row ---------------------------------------------------------------------------------------

SetlistDividerRow::SetlistDividerRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void SetlistDividerRow::setTitle(const QString& title) {
    const QString bounded = boundedText(title);
    // A fresh row's title is already empty, so setting an empty one does nothing.
    if (bounded == title_) return;
    title_ = bounded;
    setAccessibleName(title_);
    setPlainToolTip(this, title_);
    update();
}

QSize SetlistDividerRow::sizeHint() const {
    return {60, QFontMetrics(OV::caption()).height() + 2 * kDividerPadY};
}

QSize SetlistDividerRow::minimumSizeHint() const {
    return sizeHint();
}

void SetlistDividerRow::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    QColor rule = OV::muted(dark);
    rule.setAlphaF(0.3);
    const int y = height() / 2;
    const QFontMetrics metrics(OV::caption());
    // The title at its natural width, centred between the two rules, cut when the row is narrower.
    const int room = std::max(0, width() - 2 * (kGap + 12));
    const QString shown = title_.isEmpty() ? QString() : metrics.elidedText(title_, Qt::ElideRight, room);
    const int w = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown) + 1;
    // Centred, so the row needs no mirroring. With a width of 300 and w of 101, left is 99: one
    // rule runs from 0 to 91, the other starts at 208 and is 92 long.
    const int left = (width() - w) / 2;
    // Without a title the rule runs unbroken across the row, with no gap in the middle.
    if (w == 0) {
        painter.fillRect(QRect(0, y, width(), 1), rule);
        return;
    }
    painter.fillRect(QRect(0, y, std::max(0, left - kGap), 1), rule);
    painter.fillRect(QRect(left + w + kGap, y, std::max(0, width() - left - w - kGap), 1), rule);
    painter.setFont(OV::caption());
    painter.setPen(OV::muted(dark));
    live::drawOutsideText(painter, QRect(left, 0, w, height()), Qt::AlignCenter, layoutDirection(), shown,
                          live::ownDirection(title_));
}

} // namespace ov
