#pragma once

// The pairing link's QR code drawn in a terminal, so that a phone can pair with a station that has no
// display. Each text row holds two rows of modules in Unicode half blocks (U+2580, U+2584, U+2588 and a
// space), the code framed by a light quiet zone of four modules. Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// A QR code's modules, row by row, without the quiet zone.
struct QrMatrix {
    int version = 0;
    int width = 0; // modules per side
    std::vector<bool> dark;

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
};

// The QR code of `text`'s bytes (the link's UTF-8 text) at error correction level M, the smallest version
// that holds it; none for an empty text or one too long for any version.
std::optional<QrMatrix> encodeQr(std::string_view text);

// Light modules around the code, on each side.
inline constexpr int kTerminalQrQuietZone = 4;

enum class TerminalColours {
    // Black on white set on every line (and reset at its end): dark modules come out dark on any
    // terminal, light or dark. For a terminal.
    ansi,
    // The glyphs alone, drawing the dark modules: right on a light background (a file, a light
    // terminal), inverted on a dark one.
    none,
};

// The lines to print, top to bottom, each (width + 8) columns wide; no line ends.
std::vector<std::string> drawTerminalQr(const QrMatrix& code,
                                        TerminalColours colours = TerminalColours::ansi);

// encodeQr() then drawTerminalQr(); none when the text has no QR code.
std::optional<std::vector<std::string>> terminalQr(std::string_view text,
                                                   TerminalColours colours = TerminalColours::ansi);

} // namespace ov
