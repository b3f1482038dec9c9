#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ov::test {

// A small HTTPS/1.1 server on 127.0.0.1 (port 0) with a fresh self-signed certificate for 127.0.0.1,
// made with OpenSSL. Each connection runs the handler on a thread of its own and is closed afterwards.
class HttpsServer {
public:
    struct Request {
        std::string method;
        std::string target;                         // path and query
        std::map<std::string, std::string> headers; // names in lower case

        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    class Exchange {
    public:
        // False once the client has gone or the server is stopping.
        bool send(std::string_view data);
        // Sleeps until the server stops or the time has passed; false when the server stops.
        bool pause(std::chrono::milliseconds time);

    private:
        friend class HttpsServer;
        HttpsServer* server_ = nullptr;
        void* ssl_ = nullptr;
    };

    using Handler = std::function<void(const Request&, Exchange&)>;

    explicit HttpsServer(Handler handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& target) const;
    // The certificate in PEM, for the client to trust.
    const std::filesystem::path& caFile() const { return caFile_; }
    std::vector<Request> requests() const;

    // Replies in full: status line, Content-Length, the body.
    static std::string response(int status, std::string_view body,
                                const std::vector<std::string>& headers = {});

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    void* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::filesystem::path dir_;
    std::filesystem::path caFile_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Request> requests_;
    std::vector<int> openFds_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view contents);

} // namespace ov::test
