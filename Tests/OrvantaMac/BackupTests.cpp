// The automatic backups in real folders: names, the durable write, pruning that keeps the newest ten and
// never touches what the operator put in the folder, failures that leave the last good backups as they
// were, and passes fed by a real engine's system archive.

#include "OVFoundation/Time.hpp"
#include "OVPersistence/TOVXContainer.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/Backup.hpp"
#include "OrvantaMac/Model/BackupFiles.hpp"
#include "QtEventLoop.hpp"

#include "FileTestHelpers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

using test::kDeadline;

using test::at;
using test::modeOf;
using test::readFile;
using test::writeFile;

// Every entry of a folder by name, with the contents of the regular files ("<dir>" for folders,
// "-> target" for links).
std::map<std::string, std::string> folderContents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            out[name] = "<dir>";
        else
            out[name] = readFile(entry.path());
    }
    return out;
}

std::vector<std::string> backupNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& [name, contents] : folderContents(folder))
        if (isBackupFileName(name) && contents.rfind("-> ", 0) != 0 && contents != "<dir>")
            names.push_back(name);
    return names;
}

Bytes archiveBytes(const std::string& text) {
    return toBytes(text);
}

// Files may grow only to `bytes` while it lives, as on a disk that is full: a write past it fails with
// EFBIG instead of the signal. Works for root too, whom no folder mode stops.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Collects the reports of passes, which come on the backup's writer thread.
class Reports {
public:
    AutoBackup::Report sink() {
        return [this](BackupReport report) {
            std::lock_guard lock(lock_);
            reports_.push_back(std::move(report));
            changed_.notify_all();
        };
    }
    // The report number `index` (from 0), waiting for it up to the deadline.
    std::optional<BackupReport> wait(std::size_t index = 0) {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, kDeadline, [&] { return reports_.size() > index; })) return std::nullopt;
        return reports_[index];
    }
    std::size_t count() {
        std::lock_guard lock(lock_);
        return reports_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<BackupReport> reports_;
};

// An export that answers at once with the given bytes.
AutoBackup::Export answering(Bytes bytes) {
    return [bytes = std::move(bytes)](auto done) { done(bytes); };
}

// A data directory whose backups folder already holds backups made at 01:00, 02:00, ... on one day.
struct BackupFolder {
    TempDir dir;
    fs::path data = dir.path / "data";
    fs::path folder = data / "backups";

    std::vector<std::string> seed(int count) {
        fs::create_directories(folder);
        std::vector<std::string> names;
        for (int hour = 1; hour <= count; ++hour) {
            const std::string name = backupFileName(at("2026-03-14T00:00:00Z") + std::chrono::hours(hour));
            writeFile(folder / name, "backup " + std::to_string(hour));
            names.push_back(name);
        }
        return names;
    }
};

TEST(BackupFiles, NamesAreTheUtcSecondAndOnlyTheirOwnShapeCounts) {
    struct Case {
        const char* time;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {"2026-03-14T19:05:00Z", "system-2026-03-14T19-05-00Z.tovx"},
             {"2026-03-14T21:05:00.999+02:00", "system-2026-03-14T19-05-00Z.tovx"}, // UTC, whole seconds
             {"1999-12-31T23:59:59Z", "system-1999-12-31T23-59-59Z.tovx"},
         }) {
        EXPECT_EQ(backupFileName(at(c.time)), c.name) << c.time;
        EXPECT_TRUE(isBackupFileName(c.name)) << c.name;
    }
    // Names of later times sort after earlier ones as plain text, across every field.
    EXPECT_LT(backupFileName(at("2026-03-14T19:05:09Z")), backupFileName(at("2026-03-14T19:05:10Z")));
    EXPECT_LT(backupFileName(at("2026-09-30T23:59:59Z")), backupFileName(at("2026-10-01T00:00:00Z")));

    for (const char* name : {
             "before-the-tour.tovx",
             "system-2026-03-14.tovx",
             "system-2026-03-14T19:05:00Z.tovx",
             "system-2026-03-14T19-05-00Z.TOVX",
             "System-2026-03-14T19-05-00Z.tovx",
             "system-2026-3-14T19-05-00Z.tovx",
             "system-2026-03-14T19-05-0aZ.tovx",
             "system-2026-03-14T19-05-00.tovx",
             "system-2026-03-14T19-05-00Z.tovx.bak",
             "system-2026-03-14T19-05-00Z.tovx.tmp-0123abcd",
             "old-system-2026-03-14T19-05-00Z.tovx",
             "system-2026-03-14 19-05-00Z.tovx",
         })
        EXPECT_FALSE(isBackupFileName(name)) << name;
}

TEST(AutoBackup, TheEleventhBackupPrunesTheOldestAndNoneOfTheOperatorsFiles) {
    BackupFolder f;
    const std::vector<std::string> seeded = f.seed(10);
    // What the operator keeps there: other names (one of them a ".tovx" of an old date), a folder and a
    // link under backup names, and the file that link points to.
    writeFile(f.folder / "before-the-tour.tovx", "operator archive");
    writeFile(f.folder / "system-2020-01-01.tovx", "operator copy");
    writeFile(f.folder / "notes.txt", "notes");
    writeFile(f.folder / "system-2020-01-01T00-00-00Z.tovx.bak", "renamed backup");
    fs::create_directory(f.folder / "system-2019-01-01T00-00-00Z.tovx");
    writeFile(f.folder / "kept-elsewhere.tovx", "linked");
    fs::create_symlink("kept-elsewhere.tovx", f.folder / "system-2018-01-01T00-00-00Z.tovx");
    auto before = folderContents(f.folder);

    Reports reports;
    AutoBackup backup(f.data, [] { return at("2026-03-15T12:00:00Z"); });
    backup.runPass(answering(archiveBytes("eleventh")), reports.sink());
    const auto report = reports.wait();
    ASSERT_TRUE(report);

    const fs::path written = f.folder / "system-2026-03-15T12-00-00Z.tovx";
    ASSERT_TRUE(report->ok()) << report->error;
    EXPECT_EQ(*report->written, written);
    EXPECT_EQ(report->removed, std::vector<fs::path>{f.folder / seeded.front()});
    EXPECT_TRUE(report->pruneErrors.empty());

    auto after = folderContents(f.folder);
    EXPECT_EQ(after[written.filename().string()], "eleventh");
    before.erase(seeded.front());
    before[written.filename().string()] = "eleventh";
    EXPECT_EQ(after, before);
    EXPECT_EQ(backupNames(f.folder).size(), kBackupsKept);
}

TEST(AutoBackup, PassesKeepTenAndTheNewBackupSurvivesAClockSetBack) {
    BackupFolder f;
    const std::vector<std::string> seeded = f.seed(12); // more than ten from an earlier run
    SystemTime now = at("2026-03-14T00:30:00Z");        // earlier than all of them
    Reports reports;
    AutoBackup backup(f.data, [&] { return now; });

    backup.runPass(answering(archiveBytes("after the clock went back")), reports.sink());
    const auto first = reports.wait(0);
    ASSERT_TRUE(first && first->ok()) << (first ? first->error : "no report");
    std::vector<std::string> expected(seeded.end() - 9, seeded.end());
    expected.insert(expected.begin(), backupFileName(now));
    EXPECT_EQ(backupNames(f.folder), expected);
    EXPECT_EQ(first->removed.size(), 3u);

    // Same second again: the backup of that name is replaced, whole.
    backup.runPass(answering(archiveBytes("second")), reports.sink());
    const auto second = reports.wait(1);
    ASSERT_TRUE(second && second->ok());
    EXPECT_EQ(readFile(f.folder / backupFileName(now)), "second");
    EXPECT_EQ(backupNames(f.folder), expected);
    EXPECT_TRUE(second->removed.empty());
}

TEST(AutoBackup, BackupsArePrivateAndNoTemporaryFileStaysBehind) {
    BackupFolder f;
    const mode_t previousMask = ::umask(0); // the modes must not depend on the umask
    Reports reports;
    AutoBackup backup(f.data, [] { return at("2026-03-14T19:05:00Z"); });
    EXPECT_EQ(backup.folder(), f.folder);
    EXPECT_EQ(backup.prepareFolder(), std::nullopt);
    backup.runPass(answering(archiveBytes("hashes inside")), reports.sink());
    const auto report = reports.wait();
    ::umask(previousMask);
    ASSERT_TRUE(report && report->ok());
    EXPECT_EQ(modeOf(f.folder), 0700u);
    EXPECT_EQ(modeOf(*report->written), 0600u);
    EXPECT_EQ(folderContents(f.folder),
              (std::map<std::string, std::string>{{"system-2026-03-14T19-05-00Z.tovx", "hashes inside"}}));
}

TEST(AutoBackup, LeftoversOfAnInterruptedWriteGoOnceStale) {
    BackupFolder f;
    fs::create_directories(f.folder);
    const fs::path stale = f.folder / "system-2026-03-13T19-05-00Z.tovx.tmp-0123456789abcdef";
    const fs::path fresh = f.folder / "system-2026-03-14T19-04-59Z.tovx.tmp-fedcba9876543210";
    const fs::path operatorFile = f.folder / "system-2026-03-13T19-05-00Z.tovx.tmp-mine";
    for (const fs::path& p : {stale, fresh, operatorFile})
        writeFile(p, "partial");
    const auto twoHoursAgo = fs::file_time_type::clock::now() - 2h;
    fs::last_write_time(stale, twoHoursAgo);
    fs::last_write_time(operatorFile, twoHoursAgo);

    Reports reports;
    AutoBackup backup(f.data, [] { return at("2026-03-14T19:05:00Z"); });
    backup.runPass(answering(archiveBytes("whole")), reports.sink());
    const auto report = reports.wait();
    ASSERT_TRUE(report && report->ok());
    EXPECT_EQ(report->removed, std::vector<fs::path>{stale});
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh)); // may belong to a write under way
    EXPECT_TRUE(fs::exists(operatorFile));
}

// Each way the backup cannot be written: an error text, nothing written, nothing pruned, and the backups
// already there exactly as they were.
TEST(AutoBackup, AFailedPassLeavesThePreviousBackupsIntact) {
    enum class Spoil { backupsIsAFile, dataIsAFile, diskFull, readOnlyFolder };
    struct Case {
        const char* name;
        Spoil spoil;
        // The reason the report gives, from the system.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"backups folder is a file", Spoil::backupsIsAFile, "Not a directory"},
        {"data directory is a file", Spoil::dataIsAFile, "Not a directory"},
        {"disk full", Spoil::diskFull, "File too large"},
        {"read-only folder", Spoil::readOnlyFolder, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.spoil == Spoil::readOnlyFolder && ::geteuid() == 0) continue; // root writes there all the same
        BackupFolder f;
        const bool hasFolder = c.spoil == Spoil::diskFull || c.spoil == Spoil::readOnlyFolder;
        // One more than are kept: a pass that pruned after failing would delete the oldest.
        if (hasFolder) f.seed(11);
        const auto before = hasFolder ? folderContents(f.folder) : std::map<std::string, std::string>{};
        if (c.spoil == Spoil::backupsIsAFile) {
            fs::create_directories(f.data);
            writeFile(f.folder, "not a folder");
        } else if (c.spoil == Spoil::dataIsAFile) {
            fs::create_directories(f.data.parent_path());
            writeFile(f.data, "not a folder");
        } else if (c.spoil == Spoil::readOnlyFolder) {
            fs::permissions(f.folder, fs::perms(0500));
        }

        Reports reports;
        AutoBackup backup(f.data, [] { return at("2026-03-15T12:00:00Z"); });
        std::optional<BackupReport> report;
        {
            std::optional<FileSizeLimit> limit;
            if (c.spoil == Spoil::diskFull) limit.emplace(4096);
            backup.runPass(answering(Bytes(8 * 1024, 0x5a)), reports.sink());
            report = reports.wait();
        }
        if (c.spoil == Spoil::readOnlyFolder) fs::permissions(f.folder, fs::perms(0700));

        ASSERT_TRUE(report);
        EXPECT_FALSE(report->ok());
        EXPECT_NE(report->error.find(c.reason), std::string::npos) << report->error;
        EXPECT_EQ(report->error.find(".tmp-"), std::string::npos) << report->error;
        EXPECT_TRUE(report->removed.empty());
        if (hasFolder) {
            EXPECT_EQ(folderContents(f.folder), before); // no partial file, no temporary file
        } else {
            EXPECT_TRUE(backup.prepareFolder().has_value());
        }
    }
}

TEST(AutoBackup, AnExportThatFailsSkipsThePass) {
    struct Case {
        const char* name;
        AutoBackup::Export exportArchive;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"throws", [](auto) -> void { throw std::runtime_error("engine gone"); }, "engine gone"},
        {"answers an error",
         [](auto done) {
             done(ShowEngine::ArchiveError{"system", 3, "no store"});
         },
         "no store"},
        {"answers, then throws",
         [](auto done) {
             done(ShowEngine::ArchiveError{"system", 3, "first answer"});
             throw std::runtime_error("late");
         },
         "first answer"},
        {"missing", AutoBackup::Export{}, "no system archive to back up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFolder f;
        f.seed(10);
        const auto before = folderContents(f.folder);
        Reports reports;
        {
            AutoBackup backup(f.data, [] { return at("2026-03-15T12:00:00Z"); });
            backup.runPass(c.exportArchive, reports.sink());
            const auto report = reports.wait();
            ASSERT_TRUE(report);
            EXPECT_FALSE(report->ok());
            EXPECT_EQ(report->error, c.error);
        } // joins the writer: a second report would be in by now
        EXPECT_EQ(reports.count(), 1u);
        EXPECT_EQ(folderContents(f.folder), before);
    }
}

TEST(AutoBackup, AnAnswerAfterTheBackupIsGoneIsDropped) {
    BackupFolder f;
    Reports reports;
    ShowEngine::Done<ShowEngine::ArchiveExport> pending;
    {
        AutoBackup backup(f.data, [] { return at("2026-03-15T12:00:00Z"); });
        backup.runPass([&](auto done) { pending = std::move(done); }, reports.sink());
    }
    ASSERT_TRUE(pending);
    pending(archiveBytes("too late"));
    EXPECT_EQ(reports.count(), 0u);
    EXPECT_FALSE(fs::exists(f.folder));
}

// The model's clock is for the model's thread: it is read once, when the pass is asked for, and the
// backup carries that moment however late the engine answers, and from whichever thread.
TEST(AutoBackup, TheClockIsReadOnTheCallersThreadWhenThePassBegins) {
    BackupFolder f;
    Reports reports;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> reads{0};
    std::atomic<bool> elsewhere{false};
    SystemTime now = at("2026-03-15T12:00:00Z");
    AutoBackup backup(f.data, [&] {
        ++reads;
        if (std::this_thread::get_id() != caller) elsewhere = true;
        return now;
    });
    ShowEngine::Done<ShowEngine::ArchiveExport> pending;
    backup.runPass([&](auto done) { pending = std::move(done); }, reports.sink());
    ASSERT_TRUE(pending);
    EXPECT_EQ(reads, 1);

    now = at("2026-03-15T13:00:00Z"); // time moves on before the engine answers
    std::thread engineThread([&] { pending(archiveBytes("answered late")); });
    engineThread.join();
    const auto report = reports.wait();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->ok()) << report->error;
    EXPECT_EQ(*report->written, f.folder / "system-2026-03-15T12-00-00Z.tovx");
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(elsewhere);
}

// The engine answers on its own thread while the model lets the backup go: the answer is written whole
// or dropped, and the backup's end never waits on the engine's thread or races it.
TEST(AutoBackup, AnAnswerRacingTheBackupsEndIsWrittenWholeOrDropped) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        BackupFolder f;
        Reports reports;
        std::thread engineThread;
        {
            AutoBackup backup(f.data, [] { return at("2026-03-15T12:00:00Z"); });
            backup.runPass(
                [&](auto done) {
                    engineThread = std::thread([done = std::move(done)] { done(archiveBytes("whole")); });
                },
                reports.sink());
        }
        engineThread.join();
        const auto contents =
            fs::exists(f.folder) ? folderContents(f.folder) : std::map<std::string, std::string>{};
        if (reports.count() == 0) {
            EXPECT_TRUE(contents.empty() || contents == (std::map<std::string, std::string>{
                                                            {"system-2026-03-15T12-00-00Z.tovx", "whole"}}));
        } else {
            EXPECT_EQ(contents,
                      (std::map<std::string, std::string>{{"system-2026-03-15T12-00-00Z.tovx", "whole"}}));
        }
    }
}

// The engine's own system archive, as the model hands it over: a backup that this station can open, and
// an engine without a store whose refusal becomes the pass's error.
TEST(AutoBackup, PassesFedByTheEnginesSystemArchive) {
    test::EngineHarness h;
    const fs::path data = h.dir.path / "station";
    Reports reports;
    AutoBackup backup(data, [] { return at("2026-03-14T19:05:00Z"); });
    backup.runPass([&](auto done) { h.engine->exportSystemArchive("2.0.0", std::move(done)); },
                   reports.sink());
    const auto report = reports.wait();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->ok()) << report->error;
    EXPECT_EQ(*report->written, data / "backups" / "system-2026-03-14T19-05-00Z.tovx");
    const std::string file = readFile(*report->written);
    const Bytes opened = TOVXContainer::unpack(asBytes(file), TOVXContainer::builtInKey);
    EXPECT_NE(toString(opened).find("2.0.0"), std::string::npos);

    test::EngineHarness::Setup setup;
    setup.withStore = false;
    test::EngineHarness storeless(setup);
    const std::string refusal =
        std::get<ShowEngine::ArchiveError>(storeless.get<ShowEngine::ArchiveExport>([&](auto done) {
            storeless.engine->exportSystemArchive("2.0.0", std::move(done));
        })).message;
    backup.runPass([&](auto done) { storeless.engine->exportSystemArchive("2.0.0", std::move(done)); },
                   reports.sink());
    const auto failed = reports.wait(1);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok());
    EXPECT_EQ(failed->error, refusal);
    EXPECT_EQ(backupNames(data / "backups"), std::vector<std::string>{"system-2026-03-14T19-05-00Z.tovx"});
}

} // namespace
} // namespace ov
