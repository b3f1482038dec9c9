// The show editor's cards over a working copy, offscreen: a keystroke in a role name and in a cue title in a
// show of 100 roles, 20 groups, 300 buttons and 50 cues (p50/p95 over 50 keys, from the key event to the end
// of the cards' update and layout), and opening the cards (construction and first layout) over that show and
// over one of 256 roles, 512 buttons and 100 cues. The roles, groups, talk buttons and stage cues cards stand
// in a scrolled page as in the editor.
//
// Over a booted model with a crew device joined to a show of that size: one autosave of the editor page (the
// main thread's time from the save to the model's return, and the time until the device is sent its new
// configuration). And the page's read of a 64 MiB archive file chosen for a restore.

#include "BenchModel.hpp"
#include "BenchPaint.hpp"
#include "OVDesign/OVCard.hpp"
#include "OVDesign/Theme.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/DeviceConnection.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OrvantaMac/Editor/ButtonsCard.hpp"
#include "OrvantaMac/Editor/CuesCard.hpp"
#include "OrvantaMac/Editor/GroupsCard.hpp"
#include "OrvantaMac/Editor/RolesCard.hpp"
#include "OrvantaMac/Editor/ShowEditorPage.hpp"
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/PrivateFile.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace ov {
namespace {

using Copy = editor::ShowWorkingCopy::Copy;

// `roles` roles (production first), `groups` groups of three roles each, `buttons` buttons spread over the
// roles with every kind, `cues` cues aimed at roles.
Copy show(int roles, int groups, int buttons, int cues) {
    Copy copy;
    copy.showId = "bench";
    copy.roles.push_back({"production", "Production", "#8B5CF6", std::nullopt, std::nullopt});
    for (int r = 1; r < roles; ++r)
        copy.roles.push_back(
            {"r" + std::to_string(r), "Role " + std::to_string(r), "#3B82F6", std::nullopt, std::nullopt});
    const auto roleId = [&](int n) { return copy.roles[static_cast<std::size_t>(1 + n % (roles - 1))].id; };
    for (int g = 0; g < groups; ++g)
        copy.groups.push_back({"g" + std::to_string(g),
                               "Group " + std::to_string(g),
                               {roleId(g), roleId(g + 1), roleId(g + 2)}});
    const PttButtonKind kinds[] = {PttButtonKind::direct, PttButtonKind::group, PttButtonKind::quick};
    for (int b = 0; b < buttons; ++b) {
        const PttButtonKind kind = kinds[b % 3];
        const std::string target =
            kind == PttButtonKind::group ? "g" + std::to_string(b % groups) : roleId(b + 1);
        copy.buttons.push_back({"b" + std::to_string(b), copy.roles[static_cast<std::size_t>(b % roles)].id,
                                "B" + std::to_string(b), kind, target, 0, b / roles});
    }
    copy.cues.emplace();
    for (int c = 0; c < cues; ++c) {
        StageCue cue;
        cue.id = "c" + std::to_string(c);
        cue.label = "Cue " + std::to_string(c);
        cue.target = roleId(c);
        cue.color = "#3B82F6";
        cue.position = c;
        copy.cues->push_back(cue);
    }
    return copy;
}

// The four cards in a scrolled page, 1000 x 800.
struct Page {
    QWidget window;
    editor::RolesCard* roles;
    editor::GroupsCard* groups;
    editor::ButtonsCard* buttons;
    editor::CuesCard* cues;
    explicit Page(editor::ShowWorkingCopy& copy) {
        new Theme(&window, true);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        auto* page = new QWidget;
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(20, 20, 20, 20);
        stack->setSpacing(16);
        const auto add = [&](const QString& title, QWidget* body) {
            auto* card = new OVCard(title, page);
            card->contentLayout()->addWidget(body);
            stack->addWidget(card);
        };
        add(QStringLiteral("Roles"), roles = new editor::RolesCard(copy));
        add(QStringLiteral("Groups"), groups = new editor::GroupsCard(copy));
        add(QStringLiteral("Talk buttons"), buttons = new editor::ButtonsCard(copy));
        add(QStringLiteral("Stage cues"), cues = new editor::CuesCard(copy));
        stack->addStretch(1);
        area->setWidget(page);
        outer->addWidget(area);
        window.resize(1000, 800);
        window.show();
        QCoreApplication::processEvents();
    }
};

using bench::percentile;

using bench::typeLetter;

void keystrokes(benchmark::State& state, bool roleName) {
    editor::ShowWorkingCopy copy;
    copy.take(show(100, 20, 300, 50));
    Page page(copy);
    QWidget* field = nullptr;
    if (roleName) {
        if (auto* row = qobject_cast<editor::RoleRow*>(page.roles->rowFor("r7"))) field = row->nameField();
    } else if (editor::CueRow* row = page.cues->rowFor("c7")) {
        field = row->titleField();
    }
    if (!field) {
        state.SkipWithError("no field to type in");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        samples.clear();
        for (int k = 0; k < 50; ++k)
            samples.push_back(typeLetter(field, static_cast<char>('a' + k % 26)));
        double total = 0;
        for (const double ms : samples)
            total += ms;
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
}

void BM_EditorKeyInRoleName(benchmark::State& state) {
    keystrokes(state, true);
}
BENCHMARK(BM_EditorKeyInRoleName)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditorKeyInCueTitle(benchmark::State& state) {
    keystrokes(state, false);
}
BENCHMARK(BM_EditorKeyInCueTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The cards made and laid out for a show, as when the editor page opens on it.
void openShow(benchmark::State& state, const Copy& show) {
    std::vector<double> samples;
    for (auto _ : state) {
        editor::ShowWorkingCopy copy;
        copy.take(show);
        QElapsedTimer clock;
        clock.start();
        auto page = std::make_unique<Page>(copy);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        page.reset();
        QCoreApplication::processEvents();
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    state.counters["worst_ms"] = percentile(samples, 1.0);
}

// The size the page is made for: 100 roles, 20 groups, 300 buttons, 50 cues.
void BM_EditorOpenShow(benchmark::State& state) {
    openShow(state, show(100, 20, 300, 50));
}
BENCHMARK(BM_EditorOpenShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A large show: 256 roles, 20 groups, 512 buttons, 100 cues.
void BM_EditorOpenLargeShow(benchmark::State& state) {
    openShow(state, show(256, 20, 512, 100));
}
BENCHMARK(BM_EditorOpenLargeShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- One autosave reaching a device
// -------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A crew device's control connection: notes when it is sent a configuration newer than the last one seen.
class ConfigWatch final : public DeviceConnection {
public:
    Uuid id() const override { return id_; }
    std::string remoteAddress() const override { return "10.0.0.2"; }
    void sendText(std::string frame) override {
        const Clock::time_point now = Clock::now();
        try {
            const Decoded<ServerMessage> decoded = WireCodec::decodeServer(frame);
            if (const auto* config = decoded.message.as<ClientConfig>()) {
                received_.store(now.time_since_epoch().count());
                epoch_.store(config->configEpoch);
            }
        } catch (const WireError&) {
        }
    }
    void close(CloseCode) override {}

    std::int64_t epoch() const { return epoch_.load(); }
    Clock::time_point received() const { return Clock::time_point(Clock::duration(received_.load())); }

private:
    const Uuid id_ = Uuid::random();
    std::atomic<std::int64_t> epoch_{-1};
    std::atomic<Clock::rep> received_{0};
};

void BM_EditorAutosaveToDevice(benchmark::State& state) {
    const auto home = bench::freshHome("editor");
    {
        BootOptions options = bench::benchOptions(home);
        options.meterLoop = false;
        AppModel model(options);
        bool booted = false;
        model.boot([&] { booted = true; });
        if (!bench::runUntil([&] { return booted; }) || !model.serverRunning()) std::abort();
        std::shared_ptr<ShowEngine> engine = model.engine();

        // The show of the keystroke benchmarks, running, with one device joined as "Role 1".
        const Copy sized = show(100, 20, 300, 50);
        ShowConfig running;
        running.id = model.show()->id;
        running.name = "Bench";
        running.roles = sized.roles;
        running.groups = sized.groups;
        running.buttons = sized.buttons;
        running.cues = sized.cues;
        std::promise<void> updated;
        engine->updateShow(running, [&](auto) { updated.set_value(); });
        updated.get_future().get();
        auto device = std::make_shared<ConfigWatch>();
        engine->attach(device);
        engine->handle(device->id(), WireCodec::encode(ClientMessage{HelloPayload{"bench", 2, 2, {}}},
                                                       DeviceConnection::newMessageId()));
        engine->handle(device->id(),
                       WireCodec::encode(
                           ClientMessage{JoinPayload{model.pairingCode(), "dev-1", "Device 1", "r1", {}, {}}},
                           DeviceConnection::newMessageId()));
        model.refreshShow();
        if (!bench::runUntil([&] { return device->epoch() >= 0 && !model.pullInFlight(); })) std::abort();

        QWidget window;
        new Theme(&window, true);
        auto* column = new QVBoxLayout(&window);
        auto* page = new editor::ShowEditorPage(model, &window);
        column->addWidget(page);
        window.resize(1100, 800);
        window.show();
        QCoreApplication::processEvents();
        if (!page->workingCopy().copy() || page->workingCopy().copy()->roles.size() != 100) std::abort();

        std::vector<double> saveMs;
        std::vector<double> deviceMs;
        int n = 0;
        for (auto _ : state) {
            // An edit as the roles card makes it, its timer cut short: the save the timer would make.
            const std::string name = "Role 1 " + std::to_string(++n);
            page->workingCopy().modify([&](Copy& copy) {
                copy.roles[1].name = name;
                return true;
            });
            const std::int64_t before = device->epoch();
            const Clock::time_point start = Clock::now();
            page->flushPendingSave();
            const Clock::time_point returned = Clock::now();
            if (!bench::runUntil([&] { return device->epoch() > before; })) std::abort();
            const double ms = std::chrono::duration<double, std::milli>(returned - start).count();
            saveMs.push_back(ms);
            deviceMs.push_back(std::chrono::duration<double, std::milli>(device->received() - start).count());
            state.SetIterationTime(ms / 1000.0);
            // The save's answer and the model's pull of the new show, before the next edit.
            if (!bench::runUntil([&] { return !page->dirty() && !model.pullInFlight(); })) std::abort();
            if (page->refused()) std::abort();
        }
        state.counters["save_p50_ms"] = percentile(saveMs, 0.5);
        state.counters["save_p95_ms"] = percentile(saveMs, 0.95);
        state.counters["device_p50_ms"] = percentile(deviceMs, 0.5);
        state.counters["device_p95_ms"] = percentile(deviceMs, 0.95);
        window.close();
        model.shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_EditorAutosaveToDevice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// ---- A restore's read
// -----------------------------------------------------------------------------------------

// The page's read of a regular file of 64 MiB (the largest archive the engine takes), as for a restore.
void BM_EditorRestoreRead64MiB(benchmark::State& state) {
    const auto home = bench::freshHome("restore");
    const std::filesystem::path path = home / "large.tovx";
    {
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> block(1 << 20, 'x');
        for (std::size_t i = 0; i < maxArchiveFileBytes / block.size(); ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const QString file = QString::fromStdString(path.string());
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::optional<std::vector<std::uint8_t>> bytes = editor::readArchiveFile(file);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!bytes || bytes->size() != maxArchiveFileBytes) std::abort();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["p50_ms"] = percentile(samples, 0.5);
    state.counters["p95_ms"] = percentile(samples, 0.95);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_EditorRestoreRead64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace ov

int main(int argc, char** argv) {
    return ov::bench::runWidgetBenchmarks(argc, argv);
}
