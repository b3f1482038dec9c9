#pragma once

// The show server's one actor: the live show, every control connection with its protocol phase, every
// paired device, push-to-talk arbitration and routing, open alerts, silence mode and the pairing code.
// All of that state lives on one strand of the engine's own I/O context; every operation below is queued
// onto that strand and runs there to completion without suspending, so frames, operator commands and the
// sweep never interleave and log entries keep the order of the steps that wrote them.
//
// Any thread may call any operation. `done` runs on the engine's strand with the result: keep it short and
// hand the result to your own thread (the application posts it to its main thread). Networking code
// awaits the same operations through "OVServerKit/Engine/EngineExecutor.hpp". No Boost here: this header
// reaches the application's Qt files.

#include "OVDomain/PttCoordinator.hpp"
#include "OVDomain/ShowConfig.hpp"
#include "OVDomain/ShowTemplates.hpp"
#include "OVDomain/ValidationFault.hpp"
#include "OVFoundation/Bytes.hpp"
#include "OVFoundation/Time.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/TOVXContainer.hpp"
#include "OVProtocol/AlertPayloads.hpp"
#include "OVProtocol/DevicePayloads.hpp"
#include "OVServerKit/Engine/DeviceConnection.hpp"
#include "OVServerKit/Engine/EngineClock.hpp"
#include "OVServerKit/Engine/EngineTiming.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ov {

class ConsoleSinkPort;
class MediaEngine;
class TranscriptionService;

// Threads running the engine's own I/O context (its strand, its timers, the control listener).
inline constexpr int kEngineThreads = 2;

struct ShowEngineOptions {
    // Threads carrying the control server's connections, each with an I/O context of its own; the engine's
    // strand, its timers and the listener have two threads of their own (`kEngineThreads`), so a store
    // commit on the engine's strand never stalls the connections' I/O.
    int ioThreads = 2;
    // The key that seals and opens system archives (TOVXContainer::stationKey of the data directory).
    std::string backupKey = std::string(TOVXContainer::builtInKey);
    // After a system restore, take the restored "pairing_code" as the engine's code. The release station
    // keeps its code in the store; a development station runs on a fixed code and leaves this off.
    bool adoptRestoredPairingCode = false;
    // The clock of deadlines and ages; EngineClock::now when empty. Tests move it by hand.
    std::function<EngineClock::time_point()> clock;
};

class ShowEngine {
public:
    template <class... Result>
    using Done = std::function<void(Result...)>;

    // The station's own talk station joins under this device id; it pairs without a code only from the
    // loopback interface.
    static constexpr std::string_view stationDeviceId = "mac-station";
    // "The earliest representable time": last heartbeat and last seen of a device read from the store.
    static constexpr SystemTime distantPast = SystemTime::min();

    // One paired device, connected or not.
    struct DeviceRecord {
        std::string deviceId;
        std::string name;
        std::string roleId;
        std::optional<Uuid> connectionId;
        EngineClock::time_point lastHeartbeat{};  // ages; the clock's origin for devices read from the store
        SystemTime lastHeartbeatAt = distantPast; // the same moment on the wall clock, for the operator
        MicrophoneStatus micStatus = MicrophoneStatus::unknown;
        std::optional<double> rttMs;
        std::int64_t disconnectCount = 0;
        std::optional<SystemTime> lastSeen;
        std::optional<AudioQuality> audioQuality;
        std::optional<double> concealedPct;

        bool operator==(const DeviceRecord&) const = default;
    };

    // The protocol phase of one connection. Lobby carries the waiting device and the end of its wait;
    // joined carries its device id.
    struct Phase {
        enum class Kind : std::uint8_t { awaitingHello, awaitingJoin, lobby, joined, manager };
        Kind kind = Kind::awaitingHello;
        std::string deviceId;               // lobby, joined
        std::string deviceName;             // lobby
        std::string roleId;                 // lobby
        EngineClock::time_point deadline{}; // lobby

        static Phase awaitingHello() { return {}; }
        static Phase awaitingJoin() { return {Kind::awaitingJoin, {}, {}, {}, {}}; }
        static Phase lobby(std::string deviceId, std::string deviceName, std::string roleId,
                           EngineClock::time_point deadline) {
            return {Kind::lobby, std::move(deviceId), std::move(deviceName), std::move(roleId), deadline};
        }
        static Phase joined(std::string deviceId) { return {Kind::joined, std::move(deviceId), {}, {}, {}}; }
        static Phase manager() { return {Kind::manager, {}, {}, {}, {}}; }

        bool operator==(const Phase&) const = default;
    };

    struct ConnectionState {
        std::shared_ptr<DeviceConnection> connection;
        Phase phase;
        EngineClock::time_point lastFrameAt{}; // attach or the last frame received
        std::string remoteAddress;             // the peer's host, read once at attach
    };

    struct ManagerConn {
        std::string accountId;
        std::set<std::string> permissions;
        std::set<std::string> groupIds;
        EngineClock::time_point lastHeartbeat{};
    };

    struct HandoverAsk {
        std::string requestId;
        Uuid requesterConnectionId;
        std::string requesterDeviceId;
        std::string roleId;
        EngineClock::time_point deadline{};
    };

    struct HandoverGrant {
        std::string deviceId;
        EngineClock::time_point until{};
    };

    struct PairingFailures {
        std::int64_t count = 0;
        std::optional<EngineClock::time_point> blockedUntil;
        EngineClock::time_point lastFailure{};
    };

    // An urgent alert or quick message awaiting acknowledgement.
    struct Alert {
        std::string id;
        std::string fromRoleId;
        std::vector<std::string> targetRoleIds;
        std::string label;
        std::int64_t priority = 0;
        std::vector<std::string> acknowledgedBy; // in order of acknowledgement
        // Retention: an alert is forgotten 10 minutes after every target acknowledged or its countdown
        // ended, and the oldest go first beyond 1000.
        std::uint64_t sequence = 0;
        std::optional<EngineClock::time_point> countdownEndsAt;
        std::optional<EngineClock::time_point> settledAt;
    };

    struct ActiveShowTimer {
        std::string label;
        std::int64_t endsAtMs = 0;
        std::int64_t blinkAtSec = 0;

        bool operator==(const ActiveShowTimer&) const = default;
    };

    // The operator's view of one paired device.
    struct DeviceStatus {
        std::string deviceId;
        std::string name;
        std::string roleId;
        bool connected = false;
        std::optional<double> rttMs;
        MicrophoneStatus micStatus = MicrophoneStatus::unknown;
        std::int64_t disconnectCount = 0;
        std::optional<SystemTime> lastSeen;
        std::optional<AudioQuality> audioQuality;
        std::optional<double> concealedPct;

        bool operator==(const DeviceStatus&) const = default;
    };

    // One paired device as the device list shows it.
    struct DeviceListEntry {
        std::string deviceId;
        std::string name;
        std::string roleId;
        bool connected = false;

        bool operator==(const DeviceListEntry&) const = default;
    };

    // What the operator is told about pairing attempts with a wrong code since the start: how many wrong
    // codes were given, when the last one came, and how many joins the station-wide bound on code checks
    // turned away unchecked ("try again").
    struct PairingNotice {
        std::int64_t wrongCodes = 0;
        std::optional<SystemTime> lastWrongCodeAt;
        std::int64_t turnedAway = 0;

        bool operator==(const PairingNotice&) const = default;
    };

    // Why a manager account was not saved: the cause, for the operator's panel to word in its language, and
    // the engine's failure text ("שמירת החשבון נכשלה: " and the store's description), for the log.
    struct AccountRefusal {
        enum class Cause : std::uint8_t {
            usernameTaken, // another account signs in with the user name
            noSuchAccount, // saved without a password, for an account that is not there (deleted meanwhile)
            storeFailed,   // the store could not write it
        };
        Cause cause = Cause::storeFailed;
        std::string text;

        bool operator==(const AccountRefusal&) const = default;
    };

    // A quick message or an announcement as the engine routed it: the alert it made, and the moment it
    // was logged, as the clock gave it (its event-log row keeps the same moment cut to whole seconds).
    struct CrewMessage {
        std::string alertId;
        std::string fromRoleId;
        std::vector<std::string> targetRoleIds;
        std::string label;
        std::int64_t priority = 0;
        SystemTime at{};

        bool operator==(const CrewMessage&) const = default;
    };

    // What starting an echo calibration run did.
    struct EchoCalibrationStart {
        std::int64_t devices = 0;      // devices calibrated; 0: nothing started
        bool lengthOutOfRange = false; // the length was outside 1 ... 60 s, and nothing started

        bool operator==(const EchoCalibrationStart&) const = default;
    };

    // The echo reduction one device reached in the last calibration run.
    struct EchoCalibrationResult {
        std::string deviceName;
        double reductionDb = 0;

        bool operator==(const EchoCalibrationResult&) const = default;
    };

    // The transcription service's state as the engine reports it: "idle", "starting", "ready",
    // "processing" or "failed", with its last error.
    struct TranscriptionState {
        std::string status;
        std::optional<std::string> error;

        bool operator==(const TranscriptionState&) const = default;
    };

    // One stored show as the show library lists it; active when it is the running show.
    struct ShowSummary {
        std::string id;
        std::string name;
        std::string updatedAt;
        bool isActive = false;

        bool operator==(const ShowSummary&) const = default;
    };

    // What making a show did: the new show's id, or why nothing was made (a show that fails validation, a
    // save that failed). Neither: there was nothing to make it from.
    struct ShowCreation {
        std::optional<std::string> id;
        std::optional<std::string> error;

        bool operator==(const ShowCreation&) const = default;
    };

    // Why an export failed: a domain and code for the program, a text for the operator.
    struct ArchiveError {
        std::string domain;
        std::int64_t code = 0;
        std::string message;

        bool operator==(const ArchiveError&) const = default;
    };
    // An archive file's bytes, or why there are none.
    using ArchiveExport = std::variant<Bytes, ArchiveError>;

    // The running show with its generation. The generation changes whenever another show document takes
    // the running show's place (activation, creation, import, restore, a whole-show update); edits and
    // live changes leave it.
    struct RunningShow {
        ShowConfig show;
        std::uint64_t generation = 0;

        bool operator==(const RunningShow&) const = default;
    };

    // What the show editor owns of the running show: its name, roles, groups, talk buttons and stage cues.
    // It names the show and the generation it was made from, and is applied only onto that show.
    struct ShowEdit {
        std::string showId;
        std::uint64_t generation = 0;
        // Set only by an editor that renames the show; left unset, the running show keeps its name, also
        // one given by renameShow after this edit was made.
        std::optional<std::string> name;
        std::vector<Role> roles;
        std::vector<Group> groups;
        std::vector<PttButton> buttons;
        std::optional<std::vector<StageCue>> cues;

        // The editor's part of `running`, as it stands, without the name.
        static ShowEdit of(const RunningShow& running);
        bool operator==(const ShowEdit&) const = default;
    };

    // What the setlist editor owns of the running show: the columns, the items and the advance mode.
    struct SetlistEdit {
        std::string showId;
        std::uint64_t generation = 0;
        std::optional<std::vector<SetlistField>> setlistFields;
        std::optional<std::vector<SetlistItem>> setlist;
        std::optional<SetlistAdvanceMode> setlistAdvance;

        static SetlistEdit of(const RunningShow& running);
        bool operator==(const SetlistEdit&) const = default;
    };

    // Why a show update or an edit was not applied. The running show, the epoch, the event log and the
    // devices are left as they were; a failed save also sets the `persistenceWarning` to its text.
    struct ShowEditFailure {
        enum class Kind : std::uint8_t {
            validationFault, // the show it would make fails validation
            showChanged,     // made from a show that is no longer the running one
            saveFailed,      // the store did not take it
        };
        Kind kind = Kind::validationFault;
        std::string message;                            // for the operator
        std::optional<ValidationFault::Code> faultCode; // validation faults only

        bool operator==(const ShowEditFailure&) const = default;
    };
    using ShowEditResult = std::optional<ShowEditFailure>;

    using Options = ShowEngineOptions;

    // Takes the store's active show (or saves `show` with the built-in defaults and makes it active),
    // the stored configuration epoch, the known devices and the newest transcripts. A store failure leaves
    // a `persistenceWarning` and an engine that runs on what was read. Nothing is started. `media` must
    // not be null; `store` may be.
    ShowEngine(ShowConfig show, std::string pairingCode, EngineTiming timing,
               std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store, Options options = {});
    // Stops the I/O threads and drops every connection without a close frame: call shutdown() first.
    ~ShowEngine();
    ShowEngine(const ShowEngine&) = delete;
    ShowEngine& operator=(const ShowEngine&) = delete;

    // ---- Lifecycle ----------------------------------------------------------------------------------
    // Starts the media engine on the preferred port and the periodic sweep; returns the bound media port.
    // Throws MediaEngineError, and then starts nothing. Blocks; not from the engine's own strand.
    std::uint16_t start(std::uint16_t preferredMediaPort);
    // Marks the engine stopped, ends the sweep, closes every connection with 4006 and stops the media.
    void shutdown(Done<> done = {});

    // ---- Connections (the control server, in this order per connection) ------------------------------
    void attach(std::shared_ptr<DeviceConnection> connection, Done<> done = {});
    // One received text frame.
    void handle(Uuid connectionId, std::string data, Done<> done = {});
    void connectionClosed(Uuid connectionId, Done<> done = {});
    void markDisconnected(std::string deviceId, Done<> done = {});

    // ---- Operator --------------------------------------------------------------------------------------
    void deviceStatuses(Done<std::vector<DeviceStatus>> done);
    void deviceList(Done<std::vector<DeviceListEntry>> done);
    void currentPairingCode(Done<std::string> done);
    // A new six-digit code; the caller stores it.
    void rotatePairingCode(Done<std::string> done = {});
    void persistShow(Done<> done = {});
    void setSilence(bool active, Done<> done = {});
    // Acknowledges an alert on behalf of a role, as that role's device would.
    void panelAcknowledge(std::string alertId, std::string roleId, Done<> done = {});
    void attachConsole(std::shared_ptr<ConsoleSinkPort> console, Done<> done = {});
    void consoleManager(Done<std::shared_ptr<ConsoleSinkPort>> done);
    void attachTranscription(std::shared_ptr<TranscriptionService> service, Done<> done = {});
    void detachTranscription(Done<> done = {});
    void transcriptionStatus(Done<std::optional<TranscriptionState>> done);
    void connectedDeviceIdsForCalibration(Done<std::set<std::string>> done);
    void activeSessions(Done<std::vector<ActiveSession>> done);
    void connectedDeviceCount(Done<std::int64_t> done);
    void pairingNotice(Done<PairingNotice> done);
    // `observer` runs on the engine's strand when wrong pairing codes are given: at the first, then at most
    // once a minute while more come, with the notice as it stands. Empty: nobody is told.
    void onPairingNotice(std::function<void(PairingNotice)> observer, Done<> done = {});
    // `observer` runs on the engine's strand for every quick message and announcement routed from now on,
    // whoever sent it and whichever roles it went to. `done` gets the id of the newest event-log row
    // written before the observer was set (0 when there is none, none when the log could not be read: a
    // warning in the engine's log): the messages that later rows record are the ones the observer is told
    // of. Empty: nobody is told.
    void onCrewMessage(std::function<void(const CrewMessage&)> observer,
                       Done<std::optional<std::int64_t>> done = {});

    // ---- Show edits ------------------------------------------------------------------------------------
    // Each is checked (ShowValidation) and given the built-in defaults, stored, and only then run: new
    // configuration epoch, "CONFIG_UPDATED", the configuration to every device. None when applied, else why
    // not (see ShowEditFailure: nothing ran, a failed save leaves its warning).
    //
    // Replaces the whole running show, its live setlist state and tile layouts included: for imports and
    // templates, which bring a show of their own. Operator edits go through the two below.
    void updateShow(ShowConfig edited, Done<ShowEditResult> done = {});
    // Merges the show editor's part into the running show; the live setlist state (less ids of items that
    // no longer exist) and the tile layouts stay the engine's own.
    void applyShowEdit(ShowEdit edit, Done<ShowEditResult> done = {});
    // The same for the setlist editor's part; devices and managers also get the changed setlist.
    void applySetlistEdit(SetlistEdit edit, Done<ShowEditResult> done = {});
    // Puts a built lineup's roles, groups, talk buttons and setlist columns in place of the running show's
    // (ShowTemplates::apply on the show as it runs, so the live setlist stays), when `showId` and
    // `generation` still name the running show. Another document then runs: the generation moves on, and
    // devices and managers get the setlist when its columns changed.
    void applyLineup(std::string showId, std::uint64_t generation, ShowTemplates::BuildResult lineup,
                     Done<ShowEditResult> done = {});

    // ---- Live control ----------------------------------------------------------------------------------
    // The new alert id, or none when the show has no such cue or its target names no role.
    void sendCue(std::string cueId, CueKind kind, std::optional<std::int64_t> countdownSec,
                 Done<std::optional<std::string>> done = {});
    void clearCue(std::string alertId, Done<> done = {});
    // Every role but the production role when `targetRoleIds` is absent; the new alert id. The texts go out
    // as ShowTexts::announcement cleans them.
    void announce(std::string label, std::optional<std::string> sublabel, std::int64_t priority,
                  std::optional<std::vector<std::string>> targetRoleIds, Done<std::string> done = {});
    void startShowTimer(std::string label, std::int64_t seconds, std::int64_t blinkAtSec, Done<> done = {});
    void cancelShowTimer(Done<> done = {});
    void forceMute(std::string deviceId, Done<> done = {});

    // ---- Setlist (the operator's panel: every action, no role) ------------------------------------------
    void setlistAction(SetlistAction action, std::optional<std::string> itemId,
                       std::optional<std::int64_t> seconds, Done<> done = {});
    // None clears the cue.
    void cueSetlistItem(std::optional<std::string> itemId, Done<> done = {});

    // ---- Manager accounts ------------------------------------------------------------------------------
    void listManagerAccounts(Done<std::vector<ShowStore::ManagerAccount>> done);
    // Why it was not saved, or none when it was.
    void saveManagerAccount(ShowStore::ManagerAccount account, std::optional<std::string> password,
                            Done<std::optional<AccountRefusal>> done = {});
    void deleteManagerAccount(std::string id, Done<> done = {});

    // ---- Devices and echo calibration ------------------------------------------------------------------
    // Both refuse the station's own device (stationDeviceId): the error text to show, or none.
    void assignDevice(std::string deviceId, std::string roleId, Done<std::optional<std::string>> done = {});
    void unpairDevice(std::string deviceId, Done<std::optional<std::string>> done = {});
    void startConsoleEchoCalibration(std::string busId, std::int64_t seconds,
                                     Done<EchoCalibrationStart> done);
    void startStationEchoCalibration(std::int64_t seconds, Done<EchoCalibrationStart> done);
    void consoleEchoCalibrationActive(Done<bool> done);
    void consoleEchoCalibrationResults(Done<std::vector<EchoCalibrationResult>> done);
    void setEchoReferenceDevice(std::string deviceId, Done<> done = {});

    // ---- Readers --------------------------------------------------------------------------------------
    const std::shared_ptr<MediaEngine>& media() const noexcept { return media_; }
    void show(Done<ShowConfig> done);
    // The running show and its generation, read together: what edits are made from.
    void runningShow(Done<RunningShow> done);
    void recentTranscripts(Done<std::vector<TranscriptPayload>> done);
    void persistenceWarning(Done<std::optional<std::string>> done);
    void configEpoch(Done<std::int64_t> done);
    void silenceActive(Done<bool> done);

    // ---- Event log and history -------------------------------------------------------------------------
    // Type code to display label of every event type.
    static const std::map<std::string, std::string>& logLabels();
    void recentLogEntries(std::int64_t limit, Done<std::vector<ShowStore::LogEntry>> done);
    void recentPttHistory(std::int64_t limit, Done<std::vector<ShowStore::StoredPttSession>> done);
    void storedTranscripts(std::int64_t limit, Done<std::vector<ShowStore::StoredTranscript>> done);
    void searchTranscripts(std::string query, std::int64_t limit,
                           Done<std::vector<ShowStore::StoredTranscript>> done);
    void clearHistory(Done<> done = {});
    void exportLogsCSV(Done<std::string> done);

    // ---- Show library and templates ----------------------------------------------------------------------
    // The stored shows under the names they run with: a name stored before the text rules comes cleaned
    // (it stays stored as it is).
    void listShows(Done<std::vector<ShowSummary>> done);
    // Makes an empty show with the built-in defaults and runs it.
    void createShow(std::string name, Done<ShowCreation> done = {});
    // Runs a stored show; every device joins again. The error text when the stored show cannot run.
    void activateShow(std::string id, Done<std::optional<std::string>> done = {});
    // The copy's id; it is not run. It is named after the source's name as listed.
    void duplicateShow(std::string id, Done<std::optional<std::string>> done = {});
    void renameShow(std::string id, std::string name, Done<> done = {});
    // False for the running show, which cannot be deleted.
    void deleteShow(std::string id, Done<bool> done = {});
    // Closes every device's connection with `code`; the devices stay paired and join again.
    void disconnectAllDevices(CloseCode code, Done<> done = {});
    // Named as a show made from each is named (cleaned; the show inside's name when nothing is left).
    void listUserTemplates(Done<std::vector<ShowStore::UserTemplate>> done);
    void saveCurrentAsTemplate(std::string name, Done<> done = {});
    void createShowFromTemplate(std::string templateId, std::string name, Done<ShowCreation> done = {});
    void deleteUserTemplate(std::string id, Done<> done = {});

    // ---- Show and system archives -------------------------------------------------------------------------
    // The running show as a show archive file (JSON).
    void exportShowArchive(Done<ArchiveExport> done);
    // Runs the show of a show archive file; none, or the text that says why the file was refused.
    void importShowArchive(Bytes file, Done<std::optional<std::string>> done = {});
    // The whole store as a sealed system archive file. Devices keep talking meanwhile: only the snapshot
    // is taken on the strand.
    void exportSystemArchive(std::string appVersion, Done<ArchiveExport> done);
    // Replaces the store with a system archive's contents and reloads the engine from it; every
    // connection is closed. None, or the text that says why the file was refused.
    void restoreSystemArchive(Bytes file, Done<std::optional<std::string>> done = {});

    struct Core;
    struct Runtime;

private:
    friend struct ShowEngineAccess;     // the Asio side, "OVServerKit/Engine/EngineExecutor.hpp"
    friend struct ShowEngineTestAccess; // white-box tests

    // Queues work onto the strand; a failure escaping it is logged and the engine goes on.
    void post(std::function<void(Core&)> work);
    template <class R, class F>
    void query(Done<R> done, F read) {
        post([done = std::move(done), read = std::move(read)](Core& core) mutable {
            if (done) done(read(core));
        });
    }

    std::shared_ptr<MediaEngine> media_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<Runtime> runtime_; // declared last: its threads stop first
};

} // namespace ov
