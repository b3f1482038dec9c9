// The settings window's console pane over a booted model whose console outputs hold 32 buses, with a show of
// 64 roles, offscreen and without a JACK server: opening the pane (construction, the read of the outputs'
// list on the console worker, the 32 cards with 64 role chips each and the first layout), and one keystroke
// in a bus name (p50/p95 over 50 keys, from the key event to the end of the warnings' update; no card is
// made or laid out anew).

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/Theme.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Settings/ConsoleBusCard.hpp"
#include "OrvantaMac/Settings/ConsoleSettingsView.hpp"
#include "OrvantaMac/Widgets/EditFields.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ov {

constexpr int kBuses = 32;
constexpr int kRoles = 64;

double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * double(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// A model whose console outputs hold 32 buses, each carrying 8 of the show's 64 roles.
struct Station {
    std::unique_ptr<AppModel> model;

    Station() {
        // No JACK server of anyone's: the outputs run without devices.
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ::setenv("JACK_DEFAULT_SERVER", ("ovbench-absent-" + std::to_string(::getpid())).c_str(), 1);
        BootOptions options = bench::benchOptions(bench::freshHome("settings-console"));
        options.consoles = true;
        model = std::make_unique<AppModel>(options);
        bool finished = false;
        model->boot([&] { finished = true; });
        if (!bench::runUntil([&] { return finished && model->consoleManager() && model->showEditBase(); }))
            std::abort();
        auto edit = model->showEditBase();
        std::vector<Role> roles;
        for (const Role& role : edit->roles)
            if (role.id == "production") roles.push_back(role);
        for (int i = 1; i < kRoles; ++i)
            roles.push_back({"crew-" + std::to_string(i), "Crew " + std::to_string(i), "#3B82F6",
                             std::nullopt, std::nullopt});
        edit->roles = roles;
        edit->groups.clear();
        edit->buttons.clear();
        edit->cues = std::vector<StageCue>{};
        bool applied = false;
        model->applyShowEdit(*edit, [&](std::optional<std::string>) { applied = true; });
        if (!bench::runUntil(
                [&] { return applied && model->show() && model->show()->roles.size() == kRoles; }))
            std::abort();
        model->setRoles(model->show()->roles);
        std::vector<ConsoleBus> buses;
        for (int b = 0; b < kBuses; ++b) {
            ConsoleBus bus;
            bus.id = "bus-" + std::to_string(b);
            bus.name = "Bus " + std::to_string(b);
            bus.deviceUID = "desk";
            bus.channel = b + 1;
            for (int r = 0; r < 8; ++r)
                bus.roleIds.push_back(roles[static_cast<std::size_t>(1 + (b * 8 + r) % (kRoles - 1))].id);
            bus.gainDb = -6;
            buses.push_back(std::move(bus));
        }
        model->setConsoleBuses(std::move(buses));
        if (!bench::runUntil([&] { return !model->consoleWorkPending(); })) std::abort();
    }
    ~Station() { model->shutdown(); }
};

// Made by the first benchmark that needs it; let go before the application ends.
std::unique_ptr<Station>& held() {
    static std::unique_ptr<Station> station;
    return station;
}

Station& station() {
    if (!held()) held() = std::make_unique<Station>();
    return *held();
}

// The pane at the settings window's size, opened as the window opens it, loaded and laid out.
struct Pane {
    QWidget window;
    settings::ConsoleSettingsView* view;
    explicit Pane(AppModel& model) {
        new Theme(&window, true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new settings::ConsoleSettingsView(model, &window);
        layout->addWidget(view);
        window.resize(690, 560);
        window.show();
        view->appeared();
        if (!bench::runUntil([&] { return view->loaded() && !view->reading(); })) std::abort();
        QCoreApplication::processEvents();
    }
};

void BM_SettingsConsoleOpen(benchmark::State& state) {
    AppModel& model = *station().model;
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto pane = std::make_unique<Pane>(model);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (pane->view->cards().size() != kBuses) std::abort();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        pane.reset();
        QCoreApplication::processEvents();
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["worst_ms"] = percentile(samples, 1.0);
}
BENCHMARK(BM_SettingsConsoleOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SettingsConsoleKeyInBusName(benchmark::State& state) {
    AppModel& model = *station().model;
    Pane pane(model);
    QWidget* field = pane.view->card(kBuses / 2)->nameField();
    field->setFocus();
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            samples.push_back(bench::typeLetter(field, static_cast<char>('a' + i % 26)));
        }
        state.SetIterationTime(percentile(samples, 0.5) / 1000.0);
    }
    if (pane.view->buses()[kBuses / 2].name.size() < 50) std::abort();
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
}
BENCHMARK(BM_SettingsConsoleKeyInBusName)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace ov

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    ov::held().reset();
    benchmark::Shutdown();
    return 0;
}
