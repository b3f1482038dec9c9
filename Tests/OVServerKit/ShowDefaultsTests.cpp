// The built-in show content: the demo show field by field, the production role and its buttons, and the
// translation hook.

#include "OVServerKit/Engine/ShowDefaults.hpp"

#include "OVDomain/ShowValidation.hpp"

#include <gtest/gtest.h>

namespace ov {
namespace {

// Restores the identity hook whatever a test installs.
class ShowDefaultsTest : public ::testing::Test {
protected:
    // The hook belongs to no test object, so a value set by one test would outlive it: with "A:"
    // left in place, the next test in the same process would compare "A:FOH"-like texts with plain
    // ones. GoogleTest runs TearDown after a fatal assertion too, so a test that stops early also
    // leaves the identity behind.
    void TearDown() override {
        ShowDefaults::translate = [](const std::string& text) { return text; };
    }
};

// Leaves permissions and canFreeTarget unset; a test that needs them assigns them on the show
// afterwards.
Role role(std::string id, std::string name = "R", std::string color = "#112233") {
    return Role{std::move(id), std::move(name), std::move(color), std::nullopt, std::nullopt};
}

// The label and the sixth value are fixed, because the cases differ in id, owner, kind, target and
// position alone.
PttButton button(std::string id, std::string roleId, PttButtonKind kind, std::string target,
                 std::int64_t position) {
    return PttButton{std::move(id), std::move(roleId), "label", kind, std::move(target), 0, position};
}

// The expected values are written out as positional aggregates, so they follow the field order of
// the domain structs. A change to the seed content, or a reordered field, has to be repeated here.
TEST_F(ShowDefaultsTest, DemoShowHoldsExactlyTheBuiltInContent) {
    const ShowConfig show = ShowDefaults::demoShow();
    EXPECT_EQ(show.id, "demo-show");
    EXPECT_EQ(show.name, "מופע דמו");
    EXPECT_FALSE(show.layouts);
    EXPECT_FALSE(show.setlistAdvance);

    // The last two values are permissions and canFreeTarget. Production is the one role that has
    // the latter set.
    const std::vector<Role> roles{
        {"foh", "FOH", "#3B82F6", std::nullopt, std::nullopt},
        {"monitors", "מוניטורים", "#22C55E", std::nullopt, std::nullopt},
        {"stage", "במה", "#F97316", std::nullopt, std::nullopt},
        {"production", "הפקה", "#8B5CF6", std::nullopt, true},
    };
    EXPECT_EQ(show.roles, roles);
    EXPECT_EQ(show.groups, (std::vector<Group>{{"crew", "צוות", {"foh", "monitors", "stage"}}}));

    using K = PttButtonKind;
    // Vector equality makes the order count too: the buttons to production come after the
    // hand-written ones. Their position is one past the highest their role already has, so foh
    // with 0 and 1 gets 2, while stage with just 0 gets 1.
    const std::vector<PttButton> buttons{
        {"b-foh-monitors", "foh", "דבר עם מוניטורים", K::direct, "monitors", 0, 0},
        {"b-monitors-foh", "monitors", "דבר עם FOH", K::direct, "foh", 0, 0},
        {"b-stage-crew", "stage", "דבר עם הצוות", K::group, "crew", 0, 0},
        {"b-foh-quick-5", "foh", "עולים בעוד 5", K::quick, "monitors", 0, 1},
        {"b-monitors-quick-ready", "monitors", "מוכנים לסאונדצ'ק", K::quick, "foh", 0, 1},
        {"btn-foh-production", "foh", "דבר עם ההפקה", K::direct, "production", 1, 2},
        {"btn-monitors-production", "monitors", "דבר עם ההפקה", K::direct, "production", 1, 2},
        {"btn-stage-production", "stage", "דבר עם ההפקה", K::direct, "production", 1, 1},
    };
    EXPECT_EQ(show.buttons, buttons);

    // The target is either a role id, as in "stage", or the marker "__all__".
    const std::vector<StageCue> cues{
        {"cue-lights", "מעבר תאורה", "אחרי הבית השני", "__all__", "#7C53FF", false, 0},
        {"cue-encore", "עולים לאנקור", std::nullopt, "stage", "#F97316", true, 1},
    };
    EXPECT_EQ(show.cues, cues);
    EXPECT_EQ(show.setlistFields, (std::vector<SetlistField>{{"f-notes", "הערות"}}));

    using Values = std::map<std::string, std::string>;
    // Items without notes hold no map at all, which does not compare equal to an empty map.
    const std::vector<SetlistItem> items{
        {"s-open", "שיר פתיחה", 260, Values{{"f-notes", "אורות מלאים"}}, std::nullopt, std::nullopt},
        {"s-ballad", "בלדה", 215, Values{{"f-notes", "תאורה חמה"}}, std::nullopt, std::nullopt},
        {"s-medley", "מדלי ריקודים", 320, std::nullopt, std::nullopt, std::nullopt},
        {"s-break", "הפסקה", std::nullopt, std::nullopt, true, std::nullopt},
        {"s-encore", "אנקור", 190, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(show.setlist, items);
    EXPECT_EQ(show.setlistLive, (SetlistLiveState{"s-open", std::nullopt, {}, {}, 0}));

    // Equality fixes the values; this shows that the validator, which throws on a fault, accepts
    // them together.
    EXPECT_NO_THROW(ShowValidation::validate(show));
}

TEST_F(ShowDefaultsTest, TranslationHookReachesEverySeedTextAndNothingElse) {
    // The prefix makes a translated text recognisable, so one pass over the show can tell display
    // texts from ids, colours and targets.
    ShowDefaults::translate = [](const std::string& text) { return "§" + text; };
    const ShowConfig show = ShowDefaults::demoShow();
    auto marked = [](const std::string& text) { return text.starts_with("§"); };

    EXPECT_TRUE(marked(show.name));
    EXPECT_EQ(show.id, "demo-show");
    for (const auto& r : show.roles) {
        EXPECT_FALSE(marked(r.id)) << r.id;
        EXPECT_FALSE(marked(r.color)) << r.id;
        EXPECT_EQ(marked(r.name), r.id != "foh") << r.id; // "FOH" is no seed text
    }
    EXPECT_TRUE(marked(show.groups.at(0).name));
    for (const auto& b : show.buttons) {
        EXPECT_TRUE(marked(b.label)) << b.id;
        // Buttons refer to roles and groups by id, so a translated target would no longer match
        // the id it names.
        EXPECT_FALSE(marked(b.id) || marked(b.targetId)) << b.id;
    }
    for (const auto& c : *show.cues) {
        EXPECT_TRUE(marked(c.label)) << c.id;
        // The encore cue has no sublabel, so there is nothing to look at for it.
        if (c.sublabel) {
            EXPECT_TRUE(marked(*c.sublabel)) << c.id;
        }
        EXPECT_FALSE(marked(c.color) || marked(c.target)) << c.id;
    }
    EXPECT_TRUE(marked(show.setlistFields->at(0).label));
    for (const auto& item : *show.setlist) {
        EXPECT_TRUE(marked(*item.title)) << item.id;
        // An item without values yields an empty temporary map and the loop body does not run. The
        // temporary is itself the range of the loop, so it lives until the loop ends.
        for (const auto& [column, value] : item.values.value_or(std::map<std::string, std::string>{})) {
            EXPECT_TRUE(marked(value)) << item.id;
        }
    }
}

// Two builds under different hooks: a seed text kept from the first build would still start with
// "A:" in the second.
TEST_F(ShowDefaultsTest, TranslationHookIsReadAfreshForEveryBuild) {
    ShowDefaults::translate = [](const std::string& text) { return "A:" + text; };
    const auto first = ShowDefaults::demoShow();
    ShowDefaults::translate = [](const std::string& text) { return "B:" + text; };
    const auto second = ShowDefaults::demoShow();
    EXPECT_EQ(first.name, "A:מופע דמו");
    EXPECT_EQ(second.name, "B:מופע דמו");
}

// With no role besides production there is nobody to give a talk-to-production button, and
// production gets none to itself.
TEST_F(ShowDefaultsTest, ShowWithoutRolesGainsOnlyTheProductionRole) {
    ShowConfig show{"s", "S", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    ShowDefaults::applyBuiltinDefaults(show);
    ASSERT_EQ(show.roles.size(), 1u);
    EXPECT_EQ(show.roles[0], (Role{"production", "הפקה", "#8B5CF6", std::nullopt, true}));
    EXPECT_TRUE(show.buttons.empty());
}

TEST_F(ShowDefaultsTest, ExistingProductionRoleKeepsItsLookAndMayTalkFreely) {
    ShowConfig show{"s", "S", {role("production", "Prod", "#000000"), role("a")}, {}, {}, {}, {}, {}, {},
                    {},  {}};
    // Permissions must come through unchanged, while the false on the next line must be turned
    // into true.
    show.roles[0].permissions = std::vector<RolePermission>{RolePermission::setlist};
    show.roles[0].canFreeTarget = false;
    ShowDefaults::applyBuiltinDefaults(show);
    ASSERT_EQ(show.roles.size(), 2u);
    EXPECT_EQ(show.roles[0],
              (Role{"production", "Prod", "#000000", std::vector{RolePermission::setlist}, true}));
    ASSERT_EQ(show.buttons.size(), 1u);
    EXPECT_EQ(show.buttons[0].id, "btn-a-production");
}

// Which talk-to-production button each role ends up with.
struct ProductionButtonCase {
    const char* name;
    // What the show holds before the defaults are applied; the outcome is judged for role a.
    std::vector<PttButton> buttons;
    std::string expectedId; // empty: no button is added
    // One past the highest position among role a's own buttons, or 0 when it has none.
    std::int64_t expectedPosition = 0;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Failures then print the case name instead of raw bytes.
void PrintTo(const ProductionButtonCase& c, std::ostream* os) {
    *os << c.name;
}

class ProductionButtonTest : public ShowDefaultsTest,
                             public ::testing::WithParamInterface<ProductionButtonCase> {};

TEST_P(ProductionButtonTest, AddsOneDirectButtonWhereNeeded) {
    const auto& c = GetParam();
    // Group g holds both a and production, which lets a case reach production through a group
    // without a direct button.
    ShowConfig show{
        "s", "S", {role("a"), role("b")}, {Group{"g", "G", {"a", "production"}}}, c.buttons, {}, {}, {}, {},
        {},  {}};
    ShowDefaults::applyBuiltinDefaults(show);
    // Relies on the defaults appending: whatever lies behind the case's own buttons is new.
    std::vector<PttButton> added(show.buttons.begin() + std::ptrdiff_t(c.buttons.size()), show.buttons.end());
    // Role b never has one of its own, so it always gets the plain id at the end.
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back().roleId, "b");
    // Role a was already served, so the single new button is the one for b.
    if (c.expectedId.empty()) {
        EXPECT_EQ(added.size(), 1u);
        return;
    }
    ASSERT_EQ(added.size(), 2u);
    const PttButton& mine = added[0];
    EXPECT_EQ(mine, (PttButton{c.expectedId, "a", "דבר עם ההפקה", PttButtonKind::direct, "production", 1,
                               c.expectedPosition}));

    // A second pass changes nothing.
    ShowConfig again = show;
    // The button added by the first pass now counts as a direct button to production, even where
    // its id carries a suffix, so no second one appears.
    ShowDefaults::applyBuiltinDefaults(again);
    EXPECT_EQ(again, show);
}

// Positions 0, 4 and 2 give 5, which shows that the highest counts, not the last one or the number
// of buttons. In the taken-id case both buttons belong to b: they block the plain id and "-2",
// leaving "-3", but do not count towards a's position, which stays 0.
INSTANTIATE_TEST_SUITE_P(
    ShowDefaults, ProductionButtonTest,
    ::testing::Values(ProductionButtonCase{"NoButtons", {}, "btn-a-production", 0},
                      ProductionButtonCase{"PositionsZeroFourTwo",
                                           {button("x0", "a", PttButtonKind::direct, "b", 0),
                                            button("x4", "a", PttButtonKind::direct, "b", 4),
                                            button("x2", "a", PttButtonKind::direct, "b", 2)},
                                           "btn-a-production",
                                           5},
                      ProductionButtonCase{"QuickButtonToProductionDoesNotCount",
                                           {button("q", "a", PttButtonKind::quick, "production", 3)},
                                           "btn-a-production",
                                           4},
                      ProductionButtonCase{"GroupThatHoldsProductionDoesNotCount",
                                           {button("grp", "a", PttButtonKind::group, "g", 0)},
                                           "btn-a-production",
                                           1},
                      ProductionButtonCase{"DirectButtonToProductionIsEnough",
                                           {button("mine", "a", PttButtonKind::direct, "production", 0)},
                                           "",
                                           0},
                      ProductionButtonCase{"TakenIdGetsTheNextFreeSuffix",
                                           {button("btn-a-production", "b", PttButtonKind::quick, "a", 7),
                                            button("btn-a-production-2", "b", PttButtonKind::quick, "a", 8)},
                                           "btn-a-production-3",
                                           0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov
