// The setlist editor page offscreen over a full setlist (300 items, every tenth a divider, 12 columns with
// values): opening the page (to its first picture, and to every row built), the update after a pull that
// changed one item's title (the page's refresh and the repaint it asks for), the same pull with nothing
// changed, and one scroll step of the list (the scroll and the repaint of what it shows), at device pixel
// ratio 1.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Setlist/SetlistEditorPage.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

constexpr int kColumns = 12;

// `prefix` and the number, appended in place.
std::string numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

ShowConfig fullShow() {
    ShowConfig show;
    show.id = "bench";
    show.name = "Bench";
    std::vector<SetlistField> fields;
    for (int c = 1; c <= kColumns; ++c)
        fields.push_back({numbered("field-C", c), numbered("Column ", c)});
    std::vector<SetlistItem> items;
    for (int i = 1; i <= 300; ++i) {
        SetlistItem item;
        char id[16];
        std::snprintf(id, sizeof id, i % 10 == 0 ? "div-%04d" : "song-%04d", i);
        item.id = id;
        if (i % 10 == 0) {
            item.title = numbered("Break ", i);
            item.divider = true;
        } else {
            item.title = numbered("Song number ", i);
            item.durationSec = 150.0 + (i * 37) % 200;
            std::map<std::string, std::string> values;
            for (int c = 1; c <= kColumns; c += 2)
                values[numbered("field-C", c)] = numbered("v", i * c % 97);
            item.values = values;
        }
        items.push_back(std::move(item));
    }
    show.setlistFields = fields;
    show.setlist = items;
    SetlistLiveState live;
    live.currentItemId = "song-0002";
    live.doneItemIds = {"song-0001"};
    live.cuedItemId = "song-0005";
    show.setlistLive = live;
    return show;
}

using bench::percentile;

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// A model that was never booted, holding the show as if pulled, and the page in a window of its own.
struct Scene {
    std::filesystem::path home = bench::freshHome("setlist-editor");
    AppModel model{bench::benchOptions(home)};
    std::unique_ptr<QWidget> window;
    setlist::SetlistEditorPage* page = nullptr;

    Scene() {
        ShowConfig show = fullShow();
        model.setSetlistState(*show.setlistLive);
        model.setShow(std::move(show));
    }
    ~Scene() {
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    // Builds the page and lays it out as a window showing it would; the milliseconds it took.
    double open() {
        window = std::make_unique<QWidget>();
        new Theme(window.get(), true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QElapsedTimer clock;
        clock.start();
        page = new setlist::SetlistEditorPage(model, window.get());
        layout->addWidget(page);
        window->resize(1400, 900);
        window->show();
        settle();
        window->repaint();
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
};

// Opening: to the first picture (the rows a window shows), and on to every row built.
void BM_SetlistEditorOpen(benchmark::State& state) {
    Scene scene;
    std::vector<double> samples;
    std::vector<double> whole;
    std::vector<double> turns;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double ms = scene.open();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        // The longest turn of the event loop while the rest of the rows are built.
        double longest = 0;
        while (!scene.page->allRowsBuilt()) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
        whole.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        turns.push_back(longest);
        scene.window.reset();
        QCoreApplication::processEvents();
    }
    state.counters["first_p50_ms"] = percentile(samples, 0.5);
    state.counters["first_worst_ms"] = percentile(samples, 1.0);
    state.counters["all_rows_p50_ms"] = percentile(whole, 0.5);
    state.counters["longest_turn_ms"] = percentile(turns, 1.0);
}
BENCHMARK(BM_SetlistEditorOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A pull that brings one item with a new title (or nothing new): the model's write, the page's refresh and
// the repaint it asks for.
void pulls(benchmark::State& state, bool changeOne) {
    Scene scene;
    scene.open();
    bench::runUntil([&] { return scene.page->allRowsBuilt(); });
    settle();
    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        ShowConfig show = *scene.model.show();
        if (changeOne) (*show.setlist)[150].title = numbered("Changed ", ++round);
        QElapsedTimer clock;
        clock.start();
        scene.model.setShow(std::move(show));
        scene.page->refreshNow();
        settle();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["rows_built"] = scene.page->rowsBuilt();
}

void BM_SetlistEditorOneItemChanged(benchmark::State& state) {
    pulls(state, true);
}
BENCHMARK(BM_SetlistEditorOneItemChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SetlistEditorUnchangedPull(benchmark::State& state) {
    pulls(state, false);
}
BENCHMARK(BM_SetlistEditorUnchangedPull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// One wheel step down the list: the scroll and the repaint of the viewport.
void BM_SetlistEditorScrollStep(benchmark::State& state) {
    Scene scene;
    scene.open();
    bench::runUntil([&] { return scene.page->allRowsBuilt(); });
    settle();
    QScrollBar* bar = scene.page->scrollArea()->verticalScrollBar();
    QWidget* viewport = scene.page->scrollArea()->viewport();
    const int step = bar->singleStep() * 3;
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bar->setValue(bar->value() + step >= bar->maximum() ? 0 : bar->value() + step);
        viewport->repaint();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
}
BENCHMARK(BM_SetlistEditorScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
