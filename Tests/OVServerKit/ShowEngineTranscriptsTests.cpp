// Transcription of talk: partial transcripts while a device talks and the final one at release, through the
// real speech server with a tiny model; with a stand-in server, which recordings are sent at all, results
// that come back too late, a service detached mid-request and talks that end other than by release; and
// the recent list with its bound.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/MediaTestDevice.hpp"
#include "Support/AudioFrames.hpp"
#include "Support/Eventually.hpp"
#include "Support/Files.hpp"

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVTranscribe/TinyWhisperModel.hpp"
#include "OVTranscribe/TranscriptionService.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Service = TranscriptionService;
using testing::MediaTestDevice;

using test::kFrame;

using test::eventually;

// The speech server that scripts/setup-whisper.sh builds, where the service looks for it.
fs::path whisperServer(const fs::path& dataDirectory) {
    if (const char* override = std::getenv(Service::kEngineOverride); override && *override) return override;
    for (const auto& candidate : Service::engineCandidates(dataDirectory))
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return {};
}

// The stand-in reads its behaviour from the "model" file for every request: replaced whole, never half
// written.
void writeBehaviour(const fs::path& path, const json::Json& behaviour) {
    writeFile(path.string() + ".tmp", behaviour.dump());
    fs::rename(path.string() + ".tmp", path);
}

std::shared_ptr<Service> fakeService(const fs::path& dir, const json::Json& behaviour, bool started = true) {
    writeBehaviour(dir / "behaviour.json", behaviour);
    Service::Configuration c(OV_TEST_FAKE_WHISPER_SERVER, dir / "behaviour.json");
    c.threads = 4;
    c.readyTimeoutSec = 20;
    c.probeIntervalSec = 0.05;
    c.clipTimeoutSec = 20;
    c.pidFile = dir / "whisper-server.pid";
    auto service = std::make_shared<Service>(c);
    if (started) service->start();
    return service;
}

// Voice-like frames: a few partials under a slow envelope.
std::vector<std::int16_t> voiceFrame(std::uint32_t sequence) {
    std::vector<std::int16_t> frame(kFrame);
    const double envelope = 0.5 + 0.5 * std::sin(0.05 * sequence);
    for (std::size_t i = 0; i < kFrame; ++i) {
        const double t = (static_cast<double>(sequence) * kFrame + static_cast<double>(i)) / 48000.0;
        const double v = std::sin(2 * M_PI * 160 * t) + 0.5 * std::sin(2 * M_PI * 720 * t) +
                         0.25 * std::sin(2 * M_PI * 2400 * t);
        frame[i] = static_cast<std::int16_t>(4000 * envelope * v);
    }
    return frame;
}

// The engine's wait between two looks at a rolling recording.
constexpr auto kPartialInterval = 1500ms;

// How a scene's time passes. `live`: the media engine runs its own 10 ms tick and the engine's waits run on
// real time, as for a device talking to the real speech server. `stepped`: the test runs each tick, so a
// recording holds exactly what the test fed, and moves the engine's time itself, so a rolling look comes
// exactly when the test says.
enum class Pace : std::uint8_t { live, stepped };

EngineHarness::Setup sceneSetup(Pace pace) {
    EngineHarness::Setup setup;
    setup.manualTimers = pace == Pace::stepped;
    return setup;
}

// The demo show with a talker (foh) whose button speaks to monitors, the station's own device in
// production and a bystander on stage.
class TalkScene {
public:
    explicit TalkScene(Pace pace) : h(sceneSetup(pace)) {
        if (pace == Pace::live)
            h.media->start(0);
        else
            MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
        talker = h.join("d-foh", "foh");
        listener = h.join("d-mon", "monitors");
        station = h.join("mac-station", "production", {}, "127.0.0.1");
        bystander = h.join("d-stage", "stage");
        voice = std::make_unique<MediaTestDevice>(talker->payloads<MediaGrantPayload>().at(0));
    }

    void attach(std::shared_ptr<Service> service) {
        h.run([&](auto done) { h.engine->attachTranscription(std::move(service), done); });
    }

    // A talk of `who` through one of its buttons; what was sent so far is forgotten.
    std::string startTalk(FakeConnection* who = nullptr, const std::string& button = "b-foh-monitors") {
        if (!who) who = talker.get();
        h.send(*who, ClientMessage{PttStartPayload{button, std::nullopt, std::nullopt}});
        auto granted = who->last<PttGrantedPayload>();
        EXPECT_TRUE(granted);
        for (auto* c : {talker.get(), listener.get(), station.get(), bystander.get()})
            c->clear();
        return granted ? granted->sessionId : std::string();
    }

    void release(const std::string& sessionId) { h.send(*talker, ClientMessage{PttStopPayload{sessionId}}); }

    // One voice datagram per tick, each handled by the engine before the tick runs.
    void tick(int count) {
        for (int i = 0; i < count; ++i) {
            voice->sendVoice(sequence, voiceFrame(sequence));
            sequence += 1;
            handled += 1;
            ASSERT_TRUE(
                eventually([&] { return MediaEngineTestAccess::datagramsHandled(*h.media) >= handled; }, 5s));
            MediaEngineTestAccess::runTick(*h.media);
        }
    }

    // Stepped: the rolling looks due one interval on run, and what they set off has come back.
    void look() {
        h.advance(kPartialInterval);
        h.settle();
    }

    // Talks at the device's own pace while the engine's mix thread runs.
    void speak(std::chrono::milliseconds duration) {
        auto next = Clock::now();
        for (auto end = next + duration; next < end; next += 10ms) {
            voice->sendVoice(sequence, voiceFrame(sequence));
            sequence += 1;
            std::this_thread::sleep_until(next + 10ms);
        }
    }

    std::optional<std::size_t> captured(const std::string& sessionId) {
        auto recording = h.media->snapshotCapture(sessionId);
        if (!recording) return std::nullopt;
        return recording->size();
    }

    bool rolling(const std::string& sessionId) {
        bool found = false;
        ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
            found = core.rollingTranscriptions.contains(sessionId);
        });
        return found;
    }

    // True once the session's rolling task has no wait pending (its look has run, or it never rolled).
    bool lookDone(const std::string& sessionId) {
        bool pending = false;
        ShowEngineTestAccess::onCore(
            *h.engine, [&](ShowEngine::Core& core) { pending = core.rollingWaits.contains(sessionId); });
        return !pending;
    }

    std::vector<TranscriptPayload> recent() {
        return h.get<std::vector<TranscriptPayload>>([&](auto done) { h.engine->recentTranscripts(done); });
    }

    static bool heardFinal(const FakeConnection& c) {
        for (const auto& t : c.payloads<TranscriptPayload>())
            if (t.status == TranscriptStatus::final) return true;
        return false;
    }

    EngineHarness h;
    std::shared_ptr<FakeConnection> talker, listener, station, bystander;
    std::unique_ptr<MediaTestDevice> voice;
    std::uint32_t sequence = 1;
    std::uint64_t handled = 0;
};

// ---- With the real speech server
// -----------------------------------------------------------------------------------------

TEST(ShowEngineTranscripts, TalkIsTranscribedWhileItRunsAndOnceMoreAtRelease) {
    TalkScene s(Pace::live);
    const fs::path server = whisperServer(s.h.dir.path);
    ASSERT_FALSE(server.empty()) << "whisper-server is missing: run scripts/setup-whisper.sh (make test runs "
                                    "it), or set OV_WHISPER_SERVER";
    writeTinyWhisperModel(s.h.dir.path / "model.bin", " shalom");
    Service::Configuration c(server, s.h.dir.path / "model.bin");
    c.language = "en";
    c.threads = 2;
    c.readyTimeoutSec = 30;
    c.pidFile = s.h.dir.path / "whisper-server.pid";
    auto service = std::make_shared<Service>(c);
    service->start();
    s.attach(service);

    const std::string id = s.startTalk();
    ASSERT_TRUE(s.rolling(id));
    // Four seconds of talk at least, and on until the first partial has come back (at most twenty): a
    // loaded machine transcribes slower than the talk runs.
    s.speak(4000ms);
    for (int second = 4; second < 20 && s.listener->payloads<TranscriptPayload>().empty(); ++second)
        s.speak(1000ms);
    const auto whileTalking = s.listener->payloads<TranscriptPayload>();
    s.release(id);
    EXPECT_FALSE(s.rolling(id));
    EXPECT_EQ(s.captured(id), std::nullopt) << "the release takes the recording out of the media engine";
    ASSERT_TRUE(eventually([&] { return TalkScene::heardFinal(*s.listener); }, 30s)) << "no final transcript";
    s.h.sync();

    ASSERT_FALSE(whileTalking.empty()) << "no partial transcript while the device talked";
    const TranscriptPayload expected{"transcript-" + id, id,           "foh", {"monitors"},
                                     "shalom",           std::nullopt, "en",  TranscriptStatus::partial};
    for (const auto& t : whileTalking) {
        auto withoutConfidence = t;
        withoutConfidence.confidence.reset();
        EXPECT_EQ(withoutConfidence, expected);
    }
    // Everything the listener got is this one transcript, updated in place and then made final.
    const auto heard = s.listener->payloads<TranscriptPayload>();
    ASSERT_GT(heard.size(), whileTalking.size());
    EXPECT_EQ(heard.back().status, TranscriptStatus::final);
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const auto& t) { return t.status == TranscriptStatus::final; }),
              1);
    for (const auto& t : heard)
        EXPECT_EQ(t.id, "transcript-" + id);
    const auto last = heard.back();
    ASSERT_TRUE(last.confidence);
    EXPECT_GT(*last.confidence, 0.0);
    EXPECT_LE(*last.confidence, 1.0);

    // The talking role and production hear it although neither is a target; the bystander does not.
    EXPECT_EQ(s.talker->last<TranscriptPayload>(), last);
    EXPECT_EQ(s.station->last<TranscriptPayload>(), last);
    EXPECT_TRUE(s.bystander->payloads<TranscriptPayload>().empty());

    EXPECT_EQ(s.recent(), std::vector<TranscriptPayload>{last});
    const auto stored = s.h.store->recentTranscripts(10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "transcript-" + id);
    EXPECT_EQ(stored[0].sessionId, id);
    EXPECT_EQ(stored[0].fromRoleId, "foh");
    EXPECT_EQ(stored[0].targetRoleIds, std::vector<std::string>{"monitors"});
    EXPECT_EQ(stored[0].text, "shalom");
    EXPECT_EQ(stored[0].confidence, last.confidence);
    EXPECT_EQ(stored[0].language, std::optional<std::string>("en"));
    // UTC with whole seconds: the text reads back to itself.
    const auto created = iso8601::parse(stored[0].createdAt);
    ASSERT_TRUE(created) << stored[0].createdAt;
    EXPECT_EQ(iso8601::format(*created), stored[0].createdAt);
    // Transcripts are not event-log entries.
    for (const auto& type : s.h.logTypes())
        EXPECT_EQ(type.find("TRANSCRIPT"), std::string::npos) << type;
}

// ---- Which recordings are sent
// -------------------------------------------------------------------------------------------

TEST(ShowEngineTranscripts, AReleasedRecordingIsTranscribedFromOneHundredTwentyMilliseconds) {
    struct Case {
        int ticks;
        bool transcribed;
    };
    for (const auto& c : {Case{10, false}, Case{12, true}}) {
        SCOPED_TRACE(c.ticks);
        TalkScene s(Pace::stepped);
        const auto requests = s.h.dir.path / "request.txt";
        s.attach(fakeService(s.h.dir.path, {{"requestLog", requests.string()}}));
        const std::string id = s.startTalk();
        s.tick(c.ticks);
        ASSERT_EQ(s.captured(id), std::size_t(c.ticks) * kFrame);
        s.release(id);
        EXPECT_EQ(s.captured(id), std::nullopt);

        if (c.transcribed) {
            ASSERT_TRUE(eventually([&] { return TalkScene::heardFinal(*s.listener); }, 15s));
            s.h.sync();
            const auto heard = s.listener->last<TranscriptPayload>();
            EXPECT_EQ(heard->text, "ok");
            EXPECT_EQ(heard->confidence, std::nullopt) << "the stand-in gives no confidence";
            EXPECT_EQ(heard->language, std::optional<std::string>("he"));
        } else {
            // The look that was due has run, and whatever the release set off has come back.
            s.look();
            EXPECT_TRUE(s.lookDone(id));
            EXPECT_FALSE(fs::exists(requests)) << "a 100 ms talk went to the speech server";
            EXPECT_TRUE(s.listener->payloads<TranscriptPayload>().empty());
            EXPECT_TRUE(s.recent().empty());
        }
    }
}

TEST(ShowEngineTranscripts, TheRollingTaskSendsARecordingOnlyOnceItHasGrown) {
    TalkScene s(Pace::stepped);
    const auto behaviour = s.h.dir.path / "behaviour.json";
    const auto requests = s.h.dir.path / "request.txt";
    // The server hears nothing: nothing is published, and the same samples are not sent again.
    s.attach(
        fakeService(s.h.dir.path, {{"requestLog", requests.string()}, {"inferenceBody", R"({"text":""})"}}));
    const std::string id = s.startTalk();
    s.tick(50);
    s.look();
    ASSERT_TRUE(fs::exists(requests));
    fs::remove(requests);
    // Two more looks.
    s.look();
    s.look();
    EXPECT_FALSE(fs::exists(requests)) << "an empty result was asked for again";
    EXPECT_TRUE(s.listener->payloads<TranscriptPayload>().empty());

    // Grown: sent and published.
    writeBehaviour(behaviour, {{"requestLog", requests.string()}, {"inferenceBody", R"({"text":"go"})"}});
    s.tick(10);
    s.look();
    ASSERT_FALSE(s.listener->payloads<TranscriptPayload>().empty());
    EXPECT_EQ(s.listener->last<TranscriptPayload>()->status, TranscriptStatus::partial);
    EXPECT_EQ(s.listener->last<TranscriptPayload>()->text, "go");
    ASSERT_TRUE(fs::exists(requests));
    fs::remove(requests);
    s.look();
    s.look();
    EXPECT_FALSE(fs::exists(requests)) << "a recording that had not grown was sent again";
    EXPECT_EQ(s.listener->payloads<TranscriptPayload>().size(), 1u);
    EXPECT_TRUE(s.rolling(id));
}

TEST(ShowEngineTranscripts, WithoutAReadyServiceNothingRollsAndTheRecordingIsDropped) {
    struct Case {
        const char* name;
        bool attach;
    };
    for (const auto& c : {Case{"no service", false}, Case{"service not started", true}}) {
        SCOPED_TRACE(c.name);
        TalkScene s(Pace::stepped);
        if (c.attach) s.attach(fakeService(s.h.dir.path, json::Json::object(), false));
        const std::string id = s.startTalk();
        EXPECT_FALSE(s.rolling(id));
        EXPECT_TRUE(s.lookDone(id));
        s.tick(50);
        s.release(id);
        EXPECT_EQ(s.captured(id), std::nullopt);
        EXPECT_TRUE(s.listener->payloads<TranscriptPayload>().empty());
    }
}

// ---- Results that must not be published
// ----------------------------------------------------------------------------------

TEST(ShowEngineTranscripts, APartialThatReturnsAfterTheReleaseIsNotPublished) {
    TalkScene s(Pace::stepped);
    const auto behaviour = s.h.dir.path / "behaviour.json";
    const auto requests = s.h.dir.path / "request.txt";
    s.attach(fakeService(s.h.dir.path, {{"requestLog", requests.string()},
                                        {"inferenceBody", R"({"text":"late"})"},
                                        {"inferenceDelayMs", 2000}}));
    const std::string id = s.startTalk();
    s.tick(50);
    // The rolling request is on its way; the stand-in answers one request at a time, so the final one
    // is answered only after it, and with the text written now.
    s.h.advance(kPartialInterval);
    ASSERT_TRUE(eventually([&] { return fs::exists(requests); }, 10s));
    writeBehaviour(behaviour, {{"inferenceBody", R"({"text":"final words"})"}});
    s.release(id);
    // Both answers have come back.
    s.h.settle();
    ASSERT_TRUE(TalkScene::heardFinal(*s.listener));

    const auto heard = s.listener->payloads<TranscriptPayload>();
    ASSERT_EQ(heard.size(), 1u) << "the late partial was published";
    EXPECT_EQ(heard[0].text, "final words");
    EXPECT_EQ(heard[0].status, TranscriptStatus::final);
    const auto recent = s.recent();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].status, TranscriptStatus::final);
}

TEST(ShowEngineTranscripts, DetachingDuringRequestsPublishesNothing) {
    TalkScene s(Pace::stepped);
    const auto requests = s.h.dir.path / "request.txt";
    const auto arrivals = s.h.dir.path / "arrivals.txt";
    // The stand-in answers nothing until the test removes this file.
    const auto hold = s.h.dir.path / "hold";
    writeFile(hold, "");
    auto service = fakeService(s.h.dir.path, {{"requestLog", requests.string()},
                                              {"arrivals", arrivals.string()},
                                              {"holdWhile", hold.string()},
                                              {"inferenceBody", R"({"text":"too late"})"}});
    const std::weak_ptr<Service> watched = service;
    s.attach(service);
    // Three talks at once: the stand-in answers one request at a time and the pool has two workers, so
    // one pass is in a request, one waits for the server and one waits for a worker.
    const std::vector<std::string> ids{s.startTalk(), s.startTalk(s.listener.get(), "b-monitors-foh"),
                                       s.startTalk(s.bystander.get(), "btn-stage-production")};
    s.tick(50);
    s.h.advance(kPartialInterval);
    const auto arrived = [&] {
        std::ifstream in(arrivals);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    ASSERT_TRUE(eventually([&] { return fs::exists(requests) && arrived() == 2; }, 10s))
        << arrived() << " requests reached the stand-in";

    s.h.run([&](auto done) { s.h.engine->detachTranscription(done); });
    // The passes under way now hold the last reference to the service.
    service.reset();
    for (const auto& id : ids)
        EXPECT_FALSE(s.rolling(id));
    ShowEngineTestAccess::onCore(*s.h.engine,
                                 [](ShowEngine::Core& core) { EXPECT_TRUE(core.rollingWaits.empty()); });
    // The answers go now, to passes that no longer have anywhere to publish them.
    fs::remove(hold);
    ASSERT_TRUE(eventually([&] { return watched.expired(); }, 30s)) << "the requests never ended";
    s.h.sync();
    for (auto* c : {s.talker.get(), s.listener.get(), s.station.get(), s.bystander.get()})
        EXPECT_TRUE(c->payloads<TranscriptPayload>().empty());
    EXPECT_TRUE(s.recent().empty());

    // Released without a service: the recording is dropped and nothing follows.
    s.tick(10);
    s.release(ids[0]);
    EXPECT_EQ(s.captured(ids[0]), std::nullopt);
    s.h.sync();
    EXPECT_TRUE(s.listener->payloads<TranscriptPayload>().empty());
}

TEST(ShowEngineTranscripts, ATalkEndedOtherThanByReleaseStopsRollingAndLeavesNoRecording) {
    struct Case {
        const char* name;
        std::function<void(TalkScene&)> end;
    };
    const std::vector<Case> cases{
        {"forced mute", [](TalkScene& s) { s.h.run([&](auto d) { s.h.engine->forceMute("d-foh", d); }); }},
        {"silence", [](TalkScene& s) { s.h.run([&](auto d) { s.h.engine->setSilence(true, d); }); }},
        {"disconnect",
         [](TalkScene& s) {
             s.h.engine->connectionClosed(s.talker->id());
             s.h.sync();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TalkScene s(Pace::stepped);
        const auto requests = s.h.dir.path / "request.txt";
        s.attach(fakeService(s.h.dir.path, {{"requestLog", requests.string()}}));
        const std::string id = s.startTalk();
        s.tick(50);
        ASSERT_TRUE(s.rolling(id));
        c.end(s);
        ASSERT_TRUE(
            s.h.get<std::vector<ActiveSession>>([&](auto d) { s.h.engine->activeSessions(d); }).empty());
        EXPECT_FALSE(s.rolling(id));
        EXPECT_EQ(s.captured(id), std::nullopt) << "the recording would go on taking the device's talk";

        // The look that was due finds the session gone: no request, no partial, no final.
        s.look();
        EXPECT_TRUE(s.lookDone(id));
        EXPECT_FALSE(fs::exists(requests));
        EXPECT_TRUE(s.listener->payloads<TranscriptPayload>().empty());
        EXPECT_TRUE(s.recent().empty());
    }
}

// ---- Publication and the recent list
// -------------------------------------------------------------------------------------

TEST(ShowEngineTranscripts, TheRecentListReplacesInPlaceKeepsTheNewestFiftyAndStoresOnlyFinals) {
    EngineHarness h;
    auto listener = h.join("d-mon", "monitors");
    auto session = [](int n) {
        return ActiveSession{"s" + std::to_string(n), "d-foh", "foh", {"monitors"}, 0, {}};
    };
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        for (int n = 1; n <= 51; ++n)
            core.publishTranscript(session(n), "text " + std::to_string(n), 0.5, TranscriptStatus::partial);
        core.publishTranscript(session(10), "the final text", std::nullopt, TranscriptStatus::final);
    });
    auto recent =
        h.get<std::vector<TranscriptPayload>>([&](auto done) { h.engine->recentTranscripts(done); });
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent.front().id, "transcript-s2") << "the 51st transcript pushes the oldest out";
    EXPECT_EQ(recent.back().id, "transcript-s51");
    // Made final where it stood.
    EXPECT_EQ(recent[8], (TranscriptPayload{"transcript-s10",
                                            "s10",
                                            "foh",
                                            {"monitors"},
                                            "the final text",
                                            std::nullopt,
                                            "he",
                                            TranscriptStatus::final}));
    EXPECT_EQ(listener->payloads<TranscriptPayload>().size(), 52u);

    const auto stored = h.store->recentTranscripts(100);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "transcript-s10");
    EXPECT_EQ(stored[0].language, std::optional<std::string>("he"));
}

} // namespace
} // namespace ov::test
