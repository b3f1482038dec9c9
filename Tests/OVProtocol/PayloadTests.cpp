#include "OVProtocol/Messages.hpp"

#include <gtest/gtest.h>

using namespace ov;

namespace {

// The wire texts of an enumeration in declaration order, and texts that must not read.
template <class E>
void expectTexts(std::vector<std::string_view> texts, std::vector<std::string_view> refused) {
    auto cases = json::enumAllCases<E>();
    ASSERT_EQ(cases.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(json::enumString(cases[i]), texts[i]);
        EXPECT_EQ(json::enumFromString<E>(texts[i]), cases[i]);
    }
    for (auto text : refused)
        EXPECT_FALSE(json::enumFromString<E>(text)) << text;
}

} // namespace

TEST(Payloads, EnumerationTextsAreExact) {
    expectTexts<AlertStatus>({"open", "acknowledged", "done"}, {"Open", "closed"});
    expectTexts<CueKind>({"standby", "go"}, {"GO", "stand-by"});
    expectTexts<SetlistAction>({"advance", "skip", "jump", "reset", "alert", "alert-cancel"},
                               {"alertCancel", "Advance", "alert_cancel", " skip"});
    expectTexts<TranscriptStatus>({"partial", "final", "failed"}, {"Final"});
    expectTexts<MicrophoneStatus>({"unknown", "ready", "blocked"}, {"READY", ""});
    expectTexts<AudioQuality>({"good", "fair", "poor"}, {"great"});
    expectTexts<ManagerActionKind>({"announce", "force-mute-device", "set-silence", "stop-group-broadcasts"},
                                   {"forceMuteDevice", "mute"});
    expectTexts<ConfigSyncReason>({"join", "update", "roleChange"},
                                  {"rolechange", "role-change", "roleChange "});
}

TEST(Payloads, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    JoinPayload join{"123456", "dev", "Name", "r", std::nullopt, std::nullopt};
    EXPECT_EQ(json::encodeText(join),
              R"({"deviceId":"dev","deviceName":"Name","pairingCode":"123456","roleId":"r"})");
    EXPECT_EQ(
        json::decodeText<JoinPayload>(
            R"({"deviceId":"dev","deviceName":"Name","pairingCode":"123456","roleId":"r","takeover":null})"),
        join);
    EXPECT_EQ(json::encodeText(HandoverResultPayload{true, std::nullopt}), R"({"approved":true})");
    EXPECT_EQ(json::encodeText(NetworkStatePayload{}), "{}");
    EXPECT_EQ(json::encodeText(DeviceStatePayload{}), "{}");
}

TEST(Payloads, ClientConfigKeepsEmptyListsApartFromAbsentOnes) {
    Role role{"r", "Role", "#111111", std::nullopt, std::nullopt};
    ClientConfig config{};
    config.configEpoch = 3;
    config.deviceId = "dev";
    config.role = role;
    config.roles = {role};
    EXPECT_EQ(
        json::encodeText(config),
        R"({"buttons":[],"configEpoch":3,"deviceId":"dev","groups":[],"reason":"join",)"
        R"("role":{"color":"#111111","id":"r","name":"Role"},"roles":[{"color":"#111111","id":"r","name":"Role"}]})");
    config.cues = std::vector<StageCue>{};
    config.setlist = std::vector<SetlistItem>{};
    config.layout = RoleLayout{};
    auto text = json::encodeText(config);
    EXPECT_NE(text.find(R"("cues":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("setlist":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("layout":{})"), std::string::npos);
    auto back = json::decodeText<ClientConfig>(text);
    EXPECT_TRUE(back.cues && back.cues->empty());
    EXPECT_FALSE(back.setlistFields);
    EXPECT_FALSE(back.presence);
}
