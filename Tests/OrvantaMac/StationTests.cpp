// The station executable as the operator runs it: a temporary data directory, free ports, a real scripted
// crew device over TLS and UDP on 127.0.0.1, and the stop signal.

#include "OVProtocol/Messages.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"
#include "OrvantaMac/Model/TerminalQr.hpp"

#include "CrewDevice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One `orvanta` process with its standard output and its standard error read line by line.
class Station {
public:
    // `openFiles`: the soft open-file limit the station starts with (no higher than the hard limit).
    explicit Station(const fs::path& home, std::map<std::string, std::string> extraEnv = {},
                     std::optional<rlim_t> openFiles = std::nullopt, std::vector<std::string> args = {}) {
        // Made before the fork: the child only calls what a forked copy of a threaded process may.
        std::vector<char*> argv{const_cast<char*>(ORVANTA_EXECUTABLE)};
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::setenv("XDG_DATA_HOME", home.c_str(), 1);
            ::setenv("OV_CONTROL_PORT", "0", 1);
            ::setenv("OV_MEDIA_PORT", "0", 1);
            ::setenv("OV_NOISE_SUPPRESSION", "off", 1);
            // No JACK server of the machine's: the station must go on without one.
            ::setenv("JACK_DEFAULT_SERVER", ("ov-none-" + std::to_string(::getpid())).c_str(), 1);
            // Headless whatever session runs the tests; a test that wants the desktop names its platform.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                ::unsetenv(name);
            for (const auto& [name, value] : extraEnv)
                ::setenv(name.c_str(), value.c_str(), 1);
            rlimit limit{};
            if (openFiles && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
                limit.rlim_cur = std::min(*openFiles, limit.rlim_max);
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execv(ORVANTA_EXECUTABLE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~Station() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The next line of standard output, or none at the deadline or at the end of output.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 60s) {
        return nextLine(out_, buffer_, timeout);
    }

    // Reads lines of standard error until one holds `part`; that line.
    std::optional<std::string> errorLineWith(const std::string& part) {
        while (auto text = nextLine(err_, errorBuffer_, 60s)) {
            errorSeen_ += *text + "\n";
            if (text->find(part) != std::string::npos) return text;
        }
        return std::nullopt;
    }

    // Reads lines until one starts with `prefix`; the rest of that line.
    std::optional<std::string> valueOf(const std::string& prefix) {
        while (auto text = line()) {
            seen_ += *text + "\n";
            if (text->rfind(prefix, 0) == 0) return text->substr(prefix.size());
        }
        return std::nullopt;
    }

    std::string errorOutput() {
        std::string all = std::exchange(errorSeen_, {}) + std::exchange(errorBuffer_, {});
        char chunk[4096];
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(err_, chunk, sizeof chunk)) > 0)
            all.append(chunk, static_cast<std::size_t>(n));
        return all;
    }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // The exit status, or -1 when the process did not end in time.
    int wait(std::chrono::milliseconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    const std::string& seen() const { return seen_; }

private:
    static std::optional<std::string> nextLine(int fd, std::string& buffer,
                                               std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto at = buffer.find('\n'); at != std::string::npos) {
                std::string text = buffer.substr(0, at);
                buffer.erase(0, at + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::string seen_;
    std::string errorBuffer_;
    std::string errorSeen_;
};

using Device = test::CrewDevice;

struct Ready {
    std::uint16_t controlPort = 0;
    std::uint16_t mediaPort = 0;
    std::string url;
    PairingLink link;
};

Ready waitReady(Station& station) {
    Ready ready;
    const auto control = station.valueOf("control: wss://");
    if (!control) return ready;
    ready.controlPort = static_cast<std::uint16_t>(std::stoi(control->substr(control->rfind(':') + 1)));
    if (auto media = station.valueOf("media port: "))
        ready.mediaPort = static_cast<std::uint16_t>(std::stoi(*media));
    if (auto url = station.valueOf("pairing link: ")) {
        ready.url = *url;
        if (auto link = PairingLink::fromUrl(*url)) ready.link = *link;
    }
    return ready;
}

TEST(Station, BootsPairsJoinsTalksAndStopsOnTerm) {
    test::TempDir home;
    Station station(home.path);
    const Ready ready = waitReady(station);
    ASSERT_NE(ready.controlPort, 0) << station.seen() << station.errorOutput();
    ASSERT_NE(ready.mediaPort, 0);
    ASSERT_EQ(ready.link.port, ready.controlPort);
    ASSERT_TRUE(ready.link.pin && ready.link.code) << station.seen();
    EXPECT_EQ(ready.link.code->size(), 6u);
    // A fresh station speaks English, its demo show included.
    EXPECT_EQ(ready.link.showName.value_or(""), "Demo Show");
    // Right under the link its QR code, drawn for a pipe (glyphs alone), so a phone can pair from the screen.
    const auto drawing = terminalQr(ready.url, TerminalColours::none);
    ASSERT_TRUE(drawing);
    for (const auto& row : *drawing)
        EXPECT_EQ(station.line(), row);

    // The link's host is the machine's network address; tests talk to loopback only.
    Device foh(ready.controlPort, *ready.link.pin);
    EXPECT_EQ(foh.link.tlsVersion(), "TLSv1.3");
    EXPECT_EQ(foh.link.servedPin(), *ready.link.pin);
    foh.join(*ready.link.code, "device-foh", "foh");
    Device monitors(ready.controlPort, *ready.link.pin);
    monitors.join(*ready.link.code, "device-monitors", "monitors");
    ASSERT_EQ(foh.grant->port, ready.mediaPort);
    // The operator sees the devices come (with the next state pull), the station's own among them.
    const std::set<std::string> crew{"device-foh (foh) connected", "device-monitors (monitors) connected"};
    std::set<std::string> seenDevices;
    while (!std::includes(seenDevices.begin(), seenDevices.end(), crew.begin(), crew.end()))
        if (auto device = station.valueOf("device "))
            seenDevices.insert(*device);
        else
            break;
    EXPECT_TRUE(std::includes(seenDevices.begin(), seenDevices.end(), crew.begin(), crew.end()))
        << station.seen();

    testing::MediaTestDevice fohAudio(*foh.grant);
    testing::MediaTestDevice monitorsAudio(*monitors.grant);

    foh.send(ClientMessage{PttStartPayload{"b-foh-monitors", std::nullopt, std::nullopt}});
    ASSERT_TRUE(foh.next(ServerMessage::Case::pttGranted));

    // The talker speaks until the listener hears it (a loaded machine may take its time); the listener keeps
    // its address known with silence.
    bool heard = false;
    const auto giveUpAt = std::chrono::steady_clock::now() + 20s;
    for (std::uint32_t sequence = 1; !heard && std::chrono::steady_clock::now() < giveUpAt; ++sequence) {
        fohAudio.sendLevel(sequence, 8000);
        monitorsAudio.sendSilence(sequence);
        std::this_thread::sleep_for(10ms);
        for (const auto& datagram : monitorsAudio.drain())
            for (auto sample : datagram.samples)
                if (sample != 0) heard = true;
    }
    EXPECT_TRUE(heard) << "the listener's mix never carried the talker";

    station.signal(SIGTERM);
    EXPECT_TRUE(foh.link.waitEnded(20s));
    EXPECT_EQ(foh.link.closeCode(), 4006);
    EXPECT_EQ(station.wait(), 0) << station.errorOutput();
}

TEST(Station, ASecondStationOnTheSameDataRefusesAndKeepsTheFirstRunning) {
    test::TempDir home;
    Station first(home.path);
    const Ready ready = waitReady(first);
    ASSERT_NE(ready.controlPort, 0) << first.seen() << first.errorOutput();

    Station second(home.path);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errorOutput().find("another station is running"), std::string::npos);

    // The first one still serves.
    Device device(ready.controlPort, *ready.link.pin);
    device.join(*ready.link.code, "device-foh", "foh");
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 0);
}

TEST(Station, KeepsItsPairingCodeAndKeyAcrossRestarts) {
    test::TempDir home;
    std::string code;
    std::string pin;
    {
        Station station(home.path);
        const Ready ready = waitReady(station);
        ASSERT_NE(ready.controlPort, 0) << station.seen() << station.errorOutput();
        code = ready.link.code.value_or("");
        pin = ready.link.pin.value_or("");
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(), 0);
    }
    Station again(home.path);
    const Ready ready = waitReady(again);
    ASSERT_NE(ready.controlPort, 0) << again.seen() << again.errorOutput();
    EXPECT_EQ(ready.link.code.value_or(""), code);
    EXPECT_EQ(ready.link.pin.value_or(""), pin);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0);
}

// Without a window: a tablet takes the production role over (its question left unanswered), the station
// comes back beside it and says in one line who holds the role, and takes the role by itself once the tablet
// leaves. The hand-over question lives its full 20 s here.
TEST(Station, HeadlessWaitsBesideTheHolderOfItsRoleAndTakesItOnceFree) {
    test::TempDir home;
    Station station(home.path);
    const Ready ready = waitReady(station);
    ASSERT_NE(ready.controlPort, 0) << station.seen() << station.errorOutput();
    // The station holds the production role (its line may come before the ready lines or after them).
    if (station.seen().find("station: connected\n") == std::string::npos) {
        ASSERT_TRUE(station.valueOf("station: connected")) << station.seen();
    }

    // The tablet waits longer than the server's silence limit: it keeps its link alive, also while the test
    // reads the station's lines.
    Device tablet(ready.controlPort, *ready.link.pin);
    bool tabletHere = true;
    auto lastBeat = std::chrono::steady_clock::now();
    std::int64_t beats = 0;
    tablet.whileWaiting = [&] {
        if (!tabletHere || std::chrono::steady_clock::now() - lastBeat < 2s) return;
        lastBeat = std::chrono::steady_clock::now();
        tablet.send(ClientMessage{HeartbeatPayload{++beats, 0}});
    };
    // The station's next line within `timeout`, the tablet's heartbeat going meanwhile.
    const auto nextLine = [&](std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            tablet.whileWaiting();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (auto text = station.line(
                    std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(500))))
                return text;
        }
        return std::optional<std::string>{};
    };
    // The lines up to the first that holds `part`, that one included.
    const auto linesUntil = [&](const std::string& part) {
        std::string lines;
        while (auto text = nextLine(60s)) {
            lines += *text + "\n";
            if (text->find(part) != std::string::npos) return std::make_optional(lines);
        }
        ADD_FAILURE() << "no line with \"" << part << "\" after:\n" << lines;
        return std::optional<std::string>{};
    };

    tablet.hello();
    JoinPayload join{*ready.link.code, "tablet", "Tablet", "production", std::nullopt, std::nullopt};
    tablet.send(ClientMessage{join});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::error));
    tablet.send(ClientMessage{HandoverRequestPayload{"production", "Tablet"}});
    const auto unanswered = tablet.next(ServerMessage::Case::handoverResult, 90s);
    ASSERT_TRUE(unanswered);
    ASSERT_EQ(unanswered->as<HandoverResultPayload>()->reasonCode, ErrorCode::handoverNoResponse);
    join.takeover = true;
    tablet.send(ClientMessage{join});
    ASSERT_TRUE(tablet.next(ServerMessage::Case::configSync)) << "the tablet did not take the role over";

    // One line for the lost role and the station's own try; then, beside the tablet, who holds the role.
    const auto lost = linesUntil("station: terminal 4005");
    ASSERT_TRUE(lost);
    const auto waiting = linesUntil("The production role is held by");
    ASSERT_TRUE(waiting);
    EXPECT_NE(waiting->find("status: Another device took over the production role — the station tries again "
                            "in 5 s\n"),
              std::string::npos)
        << *waiting;
    EXPECT_NE(waiting->find("Tablet"), std::string::npos) << *waiting;
    EXPECT_EQ(waiting->find("reconnecting in"), std::string::npos) << *waiting;
    EXPECT_EQ(waiting->find("until it is reconnected"), std::string::npos) << *waiting;
    EXPECT_EQ(waiting->find("station: connected"), std::string::npos) << *waiting;
    // It stays beside the tablet through the lobby's own rounds, with nothing new to say of itself (the
    // device list may still report the tablet and the station).
    const auto quietUntil = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < quietUntil) {
        const auto text = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
            quietUntil - std::chrono::steady_clock::now()));
        if (!text) break;
        EXPECT_NE(text->rfind("station: ", 0), 0u) << *text;
        EXPECT_NE(text->rfind("status: ", 0), 0u) << *text;
    }

    // The tablet leaves: the station has its role back.
    tabletHere = false;
    tablet.link.close();
    const auto back = linesUntil("station: connected");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("terminal"), std::string::npos) << *back;

    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(), 0) << station.errorOutput();
}

TEST(Station, AStopSignalSoonAfterStartStopsItInOrderWithStatus0) {
    test::TempDir home;
    Station station(home.path);
    // The signal comes as soon as the engine's start is reported, wherever the boot has got to by then.
    ASSERT_TRUE(station.valueOf("Starting the show engine")) << station.seen() << station.errorOutput();
    station.signal(SIGTERM);
    EXPECT_TRUE(station.valueOf("stopping")) << station.seen();
    EXPECT_TRUE(station.valueOf("stopped")) << station.seen();
    EXPECT_EQ(station.wait(), 0) << station.errorOutput();

    // Nothing was left half made: the next station on the same data boots as usual.
    Station again(home.path);
    const Ready ready = waitReady(again);
    ASSERT_NE(ready.controlPort, 0) << again.seen() << again.errorOutput();
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0);
}

// The customary soft limit of 1024 descriptors would run out long before the station's connection limits
// do: the station takes the hard limit at start, but no more than 2^20 descriptors, which its child
// processes would inherit. The hard limit stays.
TEST(Station, RaisesItsOpenFileLimitToTheHardLimit) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    test::TempDir home;
    Station station(home.path, {}, rlim_t(256));
    const Ready ready = waitReady(station);
    ASSERT_NE(ready.controlPort, 0) << station.seen() << station.errorOutput();

    // "Max open files  <soft>  <hard>  files"
    std::ifstream limits("/proc/" + std::to_string(station.pid()) + "/limits");
    std::string line, soft, hard;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            fields >> soft >> hard;
        }
    auto text = [](rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); };
    EXPECT_EQ(soft, text(std::min(own.rlim_max, rlim_t(1) << 20)));
    EXPECT_EQ(hard, text(own.rlim_max));
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(), 0) << station.errorOutput();
}

TEST(Station, AControlPortInUseFailsTheStartWithStatus3) {
    test::TempDir home;
    Station first(home.path);
    const Ready ready = waitReady(first);
    ASSERT_NE(ready.controlPort, 0) << first.seen() << first.errorOutput();

    test::TempDir otherHome;
    Station second(otherHome.path, {{"OV_CONTROL_PORT", std::to_string(ready.controlPort)}});
    EXPECT_EQ(second.wait(), 3);
    // The sentence on a line of its own; the listener's own words in the log line beside it.
    const std::string errors = second.errorOutput();
    EXPECT_NE(errors.find("Server startup failed\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Address already in use"), std::string::npos) << errors;
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

// A data directory below a file cannot be made by any user, root included: the start ends with the status of
// its own, and one line names the folder and the system's reason.
TEST(Station, ADataDirectoryThatCannotBeMadeEndsWithStatus4NamingTheFolder) {
    test::TempDir home;
    const fs::path file = home.path / "a-file";
    std::ofstream(file) << "not a folder";
    const fs::path dataHome = file / "share";
    Station station(home.path, {{"XDG_DATA_HOME", dataHome.string()}}, std::nullopt, {"--headless"});
    EXPECT_EQ(station.wait(), 4);
    std::istringstream errors(station.errorOutput());
    std::vector<std::string> said;
    for (std::string text; std::getline(errors, text);)
        if (text.rfind("orvanta:", 0) == 0) said.push_back(text);
    EXPECT_EQ(said, std::vector<std::string>{
                        "orvanta: the data directory " + (dataHome / "com.tessavane.orvanta2").string() +
                        " cannot be created or opened: Not a directory (" + file.string() + ")"});
}

// The desktop application on the offscreen platform, with its user settings in the temporary home.
std::map<std::string, std::string> desktopEnvironment(const fs::path& home) {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()}};
}

// A stop signal while the desktop starts (the start-up card going up, which runs events before the event loop
// does, and the boot) or once its server runs ends it with 0 and lets go of the data directory: the next
// start on it is not turned away as already running.
TEST(DesktopStation, AStopSignalDuringTheStartEndsItWith0AndLetsGoOfTheData) {
    test::TempDir home;
    const auto environment = desktopEnvironment(home.path);
    for (const char* stage : {"open files:", "control server listening"}) {
        SCOPED_TRACE(stage);
        Station station(home.path, environment);
        ASSERT_TRUE(station.errorLineWith(stage)) << station.errorOutput();
        station.signal(SIGTERM);
        EXPECT_EQ(station.wait(), 0) << station.errorOutput();
    }
    Station again(home.path, environment);
    ASSERT_TRUE(again.errorLineWith("control server listening")) << again.errorOutput();
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(), 0) << again.errorOutput();
}

// The desktop on a data directory that cannot be made starts nothing, shows why, and reports it with its
// status when it is stopped.
TEST(DesktopStation, ADataDirectoryThatCannotBeMadeIsReportedWithStatus4) {
    test::TempDir home;
    const fs::path file = home.path / "a-file";
    std::ofstream(file) << "not a folder";
    auto environment = desktopEnvironment(home.path);
    environment["XDG_DATA_HOME"] = (file / "share").string();
    Station station(home.path, environment);
    ASSERT_TRUE(station.errorLineWith("cannot be used")) << station.errorOutput();
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(), 4) << station.errorOutput();
}

} // namespace
} // namespace ov
