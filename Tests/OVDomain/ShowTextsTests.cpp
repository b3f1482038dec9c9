#include "OVDomain/ShowTexts.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "Support/TextRuns.hpp"
#include "TestShows.hpp"

#include <gtest/gtest.h>

using namespace ov;
using namespace ov::testing;

namespace {

using namespace std::string_literals;

using ov::test::marks;

// Every text of the show holds `dirty`; every id, target and colour holds a control character too, to
// show that they are left alone.
ShowConfig showWithTexts(const std::string& dirty) {
    ShowConfig show = emptyShow();
    show.id = "show\x07";
    show.name = dirty;
    show.roles = {Role{"foh\x07", dirty, "#8B5CF6\x07", std::nullopt, std::nullopt}};
    show.groups = {Group{"crew\x07", dirty, {"foh\x07"}}};
    show.buttons = {PttButton{"b\x07", "foh\x07", dirty, PttButtonKind::direct, "foh\x07", 0, 0}};
    show.cues = std::vector<StageCue>{{"cue\x07", dirty, dirty, "__all__", "#8B5CF6", false, 0}};
    show.setlistFields = std::vector<SetlistField>{{"key\x07", dirty}};
    SetlistItem item = song("song\x07", dirty, 200);
    item.values = std::map<std::string, std::string>{{"key\x07", dirty}};
    show.setlist = std::vector<SetlistItem>{item, divider("div\x07", true, dirty)};
    show.setlistLive = SetlistLiveState{"song\x07", std::nullopt, {}, {}, 0};
    return show;
}

} // namespace

// Control characters (a tab or a line break made a space) and direction controls go from every text people
// read, and the white space left at the ends with them; nothing that is compared changes: ids, targets,
// colours, the live state.
TEST(ShowTexts, CleanTouchesEveryTextAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"\0A\x07\x1b[1m\t\xE2\x80\xAE"
         "B\xE2\x80\xAA\xE2\x81\xA6"
         "C\xE2\x81\xA9\n"s,
         "A[1m BC"},
        {"Intro\nOutro", "Intro Outro"},
        {"Intro\r\nOutro\x0B"
         "Coda",
         "Intro Outro Coda"},
        {"Song \x07", "Song"},
        {"\xE2\x80\xAE Song\t\r\n", "Song"},
        {"\tSpaced ", "Spaced"},
        {"  Typed  ", "  Typed  "}, // nothing left out: as typed
        {"\x07\n\xE2\x80\xA8", ""},
        {"Intro\u2028Outro", "Intro Outro"},
        {"Act\u2029II\u2029", "Act II"},
    };
    for (const auto& [dirty, clean] : cases) {
        SCOPED_TRACE(clean);
        ShowConfig show = showWithTexts(dirty);
        ShowTexts::clean(show);
        EXPECT_EQ(show, showWithTexts(clean));
        EXPECT_EQ(ShowTexts::cleaned(dirty), clean);
    }
}

// A show stored before the rules runs: its texts are cleaned, and characters past the bounds on one
// character are cut so that it passes validation as it did; a new show with the same texts is refused.
TEST(ShowTexts, StoredShowsAreCutToTheBoundNewOnesAreRefused) {
    std::string selectors;
    for (int i = 0; i < 200000; ++i)
        selectors += "\xEF\xB8\x8F";
    const struct {
        const char* name;
        std::string character; // one character past the bounds, and
        std::string cut;       // what is left of it
    } cases[] = {
        {"marks", "g" + marks(300000), "g" + marks(30)},
        {"selectors", "g" + selectors, "g" + selectors.substr(0, 31 * 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowConfig stored = showWithTexts("Son\x1b\xE2\x80\xAE" + c.character);
        ShowConfig incoming = stored;

        ShowTexts::cleanStored(stored);
        EXPECT_EQ(stored, showWithTexts("Son" + c.cut));
        EXPECT_NO_THROW(ShowValidation::validate(stored));

        ShowTexts::clean(incoming);
        EXPECT_EQ(incoming.setlist->front().title, "Son" + c.character);
        EXPECT_THROW(ShowValidation::validate(incoming), ValidationFault);
    }
}

// A stored text that held something but nothing the rules keep (a role named U+202E alone, a title of an
// escape) would leave the show unnamed and refused: it gets a stand-in, its record's id for a name, U+FFFD
// for a title, and the show passes validation. Incoming texts get none: they are refused.
TEST(ShowTexts, StoredTextsThatCleaningLeavesBlankGetAStandIn) {
    const std::string replacement = "\xEF\xBF\xBD";
    ShowConfig stored = showWithTexts("\x1b\xE2\x80\xAE\n\x07");
    ShowConfig incoming = stored;

    ShowTexts::cleanStored(stored);
    ShowConfig expected = showWithTexts("");
    expected.name = "show";
    expected.roles[0].name = "foh";
    expected.groups[0].name = "crew";
    expected.buttons[0].label = "b";
    expected.cues->front().label = "cue";
    expected.setlistFields->front().label = "key";
    (*expected.setlist)[0].title = replacement;
    (*expected.setlist)[1].title = replacement;
    EXPECT_EQ(stored, expected) << "the sub-label and the column value may be blank: they stay so";
    EXPECT_NO_THROW(ShowValidation::validate(stored));

    ShowTexts::clean(incoming);
    EXPECT_THROW(ShowValidation::validate(incoming), ValidationFault);

    const struct {
        const char* name;
        std::string text, fallback, kept;
    } cases[] = {
        {"kept text", "Lead\x07", "lead", "Lead"},
        {"blank already", " \t", "lead", ""},
        {"empty already", "", "lead", ""},
        {"id cleaned", "\xE2\x80\xAE",
         "le\x1b"
         "ad",
         "lead"},
        {"id of nothing the rules keep", "\xE2\x80\xAE", "\x07\xE2\x81\xA6", replacement},
        {"long id cut to 60 characters", "\x07", std::string(100, 'x'), std::string(60, 'x')},
        {"id of an overlong character", "\x07", "a" + marks(40), "a" + marks(30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShowTexts::storedText(c.text, c.fallback), c.kept) << c.name;
}

// An announcement loses what a show's texts lose, but its lines stay (as they came) and nothing is trimmed. A
// show text is cleaned to one line from the same input.
TEST(ShowTexts, AnnouncementsKeepTheirLinesAndLoseTheRest) {
    const struct {
        std::string typed, announced, asShowText;
    } cases[] = {
        {"Five minutes\x07", "Five minutes", "Five minutes"},
        {"\u202EFive minutes\u202C", "Five minutes", "Five minutes"},
        {"\u2067Doors\u2069 open", "Doors open", "Doors open"},
        {"Line one\nLine two", "Line one\nLine two", "Line one Line two"},
        {"Line one\r\nLine two", "Line one\r\nLine two", "Line one Line two"},
        {"Line one\u2028Line two", "Line one\u2028Line two", "Line one Line two"},
        {"Para one\u2029Para two", "Para one\u2029Para two", "Para one Para two"},
        {"Coda\x0B\x0C\u0085end", "Coda\x0B\x0C\u0085end", "Coda   end"},
        {" \tStage\tleft \x1b ", "  Stage left  ", "Stage left"},
        {"\u200Fשלום\u200E", "\u200Fשלום\u200E", "\u200Fשלום\u200E"},
        {"\x07\u202E", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowTexts::announcement(c.typed), c.announced) << c.typed;
        EXPECT_EQ(ShowTexts::announcement(c.announced), c.announced) << "cleaning twice: " << c.announced;
        EXPECT_EQ(ShowTexts::cleaned(c.typed), c.asShowText) << c.typed;
    }
}
