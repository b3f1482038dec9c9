// The periodic sweep: silent devices and managers, talk past its deadline, lobby waits, connections that
// never join and the per-address bound on them. The engine clock stands still here, so every limit is
// met exactly: a limit reached is not yet a limit passed.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace ov::test {
namespace {

using namespace std::chrono_literals;

// A test that passes no timing gets the harness's test limits. Time moves only when a test calls
// advance(), so the steps between two sweeps add up to exact ages.
EngineHarness::Setup frozen(EngineTiming timing = EngineHarness::testTiming()) {
    EngineHarness::Setup setup;
    setup.manualClock = true;
    setup.timing = timing;
    return setup;
}

// Reads the engine's own connection table rather than the fake's state, since a close sent to the
// peer does not prove that the engine forgot it. The lambda writes to a local by reference, so it
// must have run by the time onCore returns.
bool isKnown(EngineHarness& h, const FakeConnection& c) {
    bool known = false;
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { known = core.connections.contains(c.id()); });
    return known;
}

// Looks among the 100 recent rows it asks the store for. A finished talk is gone from the live
// sessions, so its end reason has to be read here.
std::optional<ShowStore::StoredPttSession> storedSession(EngineHarness& h, const std::string& id) {
    for (const auto& row : h.store->recentPttSessions(100))
        if (row.sessionId == id) return row;
    return std::nullopt;
}

// Any silence is counted anew from the moment this is sent.
void heartbeat(EngineHarness& h, FakeConnection& c) {
    h.send(c, ClientMessage{HeartbeatPayload{1, 2}});
}

// ---- Joined devices and managers
// ----------------------------------------------------------------------------------

TEST(ShowEngineSweep, SilentDeviceIsClosedOnlyAfterTheLimitAndItsTalkEnds) {
    // foh is last heard at 0 s and mon at 6 s. The sweeps run at 12 s and 12.001 s, when mon has
    // been silent for only 6 s and 6.001 s.
    EngineHarness h(frozen());
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    h.send(*foh, ClientMessage{PttStartPayload{"b-foh-monitors", std::nullopt, std::nullopt}});
    // Kept now because the live session is gone by the time its stored row is looked up.
    const std::string id = foh->last<PttGrantedPayload>()->sessionId;
    h.advance(6s);
    heartbeat(h, *mon);
    // Whatever mon holds after this was sent by the later steps, not by the joins or the start of
    // the talk.
    mon->clear();

    h.advance(6s); // foh silent for exactly the limit
    h.sweep();
    EXPECT_FALSE(foh->closeCode());
    EXPECT_EQ(sessions(h).size(), 1u);

    h.advance(1ms);
    h.sweep();
    // Comparing the whole list also proves that the device was closed only once.
    EXPECT_EQ(foh->closeCodes(), std::vector{CloseCode::timeout});
    EXPECT_FALSE(isKnown(h, *foh));
    EXPECT_TRUE(sessions(h).empty());
    EXPECT_EQ(storedSession(h, id)->endReason, std::optional<std::string>("disconnected"));
    EXPECT_EQ(h.logs().back().type, "DEVICE_DISCONNECTED");
    const auto speaker = mon->last<SpeakerActivePayload>();
    ASSERT_TRUE(speaker);
    EXPECT_FALSE(speaker->active);
    // The role has to stay in the presence map as false; at() would throw if it had been dropped.
    EXPECT_EQ(mon->last<UserStatePayload>()->presence.at("foh"), false);
    // The device that kept its heartbeat stays.
    EXPECT_FALSE(mon->closeCode());
    EXPECT_TRUE(isKnown(h, *mon));
}

TEST(ShowEngineSweep, SilentManagerIsClosedWithoutALogEntry) {
    EngineHarness h(frozen());
    auto manager = h.greeted();
    // The manager is set up directly in the core, which takes both the phase and the managers
    // entry. The entry is stamped with the engine's clock, so the 12 s below run from here.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.connections.at(manager->id()).phase = ShowEngine::Phase::manager();
        core.managers[manager->id()] = ShowEngine::ManagerConn{"acct", {}, {}, core.monoNow()};
    });
    // Counted after the set-up, so that only entries added by the sweeps could change it.
    const auto logged = h.logs().size();

    h.advance(12s);
    h.sweep();
    EXPECT_FALSE(manager->closeCode());
    h.advance(1ms);
    h.sweep();
    EXPECT_EQ(manager->closeCodes(), std::vector{CloseCode::timeout});
    EXPECT_TRUE(manager->frames().empty());
    EXPECT_FALSE(isKnown(h, *manager));
    // The manager sits in two tables, and the close has to clear both.
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { EXPECT_TRUE(core.managers.empty()); });
    EXPECT_EQ(h.logs().size(), logged);
}

// ---- Talk past its deadline
// ---------------------------------------------------------------------------------------

TEST(ShowEngineSweep, WatchdogEndsEachOverlongTalkThroughTheOneEndPath) {
    // Starts from EngineTiming's own defaults, not the harness's test limits, and shortens only
    // the talk limit, to 5 s.
    EngineTiming timing;
    timing.maxPttDurationMs = 5000;
    EngineHarness h(frozen(timing));
    auto console = std::make_shared<RecordingConsole>();
    h.run([&](auto done) { h.engine->attachConsole(console, done); });
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    h.send(*foh, ClientMessage{PttStartPayload{"b-foh-monitors", std::nullopt, std::nullopt}});
    h.send(*mon, ClientMessage{PttStartPayload{"b-monitors-foh", std::nullopt, std::nullopt}});
    const std::string fohTalk = foh->last<PttGrantedPayload>()->sessionId;
    const std::string monTalk = mon->last<PttGrantedPayload>()->sessionId;
    // Proves that a capture exists, so its absence later means that ending the talk removed it.
    ASSERT_TRUE(h.media->snapshotCapture(fohTalk));
    // A deadline whose session already ended some other way is only dropped.
    ShowEngineTestAccess::onCore(
        *h.engine, [](ShowEngine::Core& core) { core.pttDeadlines["gone-session"] = core.monoNow() - 1s; });

    h.advance(5s); // exactly at the deadline: the talk goes on
    // The planted deadline was 1 s past from the start, so this sweep already meets it, while both
    // real talks are at 5000 of 5000 ms.
    h.sweep();
    EXPECT_EQ(sessions(h).size(), 2u);
    foh->clear();
    mon->clear();
    // Baselines taken just before the sweep that ends the talks, so the differences below belong
    // to that sweep.
    const auto pushes = console->pushes().size();
    const auto logged = h.logs().size();

    h.advance(1ms);
    h.sweep();
    EXPECT_TRUE(sessions(h).empty());
    ShowEngineTestAccess::onCore(*h.engine, [](ShowEngine::Core& core) {
        EXPECT_TRUE(core.pttDeadlines.empty());
        EXPECT_TRUE(core.rollingTranscriptions.empty());
    });
    for (const auto& [talker, id, role] :
         {std::tuple{foh, fohTalk, "foh"}, std::tuple{mon, monTalk, "monitors"}}) {
        EXPECT_EQ(storedSession(h, id)->endReason, std::optional<std::string>("watchdog")) << role;
        EXPECT_FALSE(h.media->snapshotCapture(id)) << role;
        EXPECT_EQ(talker->payloads<ForceMutePayload>(),
                  std::vector{ForceMutePayload{ForceMuteReason::watchdog}})
            << role;
        // Everyone hears that each talk ended.
        for (const auto& listener : {foh, mon}) {
            // Each listener hears about both talks, so the notices are matched by session id;
            // exactly one may report this talk as ended.
            const auto ended = listener->payloads<SpeakerActivePayload>();
            EXPECT_EQ(std::count_if(ended.begin(), ended.end(),
                                    [&](const auto& p) { return p.sessionId == id && !p.active; }),
                      1)
                << role;
        }
        // The watchdog ends the talk, not the connection.
        EXPECT_FALSE(talker->closeCode()) << role;
    }
    // One entry and one routing push per expired talk; the dropped deadline adds neither.
    const auto logs = h.logs();
    // Must hold before the loop below, which steps on from the old count.
    ASSERT_EQ(logs.size(), logged + 2);
    std::multiset<std::string> entries; // the talks expire in no particular order
    for (auto e = logs.begin() + std::ptrdiff_t(logged); e != logs.end(); ++e)
        entries.insert(e->type + " " + e->payloadJson);
    EXPECT_EQ(entries, (std::multiset<std::string>{R"(PTT_WATCHDOG_STOP {"role":"foh"})",
                                                   R"(PTT_WATCHDOG_STOP {"role":"monitors"})"}));
    EXPECT_EQ(console->pushes().size(), pushes + 2);
    // With both talks over, the last push has no routes left.
    EXPECT_TRUE(console->pushes().back().empty());
}

// ---- Waiting connections
// --------------------------------------------------------------------------------------------

TEST(ShowEngineSweep, LobbyWaitEndsWithPairingRejected) {
    EngineTiming timing;
    timing.lobbyTimeoutSec = 10; // shorter than the hand-over ask
    // One hour, so that neither device can be closed for silence in the 10.001 s this test covers.
    timing.heartbeatTimeoutMs = 3'600'000;
    EngineHarness h(frozen(timing));
    auto holder = h.join("holder", "foh");
    // The role is already held, so this device waits in the lobby instead of joining.
    auto waiting = h.join("waiting", "foh", "Waiting", "10.0.0.9");
    h.send(*waiting, ClientMessage{HandoverRequestPayload{"foh", "Waiting"}});
    waiting->clear();

    h.advance(10s);
    h.sweep();
    EXPECT_FALSE(waiting->closeCode());
    h.advance(1ms);
    h.sweep();
    // This code, not timeout, shows that the lobby limit closed it.
    EXPECT_EQ(waiting->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_TRUE(waiting->frames().empty()); // no word before the close
    EXPECT_FALSE(isKnown(h, *waiting));
    EXPECT_FALSE(holder->closeCode());
    // Its ask stays until it runs out by itself.
    ShowEngineTestAccess::onCore(*h.engine,
                                 [](ShowEngine::Core& core) { EXPECT_EQ(core.handoverAsks.size(), 1u); });
}

TEST(ShowEngineSweep, ConnectionsThatNeverJoinAreClosedWhenIdle) {
    EngineHarness h(frozen());
    auto fresh = h.connect("10.0.0.1");   // never said hello
    auto greeted = h.greeted("10.0.0.2"); // never asked to join
    auto chatty = h.greeted("10.0.0.3");  // keeps sending frames before joining
    auto joined = h.join("d-foh", "foh", {}, "10.0.0.4");
    h.advance(6s);
    // A frame sent before joining also restarts the idle count: chatty is 6.001 s idle at the last
    // sweep, fresh and greeted 12.001 s.
    heartbeat(h, *chatty);
    heartbeat(h, *joined);
    chatty->clear();

    h.advance(6s);
    h.sweep();
    for (const auto& c : {fresh, greeted, chatty})
        EXPECT_FALSE(c->closeCode());

    h.advance(1ms);
    h.sweep();
    for (const auto& c : {fresh, greeted}) {
        EXPECT_EQ(c->closeCodes(), std::vector{CloseCode::timeout});
        EXPECT_FALSE(isKnown(h, *c));
    }
    EXPECT_FALSE(chatty->closeCode());
    EXPECT_TRUE(chatty->frames().empty());
    EXPECT_FALSE(joined->closeCode());
}

TEST(ShowEngineSweep, OneAddressMayHoldOnlySoManyConnectionsBeforeJoining) {
    // Nothing here sweeps or moves the clock: the bound is applied as a connection arrives.
    EngineHarness h;
    std::vector<std::shared_ptr<FakeConnection>> crowd;
    // Odd turns say hello and even ones do not, so the 16 places are shared by both kinds.
    // crowd[1] has greeted and can join later; crowd[0] has not.
    for (int i = 0; i < 16; ++i)
        crowd.push_back(i % 2 ? h.greeted("10.9.9.9") : h.connect("10.9.9.9"));
    for (const auto& c : crowd)
        EXPECT_FALSE(c->closeCode());

    // The seventeenth is refused at once.
    auto extra = h.connect("10.9.9.9");
    EXPECT_EQ(extra->closeCodes(), std::vector{CloseCode::timeout});
    EXPECT_FALSE(isKnown(h, *extra));
    // The engine no longer knows this connection, so even a valid hello gets no answer.
    h.send(*extra, ClientMessage{HelloPayload{"test", 2, 2, {}}});
    EXPECT_TRUE(extra->frames().empty());
    // Another host is not affected.
    auto neighbour = h.connect("10.9.9.10");
    EXPECT_FALSE(neighbour->closeCode());

    // Once one of them joins, or leaves, there is room again.
    h.send(*crowd[1], ClientMessage{EngineHarness::joinPayload("d-foh", "foh")});
    // The join must have succeeded before its place counts as free: 15 remain, afterJoin makes 16,
    // and the next is refused again. The refused extra held no place, or afterJoin would have been
    // turned away.
    ASSERT_FALSE(crowd[1]->payloads<MediaGrantPayload>().empty());
    auto afterJoin = h.connect("10.9.9.9");
    EXPECT_FALSE(afterJoin->closeCode());
    EXPECT_EQ(h.connect("10.9.9.9")->closeCodes(), std::vector{CloseCode::timeout});
    h.engine->connectionClosed(crowd[0]->id());
    // Lets the engine handle the departure before the next connection is counted.
    h.sync();
    EXPECT_FALSE(h.connect("10.9.9.9")->closeCode());
}

} // namespace
} // namespace ov::test
