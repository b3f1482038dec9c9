// The desktop application's main-thread costs on the offscreen platform: a launch (splash, boot, main window)
// to the main window shown and to "Ready", with the longest single turn of the event loop meanwhile (what a
// window would freeze for), and the rebuild of every window's content on a language switch.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/BootTexts.hpp"
#include "OrvantaMac/Shell/AppShell.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

// The splash's own waits set to nothing: what is measured is the station's work, not the card's minimum.
AppShell::Options benchShellOptions() {
    AppShell::Options options;
    options.splash =
        SplashTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                     std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    options.trayAvailable = false;
    options.exit = [](int) {};
    return options;
}

// Turns the loop until `done`; `longestTurnMs` gets the longest single turn.
bool runUntil(const std::function<bool()>& done, double& longestTurnMs) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longestTurnMs = std::max(longestTurnMs, double(turn.nsecsElapsed()) / 1e6);
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// From start() to the main window shown (the boot's "Ready" and the card's fade on the way), on an empty
// data directory.
void BM_LaunchToMainWindow(benchmark::State& state) {
    std::vector<double> ready, shown, longestTurn;
    for (auto _ : state) {
        const std::filesystem::path home = bench::freshHome("shell");
        {
            const auto t0 = Clock::now();
            AppModel model(bench::benchOptions(home));
            AppShell shell(model, benchShellOptions());
            shell.start();
            double longest = 0;
            if (!runUntil([&] { return model.serverRunning(); }, longest)) std::abort();
            ready.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!runUntil([&] { return shell.mainWindow()->isVisible(); }, longest)) std::abort();
            shown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            longestTurn.push_back(longest);
            state.PauseTiming();
            shell.quitInOrder();
        }
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        state.ResumeTiming();
    }
    state.counters["ready_median_ms"] = median(ready);
    state.counters["shown_median_ms"] = median(shown);
    // The first launch of the process also loads the fonts: the median is the launch as it usually is.
    state.counters["longest_turn_median_ms"] = median(longestTurn);
    state.counters["longest_turn_max_ms"] = *std::max_element(longestTurn.begin(), longestTurn.end());
}
BENCHMARK(BM_LaunchToMainWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A language switch: direction, Qt's translations and every window's content rebuilt, the old contents
// deleted; alternating English and Hebrew with the main window shown.
void BM_LanguageSwitchRebuild(benchmark::State& state) {
    const std::filesystem::path home = bench::freshHome("shell");
    {
        AppModel model(bench::benchOptions(home));
        AppShell shell(model, benchShellOptions());
        shell.showMainWindow();
        QCoreApplication::processEvents();
        bool hebrew = false;
        std::vector<double> millis;
        for (auto _ : state) {
            hebrew = !hebrew;
            L10n::setCurrent(hebrew ? AppLocale::he : AppLocale::en);
            QElapsedTimer t;
            t.start();
            shell.applyLanguage();
            // The old contents go, and the new ones are laid out and painted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            shell.mainWindow()->repaint();
            millis.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        state.counters["median_ms"] = median(millis);
        state.counters["max_ms"] = *std::max_element(millis.begin(), millis.end());
        L10n::setCurrent(AppLocale::en);
        shell.applyLanguage();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_LanguageSwitchRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
