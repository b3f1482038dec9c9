// The station: boots the show server and serves crew devices until the operator quits or SIGINT or SIGTERM
// arrives, then stops in order. With a display it is the desktop application (splash, main window, settings,
// tray); with `--headless`, or without a display, it prints what the operator needs to pair devices and what
// the computer's own station sees.
//
// Files on the command line are backups to restore: the first ".tovx" among them is offered in the main
// window. A second start on the same data directory hands its backup (or, without one, just a wake-up) to the
// running station and ends.
//
// Exit status: 0 stopped (quit or a signal), 1 another station runs on the data directory, 2 the identity
// check stopped the launch, 3 the server did not start, 4 the data directory cannot be created or its lock
// opened, 64 a bad command line.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/HeadlessPrinter.hpp"
#include "OrvantaMac/Model/SingleInstance.hpp"
#include "OrvantaMac/Shell/AppIcon.hpp"
#include "OrvantaMac/Shell/AppShell.hpp"
#include "OrvantaMac/Shell/DesktopIntegration.hpp"
#include "OrvantaMac/Shell/DialogProviders.hpp"
#include "OrvantaMac/Shell/InstanceChannel.hpp"
#include "OrvantaMac/Shell/MainWindow.hpp"
#include "OrvantaMac/Shell/TrayPanel.hpp"
#include "OrvantaMac/Widgets/KeyHold.hpp"

#include "OVDesign/Theme.hpp"
#include "OVFoundation/Log.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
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
    std::fprintf(to, "usage: orvanta [--headless] [--version] [--snapshot-tray PNG] [BACKUP.tovx ...]\n"
                     "Runs the intercom station until the operator quits, or SIGINT or SIGTERM.\n"
                     "A backup file given is offered for a restore, also to a station already running.\n"
                     "--snapshot-tray PNG draws the tray panel of a station that never started into PNG.\n");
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

// The backup among the files of the command line, read whole; none without one or when it cannot be read.
std::optional<QByteArray> backupFrom(const QStringList& files) {
    const auto path = InstanceChannel::firstBackupPath(files);
    if (!path) return std::nullopt;
    return InstanceChannel::readBackup(*path);
}

} // namespace

int main(int argc, char** argv) {
    bool headlessAsked = false;
    bool snapshotAsked = false;
    std::optional<std::string> snapshotPath;
    QStringList files;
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
        if (arg == "--snapshot-tray") {
            // The first one counts; as the last argument it names no file and only keeps the splash away.
            if (i + 1 < argc && !snapshotAsked) snapshotPath = argv[i + 1];
            snapshotAsked = true;
            if (i + 1 < argc) ++i;
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                files << QString::fromLocal8Bit(argv[i]);
            break;
        }
        if (!arg.empty() && arg.front() != '-') {
            files << QString::fromLocal8Bit(argv[i]);
            continue;
        }
        usage(stderr);
        return 64;
    }

    if (snapshotPath) {
        // No window, splash or server: a model that never boots, drawn offscreen when there is no display.
        if (wantsHeadless(false)) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("com.tessavane"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("com.tessavane"));
        QCoreApplication::setApplicationName(QStringLiteral("orvanta2"));
        AppModel model{BootOptions{}};
        const SnapshotResult result = renderTrayPanelSnapshot(model, *snapshotPath);
        if (!result.written) {
            std::cerr << "orvanta: the tray panel was not written to " << *snapshotPath << ": "
                      << result.error << std::endl;
            return 1;
        }
        return 0;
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

    const bool headless = wantsHeadless(headlessAsked);
    options.meterLoop = !headless;
    // Without a display nothing of Qt's GUI is made: the headless station needs the event loop only.
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.tessavane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.tessavane"));
    QCoreApplication::setApplicationName(QStringLiteral("orvanta2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OV_VERSION));
    if (!headless) {
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Tessavane Orvanta"));
        QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopIntegration::desktopId));
        QApplication::setWindowIcon(AppIcon::application());
        Theme::useHouseStyle();
        // A held Return, Enter or Space acts once in every window, Qt's own dialogs included.
        live::HeldKeys::watch();
    }
    // Without windows nobody can ask for the station's reconnect: it tries again on its own after a
    // refusal. The desktop's live page offers the reconnect.
    options.headless = headless;

    // The QR code in colours for a terminal; a file or a pipe gets the glyphs alone.
    HeadlessPrinter printer(std::cout, std::cerr,
                            ::isatty(STDOUT_FILENO) ? TerminalColours::ansi : TerminalColours::none);
    const auto dataDirectory = AppModel::dataDirectoryFor(options);
    // The identity check comes before anything is created on disk, the lock included.
    try {
        options.identity.validate(dataDirectory);
    } catch (const std::exception&) {
        if (!headless) {
            // The splash shows the refusal in the station's words, then the application ends with 2.
            AppModel refused(options);
            AppShell shell(refused);
            shell.stopOnSignalPipe(stopPipe[0]);
            shell.start(!snapshotAsked);
            return shell.run();
        }
        AppModel refused(options, &printer);
        printer.banner(OV_VERSION, refused);
        refused.boot([] { QCoreApplication::exit(2); }); // reports the refusal in the station's words
        return QCoreApplication::exec();
    }
    // Declared before the model, so the lock is let go only after the model has stopped everything.
    std::optional<SingleInstance> instance;
    // Why no station can run on the data directory: it cannot be created, or its lock cannot be opened.
    std::optional<std::filesystem::filesystem_error> unusable;
    try {
        instance.emplace(dataDirectory);
    } catch (const std::filesystem::filesystem_error& error) {
        unusable = error;
    }
    if (unusable && headless) {
        std::cerr << "orvanta: the data directory " << dataDirectory.string()
                  << " cannot be created or opened: " << unusable->code().message() << " ("
                  << unusable->path1().string() << ")" << std::endl;
        return AppShell::exitDataDirectoryUnusable;
    }
    if (instance && !instance->held()) {
        // The running station gets the backup (or a wake-up that brings its window forward).
        const auto backup = backupFrom(files);
        const bool handed = InstanceChannel::forward(dataDirectory, backup);
        std::cerr << "orvanta: already running: another station is running on " << dataDirectory.string()
                  << std::endl;
        if (backup)
            std::cerr << (handed ? "orvanta: the backup was handed to it"
                                 : "orvanta: it did not take the backup")
                      << std::endl;
        return 1;
    }
    // Only the lock's holder listens; a second start finds it here.
    std::optional<InstanceChannel> channel;
    if (instance) {
        channel.emplace(dataDirectory);
        if (!channel->listening())
            log::engine()->warn("a second start cannot reach this station: {} is not listening",
                                channel->socketPath().toStdString());
    }

    if (!headless) {
        // The operator answers the model's file choices and questions in dialogs on the main window;
        // declared before the model, which uses them until it is gone.
        DesktopDialogs dialogs;
        options.fileDialogs = &dialogs;
        options.alerts = &dialogs;
        AppModel model(options);
        AppShell shell(model);
        dialogs.setMainWindow(shell.mainWindow());
        // A stop signal ends the station in order without a question, wherever the start has got to.
        shell.stopOnSignalPipe(stopPipe[0]);
        if (unusable) {
            // Nothing runs: the card and then the window say why; the log keeps the path that failed.
            log::engine()->error("the data directory {} cannot be used: {}", dataDirectory.string(),
                                 unusable->what());
            shell.refuseDataDirectory(dataDirectory, unusable->code().message());
        } else {
            DesktopIntegration::installInBackground();
            QObject::connect(&*channel, &InstanceChannel::received, &shell,
                             [&shell](std::optional<QByteArray> file) {
                                 if (file)
                                     shell.openBackup(std::move(*file));
                                 else
                                     shell.showMainWindow();
                             });
        }
        shell.start(!snapshotAsked);
        if (auto backup = backupFrom(files); backup && !unusable) shell.openBackup(std::move(*backup));
        const int status = shell.run();
        // What quit did not stop (a quit from the session's end) stops here, before the windows go.
        model.shutdown();
        // Parts a stuck stop could not end stay with their threads; the exit does not wait for them.
        if (!model.stopCompleted()) {
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(status);
        }
        return status;
    }

    AppModel model(options, &printer);
    printer.banner(OV_VERSION, model);
    printer.watch(model);
    printer.follow(model);
    // The headless station keeps a backup it is handed; only the desktop can offer the restore.
    const auto keepBackup = [&](QByteArray bytes) {
        printer.line("a backup file was handed over (" + std::to_string(bytes.size()) +
                     " bytes); the restore is offered by the desktop application");
        model.setOpenedBackupData(Bytes(bytes.begin(), bytes.end()));
    };
    QObject::connect(&*channel, &InstanceChannel::received, &model, [&](std::optional<QByteArray> file) {
        if (file) keepBackup(std::move(*file));
    });
    if (auto backup = backupFrom(files)) keepBackup(std::move(*backup));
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
