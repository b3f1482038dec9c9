/*
 * Checks how the editable texts of a setlist row are loaded from an item, compared with it and
 * saved back, and how an open row takes in a new version of its item while edits are unsaved. The
 * first tests use RowDraft alone, passing the item to each call. The rest drive SetlistRowEditor,
 * which holds the item itself: a test changes row.draft, may call save, then hands an item to
 * itemChanged and checks the Update and the draft. The item save returns does not become the row's
 * base until itemChanged brings it back.
 */
#include "OVDomain/ShowTexts.hpp"
#include "OrvantaMac/SetlistCore/SetlistRowDraft.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

using namespace ov;
using namespace ov::setlisttest;
using Values = std::map<std::string, std::string>;

namespace {

// The only columns the tests know. A value under another key, such as "old" in storedSong, is
// loaded into the draft but ignored by dirty and dropped when a song is saved.
const std::vector<SetlistField> kFields = {{"k", "Key"}, {"n", "Notes"}};

// The item as the station stores it: its texts cleaned as every show's are on their way in.
SetlistItem storedByTheStation(const SetlistItem& item) {
    // ShowTexts::clean works on a whole show, so the item goes in as a one-item setlist and is
    // read back from the front.
    ShowConfig show;
    show.setlist = std::vector<SetlistItem>{item};
    ShowTexts::clean(show);
    return show.setlist->front();
}

// The song most RowDraft cases start from. Its 225 seconds load as "3:45" (3 * 60 + 45), and its
// "old" value lies outside kFields on purpose, so each song saved from it also shows that value
// being dropped.
SetlistItem storedSong() {
    return withValues(song("s", "Song", 225), {{"k", "C"}, {"old", "x"}});
}

TEST(SetlistRowDraft, LoadShowsTheItem) {
    const RowDraft draft = RowDraft::load(storedSong());
    EXPECT_EQ(draft.title, "Song");
    EXPECT_EQ(draft.duration, "3:45");
    EXPECT_EQ(draft.values, (Values{{"k", "C"}, {"old", "x"}}));
    EXPECT_FALSE(draft.playable);

    // An item with nothing but an id must load as a default draft. Absent texts become empty
    // strings and an absent switch becomes false, so the draft alone cannot tell absent from
    // empty.
    SetlistItem bare;
    bare.id = "b";
    const RowDraft empty = RowDraft::load(bare);
    EXPECT_EQ(empty, RowDraft{});
    EXPECT_TRUE(RowDraft::load(divider("p", true, "Break")).playable);
    // A stored duration of zero is shown as an empty field, the same as no duration, and not as
    // "0:00".
    EXPECT_EQ(RowDraft::load(song("z", "Z", 0)).duration, "");
}

// The comparison is made on the text as typed, with no trimming or parsing first. So " Song" is
// dirty against "Song", although save would trim it back to the same title.
TEST(SetlistRowDraft, DirtyComparesWhatTheRowShowsExactly) {
    struct Case {
        const char* name;
        SetlistItem item;
        // A plain function pointer, so the lambdas in the table cannot capture anything. Each gets
        // the loaded draft by value and returns the edited copy.
        RowDraft (*edit)(RowDraft);
        bool dirty;
    };
    const Case cases[] = {
        {"as loaded", storedSong(), [](RowDraft d) { return d; }, false},
        {"title changed", storedSong(),
         [](RowDraft d) {
             d.title = "Other";
             return d;
         },
         true},
        {"blanks around the title count", storedSong(),
         [](RowDraft d) {
             d.title = " Song";
             return d;
         },
         true},
        {"duration text changed", storedSong(),
         [](RowDraft d) {
             d.duration = "03:45";
             return d;
         },
         true},
        {"a column value changed", storedSong(),
         [](RowDraft d) {
             d.values["n"] = "slow";
             return d;
         },
         true},
        {"an emptied value", storedSong(),
         [](RowDraft d) {
             // Emptying "k" is an edit because the item holds "C" there. An empty "n" further down
             // is not, because the item has no "n" and a missing value compares as empty.
             d.values["k"] = "";
             return d;
         },
         true},
        {"an empty entry reads as absent", storedSong(),
         [](RowDraft d) {
             d.values["n"] = "";
             return d;
         },
         false},
        {"a value outside the columns does not count", storedSong(),
         [](RowDraft d) {
             d.values["old"] = "y";
             return d;
         },
         false},
        {"the switch does not count for a song", storedSong(),
         [](RowDraft d) {
             // The switch belongs to dividers. For a song it must not make the row dirty, whatever
             // the draft holds.
             d.playable = true;
             return d;
         },
         false},
        {"an absent title reads as empty", song("t", std::string()), [](RowDraft d) { return d; }, false},
        {"divider text", divider("d", std::nullopt, "Act I"),
         [](RowDraft d) {
             d.title = "Act II";
             return d;
         },
         true},
        {"divider switch", divider("d"),
         [](RowDraft d) {
             // A divider without a stored flag loads with the switch off, so turning it on is a
             // change. A stored false loads the same way, which is why the next case is clean
             // without any edit.
             d.playable = true;
             return d;
         },
         true},
        {"divider switch off again", divider("d", false), [](RowDraft d) { return d; }, false},
        {"a divider has no duration or values to edit", divider("d"),
         [](RowDraft d) {
             // For a divider only the text and the switch are compared. Duration and values in its
             // draft are ignored even when they differ from the item.
             d.duration = "1:00";
             d.values["k"] = "x";
             return d;
         },
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.edit(RowDraft::load(c.item)).dirty(c.item, kFields), c.dirty) << c.name;
}

TEST(SetlistRowDraft, SaveTrimsParsesAndCleans) {
    struct Case {
        const char* name;
        SetlistItem item;
        RowDraft (*edit)(RowDraft);
        // No value means the row must not be saved at all. Otherwise this is the complete item
        // expected, so a field that save wrongly keeps or loses fails the comparison.
        std::optional<SetlistItem> saved;
    };
    const Case cases[] = {
        {"4:05", storedSong(),
         [](RowDraft d) {
             // Minutes and seconds: 4 * 60 + 5 gives the expected 245.
             d.duration = "4:05";
             return d;
         },
         withValues(song("s", "Song", 245), {{"k", "C"}})},
        {"3,5 minutes", storedSong(),
         [](RowDraft d) {
             // A number without a colon is read as minutes, and a comma works as the decimal mark:
             // 3.5 * 60 gives 210 seconds.
             d.duration = "3,5";
             return d;
         },
         withValues(song("s", "Song", 210), {{"k", "C"}})},
        {"letters drop the stored duration", storedSong(),
         [](RowDraft d) {
             // Text that is no duration clears the stored one. The expected song has no duration,
             // so the old 225 seconds are not quietly kept.
             d.duration = "soon";
             return d;
         },
         withValues(song("s", "Song"), {{"k", "C"}})},
        {"title trimmed of spaces and tabs", storedSong(),
         [](RowDraft d) {
             // The title ends in a no-break space, which must be trimmed like the ordinary space
             // and the tab in front.
             d.title = "\t New\u00A0";
             return d;
         },
         withValues(song("s", "New", 225), {{"k", "C"}})},
        {"blank title is not saved", storedSong(),
         [](RowDraft d) {
             d.title = " \t ";
             return d;
         },
         std::nullopt},
        {"blank values dropped, none left", storedSong(),
         [](RowDraft d) {
             // When no value is left, the saved song must equal one that never had values.
             d.values = {{"k", " "}, {"n", ""}};
             return d;
         },
         song("s", "Song", 225)},
        {"a value keeps its blanks", storedSong(),
         [](RowDraft d) {
             // Values are not trimmed as titles are. A value is dropped when it is blank as a
             // whole, but one with text keeps its outer blanks.
             d.values["n"] = " slow ";
             return d;
         },
         withValues(song("s", "Song", 225), {{"k", "C"}, {"n", " slow "}})},
        {"values of removed columns are dropped", storedSong(), [](RowDraft d) { return d; },
         withValues(song("s", "Song", 225), {{"k", "C"}})},
        {"playable divider without text is not saved", divider("d", true, "Break"),
         [](RowDraft d) {
             d.title = "  ";
             return d;
         },
         std::nullopt},
        {"plain divider with empty text", divider("d", true, "Break"),
         [](RowDraft d) {
             d.title = "";
             // With the switch off an empty text is allowed, while the playable divider in the
             // case above needs one. Switching off is saved as no flag at all, not as false.
             d.playable = false;
             return d;
         },
         divider("d", std::nullopt, "")},
        {"divider switched on", divider("d", std::nullopt, "Break"),
         [](RowDraft d) {
             d.title = " Break\t";
             d.playable = true;
             return d;
         },
         divider("d", true, "Break")},
        {"a divider keeps its stored duration and values", timed(withValues(divider("d"), {{"k", "x"}}), 30),
         [](RowDraft d) {
             // The draft's duration and values are not written for a divider, so its 30 seconds
             // and its "k" must come through from the item untouched.
             d.title = "Pause";
             return d;
         },
         timed(withValues(divider("d", std::nullopt, "Pause"), {{"k", "x"}}), 30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.edit(RowDraft::load(c.item)).save(c.item, kFields), c.saved) << c.name;
}

TEST(SetlistRowEditor, AnUneditedRowFollowsItsItem) {
    SetlistRowEditor row(storedSong());
    // A pending delete confirmation was given for the item as it stood, so reloading the row must
    // clear it.
    row.confirmDelete = true;
    SetlistItem imported = storedSong();
    imported.title = "Renamed in the file";
    EXPECT_EQ(row.itemChanged(imported, kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_EQ(row.draft.title, "Renamed in the file");
    EXPECT_FALSE(row.dirty(kFields));
    EXPECT_FALSE(row.confirmDelete);
    EXPECT_FALSE(row.changedUnderEdits());
    EXPECT_EQ(row.itemChanged(imported, kFields), SetlistRowEditor::Update::unchanged);
}

TEST(SetlistRowEditor, UnsavedEditsStayWhenTheItemChangesUnderThem) {
    SetlistRowEditor row(storedSong());
    row.draft.title = "My edit";
    row.draft.values["n"] = "slow";
    // Another device changed the duration and a value the operator did not touch, and the title they did.
    SetlistItem synced = withValues(song("s", "Their title", 300), {{"k", "D"}, {"old", "x"}});
    EXPECT_EQ(row.itemChanged(synced, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_EQ(row.draft.title, "My edit");
    EXPECT_EQ(row.draft.values.at("n"), "slow");
    EXPECT_EQ(row.draft.duration, "5:00") << "an untouched field follows the new item";
    EXPECT_EQ(row.draft.values.at("k"), "D");
    EXPECT_TRUE(row.changedUnderEdits());
    EXPECT_TRUE(row.dirty(kFields));
    // Both the item and the base move on to the synced version even though edits were kept. Later
    // comparisons and saves therefore start from it, while the flag still tells the operator that
    // something changed.
    EXPECT_EQ(row.item(), synced);
    EXPECT_EQ(row.base(), synced);
    // A save writes only the operator's own edits onto the item as it now stands.
    const auto saved = row.save(kFields);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, withValues(song("s", "My edit", 300), {{"k", "D"}, {"n", "slow"}}));

    // Reloading is the way to give up the edits: the draft is filled again from the current item
    // and the flag goes out.
    row.reload();
    EXPECT_EQ(row.draft, RowDraft::load(synced));
    EXPECT_FALSE(row.changedUnderEdits());
}

// Each field of a row with edits either keeps the operator's edit or follows the item that changed under it.
TEST(SetlistRowEditor, OnlyTheOperatorsFieldsSurviveAChangeUnderTheirEdits) {
    struct Case {
        const char* name;
        SetlistItem before;
        void (*edit)(RowDraft&);
        SetlistItem after;
        // The draft after the merge, written in the order title, duration, values, switch.
        RowDraft expected;
    };
    const Case cases[] = {
        {"an emptied value stays empty", withValues(song("s", "A", 60), {{"k", "C"}, {"n", "x"}}),
         [](RowDraft& d) { d.values["k"] = ""; }, withValues(song("s", "B", 60), {{"k", "C"}, {"n", "y"}}),
         RowDraft{"B", "1:00", {{"k", ""}, {"n", "y"}}, false}},
        {"a value removed elsewhere goes, an empty entry reads as absent",
         withValues(song("s", "A", 60), {{"k", "C"}}),
         [](RowDraft& d) {
             d.title = "Mine";
             // An empty entry for a column the item lacks is no edit, so it is not carried over.
             // Only the title keeps this row dirty, and "k" goes because the operator had not
             // touched it.
             d.values["n"] = "";
         },
         song("s", "A", 60), RowDraft{"Mine", "1:00", {}, false}},
        {"a value added elsewhere comes in", song("s", "A"), [](RowDraft& d) { d.duration = "2:00"; },
         withValues(song("s", "A"), {{"k", "E"}}), RowDraft{"A", "2:00", {{"k", "E"}}, false}},
        {"a duration removed elsewhere", song("s", "A", 60), [](RowDraft& d) { d.title = "Mine"; },
         song("s", "A"), RowDraft{"Mine", "", {}, false}},
        {"a divider's switch follows while its text is edited", divider("d", std::nullopt, "Act"),
         [](RowDraft& d) { d.title = "Act I"; }, divider("d", true, "Act"), RowDraft{"Act I", "", {}, true}},
        {"a divider's text follows while its switch is edited", divider("d", std::nullopt, "Act"),
         [](RowDraft& d) { d.playable = true; }, divider("d", std::nullopt, "Act II"),
         RowDraft{"Act II", "", {}, true}},
    };
    for (const auto& c : cases) {
        SetlistRowEditor row(c.before);
        c.edit(row.draft);
        EXPECT_EQ(row.itemChanged(c.after, kFields), SetlistRowEditor::Update::keptEdits) << c.name;
        EXPECT_EQ(row.draft, c.expected) << c.name;
        EXPECT_TRUE(row.changedUnderEdits()) << c.name;
    }

    // The operator typed exactly what arrived: nothing of their own is left to save.
    SetlistRowEditor row(song("s", "A", 60));
    row.draft.title = "B";
    EXPECT_EQ(row.itemChanged(song("s", "B", 60), kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_FALSE(row.dirty(kFields));
    EXPECT_FALSE(row.changedUnderEdits());
}

// The typed "3,5" is saved as 210 seconds and comes back as "3:30". The texts differ from the
// draft, yet the row must recognise its own save and reload instead of treating the old spelling
// as an unsaved edit.
TEST(SetlistRowEditor, ItsOwnNormalisedSaveReloadsTheRow) {
    SetlistRowEditor row(song("s", "Old", 60));
    row.draft.title = " Song ";
    row.draft.duration = "3,5";
    const auto saved = row.save(kFields);
    ASSERT_TRUE(saved);
    EXPECT_EQ(row.itemChanged(*saved, kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_EQ(row.draft.title, "Song");
    EXPECT_EQ(row.draft.duration, "3:30");
    EXPECT_FALSE(row.dirty(kFields));
}

TEST(SetlistRowEditor, TypingAfterASaveSurvivesItsReturn) {
    SetlistRowEditor row(song("s", "Old"));
    row.draft.title = "New";
    const auto saved = row.save(kFields);
    ASSERT_TRUE(saved);
    row.draft.title = "Newer";
    EXPECT_EQ(row.itemChanged(*saved, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_EQ(row.draft.title, "Newer");
    EXPECT_EQ(row.base(), *saved);
    EXPECT_FALSE(row.changedUnderEdits());
    EXPECT_TRUE(row.dirty(kFields));

    // Fields left alone since the save show their stored form; the one typed on stays as typed.
    SetlistRowEditor spelled(song("s", "Old", 60));
    spelled.draft.title = " Song ";
    spelled.draft.duration = "3,5";
    const auto first = spelled.save(kFields);
    ASSERT_TRUE(first);
    // Typed after the save, so it is the only edit left when the save returns. Title and duration
    // still hold the texts that were saved and may switch to their stored form.
    spelled.draft.values["k"] = "C";
    EXPECT_EQ(spelled.itemChanged(*first, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_EQ(spelled.draft, (RowDraft{"Song", "3:30", {{"k", "C"}}, false}));
    EXPECT_FALSE(spelled.changedUnderEdits());
    const auto second = spelled.save(kFields);
    EXPECT_EQ(second, withValues(song("s", "Song", 210), {{"k", "C"}}));
}

// Two saves in quick succession: the first one's return is the row's own doing, not a change under its edits.
TEST(SetlistRowEditor, AnEarlierSaveComingBackDoesNotFlagTheRow) {
    SetlistRowEditor row(song("s", "Old", 60));
    row.draft.title = "A";
    const auto first = row.save(kFields);
    ASSERT_TRUE(first);
    row.draft.title = "B";
    const auto second = row.save(kFields);
    ASSERT_TRUE(second);

    EXPECT_EQ(row.itemChanged(*first, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_FALSE(row.changedUnderEdits());
    EXPECT_EQ(row.draft.title, "B");
    EXPECT_EQ(row.base(), *first);

    EXPECT_EQ(row.itemChanged(*second, kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_FALSE(row.changedUnderEdits());
    EXPECT_EQ(row.draft.title, "B");
    EXPECT_FALSE(row.dirty(kFields));

    // The first save's stored form of a field saved again unchanged does not stop the second from
    // reloading the row.
    SetlistRowEditor spelled(song("s", "Old", 60));
    spelled.draft.duration = "3,5";
    const auto durationSave = spelled.save(kFields);
    ASSERT_TRUE(durationSave);
    // The second save still carries the duration typed as "3,5". The first save's return then
    // rewrites that field to "3:30", so the draft no longer holds the text the second save was
    // made from.
    spelled.draft.title = "Two";
    const auto titleSave = spelled.save(kFields);
    ASSERT_TRUE(titleSave);
    EXPECT_EQ(spelled.itemChanged(*durationSave, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_EQ(spelled.draft.duration, "3:30");
    EXPECT_EQ(spelled.itemChanged(*titleSave, kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_EQ(spelled.draft, (RowDraft{"Two", "3:30", {}, false}));

    // Saving the item back as it stood while an earlier save is still on its way is a real change.
    SetlistRowEditor back(song("s", "Old", 60));
    back.draft.title = "A";
    const auto away = back.save(kFields);
    ASSERT_TRUE(away);
    back.draft.title = "Old";
    const auto returned = back.save(kFields);
    ASSERT_TRUE(returned);
    // The result equals the item the row still holds, but save must return it all the same.
    // Without it the earlier "A" would arrive and stay.
    EXPECT_EQ(*returned, song("s", "Old", 60));
    EXPECT_EQ(back.itemChanged(*away, kFields), SetlistRowEditor::Update::keptEdits);
    EXPECT_FALSE(back.changedUnderEdits());
    EXPECT_EQ(back.itemChanged(*returned, kFields), SetlistRowEditor::Update::reloaded);
    EXPECT_EQ(back.draft.title, "Old");
}

TEST(SetlistRowEditor, ASaveThatChangesNothingShowsTheStoredForm) {
    SetlistRowEditor row(song("s", "Song", 225));
    row.draft.title = "Song\t";
    // 3.75 minutes is 225 seconds, the stored duration, and the trimmed title matches too. So save
    // returns nothing, as it does for a blank title, but here it also rewrites the draft to the
    // stored texts, which leaves the row clean.
    row.draft.duration = "3.75";
    EXPECT_TRUE(row.dirty(kFields));
    EXPECT_EQ(row.save(kFields), std::nullopt);
    EXPECT_EQ(row.draft.title, "Song");
    EXPECT_EQ(row.draft.duration, "3:45");
    EXPECT_FALSE(row.dirty(kFields));
}

// The station cleans the texts it stores; a row's save of text it cleans comes back in that form and is still
// the row's own save: the row shows it, Save is off, nothing changed under the edits.
TEST(SetlistRowEditor, ItsSaveComingBackAsTheStationCleansItReloadsTheRow) {
    struct Case {
        const char* name;
        SetlistItem item;
        void (*edit)(RowDraft&);
        RowDraft shown;
    };
    const Case cases[] = {
        {"a trailing line break", song("s", "Old", 60), [](RowDraft& d) { d.title = "Song\n"; },
         RowDraft{"Song", "1:00", {}, false}},
        {"an inner tab", song("s", "Old", 60), [](RowDraft& d) { d.title = "Intro\tOutro"; },
         RowDraft{"Intro Outro", "1:00", {}, false}},
        {"a line separator", song("s", "Old", 60), [](RowDraft& d) { d.title = "Intro\u2028Outro"; },
         RowDraft{"Intro Outro", "1:00", {}, false}},
        {"a bell and a direction override", song("s", "Old", 60),
         [](RowDraft& d) { d.title = "\u202ESong\a"; }, RowDraft{"Song", "1:00", {}, false}},
        {"a value with a line break", song("s", "Old", 60),
         [](RowDraft& d) { d.values["n"] = "slow\r\nthen fast"; },
         RowDraft{"Old", "1:00", {{"n", "slow then fast"}}, false}},
        {"a value of nothing but a line break", withValues(song("s", "Old", 60), {{"n", "x"}}),
         [](RowDraft& d) { d.values["n"] = "\n"; }, RowDraft{"Old", "1:00", {}, false}},
        {"a divider's text with a paragraph separator", divider("d", std::nullopt, "Act"),
         [](RowDraft& d) { d.title = "Act\u2029II"; }, RowDraft{"Act II", "", {}, false}},
    };
    for (const auto& c : cases) {
        SetlistRowEditor row(c.item);
        c.edit(row.draft);
        const auto saved = row.save(kFields);
        ASSERT_TRUE(saved) << c.name;
        // The item handed back is the cleaned form of what save returned, so the row has to know
        // its save even where the station's cleaning alters a text.
        EXPECT_EQ(row.itemChanged(storedByTheStation(*saved), kFields), SetlistRowEditor::Update::reloaded)
            << c.name;
        EXPECT_EQ(row.draft, c.shown) << c.name;
        EXPECT_FALSE(row.dirty(kFields)) << c.name;
        EXPECT_FALSE(row.changedUnderEdits()) << c.name;
    }

    // Nothing but characters the station leaves out is a blank title: not saved.
    SetlistRowEditor blank(song("s", "Old"));
    blank.draft.title = "\a\u202E\n";
    EXPECT_EQ(blank.save(kFields), std::nullopt);
}

TEST(SetlistRowEditor, ARefusedSaveKeepsTheEdits) {
    SetlistRowEditor row(song("s", "Song"));
    row.draft.title = std::string(61, 'x');
    // Only the fact that save gives an item matters here. It does not change the row's own item,
    // so when the old item comes back the result is unchanged and the long title stays in the
    // draft, ready to be corrected.
    ASSERT_TRUE(row.save(kFields));
    // The engine refused: the same item comes back.
    EXPECT_EQ(row.itemChanged(song("s", "Song"), kFields), SetlistRowEditor::Update::unchanged);
    EXPECT_EQ(row.draft.title, std::string(61, 'x'));
    EXPECT_TRUE(row.dirty(kFields));
}

} // namespace
