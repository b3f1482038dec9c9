#include "OVDesign/OVLabel.hpp"

#include "OVDesign/PlainText.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>

namespace ov {

OVLabel::OVLabel(QWidget* parent) : QLabel(parent) {
    init();
}

OVLabel::OVLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    init();
    setText(text);
}

OVLabel::OVLabel(const QString& text, const QFont& font, Token tone, QWidget* parent) : QLabel(parent) {
    init();
    setFont(font);
    tone_ = tone;
    applyTone();
    setText(text);
}

void OVLabel::init() {
    QLabel::setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyAlignment();
    applyTone();
}

void OVLabel::setText(const QString& text) {
    const QString bounded = boundedText(text);
    if (bounded == text_ && !text_.isEmpty()) return;
    text_ = bounded;
    textWidth_ = fontMetrics().horizontalAdvance(text_);
    setAccessibleName(text_);
    showFitted();
    updateGeometry();
}

void OVLabel::setTone(Token tone) {
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

void OVLabel::setWordWrap(bool on) {
    if (on == wordWrap()) return;
    QLabel::setWordWrap(on);
    showFitted();
    updateGeometry();
}

void OVLabel::setElideMode(Qt::TextElideMode mode) {
    if (mode == elideMode_) return;
    elideMode_ = mode;
    showFitted();
}

QSize OVLabel::sizeHint() const {
    if (wordWrap()) return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    const int margin = 2 * this->margin();
    return {textWidth_ + m.left() + m.right() + margin,
            fontMetrics().height() + m.top() + m.bottom() + margin};
}

QSize OVLabel::minimumSizeHint() const {
    if (wordWrap()) return QLabel::minimumSizeHint();
    QSize size = sizeHint();
    if (elideMode_ != Qt::ElideNone) {
        const QMargins m = contentsMargins();
        size.setWidth(qMin(size.width(), fontMetrics().horizontalAdvance(QChar(0x2026)) + m.left() +
                                             m.right() + 2 * margin()));
    }
    return size;
}

void OVLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showFitted();
}

void OVLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        textWidth_ = fontMetrics().horizontalAdvance(text_);
        showFitted();
        updateGeometry();
        break;
    case QEvent::LayoutDirectionChange:
        applyAlignment();
        break;
    case QEvent::PaletteChange: // the window changed scheme
    case QEvent::ParentChange:  // now inside another window
        applyTone();
        break;
    default:
        break;
    }
}

void OVLabel::setAlignment(Qt::Alignment alignment) {
    if (alignment == logicalAlignment_) return;
    logicalAlignment_ = alignment;
    applyAlignment();
}

void OVLabel::applyAlignment() {
    QLabel::setAlignment(QStyle::visualAlignment(layoutDirection(), logicalAlignment_) | Qt::AlignAbsolute);
}

void OVLabel::showFitted() {
    QString shown = text_;
    if (!wordWrap() && elideMode_ != Qt::ElideNone && textWidth_ > contentsRect().width() - 2 * margin())
        shown = fontMetrics().elidedText(text_, elideMode_, qMax(0, contentsRect().width() - 2 * margin()));
    if (shown != QLabel::text()) QLabel::setText(shown);
    // The tool tip is ours only while the text is elided; a caller's own tool tip is left alone.
    if (shown != text_) {
        const QString tip = plainToolTip(text_);
        if (tip != toolTip()) setToolTip(tip);
        tipIsOurs_ = true;
    } else if (tipIsOurs_) {
        setToolTip(QString());
        tipIsOurs_ = false;
    }
}

void OVLabel::applyTone() {
    // Compared first: setting the palette sends another palette change, which then finds nothing to do.
    const QColor colour = Theme::color(this, tone_);
    QColor dimmed = colour;
    dimmed.setAlphaF(0.4f);
    QPalette p = palette();
    if (p.color(QPalette::Active, QPalette::WindowText) == colour &&
        p.color(QPalette::Inactive, QPalette::WindowText) == colour &&
        p.color(QPalette::Disabled, QPalette::WindowText) == dimmed)
        return;
    p.setColor(QPalette::Active, QPalette::WindowText, colour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    setPalette(p);
}

} // namespace ov
