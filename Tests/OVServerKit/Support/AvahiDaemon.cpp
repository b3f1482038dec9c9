#include "OVServerKit/Support/AvahiDaemon.hpp"
#include "Support/Files.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kAvahiDaemon = "/usr/sbin/avahi-daemon";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr auto kReadyDeadline = 15s;

constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@D@/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/> <allow send_destination="*"/> <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Loopback only, IPv4 only, nothing published but what the tests publish.
constexpr const char* kAvahiConfig = R"([server]
host-name=ovtest
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-domain=no
)";

// In the new namespaces: bring `lo` up (a daemon on a down `lo` looks ready and finds nothing), and give
// the daemon a /run/avahi-daemon of its own for its pid file and socket, so that it does not meet another
// daemon's. Both namespaces end with the daemon, however it ends.
constexpr const char* kAvahiScript =
    "ip link set lo up && mkdir -p /run/avahi-daemon && "
    "mount -t tmpfs -o size=1m tmpfs /run/avahi-daemon && "
    "exec avahi-daemon -f \"$0/avahi-daemon.conf\" --no-drop-root --no-chroot "
    "--no-rlimits";

std::string busAddress(const std::filesystem::path& directory) {
    return "unix:path=" + (directory / "bus.sock").string();
}

// Kept in a plain array: it must outlive every static object, since it is removed at exit.
char processDirectoryPath[64] = {};

void removeProcessDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(processDirectoryPath, ignored);
}

// One directory per test process, since the bus address cannot change once libdbus has read it.
std::filesystem::path processDirectory() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::snprintf(processDirectoryPath, sizeof processDirectoryPath, "/tmp/ov-avahi-XXXXXX");
        if (::mkdtemp(processDirectoryPath) == nullptr) throw std::runtime_error("mkdtemp failed");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress(processDirectoryPath).c_str(), 1);
        std::atexit(removeProcessDirectory);
    });
    return processDirectoryPath;
}

using test::writeFile;

bool avahiRunning() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(
        avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0),
        [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
    const bool running = client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING;
    if (client != nullptr) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return running;
}

std::string findReason() {
    if (::geteuid() != 0) return "needs root for a network namespace of its own";
    for (const char* program : {kDbusDaemon, kAvahiDaemon, kUnshare, "/bin/sh"})
        if (::access(program, X_OK) != 0) return std::string(program) + " is missing";
    if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 &&
        ::access("/usr/bin/ip", X_OK) != 0)
        return "ip (iproute2) is missing";
    if (::getpwnam("avahi") == nullptr) return "the avahi user is missing";
    try {
        ChildProcess probe({.program = kUnshare,
                            .arguments = {"--net", "--mount", "/bin/true"},
                            .environment = {kPath},
                            .stopWithParent = false});
        probe.waitForExit(10s);
        auto status = probe.waitStatus();
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            return "unshare --net --mount is refused here: " + probe.errorOutput();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace

std::string AvahiDaemon::unavailableReason() {
    static const std::string reason = findReason();
    return reason;
}

AvahiDaemon::AvahiDaemon() : directory_(processDirectory()) {
    std::string busConfig = kBusConfig;
    busConfig.replace(busConfig.find("@D@"), 3, directory_.string());
    writeFile(directory_ / "dbus.conf", busConfig);
    writeFile(directory_ / "avahi-daemon.conf", kAvahiConfig);
}

AvahiDaemon::~AvahiDaemon() {
    stopAvahi();
    stopBus();
    std::error_code ignored;
    std::filesystem::remove(directory_ / "dbus.conf", ignored);
    std::filesystem::remove(directory_ / "avahi-daemon.conf", ignored);
}

void AvahiDaemon::start() {
    startBus();
    startAvahi();
}

void AvahiDaemon::startBus() {
    if (bus_) return;
    std::error_code ignored;
    std::filesystem::remove(directory_ / "bus.sock", ignored);
    // The address goes to standard error once the bus listens.
    bus_ = std::make_unique<ChildProcess>(
        ChildProcess::Launch{.program = kDbusDaemon,
                             .arguments = {"--config-file=" + (directory_ / "dbus.conf").string(), "--nofork",
                                           "--nopidfile", "--print-address=2"},
                             .environment = {kPath}});
    const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
    while (bus_->errorOutput().find("unix:path=") == std::string::npos) {
        if (!bus_->isRunning() || std::chrono::steady_clock::now() >= deadline) {
            std::string output = bus_->errorOutput();
            bus_.reset();
            throw std::runtime_error("dbus-daemon did not start: " + output);
        }
        std::this_thread::sleep_for(5ms);
    }
}

void AvahiDaemon::startAvahi() {
    if (avahi_) return;
    // unshare and sh replace themselves, so the child's pid is avahi-daemon's own.
    avahi_ = std::make_unique<ChildProcess>(ChildProcess::Launch{
        .program = kUnshare,
        .arguments = {"--net", "--mount", "/bin/sh", "-c", kAvahiScript, directory_.string()},
        .environment = {kPath, "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(directory_)}});
    const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
    for (;;) {
        if (avahi_->errorOutput().find("New relevant interface lo.IPv4") != std::string::npos &&
            avahiRunning())
            return;
        if (!avahi_->isRunning() || std::chrono::steady_clock::now() >= deadline) {
            std::string output = avahi_->errorOutput();
            avahi_.reset();
            throw std::runtime_error("avahi-daemon did not start: " + output);
        }
        std::this_thread::sleep_for(20ms);
    }
}

void AvahiDaemon::stopAvahi() {
    if (!avahi_) return;
    thawAvahi();
    avahi_.reset(); // SIGTERM, SIGKILL after a grace period, reaped
}

void AvahiDaemon::stopBus() {
    bus_.reset();
}

void AvahiDaemon::freezeAvahi() {
    if (avahi_ && avahi_->isRunning() && !frozen_) {
        ::kill(avahi_->pid(), SIGSTOP);
        frozen_ = true;
    }
}

void AvahiDaemon::thawAvahi() {
    if (avahi_ && frozen_) {
        ::kill(avahi_->pid(), SIGCONT);
        frozen_ = false;
    }
}

std::string AvahiDaemon::avahiOutput() const {
    return avahi_ ? avahi_->errorOutput() : std::string();
}

} // namespace ov::testing
