// The catalog generator, run as the build runs it: a child process over a directory of data files. Each
// bad case is the good fixture with one fault put in; the generator must refuse it, name the file, the
// line and the key, and leave no table behind.

#include "OVFoundation/ChildProcess.hpp"
#include "Support/Files.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The unedited fixture is only read here: each fault case works on its own copy, so a case can't
// leak its damage into the next one or into the source tree.
const fs::path kGood = fs::path(OV_TEST_LOCALE_FIXTURES) / "good";

// Owns one fresh directory for the lifetime of the object and removes it with everything in it at
// the end of the scope. Copying is deleted because two owners would both remove the same tree, the
// first while the second still used it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "ov-catalogs-XXXXXX").string();
        // mkdtemp overwrites the six X characters in the buffer with the name it chose, so the
        // pattern has to be a writable string and path_ may only be taken from it afterwards. If
        // this throws, the destructor does not run and there is nothing to remove.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDirectory() {
        // With an error_code, remove_all reports file system errors through the argument instead
        // of throwing. An exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using test::readFile;
using test::writeFile;

// The default of -1 stands for "no ordinary exit". It can't be mistaken for the 0, 1 or 2 the
// tests compare with, as an exit status is never negative.
struct GeneratorRun {
    int exitCode = -1;
    std::string errors;
};

// Runs the generator on one catalog directory and one output path, waits for it, and reduces the
// outcome to an exit code and the error text. A run that hangs or dies comes back as -1, so it
// can't pass for a refusal, which has to be exit code 1.
GeneratorRun runGenerator(const fs::path& directory, const fs::path& output) {
    ChildProcess::Launch launch;
    launch.program = OV_TEST_CATALOGGEN;
    launch.arguments = {directory.string(), output.string()};
    launch.environment = {"PATH=/usr/bin:/bin"};
    // The child's environment is listed entry by entry, so sanitizer options set for the test run
    // are added by hand to reach the generator too.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        launch.environment.push_back(std::string("ASAN_OPTIONS=") + asan);
    launch.stopWithParent = false;
    ChildProcess child(std::move(launch));
    // After two minutes without an exit the result is the default one: -1 and no error text.
    if (!child.waitForExit(120s)) return {};
    const int status = child.waitStatus().value_or(-1);
    // The wait status is an encoded word, so the exit code is extracted only when the child exited
    // by itself. A child killed by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.errorOutput()};
}

// The line of `contents` that holds `key`, whole.
std::size_t lineStart(const std::string& contents, const std::string& key) {
    // The TAB after the key makes the match whole: "p.tray" does not find "p.tray.pairingCode".
    // The first line has no newline before it and is tested separately; elsewhere the search hits
    // the preceding newline, and the line starts one past it.
    const std::size_t at = contents.starts_with(key + "\t") ? 0 : contents.find("\n" + key + "\t");
    // An edit whose key has gone from the fixture stops here with an exception, rather than
    // passing the file on unchanged as if the fault were in it.
    if (at == std::string::npos) throw std::logic_error("no line for " + key);
    return at == 0 ? 0 : at + 1;
}

std::string lineOf(const std::string& contents, const std::string& key) {
    const std::size_t begin = lineStart(contents, key);
    return contents.substr(begin, contents.find('\n', begin) - begin);
}

using Edit = std::function<std::optional<std::string>(std::string)>;

// Swaps the text of the key's line and keeps its newline, so later lines keep their numbers. The
// new line is taken as it is and may hold another key or no TAB at all. Key and line are captured
// by value because the returned function outlives this call.
Edit replaceLine(std::string key, std::string line) {
    return [key, line](std::string contents) -> std::optional<std::string> {
        const std::size_t begin = lineStart(contents, key);
        return contents.replace(begin, contents.find('\n', begin) - begin, line);
    };
}

// The extra one in the count takes the newline as well. Without it an empty line would stay
// behind, which is a different fault from a missing key.
Edit removeLine(std::string key) {
    return [key](std::string contents) -> std::optional<std::string> {
        const std::size_t begin = lineStart(contents, key);
        return contents.erase(begin, contents.find('\n', begin) - begin + 1);
    };
}

// Relies on the file ending in a newline, so that the added text forms a line of its own.
Edit appendLine(std::string line) {
    return [line](std::string contents) -> std::optional<std::string> { return contents + line + "\n"; };
}

// Both lines are saved before anything changes. The marker keeps the keys unique in between: if
// the second line were copied over the first directly, two lines would carry the same key and
// lineStart would find the upper one, whichever that was. The marker line has no TAB, so no key
// lookup can match it.
Edit swapLines(std::string first, std::string second) {
    return [first, second](std::string contents) -> std::optional<std::string> {
        const std::string a = lineOf(contents, first);
        const std::string b = lineOf(contents, second);
        contents = replaceLine(first, "\x01")(contents).value();
        contents = replaceLine(second, a)(contents).value();
        return contents.replace(contents.find('\x01'), 1, b);
    };
}

Edit prepend(std::string bytes) {
    return [bytes](std::string contents) -> std::optional<std::string> { return bytes + contents; };
}

Edit crlfLineEnds() {
    return [](std::string contents) -> std::optional<std::string> {
        std::string out;
        for (char c : contents)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
}

// No value means that the file itself must go, which an empty string could not express: that would
// leave an empty file in place.
Edit deleteFile() {
    return [](std::string) -> std::optional<std::string> { return std::nullopt; };
}

TEST(CatalogGen, WritesTheTablesOfGoodCatalogs) {
    ScratchDirectory scratch;
    const fs::path output = scratch.path() / "Tables.cpp";
    const GeneratorRun run = runGenerator(kGood, output);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string tables = readFile(output);
    EXPECT_NE(tables.find("catalogTables[6]"), std::string::npos);
    for (const char* language : {"en", "he", "es", "fr", "de", "ru"})
        EXPECT_NE(tables.find(std::string("kTable_") + language + "[]"), std::string::npos) << language;
    // Every byte outside printable ASCII is escaped, and so are quotes, backslashes and question marks.
    for (unsigned char c : tables)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    // The number is the length of the text, not of its escaped form: \042 is the octal escape of a
    // quote and counts as one byte, so Column "{label}" added has 22. Likewise \134n below is a
    // backslash followed by the letter n, two bytes.
    EXPECT_NE(tables.find(R"("Column \042{label}\042 added", 22))"), std::string::npos);
    EXPECT_NE(tables.find(R"("Type \134n for a new line", 22))"), std::string::npos);
    EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
}

TEST(CatalogGen, RefusesEachFaultNamingFileLineAndKey) {
    // One fault: the edit is applied to the named file only, and every string in expected must
    // occur somewhere in the error text.
    struct Case {
        const char* name;
        const char* file;
        Edit edit;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"duplicate key in English",
         "en.tsv",
         appendLine("p.tray.pairingCode\tPairing code: {code}"),
         {"en.tsv:16: key \"p.tray.pairingCode\": duplicate key (first at line 11)"}},
        {"duplicate key in a translation",
         "he.tsv",
         appendLine("p.transcribe.lang.pt\tפורטוגזית"),
         {"he.tsv:12: key \"p.transcribe.lang.pt\": duplicate key (first at line 8)"}},
        {"key missing",
         "fr.tsv",
         removeLine("p.transcribe.lang.pt"),
         {"fr.tsv: key \"p.transcribe.lang.pt\" missing (en.tsv:10)"}},
        {"extra key",
         "de.tsv",
         appendLine("p.nav.live\tLive"),
         {"de.tsv:11: key \"p.nav.live\" is not in en.tsv"}},
        {"key out of order",
         "ru.tsv",
         swapLines("p.shows.saved", "p.setlist.columnAdded"),
         {"ru.tsv:4: key \"p.shows.saved\" out of order: en.tsv has \"p.setlist.columnAdded\" in this place "
          "(en.tsv:7)"}},
        {"empty text",
         "es.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt\t"),
         {"es.tsv:7: key \"p.transcribe.lang.pt\": empty text"}},
        {"bad escape",
         "he.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt\tפורטו\\tגזית"),
         {"he.tsv:8: key \"p.transcribe.lang.pt\": bad escape: \\t"}},
        {"short \\u escape",
         "fr.tsv",
         replaceLine("p.shows.saved", "p.shows.saved\tEnregistré : \\u206{name}"),
         {"fr.tsv:5: key \"p.shows.saved\": bad escape: \\u needs exactly four hex digits"}},
        {"surrogate escape",
         "fr.tsv",
         replaceLine("p.shows.saved", "p.shows.saved\t\\uD83D {name}"),
         {"fr.tsv:5: key \"p.shows.saved\": bad escape: \\uD83D is a surrogate"}},
        {"escaped control character",
         "de.tsv",
         replaceLine("p.shows.saved", "p.shows.saved\tGespeichert:\\u000D{name}"),
         {"de.tsv:5: key \"p.shows.saved\": bad escape: \\u000D is a control character"}},
        {"lone backslash at the end",
         "en.tsv",
         replaceLine("note.placeholder", "note.placeholder\tType \\"),
         {"en.tsv:14: key \"note.placeholder\": bad escape: a lone backslash"}},
        {"TAB in text",
         "ru.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tКод\t{code}"),
         {"ru.tsv:8: key \"p.tray.pairingCode\": TAB in text"}},
        {"TAB written as an escape",
         "ru.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tКод\\u0009{code}"),
         {"ru.tsv:8: key \"p.tray.pairingCode\": TAB in text"}},
        {"placeholder renamed",
         "fr.tsv",
         replaceLine("p.cards.ackedCount", "p.cards.ackedCount\t{done}/{tot} ok"),
         {"fr.tsv:1: key \"p.cards.ackedCount\": placeholders {done, tot} differ from {done, total} in "
          "en.tsv:4"}},
        {"placeholder dropped",
         "he.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tקוד צימוד"),
         {"he.tsv:9: key \"p.tray.pairingCode\": placeholders {} differ from {code} in en.tsv:11"}},
        {"more than three placeholders",
         "en.tsv",
         replaceLine("p.cards.ackedCount", "p.cards.ackedCount\t{done}/{total} by {a} at {b}"),
         {"en.tsv:4: key \"p.cards.ackedCount\": more than 3 placeholders {a, b, done, total}"}},
        {"placeholder with a blank",
         "es.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tCódigo: { code }"),
         {"es.tsv:8: key \"p.tray.pairingCode\": malformed placeholder \"{ code }\""}},
        {"placeholder not lower camel case",
         "de.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tKopplungscode: {Code}"),
         {"de.tsv:8: key \"p.tray.pairingCode\": malformed placeholder \"{Code}\""}},
        {"unclosed placeholder",
         "ru.tsv",
         replaceLine("p.tray.pairingCode", "p.tray.pairingCode\tКод: {code"),
         {"ru.tsv:8: key \"p.tray.pairingCode\": malformed placeholder: \"{\" without \"}\""}},
        {"stray closing brace",
         "en.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt\tPortu}guese"),
         {"en.tsv:10: key \"p.transcribe.lang.pt\": malformed placeholder: \"}\" without \"{\""}},
        {"no TAB",
         "es.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt Portugués"),
         {"es.tsv:7: no TAB between key and text"}},
        {"malformed key",
         "en.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe..pt\tPortuguese"),
         {"en.tsv:10: key \"p.transcribe..pt\": malformed key"}},
        {"leading blank",
         "fr.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt\t Portugais"),
         {"fr.tsv:7: key \"p.transcribe.lang.pt\": text starts or ends with a blank"}},
        {"byte order mark", "he.tsv", prepend("\xEF\xBB\xBF"), {"he.tsv:1: byte order mark"}},
        {"CR LF line ends", "de.tsv", crlfLineEnds(), {"de.tsv:1: carriage return"}},
        {"invalid UTF-8",
         "ru.tsv",
         replaceLine("p.transcribe.lang.pt", "p.transcribe.lang.pt\tПорт\xC3("),
         {"ru.tsv:7: not valid UTF-8"}},
        {"file missing", "es.tsv", deleteFile(), {"es.tsv: cannot read the file"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const fs::path catalogs = scratch.path() / "Catalogs";
        // Without options, copy creates the target directory and copies the files directly inside
        // the source, but no subdirectories.
        fs::copy(kGood, catalogs);
        const auto edited = c.edit(readFile(catalogs / c.file));
        if (edited)
            writeFile(catalogs / c.file, *edited);
        else
            fs::remove(catalogs / c.file);

        // A table from an earlier good run must survive the refusal untouched.
        const fs::path output = scratch.path() / "Tables.cpp";
        writeFile(output, "earlier");
        const GeneratorRun run = runGenerator(catalogs, output);
        // Exactly 1, not just any failure: a wrong command line gives 2, and a crash or timeout
        // gives -1.
        EXPECT_EQ(run.exitCode, 1);
        for (const auto& fragment : c.expected)
            EXPECT_NE(run.errors.find(fragment), std::string::npos) << "missing: " << fragment << "\nin:\n"
                                                                    << run.errors;
        EXPECT_NE(run.errors.find("no catalog written"), std::string::npos) << run.errors;
        EXPECT_EQ(readFile(output), "earlier");
        // Neither outcome may leave the temporary file next to the output; the test of the good
        // catalogs checks the same after a success.
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
    }
}

TEST(CatalogGen, RefusesAWrongCommandLineAndAnUnwritableOutput) {
    ScratchDirectory scratch;
    // The catalogs are good and only the parent directory of the output is missing, so the failure
    // can come from nothing but the writing.
    EXPECT_EQ(runGenerator(kGood, scratch.path() / "no-such-dir" / "Tables.cpp").exitCode, 1);

    // Launched by hand because runGenerator always passes two arguments, and here the output path
    // has to be absent.
    ChildProcess::Launch launch;
    launch.program = OV_TEST_CATALOGGEN;
    launch.arguments = {kGood.string()};
    launch.stopWithParent = false;
    ChildProcess child(std::move(launch));
    ASSERT_TRUE(child.waitForExit(120s));
    // A missing wait status counts as 0, which decodes to exit code 0 and so fails the comparison
    // with 2.
    EXPECT_EQ(WEXITSTATUS(child.waitStatus().value_or(0)), 2);
    EXPECT_NE(child.errorOutput().find("usage"), std::string::npos);
}

} // namespace
} // namespace ov
