// ov-flood: idle TCP connections against a running station, as someone on the venue's network without a
// pairing code can open them, while a real crew device (TLS 1.3 WebSocket, greets, joins a role with the
// pairing code) drops its connection and comes back again and again. It reports, for a phase without a
// flood, a flood from one address and a flood from many addresses together: how the station treated the
// flood's connections, the device's time from its drop until it is joined again (p50 / max; the goal is
// 2 s), and the station's open files (/proc/<pid>/fd).
//
// Threads: the flood runs on one thread over epoll; the device on another, over a client with its own I/O
// thread; a sampler counts the station's descriptors every 100 ms.

#include "LoadClient.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include "OVProtocol/PairingLink.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ov::load::envelopeType;
using ov::load::msBetween;
using ov::load::Series;
using ov::test::TestWsClient;

constexpr auto kRejoinGoal = 2s;
// A device gives up on one drop after this long; the figure then counts as a failure.
constexpr auto kRejoinGiveUp = 20s;
// A flood connection the station ends within this time after the connect was closed "at once".
constexpr auto kAtOnce = 500ms;
// Between phases: the station's deadlines clear what the last flood left.
constexpr auto kSettle = 5s;

std::atomic<bool> interrupted{false};

// ---- Command line ----------------------------------------------------------------------------------

struct Options {
    std::uint16_t port = 0;
    std::string code;
    std::optional<std::string> pin;
    std::optional<std::string> role;
    std::optional<pid_t> pid;
    double rate = 200;               // connects per second, one address
    int addresses = 64;              // the many-address phase
    std::optional<double> multiRate; // its connects per second in all (default: --rate)
    double phaseSeconds = 20;
    double baselineSeconds = 10;
    int pauseMs = 300;       // the device stays joined this long before its next drop
    double holdSeconds = 30; // a flood connection the station keeps is let go after this
};

void usage(std::FILE* to) {
    std::fprintf(
        to, "usage: ov-flood (--link URL | --port N --code CODE --pin PIN) [options]\n"
            "\n"
            "  --link URL          pairing link the station prints (port, pin and code are read from it)\n"
            "  --port N            control port; --code, --pin override the link's values\n"
            "  --pid PID           the station's process, for its open files\n"
            "  --role ID           the device's role (default: the first free one)\n"
            "  --rate R            idle connects per second from one address (200)\n"
            "  --addresses N       addresses flooding together in the last phase (64)\n"
            "  --multi-rate R      their connects per second in all (default: --rate)\n"
            "  --seconds S         length of each flood phase (20); --baseline S without flood (10)\n"
            "  --pause-ms MS       the device stays joined this long before it drops again (300)\n"
            "  --hold S            a flood connection still open after S seconds is let go (30)\n");
}

const ov::load::CommandLine commandLine{"ov-flood", usage};

Options parseOptions(int argc, char** argv) {
    Options o;
    std::optional<ov::PairingLink> link;
    std::optional<std::string> code, pin;
    std::optional<int> port;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) commandLine.fail(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--link") {
            link = ov::PairingLink::fromUrl(value);
            if (!link) commandLine.fail("not a pairing link: " + value);
        } else if (arg == "--port")
            port = int(commandLine.number(arg, value.c_str(), 1, 65535));
        else if (arg == "--code")
            code = value;
        else if (arg == "--pin")
            pin = value;
        else if (arg == "--pid")
            o.pid = pid_t(commandLine.number(arg, value.c_str(), 1, 1 << 30));
        else if (arg == "--role")
            o.role = value;
        else if (arg == "--rate")
            o.rate = commandLine.number(arg, value.c_str(), 1, 100000);
        else if (arg == "--addresses")
            o.addresses = int(commandLine.number(arg, value.c_str(), 2, 250));
        else if (arg == "--multi-rate")
            o.multiRate = commandLine.number(arg, value.c_str(), 1, 100000);
        else if (arg == "--seconds")
            o.phaseSeconds = commandLine.number(arg, value.c_str(), 1, 3600);
        else if (arg == "--baseline")
            o.baselineSeconds = commandLine.number(arg, value.c_str(), 0, 3600);
        else if (arg == "--pause-ms")
            o.pauseMs = int(commandLine.number(arg, value.c_str(), 0, 60000));
        else if (arg == "--hold")
            o.holdSeconds = commandLine.number(arg, value.c_str(), 0.1, 3600);
        else
            commandLine.fail("unknown option " + arg);
    }
    if (link) {
        o.port = link->port;
        o.pin = link->pin;
        o.code = link->code.value_or("");
    }
    if (port) o.port = static_cast<std::uint16_t>(*port);
    if (code) o.code = *code;
    if (pin) o.pin = *pin;
    if (o.port == 0) commandLine.fail("give --link or --port");
    if (o.code.empty()) commandLine.fail("the device needs the pairing code (--link or --code)");
    return o;
}

// ---- The flood -------------------------------------------------------------------------------------

struct FloodFigures {
    std::uint64_t attempts = 0;
    std::uint64_t localFailures = 0; // no socket, bind or connect on our side
    std::uint64_t closedAtOnce = 0;  // by the station, within kAtOnce
    std::uint64_t closedLater = 0;   // by the station, after kAtOnce
    std::uint64_t letGo = 0;         // by us, after --hold
    std::uint64_t openAtEnd = 0;
    std::size_t mostOpen = 0;
    Series laterLifetimeMs;
    double seconds = 0;
};

// Idle connections at a steady rate from a set of source addresses, each kept until the station ends it
// (or --hold passes); never a byte sent.
class Flood {
public:
    Flood(std::uint16_t port, std::vector<std::string> sources, double rate, double holdSeconds)
        : port_(port), sources_(std::move(sources)), rate_(rate),
          hold_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(holdSeconds))),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() {
        stop();
        ::close(epoll_);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Stops connecting and lets go of every connection still open.
    FloodFigures stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return figures_;
    }

private:
    struct Connection {
        Clock::time_point openedAt;
    };

    void run() {
        const auto start = Clock::now();
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
        auto next = start;
        auto nextHoldCheck = start + 100ms;
        std::size_t source = 0;
        std::vector<epoll_event> events(256);
        while (!stop_ && !interrupted) {
            auto now = Clock::now();
            // Connects that fell due; after a stall no more than a second's worth at once.
            if (now - next > 1s) next = now - 1s;
            while (next <= now) {
                open(sources_[source++ % sources_.size()], now);
                next += interval;
            }
            if (now >= nextHoldCheck) {
                letGoOfOld(now);
                nextHoldCheck = now + 100ms;
            }
            const auto wait = std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count(), 0, 10);
            const int n = ::epoll_wait(epoll_, events.data(), int(events.size()), int(wait));
            now = Clock::now();
            for (int i = 0; i < n; ++i)
                handle(events[std::size_t(i)], now);
        }
        figures_.openAtEnd = open_.size();
        for (const auto& [fd, connection] : open_)
            closeWithReset(fd);
        open_.clear();
        figures_.seconds = msBetween(start, Clock::now()) / 1000.0;
    }

    void open(const std::string& source, Clock::time_point now) {
        ++figures_.attempts;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++figures_.localFailures;
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in station{};
        station.sin_family = AF_INET;
        station.sin_port = htons(port_);
        station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd, reinterpret_cast<const sockaddr*>(&station), sizeof station) != 0 &&
             errno != EINPROGRESS) ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            ++figures_.localFailures;
            ::close(fd);
            return;
        }
        open_[fd] = Connection{now};
        figures_.mostOpen = std::max(figures_.mostOpen, open_.size());
    }

    // Anything readable on a connection that never sends is its end (or a refused connect).
    void handle(const epoll_event& event, Clock::time_point now) {
        const auto found = open_.find(event.data.fd);
        if (found == open_.end()) return;
        char byte = 0;
        if (::recv(found->first, &byte, 1, MSG_DONTWAIT) > 0) return; // the station said something: keep it
        const auto lifetime = now - found->second.openedAt;
        if (lifetime <= kAtOnce) {
            ++figures_.closedAtOnce;
        } else {
            ++figures_.closedLater;
            figures_.laterLifetimeMs.values.push_back(msBetween(found->second.openedAt, now));
        }
        ::close(found->first);
        open_.erase(found);
    }

    void letGoOfOld(Clock::time_point now) {
        for (auto it = open_.begin(); it != open_.end();) {
            if (now - it->second.openedAt < hold_) {
                ++it;
                continue;
            }
            ++figures_.letGo;
            closeWithReset(it->first);
            it = open_.erase(it);
        }
    }

    // No TIME_WAIT on our side: a long flood from one address would run out of ports.
    static void closeWithReset(int fd) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    const std::uint16_t port_;
    const std::vector<std::string> sources_;
    const double rate_;
    const Clock::duration hold_;
    const int epoll_;
    std::atomic<bool> stop_{false};
    // The flood thread's own until it ends.
    std::unordered_map<int, Connection> open_;
    FloodFigures figures_;
    std::thread thread_;
};

// ---- The device ------------------------------------------------------------------------------------

struct DeviceFigures {
    Series rejoinMs;
    std::map<std::string, int> troubles; // failed attempts on the way back, by reason
    int gaveUp = 0;
};

// A crew device that joins its role, stays a moment, drops its TCP connection without a close and comes
// back like a device does: a fresh connection at once, then 0.5 s doubling to 8 s between failed attempts.
class Device {
public:
    Device(const Options& options, std::string role) : options_(options), role_(std::move(role)) {}

    bool joinFirst() {
        std::string why;
        current_ = attempt(why);
        if (!current_) std::fprintf(stderr, "ov-flood: the device cannot join: %s\n", why.c_str());
        return current_ != nullptr;
    }

    // Drops and rejoins until `until`; the figures of this stretch.
    DeviceFigures cycle(Clock::time_point until) {
        DeviceFigures figures;
        while (Clock::now() < until && !interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.pauseMs));
            const auto droppedAt = Clock::now();
            if (current_) current_->drop();
            std::unique_ptr<TestWsClient> old = std::move(current_);
            auto backoff = 500ms;
            while (!interrupted) {
                std::string why;
                current_ = attempt(why);
                if (current_) {
                    figures.rejoinMs.values.push_back(msBetween(droppedAt, Clock::now()));
                    break;
                }
                ++figures.troubles[why];
                if (Clock::now() - droppedAt > kRejoinGiveUp) {
                    ++figures.gaveUp;
                    break;
                }
                std::this_thread::sleep_for(backoff);
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, 8s);
            }
            // Let go of the old client only now: that waits for its I/O thread.
            old.reset();
        }
        return figures;
    }

    void finish() {
        if (!current_) return;
        current_->close(1000);
        current_->waitEnded(3s);
        current_.reset();
    }

private:
    void send(TestWsClient& client, const ov::ClientMessage& message) {
        client.sendText(ov::WireCodec::encode(message, "ov-flood-" + std::to_string(++sequence_)));
    }

    // Until a message of `type` arrives (true), an ERROR, the end of the connection or the deadline.
    static bool await(TestWsClient& client, const char* type, Clock::time_point deadline, std::string& why) {
        while (Clock::now() < deadline) {
            auto message =
                client.receive(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!message) break;
            const std::string got = envelopeType(message->data);
            if (got == type) return true;
            if (got == "ERROR") {
                why = "ERROR: " + message->data.substr(0, 160);
                return false;
            }
        }
        why = client.ended()
                  ? "the station closed the connection" +
                        std::string(client.closeCode() ? " with " + std::to_string(*client.closeCode()) : "")
                  : std::string("no ") + type + " in time";
        return false;
    }

    std::unique_ptr<TestWsClient> attempt(std::string& why) {
        TestWsClient::Options connect;
        connect.pin = options_.pin;
        connect.sourceAddress = "127.3.0.1";
        connect.timeout = 10s;
        std::unique_ptr<TestWsClient> client;
        try {
            client = std::make_unique<TestWsClient>(options_.port, connect);
        } catch (const std::exception& e) {
            why = std::string("connect: ") + e.what();
            return nullptr;
        }
        const auto deadline = Clock::now() + 10s;
        send(*client, ov::ClientMessage{ov::HelloPayload{"ov-flood", 2, 2, {}}});
        if (!await(*client, "HELLO", deadline, why)) return nullptr;
        send(*client, ov::ClientMessage{ov::JoinPayload{options_.code, "ov-flood-device", "Flood device",
                                                        role_, std::nullopt, true}});
        if (!await(*client, "CONFIG_SYNC", deadline, why)) return nullptr;
        return client;
    }

    const Options& options_;
    const std::string role_;
    std::unique_ptr<TestWsClient> current_;
    std::int64_t sequence_ = 0;
};

// ---- The station's descriptors ---------------------------------------------------------------------

class DescriptorSampler {
public:
    explicit DescriptorSampler(std::optional<pid_t> pid) : pid_(pid) {
        if (pid_) thread_ = std::thread([this] { run(); });
    }
    ~DescriptorSampler() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::optional<std::size_t> now() const { return pid_ ? count() : std::nullopt; }
    // The most seen since the last call.
    std::optional<std::size_t> takeMost() {
        if (!pid_) return std::nullopt;
        std::lock_guard guard(lock_);
        const std::size_t most = most_;
        most_ = 0;
        return most;
    }

private:
    std::optional<std::size_t> count() const {
        std::error_code ec;
        std::filesystem::directory_iterator it("/proc/" + std::to_string(*pid_) + "/fd", ec);
        if (ec) return std::nullopt;
        std::size_t n = 0;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            ++n;
        }
        return n;
    }

    void run() {
        while (!stop_) {
            if (const auto n = count()) {
                std::lock_guard guard(lock_);
                most_ = std::max(most_, *n);
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    const std::optional<pid_t> pid_;
    std::atomic<bool> stop_{false};
    std::mutex lock_; // guards most_
    std::size_t most_ = 0;
    std::thread thread_;
};

// ---- The run ---------------------------------------------------------------------------------------

struct Phase {
    std::string name;
    std::vector<std::string> sources; // none: no flood
    double rate = 0;
    double seconds = 0;
};

std::string fdText(std::optional<std::size_t> n) {
    return n ? std::to_string(*n) : std::string("?");
}

void raiseOwnDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { interrupted = true; });
    raiseOwnDescriptorLimit();

    std::string role;
    try {
        if (options.role) {
            role = *options.role;
        } else {
            const auto roles = ov::load::freeRoles(options.port, options.pin);
            if (roles.empty()) throw std::runtime_error("every crew role is held");
            role = roles.front();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov-flood: cannot reach the station on 127.0.0.1:%u: %s\n", options.port,
                     e.what());
        return 2;
    }

    std::vector<Phase> phases;
    if (options.baselineSeconds > 0) phases.push_back({"no flood", {}, 0, options.baselineSeconds});
    char name[128];
    std::snprintf(name, sizeof name, "one address, %.0f connects/s", options.rate);
    phases.push_back({name, {"127.2.0.1"}, options.rate, options.phaseSeconds});
    std::vector<std::string> many;
    for (int i = 1; i <= options.addresses; ++i)
        many.push_back("127.2.1." + std::to_string(i));
    const double multiRate = options.multiRate.value_or(options.rate);
    std::snprintf(name, sizeof name, "%d addresses together, %.0f connects/s in all", options.addresses,
                  multiRate);
    phases.push_back({name, many, multiRate, options.phaseSeconds});

    DescriptorSampler descriptors(options.pid);
    Device device(options, role);
    if (!device.joinFirst()) return 2;
    std::printf("device joined role %s from 127.3.0.1; station open files %s\n", role.c_str(),
                fdText(descriptors.now()).c_str());
    std::fflush(stdout);

    bool met = true;
    for (std::size_t p = 0; p < phases.size() && !interrupted; ++p) {
        const Phase& phase = phases[p];
        if (p > 0) std::this_thread::sleep_for(kSettle);
        const auto before = descriptors.now();
        descriptors.takeMost();
        std::unique_ptr<Flood> flood;
        if (!phase.sources.empty())
            flood = std::make_unique<Flood>(options.port, phase.sources, phase.rate, options.holdSeconds);
        // The flood gets a second to build up before the device starts dropping.
        if (flood) std::this_thread::sleep_for(1s);
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(phase.seconds));
        const DeviceFigures figures = device.cycle(until);
        const auto mostDuring = descriptors.takeMost();
        const auto atEnd = descriptors.now();
        const FloodFigures flooded = flood ? flood->stop() : FloodFigures{};

        std::printf("\n== %s, %.0f s\n", phase.name.c_str(), phase.seconds);
        if (flood) {
            std::printf(
                "flood: %llu connects in %.1f s (%.0f/s); the station closed %llu at once (within %lld ms), "
                "%llu later (%s); %llu let go by us after %.0f s, %llu open at the end (most at once %zu); "
                "%llu failed on our side\n",
                static_cast<unsigned long long>(flooded.attempts), flooded.seconds,
                flooded.seconds > 0 ? double(flooded.attempts) / flooded.seconds : 0.0,
                static_cast<unsigned long long>(flooded.closedAtOnce),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kAtOnce).count()),
                static_cast<unsigned long long>(flooded.closedLater),
                flooded.laterLifetimeMs.summary().c_str(), static_cast<unsigned long long>(flooded.letGo),
                options.holdSeconds, static_cast<unsigned long long>(flooded.openAtEnd), flooded.mostOpen,
                static_cast<unsigned long long>(flooded.localFailures));
        }
        const bool phaseMet = figures.gaveUp == 0 && !figures.rejoinMs.values.empty() &&
                              figures.rejoinMs.percentile(1.0) <=
                                  std::chrono::duration<double, std::milli>(kRejoinGoal).count();
        met = met && phaseMet;
        std::printf("device: drop -> joined again: %s; within 2 s: %s\n", figures.rejoinMs.summary().c_str(),
                    phaseMet ? "yes" : "no");
        for (const auto& [why, n] : figures.troubles)
            std::printf("  failed attempts: %s: %d\n", why.c_str(), n);
        if (figures.gaveUp)
            std::printf("  gave up after %lld s: %d\n", static_cast<long long>(kRejoinGiveUp.count()),
                        figures.gaveUp);
        std::printf("station open files: %s before, %s at most, %s at the end\n", fdText(before).c_str(),
                    fdText(mostDuring).c_str(), fdText(atEnd).c_str());
        std::fflush(stdout);
    }
    device.finish();
    std::this_thread::sleep_for(kSettle);
    std::printf("\nstation open files after the run: %s\n", fdText(descriptors.now()).c_str());
    return met ? 0 : 1;
}
