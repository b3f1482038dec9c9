#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Uuid.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace ov;
namespace fs = std::filesystem;

namespace {

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    static void put(const fs::path& path, const std::string& contents, mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary) << contents;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static unsigned modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    const fs::path dir = fs::temp_directory_path() / ("ov-private-" + newUuidString());
};

// Runs `body` under `mask` and puts the old umask back, whatever happens.
void underUmask(mode_t mask, const std::function<void()>& body) {
    const mode_t previous = ::umask(mask);
    try {
        body();
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
}

} // namespace

// The temporary file is never opened through a link: neither a link planted at the fixed name earlier
// versions used, nor one at any name the writer happens to pick. A link at the target is replaced, and
// whatever it pointed at stays as it was.
TEST_F(PrivateFileTest, LinksPlantedBesideTheTargetAreNeverFollowed) {
    const fs::path victim = dir / "victim";
    const fs::path target = dir / "secret";
    put(victim, "untouched", 0644);

    // The old fixed temporary name.
    fs::path planted = target;
    planted += ".tmp-" + std::to_string(::getpid());
    fs::create_symlink(victim, planted);
    writeSecretFile(target, "s3cr3t");
    EXPECT_EQ(get(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_EQ(get(target), "s3cr3t");

    // Any name the writer creates: an existing link there, live or dangling, is refused outright.
    for (const fs::path& pointee : {victim, dir / "missing"}) {
        SCOPED_TRACE(pointee);
        const fs::path link = dir / "would-be-temporary";
        fs::remove(link);
        fs::create_symlink(pointee, link);
        try {
            createNewFile(link, 0600);
            ADD_FAILURE() << "opened a new file through a link";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_FALSE(fs::exists(dir / "missing"));
        EXPECT_EQ(get(victim), "untouched");
    }

    // A link at the target itself is replaced by the new file.
    fs::remove(target);
    fs::create_symlink(victim, target);
    writeSecretFile(target, "new");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(get(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(get(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644u);
}

// The mode asked for is the mode on disk under any umask, both for a new file and for one that replaces a
// wider file; nothing but the target is left in the directory.
TEST_F(PrivateFileTest, WrittenFilesGetExactlyTheirModeWhateverTheUmask) {
    struct Case {
        mode_t umask;
        unsigned mode;
    };
    const Case cases[] = {{0, 0600}, {0, 0644}, {022, 0644}, {077, 0644}, {0277, 0600}, {0777, 0640}};
    const fs::path target = dir / "file";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", mode " << c.mode);
        fs::remove(target);
        underUmask(c.umask, [&] { writeFileDurably(target, asBytes("first"), c.mode); });
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(get(target), "first");
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        underUmask(c.umask, [&] { writeFileAtomically(target, "second", c.mode); });
        EXPECT_EQ(modeOf(target), c.mode);
        EXPECT_EQ(get(target), "second");
        EXPECT_EQ(names(), std::vector<std::string>{"file"});
    }
    underUmask(0, [&] { writeSecretFile(target, "secret"); });
    EXPECT_EQ(modeOf(target), 0600u);
    const auto read = readPrivateFile(target);
    EXPECT_EQ(read.status, PrivateFileStatus::ok);
    EXPECT_EQ(read.contents, "secret");
}

// With ExistingFile::keep nothing that holds the name is touched, not even a dangling link, and the write
// fails with EEXIST; a free name is written as usual.
TEST_F(PrivateFileTest, KeepRefusesAnExistingNameAndLeavesItAsItWas) {
    const fs::path target = dir / "key";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a file", [&] { put(target, "trusted", 0600); }},
        {"a link", [&] { fs::create_symlink(dir / "elsewhere", target); }},
        {"a directory", [&] { fs::create_directory(target); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        c.make();
        const auto before = fs::symlink_status(target).type();
        try {
            writeFileDurably(target, asBytes("replacement"), 0600, ExistingFile::keep);
            ADD_FAILURE() << "replaced an existing name";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_EQ(fs::symlink_status(target).type(), before);
        if (fs::is_regular_file(fs::symlink_status(target))) {
            EXPECT_EQ(get(target), "trusted");
        }
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
        EXPECT_EQ(names(), std::vector<std::string>{"key"});
    }
    fs::remove_all(target);
    writeFileDurably(target, asBytes("fresh"), 0600, ExistingFile::keep);
    EXPECT_EQ(get(target), "fresh");
}

// A write that cannot finish throws and leaves no temporary file behind.
TEST_F(PrivateFileTest, FailedWritesThrowAndLeaveNothingBehind) {
    fs::create_directory(dir / "occupied");
    fs::create_directory(dir / "occupied" / "inside");
    EXPECT_THROW(writeSecretFile(dir / "occupied", "x"), fs::filesystem_error);
    EXPECT_THROW(writeSecretFile(dir / "no-such-directory" / "secret", "x"), fs::filesystem_error);
    EXPECT_EQ(names(), std::vector<std::string>{"occupied"});
    EXPECT_TRUE(fs::is_directory(dir / "occupied" / "inside"));
}

// The reader accepts only a regular file of ours that nobody else can read, within the limit, and says
// why it refuses anything else.
TEST_F(PrivateFileTest, ReaderRefusesWhatIsNotPrivatelyOurs) {
    using Status = PrivateFileStatus;
    const fs::path file = dir / "secret";
    const fs::path elsewhere = dir / "elsewhere";
    const std::string atLimit(64 * 1024, 'k');
    struct Case {
        const char* name;
        std::function<void()> make;
        PrivateFileRules rules;
        Status status;
        unsigned mode; // reported for refusals after the open
    };
    const PrivateFileRules loose{};
    const PrivateFileRules exact{.maxSize = 64 * 1024, .exactMode = 0600};
    const PrivateFileRules small{.maxSize = 8, .exactMode = std::nullopt};
    const std::vector<Case> cases{
        {"absent", [] {}, loose, Status::absent, 0},
        {"owner only", [&] { put(file, "key", 0600); }, loose, Status::ok, 0600},
        {"owner may only read", [&] { put(file, "key", 0400); }, loose, Status::ok, 0400},
        {"group may read", [&] { put(file, "key", 0640); }, loose, Status::tooWide, 0640},
        {"others may read", [&] { put(file, "key", 0604); }, loose, Status::tooWide, 0604},
        {"others may only write", [&] { put(file, "key", 0602); }, loose, Status::tooWide, 0602},
        {"exact mode wanted, owner may only read", [&] { put(file, "key", 0400); }, exact, Status::tooWide,
         0400},
        {"exact mode wanted and given", [&] { put(file, "key", 0600); }, exact, Status::ok, 0600},
        {"link to a private file",
         [&] {
             put(elsewhere, "key", 0600);
             fs::create_symlink(elsewhere, file);
         },
         loose, Status::symbolicLink, 0},
        {"dangling link", [&] { fs::create_symlink(dir / "missing", file); }, loose, Status::symbolicLink, 0},
        {"directory", [&] { fs::create_directory(file); }, loose, Status::notRegularFile, 0},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, loose, Status::notRegularFile,
         0600},
        {"at the limit", [&] { put(file, "12345678", 0600); }, small, Status::ok, 0600},
        {"one byte over the limit", [&] { put(file, "123456789", 0600); }, small, Status::tooLarge, 0600},
        {"at the default limit", [&] { put(file, atLimit, 0600); }, loose, Status::ok, 0600},
        {"one byte over the default limit", [&] { put(file, atLimit + "k", 0600); }, loose, Status::tooLarge,
         0600},
        {"empty", [&] { put(file, "", 0600); }, loose, Status::ok, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        fs::remove_all(elsewhere);
        c.make();
        const auto read = readPrivateFile(file, c.rules);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.error, 0);
        if (c.status == Status::ok) {
            EXPECT_EQ(read.contents, get(file));
        } else {
            EXPECT_EQ(read.contents, "");
        }
        if (c.mode != 0) {
            EXPECT_EQ(read.mode, c.mode);
        }
        // Refusing never changes the file.
        if (fs::is_regular_file(fs::symlink_status(file))) {
            EXPECT_EQ(modeOf(file), c.mode);
        }
    }
}

// A file of another user is refused however private it is; a directory we cannot search hides the file,
// which is an error of its own and never "absent". Both need root or non-root to set up.
TEST_F(PrivateFileTest, ReaderRefusesOtherOwnersAndReportsWhatItCannotExamine) {
    const fs::path file = dir / "secret";
    put(file, "key", 0600);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(dir.c_str(), 0600), 0);
        const auto read = readPrivateFile(file);
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(read.status, PrivateFileStatus::cannotExamine);
        EXPECT_EQ(read.error, EACCES);
        GTEST_SKIP() << "a file of another user needs root to set up";
    }
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    const auto read = readPrivateFile(file);
    EXPECT_EQ(read.status, PrivateFileStatus::otherOwner);
    EXPECT_EQ(read.contents, "");
}
