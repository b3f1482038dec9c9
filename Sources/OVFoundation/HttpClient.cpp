#include "OVFoundation/HttpClient.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace ov::http {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Easy newEasy() {
    globalInit();
    Easy easy(curl_easy_init());
    if (!easy) throw HttpError("cannot create an HTTP transfer");
    // Worker threads: no signals for DNS time-outs.
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    return easy;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string describe(CURLcode code, const char* errorBuffer) {
    if (errorBuffer && *errorBuffer) return errorBuffer;
    return curl_easy_strerror(code);
}

Response perform(CURL* easy, const std::string& url, std::chrono::milliseconds timeout) {
    Response response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    // These servers are on the loopback interface: never send their traffic to a proxy from the
    // environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) throw HttpError(describe(rc, errorBuffer));
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

struct StreamState {
    CURL* easy = nullptr;
    const StreamRequest* request = nullptr;
    StreamResult result;
    std::exception_ptr failure;
    bool sawLocation = false;
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (startsWithNoCase(line, "HTTP/")) {
        state->sawLocation = false;
    } else if (startsWithNoCase(line, "location:")) {
        state->sawLocation = true;
    } else if (line == "\r\n" || line == "\n") {
        // End of one answer's head. Interim answers and redirects that libcurl follows are not the answer.
        long status = 0;
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || (status >= 300 && status < 400 && state->sawLocation)) return length;
        if (state->result.responded) return length;
        state->result.responded = true;
        state->result.status = status;
        try {
            if (state->request->onResponse && !state->request->onResponse(status)) {
                state->result.stoppedByCaller = true;
                return 0;
            }
        } catch (...) {
            state->failure = std::current_exception();
            return 0;
        }
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const std::size_t length = size * count;
    try {
        if (state->request->onData &&
            !state->request->onData(ByteView(reinterpret_cast<const std::uint8_t*>(data), length))) {
            state->result.stoppedByCaller = true;
            return 0;
        }
    } catch (...) {
        state->failure = std::current_exception();
        return 0;
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    try {
        if (state->request->shouldCancel && state->request->shouldCancel()) {
            state->result.cancelled = true;
            return 1;
        }
    } catch (...) {
        state->failure = std::current_exception();
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    if (downloaded != state->lastBytes) {
        state->lastBytes = downloaded;
        state->lastActivity = now;
    } else if (now - state->lastActivity > state->request->idleTimeout) {
        state->result.timedOut = true;
        return 1;
    }
    return 0;
}

} // namespace

Response get(const std::string& url, std::chrono::milliseconds timeout) {
    Easy easy = newEasy();
    curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    return perform(easy.get(), url, timeout);
}

Response post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
              std::chrono::milliseconds timeout) {
    Easy easy = newEasy();
    Slist list;
    for (const auto& header : headers)
        list.reset(curl_slist_append(list.release(), header.c_str()));
    // No "Expect: 100-continue" round trip before a large clip.
    list.reset(curl_slist_append(list.release(), "Expect:"));
    if (!list) throw HttpError("cannot build the request headers");
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
    return perform(easy.get(), url, timeout);
}

StreamResult stream(const StreamRequest& request) {
    Easy easy = newEasy();
    StreamState state;
    state.easy = easy.get();
    state.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string range = request.rangeStart ? std::to_string(*request.rangeStart) + "-" : std::string();

    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Only HTTPS, also after redirects: the file is verified by its digest, but its source should be too.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A range set this way is sent again after every redirect.
    if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (!request.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode rc = curl_easy_perform(c);
    if (state.failure) std::rethrow_exception(state.failure);
    StreamResult result = state.result;
    if (rc == CURLE_OK) {
        result.completed = true;
    } else if (result.timedOut) {
        result.error =
            "the connection timed out (no data for " + std::to_string(request.idleTimeout.count()) + " ms)";
    } else if (result.cancelled) {
        result.error = "cancelled";
    } else {
        result.error = describe(rc, errorBuffer);
    }
    return result;
}

} // namespace ov::http
