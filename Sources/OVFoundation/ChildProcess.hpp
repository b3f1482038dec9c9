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
//
// The child's standard error is read by the same thread, which keeps its last few kilobytes: why a program
// gave up is usually in its last lines.
class ChildProcess {
public:
    struct Launch {
        std::filesystem::path program;
        std::vector<std::string> arguments;   // without the program itself
        std::vector<std::string> environment; // "NAME=value", the whole environment
        bool stopWithParent = true;
        // Standard input and output go to the null device; standard error to `errorOutput()`.
    };

    // Throws std::system_error when the program cannot be started.
    explicit ChildProcess(Launch launch);
    // Stops the child as `stop()` does and returns once it has been reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // The wait status once the child has ended.
    std::optional<int> waitStatus() const;
    // The last `kErrorOutputLimit` bytes the child wrote to its standard error so far.
    std::string errorOutput() const;
    // Once the child has ended: the errno of a program that `setpriv` could not execute (ENOENT for a
    // missing program or interpreter); none when the program ran.
    std::optional<int> execError() const;

    // SIGTERM / SIGKILL to the child while it has not been reaped; no-ops after.
    void terminate();
    void kill();
    // SIGTERM now and SIGKILL once `grace` has passed without the child ending; returns at once. The
    // object's own thread sends the SIGKILL and reaps the child.
    void stop(std::chrono::milliseconds grace = kGracePeriod);
    bool waitForExit(std::chrono::milliseconds timeout);

    static constexpr std::chrono::milliseconds kGracePeriod{2000};
    static constexpr std::size_t kErrorOutputLimit = 4096;
    static const char* const kSetpriv;

private:
    void run(Launch launch);
    void watch(int pidfd, int errorFd);
    void keepErrorOutput(const char* data, std::size_t size);
    void wake();

    pid_t pid_ = -1;
    int wakeFd_ = -1; // an eventfd that wakes the thread when a kill deadline is set
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool spawned_ = false;
    int spawnError_ = 0;
    bool viaSetpriv_ = false;
    bool exited_ = false;
    int status_ = 0;
    std::string errorOutput_;
    std::optional<std::chrono::steady_clock::time_point> killAt_;
    std::thread thread_;
};

} // namespace ov
