// The event log: the one writer every engine operation uses (batched off the strand by the event-log
// writer), the labels of the event types, the history reads, clearing and the CSV export.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"

#include <algorithm>
#include <iostream>

namespace ov {

namespace {

constexpr std::string_view kLogWriteFailed = "⚠️ רישום יומן נכשל: ";
constexpr std::string_view kLogQueueFull = "too many entries waiting for the database";

std::int64_t clampedLimit(std::int64_t limit) {
    return std::clamp<std::int64_t>(limit, 0, ShowEngine::Core::maxHistoryRead);
}

// One CSV field in double quotes, every double quote inside doubled.
void appendQuoted(std::string& out, std::string_view field) {
    out.push_back('"');
    for (char c : field) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
}

// Times stay bare as stored; one that could break its row (a restored archive can carry any text) is
// quoted. A valid time never needs it.
void appendTime(std::string& out, std::string_view at) {
    if (at.find_first_of(",\"\r\n") == std::string_view::npos)
        out.append(at);
    else
        appendQuoted(out, at);
}

} // namespace

const std::map<std::string, std::string>& ShowEngine::logLabels() {
    static const std::map<std::string, std::string> labels{
        {"DEVICE_CONNECTED", "מכשיר התחבר"},
        {"DEVICE_DISCONNECTED", "מכשיר התנתק"},
        {"DEVICE_CONNECTION_REPLACED", "חיבור הוחלף"},
        {"DEVICE_ROLE_ASSIGNED", "תפקיד שויך"},
        {"DEVICE_UNPAIRED", "שיוך בוטל"},
        {"PTT_START", "שידור התחיל"},
        {"PTT_STOP", "שידור הסתיים"},
        {"PTT_WATCHDOG_STOP", "שידור נעצר אוטומטית"},
        {"QUICK_MESSAGE", "הודעה מהירה"},
        {"ALERT_ACKNOWLEDGED", "אישור קבלה"},
        {"FORCE_MUTE", "השתקה"},
        {"CONFIG_UPDATED", "המופע עודכן"},
        {"ROLE_HANDOVER_REQUESTED", "בקשת העברת תפקיד"},
        {"ROLE_HANDOVER_APPROVED", "העברת תפקיד אושרה"},
        {"ROLE_HANDOVER_DECLINED", "העברת תפקיד נדחתה"},
        {"ROLE_TAKEN_OVER", "השתלטות על תפקיד"},
        {"PAIRING_CODE_ROTATED", "קוד השיוך הוחלף"},
        {"PAIRING_REJECTED", "שיוך נדחה"},
        {"SETLIST_UPDATED", "סט-ליסט עודכן"},
        {"SETLIST_LIVE", "סט-ליסט חי"},
        {"SETLIST_AUTO_GO", "מעבר אוטומטי לשיר"},
        {"SETLIST_ALERT", "התראת שיר"},
        {"SETLIST_ALERT_CANCELLED", "התראת שיר בוטלה"},
        {"SHOW_TIMER_STARTED", "טיימר הופעל"},
        {"SHOW_TIMER_CANCELLED", "טיימר בוטל"},
        {"SHOW_CREATED", "מופע חדש נוצר"},
        {"SHOW_DUPLICATED", "מופע שוכפל"},
        {"SHOW_IMPORTED", "מופע יובא"},
        {"SHOW_RENAMED", "מופע נקרא מחדש"},
        {"SHOW_DELETED", "מופע נמחק"},
        {"SHOW_ACTIVATED", "מופע הופעל"},
        {"SHOW_CREATED_FROM_TEMPLATE", "מופע נוצר מתבנית"},
        {"STAGE_CUE", "קיו במה"},
        {"ADMIN_ANNOUNCEMENT", "כריזה"},
        {"ADMIN_LOGIN", "כניסת מנהל"},
        {"ADMIN_LOGIN_FAILED", "כניסת מנהל נכשלה"},
        {"TEAM_ADMIN_CREATED", "חשבון מנהל נוצר"},
        {"TEAM_ADMIN_UPDATED", "חשבון מנהל עודכן"},
        {"TEAM_ADMIN_DELETED", "חשבון מנהל נמחק"},
        {"CONSOLE_TEST_TONE", "צליל בדיקה בקונסולה"},
        {"ECHO_CALIBRATION", "כיול הד"},
        {"SYSTEM_RESTORED", "המערכת שוחזרה"},
        {"SHOW_BACKUP_CREATED", "גיבוי נוצר"},
        {"HISTORY_CLEARED", "ההיסטוריה נוקתה"},
        {"TRANSCRIPT_FINAL", "תמלול"},
        {"SILENCE_MODE_ON", "מצב שקט הופעל"},
        {"SILENCE_MODE_OFF", "מצב שקט כובה"},
        {"TEMPLATE_SAVED", "תבנית נשמרה"},
        {"TEMPLATE_DELETED", "תבנית נמחקה"},
    };
    return labels;
}

// ---- Writing
// --------------------------------------------------------------------------------------------------------

void ShowEngine::Core::log(const std::string& type, const std::map<std::string, std::string>& payload) {
    log(type, payload, std::chrono::system_clock::now());
}

void ShowEngine::Core::log(const std::string& type, const std::map<std::string, std::string>& payload,
                           SystemTime at) {
    if (!logWriter) return;
    // The operator loses one history line; the operation that logged goes on. A payload that cannot be
    // encoded fails in append(), a full queue refuses the entry: both are reported like a failed write.
    try {
        if (!logWriter->append(type, payload, at)) std::cout << kLogWriteFailed << kLogQueueFull << std::endl;
    } catch (const std::exception& e) {
        std::cout << kLogWriteFailed << e.what() << std::endl;
    }
}

void ShowEngine::Core::flushLog() {
    if (logWriter) logWriter->flush();
}

// ---- Reading, clearing, export
// ----------------------------------------------------------------------------------------

namespace {

// A failing read gives nothing, as a missing store does.
template <class Read>
auto orNothing(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::vector<ShowStore::LogEntry> ShowEngine::Core::readLogs(ShowStore& store, std::int64_t limit) {
    return orNothing([&] { return store.recentLogs(clampedLimit(limit)); });
}

std::vector<ShowStore::StoredPttSession> ShowEngine::Core::readPttHistory(ShowStore& store,
                                                                          std::int64_t limit) {
    return orNothing([&] { return store.recentPttSessions(clampedLimit(limit)); });
}

std::vector<ShowStore::StoredTranscript> ShowEngine::Core::readTranscripts(ShowStore& store,
                                                                           std::int64_t limit) {
    return orNothing([&] { return store.recentTranscripts(clampedLimit(limit)); });
}

std::vector<ShowStore::StoredTranscript>
ShowEngine::Core::readTranscriptSearch(ShowStore& store, const std::string& query, std::int64_t limit) {
    return orNothing([&] { return store.searchTranscripts(query, clampedLimit(limit)); });
}

std::vector<ShowStore::LogEntry> ShowEngine::Core::recentLogEntries(std::int64_t limit) {
    if (!store) return {};
    flushLog();
    return readLogs(*store, limit);
}

void ShowEngine::Core::clearHistory() {
    if (store) {
        // Entries still queued would otherwise land after the clearing.
        flushLog();
        try {
            store->clearLogs();
        } catch (const std::exception& e) {
            logger->warn("history not cleared: {}", e.what());
        }
    }
    log("HISTORY_CLEARED");
}

namespace {

// The entries, newest first as the store gives them, as the CSV file: header, then oldest first.
std::string csvOf(const std::vector<ShowStore::LogEntry>& entries) {
    std::string csv = "\xEF\xBB\xBF"
                      "זמן,אירוע,פרטים";
    const auto& labels = ShowEngine::logLabels();
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        auto label = labels.find(e->type);
        csv.push_back('\n');
        appendTime(csv, e->at);
        csv.push_back(',');
        // A type from a restored archive may hold anything, quotes and line breaks included.
        appendQuoted(csv,
                     label != labels.end() ? std::string_view(label->second) : std::string_view(e->type));
        csv.push_back(',');
        appendQuoted(csv, e->payloadJson);
    }
    return csv;
}

} // namespace

void ShowEngine::Core::exportLogsCSV(std::function<void(std::string)> done) {
    if (!store) return done(csvOf({}));
    // Every entry logged so far is in the store before it is read.
    flushLog();
    // Reading and writing out 20,000 rows takes tens of milliseconds: off the strand, so talk goes on.
    TaskPort* port = tasks;
    tasks->offload(TaskPort::Pool::archive, [port, store = store, done = std::move(done)]() mutable {
        port->reenter([csv = csvOf(readLogs(*store, maxHistoryRead)), done = std::move(done)](Core&) mutable {
            done(std::move(csv));
        });
    });
}

// ---- Retention
// ------------------------------------------------------------------------------------------------------

void ShowEngine::Core::pruneHistoryWhenDue(EngineClock::time_point now) {
    if (!store) return;
    if (lastHistoryPrune && now - *lastHistoryPrune < historyPruneInterval) return;
    lastHistoryPrune = now;
    // Off the strand: a store grown long before retention existed takes a minute to cut down. The store
    // works in short steps, each finding the keep-th newest committed row again, so the strand's own store
    // calls (a restore's replacement of the tables included) wait for one step at most, and entries still
    // queued in the log writer, which get higher ids, are never among the deleted.
    tasks->offload(TaskPort::Pool::maintenance, [store = store, stop = pruneStop] {
        const auto keepGoing = [&stop] { return !stop->load(std::memory_order_relaxed); };
        // Each table on its own: a failure of one leaves the other pruned.
        const auto prune = [&](const char* what, auto&& run) {
            try {
                if (const auto deleted = run(); deleted > 0)
                    log::engine()->info("history pruned to the newest {}: {} {}", historyRetention, deleted,
                                        what);
            } catch (const std::exception& e) {
                log::engine()->warn("{} not pruned: {}", what, e.what());
            }
        };
        prune("event-log entries", [&] { return store->pruneLogs(historyRetention, keepGoing); });
        prune("talk sessions", [&] { return store->prunePttSessions(historyRetention, keepGoing); });
    });
}

// ---- Helpers for what peers give us
// --------------------------------------------------------------------------------------

namespace engine_detail {

std::string joinIds(const std::vector<std::string>& ids) {
    std::string joined;
    for (const auto& id : ids) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(id);
    }
    return joined;
}

std::string loggedName(std::string_view name) {
    if (name.size() <= ShowEngine::Core::maxLoggedNameGraphemes) return std::string(name);
    return text::prefixGraphemes(name, ShowEngine::Core::maxLoggedNameGraphemes);
}

std::string printableName(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : loggedName(name)) {
        if (c < 0x20 || c == 0x7F) {
            out.append("\\x").push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

} // namespace engine_detail

} // namespace ov
