#include "OVTranscribe/TranscriptionService.hpp"

#include "OVFoundation/ChildProcess.hpp"
#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/HttpClient.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ov {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kDiedDuringStart = "מנוע התמלול נסגר בזמן העלייה";
const char* const kNoAnswerInTime = "מנוע התמלול לא הגיב בזמן";
const char* const kEngineAnsweredError = "מנוע התמלול החזיר שגיאה";
const char* const kCannotLaunch = "לא ניתן להפעיל את מנוע התמלול";
// Why the engine ended, after kDiedDuringStart or kCannotLaunch and ": ".
const char* const kReasonIllegalInstruction =
    "המנוע נבנה למעבד אחר: המעבד של המחשב הזה אינו מכיר אחת מהפקודות שלו (SIGILL). יש לבנות את המנוע מחדש "
    "במחשב הזה";
const char* const kReasonModel = "לא ניתן לטעון את קובץ המודל, הוא חסר או פגום: ";
const char* const kReasonProgramMissing = "קובץ המנוע חסר: ";
const char* const kReasonProgramNotRunnable = "אין אפשרות להריץ את קובץ המנוע: ";
const char* const kReasonSignal = "נעצר באות ";
const char* const kReasonExitCode = "יצא עם קוד ";
// whisper-server's own words, and its exit code, when the model cannot be loaded.
const char* const kModelLoadFailure = "failed to initialize whisper context";
constexpr int kModelLoadExitCode = 3;

const std::array<const char*, 6> kEngineVariables{"OV_WHISPER_CMD",  "OV_WHISPER_MODEL",   "OV_WHISPER_PORT",
                                                  "OV_WHISPER_LANG", "OV_WHISPER_THREADS", "OV_PARENT_PID"};

std::chrono::milliseconds toMs(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// ---- Our engine's identity, for stopping a copy that a crash left behind --------------------------------

// The fields of /proc/<pid>/stat after the command name, so that the first one is field 3 (the state).
// The name is skipped up to its last ')' since it may itself hold spaces and parentheses.
std::optional<std::vector<std::string>> statFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    auto paren = stat.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(paren + 1));
    std::vector<std::string> out;
    for (std::string field; fields >> field;)
        out.push_back(std::move(field));
    return out;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot. With the process id it names one
// process for the machine's uptime; a reused id has another start time.
std::optional<std::string> processStartTime(pid_t pid, char* state = nullptr) {
    auto fields = statFields(pid);
    if (!fields || fields->size() < 20) return std::nullopt;
    if (state) *state = (*fields)[0].empty() ? '?' : (*fields)[0][0];
    return (*fields)[19];
}

std::optional<std::string> processExecutable(pid_t pid) {
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    // A program replaced on disk (a new build) while it runs still is that program.
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

std::vector<std::string> processArguments(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        out.push_back(arg);
    return out;
}

bool isGone(pid_t pid) {
    char state = '?';
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    auto start = processStartTime(pid, &state);
    return !start || state == 'Z';
}

// A handle on the process that holds a process id at the moment it is opened. Checks made after opening
// it are about that very process, and a signal sent through it reaches that process or nothing, however
// soon the id is reused. Kernels before 5.3 have no such handle: there the id itself is used.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : pid_(pid) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // Gone already: nothing may be signalled by its id any more. Other failures fall back to the id.
        usable_ = fd_ >= 0 || errno != ESRCH;
#endif
    }
    ~ProcessHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    void kill(int signal) const {
        if (!usable_) return;
#if defined(SYS_pidfd_send_signal)
        if (fd_ >= 0) {
            ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
            return;
        }
#endif
        ::kill(pid_, signal);
    }

    // Waits until the process has ended (a zombie counts as ended); false when it has not within `limit`.
    bool waitForEnd(std::chrono::milliseconds limit) const {
        if (fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            int rc = 0;
            while ((rc = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
            }
            return rc == 1;
        }
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (isGone(pid_)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return isGone(pid_);
    }

private:
    pid_t pid_;
    int fd_ = -1;
    bool usable_ = true;
};

std::optional<pid_t> parentOf(pid_t pid) {
    auto fields = statFields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    long parent = 0;
    const auto& text = (*fields)[1];
    if (std::from_chars(text.data(), text.data() + text.size(), parent).ec != std::errc{})
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pid file: the engine's process id, start time, program and port, then the process id and start
// time of the station that started it. Files of older versions end after the port.
struct EngineRecord {
    pid_t pid = 0;
    std::string startTime;
    std::string executable;
    std::string port;
    pid_t parentPid = 0; // 0: not recorded
    std::string parentStartTime;
};

std::optional<EngineRecord> readRecord(const fs::path& file) {
    std::ifstream in(file);
    EngineRecord record;
    std::string pidText;
    if (!std::getline(in, pidText) || !std::getline(in, record.startTime) ||
        !std::getline(in, record.executable) || !std::getline(in, record.port))
        return std::nullopt;
    if (!isDecimal(pidText)) return std::nullopt;
    record.pid = static_cast<pid_t>(std::stol(pidText));
    if (record.pid <= 1 || record.startTime.empty() || record.executable.empty()) return std::nullopt;
    std::string parentText;
    if (std::getline(in, parentText) && isDecimal(parentText) && std::getline(in, record.parentStartTime) &&
        !record.parentStartTime.empty())
        record.parentPid = static_cast<pid_t>(std::stol(parentText));
    return record;
}

// True only for the very process we started: same start time, still our engine program, still serving
// the port we gave it.
bool isOurEngine(const EngineRecord& record) {
    if (record.pid == getpid()) return false;
    auto start = processStartTime(record.pid);
    if (!start || *start != record.startTime) return false;
    auto exe = processExecutable(record.pid);
    if (!exe || *exe != record.executable) return false;
    auto args = processArguments(record.pid);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--port" && args[i + 1] == record.port) return true;
    return false;
}

// True when the station that started the engine is gone. Another station that shares the data directory
// may be running its engine right now: that one still has its parent and is left alone.
bool isOrphan(const EngineRecord& record) {
    auto parent = parentOf(record.pid);
    if (!parent) return false;
    if (record.parentPid == 0) return *parent == 1; // an older file: only what init has adopted
    // A process whose parent ends is adopted at once, by init or a subreaper: while the recorded parent
    // still is its parent, that station lives. Its start time guards against a reused process id.
    if (*parent != record.parentPid) return true;
    auto parentStart = processStartTime(record.parentPid);
    return !parentStart || *parentStart != record.parentStartTime;
}

// ---- Who serves the engine's port ------------------------------------------------------------------------

// Inodes of the IPv4 TCP sockets listening on `port`; none when the table cannot be read.
std::optional<std::vector<std::string>> listenerInodes(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt; // the column header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (state == "0A" && local.ends_with(wanted)) inodes.push_back(inode);
    }
    return inodes;
}

// `root` and every process below it.
std::vector<pid_t> processTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (auto parent = parentOf(pid)) parents.emplace_back(pid, *parent);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i] && std::find(tree.begin(), tree.end(), pid) == tree.end())
                tree.push_back(pid);
    return tree;
}

// Whether the process holds one of the sockets; none when we may not look at its descriptors. A process
// that is gone holds nothing.
std::optional<bool> holdsSocket(pid_t pid, const std::vector<std::string>& inodes) {
    std::error_code ec;
    fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return std::nullopt;
    if (ec) return false;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        auto target = fs::read_symlink(it->path(), ec).string();
        if (ec) {
            ec.clear();
            continue;
        }
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

// An answer on the port proves nothing by itself: another program may have taken the port between
// freePort() and the engine's bind, and clips must never go to it. Where /proc cannot tell, the answer
// stands.
bool engineListensOn(pid_t engine, std::uint16_t port) {
    auto inodes = listenerInodes(port);
    if (!inodes) return true;
    if (inodes->empty()) return false;
    auto own = holdsSocket(engine, *inodes);
    if (!own) return true;
    if (*own) return true;
    // A wrapper program may run the server as its own child.
    for (pid_t pid : processTree(engine))
        if (pid != engine && holdsSocket(pid, *inodes).value_or(false)) return true;
    return false;
}

fs::path canonicalOr(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

} // namespace

// ---- Configuration --------------------------------------------------------------------------------------

TranscriptionService::Configuration::Configuration(fs::path command, fs::path model)
    : commandURL(std::move(command)), modelURL(std::move(model)) {}

int TranscriptionService::Configuration::threadCount(long activeProcessors) {
    return static_cast<int>(std::clamp(activeProcessors - 2, 4L, 12L));
}

int TranscriptionService::Configuration::defaultThreadCount() {
    return threadCount(::sysconf(_SC_NPROCESSORS_ONLN));
}

const char* TranscriptionService::TranscriptionError::what() const noexcept {
    switch (code_) {
    case Code::notReady:
        return "notReady";
    case Code::engineDied:
        return "engineDied";
    case Code::engineError:
        return "engineError";
    }
    return "transcription error";
}

std::vector<fs::path> TranscriptionService::engineCandidates(const fs::path& dataDirectory) {
    std::vector<fs::path> candidates;
    candidates.push_back(dataDirectory / "transcription" / "whisper-server");
    const std::string folder = engineCacheFolder();
    candidates.push_back(fs::path("/var/cache/orvanta") / folder / "whisper-server");
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        cache = xdg;
    else if (auto home = homeDirectory(); !home.empty())
        cache = home / ".cache";
    if (!cache.empty()) candidates.push_back(cache / "orvanta" / folder / "whisper-server");
    if (const char* override = std::getenv(kEngineOverride); override && *override)
        candidates.emplace_back(override);
    return candidates;
}

std::string TranscriptionService::engineCacheFolder() {
    return std::string("whisper-server-") + kEngineVersion + "-" + machineKey();
}

std::string TranscriptionService::machineKey() {
    std::string text;
    utsname name{};
    if (::uname(&name) == 0) text += name.machine;
    text += '\n';
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        // ^(flags|Features)[[:space:]]*:
        std::size_t at = line.starts_with("flags") ? 5 : line.starts_with("Features") ? 8 : 0;
        if (at == 0) continue;
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
            ++at;
        if (at < line.size() && line[at] == ':') {
            text += line + '\n';
            break;
        }
    }
    return hexLower(sha256(asBytes(text))).substr(0, 12);
}

std::optional<TranscriptionService::Configuration>
TranscriptionService::discoverConfiguration(const fs::path& dataDirectory) {
    std::optional<fs::path> engine;
    for (const auto& candidate : engineCandidates(dataDirectory)) {
        if (isExecutableFile(candidate)) {
            engine = candidate;
            break;
        }
    }
    if (!engine) return std::nullopt;
    const fs::path model = dataDirectory / "transcription" / "model.bin";
    std::error_code ec;
    if (!fs::exists(model, ec)) return std::nullopt;
    Configuration configuration(*engine, model);
    configuration.pidFile = dataDirectory / "transcription" / "whisper-server.pid";
    return configuration;
}

// ---- Free port -----------------------------------------------------------------------------------------

std::uint16_t FileHandleSocket::freePort() {
    using Error = TranscriptionService::TranscriptionError;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(Error::Code::notReady);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw Error(Error::Code::notReady);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// ---- Engine process ------------------------------------------------------------------------------------

struct TranscriptionService::Engine {
    std::unique_ptr<ChildProcess> child;
    fs::path pidFile;
    // The service that counts this engine among its launched ones; set once the child runs.
    TranscriptionService* owner = nullptr;

    ~Engine() {
        pid_t pid = child ? child->pid() : -1;
        child.reset(); // asks it to end, kills it after the grace period, reaps it
        if (!pidFile.empty()) {
            auto record = readRecord(pidFile);
            std::error_code ec;
            if (record && record->pid == pid) fs::remove(pidFile, ec);
        }
        if (!owner) return;
        {
            std::lock_guard guard(owner->retireLock_);
            --owner->engines_;
        }
        owner->retireChanged_.notify_all();
    }
};

TranscriptionService::TranscriptionService(Configuration configuration)
    : configuration_(std::move(configuration)) {}

TranscriptionService::~TranscriptionService() {
    stop();
    {
        std::lock_guard guard(retireLock_);
        closing_ = true;
    }
    retireChanged_.notify_all();
    // Every engine we started is gone when the service is.
    if (retirer_.joinable()) retirer_.join();
}

TranscriptionService::Status TranscriptionService::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::optional<std::string> TranscriptionService::lastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

std::uint16_t TranscriptionService::port() const {
    std::lock_guard guard(lock_);
    return port_;
}

void TranscriptionService::reapOrphans() const {
    // Only the process we recorded ourselves, only while it still is that process, and only once the
    // station that started it is gone: never a search by name, which could hit another user's server,
    // another station's live engine or anything whose command line happens to match.
    if (configuration_.pidFile.empty()) return;
    std::error_code ec;
    if (!fs::exists(configuration_.pidFile, ec)) return;
    auto record = readRecord(configuration_.pidFile);
    // Opened before the checks: the kill below can then only reach the process they looked at, even when
    // the engine ends and its id is taken by another process in between.
    std::optional<ProcessHandle> process;
    if (record) process.emplace(record->pid);
    if (record && isOurEngine(*record) && !isOrphan(*record)) {
        // Another station's engine: its file stays, and our start records ours in its place.
        log::engine()->info("the speech server {} belongs to a running station; leaving it alone",
                            record->pid);
        return;
    }
    if (record && isOurEngine(*record)) {
        log::engine()->warn("stopping the speech server left behind by an earlier run (pid {})", record->pid);
        process->kill(SIGKILL);
        process->waitForEnd(2s);
    }
    fs::remove(configuration_.pidFile, ec);
}

std::vector<std::string> TranscriptionService::engineEnvironment(std::uint16_t port) const {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (std::find(kEngineVariables.begin(), kEngineVariables.end(), name) != kEngineVariables.end())
            continue;
        environment.emplace_back(text);
    }
    // The engine gets its settings as arguments; these describe the launch to anyone who looks at it.
    const std::array<std::string, 6> values{configuration_.commandURL.string(),
                                            configuration_.modelURL.string(),
                                            std::to_string(port),
                                            configuration_.language,
                                            std::to_string(configuration_.threads),
                                            std::to_string(getpid())};
    for (std::size_t i = 0; i < kEngineVariables.size(); ++i)
        environment.push_back(std::string(kEngineVariables[i]) + "=" + values[i]);
    return environment;
}

void TranscriptionService::writePidFile(Engine& engine, std::uint16_t port) const {
    if (configuration_.pidFile.empty()) return;
    const pid_t pid = engine.child->pid();
    try {
        std::error_code ec;
        fs::create_directories(configuration_.pidFile.parent_path(), ec);
        writeFileAtomically(configuration_.pidFile,
                            std::to_string(pid) + "\n" + processStartTime(pid).value_or("") + "\n" +
                                canonicalOr(configuration_.commandURL).string() + "\n" +
                                std::to_string(port) + "\n" + std::to_string(getpid()) + "\n" +
                                processStartTime(getpid()).value_or("") + "\n",
                            0600);
        engine.pidFile = configuration_.pidFile;
    } catch (const std::exception& e) {
        log::engine()->warn("cannot record the speech server's process id: {}", e.what());
    }
}

// Why an engine ended during start-up, for the operator; empty when nothing more can be said.
std::string TranscriptionService::deathReason(const Engine& engine) const {
    const ChildProcess& child = *engine.child;
    const auto status = child.waitStatus();
    if (!status) return {};
    if (auto error = child.execError())
        return (*error == ENOENT ? kReasonProgramMissing : kReasonProgramNotRunnable) +
               configuration_.commandURL.string();
    if (WIFSIGNALED(*status)) {
        const int signal = WTERMSIG(*status);
        if (signal == SIGILL) return kReasonIllegalInstruction;
        const char* name = sigabbrev_np(signal);
        return kReasonSignal + (name ? "SIG" + std::string(name) : std::to_string(signal));
    }
    if (WIFEXITED(*status)) {
        const int code = WEXITSTATUS(*status);
        if (code == kModelLoadExitCode || child.errorOutput().find(kModelLoadFailure) != std::string::npos)
            return kReasonModel + configuration_.modelURL.string();
        return kReasonExitCode + std::to_string(code);
    }
    return {};
}

bool TranscriptionService::isResponding(std::uint16_t port) const {
    try {
        auto response =
            http::get("http://127.0.0.1:" + std::to_string(port) + "/", toMs(configuration_.probeTimeoutSec));
        return response.status == 200 || response.status == 404;
    } catch (const http::HttpError&) {
        return false;
    }
}

void TranscriptionService::endStoppedStart(std::unique_lock<std::mutex>& held, std::shared_ptr<Engine> engine,
                                           bool askToEnd) {
    // As for an engine that died: the caller asked for the stop, and nothing of this start stays running.
    status_ = Status::failed;
    lastError_ = kDiedDuringStart;
    held.unlock();
    // Our reference goes to the retiring thread too: whoever drops the last one waits for the engine's
    // end, and that must not be the caller of start().
    if (engine) retire(std::move(engine), askToEnd);
    throw TranscriptionError(TranscriptionError::Code::engineDied);
}

void TranscriptionService::start() {
    std::uint64_t stops = 0;
    {
        std::lock_guard guard(lock_);
        if (process_ || launching_) return;
        // A service is started once: a stop() that came first (transcription switched off before the
        // start got going) stands, and no engine is launched behind the caller's back.
        if (stops_ != 0) throw TranscriptionError(TranscriptionError::Code::notReady);
        launching_ = true;
        status_ = Status::starting;
        stops = stops_;
    }
    struct Launching {
        TranscriptionService& service;
        ~Launching() {
            std::lock_guard guard(service.lock_);
            service.launching_ = false;
        }
    } launching{*this};
    // Whether a stop() has come since this start began; under lock_.
    auto stopped = [&] { return stops_ != stops; };

    reapOrphans();
    std::uint16_t port = 0;
    try {
        port = FileHandleSocket::freePort();
    } catch (...) {
        // Nothing runs when no port can be had: back to idle.
        std::lock_guard guard(lock_);
        status_ = Status::idle;
        throw;
    }
    {
        std::unique_lock guard(lock_);
        if (stopped()) endStoppedStart(guard);
        port_ = port;
    }

    // The engine's settings go straight into its argument list: no shell ever reads them.
    ChildProcess::Launch launch;
    launch.program = configuration_.commandURL;
    launch.arguments = {"-m",     configuration_.modelURL.string(),
                        "--host", "127.0.0.1",
                        "--port", std::to_string(port),
                        "-l",     configuration_.language,
                        "-t",     std::to_string(configuration_.threads)};
    launch.environment = engineEnvironment(port);
    auto engine = std::make_shared<Engine>();
    try {
        engine->child = std::make_unique<ChildProcess>(std::move(launch));
    } catch (const std::system_error& e) {
        const std::string reason = e.code() == std::errc::no_such_file_or_directory
                                       ? kReasonProgramMissing + configuration_.commandURL.string()
                                       : (e.code() == std::errc::permission_denied
                                              ? kReasonProgramNotRunnable + configuration_.commandURL.string()
                                              : std::string(e.what()));
        log::engine()->error("cannot start the speech server: {}", e.what());
        std::lock_guard guard(lock_);
        if (!stopped()) {
            status_ = Status::failed;
            lastError_ = std::string(kCannotLaunch) + ": " + reason;
        }
        throw;
    }
    {
        std::lock_guard guard(retireLock_);
        ++engines_;
        engine->owner = this;
    }
    {
        std::unique_lock guard(lock_);
        // Launched after the stop, which could not see it: it is asked to end here.
        if (stopped()) endStoppedStart(guard, std::move(engine), true);
        process_ = engine;
    }
    writePidFile(*engine, port);
    log::engine()->info("speech server starting on 127.0.0.1:{} (pid {})", port, engine->child->pid());

    // Monotonic time for the deadline too: a clock change must not cut the wait short or stretch it.
    const auto deadline = std::chrono::steady_clock::now() + toMs(configuration_.readyTimeoutSec);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock guard(lock_);
            if (stopped()) endStoppedStart(guard, std::move(engine));
        }
        if (!engine->child->isRunning()) {
            const std::string reason = deathReason(*engine);
            const std::string output = engine->child->errorOutput();
            log::engine()->warn("the speech server ended during start-up ({}); its last output: {}",
                                reason.empty() ? "no reason given" : reason,
                                output.substr(output.size() > 600 ? output.size() - 600 : 0));
            std::unique_lock guard(lock_);
            if (stopped()) endStoppedStart(guard, std::move(engine));
            status_ = Status::failed;
            lastError_ = reason.empty() ? std::string(kDiedDuringStart) : kDiedDuringStart + (": " + reason);
            throw TranscriptionError(TranscriptionError::Code::engineDied);
        }
        if (isResponding(port) && engineListensOn(engine->child->pid(), port)) {
            std::unique_lock guard(lock_);
            if (stopped()) endStoppedStart(guard, std::move(engine));
            status_ = Status::ready;
            return;
        }
        std::this_thread::sleep_for(toMs(configuration_.probeIntervalSec));
    }
    {
        std::unique_lock guard(lock_);
        if (stopped()) endStoppedStart(guard, std::move(engine));
        status_ = Status::failed;
        lastError_ = kNoAnswerInTime;
    }
    engine.reset();
    stop();
    throw TranscriptionError(TranscriptionError::Code::notReady);
}

void TranscriptionService::stop() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(lock_);
        engine = std::move(process_);
        process_.reset();
        status_ = Status::idle;
        ++stops_;
    }
    if (engine) retire(std::move(engine));
}

bool TranscriptionService::waitUntilEnded(std::chrono::milliseconds timeout) {
    std::unique_lock guard(retireLock_);
    return retireChanged_.wait_for(guard, timeout, [&] { return engines_ == 0; });
}

void TranscriptionService::retire(std::shared_ptr<Engine> engine, bool askToEnd) {
    // SIGTERM now; the child's own thread sends SIGKILL when it is still there after the grace period.
    if (askToEnd && engine->child) engine->child->stop();
    {
        std::lock_guard guard(retireLock_);
        retiring_.push_back(std::move(engine));
        if (!retirer_.joinable()) retirer_ = std::thread(&TranscriptionService::retireLoop, this);
    }
    retireChanged_.notify_all();
}

void TranscriptionService::retireLoop() {
    for (;;) {
        std::shared_ptr<Engine> engine;
        {
            std::unique_lock guard(retireLock_);
            retireChanged_.wait(guard, [&] { return !retiring_.empty() || closing_; });
            if (retiring_.empty()) return;
            engine = std::move(retiring_.front());
            retiring_.erase(retiring_.begin());
        }
        // The last owner waits for the end and reaps; a start() still watching this engine may be it.
        engine.reset();
    }
}

TranscriptionService::Result TranscriptionService::transcribe(ByteView wav) {
    std::uint16_t port = 0;
    {
        std::lock_guard guard(lock_);
        if (status_ != Status::ready && status_ != Status::processing)
            throw TranscriptionError(TranscriptionError::Code::notReady);
        status_ = Status::processing;
        port = port_;
    }
    struct BackToReady {
        TranscriptionService& service;
        ~BackToReady() {
            std::lock_guard guard(service.lock_);
            // A stop() meanwhile stands: a stopped service must not claim to be ready.
            if (service.status_ != Status::idle) service.status_ = Status::ready;
        }
    } backToReady{*this};

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/inference";
    const std::string boundary = "ov2-" + Uuid::random().string();
    std::string body;
    body.reserve(wav.size() + 512);
    auto field = [&](const std::string& name, const std::string& value) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value + "\r\n";
    };
    field("response_format", "verbose_json");
    field("language", configuration_.language);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"clip.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body.append(reinterpret_cast<const char*>(wav.data()), wav.size());
    body += "\r\n--" + boundary + "--\r\n";

    http::Response response = http::post(url, {"Content-Type: multipart/form-data; boundary=" + boundary},
                                         body, toMs(configuration_.clipTimeoutSec));
    if (response.status != 200) {
        std::lock_guard guard(lock_);
        status_ = Status::failed;
        lastError_ = kEngineAnsweredError;
        throw TranscriptionError(TranscriptionError::Code::engineError);
    }

    // {"segments": [{"text", "avg_logprob"?}]?, "text"?}; anything else in it is ignored.
    auto parsed = json::parse(response.body);
    if (!parsed || !parsed->is_object()) throw TranscriptionError(TranscriptionError::Code::engineError);
    std::string segmentText;
    bool hasSegments = false;
    std::vector<double> logProbabilities;
    std::optional<std::string> wholeText;
    try {
        auto segments = parsed->find("segments");
        if (segments != parsed->end() && !segments->is_null()) {
            if (!segments->is_array()) throw json::DecodeError("segments");
            for (const auto& segment : *segments) {
                json::expectObject(segment, "segment");
                segmentText += json::required<std::string>(segment, "text");
                hasSegments = true;
                if (auto p = json::optional<double>(segment, "avg_logprob")) logProbabilities.push_back(*p);
            }
        }
        wholeText = json::optional<std::string>(*parsed, "text");
    } catch (const json::DecodeError&) {
        throw TranscriptionError(TranscriptionError::Code::engineError);
    }

    Result result;
    result.text = text::trimWhitespaceAndNewlines(hasSegments ? segmentText : wholeText.value_or(""));
    if (!logProbabilities.empty()) {
        double sum = 0;
        for (double p : logProbabilities)
            sum += p;
        result.confidence = std::min(std::exp(sum / static_cast<double>(logProbabilities.size())), 1.0);
    }
    return result;
}

} // namespace ov
