// The event log written to the operator's CSV file (whole or not at all, failures told), and the quick
// feed: its append rule and its rebuilding from the event log, also from rows a real engine logged.

#include "OVFoundation/Time.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/HistoryFiles.hpp"
#include "OrvantaMac/Model/QuickFeedEntry.hpp"

#include "FileTestHelpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

using test::at;
using test::modeOf;
using test::readFile;
using test::writeFile;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kCsv =
    "\xEF\xBB\xBFtime,type,payload\n2026-03-14T19:05:00Z,QUICK_MESSAGE,\"{\"\"label\"\":\"\"מוכנים\"\"}\"\n";

TEST(HistoryCsv, WritesTheWholeTextAndKeepsWhatTheFileWas) {
    TempDir dir;
    // A new file: the user's usual mode for new files.
    const mode_t previousMask = ::umask(027);
    const fs::path fresh = dir.path / "log.csv";
    EXPECT_EQ(writeHistoryCsv(fresh, kCsv), std::nullopt);
    ::umask(previousMask);
    EXPECT_EQ(readFile(fresh), kCsv);
    EXPECT_EQ(modeOf(fresh), 0640u);

    // Replacing a file keeps its mode.
    const fs::path existing = dir.path / "shared.csv";
    writeFile(existing, "an older and much longer export that must not show through the new one");
    fs::permissions(existing, fs::perms(0604));
    EXPECT_EQ(writeHistoryCsv(existing, "a,b\n"), std::nullopt);
    EXPECT_EQ(readFile(existing), "a,b\n");
    EXPECT_EQ(modeOf(existing), 0604u);

    // Through a link, the file it names is written and the link stays.
    fs::create_directory(dir.path / "reports");
    writeFile(dir.path / "reports" / "tonight.csv", "old");
    fs::create_symlink("reports/tonight.csv", dir.path / "latest.csv");
    EXPECT_EQ(writeHistoryCsv(dir.path / "latest.csv", kCsv), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir.path / "latest.csv"));
    EXPECT_EQ(readFile(dir.path / "reports" / "tonight.csv"), kCsv);

    EXPECT_EQ(namesIn(dir.path),
              (std::vector<std::string>{"latest.csv", "log.csv", "reports", "shared.csv"}));
}

// A write that cannot happen says why, and leaves the old file whole and no temporary file beside it.
TEST(HistoryCsv, FailuresAreToldAndLeaveTheOldFile) {
    struct Case {
        const char* name;
        const char* path; // inside the temporary folder
        const char* reason;
        bool fullDisk = false;
    };
    const std::vector<Case> cases = {
        {"folder missing", "no-such-folder/log.csv", "No such file or directory"},
        {"path under a file", "report.csv/log.csv", "Not a directory"},
        {"a folder at the path", "folder.csv", "Is a directory"},
        {"disk full", "report.csv", "File too large", true},
        // Named as the operator picked it, not as the file the link leads to.
        {"disk full, through a link", "latest.csv", "File too large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path / "report.csv", "yesterday's export");
        fs::create_symlink("report.csv", dir.path / "latest.csv");
        fs::create_directory(dir.path / "folder.csv");
        const auto before = namesIn(dir.path);
        std::optional<std::string> error;
        {
            // Files may grow only to 16 bytes meanwhile, as on a full disk; root included.
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous{};
            ::getrlimit(RLIMIT_FSIZE, &previous);
            rlimit limited = previous;
            if (c.fullDisk) limited.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &limited);
            error = writeHistoryCsv(dir.path / c.path, kCsv);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousHandler);
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        // The file the operator chose, never the temporary file beside it.
        EXPECT_NE(error->find((dir.path / c.path).string() + ":"), std::string::npos) << *error;
        EXPECT_EQ(readFile(dir.path / "report.csv"), "yesterday's export");
        EXPECT_EQ(namesIn(dir.path), before);
    }
    EXPECT_TRUE(writeHistoryCsv({}, kCsv).has_value());
}

QuickFeedEntry entry(std::string id, SystemTime time) {
    QuickFeedEntry e;
    e.id = std::move(id);
    e.at = time;
    return e;
}

std::vector<std::string> ids(const std::vector<QuickFeedEntry>& feed) {
    std::vector<std::string> out;
    for (const auto& e : feed)
        out.push_back(e.id);
    return out;
}

TEST(QuickFeed, AppendKeepsTimeOrderUniqueIdsAndTheNewestForty) {
    const SystemTime t0 = at("2026-03-14T19:00:00Z");
    std::vector<QuickFeedEntry> feed;
    EXPECT_TRUE(appendQuickFeed(feed, entry("b", t0 + 2s)));
    EXPECT_TRUE(appendQuickFeed(feed, entry("a", t0 + 1s)));  // older: goes before
    EXPECT_TRUE(appendQuickFeed(feed, entry("c", t0 + 2s)));  // same time: after the one already there
    EXPECT_FALSE(appendQuickFeed(feed, entry("a", t0 + 9s))); // known id: nothing changes
    EXPECT_EQ(ids(feed), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(feed[0].at, t0 + 1s);

    for (int i = 0; i < 37; ++i)
        EXPECT_TRUE(
            appendQuickFeed(feed, entry("n" + std::to_string(i), t0 + 10s + std::chrono::seconds(i))));
    ASSERT_EQ(feed.size(), kQuickFeedLimit);
    EXPECT_TRUE(appendQuickFeed(feed, entry("newest", t0 + 1h))); // the 41st drops the oldest
    EXPECT_EQ(feed.size(), kQuickFeedLimit);
    EXPECT_EQ(feed.front().id, "b");
    EXPECT_EQ(feed.back().id, "newest");

    const auto full = feed;
    EXPECT_FALSE(appendQuickFeed(feed, entry("ancient", t0))); // older than all forty: never shown
    EXPECT_EQ(feed, full);
}

ShowStore::LogEntry row(std::int64_t id, std::string type, std::string time, std::string payload) {
    return ShowStore::LogEntry{id, std::move(type), std::move(time), std::move(payload)};
}

TEST(QuickFeed, EntryFromALogRow) {
    const SystemTime now = at("2030-01-01T00:00:00Z");
    struct Case {
        const char* payload;
        const char* time;
        std::optional<QuickFeedEntry> expected;
    };
    const auto made = [](std::string from, std::vector<std::string> targets, std::string label,
                         SystemTime t) {
        return QuickFeedEntry{"log-42", std::move(from), std::move(targets), std::move(label), 0, t};
    };
    const std::vector<Case> cases = {
        {R"({"from":"foh","label":"Ready?","targets":"monitors stage"})", "2026-03-14T19:05:00Z",
         made("foh", {"monitors", "stage"}, "Ready?", at("2026-03-14T19:05:00Z"))},
        {R"({"from":"foh","label":"Go","targets":"  monitors  stage "})", "2026-03-14T19:05:00.250+02:00",
         made("foh", {"monitors", "stage"}, "Go", at("2026-03-14T17:05:00.250Z"))},
        {R"({"label":"מוכנים"})", "2026-03-14T19:05:00Z", made("", {}, "מוכנים", at("2026-03-14T19:05:00Z"))},
        {R"({"from":"foh","label":"x","targets":""})", "yesterday", made("foh", {}, "x", now)},
        {R"({})", "", made("", {}, "", now)},
        {R"({"from":"foh","priority":2})", "2026-03-14T19:05:00Z", std::nullopt},
        {R"({"from":null})", "2026-03-14T19:05:00Z", std::nullopt},
        {R"(["foh"])", "2026-03-14T19:05:00Z", std::nullopt},
        {R"({"from":"foh")", "2026-03-14T19:05:00Z", std::nullopt},
        {"{\"from\":\"\xff\"}", "2026-03-14T19:05:00Z", std::nullopt},
        {"", "2026-03-14T19:05:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(quickFeedEntryFromLog(row(42, "QUICK_MESSAGE", c.time, c.payload), now), c.expected);
    }
}

// The newest rows first, as the engine reads them: `count` quick messages one minute apart, the newest
// first, with another row between each two; ids are the row ids.
std::vector<ShowStore::LogEntry> logRows(int count, SystemTime newest) {
    std::vector<ShowStore::LogEntry> rows;
    std::int64_t id = 2 * count + 1;
    for (int i = 0; i < count; ++i) {
        const SystemTime t = newest - std::chrono::minutes(i);
        rows.push_back(row(id--, "DEVICE_JOINED", iso8601::format(t), R"({"device":"d"})"));
        rows.push_back(row(id--, "QUICK_MESSAGE", iso8601::format(t),
                           R"({"from":"foh","label":"m)" + std::to_string(i) + R"(","targets":"stage"})"));
    }
    return rows;
}

TEST(QuickFeed, SeedingTakesTheNewestFortyOldestFirstAndOnlyOnce) {
    const SystemTime newest = at("2026-03-14T20:00:00Z");
    const SystemTime now = at("2026-03-14T21:00:00Z");
    auto rows = logRows(45, newest); // rows 90 (newest) .. 1
    std::vector<QuickFeedEntry> feed;
    const auto added = seedQuickFeedFromLog(feed, rows, now);
    ASSERT_EQ(feed.size(), kQuickFeedLimit);
    EXPECT_EQ(added, feed);
    EXPECT_EQ(feed.front().label, "m39");
    EXPECT_EQ(feed.front().id, "log-12");
    EXPECT_EQ(feed.back().label, "m0");
    EXPECT_EQ(feed.back().id, "log-90");
    EXPECT_EQ(feed.back().at, newest);

    EXPECT_TRUE(seedQuickFeedFromLog(feed, rows, now).empty()); // a second run adds nothing
    EXPECT_EQ(feed.size(), kQuickFeedLimit);

    // A row among the newest forty that does not decode is skipped, not replaced by the 41st.
    rows[1].payloadJson = "not json";
    std::vector<QuickFeedEntry> fresh;
    seedQuickFeedFromLog(fresh, rows, now);
    EXPECT_EQ(fresh.size(), kQuickFeedLimit - 1);
    EXPECT_EQ(fresh.front().label, "m39");
    EXPECT_EQ(fresh.back().label, "m1");

    // Only the newest rows the log was read for count.
    std::vector<ShowStore::LogEntry> long_(300, row(1000, "PTT_START", iso8601::format(newest), "{}"));
    long_.push_back(row(1, "QUICK_MESSAGE", iso8601::format(newest), R"({"label":"too old"})"));
    std::vector<QuickFeedEntry> none;
    EXPECT_TRUE(seedQuickFeedFromLog(none, long_, now).empty());
    EXPECT_TRUE(none.empty());
}

TEST(QuickFeed, SeedingMergesWithTheLiveFeedByTime) {
    const SystemTime newest = at("2026-03-14T20:00:00Z");
    std::vector<QuickFeedEntry> feed;
    // Arrived on the station's link before the log was read: newer than every logged message.
    for (int i = 0; i < 30; ++i)
        appendQuickFeed(feed, entry("live-" + std::to_string(i), newest + std::chrono::seconds(i + 1)));
    const auto added = seedQuickFeedFromLog(feed, logRows(45, newest), newest + 1h);
    ASSERT_EQ(feed.size(), kQuickFeedLimit);
    ASSERT_EQ(added.size(), 10u); // the ten newest logged messages
    EXPECT_EQ(added.front().label, "m9");
    EXPECT_EQ(feed.front().label, "m9");
    EXPECT_EQ(feed[9].label, "m0");
    EXPECT_EQ(feed[10].id, "live-0");
    EXPECT_EQ(feed.back().id, "live-29");
}

// Rows that a real engine logged for quick messages rebuild the entries its devices were sent.
TEST(QuickFeed, SeedingFromTheEnginesLog) {
    test::EngineHarness h;
    auto foh = h.join("d-foh", "foh");
    h.join("d-mon", "monitors");
    foh->clear();
    const SystemTime before =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    h.send(*foh, ClientMessage{QuickMessagePayload{"b-foh-quick-5"}});
    const auto sent = foh->last<QuickMessageReceivedPayload>();
    ASSERT_TRUE(sent);
    const SystemTime after = std::chrono::system_clock::now();

    const auto rows = h.get<std::vector<ShowStore::LogEntry>>(
        [&](auto done) { h.engine->recentLogEntries(kQuickFeedSeedRows, std::move(done)); });
    const SystemTime farFuture = at("2100-01-01T00:00:00Z"); // would show a time that did not parse
    std::vector<QuickFeedEntry> feed;
    seedQuickFeedFromLog(feed, rows, farFuture);
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].id.rfind("log-", 0), 0u);
    EXPECT_EQ(feed[0].fromRoleId, sent->fromRoleId);
    EXPECT_EQ(feed[0].targetRoleIds, sent->targetRoleIds);
    EXPECT_EQ(feed[0].label, sent->label);
    EXPECT_EQ(feed[0].priority, 0);
    EXPECT_GE(feed[0].at, before);
    EXPECT_LE(feed[0].at, after);
}

} // namespace
} // namespace ov
