#include "OrvantaMac/AppModel.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Log.hpp"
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
#include "OrvantaMac/BootTexts.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace ov {

namespace {

// The timings the station runs with; tests of the engine shorten their own copy.
constexpr EngineTiming kStationTiming{1000, 12000, 120000, 180, 20, 30, 8, 300, 16};
// A connection closes at the latest 1 s after its close frame was queued; a little more covers the queue.
constexpr auto kCloseDrain = std::chrono::milliseconds(1500);

// Waits for an engine operation that reports through a callback. Never called on the engine's strand. Only
// the callback holds the promise: an operation that fails without answering drops it, and the wait ends
// with std::future_error instead of hanging.
template <class R, class Call>
R awaitEngine(Call call) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    call([promise = std::move(promise)](R value) { promise->set_value(std::move(value)); });
    return future.get();
}

template <class Call>
void awaitEngineDone(Call call) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    call([promise = std::move(promise)]() { promise->set_value(); });
    future.get();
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

std::string errorText(const std::exception& error) {
    return error.what();
}

} // namespace

AppModel::AppModel(BootOptions options, BootObserver* observer)
    : options_(std::move(options)), observer_(observer), dataDirectory_(dataDirectoryFor(options_)),
      bootStage_(BootTexts::starting) {}

AppModel::~AppModel() {
    shutdown();
}

std::filesystem::path AppModel::dataDirectoryFor(const BootOptions& options) {
    if (options.dataDirectory) return *options.dataDirectory;
    return DataDirectory::path(options.identity.dataDirectorySuffix.value_or(""));
}

void AppModel::setStage(const std::string& stage) {
    bootStage_ = stage;
    if (observer_) observer_->bootStageChanged(stage);
}

void AppModel::setStartupError(const std::string& error) {
    startupError_ = error;
    if (observer_) observer_->startupErrorChanged(error);
}

void AppModel::notice(const std::string& text) {
    if (observer_) observer_->notice(text);
}

void AppModel::boot() {
    if (engine_) return;
    if (observer_ && !identityFailed_) observer_->bootStageChanged(bootStage_);
    try {
        options_.identity.validate(dataDirectory_);
    } catch (const DeploymentIdentity::GuardViolation& violation) {
        identityFailed_ = true;
        setStartupError(BootTexts::format(BootTexts::identityGuards, violation.description()));
        return;
    }
    identityFailed_ = false;
    setStage(BootTexts::openingDb);

    try {
        store_ = std::make_shared<ShowStore>(dataDirectory_);
    } catch (const std::exception& error) {
        setStartupError(BootTexts::format(BootTexts::dbFailed, errorText(error)));
    }

    settlePairingCode();
    if (store_) {
        try {
            panelTheme_ = store_->setting(SettingKey::panelTheme);
        } catch (const std::exception&) {
            // Unreadable counts as absent.
        }
    }

    // The built-in texts keep their own language until the panel's catalogs arrive.
    ShowConfig demo = ShowDefaults::demoShow();
    media_ = std::make_shared<MediaEngine>(options_.noiseSuppression);
    ShowEngineOptions engineOptions;
    // A release station keeps its code in the store, so a restored store brings its code along.
    engineOptions.adoptRestoredPairingCode = options_.identity.flavor != DeploymentIdentity::Flavor::dev;
    try {
        engineOptions.backupKey = TOVXContainer::stationKey(dataDirectory_);
    } catch (const TOVXContainer::KeyFileError& error) {
        // Never the built-in key instead: backups sealed with it would not open where the key file is meant
        // to be. Without a key, backups and restores are refused until the file is mended.
        log::engine()->error("system backups are off: {}", error.what());
        engineOptions.backupKey.clear();
    }
    engine_ = std::make_shared<ShowEngine>(std::move(demo), pairingCode_, kStationTiming, media_, store_,
                                           std::move(engineOptions));
    setStage(BootTexts::startingEngine);
}

void AppModel::settlePairingCode() {
    if (options_.identity.flavor == DeploymentIdentity::Flavor::dev) {
        pairingCode_ = options_.devPairingCode;
        return;
    }
    if (!store_) {
        // Without a store no code can be kept, but "------" could never be typed: a device could not pair
        // at all. This run gets a code of its own.
        pairingCode_ = drawPairingCode();
        return;
    }
    std::optional<std::string> stored;
    try {
        stored = readPairingCode(*store_);
    } catch (const std::exception&) {
        // Unreadable counts as absent.
    }
    if (stored) {
        pairingCode_ = *stored;
        return;
    }
    pairingCode_ = drawPairingCode();
    try {
        store_->setSetting(SettingKey::pairingCode, pairingCode_);
    } catch (const std::exception& error) {
        log::engine()->warn("the new pairing code could not be stored: {}", error.what());
    }
}

void AppModel::startServer() {
    if (!engine_ || serverRunning_ || stopped_) return;
    const std::uint16_t wantedMedia = options_.mediaPort.value_or(options_.identity.mediaPort);
    const std::uint16_t wantedControl = options_.controlPort.value_or(options_.identity.controlPort);
    try {
        mediaPort_ = engine_->start(wantedMedia);
        setStage(BootTexts::startingServer);
        if (options_.advertise) advertiser_ = std::make_shared<AvahiServiceAdvertiser>();
        auto server = std::make_unique<ControlServer>(engine_, advertiser_);
        show_ = awaitEngine<ShowConfig>([&](auto done) { engine_->show(std::move(done)); });

        ServerIdentity identity(dataDirectory_);
        serverPin_ = identity.spkiPinBase64();
        TlsMaterial tls = identity.tlsMaterial();

        ControlServer::Advertise advertise{options_.identity, show_->name, mediaPort_};
        controlPort_ = server->start(wantedControl, false, std::move(advertise), std::move(tls));
        controlServer_ = std::move(server);
    } catch (const std::exception& error) {
        setStartupError(BootTexts::format(BootTexts::serverFailed, errorText(error)));
        // Nothing is served: let go of the media port and its threads rather than keep them idle.
        awaitEngineDone([&](auto done) { engine_->shutdown(std::move(done)); });
        return;
    }
    setStage(BootTexts::ready);
    serverRunning_ = true;
    serverStartedAt_ = std::chrono::system_clock::now();
    addressAtStart_ = LocalNetwork::primaryIPv4();
    rebuildPairingLink();
    if (observer_) observer_->serverReady();

    if (options_.transcription) startTranscription();
    if (options_.consoles) startConsoles();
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
    pairingLink_ = link.url();
}

void AppModel::startConsoles() {
    try {
        consoleManager_ = std::make_shared<ConsoleManager>(media_, store_);
        awaitEngineDone([&](auto done) { engine_->attachConsole(consoleManager_, std::move(done)); });
    } catch (const std::exception& error) {
        notice(std::string("console outputs unavailable: ") + error.what());
        consoleManager_.reset();
    }
}

void AppModel::startTranscription() {
    if (store_) {
        try {
            if (!readTranscriptionEnabled(*store_)) return;
        } catch (const std::exception&) {
            // Unreadable counts as the default: on.
        }
    }
    auto configuration = TranscriptionService::discoverConfiguration(dataDirectory_);
    if (!configuration) {
        notice(std::string("Transcription: ") + BootTexts::transcriptionNotInstalled);
        return;
    }
    // The operator's language choice; transcripts carry it too.
    configuration->language = SettingDefault::transcriptionLanguage;
    if (store_) {
        try {
            configuration->language = readTranscriptionLanguage(*store_);
        } catch (const std::exception&) {
            // Unreadable counts as the default.
        }
    }
    transcription_ = std::make_shared<TranscriptionService>(std::move(*configuration));
    awaitEngineDone([&](auto done) { engine_->attachTranscription(transcription_, std::move(done)); });
    // The speech server takes seconds to load its model; the station serves meanwhile. `stop()` cuts a start
    // that is still under way short.
    transcriptionStarter_ = std::thread([service = transcription_] {
        try {
            service->start();
        } catch (const std::exception& error) {
            log::engine()->warn("the speech server did not start: {}", error.what());
        }
    });
}

void AppModel::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    if (controlServer_) controlServer_->stop();
    if (engine_) {
        if (consoleManager_)
            awaitEngineDone([&](auto done) { engine_->attachConsole(nullptr, std::move(done)); });
        awaitEngineDone([&](auto done) { engine_->shutdown(std::move(done)); });
        // The engine has asked every device to close (4006); give the close frames their grace to go out
        // before the I/O threads end with the engine.
        if (controlServer_) {
            const auto deadline = std::chrono::steady_clock::now() + kCloseDrain;
            while (controlServer_->stats().connections > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (transcription_)
            awaitEngineDone([&](auto done) { engine_->detachTranscription(std::move(done)); });
    }
    consoleManager_.reset();
    if (transcription_) transcription_->stop();
    if (transcriptionStarter_.joinable()) transcriptionStarter_.join();
    controlServer_.reset();
    advertiser_.reset();
}

} // namespace ov
