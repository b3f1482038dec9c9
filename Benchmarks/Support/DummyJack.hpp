#pragma once

// A JACK dummy server of a benchmark program's own: `jackd --no-realtime -d dummy` under a name of its own,
// made this process's default server. It goes when the program ends (and with it, should the program die).

#include "OVAudioCore/JackClient.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::bench {

class DummyJack {
public:
    explicit DummyJack(int playbackChannels = 8) {
        using namespace std::chrono_literals;
        const std::string name = "ovbench-" + std::to_string(getpid());
        const std::string playback = std::to_string(playbackChannels);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl("/usr/bin/jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r",
                  "48000", "-p", "480", "-C", "8", "-P", playback.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (JackClient::open("probe")) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~DummyJack() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    DummyJack(const DummyJack&) = delete;
    DummyJack& operator=(const DummyJack&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace ov::bench
