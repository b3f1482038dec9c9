// Decoding when memory runs out: each allocation of a decode is made to fail in turn, and every such
// failure must come out as std::bad_alloc, never as a verdict on the bytes (a valid frame reported as
// malformed, or a foreign version or type reported as anything else). The JSON library's teardown of the
// parsed text is left out: it allocates inside a destructor, where a failure can only end the process.
#include "OVFoundation/Json.hpp"
#include "OVProtocol/GoldenSupport.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

namespace {

// Allocations on this thread that still succeed before one fails; negative: none fails.
thread_local long allocationsBeforeFailure = -1;
// Allocations made on this thread so far.
thread_local std::size_t allocationsMade = 0;

} // namespace

// The whole test program allocates through these; only a thread that arms the countdown sees a failure,
// and only one: the allocations after it succeed again.
void* operator new(std::size_t size) {
    ++allocationsMade;
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Kept out of line: inlined into a caller of the built-in new, the compiler takes free() for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}

namespace {

using namespace ov;

using ov::testing::Side;

struct Frame {
    const char* name;
    Side side;
    std::string bytes;
    std::optional<WireError> verdict; // none: the frame decodes
};

std::string frameText(std::string_view type, std::string_view payload, std::string_view v = "2") {
    return R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","p":)" + std::string(payload) + R"(,"t":")" +
           std::string(type) + R"(","v":)" + std::string(v) + "}";
}

const std::string role =
    R"({"canFreeTarget":true,"color":"#8B5CF6","id":"sound","name":"סאונד","permissions":["setlist","setlist-jump"]})";

TEST(WireCodecOutOfMemory, EveryFailedAllocationPassesAsBadAlloc) {
    const Frame frames[] = {
        {"full configuration", Side::server,
         frameText("CONFIG_SYNC",
                   R"({"buttons":[{"id":"b","kind":"group","label":"לצוות","position":0,"priority":1,)"
                   R"("roleId":"sound","targetId":"crew"}],"configEpoch":4,"cues":[{"color":"#FF0000",)"
                   R"("id":"c","label":"כניסה","position":1,"requiresAck":true,"sublabel":"אורות",)"
                   R"("target":"group:crew"}],"deviceId":"dev-1","groups":[{"id":"crew",)"
                   R"("memberRoleIds":["sound"],"name":"צוות"}],"layout":{"talk":{"h":0.15,"page":1,)"
                   R"("textScale":1.5,"w":0.24,"x":0.5,"y":0.25}},"presence":{"sound":true},)"
                   R"("reason":"join","role":)" +
                       role + R"(,"roles":[)" + role +
                       R"(],"setlist":[{"durationSec":180.5,"id":"s1","title":"פתיחה",)"
                       R"("values":{"key":"Am"}}],"setlistFields":[{"id":"key","label":"סולם"}],)"
                       R"("setlistLive":{"currentItemId":"s1","doneItemIds":["s0"],)"
                       R"("skippedItemIds":[],"updatedAtMs":1714588200000}})"),
         std::nullopt},
        {"manager action", Side::client,
         frameText("MANAGER_ACTION",
                   R"({"action":"announce","active":true,"deviceId":"dev-1","label":"למקומות",)"
                   R"("priority":2,"targetRoleIds":["sound","light"]})"),
         std::nullopt},
        {"payload-less request", Side::client, frameText("PAIRING_INFO", R"({"anything":[1,2,3]})"),
         std::nullopt},
        {"foreign version", Side::server, frameText("HELLO", "{}", "3"), WireError::versionMismatch(3)},
        {"unknown type", Side::client, frameText("NOT_A_TYPE_OF_THE_SET", "{}"),
         WireError::unknownType("NOT_A_TYPE_OF_THE_SET")},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        std::size_t codecAllocations = 0;
        auto decode = [&] {
            const std::size_t start = allocationsMade;
            std::optional<WireError> error;
            try {
                if (f.side == Side::client)
                    WireCodec::decodeClient(f.bytes);
                else
                    WireCodec::decodeServer(f.bytes);
                codecAllocations = allocationsMade - start;
            } catch (const WireError& e) {
                codecAllocations = allocationsMade - start;
                error = e;
            }
            return error;
        };
        ASSERT_EQ(decode(), f.verdict);
        const std::size_t all = codecAllocations;
        // The last allocations of a decode are the teardown of its parsed text, the same as this one's.
        std::optional<json::Json> parsed = json::parse(f.bytes);
        ASSERT_TRUE(parsed);
        const std::size_t before = allocationsMade;
        parsed.reset();
        const std::size_t teardown = allocationsMade - before;
        ASSERT_GT(all, teardown);

        for (std::size_t n = 0; n < all - teardown; ++n) {
            std::optional<WireError> error;
            bool outOfMemory = false;
            allocationsBeforeFailure = static_cast<long>(n);
            try {
                error = decode();
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
            allocationsBeforeFailure = -1;
            // Had the failure been swallowed on the way, the result would have to be the right one still.
            if (!outOfMemory) {
                EXPECT_EQ(error, f.verdict) << "allocation " << n << " failed";
            }
        }
    }
}

} // namespace
