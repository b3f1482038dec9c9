#pragma once

// What the shell's windows share: the scheme colours they paint with, the texts' way into Qt, catalog texts
// made safe for buttons and menus, and message boxes that never read a text as markup.

#include "OVDesign/OV.hpp"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QString>

#include <string>
#include <string_view>

namespace ov::shell {

// A UTF-8 text of the model or the catalog as a Qt string.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A catalog text for a button, action or menu: Qt reads "&" as the mnemonic marker, so "Network & Pairing"
// would lose its ampersand and underline the space. Doubling it keeps the text as written.
inline QString buttonText(std::string_view text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An action's keys, each once and none empty, in their order. A standard key often expands to the very key
// the action already names (Ctrl+Q is Quit on X11); listed twice, Qt reports an ambiguous shortcut and the
// key does nothing.
inline QList<QKeySequence> distinctShortcuts(const QList<QKeySequence>& candidates) {
    QList<QKeySequence> keys;
    for (const QKeySequence& key : candidates)
        if (!key.isEmpty() && !keys.contains(key)) keys.append(key);
    return keys;
}

// An action's own key followed by a standard key's bindings on this platform.
inline QList<QKeySequence> distinctShortcuts(const QKeySequence& own, QKeySequence::StandardKey standard) {
    return distinctShortcuts(QList<QKeySequence>{own} + QKeySequence::keyBindings(standard));
}

// `base`, else its condensed form, else the condensed form a pixel smaller at a time down to
// `smallestPixels`, whichever first fits `text` into `width`; the smallest when none does. For the texts
// that must never be cut (a short label in a fixed box, whose words differ in length by language).
inline QFont shrunkToFit(const QFont& base, const QString& text, int width, int smallestPixels = 8) {
    if (QFontMetrics(base).horizontalAdvance(text) <= width) return base;
    QFont face = base;
    face.setStretch(QFont::Condensed);
    while (QFontMetrics(face).horizontalAdvance(text) > width && face.pixelSize() > smallestPixels)
        face.setPixelSize(face.pixelSize() - 1);
    return face;
}

// Every text of a message box as plain text. QMessageBox::setTextFormat does not reach the informative text,
// which would otherwise guess at markup in a text from the server or a device.
inline void plainTexts(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

// `colour` at the opacity `alpha` (0 to 1), whatever its own.
inline QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The scheme colours the shell paints with.
struct SchemeColours {
    QColor bg;
    QColor surface;
    QColor line;
    QColor text;
    QColor muted;
    QColor accent;

    static SchemeColours of(bool dark) {
        return {OV::bg(dark),   OV::surface(dark), OV::line(dark),
                OV::text(dark), OV::muted(dark),   OV::accent(dark)};
    }
};

// The panel theme setting: only "light" is the light scheme.
inline bool isDark(const std::string& panelTheme) {
    return panelTheme != "light";
}

} // namespace ov::shell
