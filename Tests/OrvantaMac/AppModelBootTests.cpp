// The station's model booting on the Qt event loop, as the application's main thread runs it: a real store in
// a temporary data directory, free ports, no advertising, no JACK server. The boot must hand every step back
// through the loop, never hold the main thread, and stop cleanly at any point.

#include "OVLocale/L10n.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Engine/ShowEngineTestAccess.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/AvahiDaemon.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/BootTexts.hpp"
#include "QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::kDeadline;

// What the model reported, in order, with the thread it came on and how often the loop had turned by then.
struct Event {
    enum class Kind { stage, error, ready, notice, finished };
    Kind kind;
    std::string text;
    std::thread::id thread;
    std::uint64_t ticks = 0;
};

// The boot's texts in the panel language of the tests (English).
// Keeps the event loop turning: each tick queues the next behind whatever is queued, so between two tasks
// that the boot queues at least one tick runs, unless both came from one turn of the loop.
class Ticker {
public:
    void start() {
        running_ = true;
        test::post([this] { tick(); });
    }
    void stop() { running_ = false; }
    std::uint64_t count() const { return count_; }

private:
    void tick() {
        if (!running_) return;
        ++count_;
        test::post([this] { tick(); });
    }
    bool running_ = false;
    std::uint64_t count_ = 0;
};

class Recorder final : public BootObserver {
public:
    explicit Recorder(const Ticker& ticker) : ticker_(ticker) {}

    void bootStageChanged(const std::string& stage) override { add(Event::Kind::stage, stage); }
    void startupErrorChanged(const std::string& error) override { add(Event::Kind::error, error); }
    void serverReady() override { add(Event::Kind::ready, {}); }
    void notice(const std::string& text) override { add(Event::Kind::notice, text); }
    void finished() { add(Event::Kind::finished, {}); }

    std::vector<std::string> texts(Event::Kind kind) const {
        std::vector<std::string> out;
        for (const auto& event : events)
            if (event.kind == kind) out.push_back(event.text);
        return out;
    }
    const Event* find(Event::Kind kind, const std::string& text = {}) const {
        for (const auto& event : events)
            if (event.kind == kind && (text.empty() || event.text == text)) return &event;
        return nullptr;
    }

    std::vector<Event> events;
    // Called after each event is recorded; a test stops the model from here.
    std::function<void(const Event&)> then;

private:
    void add(Event::Kind kind, std::string text) {
        events.push_back({kind, std::move(text), std::this_thread::get_id(), ticker_.count()});
        if (then) then(events.back());
    }
    const Ticker& ticker_;
};

// The processes this test process has started and not reaped: none once every speech server is gone.
bool hasChildren() {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    return !(pid == -1 && errno == ECHILD);
}

class AppModelBoot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No JACK server: the console outputs come up with nothing to play to, as on a station without one.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    BootOptions options() const {
        BootOptions o;
        o.dataDirectory = home.path / "com.tessavane.orvanta2";
        o.controlPort = 0;
        o.mediaPort = 0;
        o.noiseSuppression = false;
        o.advertise = false;
        o.loopbackOnly = true;
        return o;
    }

    std::unique_ptr<AppModel> makeModel(BootOptions o) {
        return std::make_unique<AppModel>(std::move(o), &recorder);
    }

    // Boots and runs the loop until the boot has ended.
    void bootToTheEnd(AppModel& model) {
        bool finished = false;
        model.boot([&] {
            finished = true;
            recorder.finished();
        });
        ASSERT_TRUE(test::runUntil([&] { return finished; }, kDeadline));
    }

    test::TempDir home;
    // Set on the main thread when a test's chosen moment to stop has come.
    bool stopAsked = false;
    Ticker ticker;
    Recorder recorder{ticker};
};

TEST_F(AppModelBoot, EveryStepComesBackThroughTheEventLoopWhichKeepsTurning) {
    // Before each step that waits on the worker, the event loop must run a task posted from there: were the
    // main thread held up inside that step, the marker would not run and the wait would run out.
    std::mutex markerLock;
    std::condition_variable markerRan;
    std::vector<std::string> workerSteps;
    std::vector<std::string> ownerHeldUp;
    BootOptions o = options();
    o.beforeWorkerStep = [&](std::string_view step) {
        auto ran = std::make_shared<bool>(false);
        test::post([&, ran] {
            std::lock_guard guard(markerLock);
            *ran = true;
            markerRan.notify_all();
        });
        std::unique_lock guard(markerLock);
        workerSteps.emplace_back(step);
        if (!markerRan.wait_for(guard, 60s, [&] { return *ran; })) ownerHeldUp.emplace_back(step);
    };
    auto model = makeModel(std::move(o));
    // The observer hears every write of the stage; the property notifies only when it changed: the boot
    // repeats "Starting…", which the model already shows.
    std::vector<std::string> stageSignals;
    QObject::connect(model.get(), &AppModel::bootStageChanged, model.get(),
                     [&] { stageSignals.push_back(model->bootStage()); });
    ticker.start();
    bool finished = false;
    model->boot([&] {
        finished = true;
        recorder.finished();
    });
    // Only the identity check and the first stage happen in the call itself.
    EXPECT_FALSE(model->serverRunning());
    EXPECT_FALSE(model->bootFinished());
    EXPECT_EQ(recorder.texts(Event::Kind::stage),
              (std::vector<std::string>{L10n::t(BootTexts::starting), L10n::t(BootTexts::openingDb)}));
    ASSERT_TRUE(test::runUntil([&] { return finished; }, kDeadline));
    ticker.stop();

    EXPECT_EQ(recorder.texts(Event::Kind::stage),
              (std::vector<std::string>{L10n::t(BootTexts::starting), L10n::t(BootTexts::openingDb),
                                        L10n::t(BootTexts::startingEngine),
                                        L10n::t(BootTexts::startingServer), L10n::t(BootTexts::ready)}));
    EXPECT_EQ(stageSignals,
              (std::vector<std::string>{L10n::t(BootTexts::openingDb), L10n::t(BootTexts::startingEngine),
                                        L10n::t(BootTexts::startingServer), L10n::t(BootTexts::ready)}));
    EXPECT_TRUE(recorder.texts(Event::Kind::error).empty());
    // The automatic backup's line may come before or after; it is not a boot step.
    std::vector<std::string> notices = recorder.texts(Event::Kind::notice);
    std::erase_if(notices, [](const std::string& line) { return line.starts_with("backup "); });
    EXPECT_EQ(notices,
              std::vector<std::string>{"Transcription: " + L10n::t(BootTexts::transcriptionNotInstalled)});
    for (const auto& event : recorder.events)
        EXPECT_EQ(event.thread, std::this_thread::get_id()) << "reported off the main thread: " << event.text;

    // Every step that waits ran on the worker, in order, while the event loop kept turning.
    {
        std::lock_guard guard(markerLock);
        EXPECT_EQ(workerSteps,
                  (std::vector<std::string>{"store and engine", "engine start", "server identity", "listener",
                                            "transcription", "console outputs"}));
        EXPECT_TRUE(ownerHeldUp.empty()) << "the main thread was held up during: " << ownerHeldUp.front();
    }
    // The store and the engine, then the engine's start, came back in tasks of their own, with the loop
    // turning in between.
    const Event* opening = recorder.find(Event::Kind::stage, L10n::t(BootTexts::openingDb));
    const Event* engine = recorder.find(Event::Kind::stage, L10n::t(BootTexts::startingEngine));
    const Event* server = recorder.find(Event::Kind::stage, L10n::t(BootTexts::startingServer));
    ASSERT_TRUE(opening && engine && server);
    EXPECT_LT(opening->ticks, engine->ticks) << "the store and the engine were made on the main thread";
    EXPECT_LT(engine->ticks, server->ticks) << "the engine started on the main thread";

    EXPECT_TRUE(model->bootFinished());
    EXPECT_TRUE(model->serverRunning());
    EXPECT_NE(model->controlPort(), 0);
    EXPECT_NE(model->mediaPort(), 0);
    EXPECT_EQ(model->pairingCode().size(), 6u);
    ASSERT_TRUE(model->serverPin());
    ASSERT_TRUE(model->show());

    // The listener serves, with the station's key.
    test::TestWsClient::Options pinned;
    pinned.pin = *model->serverPin();
    test::TestWsClient device(model->controlPort(), pinned);
    EXPECT_EQ(device.servedPin(), *model->serverPin());

    const auto reported = recorder.events.size();
    model->shutdown();
    EXPECT_TRUE(device.waitEnded(20s));
    EXPECT_EQ(device.closeCode(), 4006);
    EXPECT_FALSE(model->media()->isRunning());
    test::runPending();
    EXPECT_EQ(recorder.events.size(), reported) << "the model reported after its shutdown";
}

TEST_F(AppModelBoot, BootsOnceAndEveryCallerHearsTheEnd) {
    auto model = makeModel(options());
    int first = 0;
    int second = 0;
    int late = 0;
    model->boot([&] { ++first; });
    model->boot([&] { ++second; }); // while the first runs
    ASSERT_TRUE(test::runUntil([&] { return first == 1 && second == 1; }, kDeadline));
    const auto engine = model->engine();
    model->boot([&] { ++late; }); // after the end: posted, nothing started again
    EXPECT_EQ(late, 0);
    ASSERT_TRUE(test::runUntil([&] { return late == 1; }, kDeadline));
    test::runPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(model->engine(), engine);
    EXPECT_EQ(recorder.texts(Event::Kind::stage).size(), 5u);
    EXPECT_TRUE(model->serverRunning());
}

// How a boot ends: the stages and errors reported, in order (an error by its text's start), and what runs
// afterwards.
struct Report {
    Event::Kind kind;
    // A catalog key; an error's text is compared up to its "{error}".
    const char* key;
};

struct EndCase {
    const char* name;
    // Prepares the data directory or the options; may hold a socket open for the test's length.
    std::function<void(const fs::path& directory, BootOptions& options, std::optional<int>& heldSocket)>
        setUp;
    std::vector<Report> reports;
    bool serverRunning;
    bool mediaRunning;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) {
    return out << c.name;
}

class AppModelBootEnds : public AppModelBoot, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AppModelBootEnds, ReportsInOrderAndLeavesTheRightPartsRunning) {
    const EndCase& c = GetParam();
    BootOptions o = options();
    std::optional<int> held;
    c.setUp(*o.dataDirectory, o, held);
    auto model = makeModel(o);
    bootToTheEnd(*model);

    std::vector<Event> reports;
    for (const auto& event : recorder.events)
        if (event.kind == Event::Kind::stage || event.kind == Event::Kind::error) reports.push_back(event);
    ASSERT_EQ(reports.size(), c.reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].kind, c.reports[i].kind) << i << ": " << reports[i].text;
        const std::string expected = L10n::t(c.reports[i].key);
        if (c.reports[i].kind == Event::Kind::stage)
            EXPECT_EQ(reports[i].text, expected);
        else
            EXPECT_EQ(reports[i].text.rfind(expected.substr(0, expected.find("{error}")), 0), 0u)
                << reports[i].text;
    }

    EXPECT_TRUE(model->bootFinished());
    EXPECT_EQ(model->serverRunning(), c.serverRunning);
    EXPECT_EQ(model->media() && model->media()->isRunning(), c.mediaRunning);
    if (c.serverRunning) {
        EXPECT_EQ(model->pairingCode().size(), 6u);
        EXPECT_EQ(model->pairingCode().find_first_not_of("0123456789"), std::string::npos);
    }
    model.reset();
    if (held) ::close(*held);
}

Report stage(const char* key) {
    return {Event::Kind::stage, key};
}
Report error(const char* key) {
    return {Event::Kind::error, key};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelBootEnds,
    ::testing::Values(
        EndCase{"Ready",
                [](const fs::path&, BootOptions&, std::optional<int>&) {},
                {stage(BootTexts::starting), stage(BootTexts::openingDb), stage(BootTexts::startingEngine),
                 stage(BootTexts::startingServer), stage(BootTexts::ready)},
                true,
                true},
        // A directory where the database file belongs: the store cannot open, the server still comes up
        // with a code of this run's own.
        EndCase{"DatabaseBlocked",
                [](const fs::path& directory, BootOptions&, std::optional<int>&) {
                    fs::create_directories(directory / ShowStore::fileName);
                },
                {stage(BootTexts::starting), stage(BootTexts::openingDb), error(BootTexts::dbFailed),
                 stage(BootTexts::startingEngine), stage(BootTexts::startingServer), stage(BootTexts::ready)},
                true,
                true},
        // Another listener holds the control port: the start fails and the engine lets its media go.
        EndCase{"ControlPortTaken",
                [](const fs::path&, BootOptions& options, std::optional<int>& held) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    ASSERT_GE(fd, 0);
                    held = fd;
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    socklen_t length = sizeof address;
                    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                    ASSERT_EQ(::listen(fd, 1), 0);
                    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
                    options.controlPort = ntohs(address.sin_port);
                },
                {stage(BootTexts::starting), stage(BootTexts::openingDb), stage(BootTexts::startingEngine),
                 stage(BootTexts::startingServer), error(BootTexts::serverFailed)},
                false,
                false},
        // A development identity on a release data directory: nothing is opened or created.
        EndCase{"IdentityRefused",
                [](const fs::path&, BootOptions& options, std::optional<int>&) {
                    options.identity = DeploymentIdentity::dev;
                },
                {stage(BootTexts::starting), error(BootTexts::identityGuards)},
                false,
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Where the stop comes.
enum class StopAt {
    once,     // right after boot() returned, the first step on the worker
    inReport, // from inside the observer's report of `where`, a stage
    inStep,   // while the worker's step `where` is under way; the step goes on only once the stop was asked
    atEnd,    // once the boot has ended, the speech server's start still under way
};

struct StopCase {
    const char* name;
    StopAt at;
    // A stage's catalog key, or a worker step's name.
    std::string where;
    // Destroy the model instead of calling shutdown().
    bool destroy;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) {
    return out << c.name;
}

// The sockets of this process that are bound to an internet address: TCP in any state, UDP.
std::size_t inetSockets() {
    std::set<std::string> inodes;
    for (const char* table :
         {"/proc/self/net/tcp", "/proc/self/net/tcp6", "/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            inodes.insert(field); // the tenth column
        }
    }
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) ++count;
    }
    return count;
}

class AppModelBootStops : public AppModelBoot, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AppModelBootStops, StopsCleanlyWhereverTheBootIs) {
    const StopCase& c = GetParam();
    BootOptions o = options();
    // A speech engine that never answers: its start stays under way until the stop cuts it short.
    const fs::path transcription = *o.dataDirectory / "transcription";
    fs::create_directories(transcription);
    fs::create_symlink(OV_TEST_FAKE_WHISPER_SERVER, transcription / "whisper-server");
    std::ofstream(transcription / "model.bin") << R"({"hang": true})";

    // The worker holds the chosen step until the stop has been asked; the stop opens the gate before it
    // waits for the worker, so the step ends after the stop began.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::vector<std::string> steps; // worker only, read after the stop
    if (c.at == StopAt::inStep) {
        o.beforeWorkerStep = [this, gate, &c, &steps](std::string_view step) {
            steps.emplace_back(step);
            if (step != c.where) return;
            test::post([this] { stopAsked = true; });
            std::unique_lock guard(gate->lock);
            gate->changed.wait(guard, [&] { return gate->open; });
        };
    }

    auto model = makeModel(o);
    bool stopped = false;
    bool finished = false;
    std::size_t reportedAtStop = 0;
    std::shared_ptr<MediaEngine> media;
    // What the model showed when it stopped; nothing that arrives later may change it.
    struct Seen {
        std::string stage;
        std::optional<std::string> error;
        bool running = false;
        std::uint16_t controlPort = 0;
        std::optional<std::string> showName;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&] {
        return Seen{model->bootStage(), model->startupError(), model->serverRunning(), model->controlPort(),
                    model->show() ? std::optional(model->show()->name) : std::nullopt};
    };
    Seen atStop;
    const auto stop = [&] {
        if (stopped) return;
        stopped = true;
        {
            std::lock_guard guard(gate->lock);
            gate->open = true;
        }
        gate->changed.notify_all();
        media = model->media();
        if (c.destroy) {
            model.reset();
        } else {
            model->shutdown();
            atStop = seen();
        }
        reportedAtStop = recorder.events.size();
    };
    recorder.then = [&](const Event& event) {
        if (c.at == StopAt::inReport && event.kind == Event::Kind::stage &&
            event.text == L10n::t(c.where.c_str()))
            stop();
    };
    model->boot([&] {
        finished = true;
        if (c.at == StopAt::atEnd) stopAsked = true;
    });
    if (c.at == StopAt::once) stop();
    ASSERT_TRUE(test::runUntil([&] { return stopped || stopAsked; }, kDeadline))
        << "the stop point never came";
    if (!stopped) stop();
    if (c.at == StopAt::inStep) {
        EXPECT_EQ(steps.back(), c.where) << "the boot went on past the held step";
    }
    if (!c.destroy) {
        EXPECT_EQ(inetSockets(), 0u) << "a socket is still open after the stop";
    }

    // Whatever the engine or the worker posted late finds the model stopped or gone.
    test::runPending();
    EXPECT_EQ(recorder.events.size(), reportedAtStop) << "the model reported after its stop";
    EXPECT_EQ(finished, c.at == StopAt::atEnd);
    if (model) {
        EXPECT_TRUE(seen() == atStop) << "the model changed after its stop";
    }
    // An engine whose start was under way at the stop has been stopped all the same.
    if (media) {
        EXPECT_FALSE(media->isRunning());
    }
    model.reset();
    test::runPending();
    EXPECT_EQ(recorder.events.size(), reportedAtStop);
    EXPECT_EQ(inetSockets(), 0u);
    EXPECT_FALSE(hasChildren()) << "a speech server outlived the model";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppModelBootStops,
    ::testing::Values(StopCase{"AtOnce", StopAt::once, "", false},
                      StopCase{"AtOnceByDestruction", StopAt::once, "", true},
                      StopCase{"InsideStartingEngine", StopAt::inReport, BootTexts::startingEngine, false},
                      StopCase{"InsideStartingServer", StopAt::inReport, BootTexts::startingServer, false},
                      StopCase{"InsideReady", StopAt::inReport, BootTexts::ready, false},
                      StopCase{"DuringStoreAndEngine", StopAt::inStep, "store and engine", false},
                      StopCase{"DuringEngineStart", StopAt::inStep, "engine start", false},
                      StopCase{"DuringEngineStartByDestruction", StopAt::inStep, "engine start", true},
                      StopCase{"DuringServerIdentity", StopAt::inStep, "server identity", false},
                      StopCase{"DuringListenerStart", StopAt::inStep, "listener", false},
                      StopCase{"DuringListenerStartByDestruction", StopAt::inStep, "listener", true},
                      StopCase{"DuringTranscription", StopAt::inStep, "transcription", false},
                      StopCase{"DuringConsoleOutputs", StopAt::inStep, "console outputs", false},
                      StopCase{"AfterTheEnd", StopAt::atEnd, "", false},
                      StopCase{"AfterTheEndByDestruction", StopAt::atEnd, "", true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// How the speech server, still starting at the stop, takes being asked to end.
struct SpeechServerCase {
    const char* name;
    bool ignoresTerm; // ends only by the kill after its grace
};

class AppModelBootStuckEngine : public AppModelBoot,
                                public ::testing::WithParamInterface<SpeechServerCase> {};

TEST_P(AppModelBootStuckEngine, AnEngineThatNeverAnswersCannotHangTheStop) {
    BootOptions o = options();
    // A speech server that never answers keeps a service attached, so the stop has all three waits.
    const fs::path transcription = *o.dataDirectory / "transcription";
    fs::create_directories(transcription);
    fs::create_symlink(OV_TEST_FAKE_WHISPER_SERVER, transcription / "whisper-server");
    const fs::path record = home.path / "speech-server-record.json";
    std::ofstream(transcription / "model.bin")
        << R"({"hang": true, "ignoreTerm": )" << (GetParam().ignoresTerm ? "true" : "false")
        << R"(, "record": ")" << record.string() << R"("})";
    auto model = makeModel(o);
    bootToTheEnd(*model);
    ASSERT_TRUE(model->serverRunning());
    ASSERT_TRUE(model->consoleManager());
    ASSERT_TRUE(test::runUntil([&] { return model->transcriptionService() != nullptr; }, kDeadline));
    // The speech server runs (still starting, as it never opens its port) before the engine gets stuck.
    ASSERT_TRUE(test::runUntil([&] { return fs::exists(record); }, kDeadline))
        << "the speech server never ran";
    model->setStopDeadlines({100ms, 200ms, 100ms});

    // The engine's strand is stuck in a job until the test lets it go (or a generous deadline passes).
    struct Stuck {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool timedOut = false;
    };
    auto stuck = std::make_shared<Stuck>();
    // The thread holds no reference of its own: the engine is only reached to queue the job.
    std::thread blocker([engine = model->engine().get(), stuck] {
        ShowEngineTestAccess::onCore(*engine, [&](auto&) {
            std::unique_lock guard(stuck->lock);
            stuck->entered = true;
            stuck->changed.notify_all();
            stuck->timedOut = !stuck->changed.wait_for(guard, kDeadline, [&] { return stuck->released; });
        });
    });
    {
        std::unique_lock guard(stuck->lock);
        stuck->changed.wait(guard, [&] { return stuck->entered; });
    }
    const std::shared_ptr<MediaEngine> media = model->media();
    const std::weak_ptr<ShowEngine> engine = model->engine();

    model->shutdown();
    // The stop went on past every wait: the console outputs are gone, and the speech server has ended and
    // been reaped (killed after its grace when it ignores the request), whatever the stuck engine holds.
    EXPECT_TRUE(model->stopped());
    EXPECT_FALSE(model->stopCompleted());
    EXPECT_FALSE(model->consoleManager());
    EXPECT_FALSE(hasChildren()) << "the speech server outlived the stop";
    // Nothing but the model and the stuck job holds the engine: destroying the model must not destroy it
    // (that would join the stuck strand) and must return while the strand is still stuck.
    model.reset();
    {
        std::lock_guard guard(stuck->lock);
        EXPECT_FALSE(stuck->timedOut) << "the stop or the destruction waited for the stuck engine";
        EXPECT_FALSE(stuck->released);
        stuck->released = true;
    }
    stuck->changed.notify_all();
    blocker.join();
    // The engine is kept for the rest of the process; its shutdown, asked for without a wait, runs once its
    // strand moves again, and its late answers, and whatever else it posts, find nothing of the model.
    EXPECT_FALSE(engine.expired());
    EXPECT_TRUE(test::runUntil([&] { return !media->isRunning(); }, kDeadline));
    test::runPending();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppModelBootStuckEngine,
                         ::testing::Values(SpeechServerCase{"EndsWhenAsked", false},
                                           SpeechServerCase{"IgnoresTheRequest", true}),
                         [](const ::testing::TestParamInfo<SpeechServerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AppModelBoot, AStopThatEndsEverythingInTimeReportsItCompleted) {
    auto model = makeModel(options());
    bootToTheEnd(*model);
    ASSERT_TRUE(model->serverRunning());
    const std::weak_ptr<ShowEngine> engine = model->engine();
    model->shutdown();
    EXPECT_TRUE(model->stopCompleted());
    model.reset();
    // A complete stop keeps nothing back: the engine goes with the model.
    EXPECT_TRUE(engine.expired());
}

TEST_F(AppModelBoot, PublicationStateFollowsTheAdvertiserAndGoesBackAtTheStop) {
    // The daemon's bus address is set before anything of the process reads the system bus (libdbus reads
    // it once); nothing runs there yet, as on a computer without the daemon.
    const std::string reason = testing::AvahiDaemon::unavailableReason();
    std::optional<testing::AvahiDaemon> daemon;
    if (reason.empty()) daemon.emplace();

    // Without advertising nothing can be published, and the model never says otherwise.
    {
        auto model = makeModel(options());
        bootToTheEnd(*model);
        ASSERT_TRUE(model->serverRunning());
        EXPECT_EQ(model->publicationState(), PublicationState::notAdvertising);
        model->shutdown();
        EXPECT_EQ(model->publicationState(), PublicationState::notPublished);
    }

    if (!daemon) {
        if (std::getenv("CI") != nullptr) FAIL() << "avahi-daemon cannot run: " << reason;
        GTEST_SKIP() << "avahi-daemon cannot run: " << reason;
    }
    BootOptions advertised = options();
    advertised.advertise = true;
    // Before the model, which outlives it otherwise and reports its stop here.
    std::vector<PublicationState> seen;
    auto model = makeModel(advertised);
    QObject::connect(model.get(), &AppModel::publicationStateChanged, model.get(),
                     [&] { seen.push_back(model->publicationState()); });
    bootToTheEnd(*model);
    ASSERT_TRUE(model->serverRunning());
    ASSERT_TRUE(
        test::runUntil([&] { return model->publicationState() == PublicationState::noDaemon; }, kDeadline));

    // The daemon comes up: the advertiser's next try publishes, and the model hears of it.
    try {
        daemon->start();
    } catch (const std::exception& error) {
        // An earlier test of this process read the system bus already, at its old address: only a process
        // of its own (as ctest runs every test) can reach the daemon.
        const auto* self = ::testing::UnitTest::GetInstance()->current_test_info();
        if (GTEST_FLAG_GET(filter) == std::string(self->test_suite_name()) + "." + self->name())
            FAIL() << error.what();
        model->shutdown();
        GTEST_SKIP() << "the process used the system bus before this test: " << error.what();
    }
    ASSERT_TRUE(
        test::runUntil([&] { return model->publicationState() == PublicationState::published; }, kDeadline))
        << daemon->avahiOutput();
    EXPECT_EQ(seen.front(), PublicationState::noDaemon);
    EXPECT_EQ(seen.back(), PublicationState::published);

    // The daemon goes away under the running server: no longer published.
    daemon->stopAvahi();
    ASSERT_TRUE(
        test::runUntil([&] { return model->publicationState() != PublicationState::published; }, kDeadline));

    model->shutdown();
    EXPECT_EQ(model->publicationState(), PublicationState::notPublished);
    const std::size_t atStop = seen.size();
    test::runPending();
    EXPECT_EQ(seen.size(), atStop) << "a notice from the advertiser reached the model after its stop";
}

} // namespace
} // namespace ov
