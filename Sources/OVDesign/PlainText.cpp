#include "OVDesign/PlainText.hpp"

#include <QTextDocument>
#include <QVariant>
#include <QWidget>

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

void setPlainToolTip(QWidget* widget, const QString& text) {
    // The description this function gave last, to tell it from one set elsewhere.
    static const char* const givenKey = "ovPlainDescription";
    const QString description = boundedText(text);
    const QString current = widget->accessibleDescription();
    const bool ours = current.isEmpty() || current == widget->property(givenKey).toString();
    widget->setToolTip(plainToolTip(text));
    if (!ours || current == description) return;
    widget->setAccessibleDescription(description);
    widget->setProperty(givenKey, description);
}

namespace {

bool isDirectionControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isBreakOrTab(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

} // namespace

QString cleanedRun(const QString& text, qsizetype limit) {
    QString out;
    out.reserve(qMin(text.size(), limit + 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isDirectionControl(c)) continue;
        if (isBreakOrTab(c)) {
            // "\r\n" is one break, so one space.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
            out.append(QLatin1Char(' '));
        } else {
            out.append(text.at(i));
        }
        // Enough to know whether the text must be cut; the rest is never shown.
        if (out.size() > limit) break;
    }
    return boundedText(out, limit);
}

QString isolatedText(const QString& text, qsizetype limit) {
    return QChar(0x2068) + cleanedRun(text, limit) + QChar(0x2069);
}

QString withDetail(const QString& sentence, const QString& detail) {
    // A detail of nothing but blanks and direction controls says nothing.
    const QString run = cleanedRun(detail, maxShownDetail).trimmed();
    if (run.isEmpty()) return sentence;
    return sentence + QLatin1Char('\n') + QChar(0x2068) + run + QChar(0x2069);
}

std::string isolatedArg(const QString& text, qsizetype limit) {
    return isolatedText(text, limit).toStdString();
}

} // namespace ov
