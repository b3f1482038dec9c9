#pragma once

// A DNS-SD daemon of a test's own: a private system bus (dbus-daemon) and avahi-daemon in a network
// namespace of its own that holds only `lo`, so nothing it sends leaves the namespace and tests running
// side by side never see each other's services. Needs root (for the namespace).
//
// libdbus reads the system bus address once per process, so every daemon of a test process uses the same
// bus socket path: one instance at a time per process. The constructor points DBUS_SYSTEM_BUS_ADDRESS at
// it; construct the daemon before the first Avahi client of the process.

#include "OVFoundation/ChildProcess.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace ov::testing {

class AvahiDaemon {
public:
    // Why the daemons cannot run on this machine (not root, a program missing, no namespaces); empty when
    // they can.
    static std::string unavailableReason();

    // Prepares the files and the bus address; starts nothing.
    AvahiDaemon();
    // Stops whatever runs and removes the files.
    ~AvahiDaemon();
    AvahiDaemon(const AvahiDaemon&) = delete;
    AvahiDaemon& operator=(const AvahiDaemon&) = delete;

    // Starts the bus and then avahi-daemon, and returns once the daemon serves (host name established).
    // Throws std::runtime_error with the daemon's output when it does not come up.
    void start();
    void startBus();
    void startAvahi();
    void stopAvahi();
    void stopBus();
    // SIGSTOP / SIGCONT to avahi-daemon: a daemon that takes every call and answers none.
    void freezeAvahi();
    void thawAvahi();

    std::string avahiOutput() const;

private:
    std::filesystem::path directory_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> avahi_;
    bool frozen_ = false;
};

} // namespace ov::testing
