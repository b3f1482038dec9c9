#include "OVDomain/ShowConfig.hpp"

#include <gtest/gtest.h>

using namespace ov;
using json::DecodeError;
using json::decodeText;
using json::encodeText;

TEST(ShowConfig, MinimalDocumentKeepsOptionalsAbsent) {
    auto show = decodeText<ShowConfig>(R"({"id":"s","name":"Show","roles":[],"groups":[],"buttons":[]})");
    EXPECT_FALSE(show.cues || show.setlistFields || show.setlist || show.setlistLive || show.layouts ||
                 show.setlistAdvance);
    EXPECT_EQ(show.advanceMode(), SetlistAdvanceMode::sequential);
    EXPECT_EQ(encodeText(show), R"({"buttons":[],"groups":[],"id":"s","name":"Show","roles":[]})");
}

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
    const char* bad[] = {
        R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"setlistAdvance":"First-Unplayed"})",
        R"({"id":"s","name":"n","roles":[],"groups":[]})",
        R"({"id":"s","name":"n","roles":[{"id":"r"}],"groups":[],"buttons":[]})",
        R"({"id":"s","name":"n","roles":[],"groups":[],"buttons":[],"layouts":{"r":{"t":{"x":0}}}})",
    };
    for (auto text : bad)
        EXPECT_THROW(decodeText<ShowConfig>(text), DecodeError) << text;
}

TEST(ShowConfig, LayoutMapsCompareRegardlessOfOrderListsDoNot) {
    auto a = decodeText<ShowConfig>(
        R"({"id":"s","name":"n","roles":[{"id":"a","name":"A","color":"#000000"},{"id":"b","name":"B","color":"#000000"}],"groups":[],"buttons":[],
            "layouts":{"a":{"t1":{"x":0,"y":0,"w":0.5,"h":0.5},"t2":{"x":0.5,"y":0,"w":0.5,"h":0.5}}}})");
    auto b = decodeText<ShowConfig>(
        R"({"id":"s","name":"n","roles":[{"id":"a","name":"A","color":"#000000"},{"id":"b","name":"B","color":"#000000"}],"groups":[],"buttons":[],
            "layouts":{"a":{"t2":{"x":0.5,"y":0,"w":0.5,"h":0.5},"t1":{"x":0,"y":0,"w":0.5,"h":0.5}}}})");
    EXPECT_EQ(a, b);
    std::swap(b.roles[0], b.roles[1]);
    EXPECT_NE(a, b);
}
