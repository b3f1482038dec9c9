// The console manager with real parts: a JACK server of the test's own with a fake card that records
// what reaches it, a running media engine fed by a talker over loopback UDP, and a store in a temporary
// directory.
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "Support/Eventually.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "OVServerKit/Support/JackFakeDevice.hpp"
#include "OVServerKit/Support/JackServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ov {

struct ConsoleManagerTestAccess {
    // What the mix feeds for a bus: its ring and its feedback suppressor, without keeping them alive.
    static std::vector<std::weak_ptr<void>> busParts(ConsoleManager& console, const std::string& busId) {
        std::lock_guard guard(console.lock_);
        return {console.busRings_.at(busId), console.feedbackKillers_.at(busId)};
    }
    // The worker's look at the retired batches, run now: a batch goes once its delay is over (or taken as
    // over: `delayOver`) and no tick can still use it.
    static void lookForReleases(ConsoleManager& console, bool delayOver) { console.releaseDue(delayOver); }
};

namespace {

using namespace std::chrono_literals;
using testing::JackFakeDevice;
using testing::JackServer;
using testing::rms;

using test::eventually;

ConsoleBus bus(std::string id, std::string device, std::int64_t channel, std::vector<std::string> roles,
               double gainDb = 0, bool enabled = true) {
    return {id, "Bus " + id, std::move(device), channel, std::move(roles), gainDb, enabled};
}

// A crew device talking: noise-like voice frames every 10 ms to the media port on loopback, with its token.
class Talker {
public:
    Talker(MediaEngine& media, const std::string& deviceId) {
        auto grant = media.grantToken(deviceId);
        token_ = *base64::decode(grant.token);
        port_ = static_cast<std::uint16_t>(grant.port);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Talker() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

private:
    void run() {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<std::int16_t> frame(480);
        std::vector<std::uint8_t> bytes(MediaWire::maxDatagramSize);
        std::uint32_t seed = 12345;
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t seq = 1; !stop_; ++seq) {
            for (auto& s : frame) {
                seed = seed * 1103515245u + 12345u;
                s = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 16001) - 8000);
            }
            size_t n = encodeMediaDatagram(MediaKind::voice, token_, seq, seq * 480, false, frame, bytes);
            sendto(fd_, bytes.data(), n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    Bytes token_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- Fixtures -----------------------------------------------------------------------------------------

class TempStore {
public:
    TempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovconsole-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
    }
    ~TempStore() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::shared_ptr<ShowStore> open() const { return std::make_shared<ShowStore>(dir_); }

private:
    std::filesystem::path dir_;
};

ConsoleManager::Options quickOptions() {
    ConsoleManager::Options options;
    options.releaseDelay = 100ms;
    options.serverRetryInterval = 200ms;
    options.settleDelay = 20ms;
    return options;
}

class ConsoleManagerTest : public ::testing::Test {
protected:
    void SetUp() override { media->start(0); }
    void TearDown() override {
        // A hook of the test body's, still set when an assertion ended it early, would reach into its
        // finished frame from the manager's last push.
        MediaEngineTestAccess::setBeforeSinkUpdate(*media, nullptr);
        manager.reset();
        media->stop();
    }

    ConsoleManager& makeManager(ConsoleManager::Options options = quickOptions()) {
        manager = std::make_unique<ConsoleManager>(media, store, options);
        return *manager;
    }

    // Sound level on a channel of the card over the next `span`.
    double level(int channel, std::chrono::milliseconds span = 150ms) {
        card->take(channel);
        std::this_thread::sleep_for(span);
        return rms(card->take(channel));
    }
    bool becomesLoud(int channel) {
        return eventually([&] { return level(channel, 60ms) > 500; });
    }
    bool becomesSilent(int channel) {
        return eventually([&] { return level(channel, 60ms) == 0; });
    }
    bool rendering(const std::string& busId) {
        for (const auto& s : manager->busStatus())
            if (s.bus.id == busId) return s.rendering;
        return false;
    }
    bool deviceFound(const std::string& busId) {
        for (const auto& s : manager->busStatus())
            if (s.bus.id == busId) return s.deviceFound;
        return false;
    }

    JackServer server;
    std::optional<JackFakeDevice> card{std::in_place, server.name(), "fakecard", 4};
    TempStore storeDir;
    std::shared_ptr<ShowStore> store = storeDir.open();
    std::shared_ptr<MediaEngine> media = std::make_shared<MediaEngine>(false);
    std::unique_ptr<ConsoleManager> manager;
};

// ---- Talk and tone through JACK ------------------------------------------------------------------------

TEST_F(ConsoleManagerTest, TalkReachesTheBusesThatCarryItsTargets) {
    auto& console = makeManager();
    console.setBuses({bus("stage", "fakecard", 1, {"stage-manager"}), bus("foh", "fakecard", 2, {"sound"})});
    ASSERT_TRUE(eventually([&] { return rendering("stage") && rendering("foh"); }));

    Talker talker(*media, "dev-1");
    console.updateActiveSpeakers({{"dev-1", {"stage-manager"}}});
    EXPECT_TRUE(becomesLoud(1));
    EXPECT_EQ(level(2), 0);

    console.updateActiveSpeakers({{"dev-1", {"sound", "lighting"}}});
    EXPECT_TRUE(becomesSilent(1));
    EXPECT_TRUE(becomesLoud(2));

    console.setBusMuted("foh", true);
    EXPECT_TRUE(console.isBusMuted("foh"));
    EXPECT_TRUE(becomesSilent(2));
    console.setBusMuted("foh", false);
    EXPECT_TRUE(becomesLoud(2));

    // A talker without targets reaches no bus.
    console.updateActiveSpeakers({{"dev-1", {}}});
    EXPECT_TRUE(becomesSilent(2));
}

TEST_F(ConsoleManagerTest, TestTonePlaysOnItsBusChannelOnlyAndShowsInThePeaks) {
    auto& console = makeManager();
    // Two buses on one device channel share its ring; a disabled bus gets nothing.
    console.setBuses({bus("a", "fakecard", 3, {"r"}), bus("a2", "fakecard", 3, {"r2"}),
                      bus("off", "fakecard", 4, {"r"}, 0, false)});
    ASSERT_TRUE(eventually([&] { return rendering("a"); }));
    console.updateActiveSpeakers({});

    auto peaks = console.busPeaks();
    EXPECT_EQ(peaks.count("a"), 1u);
    EXPECT_EQ(peaks.count("a2"), 1u);
    EXPECT_EQ(peaks.count("off"), 0u);
    EXPECT_TRUE(console.feedbackStatus("a").has_value());
    EXPECT_FALSE(console.feedbackStatus("off").has_value());

    console.playTestTone("a");
    EXPECT_TRUE(becomesLoud(3));
    // The meter holds the last cycle's peak only: it is read while a tone surely plays, each look starting
    // one again (a loaded machine may look first after the second of the first one).
    EXPECT_TRUE(eventually([&] {
        console.playTestTone("a");
        return console.busPeaks()["a"] > 0.1f;
    }));
    EXPECT_EQ(rms(card->take(4)), 0);
    // One second of tone, then the bus falls idle.
    EXPECT_TRUE(becomesSilent(3));
}

// ---- Devices and the server coming and going ---------------------------------------------------------

TEST_F(ConsoleManagerTest, DeviceThatLeavesKeepsItsOutputAndRecoversWhenItReturns) {
    auto& console = makeManager();
    std::atomic<int> changes{0};
    console.setOnDevicesChanged([&] { ++changes; });
    console.setBuses({bus("stage", "fakecard", 2, {"r"})});
    ASSERT_TRUE(eventually([&] { return rendering("stage"); }));

    card.reset();
    EXPECT_TRUE(eventually([&] { return !rendering("stage"); }));
    EXPECT_TRUE(deviceFound("stage"));
    EXPECT_TRUE(eventually([&] { return changes.load() >= 1; }));
    EXPECT_EQ(console.availableDevices(), (std::vector<AudioOutputDevice>{{"system", "system", 8}}));

    card.emplace(server.name(), "fakecard", 4);
    EXPECT_TRUE(eventually([&] { return rendering("stage"); }));
    EXPECT_TRUE(eventually([&] { return changes.load() >= 2; }));
    console.updateActiveSpeakers({});
    console.playTestTone("stage");
    EXPECT_TRUE(becomesLoud(2));
}

TEST_F(ConsoleManagerTest, OutputsComeBackAfterTheServerRestarts) {
    auto& console = makeManager();
    std::atomic<int> changes{0};
    console.setOnDevicesChanged([&] { ++changes; });
    console.setBuses({bus("stage", "fakecard", 1, {"r"})});
    ASSERT_TRUE(eventually([&] { return rendering("stage"); }));

    // The card leaves first and the manager has seen it: a server stopping in the middle of our requests
    // takes seconds to go.
    card.reset();
    ASSERT_TRUE(eventually([&] { return changes.load() == 1; }));
    server.stop();
    EXPECT_TRUE(eventually([&] { return !rendering("stage"); }));
    EXPECT_TRUE(eventually([&] { return console.availableDevices().empty(); }));

    server.start();
    card.emplace(server.name(), "fakecard", 4);
    EXPECT_TRUE(eventually([&] { return rendering("stage"); }));
    console.updateActiveSpeakers({});
    console.playTestTone("stage");
    EXPECT_TRUE(becomesLoud(1));
}

TEST_F(ConsoleManagerTest, AServerThatStartsLaterIsFound) {
    card.reset();
    server.stop();
    auto& console = makeManager();
    console.setBuses({bus("stage", "fakecard", 1, {"r"})});
    EXPECT_TRUE(console.availableDevices().empty());
    EXPECT_FALSE(deviceFound("stage"));
    // Without a device the bus still listens: talk to its roles is granted.
    EXPECT_TRUE(console.listening({"r"}));

    server.start();
    card.emplace(server.name(), "fakecard", 4);
    EXPECT_TRUE(eventually([&] { return rendering("stage"); }));
}

TEST(ConsoleManagerAtOtherRate, AServerNotAt48kHzGetsNoOutput) {
    JackServer server(JackServer::Options{.rate = 44100});
    JackFakeDevice card(server.name(), "fakecard", 2);
    auto media = std::make_shared<MediaEngine>(false);
    ConsoleManager console(media, nullptr, quickOptions());
    console.setBuses({bus("stage", "fakecard", 1, {"r"})});
    EXPECT_EQ(console.availableDevices().size(), 2u);
    auto status = console.busStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_FALSE(status[0].deviceFound);
    EXPECT_FALSE(status[0].rendering);
}

// ---- Concurrency and lifetime --------------------------------------------------------------------------

TEST_F(ConsoleManagerTest, ConcurrentChangesLoseNoUpdateAndFreeNothingInUse) {
    // No grace delay: only the media engine's tick count protects retired rings.
    auto options = quickOptions();
    options.releaseDelay = 0ms;
    auto& console = makeManager(options);
    const std::vector<ConsoleBus> first{bus("x", "fakecard", 1, {"r"}), bus("y", "fakecard", 2, {"r"})};
    const std::vector<ConsoleBus> second{bus("x", "fakecard", 2, {"r"}), bus("y", "system", 1, {"r"}),
                                         bus("z", "fakecard", 3, {"q"})};
    console.setBuses(first);
    Talker talker(*media, "dev-1");

    std::atomic<bool> go{false};
    std::thread buses([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 30; ++i) {
            console.setBuses(i % 2 ? second : first);
            console.playTestTone("x");
        }
        console.setBuses(first);
    });
    std::thread speakers([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i)
            console.updateActiveSpeakers(i % 2
                                             ? std::map<std::string, std::set<std::string>>{{"dev-1", {"r"}}}
                                             : std::map<std::string, std::set<std::string>>{});
        console.updateActiveSpeakers({{"dev-1", {"r"}}});
    });
    std::thread mutes([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i)
            console.setBusMuted("x", i % 2 == 0);
        console.setBusMuted("x", true); // the last word
    });
    go = true;
    buses.join();
    speakers.join();
    mutes.join();

    // Whatever order the pushes ran in, the sinks applied last carry the final state.
    ASSERT_TRUE(eventually([&] { return rendering("x"); }));
    EXPECT_TRUE(becomesLoud(2));   // "y", unmuted, carries the talker
    EXPECT_TRUE(becomesSilent(1)); // "x", muted
    console.setBusMuted("x", false);
    EXPECT_TRUE(becomesLoud(1));
}

// Two pushes at once: the one that read the manager's state first is held up between building its sink
// list and handing it over, while the later one runs. The later state must be the one the engine keeps.
TEST_F(ConsoleManagerTest, ASinkListBuiltEarlierIsNeverAppliedLater) {
    auto& console = makeManager();
    console.setBuses({bus("stage", "fakecard", 1, {"r"})});
    ASSERT_TRUE(deviceFound("stage"));
    std::this_thread::sleep_for(100ms); // the worker has followed our client's arrival

    std::atomic<std::thread::id> heldThread{};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, [&] {
        if (std::this_thread::get_id() != heldThread.load()) return;
        held = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    std::thread early([&] {
        heldThread = std::this_thread::get_id();
        console.updateActiveSpeakers({});
    });
    // Not an assertion: the threads must be joined whatever happens.
    EXPECT_TRUE(eventually([&] { return held.load(); }));
    std::atomic<bool> lateDone{false};
    std::thread late([&] {
        console.updateActiveSpeakers({{"dev-1", {"r"}}});
        lateDone = true;
    });
    // The later push may not overtake the held one; give it the time to try.
    EXPECT_FALSE(eventually([&] { return lateDone.load(); }, 300ms));
    release = true;
    early.join();
    late.join();
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, nullptr);

    auto sinks = MediaEngineTestAccess::appliedSinks(*media);
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_EQ(sinks[0].speakerDeviceIds, std::vector<std::string>{"dev-1"}) << "a stale sink list won";
}

// The engine refuses sink lists (memory short): it keeps feeding the old sinks, so nothing they name may
// be freed, and no operation may throw. What left the tables goes only once a later list is taken, by a
// caller's push, by the worker offering the list again, or by the destructor's empty list.
TEST_F(ConsoleManagerTest, ARefusedSinkPushThrowsNothingAndFreesNothingTheEngineFeeds) {
    auto options = quickOptions();
    options.releaseDelay = 0ms; // only the engine's ticks keep retired rings
    Talker talker(*media, "dev-1");
    const auto testThread = std::this_thread::get_id();
    std::atomic<bool> refuseAll{false};
    std::atomic<bool> refuseOthers{false}; // every thread but the test's (the worker)
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, [&] {
        if (refuseAll || (refuseOthers && std::this_thread::get_id() != testThread)) throw std::bad_alloc();
    });

    struct Case {
        const char* name;
        std::function<void(ConsoleManager&)> retire; // takes the bus's ring out of the tables
        std::function<void()> accepted;              // the first push the engine takes after that
        bool workerMayPush;
    };
    const Case cases[] = {
        {"buses emptied, then a talk change", [](ConsoleManager& c) { c.setBuses({}); },
         [&] {
             manager->updateActiveSpeakers({{"dev-1", {"r"}}});
         },
         false},
        {"shutdown, then a mute", [](ConsoleManager& c) { c.shutdown(); },
         [&] { manager->setBusMuted("stage", false); }, false},
        {"buses emptied, then the worker offers the list again", [](ConsoleManager& c) { c.setBuses({}); },
         [] {}, true},
        {"buses emptied, then destroyed", [](ConsoleManager& c) { c.setBuses({}); }, [&] { manager.reset(); },
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        manager.reset();
        refuseAll = false;
        refuseOthers = false;
        auto& console = makeManager(options);
        console.setBuses({bus("stage", "fakecard", 1, {"r"})});
        ASSERT_TRUE(eventually([&] { return rendering("stage"); }));
        console.updateActiveSpeakers({{"dev-1", {"r"}}});
        ASSERT_TRUE(becomesLoud(1));
        const auto parts = ConsoleManagerTestAccess::busParts(console, "stage");
        const auto fed = MediaEngineTestAccess::appliedSinks(*media);
        ASSERT_EQ(fed.size(), 1u);

        refuseAll = true;
        EXPECT_NO_THROW(test.retire(console));
        EXPECT_NO_THROW(console.updateActiveSpeakers({}));
        EXPECT_NO_THROW(console.setBusMuted("stage", true));
        EXPECT_NO_THROW(console.setBusGain("stage", -6));
        EXPECT_EQ(MediaEngineTestAccess::appliedSinks(*media), fed) << "the engine keeps its sinks";
        // The mix goes on writing the talker into the old ring and through the old suppressor.
        const auto ticks = media->completedTicks();
        ASSERT_TRUE(eventually([&] { return media->completedTicks() > ticks + 20; }));
        for (const auto& part : parts)
            EXPECT_FALSE(part.expired()) << "freed while the engine's sinks still name it";

        refuseAll = false;
        refuseOthers = !test.workerMayPush;
        test.accepted();
        // (After a shutdown the worker may have built the bus again, on a new ring.)
        EXPECT_TRUE(eventually([&] {
            for (const auto& sink : MediaEngineTestAccess::appliedSinks(*media))
                if (sink.ring == fed[0].ring) return false;
            return true;
        }));
        // Freed on the worker's next round, which after a shutdown may first build the bus again: on a loaded
        // machine that JACK work alone can outlast the usual wait.
        EXPECT_TRUE(eventually(
            [&] {
                return std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p.expired(); });
            },
            90s))
            << "held after the engine took a list without them";
        if (manager) {
            EXPECT_TRUE(eventually([&] { return manager->pendingReleaseCount() == 0; }));
        }
    }
    manager.reset();
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, nullptr);
}

// What each bus hands the mix: its talkers, its gain and its suppressor, on its channel's ring.
TEST_F(ConsoleManagerTest, SinksCarryEachBusTalkersGainAndSuppressor) {
    auto& console = makeManager();
    console.setBuses({bus("a", "fakecard", 1, {"r1", "r2"}, -6), bus("b", "fakecard", 1, {"r3"}),
                      bus("zero", "fakecard", 0, {"r1"}), bus("high", "fakecard", 5, {"r1"}),
                      bus("off", "fakecard", 2, {"r1"}, 0, false)});
    const auto testThread = std::this_thread::get_id();
    std::atomic<int> pushes{0};
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, [&] {
        if (std::this_thread::get_id() == testThread) ++pushes;
    });
    // Two roles of one bus count once; a talker without targets reaches nothing.
    console.updateActiveSpeakers({{"dev-1", {"r1", "r2"}}, {"dev-2", {}}, {"dev-3", {"r3", "r1"}}});
    auto sinks = MediaEngineTestAccess::appliedSinks(*media);
    ASSERT_EQ(sinks.size(), 2u) << "only enabled buses on a channel of their device are fed";
    EXPECT_EQ(sinks[0].busId, "a");
    EXPECT_EQ(sinks[0].speakerDeviceIds, (std::vector<std::string>{"dev-1", "dev-3"}));
    EXPECT_EQ(sinks[0].gainQ15, 16422);
    EXPECT_EQ(sinks[1].busId, "b");
    EXPECT_EQ(sinks[1].speakerDeviceIds, (std::vector<std::string>{"dev-3"}));
    EXPECT_EQ(sinks[1].gainQ15, 32767);
    EXPECT_EQ(sinks[0].ring, sinks[1].ring) << "buses on one channel share its ring";
    ASSERT_NE(sinks[0].ring, nullptr);
    EXPECT_TRUE(sinks[0].feedbackKiller && sinks[1].feedbackKiller &&
                sinks[0].feedbackKiller != sinks[1].feedbackKiller);
    // Buses outside the device's channels show the device's status and keep a suppressor.
    for (const auto& status : console.busStatus())
        EXPECT_EQ(status.deviceFound, true) << status.bus.id;
    EXPECT_TRUE(console.feedbackStatus("zero") && console.feedbackStatus("high"));
    EXPECT_FALSE(console.feedbackStatus("off"));

    console.setBusMuted("a", true);
    console.setBusGain("a", -20);
    EXPECT_EQ(MediaEngineTestAccess::appliedSinks(*media)[0].gainQ15, 0) << "muted whatever its gain";
    const int before = pushes.load();
    console.setBusGain("nosuch", -3);
    EXPECT_EQ(pushes.load(), before) << "a gain for no bus pushes nothing";
    console.setBusMuted("nosuch", true);
    EXPECT_EQ(pushes.load(), before + 1) << "a mute of any id pushes";
    EXPECT_EQ(MediaEngineTestAccess::appliedSinks(*media).size(), 2u);
    MediaEngineTestAccess::setBeforeSinkUpdate(*media, nullptr);
}

TEST_F(ConsoleManagerTest, ShutdownEmptiesTheSinksAndSetBusesBuildsAgain) {
    auto& console = makeManager();
    console.setBuses({bus("stage", "fakecard", 1, {"r"})});
    ASSERT_TRUE(eventually([&] { return rendering("stage"); }));
    console.updateActiveSpeakers({});
    EXPECT_EQ(console.busPeaks().count("stage"), 1u);

    console.shutdown();
    EXPECT_TRUE(console.busPeaks().empty());
    EXPECT_FALSE(deviceFound("stage"));
    EXPECT_FALSE(console.feedbackStatus("stage").has_value());

    console.setBuses(console.buses());
    EXPECT_TRUE(eventually([&] { return rendering("stage"); }));
    EXPECT_EQ(console.busPeaks().count("stage"), 1u);
    // Destroyed while the mix thread runs: the sinks go before the rings.
    manager.reset();
    EXPECT_TRUE(media->consoleBusPeaks().empty());
}

// ---- Store and rules (no server needed) --------------------------------------------------------------

class ConsoleManagerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        absent = "ovtest-absent-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
        JackServer::isolateProcess();
    }
    std::string absent;
    TempStore storeDir;
    std::shared_ptr<MediaEngine> media = std::make_shared<MediaEngine>(false);
};

TEST_F(ConsoleManagerStoreTest, BusesGainsAndEqualiserPersistMutesDoNot) {
    MediaEngine::VoiceEqSettings eq{true, 150, 6, 2500};
    const std::vector<ConsoleBus> buses{bus("a", "card", 1, {"r1", "r2"}, -6),
                                        bus("b", "card", 2, {"r3"}, 0, false)};
    {
        ConsoleManager console(media, storeDir.open(), quickOptions());
        EXPECT_TRUE(console.buses().empty());
        console.setBuses(buses);
        console.setBusGain("a", 20);
        EXPECT_EQ(console.buses()[0].gainDb, 12);
        console.setBusGain("a", -100);
        console.setBusGain("a", std::numeric_limits<double>::quiet_NaN());
        console.setBusGain("nosuch", 3);
        console.setBusMuted("a", true);
        console.setBusMuted("nosuch", true);
        EXPECT_TRUE(console.isBusMuted("nosuch"));
        console.setVoiceEq(eq);
        EXPECT_EQ(console.voiceEq(), eq);
    }
    auto media2 = std::make_shared<MediaEngine>(false);
    ConsoleManager console(media2, storeDir.open(), quickOptions());
    auto expected = buses;
    expected[0].gainDb = -60;
    EXPECT_EQ(console.buses(), expected);
    EXPECT_FALSE(console.isBusMuted("a"));
    EXPECT_EQ(media2->currentVoiceEq(), eq);
}

TEST_F(ConsoleManagerStoreTest, UnreadableSettingsCountAsAbsent) {
    auto store = storeDir.open();
    const char* unreadable[] = {
        "not json",
        R"([{"id":"a","name":"A","deviceUID":"card","channel":1,"roleIds":[],"gainDb":0}])", // no "enabled"
        R"([{"id":"a","name":"A","deviceUID":"card","channel":"1","roleIds":[],"gainDb":0,"enabled":true}])",
        R"({"id":"a"})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        store->setSetting(SettingKey::consoleBuses, text);
        store->setSetting(SettingKey::voiceEq, R"({"enabled":true,"highPassHz":120,"presenceDb":2})");
        ConsoleManager console(media, store, quickOptions());
        EXPECT_TRUE(console.buses().empty());
        EXPECT_EQ(console.voiceEq(), MediaEngine::VoiceEqSettings{});
    }
    // Key order is free when reading.
    store->setSetting(
        SettingKey::consoleBuses,
        R"([{"enabled":false,"gainDb":-3.5,"roleIds":["x"],"channel":2,"deviceUID":"d","name":"N","id":"i"}])");
    ConsoleManager console(media, store, quickOptions());
    EXPECT_EQ(console.buses(), (std::vector<ConsoleBus>{{"i", "N", "d", 2, {"x"}, -3.5, false}}));
}

TEST_F(ConsoleManagerStoreTest, ConcurrentGainChangesStoreTheLastList) {
    auto store = storeDir.open();
    ConsoleManager console(media, store, quickOptions());
    console.setBuses({bus("a", "card", 1, {"r"}), bus("b", "card", 2, {"r"})});
    auto writer = [&](const std::string& id, double base) {
        for (int i = 0; i < 150; ++i)
            console.setBusGain(id, base - i * 0.25);
    };
    std::thread a(writer, "a", -1.0);
    std::thread b(writer, "b", -2.0);
    a.join();
    b.join();
    auto stored = ConsoleBus::decodeList(*store->setting(SettingKey::consoleBuses));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, console.buses());
}

TEST_F(ConsoleManagerStoreTest, ListeningFollowsEnabledBusesOnly) {
    ConsoleManager console(media, nullptr, quickOptions());
    console.setBuses({bus("a", "unplugged", 1, {"r1", "r2"}), bus("b", "card", 2, {"r3"}, 0, false)});
    EXPECT_TRUE(console.listening({"r2"}));
    EXPECT_TRUE(console.listening({"zz", "r1"}));
    EXPECT_FALSE(console.listening({"r3"}));
    EXPECT_FALSE(console.listening({}));
    // Suppressors exist for enabled buses, device or not.
    EXPECT_TRUE(console.feedbackStatus("a").has_value());
    EXPECT_EQ(console.feedbackStatus("a")->notchesHz.size(), 0u);
    EXPECT_FALSE(console.feedbackStatus("b").has_value());
    EXPECT_FALSE(console.feedbackStatus("zz").has_value());
    auto status = console.busStatus();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_FALSE(status[0].deviceFound);
    EXPECT_FALSE(status[1].deviceFound);
}

TEST_F(ConsoleManagerStoreTest, RetiredSuppressorsWaitForATickOfTheMediaEngine) {
    // We run the ticks ourselves: none runs unless we say so.
    MediaEngineTestAccess::startWithoutMixThread(*media, 0);
    auto options = quickOptions();
    // Never over while the test runs: the test looks at the batches itself, before or as if after it.
    options.releaseDelay = std::chrono::hours(1);
    ConsoleManager console(media, nullptr, options);
    console.setBuses({bus("a", "card", 1, {"r"})});
    ASSERT_TRUE(console.feedbackStatus("a").has_value());
    console.setBuses({});
    EXPECT_EQ(console.pendingReleaseCount(), 1u);

    // The delay is over, but the engine has not finished a tick since the sinks changed.
    ConsoleManagerTestAccess::lookForReleases(console, true);
    EXPECT_EQ(console.pendingReleaseCount(), 1u);
    // A tick alone is not enough before the delay is over; both together are.
    MediaEngineTestAccess::runTick(*media);
    ConsoleManagerTestAccess::lookForReleases(console, false);
    EXPECT_EQ(console.pendingReleaseCount(), 1u);
    ConsoleManagerTestAccess::lookForReleases(console, true);
    EXPECT_EQ(console.pendingReleaseCount(), 0u);

    // A stopped engine runs no tick at all: its delay over, the batch goes without one.
    console.setBuses({bus("b", "card", 1, {"r"})});
    console.setBuses({});
    EXPECT_EQ(console.pendingReleaseCount(), 1u);
    media->stop();
    ConsoleManagerTestAccess::lookForReleases(console, false);
    EXPECT_EQ(console.pendingReleaseCount(), 1u);
    ConsoleManagerTestAccess::lookForReleases(console, true);
    EXPECT_EQ(console.pendingReleaseCount(), 0u);
}

TEST(ConsoleBusGain, Q15Table) {
    const std::pair<double, std::int32_t> cases[] = {
        {0, 32767},  {6, 32767},
        {12, 32767}, {-6, 16422},
        {-12, 8230}, {-20, 3276},
        {-60, 32},   {std::numeric_limits<double>::quiet_NaN(), 32767},
        {-1e9, 0},   {-std::numeric_limits<double>::infinity(), 0},
    };
    for (auto [db, q15] : cases)
        EXPECT_EQ(ConsoleManager::gainQ15(db), q15) << db << " dB";
}

} // namespace
} // namespace ov
