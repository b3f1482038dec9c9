/*
 * Sizes and draws push buttons whose look follows from a tier and a destructive flag. The style
 * object derives font, height and label colour from those two and paints from plain values, so it
 * needs no widget. The widget keeps the unescaped label for measuring, painting and its accessible
 * name, and hands Qt an escaped copy. Measuring and painting add up the same padding, symbol side
 * and gap, so a change to one must be made in the other or labels are elided at their preferred
 * width.
 */
#include "OVDesign/OVButton.hpp"

#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QtMath>

namespace ov {

namespace {

constexpr int symbolSide = 17;
constexpr int iconGap = 6;

} // namespace

QFont OVButtonStyle::font() const {
    return tier == Tier::primary ? OV::headline() : OV::label();
}

int OVButtonStyle::height() const {
    return tier == Tier::primary ? 50 : 44;
}

QColor OVButtonStyle::labelColor(bool dark) const {
    // Tested before the destructive flag: a destructive primary button shows danger in its fill,
    // so its label stays white.
    if (tier == Tier::primary) return Qt::white;
    if (destructive) return OV::dangerInk(dark);
    return tier == Tier::quiet ? OV::accent(dark) : OV::text(dark);
}

void OVButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& label, const QIcon& icon,
                          bool dark, bool enabled, bool pressed, Qt::LayoutDirection direction,
                          const QString& symbol) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied into the caller's opacity, not set over it: a disabled button drawn at 0.5 comes
    // out at 0.5 * 0.4 = 0.2. Disabled wins over pressed.
    painter.setOpacity(painter.opacity() * (!enabled ? disabledOpacity : pressed ? pressedOpacity : 1.0));
    switch (tier) {
    case Tier::primary:
        painter.setPen(Qt::NoPen);
        painter.setBrush(destructive ? OV::dangerStrong() : OV::accentStrong(dark));
        painter.drawRoundedRect(rect, OV::radiusM, OV::radiusM);
        break;
    case Tier::secondary: {
        // A copy, since the alpha set below must not reach the shared danger colour.
        QColor border = destructive ? OV::danger() : OV::line(dark);
        if (destructive) border.setAlphaF(0.5f);
        painter.setPen(QPen(border, 1.0));
        painter.setBrush(OV::raised(dark));
        // The 1-wide border lies inside the edge.
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), OV::radiusM - 0.5, OV::radiusM - 0.5);
        break;
    }
    case Tier::quiet:
        break;
    }

    const QFont labelFont = font();
    const QFontMetricsF metrics(labelFont);
    const QRectF inner = rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    const bool drawsSymbol = OVSymbol::exists(symbol);
    const bool hasIcon = drawsSymbol || !icon.isNull();
    // The gap counts only beside a label, so a lone icon is centred by its own 17.
    const qreal iconSpace = hasIcon ? symbolSide + (label.isEmpty() ? 0 : iconGap) : 0;
    // In a rectangle 100 wide, 76 remain inside the padding and a symbol with its gap takes 23, so
    // a label wider than 53 is elided.
    const QString shown =
        metrics.elidedText(label, Qt::ElideRight, qMax<qreal>(0, inner.width() - iconSpace));
    const qreal contentWidth = iconSpace + metrics.horizontalAdvance(shown);
    // Icon on the leading side of the label, the pair centred.
    const qreal left = inner.center().x() - contentWidth / 2;
    // With a rectangle from 0 to 200 and a label 60 wide, the content is 83 wide and starts at
    // 58.5: icon up to 75.5, text from 81.5 to 141.5. Right to left, the icon moves to 124.5 and
    // the text to 58.5, which keeps the gap of 6.
    QRectF iconRect(left, rect.center().y() - symbolSide / 2.0, hasIcon ? symbolSide : 0, symbolSide);
    QRectF textRect(left + iconSpace, rect.top(), contentWidth - iconSpace, rect.height());
    if (direction == Qt::RightToLeft) {
        iconRect.moveRight(left + contentWidth);
        textRect.moveLeft(left);
    }
    if (drawsSymbol)
        OVSymbol::paint(painter, symbol, iconRect, labelColor(dark), direction);
    else if (hasIcon)
        icon.paint(&painter, iconRect.toAlignedRect(), Qt::AlignCenter, QIcon::Normal);
    painter.setFont(labelFont);
    painter.setPen(labelColor(dark));
    painter.setLayoutDirection(direction);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

OVButton::OVButton(QWidget* parent) : OVButton(QString(), OVButtonStyle(), parent) {}

OVButton::OVButton(const QString& text, OVButtonStyle style, QWidget* parent)
    : QPushButton(parent), style_(style) {
    // Buttons take focus from Tab only, so a click never ends the editing of a text field.
    setFocusPolicy(Qt::TabFocus);
    applyStyle();
    setText(text);
}

void OVButton::setText(const QString& text) {
    const QString bounded = boundedText(text);
    // An empty label never returns here, so the constructor's first call with no text still runs
    // through the steps below.
    if (bounded == label_ && !QPushButton::text().isEmpty()) return;
    label_ = bounded;
    // Doubled, "&" is a literal character to Qt: no mnemonic shortcut is taken from a label.
    QString escaped = label_;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    QPushButton::setText(escaped);
    setAccessibleName(label_);
    updateGeometry();
    update();
}

void OVButton::setSymbol(const QString& name) {
    if (name == symbol_) return;
    symbol_ = name;
    updateGeometry();
    update();
}

bool OVButton::hasIcon() const {
    return OVSymbol::exists(symbol_) || !icon().isNull();
}

void OVButton::setToolTipText(const QString& tip) {
    setPlainToolTip(this, tip);
}

void OVButton::setButtonStyle(OVButtonStyle style) {
    if (style == style_) return;
    style_ = style;
    applyStyle();
    updateGeometry();
    update();
}

// Keeps the widget's font and size policy in step with the style. Measuring and painting ask the
// style for its font, so a setFont() from outside changes neither.
void OVButton::applyStyle() {
    setFont(style_.font());
    setSizePolicy(style_.fillsRow() ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OVButton::sizeHint() const {
    const QFontMetricsF metrics(style_.font());
    // Rounded up so that a fractional width still fits: a label of 40.3 gives 41 + 24 = 65, or 88
    // with a symbol.
    int width = qCeil(metrics.horizontalAdvance(label_)) + 2 * OVButtonStyle::horizontalPadding;
    if (hasIcon()) width += symbolSide + (label_.isEmpty() ? 0 : iconGap);
    // A quiet button is as wide as its label and padding; the others are never narrower than high.
    if (style_.fillsRow()) width = qMax(width, style_.height());
    return {width, style_.height()};
}

// A row-filling button may shrink to 44, where its label is elided; a quiet one never asks for
// less than its full label.
QSize OVButton::minimumSizeHint() const {
    if (!style_.fillsRow()) return sizeHint();
    return {qMin(sizeHint().width(), OV::minHit), style_.height()};
}

bool OVButton::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void OVButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Theme::isDark(this);
    style_.paint(painter, QRectF(rect()), label_, icon(), dark, isEnabled(), isDown(), layoutDirection(),
                 symbol_);
    // The style's paint() has restored the painter, so the ring is drawn at full opacity even on a
    // pressed button, and antialiasing must be set again.
    if (hasFocus()) {
        // A focus ring for keyboard use.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(OV::accent(dark), 2.0));
        painter.setBrush(Qt::NoBrush);
        // Moved in by 1, half the pen's width, so the ring's outer edge meets the widget's edge
        // and is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), OV::radiusM - 1, OV::radiusM - 1);
    }
}

} // namespace ov
