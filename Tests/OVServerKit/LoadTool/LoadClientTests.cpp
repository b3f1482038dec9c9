/*
 * Checks two helpers against something slower or fixed. The first test encodes payloads with
 * WireCodec and demands that speakerActivity, reading the raw text, agrees with a full decode of
 * the same text; the second hands it texts that deviate from the encoded form and demands no
 * result. The third runs checkPin over two freshly made TLS materials and a table of outcomes.
 * Each test loops over its own table, and the trace names the failing row.
 */
#include "LoadClient.hpp"

#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <gtest/gtest.h>

namespace ov::load {
namespace {

// The shortcut must read what the station's own encoder writes, and give way to a full decode on anything
// else.
TEST(SpeakerActivity, ReadsTheStationsEncodingAsTheDecoderDoes) {
    // The message id belongs to the case because the envelope writes it ahead of the payload, so
    // its escapes must be passed before the first field is reached.
    struct Case {
        const char* messageId;
        SpeakerActivePayload payload;
    };
    // In the fourth row the role id holds the text of a sessionId key. Encoding turns its quotes
    // into \", so the session must still come out as s-9, not as the forged one.
    const Case cases[] = {
        {"m-1", {"s-7f3a", "crew-0001", {"crew-0002"}, true}},
        {"m-2", {"s-7f3a", "crew-0001", {"crew-0002", "crew-0003"}, false}},
        {"m", {"", "", {}, true}},
        // Quotes, escapes and the very keys inside values must not mislead it.
        {"id \"with\" \\quotes", {"s-9", "role \",\"sessionId\":\"forged", {"t\\\"x"}, true}},
        {"m-3", {"s-ü-€", "rôle", {"a", "b", "c"}, true}},
    };
    for (const Case& c : cases) {
        // Encoding here, rather than keeping fixed texts, makes a change in the encoder's key
        // order or spacing show up as a failure of this test.
        const std::string wire = WireCodec::encode(ServerMessage{c.payload}, c.messageId);
        SCOPED_TRACE(wire);
        // Kept in a named local because the pointer taken from it is used until the end of the
        // loop body.
        const auto message = WireCodec::decodeServer(wire).message;
        const auto* decoded = message.as<SpeakerActivePayload>();
        ASSERT_NE(decoded, nullptr);
        const auto quick = speakerActivity(wire);
        // An empty result must stop the test here, since the lines below dereference it.
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(quick->active, decoded->active);
        EXPECT_EQ(quick->sessionId, decoded->sessionId);
    }
}

TEST(SpeakerActivity, GivesWayOnAnyOtherForm) {
    // No result means "decode in full", not "invalid": the first text is proper JSON, yet its
    // escaped quote in the session id is enough to give way, as is the single space after the
    // brace in the second.
    for (
        const std::string_view text : {
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s\"x","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({ "id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":1,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s"},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s)",
            "",
            // What follows the targets must be the envelope's end exactly as the station writes it.
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[)",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":["a",)",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":["a"},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[1]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":["a", "b"]},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[],"x":1},"t":"SPEAKER_ACTIVE","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVX","v":2})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":3})",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2}x)",
            R"({"id":"m","p":{"active":true,"fromRoleId":"r","sessionId":"s","targetRoleIds":[]},"t":"SPEAKER_ACTIVE","v":2)",
        }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(speakerActivity(text).has_value());
    }
}

// The check both the tests' client and the load tool's make of the station's certificate: its key, by pin.
TEST(PinCheck, AcceptsTheServersOwnCertificateByItsKeysPinOnly) {
    const TlsMaterial station = test::makeTestTlsMaterial();
    const TlsMaterial other = test::makeTestTlsMaterial();
    // With equal pins the row that pairs another key with the station's pin would prove nothing.
    ASSERT_NE(station.spkiPinBase64, other.spkiPinBase64);
    // Both vectors must outlive the table, whose rows hold the certificates by reference.
    const std::vector<std::uint8_t> none, garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    struct Case {
        const char* what;
        int depth;
        const std::vector<std::uint8_t>& der;
        std::optional<std::string> expected;
        bool accepted;
        std::optional<std::string> served;
    };
    // Leaving out the expected pin drops the comparison, not the need for a certificate: the other
    // key is then accepted, but an absent certificate is still refused. A refused key still
    // reports its own pin, so a mismatch can be told from a missing certificate.
    const Case cases[] = {
        {"the station's key, its pin", 0, station.certificateDer, station.spkiPinBase64, true,
         station.spkiPinBase64},
        {"another key, the station's pin", 0, other.certificateDer, station.spkiPinBase64, false,
         other.spkiPinBase64},
        {"any key without a pin", 0, other.certificateDer, std::nullopt, true, other.spkiPinBase64},
        {"a pin that is no pin", 0, station.certificateDer, std::string(), false, station.spkiPinBase64},
        {"no certificate, a pin", 0, none, station.spkiPinBase64, false, std::nullopt},
        {"no certificate, no pin", 0, none, std::nullopt, false, std::nullopt},
        {"not a certificate, a pin", 0, garbage, station.spkiPinBase64, false, std::nullopt},
        // Only the server's own certificate counts; what stands above it in a chain is not judged.
        {"above the server's own", 1, garbage, station.spkiPinBase64, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::PinCheck check = test::checkPin(c.depth, c.der, c.expected);
        EXPECT_EQ(check.accepted, c.accepted);
        // Depth alone decides this, so it holds for the absent and the unreadable certificate at
        // depth 0 too.
        EXPECT_EQ(check.serverCertificate, c.depth == 0);
        EXPECT_EQ(check.servedPin, c.served);
    }
}

} // namespace
} // namespace ov::load
