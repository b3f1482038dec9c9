#pragma once

// The band above a scrolling page's view that keeps a message of the page in sight while the line that
// shows it on the page is scrolled out of the view: a refusal reaches the operator where they work, and the
// page does not move under them. The band shows only while it holds a text and the line is shown but not
// wholly in the view, and gives way to the line as soon as the line is whole in the view again. It is the
// danger colour, faint, across the page, with a line under it; its text stands where the page's column
// stands. Main thread only.

#include <QWidget>

#include <optional>

class QScrollArea;

namespace ov {

class OVLabel;

class PinnedMessage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PinnedMessage)

public:
    // Watches `line` inside the view of `scroll` (the page puts the band above the view). The text stands
    // in a column at most `columnWidth` wide, `padding` in from either side of it, as the page's cards do.
    PinnedMessage(QScrollArea& scroll, QWidget& line, int columnWidth, int padding, QWidget* parent);

    // The text to keep in sight; none hides the band.
    void hold(std::optional<QString> text);
    // Stops watching the view and the line. The page calls it in its destructor: the view and the line go
    // after that, while the band still lives.
    void release();

    OVLabel* label() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QScrollArea* scroll_;
    QWidget* line_;
    OVLabel* text_;
    std::optional<QString> held_;
};

} // namespace ov
