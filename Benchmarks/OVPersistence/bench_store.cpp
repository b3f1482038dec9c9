// Store writes and reads, backup container, password hash and sign-in. The event-log insert is compared
// with a plain SQLite prepared-statement loop on the same schema, journal mode and connection settings
// (WAL, synchronous=NORMAL); the batching event-log writer is measured beside them.

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Json.hpp"
#include "OVPersistence/EventLogWriter.hpp"
#include "OVPersistence/PasswordHash.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/TOVXContainer.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace ov;

namespace {

// A fresh directory for one benchmark run. Declare it before the store or database that lives in
// it: locals are destroyed in reverse order, so the files are closed before the directory goes.
struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovbench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why it gets the writable
        // buffer; the path is read from the same string afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The same three pairs go into all the insert benchmarks, so their figures differ by the write
// path and not by the data.
const std::map<std::string, std::string> kPayload{{"deviceId", "6F1C2A4E-5B7D-4C1A-9E3F-2D8B7A6C5E4F"},
                                                  {"roleId", "role-3f9a2c1d"},
                                                  {"targets", "role-1,role-2"}};
const std::string kAt = "2024-05-01T18:30:00Z";

void BM_EventLogInsert_ShowStore(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    for (auto _ : state)
        store.log("PTT_START", kPayload, kAt);
    state.SetItemsProcessed(state.iterations());
}
// Each insert commits on its own, as the station does; in WAL mode with synchronous=NORMAL a commit does
// not wait for the disk. Wall time is what counts.
BENCHMARK(BM_EventLogInsert_ShowStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Stepping an INSERT ends in SQLITE_DONE rather than SQLITE_OK, so both count as success.
// SQLITE_ROW would throw, so this does not suit a query that returns rows.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_EventLogInsert_PlainSqlite(benchmark::State& state) {
    TempDir dir;
    sqlite3* db = nullptr;
    check(sqlite3_open((dir.path / "ref.sqlite").c_str(), &db), db);
    // The index on the time column is part of the cost, since each insert has to update it as well
    // as the table.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON;"
                       "PRAGMA synchronous=NORMAL;"
                       "CREATE TABLE event_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, "
                       "at TEXT NOT NULL, payload_json TEXT NOT NULL DEFAULT '{}');"
                       "CREATE INDEX event_logs_at ON event_logs(at);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once outside the loop, so parsing the SQL is not measured.
    check(sqlite3_prepare_v2(db, "INSERT INTO event_logs(type, at, payload_json) VALUES(?,?,?)", -1, &stmt,
                             nullptr),
          db);
    // Encoded once up front: this loop binds finished JSON text, while ShowStore::log is handed
    // the map on each call.
    const std::string payload = json::dump(json::encode(kPayload));
    for (auto _ : state) {
        // Parameters count from 1. SQLITE_STATIC makes SQLite keep the pointer without copying, so
        // kAt and payload must stay unchanged until the step is done.
        sqlite3_bind_text(stmt, 1, "PTT_START", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, kAt.c_str(), static_cast<int>(kAt.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, payload.c_str(), static_cast<int>(payload.size()), SQLITE_STATIC);
        // No transaction is open, so each step commits by itself.
        check(sqlite3_step(stmt), db);
        // A statement that has been stepped must be reset before it can be bound again; without
        // this the binds of the next iteration would fail.
        sqlite3_reset(stmt);
    }
    // Finalize comes first because sqlite3_close refuses to close a connection that still has
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventLogInsert_PlainSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Entries through the batching writer as the show server sends them: append N, then flush, so each
// iteration ends with all of them committed. caller_us is what one append costs the caller's thread.
void BM_EventLogWriter(benchmark::State& state) {
    TempDir dir;
    auto store = std::make_shared<ShowStore>(dir.path);
    EventLogWriter writer(store);
    const auto entries = state.range(0);
    double appendSeconds = 0;
    for (auto _ : state) {
        // One pair of clock reads spans the whole batch, so the cost of timing is spread over all
        // its entries. The flush falls outside the pair but still counts in the iteration's own
        // time.
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < entries; ++i)
            writer.append("PTT_START", kPayload, std::chrono::system_clock::now());
        appendSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.flush();
    }
    // A dropped or refused entry would make the writer look faster than it is, so the run is
    // reported as an error.
    if (writer.droppedCount() != 0 || writer.refusedCount() != 0) state.SkipWithError("entries lost");
    state.SetItemsProcessed(state.iterations() * entries);
    // Seconds summed over all appends become microseconds per entry: 0.005 s for one iteration of
    // 10000 entries gives 0.5.
    state.counters["caller_us"] =
        benchmark::Counter(appendSeconds * 1e6 / static_cast<double>(state.iterations() * entries));
}
BENCHMARK(BM_EventLogWriter)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

ShowConfig largeShow() {
    ShowConfig show;
    show.id = "8E0F7B52-3A61-4C2D-9B7E-1F4A6D2C8B90";
    show.name = "הופעת גמר — Finale";
    for (int i = 0; i < 64; ++i)
        show.roles.push_back({"role-" + std::to_string(i), "תפקיד " + std::to_string(i), "#6366F1",
                              std::vector{RolePermission::setlist}, i % 2 == 0});
    // Eight members starting at twice the group number, wrapping at 64: group-31 holds role-62,
    // role-63 and role-0 to role-5.
    for (int g = 0; g < 32; ++g) {
        Group group{"group-" + std::to_string(g), "Group " + std::to_string(g), {}};
        for (int m = 0; m < 8; ++m)
            group.memberRoleIds.push_back("role-" + std::to_string((g * 2 + m) % 64));
        show.groups.push_back(std::move(group));
    }
    // Four buttons per role, with b / 64 as the position from 0 to 3. Every third button talks to
    // a group, the others to the next role, never to their own. Button 65 belongs to role-1 and
    // targets role-2 at priority 5 and position 1; button 63 targets group-31.
    for (int b = 0; b < 256; ++b)
        show.buttons.push_back(
            {"btn-" + std::to_string(b), "role-" + std::to_string(b % 64), "Talk",
             b % 3 == 0 ? PttButtonKind::group : PttButtonKind::direct,
             b % 3 == 0 ? "group-" + std::to_string(b % 32) : "role-" + std::to_string((b + 1) % 64), b % 10,
             b / 64});
    show.setlistFields = std::vector<SetlistField>{{"field-key", "Key"}, {"field-bpm", "BPM"}};
    // The setlist is optional and starts out empty, so it must hold a vector before the loop
    // reaches through it.
    show.setlist.emplace();
    // Items 0, 25 and so on up to 275 set the first flag, 12 in all; the others leave it unset.
    for (int s = 0; s < 300; ++s)
        show.setlist->push_back(
            {"song-" + std::to_string(s), "שיר מספר " + std::to_string(s), 180.0 + s,
             std::map<std::string, std::string>{{"field-key", "Am"}, {"field-bpm", "120"}},
             s % 25 == 0 ? std::optional(true) : std::nullopt, std::nullopt});
    return show;
}

void BM_ShowSave(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    const auto show = largeShow();
    // The show id stays the same, so from the second pass on this saves a show the store already
    // holds.
    for (auto _ : state)
        store.saveShow(show);
    state.SetLabel(std::to_string(json::dump(show.toJson()).size()) + " bytes of JSON");
}
BENCHMARK(BM_ShowSave)->Unit(benchmark::kMicrosecond);

void BM_ShowLoad(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    const auto show = largeShow();
    // Saved once before timing starts, so the loop measures loading alone.
    store.saveShow(show);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.loadShow(show.id));
}
BENCHMARK(BM_ShowLoad)->Unit(benchmark::kMicrosecond);

// About 10 MB of system-dump JSON: event-log rows with varying ids, times and device ids.
Bytes tenMegabyteDump() {
    std::string text = R"({"format":"tessavane-orvanta-system","tables":{"event_logs":[)";
    // The size is tested before each row, so the text ends at most one row past 10 MiB. Starting
    // both time parts at 10 keeps them at two digits, and their periods of 50 and 49 repeat a pair
    // only after 2450 rows. The random device ids make the content differ from run to run.
    for (int i = 0; text.size() < 10u * 1024 * 1024; ++i) {
        text += R"({"at":"2024-05-01T18:)" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
                R"(Z","id":")" + std::to_string(i) + R"(","payload_json":"{\"deviceId\":\")" +
                hexLower(randomBytes(8)) + R"(\",\"roleId\":\"role-)" + std::to_string(i % 64) +
                R"(\"}","type":"PTT_START"},)";
    }
    // Each row ends in a comma, so an empty object closes the list and keeps the JSON valid.
    text += "{}]}}";
    return toBytes(text);
}

void BM_ContainerPack10MB(benchmark::State& state) {
    const auto dump = tenMegabyteDump();
    std::size_t packed = 0;
    for (auto _ : state)
        packed = TOVXContainer::pack(dump, TOVXContainer::builtInKey).size();
    // Throughput counts the bytes of the dump, not of the container. Unpacking counts the same
    // way, so the two rates can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
    state.SetLabel(std::to_string(dump.size()) + " -> " + std::to_string(packed) + " bytes");
}
BENCHMARK(BM_ContainerPack10MB)->Unit(benchmark::kMillisecond);

void BM_ContainerUnpack10MB(benchmark::State& state) {
    const auto dump = tenMegabyteDump();
    // Packed once outside the loop, with the same key that unpacking uses.
    const auto container = TOVXContainer::pack(dump, TOVXContainer::builtInKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVXContainer::unpack(container, TOVXContainer::builtInKey));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_ContainerUnpack10MB)->Unit(benchmark::kMillisecond);

void BM_PasswordHash(benchmark::State& state) {
    // One salt serves all passes, so drawing it is not part of the figure.
    const auto salt = PasswordHash::freshSalt();
    for (auto _ : state)
        benchmark::DoNotOptimize(PasswordHash::hash("correct horse battery staple", salt));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond);

// A failed sign-in takes as long for an unknown user name or an inactive account as for a wrong
// password, so its time does not tell which names exist.
void BM_SignIn(benchmark::State& state) {
    TempDir dir;
    ShowStore store(dir.path);
    store.saveManagerAccount({"acc-1", "Dana", "dana", "sound", {}, {}, true}, std::string("pw"));
    // The final false makes this account inactive. Its case below gives the right password, so
    // only the inactive state can cause the refusal.
    store.saveManagerAccount({"acc-2", "Eli", "eli", "sound", {}, {}, false}, std::string("pw"));
    const char* const username[] = {"dana", "nobody", "eli", "dana"};
    const char* const password[] = {"wrong", "pw", "pw", "pw"};
    // Picks one column from the three parallel arrays: 2 means "eli" with "pw", labelled inactive
    // account. A new case needs an entry in each array and a wider range in the registration.
    const auto c = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.verifyManagerAccount(username[c], password[c]));
    const char* const label[] = {"wrong password", "unknown user", "inactive account", "right password"};
    state.SetLabel(label[c]);
}
// DenseRange includes both ends, so all four cases run.
BENCHMARK(BM_SignIn)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
