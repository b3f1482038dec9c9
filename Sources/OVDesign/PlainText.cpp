#include "OVDesign/PlainText.hpp"

#include <QTextDocument>

namespace ov {

QString boundedText(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    qsizetype cut = qMax<qsizetype>(0, limit);
    if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // Escaped and marked as rich text (a paragraph is what Qt takes for rich text), so that what is shown is
    // exactly the characters of `text`. "pre-wrap" keeps runs of spaces and the author's line breaks but
    // still breaks a long line at the tool tip's width; "pre" would make every space a no-break space and
    // give a long text one line wider than the screen.
    QString escaped = boundedText(text).toHtmlEscaped();
    escaped.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    for (const QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        escaped.replace(lineBreak, QLatin1String("<br>"));
    return QStringLiteral("<p style='white-space:pre-wrap'>") + escaped + QStringLiteral("</p>");
}

} // namespace ov
