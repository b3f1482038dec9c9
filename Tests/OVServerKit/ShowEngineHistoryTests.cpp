// The history as the operator sees it: the CSV export's quoting and size, the bounds of the history reads,
// and the retention of the event log and the talk-session history.

#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>

namespace ov::test {
namespace {

using Core = ShowEngine::Core;

// The UTF-8 byte order mark and the column titles, without a line end: each row brings its own
// leading "\n", so an export of an empty log is this string alone.
const std::string kHeader = "\xEF\xBB\xBF"
                            "זמן,אירוע,פרטים";

// `rows` rows in one statement: event-log entries typed "E<n>", talk sessions "s<n>" starting in pairs of
// equal seconds, transcripts "t<n>"; n counts from 1 in insertion order.
void fill(ShowStore& store, const std::string& table, int rows) {
    // Counts up from the seed row 1 while x < rows, so rows = 3 gives 1, 2, 3. The seed comes out
    // in any case: rows = 0 would still insert one row.
    const std::string numbers = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                                std::to_string(rows) + ") ";
    // All entries share one time, so only the id tells older from newer. A name other than the two
    // tested here fills the transcripts.
    if (table == "event_logs")
        store.database().exec(numbers + "INSERT INTO event_logs(type, at, payload_json) "
                                        "SELECT 'E' || x, '2024-05-01T10:00:00Z', '{}' FROM n");
    else if (table == "ptt_sessions")
        store.database().exec(numbers + "INSERT INTO ptt_sessions(session_id, from_role_id, from_device_id, "
                                        "target_roles_json, started_at) SELECT 's' || x, 'foh', 'd1', '[]', "
                                        "printf('2024-05-01T%08d', x / 2) FROM n");
    else
        store.database().exec(numbers + "INSERT INTO transcripts(id, session_id, from_role_id, targets_json, "
                                        "text, language, created_at) SELECT 't' || x, 's' || x, 'foh', '[]', "
                                        "'words', 'he', printf('2024-05-01T%08d', x) FROM n");
}

std::int64_t rowCount(ShowStore& store, const std::string& table) {
    return std::stoll(*store.database().query("SELECT count(*) AS n FROM " + table).at(0).at("n"));
}

// The oldest surviving row's name ("E<n>" / "s<n>").
std::string oldest(ShowStore& store, const std::string& table) {
    // Sessions 2 and 3 both start at 1 (x / 2 in whole numbers), so the rowid has to break the
    // tie. An empty table has no row 0, and at(0) throws.
    const auto sql = table == "event_logs"
                         ? "SELECT type AS name FROM event_logs ORDER BY id LIMIT 1"
                         : "SELECT session_id AS name FROM ptt_sessions ORDER BY started_at, rowid LIMIT 1";
    return *store.database().query(sql).at(0).at("name");
}

// Returns once every job queued on the maintenance pool so far has run (it runs one job at a time).
void drainMaintenancePool(EngineHarness& h) {
    // Lives on this stack frame; the wait below holds the frame until the job has set it.
    std::promise<void> drained;
    // Queued from the core, behind whatever a preceding sweep has already handed to the pool.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.tasks->offload(Core::TaskPort::Pool::maintenance, [&drained] { drained.set_value(); });
    });
    drained.get_future().wait();
}

std::string exportCsv(EngineHarness& h) {
    return h.get<std::string>([&](auto d) { h.engine->exportLogsCSV(d); });
}

TEST(ShowEngineHistory, CsvQuotesWhatCouldBreakARow) {
    EngineHarness h;
    h.store->clearLogs();
    EXPECT_EQ(exportCsv(h), kHeader);

    struct Case {
        std::string type;
        std::string at;
        std::string payloadJson;
        // Expected line without its leading "\n". The time is quoted only if it needs it, the
        // other two columns in every row; a quote inside a quoted field is doubled.
        std::string row;
    };
    // Types and times other than the engine's own come from restored archives.
    const std::vector<Case> cases{
        {"PTT_STOP", "2024-05-01T10:00:00Z", R"({"role":"foh"})",
         R"(2024-05-01T10:00:00Z,"שידור הסתיים","{""role"":""foh""}")"},
        {"QUICK_MESSAGE", "2024-05-01T10:00:01Z", ShowStore::logPayloadJson({{"label", "say \"go\""}}),
         R"(2024-05-01T10:00:01Z,"הודעה מהירה","{""label"":""say \""go\""""}")"},
        {"MYSTERY", "2024-05-01T10:00:02Z", "{}", R"(2024-05-01T10:00:02Z,"MYSTERY","{}")"},
        {"BAD\"TYPE\nX,Y", "2024-05-01T10:00:03Z", "{}", "2024-05-01T10:00:03Z,\"BAD\"\"TYPE\nX,Y\",\"{}\""},
        {"PTT_STOP", "10:00, \"late\"", "{}", R"("10:00, ""late""","שידור הסתיים","{}")"},
        {"PTT_STOP", "line\r\nbreak", "{}", "\"line\r\nbreak\",\"שידור הסתיים\",\"{}\""},
    };
    std::string expected = kHeader;
    for (const auto& c : cases) {
        // Bound parameters carry quotes, commas and line breaks into the table unchanged.
        h.store->database().query("INSERT INTO event_logs(type, at, payload_json) VALUES(?,?,?)",
                                  {c.type, c.at, c.payloadJson});
        expected += "\n" + c.row;
    }
    // Rows are expected in insertion order, not by time: "10:00, ..." sorts before "2024-..." as
    // text, yet stands fifth.
    EXPECT_EQ(exportCsv(h), expected);
}

TEST(ShowEngineHistory, ExportHoldsTheNewest20000OldestFirst) {
    EngineHarness h;
    h.store->clearLogs();
    // Five more than the export holds, so E1 to E5 drop out and E6 is the first row.
    fill(*h.store, "event_logs", 20005);
    const auto csv = exportCsv(h);
    // One line break before each of the 20000 rows and none after the last.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 20000);
    EXPECT_EQ(csv.substr(0, kHeader.size() + 1), kHeader + "\n");
    // The row is 20 characters of time, a comma, "E6" with its quotes (4), a comma, "{}" with its
    // quotes (4) and the line break: 31.
    EXPECT_EQ(csv.substr(kHeader.size() + 1, 31), R"(2024-05-01T10:00:00Z,"E6","{}")"
                                                  "\n");
    EXPECT_TRUE(csv.ends_with("\n2024-05-01T10:00:00Z,\"E20005\",\"{}\"")) << csv.substr(csv.size() - 60);
}

TEST(ShowEngineHistory, ReadLimitsAreClampedBeforeTheStore) {
    EngineHarness h;
    h.store->clearLogs();
    // One row above the cap of 20000, so a read that ignored the cap would return 20001 and be
    // noticed.
    for (const char* table : {"event_logs", "ptt_sessions", "transcripts"})
        fill(*h.store, table, 20001);

    using Read = std::function<std::size_t(std::int64_t)>;
    const std::vector<std::pair<const char*, Read>> reads{
        {"recentLogEntries",
         [&](std::int64_t limit) {
             return h
                 .get<std::vector<ShowStore::LogEntry>>([&](auto d) { h.engine->recentLogEntries(limit, d); })
                 .size();
         }},
        {"recentPttHistory",
         [&](std::int64_t limit) {
             return h
                 .get<std::vector<ShowStore::StoredPttSession>>(
                     [&](auto d) { h.engine->recentPttHistory(limit, d); })
                 .size();
         }},
        {"storedTranscripts",
         [&](std::int64_t limit) {
             return h
                 .get<std::vector<ShowStore::StoredTranscript>>(
                     [&](auto d) { h.engine->storedTranscripts(limit, d); })
                 .size();
         }},
        {"searchTranscripts",
         [&](std::int64_t limit) {
             // "word" is found in the text "words" of all the rows, so the limit alone decides the
             // size.
             return h
                 .get<std::vector<ShowStore::StoredTranscript>>(
                     [&](auto d) { h.engine->searchTranscripts("word", limit, d); })
                 .size();
         }},
    };
    // A negative limit would mean "no limit" to SQLite.
    const std::vector<std::pair<std::int64_t, std::size_t>> limits{
        {-1, 0},        {std::numeric_limits<std::int64_t>::min(), 0},     {0, 0}, {7, 7},
        {20001, 20000}, {std::numeric_limits<std::int64_t>::max(), 20000},
    };
    // Runs each of the four reads with each limit; the message names the pair that failed.
    for (const auto& [name, read] : reads)
        for (const auto& [limit, size] : limits)
            EXPECT_EQ(read(limit), size) << name << " limit " << limit;
}

TEST(ShowEngineHistory, RetentionKeepsTheNewestAtTheFirstSweepThenHourly) {
    constexpr int keep = int(Core::historyRetention);
    EngineHarness::Setup setup;
    setup.manualClock = true;
    // The rows are put in through the setup, so both tables are ten over the limit before the
    // first sweep.
    setup.prepareStore = [](ShowStore& store) {
        fill(store, "event_logs", keep + 10);
        fill(store, "ptt_sessions", keep + 10);
    };
    EngineHarness h(setup);
    auto expectKept = [&](std::int64_t rows, const std::string& oldestEntry,
                          const std::string& oldestSession) {
        EXPECT_EQ(rowCount(*h.store, "event_logs"), rows);
        EXPECT_EQ(oldest(*h.store, "event_logs"), oldestEntry);
        EXPECT_EQ(rowCount(*h.store, "ptt_sessions"), rows);
        EXPECT_EQ(oldest(*h.store, "ptt_sessions"), oldestSession);
    };

    // The ten oldest of keep + 10 go, which leaves number 11 as the oldest. Sessions s10 and s11
    // start in the same second (10 / 2 = 11 / 2 = 5), so the cut falls inside a pair and must
    // follow insertion order.
    h.sweep();
    // The deletion runs on the maintenance pool; counting before it is drained would race with it.
    drainMaintenancePool(h);
    expectKept(keep, "E11", "s11");

    // Not again within the hour, however often the sweep runs.
    h.store->log("LATE", {}, "2024-05-01T11:00:00Z");
    // As text "T11:" sorts after the zero-padded "T0..." times of the filled rows, so this session
    // counts as the newest.
    h.store->recordPttStart("late", "foh", "d1", {}, "2024-05-01T11:00:00Z");
    h.advance(std::chrono::minutes(59));
    h.sweep();
    drainMaintenancePool(h);
    // Both tables stay one row over the limit, which shows that the sweep at 59 minutes deleted
    // nothing.
    expectKept(keep + 1, "E11", "s11");

    // 59 + 1 minutes: exactly one hour after the first retention is enough for the next.
    h.advance(std::chrono::minutes(1));
    h.sweep();
    drainMaintenancePool(h);
    expectKept(keep, "E12", "s12");

    // A store at the limit loses nothing.
    h.advance(std::chrono::hours(1));
    // Retention is due again here, so the unchanged counts come from the limit and not from the
    // hourly wait.
    h.sweep();
    drainMaintenancePool(h);
    expectKept(keep, "E12", "s12");
}

} // namespace
} // namespace ov::test
