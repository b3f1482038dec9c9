// Hostile titles in an imported file, an imported plain list and a paste: the items these tools make are
// taken in by the station as every setlist edit is (ShowTexts::clean, then ShowValidation), so each source
// ends with the same stored title or the same refusal.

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

struct Case {
    const char* name;
    std::string title;
    std::optional<double> durationSec; // written as "m:ss" in a list
    std::string stored;                // the title the station keeps, or
    std::string refusal;               // the refusal it gives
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
        {"31 marks", "a" + marks(31), std::nullopt, "", kTooLongTitle},
        {"300,000 marks", "a" + marks(300000), std::nullopt, "", kTooLongTitle},
        {"200,000 selectors", "a" + repeated("\xEF\xB8\x8F", 200000), std::nullopt, "", kTooLongTitle},
        {"a long title refused for its duration", repeated("א", 200), 24000, "",
         "לפריט \"" + repeated("א", 40) + "…\" משך לא תקין"},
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

class SetlistTexts : public ::testing::TestWithParam<Case> {};

TEST_P(SetlistTexts, ImportedFromAFile) {
    const auto plan = SetlistFiles::importParsedSetlist(setlistFile(GetParam()), "json", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::ImportPlan>(plan));
    expectOutcome(GetParam(), std::get<SetlistFiles::ImportPlan>(plan).items);
}

TEST_P(SetlistTexts, ImportedFromAPlainList) {
    const auto plan = SetlistFiles::importParsedSetlist("1. " + listLine(GetParam()) + "\r\n", "txt", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::ImportPlan>(plan));
    expectOutcome(GetParam(), std::get<SetlistFiles::ImportPlan>(plan).items);
}

TEST_P(SetlistTexts, Pasted) {
    const auto pasted = SetlistFiles::appendPastedWithin({}, listLine(GetParam()));
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::Pasted>(pasted));
    expectOutcome(GetParam(), std::get<SetlistFiles::Pasted>(pasted).items);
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
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::PasteFailure>(nothing));
    EXPECT_EQ(std::get<SetlistFiles::PasteFailure>(nothing), SetlistFiles::PasteFailure::noItems);
}

// A setlist file is taken as it is written: an item whose title holds nothing the station keeps is not
// dropped (the file's items, their order and the positions a refusal names stay as the file has them), and
// the station refuses the list naming that item's position and what it lacks, as for an item without a title.
TEST(SetlistTextsImport, AFileItemTitledOnlyWithControlsIsRefusedByItsPosition) {
    const nlohmann::json items = {{{"id", "a"}, {"title", "Real"}},
                                  {{"id", "b"}, {"title", "\x07\x1b\xE2\x80\xAE"}},
                                  {{"id", "c"}, {"title", ""}}};
    const std::string file = nlohmann::json{{"kind", "tessavane-orvanta-setlist"},  {"version", 1},
                                            {"exportedAt", "2026-12-13T11:12:05Z"}, {"showName", "Show"},
                                            {"fields", nlohmann::json::array()},    {"items", items}}
                                 .dump();
    const auto plan = SetlistFiles::importParsedSetlist(file, "json", {});
    ASSERT_TRUE(std::holds_alternative<SetlistFiles::ImportPlan>(plan));
    auto taken = std::get<SetlistFiles::ImportPlan>(plan).items;
    ASSERT_EQ(taken.size(), 3u);
    auto outcome = takenIn(taken);
    ASSERT_TRUE(std::holds_alternative<ValidationFault>(outcome));
    EXPECT_EQ(std::get<ValidationFault>(outcome).message, "פריט 2 בסט ליסט חייב כותרת של עד 200 תווים");

    taken.erase(taken.begin() + 1);
    outcome = takenIn(taken);
    ASSERT_TRUE(std::holds_alternative<ValidationFault>(outcome));
    EXPECT_EQ(std::get<ValidationFault>(outcome).message, "פריט 2 בסט ליסט חייב כותרת של עד 200 תווים")
        << "the same refusal as for an empty title";
}

} // namespace
