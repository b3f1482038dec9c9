// The live page as the operator sees it, offscreen at 1280 x 900: a 256-role show (every other role
// present) and sixteen console buses playing into a JACK dummy server of this program's own.
// - One meter tick: every bus peak and the microphone level move, and the repaints that causes, in
//   main-thread time (budget 1 ms); the counters say how many paints reached the level bars and how many
//   reached anything else (which must be none).
// - A full repaint of the page (what a scheme change costs).
// - The once-a-second faces (clock, timer chip, timer card) over five seconds: the layout passes they cause
//   (which must be none).

#include "../Support/DummyJack.hpp"
#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Live/ConsoleBusesCard.hpp"
#include "OrvantaMac/Live/LiveHeader.hpp"
#include "OrvantaMac/Live/LiveView.hpp"
#include "OrvantaMac/Live/PairingPopover.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Shell/MainView.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int busCount = 16;
constexpr double tickBudgetMs = 1.0;

std::vector<ConsoleBus> manyBuses() {
    std::vector<ConsoleBus> buses;
    for (int c = 1; c <= busCount; ++c)
        buses.push_back({"bus-" + std::to_string(c),
                         "Bus " + std::to_string(c),
                         "system",
                         c,
                         {"crew-" + std::to_string(c)},
                         -6,
                         true});
    return buses;
}

// Counts the paint and layout events of every widget in a window, by whether the widget draws a level.
class EventCount final : public QObject {
public:
    explicit EventCount(QWidget& root) : root_(root) { qApp->installEventFilter(this); }
    ~EventCount() override { qApp->removeEventFilter(this); }
    EventCount(const EventCount&) = delete;
    EventCount& operator=(const EventCount&) = delete;

    int meterPaints = 0;
    int otherPaints = 0;
    int layouts = 0;
    void clear() { meterPaints = otherPaints = layouts = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type != QEvent::Paint && type != QEvent::LayoutRequest) || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != &root_ && !root_.isAncestorOf(widget)) return false;
        if (std::getenv("OV_BENCH_TRACE"))
            std::fprintf(stderr, "%s %s %s\n", type == QEvent::Paint ? "paint" : "layout",
                         widget->metaObject()->className(), qPrintable(widget->objectName()));
        if (type == QEvent::LayoutRequest)
            ++layouts;
        else if (widget->inherits("ov::OVLevelMeter") || widget->inherits("ov::live::BusPeakMeter") ||
                 widget->inherits("ov::live::StationMicMeter"))
            ++meterPaints;
        else
            ++otherPaints;
        return false;
    }

private:
    QWidget& root_;
};

// The booted model with its console outputs, and the page in a window of its own.
class Scene {
public:
    Scene() : home_(bench::freshHome("live-page")) {
        if (!jack_.ready()) return;
        BootOptions options = bench::benchOptions(home_);
        options.consoles = true;
        options.meterLoop = false;
        options.station = false;
        model_ = std::make_unique<AppModel>(options);
        bool booted = false;
        model_->boot([&] { booted = true; });
        if (!bench::runUntil([&] { return booted; }) || !model_->consoleManager()) return;
        bench::runUntil([&] { return !model_->audioDeviceWorkPending(); });
        model_->setConsoleBuses(manyBuses());
        if (!bench::runUntil([&] {
                return !model_->consoleWorkPending() &&
                       model_->consoleStatus().size() == std::size_t(busCount);
            }))
            return;
        model_->setRoles(bench::manyRoles());
        AppModel::RolePresence presence;
        for (int i = 0; i < 256; ++i)
            presence["crew-" + std::to_string(i)] = i % 2 == 0;
        model_->setPresence(presence);
        model_->setTimerLabel(std::string("Intermission"));
        model_->setTimerEndsAt(std::chrono::system_clock::now() + std::chrono::minutes(15));

        new Theme(&window_, true);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        page_ = makeLivePage(*model_, &window_);
        layout->addWidget(page_);
        window_.resize(1280, 900);
        window_.show();
        bench::runUntil([&] { return window_.isVisible(); });
        // The buses card on screen (it sits under the roles card, in the scrolling area).
        auto* buses = page_->findChild<live::ConsoleBusesCard*>();
        if (!buses || !buses->isVisible()) return;
        page_->scrollArea()->ensureWidgetVisible(buses, 0, 0);
        // Past the first of the buses card's once-a-second status reads, which places its rows.
        const auto warm = Clock::now() + std::chrono::milliseconds(1500);
        while (Clock::now() < warm)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        settle();
        ready_ = true;
    }
    ~Scene() {
        if (model_) model_->shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool ready() const { return ready_; }
    AppModel& model() { return *model_; }
    QWidget& window() { return window_; }

    // Runs what is queued (posted events, the repaints they ask for) until nothing is left.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

private:
    bench::DummyJack jack_{busCount};
    std::filesystem::path home_;
    std::unique_ptr<AppModel> model_;
    QWidget window_;
    LiveView* page_ = nullptr;
    bool ready_ = false;
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void BM_LivePageMeterTick(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ready()) {
        state.SkipWithError("no console outputs on a JACK dummy server, or the page did not come up");
        return;
    }
    PanelMeters& meters = *s.model().meters();
    // The header's clock repaints its chip once a second: held still here, so that every paint counted comes
    // from the meters.
    auto* header = s.window().findChild<live::LiveHeader*>();
    if (header) header->ticker()->stop();
    EventCount events(s.window());
    std::vector<double> ms;
    int tick = 0;
    for (auto _ : state) {
        PanelMeters::BusPeaks peaks;
        for (int b = 1; b <= busCount; ++b)
            peaks["bus-" + std::to_string(b)] = float(0.05 + 0.9 * std::fabs(std::sin(0.37 * tick + b)));
        const float capture = float(0.1 + 0.8 * std::fabs(std::sin(0.53 * tick)));
        ++tick;
        QElapsedTimer timer;
        timer.start();
        meters.update(capture, peaks);
        Scene::settle();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, std::size_t(0.99 * double(ms.size())))];
    state.counters["meter_paints_per_tick"] = double(events.meterPaints) / double(ms.size());
    state.counters["other_paints"] = events.otherPaints;
    state.counters["layouts"] = events.layouts;
    state.counters["over_budget"] = median > tickBudgetMs ? 1 : 0;
    if (header) header->ticker()->start();
    if (events.otherPaints > 0)
        std::fprintf(stderr, "meter ticks repainted %d widgets that are not level bars\n",
                     events.otherPaints);
}
BENCHMARK(BM_LivePageMeterTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_LivePageFullPaint(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ready()) {
        state.SkipWithError("no console outputs on a JACK dummy server, or the page did not come up");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        s.window().repaint();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_LivePageFullPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_LivePageSecondTicks(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ready()) {
        state.SkipWithError("no console outputs on a JACK dummy server, or the page did not come up");
        return;
    }
    EventCount events(s.window());
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    state.counters["layouts_in_5s"] = events.layouts;
    state.counters["paints_in_5s"] = events.meterPaints + events.otherPaints;
}
BENCHMARK(BM_LivePageSecondTicks)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
