#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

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
