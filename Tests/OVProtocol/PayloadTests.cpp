#include "OVProtocol/Messages.hpp"

#include "OVFoundation/Json.hpp"

#include <gtest/gtest.h>

using namespace ov;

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
