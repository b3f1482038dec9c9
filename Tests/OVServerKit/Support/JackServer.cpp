#include "OVServerKit/Support/JackServer.hpp"

#include "OVAudioCore/JackClient.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ov::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* kJackd = "/usr/bin/jackd";
// How long a server may take to start, waiting for a free place included: one machine holds at most eight
// JACK servers.
constexpr auto kStartDeadline = 120s;

std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "ovtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool writeFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace of this thread's own (root may make one; others through a user namespace, which only
// a process with one thread may enter), with a fresh tmpfs on /dev/shm.
bool privateShm() {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("ovtest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// JACK keeps its registry of servers (eight at most), its sockets and a metadata database in /dev/shm,
// shared by every server of the machine, and a server that exits deletes that database under the others'
// clients. So the first server of a test process gets the process a /dev/shm of its own, seen only by the
// threads it starts from then on and by its servers. Where the system allows no namespace, test processes
// take turns through a lock file instead, held until the process ends.
void isolateOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (privateShm()) return;
        int fd = ::open("/tmp/orvanta-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) flock(fd, LOCK_EX);
    });
}

} // namespace

void JackServer::isolateProcess() {
    isolateOnce();
}

JackServer::JackServer() : JackServer(Options{}) {}

JackServer::JackServer(Options options) : options_(options), name_(uniqueName()) {
    logPath_ = "/tmp/" + name_ + ".log";
    // libjack reads the default server name at every open.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    isolateProcess();
    start();
}

JackServer::~JackServer() {
    stop();
    unlink(logPath_.c_str());
}

void JackServer::start() {
    if (running()) return;
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    for (;;) {
        spawn();
        if (waitUntilReady(deadline)) return;
        std::string tail = logTail();
        const bool exited = pid_ <= 0;
        stop();
        // Another test's servers fill every place: wait for one of them to finish.
        bool crowded = tail.find("Too many servers") != std::string::npos;
        if (!exited)
            throw std::runtime_error("jackd " + name_ + " ran but did not answer within " +
                                     std::to_string(kStartDeadline.count()) + " s: " + tail);
        if (!crowded || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("jackd " + name_ + " did not start: " + tail);
        std::this_thread::sleep_for(500ms);
    }
}

void JackServer::spawn() {
    std::vector<std::string> args = {kJackd, "--no-realtime",
                                     "-n",   name_,
                                     "-d",   "dummy",
                                     "-r",   std::to_string(options_.rate),
                                     "-p",   std::to_string(options_.period),
                                     "-C",   std::to_string(options_.captureChannels),
                                     "-P",   std::to_string(options_.playbackChannels)};
    if (options_.synchronous) args.insert(args.begin() + 2, "--sync");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls until exec. A test that dies takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        execv(kJackd, argv.data());
        _exit(127);
    }
    pid_ = pid;
}

bool JackServer::waitUntilReady(std::chrono::steady_clock::time_point deadline) {
    // A server that cannot start exits (a full registry among them); one that runs may take long to answer
    // on a loaded machine, so it has until the start's own deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Through the station's own gate: it waits while clients of ours that lost the previous server
        // are still open.
        if (JackClient::open("probe", {.serverName = name_, .exactName = false})) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
}

std::string JackServer::logTail() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

} // namespace ov::testing
