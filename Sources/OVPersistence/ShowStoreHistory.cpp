#include "OVFoundation/Json.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreRows.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace ov {

using namespace storerows;

namespace {

std::optional<double> confidenceValue(const Database::Row& row) {
    auto value = optionalText(row, "confidence");
    if (!value) return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    // Older builds stored "nan" and "inf" as text; such a value is no confidence and could not go on the
    // wire (JSON has no non-finite numbers).
    if (!std::isfinite(out)) return std::nullopt;
    return out;
}

// The shortest decimal text that reads back as the same double (0.87 stays "0.87").
std::string shortestDecimal(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

ShowStore::StoredTranscript transcriptFromRow(const Database::Row& row) {
    return {
        text(row, "id"),   text(row, "session_id"), text(row, "from_role_id"),     list(row, "targets_json"),
        text(row, "text"), confidenceValue(row),    optionalText(row, "language"), text(row, "created_at")};
}

std::vector<ShowStore::StoredTranscript> transcriptsFrom(const Database::Rows& rows) {
    std::vector<ShowStore::StoredTranscript> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(transcriptFromRow(row));
    return out;
}

// "%" + query + "%", with LIKE's wildcards and the escape character itself escaped by a backslash, so
// that every character of the query matches only itself.
std::string containsPattern(const std::string& query) {
    std::string out;
    out.reserve(query.size() + 10);
    out.push_back('%');
    for (char c : query) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

} // namespace

// ---- Event log -------------------------------------------------------------------------------------

namespace {
constexpr const char* kInsertLog = "INSERT INTO event_logs(type, at, payload_json) VALUES(?,?,?)";
} // namespace

std::string ShowStore::logPayloadJson(const std::map<std::string, std::string>& payload) {
    return encodeJson(json::encode(payload));
}

void ShowStore::log(const std::string& type, const std::map<std::string, std::string>& payload,
                    const std::string& at) {
    std::string payloadJson = logPayloadJson(payload);
    database_.query(kInsertLog, {type, at, std::move(payloadJson)});
}

void ShowStore::logBatch(const std::vector<NewLogEntry>& entries) {
    if (entries.empty()) return;
    // One commit for the whole list: the commit, not the insert, is what costs.
    database_.transaction([&](Database::Transaction& tx) {
        auto insert = tx.prepare(kInsertLog);
        Database::Params params(3);
        for (const auto& entry : entries) {
            params[0] = entry.type;
            params[1] = entry.at;
            params[2] = entry.payloadJson;
            insert.run(params);
        }
    });
}

std::vector<ShowStore::LogEntry> ShowStore::recentLogs(std::int64_t limit) {
    std::vector<LogEntry> out;
    for (const auto& row :
         database_.query("SELECT id, type, at, payload_json FROM event_logs ORDER BY id DESC "
                         "LIMIT ?",
                         {decimal(limit)}))
        out.push_back(
            {integer(row, "id"), text(row, "type"), text(row, "at"), text(row, "payload_json", "{}")});
    return out;
}

void ShowStore::clearLogs() {
    // Two statements, not one transaction: an entry logged in between survives.
    database_.query("DELETE FROM event_logs");
    database_.query("DELETE FROM ptt_sessions");
}

namespace {

// Rows one prune step deletes at most. Each step is its own transaction, so that a prune of a long-grown
// table holds the database lock for a few tens of milliseconds at a time, never for the seconds or minutes
// the whole job can take. Event-log rows go in id order, touching few pages; every talk session also leaves
// its random place in the session-id index, about one page each, so its steps are smaller.
constexpr std::int64_t kLogPruneStep = 2000;
constexpr std::int64_t kSessionPruneStep = 64;
// Between two steps: the lock is not fair, and without a pause the next step would take it again before a
// caller woken by the last one got its turn.
constexpr auto kPrunePause = std::chrono::milliseconds(1);

// Runs `remove` (one DELETE of at most `step` rows, bound to `params`) until a step deletes fewer rows;
// returns the rows deleted. The boundary is found again in every step, inside the step's transaction, so
// whatever was written, cleared or restored between two steps is judged afresh.
std::int64_t pruneInSteps(Database& database, const char* remove, const Database::Params& params,
                          std::int64_t step, const std::function<bool()>& keepGoing) {
    std::int64_t total = 0;
    for (;;) {
        if (keepGoing && !keepGoing()) return total;
        std::int64_t deleted = 0;
        database.transaction([&](Database::Transaction& tx) {
            tx.query(remove, params);
            deleted = integer(tx.query("SELECT changes() AS n").at(0), "n");
        });
        total += deleted;
        if (deleted < step) return total;
        std::this_thread::sleep_for(kPrunePause);
    }
}

} // namespace

std::int64_t ShowStore::pruneLogs(std::int64_t keep, const std::function<bool()>& keepGoing) {
    if (keep < 0) return 0;
    if (keep == 0)
        return pruneInSteps(
            database_, "DELETE FROM event_logs WHERE id IN (SELECT id FROM event_logs ORDER BY id LIMIT ?1)",
            {decimal(kLogPruneStep)}, kLogPruneStep, keepGoing);
    // Below the keep-th newest id, found by walking the primary key from its top: the newest rows are never
    // read, let alone compared against a list of them. No such row (keep or fewer rows): nothing goes.
    return pruneInSteps(database_,
                        "DELETE FROM event_logs WHERE id IN (SELECT id FROM event_logs WHERE id < "
                        "(SELECT id FROM event_logs ORDER BY id DESC LIMIT 1 OFFSET CAST(?1 AS INTEGER)) "
                        "ORDER BY id LIMIT ?2)",
                        {decimal(keep - 1), decimal(kLogPruneStep)}, kLogPruneStep, keepGoing);
}

// ---- Talk sessions ---------------------------------------------------------------------------------

void ShowStore::recordPttStart(const std::string& sessionId, const std::string& fromRoleId,
                               const std::string& fromDeviceId, const std::vector<std::string>& targetRoleIds,
                               const std::string& at) {
    std::string targets = encodeList(targetRoleIds);
    database_.query("INSERT INTO ptt_sessions(session_id, from_role_id, from_device_id, target_roles_json, "
                    "started_at)\nVALUES(?,?,?,?,?) ON CONFLICT(session_id) DO NOTHING",
                    {sessionId, fromRoleId, fromDeviceId, std::move(targets), at});
}

void ShowStore::recordPttEnd(const std::string& sessionId, const std::string& at, const std::string& reason) {
    database_.query("UPDATE ptt_sessions SET ended_at=?, end_reason=? WHERE session_id=?",
                    {at, reason, sessionId});
}

std::vector<ShowStore::StoredPttSession> ShowStore::recentPttSessions(std::int64_t limit) {
    std::vector<StoredPttSession> out;
    // Sessions that started in the same second come newest row first, the order pruning keeps them in.
    for (const auto& row : database_.query(
             "SELECT * FROM ptt_sessions ORDER BY started_at DESC, rowid DESC LIMIT ?", {decimal(limit)}))
        out.push_back({text(row, "session_id"), text(row, "from_role_id"), text(row, "from_device_id"),
                       list(row, "target_roles_json"), text(row, "started_at"), optionalText(row, "ended_at"),
                       optionalText(row, "end_reason")});
    return out;
}

std::int64_t ShowStore::prunePttSessions(std::int64_t keep, const std::function<bool()>& keepGoing) {
    if (keep < 0) return 0;
    // Newest means latest start, and of sessions that started in the same second the later row. The index on
    // started_at holds the rowid too, so both the boundary and the oldest rows come from the index alone.
    if (keep == 0)
        return pruneInSteps(database_,
                            "DELETE FROM ptt_sessions WHERE rowid IN (SELECT rowid FROM ptt_sessions "
                            "ORDER BY started_at, rowid LIMIT ?1)",
                            {decimal(kSessionPruneStep)}, kSessionPruneStep, keepGoing);
    return pruneInSteps(database_,
                        "DELETE FROM ptt_sessions WHERE rowid IN (SELECT rowid FROM ptt_sessions "
                        "WHERE (started_at, rowid) < (SELECT started_at, rowid FROM ptt_sessions "
                        "ORDER BY started_at DESC, rowid DESC LIMIT 1 OFFSET CAST(?1 AS INTEGER)) "
                        "ORDER BY started_at, rowid LIMIT ?2)",
                        {decimal(keep - 1), decimal(kSessionPruneStep)}, kSessionPruneStep, keepGoing);
}

// ---- Transcripts -----------------------------------------------------------------------------------

void ShowStore::saveTranscript(const StoredTranscript& transcript) {
    std::string targets = encodeList(transcript.targetRoleIds);
    // A non-finite confidence is no confidence: NULL, never the text "nan" or "inf".
    Database::Value confidence;
    if (transcript.confidence && std::isfinite(*transcript.confidence))
        confidence = shortestDecimal(*transcript.confidence);
    database_.query("INSERT INTO transcripts(id, session_id, from_role_id, targets_json, text, confidence, "
                    "language, created_at)\nVALUES(?,?,?,?,?,?,?,?)\nON CONFLICT(id) DO UPDATE SET "
                    "text=excluded.text, confidence=excluded.confidence",
                    {transcript.id, transcript.sessionId, transcript.fromRoleId, std::move(targets),
                     transcript.text, std::move(confidence), transcript.language, transcript.createdAt});
}

std::vector<ShowStore::StoredTranscript> ShowStore::recentTranscripts(std::int64_t limit) {
    return transcriptsFrom(
        database_.query("SELECT * FROM transcripts ORDER BY created_at DESC LIMIT ?", {decimal(limit)}));
}

std::vector<ShowStore::StoredTranscript> ShowStore::searchTranscripts(const std::string& query,
                                                                      std::int64_t limit) {
    return transcriptsFrom(database_.query(
        "SELECT * FROM transcripts WHERE text LIKE ? ESCAPE '\\' ORDER BY created_at DESC LIMIT ?",
        {containsPattern(query), decimal(limit)}));
}

} // namespace ov
