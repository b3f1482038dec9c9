// ov-stranger-burst: a burst of oversized or deeply nested messages from peers that never join, against a
// running station, and what it does to the station's memory. Each message comes on a connection of its
// own (greeted with "HELLO", never joined); the tool waits for the station's answer (an "ERROR", or the
// connection's close) before the slot sends the next. It reads the station's VmRSS before the burst,
// every 20 ms during it (the peak) and for a while after it, and prints the three figures.
//
//   ov-stranger-burst --port N --pid PID [--messages 46] [--bytes 1048575] [--kind nested|flat|text]
//                     [--parallel 4] [--settle-sec 5] [--plain]

#include "LoadClient.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace {

using namespace std::chrono_literals;
using ov::test::TestWsClient;

// Runs one burst and measures a process's memory around it. Command-line options give one prebuilt
// frame, which the slot threads read but never change, while a sampler thread keeps raising a
// shared peak. Slots draw message numbers from a common counter and sort each outcome into
// answered, closed or lost. The order in main matters: the first reading comes before any thread
// starts, the second after the slots have joined, the third after the settling time, and only then
// does the sampler stop.
struct Options {
    std::uint16_t port = 0;
    pid_t pid = 0;
    int messages = 46;
    std::size_t bytes = (std::size_t(1) << 20) - 1;
    std::string kind = "nested";
    int parallel = 4;
    int settleSec = 5;
    bool tls = true;
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: ov-stranger-burst --port N --pid PID [--messages 46] [--bytes 1048575]\n"
        "                         [--kind nested|flat|text] [--parallel 4] [--settle-sec 5] [--plain]\n"
        "  nested: an envelope whose payload is arrays inside arrays, as deep as the size allows\n"
        "  flat:   an envelope whose payload is one array of zeros\n"
        "  text:   no JSON at all\n");
    std::exit(64);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plain") {
            o.tls = false;
            continue;
        }
        // The flag without a value was handled above, so a name in last place lacks its value and
        // ends in usage.
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (arg == "--port")
            o.port = static_cast<std::uint16_t>(std::atoi(value));
        else if (arg == "--pid")
            o.pid = static_cast<pid_t>(std::atoi(value));
        else if (arg == "--messages")
            o.messages = std::max(1, std::atoi(value));
        else if (arg == "--bytes")
            o.bytes = std::strtoull(value, nullptr, 10);
        else if (arg == "--kind")
            o.kind = value;
        else if (arg == "--parallel")
            o.parallel = std::max(1, std::atoi(value));
        else if (arg == "--settle-sec")
            o.settleSec = std::max(0, std::atoi(value));
        else
            usage();
    }
    // atoi gives 0 for text that is not a number, so a malformed port or pid ends here like a
    // missing one.
    if (o.port == 0 || o.pid == 0 || (o.kind != "nested" && o.kind != "flat" && o.kind != "text")) usage();
    return o;
}

// A message of about `bytes` bytes of the kind asked for.
std::string message(const Options& o) {
    if (o.kind == "text") return std::string(o.bytes, 'x');
    const std::string head = R"({"id":"m1","p":)";
    const std::string tail = R"(,"t":"PAIRING_INFO","v":2})";
    // Head and tail take 15 and 26 bytes, so the default 1048575 leaves 1048534 for the payload.
    // The floor of 2 keeps room for one bracket pair, so very small requests yield a message
    // longer than asked.
    const std::size_t room =
        o.bytes > head.size() + tail.size() + 2 ? o.bytes - head.size() - tail.size() : 2;
    std::string payload;
    if (o.kind == "nested") {
        // Halving an odd room drops one byte, which keeps the brackets balanced. By default there
        // are 524267 of each.
        payload = std::string(room / 2, '[') + std::string(room / 2, ']');
    } else {
        payload.reserve(room);
        payload = "[0";
        // The 3 counts the two bytes added now and the closing bracket still to come. With a room
        // of 7 the payload grows from 2 to 4 to 6, and the bracket makes it 7.
        while (payload.size() + 3 <= room)
            payload += ",0";
        payload += ']';
    }
    return head + payload + tail;
}

// Each call makes a new id, so no two connections send the same greeting.
std::string helloFrame() {
    return ov::WireCodec::encode(ov::ClientMessage{ov::HelloPayload{"ov-stranger-burst", 2, 2, {}}},
                                 ov::newUuidString());
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::string frame = message(o);

    std::atomic<bool> sampling{true};
    std::atomic<long> peak{0};
    auto sample = [&] {
        // A failed reading becomes -1, which can't raise the peak because that starts at 0.
        const long kb = ov::load::vmRssKb(o.pid).value_or(-1);
        long seen = peak.load();
        // Main and the sampler thread both call this. A failed exchange reloads seen, so the loop
        // ends once the peak is at least kb and a higher value from the other thread is never
        // overwritten.
        while (kb > seen && !peak.compare_exchange_weak(seen, kb)) {
        }
        return kb;
    };
    const long before = sample();
    // Returning is fine here because no thread has started; destroying a joinable one would
    // terminate the program.
    if (before < 0) {
        std::fprintf(stderr, "ov-stranger-burst: no process %d\n", int(o.pid));
        return 1;
    }
    std::thread sampler([&] {
        while (sampling.load()) {
            sample();
            std::this_thread::sleep_for(20ms);
        }
    });

    std::atomic<int> next{0};
    std::atomic<int> answered{0}, closed{0}, lost{0};
    std::mutex codesLock;
    std::vector<int> codes;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> slots;
    for (int slot = 0; slot < o.parallel; ++slot) {
        slots.emplace_back([&, slot] {
            // The atomic increment gives each message number to exactly one slot, and a faster
            // slot simply takes more of them.
            for (int i = next++; i < o.messages; i = next++) {
                try {
                    TestWsClient::Options options;
                    options.tls = o.tls;
                    options.sourceAddress = "127.0.9." + std::to_string(1 + (slot + i) % 200);
                    TestWsClient client(o.port, options);
                    client.sendText(helloFrame());
                    if (!client.receive(30s)) {
                        ++lost;
                        continue;
                    }
                    client.sendText(frame);
                    // The station's verdict: an answer on a connection it keeps, or its close.
                    if (auto reply = client.receive(120s); reply && !client.ended()) {
                        ++answered;
                    } else if (client.waitEnded(120s)) {
                        ++closed;
                        std::lock_guard guard(codesLock);
                        // 0 stands for a close without a code.
                        codes.push_back(client.closeCode().value_or(0));
                    } else {
                        ++lost;
                    }
                } catch (const std::exception& e) {
                    // An exception leaving the thread function would terminate the program, so it
                    // costs one message and the slot goes on.
                    std::fprintf(stderr, "ov-stranger-burst: %s\n", e.what());
                    ++lost;
                }
            }
        });
    }
    // After these joins, codes can be read without its lock.
    for (auto& t : slots)
        t.join();
    const double burstSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long afterBurst = sample();
    std::this_thread::sleep_for(std::chrono::seconds(o.settleSec));
    const long settled = sample();
    // Stopping this late lets the peak cover the settling time too.
    sampling.store(false);
    sampler.join();

    // unique drops only adjacent duplicates, hence the sort.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::string closeCodes;
    for (int c : codes) {
        if (!closeCodes.empty()) closeCodes += ',';
        closeCodes += std::to_string(c);
    }
    std::printf("%d %s messages of %zu bytes from strangers, %d at a time, in %.1f s: %d answered, %d closed "
                "(codes %s), %d lost\n",
                o.messages, o.kind.c_str(), frame.size(), o.parallel, burstSec, answered.load(),
                closed.load(), closeCodes.empty() ? "-" : closeCodes.c_str(), lost.load());
    std::printf("station VmRSS: before %.1f MB, peak %.1f MB, right after %.1f MB, %d s later %.1f MB\n",
                before / 1024.0, peak.load() / 1024.0, afterBurst / 1024.0, o.settleSec, settled / 1024.0);
    // Closed connections still count as success; a single lost message makes the exit status 1.
    return lost.load() == 0 ? 0 : 1;
}
