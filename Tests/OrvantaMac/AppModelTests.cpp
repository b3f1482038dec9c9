// The station model's state and plumbing: its fields and their change signals, the panel meters' update
// rule, the bridge that carries engine answers back to the main thread, and the loops and pulls over a real
// engine and store in a temporary data directory.

#include "ModelTestOptions.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/PanelMeters.hpp"
#include "OrvantaMac/Model/WorkerThread.hpp"
#include "QtEventLoop.hpp"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;
using test::kDeadline;

// ---- Fields ----------------------------------------------------------------------------------------------

TEST(AppModelFields, EveryFieldIsAPropertyInItsOrderWithItsOwnSignal) {
    // The model is never booted here; only its meta object is read, so no engine, store or loop
    // takes part.
    AppModel model(BootOptions{});
    // Qt numbers properties in the order they are declared, so this list mirrors the declaration
    // order in the class. A property added, moved, renamed or removed there needs the same edit
    // here.
    const std::vector<std::string> expected{"serverRunning",
                                            "controlPort",
                                            "publicationState",
                                            "startupError",
                                            "startupErrorDetail",
                                            "roles",
                                            "presence",
                                            "activeSpeakers",
                                            "silenceActive",
                                            "connectedCount",
                                            "show",
                                            "setlistState",
                                            "deviceRows",
                                            "alertAcks",
                                            "lastSentAlertId",
                                            "lastSentAlertTargets",
                                            "quickFeed",
                                            "transcripts",
                                            "transcriptionStatus",
                                            "consoleStatus",
                                            "meters",
                                            "feedbackStatus",
                                            "consoleManager",
                                            "consoleJackServer",
                                            "stationState",
                                            "stationRetryMs",
                                            "stationSeat",
                                            "stationAsk",
                                            "productionHolder",
                                            "talking",
                                            "talkTargets",
                                            "talkOverride",
                                            "timerLabel",
                                            "timerEndsAt",
                                            "statusMessage",
                                            "pairingCode",
                                            "pairingLink",
                                            "logEntries",
                                            "transcriptResults",
                                            "pttHistory",
                                            "deviceStatuses",
                                            "showSummaries",
                                            "userTemplates",
                                            "transcriptionInstallState",
                                            "transcriptionEnabled",
                                            "modelInstaller",
                                            "transcriptionService",
                                            "transcriptionDataDirectory",
                                            "setlistAlertRemaining",
                                            "setlistAlertTitle",
                                            "stationMicUID",
                                            "inputDevices",
                                            "stationSpeakerUID",
                                            "outputDevices",
                                            "bootStage",
                                            "serverStartedAt",
                                            "addressAtStart",
                                            "panelTheme",
                                            "health",
                                            "criticalWarnings",
                                            "sleepGuard",
                                            "engine",
                                            "store",
                                            "controlServer",
                                            "stationLink",
                                            "mediaLink",
                                            "audio",
                                            "currentSessionId",
                                            "stationDeviceId",
                                            "serverPin",
                                            "handoverAsk",
                                            "handoverQueue",
                                            "transcriptionLanguage",
                                            "talkPressed",
                                            "echoCalibrating",
                                            "echoCalibrationResults",
                                            "echoCalibrationMessage",
                                            "openedBackupData",
                                            "panelSectionRequest",
                                            "editorFocusRoleId",
                                            "managerAccounts",
                                            "transcriptionState"};
    const QMetaObject* meta = model.metaObject();
    std::vector<std::string> names;
    // Starting at propertyOffset() leaves out what the model inherits, such as QObject's own
    // objectName, which would otherwise head the list.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Recorded before the constant check, so a constant property needs no signal but still has
        // to stand at its place in the expected order.
        names.emplace_back(property.name());
        if (property.isConstant()) continue;
        // Asserted rather than expected, because the next line reads the signal's name and has no
        // meaning without a signal.
        ASSERT_TRUE(property.hasNotifySignal()) << property.name();
        // names.back() is the property just recorded, so "roles" must notify through exactly
        // "rolesChanged".
        EXPECT_EQ(std::string(property.notifySignal().name().constData()), names.back() + "Changed");
    }
    // Comparing the whole vectors catches a missing, an extra and a misplaced property in one
    // step.
    EXPECT_EQ(names, expected);
}

TEST(AppModelFields, AFreshModelShowsItsInitialValues) {
    AppModel model(BootOptions{});
    EXPECT_EQ(model.pairingCode(), "------");
    EXPECT_EQ(model.panelTheme(), "dark");
    EXPECT_EQ(model.transcriptionLanguage(), "he");
    EXPECT_TRUE(model.transcriptionEnabled());
    EXPECT_FALSE(model.consoleJackServer().has_value());
    EXPECT_EQ(model.stationDeviceId(), "mac-station");
    EXPECT_EQ(model.stationState(), ControlLinkState::idle());
    EXPECT_EQ(model.transcriptionInstallState(), ModelInstallState::notInstalled());
    // This is the English wording, so it depends on no other panel language being left in the user
    // settings; the language test below removes its key for that reason.
    EXPECT_EQ(model.bootStage(), "Starting…");
    EXPECT_FALSE(model.show());
    EXPECT_FALSE(model.startupError());
    EXPECT_FALSE(model.bootFinished());
    EXPECT_FALSE(model.engine());
    EXPECT_NE(model.meters(), nullptr);
    EXPECT_NE(model.audio(), nullptr);
    // Nothing runs before the boot, and a pull without an engine changes nothing.
    EXPECT_FALSE(model.pullLoopRunning() || model.meterLoopRunning() || model.healthLoopRunning());
    // With no engine to ask, neither request may leave a pull marked as in flight; otherwise code
    // that waits for pullInFlight() to fall, as settle() does, would wait for an answer nobody
    // sends.
    model.refreshShow();
    model.refreshDevices();
    EXPECT_FALSE(model.pullInFlight());
}

TEST(AppModelFields, ThePanelLanguageComesFromTheUserSettingsElseEnglish) {
    struct Case {
        // No value means the key is absent from the settings, which is a different case from a key
        // stored with an empty string.
        std::optional<const char*> stored;
        const char* firstStage;
    };
    // An absent key, an unsupported language, an upper-case code and an empty string all have to
    // end in English; only the exact "he" changes the first stage text.
    const std::vector<Case> cases{{std::nullopt, "Starting…"},
                                  {"pt", "Starting…"},
                                  {"EN", "Starting…"},
                                  {"", "Starting…"},
                                  {"he", "\xD7\x9E\xD7\xAA\xD7\x97\xD7\x99\xD7\x9C\xE2\x80\xA6"}};
    for (const auto& c : cases) {
        // The absent key has no text of its own, so a failure in that case is labelled "(none)".
        SCOPED_TRACE(c.stored.value_or("(none)"));
        {
            // The inner block ends this QSettings object before the model is built; its destructor
            // writes out pending changes, so the model starts from the settings this case has just
            // prepared.
            QSettings settings;
            if (c.stored)
                settings.setValue(QStringLiteral("ov2.panelLocale"), QString::fromUtf8(*c.stored));
            else
                settings.remove(QStringLiteral("ov2.panelLocale"));
        }
        AppModel model(BootOptions{});
        EXPECT_EQ(model.bootStage(), c.firstStage);
    }
    // The last case leaves "he" stored. The key is removed first and only then is another model
    // built, so that model finds no stored language and falls back to English. The checks above
    // are EXPECTs, which do not leave the test early, so a failing case still reaches this
    // cleanup.
    QSettings().remove(QStringLiteral("ov2.panelLocale"));
    AppModel english(BootOptions{}); // the other tests read English
}

// One field: how to listen to its signal and two different values to write.
struct FieldCase {
    // Also becomes the last part of the generated test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    // Connects a counter to the field's signal. The counter is held by reference and has to live
    // as long as signals can still arrive.
    std::function<void(AppModel&, int&)> listen;
    // Writes the value numbered 0 or 1. Value 0 must differ from what a fresh model holds, since
    // the first write is expected to notify.
    std::function<void(AppModel&, int which)> write;
    // The field notifies on every write, equal or not.
    bool everyWrite;
};

// GoogleTest prints a parameter through this operator when a case fails; the std::function members
// have no readable form, so the name stands for the whole case.
std::ostream& operator<<(std::ostream& out, const FieldCase& c) {
    return out << c.name;
}

// Turns a signal's member pointer into the common std::function type, so that cases for different
// signals fit into one table.
template <class Signal>
std::function<void(AppModel&, int&)> counting(Signal signal) {
    // The signal is captured by value because the returned function runs long after counting() has
    // returned.
    return [signal](AppModel& model, int& count) {
        // Sender and receiver are the same object on one thread, so Qt calls the lambda directly
        // inside the setter. The count is therefore right as soon as the write returns, with no
        // event loop turned.
        QObject::connect(&model, signal, &model, [&count] { ++count; });
    };
}

// Everything but the label is fixed, so two entries differ exactly when their labels do, and two
// calls with one label give equal entries.
AppModel::QuickFeedEntry feedEntry(const char* label) {
    return {"q1", "foh", {"monitors"}, label, 1, SystemTime(std::chrono::seconds(1700000000))};
}

// The id stays the same for each name, so the test writes an edited show rather than a different
// one.
ShowConfig namedShow(const char* name) {
    ShowConfig show;
    show.id = "show-1";
    show.name = name;
    return show;
}

class AppModelFieldWrites : public ::testing::TestWithParam<FieldCase> {};

// Writes value 0, value 0 again, then value 1. A field that compares before notifying counts 1, 1,
// 2; one that notifies on every write counts 1, 2, 3.
TEST_P(AppModelFieldWrites, NotifyOnChangeAndNotOnAnEqualWrite) {
    const FieldCase& c = GetParam();
    AppModel model(BootOptions{});
    int notified = 0;
    c.listen(model, notified);
    c.write(model, 0);
    EXPECT_EQ(notified, 1);
    c.write(model, 0);
    EXPECT_EQ(notified, c.everyWrite ? 2 : 1) << "an equal write";
    c.write(model, 1);
    EXPECT_EQ(notified, c.everyWrite ? 3 : 2) << "a change";
}

// Each case stands for one kind of field type, because equality is judged differently for a flag,
// an optional, a map or a list of records. The last three notify without comparing;
// ObjectReference even writes the same null pointer three times and still has to give three
// signals.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AppModelFieldWrites,
    ::testing::Values(
        FieldCase{"Boolean", counting(&AppModel::silenceActiveChanged),
                  [](AppModel& m, int which) { m.setSilenceActive(which == 0); }, false},
        FieldCase{"Text", counting(&AppModel::pairingCodeChanged),
                  [](AppModel& m, int which) { m.setPairingCode(which == 0 ? "123456" : "654321"); }, false},
        FieldCase{"OptionalText", counting(&AppModel::statusMessageChanged),
                  [](AppModel& m, int which) {
                      // Both arms name the optional type because a string and nullopt have no
                      // common type for the conditional. Value 1 clears the field, so going from a
                      // text to nothing has to count as a change.
                      m.setStatusMessage(which == 0 ? std::optional<std::string>("Muted") : std::nullopt);
                  },
                  false},
        FieldCase{"Dictionary", counting(&AppModel::presenceChanged),
                  [](AppModel& m, int which) {
                      // The key stays "foh" and only its flag flips, so the comparison has to look
                      // at the values in the map and not just at its keys or size.
                      m.setPresence({{"foh", which == 0}});
                  },
                  false},
        FieldCase{"ListOfRecords", counting(&AppModel::quickFeedChanged),
                  [](AppModel& m, int which) { m.setQuickFeed({feedEntry(which == 0 ? "Standby" : "Go")}); },
                  false},
        FieldCase{"OptionalDocument", counting(&AppModel::showChanged),
                  [](AppModel& m, int which) { m.setShow(namedShow(which == 0 ? "Matinee" : "Evening")); },
                  false},
        FieldCase{"OptionalEnumeration", counting(&AppModel::panelSectionRequestChanged),
                  [](AppModel& m, int which) {
                      // The optional starts empty, so the first write goes from nothing to a
                      // section and the last from one section to another; both have to notify.
                      m.setPanelSectionRequest(which == 0 ? PanelSection::live : PanelSection::history);
                  },
                  false},
        FieldCase{
            "OptionalDate", counting(&AppModel::timerEndsAtChanged),
            [](AppModel& m, int which) { m.setTimerEndsAt(SystemTime(std::chrono::seconds(100 + which))); },
            false},
        FieldCase{"RowList", counting(&AppModel::deviceRowsChanged),
                  [](AppModel& m, int which) {
                      m.setDeviceRows({{"d1", "Stage left", "foh", which == 0}});
                  },
                  true},
        FieldCase{"ResultRows", counting(&AppModel::echoCalibrationResultsChanged),
                  [](AppModel& m, int which) {
                      // Gives 12.5 for value 0 and 13.5 for value 1, under an unchanged device
                      // name.
                      m.setEchoCalibrationResults({{"Stage left", which + 12.5}});
                  },
                  true},
        FieldCase{"ObjectReference", counting(&AppModel::modelInstallerChanged),
                  [](AppModel& m, int) { m.setModelInstaller(nullptr); }, true}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// ---- Panel meters ----------------------------------------------------------------------------------------

struct LevelCase {
    const char* name;
    std::vector<float> levels; // written one after another, from a fresh 0
    float stored;
    // Counts the signals over the whole series of levels, not just for the last one.
    int notified;
};

std::ostream& operator<<(std::ostream& out, const LevelCase& c) {
    return out << c.name;
}

class PanelMetersLevel : public ::testing::TestWithParam<LevelCase> {};

// A step of 0.005 is ignored and one of 0.02 is stored. Zero is exempt from the threshold, so a
// meter can come fully to rest instead of hanging at a tiny leftover level.
TEST_P(PanelMetersLevel, MovesOnlyPastAHundredthOrBackToZero) {
    const LevelCase& c = GetParam();
    PanelMeters meters;
    int notified = 0;
    QObject::connect(&meters, &PanelMeters::captureLevelChanged, &meters, [&] { ++notified; });
    // The peaks stay empty in each update, so nothing but the level varies.
    for (float level : c.levels)
        meters.update(level, {});
    EXPECT_FLOAT_EQ(meters.captureLevel(), c.stored);
    EXPECT_EQ(notified, c.notified);
}

// FallBackToZeroStored shows the exemption: 0.5 is stored (1), 0.005 is a fall of 0.495 and is
// stored (2), and 0.0 is only 0.005 further down but is stored as well (3). The other way round,
// 0.005 offered to a meter at rest is too small a rise, so the level stays 0 with no signal.
INSTANTIATE_TEST_SUITE_P(Cases, PanelMetersLevel,
                         ::testing::Values(LevelCase{"SmallRiseKept", {0.5f, 0.505f}, 0.5f, 1},
                                           LevelCase{"SmallFallKept", {0.5f, 0.495f}, 0.5f, 1},
                                           LevelCase{"RiseStored", {0.5f, 0.52f}, 0.52f, 2},
                                           LevelCase{"FallBackToZeroStored", {0.5f, 0.005f, 0.0f}, 0.0f, 3},
                                           LevelCase{"TinyLevelFromRestKept", {0.005f}, 0.0f, 0},
                                           LevelCase{"ZeroAgainSilent", {0.0f, 0.0f}, 0.0f, 0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             return std::string(info.param.name);
                         });

struct PeaksCase {
    const char* name;
    // Each entry is one complete update: a bus that it does not name is gone from the meters
    // afterwards.
    std::vector<PanelMeters::BusPeaks> updates;
    PanelMeters::BusPeaks stored;
    int notified;
};

std::ostream& operator<<(std::ostream& out, const PeaksCase& c) {
    return out << c.name;
}

class PanelMetersPeaks : public ::testing::TestWithParam<PeaksCase> {};

// Unlike the capture level, peaks have no threshold to pass. They are rounded first, and the
// rounded map is compared with the stored one, so neighbouring hundredths count as different.
TEST_P(PanelMetersPeaks, RoundToHundredthsAndReplaceOnlyWhenDifferent) {
    const PeaksCase& c = GetParam();
    PanelMeters meters;
    int notified = 0;
    QObject::connect(&meters, &PanelMeters::busPeaksChanged, &meters, [&] { ++notified; });
    for (const auto& peaks : c.updates)
        meters.update(0, peaks);
    // Equal sizes here, together with the lookup of each expected bus below, prove that the two
    // maps hold the same buses; a stale extra bus fails at this line.
    ASSERT_EQ(meters.busPeaks().size(), c.stored.size());
    for (const auto& [bus, peak] : c.stored) {
        // Checked before at(), which would throw on a missing bus instead of giving a readable
        // failure.
        ASSERT_TRUE(meters.busPeaks().count(bus)) << bus;
        EXPECT_FLOAT_EQ(meters.busPeaks().at(bus), peak) << bus;
    }
    EXPECT_EQ(notified, c.notified);
}

// 0.125 has an exact binary form, so it is a true half: 12.5 hundredths go to 13, and -12.5 to
// -13. 0.121 and 0.124 both round to 0.12, so the second update is silent. In ABusGoneNotifies the
// peak of "a" never moves; the loss of "b" alone makes the second signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelMetersPeaks,
    ::testing::Values(
        PeaksCase{"RoundsDown", {{{"a", 0.123f}}}, {{"a", 0.12f}}, 1},
        PeaksCase{
            "HalfRoundsAwayFromZero", {{{"a", 0.125f}, {"b", -0.125f}}}, {{"a", 0.13f}, {"b", -0.13f}}, 1},
        PeaksCase{"SameRoundedPeaksSilent", {{{"a", 0.121f}}, {{"a", 0.124f}}}, {{"a", 0.12f}}, 1},
        PeaksCase{"NextStepNotifies", {{{"a", 0.12f}}, {{"a", 0.13f}}}, {{"a", 0.13f}}, 2},
        PeaksCase{"ABusGoneNotifies", {{{"a", 0.5f}, {"b", 0.5f}}, {{"a", 0.5f}}}, {{"a", 0.5f}}, 2},
        PeaksCase{"NoBusesSilent", {{}, {}}, {}, 0}),
    [](const ::testing::TestParamInfo<PeaksCase>& info) { return std::string(info.param.name); });

// ---- The engine call bridge ------------------------------------------------------------------------------

// Stands in for the engine: answers on a thread of its own, one job after another, like its strand.
struct FakeStrand {
    WorkerThread thread;
    // Counts jobs that have returned, not jobs posted. It is atomic because the worker raises it
    // while the test thread reads it.
    std::atomic<int> ran{0};
    void post(std::function<void()> job) {
        // The count rises while the job object still exists, so a test that needs the job's
        // captures destroyed has to join the thread as well as watch the count.
        thread.run([this, job = std::move(job)] {
            job();
            ++ran;
        });
    }
};

TEST(WorkerThreadStop, FinishRunsEveryQueuedJobInOrderAndStopDropsThoseNotBegun) {
    struct Case {
        const char* name;
        // The type picks the finish() that takes no argument and returns nothing; the overload
        // with a deadline, tested further down, returns a bool.
        void (WorkerThread::*end)();
        // Job 0 has already begun when the end is asked for, so it completes in both cases.
        // finish() then still runs jobs 1 to 3, while stop() drops them.
        std::vector<int> ran;
    };
    const std::vector<Case> cases{{"finish", &WorkerThread::finish, {0, 1, 2, 3}},
                                  {"stop", &WorkerThread::stop, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerThread worker;
        std::vector<int> ran; // written by the worker only, read after the join
        std::promise<void> begun;
        std::promise<void> ending;
        auto ended = ending.get_future().share();
        // The first job holds the worker until the end below has been asked for.
        worker.run([&] {
            begun.set_value();
            ended.wait();
            ran.push_back(0);
        });
        // Queued while job 0 blocks the worker, so none of these can have begun when the end
        // comes.
        for (int i = 1; i < 4; ++i)
            worker.run([&ran, i] { ran.push_back(i); });
        // Without this wait stop() could arrive before job 0 was taken from the queue and drop it
        // too, and the expected {0} would depend on timing.
        begun.get_future().wait();
        // The end waits for job 0, which in turn waits for a promise that this test sets later.
        // Called on the test's own thread it would never return, so it gets a thread of its own.
        std::thread ender([&] { (worker.*c.end)(); });
        // Once a job is refused the end is under way; only then does the first job finish.
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        // Probes with empty jobs until one is refused. Those accepted meanwhile join the queue but
        // write nothing to ran, so they cannot disturb the result.
        while (worker.run([] {}) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Tells a real refusal from a loop that merely ran out of time.
        EXPECT_FALSE(worker.run([] {}));
        ending.set_value();
        // The join comes before ran is read: the vector has no lock, and only the end of the
        // worker makes reading it here correct.
        ender.join();
        EXPECT_EQ(ran, c.ran);
        // After the end: nothing more runs, and ending again returns at once.
        EXPECT_FALSE(worker.run([&ran] { ran.push_back(99); }));
        // Both ways of ending are tried on a worker that has already ended, whichever of them
        // ended it, and neither may block or run anything.
        worker.finish();
        worker.stop();
        EXPECT_EQ(ran, c.ran);
    }
}

TEST(WorkerThreadStop, AFinishWithADeadlineDrainsInTimeOrLetsAStuckJobGoAndDropsTheRest) {
    struct Case {
        const char* name;
        bool stuck;
    };
    for (const Case c : {Case{"drains", false}, Case{"stuck", true}}) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that the test can destroy the worker at a chosen moment, while its
        // first job is still blocked.
        auto worker = std::make_unique<WorkerThread>();
        std::promise<void> begun;
        std::promise<void> releasing;
        auto released = releasing.get_future().share();
        std::promise<void> firstDone;
        auto firstFinished = firstDone.get_future();
        worker->run([&] {
            begun.set_value();
            if (c.stuck) released.wait();
            firstDone.set_value();
        });
        // The later jobs share a token: once they ran or were dropped, only the test holds it.
        auto token = std::make_shared<int>(0);
        std::atomic<int> later{0};
        for (int i = 0; i < 2; ++i)
            worker->run([token, &later] { ++later; });
        // The first job has to be running by now; if it were still queued, the deadline would
        // apply to a job not yet begun and the stuck case would test something else.
        begun.get_future().wait();
        // The stuck job is certain to outlast its 100 ms, so a short limit keeps the test quick.
        // The draining case gets the full deadline, so a slow machine does not turn it into a
        // failure. The result tells whether all the work was done.
        const bool drained = worker->finish(c.stuck ? 100ms : kDeadline);
        EXPECT_EQ(drained, !c.stuck);
        // Read as soon as finish() returns: by then the queued closures, each with its copy of the
        // token, must already be destroyed and not just marked as cancelled.
        EXPECT_EQ(token.use_count(), 1) << "a job queued behind the first is still held";
        EXPECT_EQ(later.load(), c.stuck ? 0 : 2);
        EXPECT_FALSE(worker->run([] {}));
        // The worker goes at once, also while its thread is still stuck in a job.
        worker.reset();
        // Released only after the worker object is gone. Were its destructor to wait for the stuck
        // job, the test would hang at the line above.
        releasing.set_value();
        // The job refers to promises and futures local to this loop pass, so its end has to be
        // awaited before they go out of scope.
        EXPECT_EQ(firstFinished.wait_for(kDeadline), std::future_status::ready);
        // Looked at again after the release: the freed thread must not pick up the jobs that were
        // dropped.
        EXPECT_EQ(later.load(), c.stuck ? 0 : 2);
    }
}

TEST(EngineCallBridge, AnswersComeBackOnTheMainThreadInCallOrder) {
    QObject owner;
    FakeStrand strand;
    std::vector<int> answers;
    std::vector<std::string> failures;
    bool offMain = false;
    const auto main = std::this_thread::get_id();
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        // The second argument receives a done callback and hands it to the strand; the third takes
        // the answer and the last a failure. All 300 calls are made before the event loop turns,
        // so the answers pile up and their order is really tested.
        callEngine<int>(
            &owner, [&strand, i](std::function<void(int)> done) { strand.post([done, i] { done(i); }); },
            [&](int value) {
                offMain = offMain || std::this_thread::get_id() != main;
                answers.push_back(value);
            },
            [&](const std::string& error) { failures.push_back(error); });
    }
    // Turning the event loop is what delivers the answers; the wait ends early only if the
    // deadline passes.
    ASSERT_TRUE(test::runUntil([&] { return answers.size() == kCalls; }, kDeadline));
    // The strand answers in the order of posting, so answer i at place i shows that the way back
    // to the main thread keeps that order.
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(answers[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(offMain);
    EXPECT_TRUE(failures.empty());
}

TEST(EngineCallBridge, AnEngineThatDropsTheAnswerOrACallThatThrowsGivesAFailure) {
    struct Case {
        const char* name;
        std::function<void(FakeStrand&, std::function<void()>)> ask;
        std::string failure;
    };
    // In the first two cases done is destroyed without being called, once on the strand's thread
    // and once before the asking function returns. The loss of the callback is the only sign the
    // bridge gets, and it has to become kEngineSilent. An exception passes on its own text
    // instead.
    const std::vector<Case> cases{
        {"dropped on the strand",
         [](FakeStrand& strand, std::function<void()> done) { strand.post([done] {}); }, kEngineSilent},
        {"dropped at once", [](FakeStrand&, std::function<void()>) {}, kEngineSilent},
        {"thrown", [](FakeStrand&, std::function<void()>) { throw std::runtime_error("engine gone"); },
         "engine gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        FakeStrand strand;
        int answered = 0;
        std::vector<std::string> failures;
        bool failedOffMain = false;
        const auto main = std::this_thread::get_id();
        // With no template arguments the answer carries no value, so done and the answer callback
        // take none either.
        callEngine<>(
            &owner, [&](std::function<void()> done) { c.ask(strand, std::move(done)); }, [&] { ++answered; },
            [&](const std::string& error) {
                failedOffMain = failedOffMain || std::this_thread::get_id() != main;
                failures.push_back(error);
            });
        // Never inside the call itself: the caller always hears back on a later turn.
        EXPECT_TRUE(failures.empty());
        ASSERT_TRUE(test::runUntil([&] { return !failures.empty(); }, kDeadline));
        // Gives a second failure or a late answer the chance to arrive; the exact comparison below
        // then shows that one call ends in exactly one outcome.
        test::runPending();
        EXPECT_EQ(failures, std::vector<std::string>{c.failure});
        EXPECT_EQ(answered, 0);
        EXPECT_FALSE(failedOffMain);
    }
}

TEST(EngineCallBridge, NothingRunsForAnOwnerThatIsGone) {
    // The owner goes while answers are still on the strand, and while others already wait on the main
    // thread: none of them may touch it.
    auto owner = std::make_unique<QObject>();
    FakeStrand strand;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // Raised by answers and failures alike, so it stays 0 only if neither kind of callback runs.
    int ran = 0;
    constexpr int kEarly = 20;
    for (int i = 0; i < kEarly; ++i)
        callEngine<int>(
            owner.get(), [&strand, i](std::function<void(int)> done) { strand.post([done, i] { done(i); }); },
            [&ran](int) { ++ran; }, [&ran](const std::string&) { ++ran; });
    // Waited for without turning the event loop: the early answers stay queued on the main thread.
    std::promise<void> earlyAnswered;
    // The strand keeps its order, so once this marker job runs the 20 early jobs before it have
    // given their answers.
    strand.post([&earlyAnswered] { earlyAnswered.set_value(); });
    ASSERT_EQ(earlyAnswered.get_future().wait_for(kDeadline), std::future_status::ready);
    // The first of these jobs waits at the gate and holds the strand, so all 20 are still
    // unanswered when the owner is destroyed.
    for (int i = 0; i < 20; ++i)
        callEngine<int>(
            owner.get(),
            [&strand, open, i](std::function<void(int)> done) {
                strand.post([done, open, i] {
                    open.wait();
                    // Even numbers answer and odd ones let done go uncalled, so both the answer
                    // and the failure path meet the missing owner.
                    if (i % 2 == 0) done(i); // the odd ones are dropped
                });
            },
            [&ran](int) { ++ran; }, [&ran](const std::string&) { ++ran; });
    owner.reset();
    gate.set_value();
    // 41 jobs in all: 20 early ones, the marker and 20 behind the gate.
    ASSERT_TRUE(test::runUntil([&] { return strand.ran.load() == 41; }, kDeadline));
    // Joined: the dropped callbacks are gone too, and their failures queued.
    strand.thread.stop();
    test::runPending();
    // Has a meaning only after the join and the turn of the event loop above; before them a
    // callback could still be on its way.
    EXPECT_EQ(ran, 0);
}

// ---- A booted model: loops and pulls ---------------------------------------------------------------------

class AppModelLive : public ::testing::Test {
protected:
    BootOptions options() const { return test::quietBootOptions(home.path); }

    // The boot reports its end through a callback, so the event loop is turned until it comes. A
    // callback alone does not mean success, so the running server is checked separately.
    std::unique_ptr<AppModel> booted(BootOptions o) {
        auto model = std::make_unique<AppModel>(std::move(o));
        bool finished = false;
        model->boot([&] { finished = true; });
        test::requireBooted(test::runUntil([&] { return finished; }, kDeadline), "the boot never finished");
        test::requireBooted(model->serverRunning(), "the server is not running");
        return model;
    }

    // Runs the pulls asked for to their end.
    static void settle(AppModel& model) {
        // An ASSERT can only return from a function without a result, which is why settle() gives
        // none. A caller goes on after a timeout here, with the failure recorded.
        ASSERT_TRUE(test::runUntil([&] { return !model.pullInFlight(); }, kDeadline));
        test::runPending();
    }

    // Waits for an engine operation, off the main thread's loop.
    template <class Call>
    static void onEngine(Call call) {
        // Blocks the main thread until the operation has completed, so no pull answer can reach
        // the model meanwhile. It works only for operations that call back on a thread other than
        // this one; otherwise the wait would never end.
        std::promise<void> done;
        call([&done] { done.set_value(); });
        done.get_future().wait();
    }

    // GoogleTest builds a fresh fixture for each test, so each starts from its own directory, and
    // the member outlives the models held as locals in the test bodies.
    test::TempDir home;
};

TEST_F(AppModelLive, TheLoopsRunFromTheBootUntilTheStop) {
    auto model = booted(options());
    EXPECT_TRUE(model->pullLoopRunning());
    EXPECT_TRUE(model->meterLoopRunning());
    EXPECT_TRUE(model->healthLoopRunning());
    model->setMeterLoopEnabled(false);
    EXPECT_FALSE(model->meterLoopRunning());
    model->setMeterLoopEnabled(true);
    EXPECT_TRUE(model->meterLoopRunning());
    // Without console outputs and without audio, a meter tick leaves the meters at rest.
    int meterChanges = 0;
    QObject::connect(model->meters(), &PanelMeters::busPeaksChanged, model.get(), [&] { ++meterChanges; });
    QObject::connect(model->meters(), &PanelMeters::captureLevelChanged, model.get(),
                     [&] { ++meterChanges; });
    // Called directly instead of waiting for the loop, so the check does not depend on the timer.
    model->meterTick();
    EXPECT_EQ(meterChanges, 0);
    EXPECT_TRUE(model->meters()->busPeaks().empty());

    model->shutdown();
    EXPECT_FALSE(model->pullLoopRunning() || model->meterLoopRunning() || model->healthLoopRunning());
    // A pull after the stop asks the engine nothing.
    model->refreshShow();
    EXPECT_FALSE(model->pullInFlight());

    // The headless station keeps the meters off until asked.
    BootOptions headless = options();
    // The first model has shut down but its object still exists, so the second station gets a data
    // directory of its own.
    headless.dataDirectory = home.path / "headless";
    // Switches off the meters alone; the pull loop must still start with the boot.
    headless.meterLoop = false;
    auto quiet = booted(headless);
    EXPECT_TRUE(quiet->pullLoopRunning());
    EXPECT_FALSE(quiet->meterLoopRunning());
    quiet->setMeterLoopEnabled(true);
    EXPECT_TRUE(quiet->meterLoopRunning());
}

// A sound card plugged in while the station runs: the console outputs' notice, from their own thread,
// becomes the three refreshes on the main thread.
TEST_F(AppModelLive, AnAudioDeviceChangeRefreshesTheDeviceListsOnTheMainThread) {
    // Declared before the model, so it is destroyed after it and the console outputs have a server
    // for as long as they exist.
    testing::JackServer server;
    BootOptions o = options();
    o.consoles = true;
    auto model = booted(std::move(o));
    ASSERT_TRUE(model->consoleManager());
    const auto main = std::this_thread::get_id();
    bool offMain = false;
    int refreshes = 0;
    // The three signals have the same member pointer type, which lets one loop connect them all.
    for (auto signal :
         {&AppModel::consoleStatusChanged, &AppModel::inputDevicesChanged, &AppModel::outputDevicesChanged})
        QObject::connect(model.get(), signal, model.get(), [&] {
            offMain = offMain || std::this_thread::get_id() != main;
            ++refreshes;
        });
    const auto hasOutput = [&](const std::string& uid) {
        for (const auto& device : model->outputDevices())
            if (device.uid == uid) return true;
        return false;
    };
    // Establishes that the card is absent at first, so its later presence can only come from the
    // change made below.
    EXPECT_FALSE(hasOutput("fakecard"));

    testing::JackFakeDevice card(server.name(), "fakecard", 2);
    ASSERT_TRUE(test::runUntil([&] { return hasOutput("fakecard"); }, kDeadline))
        << "the new sound card never reached the model";
    // A lower bound, because one change of devices may be announced more than once.
    EXPECT_GE(refreshes, 3);
    EXPECT_FALSE(offMain);
    // The server's own card is listed for capture; no device choice is stored, so the system default stays.
    ASSERT_FALSE(model->inputDevices().empty());
    EXPECT_EQ(model->inputDevices().front().uid, "system");
    EXPECT_FALSE(model->stationMicUID());
    EXPECT_FALSE(model->stationSpeakerUID());
    // Shut down explicitly while the card and the server are still there; at the end of the test
    // the card, declared last, would otherwise be the first to go, under a running model.
    model->shutdown();
}

TEST_F(AppModelLive, TheInjectedClockStampsTheServerStart) {
    const SystemTime then = SystemTime(std::chrono::seconds(1800000000));
    BootOptions o = options();
    // Captures the time by value, so the clock stays valid wherever and whenever it is called. It
    // never advances, which is why the checks below can ask for exact equality.
    o.clock = [then] { return then; };
    auto model = booted(std::move(o));
    EXPECT_EQ(model->serverStartedAt(), then);
    EXPECT_EQ(model->now(), then);
}

TEST_F(AppModelLive, APullAppliesOnlyTheNewestAnswer) {
    auto model = booted(options());
    // Pulls left over from the boot are finished before the signal is connected, so they cannot
    // add names to the list below.
    settle(*model);
    const std::string id = model->show()->id;
    const auto engine = model->engine();
    std::vector<std::string> shown;
    // Records each name the field passes through, in order, so an outdated "First" that is soon
    // replaced would still be seen.
    QObject::connect(model.get(), &AppModel::showChanged, model.get(),
                     [&] { shown.push_back(model->show()->name); });

    // The first pull reads "First"; "Second" is set behind it and a second pull is asked for while the first
    // is under way. Only the second pull's answer may reach the field.
    onEngine([&](auto done) { engine->renameShow(id, "First", done); });
    model->refreshShow();
    // The main thread is blocked during this call, so the first pull's answer cannot be applied
    // before the newer request is made. That makes the overlap certain and not a matter of timing.
    onEngine([&](auto done) { engine->renameShow(id, "Second", done); });
    model->refreshShow();
    // One more request on top of the second must not show as a second change, since the list may
    // hold "Second" only once.
    model->refreshShow();
    settle(*model);
    EXPECT_EQ(shown, std::vector<std::string>{"Second"});
    EXPECT_EQ(model->show()->name, "Second");
}

// Requests that keep coming while every pull is under way (a busy link asking after each message) still let
// answers through: at most one in a row is dropped.
TEST_F(AppModelLive, PullsAskedForWithoutPauseAreStillApplied) {
    auto model = booted(options());
    settle(*model);
    const std::string id = model->show()->id;
    const auto engine = model->engine();
    // Changes the name in the engine only; the model can learn of it through a pull and in no
    // other way.
    onEngine([&](auto done) { engine->renameShow(id, "Renamed", done); });

    QTimer asking;
    // A timer with interval 0 fires on each turn of the event loop, so new requests keep
    // overtaking the pulls under way. A model that dropped every overtaken answer would never show
    // the new name.
    asking.setInterval(0);
    QObject::connect(&asking, &QTimer::timeout, model.get(), [&] { model->refreshShow(); });
    asking.start();
    EXPECT_TRUE(test::runUntil([&] { return model->show()->name == "Renamed"; }, kDeadline));
    asking.stop();
}

TEST_F(AppModelLive, APullOfAnUnchangedEngineNotifiesNothingAndSortsTheDevicesByName) {
    // Devices the engine knows from the store, in an order of their own; one name in two Unicode forms.
    {
        // The inner block closes this store before the boot opens the same directory.
        const auto directory = *options().dataDirectory;
        ShowStore store(directory);
        store.upsertDevice("d1", "b", "foh");
        store.upsertDevice("d2", "Zed", "foh");
        store.upsertDevice("d3", "", "foh");
        store.upsertDevice("d4", "\xC3\xA9", "foh");  // é composed
        store.upsertDevice("d5", "e\xCC\x81", "foh"); // é decomposed
        store.upsertDevice("d6", "B", "foh");
        store.upsertDevice("d7", "a", "foh");
    }
    auto model = booted(options());
    model->refreshShow();
    model->refreshDevices();
    settle(*model);

    // Code points of the composed forms: empty first, upper-case Latin before lower-case, the two forms of
    // "é" equal and in the engine's order.
    std::vector<std::string> names;
    for (const auto& row : model->deviceRows())
        names.push_back(row.name);
    // Guards the range of five and the indexes 5 and 6 used below, which would reach past a
    // shorter list.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"", "B", "Zed", "a", "b"}));
    std::vector<std::string> accented;
    // The engine's own list gives the order that the two equal names must keep. It is awaited
    // without turning the event loop, so the answer has to come on the engine's thread.
    std::promise<std::vector<ShowEngine::DeviceListEntry>> listed;
    model->engine()->deviceList([&](auto rows) { listed.set_value(std::move(rows)); });
    for (const auto& row : listed.get_future().get())
        if (row.deviceId == "d4" || row.deviceId == "d5") accented.push_back(row.deviceId);
    // Compares ids and not names, because the two forms count as equal in the sort and only the
    // ids tell which device came first.
    EXPECT_EQ((std::vector<std::string>{model->deviceRows()[5].deviceId, model->deviceRows()[6].deviceId}),
              accented);
    ASSERT_EQ(model->deviceStatuses().size(), 7u);
    EXPECT_EQ(model->deviceStatuses().front().name, "");

    int notified = 0;
    // Connected only after the first pulls have settled, so that filling the fields does not
    // count.
    for (auto signal : {&AppModel::showChanged, &AppModel::setlistStateChanged, &AppModel::deviceRowsChanged,
                        &AppModel::deviceStatusesChanged})
        QObject::connect(model.get(), signal, model.get(), [&] { ++notified; });
    // Each round is settled before the next, so its answers really come back and are not just
    // overtaken by newer requests.
    for (int round = 0; round < 3; ++round) {
        model->refreshShow();
        model->refreshDevices();
        model->pullTick();
        settle(*model);
    }
    // Writing deviceRows notifies even for an equal list, as the RowList case above shows. Silence
    // here therefore means that the pull compares for itself and leaves out the write when nothing
    // has changed.
    EXPECT_EQ(notified, 0);
}

} // namespace
} // namespace ov
