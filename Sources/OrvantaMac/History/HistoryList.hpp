#pragma once

// The pieces of the history section's lists and toolbar: the event log's rows as a list model whose texts
// are made once per entry, the delegate that paints them (time, label, details on at most two lines), and
// the segmented picker of the toolbar.
//
// The model applies a new list as a change, not a reset: the log is newest first, so a reload usually adds
// new entries at the top and lets old ones fall off the end; only those rows are inserted and removed, and
// a row whose texts changed is reported changed. The view's scroll position and current row survive the
// three-second reloads.

#include "OrvantaMac/Live/LiveButton.hpp"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace ov::history {

// One event-log row as shown: its texts are made when the entry first comes (or the roles, the language or
// the day changed), never while painting.
struct LogLine {
    std::int64_t id = 0;
    QString time;
    QString label;
    QString detail;
    bool operator==(const LogLine&) const = default;
};

class LogListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogListModel)

public:
    enum Roles { TimeRole = Qt::UserRole + 1, LabelRole, DetailRole, IdRole };

    explicit LogListModel(QObject* parent = nullptr);

    const std::vector<LogLine>& lines() const noexcept { return lines_; }
    // Shows `lines`: rows are inserted, removed and changed as the ids say; a reset only when the new list
    // is not the old one with rows added at the top and dropped at the end.
    void setLines(std::vector<LogLine> lines);
    // How many times the whole list was reset (tests and benchmarks).
    int resets() const noexcept { return resets_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<LogLine> lines_;
    int resets_ = 0;
};

// Paints one log row: time (88 wide), label (150 wide), details (at most two lines, the second elided),
// 22 from the sides and 7 from top and bottom, all on the first text line's baseline, and a faint divider
// under it. Mirrored in a right-to-left view.
class LogRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogRowDelegate)

public:
    explicit LogRowDelegate(QObject* parent = nullptr);

    // The width the rows are laid out at (the view's viewport): a details text longer than its column
    // there takes two lines.
    void setRowWidth(int width) { rowWidth_ = width; }

    static constexpr int paddingX = 22;
    static constexpr int paddingY = 7;
    static constexpr int spacing = 12;
    static constexpr int timeWidth = 88;
    static constexpr int labelWidth = 150;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The details column's width in a row of `width`.
    static int detailWidth(int width);

private:
    int rowWidth_ = 0;
};

// Exclusive segments of a fixed least width, each a button with its title; the chosen one is filled with
// the accent. A segment whose title needs more room than an even share takes it from wider shares, and
// the picker grows beyond its least width only when the titles need it.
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

} // namespace ov::history
