/*
 * Paints two strips of status text and works out how much room each needs. The error strip lays
 * its message out afresh for each measurement and each paint, through the same two helpers, so the
 * height it asks for matches the lines it draws. The speaker strip keeps a snapshot of the model's
 * current transmission. A model signal refreshes that snapshot, and painting reads only the
 * snapshot, never the model. Its geometry is computed left to right first and mirrored as a last
 * step, so the width arithmetic has one direction to handle.
 */
#include "OrvantaMac/Live/SpeakerBanner.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ov::live {
namespace {

// Assistive technology hears the failure banner as an alert and the speaker banner as a line of text, each
// with the name the banner keeps current.
QAccessibleInterface* bannerAccessible(const QString&, QObject* object) {
    // Matched by the object's type, so the class name Qt passes in is not needed. The interface
    // returned is handed over to Qt, which owns it from then on.
    if (auto* banner = qobject_cast<ErrorBanner*>(object))
        return new QAccessibleWidget(banner, QAccessible::AlertMessage);
    if (auto* banner = qobject_cast<SpeakerBanner*>(object))
        return new QAccessibleWidget(banner, QAccessible::StaticText);
    // Null means this factory has nothing for the object, and Qt goes on to look elsewhere.
    return nullptr;
}

void installBannerAccessible() {
    // A function-local static is initialised once per process, so the factory is registered by the
    // first banner built and later ones change nothing. The lambda returns a value only so that
    // the static has something to hold.
    static const bool installed = [] {
        QAccessible::installFactory(bannerAccessible);
        return true;
    }();
    (void)installed;
}

// A text from the model on one line: bounded, its line breaks drawn as spaces.
QString oneLine(const std::string& text) {
    // Each break becomes exactly one space, so the length stays the same and a "\r\n" pair leaves
    // two spaces.
    QString line = boundedText(QString::fromStdString(text));
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029)) c = u' ';
    return line;
}

// Lays `layout` out in lines of `width`, breaking between words where it can and inside a word that is
// wider than a line; returns the height of the lines.
int wrapLines(QTextLayout& layout, qreal width, Qt::LayoutDirection direction) {
    QTextOption option(Qt::AlignLeading);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    // The option has to be in place before the first line is created, as it decides where that
    // line breaks.
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so that a fractional height never cuts the last line: 50.4 gives 51. The line
    // positions stay in `layout`, so the caller can draw it right after measuring.
    return int(std::ceil(y));
}

// Each line is measured by itself, since the text breaks at its own newlines anyway: lines of 80
// and 120 pixels give 120, not 200. An empty text gives 0.
int widestLine(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// `text` as a text layout breaks it: a layout takes only the line separator for a line break.
QString withLineSeparators(QString text) {
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// The events after which a banner must be painted again: its colours or its mirroring changed.
bool schemeEvent(const QEvent* event) {
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange;
}

} // namespace

// ---- ErrorBanner ---------------------------------------------------------------------------------------

ErrorBanner::ErrorBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("errorBanner"));
    installBannerAccessible();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the policy says so as well; without this a
    // wrapped message would not get its extra lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ErrorBanner::setText(const QString& text) {
    const QString bounded = boundedText(text);
    // Compared after bounding, so two long texts that differ only beyond the bound count as the
    // same and cause no new layout.
    if (bounded == text_) return;
    text_ = bounded;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

// What the two margins, the symbol and the gap beside it leave: a width of 300 gives 300 - 24 - 16
// - 8 = 252. Never below 1, so a banner narrower than its fixed parts still gives the text layout
// a positive width.
int ErrorBanner::textWidth(int width) const {
    return std::max(1, width - 2 * padding - symbolSize - spacing);
}

// Has to use the same font, width and direction as paintEvent(), or the lines drawn would not fit
// the height reported here. A text lower than the symbol still gets the symbol's height.
int ErrorBanner::heightForWidth(int width) const {
    QTextLayout layout(withLineSeparators(text_), OV::body());
    const int lines = wrapLines(layout, textWidth(width), layoutDirection());
    return 2 * padding + std::max(symbolSize, lines);
}

// As wide as the widest line, with the text held to 600 pixels, so the hint never exceeds 648; a
// longer line wraps, and the height is taken for that width. The extra pixel is room for rounding,
// so that a text that just fits does not wrap.
QSize ErrorBanner::sizeHint() const {
    const int width =
        2 * padding + symbolSize + spacing + std::min(widestLine(text_, QFontMetrics(OV::body())) + 1, 600);
    return {width, heightForWidth(width)};
}

// 88 by 40 pixels: 40 for the text and one symbol's height. The height a wrapped text needs comes
// from heightForWidth() instead.
QSize ErrorBanner::minimumSizeHint() const {
    const int width = 2 * padding + symbolSize + spacing + 40;
    return {width, 2 * padding + symbolSize};
}

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The strong red: white text on the bright one stands at 3.8:1.
    p.setBrush(Theme::color(this, Token::dangerStrong));
    p.drawRoundedRect(QRectF(rect()), radius, radius);

    QTextLayout layout(withLineSeparators(text_), OV::body());
    const int textHeight = wrapLines(layout, textWidth(width()), layoutDirection());
    const int content = std::max(symbolSize, textHeight);
    // The lower of symbol and text is centred against the higher: beside 40 pixels of text the
    // symbol starts at 12 + (40 - 16) / 2 = 24.
    const QRect symbol(padding, padding + (content - symbolSize) / 2, symbolSize, symbolSize);
    OVSymbol::paint(p, QStringLiteral("exclamationmark.octagon.fill"),
                    QRectF(QStyle::visualRect(layoutDirection(), rect(), symbol)), Qt::white,
                    layoutDirection());
    // QRect::right() is the last column inside the rectangle, hence the + 1: the symbol covers 12
    // to 27, and the text starts at 28 + 8 = 36.
    const QRect textBox(symbol.right() + 1 + spacing, padding + (content - textHeight) / 2,
                        textWidth(width()), textHeight);
    p.setPen(Qt::white);
    // The box keeps the full text width, not the width of the words: in a right-to-left page the
    // layout has already set its lines against the right edge of that width, so only the box
    // moves.
    layout.draw(&p, QStyle::visualRect(layoutDirection(), rect(), textBox).topLeft());
}

void ErrorBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        updateGeometry();
    if (schemeEvent(event)) update();
}

// ---- SpeakerBanner -------------------------------------------------------------------------------------

SpeakerBanner::SpeakerBanner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("speakerBanner"));
    installBannerAccessible();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Both signals lead to the same refresh, which compares before it acts; a signal that leaves
    // the shown transmission as it was costs no repaint.
    connect(&model_, &AppModel::activeSpeakersChanged, this, &SpeakerBanner::refresh);
    connect(&model_, &AppModel::rolesChanged, this, &SpeakerBanner::refresh);
    // Picks up a transmission that was already running when the banner was built.
    refresh();
    // The first refresh compares against nothing shown: name the empty state too.
    if (!shown_) setAccessibleName(text("p.live.noActiveBroadcast"));
}

void SpeakerBanner::refresh() {
    auto info = model_.speakerInfo();
    if (info == shown_) return;
    shown_ = std::move(info);
    if (shown_) {
        name_ = cleanedRun(QString::fromStdString(shown_->roleName));
        targets_ = oneLine(shown_->targets);
        // All three values go in with one arg() call, so a "%2" inside a role's name is kept as
        // text and not taken for a placeholder.
        setAccessibleName(QStringLiteral("%1, %2, %3").arg(name_, targets_, text("p.live.transmitting")));
    } else {
        name_.clear();
        targets_.clear();
        setAccessibleName(text("p.live.noActiveBroadcast"));
    }
    // Same height and size hint in both states: a repaint, never a new layout.
    update();
}

// The tallest of the three fonts and the dot, whatever is shown; this is what keeps the height
// independent of the state.
int SpeakerBanner::lineHeight() const {
    return std::max({QFontMetrics(OV::headline()).height(), QFontMetrics(OV::body()).height(),
                     QFontMetrics(OV::caption()).height(), OVStatusDot::boxSize});
}

// Both states are measured every time and the wider one wins. The talking state adds 160 pixels
// for name and targets together, not their real widths, so the hint does not follow the names.
QSize SpeakerBanner::sizeHint() const {
    const int idle = QFontMetrics(OV::body()).horizontalAdvance(text("p.live.noActiveBroadcast"));
    const int talking = minimumSizeHint().width() - 2 * hPadding + 160;
    return {2 * hPadding + std::max(idle, talking), lineHeight() + 2 * vPadding};
}

// The fixed parts alone, with the four gaps between the five parts; name and targets may shrink to
// nothing.
QSize SpeakerBanner::minimumSizeHint() const {
    const int status = QFontMetrics(OV::caption()).horizontalAdvance(text("p.live.transmitting"));
    return {2 * hPadding + OVStatusDot::boxSize + 3 * spacing + arrowSize + spacing + status,
            lineHeight() + 2 * vPadding};
}

// Places the dot from the left and the status from the right, then fits name, arrow and targets in
// between. Space left over stays between the targets and the status.
SpeakerBanner::Parts SpeakerBanner::layoutParts() const {
    Parts parts;
    if (!shown_) return parts;
    const int line = lineHeight();
    const int top = (height() - line) / 2;
    const int middle = top + line / 2;
    int x = hPadding;
    parts.dot = QRect(x, middle - OVStatusDot::boxSize / 2, OVStatusDot::boxSize, OVStatusDot::boxSize);
    x += OVStatusDot::boxSize + spacing;

    const int statusWidth = QFontMetrics(OV::caption()).horizontalAdvance(text("p.live.transmitting")) + 1;
    parts.status = QRect(width() - hPadding - statusWidth, top, statusWidth, line);

    // The name and the targets share what the arrow and the status leave; a long one gives way to the
    // other down to half of it.
    const int room = std::max(0, parts.status.left() - spacing - x - (arrowSize + 2 * spacing));
    const int nameWanted = QFontMetrics(OV::headline()).horizontalAdvance(name_) + 1;
    const int targetsWanted =
        targets_.isEmpty() ? 0 : QFontMetrics(OV::body()).horizontalAdvance(targets_) + 1;
    int nameWidth = nameWanted;
    int targetsWidth = targetsWanted;
    if (nameWanted + targetsWanted > room) {
        // With a room of 200, a name of 180 and targets of 60 get 140 and 60; 150 and 120 get 100
        // each; 60 and 300 get 60 and 140. The shorter text keeps its full width as long as it
        // needs no more than half.
        nameWidth = std::min(nameWanted, std::max(room / 2, room - targetsWanted));
        targetsWidth = std::max(0, room - nameWidth);
    }
    parts.name = QRect(x, top, nameWidth, line);
    x += nameWidth + spacing;
    parts.arrow = QRect(x, middle - arrowSize / 2, arrowSize, arrowSize);
    x += arrowSize + spacing;
    parts.targets = QRect(x, top, targetsWidth, line);
    return parts;
}

SpeakerBanner::Parts SpeakerBanner::parts() const {
    Parts parts = layoutParts();
    const auto mirror = [this](QRect& r) {
        // Null rectangles are left alone: mirroring would move the empty ones of the idle state to
        // the other side.
        if (!r.isNull()) r = QStyle::visualRect(layoutDirection(), rect(), r);
    };
    for (QRect* r : {&parts.dot, &parts.name, &parts.arrow, &parts.targets, &parts.status})
        mirror(*r);
    return parts;
}

void SpeakerBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Tells drawText() which side AlignLeading means; the rectangles are mirrored separately.
    p.setLayoutDirection(layoutDirection());
    const bool dark = Theme::isDark(this);
    const QRectF box(rect());
    constexpr int flags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine;

    if (!shown_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(this, Token::raised));
        p.drawRoundedRect(box, radius, radius);
        const QRect line(hPadding, 0, width() - 2 * hPadding, height());
        p.setFont(OV::body());
        p.setPen(Theme::color(this, Token::muted));
        const QString idle = text("p.live.noActiveBroadcast");
        p.drawText(QStyle::visualRect(layoutDirection(), rect(), line), flags,
                   p.fontMetrics().elidedText(idle, Qt::ElideRight, line.width()));
        return;
    }

    QColor fill = Theme::color(this, Token::speaking);
    fill.setAlphaF(dark ? 0.12f : 0.10f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    QColor border = Theme::color(this, Token::speaking);
    border.setAlphaF(0.4f);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the path runs half a pixel inside; on the edge
    // itself, half of the border would be clipped. The radius shrinks by the same half to stay
    // parallel to the fill.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const Parts parts = this->parts();
    OVStatusDot::paint(p, QRectF(parts.dot).center(), OVStatusDot::Kind::speaking, dark);
    p.setFont(OV::headline());
    p.setPen(Theme::color(this, Token::text));
    // Names come from the show: each in its own direction, so "FOH (L)" keeps its brackets on a Hebrew page.
    drawOutsideText(p, parts.name, Qt::AlignLeading | Qt::AlignVCenter, layoutDirection(),
                    p.fontMetrics().elidedText(name_, Qt::ElideRight, parts.name.width()),
                    ownDirection(name_));
    // From the speaker to who hears them, as the page reads: right, and left in a right-to-left page.
    OVSymbol::paint(p, QStringLiteral("arrow.forward"), QRectF(parts.arrow), Theme::color(this, Token::muted),
                    layoutDirection());
    p.setFont(OV::body());
    p.setPen(Theme::color(this, Token::muted));
    // The targets are a list of names, each in an isolate of its own: the list reads as the page does.
    drawOutsideText(p, parts.targets, Qt::AlignLeading | Qt::AlignVCenter, layoutDirection(),
                    p.fontMetrics().elidedText(targets_, Qt::ElideRight, parts.targets.width()),
                    layoutDirection());
    p.setFont(OV::caption());
    p.setPen(Theme::ink(this, Token::speaking));
    p.drawText(parts.status, flags, text("p.live.transmitting"));
}

// No size here depends on the direction, so a repaint is enough: parts() mirrors afresh on each
// call.
void SpeakerBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (schemeEvent(event)) update();
}

} // namespace ov::live
