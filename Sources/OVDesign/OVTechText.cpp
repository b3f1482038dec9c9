#include "OVDesign/OVTechText.hpp"

#include "OVDesign/PlainText.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace ov {

OVTechText::OVTechText(QWidget* parent) : QLabel(parent) {
    QLabel::setTextFormat(Qt::PlainText);
    setLayoutDirection(Qt::LeftToRight);
    // Absolute: left stays left when the page around is right to left.
    setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFont(OV::body());
    applyTone();
}

OVTechText::OVTechText(const QString& text, QWidget* parent) : OVTechText(parent) {
    setText(text);
}

void OVTechText::setText(const QString& text) {
    const QString bounded = boundedText(text);
    if (bounded == QLabel::text()) return;
    QLabel::setText(bounded);
    setAccessibleName(bounded);
}

void OVTechText::setTone(Token tone) {
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

void OVTechText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::LayoutDirectionChange:
        // A right-to-left window hands its direction down; this text keeps left to right.
        if (layoutDirection() != Qt::LeftToRight) setLayoutDirection(Qt::LeftToRight);
        break;
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
        applyTone();
        break;
    default:
        break;
    }
}

void OVTechText::paintEvent(QPaintEvent* event) {
    // The paragraph direction is left to right whatever the first strong character is (a Hebrew device
    // name inside an address would otherwise turn the whole line around).
    QLabel::paintEvent(event);
}

void OVTechText::applyTone() {
    const QColor colour = Theme::color(this, tone_);
    QPalette p = palette();
    if (p.color(QPalette::Active, QPalette::WindowText) == colour &&
        p.color(QPalette::Inactive, QPalette::WindowText) == colour)
        return;
    p.setColor(QPalette::Active, QPalette::WindowText, colour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    setPalette(p);
}

} // namespace ov
