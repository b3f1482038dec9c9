/*
 * Supplies the colours and fonts of the interface and the colour arithmetic behind them. Colours
 * that depend on the scheme are chosen per call from a dark and a light value, while the fixed
 * ones are built once and handed out by reference. Fonts derive from the application's font. Role
 * colours arrive as text: a tolerant hex scan turns them into a number, whose low 24 bits become
 * the colour, with the production colour as the fallback.
 */
#include "OVDesign/OV.hpp"

#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov {

namespace {

QColor pick(bool dark, std::uint32_t darkRgb, std::uint32_t lightRgb) {
    return OV::hex(dark ? darkRgb : lightRgb);
}

// Starts from the application font at each call, so the family follows it, while size, weight and
// slant are set here. The size is kept at 1 or more because Qt rejects a pixel size of zero or
// below.
QFont sized(qreal pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Whole logical pixels: a point of the type scale is one logical pixel here.
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length in bytes of the white space or line break that starts `text` (0 when none): the ASCII ones and
// the Unicode space separators and line breaks, in UTF-8.
std::size_t whiteSpaceAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2; // NEL, NBSP
    if (text.size() < 3) return 0;
    // Packs three bytes into one number so that a run of characters becomes a range check: U+2003
    // is E2 80 83, hence 0xE28083. The size check above must come first, as byte() does not check
    // bounds.
    const std::uint32_t point =
        (std::uint32_t{first} << 16) | (std::uint32_t{byte(1)} << 8) | std::uint32_t{byte(2)};
    if (point == 0xE19A80) return 3;                      // U+1680 ogham space mark
    if (point >= 0xE28080 && point <= 0xE2808A) return 3; // U+2000..U+200A
    if (point == 0xE280A8 || point == 0xE280A9) return 3; // line and paragraph separator
    if (point == 0xE280AF || point == 0xE2819F) return 3; // U+202F, U+205F
    if (point == 0xE38080) return 3;                      // U+3000 ideographic space
    return 0;
}

} // namespace

QColor OV::bg(bool dark) {
    return pick(dark, 0x0B0E13, 0xEEF1F5);
}
QColor OV::surface(bool dark) {
    return pick(dark, 0x141924, 0xFFFFFF);
}
QColor OV::raised(bool dark) {
    return pick(dark, 0x1C2330, 0xF6F8FA);
}
QColor OV::sunken(bool dark) {
    return pick(dark, 0x070A0F, 0xE4E9EF);
}
QColor OV::line(bool dark) {
    return pick(dark, 0x2C3542, 0xD4DBE4);
}
QColor OV::lineStrong(bool dark) {
    return pick(dark, 0x39445A, 0xB3BECC);
}
QColor OV::text(bool dark) {
    return pick(dark, 0xDFE6F0, 0x17202B);
}
QColor OV::muted(bool dark) {
    return pick(dark, 0x8B98AB, 0x5B6B7F);
}
QColor OV::accent(bool dark) {
    return pick(dark, 0x5C78FF, 0x2B45E0);
}
QColor OV::selection(bool dark) {
    // White reads on it at 4.5:1 as a filled row, and as a ring it keeps 3:1 on every surface.
    return dark ? hex(0x4B67F5) : accent(false);
}
QColor OV::accentStrong(bool dark) {
    return pick(dark, 0x2F4FFF, 0x2036C8);
}

// The static is built on the first call and lives until the program ends, so the reference stays
// valid for callers that keep it.
const QColor& OV::ok() {
    static const QColor colour = hex(0x34D399);
    return colour;
}
const QColor& OV::warn() {
    static const QColor colour = hex(0xF5A524);
    return colour;
}
const QColor& OV::danger() {
    static const QColor colour = hex(0xEF4444);
    return colour;
}
const QColor& OV::okStrong() {
    static const QColor colour = hex(0x0E7C5A);
    return colour;
}
const QColor& OV::warnStrong() {
    static const QColor colour = hex(0x9A5B00);
    return colour;
}
const QColor& OV::dangerStrong() {
    static const QColor colour = hex(0xC62828);
    return colour;
}
QColor OV::okInk(bool dark) {
    return dark ? ok() : okStrong();
}
QColor OV::warnInk(bool dark) {
    return dark ? warn() : warnStrong();
}
QColor OV::dangerInk(bool dark) {
    return dark ? hex(0xF56565) : dangerStrong();
}
QColor OV::accentInk(bool dark) {
    return dark ? hex(0x7B93FF) : accent(false);
}
QColor OV::productionInk(bool dark) {
    return dark ? hex(0xA78BFA) : hex(0x6D28D9);
}
const QColor& OV::speaking() {
    return ok();
}
const QColor& OV::receiving() {
    static const QColor colour = accent(true);
    return colour;
}
const QColor& OV::production() {
    static const QColor colour = hex(0x8B5CF6);
    return colour;
}

QFont OV::caption() {
    return sized(12, QFont::DemiBold);
}
QFont OV::label() {
    return sized(13, QFont::DemiBold);
}
QFont OV::body() {
    return sized(15, QFont::Normal);
}
QFont OV::headline() {
    return sized(17, QFont::DemiBold);
}
QFont OV::title() {
    return sized(22, QFont::Bold);
}
QFont OV::displayS() {
    return sized(28, QFont::Bold);
}
QFont OV::displayM() {
    return sized(40, QFont::Bold);
}
QFont OV::displayL() {
    return sized(64, QFont::Bold);
}

QFont OV::mono(qreal size, QFont::Weight weight) {
    // The typeface has no rounded design; its digits already share one advance width.
    return sized(size, weight);
}

QFont OV::stage(qreal size, QFont::Weight weight) {
    return sized(size, weight);
}

// The WCAG contrast ratio: 1 for equal colours, 1.05 / 0.05 = 21 for black and white, the same in
// either order. Alpha is ignored, so a translucent colour has to be blended with over() first.
double OV::contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// White is preferred, then the dark page colour. Black is left for a narrow band of fills,
// luminance about 0.183 to 0.194, where both fall short of 4.5 and black still reaches about 4.7.
QColor OV::textOn(const QColor& fill) {
    for (const QColor& label : {QColor(Qt::white), bg(true)})
        if (contrast(label, fill) >= 4.5) return label;
    return QColor(Qt::black);
}

// Blends by the alpha of `top` alone and returns an opaque colour; the alpha of `bottom` is not
// used. With alpha 0.25, a channel of 1.0 over 0.2 gives 0.4.
QColor OV::over(const QColor& top, const QColor& bottom) {
    const float a = top.alphaF();
    const auto mix = [a](float t, float b) { return b + (t - b) * a; };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

QColor OV::hex(std::uint32_t rgb) {
    return QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                           static_cast<int>(rgb & 0xFF));
}

// Reads the leading hex digits and ignores what follows them: "12G4" gives 0x12, "0xZZ" gives 0,
// and text that starts with no digit gives nullopt.
std::optional<std::uint64_t> OV::scanHex(std::string_view text) {
    while (const std::size_t skip = whiteSpaceAt(text))
        text.remove_prefix(skip);
    // "0x" is a prefix only when a digit follows it; otherwise its "0" is the number.
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0)
        text.remove_prefix(2);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        ++digits;
        // Above max >> 4 the shift would lose high bits, so the value sticks at the maximum;
        // further digits keep it there, since the maximum also exceeds that limit.
        value = value > (max >> 4) ? max : (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// A "#" counts only as the very first character; after a space it stops the scan and yields the
// fallback. Short forms are not expanded: "#F00" is 0x000F00.
QColor OV::roleColor(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    const std::optional<std::uint64_t> value = scanHex(text);
    if (!value) return production();
    // Keeps the last six digits, so "80FF0000" gives FF0000, and a number too long for 64 bits
    // ends up white.
    return hex(static_cast<std::uint32_t>(*value & 0xFFFFFF));
}

QColor OV::roleColor(const QString& text) {
    // The bytes need a named local, because the view passed on does not own them.
    const QByteArray utf8 = text.toUtf8();
    return roleColor(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace ov
