#include "OVPersistence/Database.hpp"

#include "StoreFixtures.hpp"

#include <sqlite3.h>

#include <fstream>
#include <thread>

using namespace ov;
using Kind = DatabaseError::Kind;

namespace {

class DatabaseTest : public TempDirectoryTest {
protected:
    std::filesystem::path file() const { return dir / "test.sqlite"; }

    static std::vector<std::string> fiveMigrations() {
        std::vector<std::string> out;
        for (int i = 1; i <= 5; ++i)
            out.push_back("CREATE TABLE IF NOT EXISTS t" + std::to_string(i) + " (v TEXT)");
        return out;
    }

    static bool hasTable(Database& db, const std::string& name) {
        return !db.query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {name}).empty();
    }
};

template <class F>
DatabaseError catchDatabaseError(F&& f) {
    try {
        f();
    } catch (const DatabaseError& e) {
        return e;
    }
    ADD_FAILURE() << "no DatabaseError thrown";
    return DatabaseError(Kind::openFailed, "");
}

} // namespace

TEST_F(DatabaseTest, OpensWithStationConnectionSettings) {
    Database db(file());
    EXPECT_EQ(db.query("PRAGMA journal_mode").at(0).at("journal_mode"), "wal");
    EXPECT_EQ(db.query("PRAGMA busy_timeout").at(0).at("timeout"), "5000");
    EXPECT_EQ(db.query("PRAGMA foreign_keys").at(0).at("foreign_keys"), "1");
    // NORMAL: a commit in WAL mode survives a crash of the process without waiting for the disk.
    EXPECT_EQ(db.query("PRAGMA synchronous").at(0).at("synchronous"), "1");
}

TEST_F(DatabaseTest, OpenInMissingFolderFails) {
    auto error = catchDatabaseError([&] { Database db(dir / "missing" / "x.sqlite"); });
    EXPECT_EQ(error.kind(), Kind::openFailed);
    EXPECT_FALSE(error.message().empty());
}

TEST_F(DatabaseTest, CorruptFileIsReportedAndLeftAlone) {
    const std::string garbage(4096, 'x');
    { std::ofstream(file(), std::ios::binary) << garbage; }
    auto error = catchDatabaseError([&] { Database db(file()); });
    EXPECT_EQ(error.kind(), Kind::execFailed);
    EXPECT_NE(error.message().find("file is not a database"), std::string::npos) << error.message();
    std::ifstream in(file(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, garbage);
    EXPECT_FALSE(std::filesystem::exists(dir / "test.sqlite-wal"));
}

TEST_F(DatabaseTest, MigratesFreshFileOnceAndResumesFromRecordedVersion) {
    Database db(file());
    EXPECT_EQ(db.userVersion(), 0);
    db.migrate(fiveMigrations());
    EXPECT_EQ(db.userVersion(), 5);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(hasTable(db, "t" + std::to_string(i)));

    // Running again does nothing; a file at version 3 runs only the fourth and fifth script.
    db.exec("DROP TABLE t1; DROP TABLE t4; DROP TABLE t5; PRAGMA user_version=3");
    db.migrate(fiveMigrations());
    EXPECT_FALSE(hasTable(db, "t1"));
    EXPECT_TRUE(hasTable(db, "t4") && hasTable(db, "t5"));
    EXPECT_EQ(db.userVersion(), 5);
}

TEST_F(DatabaseTest, FileFromNewerBuildIsLeftAsItIs) {
    Database db(file());
    db.exec("PRAGMA user_version=9");
    db.migrate(fiveMigrations());
    EXPECT_EQ(db.userVersion(), 9);
    EXPECT_FALSE(hasTable(db, "t1"));
}

TEST_F(DatabaseTest, FailedMigrationRollsBackAndKeepsLastCommittedVersion) {
    Database db(file());
    // The failing script creates a table before it fails; 130 characters, the 120th a Hebrew letter.
    std::string failing = "CREATE TABLE half (v TEXT); SELECT * FROM no_such_table; --";
    failing += std::string(119 - failing.size(), 'x') + "א" + std::string(10, 'y');
    auto scripts = fiveMigrations();
    scripts[2] = failing;

    auto error = catchDatabaseError([&] { db.migrate(scripts); });
    EXPECT_EQ(error.kind(), Kind::execFailed);
    const std::string prefix = failing.substr(0, failing.find("א") + std::string("א").size());
    EXPECT_EQ(error.message(), "no such table: no_such_table ב-SQL: " + prefix);
    EXPECT_EQ(db.userVersion(), 2);
    EXPECT_FALSE(hasTable(db, "half"));
    EXPECT_FALSE(hasTable(db, "t4"));

    db.migrate(fiveMigrations());
    EXPECT_EQ(db.userVersion(), 5);
}

TEST_F(DatabaseTest, RowsCarryEveryColumnAsTextOrNull) {
    Database db(file());
    db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
    db.query("INSERT INTO t VALUES(?,?,?,?)", {"1", "0.87", "x"});
    auto rows = db.query("SELECT * FROM t");
    ASSERT_EQ(rows.size(), 1u);
    Database::Row expected{{"i", "1"}, {"r", "0.87"}, {"s", "x"}, {"n", std::nullopt}};
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(db.query("SELECT typeof(i) AS ti, typeof(r) AS tr FROM t").at(0),
              (Database::Row{{"ti", "integer"}, {"tr", "real"}}));

    // Extra parameters are ignored; the later of two equal column names wins.
    db.query("INSERT INTO t(s) VALUES(?)", {"a", "b", "c"});
    EXPECT_EQ(db.query("SELECT count(*) AS c FROM t WHERE s='a'").at(0).at("c"), "1");
    EXPECT_EQ(db.query("SELECT 1 AS v, 2 AS v").at(0).at("v"), "2");
    EXPECT_TRUE(db.query("SELECT * FROM t WHERE 0").empty());
}

TEST_F(DatabaseTest, TextRoundTripsUnchanged) {
    Database db(file());
    db.exec("CREATE TABLE t (v TEXT)");
    const std::string cases[] = {
        "",
        "it's \"quoted\"",
        std::string("before\0after", 12),
        std::string("\0", 1),
        "'); DROP TABLE t; --",
        "Robert'); DELETE FROM t WHERE ('1'='1",
        "שלום עולם — 🎤",
        "line\nbreak\ttab\\backslash",
    };
    for (const auto& value : cases) {
        db.query("DELETE FROM t");
        db.query("INSERT INTO t(v) VALUES(?)", {value});
        auto rows = db.query("SELECT v FROM t WHERE v=?", {value});
        ASSERT_EQ(rows.size(), 1u) << value;
        EXPECT_EQ(rows[0].at("v"), value);
        EXPECT_EQ(db.query("SELECT length(CAST(v AS BLOB)) AS n FROM t").at(0).at("n"),
                  std::to_string(value.size()));
    }
}

TEST_F(DatabaseTest, IllFormedUtf8ReadsAsReplacementCharacters) {
    Database db(file());
    // Maximal ill-formed subparts each become one U+FFFD: a lone continuation byte, a truncated
    // three-byte sequence, a surrogate encoding and an over-long form.
    const std::pair<std::string, std::string> cases[] = {
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ok\xF0\x9F\x8E\xA4", "ok\xF0\x9F\x8E\xA4"},
    };
    for (const auto& [stored, read] : cases)
        EXPECT_EQ(db.query("SELECT ? AS v", {stored}).at(0).at("v"), read);
}

TEST_F(DatabaseTest, MissingParametersBindNull) {
    Database db(file());
    EXPECT_EQ(db.query("SELECT ? AS a, ? AS b", {"x"}).at(0),
              (Database::Row{{"a", "x"}, {"b", std::nullopt}}));
}

TEST_F(DatabaseTest, PrepareFailureCarriesOnlySqliteMessageAndFreesLock) {
    Database db(file());
    auto error = catchDatabaseError([&] { db.query("SELEKT 1"); });
    EXPECT_EQ(error.kind(), Kind::prepareFailed);
    EXPECT_EQ(error.message(), "near \"SELEKT\": syntax error");
    EXPECT_EQ(catchDatabaseError([&] { db.query("  -- nothing"); }).kind(), Kind::prepareFailed);
    EXPECT_EQ(db.query("SELECT 1 AS v").at(0).at("v"), "1");
}

TEST_F(DatabaseTest, FailingStepThrowsInsteadOfReturningPartialRows) {
    Database db(file());
    db.exec("CREATE TABLE t (v TEXT UNIQUE NOT NULL)");
    db.query("INSERT INTO t VALUES('a')");

    struct Case {
        const char* sql;
        Database::Params params;
        const char* message;
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES(?)", {"a"}, "UNIQUE constraint failed: t.v"},
        {"INSERT INTO t VALUES(?)", {std::nullopt}, "NOT NULL constraint failed: t.v"},
        // Rows come first, then the failure: none of them may be handed out.
        {"SELECT CASE WHEN value < 3 THEN value ELSE json('not json') END AS v FROM json_each('[1,2,3,4]')",
         {},
         "malformed JSON"},
    };
    for (const auto& c : cases) {
        auto error = catchDatabaseError([&] { db.query(c.sql, c.params); });
        EXPECT_EQ(error.kind(), Kind::stepFailed) << c.sql;
        EXPECT_EQ(error.message(), c.message) << c.sql;
    }
    EXPECT_EQ(db.query("SELECT count(*) AS c FROM t").at(0).at("c"), "1");
}

TEST_F(DatabaseTest, WriteBlockedByAnotherConnectionReportsBusy) {
    Database db(file());
    db.exec("CREATE TABLE t (v TEXT)");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES('other')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Shorter wait than the station's 5 s, so the test does not sit out the full timeout.
    db.exec("PRAGMA busy_timeout=100");
    auto error = catchDatabaseError([&] { db.query("INSERT INTO t VALUES('mine')"); });
    EXPECT_EQ(error.kind(), Kind::stepFailed);
    EXPECT_EQ(error.message(), "database is locked");
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    db.query("INSERT INTO t VALUES('mine')");
    EXPECT_EQ(db.query("SELECT count(*) AS c FROM t").at(0).at("c"), "2");
}

TEST_F(DatabaseTest, TransactionRollsBackOnFailureAndCommitsOtherwise) {
    Database db(file());
    db.exec("CREATE TABLE t (v TEXT NOT NULL)");
    EXPECT_THROW(db.transaction([](Database::Transaction& tx) {
        tx.query("INSERT INTO t VALUES('kept?')");
        tx.query("INSERT INTO t VALUES(NULL)");
    }),
                 DatabaseError);
    EXPECT_TRUE(db.query("SELECT * FROM t").empty());

    db.transaction([](Database::Transaction& tx) {
        auto insert = tx.prepare("INSERT INTO t VALUES(?)");
        insert.run({"a"});
        insert.run({"b"});
    });
    EXPECT_EQ(db.query("SELECT count(*) AS c FROM t").at(0).at("c"), "2");
}

TEST_F(DatabaseTest, OtherThreadsWaitForTransaction) {
    Database db(file());
    db.exec("CREATE TABLE t (v TEXT NOT NULL)");
    std::thread writer;
    EXPECT_THROW(db.transaction([&](Database::Transaction& tx) {
        tx.query("INSERT INTO t VALUES('inside')");
        // This write may not land inside the transaction that is about to roll back.
        writer = std::thread([&] { db.query("INSERT INTO t VALUES('outside')"); });
        // The writer's time to try: it waits on the database, and nothing tells when it has begun to.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tx.query("INSERT INTO t VALUES(NULL)");
    }),
                 DatabaseError);
    writer.join();
    auto rows = db.query("SELECT v FROM t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("v"), "outside");
}

TEST_F(DatabaseTest, ReadTransactionKeepsOneSnapshotWhileAnotherConnectionCommits) {
    Database db(file());
    db.exec("CREATE TABLE a (v TEXT); CREATE TABLE b (v TEXT); INSERT INTO a VALUES('old'); "
            "INSERT INTO b VALUES('old')");
    // Another connection to the same file, as another process would have: its own lock, and its commit
    // is not held back by our read (write-ahead journal).
    Database other(file());
    const auto values = [](Database::Transaction& tx, const char* table) {
        return *tx.query(std::string("SELECT group_concat(v) AS v FROM ") + table).at(0).at("v");
    };
    std::vector<std::string> seen;
    db.readTransaction([&](Database::Transaction& tx) {
        seen.push_back(values(tx, "a"));
        other.exec("BEGIN; INSERT INTO a VALUES('new'); INSERT INTO b VALUES('new'); COMMIT");
        // Neither the table read before the commit nor the one read after it shows the commit.
        seen.push_back(values(tx, "b"));
        seen.push_back(values(tx, "a"));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"old", "old", "old"}));
    EXPECT_EQ(db.query("SELECT group_concat(v) AS v FROM b").at(0).at("v"), "old,new");
}
