/*
 * Lays out and paints the small controls of the quick start: a grid with as many columns as fit,
 * the template cards, the wizard's toggle, a colour bar, a number stepper and the crew check rows.
 * The painted controls work out their boxes left to right and pass them through placed, which
 * mirrors them for right-to-left layouts. Sizes and painting use the same fonts, gaps and
 * paddings, so a change to one side has to be made on the other. The focusable painted buttons
 * remember whether the keyboard brought the focus and draw a ring only then.
 */
#include "OrvantaMac/Editor/QuickStartWidgets.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>

#include <algorithm>

namespace ov::editor {

namespace {

// The focus ring of a control the keyboard brought the focus to.
void paintFocusRing(QPainter& painter, const QWidget& widget, qreal radius) {
    // Saved and restored so that the ring's pen and brush don't leak into what the caller paints
    // next.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(OV::selection(Theme::isDark(&widget)), 2));
    // The pen is 2 wide and centred on the path: moving in by 1 on each side keeps the whole
    // stroke inside the widget.
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

// A logical (left-to-right) rectangle of `widget` placed for its direction.
QRect placed(const QWidget& widget, const QRect& logical) {
    return QStyle::visualRect(widget.layoutDirection(), widget.rect(), logical);
}

} // namespace

// ---- AdaptiveGridLayout
// ------------------------------------------------------------------------------------

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumn, int horizontalSpacing, int verticalSpacing,
                                       QWidget* parent)
    : ItemListLayout(parent), minimumColumn_(std::max(1, minimumColumn)), hSpacing_(horizontalSpacing),
      vSpacing_(verticalSpacing) {}

// The most columns that fit: n columns need n minimum widths and n - 1 gaps, so adding one gap to
// the width makes the division exact. With 220 and a gap of 10, a width of 450 gives 460 / 230 = 2
// columns and 449 gives 1. Never below 1, also for a width smaller than one column.
int AdaptiveGridLayout::columnsFor(int width) const {
    return std::max(1, (width + hSpacing_) / (minimumColumn_ + hSpacing_));
}

// One column at its minimum width, with the height that all items stacked would need.
QSize AdaptiveGridLayout::minimumSize() const {
    return {minimumColumn_, heightForWidth(minimumColumn_)};
}

QSize AdaptiveGridLayout::sizeHint() const {
    // Prefers two columns: 2 * 220 + 10 = 450 is the smallest width for which columnsFor answers
    // 2.
    const int width = 2 * minimumColumn_ + hSpacing_;
    return {width, heightForWidth(width)};
}

// Walks the rows once and returns the total height; only with apply does it move the items.
// Measuring and placing share this code so that the height promised for a width is the one used.
// No items give 0.
int AdaptiveGridLayout::place(const QRect& rect, bool apply) const {
    const int columns = columnsFor(rect.width());
    // Spreads the width left after the gaps evenly: 500 wide with two columns gives (500 - 10) / 2
    // = 245. The division rounds down, so a few pixels may stay free at the end of a row.
    const int columnWidth = std::max(1, (rect.width() - (columns - 1) * hSpacing_) / columns);
    const Qt::LayoutDirection mirror = direction();
    const QList<QLayoutItem*>& all = items();
    int y = rect.y();
    for (qsizetype first = 0; first < all.size(); first += columns) {
        const qsizetype end = std::min<qsizetype>(first + columns, all.size());
        int rowHeight = 0;
        for (qsizetype i = first; i < end; ++i) {
            const QLayoutItem* item = all.at(i);
            // The tallest item sets the height of the row. Items whose height depends on their
            // width are asked with the real column width, as their size hint may be for another
            // one.
            rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(columnWidth)
                                                                      : item->sizeHint().height());
        }
        if (apply) {
            for (qsizetype i = first; i < end; ++i) {
                const int column = int(i - first);
                const QRect cell(rect.x() + column * (columnWidth + hSpacing_), y, columnWidth, rowHeight);
                // Cells are computed left to right and mirrored within the whole rectangle, so in
                // a right-to-left layout the first item stands at the right.
                all.at(i)->setGeometry(QStyle::visualRect(mirror, rect, cell));
            }
        }
        // The gap goes between rows only: five items in two columns make three rows and two gaps.
        y += rowHeight + (end < all.size() ? vSpacing_ : 0);
    }
    return y - rect.y();
}

// ---- TemplateFace
// ------------------------------------------------------------------------------------------

TemplateFace::TemplateFace(const QString& name, const QString& description, QWidget* parent)
    : QAbstractButton(parent), name_(boundedText(name)), description_(boundedText(description)) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Announces that the height follows from the width; without it a layout would go by the size
    // hint, and a wrapped second line might not fit.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(name_);
    setAccessibleDescription(description_);
    setPlainToolTip(this, description_);
}

// Breaks the description into two lines at most; the second holds all the remaining text, elided
// to the width. Both heightForWidth and paintEvent call it, so the room reserved matches the lines
// drawn. Empty for no text or no width.
QStringList TemplateFace::descriptionLines(int width) const {
    if (description_.isEmpty() || width <= 0) return {};
    // Line breaks become spaces, so the text wraps as one paragraph and a break can't use up one
    // of the two lines.
    const QString text = QString(description_).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(text, OV::caption());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(live::ownDirection(text));
    layout.setTextOption(option);
    QStringList lines;
    int secondStart = -1;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line's length is known only once its width is set, and the next line starts where
        // this one ends.
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // Only the start of the second line is needed: the rest of the text from there is
            // elided below, rather than cut at the wrap point without a mark.
            secondStart = line.textStart();
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (secondStart >= 0) {
        const QFontMetrics metrics(OV::caption());
        lines << metrics.elidedText(text.mid(secondStart).trimmed(), Qt::ElideRight, width);
    }
    return lines;
}

int TemplateFace::heightForWidth(int width) const {
    const int lines = int(descriptionLines(width - 2 * padding).size());
    const int nameHeight = QFontMetrics(OV::label()).height();
    const int lineHeight = QFontMetrics(OV::caption()).height();
    // The gap under the name counts only when there are description lines.
    return 2 * padding + nameHeight + (lines > 0 ? OV::space1 + lines * lineHeight : 0);
}

QSize TemplateFace::sizeHint() const {
    // The same 220 that the card gives the grid as its minimum column.
    const int width = 220;
    return {width, heightForWidth(width)};
}

QSize TemplateFace::minimumSizeHint() const {
    // Room for about six characters of the name; longer names are elided when painted.
    const int width = 2 * padding + QFontMetrics(OV::label()).averageCharWidth() * 6;
    return {width, heightForWidth(width)};
}

void TemplateFace::focusInEvent(QFocusEvent* event) {
    // The earlier value is handed in as well, so the helper can take it into account for the
    // reason at hand. paintEvent reads the flag together with hasFocus, so it needs no reset when
    // the focus leaves.
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void TemplateFace::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), OV::radiusM, OV::radiusM);
    // Painted from back to front: the surface, the tint while pressed, the ring, then the texts.
    painter.fillPath(shape, OV::raised(dark));
    if (isDown())
        painter.fillPath(shape,
                         QColor(OV::line(dark).red(), OV::line(dark).green(), OV::line(dark).blue(), 90));
    if (hasFocus() && focusByKey_) paintFocusRing(painter, *this, OV::radiusM);

    // Has to be the width heightForWidth uses, or the text could wrap into more lines than there
    // is room for.
    const int inner = width() - 2 * padding;
    const QFontMetrics nameMetrics(OV::label());
    const QFontMetrics lineMetrics(OV::caption());
    const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignVCenter;
    painter.setFont(OV::label());
    painter.setPen(OV::text(dark));
    const QRect nameBox = placed(*this, QRect(padding, padding, inner, nameMetrics.height()));
    live::drawOutsideText(painter, nameBox, leading, layoutDirection(),
                          nameMetrics.elidedText(name_, Qt::ElideRight, inner), live::ownDirection(name_));
    painter.setFont(OV::caption());
    painter.setPen(OV::muted(dark));
    int y = padding + nameMetrics.height() + OV::space1;
    for (const QString& line : descriptionLines(inner)) {
        // The direction comes from the whole description and not from the line, so a second line
        // that begins with a word in another script keeps the direction of the first.
        live::drawOutsideText(painter, placed(*this, QRect(padding, y, inner, lineMetrics.height())), leading,
                              layoutDirection(), line, live::ownDirection(description_));
        y += lineMetrics.height();
    }
}

// ---- Disclosure
// --------------------------------------------------------------------------------------------

namespace {
// Arrow, symbol and text stand in a row: the symbol starts at 12 + 6 = 18 and the text at 18 + 16
// + 6 = 40. The size hints and paintEvent both add up these values.
constexpr int kArrowBox = 12;
constexpr int kSymbolBox = 16;
constexpr int kGap = 6;
} // namespace

Disclosure::Disclosure(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFont(OV::label());
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(boundedText(label));
    setAccessibleName(text());
}

QSize Disclosure::sizeHint() const {
    const QFontMetrics metrics(font());
    // 40 up to the text, the text itself and 4 to spare, so that rounding doesn't elide a label
    // that fits.
    return {kArrowBox + kGap + kSymbolBox + kGap + metrics.horizontalAdvance(text()) + 4,
            std::max(24, metrics.height() + 6)};
}

QSize Disclosure::minimumSizeHint() const {
    // Leaves 40 for the text, which paintEvent elides when it needs more.
    return {kArrowBox + kGap + kSymbolBox + kGap + 40, sizeHint().height()};
}

void Disclosure::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void Disclosure::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    const QColor colour = OV::accent(dark);
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() && focusByKey_) paintFocusRing(painter, *this, OV::radiusS);

    const int h = height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The triangle points along the reading direction while closed, down while open.
    const QRectF arrow(placed(*this, QRect(0, (h - kArrowBox) / 2, kArrowBox, kArrowBox)));
    const QPointF c = arrow.center();
    const qreal r = 4;
    QPolygonF triangle;
    // The open triangle looks the same in both directions, so the reading direction is asked only
    // while closed. Around the centre it spans 8 across, from 2 above to 3.2 below.
    if (isChecked())
        triangle << QPointF(c.x() - r, c.y() - r / 2) << QPointF(c.x() + r, c.y() - r / 2)
                 << QPointF(c.x(), c.y() + r * 0.8);
    else if (rtl)
        triangle << QPointF(c.x() + r / 2, c.y() - r) << QPointF(c.x() + r / 2, c.y() + r)
                 << QPointF(c.x() - r * 0.8, c.y());
    else
        triangle << QPointF(c.x() - r / 2, c.y() - r) << QPointF(c.x() - r / 2, c.y() + r)
                 << QPointF(c.x() + r * 0.8, c.y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(triangle);

    const int symbolX = kArrowBox + kGap;
    OVSymbol::paint(painter, QStringLiteral("wand.and.stars"),
                    QRectF(placed(*this, QRect(symbolX, (h - kSymbolBox) / 2, kSymbolBox, kSymbolBox))),
                    colour, layoutDirection());
    const int textX = symbolX + kSymbolBox + kGap;
    // The width is held at 0 or above, since a widget narrower than 40 would otherwise give a box
    // of negative width.
    const QRect textBox = placed(*this, QRect(textX, 0, std::max(0, width() - textX), h));
    painter.setPen(colour);
    painter.setFont(font());
    // The flags for drawText are resolved to left or right first, to match the box that placed has
    // already mirrored.
    painter.drawText(textBox,
                     int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignVCenter)),
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ---- ColorBar
// ----------------------------------------------------------------------------------------------

ColorBar::ColorBar(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(5, 16);
}

void ColorBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(rect()), 2, 2);
}

// ---- CountStepper
// ------------------------------------------------------------------------------------------

CountStepper::CountStepper(int minimum, int maximum, const QString& subject, QWidget* parent)
    : live::Stepper(minimum, maximum, 1, {}, parent), subject_(boundedText(subject)) {
    setAccessibleName(subject_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(OV::space1);
    label_ = new OVLabel(QString(), OV::label(), Token::text, this);
    label_->setObjectName(QStringLiteral("countValue"));
    label_->setElideMode(Qt::ElideNone);
    label_->setAlignment(Qt::AlignCenter);
    // The number never shifts what is beside it: the label is as wide as the widest value.
    const QFontMetrics metrics(label_->font());
    // Only the two limits are measured: with 0 to 12 the width of "12" decides. The label is 4
    // wider than that, and at least 20.
    const int widest = std::max(metrics.horizontalAdvance(textOf(this->minimum())),
                                metrics.horizontalAdvance(textOf(this->maximum())));
    label_->setFixedWidth(std::max(20, widest + 4));
    down_ = new live::LiveButton(QString(), live::LiveButton::Look::bordered, std::nullopt, this);
    down_->setObjectName(QStringLiteral("countDown"));
    down_->setSymbol(QStringLiteral("minus"));
    // While the button is held down it goes on emitting clicked, and each click is one step.
    down_->setAutoRepeat(true);
    // The button shows a symbol only, so its accessible name carries the subject and the sign,
    // telling it apart from the steppers of other rows.
    down_->setAccessibleName(subject_ + QStringLiteral(" −"));
    up_ = new live::LiveButton(QString(), live::LiveButton::Look::bordered, std::nullopt, this);
    up_->setObjectName(QStringLiteral("countUp"));
    up_->setSymbol(QStringLiteral("plus"));
    up_->setAutoRepeat(true);
    up_->setAccessibleName(subject_ + QStringLiteral(" +"));
    row->addWidget(label_);
    row->addWidget(down_);
    row->addWidget(up_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(down_, &QAbstractButton::clicked, this, [this] { stepDown(); });
    connect(up_, &QAbstractButton::clicked, this, [this] { stepUp(); });
    // Runs last, as it writes to the label and both buttons.
    showValue();
}

// Shows the number and disables the button that would leave the range: minus at the minimum, plus
// at the maximum.
void CountStepper::showValue() {
    label_->setText(text());
    down_->setEnabled(value() > minimum());
    up_->setEnabled(value() < maximum());
}

// ---- CrewRow
// -----------------------------------------------------------------------------------------------

namespace {
// Shared by sizeHint and paintEvent. The bar has the size of a ColorBar, 5 by 16, so crew rows and
// musician rows look alike.
constexpr int kRowGap = 8;
constexpr int kBarWidth = 5;
constexpr int kBarHeight = 16;
} // namespace

CrewRow::CrewRow(const QColor& color, const QString& name, const QString& hint, QWidget* parent)
    : QAbstractButton(parent), color_(color), name_(boundedText(name)), hint_(boundedText(hint)) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The hint is painted and not a widget of its own, so a screen reader learns of it only
    // through the name.
    setAccessibleName(hint_.isEmpty() ? name_ : name_ + QLatin1Char(' ') + hint_);
}

int CrewRow::indicatorSize() const {
    // Asked from the style each time, so the row follows the check box size of whatever style is
    // in use.
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
}

QSize CrewRow::sizeHint() const {
    const QFontMetrics nameMetrics(OV::body());
    // Adds up the parts in the order paintEvent draws them. The 2 extra after each text are the
    // same 2 that paintEvent adds, so at this width the name isn't elided.
    int width = indicatorSize() + kRowGap + kBarWidth + kRowGap + nameMetrics.horizontalAdvance(name_) + 2;
    if (!hint_.isEmpty()) width += kRowGap + QFontMetrics(OV::caption()).horizontalAdvance(hint_) + 2;
    return {width + 4, std::max(24, nameMetrics.height() + 4)};
}

QSize CrewRow::minimumSizeHint() const {
    // No smaller than the hint, so a layout that respects the minimum shows the row in full.
    return sizeHint();
}

void CrewRow::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void CrewRow::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    const int h = height();
    const int box = indicatorSize();

    QStyleOptionButton option;
    // Takes over the widget's state, palette and direction; the checked and pressed states are not
    // part of that and are added by hand.
    option.initFrom(this);
    option.rect = placed(*this, QRect(0, (h - box) / 2, box, box));
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (isDown()) option.state |= QStyle::State_Sunken;
    // Cleared so that the style draws no focus mark of its own beside the ring painted at the end.
    option.state &= ~QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);

    painter.setRenderHint(QPainter::Antialiasing);
    int x = box + kRowGap;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(placed(*this, QRect(x, (h - kBarHeight) / 2, kBarWidth, kBarHeight))), 2,
                            2);
    x += kBarWidth + kRowGap;

    const QFontMetrics nameMetrics(OV::body());
    const QFontMetrics hintMetrics(OV::caption());
    const int hintWidth = hint_.isEmpty() ? 0 : hintMetrics.horizontalAdvance(hint_) + 2;
    // The hint gets its room first and the name is elided into the rest. With a box of 16 the name
    // starts at 16 + 8 + 5 + 8 = 37; in a row 200 wide with a hint of 62 it has 200 - 37 - 70 =
    // 93.
    const int room = std::max(0, width() - x - (hintWidth ? kRowGap + hintWidth : 0));
    const QString name = nameMetrics.elidedText(name_, Qt::ElideRight, room);
    // The width of the name as drawn, so the hint follows right behind a short name instead of
    // standing at the far edge.
    const int nameWidth = std::min(room, nameMetrics.horizontalAdvance(name) + 2);
    const Qt::Alignment leading = Qt::AlignLeading | Qt::AlignVCenter;
    painter.setFont(OV::body());
    painter.setPen(OV::text(dark));
    live::drawOutsideText(painter, placed(*this, QRect(x, 0, nameWidth, h)), leading, layoutDirection(), name,
                          live::ownDirection(name_));
    if (!hint_.isEmpty()) {
        x += nameWidth + kRowGap;
        painter.setFont(OV::caption());
        painter.setPen(OV::muted(dark));
        painter.drawText(placed(*this, QRect(x, 0, hintWidth, h)),
                         int(QStyle::visualAlignment(layoutDirection(), leading)) | Qt::TextSingleLine,
                         hint_);
    }
    if (hasFocus() && focusByKey_) paintFocusRing(painter, *this, OV::radiusS);
}

} // namespace ov::editor
