#include "OrvantaMac/Model/TerminalQr.hpp"

#include <memory>

#include <qrencode.h>

namespace ov {

namespace {

// Glyphs by (upper dark, lower dark): the glyph's ink is a dark module.
constexpr const char* kBoth = "\u2588";  // full block
constexpr const char* kUpper = "\u2580"; // upper half block
constexpr const char* kLower = "\u2584"; // lower half block
constexpr const char* kNone = " ";
// Black ink on a bright white cell (plain white is a light grey on many terminals, too dull for some
// scanners); the line's end restores the terminal's own colours.
constexpr const char* kBlackOnWhite = "\x1b[30;107m";
constexpr const char* kReset = "\x1b[0m";

} // namespace

std::optional<QrMatrix> encodeQr(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Binary mode over the bytes as they are: a link may hold any UTF-8, and no character-set guess of
    // the library's is wanted.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    QrMatrix matrix;
    matrix.version = code->version;
    matrix.width = code->width;
    const std::size_t modules = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(modules);
    // The library's module bytes carry other flags; the lowest bit is the colour.
    for (std::size_t i = 0; i < modules; ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

std::vector<std::string> drawTerminalQr(const QrMatrix& code, TerminalColours colours) {
    const int side = code.width + 2 * kTerminalQrQuietZone;
    // Outside the code, the quiet zone, and below the last row when the rows do not pair up: light.
    const auto dark = [&](int x, int y) {
        const int cx = x - kTerminalQrQuietZone;
        const int cy = y - kTerminalQrQuietZone;
        return cx >= 0 && cy >= 0 && cx < code.width && cy < code.width && code.isDark(cx, cy);
    };
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(side + 1) / 2);
    for (int y = 0; y < side; y += 2) {
        std::string line;
        line.reserve(static_cast<std::size_t>(side) * 3 + 16);
        if (colours == TerminalColours::ansi) line += kBlackOnWhite;
        for (int x = 0; x < side; ++x) {
            const bool upper = dark(x, y);
            const bool lower = dark(x, y + 1);
            line += upper ? (lower ? kBoth : kUpper) : (lower ? kLower : kNone);
        }
        if (colours == TerminalColours::ansi) line += kReset;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::vector<std::string>> terminalQr(std::string_view text, TerminalColours colours) {
    const std::optional<QrMatrix> code = encodeQr(text);
    if (!code) return std::nullopt;
    return drawTerminalQr(*code, colours);
}

} // namespace ov
