/*
 * Checks the edits a setlist goes through before they reach the engine: columns added, renamed and
 * removed, and items created, replaced, moved, appended and deleted. The operations take the
 * current lists and hand back new ones; an edit with nothing to do gives no value, so a caller has
 * to look at the optional first. The caller holds the state: the result of one edit is passed in
 * as the base of the next, which the tests on quick edits and on a removed column play through.
 * Drawn ids are compared by pattern, since their digits are not known beforehand.
 */
#include "OVFoundation/Text.hpp"
#include "OrvantaMac/SetlistCore/SetlistEditing.hpp"
#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace ov;
using namespace ov::setlisttest;

namespace {

// Reduces a list to its ids in list order, repeats included, so one comparison covers order, count
// and duplicates.
std::vector<std::string> idsOf(const std::vector<SetlistItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    return ids;
}

// addField hands back three things that have to agree: the new field, the whole new column list,
// and the typed label as it was before the cut.
TEST(SetlistEditingAddField, TrimsCutsAndNamesTheNewColumn) {
    // Each of these letters takes two bytes in UTF-8, so a cut at 60 bytes would leave 30 letters
    // where 60 are expected.
    const std::string hebrew70 = [] {
        std::string s;
        for (int i = 0; i < 70; ++i)
            s += "\u05E9"; // ש
        return s;
    }();
    // A family emoji is one grapheme of seven code points; cutting inside it would leave half a person.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    // 59 letters and the family make exactly 60 graphemes, so only the "b" falls off. Counted in
    // code points the text before the "b" is already 59 + 7 = 66 long, and a cut at 60 would split
    // the family.
    std::string emoji59 = std::string(59, 'a') + family + "b";
    struct Case {
        const char* name;
        std::string typed;
        // No value means that addField refuses the typed text and makes no column.
        std::optional<std::string> label;
        // The typed text after trimming but before the cut: for 70 letters the label has 60 and
        // this still has 70.
        std::optional<std::string> message;
    };
    // Trimming takes spaces, tabs, the no-break space U+00A0 and the em space U+2003 from both
    // ends. A line break is kept, and so are blanks between words.
    const Case cases[] = {
        {"spaces and tabs around", " \tKey\u00A0 ", "Key", "Key"},
        {"inner blanks stay", "Who  opens", "Who  opens", "Who  opens"},
        {"a line break is not trimmed", "Key\n", "Key\n", "Key\n"},
        {"blank", " \t\u00A0\u2003", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"70 Hebrew letters cut to 60", hebrew70, ov::text::prefixGraphemes(hebrew70, 60), hebrew70},
        {"an emoji sequence stays whole", emoji59, std::string(59, 'a') + family, emoji59},
    };
    const std::vector<SetlistField> fields = {{"field-1", "Key"}};
    for (const auto& c : cases) {
        const auto added = SetlistEditing::addField(fields, c.typed);
        ASSERT_EQ(added.has_value(), c.label.has_value()) << c.name;
        if (!added) continue;
        EXPECT_EQ(added->field.label, *c.label) << c.name;
        EXPECT_EQ(added->typedLabel, *c.message) << c.name;
        // The id is "field-" and eight uppercase hex digits. It is new on each call, so only its
        // form can be checked.
        EXPECT_TRUE(std::regex_match(added->field.id, std::regex("^field-[0-9A-F]{8}$"))) << added->field.id;
        ASSERT_EQ(added->fields.size(), 2u) << c.name;
        EXPECT_EQ(added->fields[0], fields[0]) << c.name;
        EXPECT_EQ(added->fields[1], added->field) << c.name;
    }
    // The expected label in the table is made with prefixGraphemes itself; counting the result
    // checks the limit of 60 by a second way.
    EXPECT_EQ(ov::text::graphemeCount(SetlistEditing::addField({}, hebrew70)->field.label), 60u);
    // No count or repeat check here: a 13th column or a repeated label goes to the engine's validation.
    std::vector<SetlistField> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back({"f" + std::to_string(i), "Key"});
    EXPECT_EQ(SetlistEditing::addField(twelve, "Key")->fields.size(), 13u);
}

// renameField hands back the whole column list with one label changed, or no value when nothing
// would change. The full lists are compared, so a changed neighbour or a changed order fails too.
TEST(SetlistEditingRenameField, ReplacesOneLabelInPlace) {
    const std::vector<SetlistField> fields = {{"a", "Key"}, {"b", "Notes"}, {"c", "Who"}};
    const std::string long70(70, 'x');
    struct Case {
        const char* name;
        std::string id;
        std::string typed;
        std::optional<std::vector<SetlistField>> result;
    };
    // Unlike addField, a rename does not shorten: 70 letters stay 70. Trimming comes before the
    // comparison with the old label, so " Notes " counts as unchanged.
    const Case cases[] = {
        {"renamed and trimmed", "b", "\tCues ",
         std::vector<SetlistField>{{"a", "Key"}, {"b", "Cues"}, {"c", "Who"}}},
        {"not cut", "a", long70, std::vector<SetlistField>{{"a", long70}, {"b", "Notes"}, {"c", "Who"}}},
        {"unchanged after trimming", "b", " Notes ", std::nullopt},
        {"blank", "b", " \t", std::nullopt},
        {"column gone", "z", "New", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetlistEditing::renameField(fields, c.id, c.typed), c.result) << c.name;
}

TEST(SetlistEditingRemoveField, DropsTheColumnAndItsValuesEverywhere) {
    const std::vector<SetlistField> fields = {{"a", "Key"}, {"b", "Notes"}};
    // The four items cover the ways an item can meet the removal of "a": values under both
    // columns, under "a" alone, none at all, and under "b" alone.
    const std::vector<SetlistItem> items = {withValues(song("s1"), {{"a", "C"}, {"b", "slow"}}),
                                            withValues(song("s2"), {{"a", "D"}}), song("s3"),
                                            withValues(song("s4"), {{"b", "fast"}})};
    const auto change = SetlistEditing::removeField(fields, items, "a");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->fields, (std::vector<SetlistField>{{"b", "Notes"}}));
    ASSERT_TRUE(change->items);
    const auto& out = *change->items;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].values, (std::map<std::string, std::string>{{"b", "slow"}}));
    EXPECT_FALSE(out[1].values.has_value()) << "an item left without values has none at all";
    EXPECT_FALSE(out[2].values.has_value());
    EXPECT_EQ(out[3], items[3]);

    // An empty list is written back as an empty list; a column already gone changes nothing.
    const auto onEmpty = SetlistEditing::removeField(fields, {}, "b");
    // The items member has to be set even though the list is empty: a member without a value means
    // "not changed", as the test of applyTo below shows.
    ASSERT_TRUE(onEmpty && onEmpty->items);
    EXPECT_TRUE(onEmpty->items->empty());
    EXPECT_EQ(SetlistEditing::removeField(fields, items, "gone"), std::nullopt);
}

TEST(SetlistEditingItems, ReplaceDeleteAppendAndMove) {
    // Two items share the id "a" on purpose, to show that replacing and deleting go by id and do
    // not stop at the first match.
    const std::vector<SetlistItem> items = {song("a"), divider("d"), song("b"), song("a", "second a")};
    SetlistItem edited = song("a", "edited");
    const auto replaced = SetlistEditing::replaceItems(items, edited);
    ASSERT_TRUE(replaced);
    EXPECT_EQ((*replaced)[0], edited);
    EXPECT_EQ((*replaced)[3], edited) << "every item with the id";
    EXPECT_EQ((*replaced)[2], items[2]);
    EXPECT_EQ(SetlistEditing::replaceItems(items, song("gone")), std::nullopt);

    // Both items with the id "a" go at once, which leaves the divider and "b".
    EXPECT_EQ(idsOf(*SetlistEditing::deleteItem(items, "a")), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(SetlistEditing::deleteItem(items, "gone"), std::nullopt);

    EXPECT_EQ(idsOf(SetlistEditing::appendItems(items, std::vector{song("n")})),
              (std::vector<std::string>{"a", "d", "b", "a", "n"}));

    struct MoveCase {
        const char* name;
        std::string id;
        int step;
        std::optional<std::vector<std::string>> ids;
    };
    const std::vector<SetlistItem> abc = {song("a"), song("b"), song("c")};
    // A move that would leave the list gives no value instead of stopping at the end. The steps of
    // 2^30 check that a large step is neither clamped nor wrapped back to a valid position.
    const MoveCase moves[] = {
        {"down", "a", 1, std::vector<std::string>{"b", "a", "c"}},
        {"up", "c", -1, std::vector<std::string>{"a", "c", "b"}},
        {"first up", "a", -1, std::nullopt},
        {"last down", "c", 1, std::nullopt},
        {"unknown", "z", 1, std::nullopt},
        {"far beyond the end", "a", 1 << 30, std::nullopt},
        {"far before the start", "c", -(1 << 30), std::nullopt},
    };
    for (const auto& m : moves) {
        auto moved = SetlistEditing::moveItem(abc, m.id, m.step);
        // Turns the moved list into ids but keeps "no move" apart from a list, so both outcomes
        // compare in one line.
        EXPECT_EQ(moved ? std::optional(idsOf(*moved)) : std::nullopt, m.ids) << m.name;
    }
}

// Quick edits made before the engine answers each build on the result of the one before, as the model's
// edit base hands it on.
TEST(SetlistEditingItems, QuickEditsBuildOnEachOther) {
    const std::vector<SetlistField> fields;
    std::vector<SetlistItem> base = {song("a"), song("b"), song("c"), song("d")};

    auto first = SetlistEditing::newSong("One", "", {}, fields, base);
    base = SetlistEditing::appendItems(base, std::vector{*first});
    auto second = SetlistEditing::newSong("Two", "", {}, fields, base);
    base = SetlistEditing::appendItems(base, std::vector{*second});
    // The second song is made from a base that already holds the first; their ids must differ, or
    // a later edit by id would hit both.
    EXPECT_NE(first->id, second->id);
    ASSERT_EQ(base.size(), 6u);
    EXPECT_EQ(base[4].title, "One");
    EXPECT_EQ(base[5].title, "Two");

    base = *SetlistEditing::deleteItem(base, "b");
    base = *SetlistEditing::deleteItem(base, "c");
    EXPECT_EQ(idsOf(base), (std::vector<std::string>{"a", "d", first->id, second->id}));

    // Three steps carry "a" from index 0 to index 3, past "d", "One" and "Two". The list has four
    // items, so one more step has nowhere to go.
    for (int i = 0; i < 3; ++i)
        base = *SetlistEditing::moveItem(base, "a", +1);
    EXPECT_EQ(idsOf(base), (std::vector<std::string>{"d", first->id, second->id, "a"}));
    EXPECT_EQ(SetlistEditing::moveItem(base, "a", +1), std::nullopt);
}

// A row shows the columns of the last pulled show; a column removed since is already gone from the edit base
// while its removal is on its way. The row's save must not bring a value under it back into the show.
TEST(SetlistEditingItems, ARowSavedAfterAColumnRemovalKeepsOnlyTheBaseColumns) {
    const std::vector<SetlistField> shown = {{"k", "Key"}, {"n", "Notes"}};
    const std::vector<SetlistItem> pulled = {withValues(song("a", "A"), {{"k", "C"}, {"n", "slow"}}),
                                             withValues(divider("d", std::nullopt, "Break"), {{"n", "x"}}),
                                             withValues(song("b", "B"), {{"n", "fast"}})};
    const auto removal = SetlistEditing::removeField(shown, pulled, "n");
    ASSERT_TRUE(removal && removal->fields && removal->items);
    // These refer into `removal`, which has to stay alive and unchanged for as long as they are
    // used.
    const std::vector<SetlistField>& baseFields = *removal->fields;
    const std::vector<SetlistItem>& baseItems = *removal->items;

    // The row still shows both columns.
    SetlistRowEditor row(pulled[0]);
    row.draft.title = "A2";
    row.draft.values["k"] = "D";
    const auto rowSave = row.save(shown);
    ASSERT_TRUE(rowSave);
    // The saved row really does carry a value under the removed column. Without this check the
    // cases below could pass with nothing to filter.
    ASSERT_TRUE(rowSave->values && rowSave->values->contains("n"));

    struct Case {
        const char* name;
        SetlistItem edited; // as the row saves it against the shown columns
        std::optional<std::map<std::string, std::string>> values;
    };
    const Case cases[] = {
        {"a value under the remaining column stays", *rowSave,
         std::map<std::string, std::string>{{"k", "D"}}},
        {"nothing left: no values at all", withValues(song("b", "B2"), {{"n", "faster"}}), std::nullopt},
        {"a divider's stored values too", withValues(divider("d", true, "Pause"), {{"n", "x"}}),
         std::nullopt},
        {"an item without values", song("b", "B3"), std::nullopt},
    };
    for (const auto& c : cases) {
        // The third argument is the column list of the edit base: values under a column that is
        // not in it are left out of the edited item. When none remain, the item has no values
        // member rather than an empty map.
        const auto saved = SetlistEditing::replaceItems(baseItems, c.edited, baseFields);
        ASSERT_TRUE(saved) << c.name;
        const auto it = std::find_if(saved->begin(), saved->end(),
                                     [&](const SetlistItem& item) { return item.id == c.edited.id; });
        ASSERT_NE(it, saved->end()) << c.name;
        EXPECT_EQ(it->values, c.values) << c.name;
        EXPECT_EQ(it->title, c.edited.title) << c.name;
        // Looks at the whole list, not just the edited item, so the removed column cannot come
        // back through a neighbour.
        for (const auto& item : *saved)
            EXPECT_FALSE(item.values && item.values->contains("n")) << c.name << ": " << item.id;
    }
    EXPECT_EQ(SetlistEditing::replaceItems(baseItems, song("gone"), baseFields), std::nullopt);
}

TEST(SetlistEditingNewItems, DividerAndSongFromTheAddForm) {
    const SetlistItem divider = SetlistEditing::newDivider(std::vector{song("x")});
    EXPECT_TRUE(std::regex_match(divider.id, std::regex("^div-[0-9A-F]{8}$"))) << divider.id;
    // The title is set but empty, which is different from having no title.
    EXPECT_EQ(divider.title, std::optional<std::string>(""));
    EXPECT_EQ(divider.divider, true);
    EXPECT_FALSE(divider.durationSec || divider.values || divider.playable);

    const std::vector<SetlistField> fields = {{"k", "Key"}, {"n", "Notes"}};
    struct Case {
        const char* name;
        std::string title, duration;
        std::map<std::string, std::string> values;
        // No value means that newSong makes no song at all; a blank title is the one cause in this
        // table.
        std::optional<std::string> expectTitle;
        std::optional<double> expectDuration;
        std::optional<std::map<std::string, std::string>> expectValues;
    };
    // "3:30" is 3 * 60 + 30 = 210 seconds, and a bare "4" is read as minutes, so 240. Letters give
    // a song without a duration instead of refusing it. A blank value is dropped, while " C minor
    // " keeps its blanks, because values are not trimmed.
    const Case cases[] = {
        {"trimmed title, m:ss, blank value dropped",
         " \tBallad\u00A0",
         "3:30",
         {{"k", ""}, {"n", " \t"}},
         "Ballad",
         210,
         std::nullopt},
        {"value kept as typed",
         "Song",
         "",
         {{"k", " C minor "}},
         "Song",
         std::nullopt,
         std::map<std::string, std::string>{{"k", " C minor "}}},
        {"letters for a duration", "Song", "abc", {}, "Song", std::nullopt, std::nullopt},
        {"a value under a column removed meanwhile",
         "Song",
         "4",
         {{"gone", "x"}, {"n", "y"}},
         "Song",
         240,
         std::map<std::string, std::string>{{"n", "y"}}},
        {"only a removed column's value", "Song", "", {{"gone", "x"}}, "Song", std::nullopt, std::nullopt},
        {"blank title", " \t\u2003", "3:30", {{"k", "C"}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto song = SetlistEditing::newSong(c.title, c.duration, c.values, fields, {});
        ASSERT_EQ(song.has_value(), c.expectTitle.has_value()) << c.name;
        if (!song) continue;
        EXPECT_TRUE(std::regex_match(song->id, std::regex("^song-[0-9A-F]{8}$"))) << song->id;
        EXPECT_EQ(song->title, c.expectTitle) << c.name;
        EXPECT_EQ(song->durationSec, c.expectDuration) << c.name;
        EXPECT_EQ(song->values, c.expectValues) << c.name;
        // A song leaves both flags unset instead of storing false.
        EXPECT_FALSE(song->divider.has_value() || song->playable.has_value()) << c.name;
    }
}

// The change of an operation lands in the engine's edit record through its optional members.
TEST(SetlistEditingChange, WritesOnlyWhatChanged) {
    // applyTo has to work with a type declared inside this test, so it finds the two members by
    // their names and needs nothing else of the engine's record.
    struct Edit {
        std::optional<std::vector<SetlistField>> setlistFields;
        std::optional<std::vector<SetlistItem>> setlist;
    };
    // The columns are filled in beforehand to show that a change of items alone leaves them
    // standing.
    Edit edit{std::vector<SetlistField>{{"a", "Key"}}, std::nullopt};
    SetlistChange itemsOnly{std::nullopt, std::vector{song("s")}};
    itemsOnly.applyTo(edit);
    EXPECT_EQ(edit.setlistFields, (std::vector<SetlistField>{{"a", "Key"}}));
    EXPECT_EQ(edit.setlist, std::vector{song("s")});
    // Two lists that are set but empty overwrite what the record holds. That is how a setlist is
    // cleared, and why "empty" and "no value" must not be mixed up.
    SetlistChange both{std::vector<SetlistField>{}, std::vector<SetlistItem>{}};
    both.applyTo(edit);
    EXPECT_EQ(edit.setlistFields, std::vector<SetlistField>{});
    EXPECT_EQ(edit.setlist, std::vector<SetlistItem>{});
}

} // namespace
