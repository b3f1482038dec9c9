#include "OrvantaMac/History/HistoryList.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Live/CardHelpers.hpp"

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
QFont labelFont() {
    return OV::label();
}
QFont detailFont() {
    return OV::stage(13);
}

// The first line of `text` that fits `width` in `font`, and the rest after it.
std::pair<QString, QString> splitFirstLine(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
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

QSize LogRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = rowWidth_ > 0 ? rowWidth_ : option.rect.width();
    const QFontMetrics detail(detailFont());
    const QFontMetrics label(labelFont());
    const QString text = index.data(LogListModel::DetailRole).toString();
    const bool twoLines = !text.isEmpty() && detail.horizontalAdvance(text) > detailWidth(width);
    const int first = std::max(label.height(), detail.height());
    const int height = paddingY + first + (twoLines ? detail.lineSpacing() : 0) + paddingY + 1;
    return {width, height};
}

void LogRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    painter->save();
    const Qt::LayoutDirection direction = option.direction;
    const bool dark = Theme::isDark(option.widget);
    const QRect row = option.rect;
    const QFontMetrics timeMetrics(timeFont());
    const QFontMetrics labelMetrics(labelFont());
    const QFontMetrics detailMetrics(detailFont());
    // Every column's first line sits on one baseline: that of the tallest font's first line.
    const int baseline = row.top() + paddingY + std::max(labelMetrics.ascent(), detailMetrics.ascent());
    const auto column = [&](int x, int width, const QFontMetrics& metrics) {
        const QRect box(row.left() + x, baseline - metrics.ascent(), width, metrics.height());
        return QStyle::visualRect(direction, row, box);
    };
    const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;

    painter->setFont(timeFont());
    painter->setPen(Theme::color(Token::muted, dark));
    const QRect timeBox = column(paddingX, timeWidth, timeMetrics);
    live::drawOutsideText(
        *painter, timeBox, leading, direction,
        timeMetrics.elidedText(index.data(LogListModel::TimeRole).toString(), Qt::ElideRight, timeWidth),
        Qt::LeftToRight);

    painter->setFont(labelFont());
    painter->setPen(Theme::color(Token::text, dark));
    const QString label = index.data(LogListModel::LabelRole).toString();
    const QRect labelBox = column(paddingX + timeWidth + spacing, labelWidth, labelMetrics);
    live::drawOutsideText(*painter, labelBox, leading, direction,
                          labelMetrics.elidedText(label, Qt::ElideRight, labelWidth),
                          live::ownDirection(label));

    const QString detail = index.data(LogListModel::DetailRole).toString();
    if (!detail.isEmpty()) {
        painter->setFont(detailFont());
        painter->setPen(Theme::color(Token::muted, dark));
        const int width = detailWidth(row.width());
        const int x = paddingX + timeWidth + labelWidth + 2 * spacing;
        const Qt::LayoutDirection own = live::ownDirection(detail);
        QRect box = column(x, width, detailMetrics);
        if (detailMetrics.horizontalAdvance(detail) <= width) {
            live::drawOutsideText(*painter, box, leading, direction, detail, own);
        } else {
            const auto [first, rest] = splitFirstLine(detail, detailFont(), width);
            live::drawOutsideText(*painter, box, leading, direction, first, own);
            box.translate(0, detailMetrics.lineSpacing());
            live::drawOutsideText(*painter, box, leading, direction,
                                  detailMetrics.elidedText(rest, Qt::ElideRight, width), own);
        }
    }

    QColor line = Theme::color(Token::line, dark);
    line.setAlphaF(line.alphaF() * 0.35f);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), line);
    painter->restore();
}

// ---- TranscriptRowDelegate
// -------------------------------------------------------------------------------------------

namespace {

QFont speakerFont() {
    return OV::label();
}
QFont transcriptFont() {
    return OV::stage(13);
}

// The height of `text` wrapped at `width` in the transcript font.
int wrappedHeight(const QString& text, int width) {
    const QFontMetrics metrics(transcriptFont());
    if (text.isEmpty()) return metrics.height();
    const int own = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap | own, text)
        .height();
}

// The first text line's baseline below the row's top: that of the tallest font's first line.
int firstBaseline() {
    return TranscriptRowDelegate::paddingY +
           std::max(QFontMetrics(speakerFont()).ascent(), QFontMetrics(transcriptFont()).ascent());
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int TranscriptRowDelegate::textWidth(int width) {
    return std::max(0, width - 2 * paddingX - timeWidth - speakerWidth - 2 * spacing);
}

QRect TranscriptRowDelegate::textBox(const QRect& row, Qt::LayoutDirection direction) {
    const QFontMetrics metrics(transcriptFont());
    const QRect box(row.left() + paddingX + timeWidth + speakerWidth + 2 * spacing,
                    row.top() + firstBaseline() - metrics.ascent(), textWidth(row.width()),
                    row.height() - firstBaseline() + metrics.ascent() - paddingY - 1);
    return QStyle::visualRect(direction, row, box);
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = rowWidth_ > 0 ? rowWidth_ : option.rect.width();
    const QFontMetrics metrics(transcriptFont());
    const int text = wrappedHeight(index.data(TranscriptListModel::TextRole).toString(), textWidth(width));
    const int height = firstBaseline() - metrics.ascent() + std::max(text, metrics.height()) + paddingY + 1;
    return {width, std::max(height, paddingY + QFontMetrics(speakerFont()).height() + paddingY + 1)};
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    painter->save();
    const Qt::LayoutDirection direction = option.direction;
    const bool dark = Theme::isDark(option.widget);
    const QRect row = option.rect;
    const int baseline = row.top() + firstBaseline();
    const auto column = [&](int x, int width, const QFontMetrics& metrics) {
        const QRect box(row.left() + x, baseline - metrics.ascent(), width, metrics.height());
        return QStyle::visualRect(direction, row, box);
    };
    const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;

    const QFontMetrics timeMetrics(timeFont());
    painter->setFont(timeFont());
    painter->setPen(Theme::color(Token::muted, dark));
    live::drawOutsideText(*painter, column(paddingX, timeWidth, timeMetrics), leading, direction,
                          timeMetrics.elidedText(index.data(TranscriptListModel::TimeRole).toString(),
                                                 Qt::ElideRight, timeWidth),
                          Qt::LeftToRight);

    const QFontMetrics speakerMetrics(speakerFont());
    const QString speaker = index.data(TranscriptListModel::SpeakerRole).toString();
    painter->setFont(speakerFont());
    painter->setPen(Theme::color(Token::text, dark));
    live::drawOutsideText(
        *painter, column(paddingX + timeWidth + spacing, speakerWidth, speakerMetrics), leading, direction,
        speakerMetrics.elidedText(speaker, Qt::ElideRight, speakerWidth), live::ownDirection(speaker));

    // The row with the selectable label over it shows the label's text only.
    if (index != QModelIndex(liveRow_)) {
        const QString text = index.data(TranscriptListModel::TextRole).toString();
        const int own = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        painter->setFont(transcriptFont());
        painter->setPen(Theme::color(Token::text, dark));
        painter->drawText(textBox(row, direction),
                          static_cast<int>(QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignTop)) |
                              Qt::TextWordWrap | own,
                          text);
    }

    QColor line = Theme::color(Token::line, dark);
    line.setAlphaF(line.alphaF() * 0.35f);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), line);
    painter->restore();
}

QWidget* TranscriptRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex&) const {
    auto* label = new OVLabel(QString(), transcriptFont(), Token::text, parent);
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
        // Checkable, so that assistive technology says which segment is chosen.
        segment->setCheckable(true);
        segment->setMinimumWidth(segment->sizeHint().width());
        needed += segment->sizeHint().width();
        connect(segment, &QPushButton::clicked, this, [this, i] {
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
