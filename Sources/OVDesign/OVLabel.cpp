#include "OVDesign/OVLabel.hpp"

#include "OVDesign/PlainText.hpp"
#include "OVDesign/TextLines.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <cmath>
#include <utility>

namespace ov {

namespace {

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// `text` with every kind of line break as the one a text layout breaks at.
QString withLayoutBreaks(QString text) {
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : text)
        if (isLineBreak(c)) c = QChar::LineSeparator;
    return text;
}

// `text` on one line: each line break ("\r\n" counts as one) becomes a space.
QString flattened(const QString& text) {
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : line)
        if (isLineBreak(c)) c = QLatin1Char(' ');
    return line;
}

} // namespace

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
    forgetHeight();
    oneLine_ = flattened(text_);
    textWidth_ = fontMetrics().horizontalAdvance(oneLine_);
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
    if (on == wordWrap() && (on || maxLines_ == 0)) return;
    maxLines_ = 0;
    QLabel::setWordWrap(on);
    showFitted();
    updateGeometry();
}

void OVLabel::setMaximumLines(int lines) {
    lines = qMax(0, lines);
    if (lines == maxLines_) return;
    maxLines_ = lines;
    // The lines are broken here, not by QLabel, which could not elide the last one.
    QLabel::setWordWrap(maxLines_ == 0);
    showFitted();
    updateGeometry();
}

void OVLabel::setToolTipText(const QString& tip) {
    callerTip_ = boundedText(tip);
    applyToolTip();
}

QStringList OVLabel::wrappedLines(int width, bool* cut) const {
    *cut = false;
    const QString text = withLayoutBreaks(text_);
    QStringList lines;
    for (const LineSpan& span : lineSpans(text, font(), width, QTextOption::WrapAtWordBoundaryOrAnywhere)) {
        if (lines.size() == maxLines_ - 1) {
            // The last line allowed takes the rest of the text.
            *cut = span.start + span.length < text.size();
            const QString rest = *cut ? flattened(text.mid(span.start)) : text;
            lines << lineText(rest, *cut ? LineSpan{0, int(rest.size())} : span);
            break;
        }
        lines << lineText(text, span);
    }
    if (lines.isEmpty()) lines << QString();
    return lines;
}

bool OVLabel::hasHeightForWidth() const {
    return maxLines_ > 0 || QLabel::hasHeightForWidth();
}

int OVLabel::heightForWidth(int width) const {
    // One line is as high at any width; only wrapped text is measured and kept.
    if (maxLines_ == 0 && !wordWrap()) return QLabel::heightForWidth(width);
    const HeightForWidth key{width, contentsMargins(), margin(), indent(), maxLines_, wordWrap(), 0};
    const auto same = [&](const HeightForWidth& cached) {
        return cached.width == key.width && cached.margins == key.margins && cached.margin == key.margin &&
               cached.indent == key.indent && cached.maxLines == key.maxLines &&
               cached.wordWrap == key.wordWrap;
    };
    if (heightCache_ && same(*heightCache_)) return heightCache_->height;
    HeightForWidth measured = key;
    measured.height = measureHeight(width);
    heightCache_ = measured;
    return measured.height;
}

int OVLabel::measureHeight(int width) const {
    if (maxLines_ == 0) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    bool cut = false;
    const auto lines = wrappedLines(width - m.left() - m.right() - 2 * margin(), &cut);
    return static_cast<int>(lines.size()) * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

void OVLabel::setElideMode(Qt::TextElideMode mode) {
    if (mode == elideMode_) return;
    elideMode_ = mode;
    showFitted();
}

QSize OVLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int margin = 2 * this->margin();
    if (maxLines_ > 0) {
        // Up to about forty characters wide, then as high as the lines that takes.
        const int width =
            qMin(textWidth_, 40 * fontMetrics().averageCharWidth()) + m.left() + m.right() + margin;
        return {width, heightForWidth(width)};
    }
    if (wordWrap()) return QLabel::sizeHint();
    return {textWidth_ + m.left() + m.right() + margin,
            fontMetrics().height() + m.top() + m.bottom() + margin};
}

QSize OVLabel::minimumSizeHint() const {
    if (maxLines_ > 0) {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(QChar(0x2026)) + m.left() + m.right() + 2 * margin(),
                fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
    }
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

void OVLabel::paintEvent(QPaintEvent* event) {
    if (!wordWrap() || maxLines_ > 0) {
        QLabel::paintEvent(event);
        return;
    }
    // Wrapped text is drawn line by line at the breaks the label measured its height with, each line
    // without the space it broke at. Drawn whole, a right-to-left line keeps that space at its end, on its
    // left, and a right-aligned line then stops one space short of the right edge.
    const QRectF area = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = withLayoutBreaks(QLabel::text());
    QStringList lines;
    for (const LineSpan& span : lineSpans(shown, font(), area.width()))
        lines << lineText(shown, span);
    const QFontMetricsF metrics(font());
    const qreal height = lines.size() * metrics.lineSpacing() - metrics.leading();
    const Qt::Alignment align = QLabel::alignment();
    qreal y = area.top();
    if (align & Qt::AlignBottom)
        y = area.bottom() + 1 - height;
    else if (align & Qt::AlignVCenter)
        y = area.top() + (area.height() - height) / 2;
    // As the label draws its text: the direction of its own text, the alignment already made absolute.
    const int flags = ((align & Qt::AlignHorizontal_Mask) | Qt::AlignTop).toInt() |
                      (shown.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    for (const QString& line : std::as_const(lines)) {
        painter.drawText(QRectF(area.left(), std::round(y), area.width(), metrics.height()), flags, line);
        y += metrics.lineSpacing();
    }
}

void OVLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        forgetHeight();
        textWidth_ = fontMetrics().horizontalAdvance(oneLine_);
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
    const int width = qMax(0, contentsRect().width() - 2 * margin());
    QString shown;
    if (maxLines_ > 0) {
        bool cut = false;
        QStringList lines = wrappedLines(width, &cut);
        elided_ = false;
        if (cut) {
            // The rest of the text, its line breaks as spaces, elided to the last line.
            const QString last = fontMetrics().elidedText(lines.back(), Qt::ElideRight, width);
            elided_ = last != lines.back();
            lines.back() = last;
        }
        shown = lines.join(QLatin1Char('\n'));
    } else if (wordWrap()) {
        shown = text_;
        elided_ = false;
    } else {
        shown = oneLine_;
        if (elideMode_ != Qt::ElideNone && textWidth_ > width)
            shown = fontMetrics().elidedText(oneLine_, elideMode_, width);
        elided_ = shown != oneLine_;
    }
    if (shown != QLabel::text()) QLabel::setText(shown);
    applyToolTip();
}

void OVLabel::applyToolTip() {
    // While the text is elided the tool tip is the whole text; otherwise the caller's, if it gave one with
    // setToolTipText(). A tool tip set with QWidget::setToolTip() is left alone while nothing is elided.
    QString tip;
    if (elided_)
        tip = text_;
    else if (!callerTip_.isEmpty())
        tip = callerTip_;
    else if (!tipIsOurs_)
        return;
    if (plainToolTip(tip) != toolTip()) setPlainToolTip(this, tip);
    tipIsOurs_ = !tip.isEmpty();
}

void OVLabel::applyTone() {
    // Compared first: setting the palette sends another palette change, which then finds nothing to do.
    const QColor colour = Theme::ink(this, tone_);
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

OVLabel* hintLabel(const QString& text, QWidget* parent, const QFont& font, Token tone) {
    auto* label = new OVLabel(text, font, tone, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace ov
