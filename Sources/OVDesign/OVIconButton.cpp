/*
 * Shows a symbol as a square button, with a faint wash under the pointer and a ring on keyboard
 * focus. The setters store a value and ask for a repaint, and paintEvent() reads them all afresh.
 * One text serves as both tool tip and accessible name, and is read back from the latter.
 */
#include "OVDesign/OVIconButton.hpp"

#include "OVDesign/OVButton.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"

#include <QPainter>

namespace ov {

OVIconButton::OVIconButton(const QString& symbol, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the wash in paintEvent() depends
    // on.
    setAttribute(Qt::WA_Hover);
    setToolTipText(toolTip);
}

void OVIconButton::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void OVIconButton::setToolTipText(const QString& text) {
    const QString bounded = boundedText(text);
    setPlainToolTip(this, bounded);
    setAccessibleName(bounded);
}

void OVIconButton::setTone(Token tone) {
    if (tone == tone_) return;
    tone_ = tone;
    update();
}

void OVIconButton::setSymbolSize(int size) {
    // A size of zero or less is ignored and the old one kept.
    if (size == symbolSize_ || size <= 0) return;
    symbolSize_ = size;
    updateGeometry();
    update();
}

QSize OVIconButton::sizeHint() const {
    // Leaves 5 around the symbol, but never under 28: a symbol of 17 gives 28, one of 24 gives 34.
    const int side = qMax(28, symbolSize_ + 10);
    return {side, side};
}

void OVIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Theme::isDark(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dims wash and symbol alike: pressed, the wash shows at 0.75 * 0.08 = 0.06.
    painter.setOpacity(!isEnabled() ? OVButtonStyle::disabledOpacity
                       : isDown()   ? OVButtonStyle::pressedOpacity
                                    : 1.0);
    if (underMouse() && isEnabled()) {
        QColor hover = OV::text(dark);
        hover.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(QRectF(rect()), OV::radiusS, OV::radiusS);
    }
    const QSizeF side(symbolSize_, symbolSize_);
    const QRectF box(QRectF(rect()).center() - QPointF(side.width() / 2, side.height() / 2), side);
    OVSymbol::paint(painter, symbol_, box, Theme::ink(tone_, dark), layoutDirection());
    if (hasFocus()) {
        // Back to full, so the focus ring is not dimmed while the button is pressed.
        painter.setOpacity(1.0);
        painter.setPen(QPen(OV::accent(dark), 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), OV::radiusS, OV::radiusS);
    }
}

} // namespace ov
