// The space bar as the talk key, on the offscreen platform with the station joined to its own server:
// from the key press reaching the application to the model's start call having queued the talk request
// for the station link (the frame itself is written by the link's own thread), and to the server's answer
// coming back over the link (a full round trip through the TLS socket and the engine; with no crew device
// connected the answer is a refusal, which costs the engine the same checks as a grant).

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OrvantaMac/Live/SpaceTalk.hpp"
#include "OrvantaMac/Live/TalkBar.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

BootOptions benchOptions(const std::filesystem::path& home) {
    BootOptions options = bench::benchOptions(home);
    options.station = true;
    options.meterLoop = false;
    return options;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void sendSpace(QWidget* to, QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(to, &event);
}

void BM_SpacePressToTalkRequest(benchmark::State& state) {
    const auto home = bench::freshHome("talk");
    {
        AppModel model(benchOptions(home));
        bool booted = false;
        model.boot([&] { booted = true; });
        if (!bench::runUntil([&] {
                return booted && model.stationState() == ControlLinkState::connected() &&
                       !model.roles().empty();
            }))
            std::abort();
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* bar = new TalkBar(model, &window);
        column->addWidget(bar);
        window.resize(1060, 300);
        window.show();
        bar->setFocus();
        if (!TalkBar::spaceMonitor()) std::abort();

        std::vector<double> toRequest;
        std::vector<double> toAnswer;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            sendSpace(bar, QEvent::KeyPress);
            if (!model.talkPressed()) std::abort(); // the request was not made
            toRequest.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (!bench::runUntil([&] { return model.statusMessage().has_value() || model.talking(); }))
                std::abort();
            toAnswer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            sendSpace(bar, QEvent::KeyRelease);
            if (!bench::runUntil([&] { return !TalkBar::spaceMonitor()->held() && !model.talkPressed(); }))
                std::abort();
        }
        state.counters["request_p50_us"] = percentile(toRequest, 0.5);
        state.counters["request_p99_us"] = percentile(toRequest, 0.99);
        state.counters["answer_p50_us"] = percentile(toAnswer, 0.5);
        state.counters["answer_p99_us"] = percentile(toAnswer, 0.99);
        window.close();
        model.shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_SpacePressToTalkRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
