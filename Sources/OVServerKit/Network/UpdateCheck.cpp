#include "OVServerKit/Network/UpdateCheck.hpp"

#include "OVFoundation/HttpClient.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

// The build passes the deployment's update host and domain (see this module's CMakeLists.txt).
#if !defined(OV_UPDATE_HOST) || !defined(OV_UPDATE_DOMAIN)
#error "OV_UPDATE_HOST and OV_UPDATE_DOMAIN must be defined by the build"
#endif

namespace ov::UpdateCheck {

namespace {

constexpr std::string_view kManifestPath = "/orvanta/version.json";

constexpr std::string_view kUpToDate = "זו הגרסה העדכנית";
constexpr std::string_view kVersionPrefix = "גרסה ";
constexpr std::string_view kDownloadable = " זמינה להורדה";
constexpr std::string_view kBadDownloadUrl = " זמינה, אך כתובת ההורדה במניפסט אינה תקינה";
constexpr std::string_view kCannotCheck = "לא ניתן היה לבדוק גרסה כרגע";
constexpr std::string_view kNoConnection = "לא ניתן היה לבדוק גרסה — אין חיבור לאינטרנט";

// ---- Versions ---------------------------------------------------------------------------------------

// The numeric pieces of a version text, in order. A piece that is not a plain decimal number, or does not
// fit 64 bits, is skipped rather than failing the whole comparison.
std::vector<std::int64_t> versionNumbers(std::string_view version) {
    const std::string trimmed = text::trimSpaces(version);
    std::string_view rest = trimmed;
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    std::vector<std::int64_t> numbers;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(".-+");
        const std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.empty()) continue;
        std::int64_t value = 0;
        const char* last = piece.data() + piece.size();
        auto [stop, error] = std::from_chars(piece.data(), last, value);
        if (error == std::errc() && stop == last) numbers.push_back(value);
    }
    return numbers;
}

// ---- Download addresses -----------------------------------------------------------------------------

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// ---- Transfer ---------------------------------------------------------------------------------------

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
    std::string body;
    bool tooLarge = false;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Stop as soon as the body would pass the limit: a hostile or broken server cannot make us buffer more.
    if (length > maxManifestBytes - transfer->body.size()) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, length);
    return length;
}

// Asks libcurl to end the transfer once the caller has given it up. libcurl calls this often while bytes
// move and about once a second while it waits, so a request given up ends within about a second.
int giveUpWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Loopback is never proxied (tests and local mirrors); other hosts follow the environment's settings, whose
// own exceptions are kept because setting this option replaces them.
std::string noProxyList() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (std::string_view(value) == "*") return "*";
        list += ',';
        list += value;
        break;
    }
    return list;
}

std::string describe(CURLcode code, const char* errorBuffer) {
    if (errorBuffer && *errorBuffer) return errorBuffer;
    return curl_easy_strerror(code);
}

// ---- Judging the manifest ---------------------------------------------------------------------------

Status cannotCheck(Status status) {
    status.message = std::string(kCannotCheck);
    return status;
}

Status judge(Status status, const Response& response, std::string_view domain) {
    if (response.status < 200 || response.status > 299) return cannotCheck(std::move(status));
    const std::optional<json::Json> manifest = json::parse(response.body);
    if (!manifest || !manifest->is_object()) return cannotCheck(std::move(status));
    const auto latestField = manifest->find("latest");
    if (latestField == manifest->end() || !latestField->is_string()) return cannotCheck(std::move(status));
    std::string latest = text::trimSpaces(latestField->get_ref<const std::string&>());
    if (latest.empty()) return cannotCheck(std::move(status));

    status.latestVersion = latest;
    if (compareVersions(latest, status.currentVersion) <= 0) {
        status.state = State::current;
        status.message = std::string(kUpToDate);
        return status;
    }

    status.state = State::available;
    if (const auto url = manifest->find("url"); url != manifest->end() && url->is_string()) {
        const auto& text = url->get_ref<const std::string&>();
        if (isAllowedDownloadUrl(text, domain)) status.downloadUrl = text;
    }
    if (const auto notes = manifest->find("notes"); notes != manifest->end() && notes->is_string())
        status.notes = text::prefixGraphemes(notes->get_ref<const std::string&>(), maxNotesCharacters);
    status.message = std::string(kVersionPrefix) + latest +
                     std::string(status.downloadUrl ? kDownloadable : kBadDownloadUrl);
    return status;
}

} // namespace

Endpoint deploymentEndpoint() {
    return Endpoint{OV_UPDATE_HOST, OV_UPDATE_DOMAIN, {}};
}

std::string manifestURL() {
    return manifestURL(deploymentEndpoint());
}

std::string manifestURL(const Endpoint& endpoint) {
    return "https://" + endpoint.host + std::string(kManifestPath);
}

int compareVersions(std::string_view a, std::string_view b) {
    const std::vector<std::int64_t> left = versionNumbers(a);
    const std::vector<std::int64_t> right = versionNumbers(b);
    const std::size_t length = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isAllowedDownloadUrl(std::string_view url) {
    return isAllowedDownloadUrl(url, deploymentEndpoint().domain);
}

bool isAllowedDownloadUrl(std::string_view url, std::string_view domain) {
    // Without a domain every host would pass the suffix test below once it ends in a dot.
    const std::string wanted = asciiLower(domain);
    if (wanted.empty()) return false;

    // The scheme exactly as written: the parser would lower-case it for us.
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;

    // The authority as written, before any decoding: credentials ("https://good@evil/"), escapes and
    // non-ASCII bytes are how a link hides its real host from whoever reads it.
    const std::string_view afterScheme = url.substr(scheme.size());
    const std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    for (char c : authority)
        if (c == '@' || c == '%' || static_cast<unsigned char>(c) >= 0x80) return false;
    // The parser takes a C string; a NUL would end it early and hide the rest.
    if (url.find('\0') != std::string_view::npos) return false;

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return false;
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;

    char* rawScheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) return false;
    const CurlText parsedScheme(rawScheme);
    if (std::string_view(parsedScheme.get()) != "https") return false;

    char* rawUser = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_USER, &rawUser, 0) == CURLUE_OK) {
        curl_free(rawUser);
        return false;
    }

    char* rawHost = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK) return false;
    const CurlText parsedHost(rawHost);
    const std::string host = asciiLower(parsedHost.get());
    if (host.empty()) return false;
    for (char c : host)
        if (!isHostCharacter(c)) return false;
    // The parser forgives some malformed texts ("https:///host"); another reader of the link may not, so the
    // host must be the one written where a host belongs.
    if (host != asciiLower(authority.substr(0, authority.find(':')))) return false;

    if (host == wanted) return true;
    return host.size() > wanted.size() && host.ends_with(wanted) &&
           host[host.size() - wanted.size() - 1] == '.';
}

Response fetch(const std::string& url, const std::filesystem::path& caFile, std::chrono::milliseconds timeout,
               const std::atomic<bool>* givenUp) {
    if (givenUp && givenUp->load()) throw http::HttpError("the request was given up");
    globalInit();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw http::HttpError("cannot create an HTTP transfer");
    CURL* c = easy.get();
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string noProxy = noProxyList();

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // HTTPS only, after redirects too, and only a few of them.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
    // One bound for the whole exchange, so a server that trickles bytes cannot hold the caller. Any thread
    // may call this: no signals for name look-up time-outs.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A name look-up that timed out is left to end on its own thread instead of being waited for.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    // Refuses a declared length over the limit before any body arrives; the write callback catches the rest.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxManifestBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    if (givenUp) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &giveUpWhenAsked);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(givenUp));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) return Response{std::move(transfer.body), status};

    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw UnusableResponse("the answer is larger than " + std::to_string(maxManifestBytes) + " bytes");
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        throw UnusableResponse("more than " + std::to_string(maxRedirects) + " redirects");
    // A redirect to a scheme other than https ends here, after the server's redirect answer.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status <= 399)
        throw UnusableResponse("redirect refused: " + describe(rc, errorBuffer));
    throw http::HttpError(describe(rc, errorBuffer));
}

Transport defaultTransport(const std::filesystem::path& caFile, std::chrono::milliseconds timeout,
                           std::shared_ptr<const std::atomic<bool>> givenUp) {
    return [caFile, timeout, givenUp = std::move(givenUp)](const std::string& url) {
        return fetch(url, caFile, timeout, givenUp.get());
    };
}

Status check(const std::string& currentVersion, const Transport& transport) {
    return check(currentVersion, transport, deploymentEndpoint());
}

Status check(const std::string& currentVersion, const Transport& transport, const Endpoint& endpoint) {
    Status status;
    status.currentVersion = currentVersion;
    Response response;
    try {
        const std::string url = manifestURL(endpoint);
        response = transport ? transport(url) : fetch(url, endpoint.caFile);
    } catch (const UnusableResponse&) {
        return cannotCheck(std::move(status));
    } catch (...) {
        status.message = std::string(kNoConnection);
        return status;
    }
    try {
        return judge(status, response, endpoint.domain);
    } catch (...) {
        // Out of memory or a text library failure: report it like any unusable manifest.
        return cannotCheck(std::move(status));
    }
}

} // namespace ov::UpdateCheck
