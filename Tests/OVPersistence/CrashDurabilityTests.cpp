#include "OVPersistence/EventLogWriter.hpp"
#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

#include <csignal>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace ov;

namespace {

void report(int out, std::int64_t value) {
    if (::write(out, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) ::_exit(2);
}

// Writes event-log entries for ever and sends the id of each one through `out` once log() has returned,
// that is once the entry is committed. Runs in a forked child and never returns.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& dir, int out) {
    try {
        ShowStore store(dir);
        for (std::int64_t n = 0;; ++n) {
            store.log("CRASH_TEST", {{"n", std::to_string(n)}}, "2024-05-01T18:30:00Z");
            report(out,
                   std::stoll(*store.database().query("SELECT last_insert_rowid() AS id").at(0).at("id")));
        }
    } catch (...) {
    }
    ::_exit(3);
}

// The same through the batching writer: appends bursts of entries numbered from 0 under `type`, and after
// each flush() that dropped nothing sends how many entries have been appended so far.
[[noreturn]] void appendUntilKilled(const std::filesystem::path& dir, const std::string& type, int out) {
    try {
        auto store = std::make_shared<ShowStore>(dir);
        EventLogWriter writer(store);
        const auto at = std::chrono::system_clock::now();
        for (std::int64_t n = 0, burst = 1;; burst = burst % 97 + 1) {
            for (std::int64_t i = 0; i < burst; ++i, ++n)
                if (!writer.append(type, {{"n", std::to_string(n)}}, at)) ::_exit(4);
            writer.flush();
            if (writer.droppedCount() != 0) ::_exit(5);
            report(out, n);
        }
    } catch (...) {
    }
    ::_exit(3);
}

// Runs `child` in a forked process that reports numbers through a pipe, kills it with SIGKILL once it has
// reported `killAfter` of them, and returns every number it reported.
std::vector<std::int64_t> runAndKill(const std::function<void(int)>& child, std::size_t killAfter) {
    std::vector<std::int64_t> reported;
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        child(fds[1]);
        ::_exit(3);
    }
    ::close(fds[1]);
    bool killed = false;
    std::int64_t value = 0;
    // What the child sent before it died is still in the pipe; read until its end closes.
    while (::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
        reported.push_back(value);
        if (reported.size() == killAfter && !killed) {
            EXPECT_EQ(::kill(pid, SIGKILL), 0);
            killed = true;
        }
    }
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended early: " << status;
    EXPECT_GE(reported.size(), killAfter);
    return reported;
}

std::string integrity(ShowStore& store) {
    return store.database().query("PRAGMA integrity_check").at(0).at("integrity_check").value_or("");
}

} // namespace

using CrashDurabilityTest = TempDirectoryTest;

TEST_F(CrashDurabilityTest, EntriesReportedCommittedSurviveKillNine) {
    // Each round kills the writer at another point of its stream and reopens the same file.
    std::set<std::int64_t> reported;
    for (std::size_t killAfter : {50u, 400u, 1500u}) {
        for (auto id : runAndKill([&](int out) { writeUntilKilled(dir, out); }, killAfter))
            reported.insert(id);
        if (HasFailure()) return;

        ShowStore store(dir);
        EXPECT_EQ(integrity(store), "ok");
        std::set<std::int64_t> stored;
        for (const auto& entry : store.recentLogs(1000000))
            stored.insert(entry.id);
        std::vector<std::int64_t> lost;
        for (auto r : reported)
            if (!stored.count(r)) lost.push_back(r);
        EXPECT_TRUE(lost.empty()) << lost.size() << " committed entries lost after kill -9, first id "
                                  << lost.front();
    }
}

TEST_F(CrashDurabilityTest, EntriesAcknowledgedByFlushSurviveKillNine) {
    for (std::size_t killAfter : {20u, 300u, 1200u}) {
        const std::string type = "CRASH_BATCH_" + std::to_string(killAfter);
        const auto reported = runAndKill([&](int out) { appendUntilKilled(dir, type, out); }, killAfter);
        if (HasFailure()) return;
        const std::int64_t acknowledged = reported.back();

        ShowStore store(dir);
        EXPECT_EQ(integrity(store), "ok");
        // What survived is a gapless prefix of the appends, in order, holding every acknowledged entry.
        std::int64_t next = 0;
        for (auto it = store.recentLogs(10000000); !it.empty(); it.pop_back()) {
            const auto& entry = it.back();
            if (entry.type != type) continue;
            ASSERT_EQ(entry.payloadJson, "{\"n\":\"" + std::to_string(next) + "\"}");
            ++next;
        }
        EXPECT_GE(next, acknowledged) << "entries acknowledged by flush() lost after kill -9";
    }
}
