#include "OVDesign/TextLines.hpp"

#include <QTextLayout>

#include <algorithm>

namespace ov {

std::vector<LineSpan> lineSpans(const QString& text, const QFont& font, qreal width,
                                QTextOption::WrapMode mode) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    std::vector<LineSpan> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        spans.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return spans;
}

QString lineText(const QString& text, const LineSpan& span) {
    QString line = text.mid(span.start, span.length);
    // Line and paragraph separators are spaces to QChar too.
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line;
}

} // namespace ov
