#pragma once

// The station's design vocabulary: colours, type, corner radii and spacing shared by every window.
//
// Colours that follow the window's scheme are functions of `dark`; the state colours are the same in both
// schemes. Sizes are logical pixels (one point at device pixel ratio 1). Fonts are the application's
// typeface (DejaVu Sans on Debian) at a pixel size, so they do not scale with the screen's DPI setting.

#include <QColor>
#include <QFont>

#include <cstdint>
#include <optional>
#include <string_view>

class QString;

namespace ov {

struct OV {
    OV() = delete;

    // Scheme colours.
    static QColor bg(bool dark);           // window and page background
    static QColor surface(bool dark);      // card surface
    static QColor raised(bool dark);       // raised surface (secondary button fill)
    static QColor sunken(bool dark);       // sunken surface (level meter track)
    static QColor line(bool dark);         // hairlines (card and secondary button borders)
    static QColor lineStrong(bool dark);   // stronger line
    static QColor text(bool dark);         // primary text
    static QColor muted(bool dark);        // secondary text
    static QColor accent(bool dark);       // accent (quiet button labels)
    static QColor selection(bool dark);    // selection highlight and focus rings, a shade of the accent
    static QColor accentStrong(bool dark); // filled primary buttons

    // State colours, the same in both schemes; each made once, on first use, from any thread.
    static const QColor& ok();
    static const QColor& warn();
    static const QColor& danger();
    static const QColor& okStrong();
    static const QColor& warnStrong();
    static const QColor& dangerStrong();
    static const QColor& speaking();   // transmitting: the good-state green
    static const QColor& receiving();  // receiving: the dark scheme's accent
    static const QColor& production(); // the production role, and the colour of an unreadable role colour

    // The state colours as text and symbols take them. The bright ones above are for fills, dots and
    // meters: on the light scheme's surfaces they stand at 2:1 (ok, warn) to 3.8:1 (danger), too faint for
    // text, so text there takes the strong shades (4.6:1 or more on every light surface). On the dark
    // scheme the bright ones read well, red a shade lighter so that it keeps 4.5:1 on the raised fill.
    static QColor okInk(bool dark);
    static QColor warnInk(bool dark);
    static QColor dangerInk(bool dark);
    // The accent and the production colour as text and symbols. The dark scheme's accent stands at 4.2:1 on
    // the raised fill and 3.9:1 on its own wash, so text there takes a lighter shade; the production purple
    // is 4.2:1 on white and 3.7:1 on the dark raised fill, so text takes a darker shade on the light scheme
    // and a lighter one on the dark.
    static QColor accentInk(bool dark);
    static QColor productionInk(bool dark);

    // Type scale. A weight of semibold renders bold where the typeface has no semibold face.
    static QFont caption();  // 12 semibold
    static QFont label();    // 13 semibold
    static QFont body();     // 15 regular
    static QFont headline(); // 17 semibold
    static QFont title();    // 22 bold
    static QFont displayS(); // 28 bold
    static QFont displayM(); // 40 bold
    static QFont displayL(); // 64 bold
    // For counters, clocks and codes whose digits must not shift as they change (the typeface's digits
    // are all of one width).
    static QFont mono(qreal size, QFont::Weight weight = QFont::Normal);
    // The application's typeface at any size and weight.
    static QFont stage(qreal size, QFont::Weight weight = QFont::Normal);

    // Geometry.
    static constexpr int radiusS = 6;
    static constexpr int radiusM = 10;
    static constexpr int radiusL = 14;
    static constexpr int space1 = 4;
    static constexpr int space2 = 8;
    static constexpr int space3 = 12;
    static constexpr int space4 = 16;
    static constexpr int space5 = 24;
    static constexpr int space6 = 32;
    static constexpr int cardPadding = 16;
    static constexpr int minHit = 44;
    static constexpr int minTouchTarget = 56;

    // The contrast ratio of two opaque colours as the accessibility guidelines measure it, from 1 (the same)
    // to 21 (black on white). Text needs 4.5:1 against what it stands on.
    static double contrast(const QColor& a, const QColor& b);
    // The colour of a label on the opaque `fill` (a role's colour, a state colour): white while it keeps
    // 4.5:1 against the fill, else the dark scheme's background, else black, one of which always does.
    static QColor textOn(const QColor& fill);
    // `top`, at its own opacity, over the opaque `bottom`: the colour that shows.
    static QColor over(const QColor& top, const QColor& bottom);

    // The opaque colour 0xRRGGBB; bits 24 to 31 are ignored.
    static QColor hex(std::uint32_t rgb);

    // The colour of a role, group or talk button from its colour text ("#" and six hexadecimal digits as a
    // rule): one leading "#" is dropped, the rest read as a hexadecimal number and its low 24 bits taken.
    // Text that holds no hexadecimal number gives the production colour.
    static QColor roleColor(std::string_view text);
    static QColor roleColor(const QString& text);

    // Reads a hexadecimal number the way the role colours are written: leading white space skipped, an
    // optional "0x" or "0X", then hexadecimal digits up to the first other character. No sign is accepted.
    // Values beyond 64 bits saturate at 2^64 - 1. Empty when no digit was read.
    static std::optional<std::uint64_t> scanHex(std::string_view text);
};

} // namespace ov
