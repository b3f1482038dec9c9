#pragma once

// One line of role chips, painted as a single widget: a capsule per role with its name, filled with the
// role's colour while the role is in the group and plain otherwise. The line never wraps; put it in a
// ChipScroller so that a long line scrolls sideways instead of widening its page.
//
// A click on a chip, or Space, Return or Enter on the chip that has the keyboard's attention, reports that
// chip's role (once for a held key); the line itself changes nothing (the owner writes the membership and
// sets the chips again). Left and Right move between the chips as they stand on screen (mirrored in a
// right-to-left window). The line reads as a list to assistive tools, each chip in it a check box (as every
// chip-like choice reads), checked while its role is in the group, whose toggle reports the chip as a click
// does; the line's accessible name names the chip that has the attention and whether it is in the group (or
// in whatever the line chooses for).

#include <QScrollArea>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace ov::editor {

class ChipLine final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipLine)

public:
    struct Chip {
        std::string roleId;
        QString name;
        std::string color; // as stored: "#RRGGBB"
        bool member = false;
        bool operator==(const Chip&) const = default;
    };

    explicit ChipLine(QWidget* parent = nullptr);

    // Shows these chips, in order. Repaints only when something changed and asks for a new layout only
    // when a chip's width changed.
    void setChips(const std::vector<Chip>& chips);
    // Shows `chip` at `index` of the chips shown (a renamed role, a membership that changed): measures only
    // that chip's name, moves only the chips after it (when its width changed) and repaints only what moved
    // or changed. An index beyond the chips is ignored.
    void setChip(int index, const Chip& chip);
    const std::vector<Chip>& chips() const noexcept { return chips_; }

    // The catalog texts, each with the placeholder {name}, that name the chip with the attention in the
    // line's accessible name: `in` while its role is chosen, `out` otherwise. A group's words unless set.
    void setNameTexts(std::string in, std::string out);

    // How strongly a chip of a member shows its role's colour (0..1); 0.8 unless set.
    void setOnOpacity(qreal opacity);
    qreal onOpacity() const noexcept { return onOpacity_; }

    // The chip under a point of the widget; -1 between chips and beyond them.
    int chipAt(const QPoint& point) const;
    // The chip's capsule in widget coordinates (mirrored in a right-to-left window).
    QRect chipRect(int index) const;
    // The chip that Space toggles and the focus ring marks; -1 without chips.
    int current() const noexcept { return current_; }
    // Gives `index` the keyboard's attention and reports its role as toggled, as a click on it does (a
    // screen reader's toggle). An index beyond the chips is ignored.
    void toggleChip(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The operator clicked the chip of `roleId` or pressed Space, Return or Enter on it.
    void chipToggled(const std::string& roleId);
    // The chip with the keyboard's attention moved (to be scrolled into view).
    void currentMoved(const QRect& chip);
    // A chip came, went or changed its width.
    void sizeHintChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setCurrent(int index);
    void updateAccessibleName();
    // Tells assistive tools that the chip at `index` changed its checked state.
    void tellMembership(int index);
    QString shownName(int index) const;
    // The text a chip shows for `name` (shortened to the widest a chip shows) and its capsule's width.
    std::pair<QString, int> measure(const QString& name) const;

    std::vector<Chip> chips_;
    std::vector<int> widths_;  // capsule widths, in chip order
    std::vector<int> offsets_; // each capsule's left edge in a left-to-right line
    int length_ = 0;           // from the first capsule's left edge to the last one's right edge
    int height_ = 0;
    std::vector<QString> shown_;
    std::string inText_ = "p.editor.chipIn";
    std::string outText_ = "p.editor.chipOut";
    qreal onOpacity_ = 0.8;
    int current_ = -1;
    int pressed_ = -1;
    bool focusByKey_ = false;
};

// A frameless area that scrolls a chip line sideways only: as high as the line (plus the scroll bar while
// one is needed), as wide as its column allows.
class ChipScroller final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipScroller)

public:
    explicit ChipScroller(ChipLine* line, QWidget* parent = nullptr);

    ChipLine* line() const { return line_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool needsBar() const;
    void fitLine();
    // Scrolls so that a chip of the line (line coordinates) is in view.
    void showChip(const QRect& chip);

    ChipLine* line_;
    bool barShown_ = false;
};

} // namespace ov::editor
