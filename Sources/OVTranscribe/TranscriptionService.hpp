#pragma once

#include "OVFoundation/Bytes.hpp"
#include "OVFoundation/JsonTypes.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov {

class ChildProcess;

// Runs whisper.cpp's `whisper-server` as our own child process on a free loopback port, waits until it
// answers, and turns WAV clips into text with a confidence. Nothing goes beyond 127.0.0.1.
//
// `start()` and `transcribe()` block; callers run them on a worker thread of their own. `stop()` does not
// wait for the engine to go; the destructor does.
class TranscriptionService {
public:
    // whisper.cpp release that the set-up script builds; it names the cache folder.
    static constexpr const char* kEngineVersion = "1.9.1";
    // Names a development build of the engine program; it is tried after every other place.
    static constexpr const char* kEngineOverride = "OV_WHISPER_SERVER";

    struct Configuration {
        std::filesystem::path commandURL; // the engine program
        std::filesystem::path modelURL;   // passed with "-m"
        std::string language = "he";      // passed with "-l" and with every clip
        int threads = defaultThreadCount();
        double readyTimeoutSec = 180;
        double probeTimeoutSec = 2;
        double probeIntervalSec = 0.5;
        double clipTimeoutSec = 90;
        // Where the running engine's process id is kept, so that the next start can stop a copy that a
        // crash left behind; empty: none is kept.
        std::filesystem::path pidFile;

        Configuration(std::filesystem::path commandURL, std::filesystem::path modelURL);

        // Active processors minus 2, within 4 ... 12.
        static int threadCount(long activeProcessors);
        static int defaultThreadCount();
    };

    enum class Status { idle, starting, ready, processing, failed };

    struct Result {
        std::string text;
        std::optional<double> confidence; // 0 ... 1
        bool operator==(const Result&) const = default;
    };

    // The error cases; the operator-facing text of a failure is `lastError()`.
    class TranscriptionError : public std::exception {
    public:
        enum class Code { notReady, engineDied, engineError };
        explicit TranscriptionError(Code code) : code_(code) {}
        Code code() const { return code_; }
        const char* what() const noexcept override;
        bool operator==(const TranscriptionError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    // Engine program and model in the data directory (and the engine's other usual places); none when
    // either is missing.
    static std::optional<Configuration> discoverConfiguration(const std::filesystem::path& dataDirectory);
    // In order: the data directory's "transcription/whisper-server", the system cache
    // /var/cache/orvanta/<engineCacheFolder()>/whisper-server, the user's cache
    // ${XDG_CACHE_HOME:-~/.cache}/orvanta/<engineCacheFolder()>/whisper-server, last $OV_WHISPER_SERVER.
    static std::vector<std::filesystem::path> engineCandidates(const std::filesystem::path& dataDirectory);
    // "whisper-server-<version>-<machine key>": the set-up script builds the engine for the processor it
    // runs on, so a cached build is only good on a machine with the same key.
    static std::string engineCacheFolder();
    // The first 12 hexadecimal digits of the SHA-256 of the machine name (`uname -m`) and a line feed,
    // followed by the first "flags" (x86) or "Features" (ARM) line of /proc/cpuinfo and a line feed when
    // there is one. scripts/setup-whisper.sh computes the same.
    static std::string machineKey();

    explicit TranscriptionService(Configuration configuration);
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    const Configuration& configuration() const { return configuration_; }

    // Stops a stale engine of ours, launches the engine and returns once it answers. Throws
    // TranscriptionError (notReady, engineDied) or std::system_error when the program cannot be started;
    // `lastError()` then says why. A service is started once: a `stop()` while it runs wins (it ends as
    // for a dead engine), and after a `stop()` it throws notReady.
    void start();
    // Ends the engine: asks it to stop and returns at once; the service's own thread reaps it, killing it
    // when it is still there after the grace period. Status idle.
    void stop();
    // Waits at most `timeout` until no engine this service launched is left, reaped; true when none is.
    // After a `stop()`, with no `start()` under way, that takes the engine's grace period at most and the
    // moment its kill takes.
    bool waitUntilEnded(std::chrono::milliseconds timeout);
    // Sends one complete WAV file (16 kHz mono 16-bit) and returns its text. Throws TranscriptionError
    // (notReady, engineError) or http::HttpError for a transport failure.
    Result transcribe(ByteView wav);

    Status status() const;
    std::optional<std::string> lastError() const;
    std::uint16_t port() const;

private:
    struct Engine;

    bool isResponding(std::uint16_t port) const;
    void reapOrphans() const;
    std::vector<std::string> engineEnvironment(std::uint16_t port) const;
    void writePidFile(Engine& engine, std::uint16_t port) const;
    std::string deathReason(const Engine& engine) const;
    [[noreturn]] void endStoppedStart(std::unique_lock<std::mutex>& held, std::shared_ptr<Engine> engine = {},
                                      bool askToEnd = false);
    void retire(std::shared_ptr<Engine> engine, bool askToEnd = true);
    void retireLoop();

    const Configuration configuration_;
    mutable std::mutex lock_; // guards the fields below
    std::shared_ptr<Engine> process_;
    std::uint16_t port_ = 0;
    Status status_ = Status::idle;
    std::optional<std::string> lastError_;
    std::uint64_t stops_ = 0; // counts stop() calls: a start() that sees it change has been stopped
    bool launching_ = false;  // a start() runs

    // Stopped engines wait here until they have ended; the retiring thread reaps them.
    std::mutex retireLock_;
    std::condition_variable retireChanged_;
    std::vector<std::shared_ptr<Engine>> retiring_;
    // Engines launched and not yet reaped, wherever they are held; under retireLock_.
    std::size_t engines_ = 0;
    bool closing_ = false;
    std::thread retirer_;
};

namespace FileHandleSocket {
// A TCP port of 127.0.0.1 that is free right now. Throws TranscriptionError(notReady).
std::uint16_t freePort();
} // namespace FileHandleSocket

namespace json {
template <>
struct EnumTraits<TranscriptionService::Status> {
    static constexpr std::array<std::pair<TranscriptionService::Status, std::string_view>, 5> table{{
        {TranscriptionService::Status::idle, "idle"},
        {TranscriptionService::Status::starting, "starting"},
        {TranscriptionService::Status::ready, "ready"},
        {TranscriptionService::Status::processing, "processing"},
        {TranscriptionService::Status::failed, "failed"},
    }};
};
} // namespace json

} // namespace ov
