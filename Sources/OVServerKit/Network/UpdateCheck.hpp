#pragma once

// Asks the update server whether a newer version of the application exists. Stateless: every call fetches
// the manifest afresh. A call blocks until the answer (or the time-out) arrives, so the application calls it
// off its GUI thread.

#include "OVFoundation/JsonTypes.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ov::UpdateCheck {

enum class State { current, available, unknown };

struct Status {
    State state = State::unknown;
    std::string currentVersion;
    std::optional<std::string> latestVersion; // as the manifest writes it, trimmed
    std::optional<std::string> downloadUrl;   // only for a newer version on an allowed address
    std::optional<std::string> notes;         // only for a newer version
    std::optional<std::string> message;       // the text shown to the operator
    bool operator==(const Status&) const = default;
};

// One answer of the update server: the body and the HTTP status (0 when there was no HTTP answer).
struct Response {
    std::string body;
    long status = 0;
    bool operator==(const Response&) const = default;
};

// Fetches an address. Throws when there is no answer at all (no network, TLS failure, time-out);
// throws UnusableResponse when the server answered with something that is refused unread.
using Transport = std::function<Response(const std::string& url)>;

// The server answered, but the answer is refused: a body over the size limit, a redirect to a plain-HTTP
// address or too many redirects. Reported to the operator as "cannot check now", not as "no connection".
struct UnusableResponse : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the manifest lives and which download links are acceptable.
struct Endpoint {
    std::string host;             // serves the manifest; may carry ":port"
    std::string domain;           // download links must be on this domain or one of its subdomains
    std::filesystem::path caFile; // certificates to trust instead of the system's store; empty: the system's
    bool operator==(const Endpoint&) const = default;
};

// The deployment's update host and domain, fixed when the application is built.
Endpoint deploymentEndpoint();

// The default transport refuses larger bodies: a manifest is a few hundred bytes.
inline constexpr std::size_t maxManifestBytes = 64 * 1024;
// The whole request, from name lookup to the last body byte.
inline constexpr std::chrono::milliseconds requestTimeout{8000};
inline constexpr long maxRedirects = 3;
// Release notes are cut to this many user-perceived characters.
inline constexpr std::size_t maxNotesCharacters = 500;

std::string manifestURL();
std::string manifestURL(const Endpoint& endpoint);

// A GET over HTTPS only (redirects too, at most maxRedirects), certificate and host name verified, the
// whole exchange bounded by `timeout`, the body bounded by maxManifestBytes. The environment's proxy
// settings apply, except for the loopback interface. Throws http::HttpError when there is no answer,
// UnusableResponse when the answer is refused. Setting `givenUp` from another thread ends the request
// within about a second, as one without an answer (http::HttpError).
Response fetch(const std::string& url, const std::filesystem::path& caFile = {},
               std::chrono::milliseconds timeout = requestTimeout,
               const std::atomic<bool>* givenUp = nullptr);

// fetch() bound to a trust store, a time-out and, when given, a flag that gives its requests up.
Transport defaultTransport(const std::filesystem::path& caFile = {},
                           std::chrono::milliseconds timeout = requestTimeout,
                           std::shared_ptr<const std::atomic<bool>> givenUp = {});

// Fetches the manifest and judges it; never throws. An empty transport means the default one for the
// endpoint's trust store.
Status check(const std::string& currentVersion, const Transport& transport = nullptr);
Status check(const std::string& currentVersion, const Transport& transport, const Endpoint& endpoint);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`. Only the numeric pieces count: "v2.0"
// equals "2.0.0", "1.10" is newer than "1.9", "2.0.0-beta" equals "2.0.0".
int compareVersions(std::string_view a, std::string_view b);

// True for an https address whose host is the domain or one of its subdomains.
bool isAllowedDownloadUrl(std::string_view url);
bool isAllowedDownloadUrl(std::string_view url, std::string_view domain);

} // namespace ov::UpdateCheck

namespace ov::json {
template <>
struct EnumTraits<UpdateCheck::State> {
    static constexpr std::array<std::pair<UpdateCheck::State, std::string_view>, 3> table{{
        {UpdateCheck::State::current, "current"},
        {UpdateCheck::State::available, "available"},
        {UpdateCheck::State::unknown, "unknown"},
    }};
};
} // namespace ov::json
