#pragma once

// Watches what a widget is asked to paint, for the benchmarks of the operator's windows.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include <utility>

namespace ov::bench {

class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
    ~PaintWatch() override { widget_.removeEventFilter(this); }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    // Runs the event loop until the widget was painted (or 5 s passed); the region painted, empty if none.
    // The paint is seen before it runs; this returns only after the event loop turn that ran it.
    QRegion waitForPaint() {
        QElapsedTimer deadline;
        deadline.start();
        while (!painted_ && deadline.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        painted_ = false;
        return std::exchange(region_, QRegion());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint) {
            painted_ = true;
            region_ += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    QWidget& widget_;
    bool painted_ = false;
    QRegion region_;
};

} // namespace ov::bench
