#pragma once

// A JACK server of a test's own: `jackd --no-realtime -d dummy` under a name no other test uses, so that
// tests running side by side never meet. Real-time pace, any channel count, exact samples (on a loaded
// machine only with `synchronous`).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ov::testing {

class JackServer {
public:
    struct Options {
        std::uint32_t rate = 48000;
        std::uint32_t period = 480;
        int captureChannels = 8;
        int playbackChannels = 8;
        // The server waits for every client to finish a cycle before it starts the next one (jackd --sync):
        // on a loaded machine the cycles come late instead, and each client runs once in every cycle, in
        // graph order. By default (JACK's own mode, as on the stations) the server runs a cycle whether the
        // clients kept up or not, so a lagging client misses cycles, sees one twice or reads a port while
        // the client before it still writes it: a test that checks the samples one by one cannot tell
        // that from a fault of the station.
        bool synchronous = false;
    };

    // Starts the server and makes it this process's default (JACK_DEFAULT_SERVER), so construct it before
    // any JACK client of the test opens. Throws std::runtime_error when it does not come up.
    JackServer();
    explicit JackServer(Options options);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Gives the process a JACK world of its own (see the .cpp), once; the constructor does it too. For tests
    // that open JACK clients without starting a server.
    static void isolateProcess();

    const std::string& name() const { return name_; }
    const Options& options() const { return options_; }
    bool running() const { return pid_ > 0; }

    // Stops the server (its clients get JACK's shutdown notice) and waits until it has gone.
    void stop();
    // Starts it again under the same name; throws like the constructor.
    void start();

private:
    void spawn();
    bool waitUntilReady(std::chrono::steady_clock::time_point deadline);
    std::string logTail() const;

    Options options_;
    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
};

} // namespace ov::testing
