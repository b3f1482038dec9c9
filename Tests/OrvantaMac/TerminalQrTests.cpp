// The pairing link's QR code as the headless station prints it: the drawing's size for known versions, the
// drawing read back into modules, and a scanner reading the drawn code back to the link.

#include "OVProtocol/PairingLink.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"
#include "OrvantaMac/Model/TerminalQr.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

namespace ov {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlackOnWhite = "\x1b[30;107m";
constexpr std::string_view kReset = "\x1b[0m";

// One drawn line read back: for each column, whether the upper and the lower module are dark.
std::optional<std::vector<std::array<bool, 2>>> readLine(std::string_view line) {
    std::vector<std::array<bool, 2>> cells;
    while (!line.empty()) {
        if (line.substr(0, 1) == " ") {
            cells.push_back({false, false});
            line.remove_prefix(1);
            continue;
        }
        const std::string_view glyph = line.substr(0, 3);
        if (glyph == "\u2588")
            cells.push_back({true, true});
        else if (glyph == "\u2580")
            cells.push_back({true, false});
        else if (glyph == "\u2584")
            cells.push_back({false, true});
        else
            return std::nullopt;
        line.remove_prefix(3);
    }
    return cells;
}

// The modules a drawing shows, quiet zone included, row by row; none when a line holds something else.
std::optional<std::vector<std::vector<bool>>> readDrawing(const std::vector<std::string>& lines,
                                                          TerminalColours colours) {
    std::vector<std::vector<bool>> rows;
    for (std::string_view line : lines) {
        if (colours == TerminalColours::ansi) {
            if (line.substr(0, kBlackOnWhite.size()) != kBlackOnWhite) return std::nullopt;
            if (line.size() < kReset.size() || line.substr(line.size() - kReset.size()) != kReset)
                return std::nullopt;
            line = line.substr(kBlackOnWhite.size(), line.size() - kBlackOnWhite.size() - kReset.size());
        }
        const auto cells = readLine(line);
        if (!cells) return std::nullopt;
        std::vector<bool> upper, lower;
        for (const auto& cell : *cells) {
            upper.push_back(cell[0]);
            lower.push_back(cell[1]);
        }
        rows.push_back(std::move(upper));
        rows.push_back(std::move(lower));
    }
    return rows;
}

// The code's modules framed by the light quiet zone, and one light row below when the rows are odd.
std::vector<std::vector<bool>> framed(const QrMatrix& code) {
    const int side = code.width + 2 * kTerminalQrQuietZone;
    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(side + 1), std::vector<bool>(side, false));
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            rows[y + kTerminalQrQuietZone][x + kTerminalQrQuietZone] = code.isDark(x, y);
    return rows;
}

TEST(TerminalQr, DrawingSizeFollowsTheVersion) {
    struct Case {
        std::size_t bytes; // at level M, version 1 holds 14 bytes and version 2 holds 26
        int version;
    };
    for (const Case& c : std::vector<Case>{{1, 1}, {14, 1}, {15, 2}, {26, 2}, {27, 3}}) {
        SCOPED_TRACE(c.bytes);
        const std::string text(c.bytes, 'x');
        const auto code = encodeQr(text);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->version, c.version);
        EXPECT_EQ(code->width, 17 + 4 * c.version);
        const auto lines = terminalQr(text, TerminalColours::none);
        ASSERT_TRUE(lines);
        const int side = code->width + 2 * kTerminalQrQuietZone;
        EXPECT_EQ(lines->size(), static_cast<std::size_t>((side + 1) / 2));
        for (const std::string& line : *lines)
            EXPECT_EQ(readLine(line)->size(), static_cast<std::size_t>(side));
        // Four light module rows above: the first two lines are blank.
        EXPECT_EQ((*lines)[0], std::string(side, ' '));
        EXPECT_EQ((*lines)[1], std::string(side, ' '));
    }
    EXPECT_FALSE(terminalQr(""));
    EXPECT_FALSE(terminalQr(std::string(3000, 'x'))); // more than version 40 holds
}

TEST(TerminalQr, TheDrawingShowsTheCodesModulesInBothColourings) {
    const std::string link = "orvanta2://join?host=192.168.1.20&port=47800&code=482913";
    const auto code = encodeQr(link);
    ASSERT_TRUE(code);
    for (TerminalColours colours : {TerminalColours::ansi, TerminalColours::none}) {
        const auto drawn = readDrawing(drawTerminalQr(*code, colours), colours);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(*drawn, framed(*code));
    }
}

// Runs a command, returning its standard output and whether it exited with 0.
std::pair<std::string, bool> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {out, false};
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The drawing as a greyscale image, as a camera would see the terminal: dark modules black, light white.
void writeImage(const fs::path& path, const std::vector<std::vector<bool>>& modules, int scale) {
    const int width = static_cast<int>(modules.front().size()) * scale;
    const int height = static_cast<int>(modules.size()) * scale;
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    for (const auto& row : modules)
        for (int repeat = 0; repeat < scale; ++repeat)
            for (bool dark : row)
                for (int i = 0; i < scale; ++i)
                    out.put(static_cast<char>(dark ? 0 : 255));
}

TEST(TerminalQr, AScannerReadsTheLinkBackFromTheDrawing) {
    // The machine's set-up installs the scanner: without it this check would pass unseen.
    ASSERT_TRUE(run("command -v zbarimg >/dev/null 2>&1").second) << "zbarimg is not installed";
    test::TempDir dir;
    PairingLink link;
    link.host = "192.168.1.20";
    link.port = 47800;
    link.pin = "q0tJ8yO7c6k3vLr2n1XH5bVjzUeW4pAaSsDdFfGgHh0=";
    link.code = "482913";
    link.showName = "הופעת הבכורה — Première";
    const std::optional<std::string> url = link.url();
    ASSERT_TRUE(url);
    for (const std::string& text : {*url, std::string("orvanta2://join?host=10.0.0.2&port=47800")}) {
        SCOPED_TRACE(text);
        const auto lines = terminalQr(text, TerminalColours::ansi);
        ASSERT_TRUE(lines);
        const auto modules = readDrawing(*lines, TerminalColours::ansi);
        ASSERT_TRUE(modules);
        const fs::path image = dir.path / "code.pgm";
        writeImage(image, *modules, 4);
        const auto [out, ok] = run("zbarimg --raw -q " + image.string() + " 2>/dev/null");
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(out, text + "\n");
    }
}

} // namespace
} // namespace ov
