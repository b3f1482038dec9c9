#include "LoadClient.hpp"

#include "OVProtocol/WireCodec.hpp"

#include <gtest/gtest.h>

namespace ov::load {
namespace {

// The shortcut must read what the station's own encoder writes, and give way to a full decode on anything
// else.
TEST(SpeakerActivity, ReadsTheStationsEncodingAsTheDecoderDoes) {
    struct Case {
        const char* messageId;
        SpeakerActivePayload payload;
    };
    const Case cases[] = {
        {"m-1", {"s-7f3a", "crew-0001", {"crew-0002"}, true}},
        {"m-2", {"s-7f3a", "crew-0001", {"crew-0002", "crew-0003"}, false}},
        {"m", {"", "", {}, true}},
        // Quotes, escapes and the very keys inside values must not mislead it.
        {"id \"with\" \\quotes", {"s-9", "role \",\"sessionId\":\"forged", {"t\\\"x"}, true}},
        {"m-3", {"s-ü-€", "rôle", {"a", "b", "c"}, true}},
    };
    for (const Case& c : cases) {
        const std::string wire = WireCodec::encode(ServerMessage{c.payload}, c.messageId);
        SCOPED_TRACE(wire);
        const auto message = WireCodec::decodeServer(wire).message;
        const auto* decoded = message.as<SpeakerActivePayload>();
        ASSERT_NE(decoded, nullptr);
        const auto quick = speakerActivity(wire);
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(quick->active, decoded->active);
        EXPECT_EQ(quick->sessionId, decoded->sessionId);
    }
}

TEST(SpeakerActivity, GivesWayOnAnyOtherForm) {
    for (
        const std::string_view text : {
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s\"x","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({ "id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":1,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s"},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s)",
            "",
        }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(speakerActivity(text).has_value());
    }
}

} // namespace
} // namespace ov::load
