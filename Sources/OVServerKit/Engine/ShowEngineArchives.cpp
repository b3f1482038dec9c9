// Show archives (one show as a JSON file) and system archives (the whole store, sealed).

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Log.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using ArchiveError = ShowEngine::ArchiveError;
using ArchiveExport = ShowEngine::ArchiveExport;
using Outcome = std::optional<std::string>;

constexpr std::string_view kNotShowArchive = "הקובץ אינו גיבוי מופע תקין";
constexpr std::string_view kForeignShowArchive = "הקובץ אינו גיבוי של Tessavane Orvanta";
constexpr std::string_view kNewerShowArchive = "הגיבוי נוצר בגרסה חדשה יותר של התוכנה — עדכנו את התוכנה";
constexpr std::string_view kShowInvalid = "הגיבוי לא עבר בדיקת תקינות: ";
constexpr std::string_view kShowImportFailed = "שחזור הגיבוי נכשל: ";

constexpr std::string_view kNoStore = "אין מסד נתונים פעיל";
constexpr std::string_view kNotSystemArchive = "הקובץ אינו גיבוי-מערכת של Tessavane Orvanta";
constexpr std::string_view kOtherKind = "הקובץ הוא גיבוי מסוג אחר (אולי גיבוי-מופע?)";
constexpr std::string_view kNewerSystemArchive = "הגיבוי נוצר בגרסה חדשה יותר — עדכנו את התוכנה";
constexpr std::string_view kRestoreFailed = "שחזור מסד הנתונים נכשל: ";
constexpr std::string_view kTooLargeToRestore = "הגיבוי גדול מדי לשחזור בתחנה זו";
constexpr std::string_view kStopped = "התחנה נעצרה — הפעולה בוטלה";
constexpr std::string_view kNoBackupKey = "מפתח הגיבוי של התחנה אינו זמין — בדקו את קובץ המפתח";

constexpr const char* kShowDomain = "show-archive";
constexpr const char* kSystemDomain = "system-archive";

// Codes of the "system-archive" domain.
enum SystemArchiveCode : std::int64_t {
    noStore = 1,       // the engine runs without a store
    notRestorable = 2, // the sealed archive is beyond what this build opens
    databaseFailed = 3,
    encodingFailed = 4,
    engineStopped = 5,
    noBackupKey = 6, // the station's key file could not be used
};

// Deeper than any show document nests. The parser builds a node per level, so a file of nothing but
// brackets would cost gigabytes; it is refused before parsing.
constexpr int kMaxShowArchiveDepth = 64;

bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string joined(std::string_view head, std::string_view tail) {
    std::string out(head);
    out += tail;
    return out;
}

std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- Opening a system archive (archive pool) -----------------------------------------------------------

// The tables of a system archive file, or the text that refuses it; the checks and texts in their order.
std::variant<std::string, ShowStore::Dump> openSystemArchive(const Bytes& file, std::string_view key) {
    Bytes payload;
    try {
        payload = TOVXContainer::unpack(file, key);
    } catch (const ContainerError& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        return joined(kRestoreFailed, e.what());
    }
    SystemArchiveBody body;
    try {
        body = SystemArchiveBody::decode(asText(payload));
    } catch (const json::DecodeError&) {
        return std::string(kNotSystemArchive);
    } catch (const std::exception& e) {
        return joined(kRestoreFailed, e.what());
    }
    if (body.format != SystemArchiveBody::formatName) return std::string(kOtherKind);
    if (body.version > SystemArchiveBody::currentVersion) return std::string(kNewerSystemArchive);
    return std::move(body.tables);
}

// ---- Reloading the engine after a restore (strand) -----------------------------------------------------

// The show the restored "active_show_id" names, when the store holds it and it passes validation; with the
// built-in defaults.
std::optional<ShowConfig> restoredActiveShow(Core& core) {
    std::optional<ShowConfig> stored;
    try {
        if (auto id = core.store->setting(SettingKey::activeShowId)) stored = core.store->loadShow(*id);
    } catch (const std::exception& e) {
        core.logger->warn("restored active show not read: {}", e.what());
        return std::nullopt;
    }
    if (!stored) return std::nullopt;
    // Stored texts run as they were, without what the text rules leave out.
    ShowTexts::cleanStored(*stored);
    try {
        engine_detail::readyToRun(*stored);
    } catch (const std::exception& e) {
        core.logger->warn("restored active show not run, it fails validation: {}", e.what());
        return std::nullopt;
    }
    return stored;
}

// A media change that fails leaves the media engine as it was; the reload goes on without it.
template <class Step>
void restoreMediaStep(Core& core, std::string_view what, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        core.logger->error("{} after the restore failed: {}", what, e.what());
    }
}

// Everything the engine holds that the old database backed goes: connections and sign-ins, devices,
// transcripts, hand-overs, alerts and the countdown; then it runs what the restored store says.
void reloadAfterRestore(Core& core) {
    // The routing pushed on the way may fail; the database is replaced already, so the reload goes on.
    restoreMediaStep(core, "disconnecting the devices",
                     [&] { core.disconnectAllDevices(CloseCode::showChanged); });
    // Talk of a device whose record had no connection would otherwise outlive it.
    for (const auto& session : core.coordinator.list())
        restoreMediaStep(core, "ending a talk",
                         [&] { core.stopSessions(session.fromDeviceId, Core::SessionEnd::showChanged); });
    std::vector<Uuid> remaining;
    for (const auto& [id, state] : core.connections)
        remaining.push_back(id);
    for (const auto& id : remaining)
        core.closeAndForget(id, CloseCode::showChanged);
    // The accounts table was replaced: no session may act on rights it no longer has, and a sign-in checked
    // off the strand meanwhile is checked again.
    core.managers.clear();
    core.accountsGeneration += 1;
    core.handoverAsks.clear();
    core.handoverGrants.clear();
    core.takeoverEligible.clear();
    core.alerts.clear();
    core.alertOrder.clear();
    core.cancelSetlistCountdown();

    std::optional<ShowConfig> restored = restoredActiveShow(core);
    if (!restored) {
        // The running show stays: the database must hold it and name it, or the next start runs another.
        // Named before the reload below, which then reads it back.
        core.persistShow();
        try {
            core.store->setActiveShowId(core.show.id);
        } catch (const std::exception& e) {
            core.logger->warn("active show not stored after the restore: {}", e.what());
        }
    }

    // Devices, transcripts and the stored epoch as a start reads them.
    std::set<std::string> pairedBefore;
    for (const auto& [id, record] : core.devices)
        pairedBefore.insert(id);
    const std::int64_t epochBefore = core.configEpoch;
    core.devices.clear();
    core.recentTranscripts.clear();
    ShowConfig scratch = core.show;
    core.loadFromStore(scratch);
    // Devices must never see the epoch fall, whatever the archive held.
    core.configEpoch = std::max(epochBefore, core.configEpoch);

    // A device the archive does not know pairs again with the code: its media token goes now.
    for (const auto& id : pairedBefore)
        if (!core.devices.contains(id))
            restoreMediaStep(core, "revoking a media token", [&] { core.media->revoke(id); });
    restoreMediaStep(core, "routing", [&] { core.pushRouting(); });

    if (restored) {
        core.applyShowUpdate(std::move(*restored));
    } else {
        core.persistConfigEpoch();
    }

    std::optional<std::string> restoredCode;
    if (core.adoptRestoredPairingCode) restoredCode = readPairingCode(*core.store);
    if (restoredCode) {
        core.pairingCode = *restoredCode;
    } else if (!core.pairingCode.empty()) {
        try {
            core.store->setSetting(SettingKey::pairingCode, core.pairingCode);
        } catch (const std::exception& e) {
            core.logger->warn("pairing code not stored after the restore: {}", e.what());
        }
    }

    std::string shows = "0";
    try {
        shows = std::to_string(core.store->listShows().size());
    } catch (const std::exception&) {
    }
    core.log("SYSTEM_RESTORED", {{"shows", shows}});
}

// The restore proper, on the strand in one step: no device message is handled between the tables and the
// engine's reload.
Outcome applyRestore(Core& core, const ShowStore::Dump& tables) {
    // Entries logged before the restore land before it, not on top of the restored log.
    core.flushLog();
    try {
        core.store->systemRestore(tables);
    } catch (const std::exception& e) {
        return joined(kRestoreFailed, e.what());
    }
    // Whichever show runs from now on, an edit made from the one before the restore must not land on it:
    // the archive may hold the same id with other content. Changed before the reload, which may stop early.
    core.showGeneration += 1;
    // The database is the archive's now: that is the outcome, whatever part of the reload fails.
    try {
        reloadAfterRestore(core);
    } catch (const std::exception& e) {
        core.logger->error("the engine's reload after the restore stopped early: {}", e.what());
    }
    return std::nullopt;
}

} // namespace

// ---- Show archive -----------------------------------------------------------------------------------------

ShowEngine::ArchiveExport ShowEngine::Core::exportShowArchive() {
    try {
        return toBytes(ShowArchive::init(show, std::chrono::system_clock::now()).encode());
    } catch (const std::exception& e) {
        return ArchiveError{kShowDomain, 1, e.what()};
    }
}

void ShowEngine::Core::importShowArchive(Bytes file, std::function<void(std::optional<std::string>)> done) {
    if (file.size() > archiveFileLimit) return done(std::string(kNotShowArchive));
    // Parsing a file of many megabytes takes a while: it is read on the archive pool, and only the checks
    // of the show and the switch to it run here, in one step.
    TaskPort* port = tasks;
    auto read = [port, done, file = std::move(file)]() mutable {
        std::optional<ShowArchive> archive;
        try {
            const std::string_view text = asText(file);
            if (!nestsDeeperThan(text, kMaxShowArchiveDepth))
                if (auto parsed = json::parse(text)) archive = ShowArchive::fromJson(*parsed);
        } catch (const std::exception&) {
            archive.reset();
        }
        Bytes().swap(file);
        port->reenter([archive = std::move(archive), done = std::move(done)](Core& core) mutable {
            if (core.stopped) return done(std::string(kStopped));
            if (!archive) return done(std::string(kNotShowArchive));
            done(core.applyShowArchive(std::move(*archive)));
        });
    };
    try {
        tasks->offload(TaskPort::Pool::archive, std::move(read));
    } catch (const std::exception& e) {
        done(joined(kShowImportFailed, e.what()));
    }
}

std::optional<std::string> ShowEngine::Core::applyShowArchive(ShowArchive archive) {
    if (archive.format != ShowArchive::formatName) return std::string(kForeignShowArchive);
    if (archive.version > ShowArchive::currentVersion) return std::string(kNewerShowArchive);
    try {
        engine_detail::readyToRun(archive.show);
    } catch (const ValidationFault& fault) {
        return joined(kShowInvalid, fault.message);
    } catch (const std::exception& e) {
        return joined(kShowImportFailed, e.what());
    }

    // A countdown of the show being replaced must not act on the imported one.
    cancelSetlistCountdown();
    const std::string id = archive.show.id;
    showGeneration += 1;
    applyShowUpdate(std::move(archive.show));
    // The imported show is the one to run at the next start, and the library must not offer to delete it.
    if (store) {
        try {
            store->setActiveShowId(id);
        } catch (const std::exception& e) {
            logger->warn("imported show not made the active one: {}", e.what());
        }
    }
    return std::nullopt;
}

// ---- System archive ---------------------------------------------------------------------------------------

void ShowEngine::Core::exportSystemArchive(const std::string& appVersion,
                                           std::function<void(ArchiveExport)> done) {
    if (!store) return done(ArchiveError{kSystemDomain, noStore, std::string(kNoStore)});
    // Never sealed without the station's key: no station holding the key could open the file.
    if (backupKey.empty()) return done(ArchiveError{kSystemDomain, noBackupKey, std::string(kNoBackupKey)});
    const SystemTime now = std::chrono::system_clock::now();
    // Only the snapshot is taken here, in one read transaction; encoding and sealing a large store take
    // seconds and run off the strand, so that talk and heartbeats go on meanwhile.
    ShowStore::Dump dump;
    try {
        flushLog();
        dump = store->systemDump();
    } catch (const std::exception& e) {
        return done(ArchiveError{kSystemDomain, databaseFailed, e.what()});
    }

    TaskPort* port = tasks;
    auto seal = [port, limit = archiveFileLimit, key = backupKey, done,
                 body = SystemArchiveBody::init(appVersion, now, std::move(dump))]() mutable {
        ArchiveExport result;
        try {
            const std::string text = SystemArchiveBody::encode(std::move(body));
            Bytes sealed = TOVXContainer::pack(asBytes(text), key);
            // A backup is only worth keeping when this station can read it back.
            if (sealed.size() > limit || !TOVXContainer::unpackWouldAccept(sealed, text.size()))
                result = ArchiveError{kSystemDomain, notRestorable, std::string(kTooLargeToRestore)};
            else
                result = std::move(sealed);
        } catch (const std::exception& e) {
            result = ArchiveError{kSystemDomain, encodingFailed, e.what()};
        }
        try {
            port->reenter([result = std::move(result), done = std::move(done)](Core& core) mutable {
                if (core.stopped)
                    return done(ArchiveError{kSystemDomain, engineStopped, std::string(kStopped)});
                // Logged after the dump, so the archive never holds the entry of its own making.
                if (std::holds_alternative<Bytes>(result))
                    core.log("SHOW_BACKUP_CREATED", {{"scope", "system"}});
                done(std::move(result));
            });
        } catch (const std::exception& e) {
            ov::log::engine()->error("system archive not handed back: {}", e.what());
        }
    };
    try {
        tasks->offload(TaskPort::Pool::archive, std::move(seal));
    } catch (const std::exception& e) {
        done(ArchiveError{kSystemDomain, encodingFailed, e.what()});
    }
}

void ShowEngine::Core::restoreSystemArchive(Bytes file,
                                            std::function<void(std::optional<std::string>)> done) {
    if (!store) return done(std::string(kNoStore));
    if (backupKey.empty()) return done(std::string(kNoBackupKey));
    // Refused before anything is read: unpacking and decoding cost several times the file's size.
    if (file.size() > archiveFileLimit)
        return done(std::string(ContainerError::description(ContainerError::Kind::corrupt)));

    TaskPort* port = tasks;
    auto open = [port, key = backupKey, done, file = std::move(file)]() mutable {
        auto opened = openSystemArchive(file, key);
        Bytes().swap(file);
        try {
            port->reenter([opened = std::move(opened), done = std::move(done)](Core& core) mutable {
                if (core.stopped) return done(std::string(kStopped));
                if (auto* refusal = std::get_if<std::string>(&opened)) return done(std::move(*refusal));
                auto outcome = applyRestore(core, std::get<ShowStore::Dump>(opened));
                done(std::move(outcome));
            });
        } catch (const std::exception& e) {
            ov::log::engine()->error("opened system archive not handed back: {}", e.what());
        }
    };
    try {
        tasks->offload(TaskPort::Pool::archive, std::move(open));
    } catch (const std::exception& e) {
        done(joined(kRestoreFailed, e.what()));
    }
}

} // namespace ov
