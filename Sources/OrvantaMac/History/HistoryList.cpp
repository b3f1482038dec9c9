#include "OrvantaMac/History/HistoryList.hpp"

#include "OVDesign/OV.hpp"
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

LogListModel::LogListModel(QObject* parent) : QAbstractListModel(parent) {}

void LogListModel::setLines(std::vector<LogLine> next) {
    if (next == lines_) return;
    const auto sameId = [](const LogLine& a, const LogLine& b) { return a.id == b.id; };
    // Where the old first row stands in the new list: the rows before it are new ones at the top.
    std::size_t top = next.size();
    if (!lines_.empty())
        for (std::size_t i = 0; i < next.size(); ++i)
            if (next[i].id == lines_.front().id) {
                top = i;
                break;
            }
    const std::size_t overlap = top < next.size() ? std::min(lines_.size(), next.size() - top) : 0;
    const bool shifted = !lines_.empty() && top < next.size() &&
                         std::equal(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(overlap),
                                    next.begin() + static_cast<std::ptrdiff_t>(top), sameId);
    if (!shifted) {
        if (lines_.empty() && !next.empty()) {
            beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
            lines_ = std::move(next);
            endInsertRows();
        } else if (next.empty()) {
            beginRemoveRows({}, 0, static_cast<int>(lines_.size()) - 1);
            lines_.clear();
            endRemoveRows();
        } else {
            beginResetModel();
            lines_ = std::move(next);
            ++resets_;
            endResetModel();
        }
        return;
    }
    if (top > 0) {
        beginInsertRows({}, 0, static_cast<int>(top) - 1);
        lines_.insert(lines_.begin(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(top));
        endInsertRows();
    }
    if (lines_.size() > next.size()) {
        beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(lines_.size()) - 1);
        lines_.resize(next.size());
        endRemoveRows();
    } else if (lines_.size() < next.size()) {
        const int first = static_cast<int>(lines_.size());
        beginInsertRows({}, first, static_cast<int>(next.size()) - 1);
        lines_.insert(lines_.end(), next.begin() + first, next.end());
        endInsertRows();
    }
    // The same ids in the same order now: report the runs of rows whose texts changed.
    int runStart = -1;
    for (std::size_t i = top; i <= lines_.size(); ++i) {
        const bool changed = i < lines_.size() && !(lines_[i] == next[i]);
        if (changed) {
            lines_[i] = std::move(next[i]);
            if (runStart < 0) runStart = static_cast<int>(i);
        } else if (runStart >= 0) {
            Q_EMIT dataChanged(index(runStart), index(static_cast<int>(i) - 1));
            runStart = -1;
        }
    }
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const LogLine& line = lines_[static_cast<std::size_t>(index.row())];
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
