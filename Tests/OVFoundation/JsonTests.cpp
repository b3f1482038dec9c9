#include "OVFoundation/Json.hpp"

#include <limits>

#include <gtest/gtest.h>

using namespace ov::json;

namespace {

enum class Colour { red, darkBlue };

struct Sample {
    std::string name;
    std::int64_t count = 0;
    std::optional<double> level;
    std::optional<std::vector<Colour>> colours;
    std::optional<std::map<std::string, bool>> flags;

    bool operator==(const Sample&) const = default;

    Json toJson() const {
        Json j = Json::object();
        put(j, "name", name);
        put(j, "count", count);
        put(j, "level", level);
        put(j, "colours", colours);
        put(j, "flags", flags);
        return j;
    }
    static Sample fromJson(const Json& j) {
        expectObject(j, "Sample");
        return {required<std::string>(j, "name"), required<std::int64_t>(j, "count"),
                optional<double>(j, "level"), optional<std::vector<Colour>>(j, "colours"),
                optional<std::map<std::string, bool>>(j, "flags")};
    }
};

} // namespace

template <>
struct ov::json::EnumTraits<Colour> {
    static constexpr std::array<std::pair<Colour, std::string_view>, 2> table{
        {{Colour::red, "red"}, {Colour::darkBlue, "dark-blue"}}};
};

TEST(Json, WritesSortedCompactUnescapedSlashesAndUtf8) {
    Sample s{"a/b \"q\" שלום", 3, 1.5, std::vector{Colour::darkBlue},
             std::map<std::string, bool>{{"z", true}, {"a", false}}};
    EXPECT_EQ(
        encodeText(s),
        R"({"colours":["dark-blue"],"count":3,"flags":{"a":false,"z":true},"level":1.5,"name":"a/b \"q\" שלום"})");
    EXPECT_EQ(decodeText<Sample>(encodeText(s)), s);
}

TEST(Json, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
    Sample s{"x", 1, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encodeText(s), R"({"count":1,"name":"x"})");
    auto back = decodeText<Sample>(R"({"count":1,"name":"x","level":null,"colours":null,"other":[1,2]})");
    EXPECT_EQ(back, s);
    auto empty = decodeText<Sample>(R"({"count":1,"name":"x","colours":[]})");
    EXPECT_TRUE(empty.colours && empty.colours->empty());
    EXPECT_NE(empty, s);
}

TEST(Json, RefusesWhatDoesNotReadStrictly) {
    const char* bad[] = {
        R"([])",
        R"({"count":1})",
        R"({"count":1,"name":null})",
        R"({"count":"1","name":"x"})",
        R"({"count":1.0,"name":"x"})",
        R"({"count":1e2,"name":"x"})",
        R"({"count":9223372036854775808,"name":"x"})",
        R"({"count":-9223372036854775809,"name":"x"})",
        R"({"count":1,"name":"x","level":"1"})",
        R"({"count":1,"name":"x","colours":["Red"]})",
        R"({"count":1,"name":"x","colours":"red"})",
        R"({"count":1,"name":"x","flags":{"a":1}})",
        R"({"count":true,"name":"x"})",
        "{\"count\":1,\"name\":\"\xff\"}",
        R"({"count":1,"name":"x")",
        "",
    };
    for (const char* text : bad)
        EXPECT_THROW(decodeText<Sample>(text), DecodeError) << text;
    EXPECT_EQ(decodeText<Sample>(R"({"count":-9223372036854775808,"name":"x"})").count,
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeText<Sample>(R"({"count":1,"name":"x","level":2})").level, 2.0);
}

TEST(Json, NonFiniteDoublesAndInvalidTextDoNotEncode) {
    Sample s{"x", 1, std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt};
    EXPECT_THROW(encodeText(s), EncodeError);
    s.level = std::nan("");
    EXPECT_THROW(encodeText(s), EncodeError);
    s.level.reset();
    s.name = "\xc3";
    EXPECT_THROW(encodeText(s), EncodeError);
}

TEST(Json, DeepNestingParsesWithoutExhaustingTheStack) {
    std::string deep =
        R"({"count":1,"name":"x","junk":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(decodeText<Sample>(deep).name, "x");
    EXPECT_FALSE(parse(std::string(200000, '[')));
}

TEST(Json, EnumTables) {
    EXPECT_EQ(enumFromString<Colour>("dark-blue"), Colour::darkBlue);
    EXPECT_FALSE(enumFromString<Colour>("darkBlue"));
    EXPECT_FALSE(enumFromString<Colour>(" red"));
    EXPECT_EQ(enumString(Colour::red), "red");
    EXPECT_EQ(enumAllCases<Colour>(), (std::vector{Colour::red, Colour::darkBlue}));
    // A value outside the table (a bad cast) must not be written as an empty text.
    EXPECT_THROW(encode(static_cast<Colour>(7)), EncodeError);
}
