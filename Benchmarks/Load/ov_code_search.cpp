// ov-code-search: a pairing-code search against a running station, from many loopback addresses at once,
// with a real device pairing in the middle of it. Each searcher is a thread with a source address of its
// own in 127.2.0.0/16 that connects over TLS, greets, joins with a wrong code, reads the answer and starts
// again at once, for the whole run. Some seconds in, a device from 127.3.0.1 joins with the right code
// and asks again whenever it is told to try again, the way a person on the pairing screen would.
//
// It reports the code checks the station made (answers "PAIRING_CODE_INVALID") per minute, the joins it
// turned away unchecked ("PAIRING_RATE_LIMITED"), and whether and after how long the device paired.
//
// Run it against a station on its own: the search leaves the searchers' addresses blocked for minutes.

#include "LoadClient.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/PairingLink.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ov::test::TestWsClient;

constexpr auto kAnswerTimeout = 15s;
constexpr auto kDeviceRetryAfter = 250ms;

struct Options {
    std::uint16_t port = 0;
    std::optional<std::string> pin;
    std::string code;
    int addresses = 32;
    double durationSec = 60;
    double deviceAtSec = 10;
    std::string role;
};

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: ov-code-search (--link URL | --port N --code CODE) [--pin PIN] [options]\n"
                 "\n"
                 "  --link URL      pairing link the station prints (port, pin and code are read from it)\n"
                 "  --port N        control port; --code, --pin override the link's values\n"
                 "  --addresses N   searching source addresses in 127.2.0.0/16, one thread each (32, at "
                 "least 32)\n"
                 "  --duration S    seconds of searching (60)\n"
                 "  --device-at S   when the device with the right code starts to pair (10)\n"
                 "  --role ID       the role it asks for (the first free one of the show)\n");
}

const ov::load::CommandLine commandLine{"ov-code-search", usage};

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
        const char* value = argv[++i];
        if (arg == "--link") {
            link = ov::PairingLink::fromUrl(value);
            if (!link) commandLine.fail("not a pairing link: " + std::string(value));
        } else if (arg == "--port")
            port = int(commandLine.number(arg, value, 1, 65535));
        else if (arg == "--code")
            code = value;
        else if (arg == "--pin")
            pin = value;
        else if (arg == "--addresses")
            o.addresses = int(commandLine.number(arg, value, 32, 4096));
        else if (arg == "--duration")
            o.durationSec = commandLine.number(arg, value, 1, 86400);
        else if (arg == "--device-at")
            o.deviceAtSec = commandLine.number(arg, value, 0, 86400);
        else if (arg == "--role")
            o.role = value;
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
    if (o.code.size() != 6) commandLine.fail("the station's six-digit pairing code is needed for the device");
    if (o.deviceAtSec >= o.durationSec) commandLine.fail("--device-at must fall within --duration");
    return o;
}

std::string searcherAddress(int n) {
    return "127.2." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// A six-digit code that is not the right one, different on every call of one searcher.
std::string wrongCode(int searcher, long attempt, const std::string& right) {
    long value = (searcher * 7919L + attempt * 104729L) % 1000000L;
    char text[8];
    for (;;) {
        std::snprintf(text, sizeof text, "%06ld", value);
        if (text != right) return text;
        value = (value + 1) % 1000000L;
    }
}

// What one join got back: the error code's wire text, "MEDIA_GRANT", or why there was no answer.
struct Answer {
    std::string what;
    Clock::time_point at;
};

class Session {
public:
    Session(const Options& options, const std::string& source) {
        TestWsClient::Options o;
        o.pin = options.pin;
        o.sourceAddress = source;
        o.timeout = 10s;
        client_ = std::make_unique<TestWsClient>(options.port, o);
        send(ov::ClientMessage{ov::HelloPayload{"ov-code-search", 2, 2, {}}});
    }

    void send(const ov::ClientMessage& message) {
        client_->sendText(ov::WireCodec::encode(message, ov::newUuidString()));
    }

    // The next message of one of the given kinds, skipping the rest.
    std::optional<ov::ServerMessage> next(std::initializer_list<ov::ServerMessage::Case> kinds) {
        const auto until = Clock::now() + kAnswerTimeout;
        while (Clock::now() < until) {
            auto message =
                client_->receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            if (!message) return std::nullopt;
            try {
                auto decoded = ov::WireCodec::decodeServer(message->data).message;
                if (std::find(kinds.begin(), kinds.end(), decoded.kind()) != kinds.end()) return decoded;
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }

    Answer join(const ov::JoinPayload& join) {
        using Case = ov::ServerMessage::Case;
        if (!next({Case::hello})) return {"no HELLO", Clock::now()};
        send(ov::ClientMessage{join});
        auto answer = next({Case::mediaGrant, Case::error});
        const auto at = Clock::now();
        if (!answer) return {client_->ended() ? "closed" : "no answer", at};
        if (answer->kind() == Case::mediaGrant) return {"MEDIA_GRANT", at};
        return {std::string(ov::json::enumString(answer->as<ov::ErrorPayload>()->code)), at};
    }

    std::optional<ov::PairingInfoPayload> pairingInfo() {
        using Case = ov::ServerMessage::Case;
        if (!next({Case::hello})) return std::nullopt;
        send(ov::ClientMessage::pairingInfo());
        auto answer = next({Case::pairingInfo});
        if (!answer) return std::nullopt;
        return *answer->as<ov::PairingInfoPayload>();
    }

    void close() { client_->close(); }

private:
    std::unique_ptr<TestWsClient> client_;
};

struct Tally {
    std::mutex lock; // guards the fields below
    std::map<std::string, long> answers;
    long connectFailures = 0;

    void count(const std::string& what) {
        std::lock_guard guard(lock);
        ++answers[what];
    }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    std::string role = options.role;
    if (role.empty()) {
        try {
            Session probe(options, "127.3.0.2");
            const auto info = probe.pairingInfo();
            if (!info) commandLine.fail("the station did not answer PAIRING_INFO");
            for (const auto& r : info->roles)
                if (!r.occupied) {
                    role = r.role.id;
                    break;
                }
            probe.close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ov-code-search: cannot reach the station: %s\n", e.what());
            return 1;
        }
        if (role.empty()) commandLine.fail("every role is held: give --role");
    }

    Tally tally;
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.durationSec));

    std::vector<std::thread> searchers;
    for (int s = 0; s < options.addresses; ++s) {
        searchers.emplace_back([&, s] {
            const std::string source = searcherAddress(s);
            const std::string deviceId = "search-" + std::to_string(s);
            for (long attempt = 0; !stop.load() && Clock::now() < end; ++attempt) {
                try {
                    Session session(options, source);
                    const auto answer =
                        session.join(ov::JoinPayload{wrongCode(s, attempt, options.code), deviceId,
                                                     "Searcher", role, std::nullopt, std::nullopt});
                    if (answer.at < end) tally.count(answer.what);
                } catch (const std::exception&) {
                    std::lock_guard guard(tally.lock);
                    ++tally.connectFailures;
                }
            }
        });
    }

    // The device: from its own address, with the right code, asking again whenever it is turned away.
    std::optional<double> pairedAfter;
    int deviceAttempts = 0;
    std::vector<double> deviceWaits; // how long each of its joins waited for its answer
    std::string deviceLast;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options.deviceAtSec)));
    const auto deviceStart = Clock::now();
    const std::string deviceId = "device-" + ov::newUuidString();
    while (Clock::now() < end) {
        ++deviceAttempts;
        try {
            Session session(options, "127.3.0.1");
            const auto asked = Clock::now();
            const auto answer =
                session.join(ov::JoinPayload{options.code, deviceId, "Stage left", role, std::nullopt, true});
            deviceWaits.push_back(seconds(answer.at - asked));
            deviceLast = answer.what;
            if (answer.what == "MEDIA_GRANT") {
                pairedAfter = seconds(answer.at - deviceStart);
                session.close();
                break;
            }
        } catch (const std::exception& e) {
            deviceLast = e.what();
        }
        std::this_thread::sleep_for(kDeviceRetryAfter);
    }

    for (auto& t : searchers)
        t.join();
    const double window = options.durationSec;

    std::lock_guard guard(tally.lock);
    const long checks = tally.answers["PAIRING_CODE_INVALID"];
    std::printf("code search: %d addresses, %.0f s\n", options.addresses, window);
    for (const auto& [what, n] : tally.answers)
        std::printf("  answers %-22s %ld\n", what.c_str(), n);
    std::printf("  connections that failed  %ld\n", tally.connectFailures);
    std::printf("  code checks per minute   %.1f\n", double(checks) * 60.0 / window);
    if (pairedAfter) {
        std::printf("  device with the right code: paired after %.2f s, %d join(s)", *pairedAfter,
                    deviceAttempts);
    } else {
        std::printf("  device with the right code: NOT paired in %.1f s, %d join(s), last answer %s",
                    seconds(end - deviceStart), deviceAttempts, deviceLast.c_str());
    }
    if (!deviceWaits.empty())
        std::printf(", longest wait for an answer %.2f s",
                    *std::max_element(deviceWaits.begin(), deviceWaits.end()));
    std::printf("\n");
    return pairedAfter ? 0 : 2;
}
