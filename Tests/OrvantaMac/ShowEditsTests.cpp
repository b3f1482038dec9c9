/*
 * Builds small show documents in memory, runs one edit function on them and compares the changed
 * document with what is expected. The edits work in place on a ShowCopy: the adding ones return
 * the new item's id, the others a bool that is false when no item has the id asked for. Helpers
 * make roles, buttons and cues with fixed filler values, and smallShow() gives each test a fresh
 * document, so no state passes from one test to the next. Several cases fix what an edit must
 * leave alone: positions, cue targets, and a cue list that is absent rather than empty.
 */
#include "OrvantaMac/Model/ShowEdits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ov::edit {
namespace {

// The highest position a document can store. The cases built on it expect the next position to
// stay here, since adding one would overflow a signed integer, which is undefined behaviour in
// C++.
constexpr auto kTop = std::numeric_limits<std::int64_t>::max();

Role role(std::string id, std::string name, std::string color = "#3B82F6") {
    Role r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.color = std::move(color);
    return r;
}

// The role and the target are both plain strings, so swapping them still compiles: roleId is the
// button's owner, targetId is where it points.
PttButton button(std::string id, std::string roleId, PttButtonKind kind, std::string targetId,
                 std::int64_t position = 0) {
    PttButton b;
    b.id = std::move(id);
    b.roleId = std::move(roleId);
    b.label = "Talk";
    b.kind = kind;
    b.targetId = std::move(targetId);
    b.position = position;
    return b;
}

// The fixed label and colour let a test rebuild an untouched cue from its id and position and
// compare it whole.
StageCue cue(std::string id, std::int64_t position, std::string target = "__all__") {
    StageCue c;
    c.id = std::move(id);
    c.label = "Cue";
    c.target = std::move(target);
    c.color = "#22C55E";
    c.position = position;
    return c;
}

// Roles A, B and production; groups G1 and G2.
ShowCopy smallShow() {
    // Buttons stay empty and cues stay unset; tests that need an absent cue list start from this.
    // The order of roles and groups matters too, because the target option tests expect it back
    // unchanged.
    ShowCopy copy;
    copy.showId = "show-1";
    copy.roles = {role("a", "Stage"), role("b", "Sound"), role("production", "Production")};
    copy.groups = {Group{.id = "g1", .name = "Crew", .memberRoleIds = {"a"}},
                   Group{.id = "g2", .name = "Band", .memberRoleIds = {}}};
    return copy;
}

std::vector<std::string> ids(const std::vector<TargetOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options)
        out.push_back(o.id);
    return out;
}

// Keeps the list's order, so one comparison checks both which items survived and that they were
// not reordered.
template <class T>
std::vector<std::string> idsOf(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.id);
    return out;
}

// --- Stage cues -------------------------------------------------------------------------------------------

TEST(ShowEditsCues, NewCuePositionFollowsTheHighestLeft) {
    // The next position is the highest one still present plus one. With 0, 1, 7, deleting 7 leaves
    // a highest of 1 and gives 2, while deleting 1 leaves 7 and gives 8: gaps in the middle are
    // not filled. With no cues left to count from, numbering starts at 0.
    const struct {
        const char* name;
        std::optional<std::vector<std::int64_t>> positions;
        std::optional<std::string> deleted; // id "c<position>" deleted before the add
        std::int64_t expected;
    } cases[] = {
        {"after 0, 1, 7", std::vector<std::int64_t>{0, 1, 7}, std::nullopt, 8},
        {"7 deleted first", std::vector<std::int64_t>{0, 1, 7}, "c7", 2},
        {"1 deleted first", std::vector<std::int64_t>{0, 1, 7}, "c1", 8},
        {"empty list", std::vector<std::int64_t>{}, std::nullopt, 0},
        {"absent list", std::nullopt, std::nullopt, 0},
        {"largest position", std::vector<std::int64_t>{3, kTop}, std::nullopt, kTop},
        {"list order is not position order", std::vector<std::int64_t>{9, 2}, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        ShowCopy copy = smallShow();
        if (c.positions) {
            // An engaged but empty list differs from an absent one. The "empty list" case goes
            // through here, the "absent list" case does not, and addCue must cope with both.
            copy.cues.emplace();
            for (const std::int64_t p : *c.positions)
                copy.cues->push_back(cue("c" + std::to_string(p), p));
        }
        if (c.deleted) {
            EXPECT_TRUE(deleteCue(copy, *c.deleted)) << c.name;
        }
        const std::string id = addCue(copy, "New cue");
        // Stops the test here if addCue made no list, as the next line would dereference an empty
        // optional.
        ASSERT_TRUE(copy.cues) << c.name;
        const StageCue& added = copy.cues->back();
        EXPECT_EQ(added.id, id) << c.name;
        EXPECT_EQ(added.position, c.expected) << c.name;
    }
}

TEST(ShowEditsCues, AddedCueAimsAtEveryoneInTheCueColour) {
    ShowCopy copy = smallShow();
    ASSERT_FALSE(copy.cues);
    const std::string first = addCue(copy, "New cue");
    const std::string second = addCue(copy, "Neuer Cue");
    ASSERT_TRUE(copy.cues);
    ASSERT_EQ(copy.cues->size(), 2U);
    const StageCue& cue0 = (*copy.cues)[0];
    // Four characters of "cue-" and eight more.
    EXPECT_EQ(cue0.id.size(), 12U);
    // rfind with start 0 can match at the very beginning and nowhere else, which makes it a prefix
    // test.
    EXPECT_EQ(cue0.id.rfind("cue-", 0), 0U);
    EXPECT_EQ(cue0.label, "New cue");
    EXPECT_FALSE(cue0.sublabel);
    EXPECT_EQ(cue0.target, "__all__");
    EXPECT_EQ(cue0.color, "#F5A524");
    EXPECT_FALSE(cue0.requiresAck);
    EXPECT_EQ(cue0.position, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ((*copy.cues)[1].label, "Neuer Cue");
    EXPECT_EQ((*copy.cues)[1].position, 1);
}

TEST(ShowEditsCues, DeleteRemovesEveryCueWithTheIdAndRenumbersNothing) {
    ShowCopy copy = smallShow();
    // The id "x" stands here twice, at 0 and 5, and one call must remove both. The survivors keep
    // 4 and 9, with the gaps that leaves.
    copy.cues = std::vector<StageCue>{cue("x", 0), cue("y", 4), cue("x", 5), cue("z", 9)};
    EXPECT_TRUE(deleteCue(copy, "x"));
    EXPECT_EQ(idsOf(*copy.cues), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ((*copy.cues)[0].position, 4);
    EXPECT_EQ((*copy.cues)[1].position, 9);
    EXPECT_FALSE(deleteCue(copy, "x"));

    // Deleting from an absent list must not create an empty one on the way, which would count as a
    // change to the document.
    ShowCopy absent = smallShow();
    EXPECT_FALSE(deleteCue(absent, "x"));
    EXPECT_FALSE(absent.cues) << "an absent list stays absent";
}

TEST(ShowEditsCues, WritesReachOnlyTheCueWithTheId) {
    ShowCopy copy = smallShow();
    copy.cues = std::vector<StageCue>{cue("x", 0), cue("y", 1)};
    // Sets a known starting colour, since the step's result depends on the current one: from
    // #F5A524 it goes to #3B82F6.
    copy.cues->back().color = "#F5A524";
    EXPECT_TRUE(setCueLabel(copy, "y", "  "));
    EXPECT_TRUE(setCueTarget(copy, "y", "group:g1"));
    EXPECT_TRUE(setCueRequiresAck(copy, "y", true));
    EXPECT_TRUE(stepCueColor(copy, "y"));
    EXPECT_EQ((*copy.cues)[1].label, "  ") << "written as typed";
    EXPECT_EQ((*copy.cues)[1].target, "group:g1");
    EXPECT_TRUE((*copy.cues)[1].requiresAck);
    EXPECT_EQ((*copy.cues)[1].color, "#3B82F6");
    // Compares the whole cue, so a write that strays into any compared field of the neighbour
    // shows up.
    EXPECT_EQ((*copy.cues)[0], cue("x", 0));

    // Taken after the successful writes; the four failing calls together must leave the document
    // equal to it.
    const ShowCopy before = copy;
    EXPECT_FALSE(setCueLabel(copy, "gone", "t"));
    EXPECT_FALSE(setCueTarget(copy, "gone", "a"));
    EXPECT_FALSE(setCueRequiresAck(copy, "gone", true));
    EXPECT_FALSE(stepCueColor(copy, "gone"));
    EXPECT_EQ(copy, before);

    ShowCopy absent = smallShow();
    EXPECT_FALSE(setCueLabel(absent, "x", "t"));
    EXPECT_FALSE(absent.cues);
}

TEST(ShowEditsCues, TargetsAreEveryoneThenAllRolesThenPrefixedGroups) {
    // Cue targets put "group:" before a group's id, while a role's id stands bare. Talk buttons
    // use the bare id for groups as well, so the two kinds of target are not interchangeable.
    const auto options = cueTargetOptions(smallShow(), "Everyone");
    const std::vector<TargetOption> expected{{"__all__", "Everyone"}, {"a", "Stage"},
                                             {"b", "Sound"},          {"production", "Production"},
                                             {"group:g1", "Crew"},    {"group:g2", "Band"}};
    EXPECT_EQ(options, expected);
}

// --- Roles ------------------------------------------------------------------------------------------------

TEST(ShowEditsRoles, DeleteTakesTheRoleOutOfGroupsAndButtonsButKeepsCues) {
    ShowCopy copy = smallShow();
    copy.groups[0].memberRoleIds = {"a", "b", "a"};
    copy.groups[1].memberRoleIds = {"a"};
    // Each button tests one reason to go or stay. "own" goes because role a owns it, the next two
    // because they point at a. "group-of-b" stays although a was a member of g1, and "b-to-prod"
    // has nothing to do with a.
    copy.buttons = {
        button("own", "a", PttButtonKind::direct, "b"),
        button("quick-at-a", "b", PttButtonKind::quick, "a"),
        button("direct-at-a", "production", PttButtonKind::direct, "a"),
        button("group-of-b", "b", PttButtonKind::group, "g1"),
        button("b-to-prod", "b", PttButtonKind::direct, "production"),
    };
    copy.cues = std::vector<StageCue>{cue("aimed", 0, "a")};

    EXPECT_TRUE(deleteRole(copy, "a"));

    EXPECT_EQ(idsOf(copy.roles), (std::vector<std::string>{"b", "production"}));
    EXPECT_EQ(copy.groups[0].memberRoleIds, (std::vector<std::string>{"b"}));
    // Also guards the index into the second group below.
    ASSERT_EQ(copy.groups.size(), 2U) << "a group left empty stays";
    EXPECT_TRUE(copy.groups[1].memberRoleIds.empty());
    EXPECT_EQ(idsOf(copy.buttons), (std::vector<std::string>{"group-of-b", "b-to-prod"}));
    ASSERT_TRUE(copy.cues);
    EXPECT_EQ((*copy.cues)[0].target, "a") << "cues keep their target";

    EXPECT_FALSE(deleteRole(copy, "a"));
}

TEST(ShowEditsRoles, PermissionToggleKeepsASetInDeclarationOrder) {
    using P = RolePermission;
    using List = std::optional<std::vector<P>>;
    // Toggling adds a missing permission or removes every occurrence of a present one. The results
    // always list setlist, then setlistAlert, then setlistJump, whatever order they were switched
    // on in. Removing the last permission leaves the list absent, not empty.
    const struct {
        const char* name;
        List before;
        P toggled;
        List after;
    } cases[] = {
        {"absent + setlist", std::nullopt, P::setlist, std::vector{P::setlist}},
        {"setlist - setlist", std::vector{P::setlist}, P::setlist, std::nullopt},
        {"alert + jump keeps alert", std::vector{P::setlistAlert}, P::setlistJump,
         std::vector{P::setlistAlert, P::setlistJump}},
        {"alert + setlist keeps alert", std::vector{P::setlistAlert}, P::setlist,
         std::vector{P::setlist, P::setlistAlert}},
        {"jump + setlist in declaration order", std::vector{P::setlistJump}, P::setlist,
         std::vector{P::setlist, P::setlistJump}},
        {"unordered with repeats - jump", std::vector{P::setlistJump, P::setlistAlert, P::setlistJump},
         P::setlistJump, std::vector{P::setlistAlert}},
        {"empty list + jump", std::vector<P>{}, P::setlistJump, std::vector{P::setlistJump}},
    };
    for (const auto& c : cases) {
        ShowCopy copy = smallShow();
        copy.roles[1].permissions = c.before;
        EXPECT_TRUE(toggleRolePermission(copy, "b", c.toggled)) << c.name;
        EXPECT_EQ(copy.roles[1].permissions, c.after) << c.name;
        // A role holding the list from before the toggle: hasPermission must answer differently
        // for the two, whether the toggle added or removed.
        Role old;
        old.permissions = c.before;
        EXPECT_NE(hasPermission(copy.roles[1], c.toggled), hasPermission(old, c.toggled)) << c.name;
    }
    ShowCopy copy = smallShow();
    EXPECT_FALSE(toggleRolePermission(copy, "gone", P::setlist));
    EXPECT_EQ(copy, smallShow());
}

TEST(ShowEditsRoles, NewRoleTakesThePaletteColourOfItsPlace) {
    // The place is the number of roles already there, production included, so the first role after
    // production gets the second colour. Ten roles give the same colour as none: the palette
    // starts over.
    const struct {
        const char* name;
        std::size_t rolesBefore; // the first is the production role
        const char* color;
    } cases[] = {
        {"no roles", 0, "#3B82F6"},
        {"production only", 1, "#22C55E"},
        {"ten roles", 10, "#3B82F6"},
        {"twelve roles", 12, "#F97316"},
    };
    for (const auto& c : cases) {
        ShowCopy copy;
        for (std::size_t i = 0; i < c.rolesBefore; ++i)
            copy.roles.push_back(role(i == 0 ? "production" : "r" + std::to_string(i), "R"));
        const std::string id = addRole(copy, "New role");
        ASSERT_EQ(copy.roles.size(), c.rolesBefore + 1) << c.name;
        const Role& added = copy.roles.back();
        EXPECT_EQ(added.id, id) << c.name;
        EXPECT_EQ(added.id.rfind("role-", 0), 0U) << c.name;
        EXPECT_EQ(added.id.size(), 13U) << c.name;
        EXPECT_EQ(added.name, "New role") << c.name;
        EXPECT_EQ(added.color, c.color) << c.name;
        EXPECT_FALSE(added.permissions) << c.name;
        EXPECT_FALSE(added.canFreeTarget) << c.name;
    }
}

TEST(ShowEditsRoles, RowsLeaveOutProductionAndWritesFindTheirRole) {
    ShowCopy copy = smallShow();
    EXPECT_EQ(idsOf(listedRoles(copy)), (std::vector<std::string>{"a", "b"}));
    // Stepping on from this colour is expected to arrive at #3B82F6, the colour a first role is
    // given.
    copy.roles[1].color = "#0EA5E9";
    EXPECT_TRUE(setRoleName(copy, "b", ""));
    EXPECT_TRUE(stepRoleColor(copy, "b"));
    EXPECT_EQ(copy.roles[1].name, "");
    EXPECT_EQ(copy.roles[1].color, "#3B82F6");
    EXPECT_FALSE(setRoleName(copy, "gone", "x"));
    EXPECT_FALSE(stepRoleColor(copy, "gone"));

    ShowCopy onlyProduction;
    onlyProduction.roles = {role("production", "Production")};
    EXPECT_TRUE(listedRoles(onlyProduction).empty());
}

// --- Groups -----------------------------------------------------------------------------------------------

TEST(ShowEditsGroups, DeleteRemovesGroupButtonsButKeepsMessageButtonsAndCues) {
    ShowCopy copy = smallShow();
    // Only the group button aimed at g1 goes. The quick button keeps its target although that
    // group no longer exists, unlike deleteRole, which also removes quick buttons aimed at the
    // deleted role.
    copy.buttons = {
        button("to-g1", "a", PttButtonKind::group, "g1"),
        button("quick-g1", "b", PttButtonKind::quick, "g1"),
        button("to-g2", "a", PttButtonKind::group, "g2"),
    };
    copy.cues = std::vector<StageCue>{cue("c", 0, "group:g1")};

    EXPECT_TRUE(deleteGroup(copy, "g1"));

    EXPECT_EQ(idsOf(copy.groups), (std::vector<std::string>{"g2"}));
    EXPECT_EQ(idsOf(copy.buttons), (std::vector<std::string>{"quick-g1", "to-g2"}));
    EXPECT_EQ(copy.buttons[0].targetId, "g1");
    EXPECT_EQ((*copy.cues)[0].target, "group:g1");
    EXPECT_FALSE(deleteGroup(copy, "g1"));
}

TEST(ShowEditsGroups, MemberChipTwiceMovesTheRoleToTheEnd) {
    ShowCopy copy = smallShow();
    // The repeated member shows that switching off clears every copy. Switching on appends, so a,
    // b, a becomes b and then b, a: the original place is not restored.
    copy.groups[0].memberRoleIds = {"a", "b", "a"};
    EXPECT_TRUE(toggleGroupMember(copy, "g1", "a"));
    EXPECT_EQ(copy.groups[0].memberRoleIds, (std::vector<std::string>{"b"})) << "every occurrence leaves";
    EXPECT_FALSE(isMember(copy.groups[0], "a"));
    EXPECT_TRUE(toggleGroupMember(copy, "g1", "a"));
    EXPECT_EQ(copy.groups[0].memberRoleIds, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(isMember(copy.groups[0], "a"));
    EXPECT_FALSE(toggleGroupMember(copy, "gone", "a"));
}

TEST(ShowEditsGroups, AddAndRename) {
    ShowCopy copy = smallShow();
    const std::string id = addGroup(copy, "New group");
    ASSERT_EQ(copy.groups.size(), 3U);
    EXPECT_EQ(copy.groups.back().id, id);
    EXPECT_EQ(id.rfind("group-", 0), 0U);
    EXPECT_EQ(id.size(), 14U);
    EXPECT_EQ(copy.groups.back().name, "New group");
    EXPECT_TRUE(copy.groups.back().memberRoleIds.empty());
    EXPECT_TRUE(setGroupName(copy, id, "Lights"));
    EXPECT_EQ(findGroup(copy, id)->name, "Lights");
    EXPECT_FALSE(setGroupName(copy, "gone", "x"));
}

// --- Talk buttons -----------------------------------------------------------------------------------------

TEST(ShowEditsButtons, TargetOptionsByKind) {
    const ShowCopy copy = smallShow();
    // The owner, here a, is never offered to itself. Direct lists roles, group lists everyone and
    // the groups, quick joins the two with everyone first.
    const struct {
        PttButtonKind kind;
        std::vector<std::string> expected;
    } cases[] = {
        {PttButtonKind::direct, {"b", "production"}},
        {PttButtonKind::group, {"__all__", "g1", "g2"}},
        {PttButtonKind::quick, {"__all__", "b", "production", "g1", "g2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(targetOptions(copy, "a", c.kind, "Everyone")), c.expected) << static_cast<int>(c.kind);

    const auto quick = targetOptions(copy, "production", PttButtonKind::quick, "Everyone");
    const std::vector<TargetOption> expected{
        {"__all__", "Everyone"}, {"a", "Stage"}, {"b", "Sound"}, {"g1", "Crew"}, {"g2", "Band"}};
    EXPECT_EQ(quick, expected);
    // Without another role there is nothing to talk to directly, and "Everyone" is not offered as
    // a substitute.
    EXPECT_TRUE(targetOptions(ShowCopy{}, "a", PttButtonKind::direct, "Everyone").empty());
}

TEST(ShowEditsButtons, KindChangeAimsAtTheFirstNewTarget) {
    // With a single role, direct has no options, so the kind change falls back to "__all__".
    ShowCopy oneRole;
    oneRole.roles = {role("solo", "Solo")};
    oneRole.groups = {Group{.id = "g1", .name = "Crew", .memberRoleIds = {}}};
    const struct {
        const char* name;
        ShowCopy copy;
        PttButtonKind from;
        PttButtonKind to;
        const char* target;
    } cases[] = {
        {"to group with groups", smallShow(), PttButtonKind::direct, PttButtonKind::group, "__all__"},
        {"to message", smallShow(), PttButtonKind::direct, PttButtonKind::quick, "__all__"},
        {"to role", smallShow(), PttButtonKind::group, PttButtonKind::direct, "b"},
        {"to role with one role", oneRole, PttButtonKind::quick, PttButtonKind::direct, "__all__"},
    };
    // Taken by value because the table is const and each round edits its document.
    for (auto c : cases) {
        const std::string owner = c.copy.roles.front().id;
        // The old target matches no role or group, so the expected one can only come from the kind
        // change.
        c.copy.buttons = {button("btn", owner, c.from, "somewhere")};
        EXPECT_TRUE(setButtonKind(c.copy, "btn", c.to)) << c.name;
        EXPECT_EQ(c.copy.buttons[0].kind, c.to) << c.name;
        EXPECT_EQ(c.copy.buttons[0].targetId, c.target) << c.name;
    }
    ShowCopy copy = smallShow();
    EXPECT_FALSE(setButtonKind(copy, "gone", PttButtonKind::group));
}

// Only the owner's buttons count: with 2 on role a and 40 on role b, the new button on a gets 3.
TEST(ShowEditsButtons, NewButtonFollowsItsRolesHighestPosition) {
    const struct {
        const char* name;
        std::vector<PttButton> buttons;
        std::int64_t expected;
    } cases[] = {
        {"no buttons", {}, 0},
        {"0 and 5",
         {button("x", "a", PttButtonKind::direct, "b", 0), button("y", "a", PttButtonKind::direct, "b", 5)},
         6},
        {"other roles do not count",
         {button("x", "a", PttButtonKind::direct, "b", 2), button("y", "b", PttButtonKind::direct, "a", 40)},
         3},
        {"largest position",
         {button("x", "a", PttButtonKind::direct, "b", kTop),
          button("y", "a", PttButtonKind::direct, "b", 1)},
         kTop},
    };
    for (const auto& c : cases) {
        ShowCopy copy = smallShow();
        copy.buttons = c.buttons;
        const std::string id = addButton(copy, "a", "New button");
        const PttButton& added = copy.buttons.back();
        EXPECT_EQ(added.id, id) << c.name;
        EXPECT_EQ(added.position, c.expected) << c.name;
        // In the largest position case the new button ties with x at the top value. It still comes
        // last because ties keep list order and it was appended.
        EXPECT_EQ(buttonsOf(copy, "a").back().id, id) << c.name << ": shown last";
    }
}

TEST(ShowEditsButtons, NewButtonIsDirectToTheFirstOtherRole) {
    ShowCopy copy = smallShow();
    const std::string first = addButton(copy, "b", "New button");
    const std::string second = addButton(copy, "production", "New button");
    // Looked up after both adds, since a growing vector may move its elements and leave an earlier
    // reference dangling.
    const PttButton& b = *findButton(copy, first);
    EXPECT_EQ(first.rfind("btn-", 0), 0U);
    EXPECT_EQ(first.size(), 12U);
    EXPECT_NE(first, second);
    EXPECT_EQ(b.roleId, "b");
    EXPECT_EQ(b.label, "New button");
    EXPECT_EQ(b.kind, PttButtonKind::direct);
    EXPECT_EQ(b.targetId, "a");
    EXPECT_EQ(b.priority, 0);
    EXPECT_EQ(findButton(copy, second)->targetId, "a");

    // A new button falls back to its own role here, whereas setButtonKind falls back to "__all__"
    // in the same situation.
    ShowCopy oneRole;
    oneRole.roles = {role("solo", "Solo")};
    addButton(oneRole, "solo", "New button");
    EXPECT_EQ(oneRole.buttons.back().targetId, "solo") << "the only role aims at itself";
}

TEST(ShowEditsButtons, RoleButtonsSortByPositionKeepingShowOrderOnTies) {
    ShowCopy copy = smallShow();
    // The three buttons at 3 are spread among others on purpose: an unstable sort could swap them,
    // and the talk buttons would change places for no visible reason.
    copy.buttons = {
        button("late", "a", PttButtonKind::direct, "b", 9),
        button("tie-1", "a", PttButtonKind::direct, "b", 3),
        button("other", "b", PttButtonKind::direct, "a", 0),
        button("tie-2", "a", PttButtonKind::direct, "b", 3),
        button("first", "a", PttButtonKind::direct, "b", 1),
        button("tie-3", "a", PttButtonKind::direct, "b", 3),
    };
    EXPECT_EQ(idsOf(buttonsOf(copy, "a")),
              (std::vector<std::string>{"first", "tie-1", "tie-2", "tie-3", "late"}));
    EXPECT_TRUE(buttonsOf(copy, "gone").empty());
}

TEST(ShowEditsButtons, WritesAndDeleteFindTheButtonById) {
    ShowCopy copy = smallShow();
    // Two buttons share the id "x" under different roles. Deleting goes by id alone, so both leave
    // in one call and a second call finds nothing.
    copy.buttons = {button("x", "a", PttButtonKind::direct, "b", 0),
                    button("y", "a", PttButtonKind::direct, "b", 4),
                    button("x", "b", PttButtonKind::direct, "a", 7)};
    EXPECT_TRUE(setButtonLabel(copy, "y", ""));
    EXPECT_TRUE(setButtonTarget(copy, "y", "production"));
    EXPECT_TRUE(setButtonPriority(copy, "y", 2));
    EXPECT_EQ(copy.buttons[1].label, "");
    EXPECT_EQ(copy.buttons[1].targetId, "production");
    EXPECT_EQ(copy.buttons[1].priority, 2);

    const ShowCopy before = copy;
    EXPECT_FALSE(setButtonLabel(copy, "gone", "t"));
    EXPECT_FALSE(setButtonTarget(copy, "gone", "a"));
    EXPECT_FALSE(setButtonPriority(copy, "gone", 1));
    EXPECT_EQ(copy, before);

    EXPECT_TRUE(deleteButton(copy, "x"));
    EXPECT_EQ(idsOf(copy.buttons), (std::vector<std::string>{"y"}));
    EXPECT_EQ(copy.buttons[0].position, 4) << "no renumbering";
    EXPECT_FALSE(deleteButton(copy, "x"));
}

} // namespace
} // namespace ov::edit
