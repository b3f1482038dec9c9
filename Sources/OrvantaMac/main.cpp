// The station: boots the show server and serves crew devices until SIGINT or SIGTERM, then stops in order.
// No window yet: what the operator needs to pair devices is printed.
//
// Exit status: 0 stopped by a signal, 1 another station runs on the data directory, 2 the identity check
// stopped the launch, 3 the server did not start, 64 a bad command line.

#include "OrvantaMac/AppModel.hpp"
#include "OrvantaMac/OwnerLoop.hpp"
#include "OrvantaMac/SingleInstance.hpp"

#include "OVFoundation/Log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#ifndef OV_VERSION
#define OV_VERSION "0.0.0"
#endif

namespace {

using namespace ov;

class Printer final : public BootObserver {
public:
    void bootStageChanged(const std::string& stage) override { line(stage); }
    void startupErrorChanged(const std::string& error) override { std::cerr << error << std::endl; }
    void serverReady() override {}
    void notice(const std::string& text) override { line(text); }

    static void line(const std::string& text) { std::cout << text << std::endl; }
};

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

// Takes the stop signals on a thread of its own and hands each to `stopAsked`. The signals must already be
// blocked in every thread, so that only this thread's sigwait receives them.
class StopSignals {
public:
    StopSignals(const sigset_t& signals, std::function<void()> stopAsked)
        : signals_(signals), thread_([this, stopAsked = std::move(stopAsked)] {
              for (;;) {
                  int signal = 0;
                  if (sigwait(&signals_, &signal) != 0) continue;
                  if (ending_.load()) return;
                  stopAsked();
              }
          }) {}
    // Wakes the waiting thread with one of its own signals and joins it.
    ~StopSignals() {
        ending_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    sigset_t signals_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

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

} // namespace

int main(int argc, char** argv) {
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
        if (arg == "--headless") continue; // the only mode of this build
        usage(stderr);
        return 64;
    }

    // Every thread started from here on inherits the mask, so the two stop signals reach only the sigwait of
    // the signal thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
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

    const auto dataDirectory = AppModel::dataDirectoryFor(options);
    const bool dev = options.identity.flavor == DeploymentIdentity::Flavor::dev;
    Printer::line(std::string("orvanta ") + OV_VERSION + (dev ? " (dev)" : " (release)") +
                  ", headless, data " + dataDirectory.string());

    Printer printer;
    // The main thread owns the model: it runs the tasks the boot's steps post back to it, and the stop.
    OwnerLoop loop;
    // The identity check comes before anything is created on disk, the lock included.
    try {
        options.identity.validate(dataDirectory);
    } catch (const std::exception&) {
        AppModel refused(options, &printer, loop.poster());
        refused.boot([&loop] { loop.quit(); }); // reports the refusal in the station's words
        loop.run();
        return 2;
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

    AppModel model(options, &printer, loop.poster());
    int status = 0;
    bool stopping = false;
    // A stop signal ends the station at any point, the boot included: the model stops what runs and lets go
    // of what a step under way made.
    const auto stop = [&] {
        if (stopping) return;
        stopping = true;
        Printer::line("stopping…");
        model.shutdown();
        Printer::line("stopped");
        status = 0;
        loop.quit();
    };
    // Declared after the loop and the model: it is joined before either goes.
    StopSignals signals(stopSignals, [&loop, &stop] { loop.post(stop); });

    model.boot([&] {
        if (model.identityFailed()) {
            status = 2;
            loop.quit();
            return;
        }
        if (!model.serverRunning()) {
            model.shutdown();
            status = 3;
            loop.quit();
            return;
        }
        const auto& address = model.addressAtStart();
        Printer::line("control: wss://" + address.value_or("127.0.0.1") + ":" +
                      std::to_string(model.controlPort()) + "/ws");
        Printer::line("media port: " + std::to_string(model.mediaPort()));
        Printer::line("address: " + address.value_or("none"));
        Printer::line("show: " + (model.show() ? model.show()->name : std::string()));
        Printer::line("pairing code: " + model.pairingCode());
        Printer::line("key pin: " + model.serverPin().value_or(""));
        Printer::line("pairing link: " + model.pairingLink().value_or("none"));
    });
    loop.run();
    return status;
}
