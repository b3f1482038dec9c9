#pragma once

// Where a text breaks into lines of a given width, for widgets that draw or measure wrapped text themselves.

#include <QFont>
#include <QString>
#include <QTextOption>

#include <vector>

namespace ov {

// One line of a wrapped text: where it starts in the text and how many characters it holds (the space or line
// break it ended at included).
struct LineSpan {
    int start = 0;
    int length = 0;
};

// The lines `text` breaks into at `width` (at least 1) in `font`, as Qt's text layout breaks them in `mode`.
std::vector<LineSpan> lineSpans(const QString& text, const QFont& font, qreal width,
                                QTextOption::WrapMode mode = QTextOption::WordWrap);

// The text of `span` without the spaces and line breaks it ended at: drawn with them, a right-to-left line
// stands that space at its start and stops short of its edge.
QString lineText(const QString& text, const LineSpan& span);

} // namespace ov
