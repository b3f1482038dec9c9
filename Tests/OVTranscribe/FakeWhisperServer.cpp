// A stand-in for whisper-server that the transcription tests control. It takes the real program's command
// line; the file given with "-m" is not a model but a JSON object that says how to behave, read at start
// and again for every request, so a test can change the answers of a running server:
//   "exitCode": n        end at once with that code (an engine that fails to start)
//   "stderr": text       write this to standard error first
//   "raiseSignal": n     die at once from that signal (SIGILL: built for another processor)
//   "hang": true         never open the port
//   "ignoreTerm": true   ignore SIGTERM (a stale engine that survives a polite stop)
//   "record": path       write the arguments and the OV_* environment there as JSON at start
//   "probeStatus": n     status of GET / (200)
//   "inferenceStatus": n, "inferenceBody": text   answer of POST /inference (200, {"text":"ok"})
//   "requestLog": path   write the last /inference request (head and body) there
//   "dieOnInference": true   exit without answering a clip (an engine that dies mid-run)
//   "inferenceDelayMs": n    wait this long before answering a clip
//   "holdWhile": path        answer a clip only once this file is gone (the test lets the answers go)
//   "arrivals": path         add a line there for each clip as soon as it has come in whole, also while
//                            another is being answered
//   "portTakenFirst": true   a program that is not ours takes the port and answers on it while we wait
//                            "loadMs" (like a model loading); our own bind then fails
// Requests are taken in as they come, each on a thread of its own, and answered one at a time, with the
// behaviour read when a request's turn comes.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

Json readBehaviour(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = Json::parse(text.str(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void answer(int fd, int status, const std::string& body, const std::string& type) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(fd, head + body);
}

void serve(int client, const std::string& behaviourPath) {
    std::string data;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, headEnd + 4);
    std::size_t length = 0;
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        std::string lower = line;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    while (data.size() < headEnd + 4 + length) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string body = data.substr(headEnd + 4, length);
    const bool clip = head.rfind("POST /inference ", 0) == 0;
    if (clip) {
        if (const Json now = readBehaviour(behaviourPath); now.contains("arrivals")) {
            static std::mutex arrivalsLock;
            std::lock_guard guard(arrivalsLock);
            std::ofstream(now["arrivals"].get<std::string>(), std::ios::app) << "clip\n";
        }
    }

    // One request at a time, as the real server answers.
    static std::mutex answering;
    std::lock_guard turn(answering);
    Json behaviour = readBehaviour(behaviourPath);
    if (head.rfind("GET / ", 0) == 0) {
        answer(client, behaviour.value("probeStatus", 200), "<html>fake</html>", "text/html");
    } else if (clip) {
        if (behaviour.contains("requestLog")) {
            std::ofstream log(behaviour["requestLog"].get<std::string>(), std::ios::binary | std::ios::trunc);
            log << head << body;
        }
        if (behaviour.value("dieOnInference", false)) _exit(0);
        if (behaviour.contains("holdWhile")) {
            const std::filesystem::path hold = behaviour["holdWhile"].get<std::string>();
            while (std::filesystem::exists(hold))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.value("inferenceDelayMs", 0)));
        answer(client, behaviour.value("inferenceStatus", 200),
               behaviour.value("inferenceBody", std::string(R"({"text":"ok"})")), "application/json");
    } else {
        answer(client, 404, "not here", "text/plain");
    }
}

int listenOn(int port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::cerr << "fake whisper-server: cannot listen on " << port << ": " << std::strerror(errno) << "\n";
        ::close(listener);
        return -1;
    }
    return listener;
}

// Serves until accept fails, or until `stopFd` reports its other end closed.
int serveOn(int listener, const std::string& behaviourPath, int stopFd = -1) {
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(p, stopFd < 0 ? 1 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (stopFd >= 0 && p[1].revents != 0) return 0;
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        std::thread([client, behaviourPath] {
            serve(client, behaviourPath);
            ::close(client);
        }).detach();
    }
}

// A server that is not a descendant of ours (its parent exits at once) takes the port; it goes when we do.
void portTakenByAnother(int port, const std::string& behaviourPath) {
    int alive[2];
    if (::pipe(alive) != 0) _exit(4);
    int listening[2];
    if (::pipe(listening) != 0) _exit(4);
    pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            ::close(alive[1]);
            ::close(listening[0]);
            // Not ours only once the middle process has gone and left it to the system.
            while (::getppid() == parent)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int listener = listenOn(port);
            char byte = listener < 0 ? 0 : 1;
            (void)!::write(listening[1], &byte, 1);
            ::close(listening[1]);
            _exit(listener < 0 ? 2 : serveOn(listener, behaviourPath, alive[0]));
        }
        _exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    ::close(alive[0]);
    ::close(listening[1]);
    char byte = 0;
    if (::read(listening[0], &byte, 1) != 1 || byte != 1) _exit(4);
    ::close(listening[0]);
    // alive[1] stays open until we exit.
}

} // namespace

int main(int argc, char** argv) {
    std::string behaviourPath;
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-m") behaviourPath = argv[i + 1];
        if (arg == "--port") port = std::atoi(argv[i + 1]);
    }
    Json behaviour = readBehaviour(behaviourPath);

    if (behaviour.contains("record")) {
        Json record{{"argv", Json::array()}, {"env", Json::object()}};
        for (int i = 0; i < argc; ++i)
            record["argv"].push_back(argv[i]);
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("OV_", 0) == 0) {
                auto eq = entry.find('=');
                record["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        std::ofstream out(behaviour["record"].get<std::string>() + ".tmp");
        out << record.dump();
        out.close();
        std::rename((behaviour["record"].get<std::string>() + ".tmp").c_str(),
                    behaviour["record"].get<std::string>().c_str());
    }
    if (behaviour.value("ignoreTerm", false)) std::signal(SIGTERM, SIG_IGN);
    if (behaviour.contains("stderr")) std::cerr << behaviour["stderr"].get<std::string>() << std::flush;
    if (behaviour.contains("raiseSignal")) {
        const int sig = behaviour["raiseSignal"].get<int>();
        // Not the sanitizer's handler: the default action, as for an uninstrumented program.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    if (behaviour.contains("exitCode")) return behaviour["exitCode"].get<int>();
    if (behaviour.value("hang", false)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    if (behaviour.value("portTakenFirst", false)) portTakenByAnother(port, behaviourPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.value("loadMs", 0)));

    int listener = listenOn(port);
    if (listener < 0) return 2;
    return serveOn(listener, behaviourPath);
}
