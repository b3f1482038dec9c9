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
    // Drawn here rather than by QLabel, which takes the paragraph direction from the text's first strong
    // character: a Hebrew name in front of an address would turn the whole line around. Here the paragraph
    // is left to right whatever the text holds.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int flags = Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextForceLeftToRight;
    flags |= wordWrap() ? Qt::AlignTop | Qt::TextWordWrap : Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(area, flags, text());
}

void OVTechText::applyTone() {
    const QColor colour = Theme::ink(this, tone_);
    QPalette p = palette();
    if (p.color(QPalette::Active, QPalette::WindowText) == colour &&
        p.color(QPalette::Inactive, QPalette::WindowText) == colour)
        return;
    p.setColor(QPalette::Active, QPalette::WindowText, colour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    setPalette(p);
}

} // namespace ov
