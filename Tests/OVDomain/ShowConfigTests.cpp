/*
 * Checks that ShowConfig survives the trip between C++ values and JSON text, and that malformed
 * documents are refused with DecodeError. decodeText and encodeText are tested separately against
 * hand-written text and together as a round trip. The tests also fix what equality means: an
 * absent list differs from an empty one, and list order counts while the order of layout keys does
 * not.
 */
#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/Json.hpp"
#include "OVProtocol/GoldenSupport.hpp"

#include <gtest/gtest.h>

using namespace ov;
using json::DecodeError;
using json::decodeText;
using json::encodeText;
using ov::testing::compactJson;

// Optional parts missing from the text stay absent after decoding and are left out again when
// encoding, not written as null. The keys of the output come in alphabetical order, whatever their
// order in the input.
TEST(ShowConfig, MinimalDocumentKeepsOptionalsAbsent) {
    auto show = decodeText<ShowConfig>(R"({"id":"s","name":"Show","roles":[],"groups":[],"buttons":[]})");
    EXPECT_FALSE(show.cues || show.setlistFields || show.setlist || show.setlistLive || show.layouts ||
                 show.setlistAdvance);
    // The default comes from advanceMode(); the field itself stays absent, so encoding does not
    // write a mode the document never had.
    EXPECT_EQ(show.advanceMode(), SetlistAdvanceMode::sequential);
    EXPECT_EQ(encodeText(show), R"({"buttons":[],"groups":[],"id":"s","name":"Show","roles":[]})");
}

// A null key decodes like a missing one, while [] gives a list that is present and empty. The two
// must not compare equal, or a change from one to the other would be lost.
TEST(ShowConfig, NullAndEmptyListsDiffer) {
    auto nullCues =
        decodeText<ShowConfig>(R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"cues":null})");
    auto emptyCues =
        decodeText<ShowConfig>(R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"cues":[]})");
    EXPECT_FALSE(nullCues.cues);
    ASSERT_TRUE(emptyCues.cues);
    EXPECT_NE(nullCues, emptyCues);
}

TEST(ShowConfig, AdvanceModeAndRefusals) {
    auto show = decodeText<ShowConfig>(
        R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"setlistAdvance":"first-unplayed"})");
    EXPECT_EQ(show.setlistAdvance, SetlistAdvanceMode::firstUnplayed);
    EXPECT_EQ(decodeText<ShowConfig>(encodeText(show)), show);
    // In order: a mode in the wrong case, a missing required list (buttons), a role with nothing
    // but an id, and a tile with nothing but x. Each must throw instead of being filled with
    // defaults.
    const char* bad[] = {
        R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"setlistAdvance":"First-Unplayed"})",
        R"({"id":"s","name":"n","roles":[],"groups":[]})",
        R"({"id":"s","name":"n","roles":[{"id":"r"}],"groups":[],"buttons":[]})",
        R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"layouts":{"r":{"t":{"x":0}}}})",
    };
    for (auto text : bad)
        EXPECT_THROW(decodeText<ShowConfig>(text), DecodeError) << text;
}

// The two documents differ just in the order of t1 and t2 inside the layout, which carries no
// meaning in a JSON object.
TEST(ShowConfig, LayoutMapsCompareRegardlessOfOrderListsDoNot) {
    auto a = decodeText<ShowConfig>(
        R"({"id":"s","name":"n","roles":[{"id":"a","name":"A","color":"#000000"},{"id":"b","name":"B","color":"#000000"}],"groups":[],"buttons":[],
            "layouts":{"a":{"t1":{"x":0,"y":0,"w":0.5,"h":0.5},"t2":{"x":0.5,"y":0,"w":0.5,"h":0.5}}}})");
    auto b = decodeText<ShowConfig>(
        R"({"id":"s","name":"n","roles":[{"id":"a","name":"A","color":"#000000"},{"id":"b","name":"B","color":"#000000"}],"groups":[],"buttons":[],
            "layouts":{"a":{"t2":{"x":0.5,"y":0,"w":0.5,"h":0.5},"t1":{"x":0,"y":0,"w":0.5,"h":0.5}}}})");
    EXPECT_EQ(a, b);
    // Roles form a list, so swapping two of them is a real change and must break equality.
    std::swap(b.roles[0], b.roles[1]);
    EXPECT_NE(a, b);
}

// Every field present and every list non-empty; the golden text was written from the document's field
// table, never copied from the output.
TEST(ShowConfig, GoldenDocument) {
    const Role role{"foh", "סאונד", "#8B5CF6", std::vector{RolePermission::setlistAlert}, true};
    // The fields are filled by position, so a member added or moved in one of these structs shifts
    // the values here. The setlist row is a divider with both a length and a playable flag, which
    // makes all its keys appear in one item. The tile reads x, y, w, h, textScale, page.
    const ShowConfig show{
        "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "מופע",
        {role},
        {Group{"crew", "צוות", {"foh"}}},
        {PttButton{"b1", "foh", "לכולם", PttButtonKind::quick, "__all__", 1, 0}},
        std::vector{StageCue{"c1", "כניסה", "אורות", "__all__", "#00FF00", false, 2}},
        std::vector{SetlistField{"key", "סולם"}},
        std::vector{
            SetlistItem{"s1", "פתיחה", 180.5, std::map<std::string, std::string>{{"key", "Am"}}, true, true}},
        SetlistLiveState{"s1", "s1", {"s0"}, {"s9"}, 1714588200000},
        std::map<std::string, RoleLayout>{{"foh", {{"talk", TileLayout{0.25, 0.5, 0.117, 0.325, 0.75, 1}}}}},
        SetlistAdvanceMode::firstUnplayed};
    // The text is indented for reading, and compactJson brings it to the form encodeText writes.
    // The comparison is on text, so the keys must stand in the order the encoder uses, with
    // cuedItemId before currentItemId.
    const std::string golden = compactJson(R"({
        "buttons": [{
            "id": "b1",
            "kind": "quick",
            "label": "לכולם",
            "position": 0,
            "priority": 1,
            "roleId": "foh",
            "targetId": "__all__"
        }],
        "cues": [{
            "color": "#00FF00",
            "id": "c1",
            "label": "כניסה",
            "position": 2,
            "requiresAck": false,
            "sublabel": "אורות",
            "target": "__all__"
        }],
        "groups": [{"id": "crew", "memberRoleIds": ["foh"], "name": "צוות"}],
        "id": "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "layouts": {"foh": {"talk": {"h": 0.325, "page": 1, "textScale": 0.75, "w": 0.117, "x": 0.25, "y": 0.5}}},
        "name": "מופע",
        "roles": [{
            "canFreeTarget": true,
            "color": "#8B5CF6",
            "id": "foh",
            "name": "סאונד",
            "permissions": ["setlist-alert"]
        }],
        "setlist": [{
            "divider": true,
            "durationSec": 180.5,
            "id": "s1",
            "playable": true,
            "title": "פתיחה",
            "values": {"key": "Am"}
        }],
        "setlistAdvance": "first-unplayed",
        "setlistFields": [{"id": "key", "label": "סולם"}],
        "setlistLive": {
            "cuedItemId": "s1",
            "currentItemId": "s1",
            "doneItemIds": ["s0"],
            "skippedItemIds": ["s9"],
            "updatedAtMs": 1714588200000
        }
    })");
    EXPECT_EQ(encodeText(show), golden);
    // Decoding is checked against the same golden text, because a round trip alone would hide a
    // key misspelled the same way in both directions.
    EXPECT_EQ(decodeText<ShowConfig>(golden), show);
}

TEST(ShowConfig, AdvanceModeWireTexts) {
    using E = SetlistAdvanceMode;
    // The second list holds near misses: the C++ name, wrong capitals, and an underscore in place
    // of the hyphen.
    ov::testing::expectWireTexts<E>({{E::sequential, "sequential"}, {E::firstUnplayed, "first-unplayed"}},
                                    {"firstUnplayed", "First-Unplayed", "first_unplayed", "Sequential"});
}
