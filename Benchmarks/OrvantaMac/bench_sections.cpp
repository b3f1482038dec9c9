// The main window's devices and history sections, offscreen at the page's size in a 1060-wide window.
// - Devices: 256 paired devices over a show of 64 roles. Building the page (rows, pickers on one shared
//   roles list, first layout and paint), and one refresh in which every device's round trip changed:
//   main-thread time of the model's write with the rows' updates, the layout pass and the repaint they
//   cause; no row is made.
// - History: a store holding 100,000 event-log entries and 2,000 transcripts, opened by a booted engine.
//   Opening the section (until the 500 newest entries are shown), the log's 3-second reload with one new
//   entry (until it heads the list), and one keystroke of a transcript search (until its 200 results are
//   shown): main-thread CPU time and the longest single turn of the event loop while it happened, median,
//   95th percentile and worst. The CPU time includes the event loop's polling while the engine answers
//   off the main thread, so it is an upper bound; the longest turn is what the operator would notice.
//   Scrolling the log and the transcripts a screen at a time: the time of one step with its paint.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OrvantaMac/Devices/DevicesView.hpp"
#include "OrvantaMac/History/HistoryList.hpp"
#include "OrvantaMac/History/HistoryView.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

// `prefix` followed by `n` in decimal.
std::string numbered(const char* prefix, long long n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest time the main thread went without a turn of its event loop while the watch ran: a zero timer
// fires once per turn, so the largest gap between two of its firings is the longest turn. The first gap
// runs from the watch's start (the work begun in the same turn as the watch counts), the last one to
// end(), so the measured step's closing paint counts too.
class TurnWatch {
public:
    TurnWatch() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { mark(); });
        clock_.start();
        timer_.start();
    }
    // Closes the last gap and stops watching; the longest turn, in milliseconds.
    double end() {
        if (timer_.isActive()) {
            mark();
            timer_.stop();
        }
        return double(longest_) / 1e6;
    }

private:
    void mark() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0; // the watch's start
    qint64 longest_ = 0;
};

// The value below which `share` of `sorted` lies (nearest rank).
double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    const auto rank = std::size_t(share * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

// Median, 95th percentile and worst of the main thread's CPU time and of the longest turn.
void report(benchmark::State& state, std::vector<double> cpu, std::vector<double> longest) {
    std::sort(cpu.begin(), cpu.end());
    std::sort(longest.begin(), longest.end());
    state.counters["main_cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["main_cpu_p95_ms"] = percentile(cpu, 0.95);
    state.counters["longest_turn_p50_ms"] = percentile(longest, 0.5);
    state.counters["longest_turn_p95_ms"] = percentile(longest, 0.95);
    state.counters["longest_turn_max_ms"] = longest.empty() ? 0 : longest.back();
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// ---- Devices --------------------------------------------------------------------------------------------

struct DevicesScene {
    std::filesystem::path home = bench::freshHome("devices");
    std::unique_ptr<AppModel> model;

    DevicesScene() {
        model = std::make_unique<AppModel>(bench::benchOptions(home));
        std::vector<Role> roles = bench::manyRoles();
        roles.resize(64);
        model->setRoles(roles);
        model->setDeviceStatuses(statuses(0));
    }
    ~DevicesScene() {
        model->shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    static std::vector<ShowEngine::DeviceStatus> statuses(int round) {
        std::vector<ShowEngine::DeviceStatus> list;
        for (int i = 0; i < 256; ++i) {
            ShowEngine::DeviceStatus s;
            s.deviceId = numbered("device-", i);
            s.name = numbered("iPad ", i);
            s.roleId = numbered("crew-", i % 64);
            s.connected = i % 4 != 0;
            s.rttMs = 20.0 + (i * 7 + round * 13) % 150;
            s.micStatus = MicrophoneStatus::ready;
            s.audioQuality = AudioQuality::fair;
            s.concealedPct = 1.5;
            s.lastSeen = std::chrono::system_clock::now();
            list.push_back(std::move(s));
        }
        return list;
    }
};

struct Window {
    QWidget window;
    explicit Window() {
        new Theme(&window, true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(975, 640);
    }
};

void BM_DevicesBuild(benchmark::State& state) {
    DevicesScene scene;
    std::vector<double> ms;
    for (auto _ : state) {
        Window w;
        QElapsedTimer timer;
        timer.start();
        auto* view = new devices::DevicesView(*scene.model, &w.window);
        w.window.layout()->addWidget(view);
        w.window.show();
        w.window.repaint();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_DevicesBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DevicesRefresh(benchmark::State& state) {
    DevicesScene scene;
    Window w;
    auto* view = new devices::DevicesView(*scene.model, &w.window);
    w.window.layout()->addWidget(view);
    w.window.show();
    settle();
    view->refreshTimer().stop();
    const int made = view->rowsMade();
    std::vector<double> ms;
    int round = 1;
    for (auto _ : state) {
        auto next = DevicesScene::statuses(round++);
        QElapsedTimer timer;
        timer.start();
        scene.model->setDeviceStatuses(std::move(next));
        // The layout pass the rows' new texts asked for, then the paint: both are part of the refresh.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        w.window.repaint();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, std::size_t(0.99 * double(ms.size())))];
    state.counters["rows_made"] = view->rowsMade() - made;
}
BENCHMARK(BM_DevicesRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// ---- History --------------------------------------------------------------------------------------------

class HistoryScene {
public:
    HistoryScene() : home_(bench::freshHome("history")) {
        BootOptions options = bench::benchOptions(home_);
        options.station = false;
        {
            ShowStore store(*options.dataDirectory);
            std::vector<ShowStore::NewLogEntry> entries;
            const char* types[] = {"DEVICE_CONNECTED", "PTT_START", "PTT_STOP", "QUICK_MESSAGE",
                                   "FORCE_MUTE"};
            const std::string at = iso8601::now();
            for (int i = 0; i < 100000; ++i)
                entries.push_back(
                    {types[i % 5], at,
                     ShowStore::logPayloadJson({{"device", numbered("iPad ", i % 300)},
                                                {"role", numbered("crew-", i % 64)},
                                                {"label", "A message long enough to take two lines "
                                                          "in the details column of the event log"}})});
            store.logBatch(entries);
            for (int i = 0; i < 2000; ++i)
                store.saveTranscript({numbered("t", i),
                                      numbered("s", i),
                                      "crew-1",
                                      {"crew-2"},
                                      numbered("cue ", i).append(" lights fade to blue on stage left"),
                                      0.9,
                                      "en",
                                      iso8601::now()});
        }
        model_ = std::make_unique<AppModel>(options);
        bool booted = false;
        model_->boot([&] { booted = true; });
        ready_ = bench::runUntil([&] { return booted; }) && model_->serverRunning();
    }
    ~HistoryScene() {
        if (model_) model_->shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    HistoryScene(const HistoryScene&) = delete;
    HistoryScene& operator=(const HistoryScene&) = delete;

    bool ready() const { return ready_; }
    AppModel& model() { return *model_; }

private:
    std::filesystem::path home_;
    std::unique_ptr<AppModel> model_;
    bool ready_ = false;
};

HistoryScene& historyScene() {
    static HistoryScene instance;
    return instance;
}

void BM_HistoryOpen(benchmark::State& state) {
    HistoryScene& scene = historyScene();
    if (!scene.ready()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    {
        // The station's window showed another section before the history is opened: the first widgets of
        // the process (the style, the fonts) are made outside the measure.
        Window w;
        w.window.layout()->addWidget(new devices::DevicesView(scene.model(), &w.window));
        w.window.show();
        w.window.repaint();
    }
    std::vector<double> cpu;
    std::vector<double> longest;
    for (auto _ : state) {
        // Each opening starts from nothing loaded, as after a start.
        scene.model().setLogEntries({});
        scene.model().setTranscriptResults({});
        Window w;
        TurnWatch turns;
        QElapsedTimer wall;
        wall.start();
        const double before = threadCpuMs();
        auto* view = new history::HistoryView(scene.model(), &w.window);
        w.window.layout()->addWidget(view);
        w.window.show();
        bench::runUntil([&] {
            return view->logModel()->rowCount() == AppModel::logEntriesShown &&
                   !view->transcriptOrder().empty();
        });
        w.window.repaint();
        const double used = threadCpuMs() - before;
        cpu.push_back(used);
        longest.push_back(turns.end());
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    report(state, std::move(cpu), std::move(longest));
}
BENCHMARK(BM_HistoryOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The history section in a window, its list filled, its own reload timer stopped (the benchmark makes the
// ticks): on the event log, or switched to the transcripts.
struct HistoryPage {
    enum class List { log, transcripts };
    Window w;
    history::HistoryView* view;

    HistoryPage(AppModel& model, List list) {
        view = new history::HistoryView(model, &w.window);
        w.window.layout()->addWidget(view);
        w.window.show();
        bench::runUntil([&] {
            return view->logModel()->rowCount() == AppModel::logEntriesShown &&
                   view->transcriptOrder().size() == AppModel::transcriptsShown;
        });
        view->refreshTimer().stop();
        if (list == List::transcripts) view->modePicker()->segment(1)->click();
        settle();
    }
};

// The event log's 3-second reload while the log is shown, with one entry new since the last one: from the
// tick's request until the new entry heads the list, laid out and painted. The entry is written to the store
// before the measure, as a device's action would have been logged meanwhile.
void BM_HistoryReload(benchmark::State& state) {
    HistoryScene& scene = historyScene();
    if (!scene.ready()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HistoryPage page(scene.model(), HistoryPage::List::log);
    std::vector<double> cpu;
    std::vector<double> longest;
    long long written = 0;
    for (auto _ : state) {
        const std::int64_t top = scene.model().logEntries().front().id;
        scene.model().store()->log(
            "QUICK_MESSAGE",
            {{"device", "iPad 7"}, {"role", "crew-7"}, {"label", numbered("Standby for cue ", ++written)}},
            iso8601::now());
        settle();
        TurnWatch turns;
        QElapsedTimer wall;
        wall.start();
        const double before = threadCpuMs();
        // What the tick does while the log is shown.
        scene.model().refreshHistory();
        bench::runUntil([&] { return scene.model().logEntries().front().id != top; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page.w.window.repaint();
        cpu.push_back(threadCpuMs() - before);
        longest.push_back(turns.end());
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    report(state, std::move(cpu), std::move(longest));
}
BENCHMARK(BM_HistoryReload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The history page in its transcripts mode, with the newest transcripts shown.

// One keystroke that completes "light": its search answers the 200 newest transcripts, all of them new
// rows (the list is emptied before each keystroke, outside the measure).
void BM_HistorySearchKeystroke(benchmark::State& state) {
    HistoryScene& scene = historyScene();
    if (!scene.ready()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HistoryPage page(scene.model(), HistoryPage::List::transcripts);
    history::HistoryView* view = page.view;
    std::vector<double> cpu;
    std::vector<double> longest;
    for (auto _ : state) {
        scene.model().setTranscriptResults({});
        view->searchField()->setText(QStringLiteral("ligh"));
        settle();
        TurnWatch turns;
        QElapsedTimer wall;
        wall.start();
        const double before = threadCpuMs();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
        QCoreApplication::sendEvent(view->searchField(), &press);
        bench::runUntil([&] { return view->transcriptOrder().size() == AppModel::transcriptsShown; });
        page.w.window.repaint();
        cpu.push_back(threadCpuMs() - before);
        longest.push_back(turns.end());
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    report(state, std::move(cpu), std::move(longest));
}
BENCHMARK(BM_HistorySearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Scrolls `list` a screen at a time (back to the top after the end), each step painted, and reports the
// steps' times.
void scrollByScreens(benchmark::State& state, QAbstractItemView* list) {
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<double> ms;
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep();
        QElapsedTimer timer;
        timer.start();
        bar->setValue(next);
        list->viewport()->repaint();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["max_ms"] = ms.back();
}

// Scrolling the 200 transcripts a screen at a time, each step painted.
void BM_HistoryTranscriptScroll(benchmark::State& state) {
    HistoryScene& scene = historyScene();
    if (!scene.ready()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HistoryPage page(scene.model(), HistoryPage::List::transcripts);
    scrollByScreens(state, page.view->transcriptList());
}
BENCHMARK(BM_HistoryTranscriptScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_HistoryScroll(benchmark::State& state) {
    HistoryScene& scene = historyScene();
    if (!scene.ready()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HistoryPage page(scene.model(), HistoryPage::List::log);
    scrollByScreens(state, page.view->logList());
}
BENCHMARK(BM_HistoryScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
