/*
 * Checks where DeviceIdentity::stableId gets a device's id and what it leaves on disk. The tests
 * follow its order of sources: a usable private file answers first, then the legacy setting, then
 * a newly drawn UUID, and an id from the last two is written to the file when that can be done.
 * The fixture gives each test its own temporary directory and a settings reader that counts
 * lookups, which shows whether the setting was consulted.
 */
#include "OVClientKit/DeviceIdentity.hpp"

#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ov {
namespace {

namespace fs = std::filesystem;

// User settings as the application keeps them, with a count of the reads.
struct FakeSettings {
    // std::less<> lets find() take the reader's string_view key without building a std::string.
    std::map<std::string, std::string, std::less<>> values;
    int reads = 0;

    // The returned function captures this object's pointer, so it must not outlive the object. A
    // lookup that misses counts as a read too.
    DeviceIdentity::SettingReader reader() {
        return [this](std::string_view key) -> std::optional<std::string> {
            reads += 1;
            auto found = values.find(key);
            if (found == values.end()) return std::nullopt;
            return found->second;
        };
    }
};

class DeviceIdentityTest : public ::testing::Test {
protected:
    fs::path file() const { return directory / "device-identity"; }

    // nullopt means the file could not be opened; an empty file gives an empty string instead.
    std::optional<std::string> stored() const {
        std::ifstream in(file(), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The mask drops the file type bits and keeps the permissions: a regular file's 0100600
    // becomes 0600.
    static unsigned modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // Parses and prints the id again, so one that parses but is spelled differently from Uuid's
    // own output fails.
    static bool isUpperCaseUuid(const std::string& id) {
        auto parsed = Uuid::parse(id);
        return parsed && parsed->string() == id;
    }

    test::TempDir temp;
    // Must stay below temp, whose path the initializer reads. The "data" part has to match the
    // XDG_DATA_HOME set in the default location test.
    fs::path directory = temp.path / "data" / "com.tessavane.orvanta2";
    FakeSettings settings;
};

TEST_F(DeviceIdentityTest, FreshDeviceDrawsOneIdAndKeepsItInAPrivateFile) {
    std::string id = DeviceIdentity::stableId(directory, settings.reader());
    EXPECT_TRUE(isUpperCaseUuid(id)) << id;
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(stored(), id);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(directory), 0700u);
    // Written in one rename: nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);

    EXPECT_EQ(DeviceIdentity::stableId(directory, settings.reader()), id);
    // With an empty reader the file alone has to supply the id.
    EXPECT_EQ(DeviceIdentity::stableId(directory, {}), id);
}

TEST_F(DeviceIdentityTest, StoredIdWinsAndTheLegacySettingIsNotRead) {
    createPrivateDirectories(directory);
    writeSecretFile(file(), "stored-id");
    settings.values["ov2.deviceId"] = "legacy-id";
    EXPECT_EQ(DeviceIdentity::stableId(directory, settings.reader()), "stored-id");
    EXPECT_EQ(settings.reads, 0);
}

TEST_F(DeviceIdentityTest, LegacyIdIsTakenOverAndTheSettingStays) {
    settings.values["ov2.deviceId"] = "legacy-id";
    settings.values["other"] = "x";
    EXPECT_EQ(DeviceIdentity::stableId(directory, settings.reader()), "legacy-id");
    EXPECT_EQ(stored(), "legacy-id");
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(settings.values.at("ov2.deviceId"), "legacy-id");

    // From now on the file answers, whatever the setting says.
    settings.values["ov2.deviceId"] = "changed";
    EXPECT_EQ(DeviceIdentity::stableId(directory, settings.reader()), "legacy-id");
}

TEST_F(DeviceIdentityTest, StoreThatDoesNotReadCountsAsEmptyAndIsReplaced) {
    struct Spoiled {
        const char* name;
        std::string contents;
        unsigned mode;
    };
    // The first case breaks the contents: 0xC3 needs a continuation byte and 0x28 is not one. The
    // second holds a well-formed id, so only its mode, 0644 instead of 0600, can cause the
    // rejection.
    for (const auto& spoiled :
         {Spoiled{"not UTF-8", "\xC3\x28\xFF", 0600},
          Spoiled{"readable by others", "C0FFEE00-0000-4000-8000-000000000000", 0644}}) {
        SCOPED_TRACE(spoiled.name);
        // Starts each round without the id that the round before stored.
        fs::remove_all(directory);
        createPrivateDirectories(directory);
        writeFileAtomically(file(), spoiled.contents, spoiled.mode);

        std::string id = DeviceIdentity::stableId(directory, settings.reader());
        EXPECT_TRUE(isUpperCaseUuid(id)) << id;
        EXPECT_NE(id, spoiled.contents);
        EXPECT_EQ(stored(), id);
        EXPECT_EQ(modeOf(file()), 0600u);
        EXPECT_EQ(DeviceIdentity::stableId(directory, settings.reader()), id);
    }
}

TEST_F(DeviceIdentityTest, UnwritableStoreStillGivesAnIdThatIsNotKept) {
    // A file where the directory should be: nothing can be kept.
    std::ofstream(temp.path / "blocked") << "not a directory";
    // This path runs through a regular file, so creating the directory must fail.
    fs::path blocked = temp.path / "blocked" / "com.tessavane.orvanta2";
    std::string first = DeviceIdentity::stableId(blocked, settings.reader());
    std::string second = DeviceIdentity::stableId(blocked, settings.reader());
    EXPECT_TRUE(isUpperCaseUuid(first));
    EXPECT_TRUE(isUpperCaseUuid(second));
    // Differing ids show that the first was not remembered in memory either.
    EXPECT_NE(first, second);

    settings.values["ov2.deviceId"] = "legacy-id";
    EXPECT_EQ(DeviceIdentity::stableId(blocked, settings.reader()), "legacy-id");
}

TEST_F(DeviceIdentityTest, DefaultLocationIsTheDataDirectory) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);

    std::string id = DeviceIdentity::stableId();
    EXPECT_EQ(stored(), id);
    EXPECT_EQ(DeviceIdentity::stableId(settings.reader()), id);

    // A variable that was unset is removed again, not left as an empty string. A failed EXPECT
    // does not return, so this still runs.
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace ov
