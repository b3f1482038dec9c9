// The control server under load, over real TLS 1.3 WebSocket connections on loopback: one broadcast to 256
// devices until the last of them has it, TLS handshakes per second (a reconnect storm; both ends run in
// this process), and the server's memory per open connection (the clients then run in a child process, so
// that only the server's side is counted). A real show engine over a real store; the devices are marked
// joined on the engine directly, as only the fan-out is measured.
//
//   bench_control                       the benchmarks
//   bench_control --ws-clients=PORT:N   (internal) opens N connections and holds them until stdin closes

#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Network/ControlServer.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineBench.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

// Passed to posix_spawn, so that the child process gets the same environment as this one.
extern char** environ;

namespace {

using namespace ov;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Awaited operations hand back their error code in a tuple instead of throwing, hence the `auto
// [e]` at each co_await.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kDevices = 256;

// Every connection from an address of its own: the engine limits waiting connections per address.
std::string sourceAddress(std::size_t i) {
    i %= 250 * 250;
    return "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// Builds a throwaway self-signed P-256 certificate and its key, both as DER.
TlsMaterial makeMaterial() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, which makes it self-signed. Signing has to come last, as the
    // signature covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    TlsMaterial material;
    // The first i2d call, with a null target, only returns the length. The second writes the bytes
    // and moves the pointer it is given past them, so it gets the copy p and not the vector's own
    // pointer. The key below is written the same way.
    material.certificateDer.resize(std::size_t(i2d_X509(cert, nullptr)));
    unsigned char* p = material.certificateDer.data();
    i2d_X509(cert, &p);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    material.privateKeyDer.resize(std::size_t(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
    p = material.privateKeyDer.data();
    i2d_PKCS8_PRIV_KEY_INFO(info, &p);
    PKCS8_PRIV_KEY_INFO_free(info);
    X509_free(cert);
    EVP_PKEY_free(key);
    return material;
}

using bench::TempDir;

// The station: engine, store, media engine and the control server on a loopback port, with TLS.
struct Station {
    Station() {
        store = std::make_shared<ShowStore>(dir.path);
        media = std::make_shared<MediaEngine>(false);
        EngineTiming timing;
        // One hour. The pool's devices only read and never send a heartbeat, so the timeout has to
        // lie well beyond a run.
        timing.heartbeatTimeoutMs = 3'600'000;
        engine = std::make_shared<ShowEngine>(ShowDefaults::demoShow(), "482913", timing, media, store);
        engine->start(0);
        server = std::make_unique<ControlServer>(engine);
        // Port 0 lets the system pick a free port; start returns the one that clients must connect
        // to.
        port = server->start(0, true, std::nullopt, makeMaterial());
    }
    ~Station() {
        // The server goes first, while the engine it was given still runs. The wait is needed
        // because the shutdown callback refers to a promise on this stack frame.
        server.reset();
        std::promise<void> done;
        engine->shutdown([&] { done.set_value(); });
        done.get_future().wait();
    }

    // Reads the map through onCore, on the engine's own strand, because connections come and go
    // there while the benchmark thread is asking.
    std::size_t engineConnections() {
        std::size_t count = 0;
        ShowEngineTestAccess::onCore(*engine,
                                     [&](ShowEngine::Core& core) { count = core.connections.size(); });
        return count;
    }

    // Polls every 10 ms until server and engine both report exactly `count`, or gives up after 60
    // s with false. Both are asked because one can learn of a connection before the other. A count
    // of 0 waits for the connections to drain.
    bool waitConnections(std::size_t count) {
        const auto end = Clock::now() + 60s;
        while (server->stats().connections != count || engineConnections() != count) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Declared first so that it is destroyed last: the directory is removed only after the members
    // below, the store among them, have been released.
    TempDir dir;
    std::shared_ptr<ShowStore> store;
    std::shared_ptr<MediaEngine> media;
    std::shared_ptr<ShowEngine> engine;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
};

// Device-side connections on an I/O context of their own; each counts the messages it reads.
class ClientPool {
    using Ws = websocket::stream<asio::ssl::stream<beast::tcp_stream>, true>;

    struct Connection {
        // Each connection has a strand of its own, so its handlers never overlap even when several
        // pool threads run the I/O context.
        Connection(asio::io_context& ioc, asio::ssl::context& tls) : ws(asio::make_strand(ioc), tls) {}
        Ws ws;
    };

public:
    // The work guard keeps run() from returning while no connection exists yet; without it the
    // threads could end before the first open().
    explicit ClientPool(int threads)
        : tls_(asio::ssl::context::tlsv13_client), work_(asio::make_work_guard(ioc_)) {
        // The station's certificate is self-signed and unknown to any authority, so verification
        // would fail the handshake.
        tls_.set_verify_mode(asio::ssl::verify_none);
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { ioc_.run(); });
    }

    // Order matters. Closing is posted to each strand, as a read may be pending there; the read
    // then fails and its coroutine ends. Only then can dropping the work guard let run() return,
    // and the joins finish.
    ~ClientPool() {
        for (auto& c : open_)
            asio::post(c->ws.get_executor(), [c] { beast::get_lowest_layer(c->ws).close(); });
        work_.reset();
        for (auto& t : threads_)
            t.join();
    }

    // Opens n connections that stay and read; false when any failed.
    bool open(std::uint16_t port, int n) {
        for (int i = 0; i < n; ++i) {
            auto c = std::make_shared<Connection>(ioc_, tls_);
            open_.push_back(c);
            asio::co_spawn(
                c->ws.get_executor(),
                [this, c, port, source = sourceAddress(nextSource_++)]() -> asio::awaitable<void> {
                    // The outcome is settled before reading starts, because read() returns only on
                    // an error and open() would otherwise wait for the connection to end.
                    const bool ok = co_await connect(*c, port, source);
                    settle(ok);
                    if (ok) co_await read(*c);
                },
                asio::detached);
        }
        return waitSettled(n);
    }

    // n handshakes at once, each connection dropped as soon as its upgrade is through.
    bool handshakes(std::uint16_t port, int n) {
        for (int i = 0; i < n; ++i) {
            // Not added to open_: the coroutine's capture owns the connection, which goes away
            // when the coroutine ends.
            auto c = std::make_shared<Connection>(ioc_, tls_);
            asio::co_spawn(
                c->ws.get_executor(),
                [this, c, port, source = sourceAddress(nextSource_++)]() -> asio::awaitable<void> {
                    const bool ok = co_await connect(*c, port, source);
                    // Closes the TCP socket directly, without a WebSocket or TLS goodbye. Doing it
                    // before settle() means the whole batch is closed on this side once
                    // handshakes() returns.
                    beast::get_lowest_layer(c->ws).close();
                    settle(ok);
                },
                asio::detached);
        }
        return waitSettled(n);
    }

    // Waits until `total` messages have been read, all connections together.
    void awaitReceived(std::uint64_t total) {
        std::unique_lock wait(lock_);
        // `total` counts from the creation of the pool, as received_ is never reset. The target is
        // stored before received_ is checked, while a reader raises received_ before it looks at
        // the target, so at least one side sees the other: either the wait ends at once or the
        // reader notifies. There is one target, so only one thread may wait at a time.
        target_.store(total);
        changed_.wait(wait, [&] { return received_.load() >= total; });
    }

private:
    asio::awaitable<bool> connect(Connection& c, std::uint16_t port, std::string source) {
        auto& lowest = beast::get_lowest_layer(c.ws);
        error_code ec;
        lowest.socket().open(tcp::v4(), ec);
        const tcp::endpoint local(asio::ip::make_address_v4(source), 0);
        // Binding before connecting is what sets the source address the server sees; local port 0
        // leaves the port to the system.
        if (!ec) lowest.socket().bind(local, ec);
        if (ec) co_return false;
        // A single 30 s deadline spans the TCP connect and the TLS handshake. It is switched off
        // afterwards because the WebSocket stream brings its own timeouts, and the two would
        // interfere.
        lowest.expires_after(30s);
        const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
        if (auto [e] = co_await lowest.async_connect(server, kTuple); e) co_return false;
        if (auto [e] = co_await c.ws.next_layer().async_handshake(asio::ssl::stream_base::client, kTuple); e)
            co_return false;
        lowest.expires_never();
        c.ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string target = "/ws";
        if (auto [e] = co_await c.ws.async_handshake(host, target, kTuple); e) co_return false;
        co_return true;
    }

    asio::awaitable<void> read(Connection& c) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [e, n] = co_await c.ws.async_read(buffer, kTuple);
            if (e) co_return;
            // Empties the buffer for the next message; otherwise each read would append to what is
            // already there.
            buffer.consume(n);
            // fetch_add returns the old count, so with a target of 256 only the reader that gets
            // 255 back notifies. Taking the lock first keeps the notification from slipping in
            // between the waiter's check and its sleep.
            if (received_.fetch_add(1) + 1 == target_.load()) {
                std::lock_guard guard(lock_);
                changed_.notify_all();
            }
        }
    }

    void settle(bool ok) {
        std::lock_guard guard(lock_);
        ++settled_;
        if (!ok) ++failed_;
        changed_.notify_all();
    }

    bool waitSettled(int n) {
        std::unique_lock wait(lock_);
        // settled_ keeps counting across calls, so the goal grows along with it: batches of 64
        // wait for 64, 128, 192 and so on. failed_ is cleared instead, so each call reports only
        // its own failures.
        const int goal = settledGoal_ += n;
        changed_.wait(wait, [&] { return settled_ >= goal; });
        const bool ok = failed_ == 0;
        failed_ = 0;
        return ok;
    }

    // Declared first, and so destroyed last, because the sockets in open_ and the work guard refer
    // to it.
    asio::io_context ioc_;
    asio::ssl::context tls_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<Connection>> open_;
    std::size_t nextSource_ = 0;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> target_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    int settled_ = 0;
    int settledGoal_ = 0;
    int failed_ = 0;
};

// "SILENCE_MODE" to every joined device, once or several times in one engine turn (a burst, as when several
// crew members press talk at once): from the engine's call until the last device has read the last one.
// "engine_us" is the engine's own pass over the recipients.
void BM_BroadcastTo256Devices(benchmark::State& state) {
    Station station;
    ClientPool devices(2);
    // Waits for the server side as well, since the loop below can only mark connections that the
    // engine already holds.
    if (!devices.open(station.port, kDevices) || !station.waitConnections(kDevices)) {
        state.SkipWithError("devices did not connect");
        return;
    }
    ShowEngineTestAccess::onCore(*station.engine, [](ShowEngine::Core& core) {
        int n = 0;
        for (auto& [id, connection] : core.connections)
            connection.phase = ShowEngine::Phase::joined("dev-" + std::to_string(n++));
    });

    const int burst = int(state.range(0));
    // Running total to match the pool's count, which is never reset: a burst of 8 adds 256 * 8 =
    // 2,048 per iteration.
    std::uint64_t expected = 0;
    bool silence = false;
    Clock::duration engineTime{};
    for (auto _ : state) {
        expected += std::uint64_t(kDevices) * std::uint64_t(burst);
        const auto start = Clock::now();
        ShowEngineTestAccess::onCore(*station.engine, [&](ShowEngine::Core& core) {
            // Taken on the strand, so engineTime leaves out the hop onto it, which `start`
            // includes.
            const auto begin = Clock::now();
            for (int i = 0; i < burst; ++i) {
                // Flipped before each broadcast, so consecutive messages differ.
                silence = !silence;
                core.broadcast(ServerMessage{SilenceModePayload{silence}});
            }
            engineTime += Clock::now() - begin;
        });
        devices.awaitReceived(expected);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Mean per iteration, thus for a whole burst and not for one message.
    state.counters["engine_us"] =
        std::chrono::duration<double, std::micro>(engineTime).count() / double(state.iterations());
}
BENCHMARK(BM_BroadcastTo256Devices)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Batches of 64 devices reconnecting at once: TCP, TLS 1.3 (P-256) and the WebSocket upgrade.
void BM_TlsHandshakes(benchmark::State& state) {
    // One station serves all iterations, so its start-up, key generation included, stays outside
    // the timing.
    Station station;
    ClientPool devices(2);
    constexpr int kBatch = 64;
    for (auto _ : state) {
        if (!devices.handshakes(station.port, kBatch)) {
            state.SkipWithError("a handshake failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["handshakes_per_s"] =
        benchmark::Counter(double(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
// Real time is needed because the work happens on other threads while this one sleeps in
// waitSettled; its own CPU time would make the rate far too high.
BENCHMARK(BM_TlsHandshakes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The second field of statm is the resident size in pages: 1,000 pages of 4,096 bytes give
// 4,096,000. Returns 0 when the file cannot be opened or read.
std::size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
}

// The server's memory for 256 idle connections (after their handshakes), the devices in a child process.
void BM_MemoryPerConnection(benchmark::State& state) {
    Station station;
    for (auto _ : state) {
        // Gives free heap pages back to the system first; otherwise new connections could fill
        // pages already counted as resident and the growth would look too small.
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const std::size_t rssBefore = residentBytes();

        // The pipe is the child's leash: its read end becomes the child's stdin, and closing the
        // write end here tells the child to exit.
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        // The child must not keep a copy of the write end, or its own stdin would never reach end
        // of file.
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        // Starts this same executable again; main() recognises the single argument and runs the
        // clients instead of the benchmarks.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string mode =
            "--ws-clients=" + std::to_string(station.port) + ":" + std::to_string(kDevices);
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(mode.c_str()), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        // posix_spawn returns its error number directly, with 0 for success.
        if (spawned != 0) {
            ::close(pipeFds[1]);
            state.SkipWithError("posix_spawn");
            return;
        }

        // The result is acted on only after the child has been told to stop and has been reaped,
        // so a failure leaves no process behind.
        const bool connected = station.waitConnections(kDevices);
        std::this_thread::sleep_for(300ms); // the tickets after each handshake are out
        // Both readings have to come before the pipe is closed, as that ends the child and with it
        // the connections being measured.
        const std::size_t heapAfter = mallinfo2().uordblks;
        const std::size_t rssAfter = residentBytes();
        ::close(pipeFds[1]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!connected) {
            state.SkipWithError("devices did not connect");
            return;
        }
        // Converted to double before subtracting: the values are unsigned, and a heap that shrank
        // would wrap around to a huge number.
        state.counters["heap_bytes_per_conn"] = (double(heapAfter) - double(heapBefore)) / kDevices;
        state.counters["rss_bytes_per_conn"] = (double(rssAfter) - double(rssBefore)) / kDevices;
        station.waitConnections(0);
    }
}
// A single iteration, as the figures are one before-and-after comparison and a second pass would
// overwrite the counters.
BENCHMARK(BM_MemoryPerConnection)->Iterations(1)->Unit(benchmark::kMillisecond);

// Child mode, given "PORT:N". atoi stops at the colon, so "8443:256" yields 8443 and 256. Exits
// with 2 when the colon is missing, 1 when a connection failed and 0 after a normal end.
int runClients(const char* portAndCount) {
    const char* colon = std::strchr(portAndCount, ':');
    if (!colon) return 2;
    const auto port = std::uint16_t(std::atoi(portAndCount));
    const int count = std::atoi(colon + 1);
    ClientPool devices(1);
    if (!devices.open(port, count)) return 1;
    char byte = 0;
    // Blocks until the parent closes its end of the pipe; bytes that arrive are ignored. The pool
    // lives until the return, which closes the connections.
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kClients = "--ws-clients=";
    // Checked before the benchmark library sees the arguments, since it would reject this flag as
    // unrecognised.
    if (argc == 2 && std::string_view(argv[1]).starts_with(kClients))
        return runClients(argv[1] + kClients.size());
    // Drops log messages below warning level, whose output would otherwise add to the measured
    // times.
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
