// The station: boots the show server and serves crew devices until SIGINT or SIGTERM, then stops in order.
// No window yet: every run is headless; what the operator needs to pair devices, and what the computer's own
// station sees, is printed.
//
// Exit status: 0 stopped by a signal, 1 another station runs on the data directory, 2 the identity check
// stopped the launch, 3 the server did not start, 64 a bad command line.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/HeadlessPrinter.hpp"
#include "OrvantaMac/Model/SingleInstance.hpp"

#include "OVFoundation/Log.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef OV_VERSION
#define OV_VERSION "0.0.0"
#endif

namespace {

using namespace ov;

// A port from the environment: a whole number 0-65535 (0 asks for any free port).
std::optional<std::uint16_t> portFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 65535) {
        std::cerr << "orvanta: " << name << " must be a port number from 0 to 65535" << std::endl;
        std::exit(64);
    }
    return static_cast<std::uint16_t>(value);
}

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only writes a byte, and the main
// thread reads it when the loop comes round. Handlers (unlike a blocked mask) do not pass on to the
// speech server the station starts, so it still ends on its own signal.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

bool installStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// Every device, every connection still in its handshake, JACK and the store take descriptors: the station
// raises its soft limit from the customary 1024 to the hard limit, but to no more than 2^20, since a hard
// limit of "unlimited" (or near it) would hand every child process a descriptor table of that size.
// A soft limit already higher stays.
constexpr rlim_t kMostOpenFiles = rlim_t(1) << 20;

std::string limitText(rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited")
                                  : std::to_string(static_cast<unsigned long long>(value));
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t target = std::min(limit.rlim_max, kMostOpenFiles);
    if (limit.rlim_cur >= target) {
        log::engine()->info("open files: soft limit {}, hard limit {}", limitText(limit.rlim_cur),
                            limitText(limit.rlim_max));
        return;
    }
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        log::engine()->warn("open files: the soft limit stays at {} (hard limit {}): {}", limitText(before),
                            limitText(limit.rlim_max), std::strerror(errno));
        return;
    }
    log::engine()->info("open files: soft limit raised from {} to {}, hard limit {}", limitText(before),
                        limitText(limit.rlim_cur), limitText(limit.rlim_max));
}

void usage(std::FILE* to) {
    std::fprintf(to, "usage: orvanta [--headless] [--version]\n"
                     "Runs the intercom station until SIGINT or SIGTERM.\n");
}

// The desktop needs a display: `--headless`, or none of the variables that name one, runs without it.
bool wantsHeadless(bool asked) {
    if (asked) return true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool headlessAsked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("orvanta %s\n", OV_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--headless") {
            headlessAsked = true;
            continue;
        }
        usage(stderr);
        return 64;
    }

    std::signal(SIGPIPE, SIG_IGN);
    if (!installStopSignals()) {
        std::cerr << "orvanta: the stop signals could not be set up: " << std::strerror(errno) << std::endl;
        return 1;
    }
    raiseOpenFileLimit();

    BootOptions options;
#ifdef OV_DEV_FLAVOR
    options.identity = DeploymentIdentity::dev;
#ifdef OV_DEV_PAIRING_CODE
    options.devPairingCode = OV_DEV_PAIRING_CODE;
#endif
#endif
    options.controlPort = portFromEnvironment("OV_CONTROL_PORT");
    options.mediaPort = portFromEnvironment("OV_MEDIA_PORT");
    for (const auto& port : {options.controlPort, options.mediaPort}) {
        for (const auto legacy : DeploymentIdentity::legacyForbiddenPorts) {
            if (port && *port == legacy) {
                std::cerr << "orvanta: port " << legacy << " belongs to the previous generation of stations"
                          << std::endl;
                return 64;
            }
        }
    }
    if (const char* ns = std::getenv("OV_NOISE_SUPPRESSION"); ns && std::string_view(ns) == "off")
        options.noiseSuppression = false;

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.tessavane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.tessavane"));
    QCoreApplication::setApplicationName(QStringLiteral("orvanta2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OV_VERSION));

    // The desktop windows are not part of this build: a run that could show them runs headless too.
    const bool headless = wantsHeadless(headlessAsked);
    options.meterLoop = !headless;
    // Nor can anyone ask for the station's reconnect: it tries again on its own after a refusal.
    options.headless = headless;

    // The QR code in colours for a terminal; a file or a pipe gets the glyphs alone.
    HeadlessPrinter printer(std::cout, std::cerr,
                            ::isatty(STDOUT_FILENO) ? TerminalColours::ansi : TerminalColours::none);
    const auto dataDirectory = AppModel::dataDirectoryFor(options);
    // The identity check comes before anything is created on disk, the lock included.
    try {
        options.identity.validate(dataDirectory);
    } catch (const std::exception&) {
        AppModel refused(options, &printer);
        printer.banner(OV_VERSION, refused);
        refused.boot([] { QCoreApplication::exit(2); }); // reports the refusal in the station's words
        return QCoreApplication::exec();
    }
    // Declared before the model, so the lock is let go only after the model has stopped everything.
    std::optional<SingleInstance> instance;
    try {
        instance.emplace(dataDirectory);
    } catch (const std::exception& error) {
        std::cerr << "orvanta: " << error.what() << std::endl;
        return 1;
    }
    if (!instance->held()) {
        std::cerr << "orvanta: another station is running on " << dataDirectory.string() << std::endl;
        return 1;
    }

    AppModel model(options, &printer);
    printer.banner(OV_VERSION, model);
    printer.watch(model);
    printer.follow(model);
    bool stopping = false;
    // A stop signal ends the station at any point, the boot included: the model stops what runs and lets go
    // of what a step under way made.
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &model, [&] {
        char drained[16];
        while (::read(stopPipe[0], drained, sizeof drained) > 0) {
        }
        if (stopping) return;
        stopping = true;
        printer.line("stopping…");
        model.shutdown();
        printer.line("stopped");
        const int status = 0;
        // Parts the stop could not end are still held by stuck threads: destroying them would hang the
        // exit with the single-instance lock held.
        if (!model.stopCompleted()) {
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(status);
        }
        QCoreApplication::exit(status);
    });

    model.boot([&] {
        if (model.identityFailed()) {
            QCoreApplication::exit(2);
            return;
        }
        if (!model.serverRunning()) {
            model.shutdown();
            QCoreApplication::exit(3);
            return;
        }
        printer.ready(model);
    });
    return QCoreApplication::exec();
}
