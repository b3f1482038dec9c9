#pragma once

// Texts that come from devices, files and the server are shown as they are: never read as markup, and cut
// to a length a window can show (a device name can be close to a mebibyte).

#include <QString>

#include <string>

class QWidget;

namespace ov {

// The most characters any label, button or tool tip shows of one text.
inline constexpr qsizetype maxShownText = 2000;

// `text` cut to at most `limit` characters (never inside a surrogate pair), with "…" appended when cut.
QString boundedText(const QString& text, qsizetype limit = maxShownText);

// A tool tip that shows `text` literally: Qt guesses whether a tool tip is rich text, so a plain text such
// as "<b>Mic</b>" would otherwise be drawn bold. Runs of spaces and line breaks are kept, and a long line
// wraps at the tool tip's width. Long texts are bounded; an empty text gives no tool tip.
QString plainToolTip(const QString& text);

// Gives `widget` the tool tip `plainToolTip(text)` and the same words, bounded and without markup, as its
// accessible description: Qt would otherwise hand screen readers the tool tip's markup. A description set
// on the widget by other means is kept; one this function set follows the next tool tip.
void setPlainToolTip(QWidget* widget, const QString& text);

// `text` from outside (a device, role, show or file name, an error text) made fit to stand inside a sentence
// or a row: its line breaks (and tabs) become spaces, its direction controls (embeddings, overrides and
// isolates, U+202A-U+202E and U+2066-U+2069) are left out, it is bounded to `limit` characters, and the whole
// is wrapped in a first-strong isolate (U+2068 ... U+2069), so that neither its own direction nor an override
// in it can reorder the words around it.
QString isolatedText(const QString& text, qsizetype limit = maxShownText);

// What `isolatedText` makes of `text`, without the isolate around it: for a text that stands alone in a label
// of its own, or that a caller cuts further before isolating it.
QString cleanedRun(const QString& text, qsizetype limit = maxShownText);

// The most characters of a failure's detail that a view shows; the log keeps it whole.
inline constexpr qsizetype maxShownDetail = 300;

// A failure as a view shows it: the catalog's own sentence, and under it, on a line of its own, the detail
// that came from outside (the system's, a library's or the engine's words, in whatever language they came),
// isolated, so that it is never read as part of the sentence nor reorders it. Just the sentence when there
// is no detail.
QString withDetail(const QString& sentence, const QString& detail);

// `isolatedText` as UTF-8: the value of a catalog text's placeholder. (A UTF-8 value from the model goes in
// through `L10n::isolated`, which does the same.)
std::string isolatedArg(const QString& text, qsizetype limit = maxShownText);

} // namespace ov
