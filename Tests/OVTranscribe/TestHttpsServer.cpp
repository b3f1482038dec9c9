/*
 * Runs an HTTPS server inside the test process, so a client can be tested over real TLS, and adds
 * helpers for temporary folders and whole files. The constructor writes a new certificate for the
 * client to trust, binds a loopback port and starts the accept thread. That thread starts one
 * thread per connection, which reads the request headers, records the request and calls the
 * handler with an Exchange to answer through. One mutex guards the request log, open descriptors
 * and thread list. Destruction sets the stop flag first, wakes blocked threads, joins them and
 * then frees what they used.
 */
#include "OVTranscribe/TestHttpsServer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

// Plain owning pointers: whoever receives the pair must free both.
struct KeyAndCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// A P-256 key and a self-signed certificate for the address 127.0.0.1, valid for an hour.
KeyAndCert makeIdentity() {
    KeyAndCert out;
    out.key = EVP_EC_gen("P-256");
    if (!out.key) fail("EVP_EC_gen");
    out.cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows the extensions added
    // below.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, which makes the certificate its own issuer.
    X509_set_issuer_name(out.cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, out.cert, out.cert, nullptr, nullptr, 0);
    // Clients match an IP address in a URL against the IP entries of the alternative name. CA:TRUE
    // lets the same certificate serve as the client's trust anchor.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!ext) fail("X509V3_EXT_conf_nid");
        X509_add_ext(out.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(out.cert, out.key, EVP_sha256())) fail("X509_sign");
    return out;
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    auto start = text.find_first_not_of(" \t\r\n");
    auto end = text.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

} // namespace

// ---- Server ------------------------------------------------------------------------------------------

HttpsServer::HttpsServer(Handler handler) : handler_(std::move(handler)) {
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The process id and the counter keep folders apart between test processes and between servers
    // in one process.
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("ov-https-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    caFile_ = dir_ / "server-cert.pem";

    KeyAndCert identity = makeIdentity();
    FILE* pem = std::fopen(caFile_.c_str(), "w");
    if (!pem || !PEM_write_X509(pem, identity.cert)) fail("PEM_write_X509");
    std::fclose(pem);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx, identity.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, identity.key) != 1)
        fail("SSL_CTX_use_certificate");
    // The context holds its own references to both, so the local ones can go.
    X509_free(identity.cert);
    EVP_PKEY_free(identity.key);
    ctx_ = ctx;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so the kernel picks a free one and getsockname reads
    // it back. Connections queue from listen on, even before the accept thread runs.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() {
    // The flag must be set before the lock is taken. A thread in pause() then either sees it or is
    // already waiting when notify_all comes, and acceptLoop cannot add a connection that the loop
    // below misses.
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        // Shutting down wakes threads blocked in a TLS read or write; closing the descriptor stays
        // with serve().
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The accept thread goes first, because after that threads_ can no longer grow while it is
    // walked.
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& thread : threads_)
        thread.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string HttpsServer::url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Headers are passed without line ends. For example, 200 with body "ok" and no headers gives a
// status line "HTTP/1.1 200 Test", Content-Length 2, Connection: close, a blank line and "ok".
std::string HttpsServer::response(int status, std::string_view body,
                                  const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      " Test\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& header : headers)
        out += header + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

void HttpsServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The time-out makes the loop look at stopping_ about every 50 ms even when nobody
        // connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        openFds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string data;
        char buffer[4096];
        // The blank line may be split across two reads, so the whole text is searched each time.
        // Reading stops there: a request body is not handed to the handler.
        while (data.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        if (data.find("\r\n\r\n") != std::string::npos) {
            Request request;
            std::istringstream lines(data.substr(0, data.find("\r\n\r\n")));
            std::string line;
            std::getline(lines, line);
            std::istringstream first(line);
            first >> request.method >> request.target;
            while (std::getline(lines, line)) {
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
            }
            {
                // Recorded before the handler runs, so a test can see the request while the answer
                // is still under way. The lock must end before the handler, since pause() takes
                // the same mutex.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            Exchange exchange;
            exchange.server_ = this;
            exchange.ssl_ = ssl;
            handler_(request, exchange);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // SSL_free leaves the descriptor open. Removing and closing it under one lock keeps the
    // destructor from shutting down a number the system has already given to something else.
    std::lock_guard lock(mutex_);
    std::erase(openFds_, fd);
    ::close(fd);
}

bool HttpsServer::Exchange::send(std::string_view data) {
    while (!data.empty()) {
        if (server_->stopping_) return false;
        // The cap of 1 MiB per write keeps the length within int; the loop sends the rest.
        int n = SSL_write(static_cast<SSL*>(ssl_), data.data(),
                          static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpsServer::Exchange::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(server_->mutex_);
    // wait_for returns the predicate's value, so an early wake-up does not end the pause.
    return !server_->stopped_.wait_for(lock, time, [this] { return server_->stopping_.load(); });
}

// ---- Files ---------------------------------------------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ov-transcribe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace ov::test
