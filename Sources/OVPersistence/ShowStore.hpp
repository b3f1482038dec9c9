#pragma once

#include "OVDomain/ShowConfig.hpp"
#include "OVPersistence/Database.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The station's persistent store: shows, settings, known devices, event log, talk sessions, transcripts,
// user templates and manager accounts, in one SQLite file in the data directory. Any thread may call it;
// every statement runs under the database's one lock.
class ShowStore {
public:
    static constexpr const char* fileName = "orvanta2.sqlite";

    // The tables a system dump covers, in the order dump and restore walk them.
    static constexpr std::array<std::string_view, 8> systemTables{
        "shows",      "system_settings", "devices",        "transcripts",
        "event_logs", "ptt_sessions",    "user_templates", "manager_accounts",
    };

    // The schema, one script per version; a file's user version says how many of them it has.
    static const std::vector<std::string>& migrations();

    struct ShowSummary {
        std::string id;
        std::string name;
        std::string updatedAt;
        bool operator==(const ShowSummary&) const = default;
    };

    struct KnownDevice {
        std::string id;
        std::string name;
        std::string roleId;
        bool operator==(const KnownDevice&) const = default;
    };

    struct LogEntry {
        std::int64_t id = 0;
        std::string type;
        std::string at;
        std::string payloadJson;
        bool operator==(const LogEntry&) const = default;
    };

    struct StoredPttSession {
        std::string sessionId;
        std::string fromRoleId;
        std::string fromDeviceId;
        std::vector<std::string> targetRoleIds;
        std::string startedAt;
        std::optional<std::string> endedAt;
        std::optional<std::string> endReason;
        bool operator==(const StoredPttSession&) const = default;
    };

    struct StoredTranscript {
        std::string id;
        std::string sessionId;
        std::string fromRoleId;
        std::vector<std::string> targetRoleIds;
        std::string text;
        std::optional<double> confidence;
        std::optional<std::string> language;
        std::string createdAt;
        bool operator==(const StoredTranscript&) const = default;
    };

    struct ManagerAccount {
        std::string id;
        std::string name;
        std::string username;
        std::string kind;
        std::vector<std::string> permissions;
        std::vector<std::string> groupIds;
        bool active = true;
        bool operator==(const ManagerAccount&) const = default;
    };

    // saveManagerAccount's refusal of a user name that another account already signs in with (compared as
    // the column compares it, without regard to letter case): the caller can tell the operator so.
    class UsernameTaken : public DatabaseError {
    public:
        UsernameTaken() : DatabaseError(Kind::invalidData, "the user name is already taken") {}
    };

    struct UserTemplate {
        std::string id;
        std::string name;
        std::string payloadJson;
        std::string updatedAt;
        bool operator==(const UserTemplate&) const = default;
    };

    // Table name to its rows, every column as text or NULL.
    using Dump = std::map<std::string, Database::Rows>;

    // Creates the directory with its missing parents (mode 0700), opens "orvanta2.sqlite" in it (0600, as
    // are its -wal and -shm files) and migrates the schema.
    // Throws std::filesystem::filesystem_error or DatabaseError; no store exists afterwards.
    explicit ShowStore(const std::filesystem::path& directory);

    // Settings
    std::optional<std::string> setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    void deleteSetting(const std::string& key);

    // Shows, the active show and known devices
    void saveShow(const ShowConfig& show);
    std::optional<ShowConfig> loadShow(const std::string& id);
    std::vector<ShowSummary> listShows();
    void deleteShow(const std::string& id);
    std::optional<std::string> activeShowId();
    void setActiveShowId(const std::string& id);
    void upsertDevice(const std::string& id, const std::string& name, const std::string& roleId);
    std::vector<KnownDevice> knownDevices();
    void forgetDevice(const std::string& id);

    // Event log
    void log(const std::string& type, const std::map<std::string, std::string>& payload,
             const std::string& at);

    // One entry for logBatch; `payloadJson` is the text logPayloadJson makes of the payload map.
    struct NewLogEntry {
        std::string type;
        std::string at;
        std::string payloadJson;
        bool operator==(const NewLogEntry&) const = default;
    };
    // The stored form of a payload, exactly as log() writes it: compact JSON object, keys sorted, every
    // solidus escaped. Throws json::EncodeError (text that is not UTF-8).
    static std::string logPayloadJson(const std::map<std::string, std::string>& payload);
    // Writes the entries in list order in one transaction: all of them or, when it throws, none. The rows
    // are those log() would write, ids increasing along the list. An empty list touches nothing.
    void logBatch(const std::vector<NewLogEntry>& entries);
    std::vector<LogEntry> recentLogs(std::int64_t limit);
    void clearLogs();
    // Deletes every entry but the newest `keep` (by id) and returns how many went. 0 empties the log; a
    // negative count is no limit and deletes nothing. Works in steps of a bounded number of rows, each its
    // own short transaction, so other callers are never held up long; an entry written meanwhile is only
    // ever deleted when `keep` newer ones exist by then.
    // `keepGoing`, when given, is asked before every step; false ends the prune there (a stopping station).
    std::int64_t pruneLogs(std::int64_t keep, const std::function<bool()>& keepGoing = {});

    // Talk sessions
    void recordPttStart(const std::string& sessionId, const std::string& fromRoleId,
                        const std::string& fromDeviceId, const std::vector<std::string>& targetRoleIds,
                        const std::string& at);
    void recordPttEnd(const std::string& sessionId, const std::string& at, const std::string& reason);
    // Latest start first; sessions that started in the same second, latest row first.
    std::vector<StoredPttSession> recentPttSessions(std::int64_t limit);
    // Deletes every session row but the newest `keep` (latest start, then latest row, as recentPttSessions
    // orders them) and returns how many went; `keep` and the steps as for pruneLogs.
    std::int64_t prunePttSessions(std::int64_t keep, const std::function<bool()>& keepGoing = {});

    // Transcripts
    void saveTranscript(const StoredTranscript& transcript);
    std::vector<StoredTranscript> recentTranscripts(std::int64_t limit);
    // Texts containing `query` literally: "%", "_" and "\" in the query match only themselves.
    std::vector<StoredTranscript> searchTranscripts(const std::string& query, std::int64_t limit);

    // Manager accounts; the password's salt and hash are columns only, never returned.
    std::vector<ManagerAccount> listManagerAccounts();
    // Throws UsernameTaken, and stores nothing, when another account has the user name.
    void saveManagerAccount(const ManagerAccount& account, const std::optional<std::string>& password);
    void deleteManagerAccount(const std::string& id);
    std::optional<ManagerAccount> verifyManagerAccount(const std::string& username,
                                                       const std::string& password);

    // User templates
    void saveUserTemplate(const UserTemplate& userTemplate);
    std::vector<UserTemplate> listUserTemplates();
    void deleteUserTemplate(const std::string& id);

    // System dump and restore. A dump is one snapshot, read in one transaction. A restore replaces the
    // tables in one transaction: when any row fails, or a row lacks its key (or an event-log id is not an
    // integer below 2^63-1), every table stays as it was and DatabaseError is thrown.
    Dump systemDump();
    void systemRestore(const Dump& dump);

    // The connection, for maintenance and tests.
    Database& database() { return database_; }

private:
    Database database_;
};

} // namespace ov
