// The update check: version comparison, the download-address rule, the judging of manifests through a
// scripted transport, and the default transport against a real HTTPS server on 127.0.0.1.
#include "OVServerKit/Network/UpdateCheck.hpp"

#include "Support/HttpsTestServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov::UpdateCheck {
// Readable failures: gtest would otherwise print the records as bytes.
void PrintTo(const Status& s, std::ostream* out) {
    auto field = [&](const char* name, const std::optional<std::string>& v) {
        *out << ", " << name << "=" << (v ? "\"" + *v + "\"" : std::string("none"));
    };
    *out << "{state=" << json::enumString(s.state) << ", currentVersion=\"" << s.currentVersion << "\"";
    field("latestVersion", s.latestVersion);
    field("downloadUrl", s.downloadUrl);
    field("notes", s.notes);
    field("message", s.message);
    *out << "}";
}
} // namespace ov::UpdateCheck

namespace ov {
namespace {

using namespace std::chrono_literals;
using UpdateCheck::Endpoint;
using UpdateCheck::Response;
using UpdateCheck::State;
using UpdateCheck::Status;
namespace fs = std::filesystem;

const std::string kUpToDate = "זו הגרסה העדכנית";
const std::string kCannotCheck = "לא ניתן היה לבדוק גרסה כרגע";
const std::string kNoConnection = "לא ניתן היה לבדוק גרסה — אין חיבור לאינטרנט";
std::string downloadable(const std::string& latest) {
    return "גרסה " + latest + " זמינה להורדה";
}
std::string badAddress(const std::string& latest) {
    return "גרסה " + latest + " זמינה, אך כתובת ההורדה במניפסט אינה תקינה";
}

Status unknown(const std::string& current, const std::string& message) {
    return Status{State::unknown, current, std::nullopt, std::nullopt, std::nullopt, message};
}

// ---- compareVersions ----------------------------------------------------------------------------------

TEST(UpdateCheckVersions, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"V2.0", "2.0.0", 0},
        {"v2.0.1", "2.0.0", 1},
        {"2.0.0-beta", "2.0.0", 0},
        {"2.0.0-rc.1", "2.0.0", 1}, // the number after the suffix still counts
        {"1.2.3+build.7", "1.2.3", 1},
        {"1.07", "1.7", 0},
        {"007", "7", 0},
        {" \t2.0.1\t ", "2.0.1", 0},
        {"2.0.1", "2.0.0", 1},
        {"1.0.0", "1.0.1", -1},
        {"", "", 0},
        {"", "0.0", 0},
        {"", "0.0.1", -1},
        {"v", "0", 0},
        {"V", "1", -1},
        {"vv2", "0", 0},        // one "v" only: "v2" is not a number
        {"2rc", "0", 0},        // digits followed by letters are dropped
        {"1.beta.3", "1.3", 0}, // a piece of letters is dropped, the rest close up
        {"1..2", "1.2", 0},     // empty pieces are dropped
        {"-1", "1", 0},         // a hyphen splits; it never makes a negative number
        {"9223372036854775807", "9223372036854775806", 1},
        {"1.99999999999999999999", "1", 0}, // out of range: dropped like a non-number
        {"1.99999999999999999999.2", "1.2", 0},
        {"\xd9\xa3", "0", 0}, // a non-ASCII digit is not a number
        {"\xff\xfe", "0", 0}, // not even UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.a + "\" vs \"" + c.b + "\"");
        EXPECT_EQ(UpdateCheck::compareVersions(c.a, c.b), c.expected);
        EXPECT_EQ(UpdateCheck::compareVersions(c.b, c.a), -c.expected);
    }
}

TEST(UpdateCheckVersions, RandomTextsCompareConsistently) {
    const std::vector<std::string> tokens{
        "0", "1",  "9",        "07",  "18446744073709551616", "v", "V", ".", "-", "+", " ", "\t",
        "a", "rc", "\xd7\x90", "\xff"};
    std::mt19937 random(20240611);
    auto make = [&] {
        std::string s;
        const int n = std::uniform_int_distribution<int>(0, 10)(random);
        for (int i = 0; i < n; ++i)
            s += tokens[std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(random)];
        return s;
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string a = make(), b = make();
        const int ab = UpdateCheck::compareVersions(a, b);
        ASSERT_TRUE(ab == -1 || ab == 0 || ab == 1) << a << " / " << b;
        ASSERT_EQ(ab, -UpdateCheck::compareVersions(b, a)) << a << " / " << b;
        ASSERT_EQ(UpdateCheck::compareVersions(a, a), 0) << a;
    }
}

// ---- isAllowedDownloadUrl -----------------------------------------------------------------------------

TEST(UpdateCheckDownloadUrl, AllowedTable) {
    struct Case {
        std::string url;
        std::string domain;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"https://orvanta.app/download/Orvanta-2.1.dmg", "orvanta.app", true},
        {"https://dl.orvanta.app/x", "orvanta.app", true},
        {"https://a.b.orvanta.app/x?y=1#z", "orvanta.app", true},
        {"https://DL.Orvanta.APP/x", "orvanta.app", true},
        {"https://dl.orvanta.app/x", "ORVANTA.app", true},
        {"https://dl.orvanta.app:8443/x", "orvanta.app", true},
        {"https://orvanta.app", "orvanta.app", true},
        {"https://evilorvanta.app/x", "orvanta.app", false},
        {"https://orvanta.app.evil.example/x", "orvanta.app", false},
        {"https://evil.example/orvanta.app", "orvanta.app", false},
        {"https://evil.example/?u=https://orvanta.app", "orvanta.app", false},
        {"https://evil.example#.orvanta.app", "orvanta.app", false},
        {"https://evil.example?.orvanta.app", "orvanta.app", false},
        {"http://dl.orvanta.app/x", "orvanta.app", false},
        {"HTTPS://dl.orvanta.app/x", "orvanta.app", false},
        {"Https://dl.orvanta.app/x", "orvanta.app", false},
        {"ftp://dl.orvanta.app/x", "orvanta.app", false},
        {" https://dl.orvanta.app/x", "orvanta.app", false},
        {"https://orvanta.app@evil.example/", "orvanta.app", false},
        {"https://user:pw@dl.orvanta.app/x", "orvanta.app", false},
        {"https://evil.example\\@orvanta.app/", "orvanta.app", false},
        {"https://evil.example:443@orvanta.app/", "orvanta.app", false},
        {"https://dl%2eorvanta.app/x", "orvanta.app", false},
        {"https://%64l.orvanta.app/x", "orvanta.app", false},
        {"https://dl.orvanta.app/%41", "orvanta.app", true}, // escapes in the path are ordinary
        {"https://d\xc3\xa9.orvanta.app/x", "orvanta.app", false},
        {"https://xn--d-bga.orvanta.app/x", "orvanta.app", true}, // an ASCII (punycode) subdomain is fine
        {"https://orvanta\xe3\x80\x82"
         "app/x",
         "orvanta.app", false}, // ideographic full stop
        {"https://dl.orvanta.app\t/x", "orvanta.app", false},
        {std::string("https://dl.orvanta.app\0.evil.example/", 37), "orvanta.app", false},
        {"https://dl.orvanta.app./x", "orvanta.app", false},
        {"https://[::1]/x", "orvanta.app", false},
        {"https:///x", "orvanta.app", false},
        {"https:///orvanta.app", "orvanta.app", false},
        {"https:////dl.orvanta.app/x", "orvanta.app", false},
        {"https://", "orvanta.app", false},
        {"https:dl.orvanta.app/x", "orvanta.app", false},
        {"dl.orvanta.app/x", "orvanta.app", false},
        {"", "orvanta.app", false},
        {"not a url", "orvanta.app", false},
        {"https://dl.orvanta.app/x", "", false},
        {"https://evil.example./x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.url + "\" on \"" + c.domain + "\"");
        EXPECT_EQ(UpdateCheck::isAllowedDownloadUrl(c.url, c.domain), c.allowed);
    }
}

TEST(UpdateCheckDownloadUrl, DeploymentDomainIsUsedByDefault) {
    const std::string domain = UpdateCheck::deploymentEndpoint().domain;
    ASSERT_FALSE(domain.empty());
    EXPECT_TRUE(UpdateCheck::isAllowedDownloadUrl("https://dl." + domain + "/x"));
    EXPECT_FALSE(UpdateCheck::isAllowedDownloadUrl("https://dl.evil" + domain + "/x"));
    EXPECT_FALSE(UpdateCheck::isAllowedDownloadUrl("http://dl." + domain + "/x"));
}

// Random texts built from the pieces that URL tricks are made of: nothing crashes, and nothing that is not an
// https address on the domain is ever accepted.
TEST(UpdateCheckDownloadUrl, RandomTextsNeverSlipThrough) {
    const std::vector<std::string> tokens{"https://",
                                          "http://",
                                          "HTTPS://",
                                          "https:",
                                          "//",
                                          "orvanta.app",
                                          "dl.",
                                          "evil.example",
                                          "evil",
                                          ".",
                                          "@",
                                          ":",
                                          "443",
                                          "/",
                                          "?",
                                          "#",
                                          "\\",
                                          "%2e",
                                          "%",
                                          " ",
                                          "\t",
                                          "\r\n",
                                          "\xd7\x90",
                                          "\xff",
                                          std::string(1, '\0'),
                                          "[",
                                          "]",
                                          "::1",
                                          "xn--",
                                          "-",
                                          "a",
                                          ";",
                                          "&",
                                          "=",
                                          "*"};
    std::mt19937 random(7);
    std::size_t accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string url = std::uniform_int_distribution<int>(0, 1)(random) ? "https://" : "";
        const int n = std::uniform_int_distribution<int>(1, 8)(random);
        for (int k = 0; k < n; ++k)
            url += tokens[std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(random)];
        if (!UpdateCheck::isAllowedDownloadUrl(url, "orvanta.app")) continue;
        ++accepted;
        ASSERT_TRUE(url.starts_with("https://")) << url;
        const std::string rest = url.substr(8);
        const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
        const std::string host = authority.substr(0, authority.find(':'));
        ASSERT_EQ(authority.find_first_of("@%\\ \t"), std::string::npos) << url;
        ASSERT_TRUE(host == "orvanta.app" || host.ends_with(".orvanta.app")) << url;
    }
    // The generator does reach the accepting side, so the checks above ran.
    EXPECT_GT(accepted, 0u);
}

// ---- check() with a scripted transport ----------------------------------------------------------------

const Endpoint kEndpoint{"updates.example.test", "orvanta.app", {}};

TEST(UpdateCheckJudging, ManifestURL) {
    EXPECT_EQ(UpdateCheck::manifestURL(kEndpoint), "https://updates.example.test/orvanta/version.json");
    EXPECT_EQ(UpdateCheck::manifestURL(Endpoint{"127.0.0.1:8443", "x", {}}),
              "https://127.0.0.1:8443/orvanta/version.json");
    const Endpoint deployed = UpdateCheck::deploymentEndpoint();
    EXPECT_EQ(UpdateCheck::manifestURL(), "https://" + deployed.host + "/orvanta/version.json");
}

TEST(UpdateCheckJudging, MessageTable) {
    using Answer = std::function<Response()>;
    auto ok = [](std::string body) { return Answer([body] { return Response{body, 200}; }); };
    struct Case {
        const char* what;
        std::string current;
        Answer answer;
        Status expected;
    };
    const std::string notes = "תיקונים ושיפורים";
    const std::string goodUrl = "https://dl.orvanta.app/Orvanta-2.0.1.tar.gz";
    const std::vector<Case> cases{
        {"same version written differently",
         "2.0.0",
         ok(R"({"latest":"V2.0","url":"https://dl.orvanta.app/x","notes":"n"})"),
         {State::current, "2.0.0", "V2.0", std::nullopt, std::nullopt, kUpToDate}},
        {"older version on the server",
         "2.0.0",
         ok(R"({"latest":"1.9.9"})"),
         {State::current, "2.0.0", "1.9.9", std::nullopt, std::nullopt, kUpToDate}},
        {"newer with an allowed address; spaces, tabs and a no-break space trimmed",
         "2.0.0",
         ok("{\"latest\":\" \\t\xc2\xa0"
            "2.0.1 \",\"url\":\"" +
            goodUrl + "\",\"notes\":\"" + notes + "\",\"extra\":[1,2]}"),
         {State::available, "2.0.0", "2.0.1", goodUrl, notes, downloadable("2.0.1")}},
        {"newer, numbers compared as numbers",
         "1.9",
         ok(R"({"latest":"1.10","url":"https://orvanta.app/d"})"),
         {State::available, "1.9", "1.10", "https://orvanta.app/d", std::nullopt, downloadable("1.10")}},
        {"newer on another domain",
         "2.0.0",
         ok(R"({"latest":"2.0.1","url":"https://evil.example/x","notes":"n"})"),
         {State::available, "2.0.0", "2.0.1", std::nullopt, "n", badAddress("2.0.1")}},
        {"newer over plain HTTP",
         "2.0.0",
         ok(R"({"latest":"2.0.1","url":"http://dl.orvanta.app/x"})"),
         {State::available, "2.0.0", "2.0.1", std::nullopt, std::nullopt, badAddress("2.0.1")}},
        {"newer, address hidden behind credentials",
         "2.0.0",
         ok(R"({"latest":"2.0.1","url":"https://orvanta.app@evil.example/"})"),
         {State::available, "2.0.0", "2.0.1", std::nullopt, std::nullopt, badAddress("2.0.1")}},
        {"newer without an address; notes not text",
         "2.0.0",
         ok(R"({"latest":"3","notes":42})"),
         {State::available, "2.0.0", "3", std::nullopt, std::nullopt, badAddress("3")}},
        {"newer, address not text",
         "2.0.0",
         ok(R"({"latest":"3","url":["https://dl.orvanta.app/x"]})"),
         {State::available, "2.0.0", "3", std::nullopt, std::nullopt, badAddress("3")}},
        {"any 2xx status is an answer",
         "1",
         [] {
             return Response{R"({"latest":"1"})", 299};
         },
         {State::current, "1", "1", std::nullopt, std::nullopt, kUpToDate}},
        {"404 with a usable body", "1",
         [] {
             return Response{R"({"latest":"2"})", 404};
         },
         unknown("1", kCannotCheck)},
        {"status 199", "1",
         [] {
             return Response{R"({"latest":"2"})", 199};
         },
         unknown("1", kCannotCheck)},
        {"status 300", "1",
         [] {
             return Response{R"({"latest":"2"})", 300};
         },
         unknown("1", kCannotCheck)},
        {"status 0", "1",
         [] {
             return Response{R"({"latest":"2"})", 0};
         },
         unknown("1", kCannotCheck)},
        {"a JSON array", "1", ok(R"([{"latest":"2"}])"), unknown("1", kCannotCheck)},
        {"not JSON", "1", ok("<html>maintenance</html>"), unknown("1", kCannotCheck)},
        {"an empty body", "1", ok(""), unknown("1", kCannotCheck)},
        {"invalid UTF-8 in the manifest", "1", ok("{\"latest\":\"2\xff\"}"), unknown("1", kCannotCheck)},
        {"latest missing", "1", ok(R"({"url":"https://orvanta.app/x"})"), unknown("1", kCannotCheck)},
        {"latest a number", "1", ok(R"({"latest":2})"), unknown("1", kCannotCheck)},
        {"latest null", "1", ok(R"({"latest":null})"), unknown("1", kCannotCheck)},
        {"latest only spaces", "1", ok(R"({"latest":"  \t "})"), unknown("1", kCannotCheck)},
        {"no connection", "1", []() -> Response { throw std::runtime_error("offline"); },
         unknown("1", kNoConnection)},
        {"anything thrown", "1", []() -> Response { throw 42; }, unknown("1", kNoConnection)},
        {"an answer refused unread", "1",
         []() -> Response { throw UpdateCheck::UnusableResponse("too large"); }, unknown("1", kCannotCheck)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        const UpdateCheck::Transport transport = [&](const std::string& url) {
            asked.push_back(url);
            return c.answer();
        };
        EXPECT_EQ(UpdateCheck::check(c.current, transport, kEndpoint), c.expected);
        EXPECT_EQ(asked, std::vector<std::string>{"https://updates.example.test/orvanta/version.json"});
    }
}

TEST(UpdateCheckJudging, TwoArgumentFormAsksTheDeploymentHost) {
    std::string asked;
    const Status status = UpdateCheck::check("1.0", [&](const std::string& url) {
        asked = url;
        return Response{R"({"latest":"1.0"})", 200};
    });
    EXPECT_EQ(asked, UpdateCheck::manifestURL());
    EXPECT_EQ(status.state, State::current);
}

// Notes are cut at 500 user-perceived characters, never inside one: clusters of several code points and
// bytes.
TEST(UpdateCheckJudging, NotesCutAtWholeCharacters) {
    const std::vector<std::string> clusters{
        "\xd7\x90\xd6\xb7",                 // alef with patah: two code points
        "\xf0\x9f\x87\xae\xf0\x9f\x87\xb1", // a flag: two regional indicators
        "e\xcc\x81",                        // e with a combining acute
        "\xd7\xa9",                         // shin
        "x",
    };
    auto text = [&](std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i)
            s += clusters[i % clusters.size()];
        return s;
    };
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    for (const auto& c : {Case{800, 500}, Case{501, 500}, Case{500, 500}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.length);
        const std::string manifest =
            R"({"latest":"9","url":"https://orvanta.app/d","notes":")" + text(c.length) + "\"}";
        const Status status = UpdateCheck::check(
            "1",
            [&](const std::string&) {
                return Response{manifest, 200};
            },
            kEndpoint);
        ASSERT_EQ(status.state, State::available);
        EXPECT_EQ(status.notes, text(c.kept));
    }
}

// ---- The default transport against a real HTTPS server --------------------------------------------------

using test::HttpsTestServer;

const std::string kManifestPath = "/orvanta/version.json";

// Answers the manifest path with a chain of `hops` redirects (to /hop/1 ... /hop/hops), then the body.
HttpsTestServer::Handler redirecting(int hops, std::string body) {
    return [hops, body](const HttpsTestServer::Request& request, HttpsTestServer::Exchange& exchange) {
        const std::string& target = request.target;
        const int at = target == kManifestPath ? 0 : std::stoi(target.substr(std::string("/hop/").size()));
        if (at < hops)
            exchange.send(HttpsTestServer::response(302, "", {"Location: /hop/" + std::to_string(at + 1)}));
        else
            exchange.send(HttpsTestServer::response(200, body));
    };
}

HttpsTestServer::Handler answering(int status, std::string body) {
    return [status, body](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) {
        exchange.send(HttpsTestServer::response(status, body));
    };
}

// A manifest padded with spaces to exactly `size` bytes.
std::string paddedManifest(std::size_t size) {
    std::string body = R"({"latest":"2.1.0","url":"https://dl.orvanta.app/x"})";
    body.append(size - body.size(), ' ');
    return body;
}

TEST(UpdateCheckTransport, RealServerTable) {
    const std::string manifest = R"({"latest":"2.1.0","url":"https://dl.orvanta.app/x","notes":"חדש"})";
    const Status available{State::available,           "2.0.0", "2.1.0",
                           "https://dl.orvanta.app/x", "חדש",   downloadable("2.1.0")};
    const Status paddedAvailable{State::available,           "2.0.0",      "2.1.0",
                                 "https://dl.orvanta.app/x", std::nullopt, downloadable("2.1.0")};
    const Status current{State::current, "2.0.0", "2.0.0", std::nullopt, std::nullopt, kUpToDate};
    const Status older{State::current, "2.0.0", "1.0", std::nullopt, std::nullopt, kUpToDate};
    const std::string get = "GET " + kManifestPath;

    struct Case {
        const char* what;
        HttpsTestServer::Handler handler;
        Status expected;
        std::vector<std::string> requests;
    };
    const std::vector<Case> cases{
        {"newer", answering(200, manifest), available, {get}},
        {"same", answering(200, R"({"latest":"2.0.0"})"), current, {get}},
        {"older", answering(200, R"({"latest":"1.0"})"), older, {get}},
        {"bad JSON", answering(200, R"({"latest":)"), unknown("2.0.0", kCannotCheck), {get}},
        {"404", answering(404, manifest), unknown("2.0.0", kCannotCheck), {get}},
        {"a body of exactly the limit",
         answering(200, paddedManifest(UpdateCheck::maxManifestBytes)),
         paddedAvailable,
         {get}},
        {"a declared body one byte over the limit",
         answering(200, paddedManifest(UpdateCheck::maxManifestBytes + 1)),
         unknown("2.0.0", kCannotCheck),
         {get}},
        // A usable manifest once complete, so only the size limit can refuse it; no length is declared.
        {"an undeclared body over the limit",
         [](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) {
             if (!exchange.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
             exchange.send(paddedManifest(16 * UpdateCheck::maxManifestBytes));
         },
         unknown("2.0.0", kCannotCheck),
         {get}},
        {"three redirects are followed",
         redirecting(3, manifest),
         available,
         {get, "GET /hop/1", "GET /hop/2", "GET /hop/3"}},
        {"a fourth redirect is refused",
         redirecting(4, manifest),
         unknown("2.0.0", kCannotCheck),
         {get, "GET /hop/1", "GET /hop/2", "GET /hop/3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpsTestServer server(c.handler);
        const Endpoint endpoint{server.host(), "orvanta.app", server.caFile()};
        EXPECT_EQ(UpdateCheck::check("2.0.0", nullptr, endpoint), c.expected);
        EXPECT_EQ(server.targets(), c.requests);
    }
}

TEST(UpdateCheckTransport, RedirectToPlainHttpIsNotFollowed) {
    // The plain-HTTP target is this same port: had it been followed, a second request would have arrived
    // (and failed its handshake, so it would show only as a connection); neither happens.
    std::atomic<int> connections{0};
    std::string location;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) {
        ++connections;
        exchange.send(HttpsTestServer::response(301, "", {"Location: " + location}));
    });
    location = "http://" + server.host() + "/plain";
    const Endpoint endpoint{server.host(), "orvanta.app", server.caFile()};
    EXPECT_EQ(UpdateCheck::check("2.0.0", nullptr, endpoint), unknown("2.0.0", kCannotCheck));
    EXPECT_EQ(server.targets(), std::vector<std::string>{"GET " + kManifestPath});
    EXPECT_EQ(connections.load(), 1);
}

TEST(UpdateCheckTransport, FetchReportsRefusedAnswersAsUnusable) {
    HttpsTestServer server(answering(200, std::string(UpdateCheck::maxManifestBytes + 1, ' ')));
    EXPECT_THROW(UpdateCheck::fetch(server.url(kManifestPath), server.caFile()),
                 UpdateCheck::UnusableResponse);
    HttpsTestServer small(answering(418, "teapot"));
    EXPECT_EQ(UpdateCheck::fetch(small.url(kManifestPath), small.caFile()), (Response{"teapot", 418}));
}

// Failures without a usable answer read as "no connection": an untrusted certificate, a certificate for
// another address, nothing listening, a server that stalls or trickles past the time-out.
TEST(UpdateCheckTransport, NoAnswerTable) {
    const auto manifest = answering(200, R"({"latest":"9"})");
    struct Case {
        const char* what;
        HttpsTestServer::Handler handler;
        const char* certifiedAddress;
        bool trustServer;
    };
    const std::vector<Case> cases{
        {"certificate not trusted", manifest, "127.0.0.1", false},
        {"certificate for another address", manifest, "127.0.0.2", true},
        {"a server that stalls before answering",
         [](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) { exchange.pause(60s); },
         "127.0.0.1", true},
        {"a server that trickles its body",
         [](const HttpsTestServer::Request&, HttpsTestServer::Exchange& exchange) {
             if (!exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n"))
                 return;
             for (int i = 0; i < 600 && exchange.send(" ") && exchange.pause(20ms); ++i) {
             }
         },
         "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpsTestServer server(c.handler, c.certifiedAddress);
        const Endpoint endpoint{server.host(), "orvanta.app", c.trustServer ? server.caFile() : fs::path()};
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(UpdateCheck::check("1", UpdateCheck::defaultTransport(endpoint.caFile, 400ms), endpoint),
                  unknown("1", kNoConnection));
        // Loose: the trickle goes on for 12 s, so only a time-out over the whole exchange ends it sooner.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    }

    std::string closedHost;
    {
        HttpsTestServer gone(manifest);
        closedHost = gone.host();
    }
    EXPECT_EQ(UpdateCheck::check("1", nullptr, Endpoint{closedHost, "orvanta.app", {}}),
              unknown("1", kNoConnection));
}

} // namespace
} // namespace ov
