#include "OVTranscribe/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov {

const char* const ChildProcess::kSetpriv = "/usr/bin/setpriv";

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(Launch launch) {
    if (::access(launch.program.c_str(), X_OK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot start " + launch.program.string());
    thread_ = std::thread(&ChildProcess::run, this, std::move(launch));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return spawned_ || spawnError_ != 0; });
    if (spawnError_ != 0) {
        int error = spawnError_;
        lock.unlock();
        thread_.join();
        throw std::system_error(error, std::generic_category(), "cannot start the child process");
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    if (!waitForExit(kGracePeriod)) {
        kill();
        waitForExit(std::chrono::hours(1));
    }
    if (thread_.joinable()) thread_.join();
}

void ChildProcess::run(Launch launch) {
    std::string path;
    std::vector<std::string> argv;
    if (launch.stopWithParent && ::access(kSetpriv, X_OK) == 0) {
        path = kSetpriv;
        argv = {"setpriv", "--pdeathsig", "TERM", "--", launch.program.string()};
    } else {
        path = launch.program.string();
        argv = {launch.program.string()};
    }
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(launch.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Sockets and files of ours that lack close-on-exec (libraries open some) stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    {
        std::lock_guard lock(mutex_);
        if (rc != 0) {
            spawnError_ = rc;
        } else {
            pid_ = pid;
            spawned_ = true;
        }
    }
    changed_.notify_all();
    if (rc != 0) return;

    // Wait without reaping, then reap under the lock: a signal sent under the lock can only reach our child.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex_);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        exited_ = true;
    }
    changed_.notify_all();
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

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (spawned_ && !exited_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (spawned_ && !exited_) ::kill(pid_, SIGKILL);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return exited_; });
}

} // namespace ov
