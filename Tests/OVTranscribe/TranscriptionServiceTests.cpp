#include "OVFoundation/ChildProcess.hpp"
#include "OVFoundation/HttpClient.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVTranscribe/TestFiles.hpp"
#include "OVTranscribe/TinyWhisperModel.hpp"
#include "OVTranscribe/TranscriptionAudio.hpp"
#include "OVTranscribe/TranscriptionService.hpp"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Service = TranscriptionService;
using Status = TranscriptionService::Status;
using Code = TranscriptionService::TranscriptionError::Code;
using Json = nlohmann::json;

const char* const kSourceDir = OV_TEST_SOURCE_DIR;
const char* const kFakeServer = OV_TEST_FAKE_SERVER;
const std::string kDied = "מנוע התמלול נסגר בזמן העלייה";
const std::string kCannotLaunch = "לא ניתן להפעיל את מנוע התמלול";
const std::string kIllegalInstruction =
    "המנוע נבנה למעבד אחר: המעבד של המחשב הזה אינו מכיר אחת מהפקודות שלו (SIGILL). יש לבנות את המנוע מחדש "
    "במחשב הזה";
const std::string kModelUnreadable = "לא ניתן לטעון את קובץ המודל, הוא חסר או פגום: ";
const std::string kProgramMissing = "קובץ המנוע חסר: ";
const std::string kNoAnswer = "מנוע התמלול לא הגיב בזמן";
const std::string kEngineError = "מנוע התמלול החזיר שגיאה";

Bytes clip(double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(i) * 0.05));
    return TranscriptionAudio::wav(TranscriptionAudio::downsample48to16(samples), 16000);
}

template <class F>
Code errorCodeOf(F&& f) {
    try {
        f();
    } catch (const Service::TranscriptionError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no TranscriptionError";
    return Code::notReady;
}

bool isAlive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::string startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index)
        if (index == 22) return field;
    return {};
}

pid_t recordedPid(const fs::path& pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Gone for good: not even a zombie waiting to be reaped.
bool isGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

// Our own child processes that have not ended (with `zombies`, also those that ended but were not reaped).
std::vector<pid_t> liveChildren(bool zombies = false) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == ::getpid() && (zombies || state != "Z"))
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// What a shell command printed, without the final line feed.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Reaps a process that was handed to us as the subreaper; true once it is gone.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            if (status) *status = st;
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Runs `body` in a forked copy of this test process; the copy ends with _exit and so runs no destructor of
// ours, like a crash.
pid_t forkHelper(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    return pid;
}

// Polls until `done` holds; false when it never did within the limit.
template <class F>
bool waitUntil(F&& done, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Subreaper {
public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A service around the fake engine; its "model" file holds the fake's behaviour.
class FakeEngineTest : public ::testing::Test {
protected:
    // Every service of the test has been destroyed by now: each engine it started must be gone and reaped.
    void TearDown() override {
        EXPECT_EQ(liveChildren(true), std::vector<pid_t>{}) << "a child is left behind";
    }

    TempDir dir;

    fs::path behave(const Json& behaviour, const std::string& name = "behaviour.json") {
        writeFile(dir / name, behaviour.dump());
        return dir / name;
    }

    Service::Configuration config(const Json& behaviour, const std::string& name = "behaviour.json") {
        Service::Configuration c(kFakeServer, behave(behaviour, name));
        c.threads = 4;
        c.readyTimeoutSec = 10;
        c.probeIntervalSec = 0.05;
        c.clipTimeoutSec = 20;
        c.pidFile = dir / "whisper-server.pid";
        return c;
    }
};

// ---- The real speech server ---------------------------------------------------------------------------

// The build of scripts/setup-whisper.sh, found where the service looks for it (or $OV_WHISPER_SERVER).
class RealEngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(liveChildren(true), std::vector<pid_t>{}) << "a child is left behind";
    }

    void SetUp() override {
        if (const char* override = std::getenv(Service::kEngineOverride); override && *override)
            server = override;
        for (const auto& candidate : Service::engineCandidates(dir.path()))
            if (server.empty() && ::access(candidate.c_str(), X_OK) == 0) server = candidate;
        ASSERT_FALSE(server.empty()) << "whisper-server is missing: run scripts/setup-whisper.sh (make test "
                                        "runs it), or set OV_WHISPER_SERVER";
    }
    TempDir dir;
    fs::path server;
};

TEST_F(RealEngineTest, TranscribesAClipWithATinyModel) {
    test::writeTinyWhisperModel(dir / "model.bin", " shalom");
    Service::Configuration c(server, dir / "model.bin");
    c.threads = 2;
    c.readyTimeoutSec = 30;
    c.pidFile = dir / "whisper-server.pid";
    Service service(c);
    EXPECT_EQ(service.status(), Status::idle);
    service.start();
    EXPECT_EQ(service.status(), Status::ready);
    EXPECT_NE(service.port(), 0);

    EXPECT_EQ(service.transcribe(clip(2.0)), (Service::Result{"shalom", 1.0}));
    EXPECT_EQ(service.status(), Status::ready);

    // The server refuses what is not audio: an engine error, and the service stays usable.
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(toBytes("certainly not a WAV file")); }),
              Code::engineError);
    EXPECT_EQ(service.lastError(), kEngineError);
    EXPECT_EQ(service.status(), Status::ready);
    EXPECT_EQ(service.transcribe(clip(1.5)).text, "shalom");

    const pid_t engine = recordedPid(c.pidFile);
    ASSERT_GT(engine, 0);
    EXPECT_TRUE(isAlive(engine));
    service.stop();
    EXPECT_EQ(service.status(), Status::idle);
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(1.0)); }), Code::notReady);
    EXPECT_TRUE(waitUntil([&] { return isGone(engine); }, 10s)) << "the engine must be stopped and reaped";
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(c.pidFile); }, 10s));
}

TEST_F(RealEngineTest, AMissingModelEndsTheStartAsADeadEngineAndSaysSo) {
    Service::Configuration c(server, dir / "no-such-model.bin");
    c.readyTimeoutSec = 30;
    Service service(c);
    EXPECT_EQ(errorCodeOf([&] { service.start(); }), Code::engineDied);
    EXPECT_EQ(service.status(), Status::failed);
    EXPECT_EQ(service.lastError(), kDied + ": " + kModelUnreadable + c.modelURL.string());
    // The dead engine stays held: a second start is a no-op.
    service.start();
    EXPECT_EQ(service.status(), Status::failed);
}

// ---- Start-up ------------------------------------------------------------------------------------------

TEST_F(FakeEngineTest, ReadinessFollowsTheProbeStatus) {
    struct Scenario {
        int probeStatus;
        bool ready;
    };
    for (auto s : {Scenario{200, true}, Scenario{404, true}, Scenario{503, false}}) {
        SCOPED_TRACE(s.probeStatus);
        auto c = config({{"probeStatus", s.probeStatus}});
        // Only the engine that never counts as ready waits out a short deadline; a loaded machine may
        // take longer than that to bring up the others.
        if (!s.ready) c.readyTimeoutSec = 1.5;
        Service service(c);
        if (s.ready) {
            service.start();
            EXPECT_EQ(service.status(), Status::ready);
            EXPECT_EQ(service.lastError(), std::nullopt);
        } else {
            EXPECT_EQ(errorCodeOf([&] { service.start(); }), Code::notReady);
            // The time-out stops the engine: idle, with the reason kept.
            EXPECT_EQ(service.status(), Status::idle);
            EXPECT_EQ(service.lastError(), kNoAnswer);
        }
    }
}

TEST_F(FakeEngineTest, AnEngineThatEndsDuringStartUpIsReportedWithItsReason) {
    // A script whose interpreter is missing: the program is there, but executing it fails with ENOENT.
    const auto noInterpreter = dir / "no-interpreter";
    writeFile(noInterpreter, "#!/nonexistent/interpreter\n");
    fs::permissions(noInterpreter, fs::perms::owner_all);
    struct Scenario {
        const char* name;
        Json behaviour;
        std::string reason; // after kDied and ": "; empty: kDied alone
        fs::path program = kFakeServer;
    };
    const std::vector<Scenario> scenarios{
        {"built for another processor", {{"raiseSignal", SIGILL}}, kIllegalInstruction},
        {"model missing or unreadable",
         {{"stderr", "whisper_init_from_file_with_params_no_state: failed to open 'x'\n"
                     "error: failed to initialize whisper context\n"},
          {"exitCode", 3}},
         kModelUnreadable + (dir / "behaviour.json").string()},
        {"program cannot be executed", {}, kProgramMissing + noInterpreter.string(), noInterpreter},
        {"another signal", {{"raiseSignal", SIGSEGV}}, "נעצר באות SIGSEGV"},
        {"another exit code", {{"exitCode", 1}}, "יצא עם קוד 1"},
        // Another program took the port before the engine could bind it and answers there: its answers
        // must not count as our engine's, or clips would go to it. Our engine cannot listen and gives up.
        {"its port taken by another program", {{"portTakenFirst", true}, {"loadMs", 1500}}, "יצא עם קוד 2"},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        auto c = config(s.behaviour);
        c.commandURL = s.program;
        Service service(c);
        EXPECT_EQ(errorCodeOf([&] { service.start(); }), Code::engineDied);
        EXPECT_EQ(service.status(), Status::failed);
        EXPECT_EQ(service.lastError(), kDied + ": " + s.reason);
        EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.5)); }), Code::notReady);
    }
}

TEST_F(FakeEngineTest, AProgramThatCannotBeLaunchedThrowsTheLaunchErrorAndSaysWhy) {
    auto c = config({});
    c.commandURL = dir / "no-such-engine";
    Service service(c);
    try {
        service.start();
        ADD_FAILURE() << "started a missing program";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(service.status(), Status::failed);
    EXPECT_EQ(service.lastError(), kCannotLaunch + ": " + kProgramMissing + c.commandURL.string());
}

TEST_F(FakeEngineTest, StopDuringStartEndsItAsADeadEngine) {
    // An engine that never answers and ignores SIGTERM: only the kill after the grace period ends it.
    auto c = config({{"probeStatus", 503}, {"ignoreTerm", true}});
    c.readyTimeoutSec = 60;
    Service service(c);
    pid_t engine = 0;
    std::thread stopper([&] {
        // The pid file is written once the engine has been launched and is held by the service; once
        // the engine answers (503), it ignores SIGTERM.
        waitUntil([&] { return fs::exists(c.pidFile); });
        engine = recordedPid(c.pidFile);
        waitUntil([&] {
            try {
                return http::get("http://127.0.0.1:" + std::to_string(service.port()) + "/", 1s).status ==
                       503;
            } catch (const http::HttpError&) {
                return false;
            }
        });
        service.stop();
    });
    EXPECT_EQ(errorCodeOf([&] { service.start(); }), Code::engineDied);
    stopper.join();
    EXPECT_EQ(service.status(), Status::failed);
    EXPECT_EQ(service.lastError(), kDied);
    ASSERT_GT(engine, 0);
    // The start ended without waiting for the engine to go; the service's own thread kills and reaps it.
    EXPECT_TRUE(isAlive(engine)) << "start() waited for the engine's end";
    // Whoever needs it gone waits for that, bounded: the wait ends once the engine has been reaped.
    EXPECT_TRUE(service.waitUntilEnded(10s));
    EXPECT_TRUE(isGone(engine)) << "the wait ended before the engine was reaped";
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(c.pidFile); }, 5s));
}

TEST_F(FakeEngineTest, StopReturnsAtOnceAndTheEngineIsReapedSoonAfter) {
    // The engine ignores SIGTERM: only the SIGKILL after the 2 s grace period ends it.
    const auto c = config({{"ignoreTerm", true}});
    {
        Service service(c);
        service.start();
        const pid_t engine = recordedPid(c.pidFile);
        ASSERT_GT(engine, 0);
        // A running engine is not waited out.
        EXPECT_FALSE(service.waitUntilEnded(0ms));
        service.stop();
        // Still there: stop() did not wait for the kill.
        EXPECT_TRUE(isAlive(engine));
        EXPECT_EQ(service.status(), Status::idle);
        EXPECT_TRUE(service.waitUntilEnded(10s));
        EXPECT_TRUE(isGone(engine)) << "killed and reaped, no zombie, once the wait ended";
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(c.pidFile); }, 5s));
    }
    // The destructor, with or without a stop() first, returns only once the engine is gone.
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop, then destroy" : "destroy");
        pid_t engine = 0;
        {
            Service service(c);
            service.start();
            engine = recordedPid(c.pidFile);
            ASSERT_GT(engine, 0);
            if (stopFirst) service.stop();
        }
        EXPECT_TRUE(isGone(engine));
    }
}

TEST_F(FakeEngineTest, AStopRacingAStartAlwaysWins) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Service service(config({}));
        std::latch go(2);
        std::optional<Code> outcome; // none: the start finished before the stop
        std::thread starter([&] {
            go.arrive_and_wait();
            try {
                service.start();
            } catch (const Service::TranscriptionError& e) {
                outcome = e.code();
            }
        });
        go.arrive_and_wait();
        // From before the start has begun to well after the launch: whenever it lands, the stop wins.
        std::this_thread::sleep_for(std::chrono::microseconds(round * round * 20));
        service.stop();
        starter.join();
        // Stopped before it began, stopped while it ran, or stopped once ready: never left ready.
        if (!outcome || outcome == Code::notReady) {
            EXPECT_EQ(service.status(), Status::idle);
        } else {
            EXPECT_EQ(outcome, Code::engineDied);
            EXPECT_EQ(service.status(), Status::failed);
            EXPECT_EQ(service.lastError(), kDied);
        }
        EXPECT_TRUE(waitUntil([] { return liveChildren().empty(); }, 5s)) << "an engine is left running";
    }
}

TEST_F(FakeEngineTest, LaunchesWithItsArgumentsAndReplacesInheritedVariables) {
    ScopedEnv inheritedPort("OV_WHISPER_PORT", "1");
    ScopedEnv inheritedLang("OV_WHISPER_LANG", "xx");
    const auto record = dir / "record.json";
    auto c = config({{"record", record.string()}});
    c.language = "he";
    c.threads = 6;
    Service service(c);
    service.start();
    const std::string port = std::to_string(service.port());
    auto launched = Json::parse(readFile(record));
    EXPECT_EQ(launched["argv"], Json({kFakeServer, "-m", c.modelURL.string(), "--host", "127.0.0.1", "--port",
                                      port, "-l", "he", "-t", "6"}));
    EXPECT_EQ(launched["env"]["OV_WHISPER_PORT"], port);
    EXPECT_EQ(launched["env"]["OV_WHISPER_LANG"], "he");
    EXPECT_EQ(launched["env"]["OV_WHISPER_CMD"], kFakeServer);
    EXPECT_EQ(launched["env"]["OV_WHISPER_MODEL"], c.modelURL.string());
    EXPECT_EQ(launched["env"]["OV_WHISPER_THREADS"], "6");
    EXPECT_EQ(launched["env"]["OV_PARENT_PID"], std::to_string(::getpid()));
}

// ---- Clips ---------------------------------------------------------------------------------------------

TEST_F(FakeEngineTest, PostsTheClipAsAMultipartForm) {
    const auto log = dir / "request.txt";
    auto c = config({{"requestLog", log.string()}});
    c.language = "en";
    Service service(c);
    service.start();
    const Bytes wav = clip(0.25);
    service.transcribe(wav);

    const std::string request = readFile(log);
    const std::string marker = "Content-Type: multipart/form-data; boundary=";
    const auto at = request.find(marker);
    ASSERT_NE(at, std::string::npos) << request.substr(0, 400);
    const auto end = request.find("\r\n", at);
    const std::string b = request.substr(at + marker.size(), end - at - marker.size());
    // "ov2-" and a version 4 UUID in upper case.
    ASSERT_EQ(b.size(), 40u) << b;
    EXPECT_EQ(b.substr(0, 4), "ov2-");
    auto uuid = Uuid::parse(b.substr(4));
    ASSERT_TRUE(uuid) << b;
    EXPECT_EQ(uuid->string(), b.substr(4));
    EXPECT_EQ(b[18], '4');
    EXPECT_EQ(request.rfind("POST /inference HTTP/1.1\r\n", 0), 0u);
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\n" +
        "verbose_json\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"clip.wav\"\r\n" +
        "Content-Type: audio/wav\r\n\r\n" + toString(wav) + "\r\n--" + b + "--\r\n";
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, expected);
}

TEST_F(FakeEngineTest, ReadsTextAndConfidenceFromTheAnswer) {
    struct Answer {
        const char* name;
        const char* body;
        std::optional<Service::Result> result; // none: engineError
    };
    const std::vector<Answer> answers{
        {"segments joined", R"({"segments":[{"text":" Hello"},{"text":" world"}],"text":"other"})",
         Service::Result{"Hello world", std::nullopt}},
        {"text without segments", R"({"text":"  word \n"})", Service::Result{"word", std::nullopt}},
        {"empty segments, no text", R"({"segments":[]})", Service::Result{"", std::nullopt}},
        {"nulls read as absent", R"({"segments":null,"text":null})", Service::Result{"", std::nullopt}},
        {"mean of the present log probabilities",
         R"({"segments":[{"text":"a","avg_logprob":-0.2},{"text":"b"},{"text":"c","avg_logprob":-0.4}]})",
         Service::Result{"abc", std::exp(-0.3)}},
        {"capped at one", R"({"segments":[{"text":"x","avg_logprob":0.5}]})", Service::Result{"x", 1.0}},
        {"unicode trimmed", "{\"segments\":[{\"text\":\"\\u00a0\u05e9\u05dc\u05d5\u05dd \"}]}",
         Service::Result{"\u05e9\u05dc\u05d5\u05dd", std::nullopt}},
        {"not JSON", "<html>garbage</html>", std::nullopt},
        {"a segment without text", R"({"segments":[{"avg_logprob":-1}]})", std::nullopt},
        {"segments not a list", R"({"segments":"a"})", std::nullopt},
        {"text not text", R"({"text":5})", std::nullopt},
        {"a list", R"(["text"])", std::nullopt},
    };
    Service service(config({}));
    service.start();
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        behave({{"inferenceBody", a.body}});
        if (a.result) {
            auto result = service.transcribe(clip(0.2));
            EXPECT_EQ(result.text, a.result->text);
            ASSERT_EQ(result.confidence.has_value(), a.result->confidence.has_value());
            if (result.confidence) {
                EXPECT_NEAR(*result.confidence, *a.result->confidence, 1e-12);
            }
        } else {
            EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::engineError);
        }
        EXPECT_EQ(service.status(), Status::ready);
        EXPECT_EQ(service.lastError(), std::nullopt);
    }

    behave({{"inferenceStatus", 500}, {"inferenceBody", "{}"}});
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::engineError);
    EXPECT_EQ(service.lastError(), kEngineError);
    EXPECT_EQ(service.status(), Status::ready);
}

TEST_F(FakeEngineTest, AnEngineThatDiesMidRunGivesATransportError) {
    Service service(config({}));
    service.start();
    behave({{"dieOnInference", true}});
    EXPECT_THROW(service.transcribe(clip(0.2)), http::HttpError);
    EXPECT_EQ(service.status(), Status::ready);
    EXPECT_EQ(service.lastError(), std::nullopt);
    // Nothing answers any more.
    EXPECT_THROW(service.transcribe(clip(0.2)), http::HttpError);
}

TEST_F(FakeEngineTest, NothingIsSentUnlessReady) {
    const auto log = dir / "request.txt";
    Service service(config({{"requestLog", log.string()}}));
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::notReady);
    EXPECT_EQ(service.status(), Status::idle);
    service.start();
    service.stop();
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::notReady);
    // Started once: after a stop nothing is launched again.
    EXPECT_EQ(errorCodeOf([&] { service.start(); }), Code::notReady);
    EXPECT_EQ(service.status(), Status::idle);
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::notReady);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(FakeEngineTest, AStopDuringAClipLeavesTheServiceStopped) {
    Service service(config({}));
    service.start();
    // The engine answers nothing while this file is there.
    const fs::path hold = dir / "hold";
    writeFile(hold, "");
    const fs::path arrivals = dir / "arrivals.txt";
    behave({{"inferenceBody", R"({"text":"late"})"},
            {"holdWhile", hold.string()},
            {"arrivals", arrivals.string()}});
    // The stop lands while the engine works on the clip: the answer is lost with the engine, and the
    // service must not claim to be ready afterwards.
    std::thread stopper([&] {
        EXPECT_TRUE(
            waitUntil([&] { return service.status() == Status::processing && fs::exists(arrivals); }));
        service.stop();
    });
    EXPECT_THROW(service.transcribe(clip(0.5)), http::HttpError);
    stopper.join();
    EXPECT_EQ(service.status(), Status::idle);
    EXPECT_EQ(errorCodeOf([&] { service.transcribe(clip(0.2)); }), Code::notReady);
}

// ---- Our own engine, and only ours ---------------------------------------------------------------------

TEST_F(FakeEngineTest, StopsTheEngineWhenThisProcessGoesAway) {
    Subreaper subreaper;
    auto c = config({});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t helper = forkHelper([&] {
        Service service(c);
        service.start();
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ::close(ready[0]);
    const pid_t engine = recordedPid(c.pidFile);
    ASSERT_GT(engine, 0);
    ASSERT_TRUE(isAlive(engine));

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    int status = 0;
    ASSERT_TRUE(reapWithin(engine, 5s, &status)) << "the engine outlived the process that started it";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(FakeEngineTest, StopsAStaleEngineOfOursAtTheNextStart) {
    Subreaper subreaper;
    // A crashed run left an engine behind that even ignores SIGTERM.
    auto stale = config({{"ignoreTerm", true}}, "stale.json");
    pid_t helper = forkHelper([&] {
        // Never destroyed: the helper ends the way a crash would.
        auto* service = new Service(stale);
        service->start();
    });
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const pid_t engine = recordedPid(stale.pidFile);
    ASSERT_GT(engine, 0);
    ASSERT_TRUE(isAlive(engine));

    Service service(config({}));
    service.start();
    EXPECT_TRUE(reapWithin(engine, 5s)) << "the stale engine is still running";
    EXPECT_NE(recordedPid(stale.pidFile), engine);
}

TEST_F(FakeEngineTest, LeavesTheLiveEngineOfAnotherStationAlone) {
    Subreaper subreaper;
    // Another station on the same data directory, alive, with its engine running.
    auto c = config({});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t station = forkHelper([&] {
        Service service(c);
        service.start();
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ::close(ready[0]);
    const pid_t theirs = recordedPid(c.pidFile);
    ASSERT_GT(theirs, 0);

    {
        Service service(c);
        service.start();
        EXPECT_EQ(service.status(), Status::ready);
        EXPECT_NE(recordedPid(c.pidFile), theirs);
        // A signal, had one been sent, ends that process a moment later: a real process, no clock to move.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(isAlive(theirs)) << "the other station's engine was signalled";
    }
    EXPECT_TRUE(isAlive(theirs));

    ::kill(station, SIGKILL);
    ::waitpid(station, nullptr, 0);
    EXPECT_TRUE(reapWithin(theirs, 5s));
}

TEST_F(FakeEngineTest, NeverSignalsAProcessThatIsNotOurEngine) {
    // Someone else's process, alive for the whole test.
    Subreaper subreaper;
    pid_t bystander = forkHelper([] {
        for (;;)
            ::pause();
    });
    const std::string start = startTimeOf(bystander);
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(bystander) + "/exe").string();
    const std::string id = std::to_string(bystander);
    struct Forged {
        const char* name;
        std::string contents;
    };
    const std::vector<Forged> records{
        {"not our program", id + "\n" + start + "\n" + fs::canonical(kFakeServer).string() + "\n4242\n"},
        {"another start time", id + "\n" + start + "1\n" + exe + "\n4242\n"},
        {"right process, but no engine port", id + "\n" + start + "\n" + exe + "\n4242\n"},
        {"garbage", "kill -9 " + id + "\n"},
        {"our own process id",
         std::to_string(::getpid()) + "\n" + startTimeOf(::getpid()) + "\n" + exe + "\n1\n"},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        auto c = config({});
        writeFile(c.pidFile, record.contents);
        Service service(c);
        service.start();
        EXPECT_TRUE(isAlive(bystander));
        EXPECT_NE(recordedPid(c.pidFile), bystander);
    }
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
}

// ---- Configuration -------------------------------------------------------------------------------------

TEST(TranscriptionServiceConfiguration, DiscoversEngineAndModelInTheDataDirectory) {
    ScopedEnv noOverride(Service::kEngineOverride, nullptr);
    TempDir data;
    const auto engine = data / "transcription" / "whisper-server";
    const auto model = data / "transcription" / "model.bin";

    auto candidates = Service::engineCandidates(data.path());
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], engine);
    EXPECT_EQ(candidates[1], fs::path("/var/cache/orvanta/whisper-server-1.9.1-" + Service::machineKey() +
                                      "/whisper-server"));

    // An engine but no model: nothing, whatever other engines exist.
    fs::create_directories(engine.parent_path());
    writeFile(engine, "#!/bin/sh\n");
    fs::permissions(engine, fs::perms::owner_all);
    EXPECT_EQ(Service::discoverConfiguration(data.path()), std::nullopt);

    writeFile(model, "model");
    auto found = Service::discoverConfiguration(data.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->commandURL, engine);
    EXPECT_EQ(found->modelURL, model);
    EXPECT_EQ(found->language, "he");
    EXPECT_EQ(found->threads, Service::Configuration::threadCount(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(found->readyTimeoutSec, 180);
    EXPECT_EQ(found->pidFile, data / "transcription" / "whisper-server.pid");

    // A development build named by the variable comes last: the data directory's engine wins.
    ScopedEnv override(Service::kEngineOverride, kFakeServer);
    EXPECT_EQ(Service::engineCandidates(data.path()).front(), engine);
    EXPECT_EQ(Service::engineCandidates(data.path()).back(), fs::path(kFakeServer));
    found = Service::discoverConfiguration(data.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->commandURL, engine);

    // A file that cannot be run is passed over.
    fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
    found = Service::discoverConfiguration(data.path());
    ASSERT_TRUE(found);
    EXPECT_NE(found->commandURL, engine);
}

// The set-up script builds the engine into a folder named for this machine; the service must look there.
TEST(TranscriptionServiceConfiguration, SeesTheMachineKeyAndCacheFolderOfTheSetUpScript) {
    const std::string script = std::string("bash '") + kSourceDir + "/scripts/setup-whisper.sh'";
    const std::string key = Service::machineKey();
    EXPECT_EQ(key.size(), 12u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(commandOutput(script + " --print-key"), key);

    const fs::path binary = commandOutput(script + " --print-binary");
    EXPECT_EQ(binary.parent_path().filename(), Service::engineCacheFolder());
    TempDir data;
    const auto candidates = Service::engineCandidates(data.path());
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), binary), candidates.end()) << binary;
}

// A user other than root builds into (or finds) a folder that the service, run by that user, looks in,
// whatever the cache variables say.
TEST(TranscriptionServiceConfiguration, AnotherUserBuildsWhereTheServiceLooks) {
    // A copy every user can read; as root, the script runs as "nobody".
    TempDir home;
    fs::permissions(home.path(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    fs::copy_file(fs::path(kSourceDir) / "scripts/setup-whisper.sh", home / "setup-whisper.sh");
    const std::string asUser = ::geteuid() == 0 ? std::string(ChildProcess::kSetpriv) +
                                                      " --reuid=65534 --regid=65534 --clear-groups "
                                                : std::string();
    for (std::string cache : {std::string(), (home / "cache").string(), std::string("relative/cache")}) {
        SCOPED_TRACE("XDG_CACHE_HOME=" + cache);
        ScopedEnv homeVariable("HOME", home.path().c_str());
        ScopedEnv cacheVariable("XDG_CACHE_HOME", cache.empty() ? nullptr : cache.c_str());
        const fs::path binary = commandOutput(asUser + "env PATH=/usr/bin:/bin bash '" +
                                              (home / "setup-whisper.sh").string() + "' --print-binary");
        ASSERT_FALSE(binary.empty());
        EXPECT_EQ(binary.parent_path().filename(), Service::engineCacheFolder());
        TempDir data;
        const auto candidates = Service::engineCandidates(data.path());
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), binary), candidates.end()) << binary;
    }
}

TEST(TranscriptionServiceConfiguration, ThreadsAreTwoFewerThanProcessorsWithinFourToTwelve) {
    const std::vector<std::pair<long, int>> cases{{0, 4}, {2, 4},   {4, 4},   {7, 5},
                                                  {8, 6}, {14, 12}, {16, 12}, {40, 12}};
    for (auto [processors, threads] : cases)
        EXPECT_EQ(Service::Configuration::threadCount(processors), threads) << processors;
    Service::Configuration c("/x/whisper-server", "/x/model.bin");
    EXPECT_EQ(c.language, "he");
    EXPECT_EQ(c.readyTimeoutSec, 180);
}

TEST(TranscriptionServiceConfiguration, StatusRawValues) {
    EXPECT_EQ(json::enumString(Status::idle), "idle");
    EXPECT_EQ(json::enumString(Status::starting), "starting");
    EXPECT_EQ(json::enumString(Status::ready), "ready");
    EXPECT_EQ(json::enumString(Status::processing), "processing");
    EXPECT_EQ(json::enumString(Status::failed), "failed");
}

TEST(FreePort, GivesALoopbackPortThatCanBeBound) {
    const auto port = FileHandleSocket::freePort();
    ASSERT_NE(port, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace
} // namespace ov
