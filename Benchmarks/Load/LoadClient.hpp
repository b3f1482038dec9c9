#pragma once

// What the load tools share: percentiles of a series of figures, the type of a server message without
// decoding it, the roles of a running station that nobody holds, a number given on the command line and
// a process's resident memory. Any thread may call them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace ov::load {

struct Series {
    std::vector<double> values;

    // The value at rank ceil(p * n) of the sorted values (p in 0..1); the series must not be empty.
    double percentile(double p) const;
    // "n=…, p50 …, p99 …, max …", or "none".
    std::string summary(const char* unit = "ms") const;
};

// The envelope's "t" of a server message as the station writes it, or empty.
std::string envelopeType(std::string_view data);

// A "SPEAKER_ACTIVE" message read without decoding it, as the station writes it (compact, keys sorted):
// whether the talk starts and its session id (a view into `data`). Nothing when the text has another form;
// decode it then.
struct SpeakerActivity {
    bool active = false;
    std::string_view sessionId;
};
std::optional<SpeakerActivity> speakerActivity(std::string_view data);

// The roles nobody holds, production aside (the station's own), in the show's order, asked over a TLS
// WebSocket to 127.0.0.1:port. Throws std::runtime_error when the station does not answer in 10 s.
std::vector<std::string> freeRoles(std::uint16_t port, const std::optional<std::string>& pin);

// `text` read whole as a finite number within [low, high], or nothing.
std::optional<double> numberIn(const char* text, double low, double high);

// VmRSS of the process in KiB, or nothing when it cannot be read (the process is gone).
std::optional<long> vmRssKb(pid_t pid);

// Milliseconds from one moment of the steady clock to another.
double msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// A tool's command line: a bad one is told on standard error as "<tool>: <why>", with the usage after it,
// and ends the tool with status 64.
struct CommandLine {
    const char* tool;
    void (*usage)(std::FILE* to);

    [[noreturn]] void fail(const std::string& why) const;
    // `text` as a number within [low, high]; otherwise fails with "<name> must be a number from ... to ...".
    double number(const std::string& name, const char* text, double low, double high) const;
    // The same for a whole number.
    long whole(const std::string& name, const char* text, long low, long high) const;
};

} // namespace ov::load
