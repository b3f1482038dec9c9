/*
 * Checks in a table of cases that dns_sd::txtEntry joins key and value with "=" and cuts the
 * result to at most 255 bytes, never inside a UTF-8 character.
 */
#include "OVProtocol/DnsSdTxt.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

using test::repeated;

TEST(DnsSdTxtEntry, FitsDnsStringWithoutSplittingUtf8) {
    const std::string alef = "\xD7\x90";         // 2 bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // 4 bytes
    struct Case {
        const char* what;
        std::string key;
        std::string value;
        std::string expected;
    };
    // "show=" takes 5 bytes, so 250 remain: 125 two-byte letters fill them exactly. With a leading
    // "x", 124 letters end at byte 254 and the next would end at 256, so it is dropped whole.
    const std::vector<Case> cases{
        {"short", "v", "2", "v=2"},
        {"empty value", "fp", "", "fp="},
        {"exactly 255 bytes", "show", std::string(250, 'a'), "show=" + std::string(250, 'a')},
        {"ASCII cut at 255", "show", std::string(300, 'a'), "show=" + std::string(250, 'a')},
        {"2-byte letter ends at 255", "show", repeated(alef, 130), "show=" + repeated(alef, 125)},
        {"2-byte letter across 255", "show", "x" + repeated(alef, 130), "show=x" + repeated(alef, 124)},
        {"4-byte symbol across 255", "show", "xy" + repeated(clef, 70), "show=xy" + repeated(clef, 62)},
        {"key alone too long", std::string(300, 'k'), "v", std::string(255, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dns_sd::txtEntry(c.key, c.value), c.expected);
    }
}

} // namespace
} // namespace ov
