/*
 * Checks how ShowTemplates turns a blueprint of musicians and crew into roles, groups, talk
 * buttons and setlist columns, and how apply puts that result into an existing show. Small helpers
 * flatten each part of a BuildResult into lines of text, so whole results can be compared in
 * order. The tests go from the built-in templates to small, odd and oversized blueprints: missing
 * groups, capped counts, custom roles, colours and columns. The last test checks what apply
 * replaces, keeps and removes.
 */
#include "OVDomain/ShowTemplates.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

using namespace ov;
using namespace ov::testing;
using ST = ShowTemplates;
using Ids = std::vector<std::string>;

namespace {

Ids roleIds(const ST::BuildResult& r) {
    Ids out;
    for (const auto& role : r.roles)
        out.push_back(role.id);
    return out;
}

// "group-id: member, member"
Ids groupLines(const ST::BuildResult& r) {
    Ids out;
    for (const auto& g : r.groups) {
        // The group id is followed by the members in their stored order, so a reordering fails the
        // comparison too.
        std::string line = g.id + ":";
        for (const auto& m : g.memberRoleIds)
            line += " " + m;
        out.push_back(line);
    }
    return out;
}

// "button-id@position"; every button must be the group button of its own role.
Ids buttonLines(const ST::BuildResult& r) {
    Ids out;
    for (const auto& b : r.buttons) {
        // Looks up the group a button points at. The pointer stays null if there is none, and
        // since EXPECT_TRUE does not stop the function, the label check below needs its own guard.
        const Group* g = nullptr;
        for (const auto& group : r.groups)
            if (group.id == b.targetId) g = &group;
        EXPECT_TRUE(g) << b.id;
        EXPECT_EQ(b.kind, PttButtonKind::group) << b.id;
        EXPECT_EQ(b.priority, 0) << b.id;
        // Button ids are built from the role and the target, for example btn-foh-crew, so a role
        // can have one button per group without a clash.
        EXPECT_EQ(b.id, "btn-" + b.roleId + "-" + b.targetId);
        if (g) {
            EXPECT_EQ(b.label, g->name) << b.id;
        }
        out.push_back(b.id + "@" + std::to_string(b.position));
    }
    return out;
}

Ids fieldLines(const ST::BuildResult& r) {
    Ids out;
    for (const auto& f : r.setlistFields)
        out.push_back(f.id + "=" + f.label);
    return out;
}

// Finds a template by id and throws if it is gone, which makes the test fail with the missing name
// instead of going on with a wrong template.
const ST::Template& builtin(const std::string& id) {
    for (const auto& t : ST::builtin())
        if (t.id == id) return t;
    throw std::runtime_error("no template " + id);
}

TEST(ShowTemplates, CataloguesAndBuiltIns) {
    ASSERT_EQ(ST::musicianCatalog().size(), 9u);
    // The catalogues are checked by size and by sample entries; the last member is the setlist
    // column, absent for roles that need none.
    EXPECT_EQ(ST::musicianCatalog()[8],
              (ST::CatalogEntry{"backing-vocals", "שירת ליווי", "#F472B6", std::nullopt}));
    ASSERT_EQ(ST::crewCatalog().size(), 7u);
    EXPECT_EQ(ST::crewCatalog()[4], (ST::CatalogEntry{"backline", "בקליינר", "#A3A3A3", "בקליין"}));
    EXPECT_EQ(ST::crewCatalog()[6].setlistColumn, std::nullopt);
    EXPECT_EQ(ST::customColors().size(), 10u);
    Ids ids, names;
    for (const auto& t : ST::builtin()) {
        ids.push_back(t.id);
        names.push_back(t.name);
    }
    // The order matters as well as the content, as the list is compared as a sequence.
    EXPECT_EQ(ids, (Ids{"band-full", "band-small", "conference", "rehearsal"}));
    EXPECT_EQ(names, (Ids{"להקה מלאה + צוות טכני", "הופעה קטנה", "כנס והרצאות", "חזרות"}));
    EXPECT_EQ(builtin("band-small").description, "סולן, גיטרה, קלידים · סאונדמן ומנהל במה");
}

TEST(ShowTemplates, BandFull) {
    auto r = ST::build(builtin("band-full").blueprint);
    EXPECT_EQ(roleIds(r), (Ids{"vocals", "guitar-1", "guitar-2", "bass", "drums", "keys", "foh", "monitors",
                               "lighting", "video", "backline", "stage"}));
    // A musician asked for twice gets numbered ids and names, guitar-1 and guitar-2. With a count
    // of one, as for vocals here or the guitar in band-small, there is no number.
    EXPECT_EQ(r.roles[1], (Role{"guitar-1", "גיטרה 1", "#F59E0B", std::nullopt, std::nullopt}));
    EXPECT_EQ(r.roles[2].name, "גיטרה 2");
    EXPECT_EQ(r.roles[6], (Role{"foh", "סאונדמן", "#10B981", std::nullopt, std::nullopt}));
    EXPECT_EQ(groupLines(r), (Ids{"band: vocals guitar-1 guitar-2 bass drums keys",
                                  "crew: foh monitors lighting video backline stage",
                                  "all-call: vocals guitar-1 guitar-2 bass drums keys foh monitors lighting "
                                  "video backline stage"}));
    EXPECT_EQ(r.groups[0].name, "כל הלהקה");
    EXPECT_EQ(r.groups[1].name, "צוות טכני");
    EXPECT_EQ(r.groups[2].name, "כולם");
    // Buttons follow the order of the roles, and each role has its own section at position 1 and
    // the all-call at 2.
    Ids buttons;
    for (const auto& id : {"vocals", "guitar-1", "guitar-2", "bass", "drums", "keys"}) {
        buttons.push_back(std::string("btn-") + id + "-band@1");
        buttons.push_back(std::string("btn-") + id + "-all-call@2");
    }
    for (const auto& id : {"foh", "monitors", "lighting", "video", "backline", "stage"}) {
        buttons.push_back(std::string("btn-") + id + "-crew@1");
        buttons.push_back(std::string("btn-") + id + "-all-call@2");
    }
    EXPECT_EQ(buttonLines(r), buttons);
    // key and notes come first, then the crew columns in role order. Stage has no column, so six
    // crew roles give five.
    EXPECT_EQ(fieldLines(r), (Ids{"key=סולם", "notes=הערות", "col-foh=סאונד", "col-monitors=מוניטורים",
                                  "col-lighting=תאורה", "col-video=וידאו", "col-backline=בקליין"}));
}

TEST(ShowTemplates, SmallConferenceRehearsal) {
    auto small = ST::build(builtin("band-small").blueprint);
    EXPECT_EQ(roleIds(small), (Ids{"vocals", "guitar", "keys", "foh", "stage"}));
    EXPECT_EQ(small.roles[1].name, "גיטרה");
    EXPECT_EQ(groupLines(small),
              (Ids{"band: vocals guitar keys", "crew: foh stage", "all-call: vocals guitar keys foh stage"}));
    // Five roles with two buttons each.
    EXPECT_EQ(buttonLines(small).size(), 10u);
    EXPECT_EQ(fieldLines(small), (Ids{"key=סולם", "notes=הערות", "col-foh=סאונד"}));

    auto conference = ST::build(builtin("conference").blueprint);
    EXPECT_EQ(roleIds(conference), (Ids{"foh", "lighting", "video", "photo", "stage"}));
    // Without musicians there is no band group, but the all-call is still made even though its
    // members are the same as the crew's.
    EXPECT_EQ(groupLines(conference),
              (Ids{"crew: foh lighting video photo stage", "all-call: foh lighting video photo stage"}));
    EXPECT_EQ(buttonLines(conference),
              (Ids{"btn-foh-crew@1", "btn-foh-all-call@2", "btn-lighting-crew@1", "btn-lighting-all-call@2",
                   "btn-video-crew@1", "btn-video-all-call@2", "btn-photo-crew@1", "btn-photo-all-call@2",
                   "btn-stage-crew@1", "btn-stage-all-call@2"}));
    EXPECT_EQ(fieldLines(conference), (Ids{"key=סולם", "notes=הערות", "col-foh=סאונד", "col-lighting=תאורה",
                                           "col-video=וידאו", "col-photo=צילום"}));

    auto rehearsal = ST::build(builtin("rehearsal").blueprint);
    EXPECT_EQ(roleIds(rehearsal), (Ids{"vocals", "guitar", "bass", "drums", "keys", "foh"}));
    // A single crew member makes no crew group, so foh appears in the all-call alone.
    EXPECT_EQ(groupLines(rehearsal),
              (Ids{"band: vocals guitar bass drums keys", "all-call: vocals guitar bass drums keys foh"}));
    auto buttons = buttonLines(rehearsal);
    // Five musicians with two buttons each plus one for foh. Its all-call moves up to position 1,
    // since positions count the buttons a role really has.
    EXPECT_EQ(buttons.size(), 11u);
    EXPECT_EQ(buttons.back(), "btn-foh-all-call@1");
    EXPECT_EQ(fieldLines(rehearsal), (Ids{"key=סולם", "notes=הערות", "col-foh=סאונד"}));
}

TEST(ShowTemplates, SmallBlueprints) {
    // One musician and one crew role: no band or crew group, but an all-call of both.
    auto pair = ST::build({{{"drums", 1}}, {"stage"}, {}, {}});
    EXPECT_EQ(groupLines(pair), (Ids{"all-call: drums stage"}));
    // With no section groups, the all-call is each role's first button and takes position 1.
    EXPECT_EQ(buttonLines(pair), (Ids{"btn-drums-all-call@1", "btn-stage-all-call@1"}));
    EXPECT_EQ(fieldLines(pair), (Ids{"key=סולם", "notes=הערות"}));

    auto single = ST::build({{{"vocals", 1}}, {}, {}, {}});
    EXPECT_EQ(roleIds(single), Ids{"vocals"});
    // One role alone has nobody to call, so neither an all-call nor a button is made.
    EXPECT_TRUE(single.groups.empty());
    EXPECT_TRUE(single.buttons.empty());
}

TEST(ShowTemplates, CountsAndUnknownIds) {
    // Guitar's 20 is cut to 12, counts of 0 and -2 give no roles, and unknown ids are skipped. A
    // repeated crew id counts once, which leaves 12 + 1 = 13 roles.
    auto many = ST::build(
        {{{"guitar", 20}, {"bass", 0}, {"drums", -2}, {"kazoo", 1}}, {"foh", "foh", "nope"}, {}, {}});
    auto ids = roleIds(many);
    ASSERT_EQ(ids.size(), 13u);
    EXPECT_EQ(ids.front(), "guitar-1");
    EXPECT_EQ(ids[11], "guitar-12");
    EXPECT_EQ(many.roles[11].name, "גיטרה 12");
    EXPECT_EQ(ids.back(), "foh");
    EXPECT_EQ(groupLines(many).size(), 2u); // band and all-call; a single crew id makes no crew group
    // Musician pairs are not merged: listing one twice repeats its roles.
    EXPECT_EQ(roleIds(ST::build({{{"keys", 1}, {"keys", 1}}, {}, {}, {}})), (Ids{"keys", "keys"}));
}

TEST(ShowTemplates, CustomRoles) {
    // Names and columns are trimmed, and an entry with a blank name or a count of 0 gives no role.
    // Crew entries give one role each whatever their count, so the 5 is ignored.
    auto r = ST::build(
        {{},
         {},
         {{"  בנג'ו \n", 2, std::string("unused")}, {"   ", 3, std::nullopt}, {"חליל", 0, std::nullopt}},
         {{" עוזר במה ", 5, std::string("  במה ")}, {"צלם", 1, std::string("  ")}}});
    // Musicians and crew share one counter, so crew goes on at 3. The skipped entries use up no
    // number.
    EXPECT_EQ(roleIds(r), (Ids{"custom-m-1", "custom-m-2", "custom-c-3", "custom-c-4"}));
    EXPECT_EQ(r.roles[0].name, "בנג'ו 1");
    EXPECT_EQ(r.roles[1].name, "בנג'ו 2");
    EXPECT_EQ(r.roles[2].name, "עוזר במה");
    EXPECT_EQ(groupLines(r), (Ids{"band: custom-m-1 custom-m-2", "crew: custom-c-3 custom-c-4",
                                  "all-call: custom-m-1 custom-m-2 custom-c-3 custom-c-4"}));
    // The musician's column is ignored and the blank one of the second crew role adds nothing, so
    // one custom column remains.
    EXPECT_EQ(fieldLines(r), (Ids{"key=סולם", "notes=הערות", "col-custom-c-3=במה"}));
}

TEST(ShowTemplates, CustomColoursAvoidThoseInUse) {
    auto blueprint = builtin("band-full").blueprint;
    blueprint.customMusicians = {{"א", 3, std::nullopt}};
    blueprint.customCrew = {{"ב", 1, std::nullopt}};
    auto r = ST::build(blueprint);
    // Twelve template roles, three custom musicians and one custom crew role. Custom musicians
    // come right after the six standard ones, at indexes 6 to 8, and the custom crew role comes
    // last.
    ASSERT_EQ(r.roles.size(), 16u);
    // Each custom role takes the first free colour from the list, where free means not worn by a
    // role built before it.
    EXPECT_EQ(r.roles[6].color, "#EF4444");
    EXPECT_EQ(r.roles[7].color, "#F97316");
    EXPECT_EQ(r.roles[8].color, "#EAB308"); // lighting wears it only later
    EXPECT_EQ(r.roles[15].id, "custom-c-4");
    EXPECT_EQ(r.roles[15].color, "#22C55E"); // now lighting's #EAB308 is taken

    // With all ten taken the colour cycles by the custom counter.
    auto cycled = ST::build({{}, {}, {{"x", 11, std::nullopt}}, {}});
    EXPECT_EQ(cycled.roles[0].color, "#EF4444");
    EXPECT_EQ(cycled.roles[9].color, "#64748B");
    // The counter starts at 1, so the eleventh custom role gets index 11 % 10 = 1, the second
    // colour and not the first.
    EXPECT_EQ(cycled.roles[10].color, ST::customColors()[11 % 10]);
}

TEST(ShowTemplates, ColumnsAreCappedAtTwelve) {
    // Eleven crew columns plus key and notes would make 13. The cap of 12 leaves room for ten, so
    // the column of custom-c-11 is the one dropped.
    ST::Blueprint blueprint;
    for (int i = 0; i < 11; ++i)
        blueprint.customCrew.push_back({"צוות " + std::to_string(i), 1, "עמודה " + std::to_string(i)});
    auto r = ST::build(blueprint);
    ASSERT_EQ(r.setlistFields.size(), 12u);
    EXPECT_EQ(r.setlistFields.back().id, "col-custom-c-10");
}

// Roles, groups, buttons and columns come from the template. The show keeps its id, name, cues,
// setlist, live state and advance mode.
TEST(ShowTemplates, ApplyKeepsWhatTheShowOwns) {
    ShowConfig show = emptyShow();
    show.roles = {role("old")};
    show.cues = std::vector<StageCue>{{"cue", "כניסה", std::nullopt, "__all__", "#000000", false, 0}};
    show.setlistFields = std::vector<SetlistField>{{"col-video", "וידאו"}};
    // This row has values for columns that stay and for col-video, which the new template lacks,
    // so one part must survive and the other must go.
    SetlistItem both = song("s1");
    both.values = std::map<std::string, std::string>{{"key", "Am"}, {"notes", "שקט"}, {"col-video", "מסך"}};
    // This row loses its single value, which tests that values then becomes absent instead of an
    // empty map.
    SetlistItem videoOnly = song("s2");
    videoOnly.values = std::map<std::string, std::string>{{"col-video", "מסך"}};
    show.setlist = std::vector<SetlistItem>{both, videoOnly, song("s3")};
    show.setlistLive = SetlistLiveState{"s1", std::nullopt, {}, {}, 5};
    // Layouts are keyed by role id, and this one belongs to "old", a role the template replaces.
    show.layouts = std::map<std::string, RoleLayout>{{"old", {{"t", TileLayout{0, 0, 0.5, 0.5, {}, {}}}}}};
    show.setlistAdvance = SetlistAdvanceMode::firstUnplayed;

    auto result = ST::build({{{"vocals", 1}}, {"stage"}, {}, {}}); // fields key and notes only
    auto applied = ST::apply(result, show);
    EXPECT_EQ(applied.id, show.id);
    EXPECT_EQ(applied.name, show.name);
    EXPECT_EQ(applied.roles, result.roles);
    EXPECT_EQ(applied.groups, result.groups);
    EXPECT_EQ(applied.buttons, result.buttons);
    EXPECT_EQ(applied.setlistFields, result.setlistFields);
    EXPECT_EQ(applied.cues, show.cues);
    EXPECT_EQ(applied.setlistLive, show.setlistLive);
    EXPECT_EQ(applied.setlistAdvance, show.setlistAdvance);
    // The layouts are removed altogether, not left behind under ids that no longer name a role.
    EXPECT_FALSE(applied.layouts);
    ASSERT_TRUE(applied.setlist);
    const auto& items = *applied.setlist;
    // col-video is gone while the texts under key and notes are untouched.
    EXPECT_EQ(items[0].values, (std::map<std::string, std::string>{{"key", "Am"}, {"notes", "שקט"}}));
    EXPECT_FALSE(items[1].values);
    EXPECT_FALSE(items[2].values);
    EXPECT_EQ(items[0].title, both.title);

    // A show without setlist or columns gets the columns and still no setlist.
    auto bare = ST::apply(result, emptyShow());
    EXPECT_FALSE(bare.setlist);
    ASSERT_TRUE(bare.setlistFields);
    EXPECT_EQ(bare.setlistFields->size(), 2u);
}

} // namespace
