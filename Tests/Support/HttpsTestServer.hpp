/*
 * Constructing the server creates the certificate and TLS context, binds the socket and, as the
 * last step, starts the accept thread. That thread hands each accepted socket to a new thread,
 * which does the TLS handshake, parses the head, stores a copy for later assertions and calls the
 * handler with an object for writing the reply. Handlers therefore run concurrently, and state
 * they share needs its own locking. One mutex covers the stored requests, the open sockets and the
 * stop signal, and destruction relies on it to reach each connection still being served.
 */
#pragma once

// A blocking HTTPS/1.1 server for tests: listens on 127.0.0.1 (port 0) with a fresh self-signed certificate
// for the given IP address, written to a file a client can trust. Each connection's request line and
// headers are read and recorded, the handler runs on the connection's own thread, and the connection is
// closed afterwards. The destructor cuts open connections and waits for their threads.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// Makes an OpenSSL free function part of the deleter's type, so a unique_ptr carries no function
// pointer and frees its object on early exits such as a throw from fail().
template <class T, void (*Free)(T*)>
struct SslDeleter {
    void operator()(T* p) const { Free(p); }
};

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string target;                         // path and query
        std::map<std::string, std::string> headers; // names in lower case

        // The lookup is exact and the stored names are lower case, so ask for "content-type", not
        // "Content-Type". An absent header and one with an empty value both give an empty string.
        std::string header(const std::string& name) const {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    // The handler's way to write to its connection. It borrows the SSL object, which serve() frees
    // soon after the handler returns, so no reference to it may be kept beyond the call.
    class Exchange {
    public:
        // False once the client has gone or the server is stopping.
        bool send(std::string_view data) {
            while (!data.empty()) {
                if (server_->stopping_) return false;
                // SSL_write takes an int length, so each call is capped at 1 MiB. 2,621,440 bytes
                // go out as 1,048,576 twice, then 524,288.
                const int n = SSL_write(ssl_, data.data(),
                                        static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
                if (n <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        // Waits for the time or the server's stop; false when stopping.
        bool pause(std::chrono::milliseconds time) {
            std::unique_lock lock(server_->mutex_);
            // The predicate is checked before waiting and after each wake-up, so a stop that came
            // earlier returns at once and a spurious wake-up does not cut the pause short.
            return !server_->stopped_.wait_for(lock, time, [this] { return server_->stopping_.load(); });
        }

    private:
        friend class HttpsTestServer;
        HttpsTestServer* server_ = nullptr;
        SSL* ssl_ = nullptr;
    };
    using Handler = std::function<void(const Request&, Exchange&)>;

    explicit HttpsTestServer(Handler handler, const char* certifiedAddress = "127.0.0.1")
        : handler_(std::move(handler)) {
        // A client that hangs up mid-body must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        makeIdentity(certifiedAddress);

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener_ >= 0) ::close(listener_);
            removeIdentity();
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        // Binding to port 0 lets the kernel choose a free port; getsockname has written that
        // choice back into the address.
        port_ = ntohs(address.sin_port);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    // The order matters. The flag is set and the sockets are shut down under one lock, so a
    // connection is either in the list and cut here, or turned away by the accept loop. Shutting
    // down wakes threads blocked in SSL_read or SSL_write, and the notification wakes those in
    // pause(). Only after the joins may the listener be closed, since the accept loop polls it.
    ~HttpsTestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int fd : openFds_)
                ::shutdown(fd, SHUT_RDWR);
        }
        stopped_.notify_all();
        acceptThread_.join();
        // No thread is added once the accept loop has ended.
        for (auto& thread : threads_)
            thread.join();
        ::close(listener_);
        removeIdentity();
    }

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& target) const { return "https://" + host() + target; }
    // The certificate in PEM, for the client to trust.
    const std::filesystem::path& caFile() const { return caFile_; }
    // Returns a copy made under the lock, since connection threads may append while a test is
    // reading.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // "GET /path" per request, in arrival order.
    std::vector<std::string> targets() const {
        std::vector<std::string> lines;
        for (const Request& request : requests())
            lines.push_back(request.method + " " + request.target);
        return lines;
    }

    // A whole reply: the status line, Content-Length, the given header lines and the body.
    static std::string response(int status, std::string_view body,
                                const std::vector<std::string>& headers = {}) {
        // For status 200 and body "hi" the head has "HTTP/1.1 200 Test" and "Content-Length: 2".
        // Extra headers are passed without a line end, which is added here.
        std::string out = "HTTP/1.1 " + std::to_string(status) +
                          " Test\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n";
        for (const std::string& header : headers)
            out += header + "\r\n";
        out += "\r\n";
        out += body;
        return out;
    }

private:
    [[noreturn]] static void fail(const std::string& what) {
        // ERR_error_string with a null buffer returns static storage, so the text is copied into
        // the exception message at once.
        throw std::runtime_error(what + ": " + ERR_error_string(ERR_get_error(), nullptr));
    }

    static std::string trimmed(const std::string& text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) return {};
        return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
    }

    // Takes the head without its closing blank line. From "GET /a HTTP/1.1" the method and target
    // are kept and the version is ignored. Lines without a colon are skipped, and a repeated
    // header keeps its last value.
    static Request parse(const std::string& head) {
        Request request;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        std::istringstream first(line);
        first >> request.method >> request.target;
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = trimmed(line.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            request.headers[name] = trimmed(line.substr(colon + 1));
        }
        return request;
    }

    void makeIdentity(const char* certifiedAddress) {
        std::unique_ptr<EVP_PKEY, SslDeleter<EVP_PKEY, EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
        std::unique_ptr<X509, SslDeleter<X509, X509_free>> cert(X509_new());
        if (!key || !cert) fail("key or certificate");
        // X.509 versions count from zero, so 2 means version 3, which extensions require.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Valid from one minute ago, which tolerates small clock differences, until one hour from
        // now.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(certifiedAddress), -1, -1, 0);
        // Subject and issuer are the same name, and the certificate is signed with its own key, so
        // it can act as its own trust anchor.
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
        // Clients match an IP address against the subject alternative name, so the common name
        // alone would not do.
        const std::string san = std::string("IP:") + certifiedAddress;
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            if (!ext) fail("X509V3_EXT_conf_nid");
            // X509_add_ext stores a copy, so the extension is still ours to free.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
        // The signature covers the fields and extensions set above, so signing has to come after
        // them.
        if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("X509_sign");

        static std::atomic<int> counter{0};
        // The process id separates test programs running in parallel and the counter separates
        // servers within one: the second server of process 4711 uses "ov-https-4711-2".
        dir_ = std::filesystem::temp_directory_path() /
               ("ov-https-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(dir_);
        caFile_ = dir_ / "server-cert.pem";
        FILE* pem = std::fopen(caFile_.c_str(), "w");
        if (!pem) fail("fopen");
        const bool written = PEM_write_X509(pem, cert.get()) == 1;
        std::fclose(pem);
        if (!written) fail("PEM_write_X509");

        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to certificate and key, so both local owners may
        // release theirs on return. The private key is never written to disk.
        if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate(ctx_.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1)
            fail("SSL_CTX");
    }

    void removeIdentity() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms timeout lets the loop notice a stop even when no client connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // A connection that comes in while the server stops is not served: its shutdown was missed.
            if (stopping_) {
                ::close(fd);
                break;
            }
            openFds_.push_back(fd);
            // Finished threads stay in the vector until the destructor joins them.
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_.get());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            // The whole buffer is searched after each read, so a blank line split across two reads
            // is still found. If the client leaves first, nothing is recorded and the handler does
            // not run.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
                const Request request = parse(head.substr(0, end));
                {
                    // Recorded before the handler runs, so a test can see a request whose reply is
                    // still in progress. The lock must be released first, because pause() takes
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
        // SSL_free leaves a descriptor given by SSL_set_fd open. Removing it from the list and
        // closing it under one lock keeps the destructor from shutting down a number the system
        // has already reused.
        std::lock_guard lock(mutex_);
        std::erase(openFds_, fd);
        ::close(fd);
    }

    Handler handler_;
    std::unique_ptr<SSL_CTX, SslDeleter<SSL_CTX, SSL_CTX_free>> ctx_;
    std::filesystem::path dir_;
    std::filesystem::path caFile_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because send() and the accept loop's condition read it without the lock. It is still
    // set under the mutex, so a thread about to wait in pause() cannot miss the notification.
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Request> requests_;
    std::vector<int> openFds_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

} // namespace ov::test
