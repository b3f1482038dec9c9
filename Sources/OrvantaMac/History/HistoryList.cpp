#include "OrvantaMac/History/HistoryList.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace ov::history {

namespace {

QFont timeFont() {
    return OV::mono(11, QFont::DemiBold);
}
// The second column: a log entry's label, a transcript's speaker.
QFont nameFont() {
    return OV::label();
}
// The third column: a log entry's details, a transcript's text.
QFont textFont() {
    return OV::stage(13);
}

// The first text line's baseline below a row's top: that of the tallest font's first line.
int firstBaseline() {
    return HistoryRowFrame::paddingY +
           std::max(QFontMetrics(nameFont()).ascent(), QFontMetrics(textFont()).ascent());
}

// The box of a column `x` from the row's leading edge and `width` wide, holding one line of `metrics` on
// `baseline`; mirrored in a right-to-left view.
QRect columnBox(const QRect& row, Qt::LayoutDirection direction, int baseline, int x, int width,
                const QFontMetrics& metrics) {
    const QRect box(row.left() + x, baseline - metrics.ascent(), width, metrics.height());
    return QStyle::visualRect(direction, row, box);
}

// What both kinds of row paint alike, on the row's first baseline: the time (muted, its digits always left
// to right) and the name column of `nameWidth` (the log's label, a transcript's speaker), each elided to its
// column; and the faint divider along the row's bottom.
void paintRowFrame(QPainter& painter, const QStyleOptionViewItem& option, const QString& time,
                   const QString& name, int nameWidth) {
    using Frame = HistoryRowFrame;
    const Qt::LayoutDirection direction = option.direction;
    const bool dark = Theme::isDark(option.widget);
    const QRect row = option.rect;
    const int baseline = row.top() + firstBaseline();
    const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;

    const QFontMetrics timeMetrics(timeFont());
    painter.setFont(timeFont());
    painter.setPen(Theme::color(Token::muted, dark));
    live::drawOutsideText(
        painter, columnBox(row, direction, baseline, Frame::paddingX, Frame::timeWidth, timeMetrics), leading,
        direction, timeMetrics.elidedText(time, Qt::ElideRight, Frame::timeWidth), Qt::LeftToRight);

    const QFontMetrics nameMetrics(nameFont());
    painter.setFont(nameFont());
    painter.setPen(Theme::color(Token::text, dark));
    live::drawOutsideText(painter,
                          columnBox(row, direction, baseline,
                                    Frame::paddingX + Frame::timeWidth + Frame::spacing, nameWidth,
                                    nameMetrics),
                          leading, direction, nameMetrics.elidedText(name, Qt::ElideRight, nameWidth),
                          live::ownDirection(name));

    QColor line = Theme::color(Token::line, dark);
    line.setAlphaF(line.alphaF() * 0.35f);
    painter.fillRect(QRect(row.left(), row.bottom(), row.width(), 1), line);

    // The row the arrow keys are on, while the keyboard brought the focus to the list.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        drawFocusRing(painter, QRectF(row), OV::radiusS, dark, {OV::bg(dark), OV::surface(dark)},
                      Theme::color(Token::text, dark));
}

// The first line of `text` that fits `width` in `font`, and the rest after it. The line breaks after a word,
// or inside a word that alone is wider than `width` (a long link, a name without spaces).
std::pair<QString, QString> splitFirstLine(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return {text, QString()};
    }
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    layout.endLayout();
    return {text.left(end).trimmed(), text.mid(end).trimmed()};
}

} // namespace

// ---- LogListModel
// ----------------------------------------------------------------------------------------------------

LogListModel::LogListModel(QObject* parent) : LineListModel<LogLine>(parent) {}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    const LogLine* found = lineAt(index);
    if (!found) return {};
    const LogLine& line = *found;
    switch (role) {
    case TimeRole:
        return line.time;
    case LabelRole:
        return line.label;
    case DetailRole:
        return line.detail;
    case IdRole:
        return QVariant::fromValue<qlonglong>(line.id);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        QString spoken = line.time + QStringLiteral(", ") + line.label;
        if (!line.detail.isEmpty()) spoken += QStringLiteral(", ") + line.detail;
        return spoken;
    }
    case Qt::ToolTipRole:
        // Details come from devices: never taken as markup, and bounded.
        return line.detail.isEmpty() ? QVariant() : QVariant(plainToolTip(line.detail));
    default:
        return {};
    }
}

// ---- TranscriptListModel
// ---------------------------------------------------------------------------------------------

TranscriptListModel::TranscriptListModel(QObject* parent) : LineListModel<TranscriptLine>(parent) {}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
    const TranscriptLine* found = lineAt(index);
    if (!found) return {};
    const TranscriptLine& line = *found;
    switch (role) {
    case TimeRole:
        return line.time;
    case SpeakerRole:
        return line.speaker;
    case TextRole:
        return line.text;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return line.time + QStringLiteral(", ") + line.speaker + QStringLiteral(", ") + line.text;
    default:
        return {};
    }
}

// ---- LogRowDelegate
// --------------------------------------------------------------------------------------------------

LogRowDelegate::LogRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int LogRowDelegate::detailWidth(int width) {
    return std::max(0, width - 2 * paddingX - timeWidth - labelWidth - 2 * spacing);
}

int LogRowDelegate::advance(const QString& detail) {
    return detail.isEmpty() ? 0 : QFontMetrics(textFont()).horizontalAdvance(detail);
}

int LogRowDelegate::detailAdvance(const QModelIndex& index, const QString& detail) const {
    if (detail.isEmpty()) return 0;
    const qint64 id = index.data(LogListModel::IdRole).toLongLong();
    auto found = measured_.find(id);
    if (found != measured_.end() && found->detail == detail) return found->advance;
    // Entries fall off the end of the log as new ones come: the measures of those gone are dropped now and
    // then, all at once.
    if (found == measured_.end() && measured_.size() > 2 * index.model()->rowCount() + 64) measured_.clear();
    const int measuredAdvance = advance(detail);
    measured_.insert(id, {detail, measuredAdvance});
    return measuredAdvance;
}

std::pair<QString, QString> LogRowDelegate::detailLines(const QString& detail, int advance, int width) {
    if (advance <= width) return {detail, QString()};
    auto [first, rest] = splitFirstLine(detail, textFont(), width);
    return {std::move(first), QFontMetrics(textFont()).elidedText(rest, Qt::ElideRight, width)};
}

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = rowWidth_ > 0 ? rowWidth_ : option.rect.width();
    const QFontMetrics detail(textFont());
    const QFontMetrics label(nameFont());
    const bool twoLines =
        detailAdvance(index, index.data(LogListModel::DetailRole).toString()) > detailWidth(width);
    const int first = std::max(label.height(), detail.height());
    const int height = paddingY + first + (twoLines ? detail.lineSpacing() : 0) + paddingY + 1;
    return {width, height};
}

void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    painter->save();
    paintRowFrame(*painter, option, index.data(LogListModel::TimeRole).toString(),
                  index.data(LogListModel::LabelRole).toString(), labelWidth);

    const QString detail = index.data(LogListModel::DetailRole).toString();
    if (!detail.isEmpty()) {
        const Qt::LayoutDirection direction = option.direction;
        const QFontMetrics detailMetrics(textFont());
        painter->setFont(textFont());
        painter->setPen(Theme::color(Token::muted, Theme::isDark(option.widget)));
        const int width = detailWidth(option.rect.width());
        const int x = paddingX + timeWidth + labelWidth + 2 * spacing;
        const Qt::LayoutDirection own = live::ownDirection(detail);
        const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;
        QRect box =
            columnBox(option.rect, direction, option.rect.top() + firstBaseline(), x, width, detailMetrics);
        const auto [first, second] = detailLines(detail, detailAdvance(index, detail), width);
        live::drawOutsideText(*painter, box, leading, direction, first, own);
        if (!second.isEmpty()) {
            box.translate(0, detailMetrics.lineSpacing());
            live::drawOutsideText(*painter, box, leading, direction, second, own);
        }
    }
    painter->restore();
}

// ---- TranscriptRowDelegate
// -------------------------------------------------------------------------------------------

namespace {

// The height of `text` wrapped at `width` in the transcript font.
int wrappedHeight(const QString& text, int width) {
    const QFontMetrics metrics(textFont());
    if (text.isEmpty()) return metrics.height();
    const int own = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap | own, text)
        .height();
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int TranscriptRowDelegate::textWidth(int width) {
    return std::max(0, width - 2 * paddingX - timeWidth - speakerWidth - 2 * spacing);
}

QRect TranscriptRowDelegate::textBox(const QRect& row, Qt::LayoutDirection direction) {
    const QFontMetrics metrics(textFont());
    const QRect box(row.left() + paddingX + timeWidth + speakerWidth + 2 * spacing,
                    row.top() + firstBaseline() - metrics.ascent(), textWidth(row.width()),
                    row.height() - firstBaseline() + metrics.ascent() - paddingY - 1);
    return QStyle::visualRect(direction, row, box);
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = rowWidth_ > 0 ? rowWidth_ : option.rect.width();
    const QFontMetrics metrics(textFont());
    const int text = wrappedHeight(index.data(TranscriptListModel::TextRole).toString(), textWidth(width));
    const int height = firstBaseline() - metrics.ascent() + std::max(text, metrics.height()) + paddingY + 1;
    return {width, std::max(height, paddingY + QFontMetrics(nameFont()).height() + paddingY + 1)};
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    painter->save();
    paintRowFrame(*painter, option, index.data(TranscriptListModel::TimeRole).toString(),
                  index.data(TranscriptListModel::SpeakerRole).toString(), speakerWidth);

    // The row with the selectable label over it shows the label's text only.
    if (index != QModelIndex(liveRow_)) {
        const QString text = index.data(TranscriptListModel::TextRole).toString();
        const int own = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        painter->setFont(textFont());
        painter->setPen(Theme::color(Token::text, Theme::isDark(option.widget)));
        painter->drawText(
            textBox(option.rect, option.direction),
            static_cast<int>(QStyle::visualAlignment(option.direction, Qt::AlignLeft | Qt::AlignTop)) |
                Qt::TextWordWrap | own,
            text);
    }
    painter->restore();
}

QWidget* TranscriptRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex&) const {
    auto* label = new OVLabel(QString(), textFont(), Token::text, parent);
    label->setObjectName(QStringLiteral("transcriptText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

void TranscriptRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* label = static_cast<OVLabel*>(editor);
    label->setText(index.data(TranscriptListModel::TextRole).toString());
    label->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
}

void TranscriptRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const {
    editor->setGeometry(textBox(option.rect, option.direction));
}

// ---- SegmentedPicker
// -------------------------------------------------------------------------------------------------

SegmentedPicker::SegmentedPicker(const QStringList& titles, int width, const QString& accessibleName,
                                 QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    int needed = 2 * (static_cast<int>(titles.size()) - 1);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new live::LiveButton(titles[i], live::LiveButton::Look::bordered, std::nullopt, this);
        segment->setObjectName(QStringLiteral("segment%1").arg(i));
        segment->setFont(OV::caption());
        // Checkable, so that assistive technology says which segment is chosen. Every press flips the
        // checked state, and so does a screen reader's toggle (which sends no click): either chooses the
        // segment, also the one chosen already, which stays checked.
        segment->setCheckable(true);
        // Each segment says what the picker picks: the title alone ("All") does not.
        segment->setAccessibleDescription(accessibleName);
        segment->setMinimumWidth(segment->sizeHint().width());
        needed += segment->sizeHint().width();
        connect(segment, &QPushButton::toggled, this, [this, i] {
            setCurrent(i);
            Q_EMIT chosen(i);
        });
        row->addWidget(segment, 1);
        segments_.push_back(segment);
    }
    setFixedWidth(std::max(width, needed));
    setCurrent(0);
}

void SegmentedPicker::setCurrent(int index) {
    current_ = index;
    for (int i = 0; i < count(); ++i) {
        live::LiveButton* segment = segments_[static_cast<std::size_t>(i)];
        segment->setLook(i == index ? live::LiveButton::Look::prominent : live::LiveButton::Look::bordered);
        const QSignalBlocker quiet(segment);
        segment->setChecked(i == index);
    }
}

} // namespace ov::history
