// The roles card with 256 roles, offscreen: a full paint of the visible grid (budget 4 ms), and the repaint
// when one talk starts, which must cover only the two tiles whose state changed (with the pixel around each)
// and paint those two tiles alone, whether they are near each other or in opposite corners.
// QT_SCALE_FACTOR=2 (or 1.25, 1.5) in the environment gives the figures at that pixel ratio.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Live/RoleTileDelegate.hpp"
#include "OrvantaMac/Live/RolesGrid.hpp"
#include "OrvantaMac/Live/RolesModel.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QRegion>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ov {
namespace {

constexpr double paintBudgetMs = 4.0;

struct Scene {
    AppModel model{BootOptions{}};
    QWidget window;
    RolesCard* card;
    Scene() : card(nullptr) {
        new Theme(&window, true);
        model.setRoles(bench::manyRoles());
        AppModel::RolePresence presence;
        for (int i = 0; i < 256; i += 2)
            presence["crew-" + std::to_string(i)] = true;
        model.setPresence(presence);
        card = new RolesCard(model, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(card);
        window.resize(1200, 1000);
        window.show();
    }
    RolesGrid& grid() const { return card->grid(); }
};

// Counts the tiles the grid paints, and paints them with the grid's own delegate.
class CountingDelegate final : public QStyledItemDelegate {
public:
    explicit CountingDelegate(RoleTileDelegate& tiles) : tiles_(tiles) {}
    CountingDelegate(const CountingDelegate&) = delete;
    CountingDelegate& operator=(const CountingDelegate&) = delete;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ++painted;
        tiles_.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return tiles_.sizeHint(option, index);
    }
    mutable int painted = 0;

private:
    RoleTileDelegate& tiles_;
};

// The value below which `share` of the sorted samples lie (nearest rank).
double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// The whole visible grid painted again (70 tiles on a 1200 x 1000 window: 5 columns, 14 rows).
void BM_RolesGridFullPaint(benchmark::State& state) {
    Scene scene;
    bench::PaintWatch watch(*scene.grid().viewport());
    scene.grid().viewport()->update();
    if (watch.waitForPaint().isEmpty()) state.SkipWithError("the grid was never painted");
    std::vector<double> samples;
    samples.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        scene.grid().viewport()->repaint();
        samples.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    double totalMs = 0;
    for (const double ms : samples)
        totalMs += ms;
    const double meanMs = totalMs / double(samples.size());
    const double medianMs = percentile(samples, 0.5);
    state.counters["mean_ms"] = meanMs;
    state.counters["median_ms"] = medianMs;
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["worst_ms"] = percentile(samples, 1.0);
    state.counters["budget_ms"] = paintBudgetMs;
    int visible = 0;
    const RolesModel& roles = scene.grid().rolesModel();
    for (int row = 0; row < roles.rowCount(); ++row)
        visible +=
            scene.grid().viewport()->rect().intersects(scene.grid().visualRect(roles.index(row))) ? 1 : 0;
    state.counters["visible_tiles"] = visible;
    state.counters["over_budget"] = medianMs > paintBudgetMs ? 1 : 0;
    // Reported, not fatal: the figures of a loaded machine are still worth reading.
    if (medianMs > paintBudgetMs)
        std::fprintf(stderr, "a full grid paint took %.2f ms (median), over its %.0f ms budget\n", medianMs,
                     paintBudgetMs);
}
BENCHMARK(BM_RolesGridFullPaint)->Unit(benchmark::kMillisecond)->Iterations(200);

// One talk starts (and, untimed, ends again): the model's change reaches the list, which repaints only the
// talker's and the listener's tiles. Argument 0: two tiles a few apart; 1: the first tile on screen and the
// last one wholly on screen, in the opposite corner.
void BM_RolesGridTalkStart(benchmark::State& state) {
    Scene scene;
    CountingDelegate tiles(scene.grid().tileDelegate());
    scene.grid().setItemDelegate(&tiles);
    QWidget& viewport = *scene.grid().viewport();
    bench::PaintWatch watch(viewport);
    viewport.update();
    if (watch.waitForPaint().isEmpty()) state.SkipWithError("the grid was never painted");
    const RolesModel& roles = scene.grid().rolesModel();
    int last = 0;
    while (last + 1 < roles.rowCount() &&
           viewport.rect().contains(scene.grid().visualRect(roles.index(last + 1))))
        ++last;
    const int talker = state.range(0) == 0 ? 3 : 0;
    const int listener = state.range(0) == 0 ? 6 : last;
    const std::string from = "crew-" + std::to_string(talker);
    const std::string to = "crew-" + std::to_string(listener);
    const auto area = [&](int row) {
        return scene.grid().visualRect(roles.index(row)).adjusted(-1, -1, 1, 1);
    };
    const QRegion changedTiles = QRegion(area(talker)) + area(listener);
    double worstMs = 0;
    int mostTiles = 0;
    bool onlyChanged = true;
    for (auto _ : state) {
        tiles.painted = 0;
        QElapsedTimer clock;
        clock.start();
        scene.model.setActiveSpeakers({{"s1", SpeakerActivePayload{"s1", from, {to}, true}}});
        const QRegion painted = watch.waitForPaint();
        worstMs = std::max(worstMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        mostTiles = std::max(mostTiles, tiles.painted);
        onlyChanged = onlyChanged && !painted.isEmpty() && (painted - changedTiles).isEmpty();
        state.PauseTiming();
        scene.model.setActiveSpeakers({});
        watch.waitForPaint();
        state.ResumeTiming();
    }
    scene.grid().setItemDelegate(&scene.grid().tileDelegate());
    state.counters["worst_ms"] = worstMs;
    state.counters["tiles_painted"] = mostTiles;
    state.counters["only_changed_tiles"] = onlyChanged && mostTiles <= 2 ? 1 : 0;
    if (!onlyChanged)
        state.SkipWithError("a talk start repainted more than the tiles that changed");
    else if (mostTiles > 2)
        state.SkipWithError("a talk start painted more tiles than the two that changed");
}
BENCHMARK(BM_RolesGridTalkStart)->Unit(benchmark::kMillisecond)->Iterations(100)->Arg(0)->Arg(1);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
