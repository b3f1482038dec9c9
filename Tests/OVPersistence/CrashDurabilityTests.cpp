#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

#include <csignal>
#include <cstdint>
#include <set>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace ov;

namespace {

// Writes event-log entries for ever and sends the id of each one through `out` once log() has returned,
// that is once the entry is committed. Runs in a forked child and never returns.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& dir, int out) {
    try {
        ShowStore store(dir);
        for (std::int64_t n = 0;; ++n) {
            store.log("CRASH_TEST", {{"n", std::to_string(n)}}, "2024-05-01T18:30:00Z");
            const auto id =
                std::stoll(*store.database().query("SELECT last_insert_rowid() AS id").at(0).at("id"));
            if (::write(out, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) ::_exit(2);
        }
    } catch (...) {
    }
    ::_exit(3);
}

} // namespace

using CrashDurabilityTest = TempDirectoryTest;

TEST_F(CrashDurabilityTest, EntriesReportedCommittedSurviveKillNine) {
    // Each round kills the writer at another point of its stream and reopens the same file.
    std::set<std::int64_t> reported;
    for (std::size_t killAfter : {50u, 400u, 1500u}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            writeUntilKilled(dir, fds[1]);
        }
        ::close(fds[1]);

        std::size_t thisRound = 0;
        bool killed = false;
        std::int64_t id = 0;
        // Ids the child sent before it died are still in the pipe; read until its end closes.
        while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
            reported.insert(id);
            if (++thisRound == killAfter && !killed) {
                ASSERT_EQ(::kill(child, SIGKILL), 0);
                killed = true;
            }
        }
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended early: " << status;
        ASSERT_GE(thisRound, killAfter);

        ShowStore store(dir);
        EXPECT_EQ(store.database().query("PRAGMA integrity_check").at(0).at("integrity_check"), "ok");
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
