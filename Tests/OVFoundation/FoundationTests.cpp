#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Cores.hpp"
#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Time.hpp"
#include "OVFoundation/Uuid.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace ov;

TEST(Uuid, CanonicalUpperCaseVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto s = newUuidString();
        ASSERT_EQ(s.size(), 36u);
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(s[k], '-') << s;
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[k])) || (s[k] >= 'A' && s[k] <= 'F'))
                    << s;
        }
        EXPECT_EQ(s[14], '4') << s;                                         // version 4
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos) << s; // RFC 4122 variant
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParseRoundTripAndRefusals) {
    auto u = Uuid::random();
    auto back = Uuid::parse(u.string());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, u);
    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(Base64, KnownVectorsRoundTrip) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(base64::encode(asBytes(plain)), coded);
        auto back = base64::decode(coded);
        ASSERT_TRUE(back) << coded;
        EXPECT_EQ(toString(*back), plain);
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9v", "Zg==Zg==", "Zh==", "Zm9=", "Zm-v", "=Zm9"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

TEST(Crypto, Sha256AndHmacKnownAnswers) {
    EXPECT_EQ(hexLower(sha256(asBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hexLower(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    Sha256Stream s;
    s.update(asBytes("a"));
    s.update(asBytes("bc"));
    EXPECT_EQ(s.finish(), sha256(asBytes("abc")));
    EXPECT_TRUE(constantTimeEqual(asBytes("abc"), asBytes("abc")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("abd")));
    EXPECT_FALSE(constantTimeEqual(asBytes("abc"), asBytes("ab")));
    EXPECT_NE(randomBytes(16), randomBytes(16));
}

TEST(Iso8601, FormatsWholeSecondsUtcAndParsesBack) {
    EXPECT_EQ(iso8601::formatMs(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso8601::formatMs(1714588200999), "2024-05-01T18:30:00Z");
    auto t = iso8601::parse("2024-05-01T18:30:00Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(toEpochMs(*t), 1714588200000);
    EXPECT_EQ(toEpochMs(*iso8601::parse("2024-05-01T20:30:00.250+02:00")), 1714588200250);
    for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z",
                            "2024-05-01T18:30:00", "2024-05-01T18:30:00Zjunk", "2024-05-01 18:30:00Z"})
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
}

TEST(DataDirectory, FollowsXdgAndWritesSecretsPrivately) {
    auto root = std::filesystem::temp_directory_path() / ("ovdd-" + newUuidString());
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    auto dir = DataDirectory::ensure(".dev");
    EXPECT_EQ(dir, root / "com.tessavane.orvanta2.dev");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    writeSecretFile(dir / "secret", "s3cr3t");
    writeSecretFile(dir / "secret", "replaced");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir / "secret");
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "replaced");
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(DataDirectory, CreatesMissingDirectoriesPrivateAndLeavesExistingOnes) {
    const auto root = std::filesystem::temp_directory_path() / ("ovdd-" + newUuidString());
    const mode_t oldMask = ::umask(022);
    ::setenv("XDG_DATA_HOME", (root / "xdg" / "data").c_str(), 1);

    const auto dir = DataDirectory::ensure("");
    for (const auto& created : {root, root / "xdg", root / "xdg" / "data", dir})
        EXPECT_EQ(modeOf(created), 0700u) << created;

    // Directories that exist keep the mode their owner gave them.
    std::filesystem::permissions(dir, std::filesystem::perms(0751));
    std::filesystem::permissions(root / "xdg", std::filesystem::perms(0755));
    DataDirectory::ensure("");
    createPrivateDirectories(dir / "models" / "");
    EXPECT_EQ(modeOf(dir), 0751u);
    EXPECT_EQ(modeOf(root / "xdg"), 0755u);
    EXPECT_EQ(modeOf(dir / "models"), 0700u);

    // A umask that takes the owner's own bits still gives folders the owner can use.
    ::umask(0277);
    createPrivateDirectories(dir / "strict" / "inner");
    ::umask(022);
    EXPECT_EQ(modeOf(dir / "strict"), 0700u);
    EXPECT_EQ(modeOf(dir / "strict" / "inner"), 0700u);

    // A file where a directory should be is an error, not something to replace.
    std::ofstream(dir / "plain") << "x";
    EXPECT_THROW(createPrivateDirectories(dir / "plain" / "sub"), std::filesystem::filesystem_error);

    ::umask(oldMask);
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

// A station started under taskset (or in a container's cpuset) sizes its pools by the cores it may use.
TEST(Cores, CountsTheProcessorsThisThreadMayRunOn) {
    unsigned seen = 0;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
        EXPECT_EQ(ov::usableCores(), unsigned(CPU_COUNT(&set)));
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        seen = ov::usableCores();
    }).join();
    EXPECT_EQ(seen, 1u);
}
