/*
 * Checks the fixed identities of the release and dev builds, the guards that refuse an unsuitable
 * identity or data directory, and two rules of the engine's constants. The guard tests alter
 * copies of the built-in identities and pass them, with a directory, through a helper that turns
 * the thrown violation into a value to compare. The directory test changes an environment variable
 * of the whole process, so it has to put the old value back before it ends.
 */
#include "OVDomain/DeploymentIdentity.hpp"
#include "OVDomain/EngineConstants.hpp"
#include "OVFoundation/DataDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ov;
using GuardViolation = DeploymentIdentity::GuardViolation;

namespace {

// Gives the violation that validate() throws, or nothing when the identity is accepted. Only
// GuardViolation is caught, so any other exception still fails the test.
std::optional<GuardViolation> violationOf(const DeploymentIdentity& identity,
                                          const std::filesystem::path& dir) {
    try {
        identity.validate(dir);
    } catch (const GuardViolation& v) {
        return v;
    }
    return std::nullopt;
}

// The dev ports are the release ones plus 1000, and the service names differ too, so the two
// flavours do not share a port or a service name.
TEST(DeploymentIdentity, Flavours) {
    const auto& r = DeploymentIdentity::release;
    EXPECT_EQ(r.flavor, DeploymentIdentity::Flavor::release);
    EXPECT_EQ(r.controlPort, 47800);
    EXPECT_EQ(r.mediaPort, 47801);
    EXPECT_EQ(r.bonjourService, "_orvanta2._tcp");
    EXPECT_EQ(r.dataDirectorySuffix, std::nullopt);
    const auto& d = DeploymentIdentity::dev;
    EXPECT_EQ(d.flavor, DeploymentIdentity::Flavor::dev);
    EXPECT_EQ(d.controlPort, 48800);
    EXPECT_EQ(d.mediaPort, 48801);
    EXPECT_EQ(d.bonjourService, "_orvanta2-dev._tcp");
    EXPECT_EQ(d.dataDirectorySuffix, ".dev");
    EXPECT_EQ(json::enumString(d.flavor), "dev");
}

TEST(DeploymentIdentity, Guards) {
    const std::filesystem::path releaseDir = "/home/op/.local/share/com.tessavane.orvanta2";
    const std::filesystem::path devDir = "/home/op/.local/share/com.tessavane.orvanta2.dev";
    // Copies, so the shared identities stay unchanged for the other tests. Both ports are bad
    // here, which shows that the control port is reported first.
    DeploymentIdentity legacyPorts = DeploymentIdentity::release;
    legacyPorts.controlPort = 8787;
    legacyPorts.mediaPort = 5173;
    DeploymentIdentity legacyMedia = DeploymentIdentity::release;
    legacyMedia.mediaPort = 5174;
    // Wrong in two ways when paired with the release directory: the service name is an old one and
    // the ".dev" suffix is missing. Only the service is reported, so that check comes before the
    // directory's.
    DeploymentIdentity legacyService = DeploymentIdentity::dev;
    legacyService.bonjourService = "_orvanta._tcp";

    struct Case {
        const char* name;
        DeploymentIdentity identity;
        std::filesystem::path dir;
        std::optional<GuardViolation> expected;
        const char* printed;
    };
    // With a trailing slash, the last component of a std::filesystem::path is empty, so the check
    // must still find the directory's name. A violation carries that name alone, without the path
    // before it.
    const Case cases[] = {
        {"release ok", DeploymentIdentity::release, releaseDir, std::nullopt, ""},
        {"dev ok", DeploymentIdentity::dev, devDir, std::nullopt, ""},
        {"dev ok with trailing slash", DeploymentIdentity::dev, devDir.string() + "/", std::nullopt, ""},
        {"release in dev dir", DeploymentIdentity::release, devDir,
         GuardViolation::releaseDataDirectoryWithDevSuffix("com.tessavane.orvanta2.dev"),
         "releaseDataDirectoryWithDevSuffix(\"com.tessavane.orvanta2.dev\")"},
        {"dev in release dir", DeploymentIdentity::dev, releaseDir,
         GuardViolation::devDataDirectoryWithoutSuffix("com.tessavane.orvanta2"),
         "devDataDirectoryWithoutSuffix(\"com.tessavane.orvanta2\")"},
        {"control port first", legacyPorts, releaseDir, GuardViolation::legacyPort(8787), "legacyPort(8787)"},
        {"media port", legacyMedia, releaseDir, GuardViolation::legacyPort(5174), "legacyPort(5174)"},
        {"service before directory", legacyService, releaseDir, GuardViolation::legacyBonjourService(),
         "legacyBonjourService"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = violationOf(c.identity, c.dir);
        EXPECT_EQ(got, c.expected);
        // Accepted identities have no message to compare. If a violation was expected but none
        // came, the line above has already failed, and this test avoids reading an empty optional.
        if (got) {
            EXPECT_STREQ(got->what(), c.printed);
        }
    }
}

TEST(DeploymentIdentity, DataDirectoryFollowsTheFlavour) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string at once, because the pointer from getenv() may become invalid when
    // setenv() changes the variable. An empty optional means the variable was not set, which
    // differs from being set to an empty text.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/tmp/ov-identity-test", 1);
    EXPECT_EQ(DeploymentIdentity::release.dataDirectory(), "/tmp/ov-identity-test/com.tessavane.orvanta2");
    EXPECT_EQ(DeploymentIdentity::dev.dataDirectory(), "/tmp/ov-identity-test/com.tessavane.orvanta2.dev");
    // Each flavour's own directory passes its own check.
    EXPECT_NO_THROW(DeploymentIdentity::release.validate(DeploymentIdentity::release.dataDirectory()));
    EXPECT_NO_THROW(DeploymentIdentity::dev.validate(DeploymentIdentity::dev.dataDirectory()));
    // Restored for later tests in the same process. The checks above are EXPECT and not ASSERT, so
    // a failed one does not return early and skip this.
    if (previous)
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// The delay is 1200 ms doubled for each attempt after the first, up to 15000: attempt 4 gives
// 9600, and attempt 5 would give 19200 but is capped. Zero and negative attempts count as the
// first. Attempts 64 and 1000 check that the doubling does not overflow 64 bits and come out short
// or negative.
TEST(EngineConstants, ReconnectDelayDoublesToItsCap) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1200},  {1, 1200},   {-3, 1200},   {2, 2400},
                                                           {3, 4800},  {4, 9600},   {5, 15000},   {6, 15000},
                                                           {7, 15000}, {64, 15000}, {1000, 15000}};
    for (auto [attempt, delay] : cases)
        EXPECT_EQ(EngineConstants::reconnectDelayMs(attempt), delay) << attempt;
    // Ties the three constants together at compile time, so changing one without the others stops
    // the build. The multiplication comes first because dividing whole numbers earlier would lose
    // the fraction.
    static_assert(EngineConstants::frameSamples * 1000 / EngineConstants::sampleRate ==
                  EngineConstants::frameDurationMs);
}

} // namespace
