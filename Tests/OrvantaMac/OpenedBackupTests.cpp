// Which of the station's archives an opened backup file is, told by its content: the real archives a
// running engine exports, and files that are neither (empty, random, JSON of another kind, cut short,
// too large). Nothing refused here is a file either import would have taken.

#include "OrvantaMac/Model/OpenedBackup.hpp"

#include "OVFoundation/Json.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace ov {
namespace {

struct Archives {
    Bytes show;
    Bytes system;
};

Bytes exported(test::EngineHarness& h,
               const std::function<void(ShowEngine::Done<ShowEngine::ArchiveExport>)>& op) {
    auto archive = h.get<ShowEngine::ArchiveExport>(op);
    if (const auto* error = std::get_if<ShowEngine::ArchiveError>(&archive)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<Bytes>(std::move(archive));
}

std::string text(const Bytes& bytes) {
    return toString(bytes);
}

Bytes replaced(const Bytes& bytes, const std::string& from, const std::string& to) {
    std::string s = text(bytes);
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return toBytes(s);
}

Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

Bytes randomBytes(std::size_t size) {
    std::mt19937 generator(20260314);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator());
    out[0] = 0x9c; // neither the container's magic nor JSON
    return out;
}

struct Case {
    const char* name;
    std::function<Bytes(const Archives&)> bytes;
    BackupFileKind kind;
    const char* refusal; // the reason's catalog key for `neither`
};

const Case kCases[] = {
    {"ShowArchive", [](const Archives& a) { return a.show; }, BackupFileKind::show, nullptr},
    // Written by hand or by another tool: compact, keys in another order, spaces around.
    {"ShowArchiveRewritten",
     [](const Archives& a) {
         const auto archive = ShowArchive::fromJson(*json::parse(text(a.show)));
         json::Json j = archive.toJson();
         return toBytes("\n  {\"version\": 1, \"show\": " + j["show"].dump() + ", \"exportedAt\": \"" +
                        archive.exportedAt + "\", \"format\": \"tessavane-orvanta-show\"}\n\n");
     },
     BackupFileKind::show, nullptr},
    {"SystemArchive", [](const Archives& a) { return a.system; }, BackupFileKind::system, nullptr},
    {"Empty", [](const Archives&) { return Bytes{}; }, BackupFileKind::neither, "p.restore.emptyFile"},
    {"Random", [](const Archives&) { return randomBytes(4096); }, BackupFileKind::neither,
     "p.restore.notBackup"},
    {"PlainText", [](const Archives&) { return toBytes("Tessavane Orvanta show backup\n"); },
     BackupFileKind::neither, "p.restore.notBackup"},
    {"JsonOfAnotherFormat",
     [](const Archives& a) {
         return replaced(a.show, "\"tessavane-orvanta-show\"", "\"tessavane-orvanta-setlist\"");
     },
     BackupFileKind::neither, "p.restore.notBackup"},
    // A system archive's body is only ever restored sealed.
    {"UnsealedSystemBody",
     [](const Archives& a) {
         return replaced(a.show, "\"tessavane-orvanta-show\"", "\"tessavane-orvanta-system\"");
     },
     BackupFileKind::neither, "p.restore.notBackup"},
    {"FormatOnlyInsideTheShow",
     [](const Archives&) {
         return toBytes(R"({"show": {"format": "tessavane-orvanta-show"}, "version": 1})");
     },
     BackupFileKind::neither, "p.restore.notBackup"},
    {"FormatNotText", [](const Archives&) { return toBytes(R"({"format": 1, "version": 1})"); },
     BackupFileKind::neither, "p.restore.notBackup"},
    {"ArrayOfArchives", [](const Archives& a) { return toBytes("[" + text(a.show) + "]"); },
     BackupFileKind::neither, "p.restore.notBackup"},
    {"ShowArchiveCutShort",
     [](const Archives& a) { return Bytes(a.show.begin(), a.show.begin() + a.show.size() / 2); },
     BackupFileKind::neither, "p.restore.damaged"},
    {"ShowArchiveWithTrailingBytes", [](const Archives& a) { return toBytes(text(a.show) + "}"); },
     BackupFileKind::neither, "p.restore.damaged"},
    {"SystemArchiveCutShort", [](const Archives& a) { return Bytes(a.system.begin(), a.system.end() - 1); },
     BackupFileKind::neither, "p.restore.damaged"},
    {"SystemArchiveHalf",
     [](const Archives& a) { return Bytes(a.system.begin(), a.system.begin() + a.system.size() / 2); },
     BackupFileKind::neither, "p.restore.damaged"},
    {"MagicAlone", [](const Archives&) { return toBytes("TOVX"); }, BackupFileKind::neither,
     "p.restore.damaged"},
    // Whole, but in a structure a later build wrote: this one could not open it, and says why.
    {"SystemArchiveOfANewerVersion", [](const Archives& a) { return withByte(a.system, 4, 2); },
     BackupFileKind::neither, "p.restore.newerVersion"},
    {"SystemArchiveWithAnUnknownFlag", [](const Archives& a) { return withByte(a.system, 5, 1); },
     BackupFileKind::neither, "p.restore.newerVersion"},
    {"TooLarge", [](const Archives&) { return Bytes(maxArchiveFileBytes + 1, ' '); }, BackupFileKind::neither,
     "p.restore.tooLarge"},
};

class OpenedBackupCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EngineHarness h;
        archives_.show = exported(h, [&](auto done) { h.engine->exportShowArchive(std::move(done)); });
        archives_.system =
            exported(h, [&](auto done) { h.engine->exportSystemArchive("2.0.0", std::move(done)); });
    }
    static Archives archives_;
};

Archives OpenedBackupCheck::archives_;

TEST_F(OpenedBackupCheck, TellsTheKindByContentAndRefusesTheRestWithTheReason) {
    ASSERT_FALSE(archives_.show.empty());
    ASSERT_FALSE(archives_.system.empty());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const BackupFileCheck check = checkBackupFile(c.bytes(archives_));
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(std::string(check.refusalKey ? check.refusalKey : ""),
                  std::string(c.refusal ? c.refusal : ""));
    }
}

// The check decides which import runs: each import takes what the check calls its kind, and neither takes
// what the check refuses, so no file either would restore is refused before the question.
TEST_F(OpenedBackupCheck, AgreesWithTheEnginesImports) {
    for (const Case& c : kCases) {
        if (std::string(c.name) == "TooLarge") continue; // refused by both before reading, as the check does
        SCOPED_TRACE(c.name);
        test::EngineHarness h;
        const Bytes bytes = c.bytes(archives_);
        const auto asShow = h.get<std::optional<std::string>>(
            [&](auto done) { h.engine->importShowArchive(bytes, std::move(done)); });
        const auto asSystem = h.get<std::optional<std::string>>(
            [&](auto done) { h.engine->restoreSystemArchive(bytes, std::move(done)); });
        EXPECT_EQ(!asShow.has_value(), c.kind == BackupFileKind::show) << asShow.value_or("taken");
        EXPECT_EQ(!asSystem.has_value(), c.kind == BackupFileKind::system) << asSystem.value_or("taken");
    }
}

} // namespace
} // namespace ov
