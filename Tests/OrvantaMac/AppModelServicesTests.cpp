// The model's services over a real engine, store and control server on free ports in a temporary data
// directory: transcription with the stand-in speech server, the station's device choice, echo calibration
// with a crew device joined, and the health loop.

#include "CrewDevice.hpp"
#include "ModelTestOptions.hpp"
#include "OVLocale/L10n.hpp"
#include "OVLocale/LocaleSwitch.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVProtocol/Messages.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/HeadlessPrinter.hpp"
#include "QtEventLoop.hpp"
#include "StoreHold.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ov {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = AppModel::TranscriptionState;

using test::kDeadline;

// The processes whose parent is this test process: the speech servers it started and has not reaped.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == self) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

// The "-l" argument the stand-in speech server was started with.
std::string languageArgument(const nlohmann::json& record) {
    const auto& argv = record["argv"];
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-l") return argv[i + 1].get<std::string>();
    return {};
}

class AppModelServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No JACK server: the station's audio cannot start, as on a station without one.
        ::setenv("JACK_DEFAULT_SERVER", ("ovtest-absent-" + std::to_string(::getpid())).c_str(), 1);
        testing::JackServer::isolateProcess();
    }

    fs::path dataDirectory() const { return home.path / "com.tessavane.orvanta2"; }

    BootOptions options() const {
        BootOptions o = test::quietBootOptions(home.path);
        o.meterLoop = false;
        return o;
    }

    // The stand-in speech server as the installed engine, behaving as `behaviour` says.
    void installSpeechServer(const nlohmann::json& behaviour) {
        const fs::path transcription = dataDirectory() / "transcription";
        fs::create_directories(transcription);
        fs::create_symlink(OV_TEST_FAKE_WHISPER_SERVER, transcription / "whisper-server");
        std::ofstream(transcription / "model.bin") << behaviour.dump();
    }

    std::unique_ptr<AppModel> booted(BootOptions o, BootObserver* observer = nullptr,
                                     std::function<void(AppModel&)> beforeBoot = {}) {
        auto model = std::make_unique<AppModel>(std::move(o), observer);
        if (beforeBoot) beforeBoot(*model);
        bool finished = false;
        model->boot([&] { finished = true; });
        test::requireBooted(test::runUntil([&] { return finished; }, kDeadline), "the boot never finished");
        test::requireBooted(model->serverRunning(), "the server is not running");
        return model;
    }

    // The stored value once the writes the model queued have landed.
    std::optional<std::string> storedSetting(AppModel& model, const char* key) {
        EXPECT_TRUE(test::runUntil([&] { return !model.settingWritesPending(); }, kDeadline));
        return model.store()->setting(key);
    }

    test::TempDir home;
};

// ---- Transcription ---------------------------------------------------------------------------------------

struct SwitchOffCase {
    const char* name;
    // Switch off as soon as the status says "starting", before the engine even holds the service; else
    // once the speech server runs and loads (it never answers).
    bool beforeTheLaunch;
};

class TranscriptionSwitchedOff : public AppModelServices,
                                 public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(TranscriptionSwitchedOff, DuringItsStartLeavesNoSpeechServerAndStaysOff) {
    const fs::path record = home.path / "record.json";
    installSpeechServer({{"hang", true}, {"record", record.string()}});
    BootOptions o = options();
    o.transcription = true;
    auto model = std::make_unique<AppModel>(std::move(o));
    std::vector<State> states;
    bool switchedOff = false;
    QObject::connect(model.get(), &AppModel::transcriptionStateChanged, model.get(), [&] {
        states.push_back(model->transcriptionState());
        if (GetParam().beforeTheLaunch && model->transcriptionState() == State::starting && !switchedOff) {
            switchedOff = true;
            model->setTranscriptionEnabled(false);
        }
    });
    bool finished = false;
    model->boot([&] { finished = true; });
    ASSERT_TRUE(test::runUntil([&] { return finished && !states.empty(); }, kDeadline));
    if (!GetParam().beforeTheLaunch) {
        ASSERT_TRUE(test::runUntil([&] { return fs::exists(record); }, kDeadline))
            << "the speech server never launched";
        ASSERT_FALSE(childProcesses().empty());
        EXPECT_EQ(model->transcriptionState(), State::starting);
        model->setTranscriptionEnabled(false);
    }
    // An engine round trip asked now comes back after the detach and after the attach answered: what the
    // switch-off leads to has happened by then.
    bool roundTrip = false;
    model->refreshShow([&] { roundTrip = true; });
    ASSERT_TRUE(test::runUntil([&] { return roundTrip; }, kDeadline));
    EXPECT_EQ(model->transcriptionState(), State::off);
    EXPECT_EQ(model->transcriptionStatus(), L10n::t("p.common.off"));
    EXPECT_FALSE(model->transcriptionService());
    EXPECT_EQ(storedSetting(*model, SettingKey::transcriptionEnabled), "0");

    // The start ends (cut short) and, no longer current, stops whatever it launched and shows nothing.
    ASSERT_TRUE(test::runUntil([] { return childProcesses().empty(); }, kDeadline))
        << "a speech server outlived its switch-off";
    test::runPending();
    EXPECT_EQ(states, (std::vector<State>{State::starting, State::off}));
    EXPECT_EQ(model->transcriptionStatus(), L10n::t("p.common.off"));
    if (GetParam().beforeTheLaunch) {
        EXPECT_FALSE(fs::exists(record))
            << "a start that was already switched off launched the speech server";
    }

    // Switching on again starts one new service.
    fs::remove(record);
    switchedOff = true;
    model->setTranscriptionEnabled(true);
    EXPECT_EQ(storedSetting(*model, SettingKey::transcriptionEnabled), "1");
    ASSERT_TRUE(test::runUntil([&] { return fs::exists(record); }, kDeadline));
    EXPECT_EQ(model->transcriptionState(), State::starting);
    model->shutdown();
    EXPECT_TRUE(test::runUntil([] { return childProcesses().empty(); }, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(Moments, TranscriptionSwitchedOff,
                         ::testing::Values(SwitchOffCase{"BeforeTheSpeechServerLaunched", true},
                                           SwitchOffCase{"WhileTheSpeechServerLoads", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelServices, ATranscriptionStartAskedDuringTheConsoleStepLeavesNothingOfThatStepAtTheStop) {
    // The worker holds the console outputs' step until the main thread has asked for a transcription
    // start (a plan of its own on the same worker) and destroyed the model: what the held step made then
    // goes with the model, not with a queued call that runs later.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::unique_ptr<AppModel> model;
    std::weak_ptr<MediaEngine> media;
    bool destroyed = false;
    BootOptions o = options();
    o.consoles = true;
    o.transcription = true;
    o.beforeWorkerStep = [&, gate](std::string_view step) {
        if (step != "console outputs") return;
        test::post([&, gate] {
            model->setTranscriptionEnabled(true);
            media = model->media();
            {
                std::lock_guard guard(gate->lock);
                gate->open = true;
            }
            gate->changed.notify_all();
            model.reset();
            destroyed = true;
            // Nothing queued has run since: whatever still holds the media engine was left behind.
            EXPECT_TRUE(media.expired()) << "the console outputs made during the stop outlived the model";
        });
        std::unique_lock guard(gate->lock);
        gate->changed.wait(guard, [&] { return gate->open; });
    };
    model = std::make_unique<AppModel>(std::move(o));
    model->boot({});
    ASSERT_TRUE(test::runUntil([&] { return destroyed; }, kDeadline));
    test::runPending();
}

TEST_F(AppModelServices, ALanguageChangeRestartsTheSpeechServerWithTheNewCode) {
    const fs::path record = home.path / "record.json";
    installSpeechServer({{"record", record.string()}});
    BootOptions o = options();
    o.transcription = true;
    auto model = booted(std::move(o));
    ASSERT_TRUE(test::runUntil([&] { return model->transcriptionState() == State::active; }, kDeadline))
        << model->transcriptionStatus().value_or("");
    EXPECT_EQ(model->transcriptionStatus(), L10n::t("p.common.active"));
    EXPECT_EQ(model->transcriptionLanguage(), "he") << "no stored language means Hebrew";
    EXPECT_EQ(languageArgument(readJson(record)), "he");
    ASSERT_EQ(childProcesses().size(), 1u);
    const auto first = model->transcriptionService();

    std::vector<State> states;
    QObject::connect(model.get(), &AppModel::transcriptionStateChanged, model.get(),
                     [&] { states.push_back(model->transcriptionState()); });
    fs::remove(record);
    model->setTranscriptionLanguage("en");
    EXPECT_EQ(model->transcriptionLanguage(), "en");
    EXPECT_EQ(storedSetting(*model, SettingKey::transcriptionLanguage), "en");
    ASSERT_TRUE(test::runUntil(
        [&] {
            return model->transcriptionState() == State::active && model->transcriptionService() &&
                   model->transcriptionService() != first;
        },
        kDeadline));
    EXPECT_EQ(states, (std::vector<State>{State::starting, State::active}));
    EXPECT_EQ(languageArgument(readJson(record)), "en");
    EXPECT_TRUE(test::runUntil([] { return childProcesses().size() == 1; }, kDeadline))
        << "the old speech server still runs beside the new one";

    // The same code again restarts nothing.
    const auto second = model->transcriptionService();
    fs::remove(record);
    model->setTranscriptionLanguage("en");
    test::runPending();
    EXPECT_EQ(model->transcriptionService(), second);
    EXPECT_EQ(model->transcriptionState(), State::active);
    EXPECT_FALSE(fs::exists(record));

    model->shutdown();
    EXPECT_TRUE(test::runUntil([] { return childProcesses().empty(); }, kDeadline));
}

TEST_F(AppModelServices, ASpeechServerThatFailsToStartShowsItsErrorAsAStateAndText) {
    installSpeechServer({{"exitCode", 3}, {"stderr", "model file is corrupt"}});
    BootOptions o = options();
    o.transcription = true;
    auto model = booted(std::move(o));
    ASSERT_TRUE(test::runUntil([&] { return model->transcriptionState() == State::failed; }, kDeadline));
    // The speech server's own words are the error; the status is the catalog's word for the state alone.
    ASSERT_FALSE(model->transcriptionError().empty());
    EXPECT_EQ(model->transcriptionStatus(), L10n::t("p.transcribe.failed"));
    // The failed service stays until the next switch.
    EXPECT_TRUE(model->transcriptionService());

    // Removing the model switches off, deletes it and shows "Not installed"; the switch stays off.
    model->removeModel();
    EXPECT_EQ(model->transcriptionState(), State::notInstalled);
    EXPECT_EQ(model->transcriptionStatus(), L10n::t("p.transcribe.notInstalled"));
    EXPECT_FALSE(model->transcriptionEnabled());
    EXPECT_EQ(model->transcriptionInstallState(), ModelInstallState::notInstalled());
    EXPECT_FALSE(fs::exists(dataDirectory() / "transcription" / "model.bin"));
    EXPECT_EQ(storedSetting(*model, SettingKey::transcriptionEnabled), "0");
    model->shutdown();
    EXPECT_TRUE(test::runUntil([] { return childProcesses().empty(); }, kDeadline));
}

// Answers every open dialog with the file it was given (none: cancelled) and keeps the requests.
class ScriptedDialogs final : public FileDialogProvider {
public:
    void chooseFileToSave(Request, Answer answer) override { answer(std::nullopt); }
    void chooseFileToOpen(Request request, Answer answer) override {
        requests.push_back(std::move(request));
        answer(file);
        if (answered) answered();
    }
    std::optional<fs::path> file;
    std::function<void()> answered; // runs once the answer has been handed over
    std::vector<Request> requests;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(AppModelServices, AnImportAsksForTheModelFileAndMirrorsTheInstallersOutcome) {
    // No copy of the model in the (empty) home folder: the operator is asked.
    const fs::path userHome = home.path / "home";
    fs::create_directories(userHome);
    ScopedEnvironment homeVariable("HOME", userHome.string());
    ScopedEnvironment userVariable("USER", "ovtest-nobody");
    ScriptedDialogs dialogs;
    BootOptions o = options();
    o.transcription = true;
    o.fileDialogs = &dialogs;
    auto model = booted(std::move(o));
    ASSERT_TRUE(model->modelInstaller());
    EXPECT_EQ(model->transcriptionState(), State::notInstalled);
    EXPECT_EQ(model->transcriptionInstallState(), ModelInstallState::notInstalled());

    std::vector<ModelInstallState::Case> installStates;
    QObject::connect(model.get(), &AppModel::transcriptionInstallStateChanged, model.get(),
                     [&] { installStates.push_back(model->transcriptionInstallState().kind); });

    // Cancelled: nothing happens. The search for a copy runs on a worker; the question comes afterwards.
    model->importModelFromDisk();
    EXPECT_TRUE(dialogs.requests.empty()) << "the search for a copy ran on the model's thread";
    ASSERT_TRUE(test::runUntil([&] { return !dialogs.requests.empty(); }, kDeadline));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests.front().title,
              L10n::t("p.transcribe.pickModel", {{"name", model->modelInstaller()->model().fileName}}));
    EXPECT_EQ(model->transcriptionInstallState(), ModelInstallState::notInstalled());

    // A file that is not the model: importing, then the installer's failure, applied on the main thread.
    dialogs.file = home.path / "not-the-model.bin";
    std::ofstream(*dialogs.file) << "not a speech model";
    std::optional<std::size_t> shownOnAnswer;
    dialogs.answered = [&] { shownOnAnswer = installStates.size(); };
    model->importModelFromDisk();
    ASSERT_TRUE(test::runUntil(
        [&] { return model->transcriptionInstallState().kind == ModelInstallState::Case::failed; },
        kDeadline));
    EXPECT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(shownOnAnswer, std::optional<std::size_t>(1)) << "the import's state was not shown at once";
    // The model shows the installer's state whenever it looks, and the installer's thread may be a step
    // further by then: "importing" and "verifying" each at most once, in that order, and the failure last.
    using Case = ModelInstallState::Case;
    const std::vector<Case> steps{Case::importing, Case::verifying, Case::failed};
    ASSERT_FALSE(installStates.empty());
    EXPECT_EQ(installStates.back(), Case::failed) << ::testing::PrintToString(installStates);
    auto step = steps.begin();
    for (Case seen : installStates) {
        step = std::find(step, steps.end(), seen);
        ASSERT_NE(step, steps.end()) << "out of order or shown twice: "
                                     << ::testing::PrintToString(installStates);
        ++step;
    }
    EXPECT_FALSE(model->transcriptionInstallState().message.empty());
    EXPECT_EQ(model->transcriptionState(), State::notInstalled) << "a failed import started transcription";
}

TEST_F(AppModelServices, TheStatusTextFollowsTheLanguageSwitchWhileTheStateStays) {
    auto model = booted(options());
    model->setTranscriptionEnabled(false);
    ASSERT_EQ(model->transcriptionState(), State::off);
    const std::string english = *model->transcriptionStatus();
    LocaleSwitch::shared().setCurrent(AppLocale::he);
    test::runPending();
    const std::string hebrew = L10n::t("p.common.off");
    LocaleSwitch::shared().setCurrent(AppLocale::en);
    EXPECT_NE(hebrew, english);
    EXPECT_EQ(model->transcriptionState(), State::off);
    EXPECT_EQ(model->transcriptionStatus(), hebrew);
    test::runPending();
    EXPECT_EQ(model->transcriptionStatus(), english);
}

// ---- Station audio devices -------------------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    void (AppModel::*choose)(std::optional<std::string>);
    const std::optional<std::string>& (AppModel::*chosen)() const;
    const char* key;
    // What the audio engine was told.
    std::optional<std::string> (DeviceAudioEngine::*preferred)() const;
};

class StationDeviceChoice : public AppModelServices, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(StationDeviceChoice, IsStoredAndAFailedRestartIsShown) {
    const DeviceCase& c = GetParam();
    auto model = booted(options());
    const auto settle = [&] {
        ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    };
    settle();

    // The station's audio never started: the choice is kept for its start, nothing fails.
    (model.get()->*c.choose)("usb-headset");
    EXPECT_EQ((model.get()->*c.chosen)(), "usb-headset");
    EXPECT_EQ(storedSetting(*model, c.key), "usb-headset");
    settle();
    EXPECT_FALSE(model->statusMessage());
    EXPECT_EQ((model.get()->*c.chosen)(), "usb-headset") << "the device list refresh lost the choice";
    EXPECT_EQ((model->audio()->*c.preferred)(), "usb-headset");

    // Choices in a row reach the audio engine in order: the newest lands last.
    (model.get()->*c.choose)("first");
    (model.get()->*c.choose)("second");
    (model.get()->*c.choose)("usb-headset");
    settle();
    EXPECT_EQ((model->audio()->*c.preferred)(), "usb-headset");

    // Audio that was asked to start (and could not, without JACK) is restarted by a choice; the restart's
    // failure reaches the operator. The system default deletes the row.
    EXPECT_ANY_THROW(model->audio()->start());
    (model.get()->*c.choose)(std::nullopt);
    EXPECT_FALSE((model.get()->*c.chosen)());
    EXPECT_FALSE(storedSetting(*model, c.key));
    settle();
    EXPECT_FALSE((model->audio()->*c.preferred)());
    // In the panel's words alone: the audio system's reason goes to the log, never into the sentence.
    EXPECT_EQ(model->statusMessage(), L10n::t("p.station.micUnavailable"));

    // With an audio server the next choice starts the audio, and the failure shown goes away.
    testing::JackServer server;
    (model.get()->*c.choose)(std::nullopt);
    settle();
    EXPECT_FALSE(model->statusMessage()) << *model->statusMessage();
    EXPECT_TRUE(model->audio()->isCapturing());
    model->shutdown();
    EXPECT_FALSE(model->audio()->isCapturing());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, StationDeviceChoice,
    ::testing::Values(DeviceCase{"Microphone", &AppModel::setStationMic, &AppModel::stationMicUID,
                                 SettingKey::stationMicUid, &DeviceAudioEngine::preferredInputUID},
                      DeviceCase{"Speaker", &AppModel::setStationSpeaker, &AppModel::stationSpeakerUID,
                                 SettingKey::stationSpeakerUid, &DeviceAudioEngine::preferredOutputUID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelServices, BusOperationsWithoutConsoleOutputsDoNothing) {
    auto model = booted(options());
    model->setConsoleBuses({});
    model->setBusGain("bus-1", -6);
    model->setBusMuted("bus-1", true);
    model->playConsoleTest("bus-1");
    EXPECT_FALSE(model->isBusMuted("bus-1"));
    EXPECT_TRUE(model->consoleStatus().empty());

    model->setPanelTheme("light");
    EXPECT_EQ(model->panelTheme(), "light");
    EXPECT_EQ(storedSetting(*model, SettingKey::panelTheme), "light");
}

TEST_F(AppModelServices, BusOperationsReturnAtOnceAndReachTheConsoleOutputsInOrder) {
    testing::JackServer server;
    BootOptions o = options();
    o.consoles = true;
    auto model = booted(std::move(o));
    ASSERT_TRUE(model->consoleManager());
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    int statusWrites = 0;
    QObject::connect(model.get(), &AppModel::consoleStatusChanged, model.get(), [&] { ++statusWrites; });

    ConsoleBus bus;
    bus.id = "bus-foh";
    bus.name = "FOH";
    bus.deviceUID = "system";
    bus.roleIds = {"foh"};
    ConsoleBus monitor = bus;
    monitor.id = "bus-monitor";
    monitor.name = "Monitor";
    {
        // The console outputs store the buses: with the store held they cannot finish, and the model's
        // thread must not wait for them.
        test::StoreHold hold(*model->store());
        model->setConsoleBuses({bus, monitor});
        model->setBusGain("bus-foh", -6);
        model->setBusMuted("bus-foh", true);
        model->playConsoleTest("bus-foh");
        EXPECT_TRUE(model->consoleWorkPending());
        // The mute has not reached the console outputs yet, and asking does not wait for them: the answer
        // is the newest mute asked for.
        EXPECT_FALSE(model->consoleManager()->isBusMuted("bus-foh"));
        EXPECT_TRUE(model->isBusMuted("bus-foh"));
        EXPECT_FALSE(model->isBusMuted("bus-monitor"));
        model->setBusMuted("bus-monitor", true);
        model->setBusMuted("bus-monitor", false);
        EXPECT_FALSE(model->isBusMuted("bus-monitor")) << "an older queued mute answered";
        EXPECT_EQ(statusWrites, 0);
        EXPECT_TRUE(hold.release()) << "a bus operation waited for the store on the model's thread";
    }
    ASSERT_TRUE(test::runUntil([&] { return !model->consoleWorkPending(); }, kDeadline));
    // Both status refreshes, in order: the buses first, then the gain (a device notice may add one).
    EXPECT_GE(statusWrites, 2);
    ASSERT_EQ(model->consoleStatus().size(), 2u);
    EXPECT_EQ(model->consoleStatus().front().bus.id, "bus-foh");
    EXPECT_EQ(model->consoleStatus().front().bus.gainDb, -6);
    EXPECT_TRUE(model->consoleStatus().front().deviceFound);
    EXPECT_TRUE(model->isBusMuted("bus-foh"));
    EXPECT_FALSE(model->isBusMuted("bus-monitor"));
    EXPECT_FALSE(model->consoleManager()->isBusMuted("bus-monitor"));

    // A mute changed elsewhere (a view calls the outputs directly) is the model's answer at once.
    model->consoleManager()->setBusMuted("bus-foh", false);
    model->consoleManager()->setBusMuted("bus-monitor", true);
    EXPECT_FALSE(model->isBusMuted("bus-foh"));
    EXPECT_TRUE(model->isBusMuted("bus-monitor"));

    // Buses changed just before the stop are stored by it.
    bus.name = "FOH left";
    model->setConsoleBuses({bus});
    model->shutdown();
    const auto stored = ShowStore(dataDirectory()).setting(SettingKey::consoleBuses);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("FOH left"), std::string::npos) << *stored;
}

TEST_F(AppModelServices, GainsQueuedInARowReachTheConsoleAsTheNewestWithoutPassingOtherWork) {
    testing::JackServer server;
    BootOptions o = options();
    o.consoles = true;
    auto model = booted(std::move(o));
    ASSERT_TRUE(model->consoleManager());
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    ConsoleBus bus;
    bus.id = "bus-foh";
    bus.name = "FOH";
    bus.deviceUID = "system";
    bus.roleIds = {"foh"};
    model->setConsoleBuses({bus});
    ASSERT_TRUE(test::runUntil([&] { return !model->consoleWorkPending(); }, kDeadline));

    // Every gain the console held at a status reading.
    std::set<double> seen;
    QObject::connect(model.get(), &AppModel::consoleStatusChanged, model.get(), [&] {
        for (const auto& status : model->consoleStatus())
            seen.insert(status.bus.gainDb);
    });
    {
        // The bus list waits for the store, so every gain below is still queued when the next comes (a
        // drag): the run before the new list ends as its last gain, and so does the run after it, which
        // must not be moved before the list (that sets the gain to -20).
        test::StoreHold hold(*model->store());
        model->setConsoleBuses({bus});
        for (const double gainDb : {-1.0, -2.0, -3.0, -4.0})
            model->setBusGain("bus-foh", gainDb);
        ConsoleBus quieter = bus;
        quieter.gainDb = -20;
        model->setConsoleBuses({quieter});
        for (const double gainDb : {-5.0, -6.0})
            model->setBusGain("bus-foh", gainDb);
        EXPECT_TRUE(hold.release()) << "a gain waited for the store on the model's thread";
    }
    ASSERT_TRUE(test::runUntil([&] { return !model->consoleWorkPending(); }, kDeadline));
    ASSERT_EQ(model->consoleStatus().size(), 1u);
    EXPECT_EQ(model->consoleStatus().front().bus.gainDb, -6);
    for (const double skipped : {-1.0, -2.0, -3.0, -5.0})
        EXPECT_EQ(seen.count(skipped), 0u) << skipped << " dB was sent on its own";
    EXPECT_EQ(seen.count(-4.0), 1u) << "the run before the new list was lost";
    const auto stored = storedSetting(*model, SettingKey::consoleBuses);
    ASSERT_TRUE(stored);
    const auto buses = ConsoleBus::decodeList(*stored);
    ASSERT_TRUE(buses && buses->size() == 1u);
    EXPECT_EQ(buses->front().gainDb, -6);

    // Once the work is done a gain goes on its own again.
    model->setBusGain("bus-foh", 3);
    ASSERT_TRUE(test::runUntil([&] { return !model->consoleWorkPending(); }, kDeadline));
    EXPECT_EQ(model->consoleStatus().front().bus.gainDb, 3);
}

// ---- Setting writes --------------------------------------------------------------------------------------

struct SettingCase {
    const char* name;
    const char* key;
    std::function<void(AppModel&, const std::string&)> write;
    // Two values written in a row, and what the store holds for each.
    std::string first;
    std::string second;
    std::optional<std::string> storedFirst;
    std::optional<std::string> storedSecond;
    // The model's field, in the values' terms ("" for none).
    std::function<std::string(const AppModel&)> field;
};

class SettingWrite : public AppModelServices, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingWrite, ReturnsWhileTheStoreIsHeldAndTheLastOfTwoLands) {
    const SettingCase& c = GetParam();
    auto model = booted(options());
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    {
        test::StoreHold hold(*model->store());
        c.write(*model, c.first);
        c.write(*model, c.second);
        EXPECT_TRUE(model->settingWritesPending());
        EXPECT_TRUE(hold.release()) << "the setting was written on the model's thread";
    }
    EXPECT_EQ(storedSetting(*model, c.key), c.storedSecond);

    // The stop lets a write made just before it land; after the stop nothing more is written.
    c.write(*model, c.first);
    model->shutdown();
    c.write(*model, c.second);
    EXPECT_EQ(ShowStore(dataDirectory()).setting(c.key), c.storedFirst);
}

TEST_F(AppModelServices, AStopWhoseSettingWriteIsStuckOnTheStoreEndsWithoutItAndSaysSo) {
    auto model = booted(options());
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    model->setStopDeadlines({100ms, 100ms, 100ms, 100ms});
    {
        // A backup holds the store past every deadline: the theme's write waits for it, and so does the
        // engine's last flush of its log.
        test::StoreHold hold(*model->store());
        model->setPanelTheme("light");
        model->shutdown();
        EXPECT_FALSE(model->stopCompleted());
        // Neither the stop nor the model's destruction waited for the store.
        model.reset();
        EXPECT_TRUE(hold.release()) << "the stop waited for the store";
    }
}

TEST_P(SettingWrite, AChoiceMadeWhileTheStoreOpensIsWrittenAndWinsOverTheStoredOne) {
    const SettingCase& c = GetParam();
    ASSERT_TRUE(c.storedFirst);
    ShowStore(dataDirectory()).setSetting(c.key, *c.storedFirst);
    auto model = std::make_unique<AppModel>(options());
    bool finished = false;
    model->boot([&] { finished = true; });
    // The boot opens the store on its worker: the operator chooses before it is there.
    ASSERT_FALSE(model->store());
    c.write(*model, c.second);
    ASSERT_TRUE(test::runUntil([&] { return finished; }, kDeadline));
    ASSERT_TRUE(model->serverRunning());
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    EXPECT_EQ(c.field(*model), c.second);
    EXPECT_EQ(storedSetting(*model, c.key), c.storedSecond);
    model->shutdown();
    EXPECT_EQ(ShowStore(dataDirectory()).setting(c.key), c.storedSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingWrite,
    ::testing::Values(
        SettingCase{"PanelTheme", SettingKey::panelTheme,
                    [](AppModel& m, const std::string& v) { m.setPanelTheme(v); }, "light", "dark", "light",
                    "dark", [](const AppModel& m) { return m.panelTheme(); }},
        SettingCase{"TranscriptionLanguage", SettingKey::transcriptionLanguage,
                    [](AppModel& m, const std::string& v) { m.setTranscriptionLanguage(v); }, "en", "fr",
                    "en", "fr", [](const AppModel& m) { return m.transcriptionLanguage(); }},
        SettingCase{"TranscriptionSwitch", SettingKey::transcriptionEnabled,
                    [](AppModel& m, const std::string& v) { m.setTranscriptionEnabled(v == "on"); }, "off",
                    "on", "0", "1",
                    [](const AppModel& m) { return std::string(m.transcriptionEnabled() ? "on" : "off"); }},
        SettingCase{"StationMicrophone", SettingKey::stationMicUid,
                    [](AppModel& m, const std::string& v) { m.setStationMic(v); }, "usb-1", "usb-2", "usb-1",
                    "usb-2", [](const AppModel& m) { return m.stationMicUID().value_or(""); }},
        SettingCase{"StationSpeakerToTheDefault", SettingKey::stationSpeakerUid,
                    [](AppModel& m, const std::string& v) {
                        m.setStationSpeaker(v.empty() ? std::nullopt : std::optional(v));
                    },
                    "usb-1", "", "usb-1", std::nullopt,
                    [](const AppModel& m) { return m.stationSpeakerUID().value_or(""); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Echo calibration ------------------------------------------------------------------------------------

using test::CrewDevice;

TEST_F(AppModelServices, ACalibrationWithNoDeviceConnectedIsRefusedAtOnce) {
    auto model = booted(options());
    bool everCalibrating = false;
    QObject::connect(model.get(), &AppModel::echoCalibratingChanged, model.get(),
                     [&] { everCalibrating = everCalibrating || model->echoCalibrating(); });
    for (const auto& start : std::vector<std::function<void()>>{
             [&] { model->startStationEchoCalibration(); }, [&] { model->startEchoCalibration("bus-1"); }}) {
        start();
        EXPECT_FALSE(model->echoCalibrationMessage()) << "a new run clears the last run's message first";
        ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrationMessage().has_value(); }, kDeadline));
        EXPECT_EQ(*model->echoCalibrationMessage(), AppModel::EchoCalibrationMessage::noDevices);
        EXPECT_FALSE(everCalibrating);
        EXPECT_FALSE(model->echoCalibrationWaiting());
    }
}

TEST_F(AppModelServices, ASecondCalibrationWhileOneWaitsOwnsTheOutcome) {
    auto model = booted(options());
    CrewDevice foh(model->controlPort(), *model->serverPin(), [] { test::runPending(); });
    foh.join(model->pairingCode(), "device-foh", "foh");

    // The first run would end soon; the second, started while the first waits, much later.
    constexpr auto firstWait = 2s;
    constexpr auto secondWait = 5s;
    model->setEchoCalibrationWaits(firstWait, firstWait);
    model->startStationEchoCalibration();
    ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrating(); }, kDeadline));

    std::optional<std::chrono::steady_clock::time_point> ended;
    QObject::connect(model.get(), &AppModel::echoCalibratingChanged, model.get(), [&] {
        if (!model->echoCalibrating() && !ended) ended = std::chrono::steady_clock::now();
    });
    model->setEchoCalibrationWaits(secondWait, secondWait);
    const auto second = std::chrono::steady_clock::now();
    model->startStationEchoCalibration();
    ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrationMessage().has_value(); }, kDeadline));
    ASSERT_TRUE(ended);
    // Timers never fire early; the first run's would have ended the wait after 2 s.
    EXPECT_GE(*ended - second, secondWait - 20ms) << "the first run's wait ended the second run";
    EXPECT_FALSE(model->echoCalibrating());
    // The stand-in device sent no audio: no samples, no results.
    EXPECT_EQ(*model->echoCalibrationMessage(), AppModel::EchoCalibrationMessage::noSamples);
    EXPECT_TRUE(model->echoCalibrationResults().empty());
}

TEST_F(AppModelServices, ResultsAskedForByAnEndedRunAreNotShownForTheNextRun) {
    auto model = booted(options());
    CrewDevice foh(model->controlPort(), *model->serverPin(), [] { test::runPending(); });
    foh.join(model->pairingCode(), "device-foh", "foh");
    // Waits that never end by themselves within the test.
    model->setEchoCalibrationWaits(kDeadline * 2, kDeadline * 2);
    model->startStationEchoCalibration();
    ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrating(); }, kDeadline));

    // The first run's results are asked for, and a new run starts before they come back.
    model->finishEchoCalibrationWait();
    model->startStationEchoCalibration();
    ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrating(); }, kDeadline));
    // A round trip asked now answers after the stale results did.
    bool roundTrip = false;
    model->refreshShow([&] { roundTrip = true; });
    ASSERT_TRUE(test::runUntil([&] { return roundTrip; }, kDeadline));
    EXPECT_FALSE(model->echoCalibrationMessage()) << "the ended run's outcome reached the running one";
    EXPECT_TRUE(model->echoCalibrating());
    EXPECT_TRUE(model->echoCalibrationWaiting());

    // The running run's own end shows its outcome.
    model->finishEchoCalibrationWait();
    ASSERT_TRUE(test::runUntil([&] { return model->echoCalibrationMessage().has_value(); }, kDeadline));
    EXPECT_EQ(*model->echoCalibrationMessage(), AppModel::EchoCalibrationMessage::noSamples);
    EXPECT_FALSE(model->echoCalibrating());
}

// ---- Health ----------------------------------------------------------------------------------------------

TEST_F(AppModelServices, HealthNotifiesOnlyOnChangeAndTheHeadlessStationPrintsItsWarnings) {
    // A prepared sysfs with one battery, a fixed load and an available microphone.
    const fs::path sys = home.path / "sys";
    const fs::path battery = sys / "class" / "power_supply" / "BAT0";
    fs::create_directories(battery);
    const auto write = [](const fs::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    };
    write(battery / "type", "Battery");
    write(battery / "status", "Discharging");
    write(battery / "capacity", "80");
    LinuxHealth::Sources sources;
    sources.sysRoot = sys;
    // Plenty of free space that never changes, so that only what the test changes can differ.
    sources.diskFree = [] { return std::optional<std::int64_t>(500LL * 1000 * 1000 * 1000); };
    sources.loadAverages = [](double* averages, int count) {
        for (int i = 0; i < count; ++i)
            averages[i] = 0.5;
        return count;
    };
    sources.microphone = [] { return MicPermission::authorized; };

    std::ostringstream out;
    std::ostringstream err;
    HeadlessPrinter printer(out, err);
    int healthChanges = 0;
    int warningChanges = 0;
    auto model = booted(options(), &printer, [&](AppModel& m) {
        m.setHealthSources(sources);
        printer.watch(m);
        QObject::connect(&m, &AppModel::healthChanged, &m, [&] { ++healthChanges; });
        QObject::connect(&m, &AppModel::criticalWarningsChanged, &m, [&] { ++warningChanges; });
    });
    ASSERT_TRUE(test::runUntil([&] { return !model->audioDeviceWorkPending(); }, kDeadline));
    test::runPending();
    // The first snapshot at the boot.
    ASSERT_TRUE(model->health());
    EXPECT_EQ(model->health()->batteryPercent, 80);
    EXPECT_EQ(healthChanges, 1);
    EXPECT_TRUE(model->healthLoopRunning());
    // The sleep guard has settled one way or the other and said so.
    ASSERT_TRUE(
        test::runUntil([&] { return out.str().find("sleep guard: ") != std::string::npos; }, kDeadline));

    EXPECT_TRUE(model->criticalWarnings().empty());
    EXPECT_EQ(model->health()->diskFree, 500LL * 1000 * 1000 * 1000);
    const int warningsAtBoot = warningChanges;
    model->healthTick();
    model->healthTick();
    EXPECT_EQ(healthChanges, 1) << "an unchanged computer notified";
    EXPECT_EQ(warningChanges, warningsAtBoot);

    write(battery / "capacity", "10");
    model->healthTick();
    EXPECT_EQ(healthChanges, 2);
    EXPECT_EQ(warningChanges, warningsAtBoot + 1);
    const std::string batteryLow = L10n::t("p.health.batteryLow", {{"percent", "10"}});
    ASSERT_FALSE(model->criticalWarnings().empty());
    EXPECT_EQ(model->criticalWarnings().front(), batteryLow);
    EXPECT_NE(out.str().find("warning: " + batteryLow + "\n"), std::string::npos) << out.str();
    model->healthTick();
    EXPECT_EQ(healthChanges, 2);
    EXPECT_EQ(warningChanges, warningsAtBoot + 1);

    write(battery / "capacity", "90");
    model->healthTick();
    EXPECT_TRUE(model->criticalWarnings().empty());
    EXPECT_EQ(warningChanges, warningsAtBoot + 2);
    EXPECT_NE(out.str().find("health: no warnings\n"), std::string::npos) << out.str();
    model->shutdown();
    EXPECT_EQ(model->sleepGuard()->state(), SleepGuard::State::idle) << "the stop releases the sleep guard";
}

} // namespace
} // namespace ov
