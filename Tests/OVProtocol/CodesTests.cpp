#include "OVProtocol/Codes.hpp"

#include <gtest/gtest.h>

using namespace ov;

TEST(Codes, CloseCodesFromRawValues) {
    EXPECT_EQ(allCloseCodes().size(), 8u);
    EXPECT_EQ(allCloseCodes().back(), CloseCode::originRejected);
    EXPECT_EQ(rawValue(CloseCode::originRejected), 4008);
    for (int raw : {3999, 4007, 4009, 1000, 1006, 0})
        EXPECT_FALSE(closeCodeFromRaw(raw)) << raw;
    for (auto c : allCloseCodes())
        EXPECT_EQ(closeCodeFromRaw(rawValue(c)), c);

    EXPECT_EQ(json::encodeText(CloseCode::originRejected), "4008");
    EXPECT_EQ(json::decodeText<CloseCode>("4008"), CloseCode::originRejected);
    for (auto text : {"4007", "\"4008\"", "4008.5", "4294971304"})
        EXPECT_THROW(json::decodeText<CloseCode>(text), json::DecodeError) << text;
}

TEST(Codes, TerminalCloseCodesStopTheLink) {
    for (auto c : allCloseCodes()) {
        bool terminal = c == CloseCode::showChanged || c == CloseCode::protocolMismatch ||
                        c == CloseCode::pairingRejected || c == CloseCode::roleTaken;
        EXPECT_EQ(isTerminalCloseCode(c), terminal) << rawValue(c);
    }
    EXPECT_FALSE(isTerminalCloseCode(std::nullopt));
    EXPECT_FALSE(isTerminalCloseCode(closeCodeFromRaw(4007)));
}

TEST(Codes, TextCodesMatchExactly) {
    EXPECT_EQ(json::enumFromString<PttDenialCode>("TARGET_BUSY"), PttDenialCode::targetBusy);
    EXPECT_FALSE(json::enumFromString<PttDenialCode>("target_busy"));
    EXPECT_FALSE(json::enumFromString<PttDenialCode>(" TARGET_BUSY"));
    EXPECT_EQ(json::enumAllCases<ErrorCode>().size(), 12u);
    EXPECT_EQ(json::enumString(ErrorCode::staleEpoch), "STALE_EPOCH");
    EXPECT_EQ(json::enumString(ForceMuteReason::silenceMode), "SILENCE_MODE");
    EXPECT_EQ(localisationKey(PttDenialCode::silenceMode), "p.denial.silence");
    EXPECT_EQ(localisationKey(ForceMuteReason::watchdog), "p.mute.watchdog");
}
