// Texts entering the show are held to the station's text rules on every way in: the setlist editor's edits
// (which is how pasted and imported lists arrive), the show editor's edits, whole-show updates, and a show
// stored before the rules. Crew devices on real TLS WebSockets see only what the station kept, and keep
// moving the setlist.

#include "OVFoundation/Json.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/ServedEngine.hpp"

#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Network/ControlServer.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Result = ShowEngine::ShowEditResult;
using FailureKind = ShowEngine::ShowEditFailure::Kind;

using ov::test::marks;
using ov::test::repeated;

// "lead" may move the setlist; two songs with a column, the first on stage.
ShowConfig textsShow() {
    ShowConfig show;
    show.id = "texts";
    show.name = "Texts";
    show.roles = {Role{"lead", "Lead", "#111111", std::vector{RolePermission::setlist}, {}},
                  Role{"crew", "Crew", "#222222", {}, {}}};
    show.groups = {Group{"all", "All", {"lead", "crew"}}};
    show.buttons = {PttButton{"b-lead-crew", "lead", "To crew", PttButtonKind::direct, "crew", 0, 0}};
    show.cues = std::vector<StageCue>{{"c1", "Places", std::nullopt, "__all__", "#F97316", false, 0}};
    show.setlistFields = std::vector<SetlistField>{{"notes", "Notes"}};
    show.setlist = std::vector<SetlistItem>{SetlistItem{"s1", "Opening", 200, {}, {}, {}},
                                            SetlistItem{"s2", "Closer", 180, {}, {}, {}}};
    show.setlistLive = SetlistLiveState{"s1", std::nullopt, {}, {}, 0};
    ShowDefaults::applyBuiltinDefaults(show);
    return show;
}

template <class R, class Op>
R ask(Op op) {
    std::promise<R> promise;
    auto future = promise.get_future();
    op([&promise](R value) { promise.set_value(std::move(value)); });
    return future.get();
}

std::string frame(const ClientMessage& message) {
    return WireCodec::encode(message, newUuidString());
}

std::optional<ServerMessage> nextOfType(TestWsClient& client, std::string_view type) {
    while (auto received = client.receive(30s)) {
        if (!received->text) continue;
        auto decoded = WireCodec::decodeServer(received->data);
        if (decoded.message.type() == type) return std::move(decoded.message);
    }
    return std::nullopt;
}

std::optional<SetlistSyncPayload> nextSetlist(TestWsClient& client) {
    auto message = nextOfType(client, "SETLIST_SYNC");
    if (!message) return std::nullopt;
    return *message->as<SetlistSyncPayload>();
}

std::optional<ClientConfig> nextConfig(TestWsClient& client) {
    auto message = nextOfType(client, "CONFIG_SYNC");
    if (!message) return std::nullopt;
    return *message->as<ClientConfig>();
}

// The station's engine over its store, served on 127.0.0.1 over TLS.
struct Station : ServedEngine {
    explicit Station(ShowConfig show, const std::function<void(ShowStore&)>& prepareStore = {})
        : ServedEngine(std::move(show), prepareStore), server(std::make_unique<ControlServer>(engine)) {
        port = server->start(0, true, std::nullopt, sharedTlsMaterial());
    }

    // A crew device joined in `roleId`, its join's configuration taken.
    std::unique_ptr<TestWsClient> device(const std::string& deviceId, const std::string& roleId,
                                         std::optional<ClientConfig>* config = nullptr) {
        TestWsClient::Options options;
        options.pin = sharedTlsMaterial().spkiPinBase64;
        auto client = std::make_unique<TestWsClient>(port, options);
        client->sendText(frame(ClientMessage{HelloPayload{"test", 2, 2, {}}}));
        client->sendText(frame(ClientMessage{EngineHarness::joinPayload(deviceId, roleId)}));
        auto joined = nextConfig(*client);
        EXPECT_TRUE(joined);
        if (config) *config = std::move(joined);
        return client;
    }

    ShowConfig show() {
        return ask<ShowConfig>([&](auto d) { engine->show(d); });
    }
    ShowEngine::RunningShow running() {
        return ask<ShowEngine::RunningShow>([&](auto d) { engine->runningShow(d); });
    }
    ShowConfig stored(const std::string& id) { return *store->loadShow(id); }

    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;
};

void advance(TestWsClient& device) {
    device.sendText(frame(ClientMessage{SetlistControlPayload{SetlistAction::advance, {}, {}}}));
}

// ---- A table of titles through the setlist editor's edit, as a paste or an import sends it

struct TitleCase {
    const char* name;
    std::string title;
    std::optional<double> durationSec;
    std::string stored;  // the title kept, or
    std::string refusal; // the refusal's text
};

const std::string kTooLongThird = "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים";

const TitleCase kTitles[] = {
    {"NUL", "Nul\0Song"s, std::nullopt, "NulSong", ""},
    {"BEL", "GO - Bell\x07", std::nullopt, "GO - Bell", ""},
    {"ESC", "\x1b[31mRed", std::nullopt, "[31mRed", ""},
    {"tab", "Tab\there", std::nullopt, "Tab here", ""},
    {"line breaks", "Intro\nOutro\r\nCoda", std::nullopt, "Intro Outro Coda", ""},
    {"ends", " \x07Song \x07\n", std::nullopt, "Song", ""},
    {"U+202E",
     "\xE2\x80\xAE"
     "RTL override",
     std::nullopt, "RTL override", ""},
    {"U+202A",
     "\xE2\x80\xAA"
     "Left"
     "\xE2\x80\xAC",
     std::nullopt, "Left", ""},
    {"30 marks", "a" + marks(30), std::nullopt, "a" + marks(30), ""},
    {"31 marks", "a" + marks(31), std::nullopt, "", kTooLongThird},
    {"300,000 marks", "a" + marks(300000), std::nullopt, "", kTooLongThird},
    {"31 selectors", "a" + repeated("\xEF\xB8\x8F", 31), std::nullopt, "a" + repeated("\xEF\xB8\x8F", 31),
     ""},
    {"200,000 selectors", "a" + repeated("\xEF\xB8\x8F", 200000), std::nullopt, "", kTooLongThird},
    {"long title, bad duration", repeated("א", 200), 24000, "",
     "לפריט \"" + repeated("א", 40) + "…\" משך לא תקין"},
};

// Each title is added as a third song by the operator's setlist edit. A kept title is stored and reaches
// the device cleaned, and the device's own GO then sends the cleaned list again; a refused one is
// answered with its bounded reason, and the device's next list does not hold it.
TEST(StationTexts, SetlistEditsKeepCleanedTitlesAndRefuseTooLongOnes) {
    Station station(textsShow());
    auto lead = station.device("d-lead", "lead");
    ASSERT_TRUE(nextSetlist(*lead)) << "the join's setlist";

    const std::vector<SetlistItem> base = *station.show().setlist;
    int n = 0;
    for (const TitleCase& c : kTitles) {
        SCOPED_TRACE(c.name);
        const std::string id = "new-" + std::to_string(++n);
        auto edit = ShowEngine::SetlistEdit::of(station.running());
        edit.setlist = base;
        edit.setlist->push_back(SetlistItem{id, c.title, c.durationSec, {}, {}, {}});
        const Result result = ask<Result>([&](auto d) { station.engine->applySetlistEdit(edit, d); });

        if (!c.refusal.empty()) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->kind, FailureKind::validationFault);
            EXPECT_EQ(result->message, c.refusal);
            advance(*lead);
            const auto sync = nextSetlist(*lead);
            ASSERT_TRUE(sync);
            for (const auto& item : sync->items)
                EXPECT_NE(item.id, id);
            continue;
        }
        ASSERT_FALSE(result) << result->message;
        EXPECT_EQ(station.stored("texts").setlist->back().title, c.stored);
        const auto sent = nextSetlist(*lead);
        ASSERT_TRUE(sent);
        ASSERT_EQ(sent->items.size(), 3u);
        EXPECT_EQ(sent->items[2].title, c.stored);

        advance(*lead);
        const auto moved = nextSetlist(*lead);
        ASSERT_TRUE(moved);
        EXPECT_NE(moved->state.currentItemId, sent->state.currentItemId);
        EXPECT_EQ(moved->items[2].title, c.stored);
    }
}

// ---- Names and labels through the show editor's edit and a whole-show update (imports and templates)

TEST(StationTexts, ShowEditsAndWholeUpdatesKeepCleanedNames) {
    Station station(textsShow());
    auto crew = station.device("d-crew", "crew");

    auto edit = ShowEngine::ShowEdit::of(station.running());
    edit.name = "\xE2\x80\xAE"
                "Tour\x07";
    edit.roles[0].name = "\x1b[1mLead\t1";
    edit.groups[0].name = "All\0crew"s;
    edit.buttons[0].label = "\xE2\x81\xA6"
                            "To crew"
                            "\xE2\x81\xA9";
    edit.cues->front().label = "Places\x7F";
    edit.cues->front().sublabel = "\xE2\x80\xAB"
                                  "now";
    ASSERT_FALSE(ask<Result>([&](auto d) { station.engine->applyShowEdit(edit, d); }));

    const auto config = nextConfig(*crew);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->roles[0].name, "[1mLead 1");
    EXPECT_EQ(config->groups[0].name, "Allcrew");
    EXPECT_EQ(config->cues->front().label, "Places");
    EXPECT_EQ(config->cues->front().sublabel, "now");
    const ShowConfig kept = station.stored("texts");
    EXPECT_EQ(kept.name, "Tour");
    EXPECT_EQ(kept.buttons[0].label, "To crew");
    EXPECT_EQ(kept.roles[0].id, "lead") << "ids are kept as they are";

    ShowConfig whole = station.show();
    whole.setlistFields->front().label = "No\x1btes";
    (*whole.setlist)[1].values = std::map<std::string, std::string>{{"notes", "capo\t2\x07"}};
    ASSERT_FALSE(ask<Result>([&](auto d) { station.engine->updateShow(whole, d); }));
    const ShowConfig updated = station.stored("texts");
    EXPECT_EQ(updated.setlistFields->front().label, "Notes");
    EXPECT_EQ((*updated.setlist)[1].values->at("notes"), "capo 2");

    // Refusals: a name with too long a run of marks, and a long label refused for another reason, whose
    // quote stops after 40 characters so that the reason is read.
    auto tooLong = ShowEngine::ShowEdit::of(station.running());
    tooLong.roles[1].name = "a" + marks(31);
    auto refused = ask<Result>([&](auto d) { station.engine->applyShowEdit(tooLong, d); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "שם התפקיד \"a" + marks(30) + "…\" ארוך מדי");

    auto badPriority = ShowEngine::ShowEdit::of(station.running());
    badPriority.buttons[0].label = repeated("ד", 5000);
    badPriority.buttons[0].priority = 3;
    refused = ask<Result>([&](auto d) { station.engine->applyShowEdit(badPriority, d); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "לכפתור " + repeated("ד", 40) + "… יש עדיפות או מיקום לא תקינים");
    EXPECT_EQ(station.show().roles[1].name, "Crew");
}

// ---- Names the show library takes: new shows, renames, templates

TEST(StationTexts, LibraryNamesAreCleaned) {
    Station station(textsShow());
    auto made = ask<ShowEngine::ShowCreation>(
        [&](auto d) { station.engine->createShow("\x07Gala\xE2\x80\xAE\tnight", d); });
    ASSERT_TRUE(made.id) << made.error.value_or("");
    EXPECT_EQ(station.show().name, "Gala night");

    made = ask<ShowEngine::ShowCreation>([&](auto d) { station.engine->createShow("a" + marks(31), d); });
    EXPECT_FALSE(made.id);
    EXPECT_EQ(made.error, "שם המופע ארוך מדי");

    // Nothing answers a rename or a template's name with a refusal: they are cut as stored texts are.
    auto rename = [&](std::string name) {
        std::promise<void> done;
        station.engine->renameShow(station.show().id, std::move(name), [&] { done.set_value(); });
        done.get_future().wait();
        return station.show().name;
    };
    EXPECT_EQ(rename("\x1b[1mTour\t2\n"), "[1mTour 2");
    EXPECT_EQ(rename("  Tour 3\t"), "Tour 3") << "a name is trimmed whether or not anything was left out";
    EXPECT_EQ(rename("a" + marks(300000)), "a" + marks(30));

    std::promise<void> saved;
    station.engine->saveCurrentAsTemplate("\xE2\x81\xA7Template\x07", [&] { saved.set_value(); });
    saved.get_future().wait();
    const auto templates =
        ask<std::vector<ShowStore::UserTemplate>>([&](auto d) { station.engine->listUserTemplates(d); });
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].name, "Template");
}

// ---- A show stored before the rules

std::string selectors(std::size_t n) {
    return repeated("\xEF\xB8\x8F", n);
}

const std::string kReplacement = "\xEF\xBF\xBD";

// Its texts hold what the rules now leave out, characters of 600 KB, and names and titles with nothing
// the rules keep.
ShowConfig oldShow(std::string id, std::string name = "Old\x1b show") {
    ShowConfig show = textsShow();
    show.id = std::move(id);
    show.name = std::move(name);
    show.roles[0].name = "\xE2\x80\xAE"
                         "Lead";
    show.roles[1].name = "\xE2\x80\xAE";
    show.groups[0].name = "a" + marks(300000);
    show.buttons[0].label = "\x1b";
    show.cues->front().label = "\x07\xE2\x81\xA6";
    show.cues->front().sublabel = "a" + selectors(200000);
    show.setlistFields->front().label = "\x7F";
    (*show.setlist)[0].title = "GO - Nul\0"s;
    (*show.setlist)[1].title = "a" + marks(300000);
    show.setlist->push_back(SetlistItem{"s3", "\x1b", 120, {}, {}, {}});
    return show;
}

// How such a show runs, as the station holds it or a device is sent it: cleaned, its characters cut to the
// bounds, a blank name under its record's id and a blank title as U+FFFD.
// The name or label of the record with `id`; "(none)" when there is none.
template <class Records, class Text>
std::string textOf(const Records& records, std::string_view id, Text text) {
    for (const auto& record : records)
        if (record.id == id) return text(record);
    return "(none)";
}

template <class Config>
void expectRunsCleaned(const Config& show) {
    auto name = [](const auto& r) { return r.name; };
    auto label = [](const auto& r) { return r.label; };
    EXPECT_EQ(textOf(show.roles, "lead", name), "Lead");
    EXPECT_EQ(textOf(show.roles, "crew", name), "crew");
    EXPECT_EQ(textOf(show.groups, "all", name), "a" + marks(30));
    EXPECT_EQ(textOf(show.buttons, "b-lead-crew", label), "b-lead-crew");
    ASSERT_TRUE(show.cues);
    EXPECT_EQ(textOf(*show.cues, "c1", label), "c1");
    EXPECT_EQ(textOf(*show.cues, "c1", [](const StageCue& c) { return c.sublabel.value_or(""); }),
              "a" + selectors(31));
    ASSERT_TRUE(show.setlistFields);
    EXPECT_EQ(textOf(*show.setlistFields, "notes", label), "notes");
    if (!show.setlist) return; // a template's show has no songs
    ASSERT_EQ(show.setlist->size(), 3u);
    EXPECT_EQ((*show.setlist)[0].title, "GO - Nul");
    EXPECT_EQ((*show.setlist)[1].title, "a" + marks(30));
    EXPECT_EQ((*show.setlist)[2].title, kReplacement);
}

// It still starts and runs: cleaned as it loads (characters cut to the bounds, blank names and titles given
// a stand-in, not refused), so devices get the cleaned texts and can move the setlist; another stored show
// like it, whose name is left blank, is still run when chosen.
TEST(StationTexts, AShowStoredBeforeTheRulesStillLoadsAndRuns) {
    Station station(textsShow(), [](ShowStore& store) {
        store.saveShow(oldShow("old"));
        store.saveShow(oldShow("older", "\x1b\xE2\x80\xAE"));
        store.setActiveShowId("old");
    });
    std::optional<ClientConfig> config;
    auto lead = station.device("d-lead", "lead", &config);
    ASSERT_TRUE(config);
    expectRunsCleaned(*config);
    expectRunsCleaned(station.show());
    EXPECT_EQ(station.show().name, "Old show");

    advance(*lead);
    auto sync = nextSetlist(*lead);
    ASSERT_TRUE(sync) << "the join's setlist";
    sync = nextSetlist(*lead);
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->state.currentItemId, "s2");
    EXPECT_EQ(sync->items[1].title, "a" + marks(30));
    EXPECT_EQ(station.stored("old").setlist->at(1).title, "a" + marks(30))
        << "the GO stored the show as it runs";

    const auto refusal =
        ask<std::optional<std::string>>([&](auto d) { station.engine->activateShow("older", d); });
    EXPECT_FALSE(refusal) << *refusal;
    EXPECT_EQ(station.show().id, "older");
    EXPECT_EQ(station.show().name, "older");
    expectRunsCleaned(station.show());
}

// A system backup whose active show was stored before the rules: the restore runs that show, as a start
// would, rather than keep the one that ran before it.
TEST(StationTexts, ASystemRestoreRunsAShowStoredBeforeTheRules) {
    Bytes file;
    {
        TempDir dir;
        ShowStore archived(dir.path);
        archived.saveShow(oldShow("old"));
        archived.setActiveShowId("old");
        auto body = SystemArchiveBody::init("2.4.0", std::chrono::system_clock::now(), archived.systemDump());
        file = TOVXContainer::pack(asBytes(SystemArchiveBody::encode(std::move(body))),
                                   TOVXContainer::builtInKey);
    }
    Station station(textsShow());
    const auto outcome = ask<std::optional<std::string>>(
        [&](auto d) { station.engine->restoreSystemArchive(std::move(file), d); });
    EXPECT_FALSE(outcome) << *outcome;
    EXPECT_EQ(station.show().id, "old");
    EXPECT_EQ(station.show().name, "Old show");
    expectRunsCleaned(station.show());
}

// A template saved before the rules, its own name blank once cleaned: a show made from it without a name
// takes the name of the show inside and runs with its texts cleaned as a stored show's are.
TEST(StationTexts, ATemplateSavedBeforeTheRulesStillMakesAShow) {
    ShowConfig inside = oldShow("tpl-show");
    inside.setlist.reset();
    inside.setlistLive.reset();
    Station station(textsShow(), [&](ShowStore& store) {
        store.saveUserTemplate(
            {"tpl-old", "\x1b\xE2\x80\xAE", json::encodeText(inside), "2024-05-01T10:00:00Z"});
    });
    const auto made = ask<ShowEngine::ShowCreation>(
        [&](auto d) { station.engine->createShowFromTemplate("tpl-old", "", d); });
    ASSERT_TRUE(made.id) << made.error.value_or("");
    EXPECT_EQ(station.show().id, *made.id);
    EXPECT_EQ(station.show().name, "Old show");
    expectRunsCleaned(station.show());
    expectRunsCleaned(station.stored(*made.id));
}

// Shows and templates stored before the rules are listed under the names they run with, and a copy starts
// from that name; what is stored stays as it was.
TEST(StationTexts, LibraryListsAndCopiesShowStoredNamesCleaned) {
    ShowConfig inside = oldShow("tpl-show");
    inside.setlist.reset();
    inside.setlistLive.reset();
    const struct {
        const char* id;
        std::string stored, listed;
    } shows[] = {
        {"bidi", "\u202EGala\x07", "Gala"},
        {"lines", "Intro\u2028Outro", "Intro Outro"},
        {"blank", "\x1b\u202E", "blank"},
        {"typed", " Spaced ", " Spaced "},
    };
    const struct {
        const char* id;
        std::string stored, payload, listed;
    } templates[] = {
        {"tpl-bidi", "\u202ETour\x07\u2029", json::encodeText(inside), "Tour"},
        {"tpl-blank", "\x1b\u202E", json::encodeText(inside), "Old show"},
        {"tpl-unreadable", "\x07", "{\"id\":", kReplacement},
    };
    Station station(textsShow(), [&](ShowStore& store) {
        for (const auto& s : shows) {
            ShowConfig show = textsShow();
            show.id = s.id;
            show.name = s.stored;
            store.saveShow(show);
        }
        for (const auto& t : templates)
            store.saveUserTemplate({t.id, t.stored, t.payload, "2024-05-01T10:00:00Z"});
    });

    const auto listed =
        ask<std::vector<ShowEngine::ShowSummary>>([&](auto d) { station.engine->listShows(d); });
    for (const auto& s : shows)
        EXPECT_EQ(textOf(listed, s.id, [](const auto& r) { return r.name; }), s.listed) << s.id;
    const auto listedTemplates =
        ask<std::vector<ShowStore::UserTemplate>>([&](auto d) { station.engine->listUserTemplates(d); });
    for (const auto& t : templates)
        EXPECT_EQ(textOf(listedTemplates, t.id, [](const auto& r) { return r.name; }), t.listed) << t.id;

    for (const auto& s : shows) {
        SCOPED_TRACE(s.id);
        const auto copy =
            ask<std::optional<std::string>>([&](auto d) { station.engine->duplicateShow(s.id, d); });
        ASSERT_TRUE(copy);
        EXPECT_EQ(station.stored(*copy).name, s.listed + " (עותק)");
        const auto relisted =
            ask<std::vector<ShowEngine::ShowSummary>>([&](auto d) { station.engine->listShows(d); });
        EXPECT_EQ(textOf(relisted, *copy, [](const auto& r) { return r.name; }), s.listed + " (עותק)");
        EXPECT_EQ(station.stored(s.id).name, s.stored) << "the source stays stored as it was";
    }
    for (const auto& stored : station.store->listUserTemplates())
        for (const auto& t : templates)
            if (stored.id == t.id) {
                EXPECT_EQ(stored.name, t.stored) << t.id;
            }

    // A show made from a template is named as its row reads.
    const auto made = ask<ShowEngine::ShowCreation>(
        [&](auto d) { station.engine->createShowFromTemplate("tpl-bidi", "", d); });
    ASSERT_TRUE(made.id) << made.error.value_or("");
    EXPECT_EQ(station.show().name, "Tour");
}

} // namespace
} // namespace ov::test
