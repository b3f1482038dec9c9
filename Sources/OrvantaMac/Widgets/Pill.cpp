/*
 * Measures and paints a capsule holding a row of texts, symbols and dots, and wraps it in a
 * passive widget and a button. The face does the measuring and painting; the widgets keep one,
 * pass their own rectangle, scheme and direction to it, and replace it through setFace, which
 * chooses between a new layout and a repaint. Size hints, elision and painting share partWidth,
 * gapBefore and elidingRoom, so a change to one of these must suit all three or texts will be cut
 * or misplaced.
 */
#include "OrvantaMac/Widgets/Pill.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace ov::live {

QColor Tone::resolve(bool dark) const {
    QColor colour = fixed ? *fixed : Theme::color(token, dark);
    // The opacity multiplies the alpha the colour already has: a fixed colour at 0.5 with an
    // opacity of 0.5 comes out at 0.25.
    if (opacity < 1.0) colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

// Differs from resolve in asking the theme for the token's ink; a fixed colour is the same in
// both.
QColor Tone::resolveInk(bool dark) const {
    QColor colour = fixed ? *fixed : Theme::ink(token, dark);
    if (opacity < 1.0) colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

PillPart PillPart::text(const QString& value, const QFont& font, Tone tone) {
    PillPart part;
    part.kind = Kind::text;
    part.value = boundedText(value);
    part.font = font;
    part.tone = tone;
    return part;
}

PillPart PillPart::symbol(const QString& name, const QFont& font, Tone tone) {
    PillPart part;
    part.kind = Kind::symbol;
    part.value = name;
    part.font = font;
    part.tone = tone;
    return part;
}

PillPart PillPart::dot(int size, Tone tone) {
    PillPart part;
    part.kind = Kind::dot;
    part.dotSize = size;
    part.tone = tone;
    return part;
}

// ---- Face ----------------------------------------------------------------------------------------------

int PillFace::partWidth(const PillPart& part) const {
    switch (part.kind) {
    case PillPart::Kind::dot:
        return part.dotSize;
    case PillPart::Kind::symbol:
        // A symbol gets a square cell as high as its font's line.
        return QFontMetrics(part.font).height();
    case PillPart::Kind::text: {
        // One pixel of slack: painted text is measured in fractions and would be shortened at an exact fit.
        const QFontMetrics metrics(part.font);
        // With a template the width follows the template and not the value, so a changing text
        // keeps its place and the pill its size.
        return metrics.horizontalAdvance(part.sizeTemplate.isEmpty() ? part.value : part.sizeTemplate) + 1;
    }
    }
    return 0;
}

// Adds up the parts, the gaps between them and the padding. With a padding of 8 and a gap of 4, a
// dot of 6 and a text of 40 give 6 + 4 + 40 + 16 = 66; leaving out that text, if it elides, gives
// 22.
QSize PillFace::hintOf(bool withCollapsed) const {
    int width = 0;
    int height = 0;
    bool first = true;
    for (const PillPart& part : parts) {
        // Taken before the skip below, so a text that is left out still counts for the height and
        // collapsing does not make the pill lower.
        height = std::max(height,
                          part.kind == PillPart::Kind::dot ? part.dotSize : QFontMetrics(part.font).height());
        if (!withCollapsed && part.elides && part.kind == PillPart::Kind::text) continue;
        width += partWidth(part);
        if (!first) width += gapBefore(part);
        first = false;
    }
    return {width + 2 * paddingX, height + 2 * paddingY};
}

QSize PillFace::sizeHint() const {
    return hintOf(!collapsed);
}

QSize PillFace::fullSizeHint() const {
    return hintOf(true);
}

QSize PillFace::minimumSizeHint() const {
    // A collapsible face can shrink until its eliding text is gone. Otherwise that text gives up
    // what it has beyond minimumTextWidth: were that 24, a text of 60 would take 36 off the hint,
    // and one of 20 nothing.
    if (collapsible) return hintOf(false);
    QSize hint = sizeHint();
    for (const PillPart& part : parts)
        if (part.elides && part.kind == PillPart::Kind::text)
            hint.rwidth() -= std::max(0, partWidth(part) - minimumTextWidth);
    return hint;
}

// Reads the full values, including a text that is elided or collapsed away at the moment; symbols
// and dots add nothing.
QString PillFace::spokenText() const {
    QStringList texts;
    for (const PillPart& part : parts)
        if (part.kind == PillPart::Kind::text && !part.value.trimmed().isEmpty())
            texts << part.value.trimmed();
    return texts.join(QLatin1Char(' '));
}

// With a width of 100, a padding of 8, a dot of 6 and a gap of 4 the text is left 100 - 16 - 6 - 4
// = 74. When the fixed parts alone need more than the width, the result is 0 and not negative.
int PillFace::elidingRoom(int width) const {
    // What is left of `width` for the eliding text once every other part has its width.
    int others = 2 * paddingX;
    bool first = true;
    for (const PillPart& part : parts) {
        if (leftOut(part)) continue;
        if (!first) others += gapBefore(part);
        first = false;
        if (!(part.elides && part.kind == PillPart::Kind::text)) others += partWidth(part);
    }
    return std::max(0, width - others);
}

// The first eliding text gives the answer. Its value is measured rather than its template, with
// the same pixel of slack as in partWidth.
bool PillFace::isElided(int width) const {
    for (const PillPart& part : parts)
        if (part.elides && part.kind == PillPart::Kind::text)
            return !leftOut(part) &&
                   QFontMetrics(part.font).horizontalAdvance(part.value) + 1 > elidingRoom(width);
    return false;
}

void PillFace::paint(QPainter& painter, const QRect& rect, bool dark, Qt::LayoutDirection direction) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect);
    QPainterPath capsule;
    // A radius of half the height turns the short sides into half circles.
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.fillPath(capsule, fill.resolve(dark));

    // The content is centred; when the pill is narrower than its hint only the eliding text gives way.
    const int room = elidingRoom(rect.width());
    std::vector<int> widths;
    int content = 0;
    bool first = true;
    for (const PillPart& part : parts) {
        int w = leftOut(part) ? 0 : partWidth(part);
        if (part.elides && part.kind == PillPart::Kind::text) w = std::min(w, room);
        // Parts that are left out get an entry of 0 too, because the drawing loop looks up widths
        // by the part's index.
        widths.push_back(w);
        content += w;
        if (leftOut(part)) continue;
        if (!first) content += gapBefore(part);
        first = false;
    }
    // Content of 60 in a pill of 100 starts 20 from the left. Content of 90 would start at 5, so
    // with a padding of 8 it starts at 8 instead.
    int x = rect.left() + std::max(paddingX, (rect.width() - content) / 2);

    first = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const PillPart& part = parts[i];
        if (leftOut(part)) continue;
        if (!first) x += gapBefore(part);
        first = false;
        const int w = widths[i];
        // A dot is a fill; a text or symbol takes the tone's colour for text.
        const QColor colour =
            part.kind == PillPart::Kind::dot ? part.tone.resolve(dark) : part.tone.resolveInk(dark);
        const int lineHeight =
            part.kind == PillPart::Kind::dot ? part.dotSize : QFontMetrics(part.font).height();
        QRect box(x, rect.top() + (rect.height() - lineHeight) / 2, w, lineHeight);
        // Positions are counted from the left and mirrored here for right-to-left: in a pill of
        // 100, a box at 10 that is 20 wide moves to 70.
        box = QStyle::visualRect(direction, rect, box);
        switch (part.kind) {
        case PillPart::Kind::dot:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(QRectF(box));
            break;
        case PillPart::Kind::symbol:
            OVSymbol::paint(painter, part.value, box, colour, direction);
            break;
        case PillPart::Kind::text: {
            const QFontMetrics metrics(part.font);
            const QString shown =
                part.elides ? metrics.elidedText(part.value, Qt::ElideRight, w) : part.value;
            painter.setFont(part.font);
            painter.setPen(colour);
            painter.setLayoutDirection(direction);
            // A text narrower than its template keeps to the template's edge or centre, as the part says.
            painter.drawText(
                box, Qt::AlignVCenter | (part.alignment & Qt::AlignHorizontal_Mask) | Qt::TextSingleLine,
                shown);
            break;
        }
        }
        x += w;
    }
    painter.restore();
}

// ---- Widgets -------------------------------------------------------------------------------------------

namespace {

// True when the new face needs a new layout (its size changed), false when a repaint will do.
bool sizeChanged(const PillFace& before, const PillFace& after) {
    // Both hints are compared because a layout uses both. A new text under an unchanged template
    // leaves them equal, so a countdown costs a repaint alone.
    return before.sizeHint() != after.sizeHint() || before.minimumSizeHint() != after.minimumSizeHint();
}

} // namespace

Pill::Pill(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Pill::setFace(PillFace face) {
    if (face == face_) return;
    // Must come before the move below, while the old and the new face are both intact.
    const bool relayout = sizeChanged(face_, face);
    face_ = std::move(face);
    setAccessibleName(face_.spokenText());
    if (relayout) updateGeometry();
    update();
}

void Pill::setPartText(std::size_t index, const QString& text) {
    // An index past the last part is ignored. The change is made on a copy, so that setFace can
    // still compare it with the old face.
    if (index >= face_.parts.size()) return;
    PillFace next = face_;
    next.parts[index].value = boundedText(text);
    setFace(std::move(next));
}

void Pill::setPartTone(std::size_t index, Tone tone) {
    if (index >= face_.parts.size()) return;
    PillFace next = face_;
    next.parts[index].tone = tone;
    setFace(std::move(next));
}

QSize Pill::sizeHint() const {
    return face_.sizeHint();
}

QSize Pill::minimumSizeHint() const {
    return face_.minimumSizeHint();
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    face_.paint(painter, rect(), Theme::isDark(this), layoutDirection());
}

PillButton::PillButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PillButton::setFace(PillFace face) {
    if (face == face_) return;
    const bool relayout = sizeChanged(face_, face);
    face_ = std::move(face);
    setAccessibleName(face_.spokenText());
    // The tooltip carries the whole text, which the pill may be showing shortened or not at all.
    setPlainToolTip(this, face_.spokenText());
    if (relayout) updateGeometry();
    update();
}

void PillButton::setCollapsed(bool collapsed) {
    PillFace next = face_;
    // A face that is not collapsible stays expanded whatever is asked. minimumSizeHint relies on
    // this, since it subtracts from sizeHint as if the eliding text were counted there.
    next.collapsed = collapsed && next.collapsible;
    setFace(std::move(next));
}

QSize PillButton::sizeHint() const {
    return face_.sizeHint();
}

QSize PillButton::minimumSizeHint() const {
    return face_.minimumSizeHint();
}

void PillButton::focusInEvent(QFocusEvent* event) {
    // The ring in paintEvent depends on this flag as well as on the focus, so a click does not
    // have to bring it up.
    focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void PillButton::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    if (isDown()) painter.setOpacity(0.75);
    face_.paint(painter, rect(), dark, layoutDirection());
    if (hasFocus() && focusByKey_) {
        // The face restores the painter to the state it was given, which includes the pressed
        // opacity; the ring is drawn at full strength even while the button is down.
        painter.setOpacity(1.0);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(OV::selection(dark), 2));
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the widget, where it is not clipped.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

} // namespace ov::live
