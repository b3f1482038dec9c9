#pragma once

// The station application's model: every piece of state the views draw, the boot of the show server and
// the computer's own station, the background loops and the ordered stop. The desktop windows observe it
// through its properties; the headless station prints what it reports.
//
// The model lives on the application's main thread. Nothing it does there waits: work that blocks (files,
// key generation, sockets, JACK, the engine's start) runs on a worker thread of its own, and every engine
// call goes through the engine's strand and comes back as a queued call (EngineCall.hpp), in call order.
// Every field is written, and every signal emitted, on the main thread only.

#include "OVAudioCore/AudioDevices.hpp"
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
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Network/ServiceAdvertiser.hpp"
#include "OVTranscribe/ModelInstaller.hpp"
#include "OVTranscribe/TranscriptionService.hpp"
#include "OrvantaMac/Model/Backup.hpp"
#include "OrvantaMac/Model/BootOptions.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/HealthProbe.hpp"
#include "OrvantaMac/Model/ModelField.hpp"
#include "OrvantaMac/Model/PanelMeters.hpp"
#include "OrvantaMac/Model/PanelSection.hpp"
#include "OrvantaMac/Model/QuickFeedEntry.hpp"
#include "OrvantaMac/Model/SleepGuard.hpp"
#include "OrvantaMac/Model/StationEventQueue.hpp"
#include "OrvantaMac/Model/WorkerThread.hpp"

#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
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

    // Why the last echo calibration gave no results. The model keeps the cause, not its text: a view says
    // it in the panel language of the moment (echoCalibrationText).
    enum class EchoCalibrationMessage : std::uint8_t {
        noDevices, // no device took part
        noSamples, // devices took part, but none sent what it heard
    };

    // Where the station's own device stands in its show, as the answers on its link tell.
    enum class StationSeat : std::uint8_t {
        out,     // the link is not connected, or the server's hello has not been answered with a join yet
        joining, // the join went out and is not answered yet
        waiting, // another device holds the production role: the station waits beside it for the role
        joined,  // the station is the production role's device: it talks, hears and sends
    };
    // The station's ask for the production role while it waits.
    enum class StationAsk : std::uint8_t {
        none,
        asked,      // the holder was asked to hand the role over; no answer yet
        declined,   // the holder said no
        unanswered, // the holder let the question run out: the station may take the role over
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
    // Whether devices on the network find the running server by its DNS-SD entry, as its advertiser last
    // saw it; notAdvertising for a server started without advertising, notPublished before the listener is
    // up and again from the stop on.
    OV_MODEL_FIELD(PublicationState, publicationState, setPublicationState, private,
                   PublicationState::notPublished)
    // The boot's failure, in the panel language: the catalog's sentence for the step that failed.
    OV_MODEL_FIELD(std::optional<std::string>, startupError, setStartupError, private, {})
    // What the failure itself said (the system's or a library's words, in no particular language), kept
    // apart from the sentence; empty when there was nothing more to say. Logged when it is set.
    OV_MODEL_FIELD(std::string, startupErrorDetail, setStartupErrorDetail, private, {})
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
    // Oldest first, at most the newest 40: every quick message and announcement the engine routes, as it
    // routes it, with what reaches the station's own device and what the event log held at the start.
    OV_MODEL_FIELD(std::vector<QuickFeedEntry>, quickFeed, setQuickFeed, public, {})
    // Received live, oldest first, at most 30.
    OV_MODEL_FIELD(std::vector<TranscriptPayload>, transcripts, setTranscripts, public, {})
    // Derived from `transcriptionState`, in the panel language (see the transcription block below).
    OV_MODEL_FIELD(std::optional<std::string>, transcriptionStatus, storeTranscriptionStatus, private, {})
    OV_MODEL_FIELD_EVERY_WRITE(std::vector<ConsoleBusStatus>, consoleStatus, setConsoleStatus, private, {})
    OV_MODEL_CONSTANT(PanelMeters*, meters)
    OV_MODEL_FIELD_EVERY_WRITE(FeedbackStates, feedbackStatus, setFeedbackStatus, private, {})
    // Views call it directly for gains, mutes, tones and the voice equaliser.
    OV_MODEL_FIELD_EVERY_WRITE(std::shared_ptr<ConsoleManager>, consoleManager, setConsoleManager, private,
                               {})
    // The JACK server the console outputs play through, as last read with `consoleStatus` (so it follows a
    // server that starts, stops or changes its rate); none without console outputs and, after they came,
    // until the first reading.
    OV_MODEL_FIELD(std::optional<JackServerState>, consoleJackServer, setConsoleJackServer, private,
                   std::nullopt)
    // The station's own control link.
    OV_MODEL_FIELD(ControlLinkState, stationState, setStationState, public, {})
    // Headless only: the wait before the station's own next try after a refusal or a lost role, as it
    // was when the try was planned; none while no try waits.
    OV_MODEL_FIELD(std::optional<std::int64_t>, stationRetryMs, setStationRetryMs, private, {})
    // Only `joined` is a station that talks; the others say why it does not.
    OV_MODEL_FIELD(StationSeat, stationSeat, setStationSeat, public, StationSeat::out)
    OV_MODEL_FIELD(StationAsk, stationAsk, setStationAsk, public, StationAsk::none)
    // While the station waits: the name of the device that holds the production role, as the engine's
    // device list last told; none when it names no such device.
    OV_MODEL_FIELD(std::optional<std::string>, productionHolder, setProductionHolder, public, {})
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
    OV_MODEL_FIELD(bool, transcriptionEnabled, storeTranscriptionEnabled, private, true)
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
    OV_MODEL_FIELD(std::string, panelTheme, storePanelTheme, private, "dark")
    // The computer's health: none until the boot's first snapshot, then at most about 30 s old.
    OV_MODEL_FIELD(std::optional<HealthSnapshot>, health, setHealth, private, {})
    // `health`'s critical warnings in the panel language; notifies only when the list changes.
    OV_MODEL_FIELD(std::vector<std::string>, criticalWarnings, setCriticalWarnings, private, {})
    // Keeps the computer from suspending from the boot until the ordered stop.
    OV_MODEL_CONSTANT(SleepGuard*, sleepGuard)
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
    // The role hand-over ask on screen: the oldest open one, as each is asked in its turn. Its lifetime is
    // what it had left when it came on screen (an ask that waited behind another has less than the server
    // gave it). `handoverAskTimer_` drops each ask when its time is up.
    OV_MODEL_FIELD(std::optional<HandoverAskedPayload>, handoverAsk, setHandoverAsk, public, {})
    // The asks that came while another was on screen, oldest first, as they arrived; each comes on screen
    // in its turn. Only so many wait: one more is answered "no" at once.
    OV_MODEL_FIELD(std::vector<HandoverAskedPayload>, handoverQueue, setHandoverQueue, private, {})
    OV_MODEL_FIELD(std::string, transcriptionLanguage, storeTranscriptionLanguage, private, "he")
    // The operator holds the talk control; `grantWatchdog_` gives up waiting for a grant.
    OV_MODEL_FIELD(bool, talkPressed, setTalkPressed, public, false)
    OV_MODEL_FIELD(bool, echoCalibrating, setEchoCalibrating, public, false)
    OV_MODEL_FIELD_EVERY_WRITE(std::vector<EchoCalibrationRow>, echoCalibrationResults,
                               setEchoCalibrationResults, public, {})
    OV_MODEL_FIELD(std::optional<EchoCalibrationMessage>, echoCalibrationMessage, setEchoCalibrationMessage,
                   public, {})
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

    // How many starts of the station's audio have ended, whether the microphone came up or not (a start that
    // failed has said so in `statusMessage` by then).
    int stationAudioStartsEnded() const { return stationAudioStartsEnded_; }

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
    // Ends the start before the boot made anything, for a data directory the station cannot create or
    // lock: `startupError` becomes `reason` (worded by the caller, in the panel language) and boot() starts
    // nothing, it only has its `finished` run. Nothing once the boot began or the model stopped.
    void refuseStart(std::string reason);
    // Stops everything in order and waits for it: the boot step under way (waited for or cut short, and
    // what it made released), the loops, the station's link and audio, the listener, the engine (which
    // closes every device with 4006), the console outputs, transcription (its speech server ends with
    // it). Changes no field but `publicationState`, which goes back to notPublished (nothing is on the
    // network any more). Safe to call more than once, at any point of the boot and from inside an observer
    // call; afterwards the model reports nothing and boot() starts nothing.
    void shutdown();
    bool stopped() const noexcept { return stopped_; }
    // False when the stop could not end everything: an engine wait or a worker's drain passed its
    // deadline. The engine, the listener and what they use are then kept for the rest of the process
    // rather than destroyed (their destruction would wait for the stuck threads), and the process is to
    // exit without running its destructors.
    bool stopCompleted() const noexcept { return stopCompleted_; }

    // True once the boot ended: the server runs, or a start-up error stopped it.
    bool bootFinished() const noexcept { return serverRunning_ || startupError_.has_value(); }
    bool identityFailed() const noexcept { return identityFailed_; }
    // refuseStart() ended the start.
    bool startRefused() const noexcept { return startRefused_; }
    const std::filesystem::path& dataDirectory() const noexcept { return dataDirectory_; }
    const DeploymentIdentity& identity() const noexcept { return options_.identity; }
    std::uint16_t mediaPort() const noexcept { return mediaPort_; }
    std::shared_ptr<MediaEngine> media() const;
    // Wrong pairing codes as the engine last told of them; none before the first.
    const std::optional<ShowEngine::PairingNotice>& pairingNotice() const noexcept { return pairingNotice_; }
    // The line the station reports for a pairing notice.
    static std::string pairingNoticeText(const ShowEngine::PairingNotice& told);
    // The built-in Hebrew texts of the demo show and of the production role, each turned into its text in
    // the panel language of the moment of the call (looked up once, now); any other text is returned as it
    // is. The function only reads its own table, so any thread may call it.
    static std::function<std::string(const std::string&)> seedTranslator();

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
    // How many crew devices are connected: the connected rows of `deviceRows` other than the station's own
    // talk device. What quitting would disconnect.
    std::int64_t crewDevicesConnected() const;
    // A pull of either kind is under way.
    bool pullInFlight() const noexcept { return showPull_.inFlight() || devicesPull_.inFlight(); }
    // Console bus status and feedback state (both notify on every write), read on the console worker (JACK
    // may wait) after the bus operations queued before; `done` runs on the main thread once they are
    // applied. Without console outputs both are emptied at once.
    void refreshConsole(std::function<void()> done = {});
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
    // Does nothing unless the link has stopped for good. A headless station does this on its own, with a
    // growing wait (see `BootOptions::headless`).
    void reconnectStation();
    // Opens the media path of a grant and starts the station audio on it (again, when it is not running).
    void setupMedia(const MediaGrantPayload& grant);
    // While the station waits for the production role (see `stationSeat`): asks its holder to hand it over,
    // as a crew device would; once the holder let the question run out, takes the role over. Each does
    // nothing in any other state. The station takes the role by itself as soon as it comes free.
    void askForProductionRole();
    void takeOverProductionRole();
    // Talk from the station to `talkTargets`; the audio flows once the server granted it. A station that
    // has not joined says why it cannot talk, and sends nothing.
    void startTalk();
    void stopTalk();
    // The chosen talk targets that are roles of the running show (`roles`): what a talk is sent to, and
    // what the talk bar counts and shows as chosen. `talkTargets` may hold ids of roles a show change
    // removed; those are kept but never sent or shown.
    RoleIdSet talkTargetsInShow() const;
    // Every role id of `roles` but the production role: "Everyone", the targets a station starts with.
    static RoleIdSet everyoneTargets(const std::vector<Role>& roles);
    // The production role's quick message of that button. False, with the reason in `statusMessage`, when
    // the station has not joined and nothing was sent.
    bool sendStationQuick(const std::string& buttonId);
    // The production role's quick buttons, by position.
    std::vector<PttButton> productionQuickButtons() const;
    // Asks the engine for the opposite of `silenceActive`; the field follows the server's broadcast.
    void toggleSilence();
    // Answers the role hand-over question on screen, once; the next open one comes on screen. Approving
    // answers every other open one "no" first: the role goes to one device, and an ask left open to a
    // station that no longer holds the role would let its device take the role from the new holder when
    // it ran out.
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
    // A talk press waits for the server's grant: the grant watchdog runs, and gives the press up if it ends
    // first. While it does not run, no press can time out.
    bool awaitingGrant() const { return grantWatchdog_.isActive(); }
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
        // dropped. Only one answer in a row is dropped: the pull issued in its place is applied even when
        // asked for again meanwhile, so that a steady stream of requests cannot starve the model (the loop's
        // next pull brings what came since).
        bool answered();
        // The pull failed: nothing under way, nothing owed.
        void failed() { inFlight_ = again_ = reissued_ = false; }
        bool inFlight() const { return inFlight_; }

    private:
        bool inFlight_ = false;
        bool again_ = false;
        bool reissued_ = false;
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
    // Sets `startupError` to the sentence of `key` and `startupErrorDetail` to `error`, which it logs.
    bool failWith(const char* key, const std::string& error);
    bool notice(const std::string& text);

    // The steps of the boot, one per result that comes back, in order.
    void adoptEngine(Outcome<EngineParts> parts);
    void startLoops();
    void engineStarted(Outcome<std::uint16_t> port);
    void showRead(ShowEngine::RunningShow running);
    void identityLoaded(Outcome<IdentityParts> identity);
    void listening(Outcome<std::uint16_t> port);
    // Reads the switch and the language and finds the speech engine on the worker, then runs what they say
    // (runTranscription); `then` runs afterwards, also when nothing was started.
    void startTranscription(std::function<void()> then = {});
    void transcriptionPlanned(std::uint64_t generation, Outcome<TranscriptionPlan> plan);
    void startConsoles();
    void consolesMade(Outcome<std::shared_ptr<ConsoleManager>> manager);
    // The server start failed: report it, let the engine go and end the boot.
    void failServer(const std::string& error);
    // Takes the control server's publication state into `publicationState`.
    void readPublicationState();
    void finishBoot();

    void issueShowPull();
    void applyShowPull(ShowConfig show, std::vector<ShowEngine::DeviceListEntry> list);
    void issueDevicesPull();
    void applyDevicesPull(std::vector<ShowEngine::DeviceStatus> statuses);
    // The console outputs' bus status and feedback states; nothing without a manager. Any thread.
    struct ConsoleReading {
        std::vector<ConsoleBusStatus> status;
        FeedbackStates feedback;
        std::optional<JackServerState> jackServer;
    };
    static ConsoleReading readConsole(const ConsoleManager* manager);
    // Writes the fields (each notifies).
    void applyConsole(ConsoleReading reading);
    // Any thread: the console manager saw the computer's audio devices change.
    void devicesChanged();
    // The station link's side (AppModelStation.cpp).
    void handleStationEvent(const ControlLinkEvent& event, std::function<void()> done);
    void stationStateArrived(const ControlLinkState& state);
    void handleStation(const ServerMessage& message, std::function<void()> done);
    void sendJoin(bool takeover = false);
    // The station's seat and what follows from it: the lobby's retries, the texts of the wait.
    void seatStation(StationSeat seat);
    void stationRefusedJoin();
    void handoverAnswered(const HandoverResultPayload& result);
    // The station's hand-over asks (AppModelStation.cpp). An ask from the server is shown at once when
    // none is, else it waits behind the others.
    void handoverAsked(const HandoverAskedPayload& ask);
    // Brings the oldest waiting ask that can still be answered on screen, or none; those whose time ran
    // out while they waited go, their devices' names added to `ranOut`.
    void showNextHandover(std::chrono::steady_clock::time_point now, std::vector<std::string>& ranOut);
    // The timer: drops the asks whose time is up, and the next comes on screen.
    void handoverTimeUp();
    void armHandoverTimer(std::chrono::steady_clock::time_point now);
    // `handoverQueue` from the waiting asks.
    void publishHandoverQueue();
    // Says in the status line that these devices' asks ran out unanswered.
    void sayHandoversRanOut(const std::vector<std::string>& devices);
    // While waiting: the text of the wait (the holder, the ask) in `statusMessage`.
    void showWaitingText();
    // Why the station cannot talk or send now, in `statusMessage`.
    void showNotJoinedText();
    // The engine's device list came: the holder of the production role and, while the station has not
    // joined (no presence reaches it then), the roles' presence.
    void followDeviceRows();
    void sendOnStation(ClientMessage message);
    void refreshConnectedCount();
    void appendToQuickFeed(QuickFeedEntry entry);
    // Has the engine tell the feed of every quick message and announcement it routes (AppModelStation.cpp).
    void followCrewMessages();
    void startStationAudio();
    void setlistAlertTick();
    void grantWatchdogFired();
    // Headless: plans the station's next own try after a refusal or a lost role; returns the wait.
    std::chrono::milliseconds scheduleStationRetry();
    // The first part of the ordered stop: the station link, its media link and the station audio.
    void stopStation();

    BootOptions options_;
    BootObserver* observer_;
    std::filesystem::path dataDirectory_;
    bool stopped_ = false;
    bool stopCompleted_ = true;
    bool identityFailed_ = false;
    bool startRefused_ = false;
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
    // The newest event-log row written before the engine began telling the feed of messages: the messages
    // of later rows are in the feed under their alert ids already, and the rebuild from the log leaves
    // them out. None until the engine answered, or when it could not read its log.
    std::optional<std::int64_t> feedFollowedAfterRow_;
    std::shared_ptr<MediaEngine> media_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    // The control server from its creation until its listener is up; then `controlServer`.
    std::shared_ptr<ControlServer> startingServer_;

    // The station link's events, in arrival order, one handled at a time.
    StationEventQueue<ControlLinkEvent> stationEvents_;
    // A start of the station audio is under way on `stationAudio_`.
    bool stationAudioStarting_ = false;
    int stationAudioStartsEnded_ = 0;

    LatestPull showPull_;
    LatestPull devicesPull_;

    // The loops, and the timers the later commands run (a cancel is a stop()).
    QTimer meterTimer_;
    QTimer pullTimer_;
    QTimer healthTimer_;
    QTimer setlistAlertTimer_;
    QTimer handoverAskTimer_;
    // The open hand-over asks as they arrived: the one on screen (none when `handoverAsk` was set from
    // outside) and those waiting, oldest first.
    struct OpenHandover {
        HandoverAskedPayload ask;
        std::chrono::steady_clock::time_point arrived;
    };
    std::optional<OpenHandover> shownHandover_;
    std::deque<OpenHandover> waitingHandovers_;
    // What the status line says of asks that ran out, while it still says it.
    std::optional<std::string> ranOutText_;
    QTimer grantWatchdog_;
    // The headless station's next own try, and the wait the one after it will take.
    QTimer stationRetryTimer_;
    std::chrono::milliseconds stationRetryNext_{};
    // The station's next join from the lobby while it waits for the production role.
    QTimer stationLobbyTimer_;
    // The text the station's seat last put in `statusMessage` (the wait, or why it cannot talk): cleared
    // when the seat changes, unless something else was said since.
    std::optional<std::string> seatText_;

    // The results of the worker's steps under way (a boot step, and a transcription plan a command asked
    // for meanwhile), each until the main thread takes it.
    std::vector<std::shared_ptr<InFlight>> inFlight_;
    // Declared last, so that they are joined before anything they use is released.
    WorkerThread worker_;
    // The speech server's start takes seconds; it must not hold up the rest of the boot.
    WorkerThread transcriptionStarter_;

    // ---- Transcription control, station audio devices, console buses, echo calibration, health ---------
public:
    // Where transcription stands. `transcriptionStatus` is its text in the panel language, looked up again
    // when the language switches; views that tell states apart read this, never the text.
    enum class TranscriptionState { notStarted, off, notInstalled, starting, active, failed };

    // The language codes the transcription card offers, in its order; "auto" lets the speech server
    // detect the language.
    static constexpr std::array<const char*, 10> transcriptionLanguages{"auto", "he", "en", "es", "fr",
                                                                        "de",   "ru", "ar", "pt", "zh"};
    // The calibration lengths asked of the engine and the waits before the results are read.
    static constexpr std::int64_t stationCalibrationSeconds = 8;
    static constexpr std::int64_t busCalibrationSeconds = 5;
    static constexpr std::chrono::milliseconds stationCalibrationWait{9000};
    static constexpr std::chrono::milliseconds busCalibrationWait{6000};

    OV_MODEL_FIELD(TranscriptionState, transcriptionState, storeTranscriptionState, private,
                   TranscriptionState::notStarted)
public:
    // The status text of a state, in the panel language.
    static std::string transcriptionStatusText(TranscriptionState state);
    // The failure's message, as the speech server or the system gave it, while the state is failed; empty
    // otherwise. Never part of the status text: a view shows it on a line of its own.
    const std::string& transcriptionError() const noexcept { return transcriptionError_; }

    // Stores "1" or "0" (also when unchanged). Off: forgets the service, shows "Off", detaches it from the
    // engine and then stops it. On: starts transcription once the server runs, unless a service is there.
    void setTranscriptionEnabled(bool enabled);
    // Stores the code and restarts a switched-on transcription with it (detach, stop, start). The same
    // code again does nothing.
    void setTranscriptionLanguage(std::string code);
    // The speech model's download, its cancellation, its import (a copy found on disk, else the file the
    // operator picks) and its removal (which also switches transcription off). Without an installer
    // (before the server start) they do nothing, except that a cancel shows "not installed".
    void startModelDownload();
    void cancelModelDownload();
    void importModelFromDisk();
    void removeModel();

    // The station's microphone and speaker: none is the system default. Stored (the row deleted for the
    // default), handed to the audio engine, and the station's audio restarted on a worker; a restart that
    // fails shows "Microphone unavailable: ..." in `statusMessage`.
    void setStationMic(std::optional<std::string> uid);
    void setStationSpeaker(std::optional<std::string> uid);
    // A device restart or a device list read is under way.
    bool audioDeviceWorkPending() const noexcept { return audioDeviceJobs_ > 0; }
    // Reads both device lists on a worker (JACK) and applies them, with the stored choices, together.
    void refreshAudioDevices();

    // Console buses; each does nothing without console outputs. They return at once: the console outputs
    // take them on a worker, in call order (a bus change opens and closes JACK clients and waits for the
    // audio side's locks). The buses and the gain refresh `consoleStatus` once taken; a mute does not.
    void setConsoleBuses(std::vector<ConsoleBus> buses);
    void setBusGain(const std::string& busId, double gainDb);
    void setBusMuted(const std::string& busId, bool muted);
    // Whether the bus is muted: the newest mute asked for while it is still queued, else the console
    // outputs' own state; false without console outputs. Answered at once.
    bool isBusMuted(const std::string& busId) const;
    void playConsoleTest(const std::string& busId);
    // A bus operation, or a read of the console status, is under way.
    bool consoleWorkPending() const noexcept { return consoleJobs_ > 0; }

    // Echo calibration of the station's speakers, or of one console bus. A run clears the last results and
    // message, asks the engine, and with devices taking part waits and then reads the results. A new run
    // replaces one still waiting: only the newest run's outcome is shown. Nothing without an engine.
    void startStationEchoCalibration();
    void startEchoCalibration(const std::string& busId);
    // The current run's wait ends now (its timer calls this; tests may too).
    void finishEchoCalibrationWait();
    bool echoCalibrationWaiting() const { return calibrationTimer_.isActive(); }
    // Tests shorten the waits.
    void setEchoCalibrationWaits(std::chrono::milliseconds station, std::chrono::milliseconds bus);
    // The text of a calibration message in the current panel language.
    static std::string echoCalibrationText(EchoCalibrationMessage message);

    // Setting writes (the transcription switch and language, the station's devices, the panel theme) go to
    // the store on a worker of their own, one after another in call order, so that the
    // operator's window never waits for a store a backup or a long pull holds. The stop lets the queued
    // ones land before the store is let go.
    bool settingWritesPending() const noexcept { return settingWrites_ > 0; }

    // How long the stop waits for each engine operation before it goes on without the answer.
    struct StopDeadlines {
        std::chrono::milliseconds consoleDetach{5000};
        std::chrono::milliseconds shutdown{10000};
        std::chrono::milliseconds transcriptionDetach{5000};
        // The console bus operations and the setting writes still queued, each.
        std::chrono::milliseconds workerDrain{5000};
        // The update check under way, given up at once; the wait covers a request that ignores that.
        std::chrono::milliseconds updateCheck{2000};
    };
    // Tests shorten them.
    void setStopDeadlines(StopDeadlines deadlines) { stopDeadlines_ = deadlines; }

    // "dark" or "light"; stored as the "panel_theme" setting.
    void setPanelTheme(std::string theme);
    void clearEditorFocus();

    // Where the health probes read; the microphone, when not given, is read from `inputDevices`. Before
    // boot(): tests point the probes at a prepared tree.
    void setHealthSources(LinuxHealth::Sources sources);

Q_SIGNALS:
    // The sleep guard's request has ended: held, or failed with its reason.
    void sleepGuardSettled();

private:
    void setUpServices();
    // The ordered stop: the work that uses the audio engine and the engine ends first; the speech servers
    // at the end.
    void stopServiceWork();
    // Ends every speech server of the model and waits, bounded, until each has been reaped.
    void stopTranscriptions();
    void setTranscriptionState(TranscriptionState state, std::string error = {});
    void relookupServiceTexts();
    // Creates the model installer once and keeps the data directory for restarts.
    void prepareTranscription();
    void runTranscription(std::uint64_t generation, bool enabled,
                          std::optional<TranscriptionService::Configuration> configuration);
    void transcriptionAttached(std::uint64_t generation, std::shared_ptr<TranscriptionService> service);
    void transcriptionStartEnded(std::uint64_t generation, std::shared_ptr<TranscriptionService> service,
                                 bool started);
    // Takes the current service off the engine, then stops it; `then` runs after the stop.
    void retireTranscription(std::function<void()> then = {});
    // Lets go of a stopped service's last reference away from the main thread.
    void releaseTranscription(std::shared_ptr<TranscriptionService> service);
    void modelInstallChanged();
    void mirrorInstallState();
    ModelInstaller::OnChange installNotice();
    // The worker's search for a copy of the speech model came back: import it, else ask the operator.
    void localModelScanned(const std::optional<std::filesystem::path>& found);
    void chooseAudioDevice(bool input, std::optional<std::string> uid);
    // Queues a setting write on `settingsWriter_`; a failure is logged under `what`. Nothing without a store.
    void storeSettingLater(const char* what, std::function<void(ShowStore&)> write);
    // Queues a console operation on `consoleWorker_` for the manager there now; `then` runs on the main
    // thread afterwards, while the same manager is still the model's, and `finished` runs there afterwards
    // in any case (also after a stop). False when nothing was queued (no console outputs, or stopped).
    bool onConsoles(std::function<void(ConsoleManager&)> work, std::function<void()> then = {},
                    std::function<void()> finished = {});
    void issueAudioDeviceRead();
    // The stored device choices as a device list read found them.
    struct StoredDevices {
        std::optional<std::string> mic;
        std::optional<std::string> speaker;
    };
    // Applies the lists, and the stored choices when they are known to be current.
    void applyAudioDevices(AudioDevices inputs, AudioDevices outputs, std::optional<StoredDevices> stored);
    void audioRestarted(std::uint64_t generation, std::optional<std::string> error);
    void startCalibrationRun(std::optional<std::string> busId);
    // Called from startLoops(): the sleep guard and what the first health snapshot needs.
    void beginHealth();
    MicPermission microphoneFromDevices() const;

    std::uint64_t transcriptionGeneration_ = 0;
    // The operator set the switch or the language in this run: the field holds the newest choice, which a
    // start uses rather than read the store, where its write may still be queued.
    bool transcriptionEnabledChosen_ = false;
    bool transcriptionLanguageChosen_ = false;
    std::string transcriptionError_;
    std::uint64_t transcriptionStateWrites_ = 0;
    // Every service made and not yet stopped, current or on its way out: the stop ends them all.
    std::vector<std::shared_ptr<TranscriptionService>> liveTranscriptions_;
    std::uint64_t audioRestartGeneration_ = 0;
    int audioDeviceJobs_ = 0;
    LatestPull audioListPull_;
    // The device failure this model showed last, so that a later success clears only that.
    std::optional<std::string> audioFailureShown_;
    bool inputDevicesKnown_ = false;
    std::uint64_t calibrationGeneration_ = 0;
    std::chrono::milliseconds stationCalibrationWait_ = stationCalibrationWait;
    std::chrono::milliseconds busCalibrationWait_ = busCalibrationWait;
    QTimer calibrationTimer_;
    LinuxHealth::Sources healthSources_;
    std::unique_ptr<SleepGuard> sleepGuardOwner_ = std::make_unique<SleepGuard>();
    SleepGuard* sleepGuard_ = sleepGuardOwner_.get();
    std::uint64_t localeListener_ = 0;
    // JACK work of the device choices and lists: it may block, so never on the main thread.
    WorkerThread audioDeviceWorker_;
    // Setting writes, in call order; drained, not dropped, by the stop.
    WorkerThread settingsWriter_;
    int settingWrites_ = 0;
    // Every setting write ever queued, to tell whether one was queued since a moment.
    std::uint64_t settingWritesQueued_ = 0;
    // Setting writes asked for before the boot opened the store, the newest of each setting; the boot
    // queues them once it has the store.
    std::map<std::string, std::pair<const char*, std::function<void(ShowStore&)>>> earlySettings_;
    bool storeAdopted_ = false;
    // Console bus operations, in call order; drained by the stop while the engine still runs.
    WorkerThread consoleWorker_;
    int consoleJobs_ = 0;
    // Every console operation ever queued, to tell whether one was queued since a moment.
    std::uint64_t consoleJobsQueued_ = 0;
    // The mutes asked for and still queued, the newest per bus, each shared with the job that carries it:
    // `isBusMuted` answers these first, so a view made meanwhile shows the state asked for.
    std::map<std::string, std::shared_ptr<const bool>> pendingMutes_;
    // The newest gain job of each bus still queued: a newer gain replaces its value while the worker has
    // not taken it and nothing else was queued after it, so a drag queues no job per step.
    struct PendingGain;
    std::map<std::string, std::shared_ptr<PendingGain>> pendingGains_;
    StopDeadlines stopDeadlines_;

    // ---- Operator commands (AppModelCommands.cpp) -----------------------------------------------------
    // Every command returns at once; its engine call goes through the bridge, in call order, and what it
    // changes lands on the main thread. Before the boot made the engine a command asks nothing; the
    // follow-up pulls then change nothing. A command whose outcome a view shows takes a completion: none
    // when it was done, else the text for the operator. Completions run on a later turn of the main thread,
    // never inside the call and never after the model stopped.
public:
    using CommandDone = std::function<void(std::optional<std::string> failure)>;
    template <class T>
    using Answer = std::function<void(T)>;

    // Alerts sent from the panel whose acknowledgements are kept: the newest by sending.
    static constexpr std::size_t alertAcksKept = 200;
    // The history lists' lengths.
    static constexpr std::int64_t logEntriesShown = 500;
    static constexpr std::int64_t pttSessionsShown = 200;
    static constexpr std::int64_t transcriptsShown = 200;
    // The cue timer's blink point.
    static constexpr std::int64_t timerBlinkAtSec = 10;

    // The application version written into system archives: the build's, "2.0.0" when the build has none.
    static std::string currentVersion();

    // ---- Devices ----
    // Both refuse the station's own device with the engine's text (also set as `statusMessage`); then the
    // device statuses and the show are pulled, in that order.
    void assignDevice(const std::string& deviceId, const std::string& roleId, CommandDone done = {});
    void unpairDevice(const std::string& deviceId, CommandDone done = {});
    // Run `done` once the pull asked for now has been applied (or could not be made).
    void refreshDevices(std::function<void()> done);
    void refreshShow(std::function<void()> done);

    // ---- Live control ----
    // `sent` gets the new alert's id; none when nothing went out (no such cue, no role to send it to, a
    // blank announcement, no engine).
    using AlertSent = Answer<std::optional<std::string>>;
    void sendCue(const std::string& cueId, CueKind kind, std::optional<std::int64_t> countdownSec = {},
                 AlertSent sent = {});
    // The roles the panel counts as the targets of a cue of the model's show.
    RoleIds cueTargets(const std::string& cueId) const;
    void panelAcknowledge(const std::string& roleId);
    void clearCue();
    void announce(const std::string& text, std::int64_t priority, AlertSent sent = {});
    void startTimer(std::int64_t seconds, const std::string& label);
    void cancelTimer();
    void setlist(SetlistAction action, std::optional<std::string> itemId = {},
                 std::optional<std::int64_t> seconds = {}, CommandDone done = {});
    void cueSetlistItem(std::optional<std::string> itemId, CommandDone done = {});
    void muteDevice(const std::string& deviceId);
    // The setlist alerts' countdown (user setting "orvanta-alert-seconds"): 1 to 600, 30 otherwise.
    static std::int64_t savedAlertSeconds();
    static void setSavedAlertSeconds(std::int64_t seconds);

    // ---- Show and setlist edits ----
    // What the next edit builds on: the newest edit sent whose answer, or the show pulled after it, has not
    // come yet; else the running show's part as last read. None before the show was first read from the
    // engine.
    std::optional<ShowEngine::ShowEdit> showEditBase() const;
    std::optional<ShowEngine::SetlistEdit> setlistEditBase() const;
    // The engine's generation of the show in `show()`: it moves on whenever another show document took the
    // running show's place (a switch, a restore), never with edits. 0 before the show was first read.
    std::uint64_t showGeneration() const noexcept { return showGeneration_; }
    // The engine merges the edit into the running show; success pulls the show. A refusal of a show edit is
    // the completion's text and `statusMessage`; a refusal of a setlist edit is the completion's text only:
    // the setlist page shows it where the operator acted, and the talk bar's line is for talk.
    void applyShowEdit(ShowEngine::ShowEdit edit, CommandDone done = {});
    void applySetlistEdit(ShowEngine::SetlistEdit edit, CommandDone done = {});
    // Puts a built lineup's roles, groups, talk buttons and setlist columns in place of the running
    // show's, on the show as the engine runs it (the live setlist stays as devices moved it), when the show
    // the edits build on still runs. A refusal is the completion's text; success pulls the show first.
    void applyLineup(ShowTemplates::BuildResult lineup, CommandDone done = {});
    // A setlist edit of the base with the advance mode changed; nothing without a base.
    void setAdvanceMode(SetlistAdvanceMode mode, CommandDone done = {});
    // An edit is under way: sent, and not yet answered or its show not yet pulled.
    bool editPending() const noexcept { return !pendingShowEdits_.empty() || !pendingSetlistEdits_.empty(); }

    // ---- Show library ----
    void refreshShows(std::function<void()> done = {});
    void createShow(const std::string& name, CommandDone done = {});
    void duplicateShow(const std::string& id, CommandDone done = {});
    void renameShow(const std::string& id, const std::string& name, CommandDone done = {});
    // `deleted` is false for the running show, which stays.
    void deleteShow(const std::string& id, Answer<bool> deleted = {});
    void activateShow(const std::string& id, CommandDone done = {});
    void saveCurrentAsTemplate(const std::string& name, CommandDone done = {});
    void createShowFromTemplate(const std::string& templateId, const std::string& name,
                                CommandDone done = {});
    void deleteUserTemplate(const std::string& id, CommandDone done = {});

    // ---- Manager accounts ----
    void refreshManagerAccounts(std::function<void()> done = {});
    // A refused save is the completion's text and `statusMessage`, in the panel's words for its cause
    // (accountRefusalText); the list is reloaded either way.
    void saveManagerAccount(ShowStore::ManagerAccount account, std::optional<std::string> password,
                            CommandDone done = {});
    // The operator's sentence for why an account was not saved; the store's own words only go to the log.
    static std::string accountRefusalText(const ShowEngine::AccountRefusal& refusal);
    void deleteManagerAccount(const std::string& id, CommandDone done = {});

    // ---- Archives ----
    // The archive's bytes, or none (before the boot, or the engine's refusal, which is logged).
    void exportShowBackup(Answer<std::optional<Bytes>> answer);
    void exportSystemBackup(Answer<std::optional<Bytes>> answer);
    // None when the archive now runs, else the text for the operator.
    void importShowBackup(Bytes data, CommandDone done);
    // After a restore the engine's code (the restored one) becomes `pairingCode`, the lists and the show
    // are reloaded and the pairing link is rebuilt; `done` runs once the show has been pulled.
    void importSystemBackup(Bytes data, CommandDone done);

    // ---- History ----
    void refreshHistory(std::function<void()> done = {});
    // The newest transcripts for a blank query, else those containing it; only the newest search's answer
    // is applied.
    void searchTranscripts(const std::string& query);
    void clearHistory(std::function<void()> done = {});
    // Asks the operator for a file and writes the event log's CSV there; a failed write sets
    // `statusMessage`, a cancel says nothing. `done` gets the failure text, none when written or cancelled.
    void exportHistoryCSV(CommandDone done = {});
    // The engine draws a new code; it is stored in the same engine step, so that a restore asked after it
    // always finds it written and replaces it.
    void rotatePairingCode(CommandDone done = {});
    // Merges the event log's recent quick messages into `quickFeed`; once per server start. Messages
    // logged since the feed follows the engine are left to that (they are in the feed already).
    void seedQuickFeedFromLog(std::function<void()> done = {});
    // One automatic backup pass now; `done` gets the report on the main thread.
    void runBackupPass(std::function<void(const BackupReport&)> done = {});
    bool backupLoopRunning() const { return backupTimer_.isActive(); }

private:
    // Runs `then` on the main thread once every setting write and console operation queued so far has
    // landed (nothing after the stop).
    void afterQueuedWrites(std::function<void()> then);
    void restoreSystem(Bytes data, CommandDone done);
    // Reads the stored panel theme behind the queued setting writes into the field, then runs `then`.
    void reloadPanelTheme(std::function<void()> then);
    // At server start: the quick feed from the log, the first backup and the 12-hour loop.
    void startRecords();
    // At the stop: the backup loop ends and a write under way finishes.
    void stopRecords();
    // Refreshes after the running show changed: show list, show and its setlist, and the pairing link.
    void afterShowSwitch(std::function<void()> pulled = {});
    void refreshAfterDeviceCommand();
    void noteAlertSent(const std::string& alertId, RoleIds targets);
    std::string editFailureText(const ShowEngine::ShowEditFailure& failure) const;
    void issueShowsPull();
    void issueAccountsPull();
    void issueHistoryPull();
    void issueTranscriptSearch();
    // What waits for a pull of a kind: each runs once a pull issued after it was asked for has landed.
    using Waiters = std::vector<std::function<void()>>;
    // Whether a command may ask the engine: not after the stop (its completion then hears nothing), nor
    // before the boot made the engine (its completion then hears that the server is not up).
    bool commandMayGo(const CommandDone& done);
    // Whether a refresh is to be asked of the engine, with `done` waiting for its answer: not after the stop
    // (`done` is dropped), nor before the boot made the engine (`done` runs on a later turn).
    bool waitForPull(Waiters& waiting, std::function<void()> done);
    static void runAll(Waiters& waiting);
    // The waiters a pull issued now answers.
    static std::shared_ptr<Waiters> takeWaiters(Waiters& waiting);
    // A pull of a kind came back with its `batch` of waiters. Dropped for a newer one: its waiters wait for
    // that one, which `issue` sends. Applied: `apply`, then its waiters; those that came meanwhile get a
    // pull of their own.
    static void pullAnswered(LatestPull& pull, Waiters& waiting, const std::shared_ptr<Waiters>& batch,
                             const std::function<void()>& issue, const std::function<void()>& apply);
    // Nothing is under way any more: everyone waiting hears of it.
    static void pullFailed(LatestPull& pull, Waiters& waiting, Waiters& batch);

    // The running show's generation as last read (at the boot, then by each pull); 0 before the first read.
    std::uint64_t showGeneration_ = 0;
    // Edits sent whose answer, or whose show pulled after it, has not come yet, oldest first, by number.
    template <class Edit>
    using PendingEdits = std::vector<std::pair<std::uint64_t, Edit>>;
    PendingEdits<ShowEngine::ShowEdit> pendingShowEdits_;
    PendingEdits<ShowEngine::SetlistEdit> pendingSetlistEdits_;
    std::uint64_t editsSent_ = 0;
    // Whether a refusal of the edit is also the status line's (the talk bar's), or only the completion's.
    enum class EditRefusal { statusLine, completionOnly };
    template <class Edit, class Apply>
    void sendEdit(PendingEdits<Edit>& pending, Edit edit, Apply apply, CommandDone done, EditRefusal refusal);
    // Alert ids in the order sent, for the bound on `alertAcks`.
    std::vector<std::string> sentAlertOrder_;
    LatestPull showsPull_;
    LatestPull accountsPull_;
    LatestPull historyPull_;
    LatestPull searchPull_;
    std::string searchQuery_;
    Waiters devicesWaiting_;
    Waiters showPullWaiting_;
    Waiters showsWaiting_;
    Waiters accountsWaiting_;
    Waiters historyWaiting_;
    QTimer backupTimer_;
    std::unique_ptr<AutoBackup> autoBackup_;
    // File work of the commands (the CSV export, the search for a copy of the speech model).
    WorkerThread commandWorker_;

    // Opening JACK for the station audio waits; it runs here, off the main thread and the boot's worker.
    WorkerThread stationAudio_;

    // ---- Console settings (AppModelConsoleSettings.cpp) -----------------------------------------------
    // What the settings window's console pane and voice equaliser ask of the console outputs. Reads and
    // writes that may wait (JACK clients opening, the store behind a long read) run on the console worker,
    // after the bus operations queued before; their answers come back on the main thread.
public:
    // The buses the console outputs hold and the output devices JACK offers, read together.
    struct ConsoleSetup {
        std::vector<ConsoleBus> buses;
        std::vector<AudioOutputDevice> devices;
    };
    // Reads both; `answer` runs on the main thread, only while the same console outputs are the model's.
    // False (and no answer) without console outputs.
    bool readConsoleSetup(Answer<ConsoleSetup> answer);

    struct ConsoleSave {
        // None when the list was applied and stored, else the text for the operator.
        std::optional<std::string> failure;
        // The list as it was handed to the console outputs (see mergeConsoleEdits).
        std::vector<ConsoleBus> saved;
    };
    // An edited copy of the bus list, taken as `loaded` from the console outputs, over the list they hold
    // when it is saved: every field the copy left as it was loaded takes the value the outputs hold now (a
    // gain moved on the live page since), every edited field keeps the edit. Buses removed from the copy
    // stay removed, buses added to it are kept, and buses the outputs gained meanwhile are kept at the end.
    static std::vector<ConsoleBus> mergeConsoleEdits(const std::vector<ConsoleBus>& loaded,
                                                     const std::vector<ConsoleBus>& edited,
                                                     const std::vector<ConsoleBus>& current);
    // Merges the copy over the outputs' current list on the console worker, right before it hands it to
    // them (so a gain queued before is seen), checks that the store holds it, and reads the console status.
    // `done` runs on the main thread: without console outputs, without a JACK server for them (nothing is
    // stored then), or after the stop, it hears the failure.
    void saveConsoleBuses(std::vector<ConsoleBus> loaded, std::vector<ConsoleBus> edited,
                          Answer<ConsoleSave> done);
    // Console outputs exist and can play, as last read.
    bool consoleOutputsPlay() const;
    // Why console outputs cannot play, in the panel language: none yet (or not yet read), no JACK server,
    // or one at another rate than theirs. Empty when they can.
    static std::string consoleOutputsWhy(bool outputsExist, const std::optional<JackServerState>& server);

    // The voice equaliser of the console outputs: the newest settings asked for while still queued, else
    // the outputs' own; none without console outputs.
    std::optional<MediaEngine::VoiceEqSettings> voiceEq() const;
    // Applied to the media engine and stored on the console worker; settings given while the previous ones
    // still wait replace them there (a slider drag queues no job per step). Nothing without console outputs.
    void setVoiceEq(const MediaEngine::VoiceEqSettings& settings);

private:
    struct PendingVoiceEq;
    std::shared_ptr<PendingVoiceEq> pendingVoiceEq_;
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
