#pragma once

// The pieces of the history section's lists and toolbar: the event log's rows and the transcripts as list
// models whose texts are made once per entry, the delegates that paint them (the log's details on at most
// two lines, a transcript's whole text), and the segmented picker of the toolbar. Only the rows in view are
// painted, and no row is a widget: a search that lists 200 new transcripts makes none.

#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QPersistentModelIndex>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ov::history {

// A list model over rows of texts kept by their `id`. A new list is applied as a change, not a reset: the
// rows that are no longer listed are removed, new ones inserted where they stand, and a row whose texts
// changed is reported changed, so that the view's scroll position, current row and open pieces survive.
// Only a list whose remaining rows stand in another order is applied as a reset. The event log (newest
// first: new entries at the top, old ones falling off the end) and a narrowed transcript search are
// applied row by row this way.
template <typename Line>
class LineListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const std::vector<Line>& lines() const noexcept { return lines_; }
    void setLines(std::vector<Line> next);
    // How many times the whole list was reset (tests and benchmarks).
    int resets() const noexcept { return resets_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }

protected:
    const Line* lineAt(const QModelIndex& index) const {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        return &lines_[static_cast<std::size_t>(index.row())];
    }

private:
    void reset(std::vector<Line> next) {
        beginResetModel();
        lines_ = std::move(next);
        ++resets_;
        endResetModel();
    }

    std::vector<Line> lines_;
    int resets_ = 0;
};

// One event-log row as shown: its texts are made when the entry first comes (or the roles, the language or
// the day changed), never while painting.
struct LogLine {
    std::int64_t id = 0;
    QString time;
    QString label;
    QString detail;
    bool operator==(const LogLine&) const = default;
};

class LogListModel final : public LineListModel<LogLine> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogListModel)

public:
    enum Roles { TimeRole = Qt::UserRole + 1, LabelRole, DetailRole, IdRole };

    explicit LogListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// One stored transcript as shown: the time, the speaker's name and the transcribed text.
struct TranscriptLine {
    std::string id;
    QString time;
    QString speaker;
    QString text;
    bool operator==(const TranscriptLine&) const = default;
};

class TranscriptListModel final : public LineListModel<TranscriptLine> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptListModel)

public:
    enum Roles { TimeRole = Qt::UserRole + 1, SpeakerRole, TextRole };

    explicit TranscriptListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The frame both kinds of history row share: 22 from the sides and 7 from top and bottom, 12 between the
// columns, the time first in a column 88 wide.
struct HistoryRowFrame {
    static constexpr int paddingX = 22;
    static constexpr int paddingY = 7;
    static constexpr int spacing = 12;
    static constexpr int timeWidth = 88;
};

// Paints one log row: time (88 wide), label (150 wide), details (at most two lines, the second elided),
// all on the first text line's baseline, and a faint divider under it. Mirrored in a right-to-left view.
class LogRowDelegate final : public QStyledItemDelegate, public HistoryRowFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogRowDelegate)

public:
    explicit LogRowDelegate(QObject* parent = nullptr);

    // The width the rows are laid out at (the view's viewport): a details text longer than its column
    // there takes two lines.
    void setRowWidth(int width) { rowWidth_ = width; }

    static constexpr int labelWidth = 150;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The details column's width in a row of `width`.
    static int detailWidth(int width);
    // The width of `detail` on one line in the details' font.
    static int advance(const QString& detail);
    // The details as painted in a column `width` wide, `advance` being their width on one line: the whole
    // text on one line when it fits; else its first line, broken after a word (or inside one that is wider
    // than the column by itself), and the rest on a second line, elided when it does not fit either.
    static std::pair<QString, QString> detailLines(const QString& detail, int advance, int width);

private:
    // The width of a row's details on one line, measured once per entry and kept while its text stays: a
    // reload that brings one new entry, or a new width, lays out hundreds of rows without shaping a text.
    int detailAdvance(const QModelIndex& index, const QString& detail) const;

    struct Measured {
        QString detail;
        int advance = 0;
    };
    mutable QHash<qint64, Measured> measured_;
    int rowWidth_ = 0;
};

// Paints one transcript row: time (88 wide), speaker (110 wide) and the whole text wrapped in the rest,
// all on the first text line's baseline, and a faint divider under it. Mirrored in a right-to-left view. The
// text of one row at a time (the one under the pointer or the current one) is a selectable label laid over
// the row (the view's persistent editor), so that the operator can select and copy it; that row's text is not
// painted beneath it.
class TranscriptRowDelegate final : public QStyledItemDelegate, public HistoryRowFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptRowDelegate)

public:
    explicit TranscriptRowDelegate(QObject* parent = nullptr);

    void setRowWidth(int width) { rowWidth_ = width; }
    // The row whose text is the selectable label; none when no label is open.
    void setLiveRow(const QPersistentModelIndex& index) { liveRow_ = index; }

    static constexpr int speakerWidth = 110;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The selectable label over the text column.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The text column's width in a row of `width`, and its box in `row`.
    static int textWidth(int width);
    static QRect textBox(const QRect& row, Qt::LayoutDirection direction);

private:
    int rowWidth_ = 0;
    QPersistentModelIndex liveRow_;
};

// Exclusive segments of a fixed least width, each a button with its title, described by the picker's
// accessible name (what it picks); the chosen one is filled with the accent. A segment whose title needs more
// room than an even share takes it from wider shares, and the picker grows beyond its least width only when
// the titles need it.
class SegmentedPicker final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SegmentedPicker)

public:
    SegmentedPicker(const QStringList& titles, int width, const QString& accessibleName,
                    QWidget* parent = nullptr);

    int current() const { return current_; }
    // Shows `index` as chosen, without a signal.
    void setCurrent(int index);
    live::LiveButton* segment(int index) const { return segments_.at(index); }
    int count() const { return static_cast<int>(segments_.size()); }

Q_SIGNALS:
    // The operator chose a segment (also the one already chosen).
    void chosen(int index);

private:
    std::vector<live::LiveButton*> segments_;
    int current_ = 0;
};

template <typename Line>
void LineListModel<Line>::setLines(std::vector<Line> next) {
    if (next == lines_) return;
    using Key = std::remove_cvref_t<decltype(std::declval<Line>().id)>;
    std::unordered_set<Key> wanted;
    wanted.reserve(next.size());
    for (const Line& line : next)
        wanted.insert(line.id);
    // The rows that stay must stand in the new list in the order they have (each id listed once).
    bool ordered = wanted.size() == next.size();
    for (std::size_t kept = 0, i = 0; ordered && i < lines_.size(); ++i) {
        if (!wanted.contains(lines_[i].id)) continue;
        while (kept < next.size() && next[kept].id != lines_[i].id)
            ++kept;
        ordered = kept < next.size();
        ++kept;
    }
    if (!ordered) {
        reset(std::move(next));
        return;
    }
    // Rows that go, a run at a time from the end.
    for (int i = static_cast<int>(lines_.size()) - 1; i >= 0;) {
        if (wanted.contains(lines_[static_cast<std::size_t>(i)].id)) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !wanted.contains(lines_[static_cast<std::size_t>(i)].id))
            --i;
        beginRemoveRows({}, i + 1, last);
        lines_.erase(lines_.begin() + (i + 1), lines_.begin() + (last + 1));
        endRemoveRows();
    }
    // New rows, a run at a time where they stand; the rows kept are a subsequence of the new list now.
    for (std::size_t i = 0; i < next.size();) {
        if (i < lines_.size() && lines_[i].id == next[i].id) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < next.size() && (i >= lines_.size() || next[end].id != lines_[i].id))
            ++end;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(end) - 1);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i),
                      next.begin() + static_cast<std::ptrdiff_t>(i),
                      next.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        i = end;
    }
    // The same ids in the same order now: the runs of rows whose texts changed.
    int runStart = -1;
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
        const bool changed = i < lines_.size() && !(lines_[i] == next[i]);
        if (changed) {
            lines_[i] = std::move(next[i]);
            if (runStart < 0) runStart = static_cast<int>(i);
        } else if (runStart >= 0) {
            Q_EMIT this->dataChanged(this->index(runStart), this->index(static_cast<int>(i) - 1));
            runStart = -1;
        }
    }
}

} // namespace ov::history
