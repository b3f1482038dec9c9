// The model's services: transcription control (switch, language, the speech model's install), the
// station's own audio devices, the console buses, echo calibration, the panel theme, the computer's health
// and the sleep guard.

#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVFoundation/ChildProcess.hpp"
#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVTranscribe/TranscriptionService.hpp"
#include "OrvantaMac/Model/AbandonedParts.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/FailureText.hpp"
#include "OrvantaMac/Model/ModelImportSearch.hpp"
#include "OrvantaMac/Model/PendingConsoleValue.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace ov {

namespace {

// How long the stop waits for the speech servers it ended: a server asked to end gets the grace before its
// kill, and the kill and the reap take moments more, which a loaded computer can stretch.
constexpr auto kSpeechServerEnd = ChildProcess::kGracePeriod + std::chrono::milliseconds(3000);

namespace ServiceTexts {
constexpr const char* off = "p.common.off";
constexpr const char* active = "p.common.active";
constexpr const char* notInstalled = "p.transcribe.notInstalled";
constexpr const char* startingUp = "p.transcribe.startingUp";
constexpr const char* failed = "p.transcribe.failed";
constexpr const char* pickModel = "p.transcribe.pickModel";
constexpr const char* micUnavailable = "p.station.micUnavailable";
constexpr const char* noDevices = "p.cal.noDevices";
constexpr const char* noSamples = "p.cal.noSamples";
} // namespace ServiceTexts

// A stored text setting; none when absent or unreadable.
std::optional<std::string> readSetting(ShowStore& store, const char* key) {
    try {
        return store.setting(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// ---- Set-up and the stop ---------------------------------------------------------------------------------

void AppModel::setUpServices() {
    calibrationTimer_.setSingleShot(true);
    calibrationTimer_.setTimerType(Qt::PreciseTimer);
    connect(&calibrationTimer_, &QTimer::timeout, this, &AppModel::finishEchoCalibrationWait);
    // Texts derived from a state follow the panel language; the switch may come from any thread, and a
    // notice already under way when the listener is removed may still arrive: `this` is touched only once
    // the guard finds the model alive on its own thread.
    localeListener_ =
        LocaleSwitch::shared().addListener([guard = QPointer<AppModel>(this), this](std::int64_t) {
            postToMain(guard, [this] {
                if (!stopped_) relookupServiceTexts();
            });
        });
}

void AppModel::stopServiceWork() {
    LocaleSwitch::shared().removeListener(localeListener_);
    calibrationTimer_.stop();
    // A device restart under way ends before the audio engine is stopped; none begins afterwards.
    audioDeviceWorker_.stop();
    if (modelInstaller_) modelInstaller_->cancelDownload();
}

void AppModel::stopTranscriptions() {
    const std::vector<std::shared_ptr<TranscriptionService>> stopping =
        std::exchange(liveTranscriptions_, {});
    for (const auto& service : stopping)
        service->stop();
    // A start under way sees the stop and hands what it launched on to be ended with the rest.
    transcriptionStarter_.stop();
    // No speech server outlives the stop: each is waited for until it has been reaped. One still there after
    // its grace is killed; one that not even the kill ends is left, with its service, for the process's
    // exit, since the last reference would wait for it.
    const auto deadline = std::chrono::steady_clock::now() + kSpeechServerEnd;
    for (const auto& service : stopping) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (service->waitUntilEnded(std::max(left, std::chrono::milliseconds(0)))) continue;
        log::engine()->error("a speech server did not end within {} ms of the stop; the stop goes on",
                             kSpeechServerEnd.count());
        stopCompleted_ = false;
        AbandonedParts::keep(service);
    }
}

void AppModel::relookupServiceTexts() {
    storeTranscriptionStatus(transcriptionState_ == TranscriptionState::notStarted
                                 ? std::nullopt
                                 : std::optional(transcriptionStatusText(transcriptionState_)));
    if (health_) setCriticalWarnings(health_->criticalWarnings());
}

// ---- Setting writes --------------------------------------------------------------------------------------

void AppModel::storeSettingLater(const char* what, std::function<void(ShowStore&)> write) {
    if (stopped_) return;
    if (!store_) {
        // Chosen before the boot opened the store: written once it is there, and it wins over the value
        // stored before. Without a store at all (it could not be opened) the choice holds for this run.
        if (!storeAdopted_) earlySettings_[what] = {what, std::move(write)};
        return;
    }
    ++settingWrites_;
    ++settingWritesQueued_;
    // The store has one connection: a backup or a long read holding it would stall the window. A failure
    // changes nothing for this run: the field and whoever uses it keep the value.
    settingsWriter_.run(
        [guard = QPointer<AppModel>(this), this, store = store_, what, write = std::move(write)] {
            try {
                write(*store);
            } catch (const std::exception& error) {
                log::engine()->warn("the setting {} was not stored: {}", what, error.what());
            }
            postToMain(guard, [this] { --settingWrites_; });
        });
}

// ---- Transcription ---------------------------------------------------------------------------------------

std::string AppModel::transcriptionStatusText(TranscriptionState state) {
    switch (state) {
    case TranscriptionState::notStarted:
        return {};
    case TranscriptionState::off:
        return L10n::t(ServiceTexts::off);
    case TranscriptionState::notInstalled:
        return L10n::t(ServiceTexts::notInstalled);
    case TranscriptionState::starting:
        return L10n::t(ServiceTexts::startingUp);
    case TranscriptionState::active:
        return L10n::t(ServiceTexts::active);
    case TranscriptionState::failed:
        // The speech server's own words are `transcriptionError`: logged, and shown apart by the views.
        return L10n::t(ServiceTexts::failed);
    }
    return {};
}

void AppModel::setTranscriptionState(TranscriptionState state, std::string error) {
    if (state != TranscriptionState::failed) error.clear();
    if (state == transcriptionState_ && error == transcriptionError_) return;
    // State, error and text change together before anyone hears of it; an observer that changes the state
    // again from its signal has the last word, and this write then reports no more.
    const std::uint64_t write = ++transcriptionStateWrites_;
    const bool stateChanged = state != transcriptionState_;
    std::string text = transcriptionStatusText(state);
    const bool errorChanged = error != transcriptionError_;
    if (state == TranscriptionState::failed && errorChanged)
        log::engine()->warn("transcription failed: {}", error.empty() ? "no reason given" : error);
    // The error is shown with the status (on a line of its own): a new one is a change of what is shown.
    const bool textChanged = transcriptionStatus_ != text || errorChanged;
    transcriptionState_ = state;
    transcriptionError_ = std::move(error);
    transcriptionStatus_ = text;
    if (stateChanged) Q_EMIT transcriptionStateChanged();
    if (write != transcriptionStateWrites_) return;
    if (textChanged) Q_EMIT transcriptionStatusChanged();
    if (write != transcriptionStateWrites_) return;
    notice("Transcription: " + text);
}

void AppModel::prepareTranscription() {
    setTranscriptionDataDirectory(dataDirectory_);
    if (modelInstaller_) return;
    try {
        setModelInstaller(std::make_shared<ModelInstaller>(dataDirectory_));
    } catch (const std::exception& error) {
        log::engine()->warn("the speech model installer is unavailable: {}", error.what());
    }
    mirrorInstallState();
}

void AppModel::runTranscription(std::uint64_t generation, bool enabled,
                                std::optional<TranscriptionService::Configuration> configuration) {
    storeTranscriptionEnabled(enabled);
    if (!enabled) {
        setTranscriptionState(TranscriptionState::off);
        return;
    }
    if (!configuration) {
        setTranscriptionState(TranscriptionState::notInstalled);
        return;
    }
    storeTranscriptionLanguage(configuration->language);
    std::shared_ptr<TranscriptionService> service;
    try {
        service = std::make_shared<TranscriptionService>(std::move(*configuration));
    } catch (const std::exception& error) {
        setTranscriptionState(TranscriptionState::failed, error.what());
        return;
    }
    liveTranscriptions_.push_back(service);
    setTranscriptionService(service);
    // The engine holds the service before it starts. The attach is asked before anyone hears of the start,
    // so that a switch-off from an observer of the state detaches after it.
    askEngine<>(
        [engine = engine_, service](auto done) { engine->attachTranscription(service, std::move(done)); },
        [this, generation, service] { transcriptionAttached(generation, service); },
        [this, generation, service](const std::string& error) {
            if (generation == transcriptionGeneration_ && transcriptionService_ == service)
                setTranscriptionState(TranscriptionState::failed, error);
        });
    setTranscriptionState(TranscriptionState::starting);
}

void AppModel::transcriptionAttached(std::uint64_t generation,
                                     std::shared_ptr<TranscriptionService> service) {
    // Switched off or replaced since: whoever did that takes it off the engine and stops it.
    if (generation != transcriptionGeneration_ || transcriptionService_ != service) return;
    // The speech server takes seconds to load its model; the station serves meanwhile. `stop()` cuts a start
    // that is still under way short.
    transcriptionStarter_.run([this, guard = QPointer<AppModel>(this), generation, service]() mutable {
        bool started = false;
        try {
            service->start();
            started = true;
        } catch (const std::exception& error) {
            log::engine()->warn("the speech server did not start: {}", error.what());
        }
        // The service travels on by move, so that the main thread ends up holding the last reference only
        // where it hands it on.
        postToMain(guard, [this, generation, service = std::move(service), started]() mutable {
            if (!stopped_) transcriptionStartEnded(generation, std::move(service), started);
        });
    });
}

void AppModel::transcriptionStartEnded(std::uint64_t generation,
                                       std::shared_ptr<TranscriptionService> service, bool started) {
    if (generation != transcriptionGeneration_ || transcriptionService_ != service) {
        // A start that is no longer wanted: whatever it launched ends here, and it shows nothing.
        service->stop();
        releaseTranscription(std::move(service));
        return;
    }
    if (started) {
        setTranscriptionState(TranscriptionState::active);
        return;
    }
    // A failed service stays attached until the next switch or language change.
    setTranscriptionState(TranscriptionState::failed, service->lastError().value_or(""));
}

void AppModel::releaseTranscription(std::shared_ptr<TranscriptionService> service) {
    if (!service) return;
    // The destructor waits for the speech server to exit (up to its grace before the kill): the last
    // reference is let go on the starter's thread, never here or on the engine's strand. Once the starter
    // stopped, the stop is under way and waits anyway.
    transcriptionStarter_.run([service = std::move(service)] {});
}

void AppModel::retireTranscription(std::function<void()> then) {
    // One slot holds the retired service for both outcomes of the detach: whichever runs stops it and hands
    // it on, and no copy stays behind in the other closure, wherever that one is destroyed.
    auto slot = std::make_shared<std::shared_ptr<TranscriptionService>>(transcriptionService_);
    if (*slot) setTranscriptionService(nullptr);
    const auto finish = [this, slot, then = std::move(then)] {
        if (auto old = std::exchange(*slot, nullptr)) {
            old->stop();
            liveTranscriptions_.erase(
                std::remove(liveTranscriptions_.begin(), liveTranscriptions_.end(), old),
                liveTranscriptions_.end());
            releaseTranscription(std::move(old));
        }
        if (then) then();
    };
    if (!engine_) {
        finish();
        return;
    }
    // The engine drops the service before it is stopped, so that it never sends a clip to a stopping one.
    askEngine<>([engine = engine_](auto done) { engine->detachTranscription(std::move(done)); }, finish,
                [finish](const std::string&) { finish(); });
}

void AppModel::setTranscriptionEnabled(bool enabled) {
    if (stopped_) return;
    storeTranscriptionEnabled(enabled);
    transcriptionEnabledChosen_ = true;
    storeSettingLater(SettingKey::transcriptionEnabled,
                      [enabled](ShowStore& store) { writeTranscriptionEnabled(store, enabled); });
    if (!enabled) {
        // A start still under way is no longer current: it stops its service and shows nothing.
        ++transcriptionGeneration_;
        setTranscriptionState(TranscriptionState::off);
        retireTranscription();
        return;
    }
    // A service already there (starting, running or failed) is kept: a second one would run beside it.
    if (transcriptionService_) return;
    if (transcriptionDataDirectory_ && engine_) startTranscription();
}

void AppModel::setTranscriptionLanguage(std::string code) {
    if (stopped_ || code == transcriptionLanguage_) return;
    storeTranscriptionLanguage(code);
    transcriptionLanguageChosen_ = true;
    storeSettingLater(SettingKey::transcriptionLanguage, [code](ShowStore& store) {
        store.setSetting(SettingKey::transcriptionLanguage, code);
    });
    if (!transcriptionEnabled_ || !transcriptionDataDirectory_ || !engine_) return;
    const std::uint64_t generation = ++transcriptionGeneration_;
    // Detach and stop the old service, then start with the stored code; a switch or another change that
    // comes meanwhile decides instead.
    retireTranscription([this, generation] {
        if (!stopped_ && generation == transcriptionGeneration_) startTranscription();
    });
}

void AppModel::mirrorInstallState() {
    setTranscriptionInstallState(modelInstaller_ ? modelInstaller_->state()
                                                 : ModelInstallState::notInstalled());
}

ModelInstaller::OnChange AppModel::installNotice() {
    // Called on the installer's thread; each notice is applied on the main thread in order, and `this` is
    // touched only there, once the guard finds the model alive.
    return [guard = QPointer<AppModel>(this), this] {
        postToMain(guard, [this] {
            if (!stopped_) modelInstallChanged();
        });
    };
}

void AppModel::modelInstallChanged() {
    mirrorInstallState();
    if (transcriptionInstallState_.kind != ModelInstallState::Case::installed) return;
    // A completed install starts transcription when it is switched on (the start reads the switch again).
    if (!transcriptionService_ && transcriptionDataDirectory_ && engine_) startTranscription();
}

void AppModel::startModelDownload() {
    if (stopped_ || !modelInstaller_) return;
    modelInstaller_->startDownload(installNotice());
    mirrorInstallState();
}

void AppModel::cancelModelDownload() {
    if (stopped_) return;
    if (modelInstaller_) modelInstaller_->cancelDownload();
    mirrorInstallState();
}

void AppModel::importModelFromDisk() {
    if (stopped_ || !modelInstaller_) return;
    // One search at a time: a second request while the media are read or the file dialog asks starts nothing.
    ModelImportSearch& search = ModelImportSearch::of(*this);
    if (search.running()) return;
    search.setRunning(true);
    // The scan lists removable media and mounts, where a hung mount blocks: it runs on a worker, and what it
    // found is applied here once the model still runs with the same installer.
    const bool queued =
        commandWorker_.run([guard = QPointer<AppModel>(this), this, installer = modelInstaller_] {
            std::optional<std::filesystem::path> found;
            try {
                found = installer->scanForLocalModel();
            } catch (const std::exception& error) {
                log::engine()->warn("the search for a copy of the speech model failed: {}", error.what());
            }
            postToMain(guard, [this, installer, found = std::move(found)] {
                if (!stopped_ && modelInstaller_ == installer)
                    localModelScanned(found);
                else
                    ModelImportSearch::of(*this).setRunning(false);
            });
        });
    if (!queued) search.setRunning(false);
}

void AppModel::localModelScanned(const std::optional<std::filesystem::path>& found) {
    const auto import = [this](const std::filesystem::path& source) {
        modelInstaller_->importModel(source, installNotice());
        mirrorInstallState();
    };
    const auto searchEnded = [this] { ModelImportSearch::of(*this).setRunning(false); };
    if (found) {
        import(*found);
        searchEnded();
        return;
    }
    if (!options_.fileDialogs) { // counts as cancelled
        searchEnded();
        return;
    }
    FileDialogProvider::Request request;
    request.title = L10n::t(ServiceTexts::pickModel, {{"name", modelInstaller_->model().fileName}});
    options_.fileDialogs->chooseFileToOpen(std::move(request),
                                           [guard = QPointer<AppModel>(this), this, import,
                                            searchEnded](std::optional<std::filesystem::path> chosen) {
                                               if (!guard) return;
                                               searchEnded();
                                               if (stopped_ || !chosen || chosen->empty() || !modelInstaller_)
                                                   return;
                                               import(*chosen);
                                           });
}

void AppModel::removeModel() {
    if (stopped_) return;
    setTranscriptionEnabled(false);
    if (modelInstaller_) modelInstaller_->removeModel();
    mirrorInstallState();
    setTranscriptionState(TranscriptionState::notInstalled);
}

// ---- Station audio devices -------------------------------------------------------------------------------

void AppModel::setStationMic(std::optional<std::string> uid) {
    chooseAudioDevice(true, std::move(uid));
}

void AppModel::setStationSpeaker(std::optional<std::string> uid) {
    chooseAudioDevice(false, std::move(uid));
}

void AppModel::chooseAudioDevice(bool input, std::optional<std::string> uid) {
    if (stopped_) return;
    if (input) {
        setStationMicUID(uid);
        storeSettingLater(SettingKey::stationMicUid,
                          [uid](ShowStore& store) { writeStationMicUid(store, uid); });
    } else {
        setStationSpeakerUID(uid);
        storeSettingLater(SettingKey::stationSpeakerUid,
                          [uid](ShowStore& store) { writeStationSpeakerUid(store, uid); });
    }
    // The audio engine takes the choice on the worker: its setters wait for a restart under way, which holds
    // the audio engine through the JACK open. Jobs run in order, so the newest choice lands last. Then the
    // choice is applied to running audio (or a failed start retried); nothing when audio never started.
    const std::uint64_t generation = ++audioRestartGeneration_;
    ++audioDeviceJobs_;
    audioDeviceWorker_.run([this, guard = QPointer<AppModel>(this), generation, input, uid = std::move(uid)] {
        std::optional<std::string> error;
        try {
            if (input)
                audio_->setPreferredInputUID(uid);
            else
                audio_->setPreferredOutputUID(uid);
            audio_->restartCapture();
        } catch (const std::exception& thrown) {
            error = thrown.what();
        } catch (...) {
            error = "unknown error";
        }
        postToMain(guard, [this, generation, error = std::move(error)] {
            --audioDeviceJobs_;
            if (!stopped_) audioRestarted(generation, error);
        });
    });
}

void AppModel::audioRestarted(std::uint64_t generation, std::optional<std::string> error) {
    // A newer choice is on its way; its restart reports.
    if (generation != audioRestartGeneration_) return;
    if (error) {
        const std::string text =
            failureSentence(ServiceTexts::micUnavailable, "the station's audio did not restart", *error);
        audioFailureShown_ = text;
        setStatusMessage(text);
        return;
    }
    if (audioFailureShown_ && statusMessage_ == audioFailureShown_) setStatusMessage(std::nullopt);
    audioFailureShown_.reset();
}

void AppModel::refreshAudioDevices() {
    if (stopped_) return;
    // A storm of device notices folds into one read under way and, at most, one more after it.
    if (audioListPull_.request()) issueAudioDeviceRead();
}

void AppModel::issueAudioDeviceRead() {
    ++audioDeviceJobs_;
    // The stored choices are read with the lists, off the main thread (the store may be held by a backup).
    // What was read is current only when no setting write was on its way when the read was asked for and
    // none was queued since: the fields then hold the newest choice, and the store may not yet.
    const bool writesQuiet = settingWrites_ == 0;
    const std::uint64_t writesQueued = settingWritesQueued_;
    audioDeviceWorker_.run(
        [this, guard = QPointer<AppModel>(this), store = store_, writesQuiet, writesQueued] {
            AudioDevices inputs = DeviceAudioEngine::availableInputDevices();
            AudioDevices outputs = DeviceAudioEngine::availableOutputDevices();
            StoredDevices stored;
            if (store) {
                stored.mic = readSetting(*store, SettingKey::stationMicUid);
                stored.speaker = readSetting(*store, SettingKey::stationSpeakerUid);
            }
            postToMain(guard, [this, inputs = std::move(inputs), outputs = std::move(outputs),
                               stored = std::move(stored), writesQuiet, writesQueued]() mutable {
                --audioDeviceJobs_;
                if (stopped_) return;
                if (!audioListPull_.answered()) {
                    issueAudioDeviceRead();
                    return;
                }
                const bool storeCurrent = writesQuiet && writesQueued == settingWritesQueued_;
                applyAudioDevices(std::move(inputs), std::move(outputs),
                                  storeCurrent ? std::optional(std::move(stored)) : std::nullopt);
            });
        });
}

void AppModel::applyAudioDevices(AudioDevices inputs, AudioDevices outputs,
                                 std::optional<StoredDevices> stored) {
    const bool hadInputs = !inputDevices_.empty();
    setInputDevices(std::move(inputs));
    if (stored) setStationMicUID(std::move(stored->mic));
    setOutputDevices(std::move(outputs));
    if (stored) setStationSpeakerUID(std::move(stored->speaker));
    const bool first = !inputDevicesKnown_;
    inputDevicesKnown_ = true;
    // The microphone check reads the list: the first list, and a microphone that came or went, are news
    // for the health snapshot before its next turn.
    if (health_ && (first || hadInputs == inputDevices_.empty())) healthTick();
}

// ---- Console buses ---------------------------------------------------------------------------------------

bool AppModel::onConsoles(std::function<void(ConsoleManager&)> work, std::function<void()> then,
                          std::function<void()> finished) {
    if (stopped_ || !consoleManager_) return false;
    ++consoleJobs_;
    ++consoleJobsQueued_;
    consoleWorker_.run([guard = QPointer<AppModel>(this), this, manager = consoleManager_,
                        work = std::move(work), then = std::move(then),
                        finished = std::move(finished)]() mutable {
        try {
            work(*manager);
        } catch (const std::exception& error) {
            log::console()->warn("a console bus operation failed: {}", error.what());
        }
        // Only the manager's identity travels on: its last reference must never go on the main thread,
        // where closing its JACK clients would wait.
        std::weak_ptr<ConsoleManager> same = manager;
        manager.reset();
        postToMain(guard, [this, same = std::move(same), then = std::move(then),
                           finished = std::move(finished)] {
            --consoleJobs_;
            const bool current = !same.owner_before(consoleManager_) && !consoleManager_.owner_before(same);
            if (!stopped_ && then && current) then();
            if (finished) finished();
        });
    });
    return true;
}

void AppModel::setConsoleBuses(std::vector<ConsoleBus> buses) {
    // The status is read where the change was made: asking JACK what plays may wait as well.
    auto reading = std::make_shared<ConsoleReading>();
    onConsoles(
        [buses = std::move(buses), reading](ConsoleManager& manager) mutable {
            manager.setBuses(std::move(buses));
            *reading = readConsole(&manager);
        },
        [this, reading] { applyConsole(std::move(*reading)); });
}

struct AppModel::PendingGain : PendingConsoleValue<double> {
    using PendingConsoleValue::PendingConsoleValue;
};

void AppModel::setBusGain(const std::string& busId, double gainDb) {
    if (const auto found = pendingGains_.find(busId);
        found != pendingGains_.end() &&
        found->second->replace(gainDb, consoleJobsQueued_, consoleManager_.get()))
        return;
    auto pending = std::make_shared<PendingGain>(gainDb, consoleManager_.get());
    auto reading = std::make_shared<ConsoleReading>();
    const bool queued = onConsoles(
        [busId, pending, reading](ConsoleManager& manager) {
            manager.setBusGain(busId, pending->take());
            *reading = readConsole(&manager);
        },
        [this, reading] { applyConsole(std::move(*reading)); },
        [this, busId, pending] {
            const auto found = pendingGains_.find(busId);
            if (found != pendingGains_.end() && found->second == pending) pendingGains_.erase(found);
        });
    if (!queued) return;
    pending->queuedAs(consoleJobsQueued_);
    pendingGains_[busId] = std::move(pending);
}

void AppModel::setBusMuted(const std::string& busId, bool muted) {
    auto asked = std::make_shared<const bool>(muted);
    const bool queued =
        onConsoles([busId, muted](ConsoleManager& manager) { manager.setBusMuted(busId, muted); }, {},
                   [this, busId, asked] {
                       // A newer mute of the bus, still queued, stays.
                       const auto found = pendingMutes_.find(busId);
                       if (found != pendingMutes_.end() && found->second == asked) pendingMutes_.erase(found);
                   });
    if (queued) pendingMutes_[busId] = std::move(asked);
}

bool AppModel::isBusMuted(const std::string& busId) const {
    if (!consoleManager_) return false;
    if (const auto found = pendingMutes_.find(busId); found != pendingMutes_.end()) return *found->second;
    // The manager's lock guards only its tables, never JACK or store work: asking here does not wait.
    return consoleManager_->isBusMuted(busId);
}

void AppModel::playConsoleTest(const std::string& busId) {
    onConsoles([busId](ConsoleManager& manager) { manager.playTestTone(busId); });
}

// ---- Echo calibration ------------------------------------------------------------------------------------

void AppModel::startStationEchoCalibration() {
    startCalibrationRun(std::nullopt);
}

void AppModel::startEchoCalibration(const std::string& busId) {
    startCalibrationRun(busId);
}

void AppModel::setEchoCalibrationWaits(std::chrono::milliseconds station, std::chrono::milliseconds bus) {
    stationCalibrationWait_ = station;
    busCalibrationWait_ = bus;
}

void AppModel::startCalibrationRun(std::optional<std::string> busId) {
    if (stopped_ || !engine_) return;
    // The newest run owns the fields: a run still waiting loses its timer and its answers.
    const std::uint64_t generation = ++calibrationGeneration_;
    calibrationTimer_.stop();
    setEchoCalibrationMessage(std::nullopt);
    setEchoCalibrationResults({});
    const auto wait = busId ? busCalibrationWait_ : stationCalibrationWait_;
    using Start = ShowEngine::EchoCalibrationStart;
    askEngine<Start>(
        [engine = engine_, busId](std::function<void(Start)> done) {
            if (busId)
                engine->startConsoleEchoCalibration(*busId, busCalibrationSeconds, std::move(done));
            else
                engine->startStationEchoCalibration(stationCalibrationSeconds, std::move(done));
        },
        [this, generation, wait](Start started) {
            if (generation != calibrationGeneration_) return;
            if (started.devices < 1) {
                setEchoCalibrating(false);
                setEchoCalibrationMessage(EchoCalibrationMessage::noDevices);
                return;
            }
            setEchoCalibrating(true);
            calibrationTimer_.start(wait);
        },
        [this, generation](const std::string&) {
            if (generation == calibrationGeneration_) setEchoCalibrating(false);
        });
}

std::string AppModel::echoCalibrationText(EchoCalibrationMessage message) {
    switch (message) {
    case EchoCalibrationMessage::noDevices:
        return L10n::t(ServiceTexts::noDevices);
    case EchoCalibrationMessage::noSamples:
        return L10n::t(ServiceTexts::noSamples);
    }
    return {};
}

void AppModel::finishEchoCalibrationWait() {
    calibrationTimer_.stop();
    if (stopped_ || !echoCalibrating_ || !engine_) return;
    const std::uint64_t generation = calibrationGeneration_;
    setEchoCalibrating(false);
    using Results = std::vector<ShowEngine::EchoCalibrationResult>;
    askEngine<Results>(
        [engine = engine_](auto done) { engine->consoleEchoCalibrationResults(std::move(done)); },
        [this, generation](Results results) {
            if (generation != calibrationGeneration_) return;
            std::vector<EchoCalibrationRow> rows;
            rows.reserve(results.size());
            for (auto& result : results)
                rows.push_back({std::move(result.deviceName), result.reductionDb});
            const bool none = rows.empty();
            setEchoCalibrationResults(std::move(rows));
            setEchoCalibrationMessage(none ? std::optional(EchoCalibrationMessage::noSamples) : std::nullopt);
        },
        [](const std::string&) {});
}

// ---- Theme and scene requests ----------------------------------------------------------------------------

void AppModel::setPanelTheme(std::string theme) {
    storePanelTheme(theme);
    storeSettingLater(SettingKey::panelTheme,
                      [theme](ShowStore& store) { store.setSetting(SettingKey::panelTheme, theme); });
}

void AppModel::clearEditorFocus() {
    setEditorFocusRoleId(std::nullopt);
}

// ---- Health and the sleep guard --------------------------------------------------------------------------

void AppModel::setHealthSources(LinuxHealth::Sources sources) {
    healthSources_ = std::move(sources);
}

void AppModel::beginHealth() {
    sleepGuard_->begin([this] { Q_EMIT sleepGuardSettled(); });
    refreshAudioDevices();
}

MicPermission AppModel::microphoneFromDevices() const {
    // Until the first list has been read nothing is known: no warning.
    if (!inputDevicesKnown_) return MicPermission::authorized;
    return inputDevices_.empty() ? MicPermission::denied : MicPermission::authorized;
}

void AppModel::healthTick() {
    if (stopped_) return;
    LinuxHealth::Sources sources = healthSources_;
    if (!sources.microphone) sources.microphone = [this] { return microphoneFromDevices(); };
    HealthSnapshot snapshot = LinuxHealth(std::move(sources)).snapshot();
    std::vector<std::string> warnings = snapshot.criticalWarnings();
    setHealth(std::move(snapshot));
    setCriticalWarnings(std::move(warnings));
}

} // namespace ov
