#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ov {

// A child program that we start with posix_spawn, own and reap. A thread of the object spawns the child
// and waits for it; only that thread reaps it, and a signal goes out only while the child is known not to
// be reaped, so its process id can never name another process.
//
// With `stopWithParent` the child is started through util-linux's `setpriv --pdeathsig TERM`, which
// makes the kernel send it SIGTERM when the thread that spawned it ends. That thread lives exactly as long
// as the child, so the signal comes when this process goes away, however it goes (quit, crash, SIGKILL).
class ChildProcess {
public:
    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;   // without the program itself
        std::vector<std::string> environment; // "NAME=value", the whole environment
        bool stopWithParent = true;
        // Standard input, output and error go to the null device.
    };

    // Throws std::system_error when the program cannot be started.
    explicit ChildProcess(Launch launch);
    // Asks the child to end (SIGTERM), kills it after a grace period, reaps it and joins the thread.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // The wait status once the child has ended.
    std::optional<int> waitStatus() const;
    // SIGTERM / SIGKILL to the child while it has not been reaped; no-ops after.
    void terminate();
    void kill();
    bool waitForExit(std::chrono::milliseconds timeout);

    static constexpr std::chrono::milliseconds kGracePeriod{2000};
    static const char* const kSetpriv;

private:
    void run(Launch launch);

    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool spawned_ = false;
    int spawnError_ = 0;
    bool exited_ = false;
    int status_ = 0;
    std::thread thread_;
};

} // namespace ov
