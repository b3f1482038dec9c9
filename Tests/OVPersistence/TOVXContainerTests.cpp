#include "OVPersistence/TOVXContainer.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"

#include "StoreFixtures.hpp"

#include <zlib.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ov;
using ContainerErrorKind = ContainerError::Kind;

namespace {

constexpr std::string_view kKey = TOVXContainer::builtInKey;

// Recomputes the tag after a test edited the header or payload, as a valid but unusual writer would.
Bytes resealed(Bytes container, std::string_view key = kKey) {
    container.erase(container.end() - 32, container.end());
    auto tag = hmacSha256(asBytes(key), container);
    container.insert(container.end(), tag.begin(), tag.end());
    return container;
}

Bytes sealed(std::uint8_t flags, const Bytes& payload) {
    Bytes out{'T', 'O', 'V', 'X', 1, flags};
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(out.size() + 32);
    return resealed(out);
}

std::optional<ContainerErrorKind> unpackError(const Bytes& container, std::string_view key = kKey) {
    try {
        TOVXContainer::unpack(container, key);
    } catch (const ContainerError& e) {
        return e.kind();
    }
    return std::nullopt;
}

Bytes repetitiveText() {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "{\"id\":\"row-" + std::to_string(i % 97) + "\",\"name\":\"במה ראשית\"},";
    return toBytes(text);
}

// A raw DEFLATE stream of `size` zero bytes, built without holding them all.
Bytes deflatedZeros(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> zeros(1 << 20), chunk(1 << 16);
    Bytes out;
    std::size_t left = size;
    int rc = Z_OK;
    do {
        const auto now = std::min(left, zeros.size());
        left -= now;
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(now);
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    EXPECT_EQ(rc, Z_STREAM_END);
    deflateEnd(&z);
    return out;
}

} // namespace

TEST(TOVXContainer, RoundTripsStoredAndCompressed) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {"one byte", {0x42}, 0},
        {"short text", toBytes("{\"format\":\"tessavane-orvanta-system\"}"), 0},
        {"random bytes", randomBytes(4096), 0},
        {"repetitive text", repetitiveText(), 2},
    };
    for (const auto& c : cases) {
        auto container = TOVXContainer::pack(c.data, kKey);
        EXPECT_EQ(container[5], c.flags) << c.name;
        if (c.flags == 0)
            EXPECT_EQ(container.size(), c.data.size() + 42) << c.name;
        else
            EXPECT_LT(container.size(), c.data.size() / 10) << c.name;
        EXPECT_EQ(TOVXContainer::unpack(container, kKey), c.data) << c.name;
    }
}

TEST(TOVXContainer, LayoutAndBuiltInKeyStayStable) {
    // Archives written by earlier builds must keep opening: same header, same key.
    auto container = TOVXContainer::pack(toBytes("abc"), kKey);
    EXPECT_EQ(hexLower(container), "544f5658010000000003616263"
                                   "43bedafff17c0a2d16ee9a66968511792b10a7fcb101ee1787b6f9eaf009d8ec");
    EXPECT_EQ(TOVXContainer::builtInKey.size(), 48u);
    EXPECT_EQ(TOVXContainer::fileExtension, "tovx");
}

TEST(TOVXContainer, EmptyInputPacksButDoesNotUnpack) {
    auto container = TOVXContainer::pack({}, kKey);
    EXPECT_EQ(container.size(), 42u);
    EXPECT_EQ(unpackError(container), ContainerErrorKind::notContainer);
}

TEST(TOVXContainer, EveryChangedByteIsRefused) {
    for (const auto& data : {toBytes("Show archive payload, stored as is."), repetitiveText()}) {
        const auto container = TOVXContainer::pack(data, kKey);
        const std::size_t step = container.size() > 400 ? 7 : 1;
        for (std::size_t i = 0; i < container.size(); i += step) {
            auto changed = container;
            changed[i] ^= 0x01;
            EXPECT_EQ(unpackError(changed),
                      i < 4 ? ContainerErrorKind::notContainer : ContainerErrorKind::tampered)
                << "byte " << i;
        }
        auto newer = container;
        newer[4] = 2;
        EXPECT_EQ(unpackError(newer), ContainerErrorKind::newerStructure);
        auto shorter = container;
        shorter.pop_back();
        EXPECT_EQ(unpackError(shorter), ContainerErrorKind::tampered);
        EXPECT_EQ(unpackError(Bytes(container.begin(), container.begin() + 42)),
                  ContainerErrorKind::notContainer);
    }
}

TEST(TOVXContainer, HeaderVariantsUnderValidTag) {
    const Bytes data = toBytes("plain payload");
    const Bytes compressedData = repetitiveText();
    const auto stored = TOVXContainer::pack(data, kKey);
    const auto compressed = TOVXContainer::pack(compressedData, kKey);
    auto edit = [](Bytes c, std::size_t at, std::uint8_t value) {
        c[at] = value;
        return resealed(c);
    };

    EXPECT_EQ(TOVXContainer::unpack(edit(stored, 4, 0), kKey), data);
    EXPECT_EQ(unpackError(edit(stored, 5, 1)), ContainerErrorKind::newerStructure);
    EXPECT_EQ(TOVXContainer::unpack(edit(compressed, 5, 3), kKey), compressedData);
    EXPECT_EQ(TOVXContainer::unpack(edit(stored, 5, 4), kKey), data);
    EXPECT_EQ(unpackError(edit(stored, 6, 0x01)), ContainerErrorKind::corrupt);
    EXPECT_EQ(unpackError(edit(stored, 9, static_cast<std::uint8_t>(data.size() + 1))),
              ContainerErrorKind::corrupt);

    // A shorter length leaves bytes before the tag that are covered but not returned.
    EXPECT_EQ(TOVXContainer::unpack(edit(stored, 9, 5), kKey), toBytes("plain"));
}

TEST(TOVXContainer, DamagedCompressedPayloadIsCorrupt) {
    const auto good = TOVXContainer::pack(repetitiveText(), kKey);
    const Bytes payload(good.begin() + 10, good.end() - 32);
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"reserved block type", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"stream cut in half", Bytes(payload.begin(), payload.begin() + payload.size() / 2)},
        {"stored block cut short", {0x00}},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(unpackError(sealed(2, bytes)), ContainerErrorKind::corrupt) << name;
    EXPECT_EQ(unpackError(sealed(0, {})), ContainerErrorKind::notContainer);
}

TEST(TOVXContainer, OversizedPayloadIsCorrupt) {
    // 300 MB of zeros deflate to about 300 KB: more than any buffer the reader allows.
    EXPECT_EQ(unpackError(sealed(2, deflatedZeros(300u << 20))), ContainerErrorKind::corrupt);
    // 40 MB stays within the limit for a payload of its size.
    auto forty = TOVXContainer::unpack(sealed(2, deflatedZeros(40u << 20)), kKey);
    EXPECT_EQ(forty.size(), 40u << 20);
}

TEST(TOVXContainer, InflateLimitFollowsTheGrowingBuffers) {
    constexpr std::uint64_t MiB = 1 << 20;
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 256 * MiB},        {8191, 256 * MiB},
        {8192, 256 * MiB},     {4 * MiB + 1, 128 * MiB + 32},
        {8 * MiB, 256 * MiB},  {8 * MiB + 1, 64 * MiB + 8},
        {32 * MiB, 256 * MiB}, {32 * MiB + 1, 0},
        {UINT32_MAX, 0},
    };
    for (const auto& [payload, limit] : cases)
        EXPECT_EQ(TOVXContainer::inflateLimit(payload), limit) << payload;
}

TEST(TOVXContainer, UnpackWouldAcceptAgreesWithUnpackAtTheRatioBound) {
    // A payload just past 8 MiB may inflate to less than 8 times its size and no more. zlib stops at the
    // stream's end, so bytes after it only set the payload's size.
    constexpr std::size_t payloadSize = (8u << 20) + 1;
    const std::uint64_t limit = 8ull * payloadSize;
    for (const std::uint64_t dataSize : {limit - 1, limit}) {
        Bytes payload = deflatedZeros(dataSize);
        ASSERT_LT(payload.size(), payloadSize);
        payload.resize(payloadSize, 0xA5);
        const auto container = sealed(2, payload);
        const bool opens = !unpackError(container).has_value();
        EXPECT_EQ(opens, dataSize < limit) << dataSize;
        EXPECT_EQ(TOVXContainer::unpackWouldAccept(container, dataSize), opens) << dataSize;
    }
    // Past 32 MiB of payload nothing is inflated at all.
    const auto huge = sealed(2, Bytes((32u << 20) + 1, 0));
    EXPECT_EQ(unpackError(huge), ContainerErrorKind::corrupt);
    EXPECT_FALSE(TOVXContainer::unpackWouldAccept(huge, 1000));
}

TEST(TOVXContainer, UnpackWouldAcceptWhatPackMakes) {
    for (const auto& data : {toBytes("x"), randomBytes(4096), repetitiveText()}) {
        const auto container = TOVXContainer::pack(data, kKey);
        EXPECT_TRUE(TOVXContainer::unpackWouldAccept(container, data.size())) << data.size();
        // Judged from the header: the size must be the one that was packed.
        if (container[5] == 0) {
            EXPECT_FALSE(TOVXContainer::unpackWouldAccept(container, data.size() + 1));
        }
    }
    EXPECT_FALSE(TOVXContainer::unpackWouldAccept(TOVXContainer::pack({}, kKey), 0));
    auto newer = TOVXContainer::pack(toBytes("abc"), kKey);
    newer[4] = 2;
    EXPECT_FALSE(TOVXContainer::unpackWouldAccept(newer, 3));
    EXPECT_FALSE(TOVXContainer::unpackWouldAccept(sealed(1, toBytes("abc")), 3));
}

// The header read without the key refuses what unpack would refuse for its header, for the same reason
// where unpack can tell it (one cut short reads as tampered there, its tag gone), and passes every
// container unpack opens, unusual writers' included.
TEST(TOVXContainer, HeaderProblemAgreesWithUnpack) {
    const auto stored = TOVXContainer::pack(toBytes("plain payload"), kKey);
    const auto compressed = TOVXContainer::pack(repetitiveText(), kKey);
    auto edit = [](Bytes c, std::size_t at, std::uint8_t value) {
        c[at] = value;
        return resealed(c);
    };
    struct Case {
        const char* name;
        Bytes container;
        std::optional<ContainerErrorKind> problem;
    };
    const Case cases[] = {
        {"stored", stored, std::nullopt},
        {"compressed", compressed, std::nullopt},
        {"older version", edit(stored, 4, 0), std::nullopt},
        {"unknown flag beside compression", edit(compressed, 5, 3), std::nullopt},
        {"unknown high flag", edit(stored, 5, 4), std::nullopt},
        {"newer version", edit(stored, 4, 2), ContainerErrorKind::newerStructure},
        {"newer version, compressed", edit(compressed, 4, 9), ContainerErrorKind::newerStructure},
        {"reserved flag alone", edit(stored, 5, 1), ContainerErrorKind::newerStructure},
        {"length into the tag", edit(stored, 9, static_cast<std::uint8_t>(stored.size() - 42 + 1)),
         ContainerErrorKind::corrupt},
        {"cut short by a byte", Bytes(stored.begin(), stored.end() - 1), ContainerErrorKind::corrupt},
        {"cut in half", Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2),
         ContainerErrorKind::corrupt},
        {"header and tag only", Bytes(stored.begin(), stored.begin() + 42), ContainerErrorKind::notContainer},
        {"magic alone", toBytes("TOVX"), ContainerErrorKind::notContainer},
        {"other magic", edit(stored, 0, 'X'), ContainerErrorKind::notContainer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TOVXContainer::hasMagic(c.container), std::string_view(c.name) != "other magic");
        const auto problem = TOVXContainer::headerProblem(c.container);
        EXPECT_EQ(problem, c.problem);
        const auto refused = unpackError(c.container);
        EXPECT_EQ(refused.has_value(), problem.has_value());
        if (problem && *problem != ContainerErrorKind::corrupt) {
            EXPECT_EQ(refused, problem);
        }
    }
}

TEST(TOVXContainer, ErrorTextsAreTheOperatorsMessages) {
    EXPECT_STREQ(ContainerError(ContainerErrorKind::notContainer).what(),
                 "הקובץ אינו קובץ גיבוי של Tessavane Orvanta");
    EXPECT_STREQ(ContainerError(ContainerErrorKind::newerStructure).what(),
                 "הקובץ נוצר בגרסה חדשה יותר של התוכנה — עדכנו את התוכנה");
    EXPECT_STREQ(ContainerError(ContainerErrorKind::tampered).what(),
                 "הקובץ נערך מחוץ לתוכנה או ניזוק — הייבוא נדחה");
    EXPECT_STREQ(ContainerError(ContainerErrorKind::corrupt).what(), "קריאת הקובץ נכשלה — הוא ניזוק בהעברה");
    EXPECT_EQ(ContainerError(ContainerErrorKind::corrupt), ContainerError(ContainerErrorKind::corrupt));
    EXPECT_NE(ContainerError(ContainerErrorKind::corrupt), ContainerError(ContainerErrorKind::tampered));
}

// The station's key: the key file in the data directory when there is one, else the built-in key; a key
// file that cannot be trusted or read is an error, never a quiet return to the built-in key.
class ContainerKeyTest : public TempDirectoryTest {
protected:
    std::filesystem::path keyFile() const { return dir / TOVXContainer::keyFileName; }

    void writeKey(const std::string& contents, mode_t mode) {
        std::ofstream(keyFile(), std::ios::binary) << contents;
        ASSERT_EQ(::chmod(keyFile().c_str(), mode), 0);
    }

    // The KeyFileError's text, or "" when stationKey returned a key.
    std::string refusal() const {
        try {
            TOVXContainer::stationKey(dir);
        } catch (const TOVXContainer::KeyFileError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ContainerKeyTest, AbsentFileGivesBuiltInKeyAndPrivateFileItsContents) {
    EXPECT_EQ(TOVXContainer::stationKey(dir), TOVXContainer::builtInKey);
    writeKey("our own fleet key\n", 0600);
    const auto key = TOVXContainer::stationKey(dir);
    EXPECT_EQ(key, "our own fleet key");

    // Only stations holding the same key open each other's backups.
    const auto data = toBytes("tables");
    const auto ours = TOVXContainer::pack(data, key);
    EXPECT_EQ(TOVXContainer::unpack(ours, key), data);
    EXPECT_EQ(unpackError(ours), ContainerErrorKind::tampered);
    EXPECT_EQ(unpackError(TOVXContainer::pack(data, kKey), key), ContainerErrorKind::tampered);
}

TEST_F(ContainerKeyTest, UntrustworthyKeyFileIsRefused) {
    const auto elsewhere = dir / "elsewhere.key";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"readable by others", [&] { writeKey("k", 0644); }, "must have mode 0600 (chmod 600), not 0644"},
        {"group bits", [&] { writeKey("k", 0640); }, "not 0640"},
        {"owner cannot write", [&] { writeKey("k", 0400); }, "not 0400"},
        {"empty", [&] { writeKey("", 0600); }, "is empty"},
        {"only a line break", [&] { writeKey("\n", 0600); }, "is empty"},
        {"a directory", [&] { std::filesystem::create_directory(keyFile()); }, "is not a regular file"},
        {"a link to a key file elsewhere",
         [&] {
             std::ofstream(elsewhere) << "k";
             ::chmod(elsewhere.c_str(), 0600);
             std::filesystem::create_symlink(elsewhere, keyFile());
         },
         "is a symbolic link"},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "missing", keyFile()); },
         "is a symbolic link"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(keyFile().c_str(), 0600), 0); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(keyFile());
        std::filesystem::remove_all(elsewhere);
        c.make();
        const auto why = refusal();
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(keyFile().string()), std::string::npos) << c.name << ": " << why;
    }
}

TEST_F(ContainerKeyTest, KeyFileThatCannotBeExaminedOrReadIsRefused) {
    writeKey("k", 0600);
    if (::geteuid() != 0) {
        // A data directory that cannot be searched hides whether the key file is there.
        ASSERT_EQ(::chmod(dir.c_str(), 0600), 0);
        EXPECT_NE(refusal().find("cannot be examined"), std::string::npos) << refusal();
        ::chmod(dir.c_str(), 0700);
        GTEST_SKIP() << "a key file of another user needs root to set up";
    }
    // Root reads everything, so the checks run in a child that has given up root for good.
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    // Exit status 0: refused with `reason`.
    const auto inChild = [&](const char* reason) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(refusal().find(reason) != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Root's own file, 0600: the child cannot open it.
    EXPECT_EQ(inChild("cannot be read"), 0);
    // A directory the child cannot search: the file cannot even be examined.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(inChild("cannot be examined"), 0);
    // Back as root: a file owned by another user is not ours to trust.
    ASSERT_EQ(::chown(keyFile().c_str(), 65534, 65534), 0);
    EXPECT_NE(refusal().find("belongs to another user"), std::string::npos) << refusal();
}
