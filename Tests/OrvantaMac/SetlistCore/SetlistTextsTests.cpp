// Hostile titles in an imported file, an imported plain list and a paste: the items these tools make are
// taken in by the station as every setlist edit is (ShowTexts::clean, then ShowValidation), so each source
// ends with the same stored title, or is refused by the tools, before anything is saved, for the reason the
// station would give.

#include "OVDomain/ShowTexts.hpp"
#include "OVDomain/ShowValidation.hpp"
#include "OrvantaMac/SetlistCore/SetlistFiles.hpp"
#include "SetlistFixtures.hpp"
#include "Support/TextRuns.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <ostream>
#include <variant>

using namespace ov;
using namespace ov::setlisttest;

namespace {

using namespace std::string_literals;

using ov::test::marks;
using ov::test::repeated;

const std::string kTooLongTitle = "פריט 1 בסט ליסט חייב כותרת של עד 200 תווים";

using Fault = ShowValidation::SetlistItemFault;

struct Case {
    const char* name;
    std::string title;
    std::optional<double> durationSec; // written as "m:ss" in a list
    std::string stored;                // the title the station keeps, or
    std::string refusal;               // the refusal it gives
    std::optional<Fault> fault = {};   // and the tools' reason for it
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"NUL", "Nul\0Song"s, std::nullopt, "NulSong", ""},
        {"BEL", "Bell\x07 Song", std::nullopt, "Bell Song", ""},
        {"ESC", "\x1b[31mRed", std::nullopt, "[31mRed", ""},
        {"tab", "Tab\there", std::nullopt, "Tab here", ""},
        {"BEL at the end", "Song \x07", 200, "Song", ""},
        {"U+202E",
         "\xE2\x80\xAE"
         "RTL override",
         std::nullopt, "RTL override", ""},
        {"U+202A",
         "\xE2\x80\xAA"
         "Left"
         "\xE2\x80\xAC",
         std::nullopt, "Left", ""},
        {"30 marks", "a" + marks(30), std::nullopt, "a" + marks(30), ""},
        {"31 marks", "a" + marks(31), std::nullopt, "", kTooLongTitle, Fault::badTitle},
        {"300,000 marks", "a" + marks(300000), std::nullopt, "", kTooLongTitle, Fault::badTitle},
        {"200,000 selectors", "a" + repeated("\xEF\xB8\x8F", 200000), std::nullopt, "", kTooLongTitle,
         Fault::badTitle},
        {"a long title refused for its duration", repeated("א", 200), 24000, "",
         "לפריט \"" + repeated("א", 40) + "…\" משך לא תקין", Fault::badDuration},
    };
    return all;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// What the station makes of the first item: its stored title, or the refusal's text.
std::variant<std::string, ValidationFault> takenIn(std::vector<SetlistItem> items,
                                                   std::vector<SetlistField> fields = {}) {
    ShowConfig show;
    show.id = "show";
    show.name = "Show";
    show.setlistFields = std::move(fields);
    show.setlist = std::move(items);
    ShowTexts::clean(show);
    try {
        ShowValidation::validate(show);
    } catch (const ValidationFault& fault) {
        return fault;
    }
    return show.setlist->front().title.value_or("");
}

void expectOutcome(const Case& c, std::vector<SetlistItem> items) {
    ASSERT_EQ(items.size(), 1u);
    const auto outcome = takenIn(std::move(items));
    if (c.refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome))
            << std::get<ValidationFault>(outcome).message;
        EXPECT_EQ(std::get<std::string>(outcome), c.stored);
    } else {
        ASSERT_TRUE(std::holds_alternative<ValidationFault>(outcome));
        EXPECT_EQ(std::get<ValidationFault>(outcome).message, c.refusal);
    }
}

// The list line of a case: the title, then its duration.
std::string listLine(const Case& c) {
    std::string line = c.title;
    if (c.durationSec) {
        const auto seconds = static_cast<long long>(*c.durationSec);
        line += " " + std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
                std::to_string(seconds % 60);
    }
    return line;
}

std::string setlistFile(const Case& c) {
    nlohmann::json item = {{"id", "song-1"}, {"title", c.title}};
    if (c.durationSec) item["durationSec"] = *c.durationSec;
    return nlohmann::json{{"kind", "tessavane-orvanta-setlist"},  {"version", 1},
                          {"exportedAt", "2026-12-13T11:12:05Z"}, {"showName", "Show"},
                          {"fields", nlohmann::json::array()},    {"items", {item}}}
        .dump();
}

// What a tool gave: the items the station takes in as the case says, or, for a case the station refuses,
// the tools' own refusal of the item at `place` for the same reason, with nothing to save.
template <class Given, class Result>
void expectResult(const Case& c, const Result& result, SetlistFiles::Place place) {
    if (c.refusal.empty()) {
        ASSERT_TRUE(std::holds_alternative<Given>(result));
        expectOutcome(c, std::get<Given>(result).items);
        return;
    }
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Refusal>(result));
    EXPECT_EQ(std::get<SetlistFiles::Refusal>(result),
              (SetlistFiles::Refusal{SetlistFiles::Failure::itemRefused, place, c.fault}));
    // The station refuses that item as the case says.
    expectOutcome(c, {SetlistItem{"song-1", c.title, c.durationSec, {}, {}, {}}});
}

constexpr SetlistFiles::Place kFirstLine{SetlistFiles::Place::Kind::line, 1};

class SetlistTexts : public ::testing::TestWithParam<Case> {};

TEST_P(SetlistTexts, ImportedFromAFile) {
    expectResult<SetlistFiles::ImportPlan>(
        GetParam(), SetlistFiles::importParsedSetlist(setlistFile(GetParam()), "json", {}),
        {SetlistFiles::Place::Kind::fileItem, 1});
}

TEST_P(SetlistTexts, ImportedFromAPlainList) {
    expectResult<SetlistFiles::ImportPlan>(
        GetParam(), SetlistFiles::importParsedSetlist("1. " + listLine(GetParam()) + "\r\n", "txt", {}),
        kFirstLine);
}

TEST_P(SetlistTexts, Pasted) {
    expectResult<SetlistFiles::Pasted>(GetParam(), SetlistFiles::appendPastedWithin({}, listLine(GetParam())),
                                       kFirstLine);
}

INSTANTIATE_TEST_SUITE_P(Table, SetlistTexts, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    for (const char ch : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
});

// A pasted song whose title the station takes for blank once it has cleaned it (nothing but control and
// direction characters, line and paragraph separators) gives no song, which the station would refuse for its
// empty title, taking the rest of the paste with it.
TEST(SetlistTextsPaste, ALineOfControlsAloneGivesNoSong) {
    const std::string text = "\x07\x1b\xE2\x80\xAE\t\n1. Real 3:00\n\x7F\xE2\x81\xA6\n2. \x07 4:00\n"
                             "\xE2\x80\xA8\n3) \xE2\x80\xA9\x07\xC2\x85 2:00\n\x0B\x0C\r\n";
    const auto pasted = SetlistFiles::appendPastedWithin({}, text);
    const auto imported = SetlistFiles::importParsedSetlist(text, "txt", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Pasted>(pasted));
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::ImportPlan>(imported));
    for (const auto* items : {&std::get<SetlistFiles::Pasted>(pasted).items,
                              &std::get<SetlistFiles::ImportPlan>(imported).items}) {
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->front().title, "Real");
        EXPECT_EQ(items->front().durationSec, 180);
        EXPECT_TRUE(std::holds_alternative<std::string>(takenIn(*items)));
    }

    const auto nothing = SetlistFiles::appendPastedWithin({}, "\x07\n\x1b\n");
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Refusal>(nothing));
    EXPECT_EQ(std::get<SetlistFiles::Refusal>(nothing).failure, SetlistFiles::Failure::noItems);
}

// A setlist file is taken as it is written: an item whose title holds nothing the station keeps is not
// dropped (the file's items, their order and the positions a refusal names stay as the file has them), and
// the import refuses the list before anything is saved, naming that item's position and what it lacks, as
// for an item without a title; the station's own check agrees.
TEST(SetlistTextsImport, AFileItemTitledOnlyWithControlsIsRefusedByItsPosition) {
    nlohmann::json items = {{{"id", "a"}, {"title", "Real"}},
                            {{"id", "b"}, {"title", "\x07\x1b\xE2\x80\xAE"}},
                            {{"id", "c"}, {"title", ""}}};
    const auto fileOf = [](const nlohmann::json& list) {
        return nlohmann::json{{"kind", "tessavane-orvanta-setlist"},  {"version", 1},
                              {"exportedAt", "2026-12-13T11:12:05Z"}, {"showName", "Show"},
                              {"fields", nlohmann::json::array()},    {"items", list}}
            .dump();
    };
    const SetlistFiles::Refusal secondUntitled{SetlistFiles::Failure::itemRefused,
                                               {SetlistFiles::Place::Kind::fileItem, 2},
                                               ShowValidation::SetlistItemFault::badTitle};
    const auto plan = SetlistFiles::importParsedSetlist(fileOf(items), "json", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Refusal>(plan));
    EXPECT_EQ(std::get<SetlistFiles::Refusal>(plan), secondUntitled);

    items.erase(1);
    const auto without = SetlistFiles::importParsedSetlist(fileOf(items), "json", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Refusal>(without));
    EXPECT_EQ(std::get<SetlistFiles::Refusal>(without), secondUntitled)
        << "the same refusal as for an empty title";

    // The station refuses the same item.
    std::vector<SetlistItem> taken = {SetlistItem{"a", std::string("Real"), {}, {}, {}, {}},
                                      SetlistItem{"b", std::string("\x07\x1b\xE2\x80\xAE"), {}, {}, {}, {}}};
    const auto outcome = takenIn(taken);
    ASSERT_TRUE(std::holds_alternative<ValidationFault>(outcome));
    EXPECT_EQ(std::get<ValidationFault>(outcome).message, "פריט 2 בסט ליסט חייב כותרת של עד 200 תווים");
}

} // namespace
