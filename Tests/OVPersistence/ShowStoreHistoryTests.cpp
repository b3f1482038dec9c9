#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

#include <algorithm>
#include <limits>
#include <thread>

using namespace ov;

namespace {

class HistoryTest : public StoreTest {
protected:
    // `rows` entries typed "E<n>" in one statement, n from 1.
    void fillLog(int rows) {
        store->database().exec(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
            std::to_string(rows) +
            ") INSERT INTO event_logs(type, at, payload_json) SELECT 'E' || x, 't', '{}' FROM n");
    }
    std::vector<std::string> logIds() {
        std::vector<std::string> ids;
        for (const auto& row : store->database().query("SELECT id FROM event_logs ORDER BY id"))
            ids.push_back(*row.at("id"));
        return ids;
    }
    std::vector<std::string> sessionIds() {
        std::vector<std::string> ids;
        for (const auto& session : store->recentPttSessions(-1))
            ids.push_back(session.sessionId);
        return ids;
    }

    ShowStore::StoredTranscript transcript(const std::string& id, const std::string& text,
                                           const std::string& createdAt) {
        return {id, "session-" + id, "role-a", {"role-b", "role-c"}, text, std::nullopt, "he", createdAt};
    }
};

} // namespace

TEST_F(HistoryTest, LogEntriesNewestFirstWithSortedPayload) {
    store->log("PTT_START", {{"role", "במה"}, {"at", "a/b"}}, "2024-05-01T18:30:00Z");
    store->log("DEVICE_DISCONNECTED", {}, "2024-05-01T18:31:00Z");
    auto logs = store->recentLogs(10);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_GT(logs[0].id, logs[1].id);
    EXPECT_EQ(logs[0],
              (ShowStore::LogEntry{logs[0].id, "DEVICE_DISCONNECTED", "2024-05-01T18:31:00Z", "{}"}));
    EXPECT_EQ(logs[1].payloadJson, R"({"at":"a\/b","role":"במה"})");
    ASSERT_EQ(store->recentLogs(1).size(), 1u);
    EXPECT_EQ(store->recentLogs(1)[0].type, "DEVICE_DISCONNECTED");
}

TEST_F(HistoryTest, ClearedLogNeverReusesIds) {
    store->log("A", {}, "t");
    store->log("B", {}, "t");
    const auto highest = store->recentLogs(1)[0].id;
    store->recordPttStart("s1", "r", "d", {}, "t");
    store->clearLogs();
    EXPECT_TRUE(store->recentLogs(10).empty());
    EXPECT_TRUE(store->recentPttSessions(10).empty());
    store->log("C", {}, "t");
    EXPECT_GT(store->recentLogs(1)[0].id, highest);
}

TEST_F(HistoryTest, PruneKeepsNewest) {
    for (int i = 0; i < 5; ++i)
        store->log("E" + std::to_string(i), {}, "t");
    store->pruneLogs(-1);
    EXPECT_EQ(store->recentLogs(100).size(), 5u);
    store->pruneLogs(2);
    auto logs = store->recentLogs(100);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].type, "E4");
    EXPECT_EQ(logs[1].type, "E3");
    store->pruneLogs(0);
    EXPECT_TRUE(store->recentLogs(100).empty());
}

TEST_F(HistoryTest, PruneLogsKeepsTheNewestIdsAcrossSteps) {
    // The first case's ids are 1 to 12, so the boundary (id 10) has more digits than the rows below it.
    const std::vector<std::pair<int, std::int64_t>> cases{
        {12, 3}, {25007, 3}, {25007, 10000}, {25007, 25006}, {25007, 0}, {25007, -1}, {5, 5}, {5, 100},
    };
    for (const auto& [rows, keep] : cases) {
        store->clearLogs();
        fillLog(rows);
        auto expected = logIds();
        if (keep >= 0 && keep < rows) expected.erase(expected.begin(), expected.end() - keep);
        EXPECT_EQ(store->pruneLogs(keep), std::int64_t(rows - expected.size())) << rows << " keep " << keep;
        EXPECT_EQ(logIds(), expected) << rows << " keep " << keep;
    }
}

TEST_F(HistoryTest, PruneTalkSessionsByStartThenRow) {
    // Newest first: s4, then s5 and s1 (same start, s5 the later row), then s3 and s2 likewise.
    const std::vector<std::string> newestFirst{"s4", "s5", "s1", "s3", "s2"};
    for (std::int64_t keep = -1; keep <= 6; ++keep) {
        store->clearLogs();
        const std::pair<const char*, const char*> sessions[] = {{"s1", "2024-05-01T10:00:02Z"},
                                                                {"s2", "2024-05-01T10:00:01Z"},
                                                                {"s3", "2024-05-01T10:00:01Z"},
                                                                {"s4", "2024-05-01T10:00:03Z"},
                                                                {"s5", "2024-05-01T10:00:02Z"}};
        for (const auto& [id, at] : sessions)
            store->recordPttStart(id, "foh", "d1", {}, at);
        ASSERT_EQ(sessionIds(), newestFirst);
        const auto kept = keep < 0 ? 5 : std::min<std::int64_t>(keep, 5);
        EXPECT_EQ(store->prunePttSessions(keep), 5 - kept) << "keep " << keep;
        EXPECT_EQ(sessionIds(), std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + kept))
            << "keep " << keep;
    }

    // Over several steps: what survives is exactly what the history read showed first.
    store->clearLogs();
    store->database().exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 25007) "
                           "INSERT INTO ptt_sessions(session_id, from_role_id, from_device_id, "
                           "target_roles_json, started_at) SELECT 's' || x, 'r', 'd', '[]', "
                           "printf('%08d', (x * 7919) % 5000) FROM n");
    auto expected = sessionIds();
    expected.resize(10001);
    EXPECT_EQ(store->prunePttSessions(10001), 25007 - 10001);
    EXPECT_EQ(sessionIds(), expected);
}

TEST_F(HistoryTest, PruneNeverTakesEntriesWrittenMeanwhile) {
    fillLog(60000);
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            store->log("NEW", {}, "t");
    });
    store->pruneLogs(50000);
    writer.join();
    const auto count = [&](const char* sql) {
        return std::stoll(*store->database().query(sql).at(0).at("n"));
    };
    EXPECT_EQ(count("SELECT count(*) AS n FROM event_logs WHERE type = 'NEW'"), 300);
    const auto total = count("SELECT count(*) AS n FROM event_logs");
    EXPECT_GE(total, 50000);
    EXPECT_LE(total, 50300);
}

TEST_F(HistoryTest, TalkSessionsKeepFirstStartAndTakeLastEnd) {
    store->recordPttStart("s1", "role-a", "dev-1", {"role-b"}, "2024-05-01T18:30:00Z");
    store->recordPttStart("s1", "role-x", "dev-x", {}, "2024-05-01T18:40:00Z");
    store->recordPttStart("s2", "role-c", "dev-2", {"role-a", "role-b"}, "2024-05-01T18:35:00Z");
    store->recordPttEnd("s1", "2024-05-01T18:30:05Z", "released");
    store->recordPttEnd("s1", "2024-05-01T18:30:09Z", "watchdog");
    store->recordPttEnd("unknown", "x", "released");

    auto sessions = store->recentPttSessions(10);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], (ShowStore::StoredPttSession{"s2",
                                                        "role-c",
                                                        "dev-2",
                                                        {"role-a", "role-b"},
                                                        "2024-05-01T18:35:00Z",
                                                        std::nullopt,
                                                        std::nullopt}));
    EXPECT_EQ(sessions[1], (ShowStore::StoredPttSession{"s1",
                                                        "role-a",
                                                        "dev-1",
                                                        {"role-b"},
                                                        "2024-05-01T18:30:00Z",
                                                        "2024-05-01T18:30:09Z",
                                                        "watchdog"}));
    EXPECT_EQ(store->recentPttSessions(1).size(), 1u);
}

TEST_F(HistoryTest, TranscriptsRoundTripAndUpdateOnlyTextAndConfidence) {
    auto first = transcript("transcript-1", "שלום", "2024-05-01T18:30:00Z");
    first.confidence = 0.87;
    store->saveTranscript(first);
    auto plain = transcript("transcript-2", "no confidence", "2024-05-01T18:31:00Z");
    plain.language = std::nullopt;
    store->saveTranscript(plain);

    auto list = store->recentTranscripts(10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], plain);
    EXPECT_EQ(list[1], first);
    EXPECT_EQ(store->database()
                  .query("SELECT confidence FROM transcripts WHERE id='transcript-1'")
                  .at(0)
                  .at("confidence"),
              "0.87");

    auto changed = transcript("transcript-1", "updated", "2030-01-01T00:00:00Z");
    changed.sessionId = "other";
    changed.targetRoleIds = {};
    changed.confidence = 0.5;
    store->saveTranscript(changed);
    auto again = store->recentTranscripts(10)[1];
    EXPECT_EQ(again.text, "updated");
    EXPECT_EQ(again.confidence, 0.5);
    EXPECT_EQ(again.sessionId, first.sessionId);
    EXPECT_EQ(again.targetRoleIds, first.targetRoleIds);
    EXPECT_EQ(again.createdAt, first.createdAt);
}

TEST_F(HistoryTest, DamagedListColumnReadsAsEmpty) {
    store->saveTranscript(transcript("t1", "text", "2024-05-01T18:30:00Z"));
    store->recordPttStart("s1", "r", "d", {"x"}, "t");
    for (const char* bad : {"oops", "[1,2]", "{\"a\":1}"}) {
        store->database().query("UPDATE transcripts SET targets_json=?", {bad});
        store->database().query("UPDATE ptt_sessions SET target_roles_json=?", {bad});
        auto t = store->recentTranscripts(1).at(0);
        EXPECT_TRUE(t.targetRoleIds.empty()) << bad;
        EXPECT_EQ(t.text, "text");
        EXPECT_TRUE(store->recentPttSessions(1).at(0).targetRoleIds.empty()) << bad;
    }
}

TEST_F(HistoryTest, SearchMatchesQueryLiterally) {
    const std::vector<std::pair<std::string, std::string>> texts{
        {"t1", "50% louder"},  {"t2", "500 louder"}, {"t3", "a_b here"},  {"t4", "axb here"},
        {"t5", "back\\slash"}, {"t6", "Mic CHECK"},  {"t7", "it's done"}, {"t8", "שלום לכולם"},
    };
    int minute = 10;
    for (const auto& [id, text] : texts)
        store->saveTranscript(transcript(id, text, "2024-05-01T18:" + std::to_string(minute++) + ":00Z"));

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"50%", {"t1"}},      {"a_b", {"t3"}},
        {"\\", {"t5"}},       {"check", {"t6"}},
        {"'s", {"t7"}},       {"לכולם", {"t8"}},
        {"%' OR 1=1 --", {}}, {"", {"t8", "t7", "t6", "t5", "t4", "t3", "t2", "t1"}},
    };
    for (const auto& [query, expected] : cases) {
        std::vector<std::string> ids;
        for (const auto& t : store->searchTranscripts(query, 100))
            ids.push_back(t.id);
        EXPECT_EQ(ids, expected) << "query: " << query;
    }
    EXPECT_EQ(store->searchTranscripts("louder", 1).size(), 1u);
}

TEST_F(HistoryTest, NonFiniteConfidenceIsStoredAsNull) {
    // "nan" or "inf" in the column would read back as a number that no JSON can carry.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double value : values) {
        auto t = transcript("t1", "text", "2024-05-01T18:30:00Z");
        t.confidence = 0.5;
        store->saveTranscript(t);
        t.confidence = value;
        store->saveTranscript(t); // an update, too, must clear the old value
        EXPECT_EQ(store->database().query("SELECT typeof(confidence) AS t FROM transcripts").at(0).at("t"),
                  "null")
            << value;
        EXPECT_EQ(store->recentTranscripts(1).at(0).confidence, std::nullopt) << value;
    }
    // Rows an older build wrote with such texts read as having no confidence.
    for (const char* stored : {"nan", "inf", "-inf", "Inf", "1e999"}) {
        store->database().query("UPDATE transcripts SET confidence=?", {stored});
        EXPECT_EQ(store->recentTranscripts(1).at(0).confidence, std::nullopt) << stored;
    }
}
