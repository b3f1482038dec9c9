#pragma once

// The station application's model: every piece of state the views draw, the boot of the show server and
// the computer's own station, the background loops and the ordered stop. The desktop windows observe it
// through its properties; the headless station prints what it reports.
//
// The model lives on the application's main thread. Nothing it does there waits: work that blocks (files,
// key generation, sockets, JACK, the engine's start) runs on a worker thread of its own, and every engine
// call goes through the engine's strand and comes back as a queued call (EngineCall.hpp), in call order.
// Every field is written, and every signal emitted, on the main thread only.

#include "OVClientKit/AudioBackend.hpp"
#include "OVClientKit/ControlLink.hpp"
#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVFoundation/Bytes.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/AlertPayloads.hpp"
#include "OVProtocol/DevicePayloads.hpp"
#include "OVProtocol/ShowModel.hpp"
#include "OVProtocol/TalkPayloads.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Media/ConsoleBus.hpp"
#include "OVTranscribe/ModelInstaller.hpp"
#include "OrvantaMac/Model/BootOptions.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/ModelField.hpp"
#include "OrvantaMac/Model/PanelMeters.hpp"
#include "OrvantaMac/Model/PanelSection.hpp"
#include "OrvantaMac/Model/QuickFeedEntry.hpp"
#include "OrvantaMac/Model/StationEventQueue.hpp"
#include "OrvantaMac/Model/WorkerThread.hpp"

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace ov {

class ConsoleManager;
class ControlServer;
class MediaEngine;
class MediaLink;
class ServiceAdvertiser;
class TranscriptionService;

// What the boot reports besides its properties, in the order it happens, always on the main thread: the
// splash on the desktop, the printer of the headless station. An observer may call the model's shutdown()
// from inside a call, but must not destroy the model there.
class BootObserver {
public:
    virtual ~BootObserver() = default;
    // Every write of the stage, also one that repeats the stage shown.
    virtual void bootStageChanged(const std::string& stage) = 0;
    virtual void startupErrorChanged(const std::string& error) = 0;
    // The listener is up and the pairing link is built.
    virtual void serverReady() = 0;
    // Something worth a line that is not a stage or an error (console outputs, transcription, pairing).
    virtual void notice(const std::string& text) = 0;
};

class AppModel final : public QObject {
    Q_OBJECT

public:
    // One entry of the quick feed: a quick message or an urgent alert the station saw.
    using QuickFeedEntry = ov::QuickFeedEntry;

    // One row of the live devices card.
    struct DeviceRow {
        std::string deviceId;
        std::string name;
        std::string roleId;
        bool connected = false;

        bool operator==(const DeviceRow&) const = default;
    };

    // A console bus with whether its output device exists and plays.
    struct ConsoleBusStatus {
        ConsoleBus bus;
        bool deviceFound = false;
        bool rendering = false;

        bool operator==(const ConsoleBusStatus&) const = default;
    };

    // The feedback suppressor of one console bus.
    struct FeedbackState {
        std::vector<float> notchesHz;
        float duckDb = 0;

        bool operator==(const FeedbackState&) const = default;
    };

    struct EchoCalibrationRow {
        std::string deviceName;
        double reductionDb = 0;

        bool operator==(const EchoCalibrationRow&) const = default;
    };

    using RolePresence = std::map<std::string, bool>;
    using ActiveSpeakers = std::map<std::string, SpeakerActivePayload>;
    using AlertAcks = std::map<std::string, std::vector<std::string>>;
    using FeedbackStates = std::map<std::string, FeedbackState>;
    using RoleIds = std::vector<std::string>;
    using RoleIdSet = std::set<std::string>;
    using AudioDevices = std::vector<AudioDeviceEntry>;

    static constexpr const char* defaultPairingCode = "------";

    // ---- Stored fields, in their order -----------------------------------------------------------------
    // The control server is listening.
    OV_MODEL_FIELD(bool, serverRunning, setServerRunning, private, false)
    // The port the control server listens on; 0 until it started.
    OV_MODEL_FIELD(std::uint16_t, controlPort, setControlPort, private, 0)
    // The boot's failure, in the panel language.
    OV_MODEL_FIELD(std::optional<std::string>, startupError, setStartupError, private, {})
    // The active show's roles as the station's own link last received them.
    OV_MODEL_FIELD(std::vector<Role>, roles, setRoles, public, {})
    // Role id to whether a device of that role is connected.
    OV_MODEL_FIELD(RolePresence, presence, setPresence, public, {})
    // Talk session id to the session transmitting now.
    OV_MODEL_FIELD(ActiveSpeakers, activeSpeakers, setActiveSpeakers, public, {})
    OV_MODEL_FIELD(bool, silenceActive, setSilenceActive, public, false)
    // How many values of `presence` are true.
    OV_MODEL_FIELD(std::int64_t, connectedCount, setConnectedCount, public, 0)
    // The active show document as last pulled from the engine.
    OV_MODEL_FIELD(std::optional<ShowConfig>, show, setShow, public, {})
    OV_MODEL_FIELD(std::optional<SetlistLiveState>, setlistState, setSetlistState, public, {})
    // The engine's device list, by name; written only when a row differs.
    OV_MODEL_FIELD_EVERY_WRITE(std::vector<DeviceRow>, deviceRows, setDeviceRows, public, {})
    // Alert id to the roles that acknowledged it.
    OV_MODEL_FIELD(AlertAcks, alertAcks, setAlertAcks, public, {})
    OV_MODEL_FIELD(std::optional<std::string>, lastSentAlertId, setLastSentAlertId, public, {})
    OV_MODEL_FIELD(RoleIds, lastSentAlertTargets, setLastSentAlertTargets, public, {})
    // Oldest first, at most the newest 40.
    OV_MODEL_FIELD(std::vector<QuickFeedEntry>, quickFeed, setQuickFeed, public, {})
    // Received live, oldest first, at most 30.
    OV_MODEL_FIELD(std::vector<TranscriptPayload>, transcripts, setTranscripts, public, {})
    OV_MODEL_FIELD(std::optional<std::string>, transcriptionStatus, setTranscriptionStatus, public, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::vector<ConsoleBusStatus>, consoleStatus, setConsoleStatus, private, {})
    OV_MODEL_CONSTANT(PanelMeters*, meters)
    OV_MODEL_FIELD_EVERY_WRITE(FeedbackStates, feedbackStatus, setFeedbackStatus, private, {})
    // Views call it directly for gains, mutes, tones and the voice equaliser.
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ConsoleManager>, consoleManager, setConsoleManager, private,
                               {})
    // The station's own control link.
    OV_MODEL_FIELD(ControlLinkState, stationState, setStationState, public, {})
    OV_MODEL_FIELD(bool, talking, setTalking, public, false)
    OV_MODEL_FIELD(RoleIdSet, talkTargets, setTalkTargets, public, {})
    // The station asks priority 2 instead of 1.
    OV_MODEL_FIELD(bool, talkOverride, setTalkOverride, public, false)
    OV_MODEL_FIELD(std::optional<std::string>, timerLabel, setTimerLabel, public, {})
    OV_MODEL_FIELD(std::optional<SystemTime>, timerEndsAt, setTimerEndsAt, public, {})
    // Denials, mutes, station and command failures, in the panel language.
    OV_MODEL_FIELD(std::optional<std::string>, statusMessage, setStatusMessage, public, {})
    OV_MODEL_FIELD(std::string, pairingCode, setPairingCode, public, defaultPairingCode)
    OV_MODEL_FIELD(std::optional<std::string>, pairingLink, setPairingLink, private, {})
    OV_MODEL_FIELD(std::vector<ShowStore::LogEntry>, logEntries, setLogEntries, public, {})
    OV_MODEL_FIELD(std::vector<ShowStore::StoredTranscript>, transcriptResults, setTranscriptResults, public,
                   {})
    OV_MODEL_FIELD(std::vector<ShowStore::StoredPttSession>, pttHistory, setPttHistory, public, {})
    OV_MODEL_FIELD(std::vector<ShowEngine::DeviceStatus>, deviceStatuses, setDeviceStatuses, public, {})
    OV_MODEL_FIELD(std::vector<ShowEngine::ShowSummary>, showSummaries, setShowSummaries, public, {})
    OV_MODEL_FIELD(std::vector<ShowStore::UserTemplate>, userTemplates, setUserTemplates, public, {})
    OV_MODEL_FIELD(ModelInstallState, transcriptionInstallState, setTranscriptionInstallState, public, {})
    OV_MODEL_FIELD(bool, transcriptionEnabled, setTranscriptionEnabled, public, true)
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ModelInstaller>, modelInstaller, setModelInstaller, public, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<TranscriptionService>, transcriptionService,
                               setTranscriptionService, private, {})
    OV_MODEL_FIELD(std::optional<std::filesystem::path>, transcriptionDataDirectory,
                   setTranscriptionDataDirectory, private, {})
    OV_MODEL_FIELD(std::int64_t, setlistAlertRemaining, setSetlistAlertRemaining, public, 0)
    OV_MODEL_FIELD(std::optional<std::string>, setlistAlertTitle, setSetlistAlertTitle, public, {})
    // (The setlist alert's one-second countdown is `setlistAlertTimer_` below.)
    // Audio device UID of the station microphone; none: the system default.
    OV_MODEL_FIELD(std::optional<std::string>, stationMicUID, setStationMicUID, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(AudioDevices, inputDevices, setInputDevices, private, {})
    OV_MODEL_FIELD(std::optional<std::string>, stationSpeakerUID, setStationSpeakerUID, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(AudioDevices, outputDevices, setOutputDevices, private, {})
    // The current start-up step in the panel language; every write also reaches the observer.
    OV_MODEL_FIELD(std::string, bootStage, storeBootStage, private, {})
    OV_MODEL_FIELD(std::optional<SystemTime>, serverStartedAt, setServerStartedAt, private, {})
    // The computer's primary IPv4 address when the server came up.
    OV_MODEL_FIELD(std::optional<std::string>, addressAtStart, setAddressAtStart, private, {})
    // "dark" or "light".
    OV_MODEL_FIELD(std::string, panelTheme, setPanelTheme, public, "dark")
    // (The computer's health snapshot, `health`, and the sleep guard, `sleepGuard`, take their places here
    // with the health probes.)
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ShowEngine>, engine, setEngine, private, {})
    // None when the database could not be opened.
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ShowStore>, store, setStore, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ControlServer>, controlServer, setControlServer, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ControlLink>, stationLink, setStationLink, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<MediaLink>, mediaLink, setMediaLink, private, {})
    // The station's capture and playback, with playback feedback protection on.
    OV_MODEL_CONSTANT(DeviceAudioEngine*, audio)
    OV_MODEL_FIELD(std::optional<std::string>, currentSessionId, setCurrentSessionId, private, {})
    // (The station link's events wait in `stationEvents_`; the meter loop is `meterTimer_`.)
    OV_MODEL_CONSTANT(std::string, stationDeviceId)
    OV_MODEL_FIELD(std::optional<std::string>, serverPin, setServerPin, private, {})
    // A role hand-over ask waiting for the operator; `handoverAskTimer_` drops it when it expires.
    OV_MODEL_FIELD(std::optional<HandoverAskedPayload>, handoverAsk, setHandoverAsk, public, {})
    OV_MODEL_FIELD(std::string, transcriptionLanguage, setTranscriptionLanguage, public, "he")
    // The operator holds the talk control; `grantWatchdog_` gives up waiting for a grant.
    OV_MODEL_FIELD(bool, talkPressed, setTalkPressed, public, false)
    OV_MODEL_FIELD(bool, echoCalibrating, setEchoCalibrating, public, false)
    OV_MODEL_FIELD_EVERY_WRITE(std::vector<EchoCalibrationRow>, echoCalibrationResults,
                               setEchoCalibrationResults, public, {})
    OV_MODEL_FIELD(std::optional<std::string>, echoCalibrationMessage, setEchoCalibrationMessage, public, {})
    // An archive the operator opened from the file manager, waiting for the main window to offer a restore.
    OV_MODEL_FIELD(std::optional<Bytes>, openedBackupData, setOpenedBackupData, public, {})
    // A section the main window is asked to show; the window clears it.
    OV_MODEL_FIELD(std::optional<PanelSection>, panelSectionRequest, setPanelSectionRequest, public, {})
    OV_MODEL_FIELD(std::optional<std::string>, editorFocusRoleId, setEditorFocusRoleId, public, {})
    OV_MODEL_FIELD(std::vector<ShowStore::ManagerAccount>, managerAccounts, setManagerAccounts, public, {})

public:
    // The meter, pull and health intervals.
    static constexpr int meterIntervalMs = 50;
    static constexpr int pullIntervalMs = 2000;
    static constexpr int healthIntervalMs = 30000;

    // Needs a QCoreApplication; construct it on the main thread. Starts nothing: no store, engine, server,
    // link or timer exists until boot(). Reads the panel language from the user settings.
    explicit AppModel(BootOptions options, BootObserver* observer = nullptr, QObject* parent = nullptr);
    // Stops what still runs (shutdown) before the parts are released.
    ~AppModel() override;
    Q_DISABLE_COPY_MOVE(AppModel)

    // The data directory the options name: the given one, or the user's for the identity's flavour.
    static std::filesystem::path dataDirectoryFor(const BootOptions& options);

    // Boots the station and returns at once. The identity is checked here (a failure sets `startupError`,
    // creates nothing and ends the boot); then, each step on the worker or the engine and each result back
    // on the main thread: store, pairing code, settings, demo show, media and show engines and the loops;
    // engine start, control server, show name, server identity, listener with advertising, pairing link;
    // transcription and console outputs. A failure of the server start sets `startupError`, shuts the
    // engine down again and leaves `serverRunning` false.
    //
    // `finished` runs on the main thread once the boot has ended, with the server running or with a
    // start-up error; never after shutdown() or once the model is gone. The boot runs once: a call while
    // it runs or after it ended starts nothing and only has its `finished` run when the boot ends (on a
    // later turn when it already has); after an identity failure a new call checks again.
    void boot(std::function<void()> finished = {});
    // Stops everything in order and waits for it: the boot step under way (waited for or cut short, and
    // what it made released), the loops, the station's link and audio, the listener, the engine (which
    // closes every device with 4006), the console outputs, transcription (its speech server ends with
    // it). Changes no field. Safe to call more than once, at any point of the boot and from inside an
    // observer call; afterwards the model reports nothing and boot() starts nothing.
    void shutdown();
    bool stopped() const noexcept { return stopped_; }

    // True once the boot ended: the server runs, or a start-up error stopped it.
    bool bootFinished() const noexcept { return serverRunning_ || startupError_.has_value(); }
    bool identityFailed() const noexcept { return identityFailed_; }
    const std::filesystem::path& dataDirectory() const noexcept { return dataDirectory_; }
    const DeploymentIdentity& identity() const noexcept { return options_.identity; }
    std::uint16_t mediaPort() const noexcept { return mediaPort_; }
    std::shared_ptr<MediaEngine> media() const;
    // Wrong pairing codes as the engine last told of them; none before the first.
    const std::optional<ShowEngine::PairingNotice>& pairingNotice() const noexcept { return pairingNotice_; }
    // The line the station reports for a pairing notice.
    static std::string pairingNoticeText(const ShowEngine::PairingNotice& told);

    // Recomputes `pairingLink` from the control port, the key pin, the primary address, the pairing code
    // and the show's name. Does nothing before the server is up or without an IPv4 address.
    void rebuildPairingLink();

    // ---- Pulls ---------------------------------------------------------------------------------------
    // Pulls the active show, its live setlist state and the device list in two back-to-back visits of the
    // engine, applied together in one turn. At most one pull of a kind is under way: a request meanwhile is
    // answered by one more pull once it is back, whose answer is then the one applied. Values equal to the
    // stored ones notify nothing.
    void refreshShow();
    // Pulls the paired devices' statuses: connected first, then by name.
    void refreshDevices();
    // A pull of either kind is under way.
    bool pullInFlight() const noexcept { return showPull_.inFlight() || devicesPull_.inFlight(); }
    // Console bus status and feedback state (both notify on every write).
    void refreshConsole();
    // The computer's audio devices and the stored device choice.
    void refreshInputDevices();
    void refreshOutputDevices();

    // ---- Loops ---------------------------------------------------------------------------------------
    // One turn of each loop, as its timer runs it; tests call them directly.
    void meterTick();
    void pullTick();
    void healthTick();
    // Starts or stops the meter loop (only once booted; off for the headless station).
    void setMeterLoopEnabled(bool enabled);
    bool meterLoopRunning() const { return meterTimer_.isActive(); }
    bool pullLoopRunning() const { return pullTimer_.isActive(); }
    bool healthLoopRunning() const { return healthTimer_.isActive(); }

    // ---- The computer's own station ------------------------------------------------------------------
    // The control link to this server's own listener, pinned to its own key, joining as "mac-station" in
    // the production role; its events are handled one at a time on the main thread, each only after the
    // previous one is done. A show switch or a restore closes it for good on the server's side: the
    // station then opens a new connection at once. Called by the boot once the listener is up.
    void connectStation(std::uint16_t port);
    // After the server refused the station or gave the production role to another device: tries again.
    // Does nothing unless the link has stopped for good.
    void reconnectStation();
    // Opens the media path of a grant and starts the station audio on it (again, when it is not running).
    void setupMedia(const MediaGrantPayload& grant);
    // Talk from the station to `talkTargets`; the audio flows once the server granted it.
    void startTalk();
    void stopTalk();
    // The production role's quick message of that button.
    void sendStationQuick(const std::string& buttonId);
    // The production role's quick buttons, by position.
    std::vector<PttButton> productionQuickButtons() const;
    // Asks the engine for the opposite of `silenceActive`; the field follows the server's broadcast.
    void toggleSilence();
    // Answers the pending role hand-over question, once.
    void answerHandover(bool approved);
    struct SpeakerInfo {
        std::string roleName;
        std::string targets;
        bool operator==(const SpeakerInfo&) const = default;
    };
    // Who talks to whom, for the speaker banner; none while nobody talks.
    std::optional<SpeakerInfo> speakerInfo() const;
    // The panel-language text of a talk refusal.
    static std::string denialText(PttDenialCode code);
    // The grant watchdog and the hand-over grace.
    static constexpr int grantWatchdogMs = 2500;
    static constexpr int handoverGraceSec = 1;
    static constexpr std::size_t transcriptLimit = 30;

    // The wall clock of the options.
    SystemTime now() const;
    FileDialogProvider* fileDialogs() const noexcept { return options_.fileDialogs; }
    AlertProvider* alerts() const noexcept { return options_.alerts; }

private:
    struct EngineParts;
    struct IdentityParts;
    struct TranscriptionPlan;
    template <class T>
    struct Outcome;
    class InFlight;
    template <class T>
    class Handoff;

    // At most one pull of a kind under way; a request meanwhile asks for one more, whose answer wins.
    class LatestPull {
    public:
        // True: issue the pull now. False: one is under way and will be followed by another.
        bool request();
        // The pull came back. True: apply it. False: a newer one was asked for; issue it, this one is
        // dropped.
        bool answered();
        // The pull failed: nothing under way, nothing owed.
        void failed() { inFlight_ = again_ = false; }
        bool inFlight() const { return inFlight_; }

    private:
        bool inFlight_ = false;
        bool again_ = false;
    };

    // A main-thread continuation that runs `step` only while the model has not stopped (the queued call
    // already checks that it lives).
    std::function<void()> whileRunning(std::function<void()> step);
    // Runs `work`, the step named, on the worker and hands its value, or the text of what it threw, to
    // `then` on the main thread. What `work` made and `then` never took is released by shutdown().
    template <class T>
    void offload(const char* step, std::function<T()> work, std::function<void(Outcome<T>)> then);
    // An engine call through the bridge whose answer or failure is dropped once the model stopped.
    template <class... R>
    void askEngine(const std::type_identity_t<std::function<void(std::function<void(R...)>)>>& ask,
                   std::type_identity_t<std::function<void(R...)>> then,
                   std::function<void(const std::string&)> failed);

    // Each reports and says whether the boot may go on (false once an observer stopped the model).
    bool setStage(const char* key);
    bool failWith(const char* key, const std::string& error);
    bool notice(const std::string& text);

    // The steps of the boot, one per result that comes back, in order.
    void adoptEngine(Outcome<EngineParts> parts);
    void startLoops();
    void engineStarted(Outcome<std::uint16_t> port);
    void showRead(ShowConfig show);
    void identityLoaded(Outcome<IdentityParts> identity);
    void listening(Outcome<std::uint16_t> port);
    void startTranscription();
    void transcriptionPlanned(Outcome<TranscriptionPlan> plan);
    void transcriptionAttached();
    void startConsoles();
    void consolesMade(Outcome<std::shared_ptr<ConsoleManager>> manager);
    // The server start failed: report it, let the engine go and end the boot.
    void failServer(const std::string& error);
    void finishBoot();

    void issueShowPull();
    void applyShowPull(ShowConfig show, std::vector<ShowEngine::DeviceListEntry> list);
    void issueDevicesPull();
    void applyDevicesPull(std::vector<ShowEngine::DeviceStatus> statuses);
    // Any thread: the console manager saw the computer's audio devices change.
    void devicesChanged();
    // The station link's side (AppModelStation.cpp).
    void handleStationEvent(const ControlLinkEvent& event, std::function<void()> done);
    void stationStateArrived(const ControlLinkState& state);
    void handleStation(const ServerMessage& message, std::function<void()> done);
    void sendJoin();
    void sendOnStation(ClientMessage message);
    void refreshConnectedCount();
    void appendToQuickFeed(QuickFeedEntry entry);
    void startStationAudio();
    void setlistAlertTick();
    void grantWatchdogFired();
    // The first part of the ordered stop: the station link, its media link and the station audio.
    void stopStation();

    // Reads a stored text setting on the main thread; none without a store or when unreadable.
    std::optional<std::string> storedSetting(std::string_view key) const;

    BootOptions options_;
    BootObserver* observer_;
    std::filesystem::path dataDirectory_;
    bool stopped_ = false;
    bool identityFailed_ = false;
    bool booting_ = false;
    bool bootEnded_ = false;
    std::vector<std::function<void()>> whenFinished_;

    // The constants behind the constant fields.
    PanelMeters* meters_;
    std::unique_ptr<DeviceAudioEngine> audioEngine_;
    DeviceAudioEngine* audio_;
    std::string stationDeviceId_ = std::string(ShowEngine::stationDeviceId);

    std::uint16_t mediaPort_ = 0;
    std::optional<ShowEngine::PairingNotice> pairingNotice_;
    std::shared_ptr<MediaEngine> media_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    // The control server from its creation until its listener is up; then `controlServer`.
    std::shared_ptr<ControlServer> startingServer_;

    // The station link's events, in arrival order, one handled at a time.
    StationEventQueue<ControlLinkEvent> stationEvents_;
    // A start of the station audio is under way on `stationAudio_`.
    bool stationAudioStarting_ = false;

    LatestPull showPull_;
    LatestPull devicesPull_;

    // The loops, and the timers the later commands run (a cancel is a stop()).
    QTimer meterTimer_;
    QTimer pullTimer_;
    QTimer healthTimer_;
    QTimer setlistAlertTimer_;
    QTimer handoverAskTimer_;
    QTimer grantWatchdog_;

    // The result of the worker's step under way, until the main thread takes it.
    std::shared_ptr<InFlight> inFlight_;
    // Declared last, so that they are joined before anything they use is released.
    WorkerThread worker_;
    // The speech server's start takes seconds; it must not hold up the rest of the boot.
    WorkerThread transcriptionStarter_;
    // Opening JACK for the station audio waits; it runs here, off the main thread and the boot's worker.
    WorkerThread stationAudio_;
};

template <class... R>
void AppModel::askEngine(const std::type_identity_t<std::function<void(std::function<void(R...)>)>>& ask,
                         std::type_identity_t<std::function<void(R...)>> then,
                         std::function<void(const std::string&)> failed) {
    callEngine<R...>(
        this, ask,
        [this, then = std::move(then)](R... values) {
            if (!stopped_) then(std::move(values)...);
        },
        [this, failed = std::move(failed)](const std::string& error) {
            if (!stopped_) failed(error);
        });
}

} // namespace ov
