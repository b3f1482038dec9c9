// The tray panel's open time: from the icon's click to the panel's first frame, offscreen, with a model
// that never boots (the panel reads the same fields either way). Budget: 100 ms.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ov {
namespace {

constexpr double budgetMs = 100.0;

BootOptions quietOptions(const QTemporaryDir& dir) {
    BootOptions o;
    o.dataDirectory = std::filesystem::path(dir.path().toStdString());
    o.controlPort = 0;
    o.mediaPort = 0;
    o.advertise = false;
    o.consoles = false;
    o.transcription = false;
    o.station = false;
    return o;
}

// An existing panel opens: placed, shown, uptime read again and its first frame painted.
void BM_TrayPanelOpen(benchmark::State& state) {
    QTemporaryDir dir;
    AppModel model(quietOptions(dir));
    TrayPanel panel(model);
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        panel.popUp(QRect());
        panel.repaint();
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
        QElapsedTimer clock;
        clock.start();
        auto panel = std::make_unique<TrayPanel>(model);
        panel->popUp(QRect());
        panel->repaint();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        worstMs = std::max(worstMs, ms);
        state.PauseTiming();
        panel.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["budget_ms"] = budgetMs;
    if (worstMs > budgetMs) state.SkipWithError("building and opening the panel took longer than its budget");
}
BENCHMARK(BM_TrayPanelBuildAndOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
