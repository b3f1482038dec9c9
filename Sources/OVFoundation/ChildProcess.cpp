#include "OVFoundation/ChildProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov {

const char* const ChildProcess::kSetpriv = "/usr/bin/setpriv";

namespace {

// setpriv's exit codes when it cannot execute the program (util-linux's EX_EXEC_FAILED / EX_EXEC_ENOENT).
constexpr int kSetprivExecFailed = 126;
constexpr int kSetprivExecNotFound = 127;

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A descriptor that becomes readable when the process ends; -1 where the kernel has none (before 5.3).
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

ChildProcess::ChildProcess(Launch launch) {
    if (::access(launch.program.c_str(), X_OK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot start " + launch.program.string());
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot start the child process");
    errorOutput_.reserve(2 * kErrorOutputLimit);
    const std::string program = launch.program.string();
    thread_ = std::thread(&ChildProcess::run, this, std::move(launch));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return spawned_ || spawnError_ != 0; });
    if (spawnError_ != 0) {
        int error = spawnError_;
        lock.unlock();
        thread_.join();
        ::close(wakeFd_);
        throw std::system_error(error, std::generic_category(), "cannot start " + program);
    }
}

ChildProcess::~ChildProcess() {
    stop();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return exited_; });
    }
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

void ChildProcess::run(Launch launch) {
    std::string path;
    std::vector<std::string> argv;
    const bool viaSetpriv = launch.stopWithParent && ::access(kSetpriv, X_OK) == 0;
    if (viaSetpriv) {
        path = kSetpriv;
        argv = {"setpriv", "--pdeathsig", "TERM", "--", launch.program.string()};
    } else {
        path = launch.program.string();
        argv = {launch.program.string()};
    }
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(launch.environment);

    int errorPipe[2] = {-1, -1};
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        {
            std::lock_guard lock(mutex_);
            spawnError_ = errno;
        }
        changed_.notify_all();
        return;
    }
    // Our end never blocks: what is left after the child has ended is read until there is no more.
    ::fcntl(errorPipe[0], F_SETFL, ::fcntl(errorPipe[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    // Sockets and files of ours that lack close-on-exec (libraries open some) stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2, SIGILL})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    {
        std::lock_guard lock(mutex_);
        if (rc != 0) {
            spawnError_ = rc;
        } else {
            pid_ = pid;
            spawned_ = true;
            viaSetpriv_ = viaSetpriv;
        }
    }
    changed_.notify_all();
    if (rc != 0) {
        ::close(errorPipe[0]);
        return;
    }

    const int pidfd = openPidfd(pid);
    watch(pidfd, errorPipe[0]);
    if (pidfd >= 0) ::close(pidfd);

    // Reap under the lock: a signal sent under the lock can only reach our child.
    {
        std::lock_guard lock(mutex_);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        exited_ = true;
        killAt_.reset();
    }
    changed_.notify_all();
}

// Reads the child's standard error and sends the SIGKILL that `stop()` scheduled, until the child has
// ended (without reaping it).
void ChildProcess::watch(int pidfd, int errorFd) {
    char buffer[4096];
    auto drain = [&] {
        for (;;) {
            ssize_t n = ::read(errorFd, buffer, sizeof buffer);
            if (n > 0) {
                keepErrorOutput(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) {
                // The end of the output (or a broken pipe): nothing more to read.
                ::close(errorFd);
                errorFd = -1;
            }
            return;
        }
    };
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (killAt_) {
                auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*killAt_ - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
            }
        }
        // Without a process descriptor the end of the child is polled.
        if (pidfd < 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);

        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {pidfd, POLLIN, 0}, {errorFd, POLLIN, 0}};
        int rc = ::poll(fds, 3, timeout); // negative descriptors are left out by poll
        if (rc < 0 && errno != EINTR) {
            // Cannot happen with valid descriptors; wait for the end without watching the output.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
            break;
        }
        if (rc > 0 && fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (rc > 0 && errorFd >= 0 && fds[2].revents != 0) drain();
        {
            std::lock_guard lock(mutex_);
            if (killAt_ && std::chrono::steady_clock::now() >= *killAt_) {
                ::kill(pid_, SIGKILL);
                killAt_.reset();
            }
        }
        bool ended = false;
        if (pidfd >= 0) {
            ended = rc > 0 && fds[1].revents != 0;
        } else {
            siginfo_t info{};
            ended = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid_;
        }
        if (ended) break;
    }
    // What the child wrote last; a descendant that still holds the pipe does not keep us waiting.
    if (errorFd >= 0) drain();
    if (errorFd >= 0) ::close(errorFd);
}

void ChildProcess::keepErrorOutput(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (size >= kErrorOutputLimit) {
        errorOutput_.assign(data + size - kErrorOutputLimit, kErrorOutputLimit);
        return;
    }
    errorOutput_.append(data, size);
    if (errorOutput_.size() > kErrorOutputLimit)
        errorOutput_.erase(0, errorOutput_.size() - kErrorOutputLimit);
}

bool ChildProcess::isRunning() const {
    std::lock_guard lock(mutex_);
    return !exited_;
}

std::optional<int> ChildProcess::waitStatus() const {
    std::lock_guard lock(mutex_);
    if (!exited_) return std::nullopt;
    return status_;
}

std::string ChildProcess::errorOutput() const {
    std::lock_guard lock(mutex_);
    return errorOutput_;
}

std::optional<int> ChildProcess::execError() const {
    std::lock_guard lock(mutex_);
    if (!exited_ || !viaSetpriv_ || !WIFEXITED(status_)) return std::nullopt;
    const int code = WEXITSTATUS(status_);
    // The program's own exit codes may be the same numbers: only setpriv's own complaint counts.
    if ((code != kSetprivExecNotFound && code != kSetprivExecFailed) ||
        errorOutput_.rfind("setpriv: ", 0) != 0)
        return std::nullopt;
    return code == kSetprivExecNotFound ? ENOENT : EACCES;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (spawned_ && !exited_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (spawned_ && !exited_) ::kill(pid_, SIGKILL);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(mutex_);
        if (!spawned_ || exited_) return;
        ::kill(pid_, SIGTERM);
        auto at = std::chrono::steady_clock::now() + grace;
        // A second stop never puts off the kill that an earlier one scheduled.
        if (!killAt_ || at < *killAt_) killAt_ = at;
    }
    wake();
}

void ChildProcess::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return exited_; });
}

} // namespace ov
