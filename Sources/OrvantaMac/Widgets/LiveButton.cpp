#include "OrvantaMac/Widgets/LiveButton.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/Spinner.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

namespace ov::live {

namespace {

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 6;
constexpr int kSymbolGap = 5;

// The room between symbol and label; a symbol without a label stands alone, centred.
int symbolGap(const QString& label) {
    return label.isEmpty() ? 0 : kSymbolGap;
}

} // namespace

LiveButton::LiveButton(const QString& label, Look look, std::optional<Token> tint, QWidget* parent)
    : QPushButton(parent), look_(look), tint_(tint), spinnerSize_(Spinner::smallSize) {
    setFont(OV::caption());
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setLabel(label);
}

void LiveButton::setLabel(const QString& label) {
    const QString bounded = boundedText(label);
    if (bounded == label_) return;
    label_ = bounded;
    if (spoken_.isEmpty()) setAccessibleName(label_);
    // With a template the size does not follow the label: a repaint is all a new label needs.
    if (templates_.isEmpty()) updateGeometry();
    update();
}

void LiveButton::setLook(Look look) {
    if (look == look_) return;
    look_ = look;
    update();
}

void LiveButton::setTint(std::optional<Token> tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void LiveButton::setSymbol(const QString& name) {
    if (name == symbol_) return;
    symbol_ = name;
    updateGeometry();
    update();
}

void LiveButton::setSizeTemplate(const QString& sample) {
    setSizeTemplates(sample.isEmpty() ? QStringList() : QStringList{sample});
}

void LiveButton::setSizeTemplates(const QStringList& samples) {
    if (samples == templates_) return;
    templates_ = samples;
    updateGeometry();
}

void LiveButton::setShortestLabel(const QString& shortest) {
    if (shortest == shortest_) return;
    shortest_ = shortest;
    updateGeometry();
}

void LiveButton::setSpokenName(const QString& name) {
    if (name == spoken_) return;
    spoken_ = name;
    setAccessibleName(spoken_.isEmpty() ? label_ : spoken_);
}

void LiveButton::setFlushLeading(bool on) {
    if (on == flushLeading_) return;
    flushLeading_ = on;
    updateGeometry();
    update();
}

void LiveButton::setWaiting(bool waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    if (waiting_ && !spinner_) {
        spinner_ = new Spinner(spinnerSize_, this);
        spinner_->setObjectName(QStringLiteral("spinner"));
        spinner_->setColour([this] { return labelColor(Theme::isDark(this)); });
        placeSpinner();
    }
    // The size hint is the label's either way: the button keeps its width and its row stays still.
    if (spinner_) spinner_->setVisible(waiting_);
    update();
}

void LiveButton::setSpinnerSize(int size) {
    if (size == spinnerSize_) return;
    spinnerSize_ = size;
    placeSpinner();
}

void LiveButton::placeSpinner() {
    if (!spinner_) return;
    const int side = std::min(spinnerSize_, height());
    spinner_->setFixedSize(side, side);
    spinner_->move((width() - side) / 2, (height() - side) / 2);
}

void LiveButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeSpinner();
}

int LiveButton::paddingX() const {
    return (flushLeading_ ? 1 : 2) * kPaddingX;
}

QSize LiveButton::hintFor(const QString& text) const {
    const QFontMetrics metrics(font());
    // Two pixels of slack: the painted text is measured in fractions and would be elided at an exact fit.
    int width = metrics.horizontalAdvance(text) + paddingX() + 2;
    if (!symbol_.isEmpty()) width += metrics.height() + symbolGap(text);
    return {width, metrics.height() + 2 * kPaddingY};
}

QSize LiveButton::sizeHint() const {
    if (templates_.isEmpty()) return hintFor(label_);
    // Measured now, in the font the button has now: the widest sample may differ from font to font.
    QSize hint;
    for (const QString& sample : templates_)
        hint = hint.expandedTo(hintFor(sample));
    return hint;
}

QSize LiveButton::minimumSizeHint() const {
    // A long name may shrink to its elided start (or its shortest form); the height stays.
    int width = 0;
    if (!shortest_.isEmpty()) {
        width = hintFor(shortest_).width();
    } else {
        const QFontMetrics metrics(font());
        width = metrics.horizontalAdvance(QStringLiteral("W…")) + paddingX();
        if (!symbol_.isEmpty()) width += metrics.height() + symbolGap(label_);
    }
    return {std::min(width, sizeHint().width()), sizeHint().height()};
}

QColor LiveButton::labelColor(bool dark) const {
    switch (look_) {
    case Look::prominent:
        return QColor(Qt::white);
    case Look::bordered:
        return tint_ ? Theme::ink(*tint_, dark) : OV::text(dark);
    case Look::borderless:
        return Theme::ink(tint_.value_or(Token::accent), dark);
    }
    return OV::text(dark);
}

int LiveButton::labelRoom() const {
    const QFontMetrics metrics(font());
    const int symbolSize = symbol_.isEmpty() ? 0 : metrics.height();
    return std::max(0, width() - paddingX() - (symbolSize ? symbolSize + symbolGap(label_) : 0));
}

QString LiveButton::shownLabel() const {
    return QFontMetrics(font()).elidedText(label_, Qt::ElideRight, labelRoom());
}

bool LiveButton::isElided() const {
    return shownLabel() != label_;
}

void LiveButton::focusInEvent(QFocusEvent* event) {
    focusByKey_ = focusFromKeyboard(event->reason(), focusByKey_);
    QPushButton::focusInEvent(event);
}

void LiveButton::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    // A painter starts in the application's direction, not the button's.
    painter.setLayoutDirection(layoutDirection());
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled() && !waiting_)
        painter.setOpacity(0.4);
    else if (isDown())
        painter.setOpacity(0.75);

    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, OV::radiusS, OV::radiusS);
    // What the focus ring covers, as it shows over the card.
    QColor under = OV::surface(dark);
    QColor edge = under;
    if (look_ == Look::bordered) {
        QColor fill = tint_ ? Theme::color(*tint_, dark) : OV::raised(dark);
        QColor border = tint_ ? Theme::color(*tint_, dark) : OV::line(dark);
        if (tint_) {
            fill.setAlphaF(0.15);
            border.setAlphaF(0.5);
        }
        painter.fillPath(shape, fill);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
        under = OV::over(fill, under);
        edge = OV::over(border, under);
    } else if (look_ == Look::prominent) {
        under = edge = tint_ ? Theme::color(*tint_, dark) : OV::accentStrong(dark);
        painter.fillPath(shape, under);
    }
    if (hasFocus() && focusByKey_)
        drawFocusRing(painter, QRectF(rect()), OV::radiusS, dark, {under, edge}, labelColor(dark));
    // The spinner stands where symbol and label were.
    if (waiting_) return;

    const QColor colour = labelColor(dark);
    const QFontMetrics metrics(font());
    const int symbolSize = symbol_.isEmpty() ? 0 : metrics.height();
    const QString shown = shownLabel();
    const int textWidth = metrics.horizontalAdvance(shown);
    const int contentWidth = textWidth + (symbolSize ? symbolSize + symbolGap(label_) : 0);
    // Laid out left to right, then mirrored as a whole in a right-to-left layout.
    const int startX = flushLeading_ ? 0 : (width() - contentWidth) / 2;
    QRect symbolRect(startX, (height() - symbolSize) / 2, symbolSize, symbolSize);
    QRect textRect(startX + (symbolSize ? symbolSize + symbolGap(label_) : 0), 0, textWidth, height());
    symbolRect = QStyle::visualRect(layoutDirection(), rect(), symbolRect);
    textRect = QStyle::visualRect(layoutDirection(), rect(), textRect);
    if (symbolSize) OVSymbol::paint(painter, symbol_, symbolRect, colour, layoutDirection());
    painter.setPen(colour);
    painter.setFont(font());
    // The label reads in its own direction ("GO!" keeps its mark at the end in a right-to-left window).
    const int own = shown.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | own, shown);
}

} // namespace ov::live
