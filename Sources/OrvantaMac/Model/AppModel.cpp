#include "OrvantaMac/Model/AppModel.hpp"

#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVClientKit/MediaLink.hpp"
#include "OVFoundation/Cores.hpp"
#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVPersistence/TOVXContainer.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Network/AvahiServiceAdvertiser.hpp"
#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Network/LocalNetwork.hpp"
#include "OVServerKit/Network/ServerIdentity.hpp"
#include "OVTranscribe/TranscriptionService.hpp"
#include "OrvantaMac/Model/AbandonedParts.hpp"
#include "OrvantaMac/Model/BootTexts.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/UpdateChecks.hpp"

#include <QSettings>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace ov {

namespace {

// The timings the station runs with, unless the boot options give others.
constexpr EngineTiming kStationEngineTiming{1000, 12000, 120000, 180, 20, 30, 8, 300, 16};
// A connection closes at the latest 1 s after its close frame was queued; a little more covers the queue.
constexpr auto kCloseDrain = std::chrono::milliseconds(1500);

// Waits for an engine operation during the stop, which may wait, at most `deadline`; true when it answered.
// Never called on the engine's strand. An operation the engine drops without answering ends the wait as
// an answer would; one that does not answer in time is logged and the stop goes on without it. A late
// answer only fulfils the promise its callback shares: nothing of the model is reached from there.
template <class Call>
bool waitForEngine(const char* what, std::chrono::milliseconds deadline, Call call) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    call([promise = std::move(promise)]() { promise->set_value(); });
    if (future.wait_for(deadline) != std::future_status::ready) {
        log::engine()->error("the show engine did not answer the stop's {} within {} ms; the stop goes on",
                             what, deadline.count());
        return false;
    }
    try {
        future.get();
    } catch (const std::future_error&) {
        log::engine()->warn("the show engine did not answer the stop's {}", what);
    }
    return true;
}

// "%06d" of 100000 plus a uniform draw below 900000: always six digits, never a leading zero.
std::string drawPairingCode() {
    std::uint64_t value = 0;
    // Rejection sampling keeps the draw uniform.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % 900000;
    do {
        const Bytes bytes = randomBytes(sizeof value);
        value = 0;
        for (auto b : bytes)
            value = (value << 8) | b;
    } while (value >= limit);
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(100000 + value % 900000));
    return text;
}

// The code the station runs with: the development flavour's fixed one; else the stored one, or a new one
// that is stored.
std::string settlePairingCode(const BootOptions& options, ShowStore* store) {
    if (options.identity.flavor == DeploymentIdentity::Flavor::dev) return options.devPairingCode;
    // Without a store no code can be kept, but "------" could never be typed: a device could not pair at
    // all. This run gets a code of its own.
    if (!store) return drawPairingCode();
    std::optional<std::string> stored;
    try {
        stored = readPairingCode(*store);
    } catch (const std::exception&) {
        // Unreadable counts as absent.
    }
    if (stored) return *stored;
    std::string code = drawPairingCode();
    try {
        store->setSetting(SettingKey::pairingCode, code);
    } catch (const std::exception& error) {
        log::engine()->warn("the new pairing code could not be stored: {}", error.what());
    }
    return code;
}

// Runs the part of a boot step that happens on the main thread; what it throws goes to `failed` with its
// text, as an error of a worker step would, instead of leaving the event loop.
template <class Step, class Failed>
void guarded(Step&& step, Failed&& failed) {
    std::string error;
    try {
        step();
        return;
    } catch (const std::exception& thrown) {
        error = thrown.what();
    } catch (...) {
        error = "unknown error";
    }
    failed(error);
}

} // namespace

// ---- What travels between the worker and the main thread -------------------------------------------------

// A worker step's value, or the text of the error it threw.
template <class T>
struct AppModel::Outcome {
    std::optional<T> value;
    std::string error;
};

struct AppModel::EngineParts {
    std::shared_ptr<ShowStore> store;
    std::optional<std::string> storeError;
    // What stopped the rest (pairing code, media or show engine); the store's error is reported first.
    std::optional<std::string> failure;
    std::string pairingCode;
    std::optional<std::string> panelTheme;
    std::optional<std::string> micUid;
    std::optional<std::string> speakerUid;
    std::shared_ptr<MediaEngine> media;
    std::shared_ptr<ShowEngine> engine;
};

struct AppModel::IdentityParts {
    std::string pin;
    TlsMaterial tls;
};

struct AppModel::TranscriptionPlan {
    bool enabled = true;
    // None: the speech engine or its model is not installed.
    std::optional<TranscriptionService::Configuration> configuration;
};

// The result of the worker's step under way; release() lets go of what the step made.
class AppModel::InFlight {
public:
    virtual ~InFlight() = default;
    virtual void release() = 0;
};

template <class T>
class AppModel::Handoff final : public InFlight {
public:
    void put(Outcome<T> outcome) {
        std::lock_guard guard(lock_);
        outcome_ = std::move(outcome);
    }
    std::optional<Outcome<T>> take() {
        std::lock_guard guard(lock_);
        return std::exchange(outcome_, std::nullopt);
    }
    // What was taken goes out of this scope after the lock is let go.
    void release() override { take(); }

private:
    std::mutex lock_;
    std::optional<Outcome<T>> outcome_;
};

std::function<void()> AppModel::whileRunning(std::function<void()> step) {
    return [this, step = std::move(step)] {
        if (!stopped_) step();
    };
}

template <class T>
void AppModel::offload(const char* step, std::function<T()> work, std::function<void(Outcome<T>)> then) {
    auto handoff = std::make_shared<Handoff<T>>();
    inFlight_.push_back(handoff);
    auto back = whileRunning([this, handoff, then = std::move(then)] {
        auto outcome = handoff->take();
        if (!outcome) return;
        std::erase(inFlight_, handoff);
        then(std::move(*outcome));
    });
    worker_.run([step, hook = options_.beforeWorkerStep, handoff, work = std::move(work),
                 guard = QPointer<AppModel>(this), back = std::move(back)]() mutable {
        if (hook) hook(step);
        Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (const std::exception& error) {
            outcome.error = error.what();
        } catch (...) {
            outcome.error = "unknown error";
        }
        // The step's own references go here, on the worker, while the model still holds its own.
        work = nullptr;
        handoff->put(std::move(outcome));
        postToMain(std::move(guard), std::move(back));
    });
}

// ---- Construction and reporting --------------------------------------------------------------------------

AppModel::AppModel(BootOptions options, BootObserver* observer, QObject* parent)
    : QObject(parent), options_(std::move(options)), observer_(observer),
      dataDirectory_(dataDirectoryFor(options_)), meters_(new PanelMeters(this)),
      audioEngine_(std::make_unique<DeviceAudioEngine>()), audio_(audioEngine_.get()) {
    if (!QCoreApplication::instance())
        throw std::logic_error(
            "AppModel needs a QCoreApplication: its results come back through the event loop");
    // The panel language: one of the six codes, else English.
    const QString locale = QSettings().value(QStringLiteral("ov2.panelLocale")).toString();
    L10n::setCurrent(AppLocale::fromRawValue(locale.toStdString()).value_or(AppLocale::en));
    storeBootStage(L10n::t(BootTexts::starting));
    audio_->enablePlaybackFeedbackProtection();

    meterTimer_.setTimerType(Qt::PreciseTimer);
    meterTimer_.setInterval(meterIntervalMs);
    connect(&meterTimer_, &QTimer::timeout, this, &AppModel::meterTick);
    pullTimer_.setTimerType(Qt::PreciseTimer);
    pullTimer_.setInterval(pullIntervalMs);
    connect(&pullTimer_, &QTimer::timeout, this, &AppModel::pullTick);
    healthTimer_.setInterval(healthIntervalMs);
    connect(&healthTimer_, &QTimer::timeout, this, &AppModel::healthTick);
    setlistAlertTimer_.setTimerType(Qt::PreciseTimer);
    setlistAlertTimer_.setInterval(1000);
    // Coarse timers may fire up to 5 % early: the question's grace and the watchdog are meant to the second.
    handoverAskTimer_.setSingleShot(true);
    handoverAskTimer_.setTimerType(Qt::PreciseTimer);
    grantWatchdog_.setSingleShot(true);
    grantWatchdog_.setTimerType(Qt::PreciseTimer);
    stationRetryTimer_.setSingleShot(true);
    stationRetryNext_ = options_.stationRetryFirst;
    stationLobbyTimer_.setInterval(static_cast<int>(
        std::clamp<std::int64_t>(options_.stationLobbyRetry.count(), 1, std::numeric_limits<int>::max())));
    setUpServices();
    connect(&setlistAlertTimer_, &QTimer::timeout, this, &AppModel::setlistAlertTick);
    connect(&handoverAskTimer_, &QTimer::timeout, this, &AppModel::handoverTimeUp);
    connect(&grantWatchdog_, &QTimer::timeout, this, &AppModel::grantWatchdogFired);
    connect(&stationRetryTimer_, &QTimer::timeout, this, &AppModel::reconnectStation);
    connect(&stationLobbyTimer_, &QTimer::timeout, this, [this] {
        if (stationSeat_ == StationSeat::waiting) sendJoin();
    });
}

AppModel::~AppModel() {
    shutdown();
}

std::filesystem::path AppModel::dataDirectoryFor(const BootOptions& options) {
    if (options.dataDirectory) return *options.dataDirectory;
    return DataDirectory::path(options.identity.dataDirectorySuffix.value_or(""));
}

SystemTime AppModel::now() const {
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

std::shared_ptr<MediaEngine> AppModel::media() const {
    return media_;
}

bool AppModel::setStage(const char* key) {
    const std::string text = L10n::t(key);
    storeBootStage(text);
    if (observer_) observer_->bootStageChanged(text);
    return !stopped_;
}

bool AppModel::failWith(const char* key, const std::string& error) {
    // The sentence says which step failed, in the panel language; the failure's own words stay apart.
    log::engine()->error("the start failed ({}): {}", key, error);
    const std::string text = L10n::t(key);
    setStartupErrorDetail(error);
    setStartupError(text);
    if (observer_) observer_->startupErrorChanged(text);
    return !stopped_;
}

std::string AppModel::pairingNoticeText(const ShowEngine::PairingNotice& told) {
    std::string text = "pairing tried with wrong codes: " + std::to_string(told.wrongCodes) + " so far";
    if (told.lastWrongCodeAt) text += ", the last at " + iso8601::format(*told.lastWrongCodeAt);
    if (told.turnedAway > 0)
        text += "; " + std::to_string(told.turnedAway) + " joins turned away by the limit on code checks";
    return text;
}

bool AppModel::notice(const std::string& text) {
    if (observer_) observer_->notice(text);
    return !stopped_;
}

// ---- The built-in texts ----------------------------------------------------------------------------------

std::function<std::string(const std::string&)> AppModel::seedTranslator() {
    static constexpr std::array<std::pair<const char*, const char*>, 22> seeds{{
        {"הפקה", "p.seed.production"},
        {"דבר עם ההפקה", "p.seed.talkProduction"},
        {"מופע דמו", "p.seed.showName"},
        {"מוניטורים", "p.seed.monitors"},
        {"במה", "p.seed.stage"},
        {"צוות", "p.seed.crew"},
        {"דבר עם מוניטורים", "p.seed.talkMonitors"},
        {"דבר עם FOH", "p.seed.talkFoh"},
        {"דבר עם הצוות", "p.seed.talkCrew"},
        {"עולים בעוד 5", "p.seed.quickUp5"},
        {"מוכנים לסאונדצ'ק", "p.seed.quickReady"},
        {"מעבר תאורה", "p.seed.cueLights"},
        {"אחרי הבית השני", "p.seed.cueLightsSub"},
        {"עולים לאנקור", "p.seed.cueEncore"},
        {"הערות", "p.seed.fieldNotes"},
        {"שיר פתיחה", "p.seed.songOpen"},
        {"בלדה", "p.seed.songBallad"},
        {"מדלי ריקודים", "p.seed.songMedley"},
        {"הפסקה", "p.seed.songBreak"},
        {"אנקור", "p.seed.songEncore"},
        {"אורות מלאים", "p.seed.noteFullLights"},
        {"תאורה חמה", "p.seed.noteWarm"},
    }};
    auto table = std::make_shared<std::unordered_map<std::string, std::string>>();
    for (const auto& [seed, key] : seeds)
        table->emplace(seed, L10n::t(key));
    return [table = std::shared_ptr<const std::unordered_map<std::string, std::string>>(std::move(table))](
               const std::string& text) {
        const auto found = table->find(text);
        return found == table->end() ? text : found->second;
    };
}

// The engine reads the hook from its own threads: it is set once in the process, before the first engine
// exists, in the panel language of the first boot. A later language change leaves texts already built as
// they are.
static void installSeedTranslator() {
    static std::once_flag installed;
    std::call_once(installed, [] { ShowDefaults::translate = AppModel::seedTranslator(); });
}

// ---- The boot, step by step ------------------------------------------------------------------------------

void AppModel::boot(std::function<void()> finished) {
    if (stopped_) return;
    if (finished) whenFinished_.push_back(std::move(finished));
    if (booting_) return;
    // Once the engine exists the boot does not run again; only an identity failure lets a new call check.
    if (bootEnded_ && !identityFailed_) {
        finishBoot();
        return;
    }
    booting_ = true;
    bootEnded_ = false;
    if (observer_ && !identityFailed_) observer_->bootStageChanged(bootStage_);
    if (stopped_) return;
    try {
        options_.identity.validate(dataDirectory_);
    } catch (const DeploymentIdentity::GuardViolation& violation) {
        identityFailed_ = true;
        if (!failWith(BootTexts::identityGuards, violation.description())) return;
        finishBoot();
        return;
    }
    identityFailed_ = false;
    // Before the demo show and the production role are built, and before any engine reads the hook.
    installSeedTranslator();
    if (!setStage(BootTexts::openingDb)) return;

    // Opening the store, reading and settling the pairing code and the settings, the key file and the
    // engine's construction (which reads the show, the devices and the transcripts) all touch the disk: the
    // worker does them.
    offload<EngineParts>(
        "store and engine",
        [options = options_, directory = dataDirectory_] {
            EngineParts parts;
            try {
                parts.store = std::make_shared<ShowStore>(directory);
            } catch (const std::exception& error) {
                parts.storeError = error.what();
            }
            guarded(
                [&] {
                    parts.pairingCode = settlePairingCode(options, parts.store.get());
                    if (parts.store) {
                        const auto read = [&](const char* key) -> std::optional<std::string> {
                            try {
                                return parts.store->setting(key);
                            } catch (const std::exception&) {
                                return std::nullopt; // unreadable counts as absent
                            }
                        };
                        parts.panelTheme = read(SettingKey::panelTheme);
                        parts.micUid = read(SettingKey::stationMicUid);
                        parts.speakerUid = read(SettingKey::stationSpeakerUid);
                    }
                    ShowConfig demo = ShowDefaults::demoShow();
                    parts.media = std::make_shared<MediaEngine>(options.noiseSuppression);
                    ShowEngineOptions engineOptions;
                    // The devices' TLS work spreads over every core we may use: hundreds of devices
                    // rejoining at once are more than two threads encrypt in time. Two threads per core:
                    // while one writes a burst of broadcasts to its devices, the devices of the other get
                    // their turn on the core (a talker's "PTT_START" read), not only after the whole burst.
                    // At most 64: beyond that a broadcast wakes more threads than it has work for.
                    engineOptions.ioThreads =
                        static_cast<int>(std::min(2 * std::max(1u, usableCores()), 64u));
                    // A release station keeps its code in the store, so a restored store brings its code
                    // along.
                    engineOptions.adoptRestoredPairingCode =
                        options.identity.flavor != DeploymentIdentity::Flavor::dev;
                    try {
                        engineOptions.backupKey = TOVXContainer::stationKey(directory);
                    } catch (const TOVXContainer::KeyFileError& error) {
                        // Never the built-in key instead: backups sealed with it would not open where the key
                        // file is meant to be. Without a key, backups and restores are refused until the file
                        // is mended.
                        log::engine()->error("system backups are off: {}", error.what());
                        engineOptions.backupKey.clear();
                    }
                    parts.engine =
                        std::make_shared<ShowEngine>(std::move(demo), parts.pairingCode,
                                                     options.engineTiming.value_or(kStationEngineTiming),
                                                     parts.media, parts.store, std::move(engineOptions));
                },
                [&](const std::string& error) { parts.failure = error; });
            return parts;
        },
        [this](Outcome<EngineParts> parts) { adoptEngine(std::move(parts)); });
}

void AppModel::refuseStart(std::string reason) {
    if (stopped_ || booting_ || bootEnded_) return;
    startRefused_ = true;
    // An ended boot: a later boot() only reports the end.
    bootEnded_ = true;
    setStartupError(reason);
    if (observer_) observer_->startupErrorChanged(reason);
}

void AppModel::adoptEngine(Outcome<EngineParts> outcome) {
    if (!outcome.value) {
        failServer(outcome.error);
        return;
    }
    EngineParts& parts = *outcome.value;
    setStore(std::move(parts.store));
    storeAdopted_ = true;
    // A setting the operator chose while the store was being opened is newer than the stored one: the
    // field keeps it, and it is written now.
    auto early = std::exchange(earlySettings_, {});
    const auto chosen = [&](const char* key) { return early.contains(key); };
    if (!parts.pairingCode.empty()) setPairingCode(std::move(parts.pairingCode));
    if (parts.panelTheme && !chosen(SettingKey::panelTheme)) storePanelTheme(std::move(*parts.panelTheme));
    if (parts.micUid && !chosen(SettingKey::stationMicUid)) {
        audio_->setPreferredInputUID(parts.micUid);
        setStationMicUID(std::move(parts.micUid));
    }
    if (parts.speakerUid && !chosen(SettingKey::stationSpeakerUid)) {
        audio_->setPreferredOutputUID(parts.speakerUid);
        setStationSpeakerUID(std::move(parts.speakerUid));
    }
    for (auto& [key, write] : early)
        storeSettingLater(write.first, std::move(write.second));
    media_ = std::move(parts.media);
    setEngine(std::move(parts.engine));
    if (parts.storeError && !failWith(BootTexts::dbFailed, *parts.storeError)) return;
    if (parts.failure) {
        failServer(*parts.failure);
        return;
    }
    // Someone trying pairing codes is the operator's business: each notice the engine gives comes here.
    engine_->onPairingNotice([guard = QPointer<AppModel>(this), this](ShowEngine::PairingNotice told) {
        postToMain(guard, whileRunning([this, told] {
                       pairingNotice_ = told;
                       notice(pairingNoticeText(told));
                   }));
    });
    followCrewMessages();
    if (!setStage(BootTexts::startingEngine)) return;

    // Binds the media socket and starts the media threads and the engine's sweep.
    const std::uint16_t wantedMedia = options_.mediaPort.value_or(options_.identity.mediaPort);
    guarded(
        [&] {
            offload<std::uint16_t>(
                "engine start", [engine = engine_, wantedMedia] { return engine->start(wantedMedia); },
                [this](Outcome<std::uint16_t> port) { engineStarted(std::move(port)); });
        },
        [this](const std::string& error) { failServer(error); });
    startLoops();
}

void AppModel::engineStarted(Outcome<std::uint16_t> port) {
    if (!port.value) {
        failServer(port.error);
        return;
    }
    mediaPort_ = *port.value;
    if (!setStage(BootTexts::startingServer)) return;
    const auto failed = [this](const std::string& error) {
        startingServer_.reset();
        failServer(error);
    };
    guarded(
        [&] {
            if (options_.advertise) advertiser_ = std::make_shared<AvahiServiceAdvertiser>();
            startingServer_ = std::make_shared<ControlServer>(engine_, advertiser_);
        },
        failed);
    if (!startingServer_) return;
    askEngine<ShowEngine::RunningShow>(
        [engine = engine_](auto done) { engine->runningShow(std::move(done)); },
        [this](ShowEngine::RunningShow running) { showRead(std::move(running)); }, failed);
}

void AppModel::showRead(ShowEngine::RunningShow running) {
    // The engine's show as a pull would bring it: the advertisement and the pairing link carry its name.
    // Its generation comes with it, so that an edit made before the first pull is based on the show that
    // runs and not refused as made on another one.
    showGeneration_ = running.generation;
    ShowConfig& show = running.show;
    if (show.setlistLive) setSetlistState(*show.setlistLive);
    setShow(std::move(show));
    // Loading the key, or making one on the first start, and writing the certificate.
    guarded(
        [&] {
            offload<IdentityParts>(
                "server identity",
                [directory = dataDirectory_] {
                    ServerIdentity identity(directory);
                    return IdentityParts{identity.spkiPinBase64(), identity.tlsMaterial()};
                },
                [this](Outcome<IdentityParts> identity) { identityLoaded(std::move(identity)); });
        },
        [this](const std::string& error) {
            startingServer_.reset();
            failServer(error);
        });
}

void AppModel::identityLoaded(Outcome<IdentityParts> identity) {
    if (!identity.value) {
        startingServer_.reset();
        failServer(identity.error);
        return;
    }
    setServerPin(identity.value->pin);
    const std::uint16_t wantedControl = options_.controlPort.value_or(options_.identity.controlPort);
    guarded(
        [&] {
            ControlServer::Advertise advertise{options_.identity, show_ ? show_->name : std::string(),
                                               mediaPort_};
            // Returns once the listener is ready, at the latest after 5 s.
            offload<std::uint16_t>(
                "listener",
                [server = startingServer_, wantedControl, loopbackOnly = options_.loopbackOnly,
                 advertise = std::move(advertise), tls = std::move(identity.value->tls)]() mutable {
                    return server->start(wantedControl, loopbackOnly, std::move(advertise), std::move(tls));
                },
                [this](Outcome<std::uint16_t> port) { listening(std::move(port)); });
        },
        [this](const std::string& error) {
            startingServer_.reset();
            failServer(error);
        });
}

void AppModel::listening(Outcome<std::uint16_t> port) {
    if (!port.value) {
        // A failed start leaves nothing bound.
        startingServer_.reset();
        failServer(port.error);
        return;
    }
    setControlServer(std::exchange(startingServer_, nullptr));
    setControlPort(*port.value);
    // The advertiser tells of each change on its own thread; the notice only asks the main thread to read
    // the state again, so that a notice that lands late never puts back a state that has passed. The
    // observer is set before the first read, so that no change falls between the two.
    controlServer_->setPublicationObserver([guard = QPointer<AppModel>(this), this](PublicationState) {
        postToMain(guard, whileRunning([this] { readPublicationState(); }));
    });
    readPublicationState();
    if (!setStage(BootTexts::ready)) return;
    setServerRunning(true);
    setServerStartedAt(now());
    setAddressAtStart(LocalNetwork::primaryIPv4());
    rebuildPairingLink();
    if (observer_) observer_->serverReady();
    if (stopped_) return;
    // The computer's own station connects to its listener here; then the quick feed is rebuilt from the
    // event log and the automatic backups begin.
    if (options_.station) connectStation(*port.value);
    startRecords();
    if (stopped_) return;
    startTranscription([this] { startConsoles(); });
}

void AppModel::startTranscription(std::function<void()> then) {
    const auto next = [then] {
        if (then) then();
    };
    if (!options_.transcription) {
        next();
        return;
    }
    prepareTranscription();
    // Every start, switch and language change takes a new generation: a plan or a start that comes back
    // under an older one is no longer wanted.
    const std::uint64_t generation = ++transcriptionGeneration_;
    // The switch and the language are settings (the operator's newest choice when one was made in this run:
    // its write may still be queued); finding the speech engine and its model looks at files.
    guarded(
        [&] {
            offload<TranscriptionPlan>(
                "transcription",
                [store = store_, directory = dataDirectory_,
                 enabled = transcriptionEnabledChosen_ ? std::optional(transcriptionEnabled_) : std::nullopt,
                 language =
                     transcriptionLanguageChosen_ ? std::optional(transcriptionLanguage_) : std::nullopt] {
                    TranscriptionPlan plan;
                    if (enabled) {
                        plan.enabled = *enabled;
                    } else if (store) {
                        try {
                            plan.enabled = readTranscriptionEnabled(*store);
                        } catch (const std::exception&) {
                            // Unreadable counts as the default: on.
                        }
                    }
                    if (!plan.enabled) return plan;
                    plan.configuration = TranscriptionService::discoverConfiguration(directory);
                    if (!plan.configuration) return plan;
                    // The operator's language choice; transcripts carry it too.
                    plan.configuration->language = SettingDefault::transcriptionLanguage;
                    if (language) {
                        plan.configuration->language = *language;
                    } else if (store) {
                        try {
                            plan.configuration->language = readTranscriptionLanguage(*store);
                        } catch (const std::exception&) {
                            // Unreadable counts as the default.
                        }
                    }
                    return plan;
                },
                [this, generation, next](Outcome<TranscriptionPlan> plan) {
                    transcriptionPlanned(generation, std::move(plan));
                    if (!stopped_) next();
                });
        },
        [this, generation, next](const std::string& error) {
            transcriptionPlanned(generation, {std::nullopt, error});
            if (!stopped_) next();
        });
}

void AppModel::transcriptionPlanned(std::uint64_t generation, Outcome<TranscriptionPlan> plan) {
    // Switched off or restarted while the plan was made: the newer call decides.
    if (generation != transcriptionGeneration_) return;
    if (!plan.value) {
        setTranscriptionState(TranscriptionState::failed, plan.error);
        return;
    }
    runTranscription(generation, plan.value->enabled, std::move(plan.value->configuration));
}

void AppModel::startConsoles() {
    if (!options_.consoles) {
        finishBoot();
        return;
    }
    // Opens the JACK clients of the enabled buses.
    guarded(
        [&] {
            offload<std::shared_ptr<ConsoleManager>>(
                "console outputs",
                [media = media_, store = store_] { return std::make_shared<ConsoleManager>(media, store); },
                [this](Outcome<std::shared_ptr<ConsoleManager>> manager) {
                    consolesMade(std::move(manager));
                });
        },
        [this](const std::string& error) {
            consolesMade({std::nullopt, error});
        });
}

void AppModel::consolesMade(Outcome<std::shared_ptr<ConsoleManager>> manager) {
    if (!manager.value) {
        if (!notice("console outputs unavailable: " + manager.error)) return;
        finishBoot();
        return;
    }
    std::shared_ptr<ConsoleManager> made = std::move(*manager.value);
    made->setOnDevicesChanged(
        [guard = QPointer<AppModel>(this), this] { postToMain(guard, [this] { devicesChanged(); }); });
    // The new outputs' server is not known until their first reading: nothing says it is missing meanwhile.
    setConsoleJackServer(std::nullopt);
    setConsoleManager(made);
    askEngine<>([engine = engine_, made](auto done) { engine->attachConsole(made, std::move(done)); },
                [this] { refreshConsole([this] { finishBoot(); }); },
                [this](const std::string& error) {
                    if (consoleManager_) consoleManager_->setOnDevicesChanged({});
                    setConsoleJackServer(std::nullopt);
                    setConsoleManager(nullptr);
                    consolesMade({std::nullopt, error});
                });
}

void AppModel::failServer(const std::string& error) {
    if (!failWith(BootTexts::serverFailed, error)) return;
    if (!engine_) {
        finishBoot();
        return;
    }
    // Nothing is served: let go of the media port and its threads rather than keep them idle.
    askEngine<>([engine = engine_](auto done) { engine->shutdown(std::move(done)); },
                [this] { finishBoot(); }, [this](const std::string&) { finishBoot(); });
}

void AppModel::finishBoot() {
    booting_ = false;
    bootEnded_ = true;
    // Queued, not called: a caller may shut the model down from there without pulling the step it is in
    // from under itself.
    for (auto& finished : std::exchange(whenFinished_, {}))
        postToMain(QPointer<AppModel>(this), whileRunning(std::move(finished)));
}

void AppModel::readPublicationState() {
    if (controlServer_) setPublicationState(controlServer_->publicationState());
}

void AppModel::rebuildPairingLink() {
    if (controlPort_ == 0 || !serverPin_) return;
    auto host = LocalNetwork::primaryIPv4();
    if (!host) return;
    PairingLink link;
    link.host = *host;
    link.port = controlPort_;
    link.pin = serverPin_;
    link.code = pairingCode_;
    if (show_) link.showName = show_->name;
    setPairingLink(link.url());
}

// ---- The stop --------------------------------------------------------------------------------------------

void AppModel::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    booting_ = false;
    whenFinished_.clear();
    meterTimer_.stop();
    pullTimer_.stop();
    healthTimer_.stop();
    setlistAlertTimer_.stop();
    handoverAskTimer_.stop();
    grantWatchdog_.stop();
    // An update check under way is given up: quitting does not wait for the update server.
    if (auto* checks = findChild<UpdateChecks*>(QString(), Qt::FindDirectChildrenOnly);
        checks && !checks->stop(stopDeadlines_.updateCheck))
        stopCompleted_ = false;
    // Device restarts and calibration waits end before the audio and the engine they use.
    stopServiceWork();
    // A backup write under way finishes; the engine is still there for its archive.
    stopRecords();
    // Bus changes the operator made land while the engine and the media still run; then every setting
    // write still queued reaches the store before anything lets go of it. Each drain has its deadline: a
    // job stuck in JACK or on the store must not keep the station from quitting.
    const bool consolesDrained = consoleWorker_.finish(stopDeadlines_.workerDrain);
    if (!consolesDrained) {
        log::console()->error("the console bus operations did not end within {} ms; the stop goes on",
                              stopDeadlines_.workerDrain.count());
        stopCompleted_ = false;
    }
    if (!settingsWriter_.finish(stopDeadlines_.workerDrain)) {
        log::engine()->error("the setting writes did not end within {} ms; the stop goes on",
                             stopDeadlines_.workerDrain.count());
        stopCompleted_ = false;
    }

    // The boot step under way ends before anything is stopped, so that no step races the teardown; what it
    // made and the main thread never took is let go here rather than left running.
    worker_.stop();
    for (const auto& handoff : std::exchange(inFlight_, {}))
        handoff->release();
    // The station's own control link closes first, so that it does not take the engine's close for a
    // reason to reconnect; then its audio and its media link.
    stopStation();
    // A listener whose start ended after the stop was asked is stopped like a running one.
    const std::shared_ptr<ControlServer> server = controlServer_ ? controlServer_ : startingServer_;
    if (server) {
        server->setPublicationObserver({});
        server->stop();
    }
    // Nothing is on the network any more. `serverRunning` keeps its value (the shutdown changes no other
    // field), so a view showing both tells the stop by stopped(), not as a server still registering.
    setPublicationState(PublicationState::notPublished);
    if (engine_) {
        // Each wait has its deadline: an engine that hangs must not keep the station from quitting. Once
        // one has passed, the strand is stuck, and every later call would queue behind the stuck job: the
        // shutdown is still asked for (it runs if the strand ever moves again), but nothing more is waited
        // for.
        bool answering = true;
        if (consoleManager_)
            answering = waitForEngine("console detach", stopDeadlines_.consoleDetach,
                                      [&](auto done) { engine_->attachConsole(nullptr, std::move(done)); });
        bool closed = false;
        if (answering)
            closed = answering = waitForEngine("shutdown", stopDeadlines_.shutdown,
                                               [&](auto done) { engine_->shutdown(std::move(done)); });
        else
            engine_->shutdown({});
        // The engine has asked every device to close (4006); give the close frames their grace to go out
        // before the I/O threads end with the engine.
        if (server && closed) {
            const auto deadline = std::chrono::steady_clock::now() + kCloseDrain;
            while (server->stats().connections > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (answering && (transcriptionService_ || !liveTranscriptions_.empty()))
            answering = waitForEngine("transcription detach", stopDeadlines_.transcriptionDetach,
                                      [&](auto done) { engine_->detachTranscription(std::move(done)); });
        if (!answering) stopCompleted_ = false;
    }
    // The console outputs close their JACK clients, also when a view still holds the manager; the
    // device-change notices end with them. A bus operation still stuck in the manager may hold the locks
    // its shutdown takes: then the manager is kept as it is.
    if (consoleManager_) {
        consoleManager_->setOnDevicesChanged({});
        if (consolesDrained)
            consoleManager_->shutdown();
        else
            AbandonedParts::keep(consoleManager_);
    }
    consoleManager_.reset();
    if (!stopCompleted_) {
        // Destroying the engine joins its I/O threads, and the listener's wait for the engine: with a stuck
        // strand either would hang the quit here, on the main thread. They are kept for the rest of the
        // process, which is about to exit (stopCompleted() tells the caller).
        AbandonedParts::keep(engine_);
        AbandonedParts::keep(media_);
        AbandonedParts::keep(server);
        AbandonedParts::keep(startingServer_);
        AbandonedParts::keep(store_);
    }
    // The speech servers end with their services, also those whose start is still under way, and are
    // reaped before the stop returns.
    stopTranscriptions();
    // The sleep inhibitor is released last.
    sleepGuard_->release();
    startingServer_.reset();
    advertiser_.reset();
}

} // namespace ov
