#pragma once

// The live page's card of live transcripts: the newest six transcripts of transmissions, newest first, each
// with the sending role's name and at most two lines of its text; its title tells how transcription
// stands. Without transcripts it says why the list is empty: the engine is not installed, or nothing was
// transcribed yet.
//
// The rows are painted by one widget, kept by transcript id: a transcript received again changes its row in
// place, and a new one while six are shown repaints the list without laying the page out again unless the
// list's height changed.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ov {
class OVLabel;
}

namespace ov::live {

// The painted rows: a role name in the accent colour, then the text, at most two lines, the second one
// elided. Each name and text is painted in its own direction, placed as the page reads. Opaque (it fills the
// card's surface itself), so a repaint stops here.
class TranscriptListView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptListView)

public:
    struct Row {
        std::string id;
        QString sender;
        QString text;
        bool operator==(const Row&) const = default;
    };

    explicit TranscriptListView(QWidget* parent = nullptr);

    // Repaints the rows that differ; lays out again only when the list's height changes.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    // Where row `index` is painted, and the lines of its text as painted (at most two).
    QRect rowRect(int index) const;
    QStringList shownLines(int index) const;
    // Where line `line` of row `index`'s text is painted.
    QRect lineRect(int index, int line) const;

    // The room between the sender and the text, and between rows.
    static constexpr int gap = 6;
    static constexpr int maxLines = 2;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // The whole entry as a tool tip: what is elided on screen can still be read.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Placed {
        QRect row;
        int senderWidth = 0;
        QStringList lines;
    };
    std::vector<Placed> place(const std::vector<Row>& rows, int width) const;
    int totalHeight(const std::vector<Placed>& placed) const;

    std::vector<Row> rows_;
    std::vector<Placed> placed_;
};

class TranscriptsCard final : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptsCard)

public:
    explicit TranscriptsCard(AppModel& model, QWidget* parent = nullptr);

    // The card shows this many of the newest transcripts.
    static constexpr std::size_t shownCount = 6;

    TranscriptListView* list() const { return list_; }
    QWidget* emptyHintWidget() const { return empty_; }
    QString emptyHintText() const;

private:
    void showTitle();
    void showTranscripts();
    void showEmptyHint();

    AppModel& model_;
    QWidget* empty_;
    OVLabel* emptyLabel_;
    TranscriptListView* list_;
};

} // namespace ov::live
