#include "OVDomain/TileGrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ov;
using Cell = TileGrid::Cell;
using Span = TileGrid::Span;
using Pin = TileGrid::Pin;
using Cells = std::map<std::string, Cell>;

namespace {

struct PackCase {
    const char* name;
    std::vector<std::string> order;
    std::map<std::string, Span> spans;
    std::map<std::string, Pin> pins;
    std::optional<std::string> priority;
    Cells expected;
};

TEST(TileGrid, Pack) {
    const Span two{2, 2};
    const PackCase cases[] = {
        {"row by row",
         {"a", "b", "c", "d", "e"},
         {{"a", two}, {"b", two}, {"c", two}, {"d", two}, {"e", two}},
         {},
         std::nullopt,
         {{"a", {0, 0, 2, 2}},
          {"b", {2, 0, 2, 2}},
          {"c", {4, 0, 2, 2}},
          {"d", {6, 0, 2, 2}},
          {"e", {0, 2, 2, 2}}}},
        {"gap filled later",
         {"wide", "four", "small"},
         {{"wide", {6, 2}}, {"four", {4, 2}}, {"small", two}},
         {},
         std::nullopt,
         {{"wide", {0, 0, 6, 2}}, {"four", {0, 2, 4, 2}}, {"small", {6, 0, 2, 2}}}},
        {"no span or hidden span",
         {"a", "none", "zero", "neg"},
         {{"a", two}, {"zero", {0, 2}}, {"neg", {2, -1}}},
         {},
         std::nullopt,
         {{"a", {0, 0, 2, 2}}}},
        {"pin clamped to the right edge",
         {"w"},
         {{"w", {4, 4}}},
         {{"w", {7, 0}}},
         std::nullopt,
         {{"w", {4, 0, 4, 4}}}},
        {"pin row clamped up",
         {"w"},
         {{"w", {4, 4}}},
         {{"w", {-2, -3}}},
         std::nullopt,
         {{"w", {0, 0, 4, 4}}}},
        {"pin row clamped down",
         {"w"},
         {{"w", {4, 4}}},
         {{"w", {0, 900}}},
         std::nullopt,
         {{"w", {0, 512, 4, 4}}}},
        {"pinned before free",
         {"free", "pinned"},
         {{"free", two}, {"pinned", two}},
         {{"pinned", {0, 0}}},
         std::nullopt,
         {{"pinned", {0, 0, 2, 2}}, {"free", {2, 0, 2, 2}}}},
        {"overlapping pins: earlier wins",
         {"x", "y"},
         {{"x", two}, {"y", two}},
         {{"x", {1, 1}}, {"y", {2, 2}}},
         std::nullopt,
         {{"x", {1, 1, 2, 2}}, {"y", {3, 0, 2, 2}}}},
        {"overlapping pins: priority wins",
         {"x", "y"},
         {{"x", two}, {"y", two}},
         {{"x", {1, 1}}, {"y", {2, 2}}},
         "y",
         {{"y", {2, 2, 2, 2}}, {"x", {0, 0, 2, 2}}}},
        {"unpinned priority gets nothing special",
         {"x", "y"},
         {{"x", two}, {"y", two}},
         {},
         "y",
         {{"x", {0, 0, 2, 2}}, {"y", {2, 0, 2, 2}}}},
        {"span wider than the grid is narrowed",
         {"huge", "a"},
         {{"huge", {12, 1}}, {"a", two}},
         {{"huge", {3, 0}}},
         std::nullopt,
         {{"huge", {0, 0, 8, 1}}, {"a", {0, 1, 2, 2}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TileGrid::pack(c.order, c.spans, c.pins, c.priority), c.expected) << c.name;
}

// Row spans are held to 16 rows as column spans are held to the grid's width: a huge span neither
// overflows row + span nor asks the occupancy grid for more rows than memory holds.
TEST(TileGrid, HugeRowSpansAreHeldTo16Rows) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    const PackCase cases[] = {
        {"free tile",
         {"tall", "a"},
         {{"tall", {2, huge}}, {"a", {2, 2}}},
         {},
         std::nullopt,
         {{"tall", {0, 0, 2, 16}}, {"a", {2, 0, 2, 2}}}},
        {"pinned at the lowest pin row",
         {"tall", "b"},
         {{"tall", {8, huge}}, {"b", {8, huge - 1}}},
         {{"tall", {0, 900}}},
         std::nullopt,
         {{"tall", {0, 512, 8, 16}}, {"b", {0, 0, 8, 16}}}},
        {"two huge tiles stack",
         {"x", "y"},
         {{"x", {8, huge}}, {"y", {8, 17}}},
         {},
         std::nullopt,
         {{"x", {0, 0, 8, 16}}, {"y", {0, 16, 8, 16}}}},
        {"sixteen rows stay as they are",
         {"s"},
         {{"s", {1, 16}}},
         {{"s", {7, 3}}},
         std::nullopt,
         {{"s", {7, 3, 1, 16}}}},
    };
    for (const auto& c : cases) {
        auto cells = TileGrid::pack(c.order, c.spans, c.pins, c.priority);
        EXPECT_EQ(cells, c.expected) << c.name;
        EXPECT_LE(TileGrid::rows(cells), 512 + 16) << c.name;
    }
}

TEST(TileGrid, RowsAndDefaultSpans) {
    EXPECT_EQ(TileGrid::rows({}), 6);
    EXPECT_EQ(TileGrid::rows({{"a", {0, 2, 2, 2}}}), 6);
    EXPECT_EQ(TileGrid::rows({{"a", {0, 2, 2, 2}}, {"b", {0, 9, 2, 2}}}), 11);
    EXPECT_EQ(TileGrid::defaultSpan(true), (Span{4, 4}));
    EXPECT_EQ(TileGrid::defaultSpan(false), (Span{2, 2}));
}

TEST(TileGrid, NormalizedRoundTrip) {
    auto placement = TileGrid::cellFromNormalized(0.5, 0.25, 0.242, 0.159, 6);
    EXPECT_EQ(placement.pin, (Pin{4, 2}));
    EXPECT_EQ(placement.span, (Span{2, 1}));
    EXPECT_EQ(TileGrid::cellFromNormalized(0.5, 0.25, 0, 0.159, 6).span.cs, 1);
    auto far = TileGrid::cellFromNormalized(1.5, 40, 3, 9, 6);
    EXPECT_EQ(far.pin, (Pin{7, 240}));
    EXPECT_EQ(far.span, (Span{8, 16}));

    auto rect = TileGrid::normalized({4, 2, 2, 1}, 6);
    EXPECT_DOUBLE_EQ(rect.x, 0.5);
    EXPECT_DOUBLE_EQ(rect.y, 2.0 / 6);
    EXPECT_DOUBLE_EQ(rect.w, 0.242);
    EXPECT_NEAR(rect.h, 0.1586667, 1e-6);
    EXPECT_DOUBLE_EQ(TileGrid::normalized({0, 0, 0, 0}, 6).w, 0.01);

    // What is saved comes back as the same cell.
    auto back = TileGrid::cellFromNormalized(rect.x, rect.y, rect.w, rect.h, TileGrid::savedRows({rect.h}));
    EXPECT_EQ(back.pin, (Pin{4, 2}));
    EXPECT_EQ(back.span, (Span{2, 1}));
}

TEST(TileGrid, SavedRows) {
    EXPECT_EQ(TileGrid::savedRows({0.159, 0.492}), 6);
    EXPECT_EQ(TileGrid::savedRows({}), 6);
    EXPECT_EQ(TileGrid::savedRows({0.0005}), 6);
    EXPECT_EQ(TileGrid::savedRows({1.0 / 10 - 0.008, 0.5}), 10);
    EXPECT_EQ(TileGrid::savedRows({5.0}), 1);
}

TEST(TileGrid, CorruptNumbersStayInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto a = TileGrid::cellFromNormalized(nan, nan, nan, nan, 6);
    EXPECT_EQ(a.pin, (Pin{0, 0}));
    EXPECT_EQ(a.span, (Span{1, 1}));
    auto b = TileGrid::cellFromNormalized(inf, 1e300, inf, -inf, 6);
    EXPECT_EQ(b.pin, (Pin{7, std::numeric_limits<std::int64_t>::max()}));
    EXPECT_EQ(b.span, (Span{8, 1}));
    EXPECT_EQ(TileGrid::savedRows({nan, inf}), 1);
    auto r = TileGrid::normalized({1, 1, 1, 1}, 0);
    EXPECT_TRUE(std::isfinite(r.y) && std::isfinite(r.h));
}

} // namespace
