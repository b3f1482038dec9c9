#include "OVDomain/TargetResolution.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

using namespace ov;
using namespace ov::testing;
using Targets = std::vector<std::string>;

namespace {

// Roles A, B, C in this order; "dup" is both a role id and a group id.
ShowConfig resolutionShow() {
    ShowConfig s = emptyShow();
    s.roles = {role("A"), role("B"), role("C"), role("dup")};
    s.groups = {group("g-mixed", {"B", "A", "B", "C"}), group("g-self", {"A"}), group("g-empty", {}),
                group("dup", {"B", "C"})};
    s.buttons = {
        button("all", "A", PttButtonKind::group, "__all__"),
        button("mixed", "A", PttButtonKind::group, "g-mixed"),
        button("self-group", "A", PttButtonKind::group, "g-self"),
        button("empty", "A", PttButtonKind::group, "g-empty"),
        button("no-group", "A", PttButtonKind::group, "g-gone"),
        button("to-b", "A", PttButtonKind::direct, "B"),
        button("to-self", "A", PttButtonKind::direct, "A"),
        button("to-gone", "A", PttButtonKind::direct, "Z"),
        button("b-only", "B", PttButtonKind::direct, "C"),
        button("quick-all", "A", PttButtonKind::quick, "__all__", 2, "מוכנים"),
        button("quick-dup", "A", PttButtonKind::quick, "dup", 1, "שקט"),
        button("quick-group", "B", PttButtonKind::quick, "g-mixed", 0, "הפסקה"),
        button("quick-gone", "A", PttButtonKind::quick, "nowhere"),
        // The same id as a talk button first, then as a quick-message button.
        button("shared", "A", PttButtonKind::direct, "B"),
        button("shared", "A", PttButtonKind::quick, "C", 0, "שיתוף"),
        // The same id under two roles: each role resolves its own.
        button("twin", "B", PttButtonKind::direct, "C"),
        button("twin", "A", PttButtonKind::direct, "B"),
    };
    return s;
}

struct TalkCase {
    const char* role;
    const char* button;
    std::optional<Targets> expected; // absent: BUTTON_NOT_ALLOWED
};

TEST(TargetResolution, TalkButtons) {
    const TalkCase cases[] = {
        {"A", "all", Targets{"B", "C", "dup"}},
        {"A", "mixed", Targets{"B", "C"}},
        {"A", "self-group", Targets{}},
        {"A", "empty", Targets{}},
        {"A", "no-group", std::nullopt},
        {"A", "to-b", Targets{"B"}},
        {"A", "to-self", Targets{"A"}},
        {"A", "to-gone", std::nullopt},
        {"A", "b-only", std::nullopt},
        {"A", "unknown", std::nullopt},
        {"A", "quick-all", std::nullopt},
        {"A", "shared", Targets{"B"}},
        {"A", "twin", Targets{"B"}},
        {"B", "twin", Targets{"C"}},
    };
    const ShowConfig s = resolutionShow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + "/" + c.button);
        if (c.expected) {
            EXPECT_EQ(TargetResolution::resolveTargets(s, c.role, c.button), *c.expected);
        } else {
            try {
                TargetResolution::resolveTargets(s, c.role, c.button);
                ADD_FAILURE() << "expected a denial";
            } catch (const PttDenial& d) {
                EXPECT_EQ(d.code, PttDenialCode::buttonNotAllowed);
            }
        }
    }
}

TEST(TargetResolution, AllRolesOfASingleRoleShowIsEmpty) {
    ShowConfig s = emptyShow();
    s.roles = {role("A")};
    s.buttons = {button("all", "A", PttButtonKind::group, "__all__")};
    EXPECT_EQ(TargetResolution::resolveTargets(s, "A", "all"), Targets{});
}

struct QuickCase {
    const char* role;
    const char* button;
    std::optional<QuickMessageResolution> expected;
};

TEST(TargetResolution, QuickMessages) {
    const QuickCase cases[] = {
        {"A", "quick-all", QuickMessageResolution{"מוכנים", {"B", "C", "dup"}, 2}},
        {"A", "quick-dup", QuickMessageResolution{"שקט", {"dup"}, 1}}, // the role wins over the group
        {"B", "quick-group", QuickMessageResolution{"הפסקה", {"A", "C"}, 0}},
        {"A", "shared",
         QuickMessageResolution{"שיתוף", {"C"}, 0}}, // the talk button of that id is passed over
        {"A", "quick-gone", std::nullopt},
        {"A", "to-b", std::nullopt},
        {"A", "all", std::nullopt},
        {"A", "quick-group", std::nullopt}, // belongs to B
    };
    const ShowConfig s = resolutionShow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + "/" + c.button);
        if (c.expected) {
            EXPECT_EQ(TargetResolution::resolveQuickMessage(s, c.role, c.button), *c.expected);
        } else {
            EXPECT_THROW(TargetResolution::resolveQuickMessage(s, c.role, c.button), PttDenial);
        }
    }
}

TEST(TargetResolution, OrderedUniqueKeepsFirstOccurrences) {
    EXPECT_EQ(TargetResolution::orderedUnique({}), Targets{});
    EXPECT_EQ(TargetResolution::orderedUnique({"X", "Y", "X", "Z", "Y"}), (Targets{"X", "Y", "Z"}));
}

TEST(TargetResolution, AllRoleTargetsKeepsShowOrderWithoutDeduplicating) {
    ShowConfig s = emptyShow();
    s.roles = {role("C"), role("A"), role("B"), role("A")};
    EXPECT_EQ(TargetResolution::allRoleTargets(s, "B"), (Targets{"C", "A", "A"}));
    EXPECT_EQ(TargetResolution::allRoleTargets(s, "A"), (Targets{"C", "B"}));
}

} // namespace
