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
    // Escaped and marked as rich text, so that what is shown is exactly the characters of `text`, line
    // breaks and runs of spaces included.
    return Qt::convertFromPlainText(boundedText(text), Qt::WhiteSpacePre);
}

} // namespace ov
