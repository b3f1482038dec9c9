/*
 * Runs a show through ShowValidation and checks which rule refuses it, down to the exact Hebrew
 * message. The main table starts each case from the same passing show, applies one change and
 * compares the fault thrown, if there is one, with the expected code and text. Separate tests
 * cover the fault codes' wire texts, cue colours, the setlist rules called without a show, and the
 * built-in templates applied to the passing show. The setlist part also checks that
 * firstRefusedItem and validateSetlist agree on which lists are refused. Expected messages quote
 * names and positions from the base show, so a change there shows up in many cases.
 */
#include "OVDomain/ShowTemplates.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OVProtocol/GoldenSupport.hpp"
#include "Support/TextRuns.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ov;
using namespace ov::testing;
using Code = ValidationFault::Code;

namespace {

// One show that passes every rule; each case below changes one thing in it.
ShowConfig baseShow() {
    // The cases reach into this show by index and the expected messages quote its labels, so ids,
    // names and order here are part of the table. Whatever is added must itself pass validation,
    // or the Base case and the other passing cases fail with it.
    ShowConfig show = emptyShow();
    // The cues and buttons below refer to these ids. "foh" is also the id the duplicate cases
    // repeat, and the third role is the one whose name is blanked.
    show.roles = {role("foh", "סאונד"), role("stage", "במה"), role("light", "תאורה")};
    // Both members are roles defined above, as a member id without a role is refused. The name
    // צוות is what the removed-member message quotes.
    show.groups = {group("crew", {"foh", "stage"}, "צוות")};
    // One button of each kind, so that each target rule has something to act on: a direct button
    // needs a role, a group button a group or "__all__", and a quick one accepts a role, a group
    // or "__all__". Cases pick them by index: 0 is direct, 1 is group, 2 is quick.
    show.buttons = {button("b-direct", "foh", PttButtonKind::direct, "stage", 1, "לבמה"),
                    button("b-group", "foh", PttButtonKind::group, "crew", 0, "לצוות"),
                    button("b-quick", "stage", PttButtonKind::quick, "__all__", 2, "מוכנים")};
    // The label כניסה is quoted by the cue faults, also in the CueColours test. The sub-label is
    // absent here, so a case that checks it has to set it.
    show.cues = std::vector<StageCue>{{"cue-1", "כניסה", std::nullopt, "__all__", "#8B5CF6", true, 0}};
    // A single column, so the one a case appends is reported as column 2.
    show.setlistFields = std::vector<SetlistField>{{"key", "סולם"}};
    // The title פתיחה is quoted by the duration and value faults. The length of 200 seconds is
    // within the six hours (21600) a song may last.
    SetlistItem first = song("song-1", "פתיחה", 200);
    // The value's key has to be the id of a column in setlistFields. Replacing the columns without
    // "key" would make this song fail with an unknown column.
    first.values = std::map<std::string, std::string>{{"key", "Am"}};
    // The divider sits at index 1 and messages count from one, so its faults speak of item 2. It
    // is marked playable, which makes its text matter: three spaces are refused, while a missing
    // title passes, and without the playable mark the same spaces pass too.
    show.setlist = std::vector<SetlistItem>{first, divider("div-1", true, "הפסקה"), song("song-2", "סיום")};
    return show;
}

using ov::test::marks;
using ov::test::repeated;

// Each "é" below is e + combining acute: one character, three bytes.
const std::string kAccented = "e\xCC\x81";

// n variation selectors 16 in a row: extenders of combining class 0, which the stream-safe bound does not
// count.
std::string selectors(int n) {
    // The bytes EF B8 8F are U+FE0F in UTF-8, three bytes each, so selectors(200000) is 600,000
    // bytes that attach to the letter before them and count as one character. The bound they meet
    // is on code points in one character: "a" with 31 of them (32 code points) passes, with 32 it
    // fails.
    return repeated("\xEF\xB8\x8F", n);
}

// One row of the table: a change to the base show and what validation must then say. A row that
// changes two things does so to pin which fault is reported, or how a long text is quoted in it.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // ASCII letters, digits or underscores, as GoogleTest requires.
    std::string name;
    // Edits the test's own copy of the show in place, so a change can't leak into another case.
    std::function<void(ShowConfig&)> change;
    std::optional<ValidationFault> expected; // absent: the show passes
};

// Keeps the rows short by building the expected fault from a code and its full message. The
// message is compared as a whole, so punctuation, quotes and the ellipsis count.
ValidationFault fault(Code code, std::string message) {
    return {code, std::move(message)};
}

// The base show's "key" column first, so that its song's cell still has a column.
std::vector<SetlistField> columns(int n) {
    // This first entry counts toward n, which is why the loop starts at 2: columns(12) gives "key"
    // and f2 to f12, twelve in all, the most a setlist may have. For n below 2 the result is still
    // this one column.
    std::vector<SetlistField> out{{"key", "סולם"}};
    for (int i = 2; i <= n; ++i)
        out.push_back({"f" + std::to_string(i), "עמודה"});
    // The added columns share one label and differ only by id, which is enough: ids must be
    // unique, labels need not be.
    return out;
}

// Makes n songs with ids s1 to sn. The ids are distinct so that the 301-item list breaks the item
// count and not the duplicate rule. These songs carry no values set here, so the list works with
// whatever columns the show has.
std::vector<SetlistItem> songs(int n) {
    std::vector<SetlistItem> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(song("s" + std::to_string(i)));
    return out;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"Base", [](ShowConfig&) {}, std::nullopt},
        // 1: identity
        {"OneLetterNamePasses", [](ShowConfig& s) { s.name = "א"; }, std::nullopt},
        {"SpacesNameFails", [](ShowConfig& s) { s.name = "   "; },
         fault(Code::missingIdentity, "למופע חייבים להיות מזהה ושם")},
        {"NewlineIdFails", [](ShowConfig& s) { s.id = "\n\t"; },
         fault(Code::missingIdentity, "למופע חייבים להיות מזהה ושם")},
        // 2-4: unique ids
        {"RoleIdsDifferingByTrailingSpacePass", [](ShowConfig& s) { s.roles.push_back(role("foh ")); },
         std::nullopt},
        {"DuplicateRoleFails", [](ShowConfig& s) { s.roles.push_back(role("foh")); },
         fault(Code::duplicateId, "קיימים תפקידים עם מזהה כפול")},
        {"DuplicateGroupFails", [](ShowConfig& s) { s.groups.push_back(group("crew", {})); },
         fault(Code::duplicateId, "קיימים קבוצות עם מזהה כפול")},
        {"DuplicateButtonFails", [](ShowConfig& s) { s.buttons.push_back(s.buttons[0]); },
         fault(Code::duplicateId, "קיימים כפתורים עם מזהה כפול")},
        {"DuplicateButtonReportedBeforeNamelessRole",
         [](ShowConfig& s) {
             // Two faults at once: a nameless role and, below, a repeated button. The duplicate is
             // the one expected, which pins that ids are checked for repeats across roles, groups
             // and buttons before a role's own fields are looked at.
             s.roles[0].name = "";
             // A full copy of the first button, so the id is the only thing wrong with it.
             s.buttons.push_back(s.buttons[0]);
         },
         fault(Code::duplicateId, "קיימים כפתורים עם מזהה כפול")},
        // 5: roles
        {"BlankRoleNameFails", [](ShowConfig& s) { s.roles[2].name = " "; },
         fault(Code::invalidRole, "נמצא תפקיד ללא שם או מזהה")},
        {"EmptyRoleIdFails", [](ShowConfig& s) { s.roles.push_back(role("")); },
         fault(Code::invalidRole, "נמצא תפקיד ללא שם או מזהה")},
        // 6-7: groups
        {"EmptyGroupAndRepeatedMembersPass",
         [](ShowConfig& s) {
             // A group without members is allowed.
             s.groups.push_back(group("empty", {}));
             // A role listed twice in one group is allowed as well: the unique-id rules cover
             // roles, groups and buttons themselves, not the member lists.
             s.groups[0].memberRoleIds = {"foh", "foh", "stage"};
         },
         std::nullopt},
        {"BlankGroupNameFails", [](ShowConfig& s) { s.groups[0].name = "\t"; },
         fault(Code::invalidGroup, "נמצאה קבוצה ללא שם או מזהה")},
        {"RemovedMemberFails",
         [](ShowConfig& s) {
             // The unknown member appears twice, yet one fault is expected, since validation stops
             // at the first one it throws. The message names the group, not the missing role.
             s.groups[0].memberRoleIds = {"foh", "gone", "gone"};
         },
         fault(Code::invalidGroup, "בקבוצה צוות קיים תפקיד שאינו קיים")},
        // 8-13: buttons
        {"BlankButtonIdPasses", [](ShowConfig& s) { s.buttons[0].id = ""; }, std::nullopt},
        {"BlankLabelFails", [](ShowConfig& s) { s.buttons[1].label = " \n"; },
         fault(Code::invalidButton, "נמצא כפתור ללא שם (b-group)")},
        {"UnknownOwnerFails", [](ShowConfig& s) { s.buttons[0].roleId = "nobody"; },
         fault(Code::invalidButton, "הכפתור \"לבמה\" שייך לתפקיד שאינו קיים")},
        {"DirectToOwnRolePasses", [](ShowConfig& s) { s.buttons[0].targetId = "foh"; }, std::nullopt},
        {"DirectToGroupFails", [](ShowConfig& s) { s.buttons[0].targetId = "crew"; },
         fault(Code::invalidButton, "לכפתור לבמה אין תפקיד יעד תקין")},
        {"GroupToAllPasses", [](ShowConfig& s) { s.buttons[1].targetId = "__all__"; }, std::nullopt},
        {"GroupToRoleFails", [](ShowConfig& s) { s.buttons[1].targetId = "stage"; },
         fault(Code::invalidButton, "לכפתור לצוות אין קבוצת יעד תקינה")},
        {"QuickToGroupPasses", [](ShowConfig& s) { s.buttons[2].targetId = "crew"; }, std::nullopt},
        {"QuickToRolePasses", [](ShowConfig& s) { s.buttons[2].targetId = "foh"; }, std::nullopt},
        {"QuickToUnknownFails", [](ShowConfig& s) { s.buttons[2].targetId = "__ALL__"; },
         fault(Code::invalidButton, "להודעה מוכנים אין יעד תקין")},
        {"PriorityTwoPositionZeroPass",
         [](ShowConfig& s) {
             // The highest priority that passes; the next rows refuse 3 and -1.
             s.buttons[0].priority = 2;
             // The lowest position that passes; -1 is refused with the same message as a bad
             // priority.
             s.buttons[0].position = 0;
         },
         std::nullopt},
        {"PriorityThreeFails", [](ShowConfig& s) { s.buttons[0].priority = 3; },
         fault(Code::invalidButton, "לכפתור לבמה יש עדיפות או מיקום לא תקינים")},
        {"NegativePriorityFails", [](ShowConfig& s) { s.buttons[0].priority = -1; },
         fault(Code::invalidButton, "לכפתור לבמה יש עדיפות או מיקום לא תקינים")},
        {"NegativePositionFails", [](ShowConfig& s) { s.buttons[0].position = -1; },
         fault(Code::invalidButton, "לכפתור לבמה יש עדיפות או מיקום לא תקינים")},
        // 14-18: cues
        {"DuplicateCueFails", [](ShowConfig& s) { s.cues->push_back(s.cues->front()); },
         fault(Code::duplicateId, "קיימים קיוים עם מזהה כפול")},
        {"BlankCueLabelFails", [](ShowConfig& s) { s.cues->front().label = ""; },
         fault(Code::invalidCue, "נמצא קיו ללא כותרת")},
        {"CueToGroupPasses", [](ShowConfig& s) { s.cues->front().target = "group:crew"; }, std::nullopt},
        {"CueToRolePasses", [](ShowConfig& s) { s.cues->front().target = "stage"; }, std::nullopt},
        {"CueToUnknownGroupFails", [](ShowConfig& s) { s.cues->front().target = "group:band"; },
         fault(Code::invalidCue, "לקיו כניסה אין יעד תקין")},
        {"CueToBareGroupIdFails", [](ShowConfig& s) { s.cues->front().target = "crew"; },
         fault(Code::invalidCue, "לקיו כניסה אין יעד תקין")},
        {"LowerCaseColourPasses", [](ShowConfig& s) { s.cues->front().color = "#8b5cf6"; }, std::nullopt},
        {"ShortColourFails", [](ShowConfig& s) { s.cues->front().color = "#8B5CF"; },
         fault(Code::invalidCue, "לקיו כניסה אין צבע תקין")},
        {"ColourWithoutHashFails", [](ShowConfig& s) { s.cues->front().color = "88B5CF6"; },
         fault(Code::invalidCue, "לקיו כניסה אין צבע תקין")},
        {"ColourWithGFails", [](ShowConfig& s) { s.cues->front().color = "#8G5CF6"; },
         fault(Code::invalidCue, "לקיו כניסה אין צבע תקין")},
        {"NegativeCuePositionFails", [](ShowConfig& s) { s.cues->front().position = -1; },
         fault(Code::invalidCue, "לקיו כניסה יש מיקום לא תקין")},
        // Setlist: only when present
        {"ManyColumnsWithoutSetlistPass",
         [](ShowConfig& s) {
             // Without a setlist the column rules do not run, so the twenty columns set next pass
             // although a show with a setlist may have only twelve.
             s.setlist.reset();
             // Well past the limit of 12, so the case would fail if the columns were checked on
             // their own.
             s.setlistFields = columns(20);
         },
         std::nullopt},
        // 19-22: columns
        {"TwelveColumnsPass", [](ShowConfig& s) { s.setlistFields = columns(12); }, std::nullopt},
        {"ThirteenColumnsFail", [](ShowConfig& s) { s.setlistFields = columns(13); },
         fault(Code::invalidSetlist, "סט ליסט מוגבל ל-12 עמודות מותאמות")},
        {"DuplicateColumnFails",
         [](ShowConfig& s) {
             // The label differs from the first column's, so the repeated id alone causes the
             // fault.
             s.setlistFields->push_back({"key", "עוד"});
         },
         fault(Code::invalidSetlist, "קיימים עמודות סט ליסט עם מזהה כפול")},
        {"BlankColumnIdFails",
         [](ShowConfig& s) {
             // A column whose id is blank can't be named by it, so the message gives its position,
             // counted from one: this one comes after "key" and is column 2. A space counts as
             // blank, the same as an empty id would.
             s.setlistFields->push_back({" ", "עוד"});
         },
         fault(Code::invalidSetlist, "עמודה 2 בסט ליסט חסרת מזהה")},
        {"SixtyHebrewLettersPass", [](ShowConfig& s) { s.setlistFields->front().label = repeated("ש", 60); },
         std::nullopt},
        {"SixtyOneLettersFail", [](ShowConfig& s) { s.setlistFields->front().label = repeated("ש", 61); },
         fault(Code::invalidSetlist, "עמודה 1 בסט ליסט חייבת שם של עד 60 תווים")},
        {"BlankColumnLabelFails", [](ShowConfig& s) { s.setlistFields->front().label = "  "; },
         fault(Code::invalidSetlist, "עמודה 1 בסט ליסט חייבת שם של עד 60 תווים")},
        // 23-25: item count, ids
        {"ThreeHundredItemsPass", [](ShowConfig& s) { s.setlist = songs(300); }, std::nullopt},
        {"ThreeHundredOneItemsFail", [](ShowConfig& s) { s.setlist = songs(301); },
         fault(Code::invalidSetlist, "סט ליסט מוגבל ל-300 פריטים")},
        {"DuplicateItemFails", [](ShowConfig& s) { s.setlist->push_back(song("song-1")); },
         fault(Code::invalidSetlist, "קיימים פריטי סט ליסט עם מזהה כפול")},
        {"ThirdItemWithoutIdFails", [](ShowConfig& s) { (*s.setlist)[2].id = " "; },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חסר מזהה")},
        // 26-27: dividers
        {"DividerTitleOf200CharactersPasses",
         [](ShowConfig& s) { (*s.setlist)[1].title = repeated(kAccented, 200); }, std::nullopt},
        {"DividerTitleOf201CharactersFails",
         [](ShowConfig& s) { (*s.setlist)[1].title = repeated(kAccented, 201); },
         fault(Code::invalidSetlist, "קו הפרדה 2 מוגבל ל-200 תווים")},
        {"PlayableDividerWithoutTitlePasses", [](ShowConfig& s) { (*s.setlist)[1].title.reset(); },
         std::nullopt},
        {"PlayableDividerWithSpacesFails", [](ShowConfig& s) { (*s.setlist)[1].title = "   "; },
         fault(Code::invalidSetlist, "קו הפרדה 2 שמתנהג כמו שיר חייב טקסט")},
        {"PlainDividerWithSpacesPasses",
         [](ShowConfig& s) {
             (*s.setlist)[1].playable.reset();
             (*s.setlist)[1].title = "   ";
         },
         std::nullopt},
        {"DividerDurationAndValuesUnchecked",
         [](ShowConfig& s) {
             (*s.setlist)[1].durationSec = -5;
             (*s.setlist)[1].values = std::map<std::string, std::string>{{"nope", "x"}};
         },
         std::nullopt},
        // 28-32: songs
        {"SongMarkedPlayableFalseFails", [](ShowConfig& s) { (*s.setlist)[0].playable = false; },
         fault(Code::invalidSetlist, "פריט 1 בסט ליסט אינו קו הפרדה")},
        {"SongWithoutTitleFails", [](ShowConfig& s) { (*s.setlist)[2].title.reset(); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"SongTitleOf201CharactersFails", [](ShowConfig& s) { (*s.setlist)[2].title = repeated("א", 201); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"SixHourSongPasses", [](ShowConfig& s) { (*s.setlist)[0].durationSec = 21600; }, std::nullopt},
        {"LongerSongFails", [](ShowConfig& s) { (*s.setlist)[0].durationSec = 21600.5; },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" משך לא תקין")},
        {"NegativeDurationFails", [](ShowConfig& s) { (*s.setlist)[0].durationSec = -1; },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" משך לא תקין")},
        {"InfiniteDurationFails",
         [](ShowConfig& s) { (*s.setlist)[0].durationSec = std::numeric_limits<double>::infinity(); },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" משך לא תקין")},
        {"NaNDurationFails", [](ShowConfig& s) { (*s.setlist)[0].durationSec = std::nan(""); },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" משך לא תקין")},
        {"ValueForUnknownColumnFails", [](ShowConfig& s) { (*(*s.setlist)[0].values)["gone"] = "x"; },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" ערך לעמודה שאינה קיימת")},
        {"ValueOf300CharactersPasses",
         [](ShowConfig& s) { (*(*s.setlist)[0].values)["key"] = repeated("ס", 300); }, std::nullopt},
        {"ValueOf301CharactersFails",
         [](ShowConfig& s) { (*(*s.setlist)[0].values)["key"] = repeated("ס", 301); },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" ערך עמודה ארוך מדי")},
        // Runs of combining marks: 30 in a row is Unicode's stream-safe bound, one more is too long,
        // however few characters the text counts.
        {"SongTitleWith30MarksPasses", [](ShowConfig& s) { (*s.setlist)[2].title = "a" + marks(30); },
         std::nullopt},
        {"SongTitleWith31MarksFails", [](ShowConfig& s) { (*s.setlist)[2].title = "a" + marks(31); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"SongTitleOfOneCharacterOf600KBFails",
         [](ShowConfig& s) { (*s.setlist)[2].title = "a" + marks(300000); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"DividerTitleWith31MarksFails", [](ShowConfig& s) { (*s.setlist)[1].title = "a" + marks(31); },
         fault(Code::invalidSetlist, "קו הפרדה 2 מוגבל ל-200 תווים")},
        {"ColumnNameWith31MarksFails",
         [](ShowConfig& s) { s.setlistFields->front().label = "a" + marks(31); },
         fault(Code::invalidSetlist, "עמודה 1 בסט ליסט חייבת שם של עד 60 תווים")},
        {"ValueWith31MarksFails", [](ShowConfig& s) { (*(*s.setlist)[0].values)["key"] = "a" + marks(31); },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" ערך עמודה ארוך מדי")},
        {"ShowNameWith31MarksFails", [](ShowConfig& s) { s.name = "a" + marks(31); },
         fault(Code::invalidShow, "שם המופע ארוך מדי")},
        {"ShowNameWith30MarksPasses", [](ShowConfig& s) { s.name = "a" + marks(30); }, std::nullopt},
        {"RoleNameWith31MarksFails", [](ShowConfig& s) { s.roles[1].name = "a" + marks(31); },
         fault(Code::invalidRole, "שם התפקיד \"a" + marks(30) + "…\" ארוך מדי")},
        {"GroupNameWith31MarksFails", [](ShowConfig& s) { s.groups[0].name = "a" + marks(31); },
         fault(Code::invalidGroup, "שם הקבוצה \"a" + marks(30) + "…\" ארוך מדי")},
        {"ButtonLabelWith31MarksFails", [](ShowConfig& s) { s.buttons[2].label = "a" + marks(31); },
         fault(Code::invalidButton, "שם הכפתור \"a" + marks(30) + "…\" ארוך מדי")},
        {"CueLabelWith31MarksFails", [](ShowConfig& s) { s.cues->front().label = "a" + marks(31); },
         fault(Code::invalidCue, "כותרת הקיו \"a" + marks(30) + "…\" ארוכה מדי")},
        {"CueSublabelWith31MarksFails", [](ShowConfig& s) { s.cues->front().sublabel = "a" + marks(31); },
         fault(Code::invalidCue, "כותרת המשנה של הקיו \"כניסה\" ארוכה מדי")},
        // One character of more code points than any real one holds is too long, whatever makes it up.
        {"SongTitleWith31SelectorsPasses", [](ShowConfig& s) { (*s.setlist)[2].title = "a" + selectors(31); },
         std::nullopt},
        {"SongTitleWith32SelectorsFails", [](ShowConfig& s) { (*s.setlist)[2].title = "a" + selectors(32); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"SongTitleOfOneCharacterOf600KBOfSelectorsFails",
         [](ShowConfig& s) { (*s.setlist)[2].title = "a" + selectors(200000); },
         fault(Code::invalidSetlist, "פריט 3 בסט ליסט חייב כותרת של עד 200 תווים")},
        {"ColumnNameWith32SelectorsFails",
         [](ShowConfig& s) { s.setlistFields->front().label = "a" + selectors(32); },
         fault(Code::invalidSetlist, "עמודה 1 בסט ליסט חייבת שם של עד 60 תווים")},
        {"ValueOf600KBOfSelectorsFails",
         [](ShowConfig& s) { (*(*s.setlist)[0].values)["key"] = "a" + selectors(200000); },
         fault(Code::invalidSetlist, "לפריט \"פתיחה\" ערך עמודה ארוך מדי")},
        {"ShowNameWith32SelectorsFails", [](ShowConfig& s) { s.name = "a" + selectors(32); },
         fault(Code::invalidShow, "שם המופע ארוך מדי")},
        // The refusal quotes the character only as far as the bounds allow.
        {"RoleNameOf600KBOfSelectorsFailsQuotingItsHead",
         [](ShowConfig& s) { s.roles[1].name = "a" + selectors(200000); },
         fault(Code::invalidRole, "שם התפקיד \"a" + selectors(31) + "…\" ארוך מדי")},
        {"GroupNameWith32SelectorsFails", [](ShowConfig& s) { s.groups[0].name = "a" + selectors(32); },
         fault(Code::invalidGroup, "שם הקבוצה \"a" + selectors(31) + "…\" ארוך מדי")},
        {"ButtonLabelWith32SelectorsFails", [](ShowConfig& s) { s.buttons[2].label = "a" + selectors(32); },
         fault(Code::invalidButton, "שם הכפתור \"a" + selectors(31) + "…\" ארוך מדי")},
        {"CueLabelWith32SelectorsFails", [](ShowConfig& s) { s.cues->front().label = "a" + selectors(32); },
         fault(Code::invalidCue, "כותרת הקיו \"a" + selectors(31) + "…\" ארוכה מדי")},
        {"CueSublabelWith32SelectorsFails",
         [](ShowConfig& s) { s.cues->front().sublabel = "a" + selectors(32); },
         fault(Code::invalidCue, "כותרת המשנה של הקיו \"כניסה\" ארוכה מדי")},
        {"NamelessButtonWithAnIdOfOverlongCharactersQuotesThemCut",
         [](ShowConfig& s) {
             // Both cuts at once. The id has 50 characters of an x and 40 marks each; the message
             // keeps the first 40 characters, and in each of them the first 30 marks, then adds
             // the ellipsis.
             s.buttons[0].id = repeated("x" + marks(40), 50);
             // The empty label is what gets the button refused. With no label to quote, the
             // message falls back on the id, which is how the overlong id gets into it.
             s.buttons[0].label = "";
         },
         fault(Code::invalidButton, "נמצא כפתור ללא שם (" + repeated("x" + marks(30), 40) + "…)")},
        {"NamelessButtonWithAnIdOf600KBOfSelectorsQuotesItCut",
         [](ShowConfig& s) {
             // A single character of 200,001 code points. Counting characters alone would quote
             // all of it, as one is far below 40; the bound on code points cuts it to the x and 31
             // selectors.
             s.buttons[0].id = "x" + selectors(200000);
             // Blank again so that the message quotes the id.
             s.buttons[0].label = "";
         },
         fault(Code::invalidButton, "נמצא כפתור ללא שם (x" + selectors(31) + "…)")},
        // A refusal quotes the first 40 characters of a long text, then its reason.
        {"LongTitleRefusedForItsDurationQuotesItsHead",
         [](ShowConfig& s) {
             (*s.setlist)[0].title = repeated("א", 200);
             (*s.setlist)[0].durationSec = -1;
         },
         fault(Code::invalidSetlist, "לפריט \"" + repeated("א", 40) + "…\" משך לא תקין")},
        {"LongTitleOfAValueForAnUnknownColumnQuotesItsHead",
         [](ShowConfig& s) {
             (*s.setlist)[0].title = repeated("ב", 41);
             (*(*s.setlist)[0].values)["gone"] = "x";
         },
         fault(Code::invalidSetlist, "לפריט \"" + repeated("ב", 40) + "…\" ערך לעמודה שאינה קיימת")},
        {"LongGroupNameWithARemovedMemberQuotesItsHead",
         [](ShowConfig& s) {
             // The expected fault is about the member, not about the length of this name: 500
             // plain letters are quoted as the first 40 and an ellipsis.
             s.groups[0].name = repeated("ג", 500);
             // Drops the valid members too, so the unknown role is the only one left to report.
             s.groups[0].memberRoleIds = {"gone"};
         },
         fault(Code::invalidGroup, "בקבוצה " + repeated("ג", 40) + "… קיים תפקיד שאינו קיים")},
        {"LongButtonLabelWithAnUnknownOwnerQuotesItsHead",
         [](ShowConfig& s) {
             // Cut to 40 letters in the message, with the ellipsis inside the closing quotation
             // mark, so the reason after it stays readable.
             s.buttons[0].label = repeated("ד", 100);
             // No role has this id. The owner's message puts the label in quotation marks, while
             // the target and priority messages quote it bare.
             s.buttons[0].roleId = "nobody";
         },
         fault(Code::invalidButton, "הכפתור \"" + repeated("ד", 40) + "…\" שייך לתפקיד שאינו קיים")},
        {"LongButtonLabelWithABadPriorityQuotesItsHead",
         [](ShowConfig& s) {
             // The same long label with another reason, to show that the cut applies to this
             // message as well.
             s.buttons[0].label = repeated("ד", 100);
             // One above the highest priority that passes.
             s.buttons[0].priority = 3;
         },
         fault(Code::invalidButton, "לכפתור " + repeated("ד", 40) + "… יש עדיפות או מיקום לא תקינים")},
        {"LongNamelessButtonIdQuotesItsHead",
         [](ShowConfig& s) {
             // Plain letters this time, so only the limit of 40 characters applies and not the one
             // on a single character.
             s.buttons[0].id = repeated("x", 1000);
             // An empty label brings the id into the message, as in the cases with overlong
             // characters.
             s.buttons[0].label = "";
         },
         fault(Code::invalidButton, "נמצא כפתור ללא שם (" + repeated("x", 40) + "…)")},
        {"LongCueLabelWithABadColourQuotesItsHead",
         [](ShowConfig& s) {
             // One letter over the 40 that are quoted, the shortest label that gets cut.
             s.cues->front().label = repeated("ה", 41);
             // Not "#" and six hexadecimal digits, so the colour rule refuses it.
             s.cues->front().color = "red";
         },
         fault(Code::invalidCue, "לקיו " + repeated("ה", 40) + "… אין צבע תקין")},
    };
    // The table is a static, so the reference stays valid after the return.
    return all;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Case. Without it the parameter would be shown as raw bytes, because Case has
// no output operator here.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; it only ties the Case parameter to the test below.
class ShowValidationRules : public ::testing::TestWithParam<Case> {};

// Runs once per row. Validation reports by throwing at the first broken rule, so the test turns
// the outcome into an optional and compares that with the row's expectation.
TEST_P(ShowValidationRules, ReportsTheFirstFailingRule) {
    ShowConfig show = baseShow();
    GetParam().change(show);
    // Stays empty when validation returns normally, which is how a passing show is told from a
    // refused one.
    std::optional<ValidationFault> got;
    try {
        ShowValidation::validate(show);
    } catch (const ValidationFault& f) {
        // Copied out because the caught object ends with the handler and the checks come after it.
        // An exception of another type is not caught here and fails the test.
        got = f;
    }
    if (GetParam().expected) {
        // An assertion and not an expectation: it ends the test when nothing was thrown, before
        // the lines below dereference the empty optional.
        ASSERT_TRUE(got) << "expected " << GetParam().expected->message;
        // Compared as wire texts so that a mismatch prints names such as INVALID_ROLE instead of
        // numbers.
        EXPECT_EQ(json::enumString(got->code), json::enumString(GetParam().expected->code));
        EXPECT_EQ(got->message, GetParam().expected->message);
    } else {
        // The message is read only when the check fails, which is just when there is a fault to
        // read it from.
        EXPECT_FALSE(got) << got->message;
    }
}

// ValuesIn copies the rows, and the lambda names each test after its row, so a failure reads
// Table/ShowValidationRules.ReportsTheFirstFailingRule/BlankLabelFails and can be filtered by that
// name.
INSTANTIATE_TEST_SUITE_P(Table, ShowValidationRules, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Pins the text of each code listed, as a renamed enumerator must not change what is sent. The
// second list holds near misses of INVALID_CUE: lower case, a hyphen for the underscore, and camel
// case.
TEST(ShowValidation, FaultCodeWireTexts) {
    ov::testing::expectWireTexts<Code>({{Code::missingIdentity, "MISSING_IDENTITY"},
                                        {Code::duplicateId, "DUPLICATE_ID"},
                                        {Code::invalidRole, "INVALID_ROLE"},
                                        {Code::unknownPermission, "UNKNOWN_PERMISSION"},
                                        {Code::invalidGroup, "INVALID_GROUP"},
                                        {Code::invalidButton, "INVALID_BUTTON"},
                                        {Code::invalidCue, "INVALID_CUE"},
                                        {Code::invalidSetlist, "INVALID_SETLIST"},
                                        {Code::invalidShow, "INVALID_SHOW"}},
                                       {"invalid_cue", "INVALID-CUE", "InvalidCue"});
}

// A cue colour is "#" and six hexadecimal digits, seven characters whatever their bytes. The
// full-width forms of 0-9, A-F and a-f are hexadecimal digits too.
TEST(ShowValidation, CueColours) {
    const struct {
        const char* colour;
        bool passes;
    } cases[] = {
        {"#8B5CF6", true},
        {"#8b5cf6", true},
        {"#\uFF18B5CF6", true},                          // full-width 8, 9 bytes
        {"#\uFF18\uFF22\uFF15\uFF43\uFF46\uFF16", true}, // every digit full-width, 19 bytes
        {"#\uFF10\uFF19\uFF21\uFF26\uFF41\uFF46", true}, // the ends of the three ranges
        {"#8B5CF\uFF16", true},
        {"#\uFF2700000", false},    // full-width G
        {"#\uFF4700000", false},    // full-width g
        {"#\uFF0F00000", false},    // just below full-width 0
        {"#\uFF1A00000", false},    // just above full-width 9
        {"#\uFF2000000", false},    // just below full-width A
        {"#\uFF4000000", false},    // just below full-width a
        {"\uFF038B5CF6", false},    // full-width number sign
        {"#\u05E9\u05E912", false}, // 7 bytes, 5 characters
        {"#8B5CF6\u0301", false},   // 7 characters, the last one 6 with an accent
        {"#8B5CF6\uFF10", false},   // 8 characters
        {"#8B5CF\xEF\xBC", false},  // a full-width digit cut short
        {"#8B5C", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh show for each colour, so that the colour is the only thing that can be refused.
        ShowConfig show = baseShow();
        show.cues->front().color = c.colour;
        if (c.passes) {
            EXPECT_NO_THROW(ShowValidation::validate(show)) << c.colour;
            // Passing colours are done here; what follows expects a fault.
            continue;
        }
        try {
            ShowValidation::validate(show);
            // Records the failure and lets the loop go on, so one wrongly accepted colour does not
            // hide the results of the rest.
            ADD_FAILURE() << "passed: " << c.colour;
        } catch (const ValidationFault& f) {
            // Compares the code and the message together. All the bad colours share one message,
            // which names the cue and does not quote the colour.
            EXPECT_EQ(f, fault(Code::invalidCue, "לקיו כניסה אין צבע תקין")) << c.colour;
        }
    }
}

// Checks that the setlist rules can be called with just items and columns, no show around them,
// and give the same code and text as they do within a show.
TEST(ShowValidation, SetlistRulesAlsoRunAlone) {
    // The second song has no title; the first passes with the helper's defaults. The fault
    // therefore has to skip the first item and name position 2.
    std::vector<SetlistItem> items{song("a"), song("b", std::nullopt)};
    try {
        ShowValidation::validateSetlist(items, {});
        // Ends the test if nothing was thrown, so the last check below does not run in that case.
        FAIL() << "expected a fault";
    } catch (const ValidationFault& f) {
        EXPECT_EQ(f.code, Code::invalidSetlist);
        // Compares the characters of the C string, not the pointer, and shows that what() carries
        // the full message.
        EXPECT_STREQ(f.what(), "פריט 2 בסט ליסט חייב כותרת של עד 200 תווים");
    }
    // No columns at all is fine as long as no song has a value.
    EXPECT_NO_THROW(ShowValidation::validateSetlist({song("a")}, {}));
}

// What an editor names before it saves: the first item the setlist rules refuse, with why, agreeing with
// the validation itself on every list (the validation refuses exactly the lists that name one, the list-wide
// rules aside).
TEST(ShowValidation, TheFirstRefusedItemIsTheOneTheSetlistRulesRefuse) {
    using Fault = ShowValidation::SetlistItemFault;
    using Refused = ShowValidation::RefusedItem;
    // The only column the lists below know, so a value under another id is an unknown column.
    const std::vector<SetlistField> fields{{"key", "סולם"}};
    // Builds a song with one cell. The column defaults to "key", which exists, so by default the
    // value's length is what is tested; passing "gone" tests the column instead.
    auto valued = [](std::string value, std::string column = "key") {
        SetlistItem item = song("v", "עם ערך");
        item.values = std::map<std::string, std::string>{{std::move(column), std::move(value)}};
        return item;
    };
    // The main table refuses a song whose playable is false; this one sets it to true. Together
    // they show that a song must not carry the mark at all, as it belongs to dividers.
    auto playableSong = [] {
        SetlistItem item = song("p");
        item.playable = true;
        return item;
    };
    // A list and the item that must be named for it. No refused item means that the whole list
    // passes.
    struct ListCase {
        const char* name;
        std::vector<SetlistItem> items;
        std::optional<Refused> refused;
    };
    // Positions here count from zero, while the validation's messages count from one: the untitled
    // second song is Refused{1, ...} here and item 3 - 1 = 2 in a message. The lists are far below
    // 300 items and the one column is valid, so no rule on the list as a whole interferes.
    const ListCase listCases[] = {
        {"a sound list", {song("a"), divider("d", true, "הפסקה"), song("b", "סיום", 21600)}, std::nullopt},
        {"an empty list", {}, std::nullopt},
        {"a song without a title", {song("a"), song("b", std::nullopt)}, Refused{1, Fault::badTitle}},
        {"a blank title", {song("a", "  ")}, Refused{0, Fault::badTitle}},
        {"a title of 201 characters",
         {song("a"), song("b"), song("c", repeated("א", 201))},
         Refused{2, Fault::badTitle}},
        {"a title of 200 characters", {song("a", repeated(kAccented, 200))}, std::nullopt},
        {"a divider of 201 characters",
         {divider("d", std::nullopt, repeated("ק", 201))},
         Refused{0, Fault::dividerTooLong}},
        {"a blank divider that plays",
         {song("a"), divider("d", true, " ")},
         Refused{1, Fault::blankPlayableDivider}},
        {"a song marked playable", {playableSong()}, Refused{0, Fault::playableSong}},
        {"a song over six hours", {song("a", "ארוך", 21600.5)}, Refused{0, Fault::badDuration}},
        {"a negative duration", {song("a"), song("b", "שלילי", -1)}, Refused{1, Fault::badDuration}},
        {"a blank id", {song("a"), song(" ")}, Refused{1, Fault::missingId}},
        {"a value under no column", {valued("x", "gone")}, Refused{0, Fault::unknownColumn}},
        {"a value of 301 characters", {valued(repeated("ס", 301))}, Refused{0, Fault::valueTooLong}},
        {"a value of 300 characters", {valued(repeated("ס", 300))}, std::nullopt},
        // The second of two items of one id is the one named, and it comes before a later fault.
        {"a repeated id",
         {song("a"), song("b"), song("a"), song("c", std::nullopt)},
         Refused{2, Fault::duplicateId}},
    };
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        // Compares the position and the reason, and also whether an item is named at all.
        EXPECT_EQ(ShowValidation::firstRefusedItem(c.items, fields), c.refused);
        // The two functions must agree: a list with a named item has to be refused by the
        // validation, and one without has to pass. Only the type of the exception is checked here;
        // its text is covered by the table above.
        if (c.refused) {
            EXPECT_THROW(ShowValidation::validateSetlist(c.items, fields), ValidationFault);
        } else {
            EXPECT_NO_THROW(ShowValidation::validateSetlist(c.items, fields));
        }
    }
}

// Applies each built-in template to the base show, not to an empty one, so what a template brings
// has to be valid together with whatever the show keeps.
TEST(ShowValidation, BuiltInTemplatesAppliedToAShowPass) {
    for (const auto& t : ShowTemplates::builtin()) {
        // The blueprint is first built and then applied to a new base show, so the templates do
        // not pile up on one another.
        ShowConfig show = ShowTemplates::apply(ShowTemplates::build(t.blueprint), baseShow());
        // The template's id in the output tells which one broke a rule.
        EXPECT_NO_THROW(ShowValidation::validate(show)) << t.id;
    }
}

} // namespace
