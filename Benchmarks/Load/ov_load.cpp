// ov-load: crew devices against a running station. Each device is a real TLS 1.3 WebSocket client that
// greets, joins a role of its own with the pairing code, keeps its heartbeat and talks in turns; at the end
// the tool reports handshake rate, talk-grant and speaker fan-out latency, lost connections, the time all
// devices need to come back after a forced drop, and the station's memory.
//
// One device holds a role at a time (a second device asking for a held role waits in the lobby), so N
// devices need N free roles: `--prepare-show N` writes a show with N crew roles into a station's data
// directory before that station starts.
//
// Threads: the devices share a few I/O threads (--io-threads, by default one per core this process may
// use), each running an I/O context of its own with its share of the devices. Each device is a coroutine
// on a strand of its own, woken by its timer or by its connection, an asynchronous client on the same
// strand; arrival times are taken as soon as a message's read completes. A media thread sends voice on a
// 10 ms grid and drains the downlink; a sampler reads the station's VmRSS every 5 s.

#include "AsyncWsClient.hpp"
#include "LoadClient.hpp"
#include "TalkSchedule.hpp"

#include "OVDomain/ShowConfig.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Cores.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ov::load::envelopeType;
using ov::load::freeRoles;
using ov::load::msBetween;
using ov::load::Series;
using ov::load::TalkStart;
using ov::load::vmRssKb;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kHeartbeatEvery = 3s;
constexpr auto kJoinTimeout = 10s;
constexpr auto kRetryAfter = 500ms;
constexpr auto kGrantTimeout = 5s;
constexpr auto kTurnsStartAfter = 1s;
// How long the tool waits for its devices to finish after the run's end (or Ctrl-C) before it reports.
constexpr auto kFinishGrace = 10s;

std::atomic<bool> interrupted{false};

std::int64_t epochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Command line ----------------------------------------------------------------------------------

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string code;
    std::optional<std::string> pin;
    int devices = 256;
    double durationSec = 60;
    int talkers = 1;
    int holdMs = 500;
    int gapMs = 250;
    std::optional<double> dropAtSec;
    std::optional<pid_t> pid;
    bool voice = false;
    int perAddress = 8;
    std::optional<int> prepareRoles;
    std::optional<std::string> dataDirectory;
    TalkStart talkStart = TalkStart::together;
    int ioThreads = int(ov::usableCores());
    int rejoinGoalMs = 2000;
};

void usage(std::FILE* to) {
    std::fprintf(
        to, "usage: ov-load (--link URL | --port N) [--code CODE] [--pin PIN] [options]\n"
            "       ov-load --prepare-show N [--data-dir DIR]\n"
            "\n"
            "  --link URL        pairing link the station prints (port, pin and code are read from it)\n"
            "  --port N          control port; --code, --pin override the link's values\n"
            "  --host ADDR       the station's address (127.0.0.1, the only one this client reaches)\n"
            "  --devices N       crew devices, one role each (256)\n"
            "  --duration S      seconds of talking in turns once all have joined (60)\n"
            "  --talkers K       devices talking at once (1)\n"
            "  --hold-ms MS      how long each talk is held (500); --gap-ms MS between turns (250)\n"
            "  --talk-start together|spread\n"
            "                    a turn's talkers start at the same instant (together), or one after\n"
            "                    the other, evenly over the hold (spread)\n"
            "  --drop-at S       all devices drop their TCP connections at once S seconds in, then rejoin\n"
            "  --rejoin-goal-ms MS\n"
            "                    every device must be back and joined this soon after the drop (2000)\n"
            "  --pid PID         the station's process, for its VmRSS every 5 s\n"
            "  --voice           send voice datagrams while talking and read the downlink\n"
            "  --per-address N   devices sharing one source address in 127.1.0.0/16 (8)\n"
            "  --io-threads N    I/O threads all devices share (the cores this process may use)\n"
            "  --prepare-show N  write a show with N crew roles into the data directory and make it\n"
            "                    the active one; run it before the station starts\n"
            "  --data-dir DIR    the station's data directory (default: from $XDG_DATA_HOME)\n");
}

const ov::load::CommandLine commandLine{"ov-load", usage};

Options parseOptions(int argc, char** argv) {
    Options o;
    std::optional<ov::PairingLink> link;
    std::optional<std::string> code, pin, host;
    std::optional<int> port;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (arg == "--voice") {
            o.voice = true;
            continue;
        }
        if (i + 1 >= argc) commandLine.fail(arg + " needs a value");
        const char* value = argv[++i];
        if (arg == "--link") {
            link = ov::PairingLink::fromUrl(value);
            if (!link) commandLine.fail("not a pairing link: " + std::string(value));
        } else if (arg == "--port")
            port = commandLine.whole(arg, value, 1, 65535);
        else if (arg == "--code")
            code = value;
        else if (arg == "--pin")
            pin = value;
        else if (arg == "--host")
            host = value;
        else if (arg == "--devices")
            o.devices = commandLine.whole(arg, value, 1, 4096);
        else if (arg == "--duration")
            o.durationSec = commandLine.number(arg, value, 1, 86400);
        else if (arg == "--talkers")
            o.talkers = commandLine.whole(arg, value, 0, 4096);
        else if (arg == "--hold-ms")
            o.holdMs = commandLine.whole(arg, value, 10, 110'000);
        else if (arg == "--gap-ms")
            o.gapMs = commandLine.whole(arg, value, 0, 600'000);
        else if (arg == "--drop-at")
            o.dropAtSec = commandLine.number(arg, value, 0, 86400);
        else if (arg == "--rejoin-goal-ms")
            o.rejoinGoalMs = commandLine.whole(arg, value, 1, 600'000);
        else if (arg == "--pid")
            o.pid = commandLine.whole(arg, value, 1, 1 << 30);
        else if (arg == "--per-address")
            o.perAddress = commandLine.whole(arg, value, 1, 16);
        else if (arg == "--talk-start") {
            if (std::string_view(value) == "together")
                o.talkStart = TalkStart::together;
            else if (std::string_view(value) == "spread")
                o.talkStart = TalkStart::spread;
            else
                commandLine.fail("--talk-start must be together or spread");
        } else if (arg == "--io-threads")
            o.ioThreads = commandLine.whole(arg, value, 1, 256);
        else if (arg == "--prepare-show")
            o.prepareRoles = commandLine.whole(arg, value, 2, 4096);
        else if (arg == "--data-dir")
            o.dataDirectory = value;
        else
            commandLine.fail("unknown option " + arg);
    }
    if (o.prepareRoles) return o;

    // The link names the station's network address; this tool only ever talks to loopback.
    if (host && *host != "127.0.0.1")
        commandLine.fail("this client connects over loopback only: --host may only be 127.0.0.1");
    if (link) {
        o.port = link->port;
        o.pin = link->pin;
        o.code = link->code.value_or("");
        if (link->host != o.host && !host)
            std::printf("note: the link names %s; connecting to %s\n", link->host.c_str(), o.host.c_str());
    }
    if (port) o.port = static_cast<std::uint16_t>(*port);
    if (code) o.code = *code;
    if (pin) o.pin = *pin;
    if (o.port == 0) commandLine.fail("give --link or --port");
    if (o.code.empty())
        std::printf("note: no pairing code: only devices the station already knows can join\n");
    o.talkers = std::min(o.talkers, o.devices);
    if (o.dropAtSec && *o.dropAtSec >= o.durationSec)
        commandLine.fail("--drop-at must fall within --duration");
    return o;
}

// ---- Figures ---------------------------------------------------------------------------------------

// A talk's announcement to everyone: when the talker asked, and when the last device heard of it.
struct Fanout {
    std::optional<Clock::time_point> sentAt;
    Clock::time_point lastArrival{};
    int arrivals = 0;
};

// Everything the devices report, behind one lock: a few entries per talk and per connection.
struct Results {
    std::mutex lock;
    Clock::time_point firstConnect = Clock::time_point::max();
    Clock::time_point lastHandshake = Clock::time_point::min();
    int initialHandshakes = 0;
    Series handshakeMs, joinMs, grantMs, reconnectMs;
    std::map<std::string, Fanout, std::less<>> fanout;
    std::map<std::string, int> losses;  // why connections ended or never came up
    std::map<std::string, int> denials; // talk refusals by code
    std::map<std::string, int> notes;   // other events worth a line
    std::uint64_t messages = 0, heartbeats = 0, talks = 0;
    int lateGrants = 0; // grants that came after the device had stopped waiting

    void count(std::map<std::string, int>& table, const std::string& key) {
        std::lock_guard guard(lock);
        ++table[key];
    }
};

// ---- Voice -----------------------------------------------------------------------------------------

// One UDP socket per device, bound to the device's source address; the token and port come with its grant.
class VoiceLinks {
public:
    explicit VoiceLinks(int count) : links_(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < 480; ++i)
            tone_[i] = static_cast<std::int16_t>(
                3000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    }
    ~VoiceLinks() {
        for (auto& link : links_)
            if (link.fd >= 0) ::close(link.fd);
    }

    void open(int device, const std::string& address) {
        Link& link = links_[std::size_t(device)];
        link.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (link.fd < 0) throw std::runtime_error("UDP socket: " + std::string(std::strerror(errno)));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(link.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("UDP bind " + address + ": " + std::strerror(errno));
    }

    // A new grant replaces the old one; the first datagram is silence, at once, so the station learns
    // where to send the device's mix.
    void grant(int device, const ov::MediaGrantPayload& grant) {
        const auto token = ov::base64::decode(grant.token);
        if (!token || token->size() != ov::MediaWire::tokenSize || grant.port <= 0 || grant.port > 65535)
            return;
        Link& link = links_[std::size_t(device)];
        std::lock_guard guard(link.lock);
        std::copy(token->begin(), token->end(), link.token.begin());
        link.port = static_cast<std::uint16_t>(grant.port);
        send(link, ov::MediaKind::silence);
    }

    void setTalking(int device, bool talking) { links_[std::size_t(device)].talking = talking; }

    // Every 10 ms: a voice frame from each talking device, then whatever the station sent back.
    void run(const std::atomic<bool>& stop) {
        std::vector<pollfd> fds;
        for (const auto& link : links_)
            fds.push_back(pollfd{link.fd, POLLIN, 0});
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop) {
            for (auto& link : links_) {
                if (!link.talking) continue;
                std::lock_guard guard(link.lock);
                if (link.port != 0) send(link, ov::MediaKind::voice);
            }
            if (::poll(fds.data(), fds.size(), 0) > 0) {
                std::array<std::uint8_t, 2048> buffer{};
                for (const auto& fd : fds) {
                    if (!(fd.revents & POLLIN)) continue;
                    for (;;) {
                        const ssize_t got = ::recv(fd.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                        if (got <= 0) break;
                        ov::FixedMediaDatagram datagram;
                        if (!ov::parseMediaDatagram(ov::ByteView(buffer.data(), std::size_t(got)), datagram))
                            ++undecodable;
                        else if (datagram.kind == ov::MediaKind::voice)
                            ++voiceReceived;
                        else
                            ++otherReceived;
                    }
                }
            }
            next.tv_nsec += 10'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    std::atomic<std::uint64_t> sent{0}, sendFailures{0}, voiceReceived{0}, otherReceived{0}, undecodable{0};

private:
    struct Link {
        int fd = -1;
        std::mutex lock; // guards token, port, sequence
        std::array<std::uint8_t, ov::MediaWire::tokenSize> token{};
        std::uint16_t port = 0;
        std::uint32_t sequence = 0;
        std::atomic<bool> talking{false};
    };

    void send(Link& link, ov::MediaKind kind) {
        std::array<std::uint8_t, ov::MediaWire::maxDatagramSize> out{};
        const std::span<const std::int16_t> samples = kind == ov::MediaKind::voice
                                                          ? std::span<const std::int16_t>(tone_)
                                                          : std::span<const std::int16_t>();
        const std::size_t size =
            ov::encodeMediaDatagram(kind, ov::ByteView(link.token.data(), link.token.size()), link.sequence,
                                    link.sequence * 480u, false, samples, out);
        ++link.sequence;
        sockaddr_in station{};
        station.sin_family = AF_INET;
        station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        station.sin_port = htons(link.port);
        if (size > 0 && ::sendto(link.fd, out.data(), size, 0, reinterpret_cast<const sockaddr*>(&station),
                                 sizeof station) == static_cast<ssize_t>(size))
            ++sent;
        else
            ++sendFailures;
    }

    std::vector<Link> links_;
    std::array<std::int16_t, 480> tone_{};
};

// ---- The run -----------------------------------------------------------------------------------------

struct Run {
    Options options;
    std::vector<std::string> roleIds;
    Results results;
    std::unique_ptr<VoiceLinks> voice;
    asio::ssl::context* tls = nullptr;
    ov::load::TalkSchedule schedule;
    std::atomic<int> joined{0};
    std::atomic<int> gaveUp{0};
    std::atomic<int> finished{0};
    // Set once by the main thread before `started` is released.
    std::atomic<bool> started{false};
    Clock::time_point runStart{}, endAt{};
    std::optional<Clock::time_point> dropAt;

    // The main thread waits here for the devices to join and to finish.
    std::mutex gateLock;
    std::condition_variable gate;

    void tellMain() {
        std::lock_guard guard(gateLock);
        gate.notify_all();
    }

    std::chrono::milliseconds period() const {
        return std::chrono::milliseconds(options.holdMs + options.gapMs);
    }

    // The start of the next talk of `device` at or after `from`.
    std::optional<Clock::time_point> nextTurn(int device, Clock::time_point from) const {
        const Clock::time_point first = runStart + kTurnsStartAfter;
        const auto at = schedule.next(device, from - first);
        if (!at) return std::nullopt;
        return first + std::chrono::duration_cast<Clock::duration>(*at);
    }
};

// One crew device: its script as a coroutine on a strand of its own, woken by its timer at the next thing
// due, or at once when a message changed what is due. Its connection's events arrive on the same strand.
class Device final : public ov::load::WsListener {
public:
    Device(Run& run, asio::io_context& io, int index, std::string roleId, std::string sourceAddress)
        : run_(run), strand_(asio::make_strand(io)), timer_(strand_), index_(index),
          roleId_(std::move(roleId)), address_(std::move(sourceAddress)),
          // Named after the role: the same device comes back on every run, and tools running side by side
          // never share an id.
          deviceId_("ov-load-" + roleId_), name_("Load " + roleId_) {}

    void start() {
        asio::co_spawn(
            strand_, [this] { return live(); }, asio::detached);
    }

    // Read by the main thread once the devices have finished, or the wait for them has ended.
    bool finished() const { return done_.load(std::memory_order_acquire); }

    // From any thread: look again at what is due (the run has started, or was interrupted).
    void wake() {
        asio::post(strand_, [this] { timer_.cancel(); });
    }

    // Read once the I/O threads have ended.
    std::uint64_t messages = 0, heartbeats = 0;

private:
    enum class Phase { offline, connecting, greeting, joining, joined };
    enum class Talk { idle, asked, talking };

    asio::awaitable<void> guarded(asio::awaitable<void> step) {
        try {
            co_await std::move(step);
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("unknown exception");
        }
    }

    // The device's whole life. Whatever it throws ends this device only, and it still counts as finished:
    // the main thread waits for every device.
    asio::awaitable<void> live() {
        co_await guarded(script());
        if (!failure_) co_await guarded(finish());
        done_.store(true, std::memory_order_release);
        if (run_.finished.fetch_add(1) + 1 == run_.options.devices) run_.tellMain();
    }

    asio::awaitable<void> script() {
        open();
        for (;;) {
            const auto now = Clock::now();
            if (interrupted || failure_) break;
            const bool started = run_.started.load(std::memory_order_acquire);
            if (started && now >= run_.endAt) break;
            act(now, started);
            timer_.expires_at(nextDue(started));
            co_await timer_.async_wait(kTuple);
        }
    }

    // An error this device cannot go on from: noted with its text, counted as one lost connection, and
    // the device stops (its connection dropped).
    void failed(const std::string& what) noexcept {
        if (failure_) return;
        try {
            failure_ = what;
            run_.results.count(run_.results.notes, "device stopped by an error: " + what);
            run_.results.count(run_.results.losses, "device stopped by an error (device gave up)");
        } catch (...) {
            failure_ = std::string();
        }
        if (phase_ == Phase::joined) run_.joined.fetch_sub(1);
        phase_ = Phase::offline;
        if (ws_) ws_->drop();
        ws_.reset();
        if (run_.voice) run_.voice->setTalking(index_, false);
        if (retryAt_ != Clock::time_point::max()) {
            retryAt_ = Clock::time_point::max();
            run_.gaveUp.fetch_add(1);
            run_.tellMain();
        }
        timer_.cancel();
    }

    // A listener's call: an exception must not leave the I/O thread, so it stops this device instead.
    template <class F>
    void guarded(F&& f) noexcept {
        try {
            f();
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("unknown exception");
        }
    }

    void act(Clock::time_point now, bool started) {
        if (phase_ == Phase::offline && now >= retryAt_) open();
        if ((phase_ == Phase::greeting || phase_ == Phase::joining) && now >= joinDeadline_)
            lose("join not answered within 10 s");
        if (phase_ == Phase::joined && now >= nextHeartbeat_) heartbeat(now);
        if (!started) return;
        if (!turnsPlanned_) {
            turnsPlanned_ = true;
            turnAt_ = run_.nextTurn(index_, now);
        }
        if (run_.dropAt && !dropped_ && now >= *run_.dropAt) drop();
        if (turnAt_ && now >= *turnAt_) {
            startTalk(now);
            turnAt_ = run_.nextTurn(index_, now + 1ms);
        }
        // A talk that cannot end before the run does is left out: its fan-out could not complete.
        if (turnAt_ && *turnAt_ + run_.period() > run_.endAt) turnAt_.reset();
        if (talk_ == Talk::talking && now >= releaseAt_) stopTalk();
        // Its answer still comes (late): it is then measured and the talk ended at once.
        if (talk_ == Talk::asked && now >= releaseAt_ + kGrantTimeout) {
            run_.results.count(run_.results.notes, "talks with no answer within 5 s");
            talk_ = Talk::idle;
        }
    }

    // The next due action; the connection's events and wake() come sooner when they change it.
    Clock::time_point nextDue(bool started) const {
        Clock::time_point until = Clock::time_point::max();
        auto sooner = [&](Clock::time_point t) { until = std::min(until, t); };
        if (phase_ == Phase::offline) sooner(retryAt_);
        if (phase_ == Phase::greeting || phase_ == Phase::joining) sooner(joinDeadline_);
        if (phase_ == Phase::joined) sooner(nextHeartbeat_);
        if (started) {
            sooner(run_.endAt);
            if (run_.dropAt && !dropped_) sooner(*run_.dropAt);
            if (turnAt_) sooner(*turnAt_);
            if (talk_ == Talk::talking) sooner(releaseAt_);
            if (talk_ == Talk::asked) sooner(releaseAt_ + kGrantTimeout);
        }
        return until;
    }

    void send(const ov::ClientMessage& message) {
        ws_->send(ov::WireCodec::encode(message, deviceId_ + "-" + std::to_string(++sequence_)));
    }

    void open() {
        ov::load::AsyncWsClient::Options options;
        options.port = run_.options.port;
        options.pin = run_.options.pin;
        options.sourceAddress = address_;
        options.timeout = kJoinTimeout;
        connectBegun_ = Clock::now();
        phase_ = Phase::connecting;
        ws_ = ov::load::AsyncWsClient::connect(strand_, *run_.tls, std::move(options), *this);
    }

    void wsConnected(ov::load::AsyncWsClient&, Clock::time_point done) override {
        guarded([&] { connected(done); });
    }

    void connected(Clock::time_point done) {
        {
            std::lock_guard guard(run_.results.lock);
            auto& r = run_.results;
            r.handshakeMs.values.push_back(msBetween(connectBegun_, done));
            if (!connectedOnce_) {
                r.firstConnect = std::min(r.firstConnect, connectBegun_);
                r.lastHandshake = std::max(r.lastHandshake, done);
                ++r.initialHandshakes;
            }
        }
        connectedOnce_ = true;
        joinDeadline_ = done + kJoinTimeout;
        phase_ = Phase::greeting;
        send(ov::ClientMessage{ov::HelloPayload{"ov-load", 2, 2, {}}});
        timer_.cancel();
    }

    void wsFailed(ov::load::AsyncWsClient&, const std::string& why, bool keyRefused) override {
        // A station whose key does not give the pin is not the one asked for: trying again cannot help.
        guarded([&] { lose("connect failed: WebSocket client: " + why, !keyRefused); });
    }

    void wsMessage(ov::load::AsyncWsClient&, std::string_view data, Clock::time_point at) override {
        if (finishing_ || failure_) return;
        guarded([&] {
            if (handle(data, at)) timer_.cancel();
        });
    }

    void wsEnded(ov::load::AsyncWsClient&, std::optional<int> code) override {
        guarded([&] { ended(code); });
    }

    void ended(std::optional<int> code) {
        ws_.reset();
        if (finishing_) {
            timer_.cancel();
            return;
        }
        // A device stops for good on the codes no retry can cure, and reconnects on any other.
        const bool terminal = code && ov::isTerminalCloseCode(ov::closeCodeFromRaw(*code));
        lose(code ? "closed by the station with " + std::to_string(*code)
                  : "connection ended without a close",
             !terminal);
    }

    // The connection is gone without our asking: count it and come back like a device would, unless
    // coming back cannot help.
    void lose(const std::string& why, bool retry = true) {
        run_.results.count(run_.results.losses, retry ? why : why + " (device gave up)");
        disconnect();
        retryAt_ = retry ? Clock::now() + kRetryAfter : Clock::time_point::max();
        if (!retry) {
            run_.gaveUp.fetch_add(1);
            run_.tellMain();
        }
        timer_.cancel();
    }

    void disconnect() {
        if (phase_ == Phase::joined) run_.joined.fetch_sub(1);
        if (ws_) {
            ws_->drop();
            ws_.reset();
        }
        phase_ = Phase::offline;
        // A new connection answers only its own asks.
        asks_.clear();
        endTalk();
    }

    void drop() {
        dropped_ = true;
        // A device that gave up stays away.
        if (retryAt_ == Clock::time_point::max()) return;
        reconnecting_ = true;
        disconnect();
        open();
    }

    void heartbeat(Clock::time_point now) {
        send(ov::ClientMessage{ov::HeartbeatPayload{++heartbeatSequence_, epochMs()}});
        ++heartbeats;
        nextHeartbeat_ = now + kHeartbeatEvery;
    }

    void startTalk(Clock::time_point now) {
        if (phase_ != Phase::joined || talk_ != Talk::idle) {
            run_.results.count(run_.results.notes, "turns skipped (device not joined or still talking)");
            return;
        }
        if (buttonId_.empty()) {
            run_.results.count(run_.results.notes, "turns skipped (the role has no talk button)");
            return;
        }
        ov::PttStartPayload start;
        start.buttonId = buttonId_;
        send(ov::ClientMessage{start});
        talk_ = Talk::asked;
        asks_.push_back(now);
        releaseAt_ = now + std::chrono::milliseconds(run_.options.holdMs);
    }

    void stopTalk() {
        send(ov::ClientMessage{ov::PttStopPayload{sessionId_}});
        endTalk();
    }

    void endTalk() {
        talk_ = Talk::idle;
        if (run_.voice) run_.voice->setTalking(index_, false);
    }

    // True when the message changed what is due next.
    bool handle(std::string_view data, Clock::time_point at) {
        ++messages;
        using Case = ov::ServerMessage::Case;
        const auto kind = ov::ServerMessage::caseForWireType(envelopeType(data));
        // Presence and network reports come by the thousand and say nothing we measure.
        if (!kind || *kind == Case::userState || *kind == Case::networkState) return false;
        // A talk's announcement comes to every device: read where it stands, not decoded.
        if (*kind == Case::speakerActive) {
            if (const auto speaker = ov::load::speakerActivity(data)) {
                if (speaker->active) heard(speaker->sessionId, at);
                return false;
            }
        }
        std::optional<ov::ServerMessage> decoded;
        try {
            decoded = ov::WireCodec::decodeServer(data).message;
        } catch (const std::exception& e) {
            run_.results.count(run_.results.notes, std::string("undecodable message: ") + e.what());
            return false;
        }
        switch (*kind) {
        case Case::hello: {
            if (phase_ != Phase::greeting) return false;
            ov::JoinPayload join{run_.options.code, deviceId_, name_, roleId_, std::nullopt, true};
            send(ov::ClientMessage{join});
            phase_ = Phase::joining;
            return true;
        }
        case Case::mediaGrant:
            if (run_.voice) run_.voice->grant(index_, *decoded->as<ov::MediaGrantPayload>());
            return false;
        case Case::configSync:
            if (phase_ != Phase::joining) return false;
            joined(*decoded->as<ov::ClientConfig>(), at);
            return true;
        // The station answers every PTT_START once, in order: each answer is for the oldest ask open. Only
        // the newest can still be waited for; an older one had timed out.
        case Case::pttGranted: {
            if (asks_.empty()) {
                run_.results.count(run_.results.notes, "grants with no talk asked for");
                return false;
            }
            const Clock::time_point askedAt = asks_.front();
            asks_.pop_front();
            const bool awaited = talk_ == Talk::asked && asks_.empty();
            const std::string sessionId = decoded->as<ov::PttGrantedPayload>()->sessionId;
            {
                std::lock_guard guard(run_.results.lock);
                run_.results.grantMs.values.push_back(msBetween(askedAt, at));
                run_.results.fanout[sessionId].sentAt = askedAt;
                ++run_.results.talks;
                if (!awaited) ++run_.results.lateGrants;
            }
            if (!awaited) {
                // Given up on already: the station must not keep the talk open.
                send(ov::ClientMessage{ov::PttStopPayload{sessionId}});
                return false;
            }
            sessionId_ = sessionId;
            talk_ = Talk::talking;
            if (run_.voice) run_.voice->setTalking(index_, true);
            return true;
        }
        case Case::pttDenied: {
            if (asks_.empty()) {
                run_.results.count(run_.results.notes, "denials with no talk asked for");
                return false;
            }
            asks_.pop_front();
            run_.results.count(run_.results.denials,
                               std::string(ov::json::enumString(decoded->as<ov::PttDeniedPayload>()->code)));
            if (talk_ != Talk::asked || !asks_.empty()) return false;
            talk_ = Talk::idle;
            return true;
        }
        case Case::speakerActive: {
            const auto* speaker = decoded->as<ov::SpeakerActivePayload>();
            if (speaker->active) heard(speaker->sessionId, at);
            return false;
        }
        case Case::forceMute:
            run_.results.count(run_.results.notes, "talks cut by the station (FORCE_MUTE)");
            endTalk();
            return true;
        case Case::error: {
            const auto* error = decoded->as<ov::ErrorPayload>();
            const std::string what =
                "ERROR " + std::string(ov::json::enumString(error->code)) + ": " + error->message;
            // A refused join (the lobby included) stays refused: wrong codes would only get the address
            // blocked.
            if (phase_ != Phase::joined)
                lose(what, false);
            else if (error->fatal)
                lose(what);
            else
                run_.results.count(run_.results.notes, what);
            return true;
        }
        default:
            return false;
        }
    }

    void heard(std::string_view sessionId, Clock::time_point at) {
        std::lock_guard guard(run_.results.lock);
        auto found = run_.results.fanout.find(sessionId);
        if (found == run_.results.fanout.end())
            found = run_.results.fanout.emplace(sessionId, Fanout{}).first;
        found->second.arrivals += 1;
        found->second.lastArrival = std::max(found->second.lastArrival, at);
    }

    void joined(const ov::ClientConfig& config, Clock::time_point at) {
        // The role's own first talk button that is not a quick message.
        buttonId_.clear();
        std::int64_t position = 0;
        for (const auto& b : config.buttons)
            if (b.roleId == config.role.id && b.kind != ov::PttButtonKind::quick &&
                (buttonId_.empty() || b.position < position)) {
                buttonId_ = b.id;
                position = b.position;
            }
        phase_ = Phase::joined;
        run_.joined.fetch_add(1);
        if (!run_.started.load(std::memory_order_acquire)) run_.tellMain();
        // Spread over the interval so heartbeats do not arrive in one burst.
        constexpr auto every = std::chrono::milliseconds(kHeartbeatEvery);
        nextHeartbeat_ = at + (heartbeatsStarted_ ? every : every * index_ / run_.options.devices);
        heartbeatsStarted_ = true;
        {
            std::lock_guard guard(run_.results.lock);
            run_.results.joinMs.values.push_back(msBetween(connectBegun_, at));
            if (reconnecting_ && run_.dropAt)
                run_.results.reconnectMs.values.push_back(msBetween(*run_.dropAt, at));
        }
        reconnecting_ = false;
    }

    // Stops talking, then our close handshake; a station that does not finish it within 3 s is dropped.
    asio::awaitable<void> finish() {
        if (ws_ && phase_ == Phase::joined && talk_ == Talk::talking) stopTalk();
        if (phase_ == Phase::joined) run_.joined.fetch_sub(1);
        const bool connecting = phase_ == Phase::connecting;
        phase_ = Phase::offline;
        finishing_ = true;
        if (ws_ && connecting) ws_->drop();
        if (!ws_ || connecting) {
            ws_.reset();
            co_return;
        }
        ws_->close(1000);
        timer_.expires_after(3s);
        while (ws_ && Clock::now() < timer_.expiry())
            co_await timer_.async_wait(kTuple);
        if (ws_) ws_->drop();
        ws_.reset();
    }

    Run& run_;
    const ov::load::Strand strand_;
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, ov::load::Strand> timer_;
    const int index_;
    const std::string roleId_;
    const std::string address_;
    const std::string deviceId_, name_;
    std::string buttonId_, sessionId_;
    std::shared_ptr<ov::load::AsyncWsClient> ws_;
    Phase phase_ = Phase::offline;
    Talk talk_ = Talk::idle;
    bool connectedOnce_ = false, heartbeatsStarted_ = false, turnsPlanned_ = false;
    bool dropped_ = false, reconnecting_ = false, finishing_ = false;
    std::int64_t sequence_ = 0, heartbeatSequence_ = 0;
    Clock::time_point connectBegun_{}, joinDeadline_{}, retryAt_{}, nextHeartbeat_{}, releaseAt_{};
    std::optional<Clock::time_point> turnAt_;
    // When each PTT_START not yet answered on this connection was sent, oldest first.
    std::deque<Clock::time_point> asks_;
    // What stopped the device, once something did.
    std::optional<std::string> failure_;
    std::atomic<bool> done_{false};
};

// 127.1.x.y, `perAddress` devices each: the station admits only so many unjoined connections per address,
// and a drop brings every device back at once.
std::string sourceAddress(int device, int perAddress) {
    const int slot = device / perAddress;
    return "127.1." + std::to_string(slot / 250) + "." + std::to_string(1 + slot % 250);
}

void raiseDescriptorLimit(int devices) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // A connection, the one it replaces during a drop and a UDP socket, with room to spare.
    const rlim_t needed = rlim_t(devices) * 4 + 64;
    if (limit.rlim_cur < needed)
        std::printf("warning: %llu open files allowed, about %llu needed (ulimit -n)\n",
                    static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(needed));
}

int prepareShow(const Options& options) {
    const int count = *options.prepareRoles;
    ov::ShowConfig show;
    show.id = "load-show";
    show.name = "Load show, " + std::to_string(count) + " crew roles";
    static constexpr std::array<const char*, 6> colors{"#3B82F6", "#22C55E", "#F97316",
                                                       "#EAB308", "#EC4899", "#14B8A6"};
    auto roleId = [](int i) {
        char id[24];
        std::snprintf(id, sizeof id, "crew-%04d", i);
        return std::string(id);
    };
    ov::Group everyone{"everyone", "Everyone", {}};
    for (int i = 0; i < count; ++i) {
        show.roles.push_back(ov::Role{roleId(i), "Crew " + std::to_string(i),
                                      colors[std::size_t(i) % colors.size()], std::nullopt, std::nullopt});
        everyone.memberRoleIds.push_back(roleId(i));
    }
    show.groups.push_back(std::move(everyone));
    // One direct button each, to the next role: turns spread over the set never share a target.
    for (int i = 0; i < count; ++i)
        show.buttons.push_back(ov::PttButton{"b-" + roleId(i) + "-next", roleId(i), "Next",
                                             ov::PttButtonKind::direct, roleId((i + 1) % count), 1, 0});
    try {
        ov::ShowValidation::validate(show);
        const std::filesystem::path directory = options.dataDirectory
                                                    ? std::filesystem::path(*options.dataDirectory)
                                                    : ov::DataDirectory::path("");
        ov::ShowStore store(directory);
        store.saveShow(show);
        store.setActiveShowId(show.id);
        std::printf("%s: show \"%s\" is active; start the station on this directory now\n", directory.c_str(),
                    show.name.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov-load: the show was not written: %s\n", e.what());
        return 1;
    }
}

// Prints the figures; true when no connection was lost, every device came back in time and every device
// finished.
bool report(Run& run, std::uint64_t messages, std::uint64_t heartbeats, const std::vector<long>& rss,
            int unfinished) {
    Results& r = run.results;
    const Options& o = run.options;
    std::printf("\n== ov-load: %d devices, %.0f s, %d talker(s), hold %d ms, gap %d ms%s%s\n", o.devices,
                o.durationSec, o.talkers, o.holdMs, o.gapMs, o.voice ? ", voice" : "",
                o.dropAtSec ? (", drop at " + std::to_string(int(*o.dropAtSec)) + " s").c_str() : "");
    std::printf("talkers of a turn start %s; %d I/O thread(s)\n",
                o.talkStart == TalkStart::spread ? "spread over the hold" : "together", o.ioThreads);
    if (r.initialHandshakes > 0) {
        const double seconds = msBetween(r.firstConnect, r.lastHandshake) / 1000.0;
        std::printf("handshakes (TCP + TLS 1.3 + WebSocket), first wave: %d in %.2f s = %.0f/s\n",
                    r.initialHandshakes, seconds, seconds > 0 ? r.initialHandshakes / seconds : 0.0);
    }
    std::printf("handshake time, every connection: %s\n", r.handshakeMs.summary().c_str());
    std::printf("connect to CONFIG_SYNC, every join: %s\n", r.joinMs.summary().c_str());
    std::printf("PTT_START -> PTT_GRANTED: %s\n", r.grantMs.summary().c_str());
    if (r.lateGrants > 0)
        std::printf("  late grants (after the device stopped waiting; measured, then stopped): %d\n",
                    r.lateGrants);

    Series fanout;
    int incomplete = 0;
    for (const auto& [id, entry] : r.fanout) {
        if (!entry.sentAt) continue; // another client's talk
        if (entry.arrivals >= o.devices)
            fanout.values.push_back(msBetween(*entry.sentAt, entry.lastArrival));
        else
            ++incomplete;
    }
    std::printf("PTT_START -> SPEAKER_ACTIVE at the last of %d devices: %s", o.devices,
                fanout.summary().c_str());
    std::printf(incomplete ? "; %d talk(s) not heard by every device\n" : "\n", incomplete);
    for (const auto& [code, n] : r.denials)
        std::printf("  talk denied %s: %d\n", code.c_str(), n);

    int lost = 0;
    for (const auto& [why, n] : r.losses)
        lost += n;
    std::printf("lost connections (closed by the station or failed): %d\n", lost);
    for (const auto& [why, n] : r.losses)
        std::printf("  %s: %d\n", why.c_str(), n);

    bool reconnected = true;
    if (run.dropAt) {
        const auto back = r.reconnectMs.values.size();
        reconnected =
            back == std::size_t(o.devices) && r.reconnectMs.percentile(1.0) <= double(o.rejoinGoalMs);
        std::printf("after the drop, back and joined: %zu of %d; %s; all within %g s: %s\n", back, o.devices,
                    r.reconnectMs.summary().c_str(), o.rejoinGoalMs / 1000.0, reconnected ? "yes" : "no");
    }
    if (!rss.empty()) {
        const long most = *std::max_element(rss.begin(), rss.end());
        std::printf("station VmRSS: first %.1f MB, last %.1f MB, max %.1f MB (%zu samples, 5 s apart)\n",
                    rss.front() / 1024.0, rss.back() / 1024.0, most / 1024.0, rss.size());
    }
    std::printf("talks granted %llu, messages received %llu, heartbeats sent %llu\n",
                static_cast<unsigned long long>(r.talks), static_cast<unsigned long long>(messages),
                static_cast<unsigned long long>(heartbeats));
    if (run.voice)
        std::printf(
            "voice: %llu datagrams sent (%llu failed), %llu voice and %llu other datagrams received%s\n",
            static_cast<unsigned long long>(run.voice->sent.load()),
            static_cast<unsigned long long>(run.voice->sendFailures.load()),
            static_cast<unsigned long long>(run.voice->voiceReceived.load()),
            static_cast<unsigned long long>(run.voice->otherReceived.load()),
            run.voice->undecodable ? ", some undecodable" : "");
    for (const auto& [what, n] : r.notes)
        std::printf("  %s: %d\n", what.c_str(), n);
    if (unfinished > 0)
        std::printf("devices that had not finished %.0f s after the end (left behind): %d of %d\n",
                    std::chrono::duration<double>(kFinishGrace).count(), unfinished, o.devices);
    return lost == 0 && reconnected && unfinished == 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.prepareRoles) return prepareShow(options);

    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit(options.devices);

    Run run;
    run.options = options;
    try {
        run.roleIds = freeRoles(options.port, options.pin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ov-load: cannot reach the station on 127.0.0.1:%u: %s\n", options.port,
                     e.what());
        return 2;
    }
    if (int(run.roleIds.size()) < options.devices) {
        std::fprintf(
            stderr,
            "ov-load: the show has %zu free crew roles for %d devices; a role takes one device at a "
            "time (others wait in the lobby). Stop the station, run `ov-load --prepare-show %d` on its "
            "data directory and start it again.\n",
            run.roleIds.size(), options.devices, options.devices);
        return 2;
    }
    if (options.voice) {
        run.voice = std::make_unique<VoiceLinks>(options.devices);
        try {
            for (int i = 0; i < options.devices; ++i)
                run.voice->open(i, sourceAddress(i, options.perAddress));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ov-load: %s\n", e.what());
            return 2;
        }
    }

    // The sampler starts first, so its first figure is the station before any device.
    std::vector<long> rss;
    std::mutex rssLock;
    std::atomic<bool> samplerStop{false};
    const auto toolStart = Clock::now();
    std::thread sampler([&] {
        for (auto at = Clock::now(); !samplerStop; at += 5s) {
            const auto kb = options.pid ? vmRssKb(*options.pid) : std::nullopt;
            if (kb) {
                std::lock_guard guard(rssLock);
                rss.push_back(*kb);
            }
            std::printf("[%5.0f s] joined %d/%d%s\n", msBetween(toolStart, Clock::now()) / 1000.0,
                        run.joined.load(), options.devices,
                        kb ? (", station VmRSS " + std::to_string(*kb / 1024) + " MB").c_str() : "");
            std::fflush(stdout);
            while (!samplerStop && Clock::now() < at + 5s)
                std::this_thread::sleep_for(100ms);
        }
    });

    asio::ssl::context tls = ov::load::AsyncWsClient::makeTlsContext();
    run.tls = &tls;
    run.schedule =
        ov::load::TalkSchedule{options.devices, options.talkers, std::chrono::milliseconds(options.holdMs),
                               std::chrono::milliseconds(options.gapMs), options.talkStart};
    // An I/O context per thread, each with its share of the devices: a handler never wakes another thread.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int i = 0; i < options.ioThreads; ++i)
        contexts.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < options.devices; ++i)
        devices.push_back(std::make_unique<Device>(run, *contexts[std::size_t(i % options.ioThreads)], i,
                                                   run.roleIds[std::size_t(i)],
                                                   sourceAddress(i, options.perAddress)));
    auto wakeAll = [&] {
        for (auto& device : devices)
            device->wake();
    };
    // Ctrl-C ends the run early, with the figures so far.
    asio::signal_set signals(*contexts.front(), SIGINT);
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        interrupted = true;
        wakeAll();
        run.tellMain();
    });
    for (auto& device : devices)
        device->start();
    std::vector<std::thread> threads;
    for (auto& io : contexts)
        threads.emplace_back([&io = *io] { io.run(); });
    std::atomic<bool> mediaStop{false};
    std::thread media;
    if (run.voice) media = std::thread([&] { run.voice->run(mediaStop); });

    // Talking starts once everyone is in, or after 30 s with whoever made it.
    {
        std::unique_lock wait(run.gateLock);
        run.gate.wait_until(wait, Clock::now() + 30s, [&] {
            return interrupted || run.joined.load() + run.gaveUp.load() >= options.devices;
        });
    }
    run.runStart = Clock::now();
    run.endAt = run.runStart + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.durationSec));
    if (options.dropAtSec)
        run.dropAt = run.runStart + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(*options.dropAtSec));
    run.started.store(true, std::memory_order_release);
    wakeAll();
    std::printf("%d of %d devices joined in %.2f s; talking for %.0f s\n", run.joined.load(), options.devices,
                msBetween(toolStart, run.runStart) / 1000.0, options.durationSec);

    // The devices end with the run (or at Ctrl-C); those that have not finished a while later are left
    // behind, and the figures come anyway.
    {
        std::unique_lock wait(run.gateLock);
        std::optional<Clock::time_point> interruptedAt;
        for (;;) {
            if (run.finished.load() >= options.devices) break;
            const auto now = Clock::now();
            if (interrupted && !interruptedAt) interruptedAt = now;
            auto limit = run.endAt + kFinishGrace;
            if (interruptedAt) limit = std::min(limit, *interruptedAt + kFinishGrace);
            if (now >= limit) break;
            // Ctrl-C tells this thread too; the check again every second is only a safety net.
            run.gate.wait_until(wait, std::min(limit, now + 1s));
        }
    }
    asio::post(*contexts.front(), [&] { signals.cancel(); });
    // Every device has closed its connection; what is left are the last handlers of dropped ones.
    auto idle = [&] {
        return std::all_of(contexts.begin(), contexts.end(), [](const auto& io) { return io->stopped(); });
    };
    for (const auto giveUp = Clock::now() + 5s; !idle() && Clock::now() < giveUp;)
        std::this_thread::sleep_for(20ms);
    for (auto& io : contexts)
        io->stop();
    for (auto& thread : threads)
        thread.join();
    mediaStop = true;
    if (media.joinable()) media.join();
    samplerStop = true;
    sampler.join();

    std::uint64_t messages = 0, heartbeats = 0;
    int unfinished = 0;
    for (const auto& device : devices) {
        messages += device->messages;
        heartbeats += device->heartbeats;
        if (!device->finished()) ++unfinished;
    }
    return report(run, messages, heartbeats, rss, unfinished) ? 0 : 1;
}
