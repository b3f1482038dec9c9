/*
 * Checks how a setlist leaves and enters the program as text: the exported JSON and its file name,
 * the import of JSON or plain lists, pasted lines, and the printable HTML page. Export and page
 * are built from a SetlistProgress; import and paste go the other way and give either the new
 * lists or a Refusal with a failure, a place and, for a single bad item, its fault. Times are
 * passed in, which keeps the expected texts fixed. The page takes its words from the process-wide
 * current language, so its tests run in a fixture that sets and restores it.
 */
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"
#include "SetlistFixtures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace ov;
using namespace ov::setlisttest;
using Failure = SetlistFiles::Failure;
using Refusal = SetlistFiles::Refusal;
using Place = SetlistFiles::Place;
using Fault = ShowValidation::SetlistItemFault;
using Plan = SetlistFiles::ImportPlan;

namespace {

// A refusal about the text as a whole.
Refusal refused(Failure failure) {
    return Refusal{failure, {}, std::nullopt};
}
// Lines count from 1 and blank ones are included, so the number matches what the user sees in an
// editor.
Place atLine(std::size_t n) {
    return {Place::Kind::line, n};
}
// Counts from 1 among the items of a JSON setlist, where line numbers would mean little: the
// second item is 2.
Place atFileItem(std::size_t n) {
    return {Place::Kind::fileItem, n};
}

// A fixed moment instead of the clock. The expected file names below contain its date, 2026-12-13.
SystemTime exportTime() {
    return summerTourExportTime();
}

// Puts the process-wide language to English for one test and back afterwards. The expected pages
// hold English words, so without it they would depend on the machine's language or on the test
// that ran before.
class EnglishCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = L10n::current();
        L10n::setCurrent(AppLocale::en);
    }
    // Runs after a failed assertion as well, so a test may change the language and leave the way
    // back to this.
    void TearDown() override { L10n::setCurrent(saved_); }

private:
    AppLocale saved_ = AppLocale::en;
};

// The progress that the export test writes and the round-trip test reads back, with "song-1" live.
SetlistProgress summerTour() {
    return SetlistProgress(summerTourItems(), summerTourFields(), live("song-1"),
                           SetlistAdvanceMode::sequential, noonUtc());
}

TEST(SetlistExport, WritesTheMembersInTheirOrder) {
    const auto text = SetlistFiles::exportJson(summerTour(), "Summer Tour 2026", exportTime());
    ASSERT_TRUE(text);
    // Compares the text itself. Parsing it first would hide a changed member order, since
    // nlohmann::json sorts the members of an object.
    EXPECT_EQ(*text, kSummerTourFile);
}

TEST(SetlistExport, EdgeValues) {
    const SetlistProgress empty({}, {}, live(std::nullopt), SetlistAdvanceMode::sequential, noonUtc());
    const auto noShow = SetlistFiles::exportJson(empty, std::nullopt, exportTime());
    ASSERT_TRUE(noShow);
    const auto parsed = nlohmann::json::parse(*noShow);
    // A missing show name is written as an empty text, not left out: the import refuses a file
    // without the member showName.
    EXPECT_EQ(parsed["showName"], "");
    EXPECT_EQ(parsed["fields"], nlohmann::json::array());
    EXPECT_EQ(parsed["items"], nlohmann::json::array());

    // A fraction is kept; a divider without the flag "playable" writes none.
    const SetlistProgress fractional({song("a", "A", 90.5), divider("d")}, {}, live(std::nullopt),
                                     SetlistAdvanceMode::sequential, noonUtc());
    const auto items =
        nlohmann::json::parse(*SetlistFiles::exportJson(fractional, "x", exportTime()))["items"];
    EXPECT_EQ(items[0]["durationSec"], 90.5);
    EXPECT_FALSE(items[1].contains("playable"));

    // An item with its id alone writes its id alone.
    SetlistItem bare;
    bare.id = "song-bare";
    const SetlistProgress idOnly({bare}, {}, live(std::nullopt), SetlistAdvanceMode::sequential, noonUtc());
    // Members without a value are left out rather than written as null, so the object has its id
    // and nothing else.
    EXPECT_EQ(nlohmann::json::parse(*SetlistFiles::exportJson(idOnly, "x", exportTime()))["items"][0],
              (nlohmann::json{{"id", "song-bare"}}));

    // Text that is not UTF-8 cannot be written: no file rather than a broken one.
    const SetlistProgress broken({song("a", "bad \xff title")}, {}, live(std::nullopt),
                                 SetlistAdvanceMode::sequential, noonUtc());
    EXPECT_EQ(SetlistFiles::exportJson(broken, "x", exportTime()), std::nullopt);
    // The byte c3 opens a two-byte character that never ends. The show's name has to be valid
    // UTF-8 just as an item's title does.
    EXPECT_EQ(SetlistFiles::exportJson(summerTour(), std::string("\xc3"), exportTime()), std::nullopt);
}

TEST(SetlistExport, FileNameKeepsLettersDigitsUnderscoreAndHyphen) {
    struct Case {
        std::optional<std::string> show;
        std::string name;
    };
    // The name is "setlist-", the show's name, a hyphen and the date. A run of other characters
    // becomes one hyphen: "!!!" gives "-", hence three hyphens in a row, and "../../" also shrinks
    // to one, so no path separator is left. No show gives "show", while an empty name stays empty.
    // Letters and digits of other scripts are kept. The text with a NUL needs its length given, or
    // it would end after the "a".
    const Case cases[] = {
        {"Summer Tour 2026", "setlist-Summer-Tour-2026-2026-12-13.json"},
        {"!!!", "setlist---2026-12-13.json"},
        {"מופע קיץ", "setlist-מופע-קיץ-2026-12-13.json"},
        {std::nullopt, "setlist-show-2026-12-13.json"},
        {"a/b", "setlist-a-b-2026-12-13.json"},
        {"../../etc/passwd", "setlist--etc-passwd-2026-12-13.json"},
        {std::string("a\0b", 3), "setlist-a-b-2026-12-13.json"},
        {"snake_case-name", "setlist-snake_case-name-2026-12-13.json"},
        {"Tour \u0662\u0660\u0662\u0666", "setlist-Tour-\u0662\u0660\u0662\u0666-2026-12-13.json"},
        {"bad\xff", "setlist-bad--2026-12-13.json"},
        // Combining marks are neither letters nor digits: vowel points and a decomposed accent each leave a
        // hyphen where they stood, while a precomposed letter stays whole.
        {"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", "setlist-\u05E9-\u05DC\u05D5-\u05DD-2026-12-13.json"},
        {"Cafe\u0301 Bleu", "setlist-Cafe-Bleu-2026-12-13.json"},
        {"Caf\u00E9", "setlist-Caf\u00E9-2026-12-13.json"},
        {"", "setlist--2026-12-13.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetlistFiles::exportFileName(c.show, exportTime()), c.name) << c.show.value_or("<none>");
}

// ---- Import -------------------------------------------------------------------------------------------

std::string setlistFile(const nlohmann::json& fields, const nlohmann::json& items) {
    // A complete file that the import accepts, as long as the lists passed in are good; tests
    // spoil one part at a time. dump() writes the members in alphabetical order, so reading cannot
    // depend on the order of the export.
    nlohmann::json j = {{"kind", "tessavane-orvanta-setlist"},
                        {"version", 1},
                        {"exportedAt", "2026-12-13T11:12:05Z"},
                        {"showName", "Show"},
                        {"fields", fields},
                        {"items", items}};
    return j.dump();
}

// The column of the show that receives the import. Its id differs from those in the test files, so
// a plan tells whether its columns came from the file or from the show.
const std::vector<SetlistField> kShowFields = {{"show-col", "Notes"}};

TEST(SetlistImport, ReadsItsOwnExportBack) {
    const auto progress = summerTour();
    const auto text = *SetlistFiles::exportJson(progress, "Summer Tour 2026", exportTime());
    const auto result = SetlistFiles::importParsedSetlist(text, "json", kShowFields);
    ASSERT_TRUE(std::holds_alternative<Plan>(result));
    // The plan equals the exported columns and items, ids included. The show's own column does not
    // appear, because the file brings its columns along.
    EXPECT_EQ(std::get<Plan>(result), (Plan{progress.fields, progress.items}));
}

TEST(SetlistImport, KeepsTheFirstTwelveColumnsAndThreeHundredItems) {
    nlohmann::json fields = nlohmann::json::array();
    for (int i = 1; i <= 15; ++i)
        fields.push_back({{"id", "c" + std::to_string(i)}, {"label", "L" + std::to_string(i)}});
    nlohmann::json items = nlohmann::json::array();
    // The first item has one value under a kept column and one under a cut column; the second has
    // values under cut columns alone. Values go together with their column, so the second ends up
    // with none.
    items.push_back({{"id", "s1"}, {"title", "T"}, {"values", {{"c1", "kept"}, {"c13", "dropped"}}}});
    items.push_back({{"id", "s2"}, {"title", "T"}, {"values", {{"c14", "x"}, {"c15", "y"}}}});
    for (int i = 3; i <= 320; ++i)
        items.push_back({{"id", "s" + std::to_string(i)}, {"title", "T"}, {"durationSec", 60}});
    const auto result = SetlistFiles::importParsedSetlist(setlistFile(fields, items), "json", kShowFields);
    ASSERT_TRUE(std::holds_alternative<Plan>(result));
    const auto& plan = std::get<Plan>(result);
    ASSERT_EQ(plan.fields.size(), 12u);
    EXPECT_EQ(plan.fields.back().id, "c12");
    // 320 items come in and the first 300 stay in their order, so the last one is "s300". A JSON
    // list is cut without a refusal, unlike a plain list.
    ASSERT_EQ(plan.items.size(), 300u);
    EXPECT_EQ(plan.items.back().id, "s300");
    EXPECT_EQ(plan.items[0].values, (std::map<std::string, std::string>{{"c1", "kept"}}));
    EXPECT_FALSE(plan.items[1].values.has_value()) << "an item left without values has none at all";
    EXPECT_EQ(plan.items[2].durationSec, 60);
}

TEST(SetlistImport, APlainListOfMoreItemsThanASetlistHoldsIsRefused) {
    std::string atLimit;
    // Every tenth line is a divider, which makes 270 songs and 30 dividers. They fill the setlist
    // together: the limit of 300 counts items, not songs.
    for (int i = 1; i <= 300; ++i)
        atLimit += (i % 10 == 0 ? "---- Break " : "Song ") + std::to_string(i) + "\n";
    const auto fits = SetlistFiles::importParsedSetlist(atLimit, "txt", kShowFields);
    ASSERT_TRUE(std::holds_alternative<Plan>(fits));
    EXPECT_EQ(std::get<Plan>(fits).items.size(), 300u);
    // One more item, or 400 000 more: refused, not cut short as a file's JSON list is.
    for (const int extra : {1, 400000}) {
        // Both sizes must give the same refusal, since the place depends on the first item too
        // many and not on how many follow.
        SCOPED_TRACE(extra);
        std::string over = atLimit;
        for (int i = 0; i < extra; ++i)
            over += "More\n";
        const auto result = SetlistFiles::importParsedSetlist(over, "txt", kShowFields);
        ASSERT_TRUE(std::holds_alternative<Refusal>(result));
        // Named by the line of the first item past the 300th.
        EXPECT_EQ(std::get<Refusal>(result), (Refusal{Failure::tooManyItems, atLine(301), std::nullopt}));
    }
}

TEST(SetlistImport, AnEmptyColumnListKeepsTheShowsColumns) {
    const nlohmann::json items = {
        {{"id", "s1"}, {"title", "A"}, {"values", {{"show-col", "a"}, {"other", "b"}}}},
        {{"id", "s2"}, {"title", "B"}, {"values", {{"other", "b"}}}}};
    const auto result =
        SetlistFiles::importParsedSetlist(setlistFile(nlohmann::json::array(), items), "json", kShowFields);
    ASSERT_TRUE(std::holds_alternative<Plan>(result));
    const auto& plan = std::get<Plan>(result);
    EXPECT_EQ(plan.fields, kShowFields);
    // With the show's columns kept, the values are measured against those: "show-col" stays, and
    // "other" goes because no column has that id.
    EXPECT_EQ(plan.items[0].values, (std::map<std::string, std::string>{{"show-col", "a"}}));
    EXPECT_FALSE(plan.items[1].values.has_value());
}

TEST(SetlistImport, DecidesJsonOrTextAndRefusesWhatIsNotASetlist) {
    // The outer braces make a list with one object in it. With one pair less, nlohmann::json would
    // build the object itself and the file would no longer hold a list.
    const nlohmann::json oneField = {{{"id", "f"}, {"label", "F"}}};
    const nlohmann::json oneItem = {{{"id", "s1"}, {"title", "One"}}};
    const std::string good = setlistFile(oneField, oneItem);
    // Parses the good file anew on each call, so a member taken out for one case is still there
    // for the next.
    auto without = [&](const char* member) {
        auto j = nlohmann::json::parse(good);
        j.erase(member);
        return j.dump();
    };
    auto with = [&](const char* member, nlohmann::json value) {
        auto j = nlohmann::json::parse(good);
        j[member] = std::move(value);
        return j.dump();
    };
    const Plan goodPlan{{{"f", "F"}}, {song("s1", "One")}};
    // Plain text has no columns, so the plan carries the show's. 1:30 is 90 seconds and 4:05 is
    // 245; "Encore" has no duration. The id "x" marks items whose drawn id is not compared.
    const Plan textPlan{kShowFields, {song("x", "Intro", 90), song("x", "Ballad", 245), song("x", "Encore")}};
    using Result = SetlistFiles::ImportResult;
    struct Case {
        const char* name;
        std::string text;
        std::string extension;
        Result result;
    };
    // A "json" extension or an opening brace, after blanks or a byte-order mark, selects the JSON
    // reader, and there is no way back to the plain list from there. The members kind, version,
    // exportedAt and showName have to be present, but another kind or a higher version is
    // accepted. Bytes that are not UTF-8 are reported as unreadable, even in a file that would
    // also fail as JSON. A well-formed file with an empty list is "no items", not a bad file.
    const Case cases[] = {
        {"another kind and version", with("kind", "other"), "json", goodPlan},
        {"a later version", with("version", 7), "json", goodPlan},
        {"unknown members are ignored", with("extra", {{"a", 1}}), "json", goodPlan},
        {"no exportedAt", without("exportedAt"), "json", refused(Failure::badFile)},
        {"no showName", without("showName"), "json", refused(Failure::badFile)},
        {"no kind", without("kind"), "json", refused(Failure::badFile)},
        {"a version in text", with("version", "1"), "json", refused(Failure::badFile)},
        {"a fractional version", with("version", 1.5), "json", refused(Failure::badFile)},
        {"items not a list", with("items", nlohmann::json::object()), "json", refused(Failure::badFile)},
        {"an item without id", with("items", {{{"title", "x"}}}), "json", refused(Failure::badFile)},
        {"a duration in text", with("items", {{{"id", "a"}, {"durationSec", "3:45"}}}), "json",
         refused(Failure::badFile)},
        {"a column without label", with("fields", {{{"id", "f"}}}), "json", refused(Failure::badFile)},
        {"no items", with("items", nlohmann::json::array()), "json", refused(Failure::noItems)},
        {"list.JSON starting with a brace", good, "JSON", goodPlan},
        {"list.txt starting with blanks and a brace", " \n\t" + good, "txt", goodPlan},
        {"list.txt with a brace but not the record", "{ not json", "txt", refused(Failure::badFile)},
        {"list.json holding a plain list", "1. Intro 1:30\n2. Ballad 4:05", "json",
         refused(Failure::badFile)},
        {"a JSON array", "[]", "json", refused(Failure::badFile)},
        {"an empty object", "{}", "txt", refused(Failure::badFile)},
        {"a byte-order mark before JSON", "\xEF\xBB\xBF" + good, "txt", goodPlan},
        {"plain text with CRLF", "1. Intro 1:30\r\n2) Ballad 4:05\r\nEncore\r\n", "txt", textPlan},
        {"plain text without extension", "1. Intro 1:30\n2) Ballad 4:05\nEncore", "", textPlan},
        {"a byte-order mark before text",
         "\xEF\xBB\xBF"
         "1. Intro 1:30\n2) Ballad 4:05\nEncore",
         "txt", textPlan},
        {"blank text", " \n\r\n\t", "txt", refused(Failure::noItems)},
        {"only numbering", "1.\n2)", "txt", refused(Failure::noItems)},
        {"not UTF-8", "Song \xff\xfe", "txt", refused(Failure::unreadable)},
        {"not UTF-8 in JSON", "{\"kind\":\"\xff\"}", "json", refused(Failure::unreadable)},
    };
    for (const auto& c : cases) {
        // Not const, because the drawn ids are overwritten before the comparison.
        Result got = SetlistFiles::importParsedSetlist(c.text, c.extension, kShowFields);
        // Text imports draw new ids; compare everything else.
        if (auto* plan = std::get_if<Plan>(&got); plan && std::holds_alternative<Plan>(c.result) &&
                                                  std::get<Plan>(c.result).items.front().id == "x") {
            for (auto& item : plan->items) {
                // The form of the id is checked before "x" replaces it; afterwards the whole plans
                // can be compared.
                EXPECT_TRUE(item.id.starts_with("song-")) << c.name << ": " << item.id;
                item.id = "x";
            }
        }
        EXPECT_EQ(got, c.result) << c.name;
    }
}

TEST(SetlistImport, RefusesFilesAboveTheCapUnread) {
    // One song, then blanks up to one byte past the cap.
    std::string big = "1. Only 3:00\n";
    // The padding is blank and adds no item, so only the size in bytes can decide between refusal
    // and success.
    big.resize(SetlistFiles::kImportMaxBytes + 1, ' ');
    EXPECT_EQ(SetlistFiles::importParsedSetlist(big, "txt", {}),
              SetlistFiles::ImportResult(refused(Failure::unreadable)));
    // One byte less is exactly the cap, and that is still accepted: the limit is inclusive.
    big.pop_back();
    const auto atCap = SetlistFiles::importParsedSetlist(big, "txt", {});
    ASSERT_TRUE(std::holds_alternative<Plan>(atCap));
    EXPECT_EQ(std::get<Plan>(atCap).items.size(), 1u);
}

TEST(SetlistPaste, AppendsTheNewItemsAfterTheList) {
    const std::vector<SetlistItem> items = {song("s1"), divider("d")};
    const auto pasted = SetlistFiles::appendPasted(items, "---- Encore ----\n1. One 3:00\n2. Two");
    ASSERT_TRUE(pasted);
    // `added` counts the two songs, while the list grows by three, since the divider is appended
    // as well.
    EXPECT_EQ(pasted->added, 2u) << "a divider is no song";
    ASSERT_EQ(pasted->items.size(), 5u);
    EXPECT_EQ(pasted->items[0], items[0]);
    EXPECT_EQ(pasted->items[1], items[1]);
    EXPECT_EQ(pasted->items[2].title, "Encore");
    // 3:00 becomes 3 * 60 = 180 seconds, and the number "1." in front is not part of the title.
    EXPECT_EQ(pasted->items[3].durationSec, 180);
    EXPECT_EQ(pasted->items[4].title, "Two");

    // Numbering without a title makes no item, and a paste without items gives no value instead of
    // an unchanged list.
    EXPECT_EQ(SetlistFiles::appendPasted(items, "1.\n2)"), std::nullopt);
    EXPECT_EQ(SetlistFiles::appendPasted(items, " \n\t\n"), std::nullopt);
    // A bare word, with neither number nor duration, is enough for a song, and an empty setlist
    // can take a paste.
    EXPECT_EQ(SetlistFiles::appendPasted({}, "Solo")->items.size(), 1u);
}

TEST(SetlistPaste, StaysWithinTheSetlistsRoom) {
    // With a limit of 300 this leaves room for two more items, songs or dividers.
    const std::vector<SetlistItem> nearlyFull = songs(298);
    struct Case {
        const char* name;
        std::string text;
        std::optional<Refusal> refusal;
        std::size_t added = 0; // songs
        std::size_t items = 0; // songs and dividers
    };
    std::string huge;
    for (int i = 0; i < 400000; ++i)
        huge += "Song\n";
    // Two of the pasted lines would fit, so the third is the first without room. The huge paste is
    // refused at the same line as the paste of three.
    const Refusal tooMany{Failure::tooManyItems, atLine(3), std::nullopt};
    const Case cases[] = {
        {"fits exactly", "One\n---- Break", std::nullopt, 1, 2},
        {"two songs fit", "One\nTwo", std::nullopt, 2, 2},
        {"two dividers fit", "---- Act I\n---- Act II", std::nullopt, 0, 2},
        // Named by the line of the first item with no room, blank lines counted.
        {"one too many", "One\nTwo\nThree", tooMany},
        {"one too many after blank lines", "\nOne\n\n\nTwo\r\n\nThree",
         Refusal{Failure::tooManyItems, atLine(7), std::nullopt}},
        {"huge", huge, tooMany},
        {"nothing", "1.\n \n", refused(Failure::noItems)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SetlistFiles::appendPastedWithin(nearlyFull, c.text);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<Refusal>(result));
            EXPECT_EQ(std::get<Refusal>(result), *c.refusal);
        } else {
            ASSERT_TRUE(std::holds_alternative<SetlistFiles::Pasted>(result));
            EXPECT_EQ(std::get<SetlistFiles::Pasted>(result).added, c.added);
            // The 298 items that were there count as well, so the first case ends at exactly 300.
            EXPECT_EQ(std::get<SetlistFiles::Pasted>(result).items.size(), 298 + c.items);
        }
    }
    // A setlist already over the limit (as pulled) takes nothing more.
    const auto over = SetlistFiles::appendPastedWithin(songs(301), "One");
    ASSERT_TRUE(std::holds_alternative<Refusal>(over));
    // The first pasted line is named, since not even one item fits. Room worked out as 300 - 301
    // in an unsigned type would wrap round to a huge number, so this case has to be told apart
    // before subtracting.
    EXPECT_EQ(std::get<Refusal>(over), (Refusal{Failure::tooManyItems, atLine(1), std::nullopt}));
}

// A pasted line the show would refuse is named by its line in the pasted text, whatever the setlist holds
// already, before anything is saved; the show's text rules apply first, as the station applies them.
TEST(SetlistPaste, ALineTheShowWouldRefuseIsNamedByItsLine) {
    // One character over the limit for a title; the next text is exactly at it.
    const std::string longTitle(201, 'x');
    const std::string fullTitle(200, 'x');
    // Builds eleven lines and puts `bad` in place of the one at `badLine`, counted from 1. The
    // others are good numbered songs, so a refusal can come from that line alone.
    auto eleven = [](int badLine, const std::string& bad) {
        std::string text;
        for (int i = 1; i <= 11; ++i)
            text += (i == badLine ? bad : std::to_string(i) + ". Song " + std::to_string(i)) + "\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<Refusal> refusal;
    };
    // Titles are measured after numbering, duration and control characters are taken off: "7. ",
    // 200 letters and " 3:00" are 208 characters but still fit, and so do 200 letters with a bell.
    // 360:00 is 21600 seconds, exactly the six hours allowed, while 400:00 is 24000. With two
    // faults, the one on the earlier line is reported.
    const Case cases[] = {
        {"a title of 201 characters among ten good lines", eleven(7, longTitle),
         Refusal{Failure::itemRefused, atLine(7), Fault::badTitle}},
        {"numbering and a duration are not part of the title", eleven(7, "7. " + fullTitle + " 3:00"),
         std::nullopt},
        {"a title of 200 characters and a bell the station drops", eleven(1, fullTitle + "\a"), std::nullopt},
        {"blank lines count", "\n\nOne\n\n" + longTitle + "\nTwo",
         Refusal{Failure::itemRefused, atLine(5), Fault::badTitle}},
        {"carriage returns end no line of their own", "One\r\nTwo\r\n" + longTitle,
         Refusal{Failure::itemRefused, atLine(3), Fault::badTitle}},
        {"a divider's text of 201 characters", "One\n---- " + longTitle + " ----\nTwo",
         Refusal{Failure::itemRefused, atLine(2), Fault::dividerTooLong}},
        {"a song over six hours", "One 3:00\nLong one 400:00",
         Refusal{Failure::itemRefused, atLine(2), Fault::badDuration}},
        {"a song of six hours", "One 3:00\nLong one 360:00", std::nullopt},
        {"the first of two faults", eleven(4, longTitle) + "Long one 400:00",
         Refusal{Failure::itemRefused, atLine(4), Fault::badTitle}},
    };
    // The lines count from the pasted text's start, not from the setlist's: 15 songs are there already.
    for (const std::vector<SetlistItem>& before : {std::vector<SetlistItem>{}, songs(15)}) {
        // The same table runs after an empty list and after 15 songs with the same expected lines.
        // The setlist stays far below 300 items either way, so the limit on items cannot hide a
        // fault.
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before.size()) + " items");
            const auto result = SetlistFiles::appendPastedWithin(before, c.text);
            if (c.refusal) {
                ASSERT_TRUE(std::holds_alternative<Refusal>(result));
                EXPECT_EQ(std::get<Refusal>(result), *c.refusal);
            } else {
                EXPECT_TRUE(std::holds_alternative<SetlistFiles::Pasted>(result));
            }
        }
    }
}

// An imported item the show would refuse is named before the question: by its line in a plain-text file, by
// its place among the items of a setlist file.
TEST(SetlistImport, AnItemTheShowWouldRefuseIsNamedByItsLineOrItsPlace) {
    const std::string longTitle(201, 'x');
    // Without columns of its own a file takes over the show's. The case with a long value
    // therefore passes the column "f": a value under a column that the plan lacks is dropped.
    auto jsonItems = [](nlohmann::json items, nlohmann::json fields = nlohmann::json::array()) {
        return setlistFile(std::move(fields), std::move(items));
    };
    std::string longList;
    for (int i = 1; i <= 300; ++i)
        longList += "Song " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::string extension;
        std::optional<Refusal> refusal;
    };
    // The place is the item at fault: for an id used twice it is the second use, item 2, not the
    // first. A duration of 30000 seconds is over the 21600 of six hours.
    const Case cases[] = {
        {"a text line of 201 characters", "One\n\nTwo\n" + longTitle + "\n", "txt",
         Refusal{Failure::itemRefused, atLine(4), Fault::badTitle}},
        {"a text file of 350 lines", longList + std::string(50, '\n') + "Song 301\n", "txt",
         Refusal{Failure::tooManyItems, atLine(351), std::nullopt}},
        {"a file's item without a title", jsonItems({{{"id", "a"}, {"title", "One"}}, {{"id", "b"}}}), "json",
         Refusal{Failure::itemRefused, atFileItem(2), Fault::badTitle}},
        {"a file's item twice", jsonItems({{{"id", "a"}, {"title", "One"}}, {{"id", "a"}, {"title", "Two"}}}),
         "json", Refusal{Failure::itemRefused, atFileItem(2), Fault::duplicateId}},
        {"a file's song over six hours",
         jsonItems({{{"id", "a"}, {"title", "One"}}, {{"id", "b"}, {"title", "B"}, {"durationSec", 30000}}}),
         "json", Refusal{Failure::itemRefused, atFileItem(2), Fault::badDuration}},
        {"a file's value of 301 characters",
         jsonItems({{{"id", "a"}, {"title", "One"}, {"values", {{"f", std::string(301, 'v')}}}}},
                   {{{"id", "f"}, {"label", "F"}}}),
         "json", Refusal{Failure::itemRefused, atFileItem(1), Fault::valueTooLong}},
        // Past the 300 a file's list is cut, not refused: what is cut is not checked.
        {"a bad item past the 300th",
         [&] {
             nlohmann::json items = nlohmann::json::array();
             for (int i = 1; i <= 300; ++i)
                 items.push_back({{"id", "s" + std::to_string(i)}, {"title", "T"}});
             // This item has no title and would be refused within the first 300. It is cut off
             // before the check, so the import still succeeds.
             items.push_back({{"id", "s301"}});
             return jsonItems(items);
         }(),
         "json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SetlistFiles::importParsedSetlist(c.text, c.extension, kShowFields);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<Refusal>(result));
            EXPECT_EQ(std::get<Refusal>(result), *c.refusal);
        } else {
            EXPECT_TRUE(std::holds_alternative<Plan>(result));
        }
    }
}

// ---- Printable page -----------------------------------------------------------------------------------

constexpr const char* kPageHead =
    "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><title>";
// Begins by closing the title and ends by opening the heading. The show's name therefore goes in
// twice: between kPageHead and this, and again right after it.
constexpr const char* kPageStyle =
    "</title><style>body{font-family:Arial,sans-serif;padding:24px;color:#000}h1{margin:0 0 4px}p{margin:0 0 "
    "18px;color:#555}table{width:100%;border-collapse:collapse}th,td{border:1px solid #999;padding:8px "
    "10px;text-align:right;font-size:15px}th{background:#eee}tr.current "
    "td{background:#e8f8ef;font-weight:bold}"
    "tr.divider td{background:#f3f4f6;text-align:center;font-weight:bold;letter-spacing:0.08em;color:#374151}"
    "</style></head><body><h1>";
// Closes the table body and opens the print dialog as soon as the page has loaded.
constexpr const char* kPageTail =
    "</tbody></table><script>window.onload=()=>window.print()</script></body></html>";

using SetlistPrint = EnglishCatalog;

TEST_F(SetlistPrint, PageGolden) {
    SetlistItem untitled;
    untitled.id = "s3";
    // A duration of zero leaves the cell empty, as a missing one does, instead of printing 0:00.
    // The missing title leaves its cell empty too, but the song still gets its number.
    untitled.durationSec = 0;
    // Three songs and two dividers: only songs are numbered and counted, so the last row is 3 and
    // the heading line says 3 songs. The value under "gone" belongs to no column and is not
    // printed.
    const std::vector<SetlistItem> items = {
        withValues(song("s1", "Intro <&>", 90), {{"k", "C&D"}, {"gone", "x"}}),
        divider("d1", std::nullopt, "Act > II"),
        song("s2", "Ballad", 245),
        divider("p1", true),
        untitled,
    };
    const SetlistProgress progress(items, {{"k", "Key <1>"}, {"n", "Notes"}}, live("s2", "s3", {"s1"}),
                                   SetlistAdvanceMode::sequential, noonUtc());
    // Written out in full so that a change in the markup shows. The live song "s2" is the row with
    // the class "current". A divider spans 5 cells: number, song and duration plus the two
    // columns. The text for the time of printing is escaped like titles, labels and values.
    const std::string expected =
        std::string(kPageHead) + "Rock &amp; &lt;Roll&gt; \u2014 Setlist" + kPageStyle +
        "Rock &amp; &lt;Roll&gt;" +
        "</h1><p>Setlist \u00B7 3 songs \u00B7 printed 12/13/26, 12:00\u202FPM &amp; co</p>"
        "<table><thead><tr><th>#</th><th>Song</th><th>Duration</th><th>Key &lt;1&gt;</th><th>Notes</th>"
        "</tr></thead><tbody>"
        "<tr><td>1</td><td>Intro &lt;&amp;&gt;</td><td>1:30</td><td>C&amp;D</td><td></td></tr>"
        "<tr class=\"divider\"><td colspan=\"5\">\u2014 Act &gt; II \u2014</td></tr>"
        "<tr class=\"current\"><td>2</td><td>Ballad</td><td>4:05</td><td></td><td></td></tr>"
        "<tr class=\"divider\"><td colspan=\"5\">\u2014   \u2014</td></tr>"
        "<tr><td>3</td><td></td><td></td><td></td><td></td></tr>" +
        kPageTail;
    EXPECT_EQ(SetlistFiles::printablePage(progress, "Rock & <Roll>", "12/13/26, 12:00\u202FPM & co"),
              expected);
}

TEST_F(SetlistPrint, EmptySetlistHasTheHeaderRowOnly) {
    const SetlistProgress progress({}, {}, live(std::nullopt), SetlistAdvanceMode::sequential, noonUtc());
    // Without a show the name is empty in both places, but the dash and the word Setlist stay in
    // the title. The three fixed headings stand even with no columns and no rows.
    const std::string expected =
        std::string(kPageHead) + " \u2014 Setlist" + kPageStyle +
        "</h1><p>Setlist \u00B7 0 songs \u00B7 printed now</p><table><thead><tr><th>#</th>"
        "<th>Song</th><th>Duration</th></tr></thead><tbody>" +
        kPageTail;
    EXPECT_EQ(SetlistFiles::printablePage(progress, std::nullopt, "now"), expected);
}

TEST_F(SetlistPrint, ShowNameIsFilledOnceAndEscapedOnce) {
    const SetlistProgress progress({}, {}, live(std::nullopt), SetlistAdvanceMode::sequential, noonUtc());
    // The show's name and the time look like slots of the catalog's own texts. They must come out
    // as typed: a second round of filling would turn {count} into 0 and {show} into the name.
    const std::string page = SetlistFiles::printablePage(progress, "A&B {count}", "{show}");
    EXPECT_NE(page.find("<title>A&amp;B {count} \u2014 Setlist</title>"), std::string::npos) << page;
    // Escaping both the name and the finished sentence would leave this trace.
    EXPECT_EQ(page.find("&amp;amp;"), std::string::npos);
    EXPECT_NE(page.find("<p>Setlist \u00B7 0 songs \u00B7 printed {show}</p>"), std::string::npos) << page;
}

TEST_F(SetlistPrint, TextsComeFromTheCurrentLanguage) {
    // Replaces the English that the fixture has set; its TearDown brings back the language from
    // before the test.
    L10n::setCurrent(AppLocale::he);
    const SetlistProgress progress({song("s1", "שיר")}, {}, live(std::nullopt),
                                   SetlistAdvanceMode::sequential, noonUtc());
    const std::string page = SetlistFiles::printablePage(progress, "מופע", "now");
    // The expected title is looked up in the catalog, so a new Hebrew wording does not break the
    // test. Escaping is applied to the filled-in sentence.
    EXPECT_NE(page.find("<title>" +
                        SetlistFiles::escapeHtml(L10n::t("p.setlist.printDocTitle", {{"show", "מופע"}})) +
                        "</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<th>" + L10n::t("p.setlist.printColSong") + "</th>"), std::string::npos);
    // Searches the whole page, style and script included, so this word must not be used in the
    // fixed parts either.
    EXPECT_EQ(page.find("Song"), std::string::npos) << "no English left in a Hebrew page";
}

TEST_F(SetlistPrint, MirroredColumnsReverseTheCellsOfEveryRow) {
    struct Case {
        const char* name;
        std::vector<SetlistField> fields;
        std::vector<SetlistItem> items;
        // Begins after the opening tag of the header row, which the check puts in front together
        // with the table's own tag.
        std::string table; // from the header row's cells to the last row
    };
    // The cells stand in reverse order in the markup: last column first, then the others,
    // duration, song and number. A divider has a single cell across the table, so it reads the
    // same either way.
    const Case cases[] = {
        {"no columns, no items",
         {},
         {},
         "<th>Duration</th><th>Song</th><th>#</th></tr></thead><tbody></tbody>"},
        {"two columns, the current song and a divider",
         {{"k", "Key"}, {"n", "Notes <1>"}},
         {withValues(song("s1", "Intro", 90), {{"k", "C"}}), divider("d1", true, "Act II"),
          song("s2", "Ballad")},
         "<th>Notes &lt;1&gt;</th><th>Key</th><th>Duration</th><th>Song</th><th>#</th></tr></thead><tbody>"
         "<tr class=\"current\"><td></td><td>C</td><td>1:30</td><td>Intro</td><td>1</td></tr>"
         "<tr class=\"divider\"><td colspan=\"5\">\u2014 Act II \u2014</td></tr>"
         "<tr><td></td><td></td><td></td><td>Ballad</td><td>2</td></tr></tbody>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SetlistProgress progress(c.items, c.fields, live("s1"), SetlistAdvanceMode::sequential,
                                       noonUtc());
        const std::string mirrored =
            SetlistFiles::printablePage(progress, "Show", "now", SetlistFiles::PageColumns::mirrored);
        // Anchored at the table's opening and closing tags, so an extra row or cell fails the
        // match.
        EXPECT_NE(mirrored.find("<table><thead><tr>" + c.table + "</table>"), std::string::npos) << mirrored;
        // Everything around the table is the same page.
        const std::string written = SetlistFiles::printablePage(progress, "Show", "now");
        EXPECT_EQ(mirrored.substr(0, mirrored.find("<table>")), written.substr(0, written.find("<table>")));
        // Reordering moves cells without adding or losing any, so both pages have the same length.
        EXPECT_EQ(mirrored.size(), written.size());
    }
}

TEST(SetlistHtml, EscapesAmpersandFirstAndLeavesQuotes) {
    // Quotes stay as they are, so the result fits between tags but not inside a quoted attribute
    // value.
    EXPECT_EQ(SetlistFiles::escapeHtml("<&>\"'"), "&lt;&amp;&gt;\"'");
    // Escaping is not idempotent: text that is already escaped gets its ampersand escaped again. A
    // caller has to do it exactly once. The ampersand goes first, or the "&" of a fresh "&lt;"
    // would be caught as well.
    EXPECT_EQ(SetlistFiles::escapeHtml("&lt;"), "&amp;lt;");
    EXPECT_EQ(SetlistFiles::escapeHtml(""), "");
}

} // namespace
