// Push-to-talk: the refusals in their order, arbitration and preemption, the grant's messages, log entries
// and store rows, routing handed to the media engine and the console, and every way a talk ends.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {
namespace {

// The demo show plus a role that may talk freely, a role nobody will ever hold and a button to it.
ShowConfig talkShow() {
    // Builds on the demo show, which supplies the foh, monitors, stage and production roles and
    // the buttons such as b-foh-monitors and b-stage-crew that the tests name but do not define
    // here.
    ShowConfig show = ShowDefaults::demoShow();
    // The trailing true is what lets director send free targets. The empty role leaves it unset,
    // and the demo's foh is refused free targets in the denial cases.
    show.roles.push_back(Role{"director", "Director", "#101010", {}, true});
    show.roles.push_back(Role{"empty", "Empty", "#202020", {}, {}});
    // The number after the target role is the priority, here 2. The target role exists but has no
    // device, so this button is well formed and fails just for want of a listener.
    show.buttons.push_back(PttButton{"b-foh-empty", "foh", "Nobody", PttButtonKind::direct, "empty", 2, 9});
    // Targets the talker's own role. The AlreadyTalking case needs it: with foh connected the role
    // has a listener, so the request gets past that test and reaches the check for a talk already
    // running.
    show.buttons.push_back(PttButton{"b-foh-self", "foh", "Me", PttButtonKind::direct, "foh", 0, 10});
    // Priority 2 against the 0 of b-foh-monitors and b-stage-crew, which is what lets director
    // preempt in the arbitration test.
    show.buttons.push_back(
        PttButton{"b-dir-mon", "director", "Mon", PttButtonKind::direct, "monitors", 2, 0});
    return show;
}

// The show has to be in the setup before the harness is built from it, because the tests join
// roles and press buttons that exist only in talkShow.
EngineHarness::Setup talkSetup() {
    EngineHarness::Setup setup;
    setup.show = talkShow();
    return setup;
}

// Leaves targets and priority unset rather than empty, so the request counts as a button press and
// the engine takes both from the show's button.
PttStartPayload buttonTalk(std::string id) {
    return PttStartPayload{std::move(id), std::nullopt, std::nullopt};
}

// The target list is set even when it is empty, and that differs from leaving it out: from
// director, freeTalk({}) is denied with noRecipients, while a payload with neither field gets
// buttonNotAllowed. A button id may be added to show that the free targets decide.
PttStartPayload freeTalk(std::vector<std::string> targets,
                         std::optional<std::int64_t> priority = std::nullopt,
                         std::optional<std::string> buttonId = std::nullopt) {
    return PttStartPayload{std::move(buttonId), std::move(targets), priority};
}

// ---- Refusals
// ---------------------------------------------------------------------------------------------------

struct DenialCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the suite and
    // made of letters, digits and underscores.
    const char* name;
    std::string role;
    std::vector<PttStartPayload> before; // granted first, from the same device
    PttStartPayload request;
    PttDenialCode code;
    // Silence mode is switched on after the talks in before have been granted, so it affects the
    // tested request and not the preparation.
    bool silence = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DenialCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DenialCase& c, std::ostream* os) {
    *os << c.name;
}

// Each DenialCase runs as a test of its own with a fresh engine, so talks and silence mode from
// one case cannot reach the next.
class PttDenialTest : public ::testing::TestWithParam<DenialCase> {};

TEST_P(PttDenialTest, DeniesWithTheFirstApplicableCodeAndLeavesNothingBehind) {
    const auto& c = GetParam();
    EngineHarness h(talkSetup());
    auto talker = h.join("talker", c.role);
    // Monitors and stage are occupied so that a request aimed at them cannot fail for lack of a
    // listener. A noRecipients answer then comes from the request itself or from the empty role.
    h.join("listener-mon", "monitors");
    h.join("listener-stage", "stage");
    for (const auto& p : c.before)
        h.send(*talker, ClientMessage{p});
    if (c.silence) h.run([&](auto done) { h.engine->setSilence(true, done); });
    // The three counts are taken after the preparation, because joins, earlier grants and the
    // silence switch may leave entries of their own. In AlreadyTalking one session is running here
    // and must still be the single one afterwards, so the test compares counts instead of
    // expecting zero.
    const auto sessionsBefore = sessions(h).size();
    const auto logsBefore = h.logs().size();
    const auto rowsBefore = h.store->recentPttSessions(100).size();
    talker->clear();

    h.send(*talker, ClientMessage{c.request});
    // Compares the whole list of messages since the clear, so a second answer or a stray broadcast
    // to the talker fails the test as well as a missing denial.
    EXPECT_EQ(talker->types(), std::vector<std::string>{"PTT_DENIED"});
    EXPECT_EQ(talker->last<PttDeniedPayload>()->code, c.code);
    EXPECT_EQ(sessions(h).size(), sessionsBefore);
    EXPECT_EQ(h.logs().size(), logsBefore);
    EXPECT_EQ(h.store->recentPttSessions(100).size(), rowsBefore);
}

using D = PttDenialCode;

// Most of the ordering is pinned by requests that break several rules at once. The first one comes
// from a role without free targets and names an unknown button, yet must answer silenceMode. An
// empty list from foh answers freeTargetNotAllowed, so permission is tested before recipients; the
// same list from director gets as far as noRecipients. When adding a refusal, add a case that also
// breaks the rule next to it.
INSTANTIATE_TEST_SUITE_P(
    ShowEnginePtt, PttDenialTest,
    ::testing::Values(
        DenialCase{"SilenceBeforeEverythingElse",
                   "foh",
                   {},
                   freeTalk({"monitors"}, 0, "nope"),
                   D::silenceMode,
                   true},
        DenialCase{"FreeTargetsFromARoleThatMayNot", "foh", {}, freeTalk({}), D::freeTargetNotAllowed},
        DenialCase{"FreeTargetsWinOverAButton",
                   "foh",
                   {},
                   freeTalk({"monitors"}, 1, "b-foh-monitors"),
                   D::freeTargetNotAllowed},
        DenialCase{"EmptyFreeTargetList", "director", {}, freeTalk({}), D::noRecipients},
        DenialCase{
            "OnlyOwnRoleOrUnknownIds", "director", {}, freeTalk({"director", "ghost"}), D::noRecipients},
        DenialCase{"FreeTargetsWithoutListener", "director", {}, freeTalk({"empty"}), D::noRecipients},
        DenialCase{"NeitherButtonNorTargets", "foh", {}, PttStartPayload{}, D::buttonNotAllowed},
        DenialCase{"QuickButton", "foh", {}, buttonTalk("b-foh-quick-5"), D::buttonNotAllowed},
        DenialCase{"AnotherRolesButton", "foh", {}, buttonTalk("b-monitors-foh"), D::buttonNotAllowed},
        DenialCase{"UnknownButton", "foh", {}, buttonTalk("b-none"), D::buttonNotAllowed},
        DenialCase{"ButtonWithoutListener", "foh", {}, buttonTalk("b-foh-empty"), D::noRecipients},
        DenialCase{"AlreadyTalking",
                   "foh",
                   {buttonTalk("b-foh-monitors")},
                   buttonTalk("b-foh-self"),
                   D::alreadyTransmitting},
        // The listener test comes before the coordinator's own checks.
        DenialCase{"AlreadyTalkingToNobody",
                   "foh",
                   {buttonTalk("b-foh-monitors")},
                   buttonTalk("b-foh-empty"),
                   D::noRecipients}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Grants
// ----------------------------------------------------------------------------------------------------------

TEST(ShowEnginePtt, GrantIsLoggedStoredRoutedAndAnnounced) {
    EngineHarness h(talkSetup());
    auto console = std::make_shared<RecordingConsole>();
    // Attached before anyone joins, so that the console is already there when the talk starts and
    // its last push can be compared with the talk's routing.
    h.run([&](auto done) { h.engine->attachConsole(console, done); });
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    auto lobby = h.join("d-mon-2", "monitors"); // waits in the lobby: no broadcasts
    // Joining sends messages of its own. Clearing all three connections lets the checks below
    // compare complete message lists.
    foh->clear();
    mon->clear();
    lobby->clear();

    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    // The talker gets its grant first and then the same broadcast as everyone else, so a client
    // knows its session id before it sees that session announced.
    ASSERT_EQ(foh->types(), (std::vector<std::string>{"PTT_GRANTED", "SPEAKER_ACTIVE"}));
    const auto granted = *foh->last<PttGrantedPayload>();
    EXPECT_EQ(granted.targetRoleIds, std::vector<std::string>{"monitors"});
    EXPECT_FALSE(granted.warning);
    EXPECT_EQ(mon->last<SpeakerActivePayload>(),
              (SpeakerActivePayload{granted.sessionId, "foh", {"monitors"}, true}));
    // Looks at raw frames rather than one message type, so nothing at all may have reached the
    // second monitors device.
    EXPECT_TRUE(lobby->frames().empty());

    EXPECT_EQ(h.logs().back().type, "PTT_START");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"role":"foh","targets":"monitors"})");
    const auto rows = h.store->recentPttSessions(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sessionId, granted.sessionId);
    EXPECT_EQ(rows[0].fromDeviceId, "d-foh");
    EXPECT_EQ(rows[0].targetRoleIds, std::vector<std::string>{"monitors"});
    // An unset end marks the talk as still running. The row is written at the grant and completed
    // at the stop, not created when the talk is over.
    EXPECT_FALSE(rows[0].endedAt);

    // The talk's deadline is the maximum talk time from the grant, on the engine clock.
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // A range, because some time passes between the grant and this read: the rest must be at
        // most 120 seconds and still above 119. The lookup with at() also fails the test if the
        // grant set no deadline.
        const auto remaining = core.pttDeadlines.at(granted.sessionId) - core.monoNow();
        EXPECT_GT(remaining, std::chrono::seconds(119));
        EXPECT_LE(remaining, std::chrono::seconds(120));
    });
    // The push maps the talking device's id to the set of role ids it talks to, here d-foh to
    // monitors.
    EXPECT_EQ(console->pushes().back(),
              (std::map<std::string, std::set<std::string>>{{"d-foh", std::set<std::string>{"monitors"}}}));

    // Released: logged, stored with its reason, deadline gone, routing cleared, announced.
    mon->clear();
    // A stop gets no reply of its own; the talker learns of the end from the SPEAKER_ACTIVE
    // broadcast with active false, like the other devices.
    h.send(*foh, ClientMessage{PttStopPayload{granted.sessionId}});
    EXPECT_EQ(mon->last<SpeakerActivePayload>(),
              (SpeakerActivePayload{granted.sessionId, "foh", {"monitors"}, false}));
    EXPECT_EQ(foh->types().back(), "SPEAKER_ACTIVE");
    EXPECT_EQ(h.logs().back().payloadJson, R"({"role":"foh"})");
    EXPECT_EQ(h.store->recentPttSessions(1)[0].endReason, std::optional<std::string>("released"));
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { EXPECT_TRUE(core.pttDeadlines.empty()); });
    // The end is pushed as an empty map. Since the previous last push held d-foh, an empty last
    // entry also proves that a new push was made.
    EXPECT_TRUE(console->pushes().back().empty());
}

TEST(ShowEnginePtt, StopOfAnUnknownOrForeignSessionChangesNothing) {
    EngineHarness h(talkSetup());
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    const std::string id = foh->last<PttGrantedPayload>()->sessionId;
    foh->clear();
    mon->clear();
    const auto logged = h.logs().size();
    // The id is real but belongs to d-foh's talk. A stop is matched against the device that talks,
    // so knowing a session id is not enough to end it.
    h.send(*mon, ClientMessage{PttStopPayload{id}});
    h.send(*mon, ClientMessage{PttStopPayload{"no-such-session"}});
    // Neither stop is answered, not even with an error, and the talker is not told that someone
    // tried.
    EXPECT_TRUE(foh->frames().empty());
    EXPECT_TRUE(mon->frames().empty());
    EXPECT_EQ(h.logs().size(), logged);
    EXPECT_EQ(sessions(h).size(), 1u);
}

// The values outside 0 to 2 are not clamped to the nearest end: 5 becomes 1 and not 2, and -1
// becomes 1 and not 0. A missing priority is 1 too.
TEST(ShowEnginePtt, FreeTargetPriorityIsZeroOneOrTwoElseOne) {
    for (const auto& [requested, expected] :
         std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
             {std::nullopt, 1}, {5, 1}, {-1, 1}, {0, 0}, {2, 2}}) {
        // A new engine for each value, because the granted talk is never stopped and would turn
        // the next request into alreadyTransmitting.
        EngineHarness h(talkSetup());
        auto director = h.join("d-dir", "director");
        h.join("d-mon", "monitors");
        // The list is also cleaned up on the way: the unknown ghost is dropped and the repeated
        // monitors is kept once, so three ids given become one target.
        h.send(*director, ClientMessage{freeTalk({"monitors", "ghost", "monitors"}, requested)});
        ASSERT_EQ(director->last<PttGrantedPayload>()->targetRoleIds, std::vector<std::string>{"monitors"});
        EXPECT_EQ(sessions(h).at(0).priority, expected);
    }
}

TEST(ShowEnginePtt, HigherPriorityPreemptsEqualPriorityIsBusy) {
    EngineHarness h(talkSetup());
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    auto stage = h.join("d-stage", "stage");
    auto dir = h.join("d-dir", "director");
    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")}); // priority 0 to monitors
    const std::string first = foh->last<PttGrantedPayload>()->sessionId;

    // Equal priority on a shared target: busy.
    h.send(*stage, ClientMessage{buttonTalk("b-stage-crew")}); // priority 0, crew includes monitors
    // One shared role is enough for a refusal. The crew group also reaches foh, but the talk is
    // not granted for the free part of its targets.
    EXPECT_EQ(stage->last<PttDeniedPayload>()->code, PttDenialCode::targetBusy);

    for (auto* c : {foh.get(), mon.get(), stage.get(), dir.get()})
        c->clear();
    h.send(*dir, ClientMessage{buttonTalk("b-dir-mon")}); // priority 2
    // The order matters to a client: the preempted talker is muted first, then sees its own talk
    // end, then sees the new one begin.
    EXPECT_EQ(foh->types(), (std::vector<std::string>{"FORCE_MUTE", "SPEAKER_ACTIVE", "SPEAKER_ACTIVE"}));
    EXPECT_EQ(foh->last<ForceMutePayload>()->reason, ForceMuteReason::preempted);
    const auto seen = mon->payloads<SpeakerActivePayload>();
    // The old talk must be announced as ended before the new one starts, so a listener never shows
    // two speakers on monitors at once.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sessionId, first);
    EXPECT_FALSE(seen[0].active);
    EXPECT_TRUE(seen[1].active);
    // The first SPEAKER_ACTIVE is the end of foh's talk and the last one is director's own start.
    // The preempted talk is therefore fully closed before the grant goes out.
    EXPECT_EQ(dir->types(), (std::vector<std::string>{"SPEAKER_ACTIVE", "PTT_GRANTED", "SPEAKER_ACTIVE"}));

    // The old session is removed, not kept beside the new one, so the single session left must be
    // the director's.
    ASSERT_EQ(sessions(h).size(), 1u);
    EXPECT_EQ(sessions(h)[0].fromDeviceId, "d-dir");
    // The preempted talk leaves no log entry of its own, but its row is closed.
    const auto types = h.logTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "PTT_STOP"), 0);
    for (const auto& row : h.store->recentPttSessions(10)) {
        if (row.sessionId == first) {
            EXPECT_EQ(row.endReason, std::optional<std::string>("preempted"));
        }
    }
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // A deadline left behind would later fire for a talk that no longer exists. The one
        // remaining entry belongs to the director's talk.
        EXPECT_FALSE(core.pttDeadlines.contains(first));
        EXPECT_EQ(core.pttDeadlines.size(), 1u);
    });
}

TEST(ShowEnginePtt, ConsoleBusAloneIsAListenerAndNeedsNoWarning) {
    EngineHarness h(talkSetup());
    auto foh = h.join("d-foh", "foh");
    // The control half of the test: without a console the same button is refused, so the later
    // grant can be credited to the console bus.
    h.send(*foh, ClientMessage{buttonTalk("b-foh-empty")});
    EXPECT_EQ(foh->last<PttDeniedPayload>()->code, PttDenialCode::noRecipients);

    h.run([&](auto done) {
        // The set given to the console names the roles it listens to. No device holds the empty
        // role, so this bus is its sole listener.
        h.engine->attachConsole(std::make_shared<RecordingConsole>(std::set<std::string>{"empty"}), done);
    });
    h.send(*foh, ClientMessage{buttonTalk("b-foh-empty")});
    const auto granted = foh->last<PttGrantedPayload>();
    ASSERT_TRUE(granted);
    EXPECT_FALSE(granted->warning);
    // Searches the raw frame because the parsed payload cannot tell a missing field from a null
    // one. With no warning the key must be left out altogether.
    EXPECT_EQ(foh->frames().back().find("warning"), std::string::npos);
}

TEST(ShowEnginePtt, DisconnectOfATalkerEndsItsTalkBeforePresence) {
    EngineHarness h(talkSetup());
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    const std::string id = foh->last<PttGrantedPayload>()->sessionId;
    mon->clear();

    // Reports the close as the transport would. The work runs on the engine's strand, so sync must
    // follow before anything is checked.
    h.engine->connectionClosed(foh->id());
    h.sync();
    EXPECT_EQ(h.logTypes().back(), "DEVICE_DISCONNECTED");
    // The end of the talk comes before the new presence. In the other order clients would see foh
    // absent while it was still shown as speaking.
    EXPECT_EQ(mon->types(), (std::vector<std::string>{"SPEAKER_ACTIVE", "USER_STATE"}));
    EXPECT_EQ(mon->last<SpeakerActivePayload>(), (SpeakerActivePayload{id, "foh", {"monitors"}, false}));
    EXPECT_FALSE(mon->last<UserStatePayload>()->presence.at("foh"));
    EXPECT_EQ(h.store->recentPttSessions(1)[0].endReason, std::optional<std::string>("disconnected"));
    // The device's record outlives its connection, which is why its status can still be read here
    // with the disconnect count and the last-seen time.
    const auto statuses =
        h.get<std::vector<ShowEngine::DeviceStatus>>([&](auto d) { h.engine->deviceStatuses(d); });
    for (const auto& s : statuses) {
        if (s.deviceId != "d-foh") continue;
        EXPECT_FALSE(s.connected);
        EXPECT_EQ(s.disconnectCount, 1);
        EXPECT_TRUE(s.lastSeen);
    }

    // Closing twice changes nothing more.
    const auto logged = h.logs().size();
    // A transport may report the same close more than once. The second report finds nothing to
    // end, so no second DEVICE_DISCONNECTED row is logged.
    h.engine->connectionClosed(foh->id());
    h.sync();
    EXPECT_EQ(h.logs().size(), logged);
}

TEST(ShowEnginePtt, RejoinDuringATalkKeepsTheSessionAndItsDeadline) {
    EngineHarness h(talkSetup());
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    const std::string id = foh->last<PttGrantedPayload>()->sessionId;
    EngineClock::time_point deadline;
    // Copied out on the core, because the map belongs to the engine and may be read only there.
    // The copy is compared after the rejoin.
    ShowEngineTestAccess::onCore(*h.engine,
                                 [&](ShowEngine::Core& core) { deadline = core.pttDeadlines.at(id); });
    mon->clear();

    // The same device id joins again while its first connection is still open. That connection is
    // closed as openedElsewhere, and this must not be treated as a disconnect, which would end the
    // talk.
    auto again = h.join("d-foh", "foh");
    EXPECT_EQ(foh->closeCodes(), std::vector{CloseCode::openedElsewhere});
    ASSERT_EQ(sessions(h).size(), 1u);
    EXPECT_EQ(sessions(h)[0].id, id);
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Compared for exact equality: the deadline is neither restarted nor dropped. If a rejoin
        // renewed it, a device could talk past the maximum by reconnecting.
        EXPECT_EQ(core.pttDeadlines, (std::map<std::string, EngineClock::time_point>{{id, deadline}}));
    });
    // Listeners notice nothing of the takeover, neither an end nor a second start.
    EXPECT_TRUE(mon->payloads<SpeakerActivePayload>().empty());
    EXPECT_FALSE(h.store->recentPttSessions(1)[0].endedAt);

    // The new connection ends the talk it did not open.
    h.send(*again, ClientMessage{PttStopPayload{id}});
    EXPECT_TRUE(sessions(h).empty());
    EXPECT_EQ(h.store->recentPttSessions(1)[0].endReason, std::optional<std::string>("released"));
}

// ---- Routing through the real media engine
// -------------------------------------------------------------------------------

class UdpPeer {
public:
    UdpPeer() {
        // A plain loopback socket that stands in for a device's media side. It is owned by this
        // object and closed by the destructor, so a peer must not be copied.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in local is left at zero, so the system picks a free one and several peers can
        // live in one test. The engine is never told the port; it learns the address from the
        // datagrams that arrive.
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        timeval tv{0, 200'000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpPeer() { ::close(fd_); }

    void send(std::uint16_t port, const MediaDatagram& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Dereferences the encoded result without a check, so it is a precondition that the
        // datagram can be encoded, as the ones built in these tests can.
        const auto bytes = *datagram.encoded();
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Every datagram waiting now.
    std::vector<MediaDatagram> drain() const {
        std::vector<MediaDatagram> out;
        std::uint8_t buffer[2048];
        for (;;) {
            // Does not block: an empty queue gives -1 and ends the loop. A caller must therefore
            // have run the media ticks first, since a datagram that arrives later is not waited
            // for.
            const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            // Datagrams that do not parse are skipped, so they do not show up in the result or
            // stop the loop.
            if (auto d = MediaDatagram::parse(ByteView(buffer, std::size_t(n)))) out.push_back(*d);
        }
        return out;
    }

private:
    int fd_ = -1;
};

bool waitForAccepted(MediaEngine& media, std::uint64_t count) {
    // Datagrams are received asynchronously, so the counter is polled. It runs over all peers and
    // is never reset: callers pass the total since the start, such as 3 first datagrams, then 3 +
    // 8 = 11.
    return eventually([&] { return media.snapshotStats().accepted >= count; });
}

TEST(ShowEnginePtt, TalkIsRoutedToTheTargetsDevicesOnly) {
    EngineHarness h(talkSetup());
    // Port 0 lets the system choose, and the real port is returned. Without the mix thread nothing
    // is mixed until runTick is called, so the test decides when downlink audio is produced.
    const std::uint16_t port = MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    auto stage = h.join("d-stage", "stage");
    auto token = [](FakeConnection& c) {
        // The grant carries the token as base64 text, while a media datagram carries the decoded
        // bytes. The token is what ties a datagram to its device.
        return *base64::decode(c.payloads<MediaGrantPayload>().at(0).token);
    };
    UdpPeer talker, listener, bystander;
    // Every device makes its address known with a silence datagram.
    listener.send(port, MediaDatagram{MediaKind::silence, token(*mon), 1, 480, false, {}});
    bystander.send(port, MediaDatagram{MediaKind::silence, token(*stage), 1, 480, false, {}});
    talker.send(port, MediaDatagram{MediaKind::silence, token(*foh), 1, 480, false, {}});
    // The test waits for all three, because a device whose address is not yet known could not be
    // sent audio and would pass for a silent one.
    ASSERT_TRUE(waitForAccepted(*h.media, 3));

    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    const std::string id = foh->last<PttGrantedPayload>()->sessionId;
    MediaEngineTestAccess::runTick(*h.media);
    const std::vector<std::int16_t> voice(480, 1200);
    // Sequence numbers go on from the 1 of the silence datagram, and the timestamp advances by 480
    // samples per datagram. Numbers 2 to 9 are eight datagrams, which gives the total of 11
    // awaited next.
    for (std::uint32_t seq = 2; seq < 10; ++seq)
        talker.send(port, MediaDatagram{MediaKind::voice, token(*foh), seq, seq * 480, false, voice});
    ASSERT_TRUE(waitForAccepted(*h.media, 11));
    for (int i = 0; i < 5; ++i)
        MediaEngineTestAccess::runTick(*h.media);

    auto heard = [](const std::vector<MediaDatagram>& got) {
        // Asks for a voice datagram with at least one sample that is not zero, because a downlink
        // may also carry datagrams that hold nothing but silence.
        return std::any_of(got.begin(), got.end(), [](const MediaDatagram& d) {
            return d.kind == MediaKind::voice &&
                   std::any_of(d.samples.begin(), d.samples.end(), [](std::int16_t s) { return s != 0; });
        });
    };
    EXPECT_TRUE(heard(listener.drain()));
    EXPECT_FALSE(heard(bystander.drain()));
    // The talker is a peer with a known address too, so this shows that its own voice is not sent
    // back to it.
    EXPECT_FALSE(heard(talker.drain()));

    // Released: the route is gone, the listener's downlink falls silent.
    h.send(*foh, ClientMessage{PttStopPayload{id}});
    // The talker keeps sending after the stop, so silence at the listener is due to the removed
    // route and not to missing input. Numbers 10 to 15 are six more datagrams: 11 + 6 = 17.
    for (std::uint32_t seq = 10; seq < 16; ++seq)
        talker.send(port, MediaDatagram{MediaKind::voice, token(*foh), seq, seq * 480, false, voice});
    ASSERT_TRUE(waitForAccepted(*h.media, 17));
    // Throws away what was queued from the talk itself. Otherwise old audio could be taken for
    // audio sent after the release.
    listener.drain();
    for (int i = 0; i < 5; ++i)
        MediaEngineTestAccess::runTick(*h.media);
    EXPECT_FALSE(heard(listener.drain()));
    // The recording of the talk was released with it.
    EXPECT_FALSE(h.media->snapshotCapture(id));
}

// A record keeps its connection id until the close is reported; meanwhile it counts as present and as a
// listener, but nothing is sent to it.
TEST(ShowEnginePtt, RecordWhoseConnectionHasLeftStillListensButIsNotSentTo) {
    EngineHarness h(talkSetup());
    const std::uint16_t port = MediaEngineTestAccess::startWithoutMixThread(*h.media, 0);
    auto foh = h.join("d-foh", "foh");
    auto mon = h.join("d-mon", "monitors");
    const auto fohToken = *base64::decode(foh->payloads<MediaGrantPayload>().at(0).token);
    const auto monToken = *base64::decode(mon->payloads<MediaGrantPayload>().at(0).token);
    UdpPeer talker, listener;
    listener.send(port, MediaDatagram{MediaKind::silence, monToken, 1, 480, false, {}});
    talker.send(port, MediaDatagram{MediaKind::silence, fohToken, 1, 480, false, {}});
    ASSERT_TRUE(waitForAccepted(*h.media, 2));

    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Takes the connection away without reporting a close, which leaves the record with an id
        // that leads nowhere. This is the state between the loss of a connection and its report.
        core.connections.erase(mon->id());
        // Count and presence go by the record, so both devices still count. Looking up the
        // connection itself gives null, for this device as for an unknown one.
        EXPECT_EQ(core.connectedDeviceCount(), 2);
        EXPECT_TRUE(core.presenceMap().at("monitors"));
        EXPECT_EQ(core.connectionFor("d-mon"), nullptr);
        EXPECT_EQ(core.connectionFor("d-foh"), core.connections.at(foh->id()).connection);
        EXPECT_EQ(core.connectionFor("nobody"), nullptr);
    });
    foh->clear();
    mon->clear();
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        // Sends to both roles in one call: the lost connection must be passed over without keeping
        // the message from foh.
        core.sendToRoles({"foh", "monitors"}, ServerMessage{CueClearedPayload{"x"}});
    });
    EXPECT_EQ(foh->types(), std::vector<std::string>{"CUE_CLEARED"});
    EXPECT_TRUE(mon->frames().empty());

    // Its role still has a listener, and the route reaches its media address.
    h.send(*foh, ClientMessage{buttonTalk("b-foh-monitors")});
    // Monitors has no other device, so the grant shows that the record alone passes the listener
    // test.
    ASSERT_TRUE(foh->last<PttGrantedPayload>());
    MediaEngineTestAccess::runTick(*h.media);
    const std::vector<std::int16_t> voice(480, 1200);
    for (std::uint32_t seq = 2; seq < 10; ++seq)
        talker.send(port, MediaDatagram{MediaKind::voice, fohToken, seq, seq * 480, false, voice});
    // Two silence datagrams and eight voice datagrams, numbers 2 to 9, make ten.
    ASSERT_TRUE(waitForAccepted(*h.media, 10));
    for (int i = 0; i < 5; ++i)
        MediaEngineTestAccess::runTick(*h.media);
    // Media goes by the address learned over UDP and not by the control connection, so the
    // listener still hears the talk.
    const auto got = listener.drain();
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const MediaDatagram& d) {
        return d.kind == MediaKind::voice &&
               std::any_of(d.samples.begin(), d.samples.end(), [](std::int16_t s) { return s != 0; });
    }));
}

TEST(ShowEnginePtt, JoinIntoARoleThatARunningTalkTargetsIsRoutedAtOnce) {
    EngineHarness h(talkSetup());
    auto console = std::make_shared<RecordingConsole>();
    h.run([&](auto done) { h.engine->attachConsole(console, done); });
    auto stage = h.join("d-stage", "stage");
    h.join("d-foh", "foh");
    // Monitors is still empty at this point. The talk is granted because foh listens, and monitors
    // stays among its targets for a device that joins later.
    h.send(*stage, ClientMessage{buttonTalk("b-stage-crew")}); // to foh and monitors
    ASSERT_TRUE(stage->last<PttGrantedPayload>());
    const auto pushes = console->pushes().size();

    h.join("d-mon", "monitors");
    // Exactly one more push: the join changes who hears the running talk, so the routing is handed
    // out again without waiting for the talk to end or a new one to start.
    EXPECT_EQ(console->pushes().size(), pushes + 1);
    // A join into a role nobody talks to pushes nothing.
    h.join("d-prod", "production");
    EXPECT_EQ(console->pushes().size(), pushes + 1);
}

} // namespace
} // namespace ov::test
