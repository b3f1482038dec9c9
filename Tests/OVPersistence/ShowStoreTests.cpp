#include "OVPersistence/ShowStore.hpp"

#include "StoreFixtures.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ov;

namespace {

class ShowStoreTest : public TempDirectoryTest {
protected:
    std::set<std::string> schemaObjects(Database& db, const char* type) {
        std::set<std::string> out;
        for (const auto& row :
             db.query("SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%'", {type}))
            out.insert(*row.at("name"));
        return out;
    }

    std::string fileBytes() const {
        std::ifstream in(dir / ShowStore::fileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static ShowConfig sampleShow(const std::string& id, const std::string& name) {
        ShowConfig show;
        show.id = id;
        show.name = name;
        show.roles = {{"role-a", "במה / Stage", "#EF4444", std::vector{RolePermission::setlist}, true},
                      {"role-b", "Sound \"FOH\"", "#22C55E", std::nullopt, std::nullopt}};
        show.groups = {{"group-1", "Crew", {"role-a", "role-b"}}};
        show.buttons = {{"btn-1", "role-a", "All", PttButtonKind::group, "__all__", 5, 0}};
        show.setlist =
            std::vector<SetlistItem>{{"song-1", "Intro", 95.5, std::nullopt, std::nullopt, std::nullopt}};
        show.setlistAdvance = SetlistAdvanceMode::firstUnplayed;
        return show;
    }
};

const std::set<std::string> kTables{"shows",      "system_settings", "devices",        "transcripts",
                                    "event_logs", "ptt_sessions",    "user_templates", "manager_accounts"};
const std::set<std::string> kIndexes{"transcripts_created", "event_logs_at", "ptt_sessions_started"};

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Makes every later change of a file's mode in this process fail with EPERM, so that a file keeps the
// mode it was created with. False where the filter cannot be installed.
bool denyModeChanges() {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    constexpr long fchmodat2 = 452; // newer kernels; not in every header yet
    const std::vector<long> calls{
#ifdef __NR_chmod
        __NR_chmod,
#endif
        __NR_fchmod, __NR_fchmodat, fchmodat2};
    for (long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

TEST_F(ShowStoreTest, CreatesDirectoryAndFullSchema) {
    const auto nested = dir / "a" / "b" / "data";
    ShowStore store(nested);
    EXPECT_TRUE(std::filesystem::exists(nested / "orvanta2.sqlite"));
    EXPECT_EQ(store.database().userVersion(), 5);
    EXPECT_EQ(schemaObjects(store.database(), "table"), kTables);
    EXPECT_EQ(schemaObjects(store.database(), "index"), kIndexes);
}

TEST_F(ShowStoreTest, ReopeningKeepsRows) {
    {
        ShowStore store(dir);
        store.setSetting("panel_theme", "light");
        store.saveShow(sampleShow("s1", "One"));
    }
    ShowStore again(dir);
    EXPECT_EQ(again.database().userVersion(), 5);
    EXPECT_EQ(again.setting("panel_theme"), "light");
    EXPECT_EQ(again.loadShow("s1"), sampleShow("s1", "One"));
}

TEST_F(ShowStoreTest, OlderFileMigratesForwardKeepingRows) {
    {
        Database old(dir / ShowStore::fileName);
        std::vector<std::string> firstTwo(ShowStore::migrations().begin(),
                                          ShowStore::migrations().begin() + 2);
        old.migrate(firstTwo);
        old.query("INSERT INTO system_settings(key, value) VALUES('pairing_code','123456')");
        old.query("INSERT INTO transcripts(id, session_id, from_role_id, targets_json, text, created_at) "
                  "VALUES('transcript-1','1','r','[]','hello','2024-05-01T18:30:00Z')");
    }
    ShowStore store(dir);
    EXPECT_EQ(store.database().userVersion(), 5);
    EXPECT_EQ(schemaObjects(store.database(), "table"), kTables);
    EXPECT_EQ(schemaObjects(store.database(), "index"), kIndexes);
    EXPECT_EQ(store.setting("pairing_code"), "123456");
    ASSERT_EQ(store.recentTranscripts(10).size(), 1u);
    EXPECT_EQ(store.recentTranscripts(10)[0].text, "hello");
}

TEST_F(ShowStoreTest, NewerFileOpensUntouched) {
    {
        ShowStore store(dir);
        store.setSetting("k", "v");
        store.database().exec("PRAGMA user_version=7; CREATE TABLE future_table (x TEXT)");
    }
    ShowStore store(dir);
    EXPECT_EQ(store.database().userVersion(), 7);
    EXPECT_EQ(store.setting("k"), "v");
    EXPECT_TRUE(schemaObjects(store.database(), "table").count("future_table"));
}

TEST_F(ShowStoreTest, CorruptDatabaseFileIsReportedNotOverwritten) {
    // A file that is no database at all, and a real store whose schema page was damaged.
    const auto damage = [&](bool realStore) {
        std::filesystem::remove_all(dir / ShowStore::fileName);
        if (realStore) {
            {
                ShowStore store(dir);
                store.saveShow(sampleShow("s1", "Precious"));
            }
            std::fstream file(dir / ShowStore::fileName, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(100);
            const std::string junk(400, '\x5a');
            file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        } else {
            std::ofstream(dir / ShowStore::fileName, std::ios::binary) << std::string(8192, '\x7f');
        }
    };
    for (bool realStore : {false, true}) {
        damage(realStore);
        const auto before = fileBytes();
        try {
            ShowStore store(dir);
            store.listShows();
            ADD_FAILURE() << "corruption went unnoticed, realStore=" << realStore;
        } catch (const DatabaseError& e) {
            EXPECT_FALSE(e.message().empty());
        }
        EXPECT_EQ(fileBytes(), before) << "realStore=" << realStore;
    }
}

TEST_F(ShowStoreTest, SettingsUpsertReadAndDelete) {
    ShowStore store(dir);
    EXPECT_EQ(store.setting("voice_eq"), std::nullopt);
    store.setSetting("voice_eq", "first");
    const std::string multiLine = "{\n  \"bands\": [1, 2],\n  \"label\": \"it's / \\\"x\\\"\"\n}";
    store.setSetting("voice_eq", multiLine);
    EXPECT_EQ(store.setting("voice_eq"), multiLine);
    EXPECT_EQ(store.database().query("SELECT count(*) AS c FROM system_settings").at(0).at("c"), "1");
    store.setSetting("empty", "");
    EXPECT_EQ(store.setting("empty"), "");
    store.deleteSetting("voice_eq");
    store.deleteSetting("never-set");
    EXPECT_EQ(store.setting("voice_eq"), std::nullopt);
    // A key that looks like SQL is only a key.
    store.setSetting("x' OR '1'='1", "sneaky");
    EXPECT_EQ(store.setting("empty"), "");
    EXPECT_EQ(store.setting("x' OR '1'='1"), "sneaky");
}

TEST_F(ShowStoreTest, ShowsSaveLoadListAndDelete) {
    ShowStore store(dir);
    auto first = sampleShow("s1", "First");
    store.saveShow(first);
    EXPECT_EQ(store.loadShow("s1"), first);
    EXPECT_EQ(store.loadShow("never"), std::nullopt);

    // Keys sorted, compact, every solidus escaped.
    auto json = store.database().query("SELECT config_json FROM shows WHERE id='s1'").at(0).at("config_json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->rfind("{\"buttons\":", 0), 0u) << *json;
    EXPECT_NE(json->find("במה \\/ Stage"), std::string::npos) << *json;

    store.database().query("UPDATE shows SET updated_at='2020-01-01T00:00:00Z' WHERE id='s1'");
    store.saveShow(sampleShow("s2", "Second"));
    auto list = store.listShows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "s2");
    EXPECT_EQ(list[1], (ShowStore::ShowSummary{"s1", "First", "2020-01-01T00:00:00Z"}));

    first.name = "Renamed";
    store.saveShow(first);
    list = store.listShows();
    EXPECT_EQ(list[0].id, "s1");
    EXPECT_EQ(list[0].name, "Renamed");
    EXPECT_EQ(list.size(), 2u);

    store.deleteShow("s1");
    store.deleteShow("unknown");
    EXPECT_EQ(store.loadShow("s1"), std::nullopt);
    EXPECT_EQ(store.listShows().size(), 1u);
}

TEST_F(ShowStoreTest, UndecodableShowStaysListedButFailsToLoad) {
    ShowStore store(dir);
    store.saveShow(sampleShow("s1", "Broken"));
    store.database().query("UPDATE shows SET config_json='{\"id\":\"s1\"}' WHERE id='s1'");
    EXPECT_THROW(store.loadShow("s1"), json::DecodeError);
    ASSERT_EQ(store.listShows().size(), 1u);
    EXPECT_EQ(store.listShows()[0].name, "Broken");
}

TEST_F(ShowStoreTest, ShowThatCannotBeEncodedLeavesTableUntouched) {
    ShowStore store(dir);
    auto show = sampleShow("s1", "Bad");
    (*show.setlist)[0].durationSec = std::numeric_limits<double>::infinity();
    EXPECT_THROW(store.saveShow(show), json::EncodeError);
    EXPECT_TRUE(store.listShows().empty());
}

TEST_F(ShowStoreTest, ActiveShowIdIsAPlainSetting) {
    ShowStore store(dir);
    EXPECT_EQ(store.activeShowId(), std::nullopt);
    store.setActiveShowId("deleted-show");
    EXPECT_EQ(store.activeShowId(), "deleted-show");
    EXPECT_EQ(store.setting("active_show_id"), "deleted-show");
}

TEST_F(ShowStoreTest, DevicesUpsertAndForget) {
    ShowStore store(dir);
    store.upsertDevice("dev-1", "iPad", "role-a");
    store.upsertDevice("dev-2", "Phone", "role-b");
    store.upsertDevice("dev-1", "iPad Pro", "role-c");
    auto devices = store.knownDevices();
    std::sort(devices.begin(), devices.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(devices, (std::vector<ShowStore::KnownDevice>{{"dev-1", "iPad Pro", "role-c"},
                                                            {"dev-2", "Phone", "role-b"}}));
    auto seen =
        store.database().query("SELECT last_seen FROM devices WHERE id='dev-1'").at(0).at("last_seen");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 20u);
    EXPECT_EQ(seen->back(), 'Z');
    store.forgetDevice("dev-1");
    store.forgetDevice("unknown");
    EXPECT_EQ(store.knownDevices(), (std::vector<ShowStore::KnownDevice>{{"dev-2", "Phone", "role-b"}}));
}

TEST_F(ShowStoreTest, ConcurrentWritersAndReadersLoseNoRow) {
    ShowStore store(dir);
    constexpr int writers = 4, perWriter = 150;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            try {
                for (int i = 0; i < perWriter; ++i) {
                    const auto tag = std::to_string(w) + "-" + std::to_string(i);
                    store.log("TEST", {{"n", tag}}, "2024-05-01T18:30:00Z");
                    store.upsertDevice("dev-" + tag, "Device", "role");
                    store.setSetting("writer-" + std::to_string(w), tag);
                }
            } catch (...) {
                failed = true;
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            try {
                for (int i = 0; i < 100; ++i) {
                    store.recentLogs(20);
                    store.knownDevices();
                    store.systemDump();
                }
            } catch (...) {
                failed = true;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(store.recentLogs(100000).size(), std::size_t(writers * perWriter));
    EXPECT_EQ(store.knownDevices().size(), std::size_t(writers * perWriter));
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ(store.setting("writer-" + std::to_string(w)),
                  std::to_string(w) + "-" + std::to_string(perWriter - 1));
}

TEST_F(ShowStoreTest, StoreFilesArePrivateWhateverTheUmask) {
    // The database holds password hashes: the folders the store creates are 0700, the database and its
    // -wal and -shm files 0600, also under the common umask 022.
    const mode_t oldMask = ::umask(022);
    const auto nested = dir / "new" / "data";
    {
        ShowStore store(nested);
        store.saveManagerAccount({"acc-1", "Dana", "dana", "sound", {}, {}, true}, std::string("pw"));
        for (int i = 0; i < 20; ++i)
            store.log("E", {}, "2024-05-01T18:30:00Z");
        for (const char* name : {"orvanta2.sqlite", "orvanta2.sqlite-wal", "orvanta2.sqlite-shm"})
            EXPECT_EQ(modeOf(nested / name), 0600u) << name;
        EXPECT_EQ(modeOf(nested), 0700u);
        EXPECT_EQ(modeOf(dir / "new"), 0700u);
    }

    // A folder that exists keeps the mode its owner chose; files an older build left readable by others
    // are made private when the store opens them.
    std::filesystem::permissions(nested, std::filesystem::perms(0750));
    ShowStore first(nested);
    first.log("E", {}, "t");
    for (const char* name : {"orvanta2.sqlite", "orvanta2.sqlite-wal", "orvanta2.sqlite-shm"})
        std::filesystem::permissions(nested / name, std::filesystem::perms(0644));
    ShowStore second(nested);
    second.log("E", {}, "t");
    EXPECT_EQ(modeOf(nested), 0750u);
    for (const char* name : {"orvanta2.sqlite", "orvanta2.sqlite-wal", "orvanta2.sqlite-shm"})
        EXPECT_EQ(modeOf(nested / name), 0600u) << name;
    ::umask(oldMask);
}

TEST_F(ShowStoreTest, StoreFilesAreCreatedPrivateNotMadePrivateAfterwards) {
    // Creating a file with the umask's mode and narrowing it afterwards leaves a moment in which others
    // can open it (and keep it open). In a child that may not change any mode, every file and folder the
    // store makes must therefore come out private by itself.
    const auto nested = dir / "new" / "data";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::umask(022);
        if (!denyModeChanges()) ::_exit(77);
        int wrong = 0;
        try {
            ShowStore store(nested);
            store.saveManagerAccount({"acc-1", "Dana", "dana", "sound", {}, {}, true}, std::string("pw"));
            store.log("E", {}, "2024-05-01T18:30:00Z");
            const std::pair<std::filesystem::path, unsigned> expected[] = {
                {dir / "new", 0700},
                {nested, 0700},
                {nested / "orvanta2.sqlite", 0600},
                {nested / "orvanta2.sqlite-wal", 0600},
                {nested / "orvanta2.sqlite-shm", 0600},
            };
            for (const auto& [path, mode] : expected) {
                struct stat st {};
                const unsigned actual = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
                if (actual == mode) continue;
                std::fprintf(stderr, "%s: mode %04o, expected %04o\n", path.c_str(), actual, mode);
                ++wrong;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "store failed: %s\n", e.what());
            ::_exit(3);
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's lines above";
}
