#include "OVPersistence/ShowStore.hpp"

#include "OVFoundation/DataDirectory.hpp"

namespace ov {

namespace {

// Creates the data directory before the database member opens its file; the folders it creates are the
// owner's alone (0700), one that exists already stays as it is.
std::filesystem::path databasePath(const std::filesystem::path& directory) {
    createPrivateDirectories(directory);
    return directory / ShowStore::fileName;
}

} // namespace

const std::vector<std::string>& ShowStore::migrations() {
    // Every statement is IF NOT EXISTS, so a script that runs again over existing tables changes nothing.
    static const std::vector<std::string> scripts{
        R"sql(
CREATE TABLE IF NOT EXISTS shows (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    config_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS system_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    role_id TEXT NOT NULL,
    last_seen TEXT NOT NULL
);
)sql",
        R"sql(
CREATE TABLE IF NOT EXISTS transcripts (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    from_role_id TEXT NOT NULL,
    targets_json TEXT NOT NULL,
    text TEXT NOT NULL,
    confidence REAL,
    language TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS transcripts_created ON transcripts(created_at);
)sql",
        R"sql(
CREATE TABLE IF NOT EXISTS event_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    at TEXT NOT NULL,
    payload_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS event_logs_at ON event_logs(at);
CREATE TABLE IF NOT EXISTS ptt_sessions (
    session_id TEXT PRIMARY KEY,
    from_role_id TEXT NOT NULL,
    from_device_id TEXT NOT NULL,
    target_roles_json TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    end_reason TEXT
);
CREATE INDEX IF NOT EXISTS ptt_sessions_started ON ptt_sessions(started_at);
)sql",
        R"sql(
CREATE TABLE IF NOT EXISTS user_templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql",
        R"sql(
CREATE TABLE IF NOT EXISTS manager_accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    username TEXT NOT NULL COLLATE NOCASE UNIQUE,
    password_hash TEXT NOT NULL,
    password_salt TEXT NOT NULL,
    kind TEXT NOT NULL,
    permissions_json TEXT NOT NULL,
    group_ids_json TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL
);
)sql",
    };
    return scripts;
}

ShowStore::ShowStore(const std::filesystem::path& directory) : database_(databasePath(directory)) {
    database_.migrate(migrations());
}

std::optional<std::string> ShowStore::setting(const std::string& key) {
    auto rows = database_.query("SELECT value FROM system_settings WHERE key=?", {key});
    if (rows.empty()) return std::nullopt;
    auto it = rows.front().find("value");
    return it == rows.front().end() ? std::nullopt : it->second;
}

void ShowStore::setSetting(const std::string& key, const std::string& value) {
    database_.query("INSERT INTO system_settings(key, value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
                    "value=excluded.value",
                    {key, value});
}

void ShowStore::deleteSetting(const std::string& key) {
    database_.query("DELETE FROM system_settings WHERE key=?", {key});
}

} // namespace ov
