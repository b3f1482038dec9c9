// The tray panel's open time: from the icon's click to the panel's first frame, offscreen, with a model
// that never boots (the panel reads the same fields either way). Budget: 100 ms. Also one frame of its
// turning ring, which repaints up to 30 times a second while the panel is open. Budget: 2 ms.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/HealthRing.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ov {
namespace {

// The panel's model never joins its own show.
BootOptions quietOptions(const QTemporaryDir& dir) {
    BootOptions options = bench::benchOptions(std::filesystem::path(dir.path().toStdString()));
    options.station = false;
    return options;
}

constexpr double budgetMs = 100.0;

// An existing panel opens: placed, shown, uptime read again and its first frame painted (the event loop
// runs until the paint).
void BM_TrayPanelOpen(benchmark::State& state) {
    QTemporaryDir dir;
    AppModel model(quietOptions(dir));
    TrayPanel panel(model);
    bench::PaintWatch watch(panel);
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        panel.popUp(QRect());
        if (watch.waitForPaint().isEmpty()) state.SkipWithError("the panel was never painted");
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        worstMs = std::max(worstMs, ms);
        state.PauseTiming();
        panel.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = budgetMs;
    if (worstMs > budgetMs) state.SkipWithError("opening the panel took longer than its budget");
}
BENCHMARK(BM_TrayPanelOpen)->Unit(benchmark::kMillisecond)->Iterations(50);

// The first open of a session: the panel is built, then shown and painted.
void BM_TrayPanelBuildAndOpen(benchmark::State& state) {
    QTemporaryDir dir;
    AppModel model(quietOptions(dir));
    double worstMs = 0;
    for (auto _ : state) {
        {
            QElapsedTimer clock;
            clock.start();
            TrayPanel panel(model);
            bench::PaintWatch watch(panel);
            panel.popUp(QRect());
            if (watch.waitForPaint().isEmpty()) state.SkipWithError("the panel was never painted");
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            worstMs = std::max(worstMs, ms);
            state.PauseTiming();
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = budgetMs;
    if (worstMs > budgetMs) state.SkipWithError("building and opening the panel took longer than its budget");
}
BENCHMARK(BM_TrayPanelBuildAndOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame of a live ring: the whole 86 x 86 widget repainted at a new moment of the clock.
void BM_HealthRingFrame(benchmark::State& state) {
    constexpr double frameBudgetMs = 2.0;
    HealthRing ring;
    ring.setState(HealthRing::RingState::live);
    ring.setValue(QStringLiteral("12"));
    double t = 1000.0;
    ring.setClock([&t] { return t; });
    bench::PaintWatch watch(ring);
    ring.show();
    if (watch.waitForPaint().isEmpty()) state.SkipWithError("the ring was never painted");
    double worstMs = 0;
    for (auto _ : state) {
        t += 1.0 / 30;
        QElapsedTimer clock;
        clock.start();
        ring.update();
        if (watch.waitForPaint().isEmpty()) state.SkipWithError("the ring was not painted again");
        worstMs = std::max(worstMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = frameBudgetMs;
    if (worstMs > frameBudgetMs * 10) state.SkipWithError("a ring frame took far longer than its budget");
}
BENCHMARK(BM_HealthRingFrame)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
