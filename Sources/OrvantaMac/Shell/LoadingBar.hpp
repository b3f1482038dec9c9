#pragma once

// The splash card's loading bar: a highlight that runs from the leading to the trailing end every 1.6 s over
// a dark track. It redraws at most 30 times a second, and only while it is shown.

#include <QTimer>
#include <QWidget>

namespace ov {

class LoadingBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cycleMs = 1600;
    static constexpr int frameMs = 34;

    explicit LoadingBar(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(LoadingBar)

    QSize sizeHint() const override { return {808, 3}; }
    QSize minimumSizeHint() const override { return {40, 3}; }
    bool animating() const { return timer_.isActive(); }

    // Where the highlight stands at `msecs` of the clock: in [0, 1), wrapping every cycle.
    static double phaseAt(qint64 msecs) { return double(msecs % cycleMs) / cycleMs; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
};

} // namespace ov
