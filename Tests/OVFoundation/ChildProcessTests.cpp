#include "OVFoundation/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcess::Launch shell(const std::string& script, bool stopWithParent = true) {
    ChildProcess::Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", script};
    launch.environment = {"PATH=/usr/bin:/bin"};
    launch.stopWithParent = stopWithParent;
    return launch;
}

bool isGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

template <class F>
bool waitUntil(F&& done, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(ChildProcess, ReportsHowTheChildEndedAndTheEndOfItsErrorOutput) {
    struct Scenario {
        const char* name;
        std::string script;
        int exitCode; // -1: killed by `signal`
        int signal;
        std::string errorTail;
    };
    const std::string limit(ChildProcess::kErrorOutputLimit - 4, 'x');
    const std::vector<Scenario> scenarios{
        {"exit code", "echo oops >&2; exit 3", 3, 0, "oops\n"},
        // Far more than a pipe holds: the child must not block on it, and only the end is kept.
        {"much output", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo END >&2", 0, 0, limit + "END\n"},
        {"signal", "echo going >&2; kill -ILL $$", -1, SIGILL, "going\n"},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        ChildProcess child(shell(s.script));
        ASSERT_TRUE(child.waitForExit(20s));
        EXPECT_FALSE(child.isRunning());
        const auto status = child.waitStatus();
        ASSERT_TRUE(status);
        if (s.exitCode >= 0) {
            ASSERT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), s.exitCode);
        } else {
            ASSERT_TRUE(WIFSIGNALED(*status));
            EXPECT_EQ(WTERMSIG(*status), s.signal);
        }
        EXPECT_EQ(child.errorOutput(), s.errorTail);
        EXPECT_EQ(child.execError(), std::nullopt);
        EXPECT_TRUE(isGone(child.pid())) << "reaped";
    }
}

TEST(ChildProcess, AProgramThatCannotBeExecutedIsReportedAsSuch) {
    const fs::path dir = fs::temp_directory_path() / ("ov-child-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path noInterpreter = dir / "script";
    std::ofstream(noInterpreter) << "#!/nonexistent/interpreter\n";
    fs::permissions(noInterpreter, fs::perms::owner_all);

    // Missing: refused before anything starts.
    auto missing = shell("");
    missing.program = dir / "missing";
    try {
        ChildProcess child(missing);
        ADD_FAILURE() << "started a missing program";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }

    // There, but executing it fails: started directly, the launch fails; through setpriv, the child
    // ends and says why.
    auto launch = shell("");
    launch.arguments.clear();
    launch.program = noInterpreter;
    launch.stopWithParent = false;
    EXPECT_THROW(ChildProcess{launch}, std::system_error);
    if (::access(ChildProcess::kSetpriv, X_OK) == 0) {
        launch.stopWithParent = true;
        ChildProcess child(launch);
        ASSERT_TRUE(child.waitForExit(10s));
        EXPECT_EQ(child.execError(), ENOENT);
    }

    // A program's own exit code 127 is not an execution failure.
    ChildProcess ownCode(shell("exit 127"));
    ASSERT_TRUE(ownCode.waitForExit(10s));
    EXPECT_EQ(ownCode.execError(), std::nullopt);
    fs::remove_all(dir);
}

TEST(ChildProcess, StopReturnsAtOnceAndKillsAChildThatIgnoresTerm) {
    const std::string ignoresTerm = "trap '' TERM; echo ready >&2; exec sleep 30";
    {
        ChildProcess child(shell(ignoresTerm));
        ASSERT_TRUE(waitUntil([&] { return child.errorOutput() == "ready\n"; }));
        child.stop(300ms);
        EXPECT_TRUE(child.isRunning()) << "stop() must not wait for the end";
        ASSERT_TRUE(child.waitForExit(10s));
        ASSERT_TRUE(WIFSIGNALED(*child.waitStatus()));
        EXPECT_EQ(WTERMSIG(*child.waitStatus()), SIGKILL);
    }
    {
        ChildProcess child(shell("exec sleep 30"));
        child.stop();
        ASSERT_TRUE(child.waitForExit(10s));
        ASSERT_TRUE(WIFSIGNALED(*child.waitStatus()));
        EXPECT_EQ(WTERMSIG(*child.waitStatus()), SIGTERM);
    }
    // The destructor waits out the grace period, kills and reaps.
    pid_t pid = 0;
    {
        ChildProcess child(shell(ignoresTerm));
        pid = child.pid();
        ASSERT_TRUE(waitUntil([&] { return child.errorOutput() == "ready\n"; }));
    }
    EXPECT_TRUE(isGone(pid));
}

} // namespace
} // namespace ov
