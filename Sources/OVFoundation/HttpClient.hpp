#pragma once

#include "OVFoundation/Bytes.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The station's few HTTP(S) requests, over libcurl: plain requests to local servers on the loopback
// interface (the speech server's probe and clips), and streamed HTTPS downloads (the speech model, with
// resumption).
namespace ov::http {

// A transfer that did not get an HTTP answer: connection refused, TLS failure, time-out, broken transfer.
// The message is libcurl's description.
struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Response {
    long status = 0;
    std::string body;
};

// Plain HTTP requests to a server on the loopback interface; proxies are never used. Throw HttpError.
Response get(const std::string& url, std::chrono::milliseconds timeout);
Response post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
              std::chrono::milliseconds timeout);

// A streamed GET (HTTPS only, redirects followed, loopback never proxied).
struct StreamRequest {
    std::string url;
    // Sent as "Range: bytes=<start>-" when set.
    std::optional<std::int64_t> rangeStart;
    // The transfer fails when nothing arrives for this long (connecting, waiting for the answer or between
    // body bytes).
    std::chrono::milliseconds idleTimeout{60000};
    // Certificates to trust instead of the system's store; empty for the system's store.
    std::filesystem::path caFile;
    // Called once with the status of the final answer (after redirects); false ends the transfer.
    std::function<bool(long status)> onResponse;
    // Called with each piece of the body; false ends the transfer.
    std::function<bool(ByteView data)> onData;
    // Polled while the transfer runs; true ends it.
    std::function<bool()> shouldCancel;
};

struct StreamResult {
    bool responded = false; // onResponse was called
    long status = 0;
    bool completed = false;       // the whole body arrived
    bool stoppedByCaller = false; // onResponse or onData returned false
    bool cancelled = false;       // shouldCancel returned true
    bool timedOut = false;        // the idle time-out struck
    std::string error;            // what went wrong when not completed
};

// Runs the transfer on the calling thread. Exceptions thrown by the callbacks are carried out of libcurl
// and rethrown here.
StreamResult stream(const StreamRequest& request);

} // namespace ov::http
