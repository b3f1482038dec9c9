#pragma once

// Watches what a widget is asked to paint, for the benchmarks of the operator's windows.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <stdlib.h>

namespace ov::bench {

// The sample at `share` (0.5 the median, 0.95 the 95th percentile) of `samples`, by rank; 0 without any.
inline double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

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

// The main function of a benchmark program of the windows: offscreen unless a display or a platform was
// chosen, then every benchmark the command line selects.
inline int runWidgetBenchmarks(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One letter typed into `field`, in milliseconds to the end of everything it set off.
inline double typeLetter(QWidget* field, char letter) {
    QElapsedTimer clock;
    clock.start();
    const QString text(QChar::fromLatin1(letter));
    const int key = Qt::Key_A + (letter - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
    QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace ov::bench
