#include "OVProtocol/ShowModel.hpp"

#include "OVFoundation/Json.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ov;
using json::DecodeError;
using json::decodeText;
using json::encodeText;

TEST(ShowModel, OptionalFieldsStayAbsentAndDifferFromEmpty) {
    Role bare{"r1", "Sound", "#8B5CF6", std::nullopt, std::nullopt};
    EXPECT_EQ(encodeText(bare), R"({"color":"#8B5CF6","id":"r1","name":"Sound"})");
    EXPECT_EQ(decodeText<Role>(encodeText(bare)), bare);

    Role empty = bare;
    empty.permissions = std::vector<RolePermission>{};
    EXPECT_EQ(encodeText(empty), R"({"color":"#8B5CF6","id":"r1","name":"Sound","permissions":[]})");
    EXPECT_EQ(decodeText<Role>(encodeText(empty)), empty);
    EXPECT_NE(empty, bare);

    EXPECT_EQ(decodeText<Role>(R"({"id":"r1","name":"Sound","color":"#8B5CF6","permissions":null,"x":1})"),
              bare);
}

TEST(ShowModel, EveryRecordRoundTrips) {
    Role role{"r", "שם", "#000000", std::vector{RolePermission::setlist, RolePermission::setlistJump}, true};
    Group group{"g", "G", {"r", "s"}};
    PttButton button{"b", "r", "Call", PttButtonKind::quick, "__all__", 2, 5};
    TileLayout tile{0.125, 0.5, 0.242, 0.1, 1.25, 2};
    StageCue cue{"c", "Go", "Lights", "group:g", "#FF0000", true, 0};
    SetlistField field{"f", "Key"};
    SetlistItem item{"s",   "Song",      215.5, std::map<std::string, std::string>{{"f", "Am"}},
                     false, std::nullopt};
    SetlistLiveState live{"s", std::nullopt, {"a"}, {"b"}, 1714588200000};
    EXPECT_EQ(decodeText<Role>(encodeText(role)), role);
    EXPECT_EQ(decodeText<Group>(encodeText(group)), group);
    EXPECT_EQ(decodeText<PttButton>(encodeText(button)), button);
    EXPECT_EQ(decodeText<TileLayout>(encodeText(tile)), tile);
    EXPECT_EQ(decodeText<StageCue>(encodeText(cue)), cue);
    EXPECT_EQ(decodeText<SetlistField>(encodeText(field)), field);
    EXPECT_EQ(decodeText<SetlistItem>(encodeText(item)), item);
    EXPECT_EQ(decodeText<SetlistLiveState>(encodeText(live)), live);
}

TEST(ShowModel, RefusesWhatDoesNotRead) {
    const char* roles[] = {
        R"({"id":"r","name":"n","color":"c","permissions":["setlist","Setlist-Jump"]})",
        R"({"id":"r","name":"n"})",
        R"({"id":"r","name":null,"color":"c"})",
        R"({"id":"r","name":"n","color":"c","canFreeTarget":"true"})",
    };
    for (auto text : roles)
        EXPECT_THROW(decodeText<Role>(text), DecodeError) << text;
    EXPECT_THROW(
        decodeText<PttButton>(
            R"({"id":"b","roleId":"r","label":"l","kind":"Direct","targetId":"t","priority":0,"position":0})"),
        DecodeError);
    EXPECT_THROW(
        decodeText<PttButton>(
            R"({"id":"b","roleId":"r","label":"l","kind":"direct","targetId":"t","priority":0.5,"position":0})"),
        DecodeError);
    EXPECT_EQ(
        decodeText<PttButton>(
            R"({"id":"b","roleId":"r","label":"l","kind":"quick","targetId":"t","priority":0,"position":0})")
            .kind,
        PttButtonKind::quick);
}

TEST(ShowModel, EqualityRules) {
    TileLayout a{0, 0, 0.5, 0.5, std::nullopt, std::nullopt};
    TileLayout b = a;
    b.textScale = 1.0;
    EXPECT_NE(a, b);
    TileLayout z{-0.0, 0, 0.5, 0.5, std::nullopt, std::nullopt};
    EXPECT_EQ(a, z);
    EXPECT_EQ(std::hash<TileLayout>{}(a), std::hash<TileLayout>{}(z));
    auto x = decodeText<SetlistItem>(R"({"id":"s","values":{"a":"1","b":"2"}})");
    auto y = decodeText<SetlistItem>(R"({"id":"s","values":{"b":"2","a":"1"}})");
    EXPECT_EQ(x, y);
    EXPECT_EQ(std::hash<SetlistItem>{}(x), std::hash<SetlistItem>{}(y));

    // Never by id alone: the same id with another name is another value.
    Role role{"r", "A", "#000000", std::nullopt, std::nullopt};
    Role renamed = role;
    renamed.name = "B";
    Role noPermissions = role;
    noPermissions.permissions = std::vector<RolePermission>{};
    EXPECT_EQ((std::unordered_set<Role>{role, renamed, noPermissions, role}).size(), 3u);
}

TEST(ShowModel, PlayableAndNumberedReadings) {
    struct Case {
        std::optional<bool> divider, playable;
        bool isPlayable, isNumbered;
    } cases[] = {
        {std::nullopt, std::nullopt, true, true},
        {false, false, true, true},
        {true, std::nullopt, false, false},
        {true, false, false, false},
        {true, true, true, false},
    };
    for (const auto& c : cases) {
        SetlistItem item{"i", std::nullopt, std::nullopt, std::nullopt, c.divider, c.playable};
        EXPECT_EQ(item.isPlayable(), c.isPlayable);
        EXPECT_EQ(item.isNumbered(), c.isNumbered);
    }
}
