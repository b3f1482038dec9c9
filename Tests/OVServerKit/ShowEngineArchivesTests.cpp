// Show archives and system archives: files that read back as what was saved, every refusal with its text
// and nothing changed, a restore that replaces the store under live connections, and a large store that
// exports and restores while a device goes on talking to the engine.

#include "OVFoundation/Json.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OVServerKit/Support/EngineQueries.hpp"

#include "OVDomain/ShowValidation.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Media/MediaEngineTestAccess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;
using Outcome = std::optional<std::string>;
using Ids = std::vector<std::string>;
using Json = json::Json;

// The replies are spelled out here, so a changed wording in the engine shows up as a failure.
// kShowInvalid and kRestoreFailed end in a colon because the engine appends the cause to them.
constexpr const char* kNotShowArchive = "הקובץ אינו גיבוי מופע תקין";
constexpr const char* kForeignShowArchive = "הקובץ אינו גיבוי של Tessavane Orvanta";
constexpr const char* kNewerShowArchive = "הגיבוי נוצר בגרסה חדשה יותר של התוכנה — עדכנו את התוכנה";
constexpr const char* kShowInvalid = "הגיבוי לא עבר בדיקת תקינות: ";
constexpr const char* kNoStore = "אין מסד נתונים פעיל";
constexpr const char* kNotSystemArchive = "הקובץ אינו גיבוי-מערכת של Tessavane Orvanta";
constexpr const char* kOtherKind = "הקובץ הוא גיבוי מסוג אחר (אולי גיבוי-מופע?)";
constexpr const char* kNewerSystemArchive = "הגיבוי נוצר בגרסה חדשה יותר — עדכנו את התוכנה";
constexpr const char* kRestoreFailed = "שחזור מסד הנתונים נכשל: ";
constexpr const char* kTooLargeToRestore = "הגיבוי גדול מדי לשחזור בתחנה זו";

// The demo show under its own id and name, so that a second station's demo show is not mistaken for it.
ShowConfig tourShow() {
    ShowConfig show = ShowDefaults::demoShow();
    show.id = "tour-2025";
    show.name = "Tour";
    return show;
}

EngineHarness::Setup tourSetup() {
    EngineHarness::Setup setup;
    setup.show = tourShow();
    return setup;
}

// The engine answers through a callback; h.get passes one in and returns the value it receives. A
// call that never answered would therefore not return here.
ShowEngine::ArchiveExport exportShow(EngineHarness& h) {
    return h.get<ShowEngine::ArchiveExport>([&](auto done) { h.engine->exportShowArchive(done); });
}

// Takes the file by value and moves it on, so a caller can pass the same bytes again for another
// attempt.
Outcome importShow(EngineHarness& h, Bytes file) {
    return h.get<Outcome>([&](auto done) { h.engine->importShowArchive(std::move(file), done); });
}

// The version text passed here is what the archive later reports as appVersion.
ShowEngine::ArchiveExport exportSystem(EngineHarness& h) {
    return h.get<ShowEngine::ArchiveExport>([&](auto done) { h.engine->exportSystemArchive("2.4.0", done); });
}

// A fatal assertion cannot be used in a function that returns a value, so a failed export is
// recorded and empty bytes are returned.
Bytes exportedSystem(EngineHarness& h) {
    auto result = exportSystem(h);
    if (auto* error = std::get_if<ShowEngine::ArchiveError>(&result)) ADD_FAILURE() << error->message;
    return std::get_if<Bytes>(&result) ? std::get<Bytes>(result) : Bytes{};
}

// Syncs after the answer has arrived, so a caller can look at close codes and at the core's
// connections straight away.
Outcome restore(EngineHarness& h, Bytes file) {
    Outcome outcome =
        h.get<Outcome>([&](auto done) { h.engine->restoreSystemArchive(std::move(file), done); });
    h.sync(); // the closes reported back
    return outcome;
}

ShowConfig runningShow(EngineHarness& h) {
    return h.get<ShowConfig>([&](auto done) { h.engine->show(done); });
}

// The store's tables once every entry logged so far has landed.
ShowStore::Dump tables(EngineHarness& h) {
    h.logs();
    return h.store->systemDump();
}

// A system archive of `dump` as this build seals it; `edit` changes its JSON first.
Bytes sealedArchive(const ShowStore::Dump& dump, const std::function<void(Json&)>& edit = {},
                    std::string_view key = TOVXContainer::builtInKey) {
    // Goes through JSON instead of editing the struct, since the cases need documents the struct
    // cannot express, such as a missing key or a cell that is a number. The result is sealed after
    // the edit, so the seal itself is valid and a refusal must come from the content.
    auto body = SystemArchiveBody::init("2.4.0", std::chrono::system_clock::now(), dump);
    Json j = Json::parse(SystemArchiveBody::encode(std::move(body)));
    // An empty std::function throws when called, and the default argument is one.
    if (edit) edit(j);
    return TOVXContainer::pack(asBytes(j.dump()), key);
}

// A system archive of a separate store that `prepare` fills.
Bytes archiveOfStore(const std::function<void(ShowStore&)>& prepare) {
    // Declared before the store, so that the store is destroyed first and does not outlive its
    // directory.
    TempDir dir;
    ShowStore store(dir.path);
    prepare(store);
    return sealedArchive(store.systemDump());
}

// The second "user-" text is the login name that signInAs sends, so both helpers must build it the
// same way.
ShowStore::ManagerAccount storedAccount(const std::string& id) {
    return {id, "Name " + id, "user-" + id, "stage-manager", {"configuration"}, {}, true};
}

// The password travels beside the account and not inside it. A fatal failure here leaves this
// helper only; the calling test goes on.
void saveAccount(EngineHarness& h, const std::string& id) {
    auto refusal = h.get<std::optional<ShowEngine::AccountRefusal>>(
        [&](auto done) { h.engine->saveManagerAccount(storedAccount(id), kPassword, done); });
    ASSERT_FALSE(refusal) << refusal->text;
}

// Returns the connection whatever the outcome. An accepted login shows as a MANAGER_STATE message,
// a refused one as a close with pairingRejected.
std::shared_ptr<FakeConnection> signInAs(EngineHarness& h, const std::string& id) {
    auto connection = h.greeted("10.20.0.7");
    h.send(*connection, ClientMessage{ManagerLoginPayload{"user-" + id, kPassword}});
    return connection;
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- Show archive -----------------------------------------------------------------------------------------

TEST(ShowEngineArchives, ShowArchiveReadsBackAsTheSameShowOnAnotherStation) {
    EngineHarness from(tourSetup());
    const auto exported = exportShow(from);
    ASSERT_TRUE(std::holds_alternative<Bytes>(exported));
    const std::string text = textOf(std::get<Bytes>(exported));

    // Indented, one key per line, keys sorted.
    const auto at = [&](const char* key) { return text.find(std::string("\n  \"") + key + "\": "); };
    // A key that is not found gives npos, the largest size_t, so a missing format or show fails
    // the comparison with the key that follows it.
    ASSERT_NE(at("exportedAt"), std::string::npos) << text.substr(0, 200);
    EXPECT_LT(at("exportedAt"), at("format"));
    EXPECT_LT(at("format"), at("show"));
    EXPECT_LT(at("show"), at("version"));
    const auto archive = ShowArchive::fromJson(Json::parse(text));
    EXPECT_EQ(archive.format, "tessavane-orvanta-show");
    EXPECT_EQ(archive.version, 1);
    // Twenty characters are a time in whole seconds with a Z, as in 2024-05-01T18:30:00Z;
    // fractions or a numeric offset would change the length.
    EXPECT_EQ(archive.exportedAt.size(), 20u);
    EXPECT_TRUE(iso8601::parse(archive.exportedAt)) << archive.exportedAt;
    EXPECT_EQ(archive.show, tourShow());

    EngineHarness to;
    bool countdownCancelled = false;
    // Swaps the core's cancel function for one that leaves a trace, since an import has to stop a
    // countdown that belongs to the show being replaced.
    ShowEngineTestAccess::onCore(
        *to.engine, [&](Core& core) { core.cancelSetlistTimer = [&] { countdownCancelled = true; }; });
    const auto epochBefore = epoch(to);
    EXPECT_EQ(importShow(to, std::get<Bytes>(exported)), std::nullopt);
    // The demo show already has the production role and its buttons, so the defaults applied on
    // import add nothing and the show can be compared as it is.
    EXPECT_EQ(runningShow(to), tourShow());
    // Exactly one step: a single import counts as a single configuration change.
    EXPECT_EQ(epoch(to), epochBefore + 1);
    EXPECT_EQ(to.logTypes().back(), "CONFIG_UPDATED");
    EXPECT_TRUE(countdownCancelled);
    // Stored and named, so that the next start runs it.
    EXPECT_EQ(to.store->loadShow("tour-2025"), tourShow());
    EXPECT_EQ(to.store->activeShowId(), "tour-2025");
}

TEST(ShowEngineArchives, ImportedShowGetsTheBuiltInDefaultsWhateverItsVersionUpToOne) {
    ShowConfig bare;
    bare.id = "bare";
    bare.name = "Bare";
    // Two plain roles without production or any button, so the defaults have something to add.
    bare.roles = {Role{"a", "A", "#111111", {}, {}}, Role{"b", "B", "#222222", {}, {}}};
    ShowConfig expected = bare;
    ShowDefaults::applyBuiltinDefaults(expected);
    // Guards the test itself: if the defaults changed nothing, the comparisons below would hold
    // even when the import left them out.
    ASSERT_NE(expected, bare);

    // Versions below 1 are read like version 1; refusal starts at 2, which the next test covers.
    for (const std::int64_t version : {1, 0, -1}) {
        EngineHarness h;
        auto archive = ShowArchive::init(bare, std::chrono::system_clock::now());
        // Set after init, which writes the current version.
        archive.version = version;
        EXPECT_EQ(importShow(h, toBytes(archive.encode())), std::nullopt) << version;
        EXPECT_EQ(runningShow(h), expected) << version;
        EXPECT_NE(runningShow(h).role("production"), nullptr);
    }
}

TEST(ShowEngineArchives, RefusedShowArchiveChangesNothing) {
    ShowConfig duplicate = tourShow();
    // Repeating the first role gives two roles with one id, which is still a readable show
    // document but fails validation.
    duplicate.roles.push_back(duplicate.roles.front());
    std::string fault;
    try {
        // The expected cause is taken from the validator itself, so the test checks that the
        // engine passes it on without fixing its wording.
        ShowValidation::validate(duplicate);
    } catch (const ValidationFault& f) {
        fault = f.message;
    }
    // Stops here if the validator accepted the show, since the last case would then expect a
    // refusal without a cause.
    ASSERT_FALSE(fault.empty());

    // Starts from a valid archive and changes one thing, so each refusal can be traced to that
    // change.
    const auto archiveJson = [](const ShowConfig& show, const std::function<void(Json&)>& edit) {
        Json j = ShowArchive::init(show, std::chrono::system_clock::now()).toJson();
        if (edit) edit(j);
        return toBytes(j.dump(2));
    };
    struct Case {
        const char* name;
        Bytes file;
        std::string expected;
    };
    // The replies follow the order of the checks: readable at all, then format, then version, then
    // validation of the show. maxArchiveFileBytes + 1 is the first size past the limit. The long
    // run of opening brackets would exhaust the stack of a parser that recurses without a bound,
    // so it has to be turned away as an ordinary bad file.
    const Case cases[] = {
        {"not JSON", toBytes("show: tour"), kNotShowArchive},
        {"no exportedAt", archiveJson(tourShow(), [](Json& j) { j.erase("exportedAt"); }), kNotShowArchive},
        {"version as text", archiveJson(tourShow(), [](Json& j) { j["version"] = "1"; }), kNotShowArchive},
        {"version as a fraction", archiveJson(tourShow(), [](Json& j) { j["version"] = 1.5; }),
         kNotShowArchive},
        {"a show that is no show document",
         archiveJson(tourShow(),
                     [](Json& j) {
                         // Valid JSON, but an object with just an id lacks what a show needs, so
                         // decoding fails before validation is reached.
                         j["show"] = Json{{"id", "x"}};
                     }),
         kNotShowArchive},
        {"text that is not UTF-8", toBytes("{\"format\":\"\xff\"}"), kNotShowArchive},
        {"above 64 MiB", Bytes(maxArchiveFileBytes + 1, ' '), kNotShowArchive},
        {"nested deeper than any show", toBytes(std::string(100000, '[')), kNotShowArchive},
        {"a system archive's format",
         archiveJson(tourShow(), [](Json& j) { j["format"] = "tessavane-orvanta-system"; }),
         kForeignShowArchive},
        {"foreign and newer: the format comes first",
         archiveJson(tourShow(),
                     [](Json& j) {
                         // Both fields are wrong on purpose. Getting the reply about a foreign
                         // file shows that the format is judged before the version; otherwise the
                         // user would be told to update the software for a file it could not read
                         // anyway.
                         j["format"] = "someone-else";
                         j["version"] = 2;
                     }),
         kForeignShowArchive},
        {"version 2 of a valid show", archiveJson(tourShow(), [](Json& j) { j["version"] = 2; }),
         kNewerShowArchive},
        {"a show that fails validation", archiveJson(duplicate, {}), std::string(kShowInvalid) + fault},
    };

    EngineHarness h;
    // A connected device makes a wrongly applied show visible, because its connection would be
    // closed. It joins before the snapshots, since joining itself may write to the store.
    auto device = h.join("d1", "foh");
    const auto show = runningShow(h);
    const auto epochBefore = epoch(h);
    const auto before = tables(h);
    for (const auto& c : cases) {
        // One engine serves all cases, so the snapshots also catch a refusal that leaves something
        // behind for the next file.
        EXPECT_EQ(importShow(h, c.file), c.expected) << c.name;
        EXPECT_EQ(runningShow(h), show) << c.name;
        EXPECT_EQ(epoch(h), epochBefore) << c.name;
        // The tables include the event log, so this also requires that a refused import logs
        // nothing.
        EXPECT_EQ(tables(h), before) << c.name;
    }
    EXPECT_TRUE(device->closeCodes().empty());
}

TEST(ShowEngineArchives, ShowArchiveThatCannotBeEncodedIsAnError) {
    EngineHarness h;
    // The byte 0xff cannot occur in UTF-8, so the name cannot be written as JSON. It is set on the
    // core directly because an archive holding such text is refused on import.
    ShowEngineTestAccess::onCore(*h.engine, [](Core& core) { core.show.name = "Tour \xff"; });
    const auto result = exportShow(h);
    // The encoder's failure has to reach the caller as an error value through the callback, not as
    // an exception inside the engine.
    ASSERT_TRUE(std::holds_alternative<ShowEngine::ArchiveError>(result));
    EXPECT_EQ(std::get<ShowEngine::ArchiveError>(result).domain, "show-archive");
    EXPECT_FALSE(std::get<ShowEngine::ArchiveError>(result).message.empty());
}

// ---- System archive: the file ---------------------------------------------------------------------------

TEST(ShowEngineArchives, SystemArchiveBodyWritesWhatJsonReadersRead) {
    SystemArchiveBody body = SystemArchiveBody::init("2.4.0 \"beta\"", std::chrono::system_clock::now(), {});
    // Covers what a hand-written encoder must escape: quote, backslash, newline, tab and a bare
    // control character, next to Hebrew text and a null cell. The space behind \x01 also ends the
    // hex escape. The second row has no cells and the next table no rows, so both empty forms are
    // written as well.
    body.tables["devices"] = {{{"id", "d\"1\\"}, {"name", "במה\n\t\x01 שמאל"}, {"role_id", std::nullopt}},
                              {}};
    body.tables["transcripts"] = {};
    const std::string text = SystemArchiveBody::encode(body);

    // Braces whose elements are all key and value pairs become a JSON object, so lists are spelled
    // out with Json::array to keep them arrays.
    const Json expected = {
        {"format", "tessavane-orvanta-system"},
        {"version", 1},
        {"exportedAt", body.exportedAt},
        {"appVersion", "2.4.0 \"beta\""},
        {"tables",
         {{"devices", Json::array({{{"id", "d\"1\\"}, {"name", "במה\n\t\x01 שמאל"}, {"role_id", nullptr}},
                                   Json::object()})},
          {"transcripts", Json::array()}}},
    };
    // The general parser judges the text first, so a mistake shared by encode and decode cannot
    // hide. Only then is it decoded by its own reader.
    EXPECT_EQ(Json::parse(text), expected);
    EXPECT_EQ(SystemArchiveBody::decode(text), body);
    // The header is read from the same document and leaves the tables aside.
    EXPECT_EQ(SystemArchiveHeader::fromJson(Json::parse(text)),
              (SystemArchiveHeader{"tessavane-orvanta-system", 1, body.exportedAt, "2.4.0 \"beta\""}));

    // Keys of a later build are skipped whole, whatever they hold.
    Json later = expected;
    // The unknown value contains a key named "tables" of its own. A reader that went by key names
    // without tracking depth would take it for the real one.
    later["comment"] = {{"nested", {1, 2.5, true, nullptr, {{"tables", "x"}}}}};
    // The largest unsigned 64-bit number, which does not fit a signed one; skipping must not
    // depend on the value being representable.
    later["checksum"] = 18446744073709551615ull;
    EXPECT_EQ(SystemArchiveBody::decode(later.dump()), body);

    SystemArchiveBody broken = body;
    // 0xc3 opens a two-byte UTF-8 sequence that is not completed, so encoding must throw instead
    // of writing a file that no reader accepts.
    broken.tables["devices"][0]["name"] = "\xc3";
    EXPECT_THROW(SystemArchiveBody::encode(broken), json::EncodeError);

    // A table no restore replaces is not kept.
    Json foreign = expected;
    // SQLite keeps its AUTOINCREMENT counters in this table.
    foreign["tables"]["sqlite_sequence"] = Json::array({{{"name", "event_logs"}}});
    EXPECT_EQ(SystemArchiveBody::decode(foreign.dump()), body);

    // Rows cost memory many times their text: past the budget the text is refused, not kept.
    Json empties = expected;
    empties["tables"]["devices"] = Json::array();
    // Each empty row takes three characters with its comma, about 3 KB in all, yet the 16 KiB
    // budget below leaves just over 16 bytes per row. The refusal therefore shows that rows are
    // charged for what they occupy in memory and not for their text.
    for (int i = 0; i < 1000; ++i)
        empties["tables"]["devices"].push_back(Json::object());
    // The same text passes under the default budget, so the refusal below is due to the budget
    // alone.
    EXPECT_EQ(SystemArchiveBody::decode(empties.dump()).tables.at("devices").size(), 1000u);
    EXPECT_THROW(SystemArchiveBody::decode(empties.dump(), 16 * 1024), json::DecodeError);
    // 2^40 goes in and less than 2^31 must come out: the default budget is capped and does not
    // grow in step with its argument.
    EXPECT_LT(SystemArchiveBody::defaultMemoryBudget(std::size_t(1) << 40), std::size_t(2) << 30);
}

// ---- System archive: round trip -------------------------------------------------------------------------

TEST(ShowEngineArchives, SystemArchiveRestoresEveryTableOnAnotherStation) {
    EngineHarness from(tourSetup());
    saveAccount(from, "keep");
    auto device = from.join("d1", "foh", "Desk");
    // Written straight to the store, so that tables a simple join does not fill have rows to carry
    // over.
    from.store->saveTranscript({"t1", "s1", "foh", {"monitors"}, "שלום", 0.5, "he", "2024-05-01T18:30:00Z"});
    from.store->recordPttStart("s1", "foh", "d1", {"monitors"}, "2024-05-01T18:30:00Z");
    from.store->saveUserTemplate({"tpl-1", "Concert", "{}", "2024-05-01T10:00:00Z"});
    // Taken before the export, because the export adds a log entry of its own that the archive
    // must not contain.
    const auto exportedTables = tables(from);
    const Bytes file = exportedSystem(from);
    // Logged after the dump: the archive does not hold it.
    EXPECT_EQ(from.logTypes().back(), "SHOW_BACKUP_CREATED");
    EXPECT_EQ(from.logs().back().payloadJson, R"({"scope":"system"})");

    // Opens the container by hand to check the file itself, independently of what a restore makes
    // of it.
    const auto body =
        SystemArchiveBody::decode(textOf(TOVXContainer::unpack(file, TOVXContainer::builtInKey)));
    EXPECT_EQ(body.format, "tessavane-orvanta-system");
    EXPECT_EQ(body.version, 1);
    EXPECT_EQ(body.appVersion, "2.4.0");
    EXPECT_TRUE(iso8601::parse(body.exportedAt));
    EXPECT_EQ(body.tables, exportedTables);

    EngineHarness to;
    const auto epochBefore = epoch(to);
    EXPECT_EQ(restore(to, file), std::nullopt);
    const auto restored = tables(to);
    // The event log is left out here because the restore adds to it; it is compared separately
    // below.
    for (const char* table : {"devices", "transcripts", "ptt_sessions", "user_templates", "manager_accounts"})
        EXPECT_EQ(restored.at(table), exportedTables.at(table)) << table;
    const auto& log = restored.at("event_logs");
    const auto& exportedLog = exportedTables.at("event_logs");
    // Two more than exported: the show being applied and the restore itself. The fatal check also
    // keeps std::equal below from reading past the end of a shorter log.
    ASSERT_EQ(log.size(), exportedLog.size() + 2);
    EXPECT_TRUE(std::equal(exportedLog.begin(), exportedLog.end(), log.begin()));
    // The type cells are optional texts, hence the dereference. Entries the second station had
    // logged before the restore must be gone, since the whole list has to match.
    EXPECT_EQ(to.logTypes(), [&] {
        Ids types;
        for (const auto& row : exportedLog)
            types.push_back(*row.at("type"));
        types.insert(types.end(), {"CONFIG_UPDATED", "SYSTEM_RESTORED"});
        return types;
    }());
    // The number of restored shows, written as text.
    EXPECT_EQ(to.logs().back().payloadJson, R"({"shows":"1"})");

    // The engine runs what the store now holds.
    EXPECT_EQ(runningShow(to), tourShow());
    EXPECT_EQ(to.store->activeShowId(), "tour-2025");
    EXPECT_GT(epoch(to), epochBefore);
    // The stored epoch must agree with the running one, or the next start would begin from a
    // different value.
    EXPECT_EQ(readConfigEpoch(*to.store), epoch(to));
    const auto devices =
        to.get<std::vector<ShowEngine::DeviceListEntry>>([&](auto done) { to.engine->deviceList(done); });
    // The entry ends in false although d1 was connected to the exporting station: a restored
    // device is known but not connected.
    EXPECT_EQ(devices, (std::vector<ShowEngine::DeviceListEntry>{{"d1", "Desk", "foh", false}}));
    const auto transcripts =
        to.get<std::vector<TranscriptPayload>>([&](auto done) { to.engine->recentTranscripts(done); });
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_EQ(transcripts[0].text, "שלום");
    EXPECT_EQ(transcripts[0].status, TranscriptStatus::final);
    // A known device returns without the code.
    auto back = to.join("d1", "foh", "Desk", "192.168.1.50", "000000");
    // The join passes "000000" as its code, which a station rejects from a device it does not
    // know, as a later test shows. Being let in proves that the restored device row is what
    // counted.
    EXPECT_TRUE(back->closeCodes().empty());
    EXPECT_TRUE(back->last<MediaGrantPayload>());
}

// ---- System archive: refusals ---------------------------------------------------------------------------

TEST(ShowEngineArchives, RefusedSystemArchiveChangesNothing) {
    EngineHarness h(tourSetup());
    auto device = h.join("d1", "foh");
    const auto showFile = std::get<Bytes>(exportShow(h));
    const Bytes good = exportedSystem(h);
    // Taken after the export, so the edited archives are built from the station's present tables
    // and differ from them by the edit alone.
    const auto dump = tables(h);
    // These files are sealed correctly after the edit, so they open and are refused for their
    // content.
    const auto edited = [&](std::function<void(Json&)> edit) { return sealedArchive(dump, std::move(edit)); };
    // Changes a byte of the finished file without sealing it again, so the container itself has to
    // notice.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes file = good;
        file[at] = value;
        return file;
    };
    using Kind = ContainerError::Kind;

    struct Case {
        const char* name;
        Bytes file;
        std::string expected;
        // Set where the text behind the prefix comes from the failing store and its exact wording
        // is not fixed here.
        bool prefixOnly = false;
    };
    // The cases move inwards: container, seal, document, format, version, and finally rows that
    // decode well but that the store cannot take. XOR with 0x10 flips one bit, so the byte differs
    // whatever its value was. Offset 4 holds the container's structure version. The last two cases
    // matter most, because they fail late and must still leave the tables as they were.
    const Case cases[] = {
        {"a show archive's bytes", showFile, ContainerError::description(Kind::notContainer)},
        {"a changed byte", changed(good.size() / 2, good[good.size() / 2] ^ 0x10),
         ContainerError::description(Kind::tampered)},
        {"sealed under another key", sealedArchive(dump, {}, "another station's key"),
         ContainerError::description(Kind::tampered)},
        {"a newer container", changed(4, 2), ContainerError::description(Kind::newerStructure)},
        {"above 64 MiB", Bytes(maxArchiveFileBytes + 1, 'T'), ContainerError::description(Kind::corrupt)},
        {"a show archive in a container", TOVXContainer::pack(showFile, TOVXContainer::builtInKey),
         kNotSystemArchive},
        {"no appVersion", edited([](Json& j) { j.erase("appVersion"); }), kNotSystemArchive},
        {"version as text", edited([](Json& j) { j["version"] = "1"; }), kNotSystemArchive},
        {"a cell that is a number", edited([](Json& j) { j["tables"]["shows"][0]["name"] = 5; }),
         kNotSystemArchive},
        {"a show archive's format", edited([](Json& j) { j["format"] = "tessavane-orvanta-show"; }),
         kOtherKind},
        {"version 2", edited([](Json& j) { j["version"] = 2; }), kNewerSystemArchive},
        {"a show without its id", edited([](Json& j) { j["tables"]["shows"][0].erase("id"); }),
         kRestoreFailed, true},
        {"a column the devices do not have", edited([](Json& j) {
             // The row is complete apart from the extra column, so the unknown name is the one
             // thing that can make it fail.
             j["tables"]["devices"] = Json::array(
                 {{{"id", "x"}, {"name", "X"}, {"role_id", "foh"}, {"last_seen", "now"}, {"colour", "red"}}});
         }),
         kRestoreFailed, true},
    };
    // Drops what the join sent, so anything found after the loop was caused by a refused restore.
    device->clear();
    const auto before = tables(h);
    const auto epochBefore = epoch(h);
    for (const auto& c : cases) {
        const auto outcome = restore(h, c.file);
        ASSERT_TRUE(outcome) << c.name;
        // Requires some text behind the prefix too, so that the user is told a cause.
        if (c.prefixOnly)
            EXPECT_TRUE(outcome->starts_with(c.expected) && outcome->size() > c.expected.size())
                << c.name << ": " << *outcome;
        else
            EXPECT_EQ(*outcome, c.expected) << c.name;
        // Includes the event log: a refused restore leaves no entry.
        EXPECT_EQ(tables(h), before) << c.name;
        EXPECT_EQ(epoch(h), epochBefore) << c.name;
    }
    EXPECT_TRUE(device->closeCodes().empty());
    EXPECT_TRUE(device->messages().empty());
}

TEST(ShowEngineArchives, WithoutStoreNeitherExportNorRestore) {
    EngineHarness::Setup setup;
    setup.withStore = false;
    EngineHarness h(setup);
    // The whole error is compared, with its domain, code and text.
    EXPECT_EQ(exportSystem(h),
              ShowEngine::ArchiveExport(ShowEngine::ArchiveError{"system-archive", 1, kNoStore}));
    // The bytes are no archive either, so the reply shows that the missing store is noticed before
    // the file is looked at.
    EXPECT_EQ(restore(h, Bytes(100, 'T')), kNoStore);
}

// A station whose key file cannot be used has no key: nothing is sealed or opened with another one.
TEST(ShowEngineArchives, WithoutTheStationsKeyNeitherExportNorRestore) {
    // A usable archive from another station, so that the refusal below cannot be blamed on the
    // file.
    EngineHarness withKey;
    const Bytes file = exportedSystem(withKey);
    EngineHarness::Setup setup;
    setup.backupKey = "";
    EngineHarness h(setup);
    const auto before = tables(h);
    const auto exported = exportSystem(h);
    ASSERT_TRUE(std::holds_alternative<ShowEngine::ArchiveError>(exported));
    EXPECT_EQ(std::get<ShowEngine::ArchiveError>(exported).code, 6);
    const auto outcome = restore(h, file);
    ASSERT_TRUE(outcome);
    // Both directions give the same explanation, since the cause is the station's key and not the
    // file.
    EXPECT_EQ(*outcome, std::get<ShowEngine::ArchiveError>(exported).message);
    EXPECT_EQ(tables(h), before);
}

TEST(ShowEngineArchives, AfterShutdownEveryCallStillGetsItsAnswer) {
    EngineHarness h;
    const Bytes file = exportedSystem(h);
    // Waits for the shutdown to finish, so the two calls below reach an engine that has already
    // stopped.
    h.run([&](auto done) { h.engine->shutdown(done); });
    const auto exported = exportSystem(h);
    // The callback must still be called; h.get has no other way to return.
    ASSERT_TRUE(std::holds_alternative<ShowEngine::ArchiveError>(exported));
    EXPECT_EQ(std::get<ShowEngine::ArchiveError>(exported).domain, "system-archive");
    const auto outcome = restore(h, file);
    EXPECT_TRUE(outcome && !outcome->empty());
    // The single entry belongs to the export made before the shutdown; the later calls add none.
    EXPECT_EQ(h.logTypes(), Ids{"SHOW_BACKUP_CREATED"});
}

TEST(ShowEngineArchives, BackupThisStationCouldNotRestoreIsRefused) {
    EngineHarness h;
    // Checks the real limit first, then lowers it to 512 bytes so that a nearly empty store
    // exceeds it and no huge archive has to be built.
    ShowEngineTestAccess::onCore(*h.engine, [](Core& core) {
        EXPECT_EQ(core.archiveFileLimit, maxArchiveFileBytes);
        core.archiveFileLimit = 512;
    });
    EXPECT_EQ(exportSystem(h),
              ShowEngine::ArchiveExport(ShowEngine::ArchiveError{"system-archive", 2, kTooLargeToRestore}));
    // A refused export must not be logged as a backup, or the log would promise a file that does
    // not exist.
    EXPECT_TRUE(h.logTypes().empty());
    // One byte over the lowered limit: restore follows the same value, so a station does not hand
    // out what it would itself refuse.
    EXPECT_EQ(restore(h, Bytes(513, 'T')), ContainerError::description(ContainerError::Kind::corrupt));
}

// ---- System archive: what a restore does to the running engine -------------------------------------------

TEST(ShowEngineArchives, RestoreClosesEveryConnectionAndForgetsWhatTheArchiveDoesNotHold) {
    EngineHarness h;
    saveAccount(h, "keep");
    auto d1 = h.join("d1", "foh");
    // The archive holds the log up to its dump, without the entry of its own making.
    const Ids archivedLog = h.logTypes();
    // The dividing line of this test: what was set up before it must come back, and what follows
    // must be gone after the restore.
    const Bytes file = exportedSystem(h);

    // After the backup: another account signed in, another device paired, one waiting in the lobby, one not
    // yet joined, hand-overs earned, and the epoch moved on.
    saveAccount(h, "gone");
    auto manager = signInAs(h, "gone");
    ASSERT_EQ(manager->types(), Ids{"MANAGER_STATE"});
    auto d2 = h.join("d2", "monitors");
    // d1 already holds foh, so d3 is told that the role is occupied and stays connected without
    // it.
    auto lobby = h.join("d3", "foh");
    ASSERT_EQ(lobby->last<ErrorPayload>()->code, ErrorCode::roleOccupied);
    auto waiting = h.greeted("10.0.0.9");
    std::uint64_t generationBefore = 0;
    bool countdownCancelled = false;
    // Plants state directly that would take long exchanges to earn, so that the restore has
    // something to forget in each place.
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.cancelSetlistTimer = [&] { countdownCancelled = true; };
        ShowEngine::Alert alert;
        alert.id = "alert-1";
        alert.targetRoleIds = {"monitors"};
        core.addAlert(alert);
        // Expires a minute from now, so an empty map afterwards is the work of the restore and not
        // of time.
        core.handoverGrants["foh"] = ShowEngine::HandoverGrant{"d3", core.monoNow() + 1min};
        core.takeoverEligible.insert(engine_detail::takeoverKey("d3", "foh"));
        // Puts the running epoch ahead of the archived one. If the restore simply took over the
        // archive's value, the epoch would run backwards.
        for (int i = 0; i < 3; ++i)
            core.raiseConfigEpoch();
        generationBefore = core.accountsGeneration;
    });
    // Read after the raises, so the comparison at the end starts from the advanced value.
    const auto epochBefore = epoch(h);
    EXPECT_EQ(MediaEngineTestAccess::registeredDevices(*h.media), (Ids{"d1", "d2"}));

    EXPECT_EQ(restore(h, file), std::nullopt);
    // The first element names std::pair because the type of the list is deduced from it; the
    // others are plain braces that convert to it.
    for (const auto& [name, connection] :
         {std::pair{"d1", d1}, {"d2", d2}, {"lobby", lobby}, {"not joined", waiting}, {"manager", manager}})
        EXPECT_EQ(connection->closeCodes(), std::vector{CloseCode::showChanged}) << name;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        EXPECT_TRUE(core.connections.empty());
        EXPECT_TRUE(core.managers.empty());
        // Must have moved on, since the accounts were replaced as a whole.
        EXPECT_GT(core.accountsGeneration, generationBefore);
        EXPECT_TRUE(core.handoverGrants.empty());
        EXPECT_TRUE(core.takeoverEligible.empty());
        EXPECT_TRUE(core.alerts.empty());
        EXPECT_TRUE(countdownCancelled);
        // Fatal, because the lookup of d1 below would throw on an empty map. It leaves this lambda
        // only, and the rest of the test still runs.
        ASSERT_EQ(core.devices.size(), 1u);
        EXPECT_FALSE(core.devices.at("d1").connectionId);
    });
    // The device the archive does not know has lost its media token and must pair with the code again.
    EXPECT_EQ(MediaEngineTestAccess::registeredDevices(*h.media), Ids{"d1"});
    // The same wrong code that a known device may return with; d2 fails because the restored store
    // no longer lists it.
    auto noCode = h.join("d2", "monitors", {}, "192.168.1.51", "000000");
    EXPECT_EQ(noCode->last<ErrorPayload>()->code, ErrorCode::pairingCodeInvalid);
    EXPECT_EQ(noCode->closeCodes(), std::vector{CloseCode::pairingRejected});
    // With the station's code, which join uses by default, the same device pairs as a new one
    // would.
    EXPECT_TRUE(h.join("d2", "monitors")->last<MediaGrantPayload>());

    // The deleted account can no longer sign in; the one in the archive can.
    auto again = signInAs(h, "gone");
    // The account was saved after the backup, so its name and password no longer match anything.
    EXPECT_EQ(again->closeCodes(), std::vector{CloseCode::pairingRejected});
    EXPECT_EQ(signInAs(h, "keep")->types(), Ids{"MANAGER_STATE"});

    // The archive's log, then the show applied and the restore; the epoch only moves on.
    Ids log = h.logTypes();
    // The joins and logins made since the restore may have added entries, so only the part up to
    // the restore is compared.
    const auto restoredAt = std::find(log.begin(), log.end(), "SYSTEM_RESTORED");
    ASSERT_NE(restoredAt, log.end());
    Ids expected = archivedLog;
    expected.insert(expected.end(), {"CONFIG_UPDATED", "SYSTEM_RESTORED"});
    EXPECT_EQ(Ids(log.begin(), restoredAt + 1), expected);
    // One above the running value, not above the archived one, which was at least three steps
    // behind.
    EXPECT_EQ(epoch(h), epochBefore + 1);
    EXPECT_EQ(readConfigEpoch(*h.store), epochBefore + 1);
}

TEST(ShowEngineArchives, RestoreKeepsAndNamesTheRunningShowWhenTheArchivedOneCannotRun) {
    // Readable but not valid, because of the repeated role. It has its own id so that it cannot be
    // confused with the running show.
    ShowConfig invalid = tourShow();
    invalid.id = "broken";
    invalid.roles.push_back(invalid.roles.front());
    struct Case {
        const char* name;
        std::function<void(ShowStore&)> prepare;
        // What the archive's own epoch should leave behind when it is higher than the engine's.
        std::int64_t epoch; // 0: the engine's own
    };
    // Each case breaks a different step on the way to the archived show: no name, a name without a
    // row, a row that fails validation, and a row that does not decode.
    const Case cases[] = {
        {"no active show", [](ShowStore&) {}, 0},
        {"names no stored show, higher epoch",
         [](ShowStore& s) {
             s.setActiveShowId("nowhere");
             writeConfigEpoch(s, 50);
         },
         50},
        {"names a show that fails validation",
         [&](ShowStore& s) {
             s.saveShow(invalid);
             s.setActiveShowId(invalid.id);
         },
         0},
        {"names a show that does not read",
         [](ShowStore& s) {
             // Inserted through SQL because saveShow takes a ShowConfig and so cannot store the
             // document "{}".
             s.database().query("INSERT INTO shows (id, name, config_json, updated_at) VALUES (?, ?, ?, ?)",
                                {"junk", "Junk", "{}", "2024-05-01T10:00:00Z"});
             s.setActiveShowId("junk");
         },
         0},
    };
    for (const auto& c : cases) {
        EngineHarness h(tourSetup());
        auto device = h.join("d1", "foh");
        const auto epochBefore = epoch(h);
        // Adds a device to every archive, which shows that an unusable show does not stop the
        // other tables from being read.
        const Bytes file = archiveOfStore([&](ShowStore& s) {
            c.prepare(s);
            s.upsertDevice("d7", "Seven", "stage");
        });
        // Counts as a success: the store was replaced, and the station merely goes on with the
        // show it had.
        EXPECT_EQ(restore(h, file), std::nullopt) << c.name;
        // The rest of the store is read all the same.
        const auto devices =
            h.get<std::vector<ShowEngine::DeviceListEntry>>([&](auto done) { h.engine->deviceList(done); });
        EXPECT_EQ(devices, (std::vector<ShowEngine::DeviceListEntry>{{"d7", "Seven", "stage", false}}))
            << c.name;
        EXPECT_EQ(runningShow(h), tourShow()) << c.name;
        // The archive does not contain this show, so the engine has to write it into the restored
        // store and name it there. Without that the next start would find no show to run.
        EXPECT_EQ(h.store->loadShow("tour-2025"), tourShow()) << c.name;
        EXPECT_EQ(h.store->activeShowId(), "tour-2025") << c.name;
        // There is no CONFIG_UPDATED, since no other show was applied; the archive's own log was
        // empty.
        EXPECT_EQ(h.logTypes(), Ids{"SYSTEM_RESTORED"}) << c.name;
        // The higher value wins and nothing is added: the archived 50 replaces a lower running
        // epoch, and an archive without one leaves the running value. The step of one seen
        // elsewhere comes from applying a show.
        const auto expectedEpoch = c.epoch ? c.epoch : epochBefore;
        EXPECT_EQ(epoch(h), expectedEpoch) << c.name;
        EXPECT_EQ(readConfigEpoch(*h.store), expectedEpoch) << c.name;
        // Clients are sent away even though the show stays the same, because the devices and
        // accounts behind them were replaced.
        EXPECT_EQ(device->closeCodes(), std::vector{CloseCode::showChanged}) << c.name;
    }
}

TEST(ShowEngineArchives, RestoreAdoptsThePairingCodeOnlyWhenAskedAndPresent) {
    struct Case {
        const char* name;
        bool adopt;
        bool archived;
        const char* code;
    };
    // The code changes only when adoption is switched on and the archive has one; either one
    // missing keeps the station's own.
    const Case cases[] = {
        {"adopted", true, true, "135790"},
        {"none archived", true, false, EngineHarness::kCode},
        {"not adopted", false, true, EngineHarness::kCode},
    };
    for (const auto& c : cases) {
        EngineHarness::Setup setup;
        setup.adoptRestoredPairingCode = c.adopt;
        EngineHarness h(setup);
        const Bytes file = archiveOfStore([&](ShowStore& s) {
            if (c.archived) s.setSetting(SettingKey::pairingCode, "135790");
        });
        EXPECT_EQ(restore(h, file), std::nullopt) << c.name;
        EXPECT_EQ(h.get<std::string>([&](auto done) { h.engine->currentPairingCode(done); }), c.code)
            << c.name;
        // The restore replaces the settings too, so the code in use must be written back where the
        // archive had none or another one. Otherwise a restart would change it.
        EXPECT_EQ(h.store->setting(SettingKey::pairingCode), c.code) << c.name;
        // A device the station has not seen before must be able to pair with the code that is
        // reported.
        EXPECT_TRUE(h.join("new", "foh", {}, "192.168.1.50", c.code)->last<MediaGrantPayload>()) << c.name;
    }
}

// ---- A large store
// ------------------------------------------------------------------------------------------

TEST(ShowEngineArchives, LargeStoreExportsAndRestoresWhileADeviceKeepsItsHeartbeat) {
    constexpr int kRows = 100000;
    EngineHarness h;
    // One transaction and one prepared statement for all rows: committing 100000 inserts one by
    // one would dominate the run time.
    h.store->database().transaction([](Database::Transaction& tx) {
        auto insert = tx.prepare("INSERT INTO event_logs (type, at, payload_json) VALUES (?, ?, ?)");
        for (int i = 0; i < kRows; ++i)
            insert.run({"PTT_START", "2024-05-01T18:30:00Z",
                        R"({"from":"foh","session":")" + std::to_string(i) + R"(","to":"monitors"})"});
    });
    auto device = h.join("d1", "foh");

    // Uses a promise instead of h.get, because the test has to keep sending while the export runs.
    // The callback refers to it, so it must live until the result has arrived.
    std::promise<ShowEngine::ArchiveExport> exported;
    auto result = exported.get_future();
    h.engine->exportSystemArchive("2.4.0",
                                  [&](ShowEngine::ArchiveExport r) { exported.set_value(std::move(r)); });
    // Heartbeats answered before the export is done: the strand was free while it was sealed.
    int answeredMeanwhile = 0;
    // Polls without waiting, so the loop goes on for exactly as long as the export does. The
    // counter gives each heartbeat its own values.
    for (std::int64_t i = 1; result.wait_for(0s) != std::future_status::ready; ++i) {
        // Forgets the previous reply, so that the check below sees only an answer to this
        // heartbeat.
        device->clear();
        h.send(*device, ClientMessage{HeartbeatPayload{i, i}});
        // Asks again whether the export is still running, since a reply that came after its end
        // would not show that the engine stayed responsive during it.
        if (device->last<NetworkStatePayload>() && result.wait_for(0s) != std::future_status::ready)
            ++answeredMeanwhile;
    }
    // One answer during the export is enough; the number depends on the speed of the machine.
    EXPECT_GT(answeredMeanwhile, 0);
    auto file = result.get();
    ASSERT_TRUE(std::holds_alternative<Bytes>(file));
    EXPECT_TRUE(device->closeCodes().empty());

    EngineHarness to;
    auto other = to.join("d9", "stage");
    EXPECT_EQ(restore(to, std::get<Bytes>(file)), std::nullopt);
    EXPECT_EQ(other->closeCodes(), std::vector{CloseCode::showChanged});
    // Waits for entries still being written before the table is counted directly.
    to.logs();
    const auto count = to.store->database().query("SELECT COUNT(*) AS n FROM event_logs");
    // More than the rows inserted, because the restored log also has the entries that the restore
    // added.
    EXPECT_GT(std::stoll(*count.at(0).at("n")), kRows);
    const Ids log = to.logTypes();
    // Stepping back two from the end is valid, as the log holds over 100000 entries.
    EXPECT_EQ(Ids(log.end() - 2, log.end()), (Ids{"CONFIG_UPDATED", "SYSTEM_RESTORED"}));
}

} // namespace
} // namespace ov::test
