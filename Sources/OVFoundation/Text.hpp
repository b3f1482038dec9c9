#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::text {

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// True when the text has more than `limit` grapheme clusters; stops counting early.
bool exceedsGraphemes(std::string_view utf8, std::size_t limit);

// The first `count` grapheme clusters of the text (the whole text when it is shorter).
std::string prefixGraphemes(std::string_view utf8, std::size_t count);

// Trims code points with the Unicode White_Space property at both ends: spaces, tabs and line breaks.
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// Trims only space separators (general category Zs) and the tab at both ends; line breaks stay.
std::string trimSpaces(std::string_view utf8);

// Empty after trimming white space and line breaks.
bool isBlank(std::string_view utf8);

bool isValidUtf8(std::string_view bytes);

// ---- Texts that enter a show (titles, names, labels, column values), wherever they come from

// Unicode's stream-safe bound (UAX #15): at most this many non-starters in a row. No writing system needs
// more marks on one letter.
inline constexpr std::size_t maxNonStarterRun = 30;

// The most code points one user-perceived character may hold. The stream-safe bound alone does not bound a
// character: extenders of combining class 0 (variation selectors, joiners, tags, Hangul jamo) continue it
// without counting, so "a" and 200,000 variation selectors are one character of 600 KB. Real characters stay
// well below 32: the longest emoji sequences hold about ten code points, a stacked Tibetan or old Hangul
// syllable fewer. 32 also keeps a letter with all 30 marks the stream-safe bound allows and a selector.
inline constexpr std::size_t maxClusterCodePoints = 32;

// The most user-perceived characters of an outside text that a refusal quotes, so that its reason, which
// follows, is always seen.
inline constexpr std::size_t maxQuotedGraphemes = 40;

// What `withoutControls` makes of a line break (LF, CR, CR LF as one, VT, FF, NEL, and the line and paragraph
// separators U+2028 and U+2029): a space, for a text shown on one line (a name, a title), or the line break
// as it came, for a text that may run over lines.
enum class LineBreaks { asSpaces, kept };

// The text without control characters (general category Cc: NUL, BEL, ESC, DEL, the C1 controls), a tab
// made a space, each line break made a space or kept, and without the direction embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), which reorder what is shown around them. The marks U+200E,
// U+200F and U+061C stay. Bytes that are not UTF-8 stay as they are. Nothing is trimmed.
std::string withoutControls(std::string_view utf8, LineBreaks lineBreaks = LineBreaks::asSpaces);

// True when no run of more than `maxNonStarterRun` non-starters occurs: code points of a canonical
// combining class other than 0, counted in the compatibility decomposition (NFKD), as UAX #15 counts them.
bool isStreamSafe(std::string_view utf8);

// The text with every non-starter past the `maxNonStarterRun`th in a row left out: for a text that can no
// longer be refused (one stored before this rule), or where nothing refuses.
std::string streamSafe(std::string_view utf8);

// Stream-safe, and no user-perceived character of more than `maxClusterCodePoints` code points: every
// character of the text is then at most 128 bytes.
bool withinCharacterBounds(std::string_view utf8);

// The text cut to both bounds: stream-safe as `streamSafe` makes it, and each character's code points past
// the `maxClusterCodePoints`th left out. Where a text can no longer be refused, or nothing refuses.
std::string boundedCharacters(std::string_view utf8);

// The first `graphemes` user-perceived characters of the text, cut to the character bounds, followed by "…"
// when the text goes on: at most `graphemes` characters of at most 128 bytes each, however long the text's
// own characters are. What a refusal quotes of an outside text.
std::string excerpt(std::string_view utf8, std::size_t graphemes = maxQuotedGraphemes);

// `value` with `decimals` digits after a point, as printf's "%.Nf" in the C locale: rounded half to even
// on the binary value ("4.25" -> "4.2"), "-0.0" kept, "nan" and "inf" for non-finite values. Never follows
// the user's locale (a panel in German still shows "4.3", not "4,3").
std::string fixed(double value, int decimals);

// `value` truncated toward zero, or none when it is not finite or outside the 64-bit range.
std::optional<std::int64_t> truncated(double value);

} // namespace ov::text
