// Fan-out, presence, configuration and routing: who receives broadcasts and role messages, what a device's
// configuration holds, how an edited show reaches devices, and the routes built from the talk sessions.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

namespace ov::test {
namespace {

TEST(ShowEngineFanout, BroadcastReachesJoinedDevicesAndManagersOnly) {
    EngineHarness h;
    auto joined = h.join("d1", "foh");
    auto lobby = h.join("d2", "foh");
    auto greeted = h.greeted();
    auto fresh = h.connect();
    auto manager = h.greeted();
    makeManager(h, *manager, {});
    for (auto* c : {joined.get(), lobby.get(), greeted.get(), fresh.get(), manager.get()})
        c->clear();

    h.run([&](auto d) { h.engine->setSilence(true, d); });
    EXPECT_EQ(joined->types(), std::vector<std::string>{"SILENCE_MODE"});
    EXPECT_EQ(manager->types(), std::vector<std::string>{"SILENCE_MODE"});
    EXPECT_TRUE(lobby->frames().empty());
    EXPECT_TRUE(greeted->frames().empty());
    EXPECT_TRUE(fresh->frames().empty());
    // One encoding, but every recipient's envelope has an id of its own.
    EXPECT_NE(joined->frames()[0], manager->frames()[0]);
    EXPECT_EQ(joined->frames()[0].substr(44), manager->frames()[0].substr(44));
}

TEST(ShowEngineFanout, RoleMessagesReachManagersWhoseTeamCoversARole) {
    ShowConfig show = ShowDefaults::demoShow();
    show.groups.push_back(Group{"sound", "Sound", {"foh", "monitors"}});
    show.groups.push_back(Group{"floor", "Floor", {"stage"}});
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    auto stage = h.join("d-stage", "stage");
    auto everything = h.greeted();
    auto sound = h.greeted();
    auto floor = h.greeted();
    auto vanished = h.greeted();
    makeManager(h, *everything, {});
    makeManager(h, *sound, {"sound"});
    makeManager(h, *floor, {"floor"});
    makeManager(h, *vanished, {"no-such-group"});
    for (auto* c :
         {foh.get(), mon.get(), stage.get(), everything.get(), sound.get(), floor.get(), vanished.get()})
        c->clear();

    h.send(*foh, ClientMessage{QuickMessagePayload{"b-foh-quick-5"}}); // foh to monitors
    EXPECT_EQ(foh->types(), std::vector<std::string>{"QUICK_MESSAGE_RECEIVED"});
    EXPECT_EQ(mon->types(), std::vector<std::string>{"QUICK_MESSAGE_RECEIVED"});
    EXPECT_TRUE(stage->frames().empty());
    EXPECT_EQ(everything->types(), std::vector<std::string>{"QUICK_MESSAGE_RECEIVED"});
    EXPECT_EQ(sound->types(), std::vector<std::string>{"QUICK_MESSAGE_RECEIVED"});
    EXPECT_TRUE(floor->frames().empty());
    EXPECT_TRUE(vanished->frames().empty());

    // An empty role list still reaches the manager without a team scope, and only it.
    everything->clear();
    sound->clear();
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.sendToRoles({}, ServerMessage{CueClearedPayload{"x"}});
    });
    EXPECT_EQ(everything->types(), std::vector<std::string>{"CUE_CLEARED"});
    EXPECT_TRUE(sound->frames().empty());
}

TEST(ShowEngineFanout, ConfigurationKeepsShowOrderOfButtonsWithEqualPositions) {
    ShowConfig show = ShowDefaults::demoShow();
    show.buttons.insert(show.buttons.begin(),
                        PttButton{"z-first", "foh", "Z", PttButtonKind::direct, "stage", 0, 1});
    show.layouts =
        std::map<std::string, RoleLayout>{{"foh", RoleLayout{{"t", TileLayout{1, 2, 3, 4, {}, {}}}}}};
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    const auto config = h.join("d1", "foh")->payloads<ClientConfig>().at(0);
    std::vector<std::string> ids;
    for (const auto& b : config.buttons)
        ids.push_back(b.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"b-foh-monitors", "z-first", "b-foh-quick-5", "btn-foh-production"}));
    EXPECT_EQ(config.layout, (RoleLayout{{"t", TileLayout{1, 2, 3, 4, {}, {}}}}));
    EXPECT_EQ(h.join("d2", "stage")->payloads<ClientConfig>().at(0).layout, std::nullopt);
}

TEST(ShowEngineFanout, EditedShowAdvancesTheStoredEpochAndReachesDevicesOfSurvivingRoles) {
    EngineHarness::Setup setup;
    setup.prepareStore = [](ShowStore& store) { store.setSetting(SettingKey::configEpoch, "7"); };
    EngineHarness h(setup);
    auto foh = h.join("d-foh", "foh");
    auto stage = h.join("d-stage", "stage");
    foh->clear();
    stage->clear();

    ShowConfig edited = ShowDefaults::demoShow();
    std::erase_if(edited.roles, [](const Role& r) { return r.id == "stage"; });
    std::erase_if(edited.buttons, [](const PttButton& b) { return b.roleId == "stage"; });
    edited.groups[0].memberRoleIds = {"foh", "monitors"};
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.applyShowUpdate(edited);
        core.applyShowUpdate(edited);
    });
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->configEpoch(d); }), 9);
    EXPECT_EQ(h.store->setting(SettingKey::configEpoch), "9");
    EXPECT_EQ(h.store->loadShow("demo-show"), edited);

    EXPECT_EQ(foh->types(),
              (std::vector<std::string>{"CONFIG_SYNC", "USER_STATE", "CONFIG_SYNC", "USER_STATE"}));
    const auto config = foh->last<ClientConfig>();
    EXPECT_EQ(config->reason, ConfigSyncReason::update);
    EXPECT_EQ(config->configEpoch, 9);
    EXPECT_EQ(stage->types(), (std::vector<std::string>{"USER_STATE", "USER_STATE"}));
    EXPECT_FALSE(stage->last<UserStatePayload>()->presence.contains("stage"));
    const auto types = h.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "CONFIG_UPDATED"), 2);
}

// A crew back from a Wi-Fi outage joins one join after another: their media grants share one plan,
// published once the strand has passed them, with every one of them in it.
TEST(ShowEngineFanout, JoinsInARowShareOneMediaPlan) {
    ShowConfig show = ShowDefaults::demoShow();
    for (int i = 1; i <= 6; ++i)
        show.roles.push_back(Role{"r" + std::to_string(i), "Crew " + std::to_string(i), "#3B82F6", {}, {}});
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    std::vector<std::shared_ptr<FakeConnection>> crowd;
    for (int i = 1; i <= 6; ++i)
        crowd.push_back(h.greeted("192.168.1." + std::to_string(50 + i)));
    const std::uint64_t before = MediaEngineTestAccess::publishedPlanSerial(*h.media);

    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        for (int i = 1; i <= 6; ++i)
            core.handleJoin(crowd[std::size_t(i - 1)]->id(),
                            EngineHarness::joinPayload("d" + std::to_string(i), "r" + std::to_string(i)),
                            false);
    });
    h.sync();

    EXPECT_EQ(MediaEngineTestAccess::publishedPlanSerial(*h.media), before + 1) << "one plan for six joins";
    const auto planned = MediaEngineTestAccess::plannedDevices(*h.media);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_NE(std::find(planned.begin(), planned.end(), "d" + std::to_string(i)), planned.end()) << i;
        EXPECT_TRUE(crowd[std::size_t(i - 1)]->last<MediaGrantPayload>().has_value()) << i;
    }
}

// A plan that cannot be built (memory short) is tried again: a device told it joined does not stay out of
// the mix.
TEST(ShowEngineFanout, AJoinsMediaPlanThatCannotBeBuiltIsTriedAgain) {
    EngineHarness h;
    MediaEngineTestAccess::failPlanBuilds(*h.media, 2);
    auto device = h.join("d-foh", "foh");
    EXPECT_TRUE(device->last<MediaGrantPayload>().has_value());
    const auto planned = [&] {
        const auto ids = MediaEngineTestAccess::plannedDevices(*h.media);
        return std::find(ids.begin(), ids.end(), "d-foh") != ids.end();
    };
    EXPECT_TRUE(eventually(planned, std::chrono::seconds(30)));
}

// Devices joining together (a crowd back after a network outage) do not each send the whole presence map to
// everyone: changes within the interval of the last broadcast go out as one, the newest map, once it has
// passed; each newcomer still ends its join sequence with who is present. The interval is long and its end
// is brought about by hand, so that nothing here depends on the machine's pace.
TEST(ShowEngineFanout, PresenceChangesWithinTheIntervalGoOutAsOneNewestMap) {
    using Core = ShowEngine::Core;
    ShowConfig show = ShowDefaults::demoShow();
    for (int i = 1; i <= 6; ++i)
        show.roles.push_back(Role{"r" + std::to_string(i), "Crew " + std::to_string(i), "#3B82F6", {}, {}});
    EngineHarness::Setup setup;
    setup.show = show;
    setup.timing.presenceIntervalMs = 3'600'000;
    EngineHarness h(setup);
    const auto userStates = [](const FakeConnection& c) { return c.payloads<UserStatePayload>(); };
    // The interval ends: a waiting broadcast goes out now.
    const auto intervalEnds = [&] {
        ShowEngineTestAccess::onCore(*h.engine, [](Core& core) {
            core.presenceSentAt -= std::chrono::milliseconds(core.timing.presenceIntervalMs);
            if (core.presenceWaiting) {
                core.presenceWaiting = false;
                core.sendPresence();
            }
        });
        h.sync();
    };

    // After a quiet time a change goes out at once: the watcher's own join.
    auto watcher = h.join("d-foh", "foh");
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    EXPECT_TRUE(userStates(*watcher).back().presence.at("foh"));
    watcher->clear();

    std::vector<std::shared_ptr<FakeConnection>> crowd;
    for (int i = 1; i <= 6; ++i) {
        const std::string role = "r" + std::to_string(i);
        crowd.push_back(h.join("d" + std::to_string(i), role));
        // Each newcomer's join sequence ends with who is there, itself included.
        const auto types = crowd.back()->types();
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back(), "USER_STATE");
        const auto told = crowd.back()->last<UserStatePayload>();
        EXPECT_TRUE(told->presence.at(role));
        EXPECT_TRUE(told->presence.at("foh"));
    }
    EXPECT_TRUE(watcher->frames().empty()) << "nothing before the interval's end";
    intervalEnds();
    // Six joins, one broadcast: the newest map.
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(userStates(*watcher).back().presence.at("r" + std::to_string(i))) << i;

    // A device that drops and comes back within the interval: the others get the newest map at its end.
    watcher->clear();
    h.engine->connectionClosed(crowd[0]->id());
    h.sync();
    crowd[0] = h.join("d1", "r1");
    h.engine->connectionClosed(crowd[1]->id());
    h.sync();
    EXPECT_TRUE(watcher->frames().empty());
    intervalEnds();
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    EXPECT_TRUE(userStates(*watcher).back().presence.at("r1"));
    EXPECT_FALSE(userStates(*watcher).back().presence.at("r2"));

    // After the interval a change goes out at once again.
    watcher->clear();
    intervalEnds();
    h.engine->connectionClosed(crowd[2]->id());
    h.sync();
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    EXPECT_FALSE(userStates(*watcher).back().presence.at("r3"));
}

// A large map to many devices: the next broadcast waits as long as the last one's bytes to all its
// recipients take at the configured rate (a second at most), then carries the newest map.
TEST(ShowEngineFanout, PresenceBroadcastsAreSpacedByTheirBytes) {
    using Core = ShowEngine::Core;
    EngineHarness::Setup setup;
    setup.timing.presenceBytesPerSecond = 1; // a map of a few roles: the second's cap
    EngineHarness h(setup);
    const auto userStates = [](const FakeConnection& c) { return c.payloads<UserStatePayload>(); };
    auto watcher = h.join("d-foh", "foh");
    ASSERT_EQ(userStates(*watcher).size(), 1u) << "the first change goes out at once";
    auto second = h.greeted("192.168.1.60");
    auto third = h.greeted("192.168.1.61");
    watcher->clear();

    // Two joins in one turn of the strand: the second waits for the spacing of the first's broadcast.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.presenceSentAt -= std::chrono::hours(1); // a quiet time before
        core.handleJoin(second->id(), EngineHarness::joinPayload("d-mon", "monitors"), false);
        EXPECT_EQ(core.presenceSpacing, std::chrono::seconds(1)) << "the cap";
        core.handleJoin(third->id(), EngineHarness::joinPayload("d-stage", "stage"), false);
        EXPECT_TRUE(core.presenceWaiting);
    });
    h.sync();
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    EXPECT_FALSE(userStates(*watcher).back().presence.at("stage")) << "only the first join's map so far";
    EXPECT_EQ(third->types().back(), "USER_STATE");

    // The waiting broadcast carries the newest map.
    watcher->clear();
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.presenceWaiting = false;
        core.sendPresence();
    });
    h.sync();
    ASSERT_EQ(userStates(*watcher).size(), 1u);
    EXPECT_TRUE(userStates(*watcher).back().presence.at("stage"));

    // Below the cap the spacing is the map's bytes times its recipients at the rate: here a nanosecond a
    // byte.
    EngineHarness::Setup fast;
    fast.timing.presenceBytesPerSecond = 1'000'000'000;
    EngineHarness f(fast);
    auto one = f.join("d-foh", "foh");
    auto two = f.join("d-mon", "monitors");
    ShowEngineTestAccess::onCore(*f.engine, [&](Core& core) {
        const DeviceConnection::PreparedMessage map(ServerMessage{UserStatePayload{core.presenceMap()}});
        EXPECT_EQ(core.presenceSpacing.count(), std::int64_t(map.tail()->size() * 2));
    });
}

TEST(ShowEngineFanout, RoutesFollowTheSessionsAndStoppingNothingChangesNothing) {
    ShowConfig show = ShowDefaults::demoShow();
    show.buttons.push_back(PttButton{"b-foh-self", "foh", "Me", PttButtonKind::direct, "foh", 0, 9});
    EngineHarness::Setup setup;
    setup.show = show;
    EngineHarness h(setup);
    auto console = std::make_shared<RecordingConsole>();
    h.run([&](auto d) { h.engine->attachConsole(console, d); });
    EXPECT_EQ(console->pushes().size(), 1u); // attaching pushes the current (empty) speakers
    EXPECT_TRUE(console->pushes().back().empty());

    auto foh = h.join("d-foh", "foh");
    h.send(*foh, ClientMessage{PttStartPayload{"b-foh-self", {}, {}}});
    ASSERT_TRUE(foh->last<PttGrantedPayload>()); // its own device is a listener of its own role
    EXPECT_EQ(console->pushes().back(),
              (std::map<std::string, std::set<std::string>>{{"d-foh", std::set<std::string>{"foh"}}}));

    const auto pushes = console->pushes().size();
    bool stopped = true;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        stopped = core.stopSessions("nobody", ShowEngine::Core::SessionEnd::forced);
    });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(console->pushes().size(), pushes);

    foh->clear();
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        stopped = core.stopSessions("d-foh", ShowEngine::Core::SessionEnd::forced);
        EXPECT_TRUE(core.pttDeadlines.empty());
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(foh->types(), std::vector<std::string>{"SPEAKER_ACTIVE"});
    EXPECT_EQ(console->pushes().size(), pushes + 1);
    EXPECT_TRUE(console->pushes().back().empty());
    EXPECT_EQ(h.store->recentPttSessions(1)[0].endReason, std::optional<std::string>("forced"));
}

TEST(ShowEngineFanout, ConnectedCountsFollowTheRecords) {
    EngineHarness h;
    h.join("d1", "foh");
    auto d2 = h.join("d2", "monitors");
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->connectedDeviceCount(d); }), 2);
    d2->close(CloseCode::timeout);
    h.sync();
    EXPECT_EQ(h.get<std::int64_t>([&](auto d) { h.engine->connectedDeviceCount(d); }), 1);
    EXPECT_EQ(h.get<std::set<std::string>>([&](auto d) { h.engine->connectedDeviceIdsForCalibration(d); }),
              std::set<std::string>{"d1"});
    EXPECT_EQ(h.get<std::vector<ShowEngine::DeviceListEntry>>([&](auto d) { h.engine->deviceList(d); }),
              (std::vector<ShowEngine::DeviceListEntry>{{"d1", "Device d1", "foh", true},
                                                        {"d2", "Device d2", "monitors", false}}));
}

} // namespace
} // namespace ov::test
