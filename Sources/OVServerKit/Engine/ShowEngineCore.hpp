#pragma once

// The show engine's state and its synchronous operations, split by concern over the ShowEngine*.cpp
// files. Everything here runs on the engine's strand only and never suspends; nothing here knows about
// Asio. Not a public header: only the engine's own files and its tests include it.

#include "OVDomain/PttCoordinator.hpp"
#include "OVPersistence/EventLogWriter.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

namespace ov {

class ConsoleSinkPort;
class MediaEngine;
struct ShowArchive;
class TranscriptionService;

struct ShowEngine::Core {
    // One moment on both clocks: the wall clock for wire and store times, the engine clock for deadlines.
    struct Moment {
        SystemTime wall;
        EngineClock::time_point mono;
    };

    // Why a talk session ended; stored as the end reason of its row.
    enum class SessionEnd : std::uint8_t {
        released,
        watchdog,
        preempted,
        silence,
        forced,
        disconnected,
        reassigned,
        showChanged,
    };
    static std::string_view endReasonText(SessionEnd reason);

    // Bounds of the tables that peers feed.
    static constexpr std::size_t maxOpenAlerts = 1000;
    static constexpr std::chrono::minutes settledAlertRetention{10};
    static constexpr std::size_t maxPairingFailureAddresses = 4096;
    // A failure count whose address has not failed for this long (and is not blocked) may make room for a
    // new address when the table is full; until then it is kept however full the table is.
    static constexpr std::chrono::minutes pairingCountWindow{15};
    // Joins waiting for a code check at once, and addresses whose devices paired here (exempt from the
    // station-wide bound) remembered at most.
    static constexpr std::size_t maxWaitingChecks = 3;
    static constexpr std::size_t maxPairedAddresses = 1024;
    // Wrong codes from one address within this time after its last "PAIRING_REJECTED" row are folded into
    // one row with their count; the operator's notice is told at most this often too.
    static constexpr std::chrono::seconds rejectedRowInterval{60};
    static constexpr std::size_t maxRejectedRuns = 1024;
    // The device name an attacker chooses, as a "PAIRING_REJECTED" row keeps it.
    static constexpr std::size_t maxRejectedNameGraphemes = 64;
    // Longest peer-given name written to the event log and the system log, in graphemes.
    static constexpr std::size_t maxLoggedNameGraphemes = 200;
    static constexpr std::size_t recentTranscriptLimit = 50;

    // The engine's work off the strand, provided by its runtime: worker pools for what would hold the
    // strand up (password checks, transcription), timers, and the way back onto the strand. A step queued
    // back holds the engine only weakly and is dropped when the engine is gone.
    class TaskPort {
    public:
        enum class Pool : std::uint8_t { signIn, transcription, archive, maintenance };
        virtual ~TaskPort() = default;
        // Runs `work` on a worker of `pool`. It runs off the strand: it must not touch the core and hands
        // its result back through reenter().
        virtual void offload(Pool pool, std::function<void()> work) = 0;
        // Queues `step` onto the strand.
        virtual void reenter(std::function<void(Core&)> step) = 0;
        // Queues `step` onto the strand once `delay` has passed on a monotonic clock. The returned function
        // (strand only) cancels a wait still running; a step already queued runs anyway, so every timed
        // step checks a generation of its own before it acts.
        virtual std::function<void()> after(std::chrono::nanoseconds delay,
                                            std::function<void(Core&)> step) = 0;
    };

    // A frame whose handling ends later (a sign-in checked off the strand). The runtime completes the
    // frame, and so hands the connection's next frame over, only once finish() has run. Strand only.
    class FrameDeferral {
    public:
        void finish();
        // The runtime's side: `done` runs at finish(), or at once when that has happened already.
        void onFinish(std::function<void()> done);

    private:
        bool finished_ = false;
        std::function<void()> done_;
    };

    Core(ShowConfig show, std::string pairingCode, EngineTiming timing, std::shared_ptr<MediaEngine> media,
         std::shared_ptr<ShowStore> store, std::function<EngineClock::time_point()> clock);

    // ---- State, in the order of the engine's data model ----------------------------------------------
    std::shared_ptr<spdlog::logger> logger;
    const EngineTiming timing;
    ShowConfig show;
    // Changed whenever another show document takes the running show's place, so that an edit made from an
    // earlier one is refused even when the new one has the same id.
    std::uint64_t showGeneration = 1;
    std::int64_t configEpoch = 1;
    // The stored "config_epoch" could not be read at the start; read again before the epoch is next raised.
    bool storedEpochUnread = false;
    std::string pairingCode;
    bool silenceActive = false;
    PttCoordinator coordinator;
    std::shared_ptr<MediaEngine> media;
    std::unordered_map<Uuid, ManagerConn, UuidHash> managers;
    std::unordered_map<Uuid, ConnectionState, UuidHash> connections;
    std::map<std::string, DeviceRecord> devices;
    std::map<std::string, EngineClock::time_point> pttDeadlines;
    std::map<std::string, HandoverAsk> handoverAsks;
    std::map<std::string, HandoverGrant> handoverGrants;
    std::set<std::string> takeoverEligible;
    std::map<std::string, PairingFailures> pairingFailures;
    // ---- The station-wide bound on code checks (ShowEnginePairing.cpp)
    // Checks that may run now, and when they were last counted up; none: the bucket is full.
    std::int64_t checkTokens = 0;
    std::optional<EngineClock::time_point> checkTokensAt;
    // A join held for its code check: the frame it came in stays open until it is decided, so the
    // connection's next frame sees the outcome.
    struct WaitingCheck {
        Uuid connectionId;
        JoinPayload payload;
        std::string address;
        bool clean = false; // the address had no failure on record when it asked
        EngineClock::time_point deadline{};
        std::shared_ptr<FrameDeferral> frame;
    };
    // Addresses without failures first, each group in the order of arrival; one entry per address.
    std::deque<WaitingCheck> waitingChecks;
    std::uint64_t checkWaitGeneration = 0;
    std::function<void()> cancelCheckWait;
    // Address to the time of its last successful join.
    std::map<std::string, EngineClock::time_point> pairedAddresses;
    // Wrong codes from one address since its last "PAIRING_REJECTED" row, not yet written.
    struct RejectedRun {
        EngineClock::time_point rowAt{};
        std::int64_t folded = 0;
        std::string lastName;
    };
    std::map<std::string, RejectedRun> rejectedRuns;
    PairingNotice pairingNoticeState;
    std::function<void(PairingNotice)> pairingObserver;
    std::function<void(const CrewMessage&)> crewMessageObserver;
    std::optional<EngineClock::time_point> pairingNoticeToldAt;
    bool pairingNoticeUntold = false;
    std::map<std::string, Alert> alerts;
    std::map<std::uint64_t, std::string> alertOrder; // creation sequence to alert id, oldest first
    std::uint64_t nextAlertSequence = 1;
    bool stopped = false;
    std::shared_ptr<ShowStore> store;
    // Every event-log entry goes through it, so that no step on the strand waits for a commit; present
    // exactly when the store is. Readers of the log flush it first.
    std::unique_ptr<EventLogWriter> logWriter;
    std::shared_ptr<TranscriptionService> transcription;
    std::shared_ptr<ConsoleSinkPort> console;
    std::deque<TranscriptPayload> recentTranscripts;
    std::optional<std::string> persistenceWarning;
    std::optional<ActiveShowTimer> activeShowTimer;
    std::optional<std::string> echoReferenceDeviceId;
    std::set<std::string> rollingTranscriptions;
    std::function<EngineClock::time_point()> clock;
    // Set by the runtime while the sweep loop waits; cancels that wait.
    std::function<void()> cancelSweepWait;
    // Set by the runtime at construction; lives as long as the strand runs.
    TaskPort* tasks = nullptr;
    // Presence broadcasts (broadcastPresence): when the last one went out, and whether a coalesced one waits.
    std::chrono::steady_clock::time_point presenceSentAt{};
    std::chrono::nanoseconds presenceSpacing{0}; // the last one's bytes at `timing.presenceBytesPerSecond`
    bool presenceWaiting = false;
    // A publication of the media plan is queued on the strand or waits to be tried again (queueMediaPlan);
    // the last one failed.
    bool mediaPlanQueued = false;
    bool mediaPlanFailing = false;
    // Set by a frame's handler through deferFrame(); the runtime takes it right after handle().
    std::shared_ptr<FrameDeferral> pendingFrame;
    // The pending setlist countdown: its cancel, and the generation it must still see to act.
    std::function<void()> cancelSetlistTimer;
    std::uint64_t setlistGeneration = 0;
    // Raised by every change of a manager account, so that a sign-in checked off the strand meanwhile is
    // checked again.
    std::uint64_t accountsGeneration = 0;
    // Raised when the transcription service is attached or detached and at shutdown: a transcription task
    // of an older generation publishes nothing.
    std::uint64_t transcriptionGeneration = 0;
    // Seals and opens system archives.
    std::string backupKey = std::string(TOVXContainer::builtInKey);
    // A restore takes the restored pairing code (ShowEngineOptions::adoptRestoredPairingCode).
    bool adoptRestoredPairingCode = false;

    // ---- Time -------------------------------------------------------------------------------------------
    Moment moment() const;
    EngineClock::time_point monoNow() const;

    // ---- State and lifecycle (ShowEngineState.cpp) -----------------------------------------------------
    void loadFromStore(ShowConfig& working);
    void shutdown();
    void attach(std::shared_ptr<DeviceConnection> connection);
    // Connections from `address` that have not yet joined (awaiting hello or join).
    std::int64_t preJoinConnections(const std::string& address) const;
    // Whether a newcomer from `address` fits under the total of pre-join connections, making room by
    // closing one of the busiest address's when that address holds more than the newcomer's would.
    bool makePreJoinRoom(const std::string& address);
    void connectionClosed(const Uuid& connectionId);
    void markDisconnected(const std::string& deviceId);
    std::vector<DeviceStatus> deviceStatuses() const;
    std::string rotatePairingCode();
    void persistShow();
    // Saves `document` as persistShow() saves the running show; the failure's text (also left as the
    // warning), or none.
    std::optional<std::string> storeShow(const ShowConfig& document);
    void persistConfigEpoch();
    // Adopts the stored "config_epoch" (see storedEpochUnread).
    void readStoredConfigEpoch();
    // configEpoch + 1, saturating, never below the stored value, then stored.
    void raiseConfigEpoch();
    void attachConsole(std::shared_ptr<ConsoleSinkPort> port);
    std::optional<TranscriptionState> transcriptionStatus() const;
    std::set<std::string> connectedDeviceIdsForCalibration() const;
    // Drops every connection without a word; the runtime calls it once its threads have stopped.
    void dropConnections();

    // ---- Dispatch (ShowEngineDispatch.cpp) ---------------------------------------------------------------
    void handle(const Uuid& connectionId, std::string_view data);
    // Makes the frame being handled finish only when the returned deferral does.
    std::shared_ptr<FrameDeferral> deferFrame();

    // ---- Join and pairing (ShowEngineJoin.cpp) -----------------------------------------------------------
    // `turnTaken`: the join comes out of the wait for its code check, and a check may run now.
    void handleJoin(const Uuid& connectionId, const JoinPayload& payload, bool turnTaken = false);
    // False when the table is full of addresses still counting or blocked: nothing was recorded.
    bool recordPairingFailure(const std::string& address, EngineClock::time_point now);
    bool isBlocked(const std::string& address, EngineClock::time_point now) const;
    // Whether a failure from `address` could be recorded: it has an entry, or the table has room (entries
    // whose count window has ended go to make it).
    bool canTrackFailures(const std::string& address, EngineClock::time_point now);

    // ---- The station-wide bound on code checks (ShowEnginePairing.cpp) -----------------------------------
    bool exemptFromCheckBound(const std::string& address) const;
    void rememberPairedAddress(const std::string& address, EngineClock::time_point now);
    // Counts the bucket up to `now`; then takes one check when there is one.
    void refillCheckTokens(EngineClock::time_point now);
    bool takeCheckToken(EngineClock::time_point now);
    void returnCheckToken();
    // Holds the join until a check may run (or turns it away when the wait is full); runs in its frame.
    void holdForCheck(const Uuid& connectionId, const JoinPayload& payload, const std::string& address,
                      EngineClock::time_point now);
    // Answers "try again" without checking anything, and closes.
    void turnAway(const Uuid& connectionId);
    // Runs the waiting joins whose turn has come, turns away those whose wait has ended.
    void serveWaitingChecks();
    void armCheckWait(EngineClock::time_point now);
    // A wrong code was given: the folded "PAIRING_REJECTED" row and the operator's notice.
    void noteWrongCode(const std::string& address, const std::string& deviceName, const Moment& now);
    // The rows and the notice that are due (from the sweep).
    void flushPairingReports(EngineClock::time_point now);
    void tellPairingNotice(EngineClock::time_point now);
    void closeAndForget(const Uuid& connectionId, CloseCode code);

    // ---- Joined-device messages (ShowEngineJoined.cpp) ---------------------------------------------------
    void handleJoined(const Uuid& connectionId, const std::string& deviceId, const ClientMessage& message);
    void handleQuickMessage(DeviceConnection& connection, const std::string& deviceId,
                            const std::string& buttonId);
    void acknowledgeAlert(const std::string& alertId, const std::string& roleId);
    void setSilence(bool active);
    // Registers an alert and keeps the table within its bounds.
    Alert& addAlert(Alert alert);
    // Tells the crew-message observer of a quick message or an announcement logged at `at`.
    void tellCrewMessage(const Alert& alert, SystemTime at);
    void pruneAlerts(EngineClock::time_point now);

    // ---- Push-to-talk (ShowEnginePtt.cpp) ----------------------------------------------------------------
    void handlePttStart(DeviceConnection& connection, const std::string& deviceId,
                        const PttStartPayload& payload, const Moment& now);
    void finishGrant(DeviceConnection& connection, const ActiveSession& session,
                     const std::vector<std::string>& targetRoleIds, const Moment& now);
    void handlePttStop(const std::string& deviceId, const std::string& sessionId);
    bool hasConnectedListener(const std::vector<std::string>& roleIds);
    // The one way out of every talk session, whatever ends it: deadline, rolling transcription and capture
    // released, end row written with the reason. Messages and log entries stay with the callers.
    void endSession(const ActiveSession& session, SessionEnd reason);

    // ---- Fan-out, presence, configuration and routing (ShowEngineFanout.cpp)
    // --------------------------------
    std::shared_ptr<DeviceConnection> connectionFor(const std::string& deviceId) const;
    std::shared_ptr<DeviceConnection> connectionForRole(const std::string& roleId) const;
    void broadcast(const ServerMessage& message);
    // To every joined device and signed-in manager; returns how many.
    std::size_t broadcast(const DeviceConnection::PreparedMessage& prepared);
    void sendToRoles(const std::vector<std::string>& roleIds, const ServerMessage& message);
    // Tells every joined device and manager who is present. Coalesced: a change after a quiet interval goes
    // out at once; changes within `timing.presenceIntervalMs` (or the last broadcast's spacing by size, when
    // longer) of the last broadcast go out together, as the newest map, when it has passed. False when the
    // broadcast waits: a newcomer then needs the map now.
    bool broadcastPresence();
    void sendPresence();
    std::map<std::string, bool> presenceMap() const;
    PairingInfoPayload buildPairingInfo() const;
    ClientConfig buildConfig(const std::string& deviceId, const Role& role, ConfigSyncReason reason) const;
    // Hands the media engine the routes of the running talks. `planLater`: their plan is left to a
    // publication queued behind what the strand has to do (queueMediaPlan).
    void pushRouting(bool planLater = false);
    // Publishes the media plan that grants and routes made for later wait for, once the strand has passed
    // what is queued on it now: joins one after another share one plan.
    void queueMediaPlan();
    // Publishes it now; a plan that cannot be built (memory short) is tried again 100 ms later until one is.
    void publishMediaPlan();
    bool stopSessions(const std::string& deviceId, SessionEnd reason);
    void applyShowUpdate(ShowConfig updated);
    // applyShowUpdate, but the show is stored first: a save that fails runs nothing and is returned (its text
    // also left as the warning, see storeShow).
    std::optional<std::string> commitShowUpdate(ShowConfig updated);
    // The steps after the show changed: "CONFIG_UPDATED", the configuration to every device, presence.
    void announceShowUpdate();
    std::vector<ActiveSession> activeSessions() const;
    std::int64_t connectedDeviceCount() const;
    void broadcastSpeakerInactive(const ActiveSession& session);

    // ---- Event log (ShowEngineLog.cpp) -------------------------------------------------------------------
    void log(const std::string& type, const std::map<std::string, std::string>& payload = {});
    // The same for an event of a moment the caller already took.
    void log(const std::string& type, const std::map<std::string, std::string>& payload, SystemTime at);
    // Waits until every entry logged so far is in the store (or dropped by the writer).
    void flushLog();
    // On the strand, after a flush; the operator's reads go off the strand through the read* functions.
    std::vector<ShowStore::LogEntry> recentLogEntries(std::int64_t limit);
    // The history reads as the store runs them, limits clamped, nothing when the read fails; any thread.
    static std::vector<ShowStore::LogEntry> readLogs(ShowStore& store, std::int64_t limit);
    static std::vector<ShowStore::StoredPttSession> readPttHistory(ShowStore& store, std::int64_t limit);
    static std::vector<ShowStore::StoredTranscript> readTranscripts(ShowStore& store, std::int64_t limit);
    static std::vector<ShowStore::StoredTranscript>
    readTranscriptSearch(ShowStore& store, const std::string& query, std::int64_t limit);
    void clearHistory();
    // `done` runs on the strand with the file's text; the rows are read and written out off the strand.
    void exportLogsCSV(std::function<void(std::string)> done);
    // The most rows one history read returns; the export reads as many. A limit outside [0, this] is
    // clamped, so no caller can pull a whole table into memory.
    static constexpr std::int64_t maxHistoryRead = 20000;
    // Event-log entries and talk-session rows kept; older ones are pruned at the first sweep and then at
    // most once per historyPruneInterval of engine clock, on the archive pool.
    static constexpr std::int64_t historyRetention = 100000;
    static constexpr std::chrono::hours historyPruneInterval{1};
    void pruneHistoryWhenDue(EngineClock::time_point now);
    // When the last prune was queued; none before the first.
    std::optional<EngineClock::time_point> lastHistoryPrune;
    // Set at shutdown: a prune still running stops after its current step, so the stop is not held up.
    std::shared_ptr<std::atomic<bool>> pruneStop = std::make_shared<std::atomic<bool>>(false);

    // ---- Role hand-over (ShowEngineHandover.cpp) ---------------------------------------------------------
    void handleHandoverRequest(const Uuid& connectionId, const HandoverRequestPayload& payload);
    void handleHandoverResponse(const std::string& holderDeviceId, const HandoverResponsePayload& payload);
    // The name of the show's first role with that id, else the id itself.
    std::string roleDisplayName(const std::string& roleId) const;

    // ---- Periodic sweep (ShowEngineSweep.cpp) ------------------------------------------------------------
    // The time-based transitions: silent devices, managers and pre-join connections, talk past its
    // deadline, lobby waits, unanswered hand-over asks, spent grants, settled alerts, stale failure counts,
    // joins waiting for a code check, and the reports of wrong codes that are due.
    void sweep();

    // ---- Show edits (ShowEngineEdits.cpp) -----------------------------------------------------------------
    ShowEditResult updateShow(const ShowConfig& edited);
    ShowEditResult applyShowEdit(const ShowEdit& edit);
    ShowEditResult applySetlistEdit(const SetlistEdit& edit);
    ShowEditResult applyLineup(const std::string& showId, std::uint64_t generation,
                               const ShowTemplates::BuildResult& lineup);

    // ---- Live control (ShowEngineLive.cpp) ----------------------------------------------------------------
    std::vector<std::string> resolveCueTargets(const std::string& target) const;
    std::optional<std::string> sendCue(const std::string& cueId, CueKind kind,
                                       const std::optional<std::int64_t>& countdownSec);
    void clearCue(const std::string& alertId);
    std::string announce(const std::string& label, const std::optional<std::string>& sublabel,
                         std::int64_t priority, const std::optional<std::vector<std::string>>& targetRoleIds);
    void startShowTimer(const std::string& label, std::int64_t seconds, std::int64_t blinkAtSec);
    void cancelShowTimer();
    void forceMute(const std::string& deviceId);

    // ---- Setlist (ShowEngineSetlist.cpp) ------------------------------------------------------------------
    // `requester` is the device's connection that asked (answered on a refusal); null for the operator's
    // panel and for managers, who pass no role either.
    void setlistAction(SetlistAction action, const std::optional<std::string>& itemId,
                       const std::optional<std::int64_t>& seconds,
                       const std::optional<std::string>& fromRoleId, DeviceConnection* requester = nullptr);
    void emitSetlistAlert(const std::optional<std::string>& itemId, std::int64_t seconds,
                          const std::optional<std::string>& message);
    void cancelSetlistAlert();
    void setlistAutoGo(const std::optional<std::string>& targetItemId);
    void cueSetlistItem(const std::optional<std::string>& itemId);
    void broadcastSetlist();
    // Drops the pending countdown without a word (the running show is replaced, or the engine stops).
    void cancelSetlistCountdown();

    // ---- Manager accounts and sessions (ShowEngineManagers.cpp) ----------------------------------------
    std::vector<ShowStore::ManagerAccount> listManagerAccounts();
    // Why it was not saved, or none on success.
    std::optional<AccountRefusal> saveManagerAccount(const ShowStore::ManagerAccount& account,
                                                     const std::optional<std::string>& password);
    void deleteManagerAccount(const std::string& id);
    void handleManagerLogin(const Uuid& connectionId, const ManagerLoginPayload& payload,
                            const std::string& address, const Moment& now);
    void handleManagerAction(const Uuid& connectionId, const ManagerActionPayload& payload);
    // None: every role.
    void stopBroadcasts(const std::optional<std::set<std::string>>& fromRoleIds);
    // What a manager signed in with `account` is told of the running show: at sign-in, and again when
    // another show starts running.
    ManagerStatePayload managerState(const ShowStore::ManagerAccount& account) const;

    // ---- Devices and echo calibration (ShowEngineDevices.cpp) --------------------------------------------
    // The refusal's text for the station's own device, else none.
    std::optional<std::string> assignDevice(const std::string& deviceId, const std::string& roleId);
    std::optional<std::string> unpairDevice(const std::string& deviceId);
    EchoCalibrationStart startConsoleEchoCalibration(const std::string& busId, std::int64_t seconds);
    EchoCalibrationStart startStationEchoCalibration(std::int64_t seconds);
    bool consoleEchoCalibrationActive() const;
    std::vector<EchoCalibrationResult> consoleEchoCalibrationResults() const;
    void setEchoReferenceDevice(const std::string& deviceId);

    // ---- Show library and templates (ShowEngineLibrary.cpp)
    // ------------------------------------------------
    std::vector<ShowSummary> listShows();
    ShowCreation createShow(const std::string& name);
    // The error text when the stored show cannot run, else none (also when there was nothing to do).
    std::optional<std::string> activateShow(const std::string& id);
    std::optional<std::string> duplicateShow(const std::string& id);
    void renameShow(const std::string& id, const std::string& name);
    bool deleteShow(const std::string& id);
    // Closes the connection of every connected device with `code` and marks the device disconnected (its
    // talk ends as the show's change ends it), without a log entry of its own; then sends the presence.
    void disconnectAllDevices(CloseCode code);
    std::vector<ShowStore::UserTemplate> listUserTemplates();
    void saveCurrentAsTemplate(const std::string& name);
    ShowCreation createShowFromTemplate(const std::string& templateId, const std::string& name);
    void deleteUserTemplate(const std::string& id);

    // ---- Show and system archives (ShowEngineArchives.cpp)
    // -------------------------------------------------
    ArchiveExport exportShowArchive();
    // `done` runs on the strand with none or the refusal; the file is read off the strand.
    void importShowArchive(Bytes file, std::function<void(std::optional<std::string>)> done);
    // The checks of a read show archive and the switch to its show; none or the refusal.
    std::optional<std::string> applyShowArchive(ShowArchive archive);
    // `done` runs on the strand once the archive is sealed (or failed); the work between runs off it.
    void exportSystemArchive(const std::string& appVersion, std::function<void(ArchiveExport)> done);
    void restoreSystemArchive(Bytes file, std::function<void(std::optional<std::string>)> done);
    // The largest archive file read or made (maxArchiveFileBytes of ShowArchive.hpp); tests lower it.
    std::size_t archiveFileLimit = std::size_t(64) << 20;

    // ---- Transcription of talk (ShowEngineTranscripts.cpp) -----------------------------------------------
    void startRollingTranscription(const ActiveSession& session);
    void transcribeCapturedSession(const ActiveSession& session);
    void publishTranscript(const ActiveSession& session, const std::string& text,
                           const std::optional<double>& confidence, TranscriptStatus status);
    // Ends every transcription task (detach, shutdown): none of them publishes any more.
    void stopTranscriptionTasks();
    // The pending wait of each rolling task by session id, so that detaching and shutdown cut it short.
    std::map<std::string, std::function<void()>> rollingWaits;
    // Final passes handed to the transcription pool and not yet back.
    std::size_t finalTranscriptionsPending = 0;
    static constexpr std::size_t kMaxPendingFinals = 8;
};

// ---- Helpers shared by the concern files ----------------------------------------------------------------
namespace engine_detail {

// "device|role": the key of a device's earned right to take a role over.
std::string takeoverKey(const std::string& deviceId, const std::string& roleId);
// Whether `ids` holds `id`.
inline bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}
// Space-separated role ids, as event-log payloads carry lists.
std::string joinIds(const std::vector<std::string>& ids);
// A peer-given name as the logs keep it: at most maxLoggedNameGraphemes graphemes.
std::string loggedName(std::string_view name);
// The same for a line of the system log: control characters shown as escapes, so a name cannot forge lines.
std::string printableName(std::string_view name);
// A device name given with a wrong code, as its "PAIRING_REJECTED" row keeps it: plain text (control and
// direction-changing characters replaced) of at most maxRejectedNameGraphemes graphemes.
std::string rejectedName(std::string_view name);
ServerMessage errorMessage(ErrorCode code, std::string_view message, bool fatal = false);
ServerMessage errorMessage(const ErrorNotice& notice);
// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool isLoopbackAddress(std::string_view address);
// Cleans a show's texts as every text coming in is cleaned (ShowTexts::clean), checks it as it will run
// (ShowValidation) and brings it up to the built-in defaults; throws its ValidationFault, and then the
// show is to be dropped.
void readyToRun(ShowConfig& show);

} // namespace engine_detail

} // namespace ov
