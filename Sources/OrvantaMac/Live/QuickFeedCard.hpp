#pragma once

// The live page's running list of the quick messages and announcements that pass between crew roles: who
// sent what to whom, when, and how urgent, newest first. The operator chooses how many entries it shows
// (3, 5, 8 or 15); the choice is kept in the user settings and every feed card follows it.
//
// The entries are painted by one widget, kept by entry id; every entry has the same height, so a new entry
// while the card shows as many as it may repaints the list and lays nothing out again.

#include "OVDesign/OVCard.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QAbstractButton>
#include <QString>

#include <array>
#include <string>
#include <vector>

namespace ov::live {

// The painted entries. Each one: a priority bar, then a line with the sender, an arrow, the targets and the
// time, and under it the entry's label. Mirrored in a right-to-left layout, except the arrow, which always
// points left; each name and label is painted in its own direction, placed as the page reads. Opaque (it
// fills the card's surface itself), so a repaint stops here.
class FeedListView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedListView)

public:
    struct Row {
        std::string id;
        QString sender;
        QString targets;
        QString time;
        QString label;
        std::int64_t priority = 0;
        bool operator==(const Row&) const = default;
    };

    explicit FeedListView(QWidget* parent = nullptr);

    // Repaints the entries that differ; lays out again only when the number of entries changes.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    // The height of one entry; entries stand `gap` apart.
    int rowHeight() const;
    static constexpr int gap = 6;
    // Where entry `index` and its parts are painted (mirrored in a right-to-left layout).
    QRect rowRect(int index) const;
    QRect barRect(int index) const;
    QRect arrowRect(int index) const;
    QRect labelRect(int index) const;

    // The sender, the arrow and the targets of an entry as one text in a page of `direction`, the arrow
    // pointing as painted, from the sender to the targets: its tool tip and its accessible text say it
    // alike.
    static QString route(const Row& row, Qt::LayoutDirection direction);

    // The bar's colour of a priority.
    static Token priorityTone(std::int64_t priority);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The whole entry as a tool tip: what is elided on screen can still be read.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The accessible name: every entry's time, route and label.
    void nameRows();

    // The parts of an entry at the top of the widget, left to right.
    struct Parts {
        QRect bar, sender, arrow, targets, time, label;
        int baseline = 0;
    };
    Parts parts(const Row& row, int top) const;

    std::vector<Row> rows_;
};

// One number of the count chooser: a plain number, bold in the accent colour while it is the count shown,
// regular and muted otherwise, and clickable over at least 24 by 24.
class FeedCountButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedCountButton)

public:
    FeedCountButton(int count, QWidget* parent = nullptr);

    int count() const { return count_; }
    // Checked: the count shown now.
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    bool selected_ = false;
    bool focusByKey_ = false;
};

class QuickFeedCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickFeedCard)

public:
    explicit QuickFeedCard(AppModel& model, QWidget* parent = nullptr);
    ~QuickFeedCard() override;

    // The counts the card offers, in their order.
    static constexpr std::array<int, 4> countChoices{3, 5, 8, 15};
    static constexpr int defaultShowCount = 5;
    // The user setting that keeps the count.
    static constexpr const char* showCountKey = "orvanta-feed-count";

    // The stored count: the default when none is stored or the stored value is negative or no whole
    // number; any other number as it stands (a value written by hand need not be one of the choices).
    static int storedShowCount();
    // Stores the count; every feed card shows that many from then on.
    static void storeShowCount(int count);

    int showCount() const { return showCount_; }

    // The text of a role in the feed: the production role's own name, else the role's name in the show
    // (its id when the show has no such role).
    QString roleText(const std::string& roleId) const;
    // The time of an entry, hours and minutes on the 24-hour clock of the local time zone.
    static QString feedTime(SystemTime at);

    FeedListView* list() const { return list_; }
    QWidget* emptyHintWidget() const { return empty_; }
    QWidget* countRow() const { return countRow_; }
    FeedCountButton* countButton(int count) const;

private:
    void showFeed();
    void showCountChanged(int count);

    AppModel& model_;
    int showCount_;
    QWidget* empty_;
    FeedListView* list_;
    QWidget* countRow_;
    std::vector<FeedCountButton*> countButtons_;
};

} // namespace ov::live
