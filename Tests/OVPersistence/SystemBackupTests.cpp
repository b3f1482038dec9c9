#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

#include <atomic>
#include <functional>
#include <thread>

using namespace ov;

namespace {

class SystemBackupTest : public TempDirectoryTest {
protected:
    void SetUp() override {
        TempDirectoryTest::SetUp();
        source = std::make_unique<ShowStore>(dir / "source");
        target = std::make_unique<ShowStore>(dir / "target");
    }
    void TearDown() override {
        source.reset();
        target.reset();
        TempDirectoryTest::TearDown();
    }

    static void fill(ShowStore& store) {
        ShowConfig show;
        show.id = "show-1";
        show.name = "Gala";
        store.saveShow(show);
        store.setActiveShowId("show-1");
        store.setSetting("pairing_code", "042817");
        store.upsertDevice("dev-1", "iPad \"FOH\"", "role-a");
        store.saveTranscript(
            {"transcript-1", "s1", "role-a", {"role-b"}, "go", 0.87, std::nullopt, "2024-05-01T18:30:00Z"});
        store.saveTranscript(
            {"transcript-2", "s2", "role-a", {}, "stop", std::nullopt, "he", "2024-05-01T18:31:00Z"});
        for (int i = 0; i < 3; ++i)
            store.log("E" + std::to_string(i), {{"k", "v"}}, "2024-05-01T18:30:00Z");
        store.recordPttStart("s1", "role-a", "dev-1", {"role-b"}, "2024-05-01T18:30:00Z");
        store.saveUserTemplate({"tpl-1", "Concert", "{}", "2024-05-01T10:00:00Z"});
        store.saveManagerAccount({"acc-1", "Dana", "dana", "sound", {}, {}, true}, std::string("pw"));
    }

    static std::string count(ShowStore& store, const std::string& table) {
        return *store.database().query("SELECT count(*) AS c FROM " + table).at(0).at("c");
    }

    std::unique_ptr<ShowStore> source;
    std::unique_ptr<ShowStore> target;
};

} // namespace

TEST_F(SystemBackupTest, FreshStoreDumpsEveryTableEmpty) {
    auto dump = source->systemDump();
    ASSERT_EQ(dump.size(), ShowStore::systemTables.size());
    for (auto table : ShowStore::systemTables) {
        ASSERT_TRUE(dump.count(std::string(table))) << table;
        EXPECT_TRUE(dump.at(std::string(table)).empty()) << table;
    }
}

TEST_F(SystemBackupTest, RestoreReproducesEveryRow) {
    fill(*source);
    auto dump = source->systemDump();
    EXPECT_EQ(dump.at("event_logs").size(), 3u);
    EXPECT_EQ(dump.at("transcripts").at(0).at("confidence"), "0.87");
    EXPECT_EQ(dump.at("transcripts").at(0).at("language"), std::nullopt);

    // Every table is emptied first: a setting the archive does not have is gone afterwards.
    target->setSetting("stale", "x");
    target->systemRestore(dump);
    auto restored = target->systemDump();
    for (auto table : ShowStore::systemTables)
        EXPECT_EQ(restored.at(std::string(table)), dump.at(std::string(table))) << table;

    EXPECT_TRUE(target->verifyManagerAccount("DANA", "pw"));
    EXPECT_EQ(target->activeShowId(), "show-1");
    const auto highest = target->recentLogs(1).at(0).id;
    target->log("AFTER", {}, "t");
    EXPECT_GT(target->recentLogs(1).at(0).id, highest);
}

TEST_F(SystemBackupTest, AbsentTableStaysEmptyListClears) {
    fill(*source);
    fill(*target);
    auto dump = source->systemDump();
    dump.erase("devices");
    dump.at("transcripts").clear();
    target->upsertDevice("dev-local", "Local", "role-z");
    target->systemRestore(dump);
    EXPECT_EQ(count(*target, "devices"), "2");
    EXPECT_EQ(count(*target, "transcripts"), "0");
}

TEST_F(SystemBackupTest, FirstRowDecidesColumns) {
    fill(*source);
    auto dump = source->systemDump();
    auto& transcripts = dump.at("transcripts");
    // The row without a language goes first; the other row's language is not restored.
    std::swap(transcripts[0], transcripts[1]);
    transcripts[0].erase("language");
    target->systemRestore(dump);
    for (const auto& t : target->recentTranscripts(10))
        EXPECT_EQ(t.language, std::nullopt) << t.id;
    EXPECT_EQ(target->recentTranscripts(10).size(), 2u);
}

TEST_F(SystemBackupTest, FailingRestoreLeavesEveryTableAsItWas) {
    fill(*target);
    target->saveShow(ShowConfig{"show-live", "Live", {}, {}, {}, {}, {}, {}, {}, {}, {}});
    const auto before = target->systemDump();

    fill(*source);
    struct Case {
        const char* name;
        std::function<void(ShowStore::Dump&)> damage;
        DatabaseError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"unknown column", [](ShowStore::Dump& d) { d.at("devices").at(0)["bogus"] = "x"; },
         DatabaseError::Kind::prepareFailed, "table devices has no column named bogus"},
        {"null in a NOT NULL column of the last table",
         [](ShowStore::Dump& d) { d.at("manager_accounts").at(0)["password_hash"] = std::nullopt; },
         DatabaseError::Kind::stepFailed, "NOT NULL constraint failed: manager_accounts.password_hash"},
        {"duplicate primary key",
         [](ShowStore::Dump& d) { d.at("event_logs").push_back(d.at("event_logs").at(0)); },
         DatabaseError::Kind::stepFailed, "UNIQUE constraint failed: event_logs.id"},
        {"column name that tries to end the statement",
         [](ShowStore::Dump& d) {
             auto& row = d.at("shows").at(0);
             row["name\") VALUES('x'); DROP TABLE shows; --"] = "x";
         },
         DatabaseError::Kind::prepareFailed,
         "table shows has no column named name\") VALUES('x'); DROP TABLE shows; --"},
    };
    for (const auto& c : cases) {
        auto dump = source->systemDump();
        c.damage(dump);
        try {
            target->systemRestore(dump);
            ADD_FAILURE() << c.name << ": restore succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        EXPECT_EQ(target->systemDump(), before) << c.name;
    }
}

TEST_F(SystemBackupTest, RowWithoutItsKeyOrUnusableLogIdIsRefused) {
    // Rows that would go in with a NULL key could never be edited or deleted by id afterwards, and a log
    // id at the largest rowid would leave no next id for the event log.
    fill(*target);
    const auto before = target->systemDump();
    fill(*source);
    struct Case {
        const char* name;
        std::function<void(ShowStore::Dump&)> damage;
        const char* message;
    };
    const auto nullKey = [](const char* table, const char* column) {
        return [=](ShowStore::Dump& d) { d.at(table).at(0)[column] = std::nullopt; };
    };
    const auto logId = [](std::string id) {
        return [=](ShowStore::Dump& d) { d.at("event_logs").at(1)["id"] = id; };
    };
    const Case cases[] = {
        {"account without id", nullKey("manager_accounts", "id"),
         "system restore refused: row 1 of manager_accounts has no id"},
        {"show without id", nullKey("shows", "id"), "row 1 of shows has no id"},
        {"setting without key", nullKey("system_settings", "key"), "row 1 of system_settings has no key"},
        {"device without id", nullKey("devices", "id"), "row 1 of devices has no id"},
        {"transcript without id", nullKey("transcripts", "id"), "row 1 of transcripts has no id"},
        {"session without id", nullKey("ptt_sessions", "session_id"),
         "row 1 of ptt_sessions has no session_id"},
        {"template without id", nullKey("user_templates", "id"), "row 1 of user_templates has no id"},
        {"log entry without id", nullKey("event_logs", "id"), "row 1 of event_logs has no id"},
        {"key column missing from the first row",
         [](ShowStore::Dump& d) { d.at("manager_accounts").at(0).erase("id"); },
         "row 1 of manager_accounts has no id"},
        {"key column missing from a later row",
         [](ShowStore::Dump& d) {
             d.at("devices").push_back(d.at("devices").at(0));
             d.at("devices").back().erase("id");
         },
         "row 2 of devices has no id"},
        {"key column named in capitals",
         [](ShowStore::Dump& d) {
             auto& row = d.at("shows").at(0);
             row["ID"] = row.at("id");
             row.at("id") = std::nullopt;
         },
         "row 1 of shows has no id"},
        {"log id at the largest rowid", logId("9223372036854775807"),
         "row 2 of event_logs has an id that is not an integer below 9223372036854775807"},
        {"log id past the largest rowid", logId("9223372036854775808"), "row 2 of event_logs has an id"},
        {"log id that is text", logId("abc"), "row 2 of event_logs has an id"},
        {"log id with a fraction", logId("12.5"), "row 2 of event_logs has an id"},
        {"log id with a blank", logId(" 12"), "row 2 of event_logs has an id"},
        {"empty log id", logId(""), "row 2 of event_logs has an id"},
    };
    for (const auto& c : cases) {
        auto dump = source->systemDump();
        c.damage(dump);
        try {
            target->systemRestore(dump);
            ADD_FAILURE() << c.name << ": restore succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.kind(), DatabaseError::Kind::invalidData) << c.name;
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.name << ": " << e.message();
        }
        EXPECT_EQ(target->systemDump(), before) << c.name;
    }

    // The largest usable id restores, and the log still takes one more entry above it.
    auto dump = source->systemDump();
    dump.at("event_logs").at(2)["id"] = "9223372036854775806";
    target->systemRestore(dump);
    target->log("AFTER", {}, "t");
    EXPECT_EQ(target->recentLogs(1).at(0).id, 9223372036854775807);
}

TEST_F(SystemBackupTest, DumpIsOneSnapshotWhileShowsAreSavedAndActivated) {
    // The show server saves a show, then makes it active; a dump between the two reads must not see the
    // setting without the show.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            ShowConfig show;
            show.id = "show-" + std::to_string(i);
            show.name = "Show " + std::to_string(i);
            source->saveShow(show);
            source->setActiveShowId(show.id);
            if (i >= 2) source->deleteShow("show-" + std::to_string(i - 2));
            source->log("SHOW_ACTIVATED", {{"showId", show.id}}, "2024-05-01T18:30:00Z");
            ++rounds;
        }
    });
    int inconsistent = 0, dumps = 0;
    for (; dumps < 400 || rounds < 50; ++dumps) {
        const auto dump = source->systemDump();
        std::optional<std::string> active;
        for (const auto& row : dump.at("system_settings"))
            if (row.at("key") == std::optional<std::string>("active_show_id")) active = row.at("value");
        if (!active) continue;
        bool found = false;
        for (const auto& row : dump.at("shows"))
            found = found || row.at("id") == active;
        if (!found) ++inconsistent;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(inconsistent, 0) << "of " << dumps << " dumps";
}
