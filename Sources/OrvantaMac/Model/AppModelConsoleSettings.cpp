// What the settings window asks of the console outputs: their bus list and the output devices for the
// console pane, a save that never undoes what changed on the live page meanwhile, and the voice equaliser.

#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/PendingConsoleValue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace ov {

namespace {

constexpr const char* kNoOutputs = "p.console.noOutputs";
constexpr const char* kNoJack = "p.console.noJack";
constexpr const char* kJackRate = "p.console.jackRate";
constexpr const char* kSaveFailed = "p.console.saveFailed";

const ConsoleBus* findBus(const std::vector<ConsoleBus>& buses, const std::string& id) {
    const auto found =
        std::find_if(buses.begin(), buses.end(), [&](const ConsoleBus& b) { return b.id == id; });
    return found == buses.end() ? nullptr : &*found;
}

template <class T>
void takeUnedited(T& field, const T& loaded, const T& current) {
    if (field == loaded) field = current;
}

} // namespace

struct AppModel::PendingVoiceEq : PendingConsoleValue<MediaEngine::VoiceEqSettings> {
    using PendingConsoleValue::PendingConsoleValue;
};

bool AppModel::readConsoleSetup(Answer<ConsoleSetup> answer) {
    auto setup = std::make_shared<ConsoleSetup>();
    return onConsoles(
        [setup](ConsoleManager& manager) {
            setup->buses = manager.buses();
            setup->devices = manager.availableDevices();
        },
        [setup, answer = std::move(answer)] {
            if (answer) answer(std::move(*setup));
        });
}

std::vector<ConsoleBus> AppModel::mergeConsoleEdits(const std::vector<ConsoleBus>& loaded,
                                                    const std::vector<ConsoleBus>& edited,
                                                    const std::vector<ConsoleBus>& current) {
    std::vector<ConsoleBus> merged;
    merged.reserve(edited.size() + current.size());
    for (const ConsoleBus& bus : edited) {
        ConsoleBus out = bus;
        const ConsoleBus* before = findBus(loaded, bus.id);
        const ConsoleBus* now = findBus(current, bus.id);
        if (before && now) {
            takeUnedited(out.name, before->name, now->name);
            takeUnedited(out.deviceUID, before->deviceUID, now->deviceUID);
            takeUnedited(out.channel, before->channel, now->channel);
            takeUnedited(out.roleIds, before->roleIds, now->roleIds);
            takeUnedited(out.gainDb, before->gainDb, now->gainDb);
            takeUnedited(out.enabled, before->enabled, now->enabled);
        }
        merged.push_back(std::move(out));
    }
    // A bus that reached the outputs by another road after the copy was taken was never shown to the
    // operator, so never removed by them.
    for (const ConsoleBus& bus : current)
        if (!findBus(loaded, bus.id) && !findBus(edited, bus.id)) merged.push_back(bus);
    return merged;
}

bool AppModel::consoleOutputsPlay() const {
    return consoleManager_ && consoleJackServer_ && consoleJackServer_->outputsCanPlay();
}

std::string AppModel::consoleOutputsWhy(bool outputsExist, const std::optional<JackServerState>& server) {
    if (!outputsExist || !server) return L10n::t(kNoOutputs);
    if (server->outputsCanPlay()) return {};
    if (!server->serverUp) return L10n::t(kNoJack);
    return L10n::t(kJackRate, {{"rate", std::to_string(server->sampleRate)},
                               {"need", std::to_string(JackServerState::outputRate())}});
}

void AppModel::saveConsoleBuses(std::vector<ConsoleBus> loaded, std::vector<ConsoleBus> edited,
                                Answer<ConsoleSave> done) {
    auto outcome = std::make_shared<ConsoleSave>();
    auto reading = std::make_shared<ConsoleReading>();
    auto answered = std::make_shared<bool>(false);
    auto answer = [this, outcome, answered, done](bool ran) {
        if (*answered || stopped_) return;
        *answered = true;
        if (!ran) outcome->failure = L10n::t(kNoOutputs);
        if (done) done(std::move(*outcome));
    };
    const bool queued = onConsoles(
        [loaded = std::move(loaded), edited = std::move(edited), outcome, reading,
         store = store_](ConsoleManager& manager) {
            // Without a JACK server no output would play the list: it is not stored, and the operator is
            // told why rather than that it was applied.
            if (const JackServerState server = manager.jackServer(); !server.outputsCanPlay()) {
                outcome->failure = consoleOutputsWhy(true, server);
                *reading = readConsole(&manager);
                return;
            }
            try {
                outcome->saved = mergeConsoleEdits(loaded, edited, manager.buses());
                manager.setBuses(outcome->saved);
                // The outputs log a store write that failed and go on: read it back to tell the operator.
                if (store) {
                    const auto stored = store->setting(SettingKey::consoleBuses);
                    const auto decoded = stored ? ConsoleBus::decodeList(*stored) : std::nullopt;
                    if (!decoded || *decoded != outcome->saved) outcome->failure = L10n::t(kSaveFailed);
                }
            } catch (const std::exception& error) {
                log::console()->warn("the console buses could not be saved: {}", error.what());
                outcome->failure = L10n::t(kSaveFailed);
            }
            *reading = readConsole(&manager);
        },
        [this, reading, answer] {
            applyConsole(std::move(*reading));
            answer(true);
        },
        // The outputs were replaced or stopped meanwhile: the save is not known to have landed.
        [answer, outcome, answered] {
            if (*answered) return;
            outcome->failure = L10n::t(kSaveFailed);
            answer(true);
        });
    if (queued) return;
    QTimer::singleShot(0, this, [answer] { answer(false); });
}

std::optional<MediaEngine::VoiceEqSettings> AppModel::voiceEq() const {
    if (!consoleManager_) return std::nullopt;
    if (pendingVoiceEq_)
        if (auto waiting = pendingVoiceEq_->waiting(consoleManager_.get())) return waiting;
    // The media engine answers under its own short lock: asking here does not wait.
    return consoleManager_->voiceEq();
}

void AppModel::setVoiceEq(const MediaEngine::VoiceEqSettings& settings) {
    if (pendingVoiceEq_ && pendingVoiceEq_->replace(settings, consoleJobsQueued_, consoleManager_.get()))
        return;
    auto pending = std::make_shared<PendingVoiceEq>(settings, consoleManager_.get());
    const bool queued =
        onConsoles([pending](ConsoleManager& manager) { manager.setVoiceEq(pending->take()); }, {},
                   [this, pending] {
                       if (pendingVoiceEq_ == pending) pendingVoiceEq_.reset();
                   });
    if (!queued) return;
    pending->queuedAs(consoleJobsQueued_);
    pendingVoiceEq_ = std::move(pending);
}

} // namespace ov
