// The live setlist card with a 300-item setlist, offscreen, over a model without an engine: the card's
// update when the show advances by one song (the model's new live state to the end of the repaint, on the
// main thread), collapsed and with the whole list shown; a cue moved in the whole list (two rows restyled);
// and the paint events per second while the cued row pulses, counted per row.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Setlist/SetlistCard.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

std::string songId(int i) {
    return "song-" + std::to_string(i);
}

ShowConfig show300() {
    ShowConfig show;
    show.id = "bench";
    show.name = "Bench";
    show.setlistFields = std::vector<SetlistField>{{"key", "Key"}, {"bpm", "BPM"}};
    std::vector<SetlistItem> items;
    for (int i = 0; i < 300; ++i) {
        SetlistItem item{songId(i),       "Song " + std::to_string(i),
                         150.0 + i % 120, std::nullopt,
                         std::nullopt,    std::nullopt};
        if (i % 25 == 0) {
            item.divider = true;
            item.durationSec.reset();
        }
        if (i % 3 == 0) item.values = std::map<std::string, std::string>{{"key", "Am"}, {"bpm", "120"}};
        items.push_back(std::move(item));
    }
    show.setlist = std::move(items);
    return show;
}

// The state with songs before `current` done.
SetlistLiveState playedTo(int current, std::optional<int> cued = {}) {
    SetlistLiveState state;
    state.currentItemId = songId(current);
    if (cued) state.cuedItemId = songId(*cued);
    for (int i = 1; i < current; ++i)
        if (i % 25 != 0) state.doneItemIds.push_back(songId(i));
    state.updatedAtMs = current;
    return state;
}

struct CardPage {
    AppModel model{BootOptions{}};
    QWidget window;
    SetlistCard* card;
    explicit CardPage(bool expanded) {
        model.setShow(show300());
        model.setSetlistState(playedTo(1));
        new Theme(&window, true);
        auto* stack = new QVBoxLayout(&window);
        stack->setContentsMargins(0, 0, 0, 0);
        card = new SetlistCard(model, &window);
        stack->addWidget(card);
        window.resize(360, expanded ? 11000 : 1200);
        window.show();
        QCoreApplication::processEvents();
        if (expanded) {
            card->listToggle()->click();
            QCoreApplication::processEvents();
        }
    }
};

using bench::percentile;

// One new live state, timed to the end of the event loop turns it set off (refresh, layout, paint).
double apply(CardPage& page, SetlistLiveState state) {
    QElapsedTimer clock;
    clock.start();
    page.model.setSetlistState(std::move(state));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void advances(benchmark::State& state, bool expanded) {
    CardPage page(expanded);
    std::vector<double> samples;
    int current = 1;
    for (auto _ : state) {
        current = current % 290 + 1;
        if (current % 25 == 0) ++current;
        const double ms = apply(page, playedTo(current));
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["rows_made"] = page.card->rowsCreated();
}

void BM_SetlistAdvanceCollapsed(benchmark::State& state) {
    advances(state, false);
}
BENCHMARK(BM_SetlistAdvanceCollapsed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SetlistAdvanceExpanded(benchmark::State& state) {
    advances(state, true);
}
BENCHMARK(BM_SetlistAdvanceExpanded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// A cue moved from one song to another in the whole list: two rows restyled.
void BM_SetlistMoveCue(benchmark::State& state) {
    CardPage page(true);
    page.model.setSetlistState(playedTo(100, 120));
    QCoreApplication::processEvents();
    std::vector<double> samples;
    int cued = 120;
    for (auto _ : state) {
        cued = cued == 120 ? 180 : 120;
        const double ms = apply(page, playedTo(100, cued));
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
}
BENCHMARK(BM_SetlistMoveCue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Counts the paint events of every row.
class RowPaints final : public QObject {
public:
    explicit RowPaints(QWidget* card) : card_(card) { qApp->installEventFilter(this); }
    ~RowPaints() override { qApp->removeEventFilter(this); }
    RowPaints(const RowPaints&) = delete;
    RowPaints& operator=(const RowPaints&) = delete;
    std::map<QString, int> counts;
    int card = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == card_) ++card;
        if (widget->objectName().startsWith(QLatin1String("setlistRow:"))) ++counts[widget->objectName()];
        return false;
    }

private:
    QWidget* card_;
};

// Two seconds of the pulse in the whole list: paint events per second of the cued row and of all others.
void BM_SetlistBlinkPaints(benchmark::State& state) {
    CardPage page(true);
    page.model.setSetlistState(playedTo(100, 120));
    // The new state drawn once before counting.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double cuedPerSecond = 0;
    double othersPerSecond = 0;
    double cardPerSecond = 0;
    for (auto _ : state) {
        RowPaints paints(page.card);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        int cued = 0;
        int others = 0;
        for (const auto& [name, count] : paints.counts)
            (name == QStringLiteral("setlistRow:") + QString::fromStdString(songId(120)) ? cued : others) +=
                count;
        cuedPerSecond = cued / seconds;
        othersPerSecond = others / seconds;
        cardPerSecond = paints.card / seconds;
        if (std::getenv("OV_BENCH_LIST_PAINTS"))
            for (const auto& [name, count] : paints.counts)
                std::fprintf(stderr, "%s %d\n", qPrintable(name), count);
        state.SetIterationTime(seconds);
    }
    state.counters["cued_row_paints_per_s"] = cuedPerSecond;
    state.counters["other_row_paints_per_s"] = othersPerSecond;
    state.counters["card_paints_per_s"] = cardPerSecond;
}
BENCHMARK(BM_SetlistBlinkPaints)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
